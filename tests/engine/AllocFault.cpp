#include "AllocFault.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int t_countdown = -1;
thread_local bool t_fired = false;

void* Allocate(std::size_t size) {
    if (t_countdown >= 0 && t_countdown-- == 0) {
        t_fired = true;
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}

void* AllocateOrThrow(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace allocfault {
void FailAt(int n) {
    t_countdown = n;
    t_fired = false;
}
void Disarm() { t_countdown = -1; }
bool Fired() { return t_fired; }
}  // namespace allocfault

// Every plain form is replaced, so that a sanitizer's own forms never mix with
// these.
void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
