#include "engine/Crc16.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int kSlices = 16;
using CrcTables = std::array<std::array<WORD, 256>, kSlices>;

// kTables[0] is the plain CRC-16/ARC byte table. kTables[k][i] is the CRC of
// byte i followed by k zero bytes, so sixteen bytes can be folded in at once,
// each through its own table.
constexpr CrcTables MakeTables() {
    CrcTables t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = i;
        for (int bit = 0; bit < 8; ++bit) v = (v & 1u) ? (v >> 1) ^ 0xA001u : v >> 1;
        t[0][i] = WORD(v);
    }
    for (int k = 1; k < kSlices; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const WORD prev = t[k - 1][i];
            t[k][i] = WORD((prev >> 8) ^ t[0][prev & 0xFFu]);
        }
    return t;
}

constexpr CrcTables kTables = MakeTables();

// Long inputs go through carry-less multiplication where the processor has
// it: the table method tops out near one byte per cycle, which made the data
// CRC close to half of an unpack's time. Both give the same values.
//
// Folding works on the reflected data as it lies in memory: in a 16-byte block
// the low bit of byte 0 is the coefficient of x^127, the high bit of byte 15
// that of x^0. Any block can be replaced by a shorter one with the same
// remainder modulo P = x^16 + x^15 + x^2 + 1 and added into a block further
// on; the one block left at the end has the CRC of everything folded into it.
// A start value c is the same as c added into the first two bytes.

// x^n mod P as a multiplier for a 64-bit half of a block: the coefficient of
// x^d at bit 63 - d. A product of two such halves stands one degree higher
// than the factors' product, which the exponents below allow for.
constexpr uint64_t FoldConstant(unsigned n) {
    uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000u) r ^= 0x18005u;
    }
    uint64_t k = 0;
    for (unsigned d = 0; d < 16; ++d)
        if ((r >> d) & 1u) k |= uint64_t(1) << (63 - d);
    return k;
}

constexpr size_t kFoldMinimum = 64;
constexpr size_t kWideFoldMinimum = 128;

#if defined(__x86_64__)

// Carries a block `bits` further: the low half stands bits + 64 above the
// block it lands on, the high half bits above it.
struct FoldBy {
    uint64_t low, high;
};
constexpr FoldBy FoldDistance(unsigned bits) { return {FoldConstant(bits + 63), FoldConstant(bits - 1)}; }
constexpr FoldBy kFold1024 = FoldDistance(1024);
constexpr FoldBy kFold512 = FoldDistance(512);
constexpr FoldBy kFold128 = FoldDistance(128);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const BYTE* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Folds `count` blocks, kept in order, into one, then every whole block left
// at *p; the CRC of the one block left is the CRC of all of them.
__attribute__((target("pclmul,sse2"))) WORD FinishFold(const __m128i* blocks, int count,
                                                       const BYTE** p, DWORD* length) {
    const __m128i k128 = _mm_set_epi64x(int64_t(kFold128.high), int64_t(kFold128.low));
    __m128i x = blocks[0];
    for (int i = 1; i < count; ++i) x = _mm_xor_si128(Fold(x, k128), blocks[i]);
    for (; *length >= 16; *p += 16, *length -= 16) x = _mm_xor_si128(Fold(x, k128), Load(*p));
    alignas(16) BYTE last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
    unsigned c = 0;
    for (BYTE b : last) c = (c >> 8) ^ kTables[0][(c ^ b) & 0xFFu];
    return WORD(c);
}

// Four blocks in flight, 64 bytes a step. *p and *length move past what was
// folded; at least 64 bytes must be there.
__attribute__((target("pclmul,sse2"))) WORD FoldBlocks(WORD crc, const BYTE** p, DWORD* length) {
    const __m128i k512 = _mm_set_epi64x(int64_t(kFold512.high), int64_t(kFold512.low));
    const BYTE* q = *p;
    __m128i x[4] = {_mm_xor_si128(Load(q), _mm_cvtsi32_si128(int(crc))), Load(q + 16), Load(q + 32),
                    Load(q + 48)};
    DWORD n = *length - 64;
    for (q += 64; n >= 64; q += 64, n -= 64) {
        for (int i = 0; i < 4; ++i) x[i] = _mm_xor_si128(Fold(x[i], k512), Load(q + 16 * i));
    }
    *p = q;
    *length = n;
    return FinishFold(x, 4, p, length);
}

__attribute__((target("avx2"))) inline __m256i LoadWide(const BYTE* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Eight blocks in flight, two to a 256-bit register, 128 bytes a step; at
// least 128 bytes must be there.
__attribute__((target("vpclmulqdq,avx2,pclmul"))) WORD FoldBlocksWide(WORD crc, const BYTE** p,
                                                                       DWORD* length) {
    const __m256i k = _mm256_set_epi64x(int64_t(kFold1024.high), int64_t(kFold1024.low),
                                        int64_t(kFold1024.high), int64_t(kFold1024.low));
    const BYTE* q = *p;
    __m256i x[4] = {_mm256_xor_si256(LoadWide(q), _mm256_zextsi128_si256(_mm_cvtsi32_si128(int(crc)))),
                    LoadWide(q + 32), LoadWide(q + 64), LoadWide(q + 96)};
    DWORD n = *length - 128;
    for (q += 128; n >= 128; q += 128, n -= 128) {
        for (int i = 0; i < 4; ++i) {
            const __m256i folded = _mm256_xor_si256(_mm256_clmulepi64_epi128(x[i], k, 0x00),
                                                    _mm256_clmulepi64_epi128(x[i], k, 0x11));
            x[i] = _mm256_xor_si256(folded, LoadWide(q + 32 * i));
        }
    }
    // In memory order the eight blocks are the low and high halves of x[0..3].
    alignas(32) __m128i blocks[8];
    for (int i = 0; i < 4; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(&blocks[2 * i]), x[i]);
    *p = q;
    *length = n;
    return FinishFold(blocks, 8, p, length);
}

bool CanFold() {
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return can;
}

bool CanFoldWide() {
    static const bool can = CanFold() && __builtin_cpu_supports("vpclmulqdq") &&
                            __builtin_cpu_supports("avx2");
    return can;
}

#else

WORD FoldBlocks(WORD crc, const BYTE**, DWORD*) { return crc; }
WORD FoldBlocksWide(WORD crc, const BYTE**, DWORD*) { return crc; }
bool CanFold() { return false; }
bool CanFoldWide() { return false; }

#endif

std::atomic<Crc16Method> g_widestMethod{Crc16Method::WideFold};

}  // namespace

bool Crc16MethodAvailable(Crc16Method method) {
    switch (method) {
    case Crc16Method::Table:
        return true;
    case Crc16Method::Fold:
        return CanFold();
    case Crc16Method::WideFold:
        return CanFoldWide();
    }
    return false;
}

void LimitCrc16Method(Crc16Method widest) { g_widestMethod.store(widest, std::memory_order_relaxed); }

WORD Crc16(WORD crc, const void* data, DWORD length) {
    const auto* p = static_cast<const BYTE*>(data);
    const Crc16Method widest = g_widestMethod.load(std::memory_order_relaxed);
    if (widest >= Crc16Method::WideFold && length >= kWideFoldMinimum && CanFoldWide()) {
        crc = FoldBlocksWide(crc, &p, &length);
    } else if (widest >= Crc16Method::Fold && length >= kFoldMinimum && CanFold()) {
        crc = FoldBlocks(crc, &p, &length);
    }
    unsigned c = crc;
    for (; length >= kSlices; length -= kSlices, p += kSlices) {
        c = kTables[15][(p[0] ^ c) & 0xFFu] ^ kTables[14][p[1] ^ (c >> 8)] ^
            kTables[13][p[2]] ^ kTables[12][p[3]] ^ kTables[11][p[4]] ^ kTables[10][p[5]] ^
            kTables[9][p[6]] ^ kTables[8][p[7]] ^ kTables[7][p[8]] ^ kTables[6][p[9]] ^
            kTables[5][p[10]] ^ kTables[4][p[11]] ^ kTables[3][p[12]] ^ kTables[2][p[13]] ^
            kTables[1][p[14]] ^ kTables[0][p[15]];
    }
    for (; length > 0; --length, ++p) c = (c >> 8) ^ kTables[0][(c ^ *p) & 0xFFu];
    return WORD(c);
}
