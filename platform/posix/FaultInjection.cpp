// Test hook: makes the n-th create, read or write of a file fail.
#include <atomic>

#include "platform/Platform.h"

namespace plat::test {

namespace {
std::atomic<int> g_countdown[3];
std::atomic<int>& Countdown(Op op) { return g_countdown[static_cast<int>(op)]; }
}  // namespace

void FailAfter(Op op, int n) { Countdown(op).store(n > 0 ? n : 0); }

bool ConsumeFault(Op op) {
    std::atomic<int>& c = Countdown(op);
    int v = c.load(std::memory_order_relaxed);
    while (v > 0)
        if (c.compare_exchange_weak(v, v - 1)) return v == 1;
    return false;
}

bool FaultPending(Op op) { return Countdown(op).load() > 0; }

}  // namespace plat::test
