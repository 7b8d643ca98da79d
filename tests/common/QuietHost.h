// Host objects that keep nothing and print nothing, for programs that only
// need the library to run: the benchmarks, the fuzz targets and the tiny host
// of the install test. It needs the public header alone, so that the install
// test can build it against the installed package.
#ifndef TAVRIN_TESTS_QUIET_HOST_H
#define TAVRIN_TESTS_QUIET_HOST_H

#include "tavrin/Tavrin.h"

namespace quiet {

// Is text, a NUL-terminated UTF-16 string, the ASCII text?
inline bool Is(const TvChar* text, const char* ascii) {
    if (!text) return false;
    for (; *ascii; ++ascii, ++text)
        if (*text != TvChar(*ascii)) return false;
    return *text == 0;
}

class Log : public IKvLog {
public:
    virtual ~Log() = default;
    BOOL Open(const LogOpenParam*) override { return 1; }
    BOOL Close(BOOL) override { return 1; }
    int LogA(int, const char*, const char*) override { return 1; }
    int LogW(int, const TvChar*, const char*) override { return 1; }
    int LogData(DWORD, DWORD, DWORD, DWORD, DWORD, const char*) override { return 1; }
    int Query(int, int, DWORD* result) override {
        if (result) *result = 0;
        return 1;
    }
};

// The two settings of section "Setting" as set here; any other question gets
// the caller's default.
class Settings : public ISettingsProvider {
public:
    Settings() = default;
    Settings(int maxData, int policy) : maxDataLength(maxData), loadPolicy(policy) {}
    virtual ~Settings() = default;
    int GetInt(int, const TvChar* section, const TvChar* key, int defaultValue) override {
        if (!Is(section, "Setting")) return defaultValue;
        if (Is(key, "MaxDataLength")) return maxDataLength;
        if (Is(key, "LoadPolicy")) return loadPolicy;
        return defaultValue;
    }
    int maxDataLength = 0;
    int loadPolicy = 0;
};

class Progress : public IProgressNotifier {
public:
    virtual ~Progress() = default;
    int Notify(int, int) override { return 1; }
};

// The three, and the creation record that hands them to the library.
struct Host {
    Host() = default;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    Log log;
    Settings settings;
    Progress progress;
    CreationRecord record{nullptr, &settings, &log, &progress};
};

}  // namespace quiet

#endif
