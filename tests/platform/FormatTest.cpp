#include <gtest/gtest.h>

#include <string>

#include "platform/Platform.h"

namespace {

TEST(FormatW, ConversionsAsInC) {
    std::u16string out;
    ASSERT_TRUE(plat::FormatWString(out, u"%s|%d|%u|%X|%x|%0X|%%", u"ab", -12, 4000000000u, 0xBEEFu, 0xBEEFu, 0xAu));
    EXPECT_EQ(out, u"ab|-12|4000000000|BEEF|beef|A|%");
}

TEST(FormatW, UnknownConversionIsAnError) {
    TvChar buffer[8];
    EXPECT_EQ(plat::FormatW(buffer, 8, u"%q", 1), -1);
}

}  // namespace
