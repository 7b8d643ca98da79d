// LoadPacket as the host calls it: the standard reader's result, the fallback
// on a refused version, and what the queries report after an unpack.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "common/FakeHost.h"
#include "common/PacketWriter.h"
#include "common/TempFolder.h"
#include "tavrin/Tavrin.h"

namespace {

using testfs::kSep;
using testfs::Widen;
using Calls = std::vector<std::pair<int, int>>;

class LoadPacketTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(base);
        ASSERT_EQ(CreateTavrinParse(&z, &host.record), 1);
    }
    void TearDown() override {
        z->FreeBuffer(records);
        z->Release();
    }

    PK_ERROR_CODE Load(const std::string& bytes, BOOL flag = 0) {
        testpkt::WriteFile(packetPath, bytes);
        EXPECT_EQ(z->Open(Widen(packetPath).c_str(), 1), 1);
        z->FreeBuffer(records);
        records = nullptr;
        const PK_ERROR_CODE result =
            z->LoadPacket(Widen(base).c_str(), &header, &records, flag);
        z->Close();
        return result;
    }

    std::u16string Folder() {
        std::u16string out(600, u'\0');
        z->GetOutputFolder(out.data(), int(out.size()));
        return out.c_str();
    }

    testfs::TempFolder root;
    const std::string packetPath = root / "packet.bin";
    const std::string base = root / "out";
    fake::Host host;
    IZelkor* z = nullptr;
    PacketHeader header;
    FileRecord* records = nullptr;
};

std::string SampleBytes() { return testpkt::Packet::Sample().Bytes(); }

// Results other than a refused version come straight from the standard
// reader: one begin and one end, the settings read once more, no fallback.
TEST_F(LoadPacketTest, ResultOtherThanARefusedVersionIsTheStandardReaders) {
    struct Case {
        const char* what;
        std::string bytes;
        PK_ERROR_CODE expected;
    };
    std::string crcBroken = SampleBytes();
    crcBroken.back() = char(crcBroken.back() ^ 1);
    const Case cases[] = {
        {"sample", SampleBytes(), PK_SUCCEED},
        {"data CRC", crcBroken, PK_ERR_CRC},
        {"too small", std::string(100, 'x'), PK_ERR_PACKET_TOO_SMALL},
    };
    for (const Case& c : cases) {
        host.progress.calls.clear();
        host.settings.queries.clear();
        EXPECT_EQ(Load(c.bytes), c.expected) << c.what;
        const Calls& calls = host.progress.calls;
        ASSERT_GE(calls.size(), 2u) << c.what;
        EXPECT_EQ(calls.front(), (std::pair<int, int>{PROGRESS_BEGIN, 100})) << c.what;
        EXPECT_EQ(calls.back(), (std::pair<int, int>{PROGRESS_END, 100})) << c.what;
        int begins = 0;
        for (const auto& call : calls) begins += call.first == PROGRESS_BEGIN;
        EXPECT_EQ(begins, 1) << c.what;
        EXPECT_EQ(host.settings.queries.size(), 2u) << c.what;
    }
}

TEST_F(LoadPacketTest, RefusedVersionThatIsNoBundleEitherIsRefused) {
    testpkt::Packet p = testpkt::Packet::Sample();
    p.version = u"ZK_R9.9.9";
    host.settings.queries.clear();
    EXPECT_EQ(Load(p.Bytes()), PK_ERR_VERSION_NOT_SUPPORTED);
    EXPECT_EQ(records, nullptr);
    // Both readers ran: each read the settings and told its begin and end.
    EXPECT_EQ(host.progress.calls, (Calls{{PROGRESS_BEGIN, 100},
                                          {PROGRESS_END, 100},
                                          {PROGRESS_BEGIN, 100},
                                          {PROGRESS_END, 100}}));
    EXPECT_EQ(host.settings.queries.size(), 4u);
}

TEST_F(LoadPacketTest, QueriesReportTheUnpackByTheCopyingRule) {
    ASSERT_EQ(Load(SampleBytes()), PK_SUCCEED);
    const std::u16string folder = Folder();
    ASSERT_EQ(folder.rfind(Widen(base + kSep + "_DLFiles_"), 0), 0u);
    const int len = int(folder.size());

    std::u16string out(size_t(len + 8), u'#');
    z->GetOutputFolder(out.data(), len - 3);
    EXPECT_EQ(out, folder.substr(0, size_t(len - 3)) + std::u16string(11, u'#'));
    z->GetOutputFolder(out.data(), 0);
    EXPECT_EQ(out, folder.substr(0, size_t(len - 3)) + std::u16string(11, u'#'));
    z->GetOutputFolder(out.data(), len + 5);
    EXPECT_EQ(out, folder + std::u16string(5, u'\0') + std::u16string(3, u'#'));

    const std::u16string config = folder + Widen(kSep + "ABC.xml");
    std::u16string path(config.size(), u'#');
    z->GetConfigPath(path.data(), int(path.size()));  // exactly its length: no terminator
    EXPECT_EQ(path, config);

    EXPECT_EQ(z->HasProductVersion(), 1);
}

TEST_F(LoadPacketTest, EmptyRequiredFlagStaysSetThroughLaterUnpacks) {
    testpkt::Packet p = testpkt::Packet::Sample();
    testpkt::Record empty;
    empty.id = u"EMPTY";
    empty.name = u"empty.bin";
    empty.fileFlag = 1;
    p.records.insert(p.records.begin(), empty);
    ASSERT_EQ(Load(p.Bytes(), 1), PK_SUCCEED);
    EXPECT_EQ(z->GetEmptyRequiredFlag(), 1);
    ASSERT_EQ(Load(SampleBytes(), 1), PK_SUCCEED);
    EXPECT_EQ(z->GetEmptyRequiredFlag(), 1);
}

struct ThrowingProgress : fake::Progress {
    int Notify(int, int) override { throw std::bad_alloc(); }
};

TEST_F(LoadPacketTest, HostThatRunsOutOfMemoryGetsNoMemoryNotAnException) {
    ThrowingProgress progress;
    host.record.pProgress = &progress;
    PK_ERROR_CODE result = PK_SUCCEED;
    EXPECT_NO_THROW(result = Load(SampleBytes()));
    EXPECT_EQ(result, PK_ERR_NO_MEMORY);
    EXPECT_EQ(records, nullptr);
}

}  // namespace
