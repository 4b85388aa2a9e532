// The BMP reader and writer: every header size, row order and width, and the
// files they must refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <tuple>

#include "picture/formats.h"
#include "picture/picture.h"
#include "support/files.h"
#include "support/scratch_directory.h"
#include "support/test_pictures.h"

using namespace vl_dren;

namespace {

std::vector<uint8_t> WriteToBytes(const ScratchDirectory& scratch, Image& image)
{
    const std::string path = scratch / "written.bmp";
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_EQ(WriteImage(file, image, ImageFormat::Bmp), "");
    std::fclose(file);
    return ReadFileBytes(path);
}

using RoundTripParameters = std::tuple<uint32_t, bool, int, int>;  // info header size, top-down, width, height

class BmpRoundTrip : public testing::TestWithParam<RoundTripParameters> {};

TEST_P(BmpRoundTrip, ReadsThePictureIntoTheBlockAndWritesTheCanonicalFile)
{
    const auto [infoSize, topDown, width, height] = GetParam();
    BmpShape shape{width, height, infoSize, topDown};
    shape.pixelsPerMetre = 3780;
    const std::vector<uint8_t> file = MakeBmp(shape);
    ImageInput input = InputFromBytes(file.data(), file.size());
    Image image;
    ASSERT_EQ(ReadImage(input, image), "");
    EXPECT_EQ(image.format, ImageFormat::Bmp);
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    EXPECT_EQ(image.kind, PixelKind::Bgr8);

    // The block the pass takes: its three header fields, then bottom-up rows.
    const uint8_t* header = image.colour.data();
    EXPECT_EQ(header[4] | header[5] << 8, width);
    EXPECT_EQ(header[8] | header[9] << 8 | header[10] << 16 | header[11] << 24, height);
    EXPECT_EQ(header[14], 24);
    const int64_t stride = RowStride(width);
    ASSERT_EQ(image.colour.size, static_cast<size_t>(40 + stride * height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = image.colour.data() + 40 + (height - 1 - y) * stride;
        EXPECT_EQ(row, PictureRow(image, y));
        for (int x = 0; x < width; ++x) {
            const Bgr pixel{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
            EXPECT_EQ(pixel, TestColour(x, y, width)) << "pixel " << x << "," << y;
        }
        for (int64_t i = 3 * width; i < stride; ++i) {
            EXPECT_EQ(row[i], 0) << "padding of row " << y;
        }
    }

    // Whatever the input's header and row order, the output is the plain
    // bottom-up file with a 40-byte header and zero padding.
    ScratchDirectory scratch;
    BmpShape canonical{width, height};
    canonical.pixelsPerMetre = 3780;
    canonical.paddingByte = 0;
    EXPECT_EQ(WriteToBytes(scratch, image), MakeBmp(canonical));
}

INSTANTIATE_TEST_SUITE_P(HeadersOrdersAndWidths, BmpRoundTrip,
                         testing::Combine(testing::Values(40u, 52u, 56u, 108u, 124u), testing::Bool(),
                                          testing::Values(1, 2, 3, 4, 5, 7), testing::Values(1, 3)));

TEST(ReadBmp, SkipsWhateverLiesBetweenTheHeadersAndThePixels)
{
    for (const bool topDown : {false, true}) {
        BmpShape shape{5, 4, 40, topDown};
        shape.gapBeforePixels = 3 * 4;  // a three-entry colour table, unused at 24 bits
        const std::vector<uint8_t> file = MakeBmp(shape);
        ImageInput input = InputFromBytes(file.data(), file.size());
        Image image;
        ASSERT_EQ(ReadImage(input, image), "");
        const uint8_t* topLeft = PictureRow(image, 0);
        EXPECT_EQ((Bgr{topLeft[0], topLeft[1], topLeft[2]}), TestColour(0, 0, 5));
        const uint8_t* bottomRight = PictureRow(image, 3) + 3 * 4;
        EXPECT_EQ((Bgr{bottomRight[0], bottomRight[1], bottomRight[2]}), TestColour(4, 3, 5));
    }
}

// Every prefix of a valid file must be refused with a reason, never read past
// its end; the reader takes bytes so that it can be fuzzed the same way.
TEST(ReadBmp, RefusesEveryTruncationOfAValidFile)
{
    for (const bool topDown : {false, true}) {
        const std::vector<uint8_t> file = MakeBmp({3, 2, 124, topDown});
        for (size_t length = 0; length < file.size(); ++length) {
            const std::vector<uint8_t> prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
            ImageInput input = InputFromBytes(prefix.data(), prefix.size());
            Image image;
            EXPECT_NE(ReadImage(input, image), "") << "length " << length;
        }
    }
}

}  // namespace
