// Blocks for whole file images: small ones from the heap, large ones mapped.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Platform.h"

namespace {

TEST(Memory, LargeBlocksOfEverySizeHoldWhatIsWrittenEndToEnd) {
    for (const size_t size : {size_t(0), size_t(1), size_t(4 << 20) - 1, size_t(4 << 20),
                              size_t(9 << 20) + 3}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<unsigned char*>(plat::AllocateLarge(size));
        ASSERT_NE(block, nullptr);
        if (size) {
            std::memset(block, 0x5A, size);
            EXPECT_EQ(block[0], 0x5A);
            EXPECT_EQ(block[size - 1], 0x5A);
        }
        plat::FreeLarge(block, size);
    }
    plat::FreeLarge(nullptr, 1 << 30);  // nothing to free
}

}  // namespace
