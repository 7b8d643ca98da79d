#include <gtest/gtest.h>

#include <string>

#include "support/Helpers.h"

namespace {

TEST(GetUInt32LE, ReadsLittleEndianWithinTheString) {
    const std::string data("\x01\x02\x03\x04\xFF", 5);
    EXPECT_EQ(GetUInt32LE(data, 0), 0x04030201u);
    EXPECT_EQ(GetUInt32LE(data, 1), 0xFF040302u);
    EXPECT_EQ(GetUInt32LE(data, 2), 0u);
}

}  // namespace
