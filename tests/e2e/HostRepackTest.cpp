// The reference host's repack: unpack, then build a new packet from what
// the unpack returned, as a host rebuilds a packet.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/HostRunner.h"

namespace {

using namespace hostrun;
using HostRepack = HostRunner;

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Where the host makes its temporary extraction.
std::string TempIs(const std::string& folder) { return std::string(testfs::kTempVariable) + "=" + folder; }

TEST_F(HostRepack, TakesAHeldBackRecordFromTheSourcePacket) {
    Packet p = Packet::Sample();
    Record big;
    big.id = u"SYSTEM";
    big.name = u"system.img";
    big.data = Pattern((1u << 20) + 3, 7);
    p.records.insert(p.records.begin() + 1, big);
    const std::string packet = WritePacket("big.pkt", p);
    const std::vector<std::string> holdBack{"--max-data-length", "1", "--load-policy", "2"};
    const std::string temp = MakeFolder("temp");

    std::vector<std::string> args{"unpack", packet, "--out", tmp_.Path()};
    args.insert(args.end(), holdBack.begin(), holdBack.end());
    const Result unpacked = Run(args);
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    const Unpacked u = ParseUnpack(unpacked.out);
    ASSERT_EQ(u.files.size(), 3u);
    EXPECT_EQ(u.files[1][1], std::to_string(big.data.size()));
    EXPECT_EQ(u.files[1][2], u.folder + kSep + "system.img.flag");
    EXPECT_EQ(std::filesystem::file_size(u.files[1][2]), 0u);

    args = {"repack", packet, At("new.pkt")};
    args.insert(args.end(), holdBack.begin(), holdBack.end());
    const Result repacked = Run(args, {TempIs(temp)});
    ASSERT_EQ(repacked.status, 0) << repacked.err;
    EXPECT_EQ(repacked.out, "packet\t" + At("new.pkt") + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(temp)) << "the temporary extraction is removed";

    const Result again = Run({"unpack", At("new.pkt"), "--out", tmp_.Path()});
    ASSERT_EQ(again.status, 0) << again.err;
    const Unpacked n = ParseUnpack(again.out);
    ASSERT_EQ(n.files.size(), 3u);
    EXPECT_EQ(n.files[1][0], "SYSTEM");
    EXPECT_EQ(n.files[1][2], n.folder + kSep + "system.img");
    EXPECT_EQ(ReadFile(n.files[1][2]), big.data);
    EXPECT_EQ(ReadFile(n.files[0][2]), p.records[0].data);
    EXPECT_EQ(n.config, n.folder + kSep + "PKT_ABC.xml") << "the rebuilt packet carries the prefixed name";
}

// A plain repack clears the table fields of an encrypted source; --secure
// encrypts under the key given, whatever the source was.
TEST_F(HostRepack, TableFormFollowsSecure) {
    struct Case {
        bool sourceEncrypted;
        bool secure;
    };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.sourceEncrypted ? "encrypted" : "plain") + " source, " +
                     (c.secure ? "secure" : "plain") + " repack");
        Packet p = Packet::Sample();
        p.encrypted = c.sourceEncrypted;
        p.keyLow = 0x42;
        const std::string packet = WritePacket("src.pkt", p);
        const std::string target = At("new.pkt");
        std::vector<std::string> args{"repack", packet, target, "--key", "0x42"};
        if (c.secure) args.push_back("--secure");
        const Result r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;

        const std::string bytes = ReadFile(target);
        ASSERT_GE(bytes.size(), testpkt::hdr::kSize);
        EXPECT_EQ(testpkt::GetU16(bytes, testpkt::hdr::IsTableEncrypted), c.secure ? 1 : 0);
        EXPECT_EQ(testpkt::GetStr16(bytes, testpkt::hdr::Version, 22), c.secure ? u"ZK_R2.0.1" : u"ZK_R1.0.0");
        if (!c.secure) {
            EXPECT_EQ(testpkt::GetU16(bytes, testpkt::hdr::TableCrc), 0);
            EXPECT_EQ(testpkt::GetU32(bytes, testpkt::hdr::TableSize), 0u);
            EXPECT_EQ(testpkt::GetU32(bytes, testpkt::hdr::EncryptedTableSize), 0u);
        }
        const Result again = Run({"unpack", target, "--out", tmp_.Path(), "--key", "0x42"});
        ASSERT_EQ(again.status, 0) << again.err;
        const Unpacked n = ParseUnpack(again.out);
        ASSERT_EQ(n.files.size(), 2u);
        EXPECT_EQ(ReadFile(n.files[0][2]), p.records[0].data);
        EXPECT_EQ(ReadFile(n.files[1][2]), p.records[1].data);
    }
}

TEST_F(HostRepack, WritesTheExtraVersionAndKeepsAGivenBase) {
    const std::string packet = WritePacket("src.pkt", Packet::Sample());
    const std::string base = MakeFolder("kept");
    const Result r = Run({"repack", packet, At("new.pkt"), "--extra-version", "ZK_MINE", "--out", base});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testpkt::GetStr16(ReadFile(At("new.pkt")), testpkt::hdr::Version, 22), u"ZK_MINE");
    EXPECT_FALSE(std::filesystem::is_empty(base)) << "the extraction under --out stays";
    EXPECT_EQ(Run({"unpack", At("new.pkt"), "--out", base}).status, 1) << "the tag is no built-in one";
}

// NEW appears whole or not at all: a build that fails half-way (here on a
// write past the file size limit, after the unpack) leaves an earlier NEW as
// it was, and neither a temporary beside it nor the temporary extraction.
TEST_F(HostRepack, FailedRepackLeavesNewAsItWas) {
    const std::string packet = WritePacket("src.pkt", Packet::Sample());
    const std::string temp = MakeFolder("temp");
    const std::string earlier = "an earlier packet";
    WriteFile(At("new.pkt"), earlier);
    Result r;
    if (kFileSizeLimit) {
        {
            // The unpacked files are small; the header and table are not.
            const FileSizeLimit limit(4096);
            r = Run({"repack", packet, At("new.pkt")}, {TempIs(temp)});
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("build of '" + At("new.pkt") + "' failed"), std::string::npos) << r.err;
        EXPECT_TRUE(ReadFile(At("new.pkt")) == earlier) << "NEW changed";
        EXPECT_EQ(Names(tmp_.Path()), (std::set<std::string>{"src.pkt", "new.pkt", "temp"}));
        EXPECT_TRUE(std::filesystem::is_empty(temp));
    }

    // Once it can be written, it replaces the earlier one, and nothing else is left.
    r = Run({"repack", packet, At("new.pkt")}, {TempIs(temp)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testpkt::GetU32(ReadFile(At("new.pkt")), testpkt::hdr::FileCount), 3u);
    EXPECT_EQ(Names(tmp_.Path()), (std::set<std::string>{"src.pkt", "new.pkt", "temp"}));
    EXPECT_TRUE(std::filesystem::is_empty(temp));
    if (!kFileSizeLimit) GTEST_SKIP() << "no file size limit here: only the replacing repack ran";
}

// NEW is replaced only where it could have been written in place: a link
// (never followed) or a folder stays, and so does what the link leads to.
TEST_F(HostRepack, NewThatIsNoFileIsLeftAlone) {
    const std::string packet = WritePacket("src.pkt", Packet::Sample());
    WriteFile(At("other.bin"), "other");
    std::set<std::string> names{"src.pkt", "other.bin", "folder.pkt"};
    std::vector<std::string> targets{"folder.pkt"};
    if (testfs::kCanMakeLinks) {
        std::filesystem::create_symlink(At("other.bin"), At("link.pkt"));
        names.insert("link.pkt");
        targets.push_back("link.pkt");
    }
    MakeFolder("folder.pkt");
    for (const std::string& name : targets) {
        SCOPED_TRACE(name);
        const Result r = Run({"repack", packet, At(name)});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot create '" + At(name) + "'"), std::string::npos) << r.err;
        EXPECT_EQ(Names(tmp_.Path()), names);
    }
    EXPECT_EQ(ReadFile(At("other.bin")), "other");
    EXPECT_TRUE(std::filesystem::is_empty(At("folder.pkt")));
    if (!testfs::kCanMakeLinks) GTEST_SKIP() << testfs::kNoLinks;
    EXPECT_TRUE(std::filesystem::is_symlink(At("link.pkt")));
}

// A repack stopped by SIGINT or SIGTERM removes its temporary extraction and
// output before the signal ends it; NEW stays as it was.
TEST_F(HostRepack, StoppedRepackRemovesWhatItMade) {
    if (!kStopSignals) GTEST_SKIP() << "no stop request can be sent to the host here";
    Packet p = Packet::Sample();
    Record big;
    big.id = u"SYSTEM";
    big.name = u"system.img";
    big.data = Pattern(size_t(48) << 20, 3);
    p.records.insert(p.records.begin() + 1, big);
    const std::string packet = WritePacket("big.pkt", p);
    const std::string temp = MakeFolder("temp");
    const std::string earlier = "an earlier packet";
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        WriteFile(At("new.pkt"), earlier);
        // Signalled as soon as its temporary extraction folder appears.
        const auto signalWhenUnpacking = [&](ProcessId pid) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::filesystem::is_empty(temp) && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            SendSignal(pid, sig);
        };
        const Result r = Run({"repack", packet, At("new.pkt")}, {TempIs(temp)}, TAVRIN_HOST_PATH,
                             signalWhenUnpacking);
        EXPECT_EQ(r.status, 128 + sig) << r.err;
        EXPECT_TRUE(ReadFile(At("new.pkt")) == earlier) << "NEW changed";
        EXPECT_EQ(Names(tmp_.Path()), (std::set<std::string>{"big.pkt", "new.pkt", "temp"}));
        EXPECT_TRUE(std::filesystem::is_empty(temp));
    }
}

}  // namespace
