#include "engine/TavrinApp.h"

namespace {

// A message map in the framework's shape: the base class's map and an entry
// list, here empty.
struct MessageMap {
    const void* baseMap;
    const void* const* entries;  // terminated by NULL
};

constexpr const void* kNoEntries[] = {nullptr};

}  // namespace

CTavrinApp theApp;

CTavrinApp::CTavrinApp() : plat::AppBase(nullptr) {}

CTavrinApp::~CTavrinApp() = default;

const void* CTavrinApp::GetMessageMap() const {
    static const MessageMap map{plat::AppBase::GetMessageMap(), kNoEntries};
    return &map;
}
