// What the reference host needs of its operating system beyond the library.
// HostSystemPosix.cpp and HostSystemWin32.cpp are its two forms; the build
// picks one.
#ifndef TAVRIN_TOOLS_HOST_SYSTEM_H
#define TAVRIN_TOOLS_HOST_SYSTEM_H

#include <memory>
#include <string>
#include <vector>

namespace host {

// The program's arguments as UTF-8, whatever the system hands over.
std::vector<std::string> Arguments(int argc, char** argv);

bool StderrIsTerminal();

// A new folder of this user's own under the temp folder, its name starting
// with prefix; empty when none can be made.
std::string MakeTempFolder(const std::string& prefix);
// Removes the folder and everything in it, never following a link.
void RemoveTree(const std::string& path);

// The same file (not merely the same name); false when either is missing.
bool SameFile(const std::string& a, const std::string& b);

// A file written under a name of its own beside target, made exclusively,
// that replaces target only once it is whole: a write that fails or is
// stopped leaves target as it was. Only a target that could have been
// written in place (missing, or a plain file we may write) is replaced. A
// name that no longer leads to our file (someone swapped it) is neither
// renamed nor removed.
class Replacement {
public:
    explicit Replacement(const std::string& target);
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();  // removes the file unless Commit succeeded
    bool Made() const;
    const std::string& Path() const;  // where to write, once Made
    bool Commit();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The user's requests to stop (SIGINT, SIGTERM and SIGHUP; Ctrl+C and
// Ctrl+Break on Windows) are held back while one of these lives, so that
// whatever the program made is removed before such a request ends it, as it
// does once it is let through again. The library can't be stopped mid-call,
// so the caller looks for one between its steps. A request the program was
// started ignoring is left as it was.
class HeldStops {
public:
    HeldStops();
    HeldStops(const HeldStops&) = delete;
    HeldStops& operator=(const HeldStops&) = delete;
    ~HeldStops();
    bool Arrived() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

#if defined(_WIN32)
// A UTF-8 path as the system's wide text; empty when it isn't UTF-8.
std::wstring WidePath(const std::string& path);
#endif

}  // namespace host

#endif
