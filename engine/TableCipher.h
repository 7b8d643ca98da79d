// CTableCipher: the record-table transform, keyed by the low byte of the key.
#ifndef TAVRIN_ENGINE_TABLE_CIPHER_H
#define TAVRIN_ENGINE_TABLE_CIPHER_H

#include "tavrin/PacketFormat.h"

class CTableCipher {
public:
    CTableCipher();
    ~CTableCipher();
    void SetKey(DWORD key);
    DWORD GetEncryptedSize(DWORD n) const;
    // *out is a new buffer the caller frees with delete[].
    BOOL Encrypt(const BYTE* in, DWORD n, BYTE** out, DWORD* outLen) const;
    BOOL Decrypt(const BYTE* in, DWORD n, BYTE** out, DWORD* outLen) const;

private:
    DWORD m_dwKey;
};

#endif
