// vl-dren's --threads (-t): any number of threads writes the one-thread file,
// in every layout, and values outside 0 to 1024 are usage errors.
#include <gtest/gtest.h>

#include "cli_test_support.h"
#include "engine/scatter.h"

using namespace vl_dren;

namespace {

// Wide and large enough that the pass really runs on several threads.
constexpr int kWidth = 1300;
constexpr int kHeight = 120;

TEST(VlDrenThreads, EveryThreadCountWritesTheOneThreadPicture)
{
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "in.bmp", MakeBmp({kWidth, kHeight}));
    const std::vector<uint8_t> expected = ScatteredByEngine(kWidth, kHeight, {16, 16}, 1, 1);
    const std::vector<uint8_t> expectedPasses = ScatteredByEngine(kWidth, kHeight, {3, 32}, 99, 3);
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

// A picture in another layout (here an 8-bit palette BMP, scattered as its
// one-byte indices) goes through the parallel layout pass: every thread count
// writes the one-thread file.
TEST(VlDrenThreads, OtherLayoutsWriteTheOneThreadPictureToo)
{
    BmpShape shape{kWidth, kHeight, 40, false, 8, 0, 256 * 4};
    std::vector<uint8_t> file = MakeBmp(shape);
    const size_t palette = 14 + 40;
    for (int i = 0; i < 256; ++i) {
        const uint8_t entry[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3),
                                  0};
        std::copy(entry, entry + 4, file.begin() + palette + 4 * i);
    }
    const size_t pixels = palette + 256 * 4;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            file[pixels + static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(x * 7 + y * 13);
        }
    }
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "in.bmp", file);
    ASSERT_EQ(RunCommand(scratch, {"-t1", "--passes", "2", scratch / "in.bmp", scratch / "one.bmp"}).status,
              kExitSuccess);
    // Spreads of 1 leave every pixel where it is: the picture only converted.
    ASSERT_EQ(RunCommand(scratch, {"-W1", "-H1", scratch / "in.bmp", scratch / "plain.bmp"}).status, kExitSuccess);
    const std::vector<uint8_t> expected = ReadFileBytes(scratch / "one.bmp");
    ASSERT_EQ(expected.size(), ReadFileBytes(scratch / "plain.bmp").size());
    EXPECT_FALSE(expected == ReadFileBytes(scratch / "plain.bmp"));
    for (const std::string threads : {"2", "3", "0"}) {
        SCOPED_TRACE(threads);
        const CommandResult result =
            RunCommand(scratch, {"--threads", threads, "--passes", "2", scratch / "in.bmp", scratch / "out.bmp"});
        ASSERT_EQ(result.status, kExitSuccess) << result.errors;
        EXPECT_TRUE(ReadFileBytes(scratch / "out.bmp") == expected);
    }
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

}  // namespace
