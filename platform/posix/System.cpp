// Thread id, clocks, sleep, memory granularity and the module's own path.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/posix/Posix.h"

namespace plat {

DWORD CurrentThreadId() { return static_cast<DWORD>(::gettid()); }

DWORD TickCount() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

void SleepMs(DWORD milliseconds) {
#ifdef TAVRIN_INSTANT_SLEEP
    (void)milliseconds;
#else
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
#endif
}

DWORD AllocationGranularity() { return 65536; }

LocalTime LocalTimeNow() {
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    ::localtime_r(&ts.tv_sec, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
            parts.tm_min,         parts.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

bool GetModulePath(std::u16string& path) {
    path.clear();
    // The address of a function of this module: dladdr names the shared library
    // that holds it, or the program when the code is linked in statically.
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&GetModulePath), &info) || !info.dli_fname || !*info.dli_fname)
        return false;
    char resolved[PATH_MAX];
    const char* found = info.dli_fname;
    if (::realpath(found, resolved)) {
        found = resolved;
    } else {
        // The program itself may be named as it was started; the kernel knows its path.
        const ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
        if (n <= 0) return false;
        resolved[n] = 0;
        found = resolved;
    }
    try {
        return NarrowToUtf16(found, path);
    } catch (const std::bad_alloc&) {
        path.clear();
        return false;
    }
}

// Nothing in the library creates an event; these only keep the interface whole.
struct Event {};
void SignalEvent(Event*) {}
void CloseEvent(Event* event) { delete event; }

}  // namespace plat
