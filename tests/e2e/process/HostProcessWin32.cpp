#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <thread>

#include "e2e/HostProcess.h"

namespace hostrun {

const bool kArgumentsAreBytes = false;
const bool kStopSignals = false;
const bool kTerminal = false;
const bool kFileSizeLimit = false;
const char kLibraryName[] = "Tavrin.dll";
const std::vector<std::string> kNoLoaderPath = {};

namespace {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    EXPECT_GT(n, 0) << "not UTF-8: " << utf8;
    std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

// One argument as CommandLineToArgvW and the C runtime split it again:
// quoted when it has blanks or quotes (or is empty), backslashes doubled
// only where a quote follows them.
void Quote(const std::wstring& arg, std::wstring& line) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

bool SameName(const std::wstring& entry, const std::wstring& change) {
    const size_t end = change.find(L'=');
    if (entry.size() <= end || entry[end] != L'=') return false;
    for (size_t i = 0; i < end; ++i)
        if (std::towupper(entry[i]) != std::towupper(change[i])) return false;
    return true;
}

// The parent's environment block with the changes in it; names are
// compared as Windows does, whatever their case.
std::wstring Environment(const std::vector<std::string>& changes) {
    std::vector<std::wstring> wide;
    for (const std::string& c : changes) wide.push_back(Wide(c));
    std::wstring block;
    wchar_t* strings = ::GetEnvironmentStringsW();
    for (const wchar_t* e = strings; *e; e += wcslen(e) + 1) {
        const std::wstring entry = e;
        bool replaced = false;
        for (const std::wstring& c : wide) replaced = replaced || SameName(entry, c);
        if (!replaced) block.append(entry).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(strings);
    for (const std::wstring& c : wide) block.append(c).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// The child's end is inherited, ours is not.
struct Pipe {
    HANDLE read = nullptr, write = nullptr;
    Pipe() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        EXPECT_TRUE(::CreatePipe(&read, &write, &inherit, 0)) << ::GetLastError();
        ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    }
};

// Everything until the child's end closes, on a thread of its own so that
// neither output can fill up and stall the child. The C runtime's text mode
// ends the child's lines in "\r\n"; they end in "\n" here.
class Drain {
public:
    explicit Drain(HANDLE pipe)
        : m_thread([this, pipe] {
              char buffer[4096];
              DWORD n = 0;
              while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) m_text.append(buffer, n);
              ::CloseHandle(pipe);
          }) {}
    std::string Take() {
        m_thread.join();
        std::string text;
        for (size_t i = 0; i < m_text.size(); ++i)
            if (m_text[i] != '\r' || i + 1 == m_text.size() || m_text[i + 1] != '\n') text += m_text[i];
        return text;
    }

private:
    std::string m_text;
    std::thread m_thread;
};

}  // namespace

Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const std::function<void(ProcessId)>& during) {
    const std::wstring path = Wide(program);
    std::wstring line;
    Quote(path, line);
    for (const std::string& a : args) {
        line += L' ';
        Quote(Wide(a), line);
    }
    std::wstring environment = Environment(env);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                       OPEN_EXISTING, 0, nullptr);
    Pipe out, err;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    PROCESS_INFORMATION child{};
    const BOOL started = ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                                          CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                                          nullptr, &startup, &child);
    EXPECT_TRUE(started) << "CreateProcessW: error " << ::GetLastError() << " for " << program;
    ::CloseHandle(input);
    ::CloseHandle(out.write);
    ::CloseHandle(err.write);
    Drain outText(out.read), errText(err.read);
    Result r;
    if (started && during) during(ProcessId(child.dwProcessId));
    r.out = outText.Take();
    r.err = errText.Take();
    if (!started) return r;
    ::WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(child.hProcess, &code)) r.status = int(code);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    return r;
}

Result RunOnTerminal(const std::string&, const std::vector<std::string>&) {
    ADD_FAILURE() << "no terminal for a child here";
    return {};
}

void SendSignal(ProcessId, int) { ADD_FAILURE() << "no signals here"; }

struct FileSizeLimit::Saved {};

FileSizeLimit::FileSizeLimit(unsigned long long) { ADD_FAILURE() << "no file size limit here"; }

FileSizeLimit::~FileSizeLimit() = default;

}  // namespace hostrun
