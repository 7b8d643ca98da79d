// The standard reader on packets composed byte by byte by the test-side writer:
// the sample packet, one table of malformed packets, held-back files, and the
// well-formed variants the reader treats specially.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/FakeHost.h"
#include "common/FileFaults.h"
#include "common/PacketWriter.h"
#include "common/TempFolder.h"
#include "engine/LoadSteps.h"
#include "engine/OutputTestUtil.h"
#include "engine/TavrinImp.h"

namespace fs = std::filesystem;
using outtest::Entries;
using outtest::Narrow;
using testfs::kSep;
using testfs::Widen;
using testpkt::FixHeaderCrc;
using testpkt::GetU32;
using testpkt::Packet;
using testpkt::PutU32;
using testpkt::Record;
namespace hdr = testpkt::hdr;
namespace rec = testpkt::rec;

namespace {

using Names = std::set<std::string>;
using Calls = std::vector<std::pair<int, int>>;

constexpr uint64_t kDataStart = hdr::kSize + 3 * rec::kSize;  // of the sample packet
constexpr uint32_t kBigSize = (1u << 20) + 3;                 // held back at 1 MiB

// A held-back candidate inserted after the sample's first record.
void AddBig(Packet& p) {
    Record big;
    big.id = u"BIG";
    big.name = u"big.img";
    big.data.assign(kBigSize, 'B');
    p.records.insert(p.records.begin() + 1, big);
}

// Cuts the packet and keeps its size fields true, so that only the cut shows.
void Truncate(std::string& b, size_t size) {
    b.resize(size);
    PutU32(b, hdr::LowSize, uint32_t(size));
    FixHeaderCrc(b);
}

void SetHeaderU32(std::string& b, size_t offset, uint32_t value) {
    PutU32(b, offset, value);
    FixHeaderCrc(b);
}

#if defined(_WIN32)
// Writes fail while it lives. Windows has no file-size limit for a process,
// so the file layer's test hook fails the first write instead, which is the
// first to pass the limit of a few bytes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(int) { faults::FailAfter(faults::Op::Write, 1); }
    ~FileSizeLimit() { faults::DisarmAll(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};
#else
// Writes beyond `bytes` bytes fail while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};
#endif

enum class Base { Out, Long, File, None };

// Everything one load depends on; rows of the tables edit it.
struct LoadSetup {
    Packet packet = Packet::Sample();
    void (*poke)(std::string&) = nullptr;  // on the packet's bytes
    int maxDataLength = 0, loadPolicy = 0;
    DWORD key = 0;
    const char16_t* extraTag = nullptr;
    BOOL flag = 0;
    bool open = true, passHeader = true, passRecords = true;
    Base base = Base::Out;
    bool noTempPath = false;
    bool failWrites = false;
    bool recordsReturned = false;
    bool logsLongPath = false;
    std::vector<fake::LogLine> log;
};

class ReaderTest : public ::testing::Test {
public:
    testfs::TempFolder root;
    const std::string packetDir = root / "pkt";
    const std::string packetPath = root / "pkt" + kSep + "packet.bin";
    std::string base = root / "out";
    fake::Host host;
    CTavrinImp imp{&host.record};
    PacketHeader header;
    FileRecord* records = nullptr;
    std::string bytes;
    const int cursorDepth = plat::WaitCursorDepth();

    void SetUp() override {
        fs::create_directory(packetDir);
        fs::create_directory(base);
    }
    void TearDown() override {
        imp.FreeBuffer(records);
        EXPECT_EQ(plat::WaitCursorDepth(), cursorDepth);
    }

    std::string Folder() const { return Narrow(imp.OutputFolder()); }

    PK_ERROR_CODE Load(const LoadSetup& s) {
        host.Set(s.maxDataLength, s.loadPolicy);
        if (s.key) imp.SetKey(s.key);
        if (s.extraTag) imp.SetPacketVersion(s.extraTag);
        bytes = s.packet.Bytes();
        if (s.poke) s.poke(bytes);
        imp.Close();  // an open packet can't be written over on Windows
        testpkt::WriteFile(packetPath, bytes);
        if (s.open) {
            EXPECT_EQ(imp.Open(Widen(packetPath).c_str(), 1), 1);
        }

        switch (s.base) {
        case Base::Out:
            break;
        case Base::Long:
            // Long enough that PackInfo.csv's path no longer fits 260 characters.
            while (base.size() + 101 < 240) base += kSep + std::string(100, 'd');
            base += kSep + std::string(240 - base.size() - 1, 'd');
            fs::create_directories(base);
            break;
        case Base::File:
            fs::remove(base);
            base = root / "file";
            testpkt::WriteFile(base, "not a folder");
            break;
        case Base::None:
            fs::remove(base);
            base.clear();
            break;
        }
        std::optional<outtest::EnvVar> tmp;
        if (s.noTempPath) tmp.emplace(testfs::kTempVariable, root.Path() + kSep + std::string(300, 't'));
        std::optional<FileSizeLimit> limit;
        if (s.failWrites) limit.emplace(8);
        const std::u16string baseText = Widen(base);
        return imp.LoadStandardPacket(s.base == Base::None ? nullptr : baseText.c_str(),
                                      s.passHeader ? &header : nullptr,
                                      s.passRecords ? &records : nullptr, s.flag);
    }

    Calls Steps() const {
        Calls steps;
        for (const auto& c : host.progress.calls) {
            if (c.first == PROGRESS_STEP) steps.push_back(c);
        }
        return steps;
    }

    // Every path under the test's root is the packet, a folder on the way to
    // the base, or lies in the extraction folder, which lies in the base.
    void ExpectNothingOutsideTheFolder() const {
        const std::string folder = Folder();
        if (!folder.empty()) {
            EXPECT_EQ(folder.rfind(base + kSep + "_DLFiles_", 0), 0u) << folder;
            EXPECT_EQ(folder.find('/', base.size() + 1), std::string::npos) << folder;
        }
        for (const std::string& p : outtest::Walk(root.Path())) {
            const bool inFolder = !folder.empty() && (p == folder || p.rfind(folder + kSep, 0) == 0);
            const bool towardBase = p == base || base.rfind(p + kSep, 0) == 0;
            const bool packet = p == packetDir || p == packetPath;
            EXPECT_TRUE(inFolder || towardBase || packet) << "created outside: " << p;
        }
    }
};

void ExpectLog(const std::vector<fake::LogLine>& got, const std::vector<fake::LogLine>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].level, want[i].level) << i;
        EXPECT_EQ(Narrow(got[i].text), Narrow(want[i].text)) << i;
        EXPECT_EQ(got[i].module, "Zelkor") << i;
    }
}

// The record as the table holds it, with FileName now the extracted path.
std::string ReturnedRecord(const Packet& p, size_t i, const std::string& path) {
    std::string r = p.Table().substr(i * rec::kSize, rec::kSize);
    testpkt::PutStr16(r, rec::FileName, Widen(path), 256);
    return r;
}

std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// ---- The main path --------------------------------------------------------

TEST_F(ReaderTest, SamplePacketUnpacksIntoAFreshFolder) {
    const LoadSetup s;
    ASSERT_EQ(Load(s), PK_SUCCEED);
    const Packet& p = s.packet;
    const std::string folder = Folder();
    const uint64_t total = bytes.size();

    EXPECT_EQ(Entries(base), Names{fs::path(folder).filename().string()});
    EXPECT_EQ(Entries(folder), (Names{"ABC.xml", "PackInfo.csv", "boot.img", "nv.bin"}));
    EXPECT_EQ(testpkt::ReadFile(folder + kSep + "boot.img"), "boot-image-bytes");
    EXPECT_EQ(testpkt::ReadFile(folder + kSep + "nv.bin"), std::string("\x01\x02\x00\x03", 4));
    EXPECT_EQ(testpkt::ReadFile(folder + kSep + "ABC.xml"), "<cfg/>");  // without its NUL

    outtest::HeaderBlock hb{"ZK_R1.0.0", "PKT_ABC", "V1.0", "alias", 0, uint32_t(total), 3,
                            1, 2, 3, 1, 5, 6, 7, 8};
    outtest::RecordBlock boot{"BOOT", "boot.img", "1.2", 1, 1, 0, 16, kDataStart};
    outtest::RecordBlock nv{"NV", "nv.bin", "", 0, 0, 0, 4, kDataStart + 16};
    EXPECT_EQ(testpkt::ReadFile(folder + kSep + "PackInfo.csv"), hb.Text() + boot.Text() + nv.Text());

    // The header as read, with the prefixed name and the document left out.
    std::string h = bytes.substr(0, hdr::kSize);
    testpkt::PutStr16(h, hdr::ProductName, u"PKT_ABC", 256);
    PutU32(h, hdr::FileCount, 2);
    EXPECT_EQ(Bytes(&header, sizeof header), h);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(Bytes(&records[0], rec::kSize), ReturnedRecord(p, 0, folder + kSep + "boot.img"));
    EXPECT_EQ(Bytes(&records[1], rec::kSize), ReturnedRecord(p, 1, folder + kSep + "nv.bin"));
    EXPECT_EQ(Narrow(imp.ConfigPath()), folder + kSep + "ABC.xml");

    EXPECT_EQ(host.progress.calls,
              (Calls{{PROGRESS_BEGIN, 100},
                     {PROGRESS_STEP, int(kDataStart * 100 / total)},
                     {PROGRESS_STEP, int((kDataStart + 16) * 100 / total)},
                     {PROGRESS_STEP, int((kDataStart + 20) * 100 / total)},
                     {PROGRESS_END, 100}}));
    EXPECT_TRUE(host.log.lines.empty());

    TvChar version[PRODUCT_VERSION_BUFFER_CHARS];
    TvChar* out = version;
    int length = -1;
    imp.GetProductVersion(&out, &length);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::u16string(version), u"V1.0");
    EXPECT_EQ(imp.GetEmptyRequiredFlag(), 0);
    ExpectNothingOutsideTheFolder();
}

TEST_F(ReaderTest, SecondLoadWithoutANewOpenFindsNoHeader) {
    ASSERT_EQ(Load(LoadSetup{}), PK_SUCCEED);
    imp.FreeBuffer(records);
    records = nullptr;
    EXPECT_EQ(imp.LoadStandardPacket(Widen(base).c_str(), &header, &records, 0), PK_ERR_READ_PACKET);
    EXPECT_STREQ(LastFailedStep(), "ReadHeader");
    EXPECT_EQ(records, nullptr);
}

// ---- Malformed packets ----------------------------------------------------

struct Malformed {
    const char* name;
    PK_ERROR_CODE code;
    const char* step;  // the reader's step that gives it
    void (*edit)(LoadSetup&);
};

const Malformed kMalformed[] = {
    {"ProductVersionRunsOn", PK_ERR_LOAD_PACKET, "TakeProductVersion", [](LoadSetup& s) {
         s.packet.productVersion.assign(256, u'v');  // FileCount's 3 follows
         s.log = {{LOG_LEVEL_ERROR, u"Invalid PrdVersion; Pls confirm whether the header "
                                    u"information of PKT is correct.", ""}};
     }},
    {"ProductNameRunsOn", PK_ERR_LOAD_PACKET, "CheckProductName", [](LoadSetup& s) {
         s.packet.productName.assign(256, u'n');  // ProductVersion follows
         s.log = {{LOG_LEVEL_ERROR, u"Invalid PrdName; Pls confirm whether the header "
                                    u"information of PKT is correct.", ""}};
     }},
    {"ShorterThanAHeader", PK_ERR_PACKET_TOO_SMALL, "MeasurePacket",
     [](LoadSetup& s) { s.poke = [](std::string& b) { b.resize(hdr::kSize - 1); }; }},
    {"HeaderCrcWrong", PK_ERR_CRC, "CheckHeaderCrc",
     [](LoadSetup& s) { s.poke = [](std::string& b) { b[hdr::Reserved] ^= 1; }; }},
    {"DataCrcWrong", PK_ERR_CRC, "CheckDataCrc", [](LoadSetup& s) {
         s.poke = [](std::string& b) { b[kDataStart] ^= 1; };
         s.recordsReturned = true;
     }},
    {"VersionInLowercase", PK_ERR_VERSION_NOT_SUPPORTED, "CheckVersion", [](LoadSetup& s) {
         s.packet.version = u"zk_r1.0.0";
         s.log = {{LOG_LEVEL_ERROR, u"Invalid Packet Version: zk_r1.0.0", ""}};
     }},
    {"SizeFieldWrong", PK_ERR_PACKET_SIZE, "CheckPacketSize", [](LoadSetup& s) {
         s.poke = [](std::string& b) { SetHeaderU32(b, hdr::LowSize, GetU32(b, hdr::LowSize) + 1); };
     }},
    {"NoFiles", PK_ERR_NO_FILES, "CheckFileCount",
     [](LoadSetup& s) { s.poke = [](std::string& b) { SetHeaderU32(b, hdr::FileCount, 0); }; }},
    {"NegativeFileCount", PK_ERR_NO_MEMORY, "SizeWorkTable",
     [](LoadSetup& s) { s.poke = [](std::string& b) { SetHeaderU32(b, hdr::FileCount, 0xFFFFFFFF); }; }},
    {"FileCountAboveItsLimit", PK_ERR_NO_MEMORY, "SizeWorkTable",
     [](LoadSetup& s) { s.poke = [](std::string& b) { SetHeaderU32(b, hdr::FileCount, 1664717); }; }},
    {"TableLargerThanTheFile", PK_ERR_READ_PACKET, "LocateTable",
     [](LoadSetup& s) { s.poke = [](std::string& b) { SetHeaderU32(b, hdr::FileCount, 1000000); }; }},
    {"TableCutShort", PK_ERR_READ_PACKET, "LocateTable", [](LoadSetup& s) {
         s.poke = [](std::string& b) { Truncate(b, hdr::kSize + 2 * rec::kSize + 100); };
     }},
    {"EncryptedTableLargerThanTheFile", PK_ERR_READ_PACKET, "LocateTable", [](LoadSetup& s) {
         s.packet.encrypted = true;
         s.poke = [](std::string& b) { SetHeaderU32(b, hdr::EncryptedTableSize, 0xFFFFFFF0); };
     }},
    {"FileSizeEqualsPacketSize", PK_ERR_READ_PACKET, "ExtractRecords", [](LoadSetup& s) {
         s.poke = [](std::string& b) {
             PutU32(b, hdr::kSize + rec::FileSizeLow, uint32_t(b.size()));
             testpkt::FixDataCrc(b);
         };
     }},
    {"DataCutShort", PK_ERR_READ_PACKET, "ExtractRecords",
     [](LoadSetup& s) { s.poke = [](std::string& b) { Truncate(b, b.size() - 3); }; }},
    {"OutputPathTooLong", PK_ERR_READ_PACKET, "ExtractRecords", [](LoadSetup& s) {
         s.packet.records[0].name.assign(250, u'x');
         s.logsLongPath = true;
     }},
    {"DecryptedTableShort", PK_ERR_PARSE_INFO, "DecryptTable", [](LoadSetup& s) {
         s.packet.encrypted = true;
         s.poke = [](std::string& b) {
             SetHeaderU32(b, hdr::EncryptedTableSize, 3 * rec::kSize - 1);
         };
     }},
    {"EncryptedTableSizeZero", PK_ERR_DECRYPT, "DecryptTable", [](LoadSetup& s) {
         s.packet.encrypted = true;
         s.poke = [](std::string& b) { SetHeaderU32(b, hdr::EncryptedTableSize, 0); };
     }},
    {"TableKeyWrong", PK_ERR_INVALID_DECRYPTED_DATA, "CheckDecryptedTable", [](LoadSetup& s) {
         s.packet.encrypted = true;
         s.key = 0x5A3C9111;
     }},
    {"TableSizeFieldWrong", PK_ERR_INVALID_DECRYPTED_DATA, "CheckDecryptedTable", [](LoadSetup& s) {
         s.packet.encrypted = true;
         s.poke = [](std::string& b) { SetHeaderU32(b, hdr::TableSize, GetU32(b, hdr::TableSize) + 1); };
     }},
    {"PackInfoCantBeCreated", PK_ERR_UNDEFINED, "OpenPackInfo", [](LoadSetup& s) {
         s.base = Base::Long;
         s.log = {{LOG_LEVEL_ERROR, u"PKTInfo Create Fail!", ""}};
     }},
    {"NoOpenPacket", PK_ERR_INVALID_PARAMETERS, "CheckArguments", [](LoadSetup& s) { s.open = false; }},
    {"NoHeaderBuffer", PK_ERR_INVALID_PARAMETERS, "CheckArguments", [](LoadSetup& s) { s.passHeader = false; }},
    {"NoRecordPointer", PK_ERR_INVALID_PARAMETERS, "CheckArguments", [](LoadSetup& s) { s.passRecords = false; }},
    {"NoTempPath", PK_ERR_TEMP_PATH, "MakeFolder", [](LoadSetup& s) {
         s.base = Base::None;
         s.noTempPath = true;
     }},
    {"FolderCantBeCreated", PK_ERR_CREATE_DIRECTORY, "MakeFolder", [](LoadSetup& s) { s.base = Base::File; }},
    {"NameClimbsOut", PK_ERR_CREATE_FILE, "ExtractRecords", [](LoadSetup& s) { s.packet.records[0].name = u"../evil"; }},
    {"NameWithBackslash", PK_ERR_CREATE_FILE, "ExtractRecords",
     [](LoadSetup& s) { s.packet.records[0].name = u"..\\evil"; }},
    // The summary is the first file written past the limit.
    {"WriteFails", PK_ERR_WRITE_FILE, "OpenPackInfo", [](LoadSetup& s) { s.failWrites = true; }},
    {"SkipPastTheEnd", PK_ERR_SEEK_FILE, "ExtractRecords", [](LoadSetup& s) {
         AddBig(s.packet);
         // Below the packet's size, but more than the file holds after it.
         s.packet.records[1].sizeOverride = kBigSize + 12000;
         s.maxDataLength = 1;
         s.loadPolicy = 2;
     }},
    {"DataOffsetFarAway", PK_ERR_PARSE_INFO, "ExtractRecords", [](LoadSetup& s) {
         AddBig(s.packet);
         s.packet.records[1].offsetOverride = 1ull << 40;
         s.maxDataLength = 1;
         s.loadPolicy = 2;
     }},
    {"DataOffsetOverflows", PK_ERR_PARSE_INFO, "ExtractRecords", [](LoadSetup& s) {
         AddBig(s.packet);
         s.packet.records[1].offsetOverride = ~0ull;
         s.maxDataLength = 1;
         s.loadPolicy = 2;
     }},
};

// Data lies back to back in table order. A record whose DataOffset says
// otherwise is refused before its file is made: read here, it would be
// repacked (or skipped) from somewhere else.
TEST_F(ReaderTest, RecordWhoseDataOffsetIsNotWhereItsDataLiesIsRefused) {
    struct Case {
        const char* name;
        size_t record;  // of Sample() plus the big record at 1
        int64_t shift;  // added to the true offset
        int loadPolicy;
        Names left;     // what the folder holds afterwards
    };
    const uint64_t nvShift = 4;  // nv.bin's offset moved onto ABC.xml's data
    const Case cases[] = {
        {"points at the next record's data", 2, int64_t(nvShift), 0,
         {"PackInfo.csv", "boot.img", "big.img"}},
        {"ten bytes short under the skip policy", 1, -10, 2, {"PackInfo.csv", "boot.img"}},
        {"one byte past", 0, 1, 0, {"PackInfo.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.log.lines.clear();
        LoadSetup s;
        AddBig(s.packet);
        s.maxDataLength = 1;
        s.loadPolicy = c.loadPolicy;
        uint64_t offset = hdr::kSize + s.packet.records.size() * rec::kSize;
        for (size_t i = 0; i < c.record; ++i) offset += s.packet.records[i].data.size();
        s.packet.records[c.record].offsetOverride = offset + uint64_t(c.shift);
        EXPECT_EQ(Load(s), PK_ERR_PARSE_INFO);
        EXPECT_EQ(records, nullptr);
        EXPECT_EQ(Entries(Folder()), c.left);
        ExpectNothingOutsideTheFolder();
        fs::remove_all(Folder());
    }
}

void PrintTo(const Malformed& row, std::ostream* os) { *os << row.name; }

class MalformedPacket : public ReaderTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedPacket, GivesItsCodeAndWritesNothingOutsideTheFolder) {
    LoadSetup s;
    GetParam().edit(s);
    EXPECT_EQ(Load(s), GetParam().code);
    EXPECT_STREQ(LastFailedStep(), GetParam().step);

    ASSERT_FALSE(host.progress.calls.empty());
    EXPECT_EQ(host.progress.calls.front(), std::make_pair(PROGRESS_BEGIN, 100));
    EXPECT_EQ(host.progress.calls.back(), std::make_pair(PROGRESS_END, 100));
    EXPECT_EQ(records != nullptr, s.recordsReturned);
    if (s.logsLongPath) {
        ExpectLog(host.log.lines,
                  {{LOG_LEVEL_INFO, imp.OutputFolder() + Widen(kSep) + s.packet.records[0].name, ""},
                   {LOG_LEVEL_ERROR, u"The length of the path is greater than 255", ""}});
    } else {
        ExpectLog(host.log.lines, s.log);
    }
    ExpectNothingOutsideTheFolder();
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedPacket, ::testing::ValuesIn(kMalformed),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- Held-back files ------------------------------------------------------

class HeldBack : public ReaderTest {
protected:
    // The big record's data damaged, so the data CRC fails if it is checked.
    LoadSetup Damaged(int loadPolicy) {
        LoadSetup s;
        AddBig(s.packet);
        s.maxDataLength = 1;
        s.loadPolicy = loadPolicy;
        s.poke = [](std::string& b) { b[hdr::kSize + 4 * rec::kSize + 16 + 1000] ^= 1; };
        return s;
    }

    void ExpectPlaceholderInsteadOfBig() {
        const std::string folder = Folder();
        EXPECT_EQ(Entries(folder),
                  (Names{"ABC.xml", "PackInfo.csv", "big.img.flag", "boot.img", "nv.bin"}));
        EXPECT_EQ(fs::file_size(folder + kSep + "big.img.flag"), 0u);
        EXPECT_EQ(outtest::Attributes(folder + kSep + "big.img.flag"), plat::kAttrHidden);
        EXPECT_EQ(testpkt::ReadFile(folder + kSep + "nv.bin"), std::string("\x01\x02\x00\x03", 4));
        ASSERT_NE(records, nullptr);
        EXPECT_EQ(Narrow(records[1].FileName), folder + kSep + "big.img.flag");
        ExpectNothingOutsideTheFolder();
    }
};

TEST_F(HeldBack, SkipPolicyReadsNoDataAndLeavesTheDataCrcAlone) {
    EXPECT_EQ(Load(Damaged(2)), PK_SUCCEED);
    ExpectPlaceholderInsteadOfBig();
    EXPECT_EQ(Steps().size(), 3u);  // boot, nv and the document: none for big
}

TEST_F(HeldBack, OtherPolicyReadsTheDataWithProgressAndCrcButWritesNone) {
    EXPECT_EQ(Load(Damaged(1)), PK_ERR_CRC);
    ExpectPlaceholderInsteadOfBig();
    const size_t chunk = plat::AllocationGranularity();
    EXPECT_EQ(Steps().size(), 3u + (kBigSize + chunk - 1) / chunk);
}

// ---- Well-formed variants -------------------------------------------------

struct Variant {
    const char* name;
    void (*edit)(LoadSetup&);
    void (*check)(const ReaderTest&, const PacketHeader&, const FileRecord*, CTavrinImp&);
};

std::u16string NameOf(const PacketHeader& h) { return std::u16string(h.ProductName); }

const Variant kVariants[] = {
    {"EncryptedTable", [](LoadSetup& s) { s.packet.encrypted = true; },
     [](const ReaderTest&, const PacketHeader& h, const FileRecord* r, CTavrinImp& imp) {
         EXPECT_EQ(h.FileCount, 2);
         EXPECT_EQ(testpkt::ReadFile(Narrow(r[0].FileName)), "boot-image-bytes");
         EXPECT_EQ(testpkt::ReadFile(Narrow(imp.ConfigPath())), "<cfg/>");
     }},
    {"DocumentWithAFileIdIsKept", [](LoadSetup& s) { s.packet.records[2].id = u"CFG"; },
     [](const ReaderTest&, const PacketHeader& h, const FileRecord* r, CTavrinImp& imp) {
         EXPECT_EQ(h.FileCount, 3);
         EXPECT_EQ(std::u16string(r[2].FileName), imp.ConfigPath());
     }},
    {"DocumentWithoutTrailingNulIsWrittenWhole",
     [](LoadSetup& s) { s.packet.records[2].data = "<cfg/>!"; },
     [](const ReaderTest&, const PacketHeader&, const FileRecord*, CTavrinImp& imp) {
         EXPECT_EQ(testpkt::ReadFile(Narrow(imp.ConfigPath())), "<cfg/>!");
     }},
    {"OnlyTheDocument", [](LoadSetup& s) { s.packet.records.erase(s.packet.records.begin(), s.packet.records.begin() + 2); },
     [](const ReaderTest&, const PacketHeader& h, const FileRecord* r, CTavrinImp& imp) {
         EXPECT_EQ(h.FileCount, 0);
         EXPECT_NE(r, nullptr);
         EXPECT_EQ(testpkt::ReadFile(Narrow(imp.ConfigPath())), "<cfg/>");
     }},
    {"UnguardedPacketChecksNoCrc", [](LoadSetup& s) {
         s.packet.crcMagic = 0;
         s.poke = [](std::string& b) {
             b[hdr::HeaderCrc] ^= 1;
             b[kDataStart] ^= 1;
         };
     },
     [](const ReaderTest&, const PacketHeader&, const FileRecord* r, CTavrinImp&) {
         EXPECT_EQ(testpkt::ReadFile(Narrow(r[0].FileName)), "coot-image-bytes");
     }},
    {"SecureTagOnAPlainTable", [](LoadSetup& s) { s.packet.version = u"ZK_R2.0.1"; },
     [](const ReaderTest&, const PacketHeader& h, const FileRecord*, CTavrinImp&) {
         EXPECT_EQ(h.FileCount, 2);
     }},
    {"ExtraTag", [](LoadSetup& s) {
         s.packet.version = u"zk_r1.0.0";
         s.extraTag = u"zk_r1.0.0";
     },
     [](const ReaderTest&, const PacketHeader& h, const FileRecord*, CTavrinImp&) {
         EXPECT_EQ(h.FileCount, 2);
     }},
    {"FlagClearsNvBackupAndNotesARequiredEmptyRecord", [](LoadSetup& s) {
         s.flag = 1;
         Record empty;
         empty.id = u"EMPTY";
         empty.name = u"empty.bin";
         empty.fileFlag = 1;
         s.packet.records.insert(s.packet.records.begin(), empty);
     },
     [](const ReaderTest& t, const PacketHeader& h, const FileRecord* r, CTavrinImp& imp) {
         EXPECT_EQ(h.IsNvBackup, 0u);
         EXPECT_EQ(imp.GetEmptyRequiredFlag(), 1);
         EXPECT_EQ(std::u16string(r[0].FileName), u"empty.bin");  // nothing created
         EXPECT_FALSE(fs::exists(t.Folder() + kSep + "empty.bin"));
     }},
    {"OmittedEmptyRecordIsNotMissing", [](LoadSetup& s) {
         s.flag = 1;
         Record empty;
         empty.id = u"EMPTY";
         empty.name = u"empty.bin";
         empty.fileFlag = 1;
         empty.omitFlag = 1;
         s.packet.records.insert(s.packet.records.begin(), empty);
     },
     [](const ReaderTest&, const PacketHeader&, const FileRecord*, CTavrinImp& imp) {
         EXPECT_EQ(imp.GetEmptyRequiredFlag(), 0);
     }},
    {"RepeatedNamesGetSuffixes", [](LoadSetup& s) {
         s.packet.records[0].name = u"nv.bin";
         Record info;
         info.id = u"INFO";
         info.name = u"PackInfo.csv";
         info.data = "theirs";
         s.packet.records.insert(s.packet.records.begin() + 2, info);
     },
     [](const ReaderTest& t, const PacketHeader&, const FileRecord*, CTavrinImp&) {
         const std::string f = t.Folder();
         EXPECT_EQ(Entries(f), (Names{"ABC.xml", "PackInfo.csv", "PackInfo.csv(1)", "nv.bin", "nv.bin(1)"}));
         EXPECT_EQ(testpkt::ReadFile(f + kSep + "nv.bin"), "boot-image-bytes");
         EXPECT_EQ(testpkt::ReadFile(f + kSep + "PackInfo.csv(1)"), "theirs");
     }},
    {"AllFilesEmpty", [](LoadSetup& s) {
         for (Record& r : s.packet.records) r.data.clear();
     },
     [](const ReaderTest& t, const PacketHeader& h, const FileRecord*, CTavrinImp& imp) {
         EXPECT_TRUE(t.Steps().empty());
         EXPECT_EQ(h.FileCount, 3);  // an empty document is neither extracted nor dropped
         EXPECT_TRUE(imp.ConfigPath().empty());
         EXPECT_EQ(Entries(t.Folder()), Names{"PackInfo.csv"});
     }},
    {"PrefixedNameIsLeftAlone", [](LoadSetup& s) { s.packet.productName = u"PKT_X"; },
     [](const ReaderTest&, const PacketHeader& h, const FileRecord*, CTavrinImp&) {
         EXPECT_EQ(NameOf(h), u"PKT_X");
     }},
    {"EmptyNameBecomesThePrefix", [](LoadSetup& s) { s.packet.productName = u""; },
     [](const ReaderTest&, const PacketHeader& h, const FileRecord*, CTavrinImp&) {
         EXPECT_EQ(NameOf(h), u"PKT_");
     }},
    {"PrefixElsewhereStillPrefixes", [](LoadSetup& s) { s.packet.productName = u"xPKT_"; },
     [](const ReaderTest&, const PacketHeader& h, const FileRecord*, CTavrinImp&) {
         EXPECT_EQ(NameOf(h), u"PKT_xPKT_");
     }},
    {"NameTooLongForThePrefixIsCut", [](LoadSetup& s) { s.packet.productName.assign(253, u'n'); },
     [](const ReaderTest&, const PacketHeader& h, const FileRecord*, CTavrinImp&) {
         EXPECT_EQ(NameOf(h), u"PKT_" + std::u16string(251, u'n'));
     }},
    {"ProductVersionOf255Characters", [](LoadSetup& s) { s.packet.productVersion.assign(255, u'v'); },
     [](const ReaderTest&, const PacketHeader&, const FileRecord*, CTavrinImp& imp) {
         EXPECT_EQ(imp.HasProductVersion(), 1);
         TvChar version[PRODUCT_VERSION_BUFFER_CHARS];
         TvChar* out = version;
         int length = 0;
         imp.GetProductVersion(&out, &length);
         EXPECT_EQ(length, 255);
         EXPECT_EQ(std::u16string(version), std::u16string(255, u'v'));
     }},
    {"EmptyProductVersion", [](LoadSetup& s) { s.packet.productVersion = u""; },
     [](const ReaderTest&, const PacketHeader&, const FileRecord*, CTavrinImp& imp) {
         EXPECT_EQ(imp.HasProductVersion(), 0);
     }},
};

void PrintTo(const Variant& row, std::ostream* os) { *os << row.name; }

class WellFormedVariant : public ReaderTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(WellFormedVariant, Loads) {
    LoadSetup s;
    GetParam().edit(s);
    ASSERT_EQ(Load(s), PK_SUCCEED);
    ASSERT_NE(records, nullptr);
    GetParam().check(*this, header, records, imp);
    ExpectNothingOutsideTheFolder();
}

INSTANTIATE_TEST_SUITE_P(Table, WellFormedVariant, ::testing::ValuesIn(kVariants),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- Data at every place in its page --------------------------------------

// Copies run slowly on some processors when the destination lies just past
// the source within a page, so the reader places its chunk to suit each read.
// Records start at every place of interest in their page (at, just inside and
// just past that window) and run over more than one chunk: each file holds its
// record's bytes and the data CRC holds.
TEST_F(ReaderTest, DataStartingAnywhereInItsPageIsExtractedWhole) {
    const uint64_t places[] = {0, 1, 15, 16, 31, 32, 33, 63, 64, 65, 127, 2048, 4032, 4033, 4064, 4080, 4095};
    const size_t span = 2 * plat::AllocationGranularity() + 7;
    LoadSetup s;
    const Record document = s.packet.records.back();
    s.packet.records.clear();
    // A pad first, the document last; each record's size brings the next one
    // to its place.
    uint64_t at = hdr::kSize + (std::size(places) + 2) * rec::kSize;
    auto add = [&](const std::u16string& name, size_t size) {
        Record r;
        r.id = name;
        r.name = name + u".bin";
        r.data = testpkt::Noise(size, uint32_t(s.packet.records.size()));
        s.packet.records.push_back(r);
        at += size;
    };
    add(u"pad", 4096 + (places[0] - at) % 4096);
    for (size_t i = 0; i < std::size(places); ++i) {
        ASSERT_EQ(at % 4096, places[i]);
        const uint64_t next = i + 1 < std::size(places) ? places[i + 1] : at + span;
        add(u"p" + Widen(std::to_string(i)), span + size_t((next - at - span) % 4096));
    }
    s.packet.records.push_back(document);

    ASSERT_EQ(Load(s), PK_SUCCEED);
    for (size_t i = 0; i + 1 < s.packet.records.size(); ++i) {
        const Record& r = s.packet.records[i];
        EXPECT_TRUE(testpkt::ReadFile(Folder() + "/" + Narrow(r.name)) == r.data) << Narrow(r.name);
    }
}

}  // namespace
