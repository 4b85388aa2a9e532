// The chunks a PNG brings along are written back only where they still mean
// what they said: those tied to the colour type and depth are dropped once
// either changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "picture/formats.h"
#include "picture/picture.h"
#include "picture/png.h"
#include "support/files.h"
#include "support/scratch_directory.h"

using namespace vl_dren;

namespace {

PngChunk Chunk(const char* name, std::vector<uint8_t> data, PngChunk::Place place)
{
    PngChunk chunk;
    std::memcpy(chunk.name, name, 4);
    chunk.place = place;
    chunk.data = std::move(data);
    return chunk;
}

// The names of the file's chunks, in order.
std::vector<std::string> ChunkNames(const std::vector<uint8_t>& file)
{
    std::vector<std::string> names;
    for (size_t at = 8; at + 8 <= file.size();) {
        const size_t length =
            size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
        names.emplace_back(reinterpret_cast<const char*>(file.data() + at + 4), 4);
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
        record.chunks.push_back(Chunk("gAMA", {0, 0, 0xB1, 0x8F}, PngChunk::BeforePalette));
        record.chunks.push_back(
            Chunk("sBIT", std::vector<uint8_t>(c.colourType == 0 ? 1 : 3, 5), PngChunk::BeforePalette));
        record.chunks.push_back(
            Chunk("bKGD", std::vector<uint8_t>(c.colourType == 0 ? 2 : 6, 0), PngChunk::BeforeData));
        image.metadata.formatRecord = record;
        if (c.convert) {
            ASSERT_TRUE(ConvertToBgr8(image, false)) << c.label;
        }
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

}  // namespace
