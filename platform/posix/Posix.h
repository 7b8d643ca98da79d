// Shared pieces of the POSIX backend; nothing outside platform/posix includes this.
#ifndef TAVRIN_PLATFORM_POSIX_POSIX_H
#define TAVRIN_PLATFORM_POSIX_POSIX_H

#include <string>

#include "platform/Platform.h"

namespace plat::posix {

// A UTF-16 path as the file system's UTF-8; false for NULL or invalid UTF-16,
// which callers treat as a path that can't be opened.
bool NativePath(const TvChar* path, std::string& out);

}  // namespace plat::posix

#endif
