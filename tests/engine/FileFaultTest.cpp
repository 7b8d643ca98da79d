// The reader and the builder under file operations that fail on demand (a
// table of operations put in front of the system's): the code, and what stays
// on disk and in the caller's hands.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/FakeHost.h"
#include "common/FileFaults.h"
#include "common/PacketWriter.h"
#include "common/TempFolder.h"
#include "engine/OutputTestUtil.h"
#include "engine/TavrinImp.h"
#include "platform/Platform.h"

namespace {

using outtest::Entries;
using outtest::Narrow;
using faults::FailAfter;
using faults::FaultPending;
using faults::Op;
using testfs::kSep;
using testfs::Widen;
using Names = std::set<std::string>;

const char* OpName(Op op) { return op == Op::Create ? "create" : op == Op::Read ? "read" : "write"; }

// What a load left behind.
struct LoadOutcome {
    int rc = -1;
    bool recordsUntouched = false;
    bool faultStruck = false;
    std::string folder;      // empty when no folder was named
    std::string configPath;
    PacketHeader header;
};

class ReaderFileFault : public ::testing::Test {
protected:
    void SetUp() override {
        base = tmp / "base";
        std::filesystem::create_directories(base);
        testpkt::WriteFile(tmp / "packet.bin", testpkt::Packet::Sample().Bytes());
    }
    void TearDown() override { faults::DisarmAll(); }

    // Unpacks the sample packet with the n-th call of op failing.
    LoadOutcome Load(Op op, int n) {
        fake::Host host;
        LoadOutcome out;
        {
            CTavrinImp imp(&host.record);
            EXPECT_EQ(imp.Open(Widen(tmp / "packet.bin").c_str(), 1), 1);
            FileRecord sentinel;
            FileRecord* records = &sentinel;
            FailAfter(op, n);
            out.rc = imp.LoadPacket(Widen(base).c_str(), &out.header, &records, 0);
            out.faultStruck = !FaultPending(op);
            FailAfter(op, 0);
            out.recordsUntouched = records == &sentinel;
            if (out.rc == PK_SUCCEED) imp.FreeBuffer(records);
            out.folder = Narrow(imp.OutputFolder());
            out.configPath = Narrow(imp.ConfigPath());
            imp.Close();
        }
        EXPECT_EQ(plat::WaitCursorDepth(), 0);
        EXPECT_EQ(host.progress.calls.back(), (std::pair<int, int>{PROGRESS_END, 100}));
        return out;
    }

    std::string PackInfo(const LoadOutcome& o) const { return testpkt::ReadFile(o.folder + kSep + "PackInfo.csv"); }

    testfs::TempFolder tmp;
    std::string base;
};

// The sample packet's own file operations in order: creates PackInfo.csv,
// boot.img, nv.bin, ABC.xml; reads the header, the table, then each file's
// data; writes the header block, then per record its block (if it has an ID)
// and its data.
TEST_F(ReaderFileFault, EachFailureStopsWhereItStrikes) {
    struct Case {
        Op op;
        int n;
        int rc;
        Names files;      // in the extraction folder; none: no folder at all
        bool headerBlock; // PackInfo.csv holds the header block
    };
    const Names all = {"PackInfo.csv", "boot.img", "nv.bin", "ABC.xml"};
    const std::vector<Case> cases = {
        {Op::Create, 1, PK_ERR_UNDEFINED, {}, false},
        {Op::Create, 2, PK_ERR_CREATE_FILE, {"PackInfo.csv"}, true},
        {Op::Create, 4, PK_ERR_CREATE_FILE, {"PackInfo.csv", "boot.img", "nv.bin"}, true},
        {Op::Write, 1, PK_ERR_WRITE_FILE, {"PackInfo.csv"}, false},  // a short summary fails the load
        {Op::Write, 3, PK_ERR_WRITE_FILE, {"PackInfo.csv", "boot.img"}, true},
        {Op::Write, 6, PK_ERR_WRITE_FILE, all, true},
        {Op::Read, 3, PK_ERR_READ_PACKET, {"PackInfo.csv", "boot.img"}, true},
        {Op::Read, 5, PK_ERR_READ_PACKET, all, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(OpName(c.op)) + " " + std::to_string(c.n));
        const LoadOutcome o = Load(c.op, c.n);
        EXPECT_TRUE(o.faultStruck);
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.recordsUntouched, c.rc != PK_SUCCEED);
        EXPECT_EQ(Entries(o.folder), c.files);
        EXPECT_EQ(PackInfo(o).find("FileCount,3\n") != std::string::npos, c.headerBlock);
        // The file being written when the failure struck is left closed and empty.
        if (c.rc == PK_ERR_WRITE_FILE || c.rc == PK_ERR_READ_PACKET) {
            const std::string last = c.n == 3 ? "boot.img" : "ABC.xml";
            EXPECT_EQ(testpkt::ReadFile(o.folder + kSep + last), "");
        }
        // The header is edited as far as the load got: the name prefix, not the count.
        EXPECT_EQ(testpkt::GetStr16(std::string(reinterpret_cast<const char*>(&o.header), 2124),
                                    testpkt::hdr::ProductName, 256),
                  u"PKT_ABC");
        EXPECT_EQ(o.header.FileCount, c.rc == PK_SUCCEED ? 2 : 3);
        std::filesystem::remove_all(o.folder);
    }
}

TEST_F(ReaderFileFault, TheDocumentsPathIsSetBeforeItsFileIsCreated) {
    const LoadOutcome o = Load(Op::Create, 4);
    EXPECT_EQ(o.rc, PK_ERR_CREATE_FILE);
    EXPECT_EQ(o.configPath, o.folder + kSep + "ABC.xml");
}

TEST_F(ReaderFileFault, AHeaderThatCantBeReadLeavesNoFolder) {
    const LoadOutcome o = Load(Op::Read, 1);
    EXPECT_EQ(o.rc, PK_ERR_READ_PACKET);
    EXPECT_TRUE(o.recordsUntouched);
    EXPECT_EQ(o.folder, "");
    EXPECT_TRUE(Entries(base).empty());
}

// Every create, read and write the load makes, failed in turn: each gives its
// operation's code (or, for a summary append, none), never a crash or a leak.
TEST_F(ReaderFileFault, EveryOperationFailedInTurn) {
    struct Sweep {
        Op op;
        std::set<int> codes;
    };
    for (const Sweep& s : std::vector<Sweep>{{Op::Create, {PK_ERR_UNDEFINED, PK_ERR_CREATE_FILE}},
                                             {Op::Read, {PK_ERR_READ_PACKET}},
                                             {Op::Write, {PK_SUCCEED, PK_ERR_WRITE_FILE}}}) {
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(OpName(s.op)) + " " + std::to_string(n));
            const LoadOutcome o = Load(s.op, n);
            if (o.folder.size()) std::filesystem::remove_all(o.folder);
            if (!o.faultStruck) {
                EXPECT_EQ(o.rc, PK_SUCCEED);
                break;
            }
            EXPECT_EQ(s.codes.count(o.rc), 1u) << o.rc;
            EXPECT_EQ(o.recordsUntouched, o.rc != PK_SUCCEED);
        }
        EXPECT_GT(n, 4) << OpName(s.op);  // the sample packet makes at least four of each
    }
}

// ---- Builder -------------------------------------------------------------

class BuilderFileFault : public ::testing::Test {
protected:
    void SetUp() override {
        testpkt::WriteFile(tmp / "a.bin", std::string(5000, 'a'));
        testpkt::WriteFile(tmp / "b.bin", std::string(70, 'b'));
        testpkt::WriteFile(tmp / "cfg.xml", "<cfg/>");
    }
    void TearDown() override { faults::DisarmAll(); }

    struct Outcome {
        int rc = -1;
        bool faultStruck = false;
        std::vector<FileRecord> records;
        std::string packet;
    };

    // Builds a.bin and b.bin with the n-th call of op striking (0: none).
    Outcome Build(Op op, int n, faults::Strike strike = faults::Strike::Fail) {
        PacketHeader header;
        std::memcpy(header.ProductName, u"ABC", 8);
        header.FileCount = 2;
        Outcome out;
        out.records.resize(2);
        for (int i = 0; i < 2; ++i) {
            const std::u16string name = Widen(tmp / (i ? "b.bin" : "a.bin"));
            std::memcpy(out.records[size_t(i)].FileName, name.data(), name.size() * 2);
        }
        fake::Host host;
        {
            CTavrinImp imp(&host.record);
            EXPECT_EQ(imp.Open(Widen(tmp / "new.pkt").c_str(), 0), 1);
            FailAfter(op, n, strike);
            out.rc = imp.BuildPacket(&header, Widen(tmp / "cfg.xml").c_str(), out.records.data(), nullptr, 0);
            out.faultStruck = n > 0 && !FaultPending(op);
            FailAfter(op, 0);
            imp.Close();
        }
        EXPECT_EQ(plat::WaitCursorDepth(), 0);
        out.packet = testpkt::ReadFile(tmp / "new.pkt");
        return out;
    }

    testfs::TempFolder tmp;
};

// Every read and write the build makes, failed in turn: the document's read
// gives 3502, a data read 3504, any write 3508; the caller's array is written
// back, and the packet file holds the first-form header and then exactly what
// a whole build writes, as far as the failure let it.
TEST_F(BuilderFileFault, EveryOperationFailedInTurn) {
    const Outcome whole = Build(Op::Write, 0);
    ASSERT_EQ(whole.rc, PK_SUCCEED);
    constexpr uint64_t kData = 2124 + 3 * 2580;
    for (Op op : {Op::Read, Op::Write}) {
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(OpName(op)) + " " + std::to_string(n));
            const Outcome o = Build(op, n);
            if (!o.faultStruck) {
                EXPECT_EQ(o.rc, PK_SUCCEED);
                break;
            }
            EXPECT_EQ(o.rc, op == Op::Write ? PK_ERR_WRITE_FILE : n == 1 ? PK_ERR_LOAD_FILE : PK_ERR_READ_FILE);
            EXPECT_EQ(o.records[0].FileSize(), 5000u);
            EXPECT_EQ(o.records[0].DataOffset(), kData);
            EXPECT_EQ(o.records[1].FileSize(), 70u);
            EXPECT_EQ(o.records[1].DataOffset(), kData + 5000);
            ASSERT_LE(o.packet.size(), whole.packet.size());
            if (o.packet.size() >= 2124) {
                EXPECT_EQ(o.packet.compare(2124, std::string::npos, whole.packet, 2124, o.packet.size() - 2124), 0);
                EXPECT_EQ(testpkt::GetU32(o.packet, testpkt::hdr::LowSize), 0u);  // still the caller's
                EXPECT_EQ(testpkt::GetU32(o.packet, testpkt::hdr::FileCount), 3u);
            }
        }
        EXPECT_GE(n, 4) << OpName(op);
    }
}

// A write that reports all its bytes moved but lost some: the length or the
// position after the last write gives it away, and the build is not reported
// as done.
TEST_F(BuilderFileFault, AWriteThatComesShortUnreportedIs3508) {
    int n = 1;
    for (;; ++n) {
        SCOPED_TRACE("write " + std::to_string(n));
        const Outcome o = Build(Op::Write, n, faults::Strike::LieShort);
        if (!o.faultStruck) {
            EXPECT_EQ(o.rc, PK_SUCCEED);
            break;
        }
        EXPECT_EQ(o.rc, PK_ERR_WRITE_FILE);
    }
    EXPECT_GE(n, 5);  // header, table, two files, document, final header
}

}  // namespace
