#include "engine/Crc16.h"

#include <array>
#include <cstddef>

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

}  // namespace

WORD Crc16(WORD crc, const void* data, DWORD length) {
    const auto* p = static_cast<const BYTE*>(data);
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
