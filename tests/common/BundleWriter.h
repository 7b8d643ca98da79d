// A test-side digest-bundle writer, independent of the library: it lays a
// bundle out byte by byte (digest text, entry count, 44-byte entries, data
// area) with its own MD5, so that a misreading of the format can't hide on
// both sides.
#ifndef TAVRIN_TESTS_BUNDLE_WRITER_H
#define TAVRIN_TESTS_BUNDLE_WRITER_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace testbundle {

// MD5 (RFC 1321), written plainly, as 32 lowercase hexadecimal digits.
inline std::string Md5Hex(const char* data, size_t n) {
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    static const int shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

    const size_t padded = (n + 8) / 64 * 64 + 64;
    auto byteAt = [&](size_t i) -> uint8_t {
        if (i < n) return uint8_t(data[i]);
        if (i == n) return 0x80;
        if (i >= padded - 8) return uint8_t((uint64_t(n) * 8) >> (8 * (i - (padded - 8))));
        return 0;
    };
    for (size_t block = 0; block < padded; block += 64) {
        uint32_t m[16];
        for (int j = 0; j < 16; ++j) {
            m[j] = 0;
            for (int b = 3; b >= 0; --b) m[j] = (m[j] << 8) | byteAt(block + size_t(4 * j + b));
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            switch (i / 16) {
            case 0: f = (b & c) | (~b & d); g = i; break;
            case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
            case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
            default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
            }
            const uint32_t sum = a + f + k[i] + m[g];
            const int s = shift[i / 16][i % 4];
            a = d;
            d = c;
            c = b;
            b += (sum << s) | (sum >> (32 - s));
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t word : h) {
        for (int byte = 0; byte < 4; ++byte) {
            const uint8_t v = uint8_t(word >> (8 * byte));
            hex += digits[v >> 4];
            hex += digits[v & 15];
        }
    }
    return hex;
}

inline void PutU32(std::string& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Bundle offsets.
constexpr size_t kDigest = 0, kCount = 32, kTable = 36, kEntrySize = 44, kEntryName = 0,
                 kEntryOffset = 36, kEntryDataSize = 40;
inline size_t EntryAt(size_t i) { return kTable + kEntrySize * i; }

// The digest text over everything from offset 32 on, written in front.
inline void Redigest(std::string& b) {
    const std::string hex = Md5Hex(b.data() + 32, b.size() - 32);
    b.replace(kDigest, 32, hex);
}

// One 28-byte partition record: a name NUL-filled in 16 bytes (16 bytes leave
// no NUL), Base, Size and 4 reserved bytes.
struct Partition {
    std::string name;
    uint32_t base = 0, size = 0;
};

inline std::string PartitionTable(const std::vector<Partition>& records) {
    std::string t;
    for (const Partition& p : records) {
        std::string r(28, '\0');
        r.replace(0, std::min<size_t>(p.name.size(), 16), p.name, 0, 16);
        PutU32(r, 16, p.base);
        PutU32(r, 20, p.size);
        PutU32(r, 24, 0xA5A5A5A5);  // reserved: never read
        t += r;
    }
    return t;
}

struct Entry {
    std::string name;  // NUL-filled into 36 bytes; 36 bytes leave no NUL
    std::string data;
    std::optional<uint32_t> offset;  // written instead of the true offset
    std::optional<uint32_t> size;    // written instead of data.size()
};

struct Bundle {
    std::vector<Entry> entries;
    std::optional<uint32_t> count;  // written instead of entries.size()
    // The data area ends in pad bytes up to this size: the standard reader
    // only passes a file of a whole header on to the bundle reader. They are
    // not zero, so that header fields read from them show where they came from.
    size_t minSize = 2124;
    char pad = '\xA5';

    // The three required entries and three more; the partition table names
    // boot and system and describes itself.
    static Bundle Sample() {
        Bundle b;
        b.entries = {
            {"mbl.bin", "MBL-bytes", {}, {}},
            {"xboot.bin", "XBOOT-bytes", {}, {}},
            {"partition.cfg",
             PartitionTable({{"part_begin", 0, 0},
                             {"boot", 0x100, 0x40},
                             {"system", 0x200, 0x80},
                             {"part_tbl", 0x50, 0x1C},
                             {"part_end", 0, 0}}),
             {},
             {}},
            {"system.img", "system-image-bytes", {}, {}},
            {"nvitem.bin", std::string("0123456789ABCDEF", 16), {}, {}},
            {"boot.img", std::string("boot\0img", 8), {}, {}},
        };
        return b;
    }

    // Data of each entry back to back in table order.
    std::string Bytes() const {
        std::string b(kTable + kEntrySize * entries.size(), '\0');
        PutU32(b, kCount, count.value_or(uint32_t(entries.size())));
        std::string area;
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const size_t at = EntryAt(i);
            b.replace(at + kEntryName, std::min<size_t>(e.name.size(), 36), e.name, 0, 36);
            PutU32(b, at + kEntryOffset, e.offset.value_or(uint32_t(area.size())));
            PutU32(b, at + kEntryDataSize, e.size.value_or(uint32_t(e.data.size())));
            area += e.data;
        }
        b += area;
        if (b.size() < minSize) b.resize(minSize, pad);
        Redigest(b);
        return b;
    }
};

}  // namespace testbundle

#endif
