#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/Platform.h"

namespace {

// Expects success and returns the text, so it suits valid formats only; the tests of bad ones call
// plat directly.
template <typename... Args>
std::u16string Format(const TvChar* format, Args... args) {
    std::u16string out;
    EXPECT_TRUE(plat::FormatWString(out, format, args...)) << "format error";
    return out;
}

TEST(FormatW, ConversionsFlagsWidthAndPrecisionAsInC) {
    struct Case {
        std::u16string got, expected;
    };
    // Typed, because a bare nullptr would be passed on as nullptr_t and not as a text pointer.
    const TvChar* nullText = nullptr;
    // A zero with precision 0 prints no digits, so "%5.0d" is five blanks, and "%#x" of 0 has no
    // prefix. A '*' takes its number from the arguments first: -3 then 4 for "%*d" means
    // left-aligned in width 3, "4  ".
    const Case cases[] = {
        {Format(u"plain"), u"plain"},
        {Format(u"%s|%s", u"ab", u""), u"ab|"},
        {Format(u"%s", nullText), u"(null)"},
        {Format(u"%5s|%-5s|%.1s|%5.1s", u"ab", u"ab", u"ab", u"ab"), u"   ab|ab   |a|    a"},
        {Format(u"%s", u"caf\u00e9 \U0001F600"), u"caf\u00e9 \U0001F600"},
        {Format(u"%d|%d|%d|%d", 0, -12, INT_MAX, INT_MIN), u"0|-12|2147483647|-2147483648"},
        {Format(u"%5d|%-5d|%05d|%+d|% d|%.3d|%8.3d", 42, 42, -42, 42, 42, 7, -7),
         u"   42|42   |-0042|+42| 42|007|    -007"},
        {Format(u"%.0d|%.0X|%5.0d", 0, 0u, 0), u"||     "},
        {Format(u"%u|%u", 0u, 4000000000u), u"0|4000000000"},
        {Format(u"%X|%x|%0X|%08X|%#x|%#X|%#x", 0xBEEFu, 0xBEEFu, 0xAu, 0xABCu, 255u, 255u, 0u),
         u"BEEF|beef|A|00000ABC|0xff|0XFF|0"},
        {Format(u"%X", 0xFFFFFFFFu), u"FFFFFFFF"},
        {Format(u"%*d|%-*d|%.*d|%*d", 4, 1, 3, 2, 2, 3, -3, 4), u"   1|2  |03|4  "},
        {Format(u"100%%|%%d|%5%"), u"100%|%d|%"},
        {Format(u"%s_DLFiles_%X_%X_%X", u"/tmp/", 0x1F3Au, 0u, 12u), u"/tmp/_DLFiles_1F3A_0_C"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(FormatW, BadFormatsAreErrors) {
    TvChar buffer[16] = u"untouched";
    // Unsupported conversions and length modifiers, formats that end too early, and a width too
    // large for an int. An argument is passed each time, so the format alone is at fault.
    const TvChar* bad[] = {u"%q", u"%ld", u"%c", u"%f", u"%n", u"%", u"abc%", u"%5", u"%.",
                           u"%99999999999d"};
    for (const TvChar* format : bad) {
        EXPECT_EQ(plat::FormatW(buffer, 16, format, 1), -1) << std::string(format, format + plat::WideLength(format));
        std::u16string out;
        EXPECT_FALSE(plat::FormatWString(out, format, 1));
    }
    EXPECT_EQ(plat::FormatW(buffer, 16, nullptr), -1);
}

TEST(FormatW, BoundedBufferTakesWhatFitsAndReportsTheWholeLength) {
    TvChar buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // The whole text "abc-1234" has 8 characters; a cap of 5 leaves room for 4 and the terminator.
    EXPECT_EQ(plat::FormatW(buffer, 5, u"%s-%d", u"abc", 1234), 8);
    EXPECT_EQ(std::u16string(buffer), u"abc-");
    EXPECT_EQ(buffer[5], u'#');  // nothing written beyond the cap
    EXPECT_EQ(plat::FormatW(buffer, 1, u"abc"), 3);
    EXPECT_EQ(buffer[0], u'\0');
    buffer[0] = u'#';
    // With a cap of 0 not even the terminator is written, yet the length still comes back.
    EXPECT_EQ(plat::FormatW(buffer, 0, u"abc"), 3);
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(plat::FormatW(nullptr, 0, u"%d", -5), 2);  // measuring only
}

TEST(FormatW, NoLengthLimit) {
    const std::u16string text(300000, u'y');
    EXPECT_EQ(Format(u"[%s]", text.c_str()), u"[" + text + u"]");
    EXPECT_EQ(Format(u"%100000d", 1).size(), 100000u);
}

}  // namespace
