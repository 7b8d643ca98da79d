// Shared pieces of the POSIX backend; nothing outside platform/posix includes this.
#ifndef TAVRIN_PLATFORM_POSIX_POSIX_H
#define TAVRIN_PLATFORM_POSIX_POSIX_H

#include <string>

#include "platform/Platform.h"

namespace plat::posix {

// A UTF-16 path as the file system's UTF-8; false for NULL or invalid UTF-16,
// which callers treat as a path that can't be opened.
bool NativePath(const TvChar* path, std::string& out);

// Takes an fd opened with O_NONBLOCK and keeps it only when it is a regular
// file (then blocking again); anything else is closed. -1 gives kInvalidFile.
FileHandle OnlyRegular(int fd);

// Adds the hidden bit to the file open as fd, kept in its extended attributes
// with the read-only bit its mode gives. A file system without extended
// attributes leaves the file visible, which is no failure.
bool AddHiddenByFd(int fd);

}  // namespace plat::posix

#endif
