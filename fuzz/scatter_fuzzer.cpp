// Fuzzes the scatter pass: any header, spreads and generator state, over a block exactly as large as the header asks;
// and the pass over an in-memory layout of the same picture, which must move every pixel as the block pass does.
//
// Input: 40 header bytes, spreadWidth, spreadHeight (brought into 1 to 32, as a host brings a settings file's) and
// the generator state (little-endian 32-bit each), then any
// number of bytes that are repeated to fill the rows. Missing bytes read as zero, so every input is usable. Header
// byte 16 (biCompression, which the pass never reads) picks the layout: bits 0-2 the pixel size (1, 2, 3, 4, 6, 8),
// bit 3 bottom-up rows, bits 4-5 padding bytes at the end of each row. Header byte 17 (the same field) gives the
// threads of the parallel passes, 1 to 16.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/scatter.h"
#include "engine/scatter_layout.h"
#include "engine/scatter_parallel.h"
#include "engine/scatter_paths.h"
#include "engine/scatter_reference.h"

using namespace vl_dren;

namespace {

constexpr size_t kHeaderBytes = kImageHeaderSize;
constexpr size_t kFixedInputBytes = kHeaderBytes + 12;
// Bigger images reach no new code but slow the search down: under sanitizers and coverage each pixel costs
// about 0.1 microseconds (the pass and the plain one) and each row without pixels about 0.06, so caps of 16 MiB
// and 2^25 rows kept the search near 25 inputs a second. These still hold 147 x 147 pixels or one row of 21845,
// wide and tall enough for every path through a row and through the window near the edges. Heights above
// 21474836, where 100 x y no longer fits 32 bits, take seconds each and belong in a single test instead.
constexpr int64_t kMaxBlockBytes = int64_t{64} << 10;
constexpr int64_t kMaxRows = int64_t{1} << 16;
constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardMark = 0x5A;
constexpr int kMaxThreads = 16;

// The pass under test: the shipped one, or one instruction-set path forced, on one thread or (threads > 1) on
// several.
struct PassUnderTest {
    const char* name;
    bool shipped;
    ScatterPath path;
    int threads;
};

const char* currentPass = "none";

void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "scatter fuzzer, %s pass: %s\n", currentPass, what);
        std::abort();
    }
}

uint32_t ReadUint32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The generator's state after `steps` draws, by composing the affine step x -> 214013 x + 2531011 with itself
// (square and multiply), so that millions of draws cost a few dozen multiplications.
uint32_t StateAfter(uint32_t state, uint64_t steps)
{
    uint32_t stepMultiplier = 214013u;
    uint32_t stepIncrement = 2531011u;
    uint32_t multiplier = 1;
    uint32_t increment = 0;
    for (; steps != 0; steps >>= 1) {
        if (steps & 1) {
            multiplier *= stepMultiplier;
            increment = increment * stepMultiplier + stepIncrement;
        }
        stepIncrement = stepIncrement * stepMultiplier + stepIncrement;
        stepMultiplier *= stepMultiplier;
    }
    return multiplier * state + increment;
}

// Checks each report as it arrives against (100 * y) / height for y = 0, 5, 10, ...
struct ReportCheck {
    int64_t height;
    int64_t nextRow;
    bool wrong;
};

void CheckReport(void* context, int32_t percent)
{
    auto& check = *static_cast<ReportCheck*>(context);
    if (check.nextRow >= check.height || percent != 100 * check.nextRow / check.height) {
        check.wrong = true;
    }
    check.nextRow += 5;
}

// The plain pass, step by step, for spreads within 1 to 32 where every byte of the result is fixed.
void ReferenceScatter(uint8_t* block, int64_t width, int64_t height, ScatterSettings settings, RandomSource random)
{
    const int64_t stride = (24 * width + 31) / 32 * 4;
    auto pixelAt = [&](int64_t x, int64_t y) { return block + kHeaderBytes + (height - 1 - y) * stride + 3 * x; };
    for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width; ++x) {
            uint8_t colour[3];
            std::memcpy(colour, pixelAt(x, y), 3);
            const int64_t targetX = x + NextRandom(random) % settings.spreadWidth - settings.spreadWidth / 2;
            const int64_t targetY = y + NextRandom(random) % settings.spreadHeight - settings.spreadHeight / 2;
            if (targetX >= 0 && targetX < width && targetY >= 0 && targetY < height) {
                std::memcpy(pixelAt(targetX, targetY), colour, 3);
            }
        }
    }
}

// What the block looks like before the pass, and what the pass must leave of it.
struct Case {
    std::vector<uint8_t> before;    // header and rows
    std::vector<uint8_t> expected;  // the plain pass's block, when the spreads fix every byte
    ScatterSettings settings;
    uint32_t startState;
    int32_t width;
    int32_t height;
    int64_t stride;
    int64_t rows;
    int threads;  // of the parallel passes
    bool accepted;
};

void CheckPass(const PassUnderTest& pass, const Case& c)
{
    currentPass = pass.name;
    const size_t blockBytes = c.before.size();
    // The guard zone is poisoned, so the address sanitizer also reports a mere read of it.
    auto* block = static_cast<uint8_t*>(std::malloc(blockBytes + kGuardBytes));
    std::memcpy(block, c.before.data(), blockBytes);
    std::memset(block + blockBytes, kGuardMark, kGuardBytes);
    ASAN_POISON_MEMORY_REGION(block + blockBytes, kGuardBytes);

    auto run = [&](uint8_t* image, RandomSource& random, ReportCheck& check) {
        const ProgressSink sink{CheckReport, &check};
        if (pass.threads > 1) {
            return ScatterBlockParallelWith(pass.path, image, c.settings, random, sink, pass.threads);
        }
        return pass.shipped ? ScatterBlock(image, c.settings, random, sink)
                            : ScatterBlock(image, c.settings, random, sink, pass.path);
    };

    RandomSource untouched{c.startState};
    ReportCheck nullCheck{0, 0, false};
    Require(run(nullptr, untouched, nullCheck) == 0, "a null block was not refused");
    Require(untouched.state == c.startState && nullCheck.nextRow == 0, "a null block drew or reported");

    RandomSource random{c.startState};
    ReportCheck check{c.height, 0, false};
    const int32_t result = run(block, random, check);

    ASAN_UNPOISON_MEMORY_REGION(block + blockBytes, kGuardBytes);
    Require(std::all_of(block + blockBytes, block + blockBytes + kGuardBytes,
                        [](uint8_t byte) { return byte == kGuardMark; }),
            "the guard zone after the block changed");
    Require(std::memcmp(block, c.before.data(), kHeaderBytes) == 0, "the header changed");

    if (!c.accepted) {
        Require(result == 0, "a block that is not 24-bit or has a negative width was not refused");
        Require(random.state == c.startState, "a refused block drew values");
        Require(check.nextRow == 0, "a refused block was reported");
        Require(std::memcmp(block, c.before.data(), blockBytes) == 0, "a refused block changed");
        std::free(block);
        return;
    }

    Require(result == 1, "an accepted block did not return 1");
    const uint64_t pixels = c.height > 0 ? static_cast<uint64_t>(c.width) * static_cast<uint64_t>(c.height) : 0;
    Require(random.state == StateAfter(c.startState, 2 * pixels), "the generator did not advance 2 x width x height");
    Require(!check.wrong, "a report is not (100 * y) / height for the row about to be processed");
    Require(check.nextRow == 5 * ((c.rows + 4) / 5), "reports missing: not one before each fifth row");

    const int64_t pixelBytes = 3 * int64_t{c.width};
    for (int64_t row = 0; row < c.rows; ++row) {
        const size_t rowStart = kHeaderBytes + static_cast<size_t>(row * c.stride);
        Require(std::memcmp(block + rowStart + pixelBytes, c.before.data() + rowStart + pixelBytes,
                            static_cast<size_t>(c.stride - pixelBytes)) == 0,
                "row padding changed");
    }
    if (!c.expected.empty()) {
        Require(std::memcmp(block, c.expected.data(), blockBytes) == 0, "the pixels differ from a plain pass");
    }
    std::free(block);
}

// Where each pixel's colour comes from after the plain pass over a picture of the case's shape, spreads and state
// (spreads within 1 to 32).
std::vector<uint32_t> SourcesAfterPass(const Case& c)
{
    std::vector<uint8_t> block(c.before.size());
    std::memcpy(block.data(), c.before.data(), kHeaderBytes);
    for (int64_t y = 0; y < c.rows; ++y) {
        for (int64_t x = 0; x < c.width; ++x) {
            const auto index = static_cast<uint32_t>(y * c.width + x);
            uint8_t* pixel = block.data() + kHeaderBytes + (c.rows - 1 - y) * c.stride + 3 * x;
            pixel[0] = static_cast<uint8_t>(index);
            pixel[1] = static_cast<uint8_t>(index >> 8);
            pixel[2] = static_cast<uint8_t>(index >> 16);
        }
    }
    RandomSource random{c.startState};
    ScatterImageReference(block.data(), c.settings, random, {});
    std::vector<uint32_t> sources;
    for (int64_t y = 0; y < c.rows; ++y) {
        for (int64_t x = 0; x < c.width; ++x) {
            const uint8_t* pixel = block.data() + kHeaderBytes + (c.rows - 1 - y) * c.stride + 3 * x;
            sources.push_back(pixel[0] | pixel[1] << 8 | pixel[2] << 16);
        }
    }
    return sources;
}

// The layout pass through every path over the case's picture, in the layout header byte 16 picks, filled from
// `fill`: every pixel where the plain 24-bit pass puts the pixel at the same place, padding and the guard zones on
// both sides untouched, the generator and the reports as for the block.
void CheckLayout(const Case& c, const uint8_t* fill, size_t fillSize)
{
    constexpr int32_t kPixelSizes[] = {1, 2, 3, 4, 6, 8};
    const uint8_t choice = c.before[16];
    const int32_t pixelBytes = kPixelSizes[(choice & 7) % 6];
    const bool bottomUp = (choice & 8) != 0;
    const int64_t rowBytes = pixelBytes * int64_t{c.width} + (choice >> 4 & 3);
    const int64_t rows = c.rows;
    const size_t pictureBytes = static_cast<size_t>(rowBytes * rows);

    std::vector<uint8_t> before(pictureBytes, 0xA5);
    auto offsetOf = [&](int64_t x, int64_t y) {
        return static_cast<size_t>((bottomUp ? rows - 1 - y : y) * rowBytes + pixelBytes * x);
    };
    for (int64_t y = 0; y < rows; ++y) {
        for (int64_t x = 0; x < c.width; ++x) {
            for (int b = 0; b < pixelBytes; ++b) {
                const size_t i = offsetOf(x, y) + b;
                before[i] = fillSize != 0 ? fill[i % fillSize] : static_cast<uint8_t>(i * 37 + 11);
            }
        }
    }
    std::vector<uint8_t> expected = before;
    const std::vector<uint32_t> sources = SourcesAfterPass(c);
    for (int64_t y = 0; y < rows; ++y) {
        for (int64_t x = 0; x < c.width; ++x) {
            const uint32_t source = sources[static_cast<size_t>(y * c.width + x)];
            std::memcpy(&expected[offsetOf(x, y)], &before[offsetOf(source % c.width, source / c.width)],
                        static_cast<size_t>(pixelBytes));
        }
    }

    for (int run = 0; run < 2 * static_cast<int>(std::size(kScatterPaths)); ++run) {
        const ScatterPath path = kScatterPaths[run / 2];
        const int threads = run % 2 == 0 ? 1 : c.threads;
        if (!ScatterPathAvailable(path)) {
            continue;
        }
        currentPass = threads > 1       ? (bottomUp ? "bottom-up parallel layout" : "top-down parallel layout")
                      : pixelBytes == 3 ? (bottomUp ? "bottom-up 3-byte layout" : "top-down 3-byte layout")
                                        : (bottomUp ? "bottom-up layout" : "top-down layout");
        auto* memory = static_cast<uint8_t*>(std::malloc(pictureBytes + 2 * kGuardBytes));
        uint8_t* picture = memory + kGuardBytes;
        std::memset(memory, kGuardMark, pictureBytes + 2 * kGuardBytes);
        std::copy(before.begin(), before.end(), picture);
        ASAN_POISON_MEMORY_REGION(memory, kGuardBytes);
        ASAN_POISON_MEMORY_REGION(picture + pictureBytes, kGuardBytes);

        RandomSource random{c.startState};
        ReportCheck check{rows, 0, false};
        uint8_t* top = bottomUp && rows > 0 ? picture + (rows - 1) * rowBytes : picture;
        const PixelLayout layout{top, c.width, rows, bottomUp ? -rowBytes : rowBytes, pixelBytes};
        if (threads > 1) {
            ScatterLayoutParallelWith(path, layout, c.settings, random, {CheckReport, &check}, threads);
        } else {
            Scatter(layout, c.settings, random, {CheckReport, &check}, {path, 1});
        }

        ASAN_UNPOISON_MEMORY_REGION(memory, kGuardBytes);
        ASAN_UNPOISON_MEMORY_REGION(picture + pictureBytes, kGuardBytes);
        Require(std::all_of(memory, picture, [](uint8_t byte) { return byte == kGuardMark; }) &&
                    std::all_of(picture + pictureBytes, picture + pictureBytes + kGuardBytes,
                                [](uint8_t byte) { return byte == kGuardMark; }),
                "a guard zone around the picture changed");
        Require(std::equal(expected.begin(), expected.end(), picture),
                "pixels or padding differ from the 24-bit pass's moves");
        Require(random.state == StateAfter(c.startState, 2 * static_cast<uint64_t>(c.width) * rows),
                "the generator did not advance 2 x width x height");
        Require(!check.wrong && check.nextRow == 5 * ((rows + 4) / 5), "reports differ from the block pass's");
        std::free(memory);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t fixed[kFixedInputBytes] = {};
    std::memcpy(fixed, data, std::min(size, kFixedInputBytes));
    const uint8_t* fill = data + std::min(size, kFixedInputBytes);
    const size_t fillSize = size - std::min(size, kFixedInputBytes);

    Case c;
    c.width = static_cast<int32_t>(ReadUint32(fixed + 4));
    c.height = static_cast<int32_t>(ReadUint32(fixed + 8));
    const auto bitCount = static_cast<uint16_t>(fixed[14] | fixed[15] << 8);
    c.settings =
        UsableSettings({static_cast<int32_t>(ReadUint32(fixed + 40)), static_cast<int32_t>(ReadUint32(fixed + 44))});
    c.startState = ReadUint32(fixed + 48);
    c.threads = 1 + fixed[17] % kMaxThreads;

    // A block the pass must refuse gets only its header: the pass has no business past it.
    c.accepted = bitCount == 24 && c.width >= 0;
    c.stride = (24 * int64_t{c.width} + 31) / 32 * 4;
    c.rows = c.accepted && c.height > 0 ? c.height : 0;
    if (c.rows > kMaxRows || c.stride * c.rows > kMaxBlockBytes - static_cast<int64_t>(kHeaderBytes)) {
        return -1;
    }
    c.before.resize(kHeaderBytes + static_cast<size_t>(c.stride * c.rows));
    std::memcpy(c.before.data(), fixed, kHeaderBytes);
    for (size_t i = kHeaderBytes; i < c.before.size(); ++i) {
        c.before[i] = fillSize != 0 ? fill[(i - kHeaderBytes) % fillSize] : static_cast<uint8_t>(i * 37 + 11);
    }
    if (c.accepted) {
        c.expected = c.before;
        ReferenceScatter(c.expected.data(), c.width, c.height, c.settings, RandomSource{c.startState});
    }

    // Every path this processor runs, not only the one the shipped pass picks here.
    CheckPass({"shipped", true, ChosenScatterPath(), 1}, c);
    for (const ScatterPath path : kScatterPaths) {
        if (ScatterPathAvailable(path)) {
            CheckPass({ScatterPathName(path), false, path, 1}, c);
            CheckPass({path == ScatterPath::Avx2 ? "parallel avx2" : "parallel portable", false, path, c.threads}, c);
        }
    }
    if (c.accepted) {
        CheckLayout(c, fill, fillSize);
    }
    return 0;
}
