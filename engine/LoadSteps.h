// The frame a reader runs its steps in.
#ifndef TAVRIN_ENGINE_LOAD_STEPS_H
#define TAVRIN_ENGINE_LOAD_STEPS_H

#include <initializer_list>
#include <new>
#include <stdexcept>

#include "tavrin/Tavrin.h"

// Runs the steps in order; the first that fails ends the run with its code.
// Nothing escapes: running out of memory is 3500, anything else unexpected 3124.
template <typename Load>
PK_ERROR_CODE RunSteps(Load& load, std::initializer_list<PK_ERROR_CODE (Load::*)()> steps) {
    try {
        for (const auto step : steps) {
            const PK_ERROR_CODE rc = (load.*step)();
            if (rc != PK_SUCCEED) return rc;
        }
        return PK_SUCCEED;
    } catch (const std::bad_alloc&) {
        return PK_ERR_NO_MEMORY;
    } catch (const std::length_error&) {
        return PK_ERR_NO_MEMORY;
    } catch (...) {
        return PK_ERR_UNDEFINED;
    }
}

#endif
