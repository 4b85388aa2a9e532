// vl-dren's --threads (-t): any number of threads writes the one-thread file,
// and values outside 0 to 1024 are usage errors.
#include <gtest/gtest.h>

#include "cli_test_support.h"
#include "engine/scatter.h"

namespace {

// Wide and large enough that the pass really runs on several threads.
constexpr int kWidth = 1300;
constexpr int kHeight = 120;

std::vector<uint8_t> ScatteredOnOneThread(ScatterSettings spreads, uint32_t seed, int passes)
{
    BmpShape shape{kWidth, kHeight};
    shape.paddingByte = 0;
    std::vector<uint8_t> file = MakeBmp(shape);
    RandomSource random{seed};
    for (int pass = 0; pass < passes; ++pass) {
        ScatterImage(file.data() + 14, spreads, random, ProgressSink{nullptr, nullptr});
    }
    return file;
}

TEST(VlDrenThreads, EveryThreadCountWritesTheOneThreadPicture)
{
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "in.bmp", MakeBmp({kWidth, kHeight}));
    const std::vector<uint8_t> expected = ScatteredOnOneThread({16, 16}, 1, 1);
    const std::vector<uint8_t> expectedPasses = ScatteredOnOneThread({3, 32}, 99, 3);
    for (const std::string threads : {"1", "2", "3", "0", "1024"}) {
        SCOPED_TRACE(threads);
        CommandResult result = RunCommand(scratch, {"--threads", threads, scratch / "in.bmp", scratch / "out.bmp"});
        ASSERT_EQ(result.status, kExitSuccess) << result.errors;
        EXPECT_TRUE(ReadFileBytes(scratch / "out.bmp") == expected);
        result = RunCommand(scratch, {"--threads=" + threads, "--width", "3", "--height", "32", "--seed", "99",
                                      "--passes", "3", scratch / "in.bmp", scratch / "out.bmp"});
        ASSERT_EQ(result.status, kExitSuccess) << result.errors;
        EXPECT_TRUE(ReadFileBytes(scratch / "out.bmp") == expectedPasses);
        result = RunCommand(scratch, {"-qt" + threads, scratch / "in.bmp", scratch / "out.bmp"});
        ASSERT_EQ(result.status, kExitSuccess) << result.errors;
        EXPECT_TRUE(ReadFileBytes(scratch / "out.bmp") == expected);
    }
    // Without the option: one thread per processor, the same picture.
    ASSERT_EQ(RunCommand(scratch, {scratch / "in.bmp", scratch / "out.bmp"}).status, kExitSuccess);
    EXPECT_TRUE(ReadFileBytes(scratch / "out.bmp") == expected);
}

TEST(VlDrenThreads, ValuesOutsideTheRangeAreUsageErrors)
{
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "in.bmp", MakeBmp({8, 8}));
    for (const std::string threads : {"-1", "1025", "two", "", "4x"}) {
        SCOPED_TRACE(threads);
        const CommandResult result =
            RunCommand(scratch, {"--threads=" + threads, scratch / "in.bmp", scratch / "out.bmp"});
        EXPECT_EQ(result.status, kExitUsage);
        EXPECT_NE(result.errors.find("--threads takes a whole number from 0 to 1024"), std::string::npos)
            << result.errors;
        EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"in.bmp"});
    }
}

} // namespace
