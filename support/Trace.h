// CTr: the trace channel, the library's only road to the host's log.
#ifndef TAVRIN_SUPPORT_TRACE_H
#define TAVRIN_SUPPORT_TRACE_H

#include "tavrin/Tavrin.h"

class CTr {
public:
    CTr();
    virtual ~CTr();

    void SetLog(IKvLog* log, const char* module, BOOL echo);

    int LogFmtW(int level, const TvChar* format, ...);
    int LogFmtA(int level, const char* format, ...);
    int LogRawW(int level, const TvChar* text);
    int LogRawA(int level, const char* text);
    BOOL OpenLog();
    void CloseLog(BOOL flag);
    int LogData(DWORD v1, DWORD v2, DWORD v3, DWORD v4, DWORD v5);

    const LogOpenParam& OpenParam() const { return m_OpenParam; }
    const char* ModuleName() const { return m_szModule; }

private:
    IKvLog* m_pLog;
    BOOL m_bOwnSession;
    char m_szModule[12];
    LogOpenParam m_OpenParam;
    BOOL m_bEcho;
};

#endif
