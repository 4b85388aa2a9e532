// A file cut short by another program after it was opened, while it is read:
// every reader must refuse it in one line, never die of it (a mapping of the
// lost bytes would raise SIGBUS).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "picture/formats.h"
#include "picture/picture.h"
#include "support/scratch_directory.h"

using namespace vl_dren;

namespace {

// Bytes that no codec squeezes much, so that the cut falls inside the pixels.
Image NoisePicture()
{
    Image image;
    EXPECT_TRUE(AllocateImage(image, 256, 192, PixelKind::Rgb));
    uint32_t state = 12345;
    for (size_t i = 0; i < image.pixels.size; ++i) {
        state = state * 1103515245u + 12345u;
        image.pixels.data()[i] = static_cast<uint8_t>(state >> 24);
    }
    return image;
}

TEST(ShrunkFiles, EveryReaderRefusesAFileCutWhileItIsRead)
{
    const ImageFormat formats[] = {ImageFormat::Bmp,  ImageFormat::Png,  ImageFormat::Jpeg,
                                   ImageFormat::Tiff, ImageFormat::Webp, ImageFormat::Pnm,
                                   ImageFormat::Heic, ImageFormat::Avif, ImageFormat::Jxl};
    ScratchDirectory scratch;
    for (ImageFormat format : formats) {
        const std::string path = scratch / FormatName(format);
        Image image = NoisePicture();
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::string written = WriteImage(out, image, format);
        std::fclose(out);
        if (!written.empty()) {
            continue;  // a format this build does not write
        }
        FILE* in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        ImageInput input;
        ASSERT_TRUE(InputFromFile(in, input));
        std::filesystem::resize_file(path, input.size / 4);
        const std::string problem =
            ReadFrames(input, [](const AnimationInfo&, Image&, const FrameInfo&) { return std::string(); });
        std::fclose(in);
        EXPECT_NE(problem, "") << FormatName(format);
        EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    }
}

}  // namespace
