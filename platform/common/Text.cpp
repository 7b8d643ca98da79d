// Wide-string lengths, the same on every system.
#include "platform/Platform.h"

namespace plat {

size_t WideLength(const TvChar* s) {
    if (!s) return 0;
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

size_t WideLengthBounded(const TvChar* s, size_t max) {
    if (!s) return 0;
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

}  // namespace plat
