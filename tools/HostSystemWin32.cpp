#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "tools/HostSystem.h"
#include "tools/Text.h"

namespace host {

std::wstring WidePath(const std::string& path) {
    const std::optional<std::u16string> wide = Utf8ToUtf16(path);
    return wide ? std::wstring(wide->begin(), wide->end()) : std::wstring();
}

namespace {

std::string Utf8(const wchar_t* text) {
    const std::u16string wide(text, text + wcslen(text));
    std::string out;
    // Command-line text from the system is well-formed UTF-16 but for stray
    // surrogates, which become U+FFFD here.
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

// main's argv is in the ANSI code page, which can't say every path.
std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> out;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) {
        for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
        return out;
    }
    for (int i = 0; i < count; ++i) out.push_back(Utf8(wide[i]));
    ::LocalFree(wide);
    return out;
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

std::string MakeTempFolder(const std::string& prefix) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return {};
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(::GetTickCount()) + "-" + std::to_string(attempt);
        const std::string path = Utf8(temp) + name;
        if (::CreateDirectoryW(WidePath(path).c_str(), nullptr)) return path;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
}

void RemoveTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(WidePath(path)), ignored);
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::path(WidePath(a)), std::filesystem::path(WidePath(b)), error);
}

namespace {

// The file's identity, or nothing when the handle can't say it.
std::optional<std::pair<DWORD, ULONGLONG>> Identity(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return std::make_pair(info.dwVolumeSerialNumber, (ULONGLONG(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// The handle asks for no data access, so the library's own open of the file
// (which shares nothing with other writers) isn't refused because of it; it
// shares deletion, so the file can be renamed while it is held.
struct Replacement::State {
    std::string target;
    std::string path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool renamed = false;

    bool StillOurs() const {
        const HANDLE named = ::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                           nullptr);
        const auto ours = Identity(handle);
        const bool same = ours && ours == Identity(named);
        if (named != INVALID_HANDLE_VALUE) ::CloseHandle(named);
        return same;
    }
};

Replacement::Replacement(const std::string& target) : m_state(std::make_unique<State>()) {
    m_state->target = target;
    const std::wstring wide = WidePath(target);
    if (wide.empty()) return;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)))
        return;
    const size_t slash = target.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100 && m_state->handle == INVALID_HANDLE_VALUE; ++attempt) {
        m_state->path = folder + ".tavrin-host-" + std::to_string(::GetCurrentProcessId()) + "-" +
                        std::to_string(attempt);
        m_state->handle = ::CreateFileW(WidePath(m_state->path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (m_state->handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
}

Replacement::~Replacement() {
    if (m_state->handle == INVALID_HANDLE_VALUE) return;
    if (!m_state->renamed && m_state->StillOurs()) ::DeleteFileW(WidePath(m_state->path).c_str());
    ::CloseHandle(m_state->handle);
}

bool Replacement::Made() const { return m_state->handle != INVALID_HANDLE_VALUE; }

const std::string& Replacement::Path() const { return m_state->path; }

bool Replacement::Commit() {
    m_state->renamed = m_state->StillOurs() && ::MoveFileExW(WidePath(m_state->path).c_str(),
                                                             WidePath(m_state->target).c_str(),
                                                             MOVEFILE_REPLACE_EXISTING);
    return m_state->renamed;
}

namespace {

std::atomic<bool> g_stopRequested{false};

// Runs on a thread of the system's own; a program started with Ctrl+C
// ignored never sees it here.
BOOL WINAPI OnStop(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    g_stopRequested = true;
    return TRUE;
}

}  // namespace

struct HeldStops::State {
    bool installed = false;
};

HeldStops::HeldStops() : m_state(std::make_unique<State>()) {
    g_stopRequested = false;
    m_state->installed = ::SetConsoleCtrlHandler(OnStop, TRUE) != 0;
}

// A held request ends the program as the system's own handler would have.
HeldStops::~HeldStops() {
    if (!m_state->installed) return;
    ::SetConsoleCtrlHandler(OnStop, FALSE);
    if (g_stopRequested) ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool HeldStops::Arrived() const { return g_stopRequested; }

}  // namespace host
