// The one checked way to take a range of bytes.
#ifndef TAVRIN_ENGINE_BYTE_RANGE_H
#define TAVRIN_ENGINE_BYTE_RANGE_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

// True when [offset, offset + length) lies within [0, size), without overflow.
constexpr bool RangeWithin(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// The bytes [offset, offset + length) of data; nothing when they don't all lie
// within it.
constexpr std::optional<std::string_view> Slice(std::string_view data, uint64_t offset,
                                                uint64_t length) {
    if (!RangeWithin(offset, length, data.size())) return std::nullopt;
    return data.substr(size_t(offset), size_t(length));
}

// A layout struct copied out of data at offset; false, leaving out alone, when
// its bytes don't all lie within data.
template <typename Layout>
bool ReadLayout(std::string_view data, uint64_t offset, Layout& out) {
    static_assert(std::is_trivially_copyable_v<Layout>);
    const std::optional<std::string_view> bytes = Slice(data, offset, sizeof(Layout));
    if (!bytes) return false;
    std::memcpy(static_cast<void*>(&out), bytes->data(), sizeof(Layout));
    return true;
}

#endif
