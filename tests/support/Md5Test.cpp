#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/Md5.h"

namespace {

std::string Hex(const std::string& data) { return CMd5(data).HexDigest(); }

// Bytes that differ from one position to the next; byte 0 is NUL.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3 * (i >> 3)) & 0xFF);
    return s;
}

TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        const char* input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(c.input), c.digest) << '"' << c.input << '"';
}

// Lengths around the padding: the length fits in the last block, or needs one more.
TEST(Md5, PaddingBoundaryLengths) {
    struct Case {
        size_t length;
        const char* digest;
    };
    const Case cases[] = {
        {0, "d41d8cd98f00b204e9800998ecf8427e"},   {1, "93b885adfe0da089cdf634904fd59f71"},
        {55, "208999adbae04dbcffaa0758a386c9fa"},  {56, "cc95734a8ceb19054cf4f4cc8fc98440"},
        {57, "fecaeca82833d4e04194597b1c670a14"},  {63, "6535dff85931bb16b430051cc5b8549b"},
        {64, "5e943fe667ad5d160a340365816b0b46"},  {65, "e6aefa4c30180e57e8865527d9c235e9"},
        {119, "2866b69ebb0b0e72352585f729e00137"}, {120, "6f5cde31128cc104d2fc22921e8a8831"},
        {121, "99c9fba2a8407a5ec0434bf4baf5876f"}, {127, "0e41ac3093b3224b6c5127416e2a407e"},
        {128, "dfffa9927f7ad6689ac8025ab53f2697"}, {129, "c50809c75b3c6dc6b8556dbeb6be1cbe"},
    };
    for (const Case& c : cases) {
        const std::string data = Pattern(c.length);
        EXPECT_EQ(Hex(data), c.digest) << c.length << " bytes";
        EXPECT_EQ(CMd5(data.data(), data.size()).HexDigest(), c.digest) << c.length << " bytes, in place";
    }
}

// Any split of the stream, with or without digests taken between the pieces,
// gives the digest of the whole.
TEST(Md5, PiecewiseFeedingMatchesWholeInput) {
    const std::string data = Pattern(700);
    const std::string whole = Hex(data);
    const auto* bytes = reinterpret_cast<const BYTE*>(data.data());
    for (size_t piece : {1, 3, 55, 56, 63, 64, 65, 127, 128, 129, 699}) {
        CMd5 md5(std::string{});
        for (size_t at = 0; at < data.size(); at += piece)
            md5.Update(bytes + at, static_cast<DWORD>(std::min(piece, data.size() - at)));
        EXPECT_EQ(md5.HexDigest(), whole) << "pieces of " << piece;
    }
    for (size_t first = 0; first <= 200; ++first) {
        CMd5 md5(data.substr(0, first));
        EXPECT_EQ(md5.HexDigest(), Hex(data.substr(0, first)));
        md5.Update(bytes + first, static_cast<DWORD>(data.size() - first));
        EXPECT_EQ(md5.HexDigest(), whole) << "digest after " << first << " bytes";
    }
}

TEST(Md5, DigestIsCachedUntilMoreInput) {
    CMd5 md5(std::string("abc"));
    const BYTE* first = md5.Digest();
    BYTE copy[16];
    std::memcpy(copy, first, 16);
    const BYTE* second = md5.Digest();
    EXPECT_EQ(first, second);
    EXPECT_EQ(0, std::memcmp(copy, second, 16));
    md5.Update(reinterpret_cast<const BYTE*>(""), 0);
    EXPECT_EQ(md5.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, NulBytesCount) {
    EXPECT_EQ(Hex(std::string(1, '\0')), "93b885adfe0da089cdf634904fd59f71");
    EXPECT_NE(Hex(std::string("a\0b", 3)), Hex("ab"));
}

}  // namespace
