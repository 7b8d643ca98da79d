#include "tools/HostSystem.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "tools/Text.h"

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <filesystem>
#else
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace host {

#if defined(_WIN32)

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

#else

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::string MakeTempFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp && *tmp) ? tmp : "/tmp";
    pattern += "/" + prefix + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

void RemoveTree(const std::string& path) {
    nftw(path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return std::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

#endif

}  // namespace host
