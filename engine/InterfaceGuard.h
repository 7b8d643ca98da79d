// The one place where an exception becomes a result: every interface operation
// that can meet one runs its body through a guard below, so that nothing
// escapes to the host.
#ifndef TAVRIN_ENGINE_INTERFACE_GUARD_H
#define TAVRIN_ENGINE_INTERFACE_GUARD_H

#include <new>
#include <stdexcept>

#include "tavrin/Tavrin.h"

// For an operation that returns a result code: running out of memory is 3500,
// anything else unexpected 3124.
template <typename Body>
PK_ERROR_CODE GuardedCode(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PK_ERR_NO_MEMORY;
    } catch (const std::length_error&) {
        return PK_ERR_NO_MEMORY;
    } catch (...) {
        return PK_ERR_UNDEFINED;
    }
}

// For any other operation: what it gives when its body can't finish.
template <typename Result, typename Body>
Result Guarded(Result otherwise, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return otherwise;
    }
}

#endif
