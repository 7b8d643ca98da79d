// The reference host's command line: its options, their parsing and the
// help texts.
#ifndef TAVRIN_TOOLS_OPTIONS_H
#define TAVRIN_TOOLS_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "tavrin/Tavrin.h"

namespace host {

// A command line that can't be run: exit status 2 and one line.
struct UsageError {
    std::string message;
    bool hint = true;  // point to --help
};

enum Command : unsigned { kNoCommand = 1, kUnpack = 2, kRepack = 4, kErrors = 8 };
constexpr unsigned kEveryCommand = kNoCommand | kUnpack | kRepack | kErrors;

struct Options {
    Command command = kNoCommand;
    std::string commandName;
    std::vector<std::string> arguments;
    std::optional<std::string> library;
    std::optional<std::string> out;
    std::optional<std::string> extraVersion;
    std::optional<DWORD> key;
    std::optional<int> maxDataLength;
    std::optional<int> loadPolicy;
    bool quiet = false;
    bool help = false;
    bool flag = false;
    bool secure = false;
};

// Throws UsageError for anything it can't take.
Options ParseCommandLine(int argc, char** argv);

// The help text of a command, or the main one for kNoCommand.
const char* HelpText(Command command);

// An argument as the user gave it, printable, in quotes.
std::string Quoted(const std::string& text);
// A path argument in UTF-16; throws UsageError when it isn't valid UTF-8.
std::u16string PathArgument(const std::string& text);
// A result code: a decimal number, possibly negative, that fits an int.
std::optional<int> ParseCode(const std::string& text);

}  // namespace host

#endif
