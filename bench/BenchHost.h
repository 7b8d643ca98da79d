// What the benchmark programs share: the quiet host objects, path text and
// the report of a timed run.
#ifndef TAVRIN_BENCH_BENCH_HOST_H
#define TAVRIN_BENCH_BENCH_HOST_H

#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "common/QuietHost.h"
#include "platform/Platform.h"
#include "tavrin/Tavrin.h"

namespace benchhost {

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
