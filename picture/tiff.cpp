// TIFF files through libtiff, read as they are stored: strips or tiles,
// samples interleaved or in planes, 1 to 16 bits, palette, grey (either way
// round), RGB with or without alpha (associated or not, as it came), and
// JPEG-compressed YCbCr as RGB. The orientation tag is applied after reading,
// as every format's is. Other kinds libtiff knows (YCbCr without JPEG, Lab,
// floating point, ...) are read through its RGBA raster, with alpha only when
// the file has it; CMYK is refused. Written back in the input's layout,
// compression and predictor, with its descriptive tags; tiles become strips.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "codec.h"
#include "jpeg_quality.h"
#include "signatures.h"

namespace {

// The text tags kept as they came.
constexpr ttag_t kTextTags[] = {TIFFTAG_ARTIST,    TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,
                                TIFFTAG_MODEL,     TIFFTAG_SOFTWARE,         TIFFTAG_DATETIME,
                                TIFFTAG_COPYRIGHT, TIFFTAG_DOCUMENTNAME,     TIFFTAG_HOSTCOMPUTER};

// libtiff's messages, kept for the refusal instead of printed.
thread_local char tiffMessage[256];

void OnTiffError(const char*, const char* format, va_list arguments)
{
    std::vsnprintf(tiffMessage, sizeof tiffMessage, format, arguments);
}

void OnTiffWarning(const char*, const char*, va_list) {}

// ---- Reading, through the input's own reads and seeks ----

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size)
{
    return static_cast<tmsize_t>(ReadInput(*static_cast<ImageInput*>(handle), buffer, static_cast<size_t>(size)));
}

tmsize_t NoWriteProc(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto& input = *static_cast<ImageInput*>(handle);
    const uint64_t base = whence == SEEK_CUR ? input.position : whence == SEEK_END ? input.size : 0;
    const uint64_t target = base + offset;
    if (!SeekInput(input, std::min<uint64_t>(target, input.size))) {
        return static_cast<toff_t>(-1);
    }
    return target;
}

int CloseProc(thandle_t)
{
    return 0;
}

toff_t SizeProc(thandle_t handle)
{
    return static_cast<ImageInput*>(handle)->size;
}

int NoMapProc(thandle_t, void**, toff_t*)
{
    return 0;
}

void NoUnmapProc(thandle_t, void*, toff_t) {}

// Reverses the byte order of 16-bit samples: libtiff gives them in the
// machine's order, the picture holds them big-endian.
void SwapSamples(uint8_t* row, size_t bytes)
{
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        std::swap(row[i], row[i + 1]);
    }
}

std::string Reason(const char* what)
{
    return tiffMessage[0] != '\0' ? std::string(what) + ": " + tiffMessage : std::string(what);
}

// What the reader needs of a file's first directory.
struct Layout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samples = 1;
    uint16_t bits = 1;
    uint16_t photometric = 0;
    bool photometricGiven = false;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    bool tiled = false;
};

Layout LayoutOf(TIFF* tiff)
{
    Layout layout;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &layout.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &layout.extraCount, &layout.extra);
    layout.photometricGiven = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric) != 0;
    layout.tiled = TIFFIsTiled(tiff) != 0;
    return layout;
}

bool HasAlphaSample(const Layout& layout)
{
    return layout.extraCount == 1 && layout.extra != nullptr && layout.extra[0] != EXTRASAMPLE_UNSPECIFIED;
}

// The kind a layout is read into as stored; false when it goes through
// libtiff's RGBA raster instead.
bool StoredKind(const Layout& layout, PixelKind& kind)
{
    if (layout.format != SAMPLEFORMAT_UINT || !layout.photometricGiven) {
        return false;
    }
    const bool alpha = HasAlphaSample(layout);
    const bool whole = layout.bits == 8 || layout.bits == 16;
    const bool packed = layout.bits == 1 || layout.bits == 2 || layout.bits == 4 || layout.bits == 8;
    switch (layout.photometric) {
    case PHOTOMETRIC_PALETTE:
        kind = PixelKind::Palette;
        return layout.samples == 1 && packed;
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        kind = layout.samples == 1 ? PixelKind::Grey : PixelKind::GreyAlpha;
        return layout.samples == 1 ? packed || layout.bits == 16 : layout.samples == 2 && alpha && whole;
    case PHOTOMETRIC_RGB:
        kind = layout.samples == 4 ? PixelKind::Rgba : PixelKind::Rgb;
        return (layout.samples == 3 || (layout.samples == 4 && alpha)) && whole;
    case PHOTOMETRIC_YCBCR:
        // libtiff's JPEG codec turns it into RGB.
        kind = PixelKind::Rgb;
        return layout.compression == COMPRESSION_JPEG && layout.samples == 3 && layout.bits == 8 &&
               layout.planar == PLANARCONFIG_CONTIG;
    default:
        return false;
    }
}

// Reads the samples as stored, strips or tiles alike: each plane (every
// sample when they are interleaved, one sample a plane otherwise) a whole
// row at a time, handed to put(y, plane, row).
template <typename Put>
bool ReadPlanes(TIFF* tiff, const Layout& layout, Put put)
{
    const int planes = layout.planar == PLANARCONFIG_SEPARATE ? layout.samples : 1;
    const size_t rowBytes = static_cast<size_t>(TIFFScanlineSize(tiff));
    if (rowBytes == 0) {
        return false;
    }
    if (!layout.tiled) {
        std::vector<uint8_t> row(rowBytes);
        for (int plane = 0; plane < planes; ++plane) {
            for (uint32_t y = 0; y < layout.height; ++y) {
                if (TIFFReadScanline(tiff, row.data(), y, static_cast<uint16_t>(plane)) < 0) {
                    return false;
                }
                put(y, plane, row.data());
            }
        }
        return true;
    }
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
    const size_t tileRowBytes = static_cast<size_t>(TIFFTileRowSize(tiff));
    const size_t tileBytes = static_cast<size_t>(TIFFTileSize(tiff));
    if (tileWidth == 0 || tileLength == 0 || tileRowBytes == 0 || tileBytes < tileRowBytes * tileLength) {
        return false;
    }
    std::vector<uint8_t> tile(tileBytes);
    std::vector<uint8_t> band(rowBytes * tileLength);
    for (int plane = 0; plane < planes; ++plane) {
        for (uint32_t top = 0; top < layout.height; top += tileLength) {
            const uint32_t rows = std::min(tileLength, layout.height - top);
            for (uint32_t left = 0; left < layout.width; left += tileWidth) {
                if (TIFFReadTile(tiff, tile.data(), left, top, 0, static_cast<uint16_t>(plane)) < 0) {
                    return false;
                }
                // Tiles are 16 pixels wide or a multiple: a tile's column starts on a byte.
                const size_t at = left / tileWidth * tileRowBytes;
                const size_t count = std::min(tileRowBytes, rowBytes - at);
                for (uint32_t r = 0; r < rows; ++r) {
                    std::memcpy(band.data() + r * rowBytes + at, tile.data() + r * tileRowBytes, count);
                }
            }
            for (uint32_t r = 0; r < rows; ++r) {
                put(top + r, plane, band.data() + r * rowBytes);
            }
        }
    }
    return true;
}

// Reads the samples into the picture as stored; the reason, or empty.
std::string ReadStored(TIFF* tiff, const Layout& layout, Image& image)
{
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samples > 1;
    const size_t sampleBytes = layout.bits == 16 ? 2 : 1;
    const size_t pixelBytes = static_cast<size_t>(image.pixelBytes);
    const size_t pictureRowBytes = static_cast<size_t>(PictureRowBytes(image));
    const int bits = layout.bits;
    const bool read = ReadPlanes(tiff, layout, [&](uint32_t y, int plane, const uint8_t* stored) {
        uint8_t* out = PictureRow(image, static_cast<int32_t>(y));
        if (bits < 8) {
            const unsigned mask = (1u << bits) - 1;
            for (uint32_t x = 0; x < layout.width; ++x) {
                const size_t bit = size_t{x} * bits;
                out[x] = static_cast<uint8_t>((stored[bit / 8] >> (8 - bits - bit % 8)) & mask);
            }
        } else if (!separate) {
            std::memcpy(out, stored, pictureRowBytes);
        } else {
            for (uint32_t x = 0; x < layout.width; ++x) {
                std::memcpy(out + x * pixelBytes + size_t(plane) * sampleBytes, stored + x * sampleBytes, sampleBytes);
            }
        }
    });
    if (!read) {
        return Reason("truncated or invalid TIFF data");
    }
    const bool whiteIsZero = layout.photometric == PHOTOMETRIC_MINISWHITE;
    for (uint32_t y = 0; y < layout.height; ++y) {
        uint8_t* row = PictureRow(image, static_cast<int32_t>(y));
        if (bits == 16) {
            SwapSamples(row, pictureRowBytes);  // held big-endian
        }
        if (whiteIsZero) {
            // Held with black as 0, as every grey picture is.
            const unsigned top = bits >= 8 ? 255 : (1u << bits) - 1;
            for (size_t at = 0; at < pictureRowBytes; at += pixelBytes) {
                for (size_t b = 0; b < sampleBytes; ++b) {
                    row[at + b] = static_cast<uint8_t>(top - row[at + b]);
                }
            }
        }
    }
    if (image.kind == PixelKind::Palette) {
        uint16_t* red = nullptr;
        uint16_t* green = nullptr;
        uint16_t* blue = nullptr;
        if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
            return "invalid TIFF: a palette picture without a colour map";
        }
        const size_t entries = size_t{1} << bits;
        // The high byte: exact for maps made by 257 times or 256 times the level.
        auto level = [](uint16_t value) { return static_cast<uint8_t>(value >> 8); };
        image.palette.resize(4 * entries);
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t entry[4] = {level(red[i]), level(green[i]), level(blue[i]), 255};
            std::memcpy(image.palette.data() + 4 * i, entry, 4);
        }
    }
    image.metadata.tiffAssociatedAlpha = HasAlphaSample(layout) && layout.extra[0] == EXTRASAMPLE_ASSOCALPHA;
    return "";
}

// Through libtiff's RGBA raster, one 32-bit word a pixel with red in the low
// byte: on a little-endian machine the bytes red, green, blue, alpha. The
// raster is asked for in the file's own orientation, so that it holds the
// rows as stored and the orientation is applied with every other format's.
std::string ReadThroughRaster(TIFF* tiff, const Layout& layout, uint16_t orientation, Image& image)
{
    if (!TIFFReadRGBAImageOriented(tiff, layout.width, layout.height, reinterpret_cast<uint32_t*>(image.pixels.data()),
                                   orientation, 0)) {
        return Reason("unsupported or invalid TIFF");
    }
    if (!HasAlphaSample(layout)) {
        // An opaque picture stays without alpha: the fourth byte goes.
        const size_t pixels = size_t{layout.width} * layout.height;
        uint8_t* bytes = image.pixels.data();
        for (size_t i = 0; i < pixels; ++i) {
            std::memmove(bytes + 3 * i, bytes + 4 * i, 3);
        }
        image.kind = PixelKind::Rgb;
        image.pixelBytes = 3;
    }
    return "";
}

// The quality of JPEG-compressed data, from the shared tables or else the
// first strip's or tile's own.
int JpegDataQuality(TIFF* tiff)
{
    int width = 0;
    int height = 0;
    int quality = 0;
    uint32_t count = 0;
    void* tables = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &count, &tables) && tables != nullptr) {
        JpegSizeAndQuality(static_cast<const uint8_t*>(tables), count, width, height, quality);
    }
    if (quality == 0) {
        std::vector<uint8_t> raw(static_cast<size_t>(
            std::min<uint64_t>(TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff), uint64_t{1} << 24)));
        const tmsize_t got = TIFFIsTiled(tiff)
                                 ? TIFFReadRawTile(tiff, 0, raw.data(), static_cast<tmsize_t>(raw.size()))
                                 : TIFFReadRawStrip(tiff, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
        if (got > 0) {
            JpegSizeAndQuality(raw.data(), static_cast<size_t>(got), width, height, quality);
        }
    }
    return quality;
}

void KeepTags(TIFF* tiff, Metadata& metadata)
{
    float xResolution = 0;
    float yResolution = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xResolution) &&
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yResolution)) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        const double perMetre = unit == RESUNIT_CENTIMETER ? 100.0 : unit == RESUNIT_INCH ? 1 / 0.0254 : 0;
        if (xResolution > 0 && yResolution > 0 && xResolution < 1e9 && yResolution < 1e9) {
            metadata.tiffResolutionUnit = unit;
            metadata.tiffResolution[0] = xResolution;
            metadata.tiffResolution[1] = yResolution;
            if (xResolution * perMetre < 2e9 && yResolution * perMetre < 2e9) {
                metadata.xPixelsPerMetre = static_cast<int32_t>(xResolution * perMetre + 0.5);
                metadata.yPixelsPerMetre = static_cast<int32_t>(yResolution * perMetre + 0.5);
            }
        }
    }
    uint32_t length = 0;
    void* data = nullptr;
    auto bytes = [&](ttag_t tag, std::vector<uint8_t>& into) {
        if (TIFFGetField(tiff, tag, &length, &data) && data != nullptr) {
            into.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
        }
    };
    bytes(TIFFTAG_ICCPROFILE, metadata.iccProfile);
    bytes(TIFFTAG_XMLPACKET, metadata.xmp);
    bytes(TIFFTAG_RICHTIFFIPTC, metadata.iptc);
    for (ttag_t tag : kTextTags) {
        char* text = nullptr;
        if (TIFFGetField(tiff, tag, &text) && text != nullptr) {
            metadata.tiffText.emplace_back(static_cast<int>(tag), text);
        }
    }
    float* values = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_PRIMARYCHROMATICITIES, &values) && values != nullptr) {
        metadata.tiffChromaticities.assign(values, values + 6);
    }
    if (TIFFGetField(tiff, TIFFTAG_WHITEPOINT, &values) && values != nullptr) {
        metadata.tiffWhitePoint.assign(values, values + 2);
    }
    uint16_t predictor = PREDICTOR_NONE;
    if (TIFFGetField(tiff, TIFFTAG_PREDICTOR, &predictor)) {
        metadata.tiffPredictor = predictor;
    }
}

std::string ReadTiff(ImageInput& input, Image& image)
{
    tiffMessage[0] = '\0';
    TIFFSetErrorHandler(OnTiffError);
    TIFFSetWarningHandler(OnTiffWarning);
    TIFF* tiff = TIFFClientOpen("input", "rm", &input, ReadProc, NoWriteProc, SeekProc, CloseProc, SizeProc, NoMapProc,
                                NoUnmapProc);
    if (tiff == nullptr) {
        return Reason("invalid TIFF");
    }
    const Layout layout = LayoutOf(tiff);
    std::string problem =
        layout.width == 0 || layout.height == 0 ? "invalid TIFF: no pixels"
        : layout.photometric == PHOTOMETRIC_SEPARATED
            ? "CMYK TIFF is not supported (its colours need the printer's profile); convert it to RGB "
              "first"
            : CheckPictureSize(input, layout.width, layout.height);
    if (!problem.empty()) {
        TIFFClose(tiff);
        return problem;
    }
    PixelKind kind = PixelKind::Rgba;
    const bool stored = StoredKind(layout, kind);
    if (stored && layout.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    if (!AllocateImage(image, static_cast<int32_t>(layout.width), static_cast<int32_t>(layout.height),
                       stored ? kind : PixelKind::Rgba, stored ? layout.bits : 8)) {
        TIFFClose(tiff);
        return "not enough memory for " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
               " pixels";
    }
    problem = stored ? ReadStored(tiff, layout, image) : ReadThroughRaster(tiff, layout, orientation, image);
    if (problem.empty()) {
        image.metadata.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
        image.metadata.tiffCompression = layout.compression;
        image.metadata.tiffPhotometric = layout.photometric;
        uint16_t horizontal = 2;
        uint16_t vertical = 2;
        if (layout.photometric == PHOTOMETRIC_YCBCR &&
            TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical)) {
            image.metadata.jpegSampling = {{horizontal, vertical}, {1, 1}, {1, 1}};
        }
        if (layout.compression == COMPRESSION_JPEG) {
            image.metadata.tiffJpegQuality = JpegDataQuality(tiff);
            image.metadata.lossy = true;
        }
        KeepTags(tiff, image.metadata);
    }
    TIFFClose(tiff);
    return problem;
}

// ---- Writing, into memory: a TIFF is finished by going back to its start,
// which a pipe cannot do ----

struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto& file = *static_cast<MemoryFile*>(handle);
    const uint64_t left = file.position < file.bytes.size() ? file.bytes.size() - file.position : 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left, static_cast<uint64_t>(size)));
    std::memcpy(buffer, file.bytes.data() + file.position, count);
    file.position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t MemoryWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    auto& file = *static_cast<MemoryFile*>(handle);
    const size_t end = static_cast<size_t>(file.position) + static_cast<size_t>(size);
    if (end > file.bytes.size()) {
        file.bytes.resize(end);
    }
    std::memcpy(file.bytes.data() + file.position, buffer, static_cast<size_t>(size));
    file.position = end;
    return size;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence)
{
    auto& file = *static_cast<MemoryFile*>(handle);
    const uint64_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? file.bytes.size() : 0;
    file.position = base + offset;
    return file.position;
}

toff_t MemorySize(thandle_t handle)
{
    return static_cast<MemoryFile*>(handle)->bytes.size();
}

// The compression written: the input's where libtiff writes it for the
// layout written, otherwise none, libtiff's own default.
uint16_t CompressionFor(const Image& image, int bits, int samples, bool palette)
{
    const int compression = image.metadata.tiffCompression;
    switch (compression) {
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
        return static_cast<uint16_t>(compression);
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return bits == 1 && samples == 1 && !palette ? static_cast<uint16_t>(compression) : COMPRESSION_NONE;
    case COMPRESSION_JPEG:
        return bits == 8 && (samples == 1 || samples == 3) && !palette ? COMPRESSION_JPEG : COMPRESSION_NONE;
    default:
        return COMPRESSION_NONE;
    }
}

void WriteTags(TIFF* tiff, const Metadata& metadata)
{
    if (metadata.tiffResolutionUnit != 0) {
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, static_cast<uint16_t>(metadata.tiffResolutionUnit));
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, metadata.tiffResolution[0]);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, metadata.tiffResolution[1]);
    } else if (metadata.xPixelsPerMetre > 0 && metadata.yPixelsPerMetre > 0) {
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(metadata.xPixelsPerMetre / 100.0));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(metadata.yPixelsPerMetre / 100.0));
    }
    auto bytes = [&](ttag_t tag, const std::vector<uint8_t>& data) {
        if (!data.empty()) {
            TIFFSetField(tiff, tag, static_cast<uint32_t>(data.size()), data.data());
        }
    };
    bytes(TIFFTAG_ICCPROFILE, metadata.iccProfile);
    bytes(TIFFTAG_XMLPACKET, metadata.xmp);
    bytes(TIFFTAG_RICHTIFFIPTC, metadata.iptc);
    for (const auto& text : metadata.tiffText) {
        TIFFSetField(tiff, static_cast<ttag_t>(text.first), text.second.c_str());
    }
    if (metadata.tiffChromaticities.size() == 6) {
        TIFFSetField(tiff, TIFFTAG_PRIMARYCHROMATICITIES, metadata.tiffChromaticities.data());
    }
    if (metadata.tiffWhitePoint.size() == 2) {
        TIFFSetField(tiff, TIFFTAG_WHITEPOINT, metadata.tiffWhitePoint.data());
    }
}

// Packs one byte a pixel into bits a pixel, first pixel in the high bits.
void Pack(const uint8_t* levels, int32_t width, int bits, uint8_t* out)
{
    std::memset(out, 0, (size_t(width) * size_t(bits) + 7) / 8);
    for (int32_t x = 0; x < width; ++x) {
        const size_t bit = size_t(x) * size_t(bits);
        out[bit / 8] |= static_cast<uint8_t>((levels[x] & ((1u << bits) - 1)) << (8 - bits - bit % 8));
    }
}

std::string WriteTiff(FILE* file, const Image& image, const WriteOptions& options)
{
    tiffMessage[0] = '\0';
    TIFFSetErrorHandler(OnTiffError);
    TIFFSetWarningHandler(OnTiffWarning);
    MemoryFile memory;
    TIFF* tiff = TIFFClientOpen("output", "w", &memory, MemoryRead, MemoryWrite, MemorySeek, CloseProc, MemorySize,
                                NoMapProc, NoUnmapProc);
    if (tiff == nullptr) {
        return Reason("TIFF write failed");
    }
    const Metadata& metadata = image.metadata;
    const size_t entries = image.palette.size() / 4;
    // The picture's own layout where TIFF holds it: a palette stays a palette
    // unless some colour is see-through, which TIFF's colour map cannot say.
    const bool palette = image.kind == PixelKind::Palette && !HasAlpha(image) && entries <= 256;
    const int paletteBits = entries <= (1u << image.bitDepth) ? image.bitDepth : 8;
    const bool alpha = HasAlpha(image) && metadata.pngTransparentColour.empty() && !palette;
    const bool grey = IsGrey(image);
    const int samples = palette ? 1 : grey ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
    const bool packed = palette || (image.kind == PixelKind::Grey && image.bitDepth < 8);
    const int bits = palette ? paletteBits : packed ? image.bitDepth : image.bitDepth == 16 ? 16 : 8;
    const uint16_t compression = CompressionFor(image, bits, samples, palette);
    const bool whiteIsZero = grey && metadata.tiffPhotometric == PHOTOMETRIC_MINISWHITE;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(samples));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    // JPEG-compressed colour as YCbCr, unless the input held it as RGB.
    const bool jpegColour =
        compression == COMPRESSION_JPEG && samples == 3 && metadata.tiffPhotometric != PHOTOMETRIC_RGB;
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 palette       ? PHOTOMETRIC_PALETTE
                 : jpegColour  ? PHOTOMETRIC_YCBCR
                 : whiteIsZero ? PHOTOMETRIC_MINISWHITE
                 : grey        ? PHOTOMETRIC_MINISBLACK
                               : PHOTOMETRIC_RGB);
    uint32_t rowsPerStrip = TIFFDefaultStripSize(tiff, 0);
    if (compression == COMPRESSION_JPEG) {
        const int quality = options.quality > 0            ? options.quality
                            : metadata.tiffJpegQuality > 0 ? metadata.tiffJpegQuality
                                                           : kDefaultLossyQuality;
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, quality);
        uint16_t vertical = 2;
        if (jpegColour) {
            const auto& sampling = metadata.jpegSampling;
            const uint16_t horizontal = sampling.size() == 3 ? static_cast<uint16_t>(sampling[0].first) : 2;
            vertical = sampling.size() == 3 ? static_cast<uint16_t>(sampling[0].second) : 2;
            TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, horizontal, vertical);
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        const uint32_t blockRows = 8u * vertical;
        rowsPerStrip = (rowsPerStrip + blockRows - 1) / blockRows * blockRows;  // whole rows of blocks
    }
    if ((compression == COMPRESSION_LZW || compression == COMPRESSION_DEFLATE ||
         compression == COMPRESSION_ADOBE_DEFLATE) &&
        metadata.tiffPredictor == PREDICTOR_HORIZONTAL && bits >= 8) {
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    if (alpha) {
        const uint16_t kind = metadata.tiffAssociatedAlpha ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (palette) {
        std::vector<uint16_t> map(3 * (size_t{1} << bits), 0);
        const size_t size = size_t{1} << bits;
        for (size_t i = 0; i < entries; ++i) {
            for (size_t c = 0; c < 3; ++c) {
                map[c * size + i] = static_cast<uint16_t>(image.palette[4 * i + c] * 257);
            }
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + size, map.data() + 2 * size);
    }
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    WriteTags(tiff, metadata);
    const bool direct = !packed && image.kind != PixelKind::Bgr8 && image.kind != PixelKind::Palette &&
                        metadata.pngTransparentColour.empty() && image.bitDepth >= 8;
    const size_t rowBytes = (static_cast<size_t>(image.width) * static_cast<size_t>(samples) * bits + 7) / 8;
    std::vector<uint8_t> row(std::max(rowBytes, 4 * static_cast<size_t>(image.width)));
    std::string problem;
    for (int32_t y = 0; y < image.height && problem.empty(); ++y) {
        if (packed) {
            std::vector<uint8_t> levels(PictureRow(image, y), PictureRow(image, y) + image.width);
            if (whiteIsZero) {
                for (uint8_t& level : levels) {
                    level = static_cast<uint8_t>((1u << bits) - 1 - level);
                }
            }
            Pack(levels.data(), image.width, bits, row.data());
        } else if (direct) {
            std::memcpy(row.data(), PictureRow(image, y), rowBytes);
            if (whiteIsZero) {
                const size_t step = static_cast<size_t>(image.pixelBytes);
                const size_t sampleBytes = bits / 8;
                for (size_t at = 0; at < rowBytes; at += step) {
                    for (size_t b = 0; b < sampleBytes; ++b) {
                        row[at + b] = static_cast<uint8_t>(255 - row[at + b]);
                    }
                }
            }
            if (bits == 16) {
                SwapSamples(row.data(), rowBytes);
            }
        } else {
            RowAsRgba8(image, y, row.data());
            for (int32_t x = 0; x < image.width; ++x) {
                const uint8_t* rgba = row.data() + 4 * size_t(x);
                uint8_t pixel[4] = {rgba[0], rgba[1], rgba[2], rgba[3]};
                if (grey) {
                    pixel[1] = rgba[3];
                }
                std::memmove(row.data() + size_t(x) * samples, pixel, static_cast<size_t>(samples));
            }
        }
        if (TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) < 0) {
            problem = Reason("TIFF write failed");
        }
        if (y % 64 == 63) {
            ReportRows(options, y + 1, image.height);
        }
    }
    TIFFClose(tiff);
    if (!problem.empty()) {
        return problem;
    }
    if (std::fwrite(memory.bytes.data(), 1, memory.bytes.size(), file) != memory.bytes.size()) {
        return "write failed";
    }
    ReportRows(options, image.height, image.height);
    return "";
}

}  // namespace

const FormatCodec kTiffCodec{ImageFormat::Tiff, kTiffName, kTiffExtensions, IsTiffSignature, ReadTiff, WriteTiff};
