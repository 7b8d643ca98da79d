// The test hook that fails one file operation on demand.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/TempFolder.h"
#include "platform/Platform.h"

namespace {

namespace fs = std::filesystem;
using plat::test::FailAfter;
using plat::test::Op;

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override {
        root = tmp.Path();
        path = (root / "f.bin").u16string();
    }
    void TearDown() override {
        for (Op op : {Op::Create, Op::Read, Op::Write}) FailAfter(op, 0);
    }
    testfs::TempFolder tmp;
    fs::path root;
    std::u16string path;
};

TEST_F(FaultInjection, TheNthCallFailsOnceAndOnlyIt) {
    FailAfter(Op::Write, 2);
    plat::FileHandle f = plat::CreateForWrite(path.c_str());
    ASSERT_NE(f, plat::kInvalidFile);
    uint32_t moved = 99;
    EXPECT_TRUE(plat::WriteFile(f, "ab", 2, &moved));
    EXPECT_FALSE(plat::WriteFile(f, "cd", 2, &moved));
    EXPECT_EQ(moved, 0u);
    EXPECT_TRUE(plat::WriteFile(f, "ef", 2, &moved));
    plat::CloseFile(f);
    EXPECT_EQ(fs::file_size(root / "f.bin"), 4u);  // the failed write wrote nothing

    FailAfter(Op::Read, 1);
    f = plat::OpenForRead(path.c_str());
    ASSERT_NE(f, plat::kInvalidFile);
    char buf[4] = {};
    EXPECT_FALSE(plat::ReadFile(f, buf, 4, &moved));
    EXPECT_EQ(moved, 0u);
    EXPECT_TRUE(plat::ReadFile(f, buf, 4, &moved));
    EXPECT_EQ(std::string(buf, moved), "abef");
    plat::CloseFile(f);

    FailAfter(Op::Create, 1);
    EXPECT_EQ(plat::CreateForWrite((root / "g.bin").u16string().c_str()), plat::kInvalidFile);
    EXPECT_FALSE(fs::exists(root / "g.bin"));
    f = plat::CreateForWrite((root / "g.bin").u16string().c_str());
    EXPECT_NE(f, plat::kInvalidFile);
    plat::CloseFile(f);
}

TEST_F(FaultInjection, DisarmedAndOtherOperationsAreUntouched) {
    FailAfter(Op::Write, 1);
    FailAfter(Op::Write, 0);
    FailAfter(Op::Read, 1);  // armed for reads only
    plat::FileHandle f = plat::CreateForWrite(path.c_str());
    ASSERT_NE(f, plat::kInvalidFile);
    uint32_t moved = 0;
    EXPECT_TRUE(plat::WriteFile(f, "x", 1, &moved));
    plat::CloseFile(f);
    EXPECT_TRUE(plat::test::FaultPending(Op::Read));
    EXPECT_TRUE(plat::test::ConsumeFault(Op::Read));  // still armed, and now spent
    EXPECT_FALSE(plat::test::FaultPending(Op::Read));
    EXPECT_FALSE(plat::test::ConsumeFault(Op::Read));
}

}  // namespace
