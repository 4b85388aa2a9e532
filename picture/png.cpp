// PNG files: read through libpng into the picture's own layout (grey, alpha,
// palette and 16-bit samples kept), written by our own encoder, which filters
// and compresses bands of rows on several processors at once.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "codec.h"
#include "png.h"
#include "signatures.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The chunks copied from input to output as they are. Other ancillary chunks
// (hIST, sPLT, oFFs, pCAL, sCAL, sTER) are skipped unread; pHYs, PLTE and tRNS
// are read into the picture, since other formats use them too.
constexpr char kCopiedChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0iCCP\0iTXt\0sBIT\0sRGB\0tEXt\0tIME\0zTXt";
constexpr char kSkippedChunks[] = "hIST\0oFFs\0pCAL\0sCAL\0sPLT\0sTER";

// libpng reports a fatal error by calling back, and the callback leaves by
// longjmp. The functions that longjmp crosses hold no object with a destructor.
struct PngErrors {
    jmp_buf jump;
    bool refused;  // the message is our own, not libpng's
    char message[256];
};

void OnPngError(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    if (!errors->refused) {
        std::snprintf(errors->message, sizeof errors->message, "%s", message);
    }
    std::longjmp(errors->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Formats into the error buffer, so that no string object is left behind by the longjmp.
[[noreturn]] void Refuse(png_structp png, const char* format, ...)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    errors->refused = true;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(errors->message, sizeof errors->message, format, arguments);
    va_end(arguments);
    png_error(png, "refused");
}

void ReadFromInput(png_structp png, png_bytep data, size_t length)
{
    if (ReadInput(*static_cast<ImageInput*>(png_get_io_ptr(png)), data, length) != length) {
        Refuse(png, "truncated: the PNG data ends early");
    }
}

// Deflate cannot shrink data by more than about 1032 to 1, so a header
// declaring far more pixels than the file could hold is refused before the
// block is allocated.
constexpr uint64_t kMaxDeflateRatio = 1032;

PixelKind KindOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
        return PixelKind::Grey;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return PixelKind::GreyAlpha;
    case PNG_COLOR_TYPE_PALETTE:
        return PixelKind::Palette;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return PixelKind::Rgba;
    default:
        return PixelKind::Rgb;
    }
}

// The profile of an iCCP chunk (a name, a NUL, the method, then zlib data),
// for formats that hold it plainly; empty when it cannot be had.
std::vector<uint8_t> InflatedProfile(const std::vector<uint8_t>& chunk)
{
    constexpr size_t kMaxProfile = size_t{16} << 20;
    const auto nul = std::find(chunk.begin(), chunk.end(), 0);
    if (nul == chunk.end() || chunk.end() - nul < 3) {
        return {};
    }
    const size_t at = static_cast<size_t>(nul - chunk.begin()) + 2;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return {};
    }
    std::vector<uint8_t> profile;
    uint8_t piece[4096];
    stream.next_in = const_cast<Bytef*>(chunk.data() + at);
    stream.avail_in = static_cast<uInt>(chunk.size() - at);
    int result = Z_OK;
    while (result == Z_OK && profile.size() <= kMaxProfile) {
        stream.next_out = piece;
        stream.avail_out = sizeof piece;
        result = inflate(&stream, Z_NO_FLUSH);
        profile.insert(profile.end(), piece, piece + (sizeof piece - stream.avail_out));
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? profile : std::vector<uint8_t>{};
}

void KeepChunks(png_structp png, png_infop info, Image& image)
{
    png_unknown_chunkp chunks = nullptr;
    const int count = png_get_unknown_chunks(png, info, &chunks);
    for (int i = 0; i < count; ++i) {
        PngChunk chunk;
        std::memcpy(chunk.name, chunks[i].name, 4);
        chunk.place = (chunks[i].location & PNG_AFTER_IDAT)  ? PngChunk::AfterData
                      : (chunks[i].location & PNG_HAVE_PLTE) ? PngChunk::BeforeData
                                                             : PngChunk::BeforePalette;
        chunk.data.assign(chunks[i].data, chunks[i].data + chunks[i].size);
        if (std::strcmp(chunk.name, "eXIf") == 0) {
            image.metadata.exif = chunk.data;
        } else if (std::strcmp(chunk.name, "iCCP") == 0) {
            image.metadata.iccProfile = InflatedProfile(chunk.data);
        }
        image.metadata.pngChunks.push_back(std::move(chunk));
    }
    // Each chunk is handed over once: the ones after the pixels come with png_read_end.
    png_free_data(png, info, PNG_FREE_UNKN, -1);
}

void DecodePng(png_structp png, png_infop info, ImageInput& input, Image& image)
{
    png_set_read_fn(png, &input, ReadFromInput);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);  // our own limits below give the clearer message
    // No chunk can be longer than the file that holds it: libpng allocates
    // what a chunk declares before reading it, and would otherwise clear
    // gigabytes for a tiny file.
    png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(std::min<uint64_t>(input.size + 1, 1u << 30)));
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, reinterpret_cast<png_const_bytep>(kCopiedChunks),
                                sizeof kCopiedChunks / 5);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, reinterpret_cast<png_const_bytep>(kSkippedChunks),
                                sizeof kSkippedChunks / 5);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    char tooLarge[256] = "";
    {
        const std::string reason = CheckPictureSize(input, width, height);
        std::snprintf(tooLarge, sizeof tooLarge, "%s", reason.c_str());
    }
    if (tooLarge[0] != '\0') {
        Refuse(png, "%s", tooLarge);
    }
    const uint64_t rawBytes = (uint64_t{png_get_rowbytes(png, info)} + 1) * height;
    if (rawBytes / kMaxDeflateRatio > input.size) {
        Refuse(png, "truncated: %lu x %lu pixels cannot fit in a file of %llu bytes", static_cast<unsigned long>(width),
               static_cast<unsigned long>(height), static_cast<unsigned long long>(input.size));
    }

    // 8-bit RGB goes straight into the block the pass takes; every other
    // layout is kept as the file holds it, but one sample or index per byte.
    const bool colourBlock = colourType == PNG_COLOR_TYPE_RGB && bitDepth == 8;
    const PixelKind kind = colourBlock ? PixelKind::Bgr8 : KindOf(colourType);
    if (colourBlock) {
        png_set_bgr(png);
    }
    if (bitDepth < 8) {
        png_set_packing(png);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    if (!AllocateImage(image, static_cast<int32_t>(width), static_cast<int32_t>(height), kind, bitDepth)) {
        Refuse(png, "not enough memory for the picture");
    }
    if (png_get_rowbytes(png, info) != static_cast<size_t>(PictureRowBytes(image))) {
        Refuse(png, "unsupported PNG pixel layout");
    }
    png_colorp entries = nullptr;
    int entryCount = 0;
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p transparent = nullptr;
    if (png_get_tRNS(png, info, &alphas, &alphaCount, &transparent) == 0) {
        alphaCount = 0;
    }
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        if (png_get_PLTE(png, info, &entries, &entryCount) == 0) {
            Refuse(png, "invalid PNG: a palette picture without a palette");
        }
        image.palette.resize(4 * static_cast<size_t>(entryCount));
        for (int i = 0; i < entryCount; ++i) {
            image.palette[4 * i] = entries[i].red;
            image.palette[4 * i + 1] = entries[i].green;
            image.palette[4 * i + 2] = entries[i].blue;
            image.palette[4 * i + 3] = i < alphaCount ? alphas[i] : 255;
        }
    } else if (transparent != nullptr && png_get_valid(png, info, PNG_INFO_tRNS)) {
        const uint16_t values[3] = {transparent->red, transparent->green, transparent->blue};
        const int count = colourType == PNG_COLOR_TYPE_GRAY ? 1 : 3;
        for (int i = 0; i < count; ++i) {
            const uint16_t value = count == 1 ? transparent->gray : values[i];
            image.metadata.pngTransparentColour.push_back(static_cast<uint8_t>(value >> 8));
            image.metadata.pngTransparentColour.push_back(static_cast<uint8_t>(value));
        }
    }
    png_uint_32 xDensity = 0;
    png_uint_32 yDensity = 0;
    int densityUnit = 0;
    if (png_get_pHYs(png, info, &xDensity, &yDensity, &densityUnit) && densityUnit == PNG_RESOLUTION_METER &&
        xDensity <= 0x7FFFFFFF && yDensity <= 0x7FFFFFFF) {
        image.metadata.xPixelsPerMetre = static_cast<int32_t>(xDensity);
        image.metadata.yPixelsPerMetre = static_cast<int32_t>(yDensity);
    }
    KeepChunks(png, info, image);
    if (passes > 1) {
        // Each interlace pass fills in some pixels of rows that already hold
        // the earlier passes' pixels.
        for (png_uint_32 y = 0; y < height; ++y) {
            std::memset(PictureRow(image, static_cast<int32_t>(y)), 0, static_cast<size_t>(PictureRowBytes(image)));
        }
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, PictureRow(image, static_cast<int32_t>(y)), nullptr);
        }
    }
    png_read_end(png, info);
    KeepChunks(png, info, image);
    if (kind == PixelKind::Palette) {
        for (png_uint_32 y = 0; y < height; ++y) {
            const uint8_t* row = PictureRow(image, static_cast<int32_t>(y));
            for (png_uint_32 x = 0; x < width; ++x) {
                if (row[x] >= entryCount) {
                    Refuse(png, "invalid PNG: pixel %lu,%lu uses colour %d, past the palette's %d entries",
                           static_cast<unsigned long>(x), static_cast<unsigned long>(y), row[x], entryCount);
                }
            }
        }
    }
}

bool DecodeCatchingErrors(png_structp png, png_infop info, ImageInput& input, Image& image, PngErrors& errors)
{
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    DecodePng(png, info, input, image);
    return true;
}

std::string ReadPng(ImageInput& input, Image& image)
{
    PngErrors errors{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, OnPngError, OnPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return "out of memory";
    }
    const bool decoded = DecodeCatchingErrors(png, info, input, image, errors);
    png_destroy_read_struct(&png, &info, nullptr);
    if (decoded) {
        return "";
    }
    return errors.refused ? std::string(errors.message) : "invalid PNG: " + std::string(errors.message);
}

// ---- Writing ----

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

bool WriteChunk(FILE* file, const char* name, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> head;
    PutBigEndian(head, static_cast<uint32_t>(size));
    head.insert(head.end(), name, name + 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(name), 4);
    // crc32 takes a 32-bit length; IDAT pieces stay far below it.
    if (size > 0) {
        crc = crc32(crc, data, static_cast<uInt>(size));
    }
    std::vector<uint8_t> tail;
    PutBigEndian(tail, static_cast<uint32_t>(crc));
    return std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
           (size == 0 || std::fwrite(data, 1, size, file) == size) &&
           std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
}

bool WriteChunk(FILE* file, const char* name, const std::vector<uint8_t>& data)
{
    return WriteChunk(file, name, data.data(), data.size());
}

// The file's layout for the picture: colour type, bit depth, bytes per row
// (without the filter byte) and bytes per pixel as the filters count them.
struct PngLayout {
    int colourType;
    int bitDepth;
    size_t rowBytes;
    int filterDistance;
};

PngLayout LayoutOf(const Image& image)
{
    PngLayout layout{};
    switch (image.kind) {
    case PixelKind::Bgr8:
        layout.colourType = 2;
        break;
    case PixelKind::Rgb:
        layout.colourType = 2;
        break;
    case PixelKind::Rgba:
        layout.colourType = 6;
        break;
    case PixelKind::Grey:
        layout.colourType = 0;
        break;
    case PixelKind::GreyAlpha:
        layout.colourType = 4;
        break;
    case PixelKind::Palette:
        layout.colourType = 3;
        break;
    }
    layout.bitDepth = image.bitDepth;
    if (image.kind == PixelKind::Palette && image.bitDepth < 8 && image.palette.size() / 4 > (1u << image.bitDepth)) {
        layout.bitDepth = 8;  // a palette that outgrew its depth (none is read so)
    }
    layout.rowBytes = layout.bitDepth < 8 ? (size_t(image.width) * static_cast<size_t>(layout.bitDepth) + 7) / 8
                                          : size_t(image.width) * static_cast<size_t>(image.pixelBytes);
    layout.filterDistance = layout.bitDepth < 8 ? 1 : image.pixelBytes;
    return layout;
}

// Picture row y as the file stores it (RGB order, samples packed below 8 bits).
void RawRow(const Image& image, const PngLayout& layout, int32_t y, uint8_t* out)
{
    const uint8_t* row = PictureRow(image, y);
    if (image.kind == PixelKind::Bgr8) {
        for (int32_t x = 0; x < image.width; ++x) {
            out[3 * x] = row[3 * x + 2];
            out[3 * x + 1] = row[3 * x + 1];
            out[3 * x + 2] = row[3 * x];
        }
    } else if (layout.bitDepth < 8) {
        std::memset(out, 0, layout.rowBytes);
        const int depth = layout.bitDepth;
        for (int32_t x = 0; x < image.width; ++x) {
            const int bit = x * depth;
            out[bit / 8] |= static_cast<uint8_t>((row[x] & ((1 << depth) - 1)) << (8 - depth - bit % 8));
        }
    } else {
        std::memcpy(out, row, layout.rowBytes);
    }
}

uint8_t Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Filters one row (prior: the row above, or zeros) with the given filter
// type; one loop per type, so that the compiler can vectorise the simple ones.
void FilterRow(int type, const uint8_t* row, const uint8_t* prior, size_t bytes, int distance, uint8_t* out)
{
    out[0] = static_cast<uint8_t>(type);
    uint8_t* f = out + 1;
    const size_t d = std::min(static_cast<size_t>(distance), bytes);
    switch (type) {
    case 0:
        std::memcpy(f, row, bytes);
        break;
    case 1:
        std::memcpy(f, row, d);
        for (size_t i = d; i < bytes; ++i) {
            f[i] = static_cast<uint8_t>(row[i] - row[i - d]);
        }
        break;
    case 2:
        for (size_t i = 0; i < bytes; ++i) {
            f[i] = static_cast<uint8_t>(row[i] - prior[i]);
        }
        break;
    case 3:
        for (size_t i = 0; i < d; ++i) {
            f[i] = static_cast<uint8_t>(row[i] - (prior[i] >> 1));
        }
        for (size_t i = d; i < bytes; ++i) {
            f[i] = static_cast<uint8_t>(row[i] - ((row[i - d] + prior[i]) >> 1));
        }
        break;
    default:
        for (size_t i = 0; i < d; ++i) {
            f[i] = static_cast<uint8_t>(row[i] - prior[i]);
        }
        for (size_t i = d; i < bytes; ++i) {
            f[i] = static_cast<uint8_t>(row[i] - Paeth(row[i - d], prior[i], prior[i - d]));
        }
        break;
    }
}

uint64_t SumOfMagnitudes(const uint8_t* filtered, size_t bytes)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) {
        const int8_t value = static_cast<int8_t>(filtered[i]);
        sum += static_cast<uint32_t>(value < 0 ? -value : value);
    }
    return sum;
}

struct Band {
    int32_t firstRow = 0;
    int32_t endRow = 0;
    std::vector<uint8_t> compressed;
    uLong adler = 1;
    std::string problem;
};

void CompressBand(const Image& image, const PngLayout& layout, int level, int strategy, int filter, bool last,
                  Band& band, std::atomic<int64_t>& rowsDone)
{
    const size_t bytes = layout.rowBytes;
    std::vector<uint8_t> prior(bytes, 0);
    std::vector<uint8_t> current(bytes);
    std::vector<uint8_t> candidates(5 * (bytes + 1));
    if (band.firstRow > 0) {
        RawRow(image, layout, band.firstRow - 1, prior.data());
    }
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 9, strategy) != Z_OK) {
        band.problem = "out of memory";
        return;
    }
    // Compressed a piece at a time, so that the band holds only what it made.
    uint8_t piece[size_t{1} << 16];
    for (int32_t y = band.firstRow; y < band.endRow; ++y) {
        RawRow(image, layout, y, current.data());
        const uint8_t* chosen = candidates.data();
        if (filter == kPngAdaptiveFilter) {
            uint64_t best = UINT64_MAX;
            for (int type = 0; type < 5; ++type) {
                uint8_t* out = candidates.data() + size_t(type) * (bytes + 1);
                FilterRow(type, current.data(), prior.data(), bytes, layout.filterDistance, out);
                const uint64_t sum = SumOfMagnitudes(out + 1, bytes);
                if (sum < best) {
                    best = sum;
                    chosen = out;
                }
            }
        } else {
            FilterRow(filter, current.data(), prior.data(), bytes, layout.filterDistance, candidates.data());
        }
        band.adler = adler32(band.adler, chosen, static_cast<uInt>(bytes + 1));
        stream.next_in = const_cast<Bytef*>(chosen);
        stream.avail_in = static_cast<uInt>(bytes + 1);
        // The last band finishes the stream; the others end on a byte
        // boundary with an empty stored block, so that the bands' streams
        // joined are one valid stream.
        const bool end = y + 1 == band.endRow;
        const int flush = !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        int result = Z_OK;
        do {
            stream.next_out = piece;
            stream.avail_out = sizeof piece;
            result = deflate(&stream, flush);
            band.compressed.insert(band.compressed.end(), piece, piece + (sizeof piece - stream.avail_out));
        } while (result != Z_STREAM_ERROR && stream.avail_out == 0);
        if (result == Z_STREAM_ERROR || stream.avail_in != 0) {
            band.problem = "compression failed";
            break;
        }
        std::swap(prior, current);
        rowsDone.fetch_add(1, std::memory_order_relaxed);
    }
    deflateEnd(&stream);
}

constexpr int32_t kRowsPerBandAtLeast = 16;
constexpr int64_t kBandBytes = int64_t{1} << 18;
// More threads than this gain little on one file, which is written by one.
constexpr unsigned kMaxWorkers = 8;

}  // namespace

std::string WritePngTuned(FILE* file, const Image& image, const PngTuning& tuning, const WriteOptions& options)
{
    const PngLayout layout = LayoutOf(image);
    const int level = tuning.level;
    const int filter = image.kind == PixelKind::Palette || layout.bitDepth < 8 ? 0 : tuning.filter;

    std::vector<uint8_t> header;
    PutBigEndian(header, static_cast<uint32_t>(image.width));
    PutBigEndian(header, static_cast<uint32_t>(image.height));
    header.push_back(static_cast<uint8_t>(layout.bitDepth));
    header.push_back(static_cast<uint8_t>(layout.colourType));
    header.insert(header.end(), {0, 0, 0});  // deflate, adaptive filtering, not interlaced
    if (std::fwrite(kSignature, 1, sizeof kSignature, file) != sizeof kSignature || !WriteChunk(file, "IHDR", header)) {
        return "write failed";
    }
    auto writeChunksAt = [&](PngChunk::Place place) {
        for (const PngChunk& chunk : image.metadata.pngChunks) {
            if (chunk.place == place && !WriteChunk(file, chunk.name, chunk.data)) {
                return false;
            }
        }
        return true;
    };
    if (!writeChunksAt(PngChunk::BeforePalette)) {
        return "write failed";
    }
    if (image.kind == PixelKind::Palette) {
        std::vector<uint8_t> palette;
        std::vector<uint8_t> alphas;
        size_t lastTranslucent = 0;
        for (size_t i = 0; i + 4 <= image.palette.size(); i += 4) {
            palette.insert(palette.end(), image.palette.begin() + i, image.palette.begin() + i + 3);
            alphas.push_back(image.palette[i + 3]);
            if (image.palette[i + 3] != 255) {
                lastTranslucent = alphas.size();
            }
        }
        alphas.resize(lastTranslucent);
        if (!WriteChunk(file, "PLTE", palette) || (!alphas.empty() && !WriteChunk(file, "tRNS", alphas))) {
            return "write failed";
        }
    } else if (!image.metadata.pngTransparentColour.empty() && image.kind != PixelKind::Rgba &&
               image.kind != PixelKind::GreyAlpha &&
               image.metadata.pngTransparentColour.size() == (IsGrey(image) ? 2u : 6u)) {
        if (!WriteChunk(file, "tRNS", image.metadata.pngTransparentColour)) {
            return "write failed";
        }
    }
    if (image.metadata.xPixelsPerMetre > 0 && image.metadata.yPixelsPerMetre > 0) {
        std::vector<uint8_t> density;
        PutBigEndian(density, static_cast<uint32_t>(image.metadata.xPixelsPerMetre));
        PutBigEndian(density, static_cast<uint32_t>(image.metadata.yPixelsPerMetre));
        density.push_back(1);  // per metre
        if (!WriteChunk(file, "pHYs", density)) {
            return "write failed";
        }
    }
    if (!writeChunksAt(PngChunk::BeforeData)) {
        return "write failed";
    }
    // From another format: what it carried that a PNG holds.
    auto kept = [&](const char* name) {
        for (const PngChunk& chunk : image.metadata.pngChunks) {
            if (std::strcmp(chunk.name, name) == 0) {
                return true;
            }
        }
        return false;
    };
    if (!image.metadata.iccProfile.empty() && !kept("iCCP") && !kept("sRGB")) {
        std::vector<uint8_t> chunk = {'I', 'C', 'C', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0};
        uLongf size = compressBound(static_cast<uLong>(image.metadata.iccProfile.size()));
        std::vector<uint8_t> packed(size);
        if (compress2(packed.data(), &size, image.metadata.iccProfile.data(),
                      static_cast<uLong>(image.metadata.iccProfile.size()), 9) == Z_OK) {
            chunk.insert(chunk.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
            if (!WriteChunk(file, "iCCP", chunk)) {
                return "write failed";
            }
        }
    }
    if (!image.metadata.exif.empty() && !kept("eXIf") && !WriteChunk(file, "eXIf", image.metadata.exif)) {
        return "write failed";
    }
    if (image.metadata.pngChunks.empty()) {
        for (const std::string& comment : image.metadata.comments) {
            std::vector<uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
            for (char c : comment) {
                text.push_back(static_cast<uint8_t>(c == 0 ? ' ' : c));
            }
            if (!WriteChunk(file, "tEXt", text)) {
                return "write failed";
            }
        }
    }

    // Bands of rows compressed at once, each its own deflate stream (a band
    // of a quarter megabyte loses little to the restarted window). This
    // thread writes them out in order as they are done, and the workers stay
    // at most a few bands ahead of it, so that the memory held beside the
    // picture stays a few bands' worth whatever the picture's size.
    const int64_t rowsPerBand = std::max<int64_t>(kRowsPerBandAtLeast, kBandBytes / int64_t(layout.rowBytes + 1));
    const int32_t bandCount =
        static_cast<int32_t>(std::max<int64_t>(1, (image.height + rowsPerBand - 1) / rowsPerBand));
    std::vector<Band> bands(static_cast<size_t>(bandCount));
    for (int32_t i = 0; i < bandCount; ++i) {
        bands[i].firstRow = static_cast<int32_t>(std::min<int64_t>(image.height, rowsPerBand * i));
        bands[i].endRow = static_cast<int32_t>(std::min<int64_t>(image.height, rowsPerBand * (i + 1)));
    }
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const int32_t workerCount = static_cast<int32_t>(
        std::min<unsigned>(tuning.workers > 0 ? tuning.workers : std::min(kMaxWorkers, processors), bandCount));
    std::mutex lock;
    std::condition_variable changed;
    int32_t nextBand = 0;
    int32_t bandsWritten = 0;
    std::vector<bool> done(static_cast<size_t>(bandCount), false);
    std::atomic<int64_t> rowsDone{0};
    auto work = [&] {
        while (true) {
            int32_t band = 0;
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return nextBand >= bandCount || nextBand <= bandsWritten + workerCount; });
                if (nextBand >= bandCount) {
                    return;
                }
                band = nextBand++;
            }
            CompressBand(image, layout, level, tuning.strategy, filter, band + 1 == bandCount, bands[band], rowsDone);
            std::lock_guard<std::mutex> held(lock);
            done[band] = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (int32_t i = 0; i < workerCount; ++i) {
        workers.emplace_back(work);
    }
    const uint8_t levelFlag = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    const uint8_t zlibHeader[2] = {
        0x78, static_cast<uint8_t>((levelFlag << 6) + (31 - ((0x78 * 256 + (levelFlag << 6)) % 31)))};
    std::string problem = WriteChunk(file, "IDAT", zlibHeader, 2) ? "" : "write failed";
    uLong adler = 1;
    constexpr size_t kMaxPiece = size_t{1} << 24;
    for (int32_t i = 0; i < bandCount; ++i) {
        {
            std::unique_lock<std::mutex> held(lock);
            changed.wait(held, [&] { return done[i]; });
        }
        Band& band = bands[i];
        if (problem.empty()) {
            problem = band.problem;
        }
        const int64_t length = int64_t(layout.rowBytes + 1) * (band.endRow - band.firstRow);
        adler = i == 0 ? band.adler : adler32_combine64(adler, band.adler, length);
        for (size_t at = 0; problem.empty() && at < band.compressed.size(); at += kMaxPiece) {
            if (!WriteChunk(file, "IDAT", band.compressed.data() + at,
                            std::min(kMaxPiece, band.compressed.size() - at))) {
                problem = "write failed";
            }
        }
        std::vector<uint8_t>().swap(band.compressed);
        ReportRows(options, rowsDone.load(), image.height);
        std::lock_guard<std::mutex> held(lock);
        bandsWritten = i + 1;
        changed.notify_all();
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (!problem.empty()) {
        return problem;
    }
    const uint8_t adlerBytes[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                                   static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
    if (!WriteChunk(file, "IDAT", adlerBytes, 4) || !writeChunksAt(PngChunk::AfterData) ||
        !WriteChunk(file, "IEND", nullptr, 0)) {
        return "write failed";
    }
    ReportRows(options, image.height, image.height);
    return "";
}

namespace {

std::string WritePng(FILE* file, const Image& image, const WriteOptions& options)
{
    PngTuning tuning;
    if (options.compression >= 0) {
        // A level asked for gets zlib's usual matching at that level.
        tuning.level = options.compression;
        tuning.strategy = 0;
    }
    return WritePngTuned(file, image, tuning, options);
}

}  // namespace

const FormatCodec kPngCodec{ImageFormat::Png, kPngName, kPngExtensions, IsPngSignature, ReadPng, WritePng};
