// When one picture's reader, pass and writer overlap, and that they then
// give exactly the whole way's bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "picture/formats.h"
#include "picture/picture.h"
#include "pipeline/scatter_file.h"
#include "support/files.h"
#include "support/scratch_directory.h"

using namespace vl_dren;

namespace {

// Whether the stages overlapped: only then is the scattering shown as a
// stage of its own.
struct StagesSeen final : Reporter {
    bool ShowsStages() const override { return true; }
    void StageReached(Stage stage, uint64_t, uint64_t) override
    {
        overlapped = overlapped || stage == Stage::Scattering;
    }
    bool overlapped = false;
};

void WriteNoise(const std::string& name, int32_t width, int32_t height, ImageFormat format)
{
    Image image;
    ASSERT_TRUE(AllocateImage(image, width, height));
    std::mt19937 random(static_cast<unsigned>(width * 7919 + height));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = PictureRow(image, y);
        for (int64_t i = 0; i < 3 * int64_t{width}; ++i) {
            row[i] = static_cast<uint8_t>(random());
        }
    }
    FILE* file = std::fopen(name.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(WriteImage(file, image, format), "");
    std::fclose(file);
}

FileJob Job(const std::string& input, const std::string& output)
{
    FileJob job;
    job.input = input;
    job.output = output;
    job.spreads = {32, 32};  // rows written a little before the pass is done with them show
    return job;
}

// The picture read whole, scattered, then written straight to a stream.
std::vector<uint8_t> WholeWay(const ScratchDirectory& scratch, FileJob job, ImageFormat format)
{
    const std::string name = scratch / "whole";
    FILE* stream = std::fopen(name.c_str(), "w+b");
    EXPECT_NE(stream, nullptr);
    job.outputStream = stream;
    job.formatGiven = true;
    job.format = format;
    StagesSeen seen;
    EXPECT_TRUE(ScatterFile(job, seen).written);
    EXPECT_FALSE(seen.overlapped);
    std::fclose(stream);
    return ReadFileBytes(name);
}

TEST(OverlappedStages, StartOnlyForAPictureLargeEnoughForThemToPay)
{
    const ScratchDirectory scratch;
    const struct {
        int32_t width, height;
        bool overlapped;
    } cases[] = {{32, 32, false}, {255, 256, false}, {256, 256, true}, {1024, 64, true}};
    for (const auto& shape : cases) {
        const std::string label = std::to_string(shape.width) + " x " + std::to_string(shape.height);
        const std::string input = scratch / "in.jpg";
        WriteNoise(input, shape.width, shape.height, ImageFormat::Jpeg);
        StagesSeen seen;
        EXPECT_TRUE(ScatterFile(Job(input, scratch / "out.jpg"), seen).written) << label;
        EXPECT_EQ(seen.overlapped, shape.overlapped) << label;
    }
}

// Shapes where the stages' row counts meet their ends: one row, one column,
// fewer rows than the spread's window, odd widths; every picture overlapped.
TEST(OverlappedStages, GiveTheWholeWaysBytesForEveryShape)
{
    const ScratchDirectory scratch;
    const struct {
        int32_t width, height;
    } shapes[] = {{5, 300}, {300, 1}, {1, 300}, {37, 41}, {64, 65}};
    const struct {
        ImageFormat from, to;
        const char* extension;
    } pairs[] = {{ImageFormat::Jpeg, ImageFormat::Jpeg, "jpg"}, {ImageFormat::Png, ImageFormat::Png, "png"},
                 {ImageFormat::Pnm, ImageFormat::Png, "png"},   {ImageFormat::Bmp, ImageFormat::Bmp, "bmp"},
                 {ImageFormat::Tiff, ImageFormat::Tiff, "tif"}, {ImageFormat::Png, ImageFormat::Jpeg, "jpg"}};
    for (const auto& shape : shapes) {
        for (const auto& pair : pairs) {
            const std::string label = std::string(FormatName(pair.from)) + " to " + FormatName(pair.to) + ", " +
                                      std::to_string(shape.width) + " x " + std::to_string(shape.height);
            const std::string input = scratch / "in";
            WriteNoise(input, shape.width, shape.height, pair.from);
            const std::string output = scratch / (std::string("out.") + pair.extension);
            FileJob job = Job(input, output);
            job.overlapFromPixels = 0;
            StagesSeen seen;
            ASSERT_TRUE(ScatterFile(job, seen).written) << label;
            EXPECT_TRUE(seen.overlapped) << label;
            EXPECT_EQ(ReadFileBytes(output), WholeWay(scratch, job, pair.to)) << label;
        }
    }
}

}  // namespace
