#include "tools/Options.h"

#include <climits>

#include "tools/Text.h"

namespace host {

namespace {

constexpr char kMainHelp[] =
    "Usage: tavrin-host [OPTIONS] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  unpack PACKET          unpack a packet into a fresh extraction folder\n"
    "  repack PACKET NEW      unpack a packet and build NEW from what it held\n"
    "  errors [CODE...]       print the texts of result codes (all when none given)\n"
    "\n"
    "Options of every command:\n"
    "  --library PATH         load the library from PATH (default: libtavrin.so\n"
    "                         beside this program, else the loader's search path)\n"
    "  --quiet                log errors only, draw no progress bar\n"
    "  --max-data-length MiB  setting MaxDataLength: hold back files of MiB MiB or\n"
    "                         more (default 0: none)\n"
    "  --load-policy 0|1|2    setting LoadPolicy: 0 holds nothing back, 1 reads a\n"
    "                         held-back file but doesn't write it, 2 skips its data\n"
    "                         (default 0)\n"
    "  --help                 this text; after a command, that command's help\n"
    "\n"
    "Exit status: 0 success, 1 failure (a result code, or a file that can't be\n"
    "opened), 2 usage error (bad option or argument, library that can't be loaded).\n";

constexpr char kUnpackHelp[] =
    "Usage: tavrin-host unpack PACKET [--out BASE] [--key K] [--extra-version TAG] [--flag]\n"
    "\n"
    "Unpacks PACKET (a standard packet, or else a digest bundle) into a fresh\n"
    "extraction folder and prints, one per line, tab-separated:\n"
    "  folder   the extraction folder\n"
    "  config   the configuration document's path\n"
    "  version  the product version (empty when the packet has none)\n"
    "  file     one line per returned record: FileID, size in bytes, extracted path\n"
    "\n"
    "  --out BASE             make the extraction folder under BASE (default: the\n"
    "                         temp folder)\n"
    "  --key K                record-table key, decimal or 0x-hexadecimal (0: the\n"
    "                         built-in key)\n"
    "  --extra-version TAG    accept TAG as a version tag besides the built-in ones\n"
    "  --flag                 set the load flag (IsNvBackup is cleared)\n"
    "\n"
    "The options of every command (tavrin-host --help) apply as well.\n";

constexpr char kRepackHelp[] =
    "Usage: tavrin-host repack PACKET NEW [--secure] [--key K] [--extra-version TAG] [--out BASE]\n"
    "\n"
    "Unpacks PACKET, then builds NEW from the returned header and records and the\n"
    "unpacked configuration document; the data of held-back (\".flag\") records is\n"
    "taken from PACKET. Prints \"packet\", a tab and NEW. NEW is written under a\n"
    "temporary name beside it and replaces NEW only when the build succeeded: a\n"
    "repack that fails or is stopped (SIGINT, SIGTERM, SIGHUP) leaves NEW as it\n"
    "was and removes its temporary files.\n"
    "\n"
    "  --secure               store NEW's record table encrypted\n"
    "  --key K                record-table key for reading PACKET and writing NEW,\n"
    "                         decimal or 0x-hexadecimal (0: the built-in key)\n"
    "  --extra-version TAG    accept TAG when reading PACKET and write it into NEW\n"
    "  --out BASE             unpack under BASE and keep the extraction folder\n"
    "                         (default: a temporary folder, removed afterwards)\n"
    "\n"
    "The options of every command (tavrin-host --help) apply as well.\n";

constexpr char kErrorsHelp[] =
    "Usage: tavrin-host errors [CODE...]\n"
    "\n"
    "Prints the library's text for each CODE (a decimal number), one per line, or\n"
    "for every result code when none is given.\n"
    "\n"
    "The options of every command (tavrin-host --help) apply as well.\n";

struct OptionSpec {
    const char* name;
    bool takesValue;
    unsigned commands;
};

constexpr OptionSpec kOptions[] = {
    {"--library", true, kEveryCommand},
    {"--quiet", false, kEveryCommand},
    {"--max-data-length", true, kEveryCommand},
    {"--load-policy", true, kEveryCommand},
    {"--help", false, kEveryCommand},
    {"--out", true, kUnpack | kRepack},
    {"--key", true, kUnpack | kRepack},
    {"--extra-version", true, kUnpack | kRepack},
    {"--flag", false, kUnpack},
    {"--secure", false, kRepack},
};

// Digits only, at most max.
std::optional<unsigned long long> ParseDecimal(const std::string& text, unsigned long long max) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
        if (value > max) return std::nullopt;
    }
    return value;
}

std::optional<DWORD> ParseKey(const std::string& text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text.size() > 10) return std::nullopt;
        DWORD value = 0;
        for (size_t i = 2; i < text.size(); ++i) {
            const char c = text[i];
            unsigned digit;
            if (c >= '0' && c <= '9') digit = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
            else return std::nullopt;
            value = (value << 4) | digit;
        }
        return value;
    }
    if (auto value = ParseDecimal(text, 0xFFFFFFFFull)) return DWORD(*value);
    return std::nullopt;
}

void ApplyOption(Options& o, const OptionSpec& option, const std::string& value) {
    const std::string name = option.name;
    if (name == "--library") o.library = value;
    else if (name == "--quiet") o.quiet = true;
    else if (name == "--help") o.help = true;
    else if (name == "--out") o.out = value;
    else if (name == "--extra-version") o.extraVersion = value;
    else if (name == "--flag") o.flag = true;
    else if (name == "--secure") o.secure = true;
    else if (name == "--key") {
        o.key = ParseKey(value);
        if (!o.key) throw UsageError{"--key needs a 32-bit number, decimal or 0x-hexadecimal, not " + Quoted(value)};
    } else if (name == "--max-data-length") {
        const auto v = ParseDecimal(value, INT_MAX);
        if (!v) throw UsageError{"--max-data-length needs a whole number of MiB, not " + Quoted(value)};
        o.maxDataLength = int(*v);
    } else if (name == "--load-policy") {
        if (value != "0" && value != "1" && value != "2")
            throw UsageError{"--load-policy needs 0, 1 or 2, not " + Quoted(value)};
        o.loadPolicy = value[0] - '0';
    }
}

}  // namespace

// Built up in steps: g++ 12 at -O3 warns falsely on "'" + std::string.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    quoted += Printable(text);
    quoted += '\'';
    return quoted;
}

std::optional<int> ParseCode(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    const auto magnitude = ParseDecimal(negative ? text.substr(1) : text,
                                        negative ? 2147483648ull : 2147483647ull);
    if (!magnitude) return std::nullopt;
    return negative ? int(-static_cast<long long>(*magnitude)) : int(*magnitude);
}

Options ParseCommandLine(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    std::vector<const OptionSpec*> seen;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // No option begins with a digit: "-1" is a (negative) result code.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9')) {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg == "-h" ? "--help" : arg;
        std::optional<std::string> value;
        const size_t equals = name.find('=');
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const OptionSpec* option = nullptr;
        for (const OptionSpec& s : kOptions)
            if (name == s.name) option = &s;
        if (!option) throw UsageError{"unknown option " + Quoted(arg)};
        if (option->takesValue && !value) {
            if (i + 1 >= argc) throw UsageError{"option " + name + " needs a value"};
            value = argv[++i];
        } else if (!option->takesValue && value) {
            throw UsageError{"option " + name + " takes no value"};
        }
        ApplyOption(o, *option, value.value_or(std::string()));
        seen.push_back(option);
    }
    if (!positional.empty()) {
        o.commandName = positional.front();
        positional.erase(positional.begin());
        if (o.commandName == "unpack") o.command = kUnpack;
        else if (o.commandName == "repack") o.command = kRepack;
        else if (o.commandName == "errors") o.command = kErrors;
        else throw UsageError{"unknown command " + Quoted(o.commandName)};
    }
    for (const OptionSpec* option : seen)
        if (!(option->commands & o.command))
            throw UsageError{std::string("option ") + option->name + " does not apply to " + o.commandName};
    o.arguments = positional;
    if (o.help) return o;
    const size_t wanted = o.command == kUnpack ? 1 : o.command == kRepack ? 2 : 0;
    if (o.command == kNoCommand) throw UsageError{"no command given"};
    if (o.command != kErrors && o.arguments.size() != wanted) {
        throw UsageError{o.commandName + " takes " + (wanted == 1 ? "one path" : "two paths") +
                         ", not " + std::to_string(o.arguments.size())};
    }
    return o;
}

std::u16string PathArgument(const std::string& text) {
    auto wide = host::Utf8ToUtf16(text);
    if (!wide) throw UsageError{Quoted(text) + " is not valid UTF-8"};
    return *wide;
}

const char* HelpText(Command command) {
    return command == kUnpack   ? kUnpackHelp
           : command == kRepack ? kRepackHelp
           : command == kErrors ? kErrorsHelp
                                : kMainHelp;
}

}  // namespace host
