// The application-object stand-in and the wait cursor.
#include <atomic>

#include "platform/Platform.h"

namespace plat {

AppBase::AppBase(const char*) {}
AppBase::~AppBase() = default;
const void* AppBase::GetMessageMap() const { return nullptr; }
BOOL AppBase::InitInstance() { return 1; }
int AppBase::ExitInstance() { return 0; }

namespace {
std::atomic<int> g_waitCursorDepth{0};
}

void BeginWaitCursor() { ++g_waitCursorDepth; }

void RestoreWaitCursor() {}

void EndWaitCursor() {
    int depth = g_waitCursorDepth.load();
    while (depth > 0 && !g_waitCursorDepth.compare_exchange_weak(depth, depth - 1)) {
    }
}

int WaitCursorDepth() { return g_waitCursorDepth.load(); }

}  // namespace plat
