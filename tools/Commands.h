// The reference host's commands. Each runs one parser object of the library
// through IZelkor and gives the program's exit status.
#ifndef TAVRIN_TOOLS_COMMANDS_H
#define TAVRIN_TOOLS_COMMANDS_H

#include <string>

#include "tools/Options.h"

namespace host {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Throw UsageError for what the command line gets wrong, std::bad_alloc when
// memory runs out.
int Unpack(const Options& o);
int Repack(const Options& o);
int Errors(const Options& o);

// "tavrin-host: <message>" on standard error.
void Complain(const std::string& message);

}  // namespace host

#endif
