// The library as a host meets it: loaded by path, the factory looked up by
// name, the object driven only through the public header.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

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
#if defined(_WIN32)
void* LoadLibraryOnce() {
    static const std::string path = TAVRIN_LIBRARY_PATH;
    static void* const handle = ::LoadLibraryExW(std::wstring(path.begin(), path.end()).c_str(), nullptr,
                                                 LOAD_WITH_ALTERED_SEARCH_PATH);
    return handle;
}
void* Symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}
std::string LoadError() { return "error " + std::to_string(::GetLastError()); }

// The names in the loaded library's export directory.
std::set<std::string> ExportedNames() {
    const auto* base = static_cast<const unsigned char*>(LoadLibraryOnce());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> names;
    if (dir.Size == 0) return names;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.insert(reinterpret_cast<const char*>(base + nameOffsets[i]));
    return names;
}

bool ImageLibraryLoaded() { return ::GetModuleHandleW(L"Flintwell.dll") != nullptr; }
constexpr char kImageLibrary[] = "Flintwell.dll";
#else
void* LoadLibraryOnce() {
    static void* const handle = dlopen(TAVRIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
}
void* Symbol(void* library, const char* name) { return dlsym(library, name); }
std::string LoadError() {
    const char* text = dlerror();
    return text ? text : "";
}

std::string Shell(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    return out;
}

// The dynamic symbols the library defines.
std::set<std::string> ExportedNames() {
    const std::string listing = Shell(std::string("nm -D --defined-only '") + TAVRIN_LIBRARY_PATH + "'");
    std::set<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // "<address> <type> <name>"
        const size_t space = line.rfind(' ');
        if (space != std::string::npos) names.insert(line.substr(space + 1));
    }
    return names;
}

bool ImageLibraryLoaded() {
    void* flintwell = dlopen("libflintwell.so", RTLD_LAZY | RTLD_NOLOAD);
    if (flintwell) dlclose(flintwell);
    return flintwell != nullptr;
}
constexpr char kImageLibrary[] = "libflintwell.so";
#endif

class Library : public ::testing::Test {
protected:
    void SetUp() override {
        void* handle = LoadLibraryOnce();
        ASSERT_NE(handle, nullptr) << LoadError();
        create = reinterpret_cast<CreateTavrinParseFn>(Symbol(handle, "CreateTavrinParse"));
        ASSERT_NE(create, nullptr) << LoadError();
    }

    IZelkor* Create(fake::Host& host) {
        IZelkor* z = nullptr;
        EXPECT_EQ(create(&z, &host.record), 1);
        EXPECT_NE(z, nullptr);
        return z;
    }

    CreateTavrinParseFn create = nullptr;
};

TEST_F(Library, ExportsTheFactoryAlone) {
    EXPECT_EQ(ExportedNames(), std::set<std::string>{"CreateTavrinParse"});
}

TEST_F(Library, ImportsTheImageLibraryAtLoadTime) {
    EXPECT_TRUE(ImageLibraryLoaded()) << kImageLibrary << " was not loaded with the library";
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
    fake::DeleteThroughInterface(second);  // through the interface, as a host may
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
