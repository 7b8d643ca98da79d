#include <gtest/gtest.h>

#include "support/ProcessMutex.h"

namespace {

TEST(ProcessMutex, DefaultNameLocksRecursively) {
    CProcessMutex m;
    EXPECT_EQ(m.Name(), u"Tavrin");
    ASSERT_TRUE(m.HasHandle());
    EXPECT_EQ(m.Lock(), 1);
    EXPECT_EQ(m.Lock(), 1);
    EXPECT_EQ(m.Unlock(), 1);
    EXPECT_EQ(m.Unlock(), 1);
    EXPECT_EQ(m.Unlock(), 0);
}

}  // namespace
