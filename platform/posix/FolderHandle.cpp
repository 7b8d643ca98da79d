// Extraction folders held open as directory descriptors. Every name inside is
// resolved relative to the descriptor with links refused, so whoever else can
// write to the parent can't swap the folder, or anything in it, for a link
// that redirects a create or a delete. The folder's flock marks it as taken
// by a live load; the kernel drops it with the descriptor, also when the
// process dies.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "platform/posix/Posix.h"

namespace plat {

namespace {

// Deeper trees are left as they are: every level holds a descriptor.
constexpr int kMaxDepth = 64;

int OpenFolderAt(int parent, const char* name) {
    int fd;
    do {
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A bare name of this folder's own: no separator, not "." or "..", valid UTF-16.
bool EntryName(std::u16string_view name, std::string& native) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (TvChar c : name) {
        if (c == 0 || IsPathSeparator(c)) return false;
    }
    try {
        return Utf16ToNarrow(name, native);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::vector<std::string> ListNames(int folder) {
    std::vector<std::string> names;
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// A file that can't be deleted (a read-only one) stays, and with it every
// folder above it. A link is removed as the entry it is.
void DeleteInside(int folder, int depth) {
    for (const std::string& name : ListNames(folder)) {
        struct stat st;
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth >= kMaxDepth) continue;
            const int child = OpenFolderAt(folder, name.c_str());
            if (child < 0) continue;
            DeleteInside(child, depth + 1);
            ::close(child);
            ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        } else if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR)) {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
}

void DeleteInsideQuietly(int folder) {
    try {
        DeleteInside(folder, 0);
    } catch (const std::bad_alloc&) {
        // Deleted as far as memory allowed.
    }
}

}  // namespace

struct FolderHandle::State {
    int fd = -1;
    ~State() {
        if (fd >= 0) ::close(fd);
    }
};

FolderHandle::FolderHandle() = default;
FolderHandle::~FolderHandle() = default;

void FolderHandle::Close() { m_state.reset(); }

bool FolderHandle::IsOpen() const { return m_state != nullptr; }

FolderHandle::Result FolderHandle::CreateAndLock(const TvChar* path, bool* created) {
    Close();
    std::string native;
    if (!posix::NativePath(path, native) || native.empty()) return Result::Failed;
    bool made = ::mkdir(native.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) return Result::Failed;

    auto state = std::make_unique<State>();
    state->fd = OpenFolderAt(AT_FDCWD, native.c_str());
    if (state->fd < 0) return errno == ELOOP || errno == ENOTDIR ? Result::Foreign : Result::Failed;
    // Whatever is there now, made a moment ago or not, must be this user's own
    // real folder: one that somebody else made or can reach is never written.
    struct stat st;
    if (::fstat(state->fd, &st) != 0) return Result::Failed;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return Result::Foreign;
    if (::flock(state->fd, LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? Result::Locked : Result::Failed;
    }
    if (created) *created = made;
    m_state = std::move(state);
    return Result::Ready;
}

bool FolderHandle::Exists(std::u16string_view name) const {
    std::string native;
    struct stat st;
    return m_state && EntryName(name, native) &&
           ::fstatat(m_state->fd, native.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

FileHandle FolderHandle::SystemCreateFile(const FolderHandle& folder, std::u16string_view name) {
    std::string native;
    if (!folder.m_state || !EntryName(name, native)) return kInvalidFile;
    int fd;
    do {
        fd = ::openat(folder.m_state->fd, native.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    return posix::OnlyRegular(fd);
}

bool FolderHandle::AddHidden(std::u16string_view name) const {
    std::string native;
    if (!m_state || !EntryName(name, native)) return false;
    const int fd = ::openat(m_state->fd, native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool ok = posix::AddHiddenByFd(fd);
    ::close(fd);
    return ok;
}

void FolderHandle::DeleteContents() const {
    if (m_state) DeleteInsideQuietly(m_state->fd);
}

void DeleteFolderTree(const TvChar* path) {
    std::string native;
    if (!posix::NativePath(path, native)) return;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    const size_t slash = native.rfind('/');
    const std::string parentPath =
        slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return;

    const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return;
    const int folder = OpenFolderAt(parent, name.c_str());
    if (folder >= 0) {
        DeleteInsideQuietly(folder);
        ::close(folder);
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
    ::close(parent);
}

}  // namespace plat
