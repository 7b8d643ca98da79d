// The reference host on packets: unpack, refused files, log lines and the
// progress bar.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/HostRunner.h"

namespace {

using namespace hostrun;
using HostPackets = HostRunner;

// ------------------------------------------------------------------- unpack

TEST_F(HostPackets, UnpackPrintsFolderDocumentVersionAndRecords) {
    const Packet p = Packet::Sample();
    const std::string packet = WritePacket("sample.pkt", p);
    const std::string base = MakeFolder("bäse ü");  // a UTF-8 path, converted for the library

    const Result r = Run({"unpack", packet, "--out", base});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no log line, and no bar when standard error is no terminal";
    const Unpacked u = ParseUnpack(r.out);
    EXPECT_EQ(u.folder.rfind(base + kSep + "_DLFiles_", 0), 0u) << u.folder;
    EXPECT_EQ(u.config, u.folder + kSep + "ABC.xml");
    EXPECT_EQ(u.version, "V1.0");
    ASSERT_EQ(u.files.size(), 2u) << "the document's record is not returned";
    EXPECT_EQ(u.files[0], (std::array<std::string, 3>{"BOOT", "16", u.folder + kSep + "boot.img"}));
    EXPECT_EQ(u.files[1], (std::array<std::string, 3>{"NV", "4", u.folder + kSep + "nv.bin"}));
    EXPECT_EQ(ReadFile(u.files[0][2]), p.records[0].data);
    EXPECT_EQ(ReadFile(u.files[1][2]), p.records[1].data);
    EXPECT_EQ(ReadFile(u.config), "<cfg/>");
}

TEST_F(HostPackets, UnpackWithoutBaseUsesTheTempFolder) {
    const std::string packet = WritePacket("sample.pkt", Packet::Sample());
    const std::string temp = MakeFolder("temp");

    const Result r = Run({"unpack", packet}, {std::string(testfs::kTempVariable) + "=" + temp});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string own = testfs::OwnTempFolder(temp);
    EXPECT_EQ(ParseUnpack(r.out).folder.rfind(own + kSep + "_DLFiles_", 0), 0u) << r.out;
}

// Each option reaches the parser object: without it the packet is refused.
TEST_F(HostPackets, UnpackOptionsReachTheParserObject) {
    Packet encrypted = Packet::Sample();
    encrypted.encrypted = true;
    encrypted.keyLow = 0x11;
    Packet tagged = Packet::Sample();
    tagged.version = u"ZK_CUSTOM";
    struct Case {
        const char* name;
        Packet packet;
        std::vector<std::string> options;
        std::string refusedWith;
    };
    const std::vector<Case> cases = {
        {"key", encrypted, {"--key", "0x5A3C9111"}, "[PK3123]"},
        {"decimal key", encrypted, {"--key", "17"}, "[PK3123]"},
        {"extra version", tagged, {"--extra-version", "ZK_CUSTOM"}, "[PK3035]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string packet = WritePacket("p.pkt", c.packet);
        const Result refused = Run({"unpack", packet, "--out", tmp_.Path()});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(c.refusedWith), std::string::npos) << refused.err;
        std::vector<std::string> args{"unpack", packet, "--out", tmp_.Path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result accepted = Run(args);
        EXPECT_EQ(accepted.status, 0) << accepted.err;
        EXPECT_EQ(ParseUnpack(accepted.out).files.size(), 2u);
    }
}

TEST_F(HostPackets, FlagOptionClearsNvBackup) {
    const std::string packet = WritePacket("sample.pkt", Packet::Sample());
    for (const bool flag : {false, true}) {
        std::vector<std::string> args{"unpack", packet, "--out", tmp_.Path()};
        if (flag) args.push_back("--flag");
        const Result r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string info = ReadFile(ParseUnpack(r.out).folder + kSep + "PackInfo.csv");
        EXPECT_NE(info.find(flag ? "IsNvBackup,0x0\n" : "IsNvBackup,0x1\n"), std::string::npos) << info;
    }
}

// The committed sample that examples/run unpacks: it unpacks, and the
// library's builder still makes exactly these bytes.
TEST_F(HostPackets, TheSamplePacketIsTheBuildersOwn) {
    const Result r = Run({"unpack", TAVRIN_SAMPLE_PACKET, "--out", tmp_.Path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Unpacked u = ParseUnpack(r.out);
    EXPECT_EQ(u.config, u.folder + kSep + "SAMPLE.xml");
    EXPECT_EQ(u.version, "V1.0.0");
    ASSERT_EQ(u.files.size(), 2u);
    EXPECT_EQ(u.files[0][0], "BOOT");
    EXPECT_EQ(u.files[1][0], "NV");

    const Result made = Run({At("again.pkt")}, {}, TAVRIN_SAMPLE_MAKER_PATH);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(ReadFile(At("again.pkt")), ReadFile(TAVRIN_SAMPLE_PACKET)) << "examples/make-sample writes it again";
}

// ------------------------------------------------------------------- failures

TEST_F(HostPackets, RefusedFilesExitWithOneAndTheText) {
    Packet damaged = Packet::Sample();
    std::string damagedBytes = damaged.Bytes();
    damagedBytes.back() ^= 0x40;
    WriteFile(At("damaged.pkt"), damagedBytes);
    WriteFile(At("plain.txt"), std::string(3000, 'x'));
    WriteFile(At("a-file"), "x");
    const std::string good = WritePacket("good.pkt", Packet::Sample());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"damaged data", {"unpack", At("damaged.pkt"), "--out", tmp_.Path()},
         "failed: [PK3102]CRC Error! PKT file may be damaged!  (Error code = 3102)\n"},
        {"neither packet nor bundle", {"unpack", At("plain.txt"), "--out", tmp_.Path()},
         "[PK3035]Bin packet version is not support!  (Error code = 3103)\n"},
        {"missing packet", {"unpack", At("missing.pkt")}, "cannot open '" + At("missing.pkt") + "' for reading\n"},
        {"base folder missing", {"unpack", good, "--out", At("no/such/folder")}, "[PK3506]"},
        {"base folder is a file", {"unpack", good, "--out", At("a-file")}, "[PK3506]"},
        {"new packet can't be made", {"repack", good, At("no/such/new.pkt")},
         "cannot create '" + At("no/such/new.pkt") + "'\n"},
        {"repack of a damaged packet", {"repack", At("damaged.pkt"), At("new.pkt")}, "[PK3102]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("tavrin-host: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
}

// ------------------------------------------------------------------- log and progress

// The library's log lines reach standard error whole; --quiet drops the
// information lines and keeps the errors.
TEST_F(HostPackets, LogLinesGoToStandardError) {
    // A base folder of 200 characters leaves room for the extraction folder
    // and PackInfo.csv, but not for this record's path in a FileName.
    ASSERT_LT(tmp_.Path().size(), 150u);
    const size_t room = 200 - tmp_.Path().size() - 1;
    const std::string base = MakeFolder(std::string(room, 'd'));
    Packet p = Packet::Sample();
    p.records[0].name = std::u16string(60, u'n');
    const std::string packet = WritePacket("long.pkt", p);
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        std::vector<std::string> args{"unpack", packet, "--out", base};
        if (quiet) args.push_back("--quiet");
        const Result r = Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("[INFO] Zelkor: " + base + kSep + "_DLFiles_") != std::string::npos, !quiet) << r.err;
        EXPECT_NE(r.err.find("[ERROR] Zelkor: The length of the path is greater than 255\n"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("[PK3106]"), std::string::npos) << r.err;
    }
}

// A packet's text is printed as text, never as a format, and its control
// characters can't reach the terminal.
TEST_F(HostPackets, PacketTextIsPrintedSafely) {
    Packet p = Packet::Sample();
    p.version = u"%s%n%x\x1b[2J\nX";
    const Result r = Run({"unpack", WritePacket("odd.pkt", p), "--out", tmp_.Path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[ERROR] Zelkor: Invalid Packet Version: %s%n%x\\x1B[2J\\x0AX\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

TEST_F(HostPackets, ProgressBarOnlyOnATerminal) {
    if (!kTerminal) GTEST_SKIP() << "no terminal for the host here";
    Packet p = Packet::Sample();
    p.records[0].data = Pattern(600u << 10, 3);  // several chunks
    const std::string packet = WritePacket("big.pkt", p);

    const Result shown = RunOnTerminal({"unpack", packet, "--out", tmp_.Path()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(ParseUnpack(shown.out).files.size(), 2u);
    EXPECT_NE(shown.err.find("\r[                                        ] 0%"), std::string::npos) << shown.err;
    bool rose = false;
    for (int percent = 1; percent < 100; ++percent)
        rose = rose || shown.err.find("] " + std::to_string(percent) + "%") != std::string::npos;
    EXPECT_TRUE(rose) << shown.err;
    EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\x1b[K") << "the bar is cleared at the end";

    const Result quiet = RunOnTerminal({"unpack", packet, "--out", tmp_.Path(), "--quiet"});
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

}  // namespace
