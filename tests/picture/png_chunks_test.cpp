// The chunks a PNG brings along are kept however many there are, and written
// back only where they still mean what they said: those tied to the colour
// type and depth are dropped once either changed. Comments from another
// format make one text chunk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "picture/formats.h"
#include "picture/picture.h"
#include "picture/png.h"
#include "support/files.h"
#include "support/png_files.h"
#include "support/scratch_directory.h"

using namespace vl_dren;

namespace {

// Makes a chunk as the picture's record holds it, not its bytes in a file. Exactly four bytes of
// the name are copied, without the literal's closing zero.
PngChunk Chunk(const char* name, std::vector<uint8_t> data, PngChunk::Place place)
{
    PngChunk chunk;
    std::memcpy(chunk.name, name, 4);
    chunk.place = place;
    chunk.data = std::move(data);
    return chunk;
}

// The file's chunks in order: each one's name, or with withData its name, a
// colon and its data.
std::vector<std::string> ChunkNames(const std::vector<uint8_t>& file, bool withData = false)
{
    std::vector<std::string> names;
    // Begins past the 8-byte signature and goes on while a length and a name still fit.
    for (size_t at = 8; at + 8 <= file.size();) {
        const size_t length =
            size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
        names.emplace_back(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        if (withData) {
            names.back() += ":" + std::string(file.begin() + at + 8, file.begin() + at + 8 + length);
        }
        // The length counts the data alone; the 12 are the length field, the name and the
        // checksum. An IHDR of 13 data bytes at 8 puts the next chunk at 33.
        at += 12 + length;
    }
    return names;
}

bool Has(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(PngChunks, LayoutBoundChunksStayOnlyWithTheirLayout)
{
    // The last row asks for the conversion too, but 8-bit colour comes out of it with the same
    // layout, so its chunks must stay: it is a change of layout that drops them, not the call.
    const struct {
        const char* label;
        PixelKind kind;
        int colourType;  // the layout the chunks were read with
        bool convert;    // turned into 24-bit colour before writing
        bool layoutBoundKept;
    } cases[] = {
        {"grey written as grey", PixelKind::Grey, 0, false, true},
        {"grey turned into colour", PixelKind::Grey, 0, true, false},
        {"colour written as colour", PixelKind::Rgb, 2, false, true},
        {"colour kept colour by the turn", PixelKind::Rgb, 2, true, true},
    };
    ScratchDirectory scratch;
    for (const auto& c : cases) {
        Image image;
        ASSERT_TRUE(AllocateImage(image, 3, 2, c.kind, 8));
        std::memset(image.pixels.data(), 0x40, image.pixels.size);
        image.format = ImageFormat::Png;
        PngRecord record;
        record.colourType = c.colourType;
        record.bitDepth = 8;
        // gAMA means the same in any layout, so it is expected in every case and shows that the
        // chunks were not simply all dropped.
        record.chunks.push_back(Chunk("gAMA", {0, 0, 0xB1, 0x8F}, PngChunk::BeforePalette));
        // sBIT has one byte for each channel and bKGD two, so grey takes 1 and 2 bytes and colour
        // 3 and 6. Kept after a change from grey to colour, they would have the wrong length.
        record.chunks.push_back(
            Chunk("sBIT", std::vector<uint8_t>(c.colourType == 0 ? 1 : 3, 5), PngChunk::BeforePalette));
        record.chunks.push_back(
            Chunk("bKGD", std::vector<uint8_t>(c.colourType == 0 ? 2 : 6, 0), PngChunk::BeforeData));
        // Attached before the conversion, as it would be after reading a file, so that a converted
        // picture reaches the writer with chunks made for its earlier layout.
        image.metadata.formatRecord = record;
        if (c.convert) {
            ASSERT_TRUE(ConvertToBgr8(image, false)) << c.label;
        }
        // Every case writes to the same path; opening with "wb" empties the file of the case
        // before.
        const std::string path = scratch / "out.png";
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(WriteImage(file, image, ImageFormat::Png), "") << c.label;
        std::fclose(file);
        const std::vector<std::string> names = ChunkNames(ReadFileBytes(path));
        EXPECT_TRUE(Has(names, "gAMA")) << c.label;
        EXPECT_EQ(Has(names, "sBIT"), c.layoutBoundKept) << c.label;
        EXPECT_EQ(Has(names, "bKGD"), c.layoutBoundKept) << c.label;
    }
}

TEST(PngChunks, TextChunksAreKeptInTheirPlacesHoweverMany)
{
    // libpng's own list stops at 1000 chunks and is copied whole for each
    // one added: 100000 took 40 s.
    const int count = 100000;
    Bytes file = HeaderChunks(4, 3, {0, 8});
    // The leading :: picks the support helper, which gives a chunk's bytes as they stand in a
    // file; plain Chunk here would be the function above, which makes a PngChunk.
    const Bytes text = ::Chunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'});
    for (int i = 0; i < count; ++i) {
        file.insert(file.end(), text.begin(), text.end());
    }
    const Rows rows = RandomRows(4, 3, {0, 8}, 1);
    file = Finished(file, IdatChunks(Compressed(Filtered(rows, {0}, 1)), {}, 1000), text);
    // Started only once the file is built, so the limit covers the reading alone.
    const auto start = std::chrono::steady_clock::now();
    ImageInput input = InputFromBytes(file.data(), file.size());
    Image image;
    ASSERT_EQ(ReadImage(input, image), "");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    // Cast to a reference, so the 100001 chunks are not copied; the cast throws if the picture
    // holds no PngRecord.
    const auto& chunks = std::any_cast<const PngRecord&>(image.metadata.formatRecord).chunks;
    ASSERT_EQ(chunks.size(), size_t{count + 1});
    // A grey picture has no palette, yet chunks ahead of the pixel data still count as standing
    // before it.
    EXPECT_EQ(chunks.front().place, PngChunk::BeforePalette);
    EXPECT_EQ(chunks.back().place, PngChunk::AfterData);
    // The length is given because a zero byte parts the keyword from the text: 7 + 1 + 1 = 9.
    EXPECT_EQ(std::string(chunks.back().data.begin(), chunks.back().data.end()), std::string("Comment\0x", 9));
}

TEST(PngChunks, CommentsFromAnotherFormatAreOneTextChunk)
{
    const struct {
        std::vector<std::string> comments;
        // Each is written as ChunkNames gives it with data, its length spelled out because of the
        // zero after the keyword: 5 + 7 + 1 + 13 = 26 for the three joined by line breaks. Empty
        // comments add neither text nor a line break, and if nothing is left there is no chunk at
        // all.
        std::vector<std::string> written;  // the tEXt chunks
    } cases[] = {
        {{"one", "two", "three"}, {std::string("tEXt:Comment\0one\ntwo\nthree", 26)}},
        {{"", "kept", "", ""}, {std::string("tEXt:Comment\0kept", 17)}},
        {{"", ""}, {}},
        {{}, {}},
    };
    ScratchDirectory scratch;
    for (const auto& c : cases) {
        Image image;
        ASSERT_TRUE(AllocateImage(image, 3, 2, PixelKind::Grey, 8));
        std::memset(image.pixels.data(), 0x40, image.pixels.size);
        // The picture comes from PNM and has no PngRecord, so the comments are all the writer has
        // to make text from.
        image.format = ImageFormat::Pnm;
        image.metadata.comments = c.comments;
        const std::string path = scratch / "out.png";
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(WriteImage(file, image, ImageFormat::Png), "");
        std::fclose(file);
        std::vector<std::string> texts;
        for (const std::string& chunk : ChunkNames(ReadFileBytes(path), true)) {
            // Other chunks, such as the header and the pixel data, are passed over, so the
            // comparison also catches a second text chunk.
            if (chunk.compare(0, 5, "tEXt:") == 0) {
                texts.push_back(chunk);
            }
        }
        EXPECT_EQ(texts, c.written) << c.comments.size() << " comments";
    }
}

}  // namespace
