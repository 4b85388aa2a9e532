// Telling the formats apart by their first bytes, and what a format keeps of
// its own when a picture is written back in it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "picture/formats.h"
#include "picture/picture.h"
#include "support/files.h"
#include "support/scratch_directory.h"

using namespace vl_dren;

namespace {

struct SignatureCase {
    const char* label;
    std::vector<uint8_t> head;
    bool known;  // whether some format has these first bytes
    // Looked at only where known is true; the cases no format claims carry Bmp merely to fill the
    // field.
    ImageFormat format;
};

// The size is passed because many of the heads hold zero bytes, at which a length taken from the
// text alone would stop.
std::vector<uint8_t> Bytes(const char* text, size_t size)
{
    return std::vector<uint8_t>(text, text + size);
}

TEST(Formats, EachBeginningIsTheOneFormatThatHasIt)
{
    // The refused heads are near misses: 0x2C is 44, just past the 42 of '*' and the 43 of '+',
    // and the cut ones lack a single byte of their signature. The last has no bytes at all, where
    // data() may be null, so the size has to be looked at first.
    const SignatureCase cases[] = {
        {"BMP", Bytes("BM\x36\0\0\0", 6), true, ImageFormat::Bmp},
        {"PNG", Bytes("\x89PNG\r\n\x1A\n\0\0\0\x0D", 12), true, ImageFormat::Png},
        {"JPEG", Bytes("\xFF\xD8\xFF\xE0", 4), true, ImageFormat::Jpeg},
        {"TIFF little-endian", Bytes("II*\0\x08\0\0\0", 8), true, ImageFormat::Tiff},
        {"BigTIFF little-endian", Bytes("II+\0\x08\0", 6), true, ImageFormat::Tiff},
        {"TIFF big-endian", Bytes("MM\0*\0\0\0\x08", 8), true, ImageFormat::Tiff},
        {"BigTIFF big-endian", Bytes("MM\0+\0\x08", 6), true, ImageFormat::Tiff},
        {"WebP, any size field", Bytes("RIFF\x01\x02\xFF\x7FWEBPVP8 ", 16), true, ImageFormat::Webp},
        {"a RIFF that is not WebP", Bytes("RIFF\x24\0\0\0WAVEfmt ", 16), false, ImageFormat::Bmp},
        {"TIFF's order mark with another number", Bytes("II\x2C\0", 4), false, ImageFormat::Bmp},
        {"mixed byte order marks", Bytes("IM\0*", 4), false, ImageFormat::Bmp},
        {"PNG cut short", Bytes("\x89PNG\r\n\x1A", 7), false, ImageFormat::Bmp},
        {"WebP cut short", Bytes("RIFF\0\0\0\0WEB", 11), false, ImageFormat::Bmp},
        {"PNM", Bytes("P6\n3 2\n255\n", 11), true, ImageFormat::Pnm},
        {"plain PBM with a comment", Bytes("P1#x\n", 5), true, ImageFormat::Pnm},
        {"a P not followed by a PNM kind", Bytes("P7 3 2", 6), false, ImageFormat::Bmp},
        {"one byte", Bytes("B", 1), false, ImageFormat::Bmp},
        {"nothing", {}, false, ImageFormat::Bmp},
    };
    const ImageFormat all[] = {ImageFormat::Bmp,  ImageFormat::Png,  ImageFormat::Jpeg,
                               ImageFormat::Tiff, ImageFormat::Webp, ImageFormat::Pnm};
    for (const SignatureCase& c : cases) {
        // Each head is put to all six formats, not only to its own, so a head that two formats
        // claim fails as surely as one that none does. For an unknown head all six answers must be
        // false.
        for (ImageFormat format : all) {
            EXPECT_EQ(HasSignature(format, c.head.data(), c.head.size()), c.known && format == c.format)
                << c.label << " as " << FormatName(format);
        }
    }
}

TEST(Formats, NamesAndExtensionsFindTheirFormat)
{
    // Upper and mixed case must match too, and several names may lead to one format. "pg" and "if"
    // are pieces of pgm and tiff, there to catch a lookup that accepts part of a name.
    const struct {
        const char* name;
        bool known;
        ImageFormat format;
    } cases[] = {
        {"png", true, ImageFormat::Png},   {"JPG", true, ImageFormat::Jpeg}, {"jfif", true, ImageFormat::Jpeg},
        {"Tiff", true, ImageFormat::Tiff}, {"dib", true, ImageFormat::Bmp},  {"webp", true, ImageFormat::Webp},
        {"pgm", true, ImageFormat::Pnm},   {"pg", false, ImageFormat::Bmp},  {"if", false, ImageFormat::Bmp},
        {"", false, ImageFormat::Bmp},
    };
    for (const auto& c : cases) {
        ImageFormat format = ImageFormat::Bmp;
        ASSERT_EQ(FormatByName(c.name, format), c.known) << c.name;
        // After a refusal only the return value is checked; what format then holds is left open.
        if (c.known) {
            EXPECT_EQ(format, c.format) << c.name;
        }
    }
}

TEST(Formats, PnmKeepsTheCommentsThatSaySomething)
{
    // A 2 x 1 grey picture whose last two bytes are its samples. The comments stand both before
    // the size and between the size and the 255, so they must be gathered all through the header.
    // "#" and "# " say nothing and are dropped, and "# a note" loses the blank after its mark.
    const std::string file = "P5\n#\n# \n# a note\n#\n#\n2 1\n#kept too\n255\n\x10\x20";
    ImageInput input = InputFromBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    Image image;
    ASSERT_EQ(ReadImage(input, image), "");
    EXPECT_EQ(image.metadata.comments, (std::vector<std::string>{"a note", "kept too"}));
}

}  // namespace

// A thumbnail is made from the picture as written, so a picture whose
// metadata holds one waits for its pixels before the writer starts.
TEST(Formats, PicturesWithThumbnailsWaitForTheirPixels)
{
    // A Photoshop resource block: the mark 8BIM, the id with its high byte first, an empty name
    // padded to two bytes, a four-byte length of 2, then the two data bytes. 0x040C becomes 04 0C,
    // so the two blocks used below differ only in their id.
    auto resource = [](uint16_t id) {
        std::vector<uint8_t> bytes = {'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id), 0, 0, 0, 0, 0, 2, 'x', 'y'};
        return bytes;
    };
    const std::string thumbnail = "<xmpGImg:image>/9j/4AAQ</xmpGImg:image>";
    const struct {
        const char* name;
        std::string xmp;
        std::vector<uint8_t> photoshop;
        bool writable;
    } cases[] = {
        {"no metadata", "", {}, true},
        {"XMP without a thumbnail", "<dc:format>test</dc:format>", {}, true},
        {"an XMP thumbnail", thumbnail, {}, false},
        {"Photoshop's IPTC alone", "", resource(0x0404), true},
        {"a Photoshop thumbnail", "", resource(0x040C), false},
    };
    for (const auto& row : cases) {
        // The picture gets a size but no pixels, and only its metadata changes from row to row, so
        // a differing answer can come only from the XMP or the Photoshop block.
        Image image;
        image.width = image.height = 8;
        image.metadata.xmp.assign(row.xmp.begin(), row.xmp.end());
        image.metadata.photoshop = row.photoshop;
        EXPECT_EQ(WritableBeforeItsPixels(image), row.writable) << row.name;
    }
}
