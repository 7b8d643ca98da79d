// On-disk types of a digest bundle and of the partition table it carries.
// Every structure here has exactly its file layout in memory; the
// static_asserts below are the layout's one definition.
#ifndef TAVRIN_ENGINE_BUNDLE_FORMAT_H
#define TAVRIN_ENGINE_BUNDLE_FORMAT_H

#include <bit>
#include <cstddef>
#include <cstdint>

// Integers are little-endian in the file and are read by copying the bytes.
static_assert(std::endian::native == std::endian::little);

inline constexpr size_t BUNDLE_DIGEST_CHARS = 32;
inline constexpr size_t BUNDLE_ENTRY_NAME_BYTES = 36;
inline constexpr size_t PARTITION_NAME_BYTES = 16;
// The partition scan looks at no more records than this.
inline constexpr size_t MAX_PARTITION_RECORDS = 36;

// The start of the file: the entry table follows it, the data area the table.
struct BundlePreamble {
    char Digest[BUNDLE_DIGEST_CHARS];  // MD5 of everything after it, lowercase hex
    uint32_t EntryCount;
};

struct BundleEntry {
    char Name[BUNDLE_ENTRY_NAME_BYTES];  // NUL-filled; all of it when there is no NUL
    uint32_t Offset;                     // from the start of the data area
    uint32_t Size;
};

struct PartitionRecord {
    char Name[PARTITION_NAME_BYTES];
    uint32_t Base;
    uint32_t Size;
    uint32_t Reserved;
};

// Where entry i lies, and where the data area of a table of count entries
// starts; both fit 64 bits for any 32-bit count.
constexpr uint64_t BundleEntryOffset(uint64_t i) {
    return sizeof(BundlePreamble) + sizeof(BundleEntry) * i;
}
constexpr uint64_t BundleDataAreaOffset(uint64_t count) { return BundleEntryOffset(count); }

static_assert(sizeof(BundlePreamble) == 36);
static_assert(offsetof(BundlePreamble, Digest) == 0);
static_assert(offsetof(BundlePreamble, EntryCount) == 32);

static_assert(sizeof(BundleEntry) == 44);
static_assert(offsetof(BundleEntry, Name) == 0);
static_assert(offsetof(BundleEntry, Offset) == 36);
static_assert(offsetof(BundleEntry, Size) == 40);

static_assert(sizeof(PartitionRecord) == 28);
static_assert(offsetof(PartitionRecord, Name) == 0);
static_assert(offsetof(PartitionRecord, Base) == 16);
static_assert(offsetof(PartitionRecord, Size) == 20);
static_assert(offsetof(PartitionRecord, Reserved) == 24);

#endif
