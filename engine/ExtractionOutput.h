// What the extraction outputs share with the rest of the engine.
#ifndef TAVRIN_ENGINE_EXTRACTION_OUTPUT_H
#define TAVRIN_ENGINE_EXTRACTION_OUTPUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "tavrin/PacketFormat.h"

// One counter for the whole process: every extraction-folder name takes a value.
extern std::atomic<uint32_t> g_nFolderCounter;

// The suffix of a held-back file's placeholder; the builder strips it again.
inline constexpr TvChar kFlagSuffix[] = u".flag";
inline constexpr size_t kFlagSuffixChars = std::size(kFlagSuffix) - 1;

#endif
