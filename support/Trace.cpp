// The trace channel: formats a line, echoes it when asked, hands it to the host.
#include "support/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/Platform.h"

namespace {

constexpr char kUnknownModule[] = "UNKNOWN";
constexpr char kAlreadyOpen[] = "iKvLog object is already open!";
constexpr int kQueryIsOpen = 5;

void Echo(const char* text) {
    std::printf("%s\r\n", text);
    std::fflush(stdout);
}

// Measures the line, then formats it into a buffer of exactly its size. NULL
// when there is nothing to send: an empty text, a format error, no memory.
template <typename Char>
std::unique_ptr<Char[]> FormatLine(int (*formatter)(Char*, size_t, const Char*, va_list), const Char* format,
                                   va_list args) {
    va_list again;
    va_copy(again, args);
    const int n = formatter(nullptr, 0, format, args);
    std::unique_ptr<Char[]> buffer;
    if (n > 0) buffer.reset(new (std::nothrow) Char[static_cast<size_t>(n) + 1]());
    if (buffer && formatter(buffer.get(), static_cast<size_t>(n) + 1, format, again) <= 0) buffer.reset();
    va_end(again);
    return buffer;
}

}  // namespace

CTr::CTr() : m_pLog(nullptr), m_bOwnSession(1), m_szModule{}, m_OpenParam{}, m_bEcho(0) {
    m_OpenParam.dwSize = sizeof(LogOpenParam);
    m_OpenParam.dwValue[3] = 1;
    m_OpenParam.dwValue[4] = 1;
    m_OpenParam.dwValue[5] = 1;
    m_OpenParam.dwMode = 0x5001;
    m_OpenParam.dwMask = 0xFFFFFFFFu;
}

CTr::~CTr() = default;

void CTr::SetLog(IKvLog* log, const char* module, BOOL echo) {
    m_bEcho = echo;
    m_pLog = log;
    m_bOwnSession = 0;
    const char* name = module ? module : kUnknownModule;
    std::memset(m_szModule, 0, sizeof m_szModule);
    std::strncpy(m_szModule, name, sizeof m_szModule - 1);
}

int CTr::LogFmtW(int level, const TvChar* format, ...) {
    if (!m_pLog || !format) return 0;
    va_list args;
    va_start(args, format);
    const auto line = FormatLine(plat::FormatWV, format, args);
    va_end(args);
    return line ? LogRawW(level, line.get()) : 0;
}

int CTr::LogFmtA(int level, const char* format, ...) {
    if (!m_pLog || !format) return 0;
    va_list args;
    va_start(args, format);
    const auto line = FormatLine(std::vsnprintf, format, args);
    va_end(args);
    return line ? LogRawA(level, line.get()) : 0;
}

int CTr::LogRawW(int level, const TvChar* text) {
    if (!m_pLog) return 0;
    if (m_bEcho) {
        std::string narrow;
        try {
            // What can't be converted is left out of the echo; the host still gets all of it.
            plat::Utf16ToNarrow(std::u16string_view(text, plat::WideLength(text)), narrow);
        } catch (const std::bad_alloc&) {
            narrow.clear();
        }
        Echo(narrow.c_str());
    }
    return m_pLog->LogW(level, text, m_szModule);
}

int CTr::LogRawA(int level, const char* text) {
    if (!m_pLog) return 0;
    if (m_bEcho) Echo(text ? text : "");
    return m_pLog->LogA(level, text, m_szModule);
}

BOOL CTr::OpenLog() {
    if (!m_bOwnSession) return 1;
    if (!m_pLog) return 0;
    DWORD isOpen = 0;
    m_pLog->Query(kQueryIsOpen, 0, &isOpen);
    if (isOpen) {
        LogRawA(LOG_LEVEL_INFO, kAlreadyOpen);
        return 1;
    }
    return m_pLog->Open(&m_OpenParam);
}

void CTr::CloseLog(BOOL flag) {
    if (m_bOwnSession && m_pLog) m_pLog->Close(flag == 0 ? 1 : 0);
}

int CTr::LogData(DWORD v1, DWORD v2, DWORD v3, DWORD v4, DWORD v5) {
    if (!m_pLog) return 0;
    return m_pLog->LogData(v1, v2, v3, v4, v5, m_szModule);
}
