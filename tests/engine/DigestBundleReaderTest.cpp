// The digest-bundle reader on bundles composed byte by byte by the test-side
// writer: the sample bundle through LoadPacket, how entries are given their
// Base and Size and put in order, names met twice, data cut at the image's
// end, and one table of refused bundles.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/BundleWriter.h"
#include "common/FakeHost.h"
#include "common/FileFaults.h"
#include "common/PacketWriter.h"
#include "common/TempFolder.h"
#include "engine/FieldText.h"
#include "engine/LoadSteps.h"
#include "engine/OutputTestUtil.h"
#include "engine/TavrinImp.h"

namespace fs = std::filesystem;
using outtest::Entries;
using outtest::Narrow;
using testbundle::Bundle;
using testbundle::Entry;
using testbundle::Partition;
using testbundle::PartitionTable;
using testfs::kSep;
using testfs::Widen;
namespace hdr = testpkt::hdr;
namespace rec = testpkt::rec;

namespace {

using Names = std::set<std::string>;
using Calls = std::vector<std::pair<int, int>>;

const Calls kTwoProgressPairs = {{PROGRESS_BEGIN, 100}, {PROGRESS_END, 100},
                                 {PROGRESS_BEGIN, 100}, {PROGRESS_END, 100}};
FileRecord* const kUntouched = reinterpret_cast<FileRecord*>(std::uintptr_t(0x10));

// Writes text and its NUL into a UTF-16 field; the bytes after it stay.
void PutText16(std::string& b, size_t off, const std::string& text) {
    for (size_t i = 0; i <= text.size(); ++i) {
        testpkt::PutU16(b, off + 2 * i, i < text.size() ? uint8_t(text[i]) : 0);
    }
}

// A UTF-16 field of the bundle's bytes as PackInfo.csv writes it: up to its
// NUL, one byte per character, '?' above 0xFF.
std::string PackInfoText(const std::string& b, size_t off, size_t chars) {
    std::string s;
    for (const char16_t c : testpkt::GetStr16(b, off, chars)) s += c <= 0xFF ? char(c) : '?';
    return s;
}

// The File elements of a document after the two fixed ones.
struct Listed {
    std::string id, alias, type, base, size;
    bool operator==(const Listed&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Listed& l) {
    return os << "{" << l.id << " " << l.alias << " " << l.type << " 0x" << l.base << " 0x"
              << l.size << "}";
}

std::vector<Listed> Listing(const std::string& doc) {
    std::vector<Listed> out;
    size_t at = 0;
    auto take = [&](const std::string& open, const std::string& close) {
        const size_t start = doc.find(open, at);
        if (start == std::string::npos) return std::string("?");
        const size_t end = doc.find(close, start);
        at = end;
        return doc.substr(start + open.size(), end - start - open.size());
    };
    while ((at = doc.find("<File>", at)) != std::string::npos) {
        Listed l;
        l.id = take("<ID>", "</ID>");
        l.alias = take("<IDAlias>", "</IDAlias>");
        l.type = take("<Type>", "</Type>");
        l.base = take("<Base>0x", "</Base>");
        l.size = take("<Size>0x", "</Size>");
        out.push_back(l);
    }
    EXPECT_GE(out.size(), 2u);
    if (out.size() < 2) return {};
    EXPECT_EQ(out[0].alias, "mbl.bin");
    EXPECT_EQ(out[1].alias, "xboot.bin");
    return std::vector<Listed>(out.begin() + 2, out.end());
}

// A returned record: zero but for the fields a bundle entry fills.
std::string BundleRecord(const std::string& id, const std::string& path, uint32_t size,
                         uint32_t offset) {
    std::string r(rec::kSize, '\0');
    testpkt::PutStr16(r, rec::FileID, Widen(id), 256);
    testpkt::PutStr16(r, rec::FileName, Widen(path), 256);
    testpkt::PutU32(r, rec::FileSizeLow, size);
    testpkt::PutU32(r, rec::CheckFlag, 1);
    testpkt::PutU32(r, rec::FromBundle, 1);
    testpkt::PutU32(r, rec::BundleOffset, offset);
    return r;
}

std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// The tag both readers log: the bundle's first 44 bytes read as UTF-16.
std::u16string VersionLine(const std::string& bundle) {
    return u"Invalid Packet Version: " + testpkt::GetStr16(bundle, hdr::Version, 22);
}

class BundleTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(base); }
    void TearDown() override {
        if (records != kUntouched) imp.FreeBuffer(records);
        EXPECT_EQ(plat::WaitCursorDepth(), cursorDepth);
    }

    void Put(const std::string& b) {
        bytes = b;
        imp.Close();  // an open packet can't be written over on Windows
        testpkt::WriteFile(bundlePath, bytes);
        ASSERT_EQ(imp.Open(Widen(bundlePath).c_str(), 1), 1);
    }
    PK_ERROR_CODE Load(const std::string& b, BOOL flag = 0) {
        Put(b);
        return imp.LoadPacket(Widen(base).c_str(), &header, &records, flag);
    }
    // The bundle reader alone, on the header buffer as the standard reader
    // leaves it.
    PK_ERROR_CODE LoadDirect(const std::string& b) {
        Put(b);
        std::memcpy(static_cast<void*>(&header), bytes.data(), sizeof header);
        return imp.LoadDigestBundle(Widen(base).c_str(), &header, &records, 0);
    }

    std::string Folder() const { return Narrow(imp.OutputFolder()); }

    // Every path under the test's root is the bundle, a base folder, or lies
    // in the extraction folder.
    void ExpectNothingOutsideTheFolder(bool folderMade) const {
        const std::string folder = folderMade ? Folder() : std::string();
        for (const auto& e : fs::recursive_directory_iterator(root.Path())) {
            const std::string p = e.path().string();
            const bool inFolder = !folder.empty() && (p == folder || p.rfind(folder + kSep, 0) == 0);
            const bool aBase = e.is_directory() && fs::path(p).parent_path() == root.Path();
            EXPECT_TRUE(inFolder || aBase || p == bundlePath) << "created outside: " << p;
        }
    }
    std::string In(const std::string& name) const { return Folder() + kSep + name; }
    std::vector<Listed> Document() const {
        return Listing(testpkt::ReadFile(In("KMX7731.xml")));
    }

    testfs::TempFolder root;
    std::string bundlePath = root / "bundle.bin";
    std::string base = root / "out";
    fake::Host host;
    CTavrinImp imp{&host.record};
    PacketHeader header;
    FileRecord* records = nullptr;
    std::string bytes;
    const int cursorDepth = plat::WaitCursorDepth();
};

TEST(BundleWriter, DigestFollowsRfc1321) {
    EXPECT_EQ(testbundle::Md5Hex("", 0), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(testbundle::Md5Hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
    const std::string digits =
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    EXPECT_EQ(testbundle::Md5Hex(digits.data(), digits.size()), "57edf4a22be3c955ac49da2e2107b67a");
}

// ---- The main path --------------------------------------------------------

TEST_F(BundleTest, SampleBundleUnpacksAfterTheStandardReaderRefusesIt) {
    struct Case {
        std::string fileName;
        BOOL flag;
        std::string alias;  // PrdAlias: the file's name, cut to 99 characters
    };
    const std::string longName(120, 'L');
    for (const Case& c : {Case{"bundle.bin", 0, "bundle.bin"},
                          Case{longName, 1, longName.substr(0, 99)}}) {
        SCOPED_TRACE(c.fileName);
        // A packet with a product version first: the bundle clears it.
        testpkt::WriteFile(root / "packet.pkt", testpkt::Packet::Sample().Bytes());
        ASSERT_EQ(imp.Open(Widen(root / "packet.pkt").c_str(), 1), 1);
        ASSERT_EQ(imp.LoadPacket(Widen(base).c_str(), &header, &records, 0), PK_SUCCEED);
        ASSERT_TRUE(imp.HasProductVersion());
        imp.FreeBuffer(records);
        records = nullptr;
        host.progress.calls.clear();
        host.log.lines.clear();

        bundlePath = root / c.fileName;
        const Bundle sample = Bundle::Sample();
        ASSERT_EQ(Load(sample.Bytes(), c.flag), PK_SUCCEED);
        const std::string folder = Folder();

        // The folder: every entry under its own name, the document, the summary.
        EXPECT_EQ(Entries(folder), (Names{"KMX7731.xml", "PackInfo.csv", "boot.img", "mbl.bin",
                                          "nvitem.bin", "partition.cfg", "system.img", "xboot.bin"}));
        for (const Entry& e : sample.entries) {
            EXPECT_EQ(testpkt::ReadFile(In(e.name)), e.data) << e.name;
        }

        // The document: partition.cfg first, then by Base; nvitem.bin, named by
        // no partition, last.
        EXPECT_EQ(Document(), (std::vector<Listed>{
                                  {"partition.cfg", "partition.cfg", "KMX7731CheckPart", "50", "1C"},
                                  {"boot.img", "boot.img", "KMX7731CODE", "100", "40"},
                                  {"system.img", "system.img", "KMX7731CODE", "200", "80"},
                                  {"n*vitem.bin", "nvitem.bin", "KMX7731CODE", "FFFFFFFF", "0"},
                              }));
        EXPECT_EQ(fs::file_size(In("KMX7731.xml")), 1700u + 4 * 246 + (13 + 13 + 16 + 2 + 2) +
                                                       (8 + 8 + 11 + 3 + 2) + (10 + 10 + 11 + 3 + 2) +
                                                       (11 + 10 + 11 + 8 + 1));

        // The header: these fields set, every other byte the bundle's own.
        std::string want = bytes.substr(0, hdr::kSize);
        PutText16(want, hdr::ProductName, "PKT_KMX7731");
        PutText16(want, hdr::ProductVersion, "ZK_R1.0.0");
        PutText16(want, hdr::PrdAlias, c.alias);
        testpkt::PutU32(want, hdr::HighSize, 0);
        testpkt::PutU32(want, hdr::LowSize, uint32_t(bytes.size()));
        testpkt::PutU32(want, hdr::FileCount, 6);
        if (c.flag) testpkt::PutU32(want, hdr::IsNvBackup, 0);
        EXPECT_EQ(Bytes(&header, sizeof header), want);

        // The records, in table order, naming the extracted paths.
        ASSERT_NE(records, nullptr);
        const std::vector<std::string> ids = {"mbl.bin", "xboot.bin", "partition.cfg",
                                              "system.img", "n*vitem.bin", "boot.img"};
        std::string summary;
        {
            outtest::HeaderBlock h;
            h.version = PackInfoText(want, hdr::Version, 22);
            h.name = "PKT_KMX7731";
            h.productVersion = "ZK_R1.0.0";
            h.alias = c.alias;
            h.low = uint32_t(bytes.size());
            h.fileCount = 6;
            h.mode = testpkt::GetU32(want, hdr::Mode);
            h.flashType = testpkt::GetU32(want, hdr::FlashType);
            h.repartition = testpkt::GetU32(want, hdr::Repartition);
            h.isNvBackup = testpkt::GetU32(want, hdr::IsNvBackup);
            h.nandPageType = testpkt::GetU32(want, hdr::NandPageType);
            h.omaDmProductFlag = testpkt::GetU32(want, hdr::OmaDmProductFlag);
            h.isOmaDM = testpkt::GetU32(want, hdr::IsOmaDM);
            h.isPreload = testpkt::GetU32(want, hdr::IsPreload);
            summary = h.Text();
        }
        uint32_t offset = 0;
        for (size_t i = 0; i < 6; ++i) {
            const Entry& e = sample.entries[i];
            const uint32_t size = uint32_t(e.data.size());
            EXPECT_EQ(Bytes(&records[i], sizeof(FileRecord)), BundleRecord(ids[i], In(e.name), size, offset))
                << i;
            outtest::RecordBlock r;
            r.id = ids[i];
            r.name = In(e.name);
            r.checkFlag = 1;
            r.size = size;
            summary += r.Text();
            offset += size;
        }
        const std::string packInfo = testpkt::ReadFile(In("PackInfo.csv"));
        EXPECT_EQ(packInfo, summary);
        EXPECT_NE(packInfo.find("FileSize,0x000000010\nDataOffset,0x000000000\n"), std::string::npos);

        // What the host can ask afterwards.
        EXPECT_FALSE(imp.HasProductVersion());
        std::vector<TvChar> version(PRODUCT_VERSION_BUFFER_CHARS, u'x');
        TvChar* buffer = version.data();
        int length = -1;
        imp.GetProductVersion(&buffer, &length);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(version, std::vector<TvChar>(PRODUCT_VERSION_BUFFER_CHARS, 0));
        EXPECT_EQ(Narrow(imp.ConfigPath()), In("KMX7731.xml"));
        EXPECT_EQ(fs::path(folder).parent_path(), fs::path(base));

        // The standard reader's refusal is the only line; two progress pairs.
        ASSERT_EQ(host.log.lines.size(), 1u);
        EXPECT_EQ(host.log.lines[0].level, LOG_LEVEL_ERROR);
        EXPECT_EQ(host.log.lines[0].text, VersionLine(bytes));
        EXPECT_EQ(host.progress.calls, kTwoProgressPairs);
        imp.FreeBuffer(records);
        records = nullptr;
    }
}

// ---- Base, Size and order -------------------------------------------------

// Each case: the partition table(s) and the other entries; every entry holds
// its name as data. The listing is the document's, in its order.
TEST_F(BundleTest, EntriesTakeTheirBlockFromThePartitionListAndAreOrdered) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;  // beside mbl.bin and xboot.bin
        std::vector<Listed> listing;
    };
    std::vector<Partition> many;
    for (int i = 0; i < 36; ++i) {
        many.push_back({(i < 10 ? "r0" : "r") + std::to_string(i), uint32_t(i), 1});
    }
    many.push_back({"late", 0x77, 0x7});  // the 37th record is not examined
    Entry cut{"partition.cfg.cut", PartitionTable({{"x", 0x1, 0x1}, {"y", 0x2, 0x2}, {"z", 0x3, 0x3}}), {}, {}};
    cut.size = 28 * 2 + 10;  // z is cut in two: not examined

    const std::vector<Case> cases = {
        {"system, boot and nvd_full by Base; partition.cfg then nvd_full in front",
         {{"system", "", {}, {}},
          {"boot", "", {}, {}},
          {"nvd_full_0x00000000.bin", "", {}, {}},
          {"partition.cfg",
           PartitionTable({{"system", 0x200, 0x2}, {"boot", 0x100, 0x1}, {"nvd_full", 0x900, 0x9}}),
           {},
           {}},
          {"extra.bin", "", {}, {}}},
         {{"partition.cfg", "partition.cfg", "KMX7731CheckPart", "FFFFFFFF", "0"},
          {"n*vd_full_0x00000000.bin", "nvd_full_0x00000000.bin", "KMX7731CODE", "900", "9"},
          {"boot", "boot", "KMX7731CODE", "100", "1"},
          {"system", "system", "KMX7731CODE", "200", "2"},
          {"extra.bin", "extra.bin", "KMX7731CODE", "FFFFFFFF", "0"}}},
        {"part_begin skipped, part_tbl describes the table, part_end ends it",
         {{"partition.cfg",
           PartitionTable({{"part_begin", 0x1, 0x1},
                           {"boot", 0x1000, 0x100},
                           {"system", 0x2000, 0x200},
                           {"part_tbl", 0x10, 0x1C},
                           {"part_end", 0x3, 0x3},
                           {"userdata", 0x3000, 0x300}}),
           {},
           {}},
          {"userdata.img", "", {}, {}},
          {"bootloader.bin", "", {}, {}},
          {"system.img", "", {}, {}},
          {"boot.img", "", {}, {}},
          {"part_tbl.bin", "", {}, {}}},
         {{"partition.cfg", "partition.cfg", "KMX7731CheckPart", "10", "1C"},
          {"part_tbl.bin", "part_tbl.bin", "KMX7731CODE", "10", "1C"},
          {"bootloader.bin", "bootloader.bin", "KMX7731CODE", "1000", "100"},
          {"boot.img", "boot.img", "KMX7731CODE", "1000", "100"},
          {"system.img", "system.img", "KMX7731CODE", "2000", "200"},
          {"userdata.img", "userdata.img", "KMX7731CODE", "FFFFFFFF", "0"}}},
        {"the first record whose name is a prefix wins; an empty name is a prefix of all",
         {{"partition.cfg", PartitionTable({{"boot", 0x20, 0x2}, {"boot.img", 0x10, 0x1}, {"", 0x30, 0x3}}),
           {}, {}},
          {"boot.img", "", {}, {}},
          {"other.bin", "", {}, {}}},
         {{"partition.cfg", "partition.cfg", "KMX7731CheckPart", "FFFFFFFF", "0"},
          {"boot.img", "boot.img", "KMX7731CODE", "20", "2"},
          {"other.bin", "other.bin", "KMX7731CODE", "30", "3"}}},
        {"two partition tables make one list; the later part_tbl wins",
         {{"partition.cfg", PartitionTable({{"part_tbl", 0x9, 0x9}, {"a", 0x1, 0x1}}), {}, {}},
          {"b.img", "", {}, {}},
          {"partition.cfg.2", PartitionTable({{"part_tbl", 0x5, 0x5}, {"b", 0x2, 0x2}}), {}, {}},
          {"a.img", "", {}, {}}},
         {{"partition.cfg", "partition.cfg", "KMX7731CheckPart", "5", "5"},
          {"a.img", "a.img", "KMX7731CODE", "1", "1"},
          {"b.img", "b.img", "KMX7731CODE", "2", "2"},
          {"partition.cfg.2", "partition.cfg.2", "KMX7731CheckPart", "5", "5"}}},
        {"at most 36 records, whole records only",
         {{"partition.cfg", PartitionTable(many), {}, {}},
          {"late.img", "", {}, {}},
          {"r35.img", "", {}, {}},
          cut,
          {"y.img", "", {}, {}},
          {"z.img", "", {}, {}}},
         {{"partition.cfg", "partition.cfg", "KMX7731CheckPart", "FFFFFFFF", "0"},
          {"y.img", "y.img", "KMX7731CODE", "2", "2"},
          {"r35.img", "r35.img", "KMX7731CODE", "23", "1"},
          {"late.img", "late.img", "KMX7731CODE", "FFFFFFFF", "0"},
          {"partition.cfg.cut", "partition.cfg.cut", "KMX7731CheckPart", "FFFFFFFF", "0"},
          {"z.img", "z.img", "KMX7731CODE", "FFFFFFFF", "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bundle b;
        b.entries = {{"mbl.bin.bak", "m", {}, {}}, {"xboot.bin", "x", {}, {}}};
        for (Entry e : c.entries) {
            if (e.data.empty()) e.data = e.name;
            b.entries.push_back(e);
        }
        ASSERT_EQ(Load(b.Bytes()), PK_SUCCEED);
        EXPECT_EQ(Document(), c.listing);
        // mbl.bin.bak stands for mbl.bin: extracted under its own name, not listed.
        EXPECT_EQ(testpkt::ReadFile(In("mbl.bin.bak")), "m");
        imp.FreeBuffer(records);
        records = nullptr;
    }
}

// ---- Names met twice, data cut at the image's end -------------------------

TEST_F(BundleTest, ANameMetTwiceIsOneFileHoldingTheLaterData) {
    Bundle b = Bundle::Sample();
    b.entries.push_back({"boot.img", "later boot", {}, {}});
    b.entries.push_back({"KMX7731.xml", "not the document", {}, {}});
    b.entries.push_back({"PackInfo.csv", "not the summary", {}, {}});
    ASSERT_EQ(Load(b.Bytes()), PK_SUCCEED);

    EXPECT_EQ(testpkt::ReadFile(In("boot.img")), "later boot");
    EXPECT_EQ(FieldText(records[5].FileName), FieldText(records[6].FileName));
    EXPECT_EQ(Narrow(FieldText(records[6].FileName)), In("boot.img"));
    EXPECT_EQ(records[5].FileSizeLow, 8u);
    EXPECT_EQ(records[6].FileSizeLow, 10u);
    // The reader's own document and summary replace entries of their names.
    const std::string doc = testpkt::ReadFile(In("KMX7731.xml"));
    EXPECT_EQ(doc.rfind("<?xml", 0), 0u);
    EXPECT_EQ(testpkt::ReadFile(In("PackInfo.csv")).rfind("pktVersion,", 0), 0u);
    EXPECT_EQ(Narrow(FieldText(records[7].FileName)), In("KMX7731.xml"));
    EXPECT_EQ(Narrow(FieldText(records[8].FileName)), In("PackInfo.csv"));

    std::vector<std::string> aliases;
    for (const Listed& l : Listing(doc)) aliases.push_back(l.alias);
    EXPECT_EQ(aliases, (std::vector<std::string>{"partition.cfg", "boot.img", "boot.img",
                                                 "system.img", "nvitem.bin", "KMX7731.xml",
                                                 "PackInfo.csv"}));
}

TEST_F(BundleTest, DataPastTheImageIsCutAtItsEnd) {
    Bundle b = Bundle::Sample();
    b.entries.push_back({"tail.bin", "tail", {}, 0x100000});
    b.entries.push_back({"far.bin", "", 0xFFFFFF00, 0x10});
    ASSERT_EQ(Load(b.Bytes()), PK_SUCCEED);

    const size_t tailStart = 36 + 44 * 8 + (9 + 11 + 140 + 18 + 16 + 8);
    ASSERT_EQ(bytes.substr(tailStart, 4), "tail");
    EXPECT_EQ(testpkt::ReadFile(In("tail.bin")), bytes.substr(tailStart));
    EXPECT_EQ(testpkt::ReadFile(In("far.bin")), "");
    EXPECT_TRUE(fs::exists(In("far.bin")));
    // The records keep the values as stored.
    EXPECT_EQ(records[6].FileSizeLow, 0x100000u);
    EXPECT_EQ(records[7].FileSizeLow, 0x10u);
    EXPECT_EQ(records[7].BundleOffset, 0xFFFFFF00u);
}

// ---- Data at every place in its page --------------------------------------

// A write from memory into a file runs slowly on some processors when the data
// lies 1 to 63 bytes before a page boundary, so such entries go out through a
// buffer of the reader's. Entries of more than one write piece start 63 bytes
// further on in their page one after another, all the way round it, so that
// wherever the image lies one of them sits in that window: each file holds its
// entry's bytes.
TEST_F(BundleTest, EntriesStartingAnywhereInTheirPageAreWrittenWhole) {
    Bundle b = Bundle::Sample();
    b.entries.resize(3);  // the three required ones
    for (uint32_t i = 0; i * 63 < 4096; ++i) {
        b.entries.push_back({std::to_string(i).append(".bin"), testpkt::Noise((1 << 20) + 63, i), {}, {}});
    }
    ASSERT_EQ(Load(b.Bytes()), PK_SUCCEED);
    for (const Entry& e : b.entries) {
        EXPECT_TRUE(testpkt::ReadFile(In(e.name)) == e.data) << e.name;
    }
}

// ---- Refused bundles --------------------------------------------------------

enum class Left { NoFolder, Folder };

struct Refused {
    const char* what;
    std::function<void(Bundle&)> edit;         // on the sample
    std::function<void(std::string&)> poke;    // on its bytes, after the digest
    PK_ERROR_CODE code;                        // of the bundle reader itself
    const char* step;                          // the reader's step that gives it
    Left left;
    Names files;                               // in the extraction folder
    std::vector<std::u16string> moreLog;       // after the standard reader's line
    faults::Op faultOp = faults::Op::Create;
    int faultAt = 0;                           // the bundle reader's n-th call fails
    bool documentNamed = false;                // the document's path is set though it isn't there
};

void Rename(Bundle& b, size_t i, const std::string& name) { b.entries[i].name = name; }
void Drop(Bundle& b, const std::string& name) {
    std::erase_if(b.entries, [&](const Entry& e) { return e.name == name; });
}

TEST_F(BundleTest, RefusedBundlesLeaveWhatWasWrittenBeforeAndLoadPacketSays3103) {
    using faults::Op;
    const Names firstThree = {"mbl.bin", "xboot.bin", "partition.cfg"};
    const std::u16string noPackInfo = u"PKTInfo Create Fail!";
    // The folder's path is base + 15 to 36 characters; with a base of 205
    // characters the 13 of partition.cfg always fit and 36 never do.
    std::string longBase = root.Path() + kSep;
    ASSERT_LT(longBase.size(), 150u);
    longBase += std::string(205 - longBase.size(), 'b');

    const std::vector<Refused> rows = {
        {"a byte changed after the digest", nullptr, [](std::string& b) { b[40] ^= 1; },
         PK_ERR_VERSION_NOT_SUPPORTED, "CheckDigest", Left::NoFolder, {}, {u"version"}},
        {"the digest in uppercase", nullptr,
         [](std::string& b) {
             for (size_t i = 0; i < 32; ++i) b[i] = char(std::toupper(uint8_t(b[i])));
             ASSERT_NE(b.find_first_of("abcdef"), 32u) << "no letter in this digest";
         },
         PK_ERR_VERSION_NOT_SUPPORTED, "CheckDigest", Left::NoFolder, {}, {u"version"}},
        {"the image can't be read", nullptr, nullptr, PK_ERR_READ_FILE, "ReadImage", Left::NoFolder, {}, {},
         Op::Read, 1},
        {"no entries", [](Bundle& b) { b.entries.clear(); }, nullptr, PK_ERR_PARSE_INFO, "CountEntries",
         Left::Folder, {}, {}},
        {"no mbl.bin", [](Bundle& b) { Drop(b, "mbl.bin"); }, nullptr, PK_ERR_PARSE_INFO, "CheckRequired",
         Left::Folder, {"xboot.bin", "partition.cfg", "system.img", "nvitem.bin", "boot.img"}, {}},
        {"no xboot.bin", [](Bundle& b) { Drop(b, "xboot.bin"); }, nullptr, PK_ERR_PARSE_INFO, "CheckRequired",
         Left::Folder, {"mbl.bin", "partition.cfg", "system.img", "nvitem.bin", "boot.img"}, {}},
        {"no partition.cfg", [](Bundle& b) { Drop(b, "partition.cfg"); }, nullptr,
         PK_ERR_PARSE_INFO, "CheckRequired", Left::Folder, {"mbl.bin", "xboot.bin", "system.img", "nvitem.bin", "boot.img"}, {}},
        {"a name holding /", [](Bundle& b) { Rename(b, 3, "../system.img"); }, nullptr,
         PK_ERR_CREATE_FILE, "ExtractEntries", Left::Folder, firstThree, {}},
        {"a name holding \\", [](Bundle& b) { Rename(b, 3, "sub\\system.img"); }, nullptr,
         PK_ERR_CREATE_FILE, "ExtractEntries", Left::Folder, firstThree, {}},
        {"the name ..", [](Bundle& b) { Rename(b, 3, ".."); }, nullptr, PK_ERR_CREATE_FILE, "ExtractEntries",
         Left::Folder, firstThree, {}},
        {"a name that isn't UTF-8", [](Bundle& b) { Rename(b, 3, "sys\xFFtem.img"); }, nullptr,
         PK_ERR_READ_PACKET, "ExtractEntries", Left::Folder, firstThree, {}},
        {"a path longer than 255 characters",
         [](Bundle& b) { Rename(b, 3, std::string(36, 'n')); }, nullptr, PK_ERR_READ_PACKET, "ExtractEntries",
         Left::Folder, firstThree, {}},
        {"a table longer than the file", [](Bundle& b) { b.count = 100; }, nullptr,
         PK_ERR_READ_PACKET, "CountEntries", Left::Folder, {}, {}},
        {"a count above 1,664,716", [](Bundle& b) { b.count = 1664717; }, nullptr,
         PK_ERR_NO_MEMORY, "CountEntries", Left::Folder, {}, {}},
        {"an entry's file can't be created", nullptr, nullptr, PK_ERR_CREATE_FILE, "ExtractEntries", Left::Folder,
         {"mbl.bin"}, {}, Op::Create, 2},
        {"an entry's file can't be written", nullptr, nullptr, PK_ERR_WRITE_FILE, "ExtractEntries", Left::Folder,
         {"mbl.bin", "xboot.bin"}, {}, Op::Write, 2},
        {"PackInfo.csv can't be created", nullptr, nullptr, PK_ERR_UNDEFINED, "WritePackInfo", Left::Folder,
         {"mbl.bin", "xboot.bin", "partition.cfg", "system.img", "nvitem.bin", "boot.img", "KMX7731.xml"},
         {noPackInfo}, Op::Create, 8},
        // A full disk: a document or summary cut short is never a success.
        {"the document can't be created", nullptr, nullptr, PK_ERR_CREATE_FILE, "WriteDocument", Left::Folder,
         {"mbl.bin", "xboot.bin", "partition.cfg", "system.img", "nvitem.bin", "boot.img"}, {},
         faults::Op::Create, 7, true},
        {"the document can't be written", nullptr, nullptr, PK_ERR_WRITE_FILE, "WriteDocument", Left::Folder,
         {"mbl.bin", "xboot.bin", "partition.cfg", "system.img", "nvitem.bin", "boot.img", "KMX7731.xml"},
         {}, faults::Op::Write, 7},
        {"PackInfo.csv can't be written", nullptr, nullptr, PK_ERR_WRITE_FILE, "WritePackInfo", Left::Folder,
         {"mbl.bin", "xboot.bin", "partition.cfg", "system.img", "nvitem.bin", "boot.img", "KMX7731.xml",
          "PackInfo.csv"},
         {}, faults::Op::Write, 8},
    };
    for (const Refused& row : rows) {
        SCOPED_TRACE(row.what);
        if (!testfs::kNarrowIsUtf8 && std::string(row.what).find("UTF-8") != std::string::npos) continue;
        Bundle b = Bundle::Sample();
        if (row.edit) row.edit(b);
        std::string data = b.Bytes();
        if (row.poke) row.poke(data);
        const bool longPath = std::string(row.what).find("255") != std::string::npos;
        base = longPath ? longBase : root / "out";

        // Through LoadPacket: the host hears 3103 whatever the reader's code.
        // The standard reader reads the header once before this reader reads.
        for (const bool direct : {false, true}) {
            SCOPED_TRACE(direct ? "LoadDigestBundle" : "LoadPacket");
            fs::remove_all(root / "out");
            fs::remove_all(longBase);
            fs::create_directories(base);
            host.log.lines.clear();
            host.progress.calls.clear();
            records = kUntouched;
            const std::string configBefore = Narrow(imp.ConfigPath());
            if (row.faultAt) {
                faults::FailAfter(row.faultOp,
                                      row.faultAt + (row.faultOp == Op::Read && !direct ? 1 : 0));
            }
            const PK_ERROR_CODE rc = direct ? LoadDirect(data) : Load(data);
            faults::DisarmAll();
            EXPECT_EQ(rc, direct ? row.code : PK_ERR_VERSION_NOT_SUPPORTED);
            EXPECT_STREQ(LastFailedStep(), row.step);
            EXPECT_EQ(records, kUntouched);

            // What it leaves: no folder, or the folder with the files written
            // before it stopped, and nothing anywhere else.
            const Names made = Entries(base);
            if (row.left == Left::NoFolder) {
                EXPECT_TRUE(made.empty());
            } else {
                ASSERT_EQ(made.size(), 1u);
                EXPECT_EQ(Entries(Folder()), row.files);
                EXPECT_EQ(Narrow(FieldText(header.ProductName)), "PKT_KMX7731");
                EXPECT_EQ(uint32_t(header.FileCount), b.count.value_or(uint32_t(b.entries.size())));
            }
            ExpectNothingOutsideTheFolder(row.left == Left::Folder);
            const bool documentWritten = row.files.count("KMX7731.xml") > 0 || row.documentNamed;
            EXPECT_EQ(Narrow(imp.ConfigPath()), documentWritten ? In("KMX7731.xml") : configBefore);

            std::vector<std::u16string> log;
            if (!direct) log.push_back(VersionLine(data));
            for (const std::u16string& line : row.moreLog) {
                log.push_back(line == u"version" ? VersionLine(data) : line);
            }
            std::vector<std::u16string> heard;
            for (const fake::LogLine& l : host.log.lines) heard.push_back(l.text);
            EXPECT_EQ(heard, log);
            EXPECT_EQ(host.progress.calls,
                      direct ? Calls(kTwoProgressPairs.begin() + 2, kTwoProgressPairs.end())
                             : kTwoProgressPairs);
            EXPECT_EQ(plat::WaitCursorDepth(), cursorDepth);
        }
    }
    records = kUntouched;
}

}  // namespace
