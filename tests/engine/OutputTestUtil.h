// Helpers of the extraction-output and reader tests: folder listings, the
// expected PackInfo.csv blocks composed from their formats, environment guards.
#ifndef TAVRIN_TESTS_ENGINE_OUTPUT_TEST_UTIL_H
#define TAVRIN_TESTS_ENGINE_OUTPUT_TEST_UTIL_H

#if defined(_WIN32)
#include <windows.h>
#undef CreateFile
#endif

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/TempFolder.h"
#include "platform/Platform.h"

namespace outtest {

// The attributes the library sets or keeps; Windows adds the archive bit to
// every new file.
inline DWORD Attributes(const std::string& path) {
    return plat::GetAttributes(testfs::Widen(path).c_str()) &
           (plat::kAttrReadOnly | plat::kAttrHidden | plat::kAttrDirectory);
}

// UTF-16 to the file system's text (UTF-8).
inline std::string Narrow(const std::u16string& s) {
    std::string out;
    plat::Utf16ToNarrow(s, out);
    return out;
}

// The names in a folder, "." and ".." left out.
inline std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// Every path under root (ASCII), folders before what they hold.
#if defined(_WIN32)
// FindFirstFileW in the long-path form: an extraction folder under a long
// base lies past 260 characters, where std::filesystem can't follow.
inline void WalkInto(const std::string& folder, std::vector<std::string>& paths) {
    const std::string pattern = "\\\\?\\" + folder + "\\*";
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW(std::wstring(pattern.begin(), pattern.end()).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::string path = folder + "\\" + std::string(name.begin(), name.end());
        paths.push_back(path);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) WalkInto(path, paths);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
}
inline std::vector<std::string> Walk(const std::string& root) {
    std::vector<std::string> paths;
    WalkInto(root, paths);
    return paths;
}
#else
inline std::vector<std::string> Walk(const std::string& root) {
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) paths.push_back(e.path().string());
    return paths;
}
#endif

__attribute__((format(printf, 1, 2))) inline std::string Sprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

inline std::string Hex(uint32_t v) { return Sprintf("%X", unsigned(v)); }

// 64-bit values in PackInfo.csv: the high word bare, the low word in 8 digits.
inline std::string Hex64(uint64_t v) {
    return Sprintf("0x%X%08X", unsigned(v >> 32), unsigned(v & 0xFFFFFFFFu));
}

// The blocks of PackInfo.csv, from the summary's own formats. Text values are
// given as the bytes they must become.
struct HeaderBlock {
    std::string version, name, productVersion, alias;
    uint32_t high = 0, low = 0;
    int32_t fileCount = 0;
    uint32_t mode = 0, flashType = 0, repartition = 0, isNvBackup = 0, nandPageType = 0;
    uint32_t omaDmProductFlag = 0, isOmaDM = 0, isPreload = 0;

    std::string Text() const {
        return Sprintf(
            "pktVersion,%s\nProductName,%s\npktHighsize,0x%X\npktLowsize,0x%X\nProductVersion,%s\n"
            "FileCount,%d\nMode,0x%X\nFlashType,0x%X\nRepartitionStrategy,0x%X\nIsNvBackup,0x%X\n"
            "NandPageType,0x%X\nPrdAlias,%s\nOmaDmProductFlag,0x%X\nIsOmaDM,0x%X\nIsPreload,0x%0X\n\n",
            version.c_str(), name.c_str(), high, low, productVersion.c_str(), fileCount, mode,
            flashType, repartition, isNvBackup, nandPageType, alias.c_str(), omaDmProductFlag,
            isOmaDM, isPreload);
    }
};

struct RecordBlock {
    std::string id, name, version;
    uint32_t fileFlag = 0, checkFlag = 0, omitFlag = 0;
    uint64_t size = 0, offset = 0;

    std::string Text() const {
        return Sprintf(
            "FileID,%s\nFileName,%s\nFileVersion,%s\nFileFlag,0x%X\nCheckFlag,0x%X\n"
            "FileOmitFlag,0x%X\nFileSize,%s\nDataOffset,%s\n\n",
            id.c_str(), name.c_str(), version.c_str(), fileFlag, checkFlag, omitFlag,
            Hex64(size).c_str(), Hex64(offset).c_str());
    }
};

// Sets an environment variable for one scope, then puts the old value back.
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        Set(name, value.c_str());
    }
    ~EnvVar() { Set(m_name, m_old ? m_old->c_str() : nullptr); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    static void Set(const char* name, const char* value) {
#if defined(_WIN32)
        // The C runtime's copy and the process's own, which GetTempPathW reads.
        ::_putenv_s(name, value ? value : "");
        ::SetEnvironmentVariableA(name, value);
#else
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
#endif
    }

    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace outtest

#endif
