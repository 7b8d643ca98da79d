// The library as a host meets it: loaded by path, the factory looked up by
// name, the object driven only through the public header.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "common/FakeHost.h"
#include "common/TempFolder.h"
#include "tavrin/Tavrin.h"

namespace {

// Loaded once and kept, as a host keeps it: the platform's named-mutex
// registry is never freed, so an unload would show up as a leak.
void* LoadLibraryOnce() {
    static void* const handle = dlopen(TAVRIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

class Library : public ::testing::Test {
protected:
    void SetUp() override {
        void* handle = LoadLibraryOnce();
        ASSERT_NE(handle, nullptr) << dlerror();
        create = reinterpret_cast<CreateTavrinParseFn>(dlsym(handle, "CreateTavrinParse"));
        ASSERT_NE(create, nullptr) << dlerror();
    }

    IZelkor* Create(fake::Host& host) {
        IZelkor* z = nullptr;
        EXPECT_EQ(create(&z, &host.record), 1);
        EXPECT_NE(z, nullptr);
        return z;
    }

    CreateTavrinParseFn create = nullptr;
};

std::string Shell(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    return out;
}

TEST_F(Library, ExportsTheFactoryAlone) {
    const std::string listing =
        Shell(std::string("nm -D --defined-only '") + TAVRIN_LIBRARY_PATH + "'");
    std::set<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // "<address> <type> <name>"
        const size_t space = line.rfind(' ');
        if (space != std::string::npos) names.insert(line.substr(space + 1));
    }
    EXPECT_EQ(names, std::set<std::string>{"CreateTavrinParse"}) << listing;
}

TEST_F(Library, ImportsTheImageLibraryAtLoadTime) {
    void* flintwell = dlopen("libflintwell.so", RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(flintwell, nullptr) << "libflintwell.so was not loaded with the library";
    if (flintwell) dlclose(flintwell);
}

TEST_F(Library, HostCreatesDrivesAndReleasesObjects) {
    fake::Host host;
    host.Set(64, 2);
    IZelkor* z = Create(host);
    ASSERT_NE(z, nullptr);
    ASSERT_EQ(host.settings.queries.size(), 2u);
    EXPECT_EQ(host.settings.queries[0].key, u"MaxDataLength");
    EXPECT_EQ(host.settings.queries[1].key, u"LoadPolicy");

    TvChar text[64];
    z->GetErrorText(3103, text, 64);
    EXPECT_EQ(std::u16string(text), u"[PK3035]Bin packet version is not support!  (Error code = 3103)");
    EXPECT_EQ(z->IsFlagFile(u"modem.bin.flag"), 1);
    EXPECT_EQ(z->IsFlagFile(nullptr), 0);
    EXPECT_EQ(z->HasProductVersion(), 0);
    EXPECT_EQ(z->GetEmptyRequiredFlag(), 0);

    // No packet open: nothing to load.
    PacketHeader header;
    FileRecord* records = nullptr;
    EXPECT_EQ(z->LoadPacket(nullptr, &header, &records, 0), PK_ERR_INVALID_PARAMETERS);

    testfs::TempFolder dir;
    std::ofstream(dir / "a.pkt") << "x";
    const std::u16string path = testfs::Widen(dir / "a.pkt");
    EXPECT_EQ(z->Open(path.c_str(), 1), 1);
    EXPECT_EQ(z->Open(testfs::Widen(dir / "missing.pkt").c_str(), 1), 0);
    z->Close();
    z->Close();

    // A second object from the same record lives on its own.
    IZelkor* second = Create(host);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Open(path.c_str(), 1), 1);
    z->Release();
    delete second;  // through the interface, as a host may
    EXPECT_TRUE(host.log.lines.empty());
    EXPECT_EQ(host.log.opens, 0);
    EXPECT_TRUE(host.log.closes.empty());
}

TEST_F(Library, FactoryWithoutARecordGivesZeroAndNull) {
    IZelkor* z = nullptr;
    EXPECT_EQ(create(&z, nullptr), 0);
    EXPECT_EQ(z, nullptr);
}

}  // namespace
