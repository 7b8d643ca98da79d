// What each backend gives the shared parts of the platform layer: its own
// file operations, behind the table that tests may replace.
#ifndef TAVRIN_PLATFORM_COMMON_BACKEND_H
#define TAVRIN_PLATFORM_COMMON_BACKEND_H

#include "platform/Platform.h"

namespace plat::backend {

FileHandle CreateForWrite(const TvChar* path);
bool Read(FileHandle file, void* buffer, uint32_t n, uint32_t* moved);
bool Write(FileHandle file, const void* buffer, uint32_t n, uint32_t* moved);

}  // namespace plat::backend

#endif
