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
#include <any>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec.h"
#include "codec_libraries.h"
#include "declared_size.h"
#include "formats.h"
#include "jpeg_quality.h"
#include "metadata_pictures.h"
#include "system_calls.h"
#include "threads.h"

namespace vl_dren {

namespace {

// What a TIFF read keeps for a TIFF written from it: its compression scheme,
// whether its alpha was associated (premultiplied), how it stored colour
// (grey with white as 0 is held with black as 0, as every grey is), its
// predictor, the quality and YCbCr subsampling of JPEG-compressed data, its
// resolution in its own unit, and its descriptive tags. All as the picture
// is shown once it is turned upright.
struct TiffRecord {
    int compression = 0;
    bool associatedAlpha = false;
    int photometric = -1;
    int predictor = PREDICTOR_NONE;
    int jpegQuality = 0;
    uint16_t subsampling[2] = {2, 2};
    uint16_t resolutionUnit = 0;  // 0: none given
    float resolution[2] = {};
    std::vector<std::pair<ttag_t, std::string>> text;
    std::vector<float> chromaticities;  // six values, or none
    std::vector<float> whitePoint;      // two values, or none
};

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

// Warnings while the pixels are decoded are libtiff's complaints about
// their data (a strip cut short, bad codes); the first is kept, and decides
// the read. Those about the directory's tags are not about the pixels.
thread_local bool tiffDecoding;
thread_local char tiffComplaint[256];

void OnTiffWarning(const char*, const char* format, va_list arguments)
{
    if (tiffDecoding && tiffComplaint[0] == '\0') {
        std::vsnprintf(tiffComplaint, sizeof tiffComplaint, format, arguments);
    }
}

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

// An input already in memory is handed to libtiff as its mapping, which
// spares it a copy of each strip. A file is read through calls, never mapped:
// bytes that another program cuts off while they are read would raise SIGBUS
// in a mapping, where a read returns short and the picture is truncated.
int MapProc(thandle_t handle, void** base, toff_t* size)
{
    const auto& input = *static_cast<ImageInput*>(handle);
    if (input.bytes == nullptr) {
        return 0;
    }
    *base = const_cast<uint8_t*>(input.bytes);
    *size = input.size;
    return 1;
}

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
    Tiff().TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    Tiff().TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
    Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.format);
    Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &layout.compression);
    Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &layout.extraCount, &layout.extra);
    layout.photometricGiven = Tiff().TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric) != 0;
    layout.tiled = Tiff().TIFFIsTiled(tiff) != 0;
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
    const size_t rowBytes = static_cast<size_t>(Tiff().TIFFScanlineSize(tiff));
    if (rowBytes == 0) {
        return false;
    }
    if (!layout.tiled) {
        std::vector<uint8_t> row(rowBytes);
        for (int plane = 0; plane < planes; ++plane) {
            for (uint32_t y = 0; y < layout.height; ++y) {
                if (Tiff().TIFFReadScanline(tiff, row.data(), y, static_cast<uint16_t>(plane)) < 0) {
                    return false;
                }
                if (!put(y, plane, row.data())) {
                    return false;
                }
            }
        }
        return true;
    }
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    Tiff().TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    Tiff().TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
    const size_t tileRowBytes = static_cast<size_t>(Tiff().TIFFTileRowSize(tiff));
    const size_t tileBytes = static_cast<size_t>(Tiff().TIFFTileSize(tiff));
    if (tileWidth == 0 || tileLength == 0 || tileRowBytes == 0 || tileBytes < tileRowBytes * tileLength) {
        return false;
    }
    // A tile may reach past the picture's edges, but one far larger than the
    // whole picture is a damaged header, not memory to hand out.
    const size_t bandRows = std::min<size_t>(tileLength, layout.height);
    if (TiffTileBeyondPicture(tileBytes, rowBytes, layout.height)) {
        return false;
    }
    std::vector<uint8_t> tile(tileBytes);
    std::vector<uint8_t> band(rowBytes * bandRows);
    for (int plane = 0; plane < planes; ++plane) {
        for (uint32_t top = 0; top < layout.height; top += tileLength) {
            const uint32_t rows = std::min(tileLength, layout.height - top);
            for (uint32_t left = 0; left < layout.width; left += tileWidth) {
                if (Tiff().TIFFReadTile(tiff, tile.data(), left, top, 0, static_cast<uint16_t>(plane)) < 0) {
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
                if (!put(top + r, plane, band.data() + r * rowBytes)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Whether ReadStored fills the rows one by one, top first: when all of a
// row's samples are in one plane, and not through libtiff's JPEG codec,
// whose quality is read from the data after the rows.
bool TellsStoredRows(const Layout& layout)
{
    return !(layout.planar == PLANARCONFIG_SEPARATE && layout.samples > 1) && layout.compression != COMPRESSION_JPEG;
}

// Reads the samples into the picture as stored; the reason, or empty. The
// rows are told as they are complete where TellsStoredRows, until a tell
// stops the read.
std::string ReadStored(TIFF* tiff, const Layout& layout, const RowHandoff& told, const bool& stopped, Image& image)
{
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samples > 1;
    const size_t sampleBytes = layout.bits == 16 ? 2 : 1;
    const size_t pixelBytes = static_cast<size_t>(image.pixelBytes);
    const size_t pictureRowBytes = static_cast<size_t>(PictureRowBytes(image));
    const int bits = layout.bits;
    const bool whiteIsZero = layout.photometric == PHOTOMETRIC_MINISWHITE;
    auto finishRow = [&](uint32_t y) {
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
    };
    const bool tellRows = TellsStoredRows(layout);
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
        if (!separate) {
            finishRow(y);
        }
        if (tellRows) {
            TellRows(told, y + 1);
        }
        return !stopped;
    });
    if (stopped) {
        return kReadStopped;
    }
    if (!read) {
        return Reason(kTiffDataInvalid);
    }
    for (uint32_t y = 0; y < layout.height && separate; ++y) {
        finishRow(y);
    }
    if (image.kind == PixelKind::Palette) {
        uint16_t* red = nullptr;
        uint16_t* green = nullptr;
        uint16_t* blue = nullptr;
        if (!Tiff().TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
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
    return "";
}

// Through libtiff's RGBA raster, one 32-bit word a pixel with red in the low
// byte: on a little-endian machine the bytes red, green, blue, alpha. The
// raster is asked for in the file's own orientation, so that it holds the
// rows as stored and the orientation is applied with every other format's.
std::string ReadThroughRaster(TIFF* tiff, const Layout& layout, uint16_t orientation, Image& image)
{
    if (!Tiff().TIFFReadRGBAImageOriented(tiff, layout.width, layout.height,
                                          reinterpret_cast<uint32_t*>(image.pixels.data()), orientation, 0)) {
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
    if (Tiff().TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &count, &tables) && tables != nullptr) {
        JpegSizeAndQuality(static_cast<const uint8_t*>(tables), count, width, height, quality);
    }
    if (quality == 0) {
        std::vector<uint8_t> raw(static_cast<size_t>(std::min<uint64_t>(
            Tiff().TIFFIsTiled(tiff) ? Tiff().TIFFTileSize64(tiff) : Tiff().TIFFStripSize64(tiff), uint64_t{1} << 24)));
        const tmsize_t got = Tiff().TIFFIsTiled(tiff)
                                 ? Tiff().TIFFReadRawTile(tiff, 0, raw.data(), static_cast<tmsize_t>(raw.size()))
                                 : Tiff().TIFFReadRawStrip(tiff, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
        if (got > 0) {
            JpegSizeAndQuality(raw.data(), static_cast<size_t>(got), width, height, quality);
        }
    }
    return quality;
}

void KeepTags(TIFF* tiff, Metadata& metadata, TiffRecord& record)
{
    float xResolution = 0;
    float yResolution = 0;
    uint16_t unit = RESUNIT_INCH;
    if (Tiff().TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xResolution) &&
        Tiff().TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yResolution)) {
        Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        const double perMetre = unit == RESUNIT_CENTIMETER ? 100.0 : unit == RESUNIT_INCH ? 1 / 0.0254 : 0;
        if (xResolution > 0 && yResolution > 0 && xResolution < 1e9 && yResolution < 1e9) {
            record.resolutionUnit = unit;
            record.resolution[0] = xResolution;
            record.resolution[1] = yResolution;
            if (xResolution * perMetre < 2e9 && yResolution * perMetre < 2e9) {
                metadata.xPixelsPerMetre = static_cast<int32_t>(xResolution * perMetre + 0.5);
                metadata.yPixelsPerMetre = static_cast<int32_t>(yResolution * perMetre + 0.5);
            }
        }
    }
    uint32_t length = 0;
    void* data = nullptr;
    auto bytes = [&](ttag_t tag, std::vector<uint8_t>& into) {
        if (Tiff().TIFFGetField(tiff, tag, &length, &data) && data != nullptr) {
            into.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
        }
    };
    bytes(TIFFTAG_ICCPROFILE, metadata.iccProfile);
    bytes(TIFFTAG_XMLPACKET, metadata.xmp);
    bytes(TIFFTAG_RICHTIFFIPTC, metadata.iptc);
    for (ttag_t tag : kTextTags) {
        char* text = nullptr;
        if (Tiff().TIFFGetField(tiff, tag, &text) && text != nullptr) {
            std::vector<uint8_t> bytes(text, text + std::strlen(text));
            BlankPictures(bytes);  // one coded in the text
            record.text.emplace_back(tag, std::string(bytes.begin(), bytes.end()));
        }
    }
    float* values = nullptr;
    if (Tiff().TIFFGetField(tiff, TIFFTAG_PRIMARYCHROMATICITIES, &values) && values != nullptr) {
        record.chromaticities.assign(values, values + 6);
    }
    if (Tiff().TIFFGetField(tiff, TIFFTAG_WHITEPOINT, &values) && values != nullptr) {
        record.whitePoint.assign(values, values + 2);
    }
    uint16_t predictor = PREDICTOR_NONE;
    if (Tiff().TIFFGetField(tiff, TIFFTAG_PREDICTOR, &predictor)) {
        record.predictor = predictor;
    }
}

// The pages after the current one that are pictures of their own, not
// reduced-resolution copies (thumbnails) of another.
int LaterPages(TIFF* tiff)
{
    int pages = 0;
    while (Tiff().TIFFReadDirectory(tiff)) {
        uint32_t subfileType = 0;
        Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_SUBFILETYPE, &subfileType);
        pages += (subfileType & FILETYPE_REDUCEDIMAGE) == 0 ? 1 : 0;
    }
    return pages;
}

// A TIFF's first page after its tags: its samples, then a look at what
// follows it.
struct TiffReading final : RowsToRead {
    TiffReading(ImageInput& input, Image& image) : input(input), image(image) {}
    TiffReading(const TiffReading&) = delete;
    TiffReading& operator=(const TiffReading&) = delete;
    ~TiffReading() override
    {
        if (tiff != nullptr) {
            Tiff().TIFFClose(tiff);
        }
    }
    std::string Read(const RowHandoff& told) override;

    ImageInput& input;
    Image& image;
    TIFF* tiff = nullptr;
    Layout layout;
    bool stored = false;
    uint16_t orientation = ORIENTATION_TOPLEFT;
};

std::string ReadTiffHeader(ImageInput& input, Image& image, std::unique_ptr<RowsToRead>& rows)
{
    if (!Tiff().problem.empty()) {
        return "cannot read TIFF: " + Tiff().problem;
    }
    tiffMessage[0] = '\0';
    tiffComplaint[0] = '\0';
    tiffDecoding = false;
    Tiff().TIFFSetErrorHandler(OnTiffError);
    Tiff().TIFFSetWarningHandler(OnTiffWarning);
    auto reading = std::make_unique<TiffReading>(input, image);
    reading->tiff = Tiff().TIFFClientOpen("input", "r", &input, ReadProc, NoWriteProc, SeekProc, CloseProc, SizeProc,
                                          MapProc, NoUnmapProc);
    TIFF* tiff = reading->tiff;
    if (tiff == nullptr) {
        return Reason("invalid TIFF");
    }
    const Layout& layout = reading->layout = LayoutOf(tiff);
    PixelKind kind = PixelKind::Rgba;
    const bool stored = reading->stored = StoredKind(layout, kind);
    // Rows are told in order where they are read as stored.
    const PictureHold hold{stored ? int64_t{layout.samples} * (layout.bits == 16 ? 2 : 1) : 4,
                           stored && TellsStoredRows(layout) && kind != PixelKind::Palette, 0};
    std::string problem = layout.width == 0 || layout.height == 0 ? "invalid TIFF: no pixels"
                          : layout.photometric == PHOTOMETRIC_SEPARATED
                              ? CmykRefusal(FormatName(ImageFormat::Tiff))
                              : CheckPictureSize(input, layout.width, layout.height, hold);
    if (!problem.empty()) {
        return problem;
    }
    if (stored && layout.photometric == PHOTOMETRIC_YCBCR) {
        Tiff().TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    uint16_t& orientation = reading->orientation;
    Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    if (!AllocateImage(image, static_cast<int32_t>(layout.width), static_cast<int32_t>(layout.height),
                       stored ? kind : PixelKind::Rgba, stored ? layout.bits : 8)) {
        return "not enough memory for " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
               " pixels";
    }
    // Everything but the pixels is in the picture before them, so that its
    // rows can be told as they come; but a JPEG-compressed file's quality,
    // which is read from its first strip.
    image.metadata.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    TiffRecord& record = image.metadata.formatRecord.emplace<TiffRecord>();
    record.compression = layout.compression;
    record.photometric = layout.photometric;
    if (layout.photometric == PHOTOMETRIC_YCBCR) {
        Tiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &record.subsampling[0], &record.subsampling[1]);
    }
    KeepTags(tiff, image.metadata, record);
    if (SwapsSides(image.metadata.orientation)) {
        std::swap(record.subsampling[0], record.subsampling[1]);
        std::swap(record.resolution[0], record.resolution[1]);
    }
    if (stored) {
        record.associatedAlpha = HasAlphaSample(layout) && layout.extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    reading->tellsRows = stored && TellsStoredRows(layout) && image.kind != PixelKind::Palette;
    rows = std::move(reading);
    return "";
}

std::string TiffReading::Read(const RowHandoff& told)
{
    const bool jpeg = layout.compression == COMPRESSION_JPEG;
    tiffDecoding = true;
    std::string problem = stored ? ReadStored(tiff, layout, tellsRows ? told : RowHandoff{}, stopped, image)
                                 : ReadThroughRaster(tiff, layout, orientation, image);
    tiffDecoding = false;
    if (problem.empty() && jpeg) {
        std::any_cast<TiffRecord>(&image.metadata.formatRecord)->jpegQuality = JpegDataQuality(tiff);
        image.metadata.lossy = true;
    }
    // One page is read and written; the others would be lost without a word.
    const int laterPages = problem.empty() ? LaterPages(tiff) : 0;
    Tiff().TIFFClose(tiff);
    tiff = nullptr;
    if (laterPages > 0) {
        return TiffPagesLost(laterPages);
    }
    if (problem.empty() && tiffComplaint[0] != '\0') {
        input.damage = "damaged TIFF: " + std::string(tiffComplaint);
        return input.keepDamaged ? "" : input.damage;
    }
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
uint16_t CompressionFor(const TiffRecord* record, int bits, int samples, bool palette)
{
    const int compression = record != nullptr ? record->compression : 0;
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

// The tags that describe the picture, set on the file (not on the strips' scratch files).
void WriteTags(TIFF* tiff, const Metadata& metadata, const TiffRecord* record, bool strip)
{
    if (record != nullptr && record->resolutionUnit != 0) {
        Tiff().TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, record->resolutionUnit);
        Tiff().TIFFSetField(tiff, TIFFTAG_XRESOLUTION, record->resolution[0]);
        Tiff().TIFFSetField(tiff, TIFFTAG_YRESOLUTION, record->resolution[1]);
    } else if (metadata.xPixelsPerMetre > 0 && metadata.yPixelsPerMetre > 0) {
        Tiff().TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        Tiff().TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(metadata.xPixelsPerMetre / 100.0));
        Tiff().TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(metadata.yPixelsPerMetre / 100.0));
    }
    auto bytes = [&](ttag_t tag, const std::vector<uint8_t>& data) {
        if (!data.empty()) {
            Tiff().TIFFSetField(tiff, tag, static_cast<uint32_t>(data.size()), data.data());
        }
    };
    bytes(TIFFTAG_ICCPROFILE, metadata.iccProfile);
    bytes(TIFFTAG_XMLPACKET, metadata.xmp);
    bytes(TIFFTAG_RICHTIFFIPTC, metadata.iptc);
    if (record == nullptr) {
        return;
    }
    for (const auto& text : record->text) {
        if (!strip) {
            Tiff().TIFFSetField(tiff, text.first, text.second.c_str());
        }
    }
    if (record->chromaticities.size() == 6) {
        Tiff().TIFFSetField(tiff, TIFFTAG_PRIMARYCHROMATICITIES, record->chromaticities.data());
    }
    if (record->whitePoint.size() == 2) {
        Tiff().TIFFSetField(tiff, TIFFTAG_WHITEPOINT, record->whitePoint.data());
    }
}

// Packs one byte a pixel into bits a pixel, first pixel in the high bits.
void Pack(const uint8_t* levels, int32_t width, int bits, bool inverted, uint8_t* out)
{
    const unsigned top = (1u << bits) - 1;
    std::memset(out, 0, (size_t(width) * size_t(bits) + 7) / 8);
    for (int32_t x = 0; x < width; ++x) {
        const size_t bit = size_t(x) * size_t(bits);
        const unsigned level = (inverted ? top - levels[x] : levels[x]) & top;
        out[bit / 8] |= static_cast<uint8_t>(level << (8 - bits - bit % 8));
    }
}

// What the strips' encoder needs to know, the same for the file and for
// each worker's scratch file.
struct StripLayout {
    uint32_t width;
    uint32_t height;
    uint16_t samples;
    uint16_t bits;
    uint16_t photometric;
    uint16_t compression;
    uint16_t extraSample;  // 0: none
    uint32_t rowsPerStrip;
    uint16_t predictor;
    int jpegQuality;
    uint16_t subsampling[2];  // of YCbCr
};

void SetStripFields(TIFF* tiff, const StripLayout& layout)
{
    Tiff().TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width);
    Tiff().TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.height);
    Tiff().TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    Tiff().TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    Tiff().TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    Tiff().TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    Tiff().TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.extraSample != 0) {
        Tiff().TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &layout.extraSample);
    }
    if (layout.predictor != PREDICTOR_NONE) {
        Tiff().TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.predictor);
    }
    if (layout.compression == COMPRESSION_JPEG) {
        // Each strip a whole JPEG stream with its own tables, since each is
        // made in a scratch file of its own.
        Tiff().TIFFSetField(tiff, TIFFTAG_JPEGTABLESMODE, 0);
        Tiff().TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, layout.jpegQuality);
        if (layout.photometric == PHOTOMETRIC_YCBCR) {
            Tiff().TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, layout.subsampling[0], layout.subsampling[1]);
            Tiff().TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
    }
    Tiff().TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
}

// A TIFF written straight into a file it may seek in, from where the
// stream stood: a picture written by rows as they become final holds no
// more than a few strips of its output.
struct SeekableFile {
    FILE* file;
    uint64_t start;
    uint64_t position = 0;
    uint64_t size = 0;
};

tmsize_t SeekableRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto& file = *static_cast<SeekableFile*>(handle);
    const size_t count = std::fread(buffer, 1, static_cast<size_t>(size), file.file);
    file.position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t SeekableWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    auto& file = *static_cast<SeekableFile*>(handle);
    const size_t count = std::fwrite(buffer, 1, static_cast<size_t>(size), file.file);
    file.position += count;
    file.size = std::max(file.size, file.position);
    return count == static_cast<size_t>(size) ? size : -1;
}

toff_t SeekableSeek(thandle_t handle, toff_t offset, int whence)
{
    auto& file = *static_cast<SeekableFile*>(handle);
    const uint64_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? file.size : 0;
    if (!SeekFile(file.file, file.start + base + offset)) {
        return static_cast<toff_t>(-1);
    }
    file.position = base + offset;
    return file.position;
}

toff_t SeekableSize(thandle_t handle)
{
    return static_cast<SeekableFile*>(handle)->size;
}

TIFF* OpenMemoryTiff(const char* name, MemoryFile& memory)
{
    return Tiff().TIFFClientOpen(name, "w", &memory, MemoryRead, MemoryWrite, MemorySeek, CloseProc, MemorySize,
                                 NoMapProc, NoUnmapProc);
}

// Strips of about this many bytes: enough of them to share out among the
// threads, each long enough that restarting the compression costs little.
constexpr size_t kStripBytes = size_t{1} << 18;
// More threads than this gain little on one file, which is written by one.
constexpr unsigned kMaxStripWorkers = 8;

struct Strip {
    std::vector<uint8_t> compressed;
    std::string problem;
    bool done = false;
};

std::string WriteTiff(FILE* file, const Image& image, const WriteOptions& options)
{
    if (!Tiff().problem.empty()) {
        return "cannot write TIFF: " + Tiff().problem;
    }
    tiffMessage[0] = '\0';
    Tiff().TIFFSetErrorHandler(OnTiffError);
    Tiff().TIFFSetWarningHandler(OnTiffWarning);
    // Into memory, to be copied out at the end, unless the file may be
    // sought in (a writer of final rows is given only such a file).
    MemoryFile memory;
    SeekableFile seekable{file, 0};
    const bool intoFile = options.finalRows.wait != nullptr && StreamPosition(file, seekable.start);
    TIFF* tiff = intoFile ? Tiff().TIFFClientOpen("output", "w", &seekable, SeekableRead, SeekableWrite, SeekableSeek,
                                                  CloseProc, SeekableSize, NoMapProc, NoUnmapProc)
                          : OpenMemoryTiff("output", memory);
    if (tiff == nullptr) {
        return Reason("TIFF write failed");
    }
    const Metadata& metadata = image.metadata;
    const TiffRecord* record = std::any_cast<TiffRecord>(&metadata.formatRecord);
    const size_t entries = image.palette.size() / 4;
    // The picture's own layout where TIFF holds it: a palette stays a palette
    // unless some colour is see-through, which TIFF's colour map cannot say.
    const bool palette = image.kind == PixelKind::Palette && !HasAlpha(image) && entries <= 256;
    const bool alpha = HasAlpha(image) && metadata.transparentColour.empty() && !palette;
    const bool grey = IsGrey(image);
    const int samples = palette ? 1 : grey ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
    const bool packed = palette || (image.kind == PixelKind::Grey && image.bitDepth < 8);
    const int bits = palette                ? (entries <= (1u << image.bitDepth) ? image.bitDepth : 8)
                     : packed               ? image.bitDepth
                     : image.bitDepth == 16 ? 16
                                            : 8;
    const int photometric = record != nullptr ? record->photometric : -1;
    const uint16_t compression = CompressionFor(record, bits, samples, palette);
    const bool whiteIsZero = grey && photometric == PHOTOMETRIC_MINISWHITE;
    // JPEG-compressed colour as YCbCr, unless the input held it as RGB.
    const bool ycbcr = compression == COMPRESSION_JPEG && samples == 3 && photometric != PHOTOMETRIC_RGB;
    const size_t rowBytes = (static_cast<size_t>(image.width) * static_cast<size_t>(samples) * bits + 7) / 8;
    StripLayout layout{static_cast<uint32_t>(image.width),
                       static_cast<uint32_t>(image.height),
                       static_cast<uint16_t>(samples),
                       static_cast<uint16_t>(bits),
                       static_cast<uint16_t>(palette       ? PHOTOMETRIC_PALETTE
                                             : ycbcr       ? PHOTOMETRIC_YCBCR
                                             : whiteIsZero ? PHOTOMETRIC_MINISWHITE
                                             : grey        ? PHOTOMETRIC_MINISBLACK
                                                           : PHOTOMETRIC_RGB),
                       compression,
                       0,
                       static_cast<uint32_t>(std::clamp<size_t>(kStripBytes / std::max<size_t>(rowBytes, 1), 1,
                                                                std::max<size_t>(image.height, 1))),
                       PREDICTOR_NONE,
                       options.quality > 0                            ? options.quality
                       : record != nullptr && record->jpegQuality > 0 ? record->jpegQuality
                                                                      : kDefaultLossyQuality,
                       {record != nullptr ? record->subsampling[0] : uint16_t{2},
                        record != nullptr ? record->subsampling[1] : uint16_t{2}}};
    if (compression == COMPRESSION_JPEG) {
        const uint32_t blockRows = 8u * (ycbcr ? layout.subsampling[1] : 1u);
        layout.rowsPerStrip = (layout.rowsPerStrip + blockRows - 1) / blockRows * blockRows;  // whole rows of blocks
    }
    if ((compression == COMPRESSION_LZW || compression == COMPRESSION_DEFLATE ||
         compression == COMPRESSION_ADOBE_DEFLATE) &&
        record != nullptr && record->predictor == PREDICTOR_HORIZONTAL && bits >= 8) {
        layout.predictor = PREDICTOR_HORIZONTAL;
    }
    if (alpha) {
        const bool associated = record != nullptr && record->associatedAlpha;
        layout.extraSample = associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    }
    SetStripFields(tiff, layout);
    if (palette) {
        const size_t size = size_t{1} << bits;
        std::vector<uint16_t> map(3 * size, 0);
        for (size_t i = 0; i < entries; ++i) {
            for (size_t c = 0; c < 3; ++c) {
                map[c * size + i] = static_cast<uint16_t>(image.palette[4 * i + c] * 257);
            }
        }
        Tiff().TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + size, map.data() + 2 * size);
    }
    WriteTags(tiff, metadata, record, options.strip);
    const bool direct = !packed && image.kind != PixelKind::Bgr8 && image.kind != PixelKind::Palette &&
                        metadata.transparentColour.empty() && image.bitDepth >= 8;
    // Row y as the file holds it, into `row` (room for 4 bytes a pixel).
    auto fileRow = [&](int32_t y, uint8_t* row) {
        if (packed) {
            Pack(PictureRow(image, y), image.width, bits, whiteIsZero, row);
            return;
        }
        if (direct) {
            std::memcpy(row, PictureRow(image, y), rowBytes);
            if (whiteIsZero) {
                const size_t step = static_cast<size_t>(image.pixelBytes);
                for (size_t at = 0; at < rowBytes; at += step) {
                    for (size_t b = 0; b < size_t(bits / 8); ++b) {
                        row[at + b] = static_cast<uint8_t>(255 - row[at + b]);
                    }
                }
            }
            if (bits == 16) {
                SwapSamples(row, rowBytes);
            }
            return;
        }
        RowAsRgba8(image, y, row);
        for (int32_t x = 0; x < image.width; ++x) {
            const uint8_t* rgba = row + 4 * size_t(x);
            uint8_t pixel[4] = {rgba[0], rgba[1], rgba[2], rgba[3]};
            if (grey) {
                pixel[1] = rgba[3];
            }
            std::memmove(row + size_t(x) * samples, pixel, static_cast<size_t>(samples));
        }
    };

    // The strips are compressed side by side, each by libtiff into a
    // worker's scratch file of the same layout, from which its bytes are
    // taken as they are; this thread puts them into the file in order as
    // they are done. The workers stay a few strips ahead of it, so what is
    // held beside the picture stays a few strips' worth.
    const auto stripCount = static_cast<uint32_t>(Tiff().TIFFNumberOfStrips(tiff));
    std::vector<Strip> strips(stripCount);
    auto workerCount = static_cast<uint32_t>(
        std::min<unsigned>(EncoderThreads(options, kMaxStripWorkers), std::max<uint32_t>(stripCount, 1)));
    std::mutex lock;
    std::condition_variable changed;
    uint32_t nextStrip = 0;
    uint32_t stripsWritten = 0;
    auto compressStrips = [&] {
        Tiff().TIFFSetErrorHandler(OnTiffError);
        Tiff().TIFFSetWarningHandler(OnTiffWarning);
        tiffMessage[0] = '\0';
        MemoryFile scratch;
        TIFF* encoder = OpenMemoryTiff("strip", scratch);
        if (encoder != nullptr) {
            SetStripFields(encoder, layout);
        }
        std::vector<uint8_t> rows(layout.rowsPerStrip * std::max(rowBytes, 4 * static_cast<size_t>(image.width)));
        while (true) {
            uint32_t index = 0;
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held,
                             [&] { return nextStrip >= stripCount || nextStrip <= stripsWritten + 2 * workerCount; });
                if (nextStrip >= stripCount) {
                    break;
                }
                index = nextStrip++;
            }
            Strip& strip = strips[index];
            const auto firstRow = static_cast<int32_t>(index * layout.rowsPerStrip);
            const int32_t endRow =
                std::min<int32_t>(image.height, firstRow + static_cast<int32_t>(layout.rowsPerStrip));
            for (int32_t y = firstRow; y < endRow; ++y) {
                WaitForFinalRows(options, y + 1);
                fileRow(y, rows.data() + rowBytes * static_cast<size_t>(y - firstRow));
            }
            // Each strip goes where the one before it began: the scratch
            // file keeps only the strip being made.
            const auto size = static_cast<tmsize_t>(rowBytes * static_cast<size_t>(endRow - firstRow));
            if (encoder == nullptr || Tiff().TIFFWriteEncodedStrip(encoder, index, rows.data(), size) < 0) {
                strip.problem = Reason("TIFF write failed");
            } else {
                const uint64_t offset = Tiff().TIFFGetStrileOffset(encoder, index);
                const uint64_t count = Tiff().TIFFGetStrileByteCount(encoder, index);
                strip.compressed.assign(scratch.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                        scratch.bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
                scratch.bytes.resize(offset);
            }
            std::lock_guard<std::mutex> held(lock);
            strip.done = true;
            changed.notify_all();
        }
        if (encoder != nullptr) {
            Tiff().TIFFCleanup(encoder);
        }
    };
    std::vector<std::thread> workers;
    for (uint32_t i = 0; i < workerCount; ++i) {
        std::thread worker;
        if (!StartThread(worker, compressStrips)) {
            break;  // the workers started do the work
        }
        workers.push_back(std::move(worker));
    }
    if (workers.empty()) {
        // No thread to be had (a process limit): every strip is compressed
        // here first, with the same bytes.
        workerCount = stripCount;
        compressStrips();
    }
    std::string problem;
    for (uint32_t i = 0; i < stripCount; ++i) {
        {
            std::unique_lock<std::mutex> held(lock);
            changed.wait(held, [&] { return strips[i].done; });
        }
        Strip& strip = strips[i];
        if (problem.empty()) {
            problem = strip.problem;
        }
        if (problem.empty() && Tiff().TIFFWriteRawStrip(tiff, i, strip.compressed.data(),
                                                        static_cast<tmsize_t>(strip.compressed.size())) < 0) {
            problem = Reason("TIFF write failed");
        }
        std::vector<uint8_t>().swap(strip.compressed);
        ReportRows(options, std::min<int64_t>(image.height, int64_t{i + 1} * layout.rowsPerStrip), image.height);
        std::lock_guard<std::mutex> held(lock);
        stripsWritten = i + 1;
        changed.notify_all();
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    Tiff().TIFFClose(tiff);
    if (!problem.empty()) {
        return problem;
    }
    if (intoFile) {
        if (!SeekFile(file, seekable.start + seekable.size)) {
            return "write failed";
        }
    } else if (std::fwrite(memory.bytes.data(), 1, memory.bytes.size(), file) != memory.bytes.size()) {
        return "write failed";
    }
    ReportRows(options, image.height, image.height);
    return "";
}

}  // namespace

const FormatCodec kTiffCodec{
    ReadBothSteps<ReadTiffHeader>, WriteTiff, nullptr, nullptr, true, KeepsEverySample, nullptr, ReadTiffHeader};

}  // namespace vl_dren
