// PNG pixel rows: every colour type and depth under every filter, the IDAT
// stream split across chunks in awkward places, decoded to the very samples
// that were filtered; and damaged pixel data refused, or kept with a warning,
// with the reader's usual words.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "picture/formats.h"
#include "picture/image_input.h"
#include "picture/picture.h"
#include "picture/png.h"
#include "support/png_files.h"

using namespace vl_dren;

namespace {

// Picture row y as the reader holds it: colour as blue, green, red; samples
// below 8 bits one to a byte; 16-bit samples as the file has them.
Bytes ExpectedRow(const Bytes& raw, uint32_t width, Layout layout)
{
    if (layout.colourType == 2 && layout.depth == 8) {
        Bytes row(raw.size());
        for (size_t i = 0; i < raw.size(); i += 3) {
            row[i] = raw[i + 2];
            row[i + 1] = raw[i + 1];
            row[i + 2] = raw[i];
        }
        return row;
    }
    if (layout.depth < 8) {
        Bytes row(width);
        for (size_t x = 0; x < width; ++x) {
            const size_t bit = x * layout.depth;
            row[x] = static_cast<uint8_t>(raw[bit / 8] >> (8 - layout.depth - bit % 8) & ((1 << layout.depth) - 1));
        }
        return row;
    }
    return raw;
}

std::string Read(const Bytes& file, Image& image, bool keepDamaged = false, std::string* damage = nullptr)
{
    ImageInput input = InputFromBytes(file.data(), file.size());
    input.keepDamaged = keepDamaged;
    const std::string message = ReadImage(input, image);
    if (damage != nullptr) {
        *damage = input.damage;
    }
    return message;
}

// Empty when the picture holds the rows, else where it first differs.
std::string Differs(const Image& image, const Rows& rows, uint32_t width, Layout layout)
{
    if (image.width != static_cast<int32_t>(width) || image.height != static_cast<int32_t>(rows.size())) {
        return "size " + std::to_string(image.width) + " x " + std::to_string(image.height);
    }
    for (size_t y = 0; y < rows.size(); ++y) {
        const Bytes expected = ExpectedRow(rows[y], width, layout);
        if (static_cast<int64_t>(expected.size()) != PictureRowBytes(image) ||
            std::memcmp(PictureRow(image, static_cast<int32_t>(y)), expected.data(), expected.size()) != 0) {
            return "row " + std::to_string(y);
        }
    }
    return "";
}

TEST(PngRows, EveryLayoutAndFilterDecodesToTheFilteredSamples)
{
    const Layout layouts[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                              {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    const struct {
        uint32_t width;
        uint32_t height;
    } sizes[] = {{1, 1}, {7, 1}, {1, 9}, {33, 5}, {2, 3}};
    // Each filter on every row, then all five taking turns.
    const std::vector<std::vector<int>> filterChoices = {{0}, {1}, {2}, {3}, {4}, {4, 1, 3, 0, 2}};
    // The stream whole in one chunk; behind a one-byte chunk and an empty one,
    // then in pieces; behind an empty first chunk, two bytes a chunk.
    const std::vector<std::vector<size_t>> splits = {{}, {1, 0}, {0}};
    const size_t pieces[] = {size_t{1} << 30, 5, 2};
    unsigned seed = 1;
    for (const Layout layout : layouts) {
        for (const auto size : sizes) {
            for (const auto& filters : filterChoices) {
                const size_t split = seed % 3;
                const Rows rows = RandomRows(size.width, size.height, layout, seed++);
                const size_t step = std::max(1, Channels(layout.colourType) * layout.depth / 8);
                const Bytes file =
                    Finished(HeaderChunks(size.width, size.height, layout),
                             IdatChunks(Compressed(Filtered(rows, filters, step)), splits[split], pieces[split]));
                Image image;
                const std::string label = "colour type " + std::to_string(layout.colourType) + ", depth " +
                                          std::to_string(layout.depth) + ", " + std::to_string(size.width) + " x " +
                                          std::to_string(size.height) + ", filter " + std::to_string(filters[0]) +
                                          (filters.size() > 1 ? " and others" : "") + ", split " +
                                          std::to_string(split);
                ASSERT_EQ(Read(file, image), "") << label;
                EXPECT_EQ(Differs(image, rows, size.width, layout), "") << label;
            }
        }
    }
}

// Rows wide and many enough to be inflated in several pieces and unfiltered
// on the second thread, in every layout (3 and 4 bytes a pixel take the
// faster Paeth), the stream split as hand-made files split it: in 64 KiB
// chunks; whole; behind a one-byte and an empty chunk, then 7 bytes a chunk;
// with runs of empty chunks inside the first band and about its end; behind
// an empty first chunk.
TEST(PngRows, LargePicturesDecodeToTheFilteredSamples)
{
    const Layout layouts[] = {{2, 8}, {6, 8}, {2, 16}, {0, 1}, {0, 2}, {0, 4},  {0, 8}, {0, 16},
                              {3, 1}, {3, 2}, {3, 4},  {3, 8}, {4, 8}, {4, 16}, {6, 16}};
    const struct {
        std::vector<size_t> first;
        size_t piece;
    } splits[] = {
        {{}, 65536}, {{}, size_t{1} << 30}, {{1, 0}, 7}, {{100000, 0, 0, 162000, 0, 1, 0, 0}, 65536}, {{0}, 65536},
    };
    unsigned seed = 100;
    for (const Layout layout : layouts) {
        const uint32_t width = 1001;
        const size_t rowBytes = (size_t{width} * Channels(layout.colourType) * layout.depth + 7) / 8;
        // Three bands at least, the last one short.
        const uint32_t height = std::max<uint32_t>(150, static_cast<uint32_t>(700000 / (rowBytes + 1)));
        const Rows rows = RandomRows(width, height, layout, seed++);
        const size_t step = std::max(1, Channels(layout.colourType) * layout.depth / 8);
        const Bytes stream = Compressed(Filtered(rows, {4, 1, 4, 2, 3, 4, 0}, step));
        for (size_t split = 0; split < std::size(splits); ++split) {
            const std::string label = std::to_string(layout.colourType) + "/" + std::to_string(layout.depth) +
                                      ", split " + std::to_string(split);
            const Bytes file = Finished(HeaderChunks(width, height, layout),
                                        IdatChunks(stream, splits[split].first, splits[split].piece));
            Image image;
            ASSERT_EQ(Read(file, image), "") << label;
            EXPECT_EQ(Differs(image, rows, width, layout), "") << label;
        }
    }
}

Bytes Flipped(Bytes bytes, size_t at, uint8_t bits)
{
    if (at < bytes.size()) {
        bytes[at] ^= bits;
    }
    return bytes;
}

// Flaws met while the rows of a large picture are being unfiltered on the
// other thread: libpng takes over where the rows stop, and tells them as
// before.
// A damaged file, and what reading it says.
struct DamageCase {
    const char* label;
    Bytes file;
    const char* refused;  // what the read says without --allow-damaged
    const char* damage;   // with it, the damage told beside a kept picture; null: refused as without
};

// Each case read without and with damage allowed; a kept picture must hold
// the rows.
void ExpectToldAsBefore(const std::vector<DamageCase>& cases, const Rows& rows, uint32_t width, Layout layout)
{
    for (const DamageCase& c : cases) {
        Image image;
        EXPECT_EQ(Read(c.file, image), c.refused) << c.label;
        Image kept;
        std::string damage;
        const std::string message = Read(c.file, kept, true, &damage);
        if (c.damage == nullptr) {
            EXPECT_EQ(message, c.refused) << c.label << ", with damage allowed";
            continue;
        }
        EXPECT_EQ(message, "") << c.label << ", with damage allowed";
        EXPECT_EQ(damage, c.damage) << c.label << ", with damage allowed";
        EXPECT_EQ(Differs(kept, rows, width, layout), "") << c.label << ", with damage allowed";
    }
}

TEST(PngRows, FlawsInLargePicturesAreToldAsBefore)
{
    const Layout layout{2, 8};
    const uint32_t width = 1001;
    const uint32_t height = 400;
    const Rows rows = RandomRows(width, height, layout, 5);
    const Bytes filtered = Filtered(rows, {4, 1, 0}, 3);
    const Bytes header = HeaderChunks(width, height, layout);
    Bytes badFilter = filtered;
    badFilter[300 * (3 * width + 1)] = 7;
    const Bytes stream = Compressed(filtered);
    const Bytes chunks = IdatChunks(stream, {}, 65536);
    const Bytes badCrc = Flipped(chunks, 2 * (12 + 65536) + 8 + 65536, 1);  // the third chunk's checksum
    const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() * 3 / 4));
    const std::vector<DamageCase> cases = {
        {"unknown filter type in a later band", Finished(header, IdatChunks(Compressed(badFilter), {}, 65536)),
         "invalid PNG: bad adaptive filter value", nullptr},
        {"bad checksum of a later chunk", Finished(header, badCrc), "invalid PNG: IDAT: CRC error",
         "damaged PNG: IDAT: CRC error"},
        {"stream cut in a later band", Finished(header, IdatChunks(cut, {}, 65536)),
         "invalid PNG: Not enough image data", nullptr},
    };
    ExpectToldAsBefore(cases, rows, width, layout);
}

// A 40 x 30 colour picture, every filter in turn, and the pieces of its file.
struct Sample {
    Layout layout{2, 8};
    uint32_t width = 40;
    uint32_t height = 30;
    Rows rows = RandomRows(40, 30, {2, 8}, 7);
    Bytes filtered = Filtered(rows, {4, 1, 2, 3, 0}, 3);
    Bytes header = HeaderChunks(40, 30, {2, 8});
};

Bytes WithFilterByte(Bytes filtered, size_t row, uint8_t filter)
{
    filtered[row * (40 * 3 + 1)] = filter;
    return filtered;
}

TEST(PngRows, DamagedPixelDataIsToldAsBefore)
{
    const Sample sample;
    const Bytes stream = Compressed(sample.filtered);
    const Bytes badData = Flipped(stream, 2, 0x02);  // a block type that does not exist
    const Bytes badChecksum = Flipped(stream, stream.size() - 1, 1);
    Bytes extraAfterStream = stream;
    extraAfterStream.insert(extraAfterStream.end(), {1, 2, 3});
    Bytes extraRow = sample.filtered;
    extraRow.insert(extraRow.end(), sample.filtered.begin(), sample.filtered.begin() + 121);
    const Bytes shortRows(sample.filtered.begin(), sample.filtered.end() - 121);
    const Bytes badCrc = Flipped(IdatChunks(stream, {}, 100), 12 + 100 + 8 + 100, 1);  // the second chunk's checksum
    const Bytes whole = Finished(sample.header, IdatChunks(stream, {}, 100));
    const Bytes text = Chunk("tEXt", {'N', 'o', 't', 'e', 0, 'h', 'i'});
    Bytes textThenIdat = text;
    const Bytes lateIdat = Chunk("IDAT", {1, 2, 3});
    textThenIdat.insert(textThenIdat.end(), lateIdat.begin(), lateIdat.end());
    const std::vector<DamageCase> cases = {
        {"bad deflate data", Finished(sample.header, IdatChunks(badData, {}, 100)),
         "invalid PNG: IDAT: invalid block type", nullptr},
        {"stream cut short", Finished(sample.header, IdatChunks(Bytes(stream.begin(), stream.end() - 40), {}, 100)),
         "invalid PNG: Not enough image data", nullptr},
        {"wrong stream checksum", Finished(sample.header, IdatChunks(badChecksum, {}, 100)),
         "invalid PNG: IDAT: incorrect data check", nullptr},
        {"bytes after the stream's end", Finished(sample.header, IdatChunks(extraAfterStream, {}, 100)),
         "damaged PNG: IDAT: Extra compressed data", "damaged PNG: IDAT: Extra compressed data"},
        {"a row more than the picture", Finished(sample.header, IdatChunks(Compressed(extraRow), {}, 100)),
         "damaged PNG: IDAT: Too much image data", "damaged PNG: IDAT: Too much image data"},
        {"a row less than the picture", Finished(sample.header, IdatChunks(Compressed(shortRows), {}, 100)),
         "invalid PNG: Not enough image data", nullptr},
        {"unknown filter type",
         Finished(sample.header, IdatChunks(Compressed(WithFilterByte(sample.filtered, 9, 5)), {}, 100)),
         "invalid PNG: bad adaptive filter value", nullptr},
        {"bad IDAT checksum", Finished(sample.header, badCrc), "invalid PNG: IDAT: CRC error",
         "damaged PNG: IDAT: CRC error"},
        {"file cut in the pixel data", Bytes(whole.begin(), whole.begin() + whole.size() / 2),
         "truncated: the PNG data ends early", nullptr},
        {"file cut after the pixel data", Bytes(whole.begin(), whole.end() - 6), "truncated: the PNG data ends early",
         nullptr},
        {"16 KiB window", Finished(sample.header, IdatChunks(Compressed(sample.filtered, 14), {}, 100)), "", ""},
        {"an IDAT chunk after the stream", Finished(sample.header, IdatChunks(stream, {}, 100), lateIdat), "", ""},
        {"an IDAT chunk after another chunk", Finished(sample.header, IdatChunks(stream, {}, 100), textThenIdat),
         "damaged PNG: IDAT: ..Too many IDATs found", "damaged PNG: IDAT: ..Too many IDATs found"},
    };
    ExpectToldAsBefore(cases, sample.rows, sample.width, sample.layout);
}

// The chunks after the pixel data are still read, wherever the pixel data's
// first chunk ends.
TEST(PngRows, ChunksAfterThePixelDataAreKept)
{
    const Sample sample;
    const Bytes stream = Compressed(sample.filtered);
    const Bytes text = Chunk("tEXt", {'N', 'o', 't', 'e', 0, 'h', 'i'});
    const std::vector<std::vector<size_t>> splits = {{}, {0}, {1}, {2}, {stream.size() - 1}};
    for (const auto& split : splits) {
        const std::string label = "first chunk " + (split.empty() ? "whole" : std::to_string(split[0]));
        Image image;
        ASSERT_EQ(Read(Finished(sample.header, IdatChunks(stream, split, 50), text), image), "") << label;
        EXPECT_EQ(Differs(image, sample.rows, sample.width, sample.layout), "") << label;
        const auto* record = std::any_cast<PngRecord>(&image.metadata.formatRecord);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->chunks.size(), 1u) << label;
        EXPECT_EQ(std::string(record->chunks[0].name), "tEXt") << label;
        EXPECT_EQ(record->chunks[0].place, PngChunk::AfterData) << label;
    }
}

}  // namespace
