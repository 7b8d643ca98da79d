// tavrin-host: the reference host. It loads libtavrin.so at run time, hands
// the library its three host objects and drives one parser object through
// IZelkor for each command.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tavrin/Tavrin.h"
#include "tools/HostObjects.h"
#include "tools/HostSystem.h"
#include "tools/Library.h"
#include "tools/Text.h"

namespace {

using host::Printable;
using host::Put;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Room for any path the library hands back; the queries copy at most this.
constexpr int kPathChars = 32768;
constexpr int kErrorTextChars = 1024;

constexpr char kProgram[] = "tavrin-host";

// ---------------------------------------------------------------- help texts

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
    "taken from PACKET. Prints \"packet\", a tab and NEW.\n"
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

// ---------------------------------------------------------------- command line

struct UsageError {
    std::string message;
    bool hint = true;  // point to --help
};

enum Command : unsigned { kNoCommand = 1, kUnpack = 2, kRepack = 4, kErrors = 8 };
constexpr unsigned kEveryCommand = kNoCommand | kUnpack | kRepack | kErrors;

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

std::string Quoted(const std::string& text) { return "'" + Printable(text) + "'"; }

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

std::optional<int> ParseCode(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    const auto magnitude = ParseDecimal(negative ? text.substr(1) : text,
                                        negative ? 2147483648ull : 2147483647ull);
    if (!magnitude) return std::nullopt;
    return negative ? int(-static_cast<long long>(*magnitude)) : int(*magnitude);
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

// ---------------------------------------------------------------- the host

void Complain(const std::string& message) { Put(stderr, std::string(kProgram) + ": " + message + "\n"); }

// The three host objects, the library and one parser object, torn down in
// the order the library needs: the object first, the library last.
class Session {
public:
    explicit Session(const Options& o)
        : m_progress(!o.quiet && host::StderrIsTerminal()),
          m_log(o.quiet, &m_progress),
          m_settings(o.maxDataLength, o.loadPolicy) {
        m_record.pReserved = nullptr;
        m_record.pSettings = &m_settings;
        m_record.pLog = &m_log;
        m_record.pProgress = &m_progress;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (m_parser) m_parser->Release();
    }

    // Throws UsageError when the library can't be loaded.
    IZelkor& Start(const Options& o) {
        std::string error;
        if (!m_library.Load(o.library ? &*o.library : nullptr, error)) throw UsageError{Printable(error), false};
        if (m_library.Factory()(&m_parser, &m_record) != 1 || !m_parser) throw std::bad_alloc();
        if (o.key) m_parser->SetKey(*o.key);
        if (o.extraVersion) m_parser->SetPacketVersion(PathArgument(*o.extraVersion).c_str());
        return *m_parser;
    }

private:
    host::Progress m_progress;
    host::Log m_log;
    host::Settings m_settings;
    CreationRecord m_record{};
    host::Library m_library;
    IZelkor* m_parser = nullptr;
};

// The record array of one unpack, freed through the library that made it.
class Records {
public:
    explicit Records(IZelkor& parser) : m_parser(parser) {}
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;
    ~Records() { m_parser.FreeBuffer(m_array); }
    FileRecord** Out() { return &m_array; }
    FileRecord* Get() const { return m_array; }

private:
    IZelkor& m_parser;
    FileRecord* m_array = nullptr;
};

std::string ErrorText(IZelkor& parser, int code) {
    std::vector<TvChar> buffer(kErrorTextChars + 1, 0);
    parser.GetErrorText(code, buffer.data(), kErrorTextChars);
    return Printable(host::FromBuffer(buffer.data(), kErrorTextChars));
}

// GetOutputFolder or GetConfigPath.
std::u16string PathQuery(IZelkor& parser, void (IZelkor::*query)(TvChar*, int)) {
    std::vector<TvChar> buffer(kPathChars + 1, 0);
    (parser.*query)(buffer.data(), kPathChars);
    return host::FromBuffer(buffer.data(), kPathChars);
}

std::u16string ProductVersion(IZelkor& parser) {
    std::vector<TvChar> buffer(PRODUCT_VERSION_BUFFER_CHARS + 1, 0);
    TvChar* target = buffer.data();
    int length = 0;
    parser.GetProductVersion(&target, &length);
    const size_t count = length < 0 ? 0 : std::min(size_t(length), size_t(PRODUCT_VERSION_BUFFER_CHARS));
    return host::FromBuffer(buffer.data(), count);
}

std::string Field(const TvChar* field, size_t chars) { return Printable(host::FromBuffer(field, chars)); }

// Opens the packet and unpacks it; false after telling why.
bool LoadInto(IZelkor& parser, const std::string& packet, const std::u16string& packet16,
              const std::u16string* base, BOOL flag, PacketHeader& header, Records& records) {
    if (!parser.Open(packet16.c_str(), 1)) {
        Complain("cannot open " + Quoted(packet) + " for reading");
        return false;
    }
    const PK_ERROR_CODE result = parser.LoadPacket(base ? base->c_str() : nullptr, &header, records.Out(), flag);
    parser.Close();
    if (result != PK_SUCCEED) {
        Complain("unpack of " + Quoted(packet) + " failed: " + ErrorText(parser, result));
        return false;
    }
    return true;
}

int Unpack(const Options& o) {
    const std::string& packet = o.arguments[0];
    const std::u16string packet16 = PathArgument(packet);
    std::optional<std::u16string> base;
    if (o.out) base = PathArgument(*o.out);

    Session session(o);
    IZelkor& parser = session.Start(o);
    PacketHeader header;
    Records records(parser);
    if (!LoadInto(parser, packet, packet16, base ? &*base : nullptr, o.flag ? 1 : 0, header, records))
        return kExitFailed;

    std::string text = "folder\t" + Printable(PathQuery(parser, &IZelkor::GetOutputFolder)) + "\n";
    text += "config\t" + Printable(PathQuery(parser, &IZelkor::GetConfigPath)) + "\n";
    text += "version\t" + Printable(ProductVersion(parser)) + "\n";
    const int count = records.Get() && header.FileCount > 0 ? header.FileCount : 0;
    for (int i = 0; i < count; ++i) {
        const FileRecord& r = records.Get()[i];
        text += "file\t" + Field(r.FileID, FILE_ID_CHARS) + "\t" + std::to_string(r.FileSize()) + "\t" +
                Field(r.FileName, FILE_NAME_CHARS) + "\n";
    }
    Put(stdout, text);
    return kExitOk;
}

// A folder of our own under the temp folder, removed with what it holds.
class TempFolder {
public:
    TempFolder() : m_path(host::MakeTempFolder("tavrin-host")) {}
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        if (!m_path.empty()) host::RemoveTree(m_path);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

int Repack(const Options& o) {
    const std::string& packet = o.arguments[0];
    const std::string& target = o.arguments[1];
    const std::u16string packet16 = PathArgument(packet);
    const std::u16string target16 = PathArgument(target);
    // Opening NEW for writing empties it, and held-back data is read from PACKET.
    if (host::SameFile(packet, target)) throw UsageError{"NEW must be another file than PACKET"};

    std::optional<TempFolder> temp;
    std::u16string base;
    if (o.out) {
        base = PathArgument(*o.out);
    } else {
        temp.emplace();
        if (temp->Path().empty()) {
            Complain("cannot make a temporary folder");
            return kExitFailed;
        }
        base = PathArgument(temp->Path());
    }

    Session session(o);
    IZelkor& parser = session.Start(o);
    PacketHeader header;
    Records records(parser);
    if (!LoadInto(parser, packet, packet16, &base, 0, header, records)) return kExitFailed;
    const std::u16string config = PathQuery(parser, &IZelkor::GetConfigPath);

    if (!o.secure) {
        // The builder writes these as given for a plain table.
        header.IsTableEncrypted = 0;
        header.TableCrc = 0;
        header.TableSize = 0;
        header.EncryptedTableSize = 0;
    }
    if (!parser.Open(target16.c_str(), 0)) {
        Complain("cannot create " + Quoted(target));
        return kExitFailed;
    }
    const PK_ERROR_CODE result =
        parser.BuildPacket(&header, config.c_str(), records.Get(), packet16.c_str(), o.secure ? 1 : 0);
    parser.Close();
    if (result != PK_SUCCEED) {
        Complain("build of " + Quoted(target) + " failed: " + ErrorText(parser, result));
        return kExitFailed;
    }
    Put(stdout, "packet\t" + Printable(target) + "\n");
    return kExitOk;
}

constexpr int kAllCodes[] = {
    PK_SUCCEED, PK_ERR_LOAD_PACKET, PK_ERR_PACKET_TOO_SMALL, PK_ERR_CRC, PK_ERR_VERSION_NOT_SUPPORTED,
    PK_ERR_PACKET_SIZE, PK_ERR_NO_FILES, PK_ERR_READ_PACKET, PK_ERR_PARSE_INFO, PK_ERR_ENCRYPT,
    PK_ERR_DECRYPT, PK_ERR_ENCRYPTED_SIZE, PK_ERR_INVALID_DECRYPTED_DATA, PK_ERR_UNDEFINED,
    PK_ERR_NO_MEMORY, PK_ERR_INVALID_PARAMETERS, PK_ERR_LOAD_FILE, PK_ERR_OPEN_FILE, PK_ERR_READ_FILE,
    PK_ERR_TEMP_PATH, PK_ERR_CREATE_DIRECTORY, PK_ERR_CREATE_FILE, PK_ERR_WRITE_FILE, PK_ERR_SEEK_FILE,
    PK_ERR_OPEN_SOURCE_PKT,
};

int Errors(const Options& o) {
    std::vector<int> codes;
    for (const std::string& arg : o.arguments) {
        const auto code = ParseCode(arg);
        if (!code) throw UsageError{"a result code is a decimal number, not " + Quoted(arg)};
        codes.push_back(*code);
    }
    if (codes.empty()) codes.assign(std::begin(kAllCodes), std::end(kAllCodes));

    Session session(o);
    IZelkor& parser = session.Start(o);
    std::string text;
    for (int code : codes) text += ErrorText(parser, code) + "\n";
    Put(stdout, text);
    return kExitOk;
}

int Run(int argc, char** argv) {
    const Options o = ParseCommandLine(argc, argv);
    if (o.help) {
        Put(stdout, o.command == kUnpack   ? kUnpackHelp
                    : o.command == kRepack ? kRepackHelp
                    : o.command == kErrors ? kErrorsHelp
                                           : kMainHelp);
        return kExitOk;
    }
    switch (o.command) {
        case kUnpack: return Unpack(o);
        case kRepack: return Repack(o);
        default: return Errors(o);
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> arguments = host::Arguments(argc, argv);
        std::vector<char*> pointers;
        for (std::string& a : arguments) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        const int status = Run(static_cast<int>(arguments.size()), pointers.data());
        if (std::fflush(stdout) != 0) {
            Complain("cannot write the output");
            return kExitFailed;
        }
        return status;
    } catch (const UsageError& e) {
        Complain(e.hint ? e.message + " (see tavrin-host --help)" : e.message);
        return kExitUsage;
    } catch (const std::bad_alloc&) {
        Complain("out of memory");
        return kExitFailed;
    }
}
