// What the builder offers beside CTavrinImp::BuildPacket.
#ifndef TAVRIN_ENGINE_PACKET_BUILDER_H
#define TAVRIN_ENGINE_PACKET_BUILDER_H

#include <cstdint>

#include "tavrin/PacketFormat.h"

// Size of a file found by a directory search of path; 0 for NULL or no match.
uint64_t GetFileSize64(const TvChar* path);

#endif
