// The reference host on a digest bundle: the library falls back to the
// bundle reader when the version tag is refused, and a repack turns the
// bundle into a standard packet.
#include <string>
#include <vector>

#include "common/BundleWriter.h"
#include "e2e/HostRunner.h"

namespace {

using namespace hostrun;
using HostBundle = HostRunner;

// The FileID the bundle reader gives an entry: every "nv" becomes "n*v".
std::string FileIdOf(std::string name) {
    for (size_t at = name.find("nv"); at != std::string::npos; at = name.find("nv", at + 3)) name.replace(at, 2, "n*v");
    return name;
}

TEST_F(HostBundle, UnpackFallsBackToTheBundleReader) {
    const testbundle::Bundle b = testbundle::Bundle::Sample();
    WriteFile(At("chip.bin"), b.Bytes());

    const Result r = Run({"unpack", At("chip.bin"), "--out", tmp_.Path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Unpacked u = ParseUnpack(r.out);
    EXPECT_EQ(u.config, u.folder + kSep + "KMX7731.xml");
    EXPECT_EQ(u.version, "") << "a bundle has no product version";
    ASSERT_EQ(u.files.size(), b.entries.size());
    for (size_t i = 0; i < b.entries.size(); ++i) {
        SCOPED_TRACE(b.entries[i].name);
        EXPECT_EQ(u.files[i][0], FileIdOf(b.entries[i].name));
        EXPECT_EQ(u.files[i][1], std::to_string(b.entries[i].data.size()));
        EXPECT_EQ(u.files[i][2], u.folder + kSep + b.entries[i].name);
        EXPECT_EQ(ReadFile(u.files[i][2]), b.entries[i].data);
    }
    const std::string document = ReadFile(u.config);
    for (const testbundle::Entry& e : b.entries)
        EXPECT_NE(document.find("<IDAlias>" + e.name + "</IDAlias>"), std::string::npos) << e.name;
    // The standard reader refuses the tag first; the bundle reader then accepts the file.
    const std::string refusal = "[ERROR] Zelkor: Invalid Packet Version: ";
    EXPECT_EQ(r.err.rfind(refusal, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find(refusal, 1), std::string::npos) << r.err;

    std::string damaged = b.Bytes();
    damaged[40] ^= 1;  // not covered by the digest text any more
    WriteFile(At("damaged.bin"), damaged);
    const Result refused = Run({"unpack", At("damaged.bin"), "--out", tmp_.Path()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("[PK3035]"), std::string::npos) << refused.err;
}

TEST_F(HostBundle, RepackMakesAStandardPacketOfIt) {
    const testbundle::Bundle b = testbundle::Bundle::Sample();
    WriteFile(At("chip.bin"), b.Bytes());
    const Result r = Run({"repack", At("chip.bin"), At("chip.pkt")});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string bytes = ReadFile(At("chip.pkt"));
    ASSERT_GE(bytes.size(), testpkt::hdr::kSize);
    EXPECT_EQ(testpkt::GetStr16(bytes, testpkt::hdr::Version, 22), u"ZK_R1.0.0");
    const Result again = Run({"unpack", At("chip.pkt"), "--out", tmp_.Path()});
    ASSERT_EQ(again.status, 0) << again.err;
    const Unpacked u = ParseUnpack(again.out);
    EXPECT_EQ(u.config, u.folder + kSep + "PKT_KMX7731.xml");
    EXPECT_EQ(u.version, "ZK_R1.0.0");
    ASSERT_EQ(u.files.size(), b.entries.size());
    for (size_t i = 0; i < b.entries.size(); ++i) {
        EXPECT_EQ(u.files[i][0], FileIdOf(b.entries[i].name));
        EXPECT_EQ(ReadFile(u.files[i][2]), b.entries[i].data);
    }
}

}  // namespace
