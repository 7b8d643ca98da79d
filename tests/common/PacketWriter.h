// A test-side packet writer, independent of the library's builder: it lays a
// packet out byte by byte from literal offsets, with its own bitwise CRC and
// its own table transform, so that a misunderstanding of the format can't hide
// on both sides.
#ifndef TAVRIN_TESTS_PACKET_WRITER_H
#define TAVRIN_TESTS_PACKET_WRITER_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace testpkt {

// CRC-16/ARC, one bit at a time.
inline uint16_t Crc(const void* data, size_t n, uint16_t crc = 0) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}
inline uint16_t Crc(const std::string& s, uint16_t crc = 0) { return Crc(s.data(), s.size(), crc); }

inline void PutU16(std::string& b, size_t off, uint16_t v) {
    b[off] = char(v & 0xFF);
    b[off + 1] = char(v >> 8);
}
inline void PutU32(std::string& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
inline uint32_t GetU32(const std::string& b, size_t off) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(b[off + size_t(i)]);
    return v;
}
inline uint16_t GetU16(const std::string& b, size_t off) {
    return uint16_t(uint8_t(b[off]) | (uint8_t(b[off + 1]) << 8));
}
// Writes s as UTF-16LE at off; NUL-fills the rest of a field of `chars` units.
// Writes no terminator when s fills the field (so a test can make one run on).
inline void PutStr16(std::string& b, size_t off, const std::u16string& s, size_t chars) {
    for (size_t i = 0; i < chars; ++i) PutU16(b, off + 2 * i, i < s.size() ? uint16_t(s[i]) : 0);
}
inline std::u16string GetStr16(const std::string& b, size_t off, size_t chars) {
    std::u16string s;
    for (size_t i = 0; i < chars; ++i) {
        uint16_t c = GetU16(b, off + 2 * i);
        if (!c) break;
        s.push_back(char16_t(c));
    }
    return s;
}

// Header offsets.
namespace hdr {
constexpr size_t kSize = 2124, Version = 0, HighSize = 44, LowSize = 48, ProductName = 52,
                 ProductVersion = 564, FileCount = 1076, TableOffset = 1080, Mode = 1084,
                 FlashType = 1088, Repartition = 1092, IsNvBackup = 1096, NandPageType = 1100,
                 PrdAlias = 1104, OmaDmProductFlag = 1304, IsOmaDM = 1308, IsPreload = 1312,
                 IsTableEncrypted = 1316, TableCrc = 1318, TableSize = 1320,
                 EncryptedTableSize = 1324, Reserved = 1328, CrcMagic = 2116, HeaderCrc = 2120,
                 DataCrc = 2122;
}
// Record offsets.
namespace rec {
constexpr size_t kSize = 2580, RecordSize = 0, FileID = 4, FileName = 516, FileVersion = 1028,
                 FileSizeHigh = 1532, DataOffsetHigh = 1536, FileSizeLow = 1540, FileFlag = 1544,
                 CheckFlag = 1548, DataOffsetLow = 1552, FileOmitFlag = 1556, FromBundle = 1560,
                 BundleOffset = 1564;
}

struct Record {
    std::u16string id;
    std::u16string name;
    std::u16string version;
    std::string data;
    uint32_t fileFlag = 0, checkFlag = 0, omitFlag = 0;
    uint32_t recordSize = 2580;
    std::optional<uint64_t> sizeOverride;    // FileSize written instead of data.size()
    std::optional<uint64_t> offsetOverride;  // DataOffset written instead of the true one
};

struct Packet {
    std::u16string version = u"ZK_R1.0.0";
    std::u16string productName = u"ABC";
    std::u16string productVersion = u"V1.0";
    std::u16string prdAlias = u"alias";
    uint32_t mode = 1, flashType = 2, repartition = 3, isNvBackup = 1, nandPageType = 5;
    uint32_t omaDmProductFlag = 6, isOmaDM = 7, isPreload = 8;
    uint32_t crcMagic = 0xFFFAFFFA;
    bool encrypted = false;
    uint8_t keyLow = 0xE4;  // low byte of the table key
    std::vector<Record> records;

    // The three-record packet most reader tests start from: two files and the
    // configuration document with an empty FileID and a trailing NUL.
    static Packet Sample() {
        Packet p;
        Record a;
        a.id = u"BOOT";
        a.name = u"boot.img";
        a.version = u"1.2";
        a.data = "boot-image-bytes";
        a.fileFlag = 1;
        a.checkFlag = 1;
        Record b;
        b.id = u"NV";
        b.name = u"nv.bin";
        b.data = std::string("\x01\x02\x00\x03", 4);
        Record cfg;
        cfg.name = u"ABC.xml";
        cfg.data = std::string("<cfg/>\0", 7);
        cfg.fileFlag = 2;
        p.records = {a, b, cfg};
        return p;
    }

    std::string Table() const {
        std::string t(records.size() * rec::kSize, '\0');
        uint64_t pos = hdr::kSize + t.size();
        for (size_t i = 0; i < records.size(); ++i) {
            const Record& r = records[i];
            const size_t o = i * rec::kSize;
            const uint64_t size = r.sizeOverride.value_or(r.data.size());
            const uint64_t off = r.offsetOverride.value_or(r.name.empty() ? 0 : pos);
            PutU32(t, o + rec::RecordSize, r.recordSize);
            PutStr16(t, o + rec::FileID, r.id, 256);
            PutStr16(t, o + rec::FileName, r.name, 256);
            PutStr16(t, o + rec::FileVersion, r.version, 252);
            PutU32(t, o + rec::FileSizeHigh, uint32_t(size >> 32));
            PutU32(t, o + rec::FileSizeLow, uint32_t(size));
            PutU32(t, o + rec::DataOffsetHigh, uint32_t(off >> 32));
            PutU32(t, o + rec::DataOffsetLow, uint32_t(off));
            PutU32(t, o + rec::FileFlag, r.fileFlag);
            PutU32(t, o + rec::CheckFlag, r.checkFlag);
            PutU32(t, o + rec::FileOmitFlag, r.omitFlag);
            pos += r.data.size();
        }
        return t;
    }

    // The whole packet, with true sizes and both CRCs.
    std::string Bytes() const {
        std::string h(hdr::kSize, '\0');
        PutStr16(h, hdr::Version, version, 22);
        PutStr16(h, hdr::ProductName, productName, 256);
        PutStr16(h, hdr::ProductVersion, productVersion, 256);
        PutU32(h, hdr::FileCount, uint32_t(records.size()));
        PutU32(h, hdr::TableOffset, 2124);
        PutU32(h, hdr::Mode, mode);
        PutU32(h, hdr::FlashType, flashType);
        PutU32(h, hdr::Repartition, repartition);
        PutU32(h, hdr::IsNvBackup, isNvBackup);
        PutU32(h, hdr::NandPageType, nandPageType);
        PutStr16(h, hdr::PrdAlias, prdAlias, 100);
        PutU32(h, hdr::OmaDmProductFlag, omaDmProductFlag);
        PutU32(h, hdr::IsOmaDM, isOmaDM);
        PutU32(h, hdr::IsPreload, isPreload);
        PutU32(h, hdr::CrcMagic, crcMagic);

        const std::string plain = Table();
        std::string stored = plain;
        if (encrypted) {
            for (char& c : stored) c = char(uint8_t(c) ^ uint8_t(~keyLow));
            PutU16(h, hdr::IsTableEncrypted, 1);
            PutU16(h, hdr::TableCrc, Crc(plain));
            PutU32(h, hdr::TableSize, uint32_t(plain.size()));
            PutU32(h, hdr::EncryptedTableSize, uint32_t(stored.size()));
        }
        std::string body = stored;
        for (const Record& r : records) body += r.data;
        const uint64_t total = h.size() + body.size();
        PutU32(h, hdr::HighSize, uint32_t(total >> 32));
        PutU32(h, hdr::LowSize, uint32_t(total));
        PutU16(h, hdr::DataCrc, Crc(body));
        PutU16(h, hdr::HeaderCrc, Crc(h.data(), 2120));
        return h + body;
    }
};

// After a test pokes header bytes: recompute HeaderCrc (and DataCrc).
inline void FixHeaderCrc(std::string& b) { PutU16(b, hdr::HeaderCrc, Crc(b.data(), 2120)); }
inline void FixDataCrc(std::string& b) {
    PutU16(b, hdr::DataCrc, Crc(b.data() + hdr::kSize, b.size() - hdr::kSize));
    FixHeaderCrc(b);
}

// n bytes that differ from record to record and from place to place, so that
// data copied from the wrong place can't pass for the right one.
inline std::string Noise(size_t n, uint32_t seed) {
    std::string b(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x >> 24);
    }
    return b;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}
inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace testpkt

#endif
