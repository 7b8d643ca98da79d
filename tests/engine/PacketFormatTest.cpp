#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/BundleWriter.h"
#include "common/PacketWriter.h"
#include "engine/BundleFormat.h"
#include "engine/ByteRange.h"
#include "engine/Crc16.h"
#include "engine/TableCipher.h"
#include "tavrin/PacketFormat.h"

namespace {

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(gen() & 0xFF);
    return s;
}

WORD Crc(WORD crc, const std::string& s) { return Crc16(crc, s.data(), DWORD(s.size())); }

// Every method Crc16 may pick, each in turn; one the processor lacks is skipped.
class Crc16Test : public ::testing::TestWithParam<Crc16Method> {
protected:
    void SetUp() override {
        if (!Crc16MethodAvailable(GetParam())) GTEST_SKIP() << "not on this processor";
        LimitCrc16Method(GetParam());
    }
    void TearDown() override { LimitCrc16Method(Crc16Method::WideFold); }
};

TEST_P(Crc16Test, CheckValueAndEmptyInput) {
    EXPECT_EQ(Crc16(0, "123456789", 9), 0xBB3D);
    for (WORD c : {0x0000, 0x0001, 0xBB3D, 0xFFFF}) EXPECT_EQ(Crc16(c, "x", 0), c);
    EXPECT_EQ(Crc16(0x1234, nullptr, 0), 0x1234);
}

// The fast paths must agree with the one-bit-at-a-time rule for every length
// and start value, including every tail the wide steps leave.
TEST_P(Crc16Test, AgreesWithBitwiseRuleForEveryLengthAndStart) {
    const std::string data = RandomBytes(300, 1);
    for (size_t offset : {0u, 1u, 3u, 7u})
        for (size_t n = 0; n + offset <= data.size(); ++n)
            for (WORD start : {0x0000, 0xA5C3}) {
                const std::string piece = data.substr(offset, n);
                ASSERT_EQ(Crc(start, piece), testpkt::Crc(piece.data(), n, start))
                    << "offset " << offset << " length " << n << " start " << start;
            }
    const std::string longer = RandomBytes(1 << 20, 4);
    EXPECT_EQ(Crc(0x5A5A, longer), testpkt::Crc(longer.data(), longer.size(), 0x5A5A));
}

TEST_P(Crc16Test, PiecewiseEqualsWhole) {
    const std::string data = RandomBytes(1000, 2);
    const WORD whole = Crc(0, data);
    for (size_t split = 0; split <= data.size(); ++split)
        ASSERT_EQ(Crc(Crc(0, data.substr(0, split)), data.substr(split)), whole) << split;
    // Many uneven pieces in a row.
    WORD running = 0;
    for (size_t pos = 0, step = 1; pos < data.size(); pos += step, step = step * 3 % 41 + 1)
        running = Crc(running, data.substr(pos, step));
    EXPECT_EQ(running, whole);
}

TEST_P(Crc16Test, ResidueIsZeroAndAnySingleChangeBreaksIt) {
    std::string data = RandomBytes(200, 3);
    const WORD c = Crc(0, data);
    data.push_back(char(c & 0xFF));
    data.push_back(char(c >> 8));
    EXPECT_EQ(Crc(0, data), 0);
    for (size_t i = 0; i < data.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            std::string changed = data;
            changed[i] = char(changed[i] ^ (1 << bit));
            ASSERT_NE(Crc(0, changed), 0) << "byte " << i << " bit " << bit;
        }
}

std::string MethodName(const ::testing::TestParamInfo<Crc16Method>& method) {
    switch (method.param) {
    case Crc16Method::Table:
        return "Table";
    case Crc16Method::Fold:
        return "Fold";
    case Crc16Method::WideFold:
        return "WideFold";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Methods, Crc16Test,
                         ::testing::Values(Crc16Method::Table, Crc16Method::Fold,
                                           Crc16Method::WideFold),
                         MethodName);

struct CipherOutput {
    BOOL ok;
    std::vector<BYTE> bytes;
};

CipherOutput Transform(const CTableCipher& cipher, bool encrypt, const std::vector<BYTE>& in) {
    BYTE* out = nullptr;
    DWORD outLen = 0;
    const BOOL ok = encrypt ? cipher.Encrypt(in.data(), DWORD(in.size()), &out, &outLen)
                            : cipher.Decrypt(in.data(), DWORD(in.size()), &out, &outLen);
    CipherOutput result{ok, {}};
    if (ok) result.bytes.assign(out, out + outLen);
    delete[] out;
    return result;
}

CTableCipher Keyed(DWORD key) {
    CTableCipher c;
    c.SetKey(key);
    return c;
}

TEST(TableCipher, EachByteBecomesItsXorWithTheComplementOfTheKeysLowByte) {
    std::vector<BYTE> in(256);
    for (int i = 0; i < 256; ++i) in[size_t(i)] = BYTE(i);
    for (DWORD key : {0x5A3C91E4u, 0x00000001u, 0x000000FFu, 0xFFFFFF00u}) {
        const CTableCipher cipher = Keyed(key);
        const CipherOutput enc = Transform(cipher, true, in);
        ASSERT_EQ(enc.ok, 1);
        ASSERT_EQ(enc.bytes.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(enc.bytes[i], BYTE(in[i] ^ BYTE(~BYTE(key)))) << "key " << key << " byte " << i;
        EXPECT_EQ(Transform(cipher, false, in).bytes, enc.bytes);   // one transform
        EXPECT_EQ(Transform(cipher, false, enc.bytes).bytes, in);   // and its own inverse
    }
}

TEST(TableCipher, OnlyTheLowByteOfTheKeyCountsAndZeroMeansTheDefault) {
    const std::vector<BYTE> in = {0x00, 0x12, 0xE4, 0xFF, 0x80};
    const std::vector<BYTE> byDefault = Transform(Keyed(DEFAULT_TABLE_KEY), true, in).bytes;
    EXPECT_EQ(Transform(CTableCipher(), true, in).bytes, byDefault);
    EXPECT_EQ(Transform(Keyed(0), true, in).bytes, byDefault);
    EXPECT_EQ(Transform(Keyed(0x000000E4), true, in).bytes, byDefault);
    EXPECT_EQ(Transform(Keyed(0xABCDEFE4), true, in).bytes, byDefault);
    EXPECT_NE(Transform(Keyed(0x5A3C91E5), true, in).bytes, byDefault);
    // A table encrypted under another low byte decrypts to other bytes everywhere.
    const std::vector<BYTE> wrong = Transform(Keyed(0x17), false, byDefault).bytes;
    for (size_t i = 0; i < in.size(); ++i) EXPECT_NE(wrong[i], in[i]) << i;
    EXPECT_EQ(CTableCipher().GetEncryptedSize(0), 0u);
    EXPECT_EQ(CTableCipher().GetEncryptedSize(4294967280u), 4294967280u);
}

TEST(TableCipher, NoInputOrNoBytesFailsAndTouchesNothing) {
    const CTableCipher cipher;
    const BYTE one = 7;
    BYTE sentinel = 0;
    struct Case {
        const BYTE* in;
        DWORD n;
    };
    for (const Case& c : {Case{nullptr, 4}, Case{&one, 0}, Case{nullptr, 0}})
        for (bool encrypt : {true, false}) {
            BYTE* out = &sentinel;
            DWORD outLen = 99;
            const BOOL ok = encrypt ? cipher.Encrypt(c.in, c.n, &out, &outLen)
                                    : cipher.Decrypt(c.in, c.n, &out, &outLen);
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(out, &sentinel);
            EXPECT_EQ(outLen, 99u);
        }
}

template <typename T>
std::vector<BYTE> BytesOf(const T& value) {
    std::vector<BYTE> b(sizeof(T));
    std::memcpy(b.data(), &value, sizeof(T));
    return b;
}

TEST(PacketLayout, DefaultHeaderIsZeroButForTheCrcMagic) {
    std::vector<BYTE> expected(2124, 0);
    // CrcMagic 0xFFFAFFFA at 2116, little-endian.
    expected[2116] = 0xFA;
    expected[2117] = 0xFF;
    expected[2118] = 0xFA;
    expected[2119] = 0xFF;
    EXPECT_EQ(BytesOf(PacketHeader()), expected);
}

TEST(PacketLayout, DefaultRecordIsZeroButForItsSize) {
    const std::vector<BYTE> b = BytesOf(FileRecord());
    ASSERT_EQ(b.size(), 2580u);
    EXPECT_EQ(b[0], 0x14);  // 2580 = 0x0A14
    EXPECT_EQ(b[1], 0x0A);
    for (size_t i = 2; i < b.size(); ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST(PacketLayout, RecordsInAnArrayAreBackToBackAndSplitSizesJoin) {
    FileRecord records[2];
    EXPECT_EQ(reinterpret_cast<BYTE*>(&records[1]) - reinterpret_cast<BYTE*>(&records[0]), 2580);
    records[0].SetFileSize(0x123456789ULL);
    records[0].SetDataOffset(0xFFFFFFFFULL + 2);
    EXPECT_EQ(records[0].FileSizeHigh, 0x1u);
    EXPECT_EQ(records[0].FileSizeLow, 0x23456789u);
    EXPECT_EQ(records[0].DataOffsetHigh, 1u);
    EXPECT_EQ(records[0].DataOffsetLow, 1u);
    EXPECT_EQ(records[0].FileSize(), 0x123456789ULL);
    EXPECT_EQ(records[0].DataOffset(), 0x100000001ULL);
}

// ---- Checked ranges and the bundle layout -----------------------------------

TEST(ByteRange, ASliceIsGivenOnlyWhenItLiesWhollyWithin) {
    const std::string_view data = "0123456789";
    struct Case {
        uint64_t offset, length;
        const char* slice;  // nullptr: refused
    };
    const Case cases[] = {
        {0, 10, "0123456789"},
        {3, 4, "3456"},
        {10, 0, ""},          // the empty range at the very end
        {9, 2, nullptr},      // one byte past the end
        {11, 0, nullptr},     // starts past the end
        {1, ~0ull, nullptr},  // offset + length wraps around
        {~0ull, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        const std::optional<std::string_view> got = Slice(data, c.offset, c.length);
        ASSERT_EQ(got.has_value(), c.slice != nullptr);
        if (c.slice) {
            EXPECT_EQ(*got, c.slice);
        }
    }
}

TEST(ByteRange, ALayoutIsReadOnlyWhenAllOfItIsThere) {
    std::string b(36 + 44, '\0');
    testbundle::PutU32(b, testbundle::kCount, 7);
    b.replace(testbundle::EntryAt(0), 8, "boot.img");
    testbundle::PutU32(b, testbundle::EntryAt(0) + testbundle::kEntryOffset, 0x11223344);
    testbundle::PutU32(b, testbundle::EntryAt(0) + testbundle::kEntryDataSize, 0x55);

    BundlePreamble preamble;
    ASSERT_TRUE(ReadLayout(b, 0, preamble));
    EXPECT_EQ(preamble.EntryCount, 7u);
    BundleEntry entry;
    ASSERT_TRUE(ReadLayout(b, BundleEntryOffset(0), entry));
    EXPECT_EQ(std::string(entry.Name), "boot.img");
    EXPECT_EQ(entry.Offset, 0x11223344u);
    EXPECT_EQ(entry.Size, 0x55u);

    BundleEntry untouched;
    untouched.Size = 9;
    EXPECT_FALSE(ReadLayout(std::string_view(b).substr(0, b.size() - 1), BundleEntryOffset(0), untouched));
    EXPECT_FALSE(ReadLayout(b, BundleEntryOffset(1), untouched));
    EXPECT_EQ(untouched.Size, 9u);
    EXPECT_EQ(BundleDataAreaOffset(0xFFFFFFFFu), 36 + 44 * 0xFFFFFFFFull);
}

}  // namespace
