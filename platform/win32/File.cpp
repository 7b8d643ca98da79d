// File handles are Win32 file handles. A packet file, input or output, is
// shared for reading only: while one is open for writing, nobody opens it
// again, for writing or for reading.
#include "platform/common/Backend.h"
#include "platform/win32/Win32.h"

namespace plat {

namespace win32 {

HANDLE OpenDiskFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    const HANDLE handle =
        ::CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        ::CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

std::wstring Join(std::wstring_view folder, std::wstring_view name) {
    std::wstring path(folder);
    path += L'\\';
    path += name;
    return path;
}

}  // namespace win32

using win32::FromHandle;
using win32::ToHandle;
using win32::Wide;

FileHandle OpenForRead(const TvChar* path) {
    if (!path) return kInvalidFile;
    return FromHandle(win32::OpenDiskFile(Wide(path), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
}

FileHandle backend::CreateForWrite(const TvChar* path) {
    if (!path) return kInvalidFile;
    // A link already there is neither followed nor overwritten.
    const DWORD existing = ::GetFileAttributesW(Wide(path));
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_REPARSE_POINT)) return kInvalidFile;
    return FromHandle(win32::OpenDiskFile(Wide(path), GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                                          FILE_FLAG_OPEN_REPARSE_POINT));
}

bool backend::Read(FileHandle file, void* buffer, uint32_t n, uint32_t* moved) {
    uint32_t done = 0;
    bool ok = true;
    while (done < n) {
        DWORD got = 0;
        if (!::ReadFile(ToHandle(file), static_cast<char*>(buffer) + done, n - done, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        done += got;
    }
    if (moved) *moved = done;
    return ok;
}

bool backend::Write(FileHandle file, const void* buffer, uint32_t n, uint32_t* moved) {
    uint32_t done = 0;
    bool ok = true;
    while (done < n) {
        DWORD put = 0;
        if (!::WriteFile(ToHandle(file), static_cast<const char*>(buffer) + done, n - done, &put, nullptr) ||
            put == 0) {
            ok = false;
            break;
        }
        done += put;
    }
    if (moved) *moved = done;
    return ok;
}

bool SeekFile(FileHandle file, int64_t offset, SeekFrom from, uint64_t* newPosition) {
    const DWORD method = from == SeekFrom::Begin ? FILE_BEGIN : from == SeekFrom::Current ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!::SetFilePointerEx(ToHandle(file), distance, &position, method)) return false;
    if (newPosition) *newPosition = static_cast<uint64_t>(position.QuadPart);
    return true;
}

bool GetFileSize(FileHandle file, uint64_t* size) {
    LARGE_INTEGER length;
    if (!::GetFileSizeEx(ToHandle(file), &length)) return false;
    if (size) *size = static_cast<uint64_t>(length.QuadPart);
    return true;
}

bool FlushFile(FileHandle file) { return ::FlushFileBuffers(ToHandle(file)) != 0; }

// The system has no request to start a range's write-back without waiting.
void StartWriteBack(FileHandle, uint64_t, uint64_t) {}

void CloseFile(FileHandle file) {
    if (file != kInvalidFile) ::CloseHandle(ToHandle(file));
}

bool IsSameFile(FileHandle file, const TvChar* path) {
    if (file == kInvalidFile || !path) return false;
    // Asking for attributes only never meets a sharing violation, so the
    // packet being written can be compared too.
    const HANDLE other = ::CreateFileW(Wide(path), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    const bool same = ::GetFileInformationByHandle(ToHandle(file), &a) && ::GetFileInformationByHandle(other, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    ::CloseHandle(other);
    return same;
}

}  // namespace plat
