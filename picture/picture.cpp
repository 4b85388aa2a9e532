// The picture's blocks, conversions between pixel kinds, and the byte input the readers take.
#include "picture.h"

#include <algorithm>
#include <cstring>

#include "system_calls.h"

namespace {

constexpr size_t kProgressChunk = size_t{4} << 20;

int SamplesPerPixel(PixelKind kind)
{
    switch (kind) {
    case PixelKind::Grey:
    case PixelKind::Palette:
        return 1;
    case PixelKind::GreyAlpha:
        return 2;
    case PixelKind::Bgr8:
    case PixelKind::Rgb:
        return 3;
    case PixelKind::Rgba:
        return 4;
    }
    return 3;
}

PixelBlock MakeBlock(size_t size)
{
    PixelBlock block;
    block.bytes.reset(AllocatePixelMemory(size));
    block.size = block.bytes != nullptr ? size : 0;
    return block;
}

PixelBlock MakeColourBlock(int32_t width, int32_t height)
{
    const int64_t stride = RowStride(width);
    PixelBlock block = MakeBlock(static_cast<size_t>(40 + stride * height));
    if (block.empty()) {
        return block;
    }
    uint8_t* header = block.data();
    std::memset(header, 0, 40);
    PutUint32(header, 40);
    PutUint32(header + 4, static_cast<uint32_t>(width));
    PutUint32(header + 8, static_cast<uint32_t>(height));
    header[12] = 1;   // planes
    header[14] = 24;  // bits per pixel
    PutUint32(header + 20, static_cast<uint32_t>(stride * height));
    // The padding is never touched by the pass; zero it once so that it is
    // written out as zeros.
    const int64_t pixelBytes = 3 * int64_t{width};
    if (pixelBytes != stride) {
        for (int64_t row = 0; row < height; ++row) {
            std::memset(block.data() + 40 + row * stride + pixelBytes, 0, static_cast<size_t>(stride - pixelBytes));
        }
    }
    return block;
}

// Sample s of a pixel, brought to 8 bits.
uint8_t Sample8(const uint8_t* pixel, int s, bool wide)
{
    if (!wide) {
        return pixel[s];
    }
    const unsigned value = static_cast<unsigned>(pixel[2 * s]) << 8 | pixel[2 * s + 1];
    return static_cast<uint8_t>((value * 255 + 32767) / 65535);
}

}  // namespace

void PixelMemoryDeleter::operator()(uint8_t* memory) const
{
    FreePixelMemory(memory);
}

void PutUint32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

int64_t RowStride(int64_t width)
{
    return (24 * width + 31) / 32 * 4;
}

bool AllocateImage(Image& image, int32_t width, int32_t height, PixelKind kind, int bitDepth)
{
    image.width = width;
    image.height = height;
    image.kind = kind;
    image.bitDepth = kind == PixelKind::Bgr8 ? 8 : bitDepth;
    image.colour = PixelBlock{};
    image.pixels = PixelBlock{};
    if (kind == PixelKind::Bgr8) {
        image.pixelBytes = 3;
        image.colour = MakeColourBlock(width, height);
        return !image.colour.empty();
    }
    image.pixelBytes = SamplesPerPixel(kind) * (bitDepth == 16 ? 2 : 1);
    image.pixels = MakeBlock(std::max<size_t>(1, static_cast<size_t>(int64_t{width} * height * image.pixelBytes)));
    return !image.pixels.empty();
}

int64_t PictureRowBytes(const Image& image)
{
    return int64_t{image.width} * image.pixelBytes;
}

uint8_t* PictureRow(const Image& image, int32_t y)
{
    if (image.kind == PixelKind::Bgr8) {
        return image.colour.data() + 40 + (int64_t{image.height} - 1 - y) * RowStride(image.width);
    }
    return image.pixels.data() + int64_t{y} * PictureRowBytes(image);
}

bool HasAlpha(const Image& image)
{
    if (!image.metadata.pngTransparentColour.empty()) {
        return true;
    }
    if (image.kind == PixelKind::Palette) {
        for (size_t i = 3; i < image.palette.size(); i += 4) {
            if (image.palette[i] != 255) {
                return true;
            }
        }
        return false;
    }
    return image.kind == PixelKind::GreyAlpha || image.kind == PixelKind::Rgba;
}

bool IsGrey(const Image& image)
{
    return image.kind == PixelKind::Grey || image.kind == PixelKind::GreyAlpha;
}

bool HasTranslucentPixels(const Image& image)
{
    if (!HasAlpha(image)) {
        return false;
    }
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(image.width));
    for (int32_t y = 0; y < image.height; ++y) {
        RowAsRgba8(image, y, rgba.data());
        for (int32_t x = 0; x < image.width; ++x) {
            if (rgba[4 * size_t(x) + 3] != 255) {
                return true;
            }
        }
    }
    return false;
}

// Whether the pixel is the colour a PNG's tRNS chunk names transparent.
bool IsTransparentColour(const Image& image, const uint8_t* pixel)
{
    const std::vector<uint8_t>& key = image.metadata.pngTransparentColour;
    const int samples = image.kind == PixelKind::Grey ? 1 : 3;
    if (key.size() != size_t(2 * samples) ||
        (image.kind != PixelKind::Grey && image.kind != PixelKind::Rgb && image.kind != PixelKind::Bgr8)) {
        return false;
    }
    for (int s = 0; s < samples; ++s) {
        const unsigned want = static_cast<unsigned>(key[2 * s]) << 8 | key[2 * s + 1];
        const int at = image.kind == PixelKind::Bgr8 ? 2 - s : s;
        const unsigned have =
            image.bitDepth == 16 ? (static_cast<unsigned>(pixel[2 * at]) << 8 | pixel[2 * at + 1]) : pixel[at];
        if (have != want) {
            return false;
        }
    }
    return true;
}

void RowAsRgba8(const Image& image, int32_t y, uint8_t* rgba)
{
    const bool keyed = !image.metadata.pngTransparentColour.empty();
    const uint8_t* row = PictureRow(image, y);
    const bool wide = image.bitDepth == 16;
    const int bytes = image.pixelBytes;
    // Grey below 8 bits is held as its level (0 to 2^depth - 1); spread it over 0 to 255.
    const int greyScale = image.bitDepth < 8 ? 255 / ((1 << image.bitDepth) - 1) : 1;
    for (int32_t x = 0; x < image.width; ++x) {
        const uint8_t* pixel = row + int64_t{x} * bytes;
        uint8_t* out = rgba + 4 * int64_t{x};
        switch (image.kind) {
        case PixelKind::Bgr8:
            out[0] = pixel[2];
            out[1] = pixel[1];
            out[2] = pixel[0];
            out[3] = 255;
            break;
        case PixelKind::Grey:
        case PixelKind::GreyAlpha: {
            const uint8_t level = static_cast<uint8_t>(Sample8(pixel, 0, wide) * greyScale);
            out[0] = out[1] = out[2] = level;
            out[3] = image.kind == PixelKind::GreyAlpha ? Sample8(pixel, 1, wide) : 255;
            break;
        }
        case PixelKind::Rgb:
        case PixelKind::Rgba:
            for (int s = 0; s < 3; ++s) {
                out[s] = Sample8(pixel, s, wide);
            }
            out[3] = image.kind == PixelKind::Rgba ? Sample8(pixel, 3, wide) : 255;
            break;
        case PixelKind::Palette: {
            const size_t entry = 4 * size_t{pixel[0]};
            if (entry + 4 <= image.palette.size()) {
                std::memcpy(out, image.palette.data() + entry, 4);
            } else {
                std::memset(out, 0, 3);  // readers refuse such indices; never read past the palette
                out[3] = 255;
            }
            break;
        }
        }
        if (keyed && IsTransparentColour(image, pixel)) {
            out[3] = 0;
        }
    }
}

bool OrientPicture(Image& image, int orientation)
{
    if (orientation < 2 || orientation > 8) {
        return true;
    }
    const bool turned = orientation >= 5;
    const int32_t width = image.width;
    const int32_t height = image.height;
    Image shown;
    if (!AllocateImage(shown, turned ? height : width, turned ? width : height, image.kind, image.bitDepth)) {
        return false;
    }
    const size_t bytes = static_cast<size_t>(image.pixelBytes);
    for (int32_t v = 0; v < shown.height; ++v) {
        uint8_t* out = PictureRow(shown, v);
        for (int32_t u = 0; u < shown.width; ++u) {
            // The stored pixel shown at (u, v).
            int32_t x = u;
            int32_t y = v;
            switch (orientation) {
            case 2:
                x = width - 1 - u;
                break;
            case 3:
                x = width - 1 - u, y = height - 1 - v;
                break;
            case 4:
                y = height - 1 - v;
                break;
            case 5:
                x = v, y = u;
                break;
            case 6:
                x = v, y = height - 1 - u;
                break;
            case 7:
                x = width - 1 - v, y = height - 1 - u;
                break;
            default:
                x = width - 1 - v, y = u;
                break;
            }
            std::memcpy(out + u * bytes, PictureRow(image, y) + x * bytes, bytes);
        }
    }
    image.width = shown.width;
    image.height = shown.height;
    image.colour = std::move(shown.colour);
    image.pixels = std::move(shown.pixels);
    return true;
}

bool ConvertToBgr8(Image& image, bool lossy)
{
    if (image.kind == PixelKind::Bgr8) {
        return true;
    }
    if (!lossy && (HasTranslucentPixels(image) || image.bitDepth == 16)) {
        return false;
    }
    Image converted;
    if (!AllocateImage(converted, image.width, image.height)) {
        return false;
    }
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(image.width));
    for (int32_t y = 0; y < image.height; ++y) {
        RowAsRgba8(image, y, rgba.data());
        uint8_t* out = PictureRow(converted, y);
        for (int32_t x = 0; x < image.width; ++x) {
            out[3 * x] = rgba[4 * x + 2];
            out[3 * x + 1] = rgba[4 * x + 1];
            out[3 * x + 2] = rgba[4 * x];
        }
    }
    image.kind = PixelKind::Bgr8;
    image.bitDepth = 8;
    image.pixelBytes = 3;
    image.colour = std::move(converted.colour);
    image.pixels = PixelBlock{};
    image.palette.clear();
    image.metadata.pngTransparentColour.clear();
    // Chunks whose meaning depends on the colour type no longer apply.
    auto& chunks = image.metadata.pngChunks;
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(),
                                [](const PngChunk& chunk) {
                                    return std::strcmp(chunk.name, "sBIT") == 0 || std::strcmp(chunk.name, "bKGD") == 0;
                                }),
                 chunks.end());
    return true;
}

ImageInput InputFromBytes(const uint8_t* bytes, size_t size)
{
    ImageInput input;
    input.bytes = bytes;
    input.size = size;
    return input;
}

bool InputFromFile(FILE* file, ImageInput& input)
{
    input = ImageInput{};
    input.file = file;
    return FileSize(file, input.size);
}

size_t ReadInput(ImageInput& input, void* buffer, size_t count)
{
    if (input.progress.report != nullptr && count > kProgressChunk) {
        // A picture's rows in one read would show no progress until they are all in.
        size_t got = 0;
        while (got < count) {
            const size_t part =
                ReadInput(input, static_cast<uint8_t*>(buffer) + got, std::min(count - got, kProgressChunk));
            got += part;
            if (part == 0) {
                break;
            }
        }
        return got;
    }
    size_t got = 0;
    if (input.file != nullptr) {
        got = std::fread(buffer, 1, count, input.file);
    } else {
        const uint64_t left = input.position < input.size ? input.size - input.position : 0;
        got = static_cast<size_t>(std::min<uint64_t>(count, left));
        if (got > 0) {
            std::memcpy(buffer, input.bytes + input.position, got);
        }
    }
    input.position += got;
    if (input.progress.report != nullptr) {
        input.progress.report(input.progress.context, input.position, input.size);
    }
    return got;
}

bool SeekInput(ImageInput& input, uint64_t position)
{
    if (position > input.size) {
        return false;
    }
    if (input.file != nullptr && !SeekFile(input.file, position)) {
        return false;
    }
    input.position = position;
    return true;
}

bool ReadWholeInput(ImageInput& input, std::vector<uint8_t>& bytes)
{
    if (!SeekInput(input, 0)) {
        return false;
    }
    bytes.resize(static_cast<size_t>(input.size));
    return ReadInput(input, bytes.data(), bytes.size()) == bytes.size();
}

std::string CheckPictureSize(const ImageInput& input, int64_t width, int64_t height)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
        return "too large: " + size + " (at most " + std::to_string(kMaxImagePixels) + " pixels and " +
               std::to_string(kMaxImageSide) + " on a side)";
    }
    if (width * height > input.maxPixels) {
        return "too large: " + size + ", over the limit of " + std::to_string(input.maxPixels) +
               " pixels (--max-pixels)";
    }
    return "";
}

void ReportRows(const WriteOptions& options, int64_t rows, int64_t total)
{
    if (options.progress.report != nullptr) {
        options.progress.report(options.progress.context, static_cast<uint64_t>(rows), static_cast<uint64_t>(total));
    }
}
