#include "tools/Library.h"

#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "tools/HostSystem.h"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace host {

#if defined(_WIN32)

namespace {
constexpr char kLibraryName[] = "Tavrin.dll";

std::string LastError() { return "error " + std::to_string(::GetLastError()); }
}  // namespace

// The library stays loaded to the end, as it does on POSIX.
Library::~Library() = default;

bool Library::Load(const std::string* path, std::string& error) {
    // Without a path, the loader's own order starts with this program's folder.
    return LoadFrom(path ? *path : kLibraryName, error);
}

bool Library::LoadFrom(const std::string& path, std::string& error) {
    std::wstring wide = WidePath(path);
    // A path finds Flintwell.dll beside the library, not beside the program;
    // the loader does that only for a full one (with its drive).
    const bool full = wide.find_first_of(L"\\/") != std::wstring::npos;
    if (full) {
        std::wstring whole(MAX_PATH, L'\0');
        DWORD n = ::GetFullPathNameW(wide.c_str(), DWORD(whole.size()), whole.data(), nullptr);
        if (n >= whole.size()) {
            whole.resize(n);
            n = ::GetFullPathNameW(wide.c_str(), n, whole.data(), nullptr);
        }
        if (n > 0 && n < whole.size()) wide.assign(whole, 0, n);
    }
    HMODULE module = wide.empty() ? nullptr
                                  : ::LoadLibraryExW(wide.c_str(), nullptr, full ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    if (!module) {
        error = "cannot load the library: " + path + " (" + LastError() + ")";
        return false;
    }
    FARPROC symbol = ::GetProcAddress(module, "CreateTavrinParse");
    if (!symbol) {
        ::FreeLibrary(module);
        error = "not a Tavrin library (no CreateTavrinParse): " + path;
        return false;
    }
    m_handle = module;
    std::memcpy(&m_create, &symbol, sizeof(m_create));
    return true;
}

#else

namespace {
constexpr char kLibraryName[] = "libtavrin.so";

std::string LastDlError() {
    const char* text = dlerror();
    return text ? text : "unknown loader error";
}

// The folder of the running program, empty when it can't be had.
std::string ProgramFolder() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (size_t(n) < buffer.size()) {
            const std::string path(buffer.data(), size_t(n));
            const size_t slash = path.rfind('/');
            return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}
}  // namespace

Library::~Library() {
    if (m_handle) dlclose(m_handle);
}

bool Library::Load(const std::string* path, std::string& error) {
    if (path) {
        // A bare name would send dlopen to the search path; the option names a file.
        return LoadFrom(path->find('/') == std::string::npos ? "./" + *path : *path, error);
    }
    const std::string folder = ProgramFolder();
    if (!folder.empty()) {
        const std::string beside = folder + kLibraryName;
        if (access(beside.c_str(), F_OK) == 0) return LoadFrom(beside, error);
    }
    return LoadFrom(kLibraryName, error);
}

bool Library::LoadFrom(const std::string& path, std::string& error) {
    // Kept mapped to the end: what the library holds in its globals stays
    // reachable for leak checkers after the host lets it go.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        error = "cannot load the library: " + LastDlError();
        return false;
    }
    void* symbol = dlsym(handle, "CreateTavrinParse");
    if (!symbol) {
        dlclose(handle);
        error = "not a Tavrin library (no CreateTavrinParse): " + path;
        return false;
    }
    if (m_handle) dlclose(m_handle);
    m_handle = handle;
    std::memcpy(&m_create, &symbol, sizeof(m_create));
    return true;
}

#endif

}  // namespace host
