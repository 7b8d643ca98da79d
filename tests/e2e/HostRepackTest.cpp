// The reference host's repack: unpack, then build a new packet from what
// the unpack returned, as a host rebuilds a packet.
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/HostRunner.h"

namespace {

using namespace hostrun;
using HostRepack = HostRunner;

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
    EXPECT_EQ(u.files[1][2], u.folder + "/system.img.flag");
    EXPECT_EQ(std::filesystem::file_size(u.files[1][2]), 0u);

    args = {"repack", packet, At("new.pkt")};
    args.insert(args.end(), holdBack.begin(), holdBack.end());
    const Result repacked = Run(args, {"TMPDIR=" + temp});
    ASSERT_EQ(repacked.status, 0) << repacked.err;
    EXPECT_EQ(repacked.out, "packet\t" + At("new.pkt") + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(temp)) << "the temporary extraction is removed";

    const Result again = Run({"unpack", At("new.pkt"), "--out", tmp_.Path()});
    ASSERT_EQ(again.status, 0) << again.err;
    const Unpacked n = ParseUnpack(again.out);
    ASSERT_EQ(n.files.size(), 3u);
    EXPECT_EQ(n.files[1][0], "SYSTEM");
    EXPECT_EQ(n.files[1][2], n.folder + "/system.img");
    EXPECT_EQ(ReadFile(n.files[1][2]), big.data);
    EXPECT_EQ(ReadFile(n.files[0][2]), p.records[0].data);
    EXPECT_EQ(n.config, n.folder + "/PKT_ABC.xml") << "the rebuilt packet carries the prefixed name";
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

}  // namespace
