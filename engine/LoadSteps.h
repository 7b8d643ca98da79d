// The frame a reader runs its steps in.
#ifndef TAVRIN_ENGINE_LOAD_STEPS_H
#define TAVRIN_ENGINE_LOAD_STEPS_H

#include <cstddef>
#include <new>
#include <stdexcept>

#include "tavrin/Tavrin.h"

// One step of a reader: its name, and the member that does it.
template <typename Load>
struct LoadStep {
    const char* name;
    PK_ERROR_CODE (Load::*run)();
};

// The name of the step that ended this thread's latest run with a failure, ""
// when that run succeeded. Only tests read it: several steps give the same
// code, and a case table must be able to tell which one refused its input.
inline const char*& LastFailedStepSlot() {
    thread_local const char* name = "";
    return name;
}
inline const char* LastFailedStep() { return LastFailedStepSlot(); }

// Runs the steps in order; the first that fails ends the run with its code.
// Nothing escapes: running out of memory is 3500, anything else unexpected 3124.
template <typename Load, size_t N>
PK_ERROR_CODE RunSteps(Load& load, const LoadStep<Load> (&steps)[N]) {
    const char* failed = "";
    PK_ERROR_CODE rc = PK_SUCCEED;
    try {
        for (const LoadStep<Load>& step : steps) {
            failed = step.name;
            rc = (load.*step.run)();
            if (rc != PK_SUCCEED) break;
        }
    } catch (const std::bad_alloc&) {
        rc = PK_ERR_NO_MEMORY;
    } catch (const std::length_error&) {
        rc = PK_ERR_NO_MEMORY;
    } catch (...) {
        rc = PK_ERR_UNDEFINED;
    }
    LastFailedStepSlot() = rc == PK_SUCCEED ? "" : failed;
    return rc;
}

#endif
