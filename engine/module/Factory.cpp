#include "engine/InterfaceGuard.h"
#include "engine/TavrinImp.h"

extern "C" TAVRIN_API int CreateTavrinParse(IZelkor** out, CreationRecord* record) {
    // Without somewhere to put the object there is no point in making one.
    if (!out) return 0;
    *out = nullptr;
    if (!record) return 0;
    // A constructor that throws leaves nothing behind: its built parts are
    // destroyed and the memory is freed before the exception arrives here.
    return Guarded(0, [&] {
        *out = new CTavrinImp(record);
        return 1;
    });
}
