// Dimensions and pixel-carrying bytes read straight from JPEG, PNG and TIFF
// headers, with every offset checked against the bytes there are.
#include "declared_size.h"

#include <algorithm>
#include <cstring>

namespace vl_dren {

namespace {

uint32_t BigEndian16(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} << 8 | bytes[1];
}

uint32_t BigEndian32(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

bool IsStartOfFrame(int marker)
{
    // SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool IsRestart(int marker)
{
    return marker >= 0xD0 && marker <= 0xD7;
}

// A TIFF's numbers in its own byte order.
struct TiffBytes {
    const uint8_t* file;
    size_t size;
    bool little;

    uint32_t Read16(uint64_t at) const
    {
        const uint8_t* b = file + at;
        return little ? uint32_t{b[0]} | uint32_t{b[1]} << 8 : BigEndian16(b);
    }
    uint32_t Read32(uint64_t at) const
    {
        const uint8_t* b = file + at;
        return little ? uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24
                      : BigEndian32(b);
    }
};

constexpr uint32_t kTiffImageWidth = 256;
constexpr uint32_t kTiffImageLength = 257;
constexpr uint32_t kTiffStripByteCounts = 279;
constexpr uint32_t kTiffTileByteCounts = 325;
constexpr uint32_t kTiffShort = 3;
constexpr uint32_t kTiffLong = 4;

}  // namespace

bool JpegDeclaredSize(const uint8_t* file, size_t size, DeclaredSize& declared)
{
    declared = DeclaredSize{};
    bool frameFound = false;
    size_t at = 2;  // past SOI
    while (at + 1 < size) {
        if (file[at] != 0xFF || file[at + 1] == 0xFF) {
            ++at;  // stray bytes between segments, or fill bytes before a marker
            continue;
        }
        const int marker = file[at + 1];
        at += 2;
        if (marker == 0xD9) {
            break;  // EOI
        }
        if (marker == 0x00 || marker == 0x01 || IsRestart(marker) || at + 2 > size) {
            continue;  // no length follows these
        }
        const size_t length = BigEndian16(file + at);
        if (IsStartOfFrame(marker) && !frameFound && at + 7 <= size) {
            declared.height = BigEndian16(file + at + 3);
            declared.width = BigEndian16(file + at + 5);
            frameFound = true;
        }
        at += length;
        if (marker == 0xDA) {
            // Entropy-coded data runs to the next marker other than a restart
            // (0xFF 0x00 is a stuffed data byte).
            const size_t start = at;
            while (at + 1 < size && !(file[at] == 0xFF && file[at + 1] != 0 && !IsRestart(file[at + 1]))) {
                ++at;
            }
            at = at + 1 < size ? at : size;
            declared.pixelDataBytes += at > start ? at - start : 0;
        }
    }
    return frameFound;
}

bool PngDeclaredSize(ImageInput& input, DeclaredSize& declared)
{
    declared = DeclaredSize{};
    uint8_t header[8 + 8 + 13];
    if (!SeekInput(input, 0) || ReadInput(input, header, sizeof header) != sizeof header ||
        std::memcmp(header + 12, "IHDR", 4) != 0) {
        SeekInput(input, 0);
        return false;
    }
    declared.width = BigEndian32(header + 16);
    declared.height = BigEndian32(header + 20);
    uint64_t at = 8;
    uint8_t chunk[8];
    while (at + 8 <= input.size && SeekInput(input, at) && ReadInput(input, chunk, sizeof chunk) == sizeof chunk) {
        const uint64_t length = BigEndian32(chunk);
        if (std::memcmp(chunk + 4, "IDAT", 4) == 0) {
            declared.pixelDataBytes += std::min<uint64_t>(length, input.size - at - 8);
        } else if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
            break;
        }
        at += 12 + length;
    }
    SeekInput(input, 0);
    return true;
}

bool TiffDeclaredSize(const uint8_t* file, size_t size, DeclaredSize& declared)
{
    declared = DeclaredSize{};
    if (size < 8 || !((file[0] == 'I' && file[1] == 'I') || (file[0] == 'M' && file[1] == 'M'))) {
        return false;
    }
    const TiffBytes tiff{file, size, file[0] == 'I'};
    if (tiff.Read16(2) != 42) {
        return false;  // BigTIFF's 64-bit layout is left to the decoder
    }
    const uint64_t directory = tiff.Read32(4);
    if (directory + 2 > size) {
        return false;
    }
    const uint64_t entries = tiff.Read16(directory);
    bool widthFound = false;
    bool heightFound = false;
    for (uint64_t i = 0; i < entries && directory + 2 + 12 * (i + 1) <= size; ++i) {
        const uint64_t entry = directory + 2 + 12 * i;
        const uint32_t tag = tiff.Read16(entry);
        const uint32_t type = tiff.Read16(entry + 2);
        const uint64_t count = tiff.Read32(entry + 4);
        const uint64_t valueSize = type == kTiffShort ? 2 : type == kTiffLong ? 4 : 0;
        if (valueSize == 0 || count == 0) {
            continue;
        }
        const uint64_t values = count * valueSize <= 4 ? entry + 8 : tiff.Read32(entry + 8);
        const auto value = [&](uint64_t index) -> uint64_t {
            const uint64_t at = values + index * valueSize;
            return at + valueSize > size ? 0 : valueSize == 2 ? tiff.Read16(at) : tiff.Read32(at);
        };
        if (tag == kTiffImageWidth) {
            declared.width = static_cast<int64_t>(value(0));
            widthFound = true;
        } else if (tag == kTiffImageLength) {
            declared.height = static_cast<int64_t>(value(0));
            heightFound = true;
        } else if (tag == kTiffStripByteCounts || tag == kTiffTileByteCounts) {
            for (uint64_t index = 0; index < count && values + index * valueSize < size; ++index) {
                declared.pixelDataBytes += value(index);
            }
        }
    }
    declared.pixelDataBytes = std::min<uint64_t>(declared.pixelDataBytes, size);
    return widthFound && heightFound;
}

std::string PngCannotFit(int64_t width, int64_t height, uint64_t rawBytes, uint64_t pixelDataBytes)
{
    if (rawBytes / kMaxDeflateRatio <= pixelDataBytes) {
        return "";
    }
    return "truncated: " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels cannot fit in the file's " + std::to_string(pixelDataBytes) + " bytes of IDAT data";
}

std::string CheckDeclaredSize(ImageInput& input, ImageFormat format, const uint8_t* file, size_t size)
{
    DeclaredSize declared;
    bool found = false;
    if (format == ImageFormat::Jpeg) {
        found = JpegDeclaredSize(file, size, declared);
    } else if (format == ImageFormat::Png) {
        ImageInput bytes = InputFromBytes(file, size);
        found = PngDeclaredSize(bytes, declared);
    } else if (format == ImageFormat::Tiff) {
        found = TiffDeclaredSize(file, size, declared);
    }
    if (!found) {
        return "";
    }
    std::string problem = CheckPictureSize(input, declared.width, declared.height);
    if (problem.empty() && format == ImageFormat::Jpeg) {
        problem = JpegCannotFit(declared.width, declared.height, declared.pixelDataBytes);
    }
    // At least a byte a pixel row, and a bit a pixel: the least any PNG holds.
    const uint64_t rawBytes = static_cast<uint64_t>(declared.height) * (static_cast<uint64_t>(declared.width) / 8 + 1);
    if (problem.empty() && format == ImageFormat::Png) {
        problem = PngCannotFit(declared.width, declared.height, rawBytes, declared.pixelDataBytes);
    }
    return problem;
}

std::string JpegCannotFit(int64_t width, int64_t height, uint64_t pixelDataBytes)
{
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kJpegPixelsPerByte * pixelDataBytes) {
        return "";
    }
    return "truncated: " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels cannot fit in the file's " + std::to_string(pixelDataBytes) + " bytes of coded pixel data";
}

}  // namespace vl_dren
