// A shared library that holds its own copy of the helpers, so that a test can
// ask GetModuleFolder from inside a library rather than from the program.
#include "support/Helpers.h"

extern "C" __attribute__((visibility("default"))) void ProbeModuleFolder(TvChar* folder) {
    GetModuleFolder(folder);
}
