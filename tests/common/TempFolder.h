// A fresh folder under the temp folder ($TMPDIR or /tmp; %TMP% on Windows)
// for one test, removed with it.
#ifndef TAVRIN_TESTS_TEMP_FOLDER_H
#define TAVRIN_TESTS_TEMP_FOLDER_H

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#undef CreateFile
#else
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testfs {

// The variable that names the temp folder the library uses.
#if defined(_WIN32)
inline constexpr char kTempVariable[] = "TMP";
// The folder under which a load without a base lies, when kTempVariable names root.
inline std::string OwnTempFolder(const std::string& root) { return root; }
#else
inline constexpr char kTempVariable[] = "TMPDIR";
inline std::string OwnTempFolder(const std::string& root) {
    return root + "/tavrin-" + std::to_string(::geteuid());
}
#endif

// What this platform's file names can be. wine's CreateSymbolicLinkW
// reports success and makes nothing, and mingw's std::filesystem can't make
// a link: the tests' links are POSIX-only. Windows names can't hold '*' or
// '?', and its 8-bit text is the ANSI code page, where every byte is a
// character.
#if defined(_WIN32)
inline const std::string kSep = "\\";  // the library's, between folder and name
inline constexpr bool kCanMakeLinks = false;
inline constexpr bool kWildcardNames = false;
inline constexpr bool kNarrowIsUtf8 = false;
#else
inline const std::string kSep = "/";
inline constexpr bool kCanMakeLinks = true;
inline constexpr bool kWildcardNames = true;
inline constexpr bool kNarrowIsUtf8 = true;
#endif
inline constexpr char kNoLinks[] = "no symbolic links here: the rest of the test ran without them";
inline constexpr char kNoWildcardNames[] = "no file here can be named with '*' or '?'";

class TempFolder {
public:
#if defined(_WIN32)
    // ASCII paths only: the tests' names are.
    TempFolder() {
        char temp[MAX_PATH + 1];
        const DWORD n = ::GetTempPathA(sizeof temp, temp);
        static unsigned serial = 0;
        for (unsigned attempt = 0; n && n <= MAX_PATH && attempt < 1000; ++attempt) {
            const std::string path = std::string(temp) + "tavrin-test-" + std::to_string(::GetCurrentProcessId()) +
                                     "-" + std::to_string(++serial);
            if (::CreateDirectoryA(path.c_str(), nullptr)) {
                m_path = path;
                return;
            }
        }
        ADD_FAILURE() << "no temp folder could be made";
    }
#else
    TempFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavrin-test-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) ADD_FAILURE() << "mkdtemp failed for " << pattern;
        m_path = buffer.data();
    }
#endif
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + kSep + name; }

    // Writes a file of these bytes in the folder; its full path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = *this / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

private:
    std::string m_path;
};

// ASCII text to UTF-16, for paths and names in tests.
inline std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// "caf\u00e9" as the library's 8-bit text has it (UTF-8, or the ANSI code
// page on Windows); empty when that text can't hold it.
inline std::string NarrowCafe() {
#if defined(_WIN32)
    char text[16];
    BOOL lossy = FALSE;
    const bool utf8 = ::GetACP() == CP_UTF8;
    const int n = ::WideCharToMultiByte(CP_ACP, 0, L"caf\u00e9", 4, text, sizeof text, nullptr, utf8 ? nullptr : &lossy);
    return n > 0 && !lossy ? std::string(text, static_cast<size_t>(n)) : std::string();
#else
    return "caf\xc3\xa9";
#endif
}

// Number of file descriptors (on Windows: handles) this process holds open.
inline size_t OpenDescriptorCount() {
#if defined(_WIN32)
    // GetProcessHandleCount says 0 under wine. Handles are multiples of 4,
    // the lowest free one taken first, so a long run of unused values ends
    // the table.
    size_t n = 0;
    DWORD flags = 0;
    for (uintptr_t value = 4, misses = 0; misses < 1024; value += 4) {
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++n;
            misses = 0;
        } else {
            ++misses;
        }
    }
    return n;
#else
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
#endif
}

}  // namespace testfs

#endif
