#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "engine/ErrorText.h"

namespace {

struct TextCase {
    int code;
    const char16_t* text;  // the whole result, suffix included
};

// Every code with a text of its own, then codes that fall back to the default.
const TextCase kTexts[] = {
    {0, u"SUCCEED (Error code = 0)"},
    {3100, u"[PK3100]Failure to LoadPacket.  (Error code = 3100)"},
    {3101, u"[PK3101]Bin packet's size is too small,maybe it has been destructed!  (Error code = 3101)"},
    {3102, u"[PK3102]CRC Error! PKT file may be damaged!  (Error code = 3102)"},
    {3103, u"[PK3035]Bin packet version is not support!  (Error code = 3103)"},
    {3104, u"[PK3104]Bin packet's size is not correct,maybe it has been destructed!  (Error code = 3104)"},
    {3105, u"[PK3105]There is no files in packet!  (Error code = 3105)"},
    {3106, u"[PK3106]Read pakcet failed,maybe it has been destructed!  (Error code = 3106)"},
    {3107, u"[PK3107]Failure to parse pkt file info.  (Error code = 3107)"},
    {3120, u"[PK3120]Failure to encrypt.  (Error code = 3120)"},
    {3121, u"[PK3121]Failure to decrypt.  (Error code = 3121)"},
    {3122, u"[PK3122]Failure to get encrypted size.  (Error code = 3122)"},
    {3123, u"[PK3123]Invalid decrypted data.maybe is password error. (Error code = 3123)"},
    {3500, u"[PK3500]Insufficient memory.  (Error code = 3500)"},
    {3501, u"[PK3501]Invalid parameters.  (Error code = 3501)"},
    {3502, u"[PK3502]Failure to load file.  (Error code = 3502)"},
    {3503, u"[PK3503]Failure to open file.  (Error code = 3503)"},
    {3504, u"[PK3504]Failure to read file.  (Error code = 3504)"},
    {3505, u"[PK3505]Failure to get temp path.  (Error code = 3505)"},
    {3506, u"[PK3506]Failure to create directory.  (Error code = 3506)"},
    {3507, u"[PK3507]Failure to create file.  (Error code = 3507)"},
    {3508, u"[PK3508]Failure to write file.  (Error code = 3508)"},
    {3509, u"[PK3509]Failure to seek file.  (Error code = 3509)"},
    {3510, u"[PK3510]Failure to open original pkt.  (Error code = 3510)"},
    {3124, u"[PK3124]Tavrin undefined error.  (Error code = 3124)"},
    {3108, u"[PK3124]Tavrin undefined error.  (Error code = 3108)"},
    {3110, u"[PK3124]Tavrin undefined error.  (Error code = 3110)"},
    {3119, u"[PK3124]Tavrin undefined error.  (Error code = 3119)"},
    {3511, u"[PK3124]Tavrin undefined error.  (Error code = 3511)"},
    {1, u"[PK3124]Tavrin undefined error.  (Error code = 1)"},
    {-1, u"[PK3124]Tavrin undefined error.  (Error code = -1)"},
    {INT_MAX, u"[PK3124]Tavrin undefined error.  (Error code = 2147483647)"},
    {INT_MIN, u"[PK3124]Tavrin undefined error.  (Error code = -2147483648)"},
};
constexpr int kCodesWithText = 24;

TEST(ErrorText, EveryCodeGetsItsTextAndTheSuffix) {
    for (const TextCase& c : kTexts) EXPECT_EQ(GetErrorCodeText(c.code), c.text) << c.code;
}

TEST(ErrorText, KnownCodesAreExactlyThoseWithATextOfTheirOwn) {
    for (int i = 0; i < int(std::size(kTexts)); ++i)
        EXPECT_EQ(IsKnownResultCode(kTexts[i].code), i < kCodesWithText) << kTexts[i].code;
}

}  // namespace
