// Rows taken while they are still being made: a writer given final rows
// reads no row before it has waited for it, and a reader that tells its rows
// tells none before it has filled it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "picture/formats.h"
#include "picture/image_input.h"
#include "picture/picture.h"
#include "support/files.h"
#include "support/png_files.h"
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

// What a reader tells as it goes, checked against the picture read whole:
// a count, never below one told before, of rows it has filled, on the
// thread that asked for them.
struct RowsChecked {
    const Image& whole;
    const Image& image;
    std::thread::id reader;
    int64_t told = 0;
    int wrongRows = 0;
    int otherThreads = 0;
};

void CheckRows(void* context, int64_t rows)
{
    auto& checked = *static_cast<RowsChecked*>(context);
    const Image& image = checked.image;
    if (rows < checked.told || rows > image.height) {
        ++checked.wrongRows;
    }
    if (std::this_thread::get_id() != checked.reader) {
        ++checked.otherThreads;
    }
    for (int64_t y = checked.told; y < rows; ++y) {
        const int32_t row = static_cast<int32_t>(y);
        // A colour block's row with its padding, which a writer copies too.
        const int64_t bytes = image.kind == PixelKind::Bgr8 ? RowStride(image.width) : PictureRowBytes(image);
        if (std::memcmp(PictureRow(image, row), PictureRow(checked.whole, row), static_cast<size_t>(bytes)) != 0) {
            ++checked.wrongRows;
        }
    }
    checked.told = std::max(checked.told, rows);
}

// An open file as the readers take it.
struct InputFile {
    explicit InputFile(const std::string& name) : file(std::fopen(name.c_str(), "rb"))
    {
        EXPECT_NE(file, nullptr);
        EXPECT_TRUE(InputFromFile(file, input));
    }
    ~InputFile() { std::fclose(file); }
    FILE* file;
    ImageInput input;
};

std::string ReadFile(const std::string& name, Image& image)
{
    InputFile in(name);
    return ReadImage(in.input, image);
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

// Read in two steps: the first gives the picture whole but for its rows and
// reads none of them; the second fills them top first, telling each count,
// and nothing but the count, once its rows are in.
TEST(ReaderRows, EachReaderTellsOnlyRowsItHasFilledTopFirst)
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
                ASSERT_EQ(ReadFile(name, whole), "") << label;
                if (whole.kind == PixelKind::Palette) {
                    continue;  // grey BMP is written with a palette, which its reader fills whole
                }
                InputFile in(name);
                Image image;
                std::unique_ptr<RowsToRead> rows;
                ASSERT_EQ(ReadHeader(in.input, image, rows), "") << label;
                ASSERT_NE(rows, nullptr) << label;
                EXPECT_TRUE(rows->tellsRows) << label;
                EXPECT_TRUE(image.width == whole.width && image.height == whole.height && image.kind == whole.kind &&
                            image.metadata.formatRecord.has_value() == whole.metadata.formatRecord.has_value())
                    << label;
                RowsChecked checked{whole, image, std::this_thread::get_id()};
                ASSERT_EQ(ReadRows(*rows, image, {CheckRows, nullptr, &checked}), "") << label;
                EXPECT_EQ(checked.wrongRows, 0) << label;
                EXPECT_EQ(checked.otherThreads, 0) << label;
                EXPECT_EQ(checked.told, shape.height) << label;
            }
        }
    }
}

// While it tells rows a reader leaves the metadata as its first step made
// it, since a writer reads it meanwhile: a chunk after a PNG's pixels, here
// one read into the metadata and not copied as a chunk, is only noted.
TEST(ReaderRows, MetadataAfterThePixelsIsNotedWhileRowsAreTold)
{
    const ScratchDirectory scratch;
    Image made = Picture(kShapes[0], 4);
    std::vector<uint8_t> file = Written(scratch, made, ImageFormat::Png, {});
    const std::string text = std::string("Raw profile type exif") + '\0' + "\nexif\n      20\n" +
                             "4d4d002a000000080000000000000000000000000000";
    const Bytes late = Chunk("tEXt", Bytes(text.begin(), text.end()));
    file.insert(file.end() - 12, late.begin(), late.end());  // before IEND
    const std::string name = scratch / "late.png";
    WriteFileBytes(name, file);
    for (const bool told : {false, true}) {
        InputFile in(name);
        Image image;
        std::unique_ptr<RowsToRead> rows;
        ASSERT_EQ(ReadHeader(in.input, image, rows), "");
        RowsChecked checked{made, image, std::this_thread::get_id()};
        ASSERT_EQ(ReadRows(*rows, image, told ? RowHandoff{CheckRows, nullptr, &checked} : RowHandoff{}), "");
        EXPECT_EQ(image.metadata.exif.empty(), told) << told;
        EXPECT_EQ(in.input.metadataAfterPixels, told) << told;
    }
}

}  // namespace
