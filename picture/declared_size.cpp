// Dimensions and pixel-carrying bytes read straight from JPEG, PNG and TIFF
// headers, with every offset checked against the bytes there are.
#include "declared_size.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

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

constexpr uint32_t kTiffSubfileType = 254;
constexpr uint32_t kTiffImageWidth = 256;
constexpr uint32_t kTiffImageLength = 257;
constexpr uint32_t kTiffBitsPerSample = 258;
constexpr uint32_t kTiffSamplesPerPixel = 277;
constexpr uint32_t kTiffStripOffsets = 273;
constexpr uint32_t kTiffStripByteCounts = 279;
constexpr uint32_t kTiffPlanarConfig = 284;
constexpr uint32_t kTiffTileWidth = 322;
constexpr uint32_t kTiffTileLength = 323;
constexpr uint32_t kTiffTileOffsets = 324;
constexpr uint32_t kTiffTileByteCounts = 325;
constexpr uint32_t kTiffShort = 3;
constexpr uint32_t kTiffLong = 4;
constexpr uint64_t kTiffReducedImage = 1;  // a subfile type's bit

// The largest tile read for a picture smaller than it (16 MiB).
constexpr uint64_t kMaxTileBeyondPicture = uint64_t{1} << 24;

// Where the first directory of a classic TIFF starts.
bool FirstTiffDirectory(const uint8_t* file, size_t size, uint64_t& directory)
{
    if (size < 8 || !((file[0] == 'I' && file[1] == 'I') || (file[0] == 'M' && file[1] == 'M'))) {
        return false;
    }
    const TiffBytes tiff{file, size, file[0] == 'I'};
    directory = tiff.Read32(4);
    // BigTIFF's 64-bit layout is left to the decoder.
    return tiff.Read16(2) == 42 && directory + 2 <= size;
}

// A directory entry's values, read where they lie; 0 past the file's end.
struct TiffValues {
    const TiffBytes& tiff;
    uint64_t at;
    uint64_t valueSize;

    bool fits(uint64_t index) const { return at + index * valueSize < tiff.size; }
    uint64_t operator()(uint64_t index) const
    {
        const uint64_t where = at + index * valueSize;
        return where + valueSize > tiff.size ? 0 : valueSize == 2 ? tiff.Read16(where) : tiff.Read32(where);
    }
};

// The entries a file of its size can hold in directories that do not
// overlap: the most that are read of it, so that directories laid over one
// another cost no more than the file's size.
uint64_t TiffEntryBudget(size_t size)
{
    return size / 12 + 1;
}

// Hands each SHORT or LONG entry of the directory that lies in the file to
// take(tag, count, values), while budget lasts.
template <typename Take>
void EachTiffEntry(const TiffBytes& tiff, uint64_t directory, uint64_t& budget, Take take)
{
    const uint64_t entries = tiff.Read16(directory);
    for (uint64_t i = 0; i < entries && directory + 2 + 12 * (i + 1) <= tiff.size && budget > 0; ++i, --budget) {
        const uint64_t entry = directory + 2 + 12 * i;
        const uint32_t type = tiff.Read16(entry + 2);
        const uint64_t count = tiff.Read32(entry + 4);
        const uint64_t valueSize = type == kTiffShort ? 2 : type == kTiffLong ? 4 : 0;
        if (valueSize != 0 && count != 0) {
            const TiffValues values{tiff, count * valueSize <= 4 ? entry + 8 : tiff.Read32(entry + 8), valueSize};
            take(tiff.Read16(entry), count, values);
        }
    }
}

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
    uint64_t directory = 0;
    if (!FirstTiffDirectory(file, size, directory)) {
        return false;
    }
    bool widthFound = false;
    bool heightFound = false;
    const TiffBytes tiff{file, size, file[0] == 'I'};
    uint64_t budget = TiffEntryBudget(size);
    EachTiffEntry(tiff, directory, budget, [&](uint32_t tag, uint64_t count, const auto& value) {
        if (tag == kTiffImageWidth) {
            declared.width = static_cast<int64_t>(value(0));
            widthFound = true;
        } else if (tag == kTiffImageLength) {
            declared.height = static_cast<int64_t>(value(0));
            heightFound = true;
        } else if (tag == kTiffStripByteCounts || tag == kTiffTileByteCounts) {
            for (uint64_t index = 0; index < count && value.fits(index); ++index) {
                declared.pixelDataBytes += value(index);
            }
        }
    });
    declared.pixelDataBytes = std::min<uint64_t>(declared.pixelDataBytes, size);
    return widthFound && heightFound;
}

bool TiffPageLayout(const uint8_t* file, size_t size, TiffPages& pages)
{
    pages = TiffPages{};
    uint64_t directory = 0;
    if (!FirstTiffDirectory(file, size, directory)) {
        return false;
    }
    const TiffBytes tiff{file, size, file[0] == 'I'};
    uint64_t width = 0;
    uint64_t bits = 1;
    uint64_t samples = 1;
    uint64_t planar = 1;
    uint64_t tileWidth = 0;
    uint64_t tileLength = 0;
    uint64_t budget = TiffEntryBudget(size);
    std::set<uint64_t> seen;
    // A later directory is a page when a decoder can read it (it has a size
    // and pixel data); the walk ends at one that is not, as a decoder's does.
    for (bool first = true; directory != 0 && directory + 2 <= size && seen.insert(directory).second; first = false) {
        uint64_t subfileType = 0;
        int found = 0;  // a bit each for the size across, the size down, the pixel data
        EachTiffEntry(tiff, directory, budget, [&](uint32_t tag, uint64_t, const auto& value) {
            found |= tag == kTiffImageWidth                                ? 1
                     : tag == kTiffImageLength                             ? 2
                     : tag == kTiffStripOffsets || tag == kTiffTileOffsets ? 4
                                                                           : 0;
            if (tag == kTiffSubfileType) {
                subfileType = value(0);
            } else if (first) {
                uint64_t* field = tag == kTiffImageWidth        ? &width
                                  : tag == kTiffBitsPerSample   ? &bits
                                  : tag == kTiffSamplesPerPixel ? &samples
                                  : tag == kTiffPlanarConfig    ? &planar
                                  : tag == kTiffTileWidth       ? &tileWidth
                                  : tag == kTiffTileLength      ? &tileLength
                                                                : nullptr;
                if (field != nullptr) {
                    *field = value(0);
                }
            }
        });
        if (!first && found != 7) {
            break;
        }
        pages.laterPages += !first && (subfileType & kTiffReducedImage) == 0 ? 1 : 0;
        const uint64_t next = directory + 2 + 12 * uint64_t{tiff.Read16(directory)};
        directory = next + 4 <= size ? tiff.Read32(next) : 0;
    }
    // As a decoder counts them: a plane's samples, or every sample of a pixel.
    const uint64_t pixelBits = bits * (planar == 2 ? 1 : samples);
    pages.rowBytes = (width * pixelBits + 7) / 8;
    pages.tileBytes = (tileWidth * pixelBits + 7) / 8 * tileLength;
    return true;
}

bool TiffTileBeyondPicture(uint64_t tileBytes, uint64_t rowBytes, uint64_t height)
{
    return tileBytes > std::max(kMaxTileBeyondPicture, rowBytes * height * 4);
}

std::string TiffPagesLost(int laterPages)
{
    const std::string lost = laterPages == 1 ? "page 2" : "pages 2 to " + std::to_string(laterPages + 1);
    return "a TIFF of " + std::to_string(laterPages + 1) + " pages: only the first is scattered, so " + lost +
           " would be lost; split it into one file per page first";
}

uint64_t PngRawBytes(uint32_t width, uint32_t height, int bitDepth, int colourType, bool interlaced)
{
    const int channels = colourType == 0 || colourType == 3 ? 1
                         : colourType == 2                  ? 3
                         : colourType == 4                  ? 2
                         : colourType == 6                  ? 4
                                                            : 0;
    if (channels == 0 || bitDepth == 0 || bitDepth > 16 || (bitDepth & (bitDepth - 1)) != 0) {
        return 0;
    }
    const uint64_t pixelBits = static_cast<uint64_t>(channels) * static_cast<uint64_t>(bitDepth);
    const auto rows = [&](uint64_t across, uint64_t down) {
        return across == 0 || down == 0 ? 0 : ((across * pixelBits + 7) / 8 + 1) * down;
    };
    if (!interlaced) {
        return rows(width, height);
    }
    // The seven passes: where each starts across and down, and its steps.
    constexpr uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const auto& pass : kPasses) {
        const uint64_t across = width > pass[0] ? (width - pass[0] + pass[2] - 1) / pass[2] : 0;
        const uint64_t down = height > pass[1] ? (height - pass[1] + pass[3] - 1) / pass[3] : 0;
        total += rows(across, down);
    }
    return total;
}

bool PngTooMuchData(ImageInput& input, uint64_t rawBytes)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    std::vector<uint8_t> compressed(size_t{1} << 16);
    std::vector<uint8_t> inflated(size_t{1} << 16);
    uint64_t total = 0;
    int result = Z_OK;
    uint64_t at = 8;
    uint8_t chunk[8];
    while (result == Z_OK && total <= rawBytes && at + 8 <= input.size && SeekInput(input, at) &&
           ReadInput(input, chunk, sizeof chunk) == sizeof chunk && std::memcmp(chunk + 4, "IEND", 4) != 0) {
        const uint64_t length = BigEndian32(chunk);
        for (uint64_t left = std::memcmp(chunk + 4, "IDAT", 4) == 0 ? std::min(length, input.size - at - 8) : 0;
             left > 0 && result == Z_OK && total <= rawBytes;) {
            const size_t count = ReadInput(input, compressed.data(), std::min<uint64_t>(left, compressed.size()));
            if (count == 0) {
                break;
            }
            left -= count;
            stream.next_in = compressed.data();
            stream.avail_in = static_cast<uInt>(count);
            while (stream.avail_in > 0 && result == Z_OK && total <= rawBytes) {
                stream.next_out = inflated.data();
                stream.avail_out = static_cast<uInt>(inflated.size());
                result = inflate(&stream, Z_NO_FLUSH);
                total += inflated.size() - stream.avail_out;
            }
        }
        at += 12 + length;
    }
    inflateEnd(&stream);
    SeekInput(input, 0);
    return total > rawBytes;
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
    ImageInput bytes = InputFromBytes(file, size);
    if (format == ImageFormat::Jpeg) {
        found = JpegDeclaredSize(file, size, declared);
    } else if (format == ImageFormat::Png) {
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
    const uint64_t rows = format == ImageFormat::Png && size >= 29
                              ? PngRawBytes(static_cast<uint32_t>(declared.width),
                                            static_cast<uint32_t>(declared.height), file[24], file[25], file[28] != 0)
                              : 0;
    if (problem.empty() && rows > 0 && PngTooMuchData(bytes, rows)) {
        input.damage = "damaged PNG: IDAT: Too much image data";
        problem = input.keepDamaged ? "" : input.damage;
    }
    TiffPages pages;
    if (problem.empty() && format == ImageFormat::Tiff && TiffPageLayout(file, size, pages)) {
        problem = TiffTileBeyondPicture(pages.tileBytes, pages.rowBytes, static_cast<uint64_t>(declared.height))
                      ? kTiffDataInvalid
                  : pages.laterPages > 0 ? TiffPagesLost(pages.laterPages)
                                         : "";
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
