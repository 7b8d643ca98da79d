// Folders, attributes and the find-first/find-next search over opendir.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/posix/Posix.h"

namespace plat {

namespace {

// Where the hidden bit lives: the attribute word as text, as Samba keeps it.
constexpr char kDosAttrib[] = "user.DOSATTRIB";

bool Lstat(const TvChar* path, std::string& native, struct stat& st) {
    return posix::NativePath(path, native) && ::lstat(native.c_str(), &st) == 0;
}

bool IsHiddenByXattr(const std::string& native) {
    char text[32];
    const ssize_t n = ::lgetxattr(native.c_str(), kDosAttrib, text, sizeof text - 1);
    if (n <= 0) return false;
    text[n] = 0;
    const unsigned long word = std::strtoul(text, nullptr, 0);
    return (word & kAttrHidden) != 0;
}

// The attribute word as Samba keeps it: the read-only and hidden bits as text.
size_t DosWord(DWORD attributes, char (&text)[16]) {
    const int n = std::snprintf(text, sizeof text, "0x%x", unsigned(attributes & (kAttrReadOnly | kAttrHidden)));
    return n > 0 ? size_t(n) : 0;
}

}  // namespace

bool PathExists(const TvChar* path) {
    std::string native;
    struct stat st;
    return Lstat(path, native, st);
}

CreateFolderResult CreateFolder(const TvChar* path) {
    std::string native;
    if (!posix::NativePath(path, native)) return CreateFolderResult::Failed;
    if (::mkdir(native.c_str(), 0777) == 0) return CreateFolderResult::Created;
    return errno == EEXIST ? CreateFolderResult::AlreadyExists : CreateFolderResult::Failed;
}

bool RemoveEmptyFolder(const TvChar* path) {
    std::string native;
    return posix::NativePath(path, native) && ::rmdir(native.c_str()) == 0;
}

bool DeleteFilePath(const TvChar* path) {
    std::string native;
    struct stat st;
    if (!Lstat(path, native, st)) return false;
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return false;
    return ::unlink(native.c_str()) == 0;
}

DWORD GetAttributes(const TvChar* path) {
    std::string native;
    struct stat st;
    if (!Lstat(path, native, st)) return kInvalidAttributes;
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) attributes |= kAttrReadOnly;
    if (IsHiddenByXattr(native)) attributes |= kAttrHidden;
    return attributes ? attributes : kAttrNormal;
}

bool SetAttributes(const TvChar* path, DWORD attributes) {
    std::string native;
    struct stat st;
    if (!Lstat(path, native, st)) return false;
    if (!S_ISLNK(st.st_mode)) {
        mode_t mode = st.st_mode & 07777;
        mode = (attributes & kAttrReadOnly) ? mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
        if (mode != (st.st_mode & 07777) && ::chmod(native.c_str(), mode) != 0) return false;
    }
    if (attributes & kAttrHidden) {
        char text[16];
        const size_t n = DosWord(attributes, text);
        // Without extended attributes the file stays visible; that is no failure.
        if (::lsetxattr(native.c_str(), kDosAttrib, text, n, 0) != 0 && errno != ENOTSUP)
            return false;
    } else if (::lremovexattr(native.c_str(), kDosAttrib) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return false;
    }
    return true;
}

bool posix::AddHiddenByFd(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    char text[16];
    const DWORD readOnly = (st.st_mode & S_IWUSR) ? 0 : kAttrReadOnly;
    const size_t n = DosWord(kAttrHidden | readOnly, text);
    return ::fsetxattr(fd, kDosAttrib, text, n, 0) == 0 || errno == ENOTSUP;
}

bool QueryPathStatus(const TvChar* path, PathStatus& status) {
    std::string native;
    struct stat st;
    if (!posix::NativePath(path, native) || ::stat(native.c_str(), &st) != 0) return false;
    status.isRegular = S_ISREG(st.st_mode);
    status.isDirectory = S_ISDIR(st.st_mode);
    status.size = static_cast<uint64_t>(st.st_size);
    return true;
}

// ---- Folder search ------------------------------------------------------

struct FolderSearch::State {
    DIR* dir = nullptr;
    std::u16string pattern;  // empty: every entry matches
    ~State() {
        if (dir) ::closedir(dir);
    }
};

namespace {

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// The find-first rule, not the shell's: '*' is any run of characters, '?' any
// one, and every other character ('[' too) is itself.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
    size_t p = 0, n = 0;
    size_t star = std::u16string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

// st is the entry's own status (a link is never a directory); target, when
// given, is what it leads to: the size of a link to a file is that file's, as
// reading the link reads the file.
void FillStatus(const struct stat& st, const struct stat* target, FindEntry& entry) {
    entry.isDirectory = S_ISDIR(st.st_mode);
    const struct stat& sized = S_ISLNK(st.st_mode) && target ? *target : st;
    entry.size = S_ISREG(sized.st_mode) ? static_cast<uint64_t>(sized.st_size) : 0;
}

}  // namespace

FolderSearch::FolderSearch() = default;
FolderSearch::~FolderSearch() = default;

void FolderSearch::Close() { m_state.reset(); }

// Running out of memory is not "no match": std::bad_alloc passes to the
// caller, whose operation turns it into its own result code.
bool FolderSearch::First(const TvChar* pattern, FindEntry& entry) {
    Close();
    std::string native;
    if (!pattern || !Utf16ToNarrow(std::u16string_view(pattern, WideLength(pattern)), native)) return false;
    const size_t slash = native.rfind('/');
    const std::string last = slash == std::string::npos ? native : native.substr(slash + 1);
    if (last.empty()) return false;
    // A name that exists is that entry, whatever it holds: a packet may carry
    // a file called "*" or "x[ab]", and sizing it by a pattern loses its data.
    struct stat st;
    if (::lstat(native.c_str(), &st) == 0) {
        struct stat target;
        const bool followed = S_ISLNK(st.st_mode) && ::stat(native.c_str(), &target) == 0;
        if (!NarrowToUtf16(last, entry.name)) return false;
        FillStatus(st, followed ? &target : nullptr, entry);
        return true;
    }
    if (!HasWildcard(last)) return false;
    auto state = std::make_unique<State>();
    if (last != "*" && last != "*.*" && !NarrowToUtf16(last, state->pattern)) return false;
    const std::string folder = slash == std::string::npos ? std::string(".") : native.substr(0, slash + 1);
    state->dir = ::opendir(folder.c_str());
    if (!state->dir) return false;
    m_state = std::move(state);
    return Next(entry);
}

bool FolderSearch::Next(FindEntry& entry) {
    if (!m_state) return false;
    while (const dirent* d = ::readdir(m_state->dir)) {
        // A name that isn't UTF-8 can't be handed on as UTF-16 and is passed over.
        if (!NarrowToUtf16(d->d_name, entry.name)) continue;
        if (!m_state->pattern.empty() && !Matches(m_state->pattern, entry.name)) continue;
        struct stat st;
        if (::fstatat(::dirfd(m_state->dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        struct stat target;
        const bool followed = S_ISLNK(st.st_mode) && ::fstatat(::dirfd(m_state->dir), d->d_name, &target, 0) == 0;
        FillStatus(st, followed ? &target : nullptr, entry);
        return true;
    }
    return false;
}

// ---- Temp folder and module path ----------------------------------------

// The shared temp folder is everybody's: the user's own folder inside it is
// made private, and used only while nobody else can write to it.
std::u16string GetTempFolder() {
    try {
        const char* env = std::getenv("TMPDIR");
        std::string folder = env && *env ? env : "/tmp";
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (folder.back() != '/') folder += '/';
        folder += "tavrin-" + std::to_string(::geteuid());
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::u16string();
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return std::u16string();
        }
        folder += '/';
        std::u16string out;
        if (!NarrowToUtf16(folder, out)) return std::u16string();
        return out;
    } catch (const std::bad_alloc&) {
        return std::u16string();
    }
}

bool IsPathSeparator(TvChar c) { return c == u'/' || c == u'\\'; }

}  // namespace plat
