// The operating-system and framework services that support/ and engine/ are
// written against. One backend per operating system implements them; callers
// never include an operating-system header themselves.
#ifndef TAVRIN_PLATFORM_H
#define TAVRIN_PLATFORM_H

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tavrin/PacketFormat.h"

namespace plat {

// ---- Text ---------------------------------------------------------------

// UTF-16 <-> the system's 8-bit text (UTF-8 here). False when the input is not
// valid in its encoding; out then holds what could be converted.
bool Utf16ToNarrow(std::u16string_view in, std::string& out);
bool NarrowToUtf16(std::string_view in, std::u16string& out);

size_t WideLength(const TvChar* s);                    // NULL counts as empty
size_t WideLengthBounded(const TvChar* s, size_t max); // stops at max

// printf-style formatting of UTF-16 text: "%s" takes a UTF-16 string, "%d" an
// int; "%X", "%0X", "%u", "%%" behave as in C. Returns the length of the whole
// text without the terminator, or -1 for a format it can't handle. At most
// cap - 1 characters and a terminator are written (nothing when cap is 0).
int FormatWV(TvChar* buffer, size_t cap, const TvChar* format, va_list args);
int FormatW(TvChar* buffer, size_t cap, const TvChar* format, ...);
// The whole text as a string; false for a format error.
bool FormatWString(std::u16string& out, const TvChar* format, ...);

// ---- Files --------------------------------------------------------------

using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFile = -1;

enum class SeekFrom { Begin, Current, End };

// Opens an existing file for reading; others may read it too.
FileHandle OpenForRead(const TvChar* path);
// Creates or truncates a file for writing. A symbolic link is never followed.
FileHandle CreateForWrite(const TvChar* path);
// read/write loop until n bytes moved, end of file or an error; *moved is the
// count actually moved. False on an error (after *moved bytes).
bool ReadFile(FileHandle file, void* buffer, uint32_t n, uint32_t* moved);
bool WriteFile(FileHandle file, const void* buffer, uint32_t n, uint32_t* moved);
bool SeekFile(FileHandle file, int64_t offset, SeekFrom from, uint64_t* newPosition);
bool GetFileSize(FileHandle file, uint64_t* size);
bool FlushFile(FileHandle file);
// Asks the system to start writing that range of the file to its device now,
// without waiting for it; a later flush then has less left to wait for. Does
// nothing where the system has no such request.
void StartWriteBack(FileHandle file, uint64_t offset, uint64_t length);
void CloseFile(FileHandle file);

// The create, read and write above go through this table, so that a program
// can stand between the engine and the system: tests put in one that fails or
// shortens a call. Replace it only while no file operation is running.
class FolderHandle;
struct FileOperations {
    FileHandle (*createForWrite)(const TvChar* path);
    FileHandle (*createInFolder)(const FolderHandle& folder, std::u16string_view name);
    bool (*read)(FileHandle file, void* buffer, uint32_t n, uint32_t* moved);
    bool (*write)(FileHandle file, const void* buffer, uint32_t n, uint32_t* moved);
};
// The system's own operations.
const FileOperations& SystemFileOperations();
// Puts ops in place (NULL: the system's own again); returns the table it replaced.
const FileOperations* SetFileOperations(const FileOperations* ops);

// A handle closed when it goes out of scope (or on Reset/Close).
class OwnedFile {
public:
    OwnedFile() = default;
    explicit OwnedFile(FileHandle handle) : m_handle(handle) {}
    ~OwnedFile() { Close(); }
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    void Reset(FileHandle handle) {
        Close();
        m_handle = handle;
    }
    void Close() {
        if (m_handle != kInvalidFile) CloseFile(m_handle);
        m_handle = kInvalidFile;
    }
    bool IsOpen() const { return m_handle != kInvalidFile; }
    FileHandle Get() const { return m_handle; }

private:
    FileHandle m_handle = kInvalidFile;
};

// ---- Folders and attributes ---------------------------------------------

inline constexpr DWORD kAttrReadOnly = 0x1;
inline constexpr DWORD kAttrHidden = 0x2;
inline constexpr DWORD kAttrDirectory = 0x10;
inline constexpr DWORD kAttrNormal = 0x80;
inline constexpr DWORD kInvalidAttributes = 0xFFFFFFFFu;

// Does anything (file, folder, link) of this name exist? Links are not followed.
bool PathExists(const TvChar* path);
enum class CreateFolderResult { Created, AlreadyExists, Failed };
CreateFolderResult CreateFolder(const TvChar* path);
bool RemoveEmptyFolder(const TvChar* path);
// Refused for a read-only file, as the system the format comes from refuses it.
bool DeleteFilePath(const TvChar* path);
DWORD GetAttributes(const TvChar* path);              // kInvalidAttributes on failure
bool SetAttributes(const TvChar* path, DWORD attributes);

struct FindEntry {
    std::u16string name;  // entry name only
    bool isDirectory;     // a symbolic link is never a directory here
    uint64_t size;        // of a regular file, or of the file a link leads to; else 0
};

// What the runtime's file-status query reports for a path (links followed);
// false when there is nothing there.
struct PathStatus {
    bool isRegular;
    bool isDirectory;
    uint64_t size;
};
bool QueryPathStatus(const TvChar* path, PathStatus& status);

// Folder search in the manner of find-first/find-next: a pattern that names an
// existing entry is that entry, wildcard characters or not; otherwise only '*'
// and '?' are wildcards ('[' is literal), "*" and "*.*" match every entry, and
// "." and ".." are reported. Running out of memory throws std::bad_alloc
// rather than pass for "no match".
class FolderSearch {
public:
    FolderSearch();
    ~FolderSearch();
    FolderSearch(const FolderSearch&) = delete;
    FolderSearch& operator=(const FolderSearch&) = delete;
    bool First(const TvChar* pattern, FindEntry& entry);
    bool Next(FindEntry& entry);
    void Close();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The user's own temp folder, ending with a separator; empty when there is
// none that only this user can write to.
std::u16string GetTempFolder();
#if defined(_WIN32)
inline constexpr TvChar kPathSeparator = u'\\';
#else
inline constexpr TvChar kPathSeparator = u'/';
#endif
bool IsPathSeparator(TvChar c);  // '/' or '\\'

// The full path of the shared library (or program) that holds this code.
bool GetModulePath(std::u16string& path);

// ---- Extraction folders -------------------------------------------------

// A folder opened once and held for the length of one load. Every name below
// is taken relative to the open folder, never by resolving a path again, and
// no link is followed, so swapping the folder or anything in it for a link
// can't send a create or a delete elsewhere. While it is held, the folder is
// locked against every other load, in any process.
class FolderHandle {
public:
    enum class Result {
        Ready,    // created, or an existing real folder of this user, now locked
        Locked,   // another live load holds it: nothing was touched
        Foreign,  // not a real folder owned by this user: nothing was touched
        Failed,
    };

    FolderHandle();
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // Creates the folder at path, or opens the one already there, and locks
    // it. *created tells which (when Ready).
    Result CreateAndLock(const TvChar* path, bool* created);
    void Close();  // releases the lock
    bool IsOpen() const;

    // Anything of that name inside, a link included.
    bool Exists(std::u16string_view name) const;
    // Creates or truncates a file inside for writing. A name that holds a
    // separator is refused, and a link is never followed. Goes through the
    // file-operations table; SystemCreateFile is the system's own.
    FileHandle CreateFile(std::u16string_view name) const;
    static FileHandle SystemCreateFile(const FolderHandle& folder, std::u16string_view name);
    // Adds the hidden attribute to a file inside; its other attributes stay.
    bool AddHidden(std::u16string_view name) const;
    // Deletes everything inside, as far as it can: a read-only file stays, and
    // so does every folder above it. A link is removed, never entered.
    void DeleteContents() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Deletes the folder at path with everything in it, as far as it can, walking
// by handles as DeleteContents does; a link at path is not entered.
void DeleteFolderTree(const TvChar* path);

// Is path the file that file has open (the same file, not merely the same name)?
// A path that can't be looked up is not; running out of memory throws
// std::bad_alloc.
bool IsSameFile(FileHandle file, const TvChar* path);

// ---- Threads, time and memory -------------------------------------------

DWORD CurrentThreadId();
DWORD TickCount();
void SleepMs(DWORD milliseconds);
DWORD AllocationGranularity();

// A block for a whole file's image, uninitialised; NULL when it can't be had.
// A large block has its pages made present up front, which costs less than
// faulting them in one by one as the image is read. Freed by FreeLarge with
// the same size.
void* AllocateLarge(size_t bytes);
void FreeLarge(void* block, size_t bytes);

// ---- I/O buffers --------------------------------------------------------

// A page-aligned block for file I/O, uninitialised; NULL when it can't be had
// (never an exception). Freed by FreeAligned, which ignores NULL.
void* AllocateAligned(size_t bytes);
void FreeAligned(void* block);

// The owner of one such block; empty when the allocation failed.
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    ~AlignedBuffer() { Reset(); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    // False (and empty) when the block can't be had.
    bool Allocate(size_t bytes) {
        Reset();
        m_block = static_cast<BYTE*>(AllocateAligned(bytes));
        m_size = m_block ? bytes : 0;
        return m_block != nullptr;
    }
    void Reset() {
        FreeAligned(m_block);
        m_block = nullptr;
        m_size = 0;
    }
    BYTE* Data() const { return m_block; }
    size_t Size() const { return m_size; }
    explicit operator bool() const { return m_block != nullptr; }

private:
    BYTE* m_block = nullptr;
    size_t m_size = 0;
};

// A copy (the kernel's between a file and a buffer, or memcpy) runs several
// times slower on some processors when its destination lies a few bytes past
// its source, counted modulo the page: 1 to 31 bytes on some, 1 to 63 on
// others. Positions here are file positions or addresses alike.
constexpr bool IsSlowCopy(uint64_t from, uint64_t to) {
    const uint64_t ahead = (to - from) % 4096;
    return ahead != 0 && ahead < 64;
}

// The offset into a page-aligned buffer at which data copied in from `from`
// and out to `to` is clear of the slow case both ways. It is below
// kCopyPhaseSlack, the bytes to allocate beyond the data.
inline constexpr size_t kCopyPhaseSlack = 128;
constexpr size_t CopyPhase(uint64_t from, uint64_t to) {
    // In: the buffer lies a multiple of 64 bytes past the source. Out: when
    // that leaves the destination just past the buffer, 64 bytes more put the
    // destination behind it instead.
    const uint64_t phase = from % 64;
    return size_t(IsSlowCopy(phase, to) ? phase + 64 : phase);
}

struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
LocalTime LocalTimeNow();

// ---- Synchronisation ----------------------------------------------------

#if defined(_WIN32)
// A CRITICAL_SECTION, kept in storage of its size so that callers need no
// system header.
class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Enter();
    void Leave();

private:
    alignas(void*) unsigned char m_section[6 * sizeof(void*)];
};
#else
class CriticalSection {
public:
    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};
#endif

struct NamedMutex;  // opaque
enum class MutexWait { Acquired, Abandoned, Failed };
// Creates or opens the process-shared mutex of that name; NULL when the name is
// empty or unusable.
NamedMutex* CreateNamedMutex(const std::u16string& name);
MutexWait WaitNamedMutex(NamedMutex* mutex);
bool ReleaseNamedMutex(NamedMutex* mutex);
void CloseNamedMutex(NamedMutex* mutex);

struct Event;  // opaque; nothing in the library creates one
void SignalEvent(Event* event);
void CloseEvent(Event* event);

// ---- Application frame --------------------------------------------------

// Stand-in for the framework's application base: nothing to do at start-up or
// shutdown, an empty message map.
class AppBase {
public:
    explicit AppBase(const char* appName = nullptr);
    virtual ~AppBase();
    virtual const void* GetMessageMap() const;
    virtual BOOL InitInstance();
    virtual int ExitInstance();
};

// The wait cursor: no display here, only a depth that tests can read.
void BeginWaitCursor();
void RestoreWaitCursor();
void EndWaitCursor();
int WaitCursorDepth();

}  // namespace plat

#endif
