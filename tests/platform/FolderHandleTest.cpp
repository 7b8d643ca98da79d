// Folder handles: created or reused only when this user's own real folder,
// locked against every other load, and everything inside made or deleted
// relative to the open folder, never through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/TempFolder.h"
#include "platform/Platform.h"

namespace {

namespace fs = std::filesystem;
using Result = plat::FolderHandle::Result;
using testfs::TempFolder;
using testfs::Widen;

// Lists the entries directly inside the folder, links under their own names and without entering
// them. A set is used because directory_iterator promises no order. A folder that doesn't exist
// makes it throw, which fails the test.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

class FolderHandleTest : public ::testing::Test {
protected:
    TempFolder tmp;
    std::u16string W(const std::string& name) const { return Widen(tmp / name); }
};

TEST_F(FolderHandleTest, CreatesOrReusesOnlyTheUsersOwnRealFolder) {
    fs::create_directory(tmp / "outside");
    fs::create_directory(tmp / "old");
    fs::create_directory_symlink(tmp / "outside", tmp / "link");
    tmp.Write("file", "x");
    struct Case {
        const char* name;
        Result result;
        bool created;
    };
    // A name taken by a link or a file is Foreign, even though the link leads to a real folder of
    // the same user. For "missing/below" the result is Failed, because only the last folder of a
    // path is made and its parent isn't there.
    const Case cases[] = {
        {"new", Result::Ready, true},
        {"old", Result::Ready, false},
        {"link", Result::Foreign, false},
        {"file", Result::Foreign, false},
        {"missing/below", Result::Failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::FolderHandle folder;
        // Starts as the opposite of the expected value, so a call that forgets to set it is
        // noticed. It is compared only for Ready; for the other results the test asks nothing of
        // it.
        bool created = !c.created;
        EXPECT_EQ(folder.CreateAndLock(W(c.name).c_str(), &created), c.result);
        EXPECT_EQ(folder.IsOpen(), c.result == Result::Ready);
        if (c.result == Result::Ready) {
            EXPECT_EQ(created, c.created);
        }
    }
    EXPECT_TRUE(Names(tmp / "outside").empty());
}

TEST_F(FolderHandleTest, AnotherUsersFolderIsForeign) {
    // Only root may give a folder to another user, so the test is skipped for everyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder another user owns";
    fs::create_directory(tmp / "theirs");
    ASSERT_EQ(::chown((tmp / "theirs").c_str(), 54321, 54321), 0);
    plat::FolderHandle folder;
    EXPECT_EQ(folder.CreateAndLock(W("theirs").c_str(), nullptr), Result::Foreign);
    // A refused folder leaves the handle closed, and creating a file through it fails instead of
    // falling back to some other folder.
    EXPECT_EQ(folder.CreateFile(u"x"), plat::kInvalidFile);
    EXPECT_TRUE(Names(tmp / "theirs").empty());
}

TEST_F(FolderHandleTest, HeldFolderIsLockedForEveryOtherHandleAndProcessUntilClosed) {
    plat::FolderHandle first;
    ASSERT_EQ(first.CreateAndLock(W("f").c_str(), nullptr), Result::Ready);
    plat::FolderHandle second;
    // The lock belongs to the open handle, not to the process: a second handle in the same process
    // is turned away as well.
    EXPECT_EQ(second.CreateAndLock(W("f").c_str(), nullptr), Result::Locked);

    const auto otherProcessSees = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            // The child opens the folder anew with a handle of its own. It leaves through _exit so
            // that no destructors run in it; the copied fixture would otherwise clean up the
            // temporary folder the parent still uses.
            plat::FolderHandle theirs;
            ::_exit(static_cast<int>(theirs.CreateAndLock(W("f").c_str(), nullptr)));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child hands its Result back as its exit status, which works as long as the values
        // fit in the 8 bits that a status keeps.
        return static_cast<Result>(WEXITSTATUS(status));
    };
    EXPECT_EQ(otherProcessSees(), Result::Locked);
    first.Close();
    EXPECT_EQ(otherProcessSees(), Result::Ready);
    // The child's lock ended with the child, so the folder is free again. The handle that was
    // refused earlier can be used for another try.
    EXPECT_EQ(second.CreateAndLock(W("f").c_str(), nullptr), Result::Ready);
}

// The folder swapped for a link after it was opened: files still go into the
// folder that was opened, wherever it now lies, and never through the link.
TEST_F(FolderHandleTest, CreatesInsideTheOpenedFolderAfterItIsSwappedForALink) {
    fs::create_directory(tmp / "outside");
    plat::FolderHandle folder;
    ASSERT_EQ(folder.CreateAndLock(W("f").c_str(), nullptr), Result::Ready);
    fs::rename(tmp / "f", tmp / "moved");
    fs::create_directory_symlink(tmp / "outside", tmp / "f");

    plat::OwnedFile file(folder.CreateFile(u"img.bin"));
    ASSERT_TRUE(file.IsOpen());
    uint32_t moved = 0;
    EXPECT_TRUE(plat::WriteFile(file.Get(), "abc", 3, &moved));
    // Exists looks in the open folder too. The path "f" now leads to the empty folder outside,
    // where the file would not be found.
    EXPECT_TRUE(folder.Exists(u"img.bin"));
    EXPECT_TRUE(Names(tmp / "outside").empty());
    EXPECT_EQ(Names(tmp / "moved"), std::set<std::string>{"img.bin"});
}

TEST_F(FolderHandleTest, NamesThatLeaveTheFolderOrLinksAreRefused) {
    fs::create_directory(tmp / "outside");
    plat::FolderHandle folder;
    ASSERT_EQ(folder.CreateAndLock(W("f").c_str(), nullptr), Result::Ready);
    fs::create_directory(tmp / "f/sub");
    fs::create_symlink(tmp / "outside/target", tmp / "f/link");
    // Names with a separator, the two dot names and the empty name are refused for their form. A
    // backslash counts as a separator although the system would allow it in a name. "link" is well
    // formed and is refused because a link already stands there.
    for (const char16_t* name : {u"../escape", u"sub/x", u"..\\x", u"..", u".", u"", u"link"}) {
        SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
        EXPECT_EQ(folder.CreateFile(name), plat::kInvalidFile);
    }
    EXPECT_FALSE(folder.Exists(u"sub/x"));
    // The link's target was never made, yet the name counts as present: Exists looks at the entry
    // itself and doesn't follow it.
    EXPECT_TRUE(folder.Exists(u"link"));
    // Marking through the link would touch a file outside the folder, so links are refused here as
    // well.
    EXPECT_FALSE(folder.AddHidden(u"link"));
    EXPECT_TRUE(Names(tmp / "outside").empty());
    EXPECT_EQ(Names(tmp / "f"), (std::set<std::string>{"link", "sub"}));
}

TEST_F(FolderHandleTest, DeleteContentsKeepsReadOnlyFilesAndNeverEntersALink) {
    fs::create_directories(tmp / "outside/deep");
    tmp.Write("outside/theirs.bin", "x");
    tmp.Write("outside/deep/theirs.bin", "x");
    fs::create_directories(tmp / "f/sub/empty");
    tmp.Write("f/a.bin", "x");
    tmp.Write("f/sub/b.bin", "x");
    fs::create_directories(tmp / "f/kept");
    tmp.Write("f/kept/ro.bin", "x");
    // Deleting a file needs write permission on its folder, not on the file, so the system would
    // let this one go. DeleteContents has to look at the file's own mode to keep it.
    fs::permissions(tmp / "f/kept/ro.bin", fs::perms::owner_read);
    fs::create_directory_symlink(tmp / "outside", tmp / "f/dirlink");
    fs::create_directory_symlink(tmp / "outside/deep", tmp / "f/sub/deeplink");

    plat::FolderHandle folder;
    ASSERT_EQ(folder.CreateAndLock(W("f").c_str(), nullptr), Result::Ready);
    folder.DeleteContents();
    // "kept" stays because it still holds the read-only file. "sub" goes with all it held: its
    // file, its empty folder and its link. The links are removed as entries, and what they lead to
    // stays whole.
    EXPECT_EQ(Names(tmp / "f"), std::set<std::string>{"kept"});
    EXPECT_EQ(Names(tmp / "f/kept"), std::set<std::string>{"ro.bin"});
    EXPECT_EQ(Names(tmp / "outside"), (std::set<std::string>{"deep", "theirs.bin"}));
    EXPECT_EQ(Names(tmp / "outside/deep"), std::set<std::string>{"theirs.bin"});

    // The whole tree by its path: the same walk, then the folder itself.
    fs::permissions(tmp / "f/kept/ro.bin", fs::perms::owner_all);
    folder.Close();
    plat::DeleteFolderTree(W("f").c_str());
    EXPECT_FALSE(fs::exists(tmp / "f"));
    fs::create_directory_symlink(tmp / "outside", tmp / "g");
    // When the path given is itself a link, neither the link nor the folder behind it is deleted.
    plat::DeleteFolderTree(W("g").c_str());
    EXPECT_TRUE(fs::is_symlink(tmp / "g"));
    EXPECT_EQ(Names(tmp / "outside"), (std::set<std::string>{"deep", "theirs.bin"}));
}

TEST_F(FolderHandleTest, AddHiddenMarksTheFileInside) {
    plat::FolderHandle folder;
    ASSERT_EQ(folder.CreateAndLock(W("f").c_str(), nullptr), Result::Ready);
    // The file is made and its handle dropped in one statement, since AddHidden finds the file by
    // its name inside the open folder.
    plat::OwnedFile(folder.CreateFile(u"p.flag"));
    ASSERT_TRUE(folder.AddHidden(u"p.flag"));
    const DWORD attributes = plat::GetAttributes(W("f/p.flag").c_str());
    // Without extended attributes on this file system the file stays visible.
    if (attributes != plat::kAttrNormal) {
        EXPECT_EQ(attributes, plat::kAttrHidden);
    }
    // A name that isn't in the folder gives false.
    EXPECT_FALSE(folder.AddHidden(u"missing"));
}

}  // namespace
