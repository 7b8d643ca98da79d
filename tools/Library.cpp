#include "tools/Library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace host {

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

}  // namespace host
