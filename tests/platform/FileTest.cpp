/*
 * Runs the plat file calls on real files in a temporary folder and checks the outcome with the
 * system's own calls or a standard stream where plat alone could hide a mistake. Most tests create
 * a file, close it and open it again, because a handle is made either for writing or for reading.
 * Two ways of reporting run through the tests: opening gives kInvalidFile on failure, while reads
 * and writes return a bool and store the number of bytes moved. A short or empty read at the end
 * of a file counts as success.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/TempFolder.h"
#include "platform/Platform.h"

namespace {

using testfs::TempFolder;
using testfs::Widen;

// Reads the file without plat, so that a fault there can't cover itself up. A file that can't be
// opened gives an empty string, just as an empty one does.
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FileTest : public ::testing::Test {
protected:
    TempFolder tmp;
};

// Starting the write-back is only a hint: whatever the range, and even on a
// handle that isn't one, the file reads back as written.
TEST_F(FileTest, WriteSeekReadAndSize) {
    const std::u16string path = Widen(tmp / "data.bin");
    plat::FileHandle out = plat::CreateForWrite(path.c_str());
    ASSERT_NE(out, plat::kInvalidFile);
    uint32_t moved = 0;
    EXPECT_TRUE(plat::WriteFile(out, "01234", 5, &moved));
    plat::StartWriteBack(out, 0, 5);
    // The cast makes the shift 64 bits wide; shifting a plain int by 40 would be undefined.
    plat::StartWriteBack(out, 3, uint64_t(1) << 40);  // past the end
    EXPECT_TRUE(plat::WriteFile(out, "56789", 5, &moved));
    EXPECT_EQ(moved, 5u);
    EXPECT_TRUE(plat::FlushFile(out));
    plat::CloseFile(out);
    plat::StartWriteBack(plat::kInvalidFile, 0, 5);

    plat::FileHandle in = plat::OpenForRead(path.c_str());
    ASSERT_NE(in, plat::kInvalidFile);
    uint64_t size = 0, position = 0;
    EXPECT_TRUE(plat::GetFileSize(in, &size));
    EXPECT_EQ(size, 10u);
    // Seeking to 4 and then 1 further leaves the position at 5 of 10, so the read below asks for
    // 16 bytes and gets the last 5.
    EXPECT_TRUE(plat::SeekFile(in, 4, plat::SeekFrom::Begin, &position));
    EXPECT_EQ(position, 4u);
    EXPECT_TRUE(plat::SeekFile(in, 1, plat::SeekFrom::Current, &position));
    EXPECT_EQ(position, 5u);
    char buffer[16] = {};
    EXPECT_TRUE(plat::ReadFile(in, buffer, 16, &moved));  // short at the end: not an error
    EXPECT_EQ(moved, 5u);
    EXPECT_EQ(std::string(buffer, 5), "56789");
    // At the end of the file a read still returns true and moves 0 bytes. That is how a caller
    // tells the end from an error.
    EXPECT_TRUE(plat::ReadFile(in, buffer, 4, &moved));
    EXPECT_EQ(moved, 0u);
    EXPECT_TRUE(plat::SeekFile(in, -3, plat::SeekFrom::End, &position));
    EXPECT_EQ(position, 7u);
    // A position before the start of the file is an error and isn't moved up to 0.
    EXPECT_FALSE(plat::SeekFile(in, -1, plat::SeekFrom::Begin, &position));
    plat::CloseFile(in);
}

TEST_F(FileTest, HandlesAreCloseOnExecAndFilesGetModeLessUmask) {
    // The umask belongs to the whole process. It is fixed at 022 for the create alone and put back
    // before the first ASSERT, which could leave the test early. With 022 taken away, 0666 becomes
    // 0644.
    const mode_t mask = ::umask(022);
    const std::u16string path = Widen(tmp / "mode");
    plat::FileHandle out = plat::CreateForWrite(path.c_str());
    ::umask(mask);
    ASSERT_NE(out, plat::kInvalidFile);
    // On this platform the handle is the file descriptor itself, so fcntl can be asked about it.
    // With the flag set, a program started through exec doesn't inherit the file.
    EXPECT_TRUE(::fcntl(static_cast<int>(out), F_GETFD) & FD_CLOEXEC);
    plat::CloseFile(out);
    struct stat st;
    ASSERT_EQ(::stat((tmp / "mode").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    plat::FileHandle in = plat::OpenForRead(path.c_str());
    EXPECT_TRUE(::fcntl(static_cast<int>(in), F_GETFD) & FD_CLOEXEC);
    plat::CloseFile(in);
}

TEST_F(FileTest, CreateTruncatesAndNeverFollowsALink) {
    const std::string target = tmp.Write("target", "keep me");
    const std::string existing = tmp.Write("existing", "old contents");
    ASSERT_EQ(::symlink(target.c_str(), (tmp / "link").c_str()), 0);

    // A link as the last part of the path makes the create fail. Following it would have emptied
    // the target.
    EXPECT_EQ(plat::CreateForWrite(Widen(tmp / "link").c_str()), plat::kInvalidFile);
    EXPECT_EQ(Contents(target), "keep me");

    plat::FileHandle out = plat::CreateForWrite(Widen(existing).c_str());
    ASSERT_NE(out, plat::kInvalidFile);
    plat::CloseFile(out);
    EXPECT_EQ(Contents(existing), "");
}

TEST_F(FileTest, PathsThatCantBeOpened) {
    // Half a surrogate pair has no valid UTF-8 form. Such a path must be refused, not opened under
    // some altered name.
    const std::u16string lone = Widen(tmp / "x") + char16_t(0xD800);
    EXPECT_EQ(plat::OpenForRead(lone.c_str()), plat::kInvalidFile);
    EXPECT_EQ(plat::CreateForWrite(lone.c_str()), plat::kInvalidFile);
    EXPECT_EQ(plat::OpenForRead(Widen(tmp / "missing").c_str()), plat::kInvalidFile);
    EXPECT_EQ(plat::OpenForRead(nullptr), plat::kInvalidFile);
    EXPECT_EQ(plat::OpenForRead(u""), plat::kInvalidFile);
    // Creating a file doesn't create the folders above it.
    EXPECT_EQ(plat::CreateForWrite(Widen(tmp / "no/such/folder").c_str()), plat::kInvalidFile);
}

// A folder would open for reading and a pipe without a peer would block: only
// regular files are opened, and at once.
TEST_F(FileTest, OnlyRegularFilesAreOpened) {
    ASSERT_EQ(::mkdir((tmp / "folder").c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0666), 0);
    for (const char* name : {"folder", "pipe"}) {
        EXPECT_EQ(plat::OpenForRead(Widen(tmp / name).c_str()), plat::kInvalidFile) << name;
        EXPECT_EQ(plat::CreateForWrite(Widen(tmp / name).c_str()), plat::kInvalidFile) << name;
    }
}

TEST_F(FileTest, NonAsciiNamesAreUtf8OnDisk) {
    const std::u16string path = Widen(tmp.Path()) + u"/caf\u00e9";
    plat::FileHandle out = plat::CreateForWrite(path.c_str());
    ASSERT_NE(out, plat::kInvalidFile);
    plat::CloseFile(out);
    // U+00E9 takes two bytes in UTF-8, C3 A9. The name is looked up by these raw bytes, without
    // going through plat's own conversion.
    EXPECT_EQ(::access((tmp / "caf\xc3\xa9").c_str(), F_OK), 0);
}

// The same file by any name that leads to it; another file with the same
// bytes, or a name that leads nowhere, is not.
TEST_F(FileTest, SameFileIsTheOpenFileWhateverItsName) {
    tmp.Write("open.bin", "bytes");
    tmp.Write("copy.bin", "bytes");
    // A hard link is a second name for the same file and a symbolic link leads to it, so both must
    // count as the same. The copy has equal bytes but is a file of its own.
    ASSERT_EQ(::link((tmp / "open.bin").c_str(), (tmp / "hard.bin").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "open.bin").c_str(), (tmp / "soft.bin").c_str()), 0);
    plat::OwnedFile file(plat::OpenForRead(Widen(tmp / "open.bin").c_str()));
    ASSERT_TRUE(file.IsOpen());
    const std::pair<std::string, bool> cases[] = {
        {tmp / "open.bin", true},  {tmp / "hard.bin", true},    {tmp / "soft.bin", true},
        {tmp.Path() + "/./open.bin", true}, {tmp / "copy.bin", false}, {tmp / "missing.bin", false},
        {tmp.Path(), false},
    };
    for (const auto& [path, same] : cases)
        EXPECT_EQ(plat::IsSameFile(file.Get(), Widen(path).c_str()), same) << path;
    EXPECT_FALSE(plat::IsSameFile(file.Get(), nullptr));
    EXPECT_FALSE(plat::IsSameFile(plat::kInvalidFile, Widen(tmp / "open.bin").c_str()));
}

TEST_F(FileTest, FailedReadAndWriteReportWhatMoved) {
    plat::FileHandle in = plat::OpenForRead(Widen(tmp.Write("r", "abc")).c_str());
    // Starting from 99 shows that the failed call itself stores the 0; with 0 to begin with, an
    // untouched variable would pass too.
    uint32_t moved = 99;
    EXPECT_FALSE(plat::WriteFile(in, "x", 1, &moved));  // opened for reading only
    EXPECT_EQ(moved, 0u);
    plat::CloseFile(in);
    plat::FileHandle out = plat::CreateForWrite(Widen(tmp / "w").c_str());
    char buffer[4];
    moved = 99;
    // A handle from CreateForWrite can't be read from, so this read fails even though the buffer
    // and the count are in order.
    EXPECT_FALSE(plat::ReadFile(out, buffer, 4, &moved));
    EXPECT_EQ(moved, 0u);
    plat::CloseFile(out);
    plat::CloseFile(plat::kInvalidFile);  // harmless
}

}  // namespace
