#include <gtest/gtest.h>

#include "common/FakeHost.h"
#include "support/Trace.h"

namespace {

TEST(Trace, LineReachesHostWithLevelAndModule) {
    fake::Log log;
    CTr tr;
    tr.SetLog(&log, "Zelkor", 0);
    EXPECT_EQ(tr.LogFmtW(LOG_LEVEL_ERROR, u"Invalid Packet Version: %s", u"X1"), 1);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, LOG_LEVEL_ERROR);
    EXPECT_EQ(log.lines[0].text, u"Invalid Packet Version: X1");
    EXPECT_EQ(log.lines[0].module, "Zelkor");
}

}  // namespace
