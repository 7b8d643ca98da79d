// Folders, attributes, the find-first/find-next search and extraction folders.
#include <new>

#include "platform/win32/Win32.h"

namespace plat {

using win32::FromWide;
using win32::Join;
using win32::Wide;

namespace {

bool IsDotEntry(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Empties folder as far as it can; false when something stays. A link, to a
// folder or a file, is removed itself and never entered.
bool DeleteInside(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(Join(folder, L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool all = true;
    do {
        if (IsDotEntry(found.cFileName)) continue;
        const std::wstring child = Join(folder, found.cFileName);
        const DWORD attributes = found.dwFileAttributes;
        bool gone;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            gone = (IsLink(attributes) || DeleteInside(child)) && ::RemoveDirectoryW(child.c_str());
        } else {
            // A read-only file is refused here, as everywhere.
            gone = ::DeleteFileW(child.c_str()) != 0;
        }
        all = all && gone;
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return all;
}

}  // namespace

bool PathExists(const TvChar* path) { return path && ::GetFileAttributesW(Wide(path)) != INVALID_FILE_ATTRIBUTES; }

CreateFolderResult CreateFolder(const TvChar* path) {
    if (!path) return CreateFolderResult::Failed;
    if (::CreateDirectoryW(Wide(path), nullptr)) return CreateFolderResult::Created;
    return ::GetLastError() == ERROR_ALREADY_EXISTS ? CreateFolderResult::AlreadyExists : CreateFolderResult::Failed;
}

bool RemoveEmptyFolder(const TvChar* path) { return path && ::RemoveDirectoryW(Wide(path)); }

bool DeleteFilePath(const TvChar* path) { return path && ::DeleteFileW(Wide(path)); }

DWORD GetAttributes(const TvChar* path) {
    if (!path) return kInvalidAttributes;
    return ::GetFileAttributesW(Wide(path));
}

bool SetAttributes(const TvChar* path, DWORD attributes) {
    return path && ::SetFileAttributesW(Wide(path), attributes);
}

bool QueryPathStatus(const TvChar* path, PathStatus& status) {
    if (!path) return false;
    // Opened for attributes only, links followed, folders included.
    const HANDLE handle = ::CreateFileW(Wide(path), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(handle, &info) != 0;
    const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK;
    ::CloseHandle(handle);
    if (!ok) return false;
    status.isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.isRegular = disk && !status.isDirectory;
    status.size = status.isRegular ? (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow : 0;
    return true;
}

// ---- Folder search ------------------------------------------------------

struct FolderSearch::State {
    HANDLE search = INVALID_HANDLE_VALUE;
    std::wstring folder;  // with its trailing separator, or empty
    ~State() {
        if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
    }
};

namespace {

// The size of a link to a file is that file's, as reading the link reads it.
uint64_t TargetSize(const std::wstring& path) {
    const HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    LARGE_INTEGER size;
    const bool ok = ::GetFileSizeEx(handle, &size) != 0;
    ::CloseHandle(handle);
    return ok ? static_cast<uint64_t>(size.QuadPart) : 0;
}

void FillEntry(const std::wstring& folder, const WIN32_FIND_DATAW& found, FindEntry& entry) {
    entry.name.assign(FromWide(found.cFileName));
    const DWORD attributes = found.dwFileAttributes;
    entry.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(attributes);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        entry.size = 0;
    else if (IsLink(attributes))
        entry.size = TargetSize(folder + found.cFileName);
    else
        entry.size = (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

}  // namespace

FolderSearch::FolderSearch() = default;
FolderSearch::~FolderSearch() = default;

void FolderSearch::Close() { m_state.reset(); }

// Running out of memory is not "no match": std::bad_alloc passes to the
// caller, whose operation turns it into its own result code.
bool FolderSearch::First(const TvChar* pattern, FindEntry& entry) {
    Close();
    if (!pattern) return false;
    auto state = std::make_unique<State>();
    const std::wstring text = Wide(pattern);
    const size_t cut = text.find_last_of(L"\\/");
    if (cut != std::wstring::npos) state->folder = text.substr(0, cut + 1);
    WIN32_FIND_DATAW found;
    state->search = ::FindFirstFileW(text.c_str(), &found);
    if (state->search == INVALID_HANDLE_VALUE) return false;
    FillEntry(state->folder, found, entry);
    m_state = std::move(state);
    return true;
}

bool FolderSearch::Next(FindEntry& entry) {
    if (!m_state) return false;
    WIN32_FIND_DATAW found;
    if (!::FindNextFileW(m_state->search, &found)) return false;
    FillEntry(m_state->folder, found, entry);
    return true;
}

// ---- Temp folder ----------------------------------------------------------

std::u16string GetTempFolder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return std::u16string();
    try {
        return std::u16string(FromWide(buffer), n);
    } catch (const std::bad_alloc&) {
        return std::u16string();
    }
}

bool IsPathSeparator(TvChar c) { return c == u'/' || c == u'\\'; }

// ---- Extraction folders -------------------------------------------------

// Windows has no handle-relative create, and no folder can be swapped for a
// link while the lock handle below is open on it: it shares neither write nor
// delete access, so the folder can be neither renamed nor removed, and a
// second load's open of it, which asks for write access, fails with a sharing
// violation. Searches of the folder, which ask to read, still work.
struct FolderHandle::State {
    HANDLE lock = INVALID_HANDLE_VALUE;
    std::wstring path;
    ~State() {
        if (lock != INVALID_HANDLE_VALUE) ::CloseHandle(lock);
    }
};

namespace {

constexpr DWORD kLockAccess = FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_READ_ATTRIBUTES;
constexpr DWORD kLockShare = FILE_SHARE_READ;

bool IsPlainName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    // ':' would name a stream of a file rather than a file.
    return name.find_first_of(std::u16string_view(u"\\/:\0", 4)) == std::u16string_view::npos;
}

}  // namespace

FolderHandle::FolderHandle() = default;
FolderHandle::~FolderHandle() = default;

FolderHandle::Result FolderHandle::CreateAndLock(const TvChar* path, bool* created) {
    Close();
    if (created) *created = false;
    if (!path || !*path) return Result::Failed;
    try {
        auto state = std::make_unique<State>();
        state->path = Wide(path);
        bool made = false;
        if (::CreateDirectoryW(state->path.c_str(), nullptr)) {
            made = true;
        } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            return Result::Failed;
        }
        state->lock = ::CreateFileW(state->path.c_str(), kLockAccess, kLockShare, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (state->lock == INVALID_HANDLE_VALUE)
            return ::GetLastError() == ERROR_SHARING_VIOLATION ? Result::Locked : Result::Failed;
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(state->lock, &info)) return Result::Failed;
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || IsLink(info.dwFileAttributes))
            return Result::Foreign;
        m_state = std::move(state);
        if (created) *created = made;
        return Result::Ready;
    } catch (const std::bad_alloc&) {
        return Result::Failed;
    }
}

void FolderHandle::Close() { m_state.reset(); }

bool FolderHandle::IsOpen() const { return m_state != nullptr; }

bool FolderHandle::Exists(std::u16string_view name) const {
    if (!m_state || !IsPlainName(name)) return false;
    try {
        const std::wstring path = Join(m_state->path, Wide(name));
        return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

FileHandle FolderHandle::SystemCreateFile(const FolderHandle& folder, std::u16string_view name) {
    if (!folder.m_state || !IsPlainName(name)) return kInvalidFile;
    try {
        const std::wstring path = Join(folder.m_state->path, Wide(name));
        const DWORD existing = ::GetFileAttributesW(path.c_str());
        if (existing != INVALID_FILE_ATTRIBUTES && IsLink(existing)) return kInvalidFile;
        return win32::FromHandle(win32::OpenDiskFile(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN));
    } catch (const std::bad_alloc&) {
        return kInvalidFile;
    }
}

bool FolderHandle::AddHidden(std::u16string_view name) const {
    if (!m_state || !IsPlainName(name)) return false;
    try {
        const std::wstring path = Join(m_state->path, Wide(name));
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || IsLink(attributes)) return false;
        // FILE_ATTRIBUTE_NORMAL stands only alone.
        const DWORD kept = attributes & ~DWORD(FILE_ATTRIBUTE_NORMAL);
        return ::SetFileAttributesW(path.c_str(), kept | FILE_ATTRIBUTE_HIDDEN) != 0;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void FolderHandle::DeleteContents() const {
    if (!m_state) return;
    try {
        DeleteInside(m_state->path);
    } catch (const std::bad_alloc&) {
    }
}

void DeleteFolderTree(const TvChar* path) {
    if (!path) return;
    try {
        const std::wstring folder = Wide(path);
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) || IsLink(attributes))
            return;
        if (DeleteInside(folder)) ::RemoveDirectoryW(folder.c_str());
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace plat
