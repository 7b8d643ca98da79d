// Thread id, clocks, sleep, memory granularity, the module's own path, the
// critical section and events.
#include <new>
#include <vector>

#include "platform/win32/Win32.h"

namespace plat {

DWORD CurrentThreadId() { return ::GetCurrentThreadId(); }

DWORD TickCount() { return ::GetTickCount(); }

void SleepMs(DWORD milliseconds) {
#ifdef TAVRIN_INSTANT_SLEEP
    (void)milliseconds;
#else
    ::Sleep(milliseconds);
#endif
}

DWORD AllocationGranularity() {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}

LocalTime LocalTimeNow() {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

bool GetModulePath(std::u16string& path) {
    path.clear();
    // The module that holds this function: the DLL, or the program when the
    // code is linked in statically.
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&GetModulePath), &module))
        return false;
    try {
        std::vector<wchar_t> buffer(MAX_PATH);
        for (;;) {
            const DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (n == 0) return false;
            // A path that filled the buffer may have been cut.
            if (n < buffer.size()) {
                path.assign(win32::FromWide(buffer.data()), n);
                return true;
            }
            if (buffer.size() >= 32768) return false;
            buffer.resize(buffer.size() * 2);
        }
    } catch (const std::bad_alloc&) {
        path.clear();
        return false;
    }
}

static_assert(sizeof(CRITICAL_SECTION) == 6 * sizeof(void*), "CriticalSection's storage holds one");
static_assert(alignof(CRITICAL_SECTION) <= alignof(void*));

CriticalSection::CriticalSection() { ::InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section)); }
CriticalSection::~CriticalSection() { ::DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section)); }
void CriticalSection::Enter() { ::EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section)); }
void CriticalSection::Leave() { ::LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section)); }

// An event is a Win32 event handle; nothing in the library creates one.
void SignalEvent(Event* event) {
    if (event) ::SetEvent(reinterpret_cast<HANDLE>(event));
}
void CloseEvent(Event* event) {
    if (event) ::CloseHandle(reinterpret_cast<HANDLE>(event));
}

}  // namespace plat
