// CProcessMutex: a mutex that every process reaches by its name.
#ifndef TAVRIN_SUPPORT_PROCESS_MUTEX_H
#define TAVRIN_SUPPORT_PROCESS_MUTEX_H

#include <string>

#include "platform/Platform.h"

class CProcessMutex {
public:
    explicit CProcessMutex(const char* name = nullptr);  // NULL: "Tavrin"
    virtual ~CProcessMutex();
    CProcessMutex(const CProcessMutex&) = delete;
    CProcessMutex& operator=(const CProcessMutex&) = delete;

    BOOL Lock();
    BOOL Unlock();

    bool HasHandle() const { return m_hMutex != nullptr; }
    const std::u16string& Name() const { return m_strName; }

private:
    plat::NamedMutex* m_hMutex;
    std::u16string m_strName;
};

#endif
