// Blocks for whole file images: small ones from the heap, large ones mapped.
// Page-aligned I/O buffers, and the place in them that keeps copies fast.
#include <gtest/gtest.h>

#include <cstdint>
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

TEST(Memory, AlignedBuffersStartOnAPageAndHoldWhatIsWrittenEndToEnd) {
    plat::AlignedBuffer buffer;
    EXPECT_FALSE(buffer);
    EXPECT_EQ(buffer.Size(), 0u);
    for (const size_t size : {size_t(0), size_t(1), size_t(4097), size_t(10 << 20) + 128}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(buffer.Allocate(size));  // the block before is freed
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.Data()) % 4096, 0u);
        EXPECT_EQ(buffer.Size(), size);
        if (size) {
            std::memset(buffer.Data(), 0x5A, size);
            EXPECT_EQ(buffer.Data()[size - 1], 0x5A);
        }
    }
    buffer.Reset();
    EXPECT_FALSE(buffer);
    EXPECT_EQ(buffer.Data(), nullptr);
    plat::FreeAligned(nullptr);  // nothing to free
}

// A copy is slow when its destination lies 1 to 63 bytes past its source,
// counted modulo 4096.
TEST(Memory, SlowCopiesAreThoseWhoseDestinationLiesJustPastTheSource) {
    const struct {
        uint64_t from, to;
        bool slow;
    } cases[] = {{0, 0, false},           {0, 1, true},       {0, 31, true},
                 {0, 63, true},           {0, 64, false},     {1, 0, false},
                 {4095, 0, true},         {4033, 0, true},    {4032, 0, false},
                 {4096 * 9 + 5, 40, true}, {40, 4096 * 9 + 5, false}, {~uint64_t(0), 30, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(plat::IsSlowCopy(c.from, c.to), c.slow) << c.from << " -> " << c.to;
    }
}

// Wherever the data comes from and goes, its place in the buffer keeps both
// copies fast and the data within the slack.
TEST(Memory, CopyPhaseKeepsBothCopiesFastEverywhereInThePage) {
    for (uint64_t from = 0; from < 4096; ++from) {
        for (uint64_t to = 0; to < 4096; ++to) {
            const uint64_t bias = uint64_t(1) << 40;  // positions past the first page alike
            const size_t phase = plat::CopyPhase(from + bias, to + 3 * bias);
            if (phase >= plat::kCopyPhaseSlack || plat::IsSlowCopy(from, phase) ||
                plat::IsSlowCopy(phase, to)) {
                FAIL() << "from " << from << " to " << to << ": phase " << phase;
            }
        }
    }
}

}  // namespace
