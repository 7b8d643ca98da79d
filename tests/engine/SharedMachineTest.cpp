// Loads on a machine shared with others: another user, another process or
// another load must never redirect a write, read into the extraction folder,
// or make a load delete or reuse what isn't its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/FakeHost.h"
#include "common/PacketWriter.h"
#include "common/TempFolder.h"
#include "engine/OutputTestUtil.h"
#include "engine/TavrinImp.h"

namespace fs = std::filesystem;
using outtest::Entries;
using outtest::Hex;
using outtest::Narrow;
using testfs::Widen;

namespace {

using Names = std::set<std::string>;
const Names kSampleFiles = {"ABC.xml", "PackInfo.csv", "boot.img", "nv.bin"};

class SharedMachine : public ::testing::Test {
protected:
    testfs::TempFolder root;
    const std::string packet = root / "packet.bin";
    const std::string base = root / "out";
    fake::Host host;
    CTavrinImp imp{&host.record};
    PacketHeader header;
    FileRecord* records = nullptr;

    void SetUp() override {
        fs::create_directory(base);
        testpkt::WriteFile(packet, testpkt::Packet::Sample().Bytes());
    }
    void TearDown() override { imp.FreeBuffer(records); }

    PK_ERROR_CODE Load(const TvChar* baseFolder) {
        EXPECT_EQ(imp.Open(Widen(packet).c_str(), 1), 1);
        const PK_ERROR_CODE rc = imp.LoadPacket(baseFolder, &header, &records, 0);
        imp.Close();
        return rc;
    }
    PK_ERROR_CODE Load() { return Load(Widen(base).c_str()); }
    std::string Folder() const { return Narrow(imp.OutputFolder()); }

    // Every name the next load of this thread can form within the next
    // `ticks` milliseconds.
    std::vector<std::string> NextNames(DWORD ticks) const {
        const std::string head = base + "/_DLFiles_" + Hex(plat::CurrentThreadId()) + "_";
        const std::string tail = "_" + Hex(g_nFolderCounter.load());
        std::vector<std::string> names;
        const DWORD now = plat::TickCount();
        for (DWORD t = now; t != now + ticks; ++t) names.push_back(head + Hex(t) + tail);
        return names;
    }
};

// The extraction folder swapped for a link to somewhere else while the load
// writes into it: every file still lands in the folder the load made.
TEST_F(SharedMachine, FolderSwappedForALinkMidLoadWritesNothingThroughTheLink) {
    fs::create_directory(root / "outside");
    bool swapped = false;
    host.progress.onNotify = [&](int kind, int) {
        if (kind != PROGRESS_STEP || swapped) return;
        const fs::path folder = *fs::directory_iterator(base);
        fs::rename(folder, root / "moved");
        fs::create_directory_symlink(root / "outside", folder);
        swapped = true;
    };
    EXPECT_EQ(Load(), PK_SUCCEED);
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(Entries(root / "outside").empty());
    EXPECT_EQ(Entries(root / "moved"), kSampleFiles);
}

// A name whose folder another live load holds (in this process or any other)
// is passed over: the load takes the next name and leaves that folder alone.
TEST_F(SharedMachine, NameHeldByAnotherLiveLoadIsPassedOverAndLeftAlone) {
    std::vector<std::unique_ptr<plat::FolderHandle>> held;
    const std::vector<std::string> names = NextNames(300);
    for (const std::string& name : names) {
        held.push_back(std::make_unique<plat::FolderHandle>());
        ASSERT_EQ(held.back()->CreateAndLock(Widen(name).c_str(), nullptr),
                  plat::FolderHandle::Result::Ready);
        testpkt::WriteFile(name + "/theirs.bin", "in use");
    }
    ASSERT_EQ(Load(), PK_SUCCEED);
    EXPECT_EQ(std::count(names.begin(), names.end(), Folder()), 0) << Folder();
    EXPECT_EQ(Entries(Folder()), kSampleFiles);
    for (const std::string& name : names) {
        ASSERT_EQ(testpkt::ReadFile(name + "/theirs.bin"), "in use") << name;
    }
}

// Folders that another user made at the names the load will form are never
// written into or emptied: the load fails with nothing written.
TEST_F(SharedMachine, AnotherUsersFoldersAtTheNextNamesAreNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make folders another user owns";
    const std::vector<std::string> names = NextNames(1000);
    for (const std::string& name : names) {
        fs::create_directory(name);
        testpkt::WriteFile(name + "/theirs.bin", "planted");
        ASSERT_EQ(::chown(name.c_str(), 54321, 54321), 0);
    }
    EXPECT_EQ(Load(), PK_ERR_CREATE_DIRECTORY);
    for (const std::string& name : names) {
        ASSERT_EQ(Entries(name), Names{"theirs.bin"}) << name;
    }
}

// Without a base folder the load lies in the user's private temp folder: a
// user who shares the temp folder can neither read nor plant anything there.
TEST_F(SharedMachine, AnotherUserCantReachALoadInTheTempFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string shared = root / "shared-tmp";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    outtest::EnvVar tmp("TMPDIR", shared);
    ASSERT_EQ(Load(nullptr), PK_SUCCEED);
    const std::string own = shared + "/tavrin-" + std::to_string(::geteuid());
    ASSERT_EQ(Folder().rfind(own + "/_DLFiles_", 0), 0u) << Folder();

    const pid_t child = ::fork();
    if (child == 0) {
        int failures = 0;
        if (::setresgid(54321, 54321, 54321) != 0 || ::setresuid(54321, 54321, 54321) != 0) ::_exit(99);
        struct stat st;
        if (::stat((Folder() + "/boot.img").c_str(), &st) == 0) ++failures;
        if (::mkdir((own + "/_DLFiles_planted").c_str(), 0777) == 0) ++failures;
        if (::open((own + "/planted").c_str(), O_WRONLY | O_CREAT, 0666) >= 0) ++failures;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 99) << "could not become another user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Entries(Folder()), kSampleFiles);
}

}  // namespace
