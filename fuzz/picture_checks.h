// What every picture-reader fuzzer checks of what a reader gives: any bytes give a well-formed picture or one
// plain line saying why not. A picture that is read must have the block the pass takes (header, size, zeroed
// padding) or a packed block of a size the layout pass moves, must stay within what its input can hold, must come
// back unchanged through the PNG writer and reader (and the BMP ones where BMP holds it), and must scatter.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/scatter.h"
#include "engine/scatter_layout.h"
#include "picture/codec.h"
#include "picture/formats.h"
#include "picture/picture.h"

namespace fuzzing {

// The fuzzers' inputs are small, and a picture of more than this many pixels from them finds nothing a smaller one
// would not, while its memory trips the allocation cap.
constexpr int64_t kMaxFuzzPixels = int64_t{1} << 22;

// Deflate expands by at most about 1032 to 1, and a PNG row of 1-bit samples holds 8 pixels a byte; a BMP's
// run codes make at most 256 pixels a byte, its plain rows 8.
constexpr uint64_t kMaxPngPixelsPerInputByte = 8 * 1032;
constexpr uint64_t kMaxBmpPixelsPerInputByte = 256;
constexpr uint64_t kMaxJpegPixelsPerInputByte = 512;
// Round trips and the pass over pictures larger than these find nothing new and slow the search down.
constexpr int64_t kMaxPixelsForPngRoundTrip = int64_t{1} << 16;
constexpr size_t kMaxReasonLength = 200;

inline void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "image reader fuzzer: %s\n", what);
        std::abort();
    }
}

inline int32_t ReadInt32(const uint8_t* bytes)
{
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

inline uint32_t ReadBigEndian32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

inline void PutBigEndian32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

inline bool IsPng(const uint8_t* data, size_t size)
{
    return vl_dren::HasSignature(vl_dren::ImageFormat::Png, data, size);
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A mutation almost never keeps a chunk's CRC right, and libpng checks it before anything else; so a PNG is read a
// second time with every whole chunk's CRC made right, which lets changed headers and layouts reach the reader's own
// checks.
inline std::vector<uint8_t> WithChunkCrcsMadeRight(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    size_t chunk = sizeof kPngSignature;
    while (bytes.size() - chunk >= 12) {
        const uint32_t length = ReadBigEndian32(&bytes[chunk]);
        if (length > bytes.size() - chunk - 12) {
            break;
        }
        const auto crc = static_cast<uint32_t>(crc32(0, &bytes[chunk + 4], length + 4));
        PutBigEndian32(&bytes[chunk + 8 + length], crc);
        chunk += 12 + length;
    }
    return bytes;
}

// One line a user can read: printable ASCII, no line break, not too long.
inline bool IsOneClearLine(const std::string& reason)
{
    if (reason.empty() || reason.size() > kMaxReasonLength || reason.front() == ' ') {
        return false;
    }
    for (const char c : reason) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

// The block the pass takes: a 40-byte header naming the picture, bottom-up rows padded with zeros.
inline void RequireColourBlockShape(const vl_dren::Image& image)
{
    const vl_dren::PixelBlock& block = image.colour;
    const int64_t stride = vl_dren::RowStride(image.width);
    Require(block.size == static_cast<size_t>(40 + stride * image.height),
            "a block's size is not 40 + stride x height");
    const uint8_t* header = block.data();
    Require(ReadInt32(header) == 40 && ReadInt32(header + 4) == image.width && ReadInt32(header + 8) == image.height,
            "a block's header does not name the picture");
    Require(header[14] == 24 && header[15] == 0, "a block's header is not 24 bits per pixel");
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = vl_dren::PictureRow(image, y);
        for (int64_t i = 3 * int64_t{image.width}; i < stride; ++i) {
            Require(row[i] == 0, "row padding is not zero");
        }
    }
}

inline void RequireWellFormed(const vl_dren::Image& image, vl_dren::ImageFormat format, size_t inputSize)
{
    // The HEIF reader tells AVIF from HEIC by the brands a file lists beside its first.
    Require(
        image.format == format || (format == vl_dren::ImageFormat::Heic && image.format == vl_dren::ImageFormat::Avif),
        "the picture's format is not the one its signature names");
    Require(image.width >= 1 && image.height >= 1, "a picture was read with no pixels");
    const int64_t pixels = int64_t{image.width} * image.height;
    Require(image.width <= vl_dren::kMaxImageSide && image.height <= vl_dren::kMaxImageSide &&
                pixels <= vl_dren::kMaxImagePixels,
            "a picture beyond the size limits was read");
    Require(pixels <= kMaxFuzzPixels, "a picture above the reader's pixel limit was read");
    // BMP, PNG and JPEG readers refuse headers declaring more pixels than their data could make; TIFF and WebP
    // ones rely on the pixel limit alone, as a flat lossless picture can be tiny.
    const uint64_t perByte = format == vl_dren::ImageFormat::Bmp    ? kMaxBmpPixelsPerInputByte
                             : format == vl_dren::ImageFormat::Png  ? kMaxPngPixelsPerInputByte
                             : format == vl_dren::ImageFormat::Jpeg ? kMaxJpegPixelsPerInputByte
                                                                    : UINT64_MAX / (uint64_t{1} << 40);
    Require(static_cast<uint64_t>(pixels) <= perByte * inputSize, "a picture gave more pixels than its file can hold");
    if (image.kind == vl_dren::PixelKind::Bgr8) {
        RequireColourBlockShape(image);
        Require(image.pixels.empty(), "a colour picture has a second block");
        return;
    }
    Require(image.colour.empty(), "a picture of another layout has a colour block");
    Require(vl_dren::LayoutPixelBytesSupported(image.pixelBytes), "a picture's pixel size is not one the pass moves");
    Require(image.pixels.size >= static_cast<size_t>(pixels * image.pixelBytes), "a picture's block is too small");
    if (image.kind == vl_dren::PixelKind::Palette) {
        const size_t entries = image.palette.size() / 4;
        for (int32_t y = 0; y < image.height; ++y) {
            const uint8_t* row = vl_dren::PictureRow(image, y);
            for (int32_t x = 0; x < image.width; ++x) {
                Require(row[x] < entries, "a palette index past the palette was read");
            }
        }
    }
}

inline bool SamePixels(const vl_dren::Image& a, const vl_dren::Image& b)
{
    if (a.width != b.width || a.height != b.height || a.kind != b.kind || a.bitDepth != b.bitDepth ||
        a.palette != b.palette) {
        return false;
    }
    for (int32_t y = 0; y < a.height; ++y) {
        if (std::memcmp(vl_dren::PictureRow(a, y), vl_dren::PictureRow(b, y),
                        static_cast<size_t>(vl_dren::PictureRowBytes(a))) != 0) {
            return false;
        }
    }
    return true;
}

inline bool SameRgba(const vl_dren::Image& a, const vl_dren::Image& b)
{
    if (a.width != b.width || a.height != b.height) {
        return false;
    }
    std::vector<uint8_t> rowA(4 * size_t(a.width));
    std::vector<uint8_t> rowB(4 * size_t(a.width));
    for (int32_t y = 0; y < a.height; ++y) {
        vl_dren::RowAsRgba8(a, y, rowA.data());
        vl_dren::RowAsRgba8(b, y, rowB.data());
        if (rowA != rowB) {
            return false;
        }
    }
    return true;
}

// Writes the picture in the format to memory and reads it back.
inline vl_dren::Image WrittenAndReadBack(vl_dren::Image& image, vl_dren::ImageFormat format)
{
    char* bytes = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&bytes, &size);
    Require(file != nullptr, "no memory stream");
    Require(vl_dren::WriteImage(file, image, format).empty(), "a picture that was read could not be written");
    std::fclose(file);
    vl_dren::ImageInput input = vl_dren::InputFromBytes(reinterpret_cast<const uint8_t*>(bytes), size);
    vl_dren::Image again;
    Require(vl_dren::ReadImage(input, again).empty(), "a written picture could not be read back");
    std::free(bytes);
    return again;
}

inline void ScatterRead(vl_dren::Image& image)
{
    vl_dren::RandomSource random{1};
    if (image.kind == vl_dren::PixelKind::Bgr8) {
        Require(vl_dren::ScatterBlock(image.colour.data(), {16, 16}, random, {nullptr, nullptr}) == 1,
                "the pass refused a picture that was read");
    } else {
        vl_dren::Scatter({vl_dren::PictureRow(image, 0), image.width, image.height, vl_dren::PictureRowBytes(image),
                          image.pixelBytes},
                         {16, 16}, random, {nullptr, nullptr});
    }
}

inline void CheckPicture(vl_dren::Image& image, vl_dren::ImageFormat format, size_t inputSize)
{
    RequireWellFormed(image, format, inputSize);
    const int64_t pixels = int64_t{image.width} * image.height;
    if (pixels > kMaxPixelsForPngRoundTrip) {
        return;
    }
    // BMP keeps 8-bit colour and alpha; PNG keeps every layout sample for sample.
    const vl_dren::Image asBmp = WrittenAndReadBack(image, vl_dren::ImageFormat::Bmp);
    if (image.bitDepth <= 8 || image.kind == vl_dren::PixelKind::Bgr8) {
        Require(SameRgba(asBmp, image), "the BMP writer and reader changed the picture");
    }
    Require(asBmp.metadata.xPixelsPerMetre == image.metadata.xPixelsPerMetre &&
                asBmp.metadata.yPixelsPerMetre == image.metadata.yPixelsPerMetre,
            "the BMP writer and reader changed the resolution");
    if (vl_dren::FormatWritable(vl_dren::ImageFormat::Png)) {
        const vl_dren::Image asPng = WrittenAndReadBack(image, vl_dren::ImageFormat::Png);
        Require(SamePixels(asPng, image) || (image.bitDepth <= 8 && SameRgba(asPng, image)),
                "the PNG writer and reader changed the picture");
    }
    ScatterRead(image);
}

// Every picture a reader gives is turned upright before anything uses it, as ReadImage does.
inline std::string ReadUpright(std::string (*read)(vl_dren::ImageInput&, vl_dren::Image&), vl_dren::ImageInput& input,
                               vl_dren::Image& image)
{
    const std::string reason = read(input, image);
    return reason.empty() ? vl_dren::ShowUpright(image) : reason;
}

// Reads the bytes with the reader and checks what it gives; a single format's reader is told its format, as the
// choice of reader tells it.
inline void ReadAndCheck(const uint8_t* data, size_t size, std::string (*read)(vl_dren::ImageInput&, vl_dren::Image&),
                         const vl_dren::ImageFormat* format = nullptr)
{
    vl_dren::ImageInput input = vl_dren::InputFromBytes(data, size);
    input.maxPixels = kMaxFuzzPixels;
    vl_dren::Image image;
    if (format != nullptr) {
        image.format = *format;
    }
    const std::string reason = ReadUpright(read, input, image);
    if (!reason.empty()) {
        Require(IsOneClearLine(reason), "a refusal is not one short printable line");
        if (input.damage.empty()) {
            return;
        }
        // Refused as damaged: what a reader keeps of the damaged data must be a whole picture too.
        vl_dren::ImageInput again = vl_dren::InputFromBytes(data, size);
        again.maxPixels = kMaxFuzzPixels;
        again.keepDamaged = true;
        vl_dren::Image kept;
        if (format != nullptr) {
            kept.format = *format;
        }
        const std::string keptReason = ReadUpright(read, again, kept);
        Require(IsOneClearLine(again.damage), "the damage is not one short printable line");
        if (keptReason.empty()) {
            CheckPicture(kept, kept.format, size);
        } else {
            Require(IsOneClearLine(keptReason), "a refusal is not one short printable line");
        }
        return;
    }
    CheckPicture(image, image.format, size);
}

// Reads the bytes as an animated format's frames: each must be whole, of the canvas's size and in order, and an
// animation must scatter and be written again in its format, which must read back with no more frames (WebP's
// writer joins frames alike) and, for GIF, as many.
inline void ReadFramesAndCheck(const uint8_t* data, size_t size, const vl_dren::FormatCodec& codec,
                               vl_dren::ImageFormat format)
{
    vl_dren::ImageInput input = vl_dren::InputFromBytes(data, size);
    input.maxPixels = kMaxFuzzPixels;
    char* bytes = nullptr;
    size_t written = 0;
    FILE* file = open_memstream(&bytes, &written);
    Require(file != nullptr, "no memory stream");
    vl_dren::AnimationWriter writer;
    bool started = false;
    int64_t frames = 0;
    const std::string reason = codec.readFrames(
        input, [&](const vl_dren::AnimationInfo& animation, vl_dren::Image& frame, const vl_dren::FrameInfo& info) {
            Require(frame.width == animation.width && frame.height == animation.height,
                    "a frame is not of the canvas's size");
            Require(info.index == frames, "frames came out of order");
            Require(int64_t{animation.width} * animation.height * animation.frameCount <= kMaxFuzzPixels,
                    "an animation above the pixel limit was read");
            ++frames;
            Require(frames <= animation.frameCount, "more frames came than the animation declared");
            Require(frame.colour.empty() || frame.kind == vl_dren::PixelKind::Bgr8,
                    "a frame has a block of the wrong layout");
            ScatterRead(frame);
            if (animation.frameCount == 1) {
                return std::string();
            }
            if (!started) {
                // The format may hold a canvas its writer cannot (WebP's is read up to 2^24 pixels a side).
                const std::string refused = codec.startAnimation(file, animation, {}, writer);
                if (!refused.empty()) {
                    Require(IsOneClearLine(refused), "an animation's refusal is not one short printable line");
                    return refused;
                }
                started = true;
            }
            const std::string problem = writer.add(frame, info);
            Require(problem.empty() || IsOneClearLine(problem), "a frame's refusal is not one short printable line");
            return problem;
        });
    Require(reason.empty() || IsOneClearLine(reason), "a refusal is not one short printable line");
    if (reason.empty() && started) {
        Require(writer.finish().empty(), "a scattered animation could not be finished");
    }
    std::fclose(file);
    if (reason.empty() && started) {
        vl_dren::ImageInput again = vl_dren::InputFromBytes(reinterpret_cast<const uint8_t*>(bytes), written);
        int64_t readBack = 0;
        Require(codec
                    .readFrames(again,
                                [&](const vl_dren::AnimationInfo&, vl_dren::Image&, const vl_dren::FrameInfo&) {
                                    ++readBack;
                                    return std::string();
                                })
                    .empty(),
                "a written animation could not be read back");
        Require(readBack <= frames && (format != vl_dren::ImageFormat::Gif || readBack == frames),
                "a written animation read back with other frames");
    }
    std::free(bytes);
}

}  // namespace fuzzing
