// The picture's data of a PNG file: bands of rows filtered and compressed on
// several processors at once, each band its own deflate stream, joined into
// one zlib stream as the file is written.
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "png.h"
#include "png_encoder.h"
#include "threads.h"

namespace vl_dren {

namespace {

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
                  const WriteOptions& options, Band& band)
{
    const size_t bytes = layout.rowBytes;
    std::vector<uint8_t> prior(bytes, 0);
    std::vector<uint8_t> current(bytes);
    std::vector<uint8_t> candidates(5 * (bytes + 1));
    if (band.firstRow > 0) {
        WaitForFinalRows(options, band.firstRow);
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
        WaitForFinalRows(options, y + 1);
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
    }
    deflateEnd(&stream);
}

constexpr int32_t kRowsPerBandAtLeast = 16;
constexpr int64_t kBandBytes = int64_t{1} << 18;
// More threads than this gain little on one file, which is written by one.
constexpr unsigned kMaxWorkers = 8;

}  // namespace

std::string WritePngData(FILE* file, const Image& image, const PngLayout& layout, const PngTuning& tuning,
                         const WriteOptions& options)
{
    const int level = tuning.level;
    const int filter = image.kind == PixelKind::Palette || layout.bitDepth < 8 ? 0 : tuning.filter;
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
    int32_t workerCount = static_cast<int32_t>(std::min<unsigned>(
        tuning.workers > 0 ? tuning.workers : EncoderThreads(options, kMaxWorkers), static_cast<unsigned>(bandCount)));
    std::mutex lock;
    std::condition_variable changed;
    int32_t nextBand = 0;
    int32_t bandsWritten = 0;
    std::vector<bool> done(static_cast<size_t>(bandCount), false);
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
            CompressBand(image, layout, level, tuning.strategy, filter, band + 1 == bandCount, options, bands[band]);
            std::lock_guard<std::mutex> held(lock);
            done[band] = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (int32_t i = 0; i < workerCount; ++i) {
        std::thread worker;
        if (!StartThread(worker, work)) {
            break;  // the workers started do the work
        }
        workers.push_back(std::move(worker));
    }
    if (workers.empty()) {
        // No thread to be had (a process limit): every band is compressed
        // here first, with the same bytes.
        workerCount = bandCount;
        work();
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
        // The combination depends on the length modulo 65521 alone, which
        // fits the narrow z_off_t of a Windows zlib.
        adler = i == 0 ? band.adler : adler32_combine(adler, band.adler, static_cast<z_off_t>(length % 65521));
        for (size_t at = 0; problem.empty() && at < band.compressed.size(); at += kMaxPiece) {
            if (!WriteChunk(file, "IDAT", band.compressed.data() + at,
                            std::min(kMaxPiece, band.compressed.size() - at))) {
                problem = "write failed";
            }
        }
        std::vector<uint8_t>().swap(band.compressed);
        // The rows of the bands written are done with, told top down, but
        // for each band's last, which the next band reads as the row above.
        ReportRows(options, i + 1 == bandCount ? image.height : band.endRow - 1, image.height);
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
    return WriteChunk(file, "IDAT", adlerBytes, 4) ? "" : "write failed";
}

}  // namespace vl_dren
