#include "engine/TableCipher.h"

#include <new>

namespace {

// Encrypting and decrypting are the same byte map: NOT(b XOR k) == (NOT b) XOR k.
BOOL Transform(BYTE key, const BYTE* in, DWORD n, BYTE** out, DWORD* outLen) {
    if (!in || n == 0) return 0;
    *outLen = n;
    *out = new (std::nothrow) BYTE[n];
    if (!*out) return 0;
    const BYTE mask = BYTE(~key);
    for (DWORD i = 0; i < n; ++i) (*out)[i] = BYTE(in[i] ^ mask);
    return 1;
}

}  // namespace

CTableCipher::CTableCipher() : m_dwKey(DEFAULT_TABLE_KEY) {}

CTableCipher::~CTableCipher() = default;

void CTableCipher::SetKey(DWORD key) { m_dwKey = key ? key : DEFAULT_TABLE_KEY; }

DWORD CTableCipher::GetEncryptedSize(DWORD n) const { return n; }

BOOL CTableCipher::Encrypt(const BYTE* in, DWORD n, BYTE** out, DWORD* outLen) const {
    return Transform(BYTE(m_dwKey), in, n, out, outLen);
}

BOOL CTableCipher::Decrypt(const BYTE* in, DWORD n, BYTE** out, DWORD* outLen) const {
    return Transform(BYTE(m_dwKey), in, n, out, outLen);
}
