// CProcessMutex: a thin owner of one platform named mutex.
#include "support/ProcessMutex.h"

#include <cstring>
#include <new>

namespace {
constexpr char16_t kDefaultName[] = u"Tavrin";
}

CProcessMutex::CProcessMutex(const char* name) : m_hMutex(nullptr) {
    try {
        if (!name) {
            m_strName = kDefaultName;
        } else if (!plat::NarrowToUtf16(std::string_view(name, std::strlen(name)), m_strName)) {
            m_strName.clear();
        }
        m_hMutex = plat::CreateNamedMutex(m_strName);
    } catch (const std::bad_alloc&) {
        m_strName.clear();
        m_hMutex = nullptr;
    }
}

CProcessMutex::~CProcessMutex() {
    if (m_hMutex) {
        plat::CloseNamedMutex(m_hMutex);
        m_hMutex = nullptr;
    }
}

BOOL CProcessMutex::Lock() {
    if (!m_hMutex) return 0;
    return plat::WaitNamedMutex(m_hMutex) == plat::MutexWait::Acquired ? 1 : 0;
}

BOOL CProcessMutex::Unlock() {
    if (!m_hMutex) return 0;
    return plat::ReleaseNamedMutex(m_hMutex) ? 1 : 0;
}
