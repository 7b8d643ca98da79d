// Small string, file and time helpers.
#include "support/Helpers.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Platform.h"

namespace {

constexpr int kModulePathChars = 260;
constexpr int kTimeStringBytes = 25;

// An 8-bit path as the platform's UTF-16; false when it isn't valid text.
bool ToWide(const std::string& path, std::u16string& wide) { return plat::NarrowToUtf16(path, wide); }

bool QueryStatus(const std::string& path, plat::PathStatus& status) {
    std::u16string wide;
    return ToWide(path, wide) && plat::QueryPathStatus(wide.c_str(), status);
}

}  // namespace

DWORD GetUInt32LE(const std::string& data, int pos) {
    if (pos < 0 || data.size() < 4 || static_cast<size_t>(pos) > data.size() - 4) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + pos;
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

long GetFileLength(std::string path) {
    plat::PathStatus status;
    // The runtime's query holds sizes in a signed 32-bit field and fails beyond it.
    if (!QueryStatus(path, status) || status.size > INT32_MAX) return 0;
    return static_cast<long>(status.size);
}

std::vector<std::string> GetDirEntries(std::string folder) {
    std::vector<std::string> entries;
    std::u16string pattern;
    if (!ToWide(folder, pattern)) return entries;
    pattern += plat::kPathSeparator;
    pattern += u'*';
    plat::FolderSearch search;
    plat::FindEntry entry;
    for (bool found = search.First(pattern.c_str(), entry); found; found = search.Next(entry)) {
        if (entry.name == u"." || entry.name == u"..") continue;
        std::string name;
        plat::Utf16ToNarrow(entry.name, name);
        entries.push_back(folder + static_cast<char>(plat::kPathSeparator) + name);
    }
    search.Close();
    return entries;
}

bool IsFileExist(std::string path) {
    plat::PathStatus status;
    return QueryStatus(path, status) && status.size <= INT32_MAX && status.isRegular;
}

bool IsRegularFile(std::string path) { return IsFileExist(std::move(path)); }

std::string BytesToHexString(const BYTE* data, int length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    if (!data || length <= 0) return text;
    text.reserve(static_cast<size_t>(length) * 5);
    for (int i = 0; i < length; ++i) {
        text += "0x";
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
        text += ' ';
    }
    return text;
}

int GetTimeString(char* buffer) {
    const plat::LocalTime t = plat::LocalTimeNow();
    const int n = std::snprintf(buffer, kTimeStringBytes, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month,
                                t.day, t.hour, t.minute, t.second, t.millisecond);
    return n >= 0 && n < kTimeStringBytes ? n : -1;
}

long HexStringToLong(std::string text) {
    // long is wider here than where the format comes from; the result keeps its 32-bit range.
    const long long value = std::strtoll(text.c_str(), nullptr, 16);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<long>(value);
}

bool IsNotSpace(char c) { return !(c == ' ' || (c >= '\t' && c <= '\r')); }

std::string TrimLeft(const std::string& s) {
    size_t first = 0;
    while (first < s.size() && !IsNotSpace(s[first])) ++first;
    return s.substr(first);
}

std::string TrimRight(const std::string& s) {
    size_t end = s.size();
    while (end > 0 && !IsNotSpace(s[end - 1])) --end;
    return s.substr(0, end);
}

std::string Trim(const std::string& s) { return TrimRight(TrimLeft(s)); }

void GetModuleFolder(TvChar* folder) {
    if (!folder) return;
    folder[0] = 0;
    std::u16string path;
    // A path that doesn't fit the 260 characters is treated like no path at all.
    if (!plat::GetModulePath(path) || path.size() >= static_cast<size_t>(kModulePathChars)) return;
    size_t cut = 0;
    for (size_t i = 0; i < path.size(); ++i)
        if (plat::IsPathSeparator(path[i])) cut = i;
    std::memcpy(folder, path.data(), cut * sizeof(TvChar));
    folder[cut] = 0;
}
