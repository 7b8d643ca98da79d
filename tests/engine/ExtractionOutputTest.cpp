// The extraction folder, its deletion, PackInfo.csv, the hold-back rule, output
// paths and hidden placeholders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/FakeHost.h"
#include "common/PacketWriter.h"
#include "common/TempFolder.h"
#include "engine/ExtractionOutput.h"
#include "engine/OutputTestUtil.h"
#include "engine/TavrinImp.h"

namespace fs = std::filesystem;
using outtest::Entries;
using outtest::Hex;
using outtest::Narrow;
using testfs::kSep;
using testfs::Widen;

namespace {

class ExtractionOutput : public ::testing::Test {
protected:
    fake::Host host;
    CTavrinImp imp{&host.record};
    testfs::TempFolder root;

    std::string Folder() const { return Narrow(imp.OutputFolder()); }

    void Touch(const std::string& path, const std::string& bytes = "x") {
        testpkt::WriteFile(path, bytes);
    }

    // The next folder name can be foretold but for its tick count: plant
    // something at every name it can take within a second. Where planting a
    // name takes longer than a tick (under wine), the second starts far
    // enough ahead to plant it all, and the clock is waited for.
    template <typename Plant>
    void PlantAtNextNames(const std::string& base, Plant plant) {
        const std::string head =
            base + kSep + "_DLFiles_" + Hex(plat::CurrentThreadId()) + "_";
        const std::string tail = "_" + Hex(g_nFolderCounter.load());
        const auto plantFrom = [&](DWORD from, DWORD to) {
            for (DWORD t = from; t != to; ++t) plant(head + Hex(t) + tail);
        };
        const DWORD now = plat::TickCount();
        plantFrom(now, now + 100);
        const DWORD perHundred = plat::TickCount() - now;
        if (perHundred < 50) {
            plantFrom(now + 100, now + 1000);
            return;
        }
        const DWORD start = plat::TickCount() + 12 * perHundred;
        plantFrom(start, start + 1000);
        while (int32_t(plat::TickCount() - start) < 0) plat::SleepMs(10);
    }
};

struct FolderName {
    DWORD thread, tick, counter;
};

// The three numbers after "<prefix>_DLFiles_", in uppercase hexadecimal.
bool ParseFolderName(const std::string& folder, const std::string& prefix, FolderName& out) {
    const std::string head = prefix + "_DLFiles_";
    if (folder.rfind(head, 0) != 0) return false;
    DWORD numbers[3] = {};
    size_t at = head.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && (at >= folder.size() || folder[at++] != '_')) return false;
        const size_t end = folder.find_first_not_of("0123456789ABCDEF", at);
        const std::string digits = folder.substr(at, end == std::string::npos ? end : end - at);
        if (digits.empty() || digits.size() > 8) return false;
        numbers[i] = DWORD(std::stoul(digits, nullptr, 16));
        at += digits.size();
    }
    if (at != folder.size()) return false;
    out = {numbers[0], numbers[1], numbers[2]};
    return true;
}

TEST_F(ExtractionOutput, FolderUnderBaseTrimsTrailingSeparatorsAndCountsInHex) {
    g_nFolderCounter = 0xFFFFFFFFu;
    ASSERT_EQ(imp.MakeExtractionFolder(Widen(root.Path() + "//\\/").c_str()), PK_SUCCEED);
    const std::string first = Folder();
    ASSERT_EQ(imp.MakeExtractionFolder(Widen(root.Path()).c_str()), PK_SUCCEED);
    const std::string second = Folder();

    FolderName a{}, b{};
    ASSERT_TRUE(ParseFolderName(first, root.Path() + kSep, a)) << first;
    ASSERT_TRUE(ParseFolderName(second, root.Path() + kSep, b)) << second;
    EXPECT_EQ(a.thread, plat::CurrentThreadId());
    EXPECT_EQ(b.thread, a.thread);
    EXPECT_EQ(a.counter, 0xFFFFFFFFu);
    EXPECT_EQ(b.counter, 0u);  // the counter wraps
    EXPECT_GE(DWORD(b.tick - a.tick), 200u);
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_TRUE(fs::is_directory(second));
}

TEST_F(ExtractionOutput, NoUsableBaseGivesTheTempForm) {
    outtest::EnvVar tmp(testfs::kTempVariable, root.Path());
    const std::string own = testfs::OwnTempFolder(root.Path());
    for (const TvChar* base : {static_cast<const TvChar*>(nullptr), u"", u"D"}) {
        ASSERT_EQ(imp.MakeExtractionFolder(base), PK_SUCCEED);
        FolderName name{};
        // The temp path's own '/' is the only separator before "_DLFiles_".
        EXPECT_TRUE(ParseFolderName(Folder(), own + kSep, name)) << Folder();
        EXPECT_TRUE(fs::is_directory(Folder()));
    }
    EXPECT_EQ(Entries(own).size(), 3u);
}

#if defined(_WIN32)
// A drive root's backslash trims like any other, so one backslash stands
// before the name; a base of separators alone names the root of the current
// drive. Wine's C: is a folder of its prefix, which the test may write to.
TEST_F(ExtractionOutput, DriveRootBaseNamesAFolderInThatRoot) {
    struct CurrentFolder {
        wchar_t saved[MAX_PATH + 1] = {};
        CurrentFolder() { ::GetCurrentDirectoryW(MAX_PATH + 1, saved); }
        ~CurrentFolder() { ::SetCurrentDirectoryW(saved); }
    } keep;
    ASSERT_TRUE(::SetCurrentDirectoryW(L"C:\\"));
    struct Case {
        const TvChar* base;
        std::string prefix;
    };
    const Case cases[] = {{u"C:\\", "C:\\"}, {u"C:\\\\/", "C:\\"}, {u"\\\\", "\\"}};
    for (const Case& c : cases) {
        ASSERT_EQ(imp.MakeExtractionFolder(c.base), PK_SUCCEED);
        const std::string folder = Folder();
        FolderName name{};
        EXPECT_TRUE(ParseFolderName(folder, c.prefix, name)) << folder;
        const std::string made = "C:\\" + folder.substr(c.prefix.size());
        EXPECT_TRUE(fs::is_directory(made)) << made;
        EXPECT_TRUE(::RemoveDirectoryA(made.c_str())) << made;
    }
}
#endif

TEST_F(ExtractionOutput, TempPathTooLongForItsBufferIs3505AndKeepsTheOldName) {
    ASSERT_EQ(imp.MakeExtractionFolder(Widen(root.Path()).c_str()), PK_SUCCEED);
    const std::u16string before = imp.OutputFolder();
    outtest::EnvVar tmp(testfs::kTempVariable, root.Path() + kSep + std::string(300, 't'));
    EXPECT_EQ(imp.MakeExtractionFolder(nullptr), PK_ERR_TEMP_PATH);
    EXPECT_EQ(imp.OutputFolder(), before);
}

TEST_F(ExtractionOutput, FolderThatCantBeCreatedIs3506AndKeepsTheNewName) {
    Touch(root / "file");
    EXPECT_EQ(imp.MakeExtractionFolder(Widen(root / "file").c_str()), PK_ERR_CREATE_DIRECTORY);
    FolderName name{};
    EXPECT_TRUE(ParseFolderName(Folder(), root / "file" + kSep, name)) << Folder();
}

TEST_F(ExtractionOutput, ExistingFolderOfTheNewNameIsEmptiedAndMadeAnew) {
    PlantAtNextNames(root.Path(), [&](const std::string& p) {
        fs::create_directories(p + kSep + "sub");
        Touch(p + kSep + "old.bin");
        Touch(p + kSep + "sub/older.bin");
    });
    ASSERT_EQ(imp.MakeExtractionFolder(Widen(root.Path()).c_str()), PK_SUCCEED);
    ASSERT_TRUE(fs::is_directory(Folder()));
    EXPECT_TRUE(Entries(Folder()).empty());
}

TEST_F(ExtractionOutput, ExistingFolderWithAReadOnlyFileStaysAndIsUsed) {
    PlantAtNextNames(root.Path(), [&](const std::string& p) {
        fs::create_directory(p);
        Touch(p + kSep + "gone.bin");
        Touch(p + kSep + "kept.bin");
        fs::permissions(p + kSep + "kept.bin", fs::perms::owner_read);
    });
    ASSERT_EQ(imp.MakeExtractionFolder(Widen(root.Path()).c_str()), PK_SUCCEED);
    EXPECT_EQ(Entries(Folder()), std::set<std::string>{"kept.bin"});
    const plat::FileHandle info = imp.CreatePackInfoFile(imp.OutputFolder().c_str());
    EXPECT_NE(info, plat::kInvalidFile);
    plat::CloseFile(info);
}

// Writing into a link of the folder's name would land outside it.
TEST_F(ExtractionOutput, LinkOrFileOfTheNewNameIsNotUsed) {
    fs::create_directory(root / "outside");
    Touch(root / "outside" + kSep + "theirs.bin");
    for (bool link : {false, true}) {
        if (link && !testfs::kCanMakeLinks) GTEST_SKIP() << testfs::kNoLinks;
        const std::string base = root / (link ? "links" : "files");
        fs::create_directory(base);
        PlantAtNextNames(base, [&](const std::string& p) {
            if (link) {
                fs::create_directory_symlink(root / "outside", p);
            } else {
                Touch(p);
            }
        });
        EXPECT_EQ(imp.MakeExtractionFolder(Widen(base).c_str()), PK_ERR_CREATE_DIRECTORY);
        EXPECT_FALSE(fs::is_directory(fs::symlink_status(Folder())));
        EXPECT_EQ(Entries(root / "outside"), std::set<std::string>{"theirs.bin"});
    }
}

TEST_F(ExtractionOutput, DeleteFolderKeepsReadOnlyFilesAndNeverFollowsALink) {
    fs::create_directories(root / "outside");
    Touch(root / "outside" + kSep + "theirs.bin");
    const std::string t = root / "tree";
    fs::create_directories(t + kSep + "sub/deep");
    fs::create_directories(t + kSep + "ro");
    Touch(t + kSep + "a.bin");
    Touch(t + kSep + "sub/b.bin");
    Touch(t + kSep + "sub/deep/c.bin");
    Touch(t + kSep + "ro/gone.bin");
    Touch(t + kSep + "ro/kept.bin");
    fs::permissions(t + kSep + "ro/kept.bin", fs::perms::owner_read);
    if (testfs::kCanMakeLinks) {
        fs::create_directory_symlink(root / "outside", t + kSep + "dirlink");
        fs::create_symlink(root / "outside" + kSep + "theirs.bin", t + kSep + "filelink");
    }

    EXPECT_EQ(imp.DeleteFolder(Widen(t).c_str()), 1);
    EXPECT_EQ(Entries(t), std::set<std::string>{"ro"});
    EXPECT_EQ(Entries(t + kSep + "ro"), std::set<std::string>{"kept.bin"});
    EXPECT_EQ(Entries(root / "outside"), std::set<std::string>{"theirs.bin"});

    fs::permissions(t + kSep + "ro/kept.bin", fs::perms::owner_all);
    EXPECT_EQ(imp.DeleteFolder(Widen(t).c_str()), 1);
    EXPECT_FALSE(fs::exists(t));
    if (!testfs::kCanMakeLinks) GTEST_SKIP() << testfs::kNoLinks;
}

TEST_F(ExtractionOutput, DeleteFolderOfNothingAFileOrALinkDeletesNothing) {
    fs::create_directory(root / "outside");
    Touch(root / "outside" + kSep + "theirs.bin");
    Touch(root / "file");
    std::set<std::string> kept{"file", "outside"};
    if (testfs::kCanMakeLinks) {
        fs::create_directory_symlink(root / "outside", root / "link");
        kept.insert("link");
    }

    EXPECT_EQ(imp.DeleteFolder(nullptr), 1);
    EXPECT_EQ(imp.DeleteFolder(Widen(root / "missing").c_str()), 1);
    EXPECT_EQ(imp.DeleteFolder(Widen(root / "file").c_str()), 1);
    EXPECT_EQ(imp.DeleteFolder(Widen(root / "link").c_str()), 1);
    EXPECT_EQ(Entries(root.Path()), kept);
    EXPECT_EQ(Entries(root / "outside"), std::set<std::string>{"theirs.bin"});
    if (!testfs::kCanMakeLinks) GTEST_SKIP() << testfs::kNoLinks;
}

TEST_F(ExtractionOutput, PackInfoFileFitsA260CharacterPathAndIsTruncated) {
    std::string folder = root.Path();
    while (folder.size() + 101 < 246) folder += kSep + std::string(100, 'f');
    folder += kSep + std::string(246 - folder.size() - 1, 'f');
    ASSERT_EQ(folder.size(), 246u);
    fs::create_directories(folder + kSep + "g");
    Touch(folder + kSep + "PackInfo.csv", "old contents");

    const plat::FileHandle info = imp.CreatePackInfoFile(Widen(folder).c_str());
    ASSERT_NE(info, plat::kInvalidFile);
    plat::CloseFile(info);
    EXPECT_EQ(fs::file_size(folder + kSep + "PackInfo.csv"), 0u);
    EXPECT_EQ(imp.CreatePackInfoFile(Widen(folder + kSep + "g").c_str()), plat::kInvalidFile);
    EXPECT_FALSE(fs::exists(folder + kSep + "g/PackInfo.csv"));
}

// The text fields here are long enough to make a block of over 511 characters.
TEST_F(ExtractionOutput, PackInfoBlocksAreWrittenWholeOneBytePerCharacter) {
    PacketHeader h;
    const std::u16string name = u"PKT_caf\u00E9 \u03A9";
    std::copy(name.begin(), name.end(), h.ProductName);
    std::u16string(u"ZK_R1.0.0").copy(h.pktVersion, 9);
    std::fill_n(h.ProductVersion, 255, u'v');
    std::fill_n(h.PrdAlias, 99, u'a');
    h.pktHighsize = 1;
    h.pktLowsize = 0xABC;
    h.FileCount = -5;
    h.Mode = 0xA14;
    h.IsPreload = 0x10;

    FileRecord big;
    std::u16string(u"BOOT").copy(big.FileID, 4);
    std::u16string(u"boot.img").copy(big.FileName, 8);
    std::fill_n(big.FileVersion, FILE_VERSION_CHARS, u'w');  // no NUL in the field
    big.FileSizeHigh = 1;
    big.FileSizeLow = 0x10;
    big.DataOffsetLow = 0x1A2B3C;
    big.FileFlag = 2;
    FileRecord empty;
    std::u16string(u"NV").copy(empty.FileID, 2);

    const plat::FileHandle info = imp.CreatePackInfoFile(Widen(root.Path()).c_str());
    ASSERT_NE(info, plat::kInvalidFile);
    imp.WritePackInfoHeader(info, h);
    imp.WritePackInfoRecord(info, big);
    imp.WritePackInfoRecord(info, empty);
    plat::CloseFile(info);

    outtest::HeaderBlock hb;
    hb.version = "ZK_R1.0.0";
    hb.name = "PKT_caf\xE9 ?";
    hb.productVersion = std::string(255, 'v');
    hb.alias = std::string(99, 'a');
    hb.high = 1;
    hb.low = 0xABC;
    hb.fileCount = -5;
    hb.mode = 0xA14;
    hb.isPreload = 0x10;
    outtest::RecordBlock rb{"BOOT", "boot.img", std::string(252, 'w'), 2, 0, 0, 0x100000010ull,
                            0x1A2B3C};
    outtest::RecordBlock eb{"NV", "", "", 0, 0, 0, 0, 0};
    const std::string expected = hb.Text() + rb.Text() + eb.Text();

    ASSERT_GT(hb.Text().size(), 511u);
    EXPECT_NE(expected.find("FileSize,0x100000010\n"), std::string::npos);
    EXPECT_NE(expected.find("DataOffset,0x0001A2B3C\n"), std::string::npos);
    EXPECT_NE(expected.find("FileSize,0x000000000\n"), std::string::npos);
    EXPECT_EQ(testpkt::ReadFile(root / "PackInfo.csv"), expected);
}

TEST_F(ExtractionOutput, HoldBackRule) {
    constexpr uint64_t MiB = 1048576;
    const struct {
        int maxDataLength, loadPolicy;
        uint64_t size;
        const char16_t* id;
        bool held;
    } cases[] = {
        {100, 1, 100 * MiB, u"BOOT", true},
        {100, 1, 100 * MiB - 1, u"BOOT", false},
        {100, 2, 100 * MiB, u"BOOT", true},
        {100, 7, 100 * MiB, u"BOOT", true},
        {100, 1, 200 * MiB, u"USERIMG", false},
        {100, 1, 200 * MiB, u"userImg", false},
        {100, 1, 200 * MiB, u"PS", false},
        {100, 1, 200 * MiB, u"ps", false},
        {100, 1, 200 * MiB, u"PSX", true},
        {100, 1, 200 * MiB, u"", true},
        {100, 0, 200 * MiB, u"BOOT", false},
        {0, 1, 200 * MiB, u"BOOT", false},
        {4096, 1, 4096 * MiB - 1, u"BOOT", false},
        {4096, 1, 4096 * MiB, u"BOOT", true},
        {-1, 1, 0xFFFFFFFFull * MiB - 1, u"BOOT", false},  // taken as unsigned
    };
    for (const auto& c : cases) {
        host.Set(c.maxDataLength, c.loadPolicy);
        imp.ReadSettings();
        FileRecord r;
        std::u16string(c.id).copy(r.FileID, FILE_ID_CHARS);
        r.SetFileSize(c.size);
        EXPECT_EQ(imp.IsHeldBack(r), c.held)
            << Narrow(c.id) << " " << c.size << " max " << c.maxDataLength << " policy " << c.loadPolicy;
    }
}

TEST_F(ExtractionOutput, OutputPathsTakeNumberedSuffixesThenFlag) {
    const std::string dir = root.Path() + kSep;
    const std::u16string prefix = Widen(dir);
    auto path = [&](const char16_t* name, bool held) {
        FileRecord r;
        std::u16string(name).copy(r.FileName, FILE_NAME_CHARS);
        return Narrow(imp.MakeOutputPath(prefix, r, held));
    };
    EXPECT_EQ(path(u"nv.bin", false), dir + "nv.bin");
    Touch(dir + "nv.bin");
    EXPECT_EQ(path(u"nv.bin", false), dir + "nv.bin(1)");
    Touch(dir + "nv.bin(1)");
    EXPECT_EQ(path(u"nv.bin", false), dir + "nv.bin(2)");

    EXPECT_EQ(path(u"big.img", true), dir + "big.img.flag");
    Touch(dir + "big.img.flag");
    EXPECT_EQ(path(u"big.img", true), dir + "big.img(1).flag");
    EXPECT_EQ(path(u"big.img", false), dir + "big.img");

    Touch(dir + "boot.img");
    Touch(dir + "boot.img(1).flag");
    EXPECT_EQ(path(u"boot.img", true), dir + "boot.img(2).flag");

    Touch(dir + "PackInfo.csv");
    EXPECT_EQ(path(u"PackInfo.csv", false), dir + "PackInfo.csv(1)");
}

TEST_F(ExtractionOutput, PlaceholderGainsTheHiddenAttributeAndKeepsItsOthers) {
    Touch(root / "a.flag", "");
    Touch(root / "b.flag", "");
    fs::permissions(root / "b.flag", fs::perms::owner_read);
    imp.HidePlaceholder(Widen(root / "a.flag"));
    imp.HidePlaceholder(Widen(root / "b.flag"));
    EXPECT_EQ(outtest::Attributes(root / "a.flag"), plat::kAttrHidden);
    EXPECT_EQ(outtest::Attributes(root / "b.flag"), plat::kAttrHidden | plat::kAttrReadOnly);
}

}  // namespace
