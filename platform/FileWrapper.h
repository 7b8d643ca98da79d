// A file object around a handle that someone else owns, in the manner of the
// framework's file class attached to an existing handle: it never closes the
// handle, and every operation reports failure as false instead of throwing.
#ifndef TAVRIN_PLATFORM_FILE_WRAPPER_H
#define TAVRIN_PLATFORM_FILE_WRAPPER_H

#include <cstdint>

#include "platform/Platform.h"

namespace plat {

class FileWrapper {
public:
    explicit FileWrapper(FileHandle file) : m_file(file) {}

    // False when the write fails or moves fewer than n bytes.
    bool Write(const void* data, uint32_t n) {
        uint32_t moved = 0;
        return WriteFile(m_file, data, n, &moved) && moved == n;
    }
    bool Flush() { return FlushFile(m_file); }
    // *position receives the file's length.
    bool SeekToEnd(uint64_t* position) { return SeekFile(m_file, 0, SeekFrom::End, position); }
    bool Position(uint64_t* position) { return SeekFile(m_file, 0, SeekFrom::Current, position); }
    bool SeekToBegin() {
        uint64_t position = 0;
        return SeekFile(m_file, 0, SeekFrom::Begin, &position) && position == 0;
    }

private:
    FileHandle m_file;
};

}  // namespace plat

#endif
