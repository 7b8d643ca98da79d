// The table of file operations that tests put in front of the system's, and
// the faults they arm with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/FileFaults.h"
#include "common/TempFolder.h"
#include "platform/Platform.h"

namespace {

namespace fs = std::filesystem;
using faults::FailAfter;
using faults::Op;

// gtest builds a new fixture object for each test, so each one works in its own temporary folder.
// Armed faults are not part of that object: FailAfter takes nothing to keep them in, so a fault
// that has not struck would carry over into the next test if TearDown didn't disarm it.
class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override {
        root = tmp.Path();
        path = (root / "f.bin").u16string();
    }
    void TearDown() override { faults::DisarmAll(); }
    testfs::TempFolder tmp;
    fs::path root;
    std::u16string path;
};

TEST_F(FaultInjection, TheNthCallFailsOnceAndOnlyIt) {
    // The count starts at the arming and covers one kind of operation. With 2, the first write
    // passes, the second fails and the third passes again, so "ab" and "ef" reach the file and
    // "cd" doesn't.
    FailAfter(Op::Write, 2);
    plat::FileHandle f = plat::CreateForWrite(path.c_str());
    ASSERT_NE(f, plat::kInvalidFile);
    uint32_t moved = 99;
    EXPECT_TRUE(plat::WriteFile(f, "ab", 2, &moved));
    EXPECT_FALSE(plat::WriteFile(f, "cd", 2, &moved));
    // A failed call must still store 0 in moved rather than leave the earlier value there, so that
    // callers can add it up without looking at the result first.
    EXPECT_EQ(moved, 0u);
    EXPECT_TRUE(plat::WriteFile(f, "ef", 2, &moved));
    plat::CloseFile(f);
    EXPECT_EQ(fs::file_size(root / "f.bin"), 4u);  // the failed write wrote nothing

    FailAfter(Op::Read, 1);
    f = plat::OpenForRead(path.c_str());
    ASSERT_NE(f, plat::kInvalidFile);
    char buf[4] = {};
    EXPECT_FALSE(plat::ReadFile(f, buf, 4, &moved));
    EXPECT_EQ(moved, 0u);
    // The fault strikes before the file position moves: the next read on the same handle still
    // starts at the beginning and gets all four bytes.
    EXPECT_TRUE(plat::ReadFile(f, buf, 4, &moved));
    EXPECT_EQ(std::string(buf, moved), "abef");
    plat::CloseFile(f);

    FailAfter(Op::Create, 1);
    EXPECT_EQ(plat::CreateForWrite((root / "g.bin").u16string().c_str()), plat::kInvalidFile);
    // The armed create fails without making the file, so no empty g.bin may be left behind. The
    // fault is then used up and the same path can be created.
    EXPECT_FALSE(fs::exists(root / "g.bin"));
    f = plat::CreateForWrite((root / "g.bin").u16string().c_str());
    EXPECT_NE(f, plat::kInvalidFile);
    plat::CloseFile(f);
}

TEST_F(FaultInjection, AShortWriteReportsEveryByteMoved) {
    // LieShort makes the call claim full success: it returns true and reports 6 bytes, while 3
    // reach the file. The size on disk is the one thing here that gives it away.
    FailAfter(Op::Write, 1, faults::Strike::LieShort);
    plat::FileHandle f = plat::CreateForWrite(path.c_str());
    ASSERT_NE(f, plat::kInvalidFile);
    uint32_t moved = 0;
    EXPECT_TRUE(plat::WriteFile(f, "abcdef", 6, &moved));
    EXPECT_EQ(moved, 6u);
    plat::CloseFile(f);
    EXPECT_EQ(fs::file_size(root / "f.bin"), 3u);
}

TEST_F(FaultInjection, DisarmedAndOtherOperationsAreUntouched) {
    FailAfter(Op::Write, 1);
    // A count of 0 disarms the operation. Without this line the fault armed just above would
    // strike the first write below.
    FailAfter(Op::Write, 0);
    FailAfter(Op::Read, 2);  // armed for reads only
    plat::FileHandle f = plat::CreateForWrite(path.c_str());
    ASSERT_NE(f, plat::kInvalidFile);
    uint32_t moved = 0;
    EXPECT_TRUE(plat::WriteFile(f, "x", 1, &moved));
    plat::CloseFile(f);
    EXPECT_TRUE(faults::FaultPending(Op::Read));
    f = plat::OpenForRead(path.c_str());
    char c = 0;
    EXPECT_TRUE(plat::ReadFile(f, &c, 1, &moved));
    EXPECT_TRUE(faults::FaultPending(Op::Read));
    // The file holds one byte, so an ordinary second read would succeed with 0 bytes moved at the
    // end of the file. A false result can therefore come only from the armed fault.
    EXPECT_FALSE(plat::ReadFile(f, &c, 1, &moved));
    EXPECT_FALSE(faults::FaultPending(Op::Read));
    plat::CloseFile(f);
}

// Every create, read and write goes through the table in place; putting none
// back gives the system's own.
TEST_F(FaultInjection, TheTableInPlaceTakesEveryCallUntilReplaced) {
    // The table holds plain function pointers, and only lambdas that capture nothing convert to
    // those, so the counter has to be static for them to reach it.
    static int calls = 0;
    static const plat::FileOperations counting = {
        [](const TvChar* p) {
            ++calls;
            // The lambdas forward to the system's table itself. Going through plat::CreateForWrite
            // would lead back to the table in place, which is this one, and never end.
            return plat::SystemFileOperations().createForWrite(p);
        },
        [](const plat::FolderHandle& folder, std::u16string_view name) {
            ++calls;
            return plat::SystemFileOperations().createInFolder(folder, name);
        },
        [](plat::FileHandle file, void* buffer, uint32_t n, uint32_t* moved) {
            ++calls;
            return plat::SystemFileOperations().read(file, buffer, n, moved);
        },
        [](plat::FileHandle file, const void* buffer, uint32_t n, uint32_t* moved) {
            ++calls;
            return plat::SystemFileOperations().write(file, buffer, n, moved);
        }};
    // A static keeps its value when the test is repeated in the same process, so the count is set
    // back here.
    calls = 0;
    EXPECT_EQ(plat::SetFileOperations(&counting), &plat::SystemFileOperations());
    plat::FileHandle f = plat::CreateForWrite(path.c_str());
    uint32_t moved = 0;
    EXPECT_TRUE(plat::WriteFile(f, "ab", 2, &moved));
    plat::CloseFile(f);
    f = plat::OpenForRead(path.c_str());
    char buf[2];
    EXPECT_TRUE(plat::ReadFile(f, buf, 2, &moved));
    // The three are the create, the write and the read. Opening for reading and closing have no
    // entry in the table and add nothing.
    EXPECT_EQ(calls, 3);
    plat::FolderHandle folder;
    ASSERT_EQ(folder.CreateAndLock((root / "f").u16string().c_str(), nullptr),
              plat::FolderHandle::Result::Ready);
    // The unnamed OwnedFile is gone at the end of the statement. A create inside a folder has its
    // own entry in the table and makes the fourth call.
    plat::OwnedFile(folder.CreateFile(u"x"));
    EXPECT_EQ(calls, 4);

    EXPECT_EQ(plat::SetFileOperations(nullptr), &counting);
    // The handle was opened while the other table was in place and goes on working after the
    // change, since a table holds functions and no state of the open files.
    EXPECT_TRUE(plat::ReadFile(f, buf, 2, &moved));
    EXPECT_EQ(calls, 4);
    plat::CloseFile(f);
}

}  // namespace
