// The one checked way to ask whether offset + length lies within a size.
#ifndef TAVRIN_ENGINE_BYTE_RANGE_H
#define TAVRIN_ENGINE_BYTE_RANGE_H

#include <cstdint>

// True when [offset, offset + length) lies within [0, size), without overflow.
constexpr bool RangeWithin(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

#endif
