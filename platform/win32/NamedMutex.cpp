// Named mutex: a Win32 mutex object; the handle is the NamedMutex pointer.
#include "platform/win32/Win32.h"

namespace plat {

namespace {

HANDLE ToHandle(NamedMutex* mutex) { return reinterpret_cast<HANDLE>(mutex); }

}  // namespace

NamedMutex* CreateNamedMutex(const std::u16string& name) {
    // CreateMutexW would make an unnamed mutex of the empty name.
    if (name.empty()) return nullptr;
    return reinterpret_cast<NamedMutex*>(::CreateMutexW(nullptr, FALSE, win32::Wide(name.c_str())));
}

MutexWait WaitNamedMutex(NamedMutex* mutex) {
    if (!mutex) return MutexWait::Failed;
    switch (::WaitForSingleObject(ToHandle(mutex), INFINITE)) {
    case WAIT_OBJECT_0:
        return MutexWait::Acquired;
    case WAIT_ABANDONED:
        return MutexWait::Abandoned;
    default:
        return MutexWait::Failed;
    }
}

bool ReleaseNamedMutex(NamedMutex* mutex) { return mutex && ::ReleaseMutex(ToHandle(mutex)); }

void CloseNamedMutex(NamedMutex* mutex) {
    if (mutex) ::CloseHandle(ToHandle(mutex));
}

}  // namespace plat
