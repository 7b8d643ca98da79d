// The frame a reader runs its steps in.
#ifndef TAVRIN_ENGINE_LOAD_STEPS_H
#define TAVRIN_ENGINE_LOAD_STEPS_H

#include <cstddef>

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
// The exit step runs on every way out, an exception's included; the exception
// itself goes on to the interface operation, which turns it into a result.
template <typename Load, size_t N>
PK_ERROR_CODE RunSteps(Load& load, const LoadStep<Load> (&steps)[N], void (Load::*exit)()) {
    struct ExitOnEveryPath {
        Load& load;
        void (Load::*exit)();
        ~ExitOnEveryPath() { (load.*exit)(); }
    } exitOnEveryPath{load, exit};
    for (const LoadStep<Load>& step : steps) {
        LastFailedStepSlot() = step.name;
        const PK_ERROR_CODE rc = (load.*step.run)();
        if (rc != PK_SUCCEED) return rc;
    }
    LastFailedStepSlot() = "";
    return PK_SUCCEED;
}

#endif
