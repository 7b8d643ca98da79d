#include <gtest/gtest.h>

#include <string>

#include "platform/Platform.h"

namespace {

TEST(Text, Utf16AndUtf8RoundTrip) {
    const std::u16string wide = u"A\u00e9\u20ac\U0001F600\u07ff\uffff";
    const std::string narrow = "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xdf\xbf\xef\xbf\xbf";
    std::string toNarrow;
    EXPECT_TRUE(plat::Utf16ToNarrow(wide, toNarrow));
    EXPECT_EQ(toNarrow, narrow);
    std::u16string toWide;
    EXPECT_TRUE(plat::NarrowToUtf16(narrow, toWide));
    EXPECT_EQ(toWide, wide);
    EXPECT_TRUE(plat::NarrowToUtf16(std::string("a\0b", 3), toWide));
    EXPECT_EQ(toWide, std::u16string(u"a\0b", 3));
}

TEST(Text, InvalidUtf16IsRefusedKeepingWhatCameBefore) {
    const std::u16string bad[] = {
        std::u16string(u"ab") + char16_t(0xD800),                 // high surrogate at the end
        std::u16string(u"ab") + char16_t(0xD800) + u"c",          // high surrogate without its low one
        std::u16string(u"ab") + char16_t(0xDC00),                 // low surrogate alone
    };
    for (const std::u16string& in : bad) {
        std::string out;
        EXPECT_FALSE(plat::Utf16ToNarrow(in, out));
        EXPECT_EQ(out, "ab");
    }
}

TEST(Text, InvalidUtf8IsRefused) {
    const char* bad[] = {
        "\x80",              // continuation without lead
        "\xc3",              // cut short
        "\xe2\x82",          // cut short
        "\xc0\xaf",          // overlong
        "\xe0\x80\xaf",      // overlong
        "\xed\xa0\x80",      // an encoded surrogate
        "\xf4\x90\x80\x80",  // beyond U+10FFFF
        "\xff",              // no such lead
        "\xc3\x28",          // lead followed by a non-continuation
    };
    for (const char* in : bad) {
        std::u16string out;
        EXPECT_FALSE(plat::NarrowToUtf16(in, out)) << in;
    }
}

TEST(Text, WideLengths) {
    EXPECT_EQ(plat::WideLength(nullptr), 0u);
    EXPECT_EQ(plat::WideLength(u""), 0u);
    EXPECT_EQ(plat::WideLength(u"abc"), 3u);
    EXPECT_EQ(plat::WideLengthBounded(u"abc", 2), 2u);
    EXPECT_EQ(plat::WideLengthBounded(u"abc", 10), 3u);
    EXPECT_EQ(plat::WideLengthBounded(nullptr, 10), 0u);
    const TvChar unterminated[2] = {u'x', u'y'};
    EXPECT_EQ(plat::WideLengthBounded(unterminated, 2), 2u);
}

}  // namespace
