// The packet builder, checked from the bytes it writes. Every written packet is
// parsed here with the test-side offsets and CRC, never with the library's own
// structures; source packets for ".flag" records come from the test-side writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/FakeHost.h"
#include "common/FileFaults.h"
#include "common/PacketWriter.h"
#include "common/TempFolder.h"
#include "engine/AllocFault.h"
#include "engine/PacketBuilder.h"
#include "engine/TavrinImp.h"
#include "platform/Platform.h"

namespace {

namespace fs = std::filesystem;
using testpkt::Crc;
using testpkt::GetStr16;
using testpkt::GetU16;
using testpkt::GetU32;
using testfs::kSep;
using testfs::Widen;
namespace hdr = testpkt::hdr;
namespace rec = testpkt::rec;

constexpr uint64_t kGiB = uint64_t(1) << 30;

std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

template <class Row>
std::string RowName(const ::testing::TestParamInfo<Row>& row) {
    return row.param.name;
}

testpkt::Record SourceRecord(std::u16string id, std::u16string name, std::string data,
                             uint32_t fileFlag = 0) {
    testpkt::Record r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.data = std::move(data);
    r.fileFlag = fileFlag;
    return r;
}

void SetName(TvChar* field, const std::u16string& name) {
    std::fill(field, field + FILE_NAME_CHARS, TvChar(0));
    std::copy(name.begin(), name.end(), field);
}

uint64_t U64(const std::string& b, size_t highOff, size_t lowOff) {
    return (uint64_t(GetU32(b, highOff)) << 32) | GetU32(b, lowOff);
}

// One entry of a written table, read by field offset.
struct Entry {
    std::string raw;
    std::u16string Name() const { return GetStr16(raw, rec::FileName, 256); }
    uint64_t Size() const { return U64(raw, rec::FileSizeHigh, rec::FileSizeLow); }
    uint64_t Offset() const { return U64(raw, rec::DataOffsetHigh, rec::DataOffsetLow); }
};

// A packet file as written, with its table decrypted by the test-side rule.
struct Parsed {
    std::string bytes;
    std::string plainTable;
    std::vector<Entry> entries;

    uint64_t Length() const { return U64(bytes, hdr::HighSize, hdr::LowSize); }
    uint64_t StoredTableLength() const {
        return GetU16(bytes, hdr::IsTableEncrypted) ? GetU32(bytes, hdr::EncryptedTableSize)
                                                    : plainTable.size();
    }
    std::string Data(const Entry& e) const { return bytes.substr(size_t(e.Offset()), size_t(e.Size())); }
};

Parsed Parse(std::string bytes, uint8_t keyLow) {
    Parsed p;
    p.bytes = std::move(bytes);
    const uint32_t count = GetU32(p.bytes, hdr::FileCount);
    const bool encrypted = GetU16(p.bytes, hdr::IsTableEncrypted) != 0;
    const size_t stored = encrypted ? GetU32(p.bytes, hdr::EncryptedTableSize) : size_t(count) * rec::kSize;
    p.plainTable = p.bytes.substr(hdr::kSize, stored);
    if (encrypted)
        for (char& c : p.plainTable) c = char(uint8_t(c) ^ uint8_t(~keyLow));
    for (uint32_t i = 0; i < count; ++i) p.entries.push_back({p.plainTable.substr(i * rec::kSize, rec::kSize)});
    return p;
}

// The two facts every finished packet must show: its length and both CRCs.
void ExpectSealed(const Parsed& p) {
    EXPECT_EQ(p.Length(), p.bytes.size());
    EXPECT_EQ(GetU16(p.bytes, hdr::HeaderCrc), Crc(p.bytes.data(), 2120));
    EXPECT_EQ(GetU16(p.bytes, hdr::DataCrc), Crc(p.bytes.data() + hdr::kSize, p.bytes.size() - hdr::kSize));
}

// A table entry is the caller's record (after write-back) but for its FileName
// and, for a ".flag" record, its DataOffset.
void ExpectCopyOf(const Entry& entry, const FileRecord& caller) {
    std::string want = Bytes(&caller, sizeof caller);
    std::string got = entry.raw;
    for (std::string* s : {&want, &got}) {
        s->replace(rec::FileName, 512, 512, '\0');
        s->replace(rec::DataOffsetHigh, 4, 4, '\0');
        s->replace(rec::DataOffsetLow, 4, 4, '\0');
    }
    EXPECT_EQ(got, want);
}

class PacketBuilder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.Path().empty()); }

    std::string PathOf(const std::string& name) const { return dir.Path() + kSep + name; }
    std::u16string Input(const std::string& name, const std::string& bytes) {
        testpkt::WriteFile(PathOf(name), bytes);
        return Widen(PathOf(name));
    }
    static FileRecord Record(const std::u16string& path) {
        FileRecord r;
        SetName(r.FileName, path);
        return r;
    }
    // A placeholder record: its bytes are in the source packet at offset.
    static FileRecord FlagRecord(const std::u16string& path, uint64_t size, uint64_t offset) {
        FileRecord r = Record(path);
        r.SetFileSize(size);
        r.SetDataOffset(offset);
        return r;
    }
    static PacketHeader Header(int32_t count) {
        PacketHeader h;
        const std::u16string name = u"PKT_ABC";
        std::copy(name.begin(), name.end(), h.ProductName);
        h.FileCount = count;
        return h;
    }

    PK_ERROR_CODE Build(const PacketHeader& header, const std::u16string& config,
                        std::vector<FileRecord>& records, const TvChar* source, bool secure,
                        const std::string& out = "out.pkt") {
        if (!imp.Open(Widen(PathOf(out)).c_str(), 0)) return PK_ERR_CREATE_FILE;
        const PK_ERROR_CODE rc = imp.BuildPacket(&header, config.c_str(), records.data(), source, secure);
        imp.Close();
        return rc;
    }
    Parsed Written(uint8_t keyLow = uint8_t(DEFAULT_TABLE_KEY), const std::string& out = "out.pkt") {
        return Parse(testpkt::ReadFile(PathOf(out)), keyLow);
    }

    testfs::TempFolder dir;
    fake::Host host;
    CTavrinImp imp{&host.record};
};

// ---- Layout --------------------------------------------------------------

struct LayoutCase {
    const char* name;
    bool secure;
    DWORD key;
    DWORD crcMagic;
};

class PacketLayout : public PacketBuilder, public ::testing::WithParamInterface<LayoutCase> {};

// Six caller records, one of each kind, then the configuration record:
//   0 boot.img, 10 bytes, a path written with '/'
//   1 empty FileName, carrying stale sizes that must become zeros
//   2 empty.bin, 0 bytes: an offset but no data
//   3 a file whose own name holds a backslash: only the part after it is stored
//   4 a ".flag" placeholder: 1000 bytes from the source packet, ".flag" dropped
//   5 tail.bin, 4 bytes, RecordSize 0: its offset follows the placeholder's size
TEST_P(PacketLayout, WrittenBytesMatchThePlan) {
    const LayoutCase& c = GetParam();
    std::string big(1000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + 3);
    testpkt::Packet source;
    source.records = {SourceRecord(u"BIG", u"big.img", big), SourceRecord(u"", u"ABC.xml", "<x/>", 2)};
    testpkt::WriteFile(PathOf("source.pkt"), source.Bytes());
    const uint64_t bigOffset = 2124 + 2 * 2580;  // first data of the two-record source
    fs::create_directory(PathOf("sub"));  // where the backslash leads on Windows

    std::vector<FileRecord> records = {
        Record(Input("boot.img", "boot-bytes")),
        Record(u""),
        Record(Input("empty.bin", "")),
        Record(Input("sub\\nv.bin", "nvdata")),
        FlagRecord(Widen(PathOf("big.img(1).flag")), big.size(), bigOffset),
        Record(Input("tail.bin", "TAIL")),
    };
    const std::u16string id = u"BOOT", version = u"1.2";
    std::copy(id.begin(), id.end(), records[0].FileID);
    std::copy(version.begin(), version.end(), records[0].FileVersion);
    records[0].FileFlag = 1;
    records[0].CheckFlag = 1;
    records[0].FromBundle = 1;
    records[0].BundleOffset = 77;
    records[0].Reserved[0] = 0x5C;
    records[1].SetFileSize(99);
    records[1].SetDataOffset(1234);
    records[1].FileOmitFlag = 1;
    records[4].CheckFlag = 9;
    records[5].RecordSize = 0;

    PacketHeader header = Header(6);
    std::fill(header.pktVersion, header.pktVersion + 22, TvChar(u'X'));
    header.pktHighsize = 0x7777;
    header.pktLowsize = 0x1111;
    header.Mode = 3;
    header.Reserved[10] = 0xEE;
    header.CrcMagic = c.crcMagic;
    header.HeaderCrc = 0xBEEF;
    header.DataCrc = 0xFEED;
    const PacketHeader callerHeader = header;
    const FileRecord callerFlag = records[4];
    const std::u16string config = Input("cfg.xml", "<cfg/>");

    imp.SetKey(c.key);
    ASSERT_EQ(Build(header, config, records, Widen(PathOf("source.pkt")).c_str(), c.secure), PK_SUCCEED);
    EXPECT_EQ(Bytes(&header, sizeof header), Bytes(&callerHeader, sizeof callerHeader));

    const Parsed p = Written(uint8_t(c.key));
    ExpectSealed(p);
    // 2124 + 7 * 2580 = 20184: data of records 0, 2, 3, 4, 5, then the document.
    EXPECT_EQ(p.bytes.size(), 20184u + 10 + 0 + 6 + 1000 + 4 + 6);
    ASSERT_EQ(p.entries.size(), 7u);
    EXPECT_EQ(p.StoredTableLength(), 7u * 2580);

    struct Want {
        std::u16string name;
        uint64_t size, offset;
        std::string data;
    };
    const std::vector<Want> want = {
        {u"boot.img", 10, 20184, "boot-bytes"}, {u"", 0, 0, ""},
        {u"empty.bin", 0, 20194, ""},           {u"nv.bin", 6, 20194, "nvdata"},
        {u"big.img(1)", 1000, 20200, big},      {u"tail.bin", 4, 21200, "TAIL"},
        {u"PKT_ABC.xml", 6, 21204, "<cfg/>"},
    };
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.entries[i].Name(), want[i].name);
        EXPECT_EQ(p.entries[i].Size(), want[i].size);
        EXPECT_EQ(p.entries[i].Offset(), want[i].offset);
        EXPECT_EQ(p.Data(p.entries[i]), want[i].data);
    }
    // Written back: sizes and offsets of the new layout, except for the
    // placeholder, which keeps its place in the source packet.
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        if (i != 4) {
            EXPECT_EQ(records[i].FileSize(), want[i].size);
            EXPECT_EQ(records[i].DataOffset(), want[i].offset);
        }
        ExpectCopyOf(p.entries[i], records[i]);
    }
    EXPECT_EQ(Bytes(&records[4], sizeof(FileRecord)), Bytes(&callerFlag, sizeof callerFlag));
    EXPECT_EQ(GetU32(p.entries[5].raw, rec::RecordSize), 0u);

    // The configuration record: default construction, name, size, offset, flag 2.
    const Entry& cfg = p.entries[6];
    EXPECT_EQ(GetU32(cfg.raw, rec::RecordSize), 2580u);
    EXPECT_EQ(GetU32(cfg.raw, rec::FileFlag), 2u);
    std::string rest = cfg.raw;
    for (size_t off : {rec::RecordSize, rec::FileSizeLow, rec::DataOffsetLow, rec::FileFlag})
        rest.replace(off, 4, 4, '\0');
    rest.replace(rec::FileName, 512, 512, '\0');
    EXPECT_EQ(rest, std::string(rec::kSize, '\0'));

    // The header: the caller's bytes but for the fields the builder sets.
    std::string wantHeader = Bytes(&callerHeader, sizeof callerHeader);
    testpkt::PutStr16(wantHeader, hdr::Version, c.secure ? u"ZK_R2.0.1" : u"ZK_R1.0.0", 10);
    testpkt::PutU32(wantHeader, hdr::HighSize, 0);
    testpkt::PutU32(wantHeader, hdr::LowSize, uint32_t(p.bytes.size()));
    testpkt::PutU32(wantHeader, hdr::FileCount, 7);
    testpkt::PutU32(wantHeader, hdr::TableOffset, 2124);
    if (c.secure) {
        testpkt::PutU16(wantHeader, hdr::IsTableEncrypted, 1);
        testpkt::PutU16(wantHeader, hdr::TableCrc, Crc(p.plainTable));
        testpkt::PutU32(wantHeader, hdr::TableSize, 7 * 2580);
        testpkt::PutU32(wantHeader, hdr::EncryptedTableSize, 7 * 2580);
    }
    testpkt::PutU16(wantHeader, hdr::HeaderCrc, GetU16(p.bytes, hdr::HeaderCrc));
    testpkt::PutU16(wantHeader, hdr::DataCrc, GetU16(p.bytes, hdr::DataCrc));
    EXPECT_EQ(p.bytes.substr(0, hdr::kSize), wantHeader);
    if (c.secure) {
        EXPECT_NE(p.bytes.substr(hdr::kSize, p.plainTable.size()), p.plainTable);
    }

    // No log line, no progress, and the wait cursor ended.
    EXPECT_TRUE(host.log.lines.empty());
    EXPECT_TRUE(host.progress.calls.empty());
    EXPECT_EQ(plat::WaitCursorDepth(), 0);
}

INSTANTIATE_TEST_SUITE_P(Tables, PacketLayout,
                         ::testing::Values(LayoutCase{"Plain", false, DEFAULT_TABLE_KEY, PACKET_CRC_MAGIC},
                                           LayoutCase{"SecureUnguarded", true, 0x11223337u, 0}),
                         RowName<LayoutCase>);

TEST_F(PacketBuilder, NoCallerRecordsGiveTheConfigurationRecordAlone) {
    std::vector<FileRecord> none(1);
    ASSERT_EQ(Build(Header(0), Input("cfg.xml", ""), none, nullptr, false), PK_SUCCEED);
    const Parsed p = Written();
    ExpectSealed(p);
    ASSERT_EQ(p.entries.size(), 1u);
    // An empty document: size 0, and its offset is the packet's length.
    EXPECT_EQ(p.bytes.size(), 2124u + 2580);
    EXPECT_EQ(p.entries[0].Offset(), p.bytes.size());
    EXPECT_EQ(p.entries[0].Size(), 0u);
    EXPECT_EQ(p.entries[0].Name(), u"PKT_ABC.xml");
}

TEST_F(PacketBuilder, LongestNamesThatFitAreAccepted) {
    const std::u16string product(251, u'P');
    const std::string prefix = dir.Path() + kSep;
    const std::string longName = std::string(255 - prefix.size(), 'f');
    std::vector<FileRecord> records = {Record(Input(longName, "x"))};
    ASSERT_EQ(plat::WideLength(records[0].FileName), 255u);
    PacketHeader header = Header(1);
    std::copy(product.begin(), product.end(), header.ProductName);
    ASSERT_EQ(Build(header, Input("cfg.xml", "c"), records, nullptr, false), PK_SUCCEED);
    const Parsed p = Written();
    ExpectSealed(p);
    EXPECT_EQ(p.entries[0].Name(), Widen(longName));
    EXPECT_EQ(p.entries[1].Name(), product + u".xml");
}

// ---- Version tag ---------------------------------------------------------

struct TagCase {
    const char* name;
    std::u16string extra;
    bool secure;
    TvChar callerLast;    // the caller's 22nd unit; the other 21 are 'X'
    std::u16string want;  // all 22 units as written
};

class VersionTag : public PacketBuilder, public ::testing::WithParamInterface<TagCase> {};

TEST_P(VersionTag, FirstFormFollowsTheTagRule) {
    const TagCase& c = GetParam();
    if (!c.extra.empty()) imp.SetPacketVersion(c.extra.c_str());
    PacketHeader header = Header(0);
    std::fill(header.pktVersion, header.pktVersion + 21, TvChar(u'X'));
    header.pktVersion[21] = c.callerLast;
    std::vector<FileRecord> none(1);
    ASSERT_EQ(Build(header, Input("cfg.xml", "c"), none, nullptr, c.secure), PK_SUCCEED);
    const Parsed p = Written();
    std::u16string units;
    for (size_t i = 0; i < 22; ++i) units.push_back(char16_t(GetU16(p.bytes, hdr::Version + 2 * i)));
    EXPECT_EQ(units, c.want);
    ExpectSealed(p);
}

const std::u16string kTail12(12, u'X');
INSTANTIATE_TEST_SUITE_P(
    Rules, VersionTag,
    ::testing::Values(
        TagCase{"PlainBuiltIn", u"", false, u'X', std::u16string(u"ZK_R1.0.0\0", 10) + kTail12},
        TagCase{"SecureBuiltIn", u"", true, u'X', std::u16string(u"ZK_R2.0.1\0", 10) + kTail12},
        TagCase{"ShortExtraIsPadded", u"MY_TAG", false, u'X',
                u"MY_TAG" + std::u16string(15, u'\0') + u"X"},
        TagCase{"LongExtraIsCut", u"ABCDEFGHIJKLMNOPQRSTUVWXY", true, u'X',
                u"ABCDEFGHIJKLMNOPQRSTUX"},
        TagCase{"ExtraOf21EndsOnCallersNul", u"ABCDEFGHIJKLMNOPQRSTU", false, u'\0',
                std::u16string(u"ABCDEFGHIJKLMNOPQRSTU\0", 22)}),
    RowName<TagCase>);

// ---- Failures ------------------------------------------------------------

enum class OpenAs { Nothing, Writing, Reading };

// What one failing build is given; each row changes the base scenario: two
// files a.bin (5 bytes) and b.bin (7 bytes), a document, a packet opened for
// writing, no source packet.
struct Scenario {
    PacketHeader header = PacketHeader();
    std::vector<FileRecord> records;
    std::u16string config;
    std::optional<std::u16string> source;
    OpenAs open = OpenAs::Writing;
    bool nullHeader = false, nullConfig = false, nullRecords = false;
    // The n-th read or write of a file during the build fails.
    std::optional<std::pair<faults::Op, int>> fault;
};

struct FailureRow {
    const char* name;
    std::function<void(Scenario&, PacketBuilder&)> change;
    PK_ERROR_CODE code;
    // Length of the packet file afterwards (-1: no file). From 2124 bytes on,
    // the file starts with the first-form header.
    int64_t packetLength;
    // The caller's records afterwards as (FileSize, DataOffset); nullopt: untouched.
    std::optional<std::vector<std::pair<uint64_t, uint64_t>>> array;
};

// 2124 + 3 * 2580: where a.bin's data starts; b.bin follows 5 bytes later.
constexpr uint64_t kData = 9864;
// Data of a two-record test-side source packet: 2124 + 2 * 2580.
constexpr uint64_t kSourceData = 7284;

class BuildFailure : public PacketBuilder, public ::testing::WithParamInterface<FailureRow> {
public:
    std::u16string SourcePacket() {
        testpkt::Packet source;
        source.records = {SourceRecord(u"B", u"b.img", "0123456789"),
                          SourceRecord(u"", u"ABC.xml", "<x/>", 2)};
        testpkt::WriteFile(PathOf("source.pkt"), source.Bytes());
        return Widen(PathOf("source.pkt"));
    }
    void MakeFlagB(Scenario& s, uint64_t size, uint64_t offset) {
        s.records[1] = FlagRecord(Widen(PathOf("b.img.flag")), size, offset);
    }
};

TEST_P(BuildFailure, LeavesFileAndArrayAsDocumented) {
    const FailureRow& row = GetParam();
    Scenario s;
    s.header = Header(2);
    s.header.pktLowsize = 0x1111;
    s.header.HeaderCrc = 0xBEEF;
    s.records = {Record(Input("a.bin", "AAAAA")), Record(Input("b.bin", "BBBBBBB"))};
    s.config = Input("cfg.xml", "<cfg/>");
    row.change(s, *this);
    const PacketHeader callerHeader = s.header;
    const std::vector<FileRecord> before = s.records;

    const std::string out = PathOf("out.pkt");
    if (s.open == OpenAs::Writing) {
        ASSERT_TRUE(imp.Open(Widen(out).c_str(), 0));
    }
    if (s.open == OpenAs::Reading) {
        testpkt::WriteFile(out, "");
        ASSERT_TRUE(imp.Open(Widen(out).c_str(), 1));
    }
    if (s.fault) faults::FailAfter(s.fault->first, s.fault->second);
    const PK_ERROR_CODE rc = imp.BuildPacket(s.nullHeader ? nullptr : &s.header,
                                             s.nullConfig ? nullptr : s.config.c_str(),
                                             s.nullRecords ? nullptr : s.records.data(),
                                             s.source ? s.source->c_str() : nullptr, 0);
    if (s.fault) faults::DisarmAll();
    imp.Close();
    EXPECT_EQ(rc, row.code);
    EXPECT_EQ(plat::WaitCursorDepth(), 0);
    EXPECT_TRUE(host.log.lines.empty());
    EXPECT_EQ(Bytes(&s.header, sizeof s.header), Bytes(&callerHeader, sizeof callerHeader));

    if (row.packetLength < 0) {
        EXPECT_FALSE(fs::exists(out));
    } else {
        const std::string bytes = testpkt::ReadFile(out);
        ASSERT_EQ(int64_t(bytes.size()), row.packetLength);
        if (bytes.size() >= hdr::kSize) {
            // First form: new tag, count and table offset; the caller's sizes and CRCs.
            EXPECT_EQ(GetStr16(bytes, hdr::Version, 22), u"ZK_R1.0.0");
            EXPECT_EQ(GetU32(bytes, hdr::FileCount), 3u);
            EXPECT_EQ(GetU32(bytes, hdr::TableOffset), 2124u);
            EXPECT_EQ(GetU32(bytes, hdr::LowSize), 0x1111u);
            EXPECT_EQ(GetU16(bytes, hdr::HeaderCrc), 0xBEEFu);
        }
        if (bytes.size() > kData) {
            EXPECT_EQ(bytes.substr(kData), std::string("AAAAABBBBBBB<cfg/>").substr(0, bytes.size() - kData));
        }
    }
    for (size_t i = 0; i < s.records.size(); ++i) {
        SCOPED_TRACE(i);
        if (!row.array) {
            EXPECT_EQ(Bytes(&s.records[i], sizeof(FileRecord)), Bytes(&before[i], sizeof(FileRecord)));
            continue;
        }
        EXPECT_EQ(s.records[i].FileSize(), (*row.array)[i].first);
        EXPECT_EQ(s.records[i].DataOffset(), (*row.array)[i].second);
    }
}

using Layout = std::vector<std::pair<uint64_t, uint64_t>>;

std::function<void(Scenario&, PacketBuilder&)> FailNth(faults::Op op, int n) {
    return [op, n](Scenario& s, PacketBuilder&) { s.fault = {{op, n}}; };
}
const Layout kWrittenBack = {{5, kData}, {7, kData + 5}};
const Layout kFlagBack = {{5, kData}, {3, kSourceData + 2}};  // a placeholder keeps its own

INSTANTIATE_TEST_SUITE_P(
    Rows, BuildFailure,
    ::testing::Values(
        FailureRow{"NoPacketFileOpen", [](Scenario& s, PacketBuilder&) { s.open = OpenAs::Nothing; },
                   PK_ERR_INVALID_PARAMETERS, -1, std::nullopt},
        FailureRow{"NullHeader", [](Scenario& s, PacketBuilder&) { s.nullHeader = true; },
                   PK_ERR_INVALID_PARAMETERS, 0, std::nullopt},
        FailureRow{"NullConfigPath", [](Scenario& s, PacketBuilder&) { s.nullConfig = true; },
                   PK_ERR_INVALID_PARAMETERS, 0, std::nullopt},
        FailureRow{"NullRecords", [](Scenario& s, PacketBuilder&) { s.nullRecords = true; },
                   PK_ERR_INVALID_PARAMETERS, 0, std::nullopt},
        FailureRow{"NegativeFileCount", [](Scenario& s, PacketBuilder&) { s.header.FileCount = -1; },
                   PK_ERR_INVALID_PARAMETERS, 0, std::nullopt},
        FailureRow{"FileCountWhoseTableOverflows",
                   [](Scenario& s, PacketBuilder&) { s.header.FileCount = 1664716; },
                   PK_ERR_INVALID_PARAMETERS, 0, std::nullopt},
        FailureRow{"ProductNameOf252Characters",
                   [](Scenario& s, PacketBuilder&) {
                       std::fill(s.header.ProductName, s.header.ProductName + 252, TvChar(u'P'));
                   },
                   PK_ERR_INVALID_PARAMETERS, 0, std::nullopt},
        FailureRow{"FileNameWithoutNulInItsField",
                   [](Scenario& s, PacketBuilder&) {
                       std::fill(s.records[1].FileName, s.records[1].FileName + 256, TvChar(u'n'));
                   },
                   PK_ERR_INVALID_PARAMETERS, 0, std::nullopt},
        FailureRow{"DocumentMissing",
                   [](Scenario& s, PacketBuilder&) { s.config += u".missing"; },
                   PK_ERR_LOAD_FILE, 0, kWrittenBack},
        FailureRow{"DocumentOf2GiB",
                   [](Scenario& s, PacketBuilder&) {
                       std::string path;
                       for (char16_t ch : s.config) path.push_back(char(ch));
                       fs::resize_file(path, 2 * kGiB);
                   },
                   PK_ERR_LOAD_FILE, 0, kWrittenBack},
        FailureRow{"FlagRecordWithoutSourcePath",
                   [](Scenario& s, PacketBuilder& fixture) {
                       static_cast<BuildFailure&>(fixture).MakeFlagB(s, 3, kSourceData + 2);
                   },
                   PK_ERR_OPEN_SOURCE_PKT, int64_t(kData), kFlagBack},
        FailureRow{"SourcePacketMissing",
                   [](Scenario& s, PacketBuilder& fixture) {
                       auto& f = static_cast<BuildFailure&>(fixture);
                       f.MakeFlagB(s, 3, kSourceData + 2);
                       s.source = f.SourcePacket() + u".missing";
                   },
                   PK_ERR_OPEN_SOURCE_PKT, int64_t(kData), kFlagBack},
        FailureRow{"RecordFileMissing",
                   [](Scenario& s, PacketBuilder&) {
                       SetName(s.records[1].FileName, fake::U16(s.records[1].FileName) + u".missing");
                   },
                   PK_ERR_OPEN_FILE, int64_t(kData + 5), Layout{{5, kData}, {0, kData + 5}}},
        FailureRow{"FlagOffsetThatCantBeSought",
                   [](Scenario& s, PacketBuilder& fixture) {
                       auto& f = static_cast<BuildFailure&>(fixture);
                       f.MakeFlagB(s, 3, uint64_t(1) << 63);
                       s.source = f.SourcePacket();
                   },
                   PK_ERR_SEEK_FILE, int64_t(kData + 5), Layout{{5, kData}, {3, uint64_t(1) << 63}}},
        FailureRow{"FlagDataRunningPastTheSourceEnd",
                   [](Scenario& s, PacketBuilder& fixture) {
                       auto& f = static_cast<BuildFailure&>(fixture);
                       s.source = f.SourcePacket();
                       // The source holds 14 data bytes from kSourceData on: ask for 20.
                       f.MakeFlagB(s, 20, kSourceData);
                   },
                   PK_ERR_READ_FILE, int64_t(kData + 5), Layout{{5, kData}, {20, kSourceData}}},
        FailureRow{"FlagSizeBeyondAnyFile",
                   [](Scenario& s, PacketBuilder& fixture) {
                       auto& f = static_cast<BuildFailure&>(fixture);
                       s.source = f.SourcePacket();
                       f.MakeFlagB(s, ~uint64_t(0), kSourceData);
                   },
                   PK_ERR_READ_FILE, int64_t(kData + 5), Layout{{5, kData}, {~uint64_t(0), kSourceData}}},
        FailureRow{"PacketFileOpenedForReading",
                   [](Scenario& s, PacketBuilder&) { s.open = OpenAs::Reading; },
                   PK_ERR_WRITE_FILE, 0, kWrittenBack},
        // Reads: the document, then a.bin. Writes: header, table, a.bin, b.bin,
        // the document, the final header.
        FailureRow{"ReadOfTheDocumentFails",
                   FailNth(faults::Op::Read, 1),
                   PK_ERR_LOAD_FILE, 0, kWrittenBack},
        FailureRow{"ReadOfADataChunkFails",
                   FailNth(faults::Op::Read, 2),
                   PK_ERR_READ_FILE, int64_t(kData), kWrittenBack},
        FailureRow{"WriteOfTheHeaderFails",
                   FailNth(faults::Op::Write, 1),
                   PK_ERR_WRITE_FILE, 0, kWrittenBack},
        FailureRow{"WriteOfTheTableFails",
                   FailNth(faults::Op::Write, 2),
                   PK_ERR_WRITE_FILE, 2124, kWrittenBack},
        FailureRow{"WriteOfADataChunkFails",
                   FailNth(faults::Op::Write, 4),
                   PK_ERR_WRITE_FILE, int64_t(kData + 5), kWrittenBack},
        FailureRow{"WriteOfTheDocumentFails",
                   FailNth(faults::Op::Write, 5),
                   PK_ERR_WRITE_FILE, int64_t(kData + 12), kWrittenBack},
        FailureRow{"WriteOfTheFinalHeaderFails",
                   FailNth(faults::Op::Write, 6),
                   PK_ERR_WRITE_FILE, int64_t(kData + 18), kWrittenBack}),
    RowName<FailureRow>);

// Opening a packet for writing empties it, so an input that is that file
// (by its own name or another) would be packed as nothing under a build
// reported successful. The build refuses it before writing a byte or
// touching the caller's records.
TEST_F(PacketBuilder, ThePacketBeingWrittenIsNoInput) {
    const std::string out = PathOf("out.pkt");
    const std::u16string packet = Widen(out);
    if (testfs::kCanMakeLinks) fs::create_symlink(out, PathOf("link.pkt"));
    const std::u16string link = Widen(PathOf("link.pkt"));
    const std::u16string other = Input("a.bin", "abc");
    const std::u16string config = Input("cfg.xml", "<cfg/>");
    struct Case {
        const char* what;
        std::vector<std::u16string> inputs;
        std::u16string config;
    };
    const Case cases[] = {
        {"first input", {packet, other}, config},
        {"later input", {other, u"", packet}, config},
        {"input through a link", {other, link}, config},
        {"configuration document", {other}, packet},
        {"configuration document through a link", {}, link},
    };
    for (const Case& c : cases) {
        if (!testfs::kCanMakeLinks && std::string(c.what).find("link") != std::string::npos) continue;
        testpkt::WriteFile(out, std::string(5000, 'p'));  // an earlier packet at that name
        std::vector<FileRecord> records;
        for (const std::u16string& input : c.inputs) records.push_back(Record(input));
        records.resize(std::max<size_t>(records.size(), 1));
        const std::vector<FileRecord> given = records;
        EXPECT_EQ(Build(Header(int32_t(c.inputs.size())), c.config, records, nullptr, false), PK_ERR_OPEN_FILE)
            << c.what;
        EXPECT_EQ(fs::file_size(out), 0u) << c.what;
        EXPECT_TRUE(Bytes(records.data(), records.size() * sizeof(FileRecord)) ==
                    Bytes(given.data(), given.size() * sizeof(FileRecord)))
            << c.what << ": the caller's records changed";
    }
    if (!testfs::kCanMakeLinks) GTEST_SKIP() << testfs::kNoLinks;
}

// A held-back record's bytes can't come from the packet being written either:
// they would be read from what the build itself has written there.
TEST_F(PacketBuilder, ThePacketBeingWrittenIsNoSourcePacket) {
    std::vector<FileRecord> records = {FlagRecord(Widen(PathOf("big.img.flag")), 10, 2124)};
    EXPECT_EQ(Build(Header(1), Input("cfg.xml", "<cfg/>"), records, Widen(PathOf("out.pkt")).c_str(), false),
              PK_ERR_OPEN_SOURCE_PKT);
}

// ---- Through the reader and back ----------------------------------------

struct RoundCase {
    const char* name;
    bool secure;
    std::u16string extra;
};

class RoundTrip : public PacketBuilder, public ::testing::WithParamInterface<RoundCase> {
protected:
    // Unpacks a packet, then builds from exactly what the unpack returned.
    PK_ERROR_CODE Rebuild(const std::string& from, const std::string& to, bool secure,
                          const TvChar* source = nullptr) {
        PacketHeader header;
        FileRecord* records = nullptr;
        if (!imp.Open(Widen(PathOf(from)).c_str(), 1)) return PK_ERR_INVALID_PARAMETERS;
        const PK_ERROR_CODE loaded = imp.LoadPacket(Widen(dir.Path()).c_str(), &header, &records, 0);
        imp.Close();
        if (loaded != PK_SUCCEED) return loaded;
        unpacked.assign(records, records + header.FileCount);
        imp.FreeBuffer(records);
        std::vector<FileRecord> again = unpacked;
        again.resize(std::max<size_t>(again.size(), 1));
        return Build(header, imp.ConfigPath(), again, source, secure, to);
    }
    std::vector<FileRecord> unpacked;
};

// The first packet is what an unpack returns it as: a product name that has
// its "PKT_" already and a document without a trailing NUL.
TEST_P(RoundTrip, RebuildFromTheUnpackIsByteIdentical) {
    const RoundCase& c = GetParam();
    imp.SetKey(0x0BADF00Du);
    if (!c.extra.empty()) imp.SetPacketVersion(c.extra.c_str());
    std::vector<FileRecord> records = {Record(Input("boot.img", "boot-image")), Record(u""),
                                       Record(Input("nv.bin", std::string("\0\1\2", 3)))};
    for (FileRecord& r : records) {
        const std::u16string id = u"ID";
        std::copy(id.begin(), id.end(), r.FileID);
        r.FileFlag = 1;
    }
    PacketHeader header = Header(3);
    header.Mode = 4;
    header.IsNvBackup = 1;
    ASSERT_EQ(Build(header, Input("cfg.xml", "<cfg>x</cfg>"), records, nullptr, c.secure, "first.pkt"),
              PK_SUCCEED);
    ASSERT_EQ(Rebuild("first.pkt", "second.pkt", c.secure), PK_SUCCEED);
    EXPECT_EQ(unpacked.size(), 3u);
    const std::string first = testpkt::ReadFile(PathOf("first.pkt"));
    EXPECT_EQ(testpkt::ReadFile(PathOf("second.pkt")), first);
    EXPECT_EQ(GetU16(first, hdr::IsTableEncrypted), c.secure ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, RoundTrip,
                         ::testing::Values(RoundCase{"Plain", false, u""},
                                           RoundCase{"Secure", true, u""},
                                           RoundCase{"PlainWithExtraTag", false, u"ZK_CUSTOM_7"},
                                           RoundCase{"SecureWithExtraTag", true, u"ZK_CUSTOM_7"}),
                         RowName<RoundCase>);

// The host's repack: an unpack holds the big file back as a ".flag"
// placeholder; the build takes its bytes from the original packet.
TEST_F(RoundTrip, RepackTakesHeldBackDataFromTheOriginal) {
    std::string big(size_t(1) << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 131) >> 3);
    testpkt::Packet original;
    original.records = {SourceRecord(u"BOOT", u"boot.img", "boot"),
                        SourceRecord(u"SYS", u"system.img", big),
                        SourceRecord(u"TAIL", u"tail.bin", "tail-bytes"),
                        SourceRecord(u"", u"ABC.xml", std::string("<cfg/>\0", 7), 2)};
    testpkt::WriteFile(PathOf("original.pkt"), original.Bytes());
    const uint64_t bigOffset = 2124 + 4 * 2580 + 4;

    host.Set(1, 2);  // hold back files of 1 MiB and more, skipping their data
    ASSERT_EQ(Rebuild("original.pkt", "repacked.pkt", false, Widen(PathOf("original.pkt")).c_str()),
              PK_SUCCEED);
    ASSERT_EQ(unpacked.size(), 3u);
    ASSERT_TRUE(imp.IsFlagFile(unpacked[1].FileName));
    EXPECT_EQ(fs::file_size(std::string(unpacked[1].FileName, unpacked[1].FileName + plat::WideLength(unpacked[1].FileName))), 0u);

    const Parsed p = Written(uint8_t(DEFAULT_TABLE_KEY), "repacked.pkt");
    ExpectSealed(p);
    ASSERT_EQ(p.entries.size(), 4u);
    EXPECT_EQ(p.entries[1].Name(), u"system.img");
    EXPECT_EQ(p.Data(p.entries[1]), big);
    EXPECT_EQ(p.entries[2].Offset(), 2124u + 4 * 2580 + 4 + big.size());
    EXPECT_EQ(p.Data(p.entries[2]), "tail-bytes");
    EXPECT_EQ(p.entries[3].Name(), u"PKT_ABC.xml");
    EXPECT_EQ(p.Data(p.entries[3]), "<cfg/>");
    // Nothing before it changed size, so its data lands where it was.
    EXPECT_EQ(p.entries[1].Offset(), bigOffset);
}

// The reader extracts names that hold wildcard characters; a repack must pack
// each one's own bytes, not those of another entry its name would match as a
// pattern ("." for "*", "xa.bin" for "x[ab]*").
TEST_F(RoundTrip, RepackKeepsTheDataOfNamesWithWildcardCharacters) {
    if (!testfs::kWildcardNames) GTEST_SKIP() << testfs::kNoWildcardNames;
    const std::u16string names[] = {u"*", u"*.*", u"x[ab]*", u"xa.bin", u"a?b", u"aXb", u"?", u"["};
    testpkt::Packet original;
    for (size_t i = 0; i < std::size(names); ++i)
        original.records.push_back(SourceRecord(u"F", names[i], std::string(100 + i, char('A' + i))));
    original.records.push_back(SourceRecord(u"", u"ABC.xml", "<cfg/>", 2));
    testpkt::WriteFile(PathOf("original.pkt"), original.Bytes());

    ASSERT_EQ(Rebuild("original.pkt", "repacked.pkt", false), PK_SUCCEED);
    const Parsed p = Written(uint8_t(DEFAULT_TABLE_KEY), "repacked.pkt");
    ExpectSealed(p);
    ASSERT_EQ(p.entries.size(), original.records.size());
    for (size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(p.entries[i].Name(), names[i]);
        EXPECT_EQ(p.Data(p.entries[i]), original.records[i].data) << i;
    }
}

// ---- Memory ---------------------------------------------------------------

// Every allocation of a secure build with a ".flag" record, made to fail in
// turn, ends the build with a failure code and releases what it took. The
// platform reports a path it had no memory to convert as a file it can't
// open, hence 3502 and 3510 besides the memory codes. (A record naming a file
// on disk is left out: its size search would report such a path as missing.)
TEST_F(PacketBuilder, EveryFailedAllocationEndsTheBuildAndReleasesItsHold) {
    testpkt::Packet source;
    source.records = {SourceRecord(u"B", u"b.img", "0123456789"), SourceRecord(u"", u"ABC.xml", "<x/>", 2)};
    testpkt::WriteFile(PathOf("source.pkt"), source.Bytes());
    const std::u16string sourcePath = Widen(PathOf("source.pkt"));
    // The file on disk makes a size lookup that runs out of memory show: it
    // must fail the build, not pack the file as empty.
    const std::vector<FileRecord> given = {Record(u""), Record(Input("a.bin", "abc")),
                                           FlagRecord(Widen(PathOf("b.img.flag")), 10, kSourceData)};
    const std::u16string config = Input("cfg.xml", "<cfg/>");
    const std::u16string out = Widen(PathOf("out.pkt"));
    const PacketHeader header = Header(2);
    const size_t descriptors = testfs::OpenDescriptorCount();

    const int failures = allocfault::ForEachAllocation([&](int n) {
        allocfault::Disarm();
        std::vector<FileRecord> records = given;
        if (!imp.Open(out.c_str(), 0)) return false;
        allocfault::FailAt(n);
        const PK_ERROR_CODE rc = imp.BuildPacket(&header, config.c_str(), records.data(), sourcePath.c_str(), 1);
        const bool fired = allocfault::Fired();
        allocfault::Disarm();
        imp.Close();
        const bool released = plat::WaitCursorDepth() == 0 && testfs::OpenDescriptorCount() == descriptors;
        if (!fired) return rc == PK_SUCCEED && released;
        const bool failed = rc == PK_ERR_NO_MEMORY || rc == PK_ERR_LOAD_FILE || rc == PK_ERR_ENCRYPT ||
                            rc == PK_ERR_OPEN_SOURCE_PKT || rc == PK_ERR_OPEN_FILE;
        return failed && released;
    });
    EXPECT_GT(failures, 0);
}

// ---- Sizes of 4 GiB and more ---------------------------------------------

// The input is sparse, so only the packet's own 4 GiB cost disk time.
TEST_F(PacketBuilder, PacketOf4GiBIsTaggedNewerWithAPlainTable) {
    const std::u16string input = Input("huge.bin", "");
    fs::resize_file(PathOf("huge.bin"), 4 * kGiB + 1);
    std::vector<FileRecord> records = {Record(input)};
    ASSERT_EQ(Build(Header(1), Input("cfg.xml", "<cfg/>"), records, nullptr, false), PK_SUCCEED);

    const std::string out = PathOf("out.pkt");
    const uint64_t length = 2124 + 2 * 2580 + 4 * kGiB + 1 + 6;
    ASSERT_EQ(fs::file_size(out), length);
    std::string head(2124 + 2 * 2580, '\0');
    std::string tail(6, '\0');
    {
        std::ifstream f(out, std::ios::binary);
        f.read(head.data(), std::streamsize(head.size()));
        f.seekg(std::streamoff(length - tail.size()));
        f.read(tail.data(), std::streamsize(tail.size()));
    }
    fs::remove(out);
    const Parsed p = Parse(head, 0);
    EXPECT_EQ(GetStr16(head, hdr::Version, 22), u"ZK_R2.0.1");
    EXPECT_EQ(GetU16(head, hdr::IsTableEncrypted), 0u);
    EXPECT_EQ(GetU32(head, hdr::HighSize), 1u);
    EXPECT_EQ(GetU32(head, hdr::LowSize), uint32_t(length));
    EXPECT_EQ(GetU16(head, hdr::HeaderCrc), Crc(head.data(), 2120));
    EXPECT_EQ(GetU32(p.entries[0].raw, rec::FileSizeHigh), 1u);
    EXPECT_EQ(GetU32(p.entries[0].raw, rec::FileSizeLow), 1u);
    EXPECT_EQ(p.entries[1].Offset(), 2124 + 2 * 2580 + 4 * kGiB + 1);
    EXPECT_EQ(GetU32(p.entries[1].raw, rec::DataOffsetHigh), 1u);
    EXPECT_EQ(records[0].FileSizeHigh, 1u);
    EXPECT_EQ(tail, "<cfg/>");
}

// ---- Sizes from directory entries ----------------------------------------

TEST_F(PacketBuilder, FileSizeComesFromTheDirectoryEntry) {
    Input("five.bin", "12345");
    fs::create_directory(PathOf("folder"));
    Input("folder/only.dat", "abc");
    Input("sparse.bin", "");
    fs::resize_file(PathOf("sparse.bin"), 5 * kGiB);
    EXPECT_EQ(GetFileSize64(nullptr), 0u);
    EXPECT_EQ(GetFileSize64(Widen(PathOf("none.bin")).c_str()), 0u);
    EXPECT_EQ(GetFileSize64(Widen(PathOf("five.bin")).c_str()), 5u);
    EXPECT_EQ(GetFileSize64(Widen(PathOf("folder")).c_str()), 0u);
    EXPECT_EQ(GetFileSize64(Widen(PathOf("folder/*.dat")).c_str()), 3u);
    EXPECT_EQ(GetFileSize64(Widen(PathOf("sparse.bin")).c_str()), 5 * kGiB);
    if (!testfs::kCanMakeLinks) GTEST_SKIP() << testfs::kNoLinks;
    fs::create_symlink(PathOf("five.bin"), PathOf("link.bin"));
    EXPECT_EQ(GetFileSize64(Widen(PathOf("link.bin")).c_str()), 5u);
    EXPECT_EQ(GetFileSize64(Widen(PathOf("link*")).c_str()), 5u);
}

TEST_F(PacketBuilder, NamesWithWildcardCharactersAreSizedAsThemselves) {
    if (!testfs::kWildcardNames) GTEST_SKIP() << testfs::kNoWildcardNames;
    const std::pair<const char*, size_t> files[] = {{"*", 1000}, {"*.*", 1001}, {"x[ab]*", 12}, {"xa.bin", 5},
                                                    {"a?b", 3},  {"aXb", 4},    {"?", 6},       {"[", 2}};
    for (const auto& [name, size] : files) Input(name, std::string(size, 'd'));
    for (const auto& [name, size] : files) EXPECT_EQ(GetFileSize64(Widen(PathOf(name)).c_str()), size) << name;
    // A pattern that names nothing still gives its first match.
    EXPECT_EQ(GetFileSize64(Widen(PathOf("x[ab]?*")).c_str()), 12u);
}

// An input reached through a link is read through it: its data must be packed,
// not an empty record under a build reported successful. A folder is no input.
TEST_F(PacketBuilder, InputsThroughLinksArePackedAndFoldersRefused) {
    fs::create_directory(PathOf("folder"));
    std::vector<FileRecord> folder = {Record(Widen(PathOf("folder")))};
    EXPECT_EQ(Build(Header(1), Input("cfg.xml", "<cfg/>"), folder, nullptr, false), PK_ERR_OPEN_FILE);

    if (!testfs::kCanMakeLinks) GTEST_SKIP() << testfs::kNoLinks;
    Input("data.bin", "linked-bytes");
    fs::create_symlink(PathOf("data.bin"), PathOf("link.bin"));
    std::vector<FileRecord> records = {Record(Widen(PathOf("link.bin")))};
    ASSERT_EQ(Build(Header(1), Input("cfg.xml", "<cfg/>"), records, nullptr, false), PK_SUCCEED);
    EXPECT_EQ(records[0].FileSize(), 12u);
    EXPECT_NE(testpkt::ReadFile(PathOf("out.pkt")).find("linked-bytes"), std::string::npos);
}

// ---- Data at every place in its page --------------------------------------

// Copies run slowly on some processors when the destination lies just past
// the source within a page, so the builder places its buffer to suit where a
// chunk is read from and where it goes. Records land in the packet at every
// distance of interest past their read position (at, just inside and just past
// that window), read from their own files and, as ".flag" records, from places
// in the source packet that shift the buffer furthest; one is a whole chunk at
// the largest shift. Every byte lands where the table says; both CRCs hold.
TEST_F(PacketBuilder, DataLandsWhereTheTableSaysWhereverItsPageBegins) {
    constexpr size_t kChunk = 10 << 20;
    const uint64_t aheads[] = {0, 1, 31, 32, 63, 64, 65, 4033, 4095};
    const uint64_t sourcePlaces[] = {0, 17, 63};  // 0: the record's own file

    testpkt::Packet source;
    source.records = {SourceRecord(u"B", u"b.img", testpkt::Noise(kChunk + (1 << 20), 1)),
                      SourceRecord(u"", u"ABC.xml", "<x/>", 2)};
    const std::string sourceBytes = source.Bytes();
    testpkt::WriteFile(PathOf("source.pkt"), sourceBytes);
    const uint64_t sourceData = hdr::kSize + 2 * rec::kSize;

    struct Planned {
        uint64_t from;   // in the source packet, for a ".flag" record
        uint64_t ahead;  // of the packet position over from, modulo the page
        size_t size;
        std::string data;
    };
    std::vector<Planned> plan = {{0, 0, 4096, {}}};  // a pad, to reach the first place
    for (const uint64_t place : sourcePlaces) {
        for (const uint64_t ahead : aheads) {
            const uint64_t from = place ? sourceData + (place - sourceData) % 64 + 64 * plan.size() : 0;
            const bool wholeChunk = place == 63 && ahead == 1;
            plan.push_back({from, ahead, wholeChunk ? kChunk + 5 : ahead == 32 ? (1 << 20) + 100 : 3000, {}});
        }
    }
    // Each record's size brings the next one to its place.
    uint64_t at = hdr::kSize + (plan.size() + 1) * rec::kSize;
    for (size_t i = 1; i < plan.size(); ++i) {
        plan[i - 1].size += size_t((plan[i].from + plan[i].ahead - at - plan[i - 1].size) % 4096);
        at += plan[i - 1].size;
    }
    std::vector<FileRecord> records;
    for (size_t i = 0; i < plan.size(); ++i) {
        Planned& r = plan[i];
        // Built in steps: g++ 12 warns falsely on "r" + std::to_string(i) at -O3.
        std::string name = "r";
        name += std::to_string(i);
        name += ".bin";
        if (r.from) {
            r.data = sourceBytes.substr(size_t(r.from), r.size);
            records.push_back(FlagRecord(Widen(PathOf(name + ".flag")), r.size, r.from));
        } else {
            r.data = testpkt::Noise(r.size, uint32_t(i + 2));
            records.push_back(Record(Input(name, r.data)));
        }
    }

    const std::u16string sourcePath = Widen(PathOf("source.pkt"));
    ASSERT_EQ(Build(Header(int32_t(records.size())), Input("cfg.xml", "<cfg/>"), records,
                    sourcePath.c_str(), false),
              PK_SUCCEED);
    const Parsed p = Written();
    ExpectSealed(p);
    ASSERT_EQ(p.entries.size(), plan.size() + 1);
    for (size_t i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_EQ((p.entries[i].Offset() - plan[i].from) % 4096, plan[i].ahead);
        }
        EXPECT_TRUE(p.Data(p.entries[i]) == plan[i].data);
    }
}

}  // namespace
