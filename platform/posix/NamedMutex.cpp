// Named mutex: a robust, recursive, process-shared pthread mutex in a POSIX
// shared-memory object called "/" + the name.
//
// Whoever first finds the object uninitialised claims it and initialises it;
// everyone else waits until the state word says it is ready. A mapping is never
// unmapped: the thread's robust list links through the mutex, so its memory
// must stay valid for as long as any thread of the process might own it. The
// process keeps one mapping per name, shared by all handles of that name, and
// the object outlives its handles, like the name itself.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <new>

#include "platform/posix/Posix.h"

namespace plat {

namespace {

constexpr uint32_t kInitialising = 0x54564D49;  // "TVMI"
constexpr uint32_t kReady = 0x54564D52;         // "TVMR"
constexpr int kReadyWaitMs = 5000;

struct SharedMutex {
    std::atomic<uint32_t> state;  // 0, kInitialising or kReady
    pthread_mutex_t mutex;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

bool Initialise(SharedMutex* shared) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    const bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                    pthread_mutex_init(&shared->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

// Maps the object, initialising it when nobody has; NULL when it can't be used.
SharedMutex* MapShared(const std::string& objectName) {
    const int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    // Growing from 0 is the same for everyone; an object already large enough is left alone.
    if (ok && st.st_size < static_cast<off_t>(sizeof(SharedMutex)))
        ok = ::ftruncate(fd, sizeof(SharedMutex)) == 0;
    void* memory = ok ? ::mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (memory == MAP_FAILED) return nullptr;
    auto* shared = static_cast<SharedMutex*>(memory);

    uint32_t expected = 0;
    if (shared->state.compare_exchange_strong(expected, kInitialising)) {
        if (!Initialise(shared)) {
            shared->state.store(0);
            ::munmap(memory, sizeof(SharedMutex));
            return nullptr;
        }
        shared->state.store(kReady, std::memory_order_release);
        return shared;
    }
    for (int waited = 0; shared->state.load(std::memory_order_acquire) != kReady; ++waited) {
        // A creator that died half-way, or an object that isn't ours.
        if (waited >= kReadyWaitMs || (expected != kInitialising && expected != kReady)) {
            ::munmap(memory, sizeof(SharedMutex));
            return nullptr;
        }
        SleepMs(1);
        expected = shared->state.load(std::memory_order_acquire);
    }
    return shared;
}

std::mutex g_mappingsLock;
std::map<std::string, SharedMutex*>* g_mappings;  // never freed, as the mappings

}  // namespace

struct NamedMutex {
    SharedMutex* shared;
};

NamedMutex* CreateNamedMutex(const std::u16string& name) {
    try {
        std::string narrow;
        if (name.empty() || !Utf16ToNarrow(name, narrow) || narrow.find('/') != std::string::npos)
            return nullptr;
        const std::string objectName = "/" + narrow;
        std::lock_guard<std::mutex> hold(g_mappingsLock);
        if (!g_mappings) g_mappings = new std::map<std::string, SharedMutex*>;
        SharedMutex*& shared = (*g_mappings)[objectName];
        if (!shared) shared = MapShared(objectName);
        if (!shared) {
            g_mappings->erase(objectName);
            return nullptr;
        }
        return new NamedMutex{shared};
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

MutexWait WaitNamedMutex(NamedMutex* mutex) {
    if (!mutex) return MutexWait::Failed;
    const int r = pthread_mutex_lock(&mutex->shared->mutex);
    if (r == 0) return MutexWait::Acquired;
    if (r == EOWNERDEAD) {
        // The owner ended while holding it: the lock is ours now, marked usable again.
        pthread_mutex_consistent(&mutex->shared->mutex);
        return MutexWait::Abandoned;
    }
    return MutexWait::Failed;
}

bool ReleaseNamedMutex(NamedMutex* mutex) {
    return mutex && pthread_mutex_unlock(&mutex->shared->mutex) == 0;
}

void CloseNamedMutex(NamedMutex* mutex) { delete mutex; }

}  // namespace plat
