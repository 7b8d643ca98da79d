// MD5 (RFC 1321), streaming. Whole blocks are compressed where they lie in the
// caller's input; only a partial block at either end passes through m_buffer.
#include "support/Md5.h"

#include <cstring>

namespace {

const BYTE kPadding[64] = {0x80};
const char kHexDigits[] = "0123456789abcdef";

inline DWORD Rotl(DWORD x, int n) { return (x << n) | (x >> (32 - n)); }

inline DWORD Load32(const BYTE* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    DWORD v;
    std::memcpy(&v, p, 4);
    return v;
#else
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
#endif
}

// The four auxiliary functions, in forms whose work is mostly on y and z, so
// that it can be done before x (the step just before) is known. G's two parts
// have no bit in common, so their sum is their OR.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) (((y) & ~(z)) + ((x) & (z)))
#define MD5_H(x, y, z) ((x) ^ ((y) ^ (z)))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define MD5_STEP(f, a, b, c, d, x, t, s) (a) = Rotl((a) + (x) + DWORD(t) + f((b), (c), (d)), (s)) + (b)

// Compresses count whole blocks into state, the chaining values kept in
// registers from one block to the next.
void TransformBlocks(DWORD state[4], const BYTE* data, size_t count) {
    DWORD a = state[0], b = state[1], c = state[2], d = state[3];
    for (; count; --count, data += 64) {
        const DWORD x0 = Load32(data), x1 = Load32(data + 4), x2 = Load32(data + 8), x3 = Load32(data + 12),
                    x4 = Load32(data + 16), x5 = Load32(data + 20), x6 = Load32(data + 24),
                    x7 = Load32(data + 28), x8 = Load32(data + 32), x9 = Load32(data + 36),
                    x10 = Load32(data + 40), x11 = Load32(data + 44), x12 = Load32(data + 48),
                    x13 = Load32(data + 52), x14 = Load32(data + 56), x15 = Load32(data + 60);
        const DWORD aa = a, bb = b, cc = c, dd = d;

        MD5_STEP(MD5_F, a, b, c, d, x0, 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, x1, 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, x2, 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, x3, 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, x4, 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, x5, 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, x6, 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, x7, 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, x8, 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, x9, 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, x10, 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, x11, 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, x12, 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, x13, 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, x14, 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, x15, 0x49b40821, 22);

        MD5_STEP(MD5_G, a, b, c, d, x1, 0xf61e2562, 5);
        MD5_STEP(MD5_G, d, a, b, c, x6, 0xc040b340, 9);
        MD5_STEP(MD5_G, c, d, a, b, x11, 0x265e5a51, 14);
        MD5_STEP(MD5_G, b, c, d, a, x0, 0xe9b6c7aa, 20);
        MD5_STEP(MD5_G, a, b, c, d, x5, 0xd62f105d, 5);
        MD5_STEP(MD5_G, d, a, b, c, x10, 0x02441453, 9);
        MD5_STEP(MD5_G, c, d, a, b, x15, 0xd8a1e681, 14);
        MD5_STEP(MD5_G, b, c, d, a, x4, 0xe7d3fbc8, 20);
        MD5_STEP(MD5_G, a, b, c, d, x9, 0x21e1cde6, 5);
        MD5_STEP(MD5_G, d, a, b, c, x14, 0xc33707d6, 9);
        MD5_STEP(MD5_G, c, d, a, b, x3, 0xf4d50d87, 14);
        MD5_STEP(MD5_G, b, c, d, a, x8, 0x455a14ed, 20);
        MD5_STEP(MD5_G, a, b, c, d, x13, 0xa9e3e905, 5);
        MD5_STEP(MD5_G, d, a, b, c, x2, 0xfcefa3f8, 9);
        MD5_STEP(MD5_G, c, d, a, b, x7, 0x676f02d9, 14);
        MD5_STEP(MD5_G, b, c, d, a, x12, 0x8d2a4c8a, 20);

        MD5_STEP(MD5_H, a, b, c, d, x5, 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, x8, 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, x11, 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, x14, 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, x1, 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, x4, 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, x7, 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, x10, 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, x13, 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, x0, 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, x3, 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, x6, 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, x9, 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, x12, 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, x15, 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, x2, 0xc4ac5665, 23);

        MD5_STEP(MD5_I, a, b, c, d, x0, 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, x7, 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, x14, 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, x5, 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, x12, 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, x3, 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, x10, 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, x1, 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x8, 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, x15, 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, x6, 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, x13, 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x4, 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, x11, 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, x2, 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, x9, 0xeb86d391, 21);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

}  // namespace

CMd5::CMd5(const std::string& data) : CMd5(data.data(), data.size()) {}

CMd5::CMd5(const void* data, size_t length)
    : m_bFinalized(false), m_state{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476}, m_count{0, 0} {
    const BYTE* p = static_cast<const BYTE*>(data);
    // Update takes 32-bit lengths; a longer input goes in whole-block pieces.
    constexpr size_t kPiece = size_t(1) << 31;
    while (length > kPiece) {
        Update(p, static_cast<DWORD>(kPiece));
        p += kPiece;
        length -= kPiece;
    }
    Update(p, static_cast<DWORD>(length));
}

void CMd5::Update(const BYTE* input, DWORD length) {
    m_bFinalized = false;
    unsigned index = (m_count[0] >> 3) & 0x3F;
    const DWORD bits = length << 3;
    m_count[0] += bits;
    if (m_count[0] < bits) ++m_count[1];
    m_count[1] += length >> 29;

    const unsigned partLen = 64 - index;
    DWORD i = 0;
    if (length >= partLen) {
        std::memcpy(&m_buffer[index], input, partLen);
        Transform(m_buffer);
        const DWORD blocks = (length - partLen) / 64;
        TransformBlocks(m_state, input + partLen, blocks);
        i = partLen + blocks * 64;
        index = 0;
    }
    if (length > i) std::memcpy(&m_buffer[index], input + i, length - i);
}

const BYTE* CMd5::Digest() {
    if (m_bFinalized) return m_digest;
    CMd5 copy = *this;
    BYTE bits[8];
    copy.Encode(copy.m_count, bits, 8);
    const unsigned index = (copy.m_count[0] >> 3) & 0x3F;
    const unsigned padLen = index < 56 ? 56 - index : 120 - index;
    copy.Update(kPadding, padLen);
    copy.Update(bits, 8);
    Encode(copy.m_state, m_digest, 16);
    m_bFinalized = true;
    return m_digest;
}

std::string CMd5::HexDigest() {
    const BYTE* d = Digest();
    std::string hex;
    hex.reserve(32);
    for (int i = 0; i < 16; ++i) {
        hex += kHexDigits[d[i] >> 4];
        hex += kHexDigits[d[i] & 0x0F];
    }
    return hex;
}

void CMd5::Transform(const BYTE* block) { TransformBlocks(m_state, block, 1); }

void CMd5::Decode(const BYTE* input, DWORD* output, unsigned length) {
    for (unsigned i = 0, j = 0; j < length; ++i, j += 4) output[i] = Load32(input + j);
}

void CMd5::Encode(const DWORD* input, BYTE* output, unsigned length) {
    for (unsigned i = 0, j = 0; j < length; ++i, j += 4) {
        output[j] = static_cast<BYTE>(input[i]);
        output[j + 1] = static_cast<BYTE>(input[i] >> 8);
        output[j + 2] = static_cast<BYTE>(input[i] >> 16);
        output[j + 3] = static_cast<BYTE>(input[i] >> 24);
    }
}
