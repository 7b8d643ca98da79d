// Host objects for the benchmark programs: fixed settings, a log that keeps
// quiet but for narrow lines, a progress notifier that ignores everything.
#ifndef TAVRIN_BENCH_BENCH_HOST_H
#define TAVRIN_BENCH_BENCH_HOST_H

#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "platform/Platform.h"
#include "tavrin/Tavrin.h"

namespace benchhost {

class Settings : public ISettingsProvider {
public:
    Settings(int maxDataLength, int loadPolicy) : m_max(maxDataLength), m_policy(loadPolicy) {}
    virtual ~Settings() = default;
    int GetInt(int, const TvChar*, const TvChar* key, int) override {
        return std::u16string(key) == u"LoadPolicy" ? m_policy : m_max;
    }

private:
    int m_max, m_policy;
};

class Log : public IKvLog {
public:
    virtual ~Log() = default;
    BOOL Open(const LogOpenParam*) override { return 1; }
    BOOL Close(BOOL) override { return 1; }
    int LogA(int, const char* text, const char*) override { return std::fprintf(stderr, "%s\n", text); }
    int LogW(int, const TvChar*, const char*) override { return 1; }
    int LogData(DWORD, DWORD, DWORD, DWORD, DWORD, const char*) override { return 1; }
    int Query(int, int, DWORD* result) override {
        *result = 0;
        return 1;
    }
};

class Progress : public IProgressNotifier {
public:
    virtual ~Progress() = default;
    int Notify(int, int) override { return 1; }
};

inline std::u16string Widen(const char* s) {
    std::u16string out;
    plat::NarrowToUtf16(s, out);
    return out;
}

// The program's one output line for a timed run: "seconds=<s> peak_rss_kib=<n>",
// or, when rc is a failure, a note on standard error and 1.
inline int ReportRun(const char* what, int rc, double seconds) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (rc != 0) {
        std::fprintf(stderr, "%s failed with %d\n", what, rc);
        return 1;
    }
    std::printf("seconds=%.6f peak_rss_kib=%ld\n", seconds, usage.ru_maxrss);
    return 0;
}

}  // namespace benchhost

#endif
