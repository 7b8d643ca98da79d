// A shared library that holds its own copy of the helpers, so that a test can
// ask GetModuleFolder from inside a library rather than from the program.
#include "support/Helpers.h"

#if defined(_WIN32)
#define TAVRIN_PROBE_EXPORT __declspec(dllexport)
#else
#define TAVRIN_PROBE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" TAVRIN_PROBE_EXPORT void ProbeModuleFolder(TvChar* folder) {
    GetModuleFolder(folder);
}
