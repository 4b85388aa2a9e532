// PNG files written by our own encoder, which filters and compresses bands
// of rows on several processors at once.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "png.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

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
            // The EXIF is the picture's own, fitted to the pixels written.
            const bool exif = std::strcmp(chunk.name, "eXIf") == 0;
            const std::vector<uint8_t>& data = exif ? image.metadata.exif : chunk.data;
            if (chunk.place == place && !(exif && data.empty()) && !WriteChunk(file, chunk.name, data)) {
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
    if (!image.metadata.xmp.empty() && !kept("iTXt")) {
        // Uncompressed, with no language or translated keyword.
        std::vector<uint8_t> text(kPngXmpKeyword, kPngXmpKeyword + sizeof kPngXmpKeyword);
        text.insert(text.end(), {0, 0, 0, 0});
        text.insert(text.end(), image.metadata.xmp.begin(), image.metadata.xmp.end());
        if (!WriteChunk(file, "iTXt", text)) {
            return "write failed";
        }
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
