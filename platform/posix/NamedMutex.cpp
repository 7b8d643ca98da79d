// Named mutex: a robust, recursive, process-shared pthread mutex in a POSIX
// shared-memory object called "/" + the name.
//
// Who may do what with the object is settled by flock on it, so that a process
// that dies drops its part with it and nobody ever polls:
// - every process holds a shared lock while it has handles on the object;
// - an opener that gets the exclusive lock at once is alone (no handles, no
//   initialiser alive), so it initialises the object, whatever a process that
//   died there left in it; anyone else waits for the shared lock, which only
//   an initialiser or a closer holds off, for a few system calls;
// - a process that closes its last handle and then gets the exclusive lock at
//   once was the last anywhere, and removes the object.
// The lock waits can't be prolonged by another user: an object that isn't the
// effective user's own is refused.
//
// A mapping is unmapped only when no thread of this process owns the mutex:
// an owner's robust list links through the mutex itself, and the kernel walks
// that list when the thread ends, so the memory must stay mapped (and the
// object locked against re-initialisation) for as long as a thread might own
// it. Closing the last handle while owning it therefore keeps both until the
// process ends.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <new>

#include "platform/posix/Posix.h"

namespace plat {

namespace {

constexpr uint32_t kReady = 0x54564D52;  // "TVMR"
// An object removed or left half-initialised between our open and our lock is
// opened again; a few tries settle any race short of a storm of them.
constexpr int kOpenTries = 8;

struct SharedMutex {
    std::atomic<uint32_t> state;  // kReady once initialised
    pthread_mutex_t mutex;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// One per name and process, shared by all of the process's handles.
struct Mapping {
    std::string objectName;
    int fd = -1;
    SharedMutex* shared = nullptr;
    pid_t pid = 0;  // a forked child's copy is not its own
    int handles = 0;
    std::atomic<int> owned{0};  // locks that this process's threads hold
};

int Flock(int fd, int operation) {
    int r;
    do {
        r = ::flock(fd, operation);
    } while (r != 0 && errno == EINTR);
    return r;
}

bool Removed(int fd) {
    struct stat st;
    return ::fstat(fd, &st) != 0 || st.st_nlink == 0;
}

bool Initialise(SharedMutex* shared) {
    shared->state.store(0);
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    const bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                    pthread_mutex_init(&shared->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (ok) shared->state.store(kReady, std::memory_order_release);
    return ok;
}

enum class Opened { Ready, Retry, Failed };

// One try at opening the object, initialised, with our shared lock on it.
Opened TryOpen(Mapping& m) {
    const int fd = ::shm_open(m.objectName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Opened::Failed;
    auto fail = [&](Opened how, void* memory, bool remove) {
        if (memory) ::munmap(memory, sizeof(SharedMutex));
        if (remove) ::shm_unlink(m.objectName.c_str());
        ::close(fd);
        return how;
    };
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return fail(Opened::Failed, nullptr, false);
    const bool alone = Flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!alone && (errno != EWOULDBLOCK || Flock(fd, LOCK_SH) != 0)) return fail(Opened::Failed, nullptr, false);
    // The last closer removed it between our open and our lock.
    if (Removed(fd)) return fail(Opened::Retry, nullptr, false);
    // Reserved before it is touched: a write to an unreserved page of a full
    // /dev/shm is a SIGBUS, not an error.
    void* memory = ::posix_fallocate(fd, 0, sizeof(SharedMutex)) == 0
                       ? ::mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
    if (memory == MAP_FAILED) return fail(Opened::Failed, nullptr, alone);
    auto* shared = static_cast<SharedMutex*>(memory);
    if (alone) {
        if (!Initialise(shared)) return fail(Opened::Failed, memory, true);
        // Not atomic: another opener may find itself alone in between, but it
        // finds the object ready; a closer that removed it shows in Removed.
        if (Flock(fd, LOCK_SH) != 0) return fail(Opened::Failed, memory, false);
        if (Removed(fd)) return fail(Opened::Retry, memory, false);
    } else if (shared->state.load(std::memory_order_acquire) != kReady) {
        // Its initialiser died half-way: on the next try we may be alone.
        return fail(Opened::Retry, memory, false);
    }
    m.fd = fd;
    m.shared = shared;
    m.pid = ::getpid();
    return Opened::Ready;
}

bool Open(Mapping& m) {
    Opened opened = Opened::Retry;
    for (int i = 0; i < kOpenTries && opened == Opened::Retry; ++i) opened = TryOpen(m);
    return opened == Opened::Ready;
}

// After the process's last handle on it.
void Unmap(Mapping& m) {
    ::munmap(m.shared, sizeof(SharedMutex));
    if (Flock(m.fd, LOCK_EX | LOCK_NB) == 0) ::shm_unlink(m.objectName.c_str());
    // Dropped explicitly: a child's inherited copy of the descriptor would
    // otherwise keep the lock alive.
    Flock(m.fd, LOCK_UN);
    ::close(m.fd);
}

std::mutex g_mappingsLock;
std::map<std::string, Mapping*>* g_mappings;  // never freed

}  // namespace

struct NamedMutex {
    Mapping* mapping;
};

NamedMutex* CreateNamedMutex(const std::u16string& name) {
    try {
        std::string narrow;
        if (name.empty() || !Utf16ToNarrow(name, narrow) || narrow.find('/') != std::string::npos)
            return nullptr;
        // Everything that can throw comes before anything is opened.
        auto handle = std::make_unique<NamedMutex>();
        auto fresh = std::make_unique<Mapping>();
        fresh->objectName = "/" + narrow;
        std::lock_guard<std::mutex> hold(g_mappingsLock);
        if (!g_mappings) g_mappings = new std::map<std::string, Mapping*>;
        Mapping*& slot = g_mappings->try_emplace(fresh->objectName, nullptr).first->second;
        if (slot && slot->pid != ::getpid()) {
            // Inherited across fork: the lock is the parent's. The copy's memory
            // stays, since an inherited handle may still point at it.
            ::close(slot->fd);
            slot = nullptr;
        }
        if (!slot) {
            if (!Open(*fresh)) {
                g_mappings->erase(fresh->objectName);
                return nullptr;
            }
            slot = fresh.release();
        }
        ++slot->handles;
        handle->mapping = slot;
        return handle.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

MutexWait WaitNamedMutex(NamedMutex* mutex) {
    if (!mutex) return MutexWait::Failed;
    Mapping& m = *mutex->mapping;
    const int r = pthread_mutex_lock(&m.shared->mutex);
    if (r != 0 && r != EOWNERDEAD) return MutexWait::Failed;
    ++m.owned;
    if (r == 0) return MutexWait::Acquired;
    // The owner ended while holding it: the lock is ours now, marked usable again.
    pthread_mutex_consistent(&m.shared->mutex);
    return MutexWait::Abandoned;
}

bool ReleaseNamedMutex(NamedMutex* mutex) {
    if (!mutex || pthread_mutex_unlock(&mutex->mapping->shared->mutex) != 0) return false;
    --mutex->mapping->owned;
    return true;
}

void CloseNamedMutex(NamedMutex* mutex) {
    if (!mutex) return;
    Mapping* m = mutex->mapping;
    delete mutex;
    std::lock_guard<std::mutex> hold(g_mappingsLock);
    if (m->pid != ::getpid() || --m->handles > 0 || m->owned.load() > 0) return;
    Unmap(*m);
    g_mappings->erase(m->objectName);
    delete m;
}

}  // namespace plat
