// What the reference host needs of its operating system beyond the library.
#ifndef TAVRIN_TOOLS_HOST_SYSTEM_H
#define TAVRIN_TOOLS_HOST_SYSTEM_H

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

#if defined(_WIN32)
// A UTF-8 path as the system's wide text; empty when it isn't UTF-8.
std::wstring WidePath(const std::string& path);
#endif

}  // namespace host

#endif
