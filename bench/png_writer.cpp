// The PNG encoder's choices side by side on one picture, in one run: zlib
// levels and strategies, filters and threads (8 unless said), and libdeflate
// compressing the unfiltered rows on one thread for comparison. Prints seconds (median of the runs) and
// bytes; the README's table comes from it.
// Usage: png_writer PICTURE [RUNS]
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "picture/formats.h"
#include "picture/png.h"

using namespace vl_dren;

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller's times keep their order. At least one value is needed; an
// even count gives the upper of the two middle ones, so four runs yield values[2], the third
// smallest.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Writes into memory; returns the size.
size_t WriteOnce(const Image& image, const PngTuning& tuning)
{
    char* bytes = nullptr;
    size_t size = 0;
    // The stream allocates and grows its buffer itself, so the measured time includes that memory
    // work but no disk.
    FILE* file = open_memstream(&bytes, &size);
    // An empty result means success. Any other ends the whole program, so a failed write never
    // turns up as a time in the table.
    if (!WritePngTuned(file, image, tuning).empty()) {
        std::fprintf(stderr, "png_writer: the write failed\n");
        std::exit(1);
    }
    // bytes and size are only sure to be up to date after a flush or close, so the close must come
    // before the buffer is freed and the size returned. The buffer is the caller's to free.
    std::fclose(file);
    std::free(bytes);
    return size;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: png_writer PICTURE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    FILE* file = std::fopen(argv[1], "rb");
    ImageInput input;
    Image image;
    // The order matters: the null check guards InputFromFile, and ReadImage runs only on an input
    // that was filled. As with the writer, an empty result from ReadImage means success.
    if (file == nullptr || !InputFromFile(file, input) || !ReadImage(input, image).empty()) {
        std::fprintf(stderr, "png_writer: cannot read %s\n", argv[1]);
        return 1;
    }
    std::fclose(file);
    std::printf("%d x %d, median of %d runs\n", image.width, image.height, runs);
    std::printf("| %-34s | %9s | %12s |\n", "encoder", "seconds", "bytes");
    std::printf("|%s|%s|%s|\n", "------------------------------------", "----------:", "-------------:");
    struct Setting {
        const char* name;
        PngTuning tuning;
    };
    // Each tuning reads level, filter, threads, strategy, as the names show: {2, 4, 8, 0} is level
    // 2, Paeth, 8 threads and zlib's default strategy. Strategies 1, 2 and 3 are zlib's filtered,
    // Huffman only and run-length ones.
    const Setting settings[] = {
        {"zlib 1, adaptive, 8 threads", {1, kPngAdaptiveFilter, 8, 0}},
        {"zlib 2, adaptive, 8 threads", {2, kPngAdaptiveFilter, 8, 0}},
        {"zlib 3, adaptive, 8 threads", {3, kPngAdaptiveFilter, 8, 0}},
        {"zlib 6, adaptive, 8 threads", {6, kPngAdaptiveFilter, 8, 0}},
        {"zlib 9, adaptive, 8 threads", {9, kPngAdaptiveFilter, 8, 0}},
        {"zlib 2, Paeth, 8 threads", {2, 4, 8, 0}},
        {"zlib runs only, adaptive (default)", {1, kPngAdaptiveFilter, 8, 3}},
        {"zlib Huffman only, adaptive", {1, kPngAdaptiveFilter, 8, 2}},
        {"zlib 2 filtered, adaptive, 8 thr.", {2, kPngAdaptiveFilter, 8, 1}},
        {"zlib runs only, Paeth", {1, 4, 8, 3}},
        {"zlib 2, Up, 8 threads", {2, 2, 8, 0}},
        {"zlib 2, Sub, 8 threads", {2, 1, 8, 0}},
        {"zlib 2, none, 8 threads", {2, 0, 8, 0}},
        {"zlib 2, adaptive, 4 threads", {2, kPngAdaptiveFilter, 4, 0}},
        {"zlib 2, adaptive, 1 thread", {2, kPngAdaptiveFilter, 1, 0}},
        {"zlib 6, adaptive, 1 thread", {6, kPngAdaptiveFilter, 1, 0}},
    };
    for (const Setting& setting : settings) {
        std::vector<double> times;
        size_t size = 0;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            size = WriteOnce(image, setting.tuning);
            times.push_back(Seconds(start));
        }
        std::printf("| %-34s | %9.3f | %12zu |\n", setting.name, Median(times), size);
    }
    // libdeflate over the picture's rows filtered with Paeth, one thread: it
    // has no way to end a stream but finally, so bands cannot be joined.
    std::vector<uint8_t> rgba(4 * size_t(image.width));
    // Built once, outside the timed part, so the libdeflate rows measure compression alone, while
    // the zlib rows time the whole of WritePngTuned.
    std::vector<uint8_t> raw;
    for (int32_t y = 0; y < image.height; ++y) {
        RowAsRgba8(image, y, rgba.data());
        // One byte leads each row, where PNG keeps the filter type, and the pixel bytes follow as
        // they are, with nothing subtracted. A 4 x 2 picture gives 2 * (1 + 3 * 4) = 26 bytes.
        raw.push_back(4);
        for (int32_t x = 0; x < image.width; ++x) {
            // Steps by four bytes but copies three, dropping alpha: pixel 2 supplies bytes 8, 9
            // and 10.
            raw.insert(raw.end(), rgba.begin() + 4 * x, rgba.begin() + 4 * x + 3);
        }
    }
    for (int level : {1, 4, 6}) {
        // The level is fixed when a compressor is allocated, so each level needs its own.
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
        // Sized for the worst case, so the compressed stream fits whatever the picture holds.
        std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor, raw.size()));
        std::vector<double> times;
        size_t size = 0;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            size = libdeflate_zlib_compress(compressor, raw.data(), raw.size(), out.data(), out.size());
            times.push_back(Seconds(start));
        }
        libdeflate_free_compressor(compressor);
        std::printf("| libdeflate %d, unfiltered, 1 thread    | %9.3f | %12zu |\n", level, Median(times), size);
    }
    return 0;
}
