#include <gtest/gtest.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/FakeHost.h"
#include "common/TempFolder.h"
#include "support/Trace.h"

namespace {

#if defined(_WIN32)
int Dup(int fd) { return ::_dup(fd); }
int Dup2(int from, int to) { return ::_dup2(from, to); }
int Close(int fd) { return ::_close(fd); }
#else
int Dup(int fd) { return ::dup(fd); }
int Dup2(int from, int to) { return ::dup2(from, to); }
int Close(int fd) { return ::close(fd); }
#endif

// Sends standard output (its descriptor, which the C library writes) to a
// file while it lives. The file is binary: the echo's "\r\n" is its own.
class StdoutCapture {
public:
    StdoutCapture() : m_path(m_folder / "stdout") {
        std::fflush(stdout);
        m_file = std::fopen(m_path.c_str(), "wb");
        m_saved = Dup(kStdout);
        Dup2(::fileno(m_file), kStdout);
    }
    ~StdoutCapture() {
        Restore();
        std::fclose(m_file);
    }
    void Restore() {
        if (m_saved < 0) return;
        std::fflush(stdout);
        Dup2(m_saved, kStdout);
        Close(m_saved);
        m_saved = -1;
    }
    // What has reached the file so far, without flushing anything.
    std::string Text() const {
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    static constexpr int kStdout = 1;
    testfs::TempFolder m_folder;
    std::string m_path;
    FILE* m_file;
    int m_saved;
};

class TraceTest : public ::testing::Test {
protected:
    fake::Log log;
    CTr tr;
};

TEST_F(TraceTest, OpenParamHasItsFixedImage) {
    std::vector<BYTE> expected(556, 0);
    auto put = [&](size_t at, DWORD v) {
        for (int i = 0; i < 4; ++i) expected[at + i] = static_cast<BYTE>(v >> (8 * i));
    };
    put(0, 556);
    put(16, 1);
    put(20, 1);
    put(24, 1);
    put(548, 0x5001);
    put(552, 0xFFFFFFFF);
    const LogOpenParam& param = tr.OpenParam();
    ASSERT_EQ(sizeof param, expected.size());
    EXPECT_EQ(0, std::memcmp(&param, expected.data(), expected.size()));
    tr.SetLog(&log, "Zelkor", 0);
    EXPECT_EQ(0, std::memcmp(&tr.OpenParam(), expected.data(), expected.size()));
}

TEST_F(TraceTest, LineReachesHostWithLevelModuleAndResult) {
    tr.SetLog(&log, "Zelkor", 0);
    log.result = 7;
    EXPECT_EQ(tr.LogFmtW(LOG_LEVEL_ERROR, u"Invalid Packet Version: %s", u"X1"), 7);
    EXPECT_EQ(tr.LogFmtW(LOG_LEVEL_INFO, u"%s%s(%d)", u"a", u"b", -3), 7);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].level, LOG_LEVEL_ERROR);
    EXPECT_EQ(log.lines[0].text, u"Invalid Packet Version: X1");
    EXPECT_EQ(log.lines[0].module, "Zelkor");
    EXPECT_EQ(log.lines[1].level, LOG_LEVEL_INFO);
    EXPECT_EQ(log.lines[1].text, u"ab(-3)");
}

TEST_F(TraceTest, ModuleName) {
    struct Case {
        const char* given;
        const char* carried;
    };
    const Case cases[] = {
        {nullptr, "UNKNOWN"},
        {"", ""},
        {"ElevenChars", "ElevenChars"},
        {"TwentyCharacterName!", "TwentyChara"},
    };
    for (const Case& c : cases) {
        fake::Log host;
        tr.SetLog(&host, c.given, 0);
        EXPECT_STREQ(tr.ModuleName(), c.carried);
        tr.LogFmtW(LOG_LEVEL_INFO, u"x");
        ASSERT_EQ(host.lines.size(), 1u);
        EXPECT_EQ(host.lines[0].module, c.carried);
    }
}

TEST_F(TraceTest, NothingToSendGivesZeroAndNoCall) {
    tr.SetLog(&log, "Zelkor", 1);
    StdoutCapture out;
    EXPECT_EQ(tr.LogFmtW(LOG_LEVEL_ERROR, nullptr), 0);
    EXPECT_EQ(tr.LogFmtW(LOG_LEVEL_ERROR, u""), 0);
    EXPECT_EQ(tr.LogFmtW(LOG_LEVEL_ERROR, u"%s", u""), 0);
    EXPECT_EQ(tr.LogFmtW(LOG_LEVEL_ERROR, u"bad %q"), 0);
    EXPECT_EQ(tr.LogFmtW(LOG_LEVEL_ERROR, u"trailing %"), 0);
    EXPECT_EQ(tr.LogFmtA(LOG_LEVEL_ERROR, nullptr), 0);
    EXPECT_EQ(tr.LogFmtA(LOG_LEVEL_ERROR, "%s", ""), 0);
    out.Restore();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(log.narrow.empty());
    EXPECT_EQ(out.Text(), "");
}

TEST_F(TraceTest, UnboundOrNullLogDropsEverything) {
    StdoutCapture out;
    EXPECT_EQ(tr.LogFmtW(LOG_LEVEL_ERROR, u"line"), 0);
    EXPECT_EQ(tr.LogRawA(LOG_LEVEL_ERROR, "line"), 0);
    EXPECT_EQ(tr.LogData(1, 2, 3, 4, 5), 0);
    EXPECT_EQ(tr.OpenLog(), 0);  // owns the session but has no log
    tr.CloseLog(0);
    tr.SetLog(nullptr, "Zelkor", 1);
    EXPECT_EQ(tr.LogFmtW(LOG_LEVEL_ERROR, u"line"), 0);
    EXPECT_EQ(tr.LogFmtA(LOG_LEVEL_ERROR, "line"), 0);
    EXPECT_EQ(tr.OpenLog(), 1);
    out.Restore();
    EXPECT_EQ(out.Text(), "");
}

TEST_F(TraceTest, LongLineArrivesWhole) {
    tr.SetLog(&log, "Zelkor", 0);
    const std::u16string text(100000, u'w');
    EXPECT_EQ(tr.LogFmtW(LOG_LEVEL_ERROR, u"<%s>", text.c_str()), 1);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text, u"<" + text + u">");
}

// The echo is on standard output, flushed, before the host hears the line.
class EchoCheckingLog : public fake::Log {
public:
    explicit EchoCheckingLog(const StdoutCapture& out) : m_out(out) {}
    int LogW(int level, const TvChar* text, const char* module) override {
        echoedBeforeW.push_back(m_out.Text());
        return fake::Log::LogW(level, text, module);
    }
    int LogA(int level, const char* text, const char* module) override {
        echoedBeforeA.push_back(m_out.Text());
        return fake::Log::LogA(level, text, module);
    }
    std::vector<std::string> echoedBeforeW, echoedBeforeA;

private:
    const StdoutCapture& m_out;
};

TEST_F(TraceTest, EchoPrecedesHostCall) {
    const std::string cafe = testfs::NarrowCafe();
    if (cafe.empty()) GTEST_SKIP() << "the 8-bit text has no \u00e9";
    StdoutCapture out;
    EchoCheckingLog echoLog(out);
    tr.SetLog(&echoLog, "Zelkor", 1);
    tr.LogFmtW(LOG_LEVEL_INFO, u"caf\u00e9 %d%%", 5);
    tr.LogFmtA(LOG_LEVEL_INFO, "narrow %s", "%d");
    out.Restore();
    ASSERT_EQ(echoLog.echoedBeforeW.size(), 1u);
    EXPECT_EQ(echoLog.echoedBeforeW[0], cafe + " 5%\r\n");
    ASSERT_EQ(echoLog.echoedBeforeA.size(), 1u);
    EXPECT_EQ(echoLog.echoedBeforeA[0], cafe + " 5%\r\nnarrow %d\r\n");
    EXPECT_EQ(echoLog.narrow[0].text, "narrow %d");
}

TEST_F(TraceTest, BoundChannelNeverOpensOrClosesHostLog) {
    tr.SetLog(&log, "Zelkor", 0);
    EXPECT_EQ(tr.OpenLog(), 1);
    tr.CloseLog(0);
    tr.CloseLog(1);
    EXPECT_EQ(log.opens, 0);
    EXPECT_TRUE(log.closes.empty());
    EXPECT_TRUE(log.queries.empty());
}

TEST_F(TraceTest, LogDataPassesValuesInOrder) {
    tr.SetLog(&log, "Zelkor", 0);
    log.result = 9;
    EXPECT_EQ(tr.LogData(1, 2, 3, 4, 0xFFFFFFFF), 9);
    ASSERT_EQ(log.data.size(), 1u);
    EXPECT_EQ(log.data[0].values, (std::vector<DWORD>{1, 2, 3, 4, 0xFFFFFFFF}));
    EXPECT_EQ(log.data[0].module, "Zelkor");
}

TEST_F(TraceTest, HostExceptionPassesThrough) {
    struct ThrowingLog : fake::Log {
        int LogW(int, const TvChar*, const char*) override { throw std::runtime_error("host"); }
    } throwing;
    tr.SetLog(&throwing, "Zelkor", 0);
    EXPECT_THROW(tr.LogFmtW(LOG_LEVEL_ERROR, u"%s", u"line"), std::runtime_error);
}

TEST_F(TraceTest, DestructionMakesNoCall) {
    {
        CTr scoped;
        scoped.SetLog(&log, "Zelkor", 0);
    }
    EXPECT_EQ(log.opens, 0);
    EXPECT_TRUE(log.closes.empty());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(log.data.empty());
}

}  // namespace
