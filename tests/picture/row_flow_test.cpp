// Rows taken while they are still being made: a writer given final rows
// reads no row before it has waited for it, and a reader that tells its rows
// tells none before it has filled it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "picture/formats.h"
#include "picture/image_input.h"
#include "picture/picture.h"
#include "support/files.h"
#include "support/scratch_directory.h"

using namespace vl_dren;

namespace {

struct Shape {
    PixelKind kind;
    int bitDepth;
    int32_t width;
    int32_t height;
};

// Sizes around a row's padding, one row, one column, and enough rows for
// several of the PNG encoder's bands; colour, grey, 16-bit and alpha.
const Shape kShapes[] = {
    {PixelKind::Bgr8, 8, 37, 41},   {PixelKind::Bgr8, 8, 1, 300},  {PixelKind::Bgr8, 8, 300, 1},
    {PixelKind::Bgr8, 8, 601, 500}, {PixelKind::Grey, 8, 97, 120}, {PixelKind::Rgb, 16, 45, 60},
    {PixelKind::Rgba, 8, 50, 400},
};

// Random pixels; a Bgr8 row's padding zero, as every reader leaves it.
void FillRandom(Image& image, unsigned seed)
{
    std::mt19937 random(seed);
    if (image.kind == PixelKind::Bgr8) {
        std::memset(image.colour.data() + 40, 0, image.colour.size - 40);
    }
    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t* row = PictureRow(image, y);
        for (int64_t i = 0; i < PictureRowBytes(image); ++i) {
            row[i] = static_cast<uint8_t>(random());
        }
    }
}

Image Picture(const Shape& shape, unsigned seed)
{
    Image image;
    EXPECT_TRUE(AllocateImage(image, shape.width, shape.height, shape.kind, shape.bitDepth));
    FillRandom(image, seed);
    return image;
}

std::vector<uint8_t> Written(const ScratchDirectory& scratch, Image& image, ImageFormat format,
                             const WriteOptions& options)
{
    const std::string name = scratch / "out";
    FILE* file = std::fopen(name.c_str(), "w+b");  // a regular file, in which a writer may seek
    EXPECT_NE(file, nullptr);
    const std::string problem = WriteImage(file, image, format, options);
    EXPECT_EQ(problem, "");
    std::fclose(file);
    return ReadFileBytes(name);
}

// A picture whose rows hold other pixels until the writer waits for them,
// as a row still being scattered does; an encoder's threads may wait at once.
struct RowsMadeOnWait {
    RowsMadeOnWait(Image& picture, const Image& made) : picture(picture), made(made) {}
    Image& picture;
    const Image& made;
    int64_t ready = 0;
    std::mutex making;
};

void MakeRows(void* context, int64_t rows)
{
    auto& late = *static_cast<RowsMadeOnWait*>(context);
    std::lock_guard<std::mutex> held(late.making);
    for (; late.ready < rows; ++late.ready) {
        const int32_t y = static_cast<int32_t>(late.ready);
        std::memcpy(PictureRow(late.picture, y), PictureRow(late.made, y),
                    static_cast<size_t>(PictureRowBytes(late.made)));
    }
}

TEST(FinalRows, EachWriterReadsARowOnlyOnceItHasWaitedForIt)
{
    const ScratchDirectory scratch;
    for (const ImageFormat format :
         {ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Pnm, ImageFormat::Bmp, ImageFormat::Tiff}) {
        if (!FormatWritesFinalRows(format)) {
            continue;  // a build whose codec for it takes the whole picture
        }
        for (const Shape& shape : kShapes) {
            if (shape.kind == PixelKind::Rgba && format != ImageFormat::Png && format != ImageFormat::Tiff) {
                continue;  // the others look at every pixel's alpha first, and are given the whole picture
            }
            const std::string label = std::string(FormatName(format)) + " " + std::to_string(shape.width) + " x " +
                                      std::to_string(shape.height) + " of " + std::to_string(shape.bitDepth) +
                                      "-bit kind " + std::to_string(static_cast<int>(shape.kind));
            Image made = Picture(shape, 1);
            const std::vector<uint8_t> whole = Written(scratch, made, format, {});
            Image picture = Picture(shape, 2);
            RowsMadeOnWait late(picture, made);
            WriteOptions options;
            options.finalRows = {nullptr, MakeRows, &late};
            EXPECT_EQ(Written(scratch, picture, format, options), whole) << label;
            EXPECT_EQ(late.ready, shape.height) << label;
        }
    }
}

// What a reader tells as it goes, checked against the picture read whole.
struct RowsChecked {
    const Image& whole;
    int64_t told = -1;  // rows last told; -1: nothing yet
    bool allocatedFirst = false;
    int wrongRows = 0;
    int endings = 0;
};

bool CheckRows(void* context, const Image& image, int64_t rows)
{
    auto& checked = *static_cast<RowsChecked*>(context);
    if (checked.told < 0) {
        checked.allocatedFirst =
            rows == 0 && image.width == checked.whole.width && image.height == checked.whole.height &&
            image.kind == checked.whole.kind &&
            image.metadata.formatRecord.has_value() == checked.whole.metadata.formatRecord.has_value();
    }
    if (rows < checked.told || rows > image.height) {
        ++checked.wrongRows;
    }
    for (int64_t y = checked.told < 0 ? 0 : checked.told; y < rows; ++y) {
        const int32_t row = static_cast<int32_t>(y);
        // A colour block's row with its padding, which a writer copies too.
        const int64_t bytes = image.kind == PixelKind::Bgr8 ? RowStride(image.width) : PictureRowBytes(image);
        if (std::memcmp(PictureRow(image, row), PictureRow(checked.whole, row), static_cast<size_t>(bytes)) != 0) {
            ++checked.wrongRows;
        }
    }
    checked.told = std::max(checked.told, rows);
    return true;
}

void CountEnding(void* context)
{
    ++static_cast<RowsChecked*>(context)->endings;
}

std::string ReadFile(const std::string& name, Image& image, const RowsDecoded& rowsDecoded)
{
    FILE* file = std::fopen(name.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    ImageInput input;
    EXPECT_TRUE(InputFromFile(file, input));
    input.rowsDecoded = rowsDecoded;
    const std::string problem = ReadImage(input, image);
    std::fclose(file);
    return problem;
}

// A 24-bit BMP, its rows stored top first (a negative height) or bottom
// first, with bytes in its rows' padding that the reader must clear.
std::vector<uint8_t> Bmp(const Image& picture, bool topDown)
{
    const int64_t stride = RowStride(picture.width);
    std::vector<uint8_t> file(54 + static_cast<size_t>(stride) * picture.height, 0xAB);
    std::memset(file.data(), 0, 54);
    file[0] = 'B';
    file[1] = 'M';
    PutUint32(&file[2], static_cast<uint32_t>(file.size()));
    PutUint32(&file[10], 54);
    PutUint32(&file[14], 40);
    PutUint32(&file[18], static_cast<uint32_t>(picture.width));
    PutUint32(&file[22], static_cast<uint32_t>(topDown ? -picture.height : picture.height));
    file[26] = 1;
    file[28] = 24;
    for (int32_t y = 0; y < picture.height; ++y) {
        const int32_t stored = topDown ? y : picture.height - 1 - y;
        std::memcpy(&file[54 + static_cast<size_t>(stride) * stored], PictureRow(picture, y),
                    3 * size_t(picture.width));
    }
    return file;
}

TEST(RowsDecoded, EachReaderTellsOnlyRowsItHasFilledTopFirst)
{
    const ScratchDirectory scratch;
    for (const ImageFormat format :
         {ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Pnm, ImageFormat::Bmp, ImageFormat::Tiff}) {
        for (const Shape& shape : kShapes) {
            if (shape.kind == PixelKind::Rgba || (format == ImageFormat::Jpeg && shape.bitDepth == 16)) {
                continue;
            }
            for (const bool topDown : {false, true}) {
                const bool bmp = format == ImageFormat::Bmp && shape.kind == PixelKind::Bgr8;
                if (topDown && !bmp) {
                    continue;
                }
                const std::string label = std::string(FormatName(format)) + (topDown ? " stored top first " : " ") +
                                          std::to_string(shape.width) + " x " + std::to_string(shape.height);
                Image made = Picture(shape, 3);
                const std::string name = scratch / "in";
                WriteFileBytes(name, bmp ? Bmp(made, topDown) : Written(scratch, made, format, {}));
                Image whole;
                ASSERT_EQ(ReadFile(name, whole, {}), "") << label;
                if (whole.kind == PixelKind::Palette) {
                    continue;  // grey BMP is written with a palette, which its reader fills whole
                }
                RowsChecked checked{whole};
                Image image;
                ASSERT_EQ(ReadFile(name, image, {CheckRows, CountEnding, &checked}), "") << label;
                EXPECT_TRUE(checked.allocatedFirst) << label;
                EXPECT_EQ(checked.wrongRows, 0) << label;
                EXPECT_EQ(checked.told, shape.height) << label;
                EXPECT_EQ(checked.endings, 1) << label;
            }
        }
    }
}

}  // namespace
