// A test-side digest-bundle writer, independent of the library: its own MD5
// (RFC 1321) and the layout from literal offsets. A bundle is the 32-character
// lowercase MD5 text of everything after it, the entry count, 44-byte entries
// (name[36], offset, size) and the data area.
#ifndef TAVRIN_TESTS_BUNDLE_WRITER_H
#define TAVRIN_TESTS_BUNDLE_WRITER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/PacketWriter.h"

namespace testbundle {

inline std::string Md5Hex(const std::string& message) {
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    std::string m = message;
    const uint64_t bits = uint64_t(message.size()) * 8;
    m.push_back(char(0x80));
    while (m.size() % 64 != 56) m.push_back('\0');
    for (int i = 0; i < 8; ++i) m.push_back(char((bits >> (8 * i)) & 0xFF));
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t block = 0; block < m.size(); block += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = testpkt::GetU32(m, block + 4 * size_t(i));
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const uint32_t sum = a + f + k[i] + w[g];
            a = d;
            d = c;
            c = b;
            b = b + ((sum << r[i]) | (sum >> (32 - r[i])));
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint32_t word : h)
        for (int i = 0; i < 4; ++i) {
            const unsigned byte = (word >> (8 * i)) & 0xFF;
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0xF]);
        }
    return out;
}

// One 28-byte record of partition.cfg: name[16], Base, Size, reserved.
struct Partition {
    std::string name;
    uint32_t base = 0;
    uint32_t size = 0;
};

inline std::string PartitionTable(const std::vector<Partition>& parts) {
    std::string t(parts.size() * 28, '\0');
    for (size_t i = 0; i < parts.size(); ++i) {
        t.replace(i * 28, parts[i].name.size(), parts[i].name);
        testpkt::PutU32(t, i * 28 + 16, parts[i].base);
        testpkt::PutU32(t, i * 28 + 20, parts[i].size);
    }
    return t;
}

struct Entry {
    std::string name;  // at most 36 bytes
    std::string data;
};

struct Bundle {
    std::vector<Entry> entries;
    size_t minSize = 2124;  // zeros after the data up to this length: the reader wants a header's worth

    // mbl.bin, xboot.bin, the partition table and two images named in it.
    static Bundle Sample() {
        Bundle b;
        b.entries = {
            {"mbl.bin", "mbl-loader"},
            {"xboot.bin", "xboot-loader-bytes"},
            {"partition.cfg", PartitionTable({{"part_begin", 0, 0},
                                              {"boot", 0x100, 0x200},
                                              {"system", 0x300, 0x400},
                                              {"part_tbl", 0x40, 0x20},
                                              {"part_end", 0, 0}})},
            {"boot.img", "boot-image"},
            {"system.img", std::string("sys\0tem", 7)},
        };
        return b;
    }

    // Entries' data back to back in table order, then the padding.
    std::string Bytes() const {
        std::string body(4 + 44 * entries.size(), '\0');
        testpkt::PutU32(body, 0, uint32_t(entries.size()));
        std::string data;
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t at = 4 + 44 * i;
            body.replace(at, entries[i].name.size(), entries[i].name);
            testpkt::PutU32(body, at + 36, uint32_t(data.size()));
            testpkt::PutU32(body, at + 40, uint32_t(entries[i].data.size()));
            data += entries[i].data;
        }
        body += data;
        if (32 + body.size() < minSize) body.append(minSize - 32 - body.size(), '\0');
        return Md5Hex(body) + body;
    }
};

}  // namespace testbundle

#endif
