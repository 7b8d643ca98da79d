#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "AllocFault.h"
#include "common/Child.h"
#include "common/FakeHost.h"
#include "common/TempFolder.h"
#include "engine/TavrinApp.h"
#include "engine/TavrinImp.h"

namespace {

using testfs::kSep;

using testfs::Widen;

// Stands in the out pointer so that a test sees the factory overwrite it.
IZelkor* const kNotTouched = reinterpret_cast<IZelkor*>(std::uintptr_t(0x10));

class ParserObject : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CreateTavrinParse(&z, &host.record), 1);
        ASSERT_NE(z, nullptr);
        imp = static_cast<CTavrinImp*>(z);
    }
    void TearDown() override {
        if (z) z->Release();
    }

    fake::Host host;
    IZelkor* z = nullptr;
    CTavrinImp* imp = nullptr;
};

// ---- Creation and destruction --------------------------------------------

TEST(ParserObjectCreation, ReadsBothSettingsInOrderAndStoresThemAsReturned) {
    struct Case {
        int maxDataLength, loadPolicy;
    };
    for (const Case& c : {Case{0, 0}, Case{7, 2}, Case{-5, 99}}) {
        fake::Host host;
        host.Set(c.maxDataLength, c.loadPolicy);
        IZelkor* z = nullptr;
        ASSERT_EQ(CreateTavrinParse(&z, &host.record), 1);
        auto* imp = static_cast<CTavrinImp*>(z);
        ASSERT_EQ(host.settings.queries.size(), 2u);
        const fake::SettingsQuery& first = host.settings.queries[0];
        const fake::SettingsQuery& second = host.settings.queries[1];
        EXPECT_EQ(first.kind, 4);
        EXPECT_EQ(first.section, u"Setting");
        EXPECT_EQ(first.key, u"MaxDataLength");
        EXPECT_EQ(first.defaultValue, 0);
        EXPECT_EQ(second.kind, 4);
        EXPECT_EQ(second.section, u"Setting");
        EXPECT_EQ(second.key, u"LoadPolicy");
        EXPECT_EQ(second.defaultValue, 0);
        EXPECT_EQ(imp->MaxDataLength(), c.maxDataLength);
        EXPECT_EQ(imp->LoadPolicy(), c.loadPolicy);
        z->Release();
    }
}

TEST(ParserObjectCreation, BindsTheTraceChannelToTheHostLogUnderZelkor) {
    fake::Host host;
    IZelkor* z = nullptr;
    ASSERT_EQ(CreateTavrinParse(&z, &host.record), 1);
    auto* imp = static_cast<CTavrinImp*>(z);
    EXPECT_STREQ(imp->ModuleName(), "Zelkor");
    EXPECT_TRUE(imp->Mutex().HasHandle());
    EXPECT_TRUE(host.log.lines.empty());
    imp->LogFmtW(LOG_LEVEL_INFO, u"line %d", 5);
    ASSERT_EQ(host.log.lines.size(), 1u);
    EXPECT_EQ(host.log.lines[0].level, LOG_LEVEL_INFO);
    EXPECT_EQ(host.log.lines[0].text, u"line 5");
    EXPECT_EQ(host.log.lines[0].module, "Zelkor");
    fake::DeleteThroughInterface(z);
    EXPECT_EQ(host.log.lines.size(), 1u);
    EXPECT_EQ(host.log.opens, 0);
    EXPECT_TRUE(host.log.closes.empty());
    EXPECT_TRUE(host.log.queries.empty());
    EXPECT_TRUE(host.progress.calls.empty());
}

// The named mutex absorbs a /dev/shm too full for it: the object constructs
// without it.
TEST(ParserObjectCreation, FullSharedMemoryLeavesTheObjectWithoutItsMutex) {
    const int result = testproc::InChild([] {
        if (!testproc::MountFullSharedMemory()) return testproc::kCantSetUp;
        fake::Host host;
        IZelkor* z = nullptr;
        if (CreateTavrinParse(&z, &host.record) != 1 || !z) return 1;
        const bool without = !static_cast<CTavrinImp*>(z)->Mutex().HasHandle();
        z->Release();
        return without ? 0 : 2;
    });
    if (result == testproc::kCantSetUp) GTEST_SKIP() << "no mount namespace for a full /dev/shm";
    EXPECT_EQ(result, 0);
}

TEST(ParserObjectCreation, MissingOutPointerOrRecordCreatesNothing) {
    fake::Host host;
    EXPECT_EQ(CreateTavrinParse(nullptr, &host.record), 0);
    IZelkor* z = kNotTouched;
    EXPECT_EQ(CreateTavrinParse(&z, nullptr), 0);
    EXPECT_EQ(z, nullptr);
    EXPECT_TRUE(host.settings.queries.empty());
}

// Every allocation the factory makes, for the object or inside its
// constructor, is made to fail in turn. Each gives 0 and NULL and leaves no
// descriptor (nor, under the sanitizer, memory) behind, except where the
// named mutex absorbs the failure: construction goes on without it.
TEST(ParserObjectCreation, AllocationFailureAnywhereGivesZeroAndNullAndLeavesNothing) {
    fake::Host host;
    host.settings.queries.reserve(1000);
    // What the process keeps once it has made an object is no leak.
    IZelkor* first = nullptr;
    ASSERT_EQ(CreateTavrinParse(&first, &host.record), 1);
    first->Release();
    const size_t descriptors = testfs::OpenDescriptorCount();
    int refused = 0;
    const int runs = allocfault::ForEachAllocation([&](int) {
        IZelkor* z = kNotTouched;
        const int result = CreateTavrinParse(&z, &host.record);
        allocfault::Disarm();
        if (result == 1) {
            const bool made = z != nullptr && z != kNotTouched;
            if (made) z->Release();
            return made && testfs::OpenDescriptorCount() == descriptors;
        }
        ++refused;
        return z == nullptr && testfs::OpenDescriptorCount() == descriptors;
    });
    EXPECT_GE(runs, 0) << "run " << -1 - runs << " went wrong";
    EXPECT_GT(refused, 0);
}

struct ThrowingSettings : fake::Settings {
    int GetInt(int, const TvChar*, const TvChar*, int) override { throw std::bad_alloc(); }
};

TEST(ParserObjectCreation, SettingsProviderThatThrowsGivesZeroAndNull) {
    fake::Host host;
    ThrowingSettings settings;
    host.record.pSettings = &settings;
    IZelkor* z = kNotTouched;
    EXPECT_EQ(CreateTavrinParse(&z, &host.record), 0);
    EXPECT_EQ(z, nullptr);
}

// ---- State and queries ----------------------------------------------------

TEST_F(ParserObject, NewObjectReportsNothingYet) {
    EXPECT_EQ(z->HasProductVersion(), 0);
    EXPECT_EQ(z->GetEmptyRequiredFlag(), 0);
    EXPECT_EQ(imp->TableKey(), DEFAULT_TABLE_KEY);
    EXPECT_EQ(imp->PacketFile(), plat::kInvalidFile);

    std::vector<TvChar> version(513, u'v');
    TvChar* buffer = version.data();
    int length = -7;
    z->GetProductVersion(&buffer, &length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(std::u16string(version.data(), 512), std::u16string(512, u'\0'));
    EXPECT_EQ(version[512], u'v');  // all 512 characters, not one more

    for (auto query : {&IZelkor::GetOutputFolder, &IZelkor::GetConfigPath}) {
        std::u16string out(12, u'x');
        (z->*query)(out.data(), 10);
        EXPECT_EQ(out, std::u16string(10, u'\0') + u"xx");
    }
}

TEST_F(ParserObject, ProductVersionQueryWritesThroughNoNullPointer) {
    std::vector<TvChar> version(512, u'v');
    TvChar* buffer = version.data();
    int length = -7;
    z->GetProductVersion(nullptr, &length);
    EXPECT_EQ(length, 0);
    length = -7;
    TvChar* none = nullptr;
    z->GetProductVersion(&none, &length);
    EXPECT_EQ(length, 0);
    z->GetProductVersion(&buffer, nullptr);
    EXPECT_EQ(version, std::vector<TvChar>(512, u'\0'));
    z->GetProductVersion(nullptr, nullptr);
}

// The one copying rule of the three text queries, shown on an error text.
TEST_F(ParserObject, TextQueriesCopyAsWcsncpyDoes) {
    const std::u16string text = u"[PK3501]Invalid parameters.  (Error code = 3501)";
    const int len = int(text.size());
    struct Case {
        int count;
        int copied;  // characters of the text written
        int nuls;    // NUL characters written after them
    };
    const Case cases[] = {
        {0, 0, 0},   {-1, 0, 0},        {-1000, 0, 0},       {1, 1, 0},
        {5, 5, 0},   {len - 1, len - 1, 0}, {len, len, 0},   {len + 1, len, 1},
        {len + 10, len, 10},
    };
    for (const Case& c : cases) {
        std::u16string out(size_t(len + 20), u'#');
        z->GetErrorText(3501, out.data(), c.count);
        const std::u16string expected = text.substr(0, size_t(c.copied)) +
                                        std::u16string(size_t(c.nuls), u'\0') +
                                        std::u16string(size_t(len + 20 - c.copied - c.nuls), u'#');
        EXPECT_EQ(out, expected) << "count " << c.count;
    }
    // No buffer: nothing is written, whatever the count.
    for (int count : {0, 10, 1000}) {
        z->GetErrorText(3501, nullptr, count);
        z->GetOutputFolder(nullptr, count);
        z->GetConfigPath(nullptr, count);
    }
}

TEST_F(ParserObject, ErrorTextWithoutMemoryLeavesTheBufferAlone) {
    std::u16string out(20, u'#');
    const int failures = allocfault::ForEachAllocation([&](int) {
        z->GetErrorText(3100, out.data(), int(out.size()));
        allocfault::Disarm();
        const bool untouched = out == std::u16string(20, u'#');
        if (!allocfault::Fired()) return true;
        return untouched;
    });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(out.substr(0, 8), u"[PK3100]");
}

TEST_F(ParserObject, SetKeyStoresTheKeyAndZeroRestoresTheDefault) {
    for (DWORD key : {0x12345678u, 0x000000E4u, 0xFFFFFFFFu, 1u}) {
        z->SetKey(key);
        EXPECT_EQ(imp->TableKey(), key);
    }
    z->SetKey(0);
    EXPECT_EQ(imp->TableKey(), DEFAULT_TABLE_KEY);
}

TEST_F(ParserObject, SetPacketVersionStoresTheWholeTagAndIgnoresNull) {
    const std::u16string longTag(1000, u'T');
    z->SetPacketVersion(longTag.c_str());
    EXPECT_EQ(imp->ExtraVersion(), longTag);
    z->SetPacketVersion(nullptr);
    EXPECT_EQ(imp->ExtraVersion(), longTag);
    z->SetPacketVersion(u"ZK_X");
    EXPECT_EQ(imp->ExtraVersion(), u"ZK_X");
    z->SetPacketVersion(u"");
    EXPECT_EQ(imp->ExtraVersion(), u"");
}

TEST_F(ParserObject, SetPacketVersionWithoutMemoryKeepsTheOldTag) {
    z->SetPacketVersion(u"OLD");
    const std::u16string longTag(1000, u'N');
    const int failures = allocfault::ForEachAllocation([&](int) {
        z->SetPacketVersion(longTag.c_str());
        allocfault::Disarm();
        if (!allocfault::Fired()) return true;
        return imp->ExtraVersion() == u"OLD";
    });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(imp->ExtraVersion(), longTag);
}

TEST_F(ParserObject, IsFlagFileWantsALowercaseFlagEndingAfterSomething) {
    struct Case {
        const TvChar* name;
        BOOL expected;
    };
    const Case cases[] = {
        {u"a.flag", 1},
        {u"/data/out/system.img.flag", 1},
        {u"C:\\pkt\\modem.bin.flag", 1},
        {u"..flag", 1},
        {u".flag", 0},
        {u"flag", 0},
        {u"", 0},
        {nullptr, 0},
        {u"a.FLAG", 0},
        {u"a.Flag", 0},
        {u"a.flag ", 0},
        {u"a.flags", 0},
        {u"a.flag.bin", 0},
        {u"aflag", 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(z->IsFlagFile(cases[i].name), cases[i].expected) << "case " << i;
}

TEST_F(ParserObject, FreeBufferTakesNullOrARecordArray) {
    z->FreeBuffer(nullptr);
    z->FreeBuffer(new FileRecord[3]);
    z->FreeBuffer(new (std::nothrow) FileRecord[1]);
}

TEST_F(ParserObject, LoadPacketWithoutAnOpenFileIsInvalidParameters) {
    PacketHeader header;
    FileRecord* records = nullptr;
    EXPECT_EQ(z->LoadPacket(nullptr, &header, &records, 0), PK_ERR_INVALID_PARAMETERS);
    EXPECT_EQ(records, nullptr);
}

TEST_F(ParserObject, ImageSizeRoutineAsksTheImageLibraryAndReturnsZero) {
    EXPECT_EQ(CTavrinImp::QueryImageSizeThread(imp), 0u);
}

// ---- The packet file -----------------------------------------------------

class PacketFile : public ParserObject {
protected:
    std::u16string MakeFile(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return Widen(dir / name);
    }
    std::string FirstBytes(size_t n) {
        std::string got(n, '\0');
        uint32_t moved = 0;
        plat::ReadFile(imp->PacketFile(), got.data(), uint32_t(n), &moved);
        got.resize(moved);
        return got;
    }

    testfs::TempFolder dir;
};

TEST_F(PacketFile, OpenForReadOpensAnExistingFileAtItsStart) {
    const std::u16string path = MakeFile("a.pkt", "HEADER-BYTES");
    EXPECT_EQ(z->Open(path.c_str(), 1), 1);
    EXPECT_NE(imp->PacketFile(), plat::kInvalidFile);
    EXPECT_EQ(imp->PacketPath(), path);
    EXPECT_EQ(FirstBytes(6), "HEADER");
}

TEST_F(PacketFile, OpenForWriteCreatesOrTruncates) {
    const std::u16string existing = MakeFile("old.pkt", "previous contents");
    const std::u16string fresh = Widen(dir / "new.pkt");
    for (const std::u16string& path : {existing, fresh}) {
        EXPECT_EQ(z->Open(path.c_str(), 0), 1);
        z->Close();
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "old.pkt"), 0u);
    EXPECT_EQ(std::filesystem::file_size(dir / "new.pkt"), 0u);
}

TEST_F(PacketFile, OpenThatFailsKeepsThePathAndHoldsNoFile) {
    const std::u16string missing = Widen(dir / "missing.pkt");
    const std::u16string noFolder = Widen(dir / "no-such-folder" + kSep + "x.pkt");
    struct Case {
        const std::u16string& path;
        BOOL forRead;
    };
    for (const Case& c : {Case{missing, 1}, Case{noFolder, 0}}) {
        EXPECT_EQ(z->Open(c.path.c_str(), c.forRead), 0);
        EXPECT_EQ(imp->PacketFile(), plat::kInvalidFile);
        EXPECT_EQ(imp->PacketPath(), c.path);
        z->Close();
    }
}

TEST_F(PacketFile, OpenWithoutAPathChangesNothing) {
    const std::u16string path = MakeFile("a.pkt", "HEADER-BYTES");
    ASSERT_EQ(z->Open(path.c_str(), 1), 1);
    const plat::FileHandle held = imp->PacketFile();
    for (BOOL forRead : {1, 0}) {
        EXPECT_EQ(z->Open(nullptr, forRead), 0);
        EXPECT_EQ(z->Open(u"", forRead), 0);
    }
    EXPECT_EQ(imp->PacketFile(), held);
    EXPECT_EQ(imp->PacketPath(), path);
    EXPECT_EQ(FirstBytes(6), "HEADER");
}

TEST_F(PacketFile, ObjectHoldsOneFileHoweverOftenItIsOpened) {
    const std::u16string a = MakeFile("a.pkt", "A");
    const std::u16string b = MakeFile("b.pkt", "B");
    const size_t baseline = testfs::OpenDescriptorCount();
    EXPECT_EQ(z->Open(a.c_str(), 1), 1);
    EXPECT_EQ(z->Open(b.c_str(), 1), 1);
    EXPECT_EQ(z->Open(a.c_str(), 0), 1);
    EXPECT_EQ(testfs::OpenDescriptorCount(), baseline + 1);
    EXPECT_EQ(z->Open(b.c_str(), 1), 1);
    EXPECT_EQ(FirstBytes(1), "B");
    z->Close();
    EXPECT_EQ(testfs::OpenDescriptorCount(), baseline);
}

// A second Close, or a Release after Close, must not close a descriptor that
// has since been handed to someone else.
TEST_F(PacketFile, CloseTwiceAndReleaseAfterCloseCloseNothingTwice) {
    const std::u16string a = MakeFile("a.pkt", "A");
    const std::u16string b = MakeFile("b.pkt", "BBBB");
    ASSERT_EQ(z->Open(a.c_str(), 1), 1);
    z->Close();
    const plat::FileHandle other = plat::OpenForRead(b.c_str());
    ASSERT_NE(other, plat::kInvalidFile);
    z->Close();
    z->Release();
    z = nullptr;
    char got[4] = {};
    uint32_t moved = 0;
    EXPECT_TRUE(plat::ReadFile(other, got, 4, &moved));
    EXPECT_EQ(std::string(got, moved), "BBBB");
    plat::CloseFile(other);
}

TEST_F(PacketFile, ReleaseAndDestructionCloseTheOpenFile) {
    const std::u16string a = MakeFile("a.pkt", "A");
    // Keeps the process's hold on the named mutex, a descriptor, throughout.
    IZelkor* keeper = nullptr;
    ASSERT_EQ(CreateTavrinParse(&keeper, &host.record), 1);
    // What an object holds before it opens a file: nothing here, a handle of
    // its own on the mutex on Windows.
    const size_t withoutIdle = testfs::OpenDescriptorCount();
    IZelkor* idle = nullptr;
    ASSERT_EQ(CreateTavrinParse(&idle, &host.record), 1);
    const size_t idleHolds = testfs::OpenDescriptorCount() - withoutIdle;
    idle->Release();
    // The count without z.
    const size_t baseline = testfs::OpenDescriptorCount() - idleHolds;
    ASSERT_EQ(z->Open(a.c_str(), 1), 1);
    z->Release();
    z = nullptr;
    EXPECT_EQ(testfs::OpenDescriptorCount(), baseline);

    IZelkor* other = nullptr;
    ASSERT_EQ(CreateTavrinParse(&other, &host.record), 1);
    ASSERT_EQ(other->Open(a.c_str(), 0), 1);
    fake::DeleteThroughInterface(other);
    EXPECT_EQ(testfs::OpenDescriptorCount(), baseline);
    keeper->Release();
}

TEST_F(PacketFile, OpenWithoutMemoryFailsAndHoldsNoFile) {
    const std::u16string path = MakeFile("a.pkt", "A");
    const size_t baseline = testfs::OpenDescriptorCount();
    const int failures = allocfault::ForEachAllocation([&](int) {
        const BOOL opened = z->Open(path.c_str(), 1);
        allocfault::Disarm();
        if (!allocfault::Fired()) return true;
        const bool clean = opened == 0 && imp->PacketFile() == plat::kInvalidFile &&
                           testfs::OpenDescriptorCount() == baseline;
        z->Close();
        return clean;
    });
    EXPECT_GT(failures, 0);
    EXPECT_NE(imp->PacketFile(), plat::kInvalidFile);
}

// ---- Module frame --------------------------------------------------------

TEST(ModuleFrame, ApplicationObjectHasItsOwnEmptyMessageMap) {
    const void* own = theApp.GetMessageMap();
    EXPECT_NE(own, nullptr);
    EXPECT_EQ(theApp.GetMessageMap(), own);
    EXPECT_NE(own, theApp.plat::AppBase::GetMessageMap());
}

}  // namespace
