// Finding and loading the library (libtavrin.so, Tavrin.dll) at run time, as a host does.
#ifndef TAVRIN_TOOLS_LIBRARY_H
#define TAVRIN_TOOLS_LIBRARY_H

#include <string>

#include "tavrin/Tavrin.h"

namespace host {

class Library {
public:
    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library();

    // The library at path, else libtavrin.so beside this program, else the
    // one the loader finds. False with a one-line reason in error.
    bool Load(const std::string* path, std::string& error);

    CreateTavrinParseFn Factory() const { return m_create; }

private:
    bool LoadFrom(const std::string& path, std::string& error);

    void* m_handle = nullptr;
    CreateTavrinParseFn m_create = nullptr;
};

}  // namespace host

#endif
