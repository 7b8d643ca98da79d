// What the Windows backend does that the POSIX one can't: share modes,
// attributes, the temp path's form, abandoned mutexes and folder locks.
#include <gtest/gtest.h>
#include <windows.h>
#undef CreateFile

#include <string>
#include <thread>

#include "common/TempFolder.h"
#include "platform/Platform.h"

namespace {

using testfs::Widen;

std::u16string PathIn(const testfs::TempFolder& t, const std::string& name) { return Widen(t / name); }

TEST(Win32Files, APacketBeingWrittenOpensForNobodyElse) {
    testfs::TempFolder t;
    const std::u16string path = PathIn(t, "new.pkt");
    plat::OwnedFile writer(plat::CreateForWrite(path.c_str()));
    ASSERT_TRUE(writer.IsOpen());
    // Neither a second writer nor a reader: an input equal to the packet is refused.
    EXPECT_EQ(plat::CreateForWrite(path.c_str()), plat::kInvalidFile);
    EXPECT_EQ(plat::OpenForRead(path.c_str()), plat::kInvalidFile);
    EXPECT_TRUE(plat::IsSameFile(writer.Get(), path.c_str()));
    writer.Close();
    plat::OwnedFile reader(plat::OpenForRead(path.c_str()));
    EXPECT_TRUE(reader.IsOpen());
    plat::OwnedFile second(plat::OpenForRead(path.c_str()));
    EXPECT_TRUE(second.IsOpen()) << "readers share";
}

TEST(Win32Files, DevicesAndFoldersAreNoFiles) {
    testfs::TempFolder t;
    const std::u16string folder = Widen(t.Path());
    EXPECT_EQ(plat::OpenForRead(folder.c_str()), plat::kInvalidFile);
    const std::u16string device = PathIn(t, "NUL");
    EXPECT_EQ(plat::CreateForWrite(device.c_str()), plat::kInvalidFile);
}

TEST(Win32Attributes, HiddenAndReadOnlyAreTheSystemsBits) {
    testfs::TempFolder t;
    const std::u16string path = Widen(t.Write("a.bin", "x"));
    constexpr DWORD kMeant = plat::kAttrHidden | plat::kAttrReadOnly | plat::kAttrDirectory;
    ASSERT_TRUE(plat::SetAttributes(path.c_str(), plat::kAttrHidden));
    EXPECT_EQ(plat::GetAttributes(path.c_str()) & kMeant, plat::kAttrHidden);
    EXPECT_EQ(::GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.c_str())) & FILE_ATTRIBUTE_HIDDEN,
              DWORD(FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(plat::SetAttributes(path.c_str(), plat::kAttrReadOnly));
    EXPECT_FALSE(plat::DeleteFilePath(path.c_str())) << "a read-only file is not deleted";
    EXPECT_TRUE(plat::PathExists(path.c_str()));
    ASSERT_TRUE(plat::SetAttributes(path.c_str(), plat::kAttrNormal));
    EXPECT_TRUE(plat::DeleteFilePath(path.c_str()));
}

TEST(Win32Folders, DeletingATreeLeavesAReadOnlyFileAndTheFoldersAboveIt) {
    testfs::TempFolder t;
    const std::string tree = t / "tree";
    ASSERT_TRUE(::CreateDirectoryA(tree.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryA((tree + "\\keep").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryA((tree + "\\gone").c_str(), nullptr));
    t.Write("tree\\gone\\a.bin", "a");
    const std::u16string locked = Widen(t.Write("tree\\keep\\ro.bin", "r"));
    ASSERT_TRUE(plat::SetAttributes(locked.c_str(), plat::kAttrReadOnly));
    plat::DeleteFolderTree(Widen(tree).c_str());
    EXPECT_TRUE(plat::PathExists(locked.c_str()));
    EXPECT_FALSE(plat::PathExists(Widen(tree + "\\gone").c_str()));
    plat::SetAttributes(locked.c_str(), plat::kAttrNormal);
}

TEST(Win32Folders, TheTempPathIsTheSystemsWithItsTrailingBackslash) {
    testfs::TempFolder t;
    ASSERT_TRUE(::SetEnvironmentVariableA("TMP", t.Path().c_str()));
    const std::u16string temp = plat::GetTempFolder();
    ::SetEnvironmentVariableA("TMP", nullptr);
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), u'\\');
    EXPECT_EQ(temp, Widen(t.Path() + "\\"));
}

TEST(Win32Folders, ASearchOfADriveRootFindsItsEntries) {
    plat::FolderSearch search;
    plat::FindEntry entry{};
    EXPECT_TRUE(search.First(u"C:\\*", entry));
    plat::PathStatus status{};
    ASSERT_TRUE(plat::QueryPathStatus(u"C:\\", status));
    EXPECT_TRUE(status.isDirectory);
}

TEST(Win32Folders, AFolderHeldByOneLoadIsLockedForTheNext) {
    testfs::TempFolder t;
    const std::u16string path = PathIn(t, "_DLFiles_1_2_3");
    plat::FolderHandle first;
    bool created = false;
    ASSERT_EQ(first.CreateAndLock(path.c_str(), &created), plat::FolderHandle::Result::Ready);
    EXPECT_TRUE(created);
    plat::FolderHandle second;
    EXPECT_EQ(second.CreateAndLock(path.c_str(), &created), plat::FolderHandle::Result::Locked);
    EXPECT_FALSE(plat::RemoveEmptyFolder(path.c_str())) << "nobody removes or swaps it meanwhile";
    plat::OwnedFile file(first.CreateFile(u"a.bin"));
    EXPECT_TRUE(file.IsOpen());
    file.Close();
    EXPECT_TRUE(first.Exists(u"a.bin"));
    EXPECT_TRUE(first.AddHidden(u"a.bin"));
    EXPECT_EQ(plat::GetAttributes(PathIn(t, "_DLFiles_1_2_3\\a.bin").c_str()) & plat::kAttrHidden, plat::kAttrHidden);
    for (const char16_t* bad : {u"a\\b", u"a/b", u"a:b", u"..", u""})
        EXPECT_EQ(first.CreateFile(bad), plat::kInvalidFile) << std::string(bad, bad + plat::WideLength(bad));
    first.DeleteContents();
    EXPECT_FALSE(first.Exists(u"a.bin"));
    first.Close();
    EXPECT_EQ(second.CreateAndLock(path.c_str(), &created), plat::FolderHandle::Result::Ready);
    EXPECT_FALSE(created);
}

TEST(Win32Folders, AFileOfTheFoldersNameIsForeign) {
    testfs::TempFolder t;
    const std::u16string path = Widen(t.Write("_DLFiles_4_5_6", "not a folder"));
    plat::FolderHandle folder;
    bool created = true;
    EXPECT_EQ(folder.CreateAndLock(path.c_str(), &created), plat::FolderHandle::Result::Foreign);
    EXPECT_FALSE(folder.IsOpen());
}

TEST(Win32Mutex, AThreadThatEndsHoldingTheMutexAbandonsIt) {
    plat::NamedMutex* mutex = plat::CreateNamedMutex(u"TavrinTestAbandon");
    ASSERT_NE(mutex, nullptr);
    std::thread([&] {
        plat::NamedMutex* own = plat::CreateNamedMutex(u"TavrinTestAbandon");
        EXPECT_EQ(plat::WaitNamedMutex(own), plat::MutexWait::Acquired);
        plat::CloseNamedMutex(own);
    }).join();
    EXPECT_EQ(plat::WaitNamedMutex(mutex), plat::MutexWait::Abandoned);
    EXPECT_TRUE(plat::ReleaseNamedMutex(mutex));
    EXPECT_FALSE(plat::ReleaseNamedMutex(mutex)) << "no longer its owner";
    EXPECT_EQ(plat::CreateNamedMutex(u""), nullptr);
    plat::CloseNamedMutex(mutex);
}

TEST(Win32Text, EightBitTextIsTheAnsiCodePage) {
    std::string narrow;
    EXPECT_TRUE(plat::Utf16ToNarrow(u"plain", narrow));
    EXPECT_EQ(narrow, "plain");
    std::u16string wide;
    EXPECT_TRUE(plat::NarrowToUtf16("plain", wide));
    EXPECT_EQ(wide, u"plain");
    // A character the code page lacks is no conversion (unless it is UTF-8).
    if (::GetACP() != CP_UTF8) {
        EXPECT_FALSE(plat::Utf16ToNarrow(u"\u4E2D", narrow));
    }
}

TEST(Win32System, GranularityAndModulePathComeFromTheSystem) {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    EXPECT_EQ(plat::AllocationGranularity(), info.dwAllocationGranularity);
    std::u16string path;
    ASSERT_TRUE(plat::GetModulePath(path));
    EXPECT_NE(path.find(u".exe"), std::u16string::npos);
    EXPECT_NE(path.find(u'\\'), std::u16string::npos);
}

}  // namespace
