// File handles are file descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/common/Backend.h"
#include "platform/posix/Posix.h"

namespace plat {

namespace {

int Fd(FileHandle file) { return static_cast<int>(file); }

// Only a regular file is ever opened, as on the system the format comes from:
// a folder would open for reading here, and a pipe or device could block the
// call for good (hence O_NONBLOCK until the file is known to be regular).
FileHandle Open(const TvChar* path, int flags) {
    std::string native;
    if (!posix::NativePath(path, native)) return kInvalidFile;
    int fd;
    do {
        fd = ::open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    return posix::OnlyRegular(fd);
}

}  // namespace

namespace posix {

FileHandle OnlyRegular(int fd) {
    if (fd < 0) return kInvalidFile;
    struct stat st;
    const int status = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return kInvalidFile;
    }
    return fd;
}

}  // namespace posix

FileHandle backend::CreateForWrite(const TvChar* path) {
    return Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
}

bool backend::Read(FileHandle file, void* buffer, uint32_t n, uint32_t* moved) {
    uint32_t done = 0;
    bool ok = true;
    while (done < n) {
        const ssize_t r = ::read(Fd(file), static_cast<char*>(buffer) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            ok = false;
            break;
        }
        if (r == 0) break;
        done += static_cast<uint32_t>(r);
    }
    if (moved) *moved = done;
    return ok;
}

bool backend::Write(FileHandle file, const void* buffer, uint32_t n, uint32_t* moved) {
    uint32_t done = 0;
    bool ok = true;
    while (done < n) {
        const ssize_t r = ::write(Fd(file), static_cast<const char*>(buffer) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ok = false;
            break;
        }
        done += static_cast<uint32_t>(r);
    }
    if (moved) *moved = done;
    return ok;
}

FileHandle OpenForRead(const TvChar* path) { return Open(path, O_RDONLY); }

bool SeekFile(FileHandle file, int64_t offset, SeekFrom from, uint64_t* newPosition) {
    const int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(Fd(file), static_cast<off_t>(offset), whence);
    if (pos < 0) return false;
    if (newPosition) *newPosition = static_cast<uint64_t>(pos);
    return true;
}

bool GetFileSize(FileHandle file, uint64_t* size) {
    struct stat st;
    if (::fstat(Fd(file), &st) != 0) return false;
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool FlushFile(FileHandle file) { return ::fsync(Fd(file)) == 0; }

// Only a hint: whatever it can't start, the flush at the end still writes.
void StartWriteBack(FileHandle file, uint64_t offset, uint64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(Fd(file), off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
    (void)offset;
    (void)length;
#endif
}

void CloseFile(FileHandle file) {
    if (file != kInvalidFile) ::close(Fd(file));
}

// Running out of memory must not pass for "another file", so it throws.
bool IsSameFile(FileHandle file, const TvChar* path) {
    std::string native;
    if (file == kInvalidFile || !path || !Utf16ToNarrow(std::u16string_view(path, WideLength(path)), native))
        return false;
    struct stat open;
    struct stat named;
    return ::fstat(Fd(file), &open) == 0 && ::stat(native.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

}  // namespace plat
