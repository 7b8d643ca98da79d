// The reference host's command line: usage errors, help, the errors command
// and the lookup of the library.
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/HostRunner.h"

namespace {

using namespace hostrun;
using HostCommandLine = HostRunner;

TEST_F(HostCommandLine, UsageErrorsExitWithTwoAndOneLine) {
    const std::string packet = WritePacket("good.pkt", Packet::Sample());
    WriteFile(At("not-a-library.so"), "not a library");
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    std::vector<Case> cases = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"unpack", packet, "--bogus"}, "unknown option '--bogus'"},
        {{"unpack", packet, "--out"}, "option --out needs a value"},
        {{"unpack", packet, "--flag=1"}, "option --flag takes no value"},
        {{"unpack", packet, "--secure"}, "option --secure does not apply to unpack"},
        {{"errors", "--out", "x"}, "option --out does not apply to errors"},
        {{"unpack"}, "unpack takes one path, not 0"},
        {{"unpack", packet, packet}, "unpack takes one path, not 2"},
        {{"repack", packet}, "repack takes two paths, not 1"},
        {{"repack", packet, packet}, "NEW must be another file than PACKET"},
        {{"unpack", packet, "--load-policy", "3"}, "--load-policy needs 0, 1 or 2, not '3'"},
        {{"unpack", packet, "--max-data-length", "-1"}, "--max-data-length needs a whole number of MiB"},
        {{"unpack", packet, "--max-data-length", "2147483648"}, "--max-data-length needs a whole number"},
        {{"unpack", packet, "--key", "0x100000000"}, "--key needs a 32-bit number"},
        {{"unpack", packet, "--key", "12ab"}, "--key needs a 32-bit number"},
        {{"errors", "31o2"}, "a result code is a decimal number, not '31o2'"},
        {{"--library", At("missing.so"), "errors"}, "cannot load the library: " + At("missing.so")},
        {{"--library", At("not-a-library.so"), "errors"}, "cannot load the library: "},
        {{"--library", TAVRIN_FLINTWELL_PATH, "errors"}, "not a Tavrin library"},
    };
    if (kArgumentsAreBytes) cases.push_back({{"unpack", "bad\xff\x1bpath"}, "'bad\\xFF\\x1Bpath' is not valid UTF-8"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("tavrin-host: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

// Each argument reaches the host as it was given, whatever blanks, quotes
// and backslashes it holds; the codes around it show where it ended.
TEST_F(HostCommandLine, ArgumentsArriveWhole) {
    struct Case {
        std::string arg, shown;
    };
    const std::vector<Case> cases = {
        {"two words", "two words"},
        {"say \"hi\"", "say \"hi\""},
        {"ends in \\", "ends in \\"},
        {"\\\"in quotes\\\"", "\\\"in quotes\\\""},
        {"a\\b\\\\c", "a\\b\\\\c"},
        {"tab\tbed", "tab\\x09bed"},
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const Result r = Run({"errors", "0", c.arg, "0"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("a result code is a decimal number, not '" + c.shown + "'"), std::string::npos) << r.err;
    }
}

TEST_F(HostCommandLine, EveryCommandHasHelp) {
    for (const std::string command : {"", "unpack", "repack", "errors"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args;
        if (!command.empty()) args.push_back(command);
        args.push_back("--help");
        // Help needs no library: even one that can't be loaded is never touched.
        args.insert(args.end(), {"--library", At("missing.so")});
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string usage = "Usage: tavrin-host " + (command.empty() ? "[OPTIONS] COMMAND" : command);
        EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
    }
}

// ------------------------------------------------------------------- errors

TEST_F(HostCommandLine, ErrorsPrintsTheLibrarysTexts) {
    const Result some = Run({"errors", "3102", "0", "-1", "3123"});
    ASSERT_EQ(some.status, 0) << some.err;
    EXPECT_EQ(some.out,
              "[PK3102]CRC Error! PKT file may be damaged!  (Error code = 3102)\n"
              "SUCCEED (Error code = 0)\n"
              "[PK3124]Tavrin undefined error.  (Error code = -1)\n"
              "[PK3123]Invalid decrypted data.maybe is password error. (Error code = 3123)\n");

    const Result all = Run({"errors", "--library", TAVRIN_LIBRARY_PATH});
    ASSERT_EQ(all.status, 0) << all.err;
    std::vector<std::string> lines = Split(all.out, '\n');
    ASSERT_EQ(lines.back(), "");
    lines.pop_back();
    std::vector<int> codes{0};
    for (int c = 3100; c <= 3107; ++c) codes.push_back(c);
    for (int c = 3120; c <= 3124; ++c) codes.push_back(c);
    for (int c = 3500; c <= 3510; ++c) codes.push_back(c);
    ASSERT_EQ(lines.size(), codes.size()) << all.out;
    for (size_t i = 0; i < codes.size(); ++i) {
        const std::string suffix = " (Error code = " + std::to_string(codes[i]) + ")";
        EXPECT_EQ(lines[i].substr(lines[i].size() - std::min(lines[i].size(), suffix.size())), suffix);
    }
}

// ------------------------------------------------------------------- library lookup

TEST_F(HostCommandLine, LibraryIsFoundBesideTheProgramOrByOption) {
    const std::string alone = MakeFolder("alone") + kSep + std::filesystem::path(TAVRIN_HOST_PATH).filename().string();
    std::filesystem::copy_file(TAVRIN_HOST_PATH, alone);
    std::filesystem::permissions(alone, std::filesystem::perms::owner_all);

    const Result byOption = Run({"--library", TAVRIN_LIBRARY_PATH, "errors", "0"}, {}, alone);
    EXPECT_EQ(byOption.status, 0) << byOption.err;
    EXPECT_EQ(byOption.out, "SUCCEED (Error code = 0)\n");

    // Nothing beside it, nothing on the loader's path (unless the machine has one installed).
    const Result none = Run({"errors", "0"}, kNoLoaderPath, alone);
    if (none.status == 0) GTEST_SKIP() << "a " << kLibraryName << " is installed on this machine";
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find(std::string("cannot load the library: ") + kLibraryName), std::string::npos) << none.err;
}

}  // namespace
