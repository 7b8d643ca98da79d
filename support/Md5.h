// CMd5: streaming MD5 (RFC 1321). Finalisation works on a copy, so more input
// may follow a digest.
#ifndef TAVRIN_SUPPORT_MD5_H
#define TAVRIN_SUPPORT_MD5_H

#include <cstdint>
#include <string>

#include "tavrin/PacketFormat.h"

class CMd5 {
public:
    explicit CMd5(const std::string& data);
    CMd5(const void* data, size_t length);  // digests bytes where they lie

    void Update(const BYTE* input, DWORD length);
    const BYTE* Digest();
    std::string HexDigest();

private:
    void Transform(const BYTE* block);
    static void Decode(const BYTE* input, DWORD* output, unsigned length);
    static void Encode(const DWORD* input, BYTE* output, unsigned length);

    bool m_bFinalized;
    DWORD m_state[4];
    DWORD m_count[2];
    BYTE m_buffer[64];
    BYTE m_digest[16];
};

#endif
