// Large blocks: a reservation of their own, committed whole. Small ones come
// from the heap. I/O buffers are page-aligned heap blocks.
#include <malloc.h>

#include <cstdlib>

#include "platform/win32/Win32.h"

namespace plat {

namespace {

constexpr size_t kLargeBlock = size_t(4) << 20;
constexpr size_t kPage = 4096;

}  // namespace

void* AllocateAligned(size_t bytes) { return ::_aligned_malloc(bytes ? bytes : 1, kPage); }

void FreeAligned(void* block) { ::_aligned_free(block); }

void* AllocateLarge(size_t bytes) {
    if (bytes < kLargeBlock) return std::malloc(bytes ? bytes : 1);
    return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeLarge(void* block, size_t bytes) {
    if (!block) return;
    if (bytes < kLargeBlock) {
        std::free(block);
    } else {
        ::VirtualFree(block, 0, MEM_RELEASE);
    }
}

}  // namespace plat
