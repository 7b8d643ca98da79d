/*
 * Compares the platform layer's thread, clock, time and module path calls with what the system
 * itself reports, and checks the wait cursor counter and the defaults of AppBase.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/Platform.h"

namespace {

TEST(System, ThreadIdsAreKernelThreadIds) {
    const DWORD mine = plat::CurrentThreadId();
    EXPECT_EQ(mine, static_cast<DWORD>(::gettid()));
    // Starts out equal to mine, so the check below also fails if the thread never stores its id.
    DWORD other = mine;
    std::thread([&] { other = plat::CurrentThreadId(); }).join();
    EXPECT_NE(other, mine);
}

TEST(System, TickCountIsMonotonicMillisecondsAndSleepWaits) {
    const auto start = std::chrono::steady_clock::now();
    // Read after start, and read again before the steady clock is, so the tick interval lies
    // inside the real one. Elapsed can therefore exceed real only by rounding, at most 1 ms.
    const DWORD before = plat::TickCount();
    plat::SleepMs(60);
    const DWORD elapsed = plat::TickCount() - before;
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(real.count(), 60);
    EXPECT_GE(elapsed, 59u);  // the two clocks may straddle a millisecond differently
    EXPECT_LE(elapsed, static_cast<DWORD>(real.count()) + 1);
}

TEST(System, AllocationGranularity) { EXPECT_EQ(plat::AllocationGranularity(), 65536u); }

TEST(System, LocalTimeNowMatchesTheRuntime) {
    const plat::LocalTime t = plat::LocalTimeNow();
    const time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    // Only year and month are compared with the runtime, which is read a moment later; the finer
    // fields may have moved on and are checked for range alone.
    EXPECT_EQ(t.year, local.tm_year + 1900);
    EXPECT_EQ(t.month, local.tm_mon + 1);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_LE(t.hour, 23);
    EXPECT_LE(t.minute, 59);
    // 60 leaves room for a leap second.
    EXPECT_LE(t.second, 60);
    EXPECT_GE(t.millisecond, 0);
    EXPECT_LE(t.millisecond, 999);
}

TEST(System, ModulePathOfStaticallyLinkedCodeIsTheProgram) {
    char self[4096];
    // readlink adds no terminator, so the path is built from the n bytes it returned.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::u16string path;
    ASSERT_TRUE(plat::GetModulePath(path));
    EXPECT_EQ(path, std::u16string(self, self + n));
}

TEST(WaitCursor, DepthStaysPaired) {
    // Depths are measured from here, as the counter is shared and need not start at zero.
    const int base = plat::WaitCursorDepth();
    plat::BeginWaitCursor();
    plat::BeginWaitCursor();
    EXPECT_EQ(plat::WaitCursorDepth(), base + 2);
    // Restoring leaves the depth alone, so it needs no matching end.
    plat::RestoreWaitCursor();
    EXPECT_EQ(plat::WaitCursorDepth(), base + 2);
    plat::EndWaitCursor();
    plat::EndWaitCursor();
    EXPECT_EQ(plat::WaitCursorDepth(), base);
    if (base == 0) {
        plat::EndWaitCursor();  // an unpaired end doesn't go below zero
        EXPECT_EQ(plat::WaitCursorDepth(), 0);
    }
}

TEST(AppBase, DoesNothingAtStartOrEnd) {
    plat::AppBase app("x");
    EXPECT_EQ(app.InitInstance(), 1);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(app.GetMessageMap(), nullptr);
}

}  // namespace
