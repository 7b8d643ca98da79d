/*
 * Checks the platform layer's folder, attribute, search, path status and temp folder calls against
 * real entries on disk. The fixture tests build files, folders and links with TempFolder and raw
 * POSIX calls, pass UTF-16 paths to plat, and compare the answers with what was built or with what
 * stat and getxattr read back. Search drains a FolderSearch into a map for the two tests that
 * compare whole result sets. The temp folder tests work through TMPDIR instead, so each change to
 * it is scoped by TmpdirOverride and has to be in force before GetTempFolder is called.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "common/TempFolder.h"
#include "platform/Platform.h"

namespace {

using testfs::TempFolder;
using testfs::Widen;

// GoogleTest builds a new fixture for each test, so each gets its own TempFolder and names such as
// "file" or "a" can be reused from test to test.
class FolderTest : public ::testing::Test {
protected:
    TempFolder tmp;
    // The returned string is a temporary: W("a").c_str() is valid only until the end of the full
    // expression, so pass it straight to a call and don't keep the pointer.
    std::u16string W(const std::string& name) const { return Widen(tmp / name); }
};

TEST_F(FolderTest, CreateAndRemoveFolders) {
    EXPECT_EQ(plat::CreateFolder(W("a").c_str()), plat::CreateFolderResult::Created);
    EXPECT_EQ(plat::CreateFolder(W("a").c_str()), plat::CreateFolderResult::AlreadyExists);
    tmp.Write("file", "");
    // AlreadyExists covers a plain file of that name too, so this result alone doesn't prove that
    // a folder is there.
    EXPECT_EQ(plat::CreateFolder(W("file").c_str()), plat::CreateFolderResult::AlreadyExists);
    // The parent "no" doesn't exist, and CreateFolder makes a single level, not the chain.
    EXPECT_EQ(plat::CreateFolder(W("no/such").c_str()), plat::CreateFolderResult::Failed);
    EXPECT_TRUE(plat::PathExists(W("a").c_str()));
    tmp.Write("a/inside", "");
    // A folder that still holds a file stays; it goes once the file inside is deleted.
    EXPECT_FALSE(plat::RemoveEmptyFolder(W("a").c_str()));
    EXPECT_TRUE(plat::DeleteFilePath(W("a/inside").c_str()));
    EXPECT_TRUE(plat::RemoveEmptyFolder(W("a").c_str()));
    EXPECT_FALSE(plat::PathExists(W("a").c_str()));
}

TEST_F(FolderTest, DeleteRefusesReadOnlyFilesAndRemovesLinksNotTargets) {
    tmp.Write("ro", "x");
    ASSERT_TRUE(plat::SetAttributes(W("ro").c_str(), plat::kAttrReadOnly));
    // POSIX unlink goes by the permissions of the folder, not of the file, so this refusal has to
    // come from DeleteFilePath's own look at the attribute.
    EXPECT_FALSE(plat::DeleteFilePath(W("ro").c_str()));
    EXPECT_TRUE(plat::PathExists(W("ro").c_str()));
    ASSERT_TRUE(plat::SetAttributes(W("ro").c_str(), plat::kAttrNormal));
    EXPECT_TRUE(plat::DeleteFilePath(W("ro").c_str()));

    ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0777), 0);
    ASSERT_EQ(::symlink((tmp / "dir").c_str(), (tmp / "link").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "gone").c_str(), (tmp / "dangling").c_str()), 0);
    // The target "gone" was never made, so PathExists must look at the link itself and not follow
    // it.
    EXPECT_TRUE(plat::PathExists(W("dangling").c_str()));
    // A link to a folder is deleted as a file is. That "dir" is still there two lines on shows
    // that only the link went, and "dir" itself is refused because it is a real folder.
    EXPECT_TRUE(plat::DeleteFilePath(W("link").c_str()));
    EXPECT_TRUE(plat::DeleteFilePath(W("dangling").c_str()));
    EXPECT_TRUE(plat::PathExists(W("dir").c_str()));
    EXPECT_FALSE(plat::DeleteFilePath(W("dir").c_str()));
    EXPECT_FALSE(plat::DeleteFilePath(W("missing").c_str()));
}

TEST_F(FolderTest, AttributesFromModeAndLinks) {
    tmp.Write("file", "");
    ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0777), 0);
    ASSERT_EQ(::symlink((tmp / "dir").c_str(), (tmp / "link").c_str()), 0);
    EXPECT_EQ(plat::GetAttributes(W("file").c_str()), plat::kAttrNormal);
    EXPECT_EQ(plat::GetAttributes(W("dir").c_str()), plat::kAttrDirectory);
    // The target is a folder, so the directory bit would show here if the link were followed. The
    // other bits are left open.
    EXPECT_EQ(plat::GetAttributes(W("link").c_str()) & plat::kAttrDirectory, 0u);
    EXPECT_EQ(plat::GetAttributes(W("missing").c_str()), plat::kInvalidAttributes);

    ASSERT_TRUE(plat::SetAttributes(W("file").c_str(), plat::kAttrReadOnly));
    struct stat st;
    ASSERT_EQ(::stat((tmp / "file").c_str(), &st), 0);
    // 0222 is the write bit of owner, group and others; read-only clears all three.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(plat::GetAttributes(W("file").c_str()), plat::kAttrReadOnly);
    ASSERT_TRUE(plat::SetAttributes(W("file").c_str(), plat::kAttrNormal));
    ASSERT_EQ(::stat((tmp / "file").c_str(), &st), 0);
    // Going back to normal must restore at least the owner's write bit; what group and others get
    // is not laid down here.
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    EXPECT_FALSE(plat::SetAttributes(W("missing").c_str(), plat::kAttrNormal));
}

TEST_F(FolderTest, HiddenLivesInTheDosAttribXattr) {
    tmp.Write("file", "");
    // The probe sits in the same "user." namespace as the real attribute, so ENOTSUP here means
    // the hidden bit has nowhere to be stored.
    if (::setxattr((tmp / "file").c_str(), "user.probe", "1", 1, 0) != 0 && errno == ENOTSUP) {
        // Without extended attributes a file stays visible and setting hidden is no failure.
        EXPECT_TRUE(plat::SetAttributes(W("file").c_str(), plat::kAttrHidden));
        EXPECT_EQ(plat::GetAttributes(W("file").c_str()), plat::kAttrNormal);
        GTEST_SKIP() << "no extended attributes here";
    }
    ASSERT_TRUE(plat::SetAttributes(W("file").c_str(), plat::kAttrHidden));
    char text[16] = {};
    // getxattr returns the length of the value, 3 for "0x2" stored without a terminator. The
    // zeroed array supplies the NUL that the string comparison needs.
    ASSERT_EQ(::getxattr((tmp / "file").c_str(), "user.DOSATTRIB", text, sizeof text), 3);
    EXPECT_STREQ(text, "0x2");
    EXPECT_EQ(plat::GetAttributes(W("file").c_str()), plat::kAttrHidden);
    ASSERT_TRUE(plat::SetAttributes(W("file").c_str(), plat::kAttrHidden | plat::kAttrReadOnly));
    EXPECT_EQ(plat::GetAttributes(W("file").c_str()), plat::kAttrHidden | plat::kAttrReadOnly);
    // SetAttributes replaces the whole set and doesn't add to it: normal clears both hidden and
    // read-only.
    ASSERT_TRUE(plat::SetAttributes(W("file").c_str(), plat::kAttrNormal));
    EXPECT_EQ(plat::GetAttributes(W("file").c_str()), plat::kAttrNormal);
    // The word as another writer may have left it.
    ASSERT_EQ(::setxattr((tmp / "file").c_str(), "user.DOSATTRIB", "0x22", 4, 0), 0);
    // 0x22 is 0x20 and 0x2 together; only the hidden bit, 0x2, is reported and the other is
    // dropped.
    EXPECT_EQ(plat::GetAttributes(W("file").c_str()), plat::kAttrHidden);
}

// Every entry a search reports, by name.
std::map<std::u16string, plat::FindEntry> Search(const std::u16string& pattern) {
    // Keyed by name, so an entry reported twice counts once: the sizes compared in the tests are
    // counts of distinct names.
    std::map<std::u16string, plat::FindEntry> found;
    plat::FolderSearch search;
    plat::FindEntry entry;
    // First already delivers an entry, so it is stored before Next overwrites it. A First that
    // finds nothing leaves the map empty.
    for (bool more = search.First(pattern.c_str(), entry); more; more = search.Next(entry)) found[entry.name] = entry;
    return found;
}

TEST_F(FolderTest, SearchReportsEveryEntryWithDotAndDotDot) {
    tmp.Write("a.txt", "12345");
    tmp.Write(".hidden", "");
    tmp.Write("b.bin", "");
    ASSERT_EQ(::mkdir((tmp / "sub").c_str(), 0777), 0);
    ASSERT_EQ(::symlink((tmp / "sub").c_str(), (tmp / "sublink").c_str()), 0);
    // "*.*" must find the same as "*", including names without a dot such as "sub".
    for (const char* all : {"/*", "/*.*"}) {
        const auto found = Search(Widen(tmp.Path() + all));
        // Five entries made above, plus "." and "..".
        ASSERT_EQ(found.size(), 7u) << all;
        for (const char16_t* name : {u".", u"..", u"a.txt", u".hidden", u"b.bin", u"sub", u"sublink"})
            EXPECT_EQ(found.count(name), 1u) << all;
        EXPECT_TRUE(found.at(u".").isDirectory);
        EXPECT_TRUE(found.at(u"sub").isDirectory);
        EXPECT_FALSE(found.at(u"sublink").isDirectory);  // never entered as a folder
        EXPECT_EQ(found.at(u"a.txt").size, 5u);
        EXPECT_FALSE(found.at(u"a.txt").isDirectory);
    }
}

TEST_F(FolderTest, SearchWithOtherPatterns) {
    tmp.Write("a.txt", "12345");
    tmp.Write("b.txt", "");
    tmp.Write("c.bin", "");
    const auto txt = Search(W("*.txt"));
    EXPECT_EQ(txt.size(), 2u);
    EXPECT_EQ(txt.count(u"a.txt") + txt.count(u"b.txt"), 2u);
    EXPECT_EQ(Search(W("?.bin")).size(), 1u);
    // No wildcard: that one path, looked up.
    const auto one = Search(W("a.txt"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one.begin()->second.size, 5u);
    EXPECT_TRUE(Search(W("missing")).empty());
    EXPECT_TRUE(Search(W("*.none")).empty());
    EXPECT_TRUE(Search(W("missing/*")).empty());
    EXPECT_TRUE(Search(Widen(tmp.Path() + "/")).empty());

    plat::FolderSearch search;
    plat::FindEntry entry;
    EXPECT_FALSE(search.Next(entry));  // never started
    ASSERT_TRUE(search.First(W("*").c_str(), entry));
    search.Close();
    // The folder had more entries to give after the first, so it is Close that ends the search.
    EXPECT_FALSE(search.Next(entry));
    EXPECT_FALSE(search.First(nullptr, entry));
}

// Names a packet may carry, each with a size of its own, beside decoys that a
// shell-style pattern would match instead ("xa.bin" for "x[ab]*").
TEST_F(FolderTest, SearchTakesAnExistingNameAsItselfWhateverItHolds) {
    // No two sizes are equal, so the size of an entry tells which file was really looked up.
    const std::map<std::string, size_t> files = {{"*", 1000}, {"*.*", 1001}, {"x[ab]*", 12}, {"xa.bin", 5},
                                                 {"a?b", 3},  {"aXb", 4},    {"?", 6},       {"[", 2},
                                                 {"z", 9}};
    for (const auto& [name, size] : files) tmp.Write(name, std::string(size, 'd'));
    struct Case {
        const char* pattern;
        std::set<std::u16string> names;
    };
    // In "x[ab]?*" the '?' takes the literal '*' of the file "x[ab]*" and the final '*' takes
    // nothing. "x[ab].bin" finds nothing, though a shell would match "xa.bin". "a?b" exists and is
    // found alone, while "a?b*" names no file, so its '?' is a wildcard and "aXb" comes too.
    const Case cases[] = {
        // Each existing name is that one entry.
        {"*", {u"*"}}, {"*.*", {u"*.*"}}, {"x[ab]*", {u"x[ab]*"}}, {"a?b", {u"a?b"}}, {"?", {u"?"}},
        {"[", {u"["}},
        // Otherwise '*' and '?' are wildcards and '[' stands for itself.
        {"x[ab]?*", {u"x[ab]*"}}, {"x[ab].bin", {}}, {"[*", {u"["}}, {"xa.???", {u"xa.bin"}},
        {"a?b*", {u"a?b", u"aXb"}}, {"*b*", {u"x[ab]*", u"xa.bin", u"a?b", u"aXb"}},
    };
    for (const Case& c : cases) {
        const auto found = Search(W(c.pattern));
        std::set<std::u16string> names;
        for (const auto& [name, entry] : found) {
            names.insert(name);
            const auto file = files.find(std::string(name.begin(), name.end()));
            // A name not in the table has no size to compare; the comparison of the name sets
            // below catches it.
            if (file != files.end()) {
                EXPECT_EQ(entry.size, file->second) << c.pattern;
            }
        }
        EXPECT_EQ(names, c.names) << c.pattern;
    }
}

TEST_F(FolderTest, PathStatusFollowsLinks) {
    tmp.Write("file", "abc");
    ASSERT_EQ(::symlink((tmp / "file").c_str(), (tmp / "link").c_str()), 0);
    plat::PathStatus status{};
    // Size 3 and isRegular are those of the target, whereas GetAttributes describes the link
    // itself.
    ASSERT_TRUE(plat::QueryPathStatus(W("link").c_str(), status));
    EXPECT_TRUE(status.isRegular);
    EXPECT_EQ(status.size, 3u);
    // The same status object is used again, so the query must also reset isRegular, which the one
    // before set to true.
    ASSERT_TRUE(plat::QueryPathStatus(Widen(tmp.Path()).c_str(), status));
    EXPECT_TRUE(status.isDirectory);
    EXPECT_FALSE(status.isRegular);
    EXPECT_FALSE(plat::QueryPathStatus(W("missing").c_str(), status));
}

// Sets or clears TMPDIR for the scope.
class TmpdirOverride {
public:
    // A null value unsets TMPDIR, while "" sets it to empty. The old value is copied first,
    // because setenv may invalidate the pointer getenv returned.
    explicit TmpdirOverride(const char* value) {
        if (const char* old = std::getenv("TMPDIR")) m_saved = old;
        if (value) ::setenv("TMPDIR", value, 1);
        else ::unsetenv("TMPDIR");
    }
    ~TmpdirOverride() {
        if (m_saved) ::setenv("TMPDIR", m_saved->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
    // Empty when TMPDIR was not set at all, so that the destructor unsets it instead of leaving an
    // empty value.
    std::optional<std::string> m_saved;
};

// Uses the effective user id: "tavrin-1000" for user 1000.
std::string OwnFolderName() { return "tavrin-" + std::to_string(::geteuid()); }

// The shared temp folder is everybody's; the user's own private folder in it is the temp folder.
TEST(TempFolder, IsTheUsersOwnPrivateFolderInTmpdirOrTmp) {
    TempFolder root;
    const std::string own = OwnFolderName();
    // The two bytes are one UTF-8 letter, so TMPDIR has to be decoded and not widened byte by
    // byte.
    const std::string cafe = root / "caf\xc3\xa9";
    ASSERT_EQ(::mkdir(cafe.c_str(), 0777), 0);
    struct Case {
        std::optional<std::string> tmpdir;
        std::string expected;
    };
    // Unset and empty both mean /tmp. Trailing slashes on TMPDIR collapse into one, and the result
    // ends in a slash.
    const Case cases[] = {
        {std::nullopt, "/tmp/" + own + "/"},
        {"", "/tmp/" + own + "/"},
        {root.Path(), root / own + "/"},
        {root.Path() + "//", root / own + "/"},
        {cafe, cafe + "/" + own + "/"},
    };
    for (const Case& c : cases) {
        TmpdirOverride set(c.tmpdir ? c.tmpdir->c_str() : nullptr);
        std::u16string expected;
        ASSERT_TRUE(plat::NarrowToUtf16(c.expected, expected));
        EXPECT_EQ(plat::GetTempFolder(), expected) << c.tmpdir.value_or("(unset)");
        struct stat st;
        // lstat doesn't follow links, so a link in place of the folder would fail the directory
        // check.
        ASSERT_EQ(::lstat(c.expected.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        // Under root the folder was made by this test, so its exact mode is known; the one in /tmp
        // may have been there before.
        if (c.tmpdir && !c.tmpdir->empty()) {
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
}

// A folder of that name that somebody else could write to, or redirect, is no temp folder.
TEST(TempFolder, NoneWhenTheOwnFolderIsNotPrivate) {
    struct Case {
        const char* name;
        std::function<void(const std::string& own, const std::string& elsewhere)> make;
    };
    const Case cases[] = {
        {"group-writable", [](const std::string& own, const std::string&) {
             ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
             // mkdir's mode is cut down by the umask, so the write bit for the group needs a
             // chmod.
             ASSERT_EQ(::chmod(own.c_str(), 0770), 0);
         }},
        {"world-writable", [](const std::string& own, const std::string&) {
             ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(own.c_str(), 01777), 0);
         }},
        {"a link to a private folder", [](const std::string& own, const std::string& elsewhere) {
             ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
             // The target is private in itself, so it is the link that rules this folder out.
             ASSERT_EQ(::symlink(elsewhere.c_str(), own.c_str()), 0);
         }},
        {"a file", [](const std::string& own, const std::string&) {
             std::ofstream(own) << "x";
         }},
        {"another user's", [](const std::string& own, const std::string&) {
             if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder another user owns";
             ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
             ASSERT_EQ(::chown(own.c_str(), 54321, 54321), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        c.make(root / OwnFolderName(), root / "elsewhere");
        TmpdirOverride set(root.Path().c_str());
        EXPECT_EQ(plat::GetTempFolder(), u"");
    }
    // A TMPDIR that doesn't exist gives no temp folder; there is no fallback to /tmp as for an
    // unset one.
    TmpdirOverride missing("/nonexistent-tavrin-temp");
    EXPECT_EQ(plat::GetTempFolder(), u"");
}

TEST(PathSeparator, SlashWritesEitherReads) {
    EXPECT_EQ(plat::kPathSeparator, u'/');
    EXPECT_TRUE(plat::IsPathSeparator(u'/'));
    // A backslash is accepted when a path is read, though kPathSeparator is the slash.
    EXPECT_TRUE(plat::IsPathSeparator(u'\\'));
    EXPECT_FALSE(plat::IsPathSeparator(u':'));
}

}  // namespace
