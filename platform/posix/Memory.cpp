// Large blocks: a mapping of their own, populated at once. Large-page advice
// was dropped: under a hypervisor, fresh large pages came at 0.1 s or at 2 s
// for the same 512 MiB, at random, while populated small pages took 0.37 s
// every time. Small blocks, and the aligned I/O buffers, come from the heap,
// where a sanitizer watches their bounds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/Platform.h"

namespace plat {

namespace {

constexpr size_t kLargeBlock = size_t(4) << 20;
constexpr size_t kMinAlignment = 4096;

}  // namespace

void* AllocateAligned(size_t bytes) {
    static const size_t alignment = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > long(kMinAlignment) ? size_t(page) : kMinAlignment;
    }();
    void* block = nullptr;
    if (::posix_memalign(&block, alignment, bytes ? bytes : 1) != 0) return nullptr;
    return block;
}

void FreeAligned(void* block) { std::free(block); }

void* AllocateLarge(size_t bytes) {
    if (bytes < kLargeBlock) return std::malloc(bytes ? bytes : 1);
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
#ifdef MADV_POPULATE_WRITE
    ::madvise(block, bytes, MADV_POPULATE_WRITE);  // advice only: faults serve without it
#endif
    return block;
}

void FreeLarge(void* block, size_t bytes) {
    if (!block) return;
    if (bytes < kLargeBlock) {
        std::free(block);
    } else {
        ::munmap(block, bytes);
    }
}

}  // namespace plat
