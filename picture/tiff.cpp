// TIFF files through libtiff. Strips of 8 or 16-bit RGB, RGBA, grey and grey
// with alpha are read into the picture's own layout and written back the
// same way, with the input's lossless compression; every other kind libtiff
// knows (palette, tiles, YCbCr, CMYK, 1-bit, ...) is read as 8-bit RGBA.
#include <tiffio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "codec.h"
#include "system_calls.h"

namespace {

// What a TIFF read keeps for a TIFF written from it: its compression scheme,
// and whether its alpha was associated (premultiplied).
struct TiffRecord {
    int compression = 0;
    bool associatedAlpha = false;
};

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

// The input is handed to libtiff mapped into memory, as its own tools open
// files: read through calls instead, libtiff refuses some valid layouts
// (uncompressed tiles under 1 KiB). An input already in memory is its own
// mapping; a file is mapped for the time of the read.
int MapProc(thandle_t handle, void** base, toff_t* size)
{
    const auto& input = *static_cast<ImageInput*>(handle);
    const uint8_t* bytes = input.bytes != nullptr ? input.bytes : MapFile(input.file, input.size);
    if (bytes == nullptr) {
        return 0;
    }
    *base = const_cast<uint8_t*>(bytes);
    *size = input.size;
    return 1;
}

void UnmapProc(thandle_t handle, void* base, toff_t size)
{
    if (static_cast<ImageInput*>(handle)->bytes == nullptr) {
        UnmapFile(static_cast<const uint8_t*>(base), size);
    }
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

// The pages after the current one that are pictures of their own, not
// reduced-resolution copies (thumbnails) of another.
int LaterPages(TIFF* tiff)
{
    int pages = 0;
    while (TIFFReadDirectory(tiff)) {
        uint32_t subfileType = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SUBFILETYPE, &subfileType);
        pages += (subfileType & FILETYPE_REDUCEDIMAGE) == 0 ? 1 : 0;
    }
    return pages;
}

std::string ReadTiff(ImageInput& input, Image& image)
{
    tiffMessage[0] = '\0';
    tiffComplaint[0] = '\0';
    tiffDecoding = false;
    TIFFSetErrorHandler(OnTiffError);
    TIFFSetWarningHandler(OnTiffWarning);
    TIFF* tiff =
        TIFFClientOpen("input", "r", &input, ReadProc, NoWriteProc, SeekProc, CloseProc, SizeProc, MapProc, UnmapProc);
    if (tiff == nullptr) {
        return Reason("invalid TIFF");
    }
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samples = 1;
    uint16_t bits = 1;
    uint16_t photometric = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    const bool photometricGiven = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    std::string problem =
        width == 0 || height == 0 ? "invalid TIFF: no pixels" : CheckPictureSize(input, width, height);
    if (!problem.empty()) {
        TIFFClose(tiff);
        return problem;
    }
    const bool alpha = extraCount == 1 && extra != nullptr && extra[0] != EXTRASAMPLE_UNSPECIFIED;
    bool associatedAlpha = false;
    const bool grey =
        photometricGiven && photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || (samples == 2 && alpha));
    const bool colour = photometricGiven && photometric == PHOTOMETRIC_RGB && (samples == 3 || (samples == 4 && alpha));
    const bool direct = (grey || colour) && (bits == 8 || bits == 16) && planar == PLANARCONFIG_CONTIG &&
                        format == SAMPLEFORMAT_UINT && !TIFFIsTiled(tiff);
    PixelKind kind = PixelKind::Rgba;
    if (direct) {
        kind = grey ? (samples == 2 ? PixelKind::GreyAlpha : PixelKind::Grey)
                    : (samples == 4 ? PixelKind::Rgba : PixelKind::Rgb);
    }
    tiffDecoding = true;
    if (!AllocateImage(image, static_cast<int32_t>(width), static_cast<int32_t>(height), kind, direct ? bits : 8)) {
        TIFFClose(tiff);
        return "not enough memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    }
    if (direct) {
        const size_t rowBytes = static_cast<size_t>(PictureRowBytes(image));
        if (static_cast<size_t>(TIFFScanlineSize(tiff)) != rowBytes) {
            TIFFClose(tiff);
            return "unsupported TIFF layout";
        }
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* row = PictureRow(image, static_cast<int32_t>(y));
            if (TIFFReadScanline(tiff, row, y, 0) < 0) {
                TIFFClose(tiff);
                return Reason("truncated or invalid TIFF data");
            }
            if (bits == 16) {
                SwapSamples(row, rowBytes);
            }
        }
        associatedAlpha = alpha && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    } else {
        // libtiff's RGBA raster is one 32-bit word a pixel, red in the low
        // byte: on a little-endian machine, the bytes red, green, blue, alpha.
        if (!TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<uint32_t*>(image.pixels.data()),
                                       ORIENTATION_TOPLEFT, 0)) {
            TIFFClose(tiff);
            return Reason("unsupported or invalid TIFF");
        }
    }
    float xResolution = 0;
    float yResolution = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xResolution) &&
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yResolution)) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        const double perMetre = unit == RESUNIT_CENTIMETER ? 100.0 : unit == RESUNIT_INCH ? 1 / 0.0254 : 0;
        if (xResolution > 0 && yResolution > 0 && xResolution * perMetre < 2e9 && yResolution * perMetre < 2e9) {
            image.metadata.xPixelsPerMetre = static_cast<int32_t>(xResolution * perMetre + 0.5);
            image.metadata.yPixelsPerMetre = static_cast<int32_t>(yResolution * perMetre + 0.5);
        }
    }
    uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc != nullptr) {
        image.metadata.iccProfile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccLength);
    }
    image.metadata.formatRecord = TiffRecord{compression, associatedAlpha};
    tiffDecoding = false;
    // One page is read and written; the others would be lost without a word.
    const int laterPages = LaterPages(tiff);
    TIFFClose(tiff);
    if (laterPages > 0) {
        const std::string lost = laterPages == 1 ? "page 2" : "pages 2 to " + std::to_string(laterPages + 1);
        return "a TIFF of " + std::to_string(laterPages + 1) + " pages: only the first is scattered, so " + lost +
               " would be lost; split it into one file per page first";
    }
    if (tiffComplaint[0] != '\0') {
        input.damage = "damaged TIFF: " + std::string(tiffComplaint);
        return input.keepDamaged ? "" : input.damage;
    }
    return "";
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

// The compression written: the input's where it was lossless and libtiff can
// write it, otherwise none, libtiff's own default.
uint16_t CompressionFor(const Image& image)
{
    const TiffRecord* record = std::any_cast<TiffRecord>(&image.metadata.formatRecord);
    const int compression = record != nullptr ? record->compression : 0;
    switch (compression) {
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
        return static_cast<uint16_t>(compression);
    default:
        return COMPRESSION_NONE;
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
};

void SetStripFields(TIFF* tiff, const StripLayout& layout)
{
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.extraSample != 0) {
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &layout.extraSample);
    }
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
}

TIFF* OpenMemoryTiff(const char* name, MemoryFile& memory)
{
    return TIFFClientOpen(name, "w", &memory, MemoryRead, MemoryWrite, MemorySeek, CloseProc, MemorySize, NoMapProc,
                          NoUnmapProc);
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
    tiffMessage[0] = '\0';
    TIFFSetErrorHandler(OnTiffError);
    TIFFSetWarningHandler(OnTiffWarning);
    MemoryFile memory;
    TIFF* tiff = OpenMemoryTiff("output", memory);
    if (tiff == nullptr) {
        return Reason("TIFF write failed");
    }
    // The picture's own layout where TIFF holds it; a palette becomes RGB(A).
    const bool palette = image.kind == PixelKind::Palette;
    const bool alpha = HasAlpha(image) && image.metadata.transparentColour.empty();
    const bool grey = IsGrey(image);
    const int samples = grey ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
    const int bits = image.bitDepth == 16 ? 16 : 8;
    const size_t rowBytes = static_cast<size_t>(image.width) * static_cast<size_t>(samples) * (bits / 8);
    StripLayout layout{static_cast<uint32_t>(image.width),
                       static_cast<uint32_t>(image.height),
                       static_cast<uint16_t>(samples),
                       static_cast<uint16_t>(bits),
                       static_cast<uint16_t>(grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB),
                       CompressionFor(image),
                       0,
                       static_cast<uint32_t>(std::clamp<size_t>(kStripBytes / std::max<size_t>(rowBytes, 1), 1,
                                                                std::max<size_t>(image.height, 1)))};
    if (alpha) {
        const TiffRecord* record = std::any_cast<TiffRecord>(&image.metadata.formatRecord);
        const bool associated = record != nullptr && record->associatedAlpha;
        layout.extraSample = associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    }
    SetStripFields(tiff, layout);
    if (image.metadata.xPixelsPerMetre > 0 && image.metadata.yPixelsPerMetre > 0) {
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(image.metadata.xPixelsPerMetre / 100.0));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(image.metadata.yPixelsPerMetre / 100.0));
    }
    if (!image.metadata.iccProfile.empty()) {
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(image.metadata.iccProfile.size()),
                     image.metadata.iccProfile.data());
    }
    const bool direct =
        !palette && image.kind != PixelKind::Bgr8 && image.metadata.transparentColour.empty() && image.bitDepth >= 8;
    // Row y as the file holds it, into `row` (room for 4 bytes a pixel).
    auto fileRow = [&](int32_t y, uint8_t* row) {
        if (direct) {
            std::memcpy(row, PictureRow(image, y), rowBytes);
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
    const auto stripCount = static_cast<uint32_t>(TIFFNumberOfStrips(tiff));
    std::vector<Strip> strips(stripCount);
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const auto workerCount = static_cast<uint32_t>(
        std::min<unsigned>(std::min(kMaxStripWorkers, processors), std::max<uint32_t>(stripCount, 1)));
    std::mutex lock;
    std::condition_variable changed;
    uint32_t nextStrip = 0;
    uint32_t stripsWritten = 0;
    auto compressStrips = [&] {
        TIFFSetErrorHandler(OnTiffError);
        TIFFSetWarningHandler(OnTiffWarning);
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
                fileRow(y, rows.data() + rowBytes * static_cast<size_t>(y - firstRow));
            }
            // Each strip goes where the one before it began: the scratch
            // file keeps only the strip being made.
            const auto size = static_cast<tmsize_t>(rowBytes * static_cast<size_t>(endRow - firstRow));
            if (encoder == nullptr || TIFFWriteEncodedStrip(encoder, index, rows.data(), size) < 0) {
                strip.problem = Reason("TIFF write failed");
            } else {
                const uint64_t offset = TIFFGetStrileOffset(encoder, index);
                const uint64_t count = TIFFGetStrileByteCount(encoder, index);
                strip.compressed.assign(scratch.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                        scratch.bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
                scratch.bytes.resize(offset);
            }
            std::lock_guard<std::mutex> held(lock);
            strip.done = true;
            changed.notify_all();
        }
        if (encoder != nullptr) {
            TIFFCleanup(encoder);
        }
    };
    std::vector<std::thread> workers;
    for (uint32_t i = 0; i < workerCount; ++i) {
        workers.emplace_back(compressStrips);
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
        if (problem.empty() &&
            TIFFWriteRawStrip(tiff, i, strip.compressed.data(), static_cast<tmsize_t>(strip.compressed.size())) < 0) {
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

const FormatCodec kTiffCodec{ReadTiff, WriteTiff};
