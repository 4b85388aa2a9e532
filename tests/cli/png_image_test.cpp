/*
 * Checks PNG reading and writing, both by calling ReadImage and WriteImage directly and by running
 * the whole command. MakePng encodes the fixtures in memory with libpng, so the reader is tried on
 * files that WriteImage did not make. ReadCases pairs the raw samples put into a file with the
 * 8-bit RGBA expected out of it; EncodeCase uses the first and ExpectPicture the second. The
 * scattering tests compare the command's output with a BMP fixture passed through ScatterBlock
 * with the same block size and seed, so both sides must draw their random numbers in the same
 * order.
 */
#include "picture/formats.h"
#include "picture/picture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <functional>

#include "cli_test_support.h"
#include "engine/scatter.h"

using namespace vl_dren;

namespace {

// Describes a fixture for MakePng. An empty palette or paletteAlpha, or a negative
// transparentGrey, means that the chunk is not written.
struct PngShape {
    int width;
    int height;
    int colourType;
    int bitDepth;
    bool interlaced = false;
    std::vector<png_color> palette = {};
    std::vector<png_byte> paletteAlpha = {};  // tRNS for a palette image
    // Absence is -1 rather than 0, because level 0 is a valid transparent grey and one read case
    // uses it.
    int transparentGrey = -1;                 // tRNS for a greyscale image
};

// Write callback for libpng, which hands over the file in pieces. The target vector is the pointer
// given to png_set_write_fn, fetched back through png_get_io_ptr.
void AppendToVector(png_structp png, png_bytep data, size_t length)
{
    auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

// Encodes a PNG with libpng itself, one raw row (in the file's own sample
// format) at a time.
std::vector<uint8_t> MakePng(const PngShape& shape, const std::function<std::vector<uint8_t>(int y)>& rawRow)
{
    std::vector<uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error inside libpng jumps back here. Both pointers are set before the setjmp and not
    // changed after it, so they still hold their values when the handler frees them.
    if (setjmp(png_jmpbuf(png)) != 0) {
        // ADD_FAILURE is used because the ASSERT macros return without a value, which a function
        // returning a vector does not allow.
        ADD_FAILURE() << "libpng could not write the fixture";
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &bytes, AppendToVector, nullptr);
    png_set_IHDR(png, info, shape.width, shape.height, shape.bitDepth, shape.colourType,
                 shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette and transparency must be set before png_write_info, which writes their chunks
    // ahead of the image data.
    if (!shape.palette.empty()) {
        png_set_PLTE(png, info, shape.palette.data(), static_cast<int>(shape.palette.size()));
    }
    if (!shape.paletteAlpha.empty()) {
        png_set_tRNS(png, info, shape.paletteAlpha.data(), static_cast<int>(shape.paletteAlpha.size()), nullptr);
    }
    if (shape.transparentGrey >= 0) {
        png_color_16 grey{};
        grey.gray = static_cast<png_uint_16>(shape.transparentGrey);
        // For greyscale, tRNS holds one sample level instead of a list of alphas, hence the null
        // list with count 0. The level is in the file's own bit depth.
        png_set_tRNS(png, info, nullptr, 0, &grey);
    }
    png_write_info(png, info);
    std::vector<std::vector<uint8_t>> rows;
    std::vector<png_bytep> rowPointers;
    for (int y = 0; y < shape.height; ++y) {
        rows.push_back(rawRow(y));
    }
    for (auto& row : rows) {
        rowPointers.push_back(row.data());
    }
    // Takes all rows at once because an interlaced file needs several passes over them; libpng
    // picks the pixels of each pass itself.
    png_write_image(png, rowPointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// Packs samples of 1, 2, 4, 8 or 16 bits into a raw PNG row.
std::vector<uint8_t> PackSamples(const std::vector<int>& samples, int bitDepth)
{
    std::vector<uint8_t> row;
    if (bitDepth == 16) {
        for (int sample : samples) {
            // PNG stores 16-bit samples with the high byte first.
            row.push_back(static_cast<uint8_t>(sample >> 8));
            row.push_back(static_cast<uint8_t>(sample));
        }
        return row;
    }
    // Rounds up to whole bytes: 7 samples of 4 bits are 28 bits and take 4 bytes. The zero fill
    // matters because samples are ORed in below.
    row.assign((samples.size() * bitDepth + 7) / 8, 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        const size_t bit = i * bitDepth;
        // The leftmost sample goes into the highest bits. At 2 bits, sample 1 starts at bit 2 and
        // is shifted left by 8 - 2 - 2 = 4. Depths of 1, 2, 4 and 8 divide 8, so a sample does not
        // straddle two bytes.
        row[bit / 8] |= static_cast<uint8_t>(samples[i] << (8 - bitDepth - bit % 8));
    }
    return row;
}

struct Rgba {
    int red, green, blue, alpha;
};

bool operator==(const Rgba& a, const Rgba& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// Lets GoogleTest print a mismatched pixel as four numbers instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Rgba& c)
{
    return out << c.red << "," << c.green << "," << c.blue << "," << c.alpha;
}

// One picture described twice: as the file's own samples and as the RGBA it should read as. Both
// functions must agree for each pixel, and samples must return as many values as the colour type
// has channels.
struct PngReadCase {
    const char* name;
    PngShape shape;
    std::function<std::vector<int>(int x, int y)> samples;  // the file's samples for one pixel
    std::function<Rgba(int x, int y)> expected;             // what the pass and the writer should see
    bool withAlpha;
};

// A repeatable pattern in 0..255 with different steps across (13) and down (29), so shifted or
// transposed pixels show up. For example, Level(6, 4) is 78 + 116 = 194.
int Level(int x, int y)
{
    return (x * 13 + y * 29) & 255;
}

const std::vector<png_color> kPalette{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}, {200, 100, 50}, {1, 2, 3}};

std::vector<PngReadCase> ReadCases()
{
    // The lambdas here capture by value because they are stored in the returned cases and run
    // after this function has ended.
    auto rgb = [](int x, int y) { return Rgba{Level(x, y), 255 - Level(y, x), (x * y) & 255, 255}; };
    auto rgba = [rgb](int x, int y) {
        Rgba c = rgb(x, y);
        c.alpha = (x * 31 + y * 17) & 255;
        return c;
    };
    auto grey = [](int x, int y) { return Rgba{Level(x, y), Level(x, y), Level(x, y), 255}; };
    // The modulus is the size of kPalette. Each row is at least 7 pixels wide, so it uses all six
    // entries.
    auto paletteEntry = [](int x, int y) { return (x + 2 * y) % 6; };
    auto fromPalette = [paletteEntry](int x, int y) {
        const png_color c = kPalette[paletteEntry(x, y)];
        return Rgba{c.red, c.green, c.blue, 255};
    };
    // Shorter than the palette on purpose: tRNS may stop early, and entries 4 and 5 then count as
    // opaque.
    const std::vector<png_byte> paletteAlpha{0, 128, 255, 7};
    std::vector<PngReadCase> cases = {
        {"RGB",
         {7, 5, PNG_COLOR_TYPE_RGB, 8},
         [rgb](int x, int y) {
             Rgba c = rgb(x, y);
             return std::vector<int>{c.red, c.green, c.blue};
         },
         rgb,
         false},
        {"RGBA",
         {7, 5, PNG_COLOR_TYPE_RGB_ALPHA, 8},
         [rgba](int x, int y) {
             Rgba c = rgba(x, y);
             return std::vector<int>{c.red, c.green, c.blue, c.alpha};
         },
         rgba,
         true},
        {"RGB 16-bit",
         {7, 5, PNG_COLOR_TYPE_RGB, 16},
         [rgb](int x, int y) {
             Rgba c = rgb(x, y);
             // Multiplying by 257 repeats the byte in both halves, so 18 (0x12) becomes 0x1212 and
             // 255 becomes 65535. Reducing to 8 bits gives back the starting value.
             return std::vector<int>{c.red * 257, c.green * 257, c.blue * 257};
         },
         rgb,
         false},
        {"RGBA 16-bit",
         {7, 5, PNG_COLOR_TYPE_RGB_ALPHA, 16},
         [rgba](int x, int y) {
             Rgba c = rgba(x, y);
             return std::vector<int>{c.red * 257, c.green * 257, c.blue * 257, c.alpha * 257};
         },
         rgba,
         true},
        {"grey",
         {7, 5, PNG_COLOR_TYPE_GRAY, 8},
         [](int x, int y) { return std::vector<int>{Level(x, y)}; },
         grey,
         false},
        {"grey 2-bit",
         {7, 5, PNG_COLOR_TYPE_GRAY, 2},
         [](int x, int y) { return std::vector<int>{(x + y) % 4}; },
         [](int x, int y) {
             // 85 is 255 / 3, which spreads the four 2-bit levels over 0, 85, 170 and 255.
             const int v = 85 * ((x + y) % 4);
             return Rgba{v, v, v, 255};
         },
         false},
        {"grey with alpha",
         {7, 5, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
         [](int x, int y) {
             return std::vector<int>{Level(x, y), (x * 31 + y * 17) & 255};
         },
         [grey](int x, int y) {
             Rgba c = grey(x, y);
             c.alpha = (x * 31 + y * 17) & 255;
             return c;
         },
         true},
        {"grey with a transparent level",
         {7, 5, PNG_COLOR_TYPE_GRAY, 8, false, {}, {}, 0},
         [](int x, int y) { return std::vector<int>{x == y ? 0 : Level(x, y) | 1}; },
         [](int x, int y) {
             // Setting the lowest bit keeps the levels off the diagonal odd, hence never 0, so the
             // transparent level occurs just where x equals y.
             const int v = x == y ? 0 : Level(x, y) | 1;
             return Rgba{v, v, v, x == y ? 0 : 255};
         },
         true},
        {"palette",
         {7, 5, PNG_COLOR_TYPE_PALETTE, 8, false, kPalette},
         [paletteEntry](int x, int y) { return std::vector<int>{paletteEntry(x, y)}; },
         fromPalette,
         false},
        {"palette 4-bit with transparency",
         {7, 5, PNG_COLOR_TYPE_PALETTE, 4, false, kPalette, paletteAlpha},
         [paletteEntry](int x, int y) { return std::vector<int>{paletteEntry(x, y)}; },
         [fromPalette, paletteEntry, paletteAlpha](int x, int y) {
             Rgba c = fromPalette(x, y);
             const int entry = paletteEntry(x, y);
             c.alpha = entry < static_cast<int>(paletteAlpha.size()) ? paletteAlpha[entry] : 255;
             return c;
         },
         true},
    };
    // Interlaced files fill each row over seven passes.
    for (const char* name : {"RGB", "RGBA"}) {
        // Loops over a copy, since push_back may reallocate cases and invalidate iterators into
        // it. The added cases have new names, so the second round of the outer loop does not pick
        // them up.
        for (const PngReadCase& c : std::vector<PngReadCase>(cases)) {
            if (std::string(c.name) == name) {
                PngReadCase interlaced = c;
                interlaced.name = std::string(name) == "RGB" ? "RGB interlaced" : "RGBA interlaced";
                interlaced.shape.interlaced = true;
                // Adam7 works in 8 x 8 tiles; 13 x 11 goes past one tile in both directions and
                // ends inside the next.
                interlaced.shape.width = 13;
                interlaced.shape.height = 11;
                cases.push_back(interlaced);
            }
        }
    }
    return cases;
}

// Joins the samples of a row before packing, because pixels of fewer than 8 bits share bytes.
std::vector<uint8_t> EncodeCase(const PngReadCase& c)
{
    return MakePng(c.shape, [&](int y) {
        std::vector<int> samples;
        for (int x = 0; x < c.shape.width; ++x) {
            const std::vector<int> pixel = c.samples(x, y);
            samples.insert(samples.end(), pixel.begin(), pixel.end());
        }
        return PackSamples(samples, c.shape.bitDepth);
    });
}

// Converts each row to RGBA bytes first, so one comparison serves all kinds and depths. A failed
// ASSERT leaves this function but not the test that called it.
void ExpectPicture(const Image& image, const PngReadCase& c)
{
    ASSERT_EQ(image.width, c.shape.width);
    ASSERT_EQ(image.height, c.shape.height);
    ASSERT_EQ(HasAlpha(image), c.withAlpha);
    std::vector<uint8_t> rgba(4 * image.width);
    for (int y = 0; y < image.height; ++y) {
        RowAsRgba8(image, y, rgba.data());
        for (int x = 0; x < image.width; ++x) {
            const Rgba want = c.expected(x, y);
            const uint8_t* got = rgba.data() + 4 * x;
            EXPECT_EQ((Rgba{got[0], got[1], got[2], got[3]}), want) << "pixel " << x << "," << y;
        }
    }
}

// Each kind is held as the file holds it and written back in the same colour
// type and depth, sample for sample.
TEST(Png, EachKindIsKeptAndWrittenBackUnchanged)
{
    for (const PngReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = EncodeCase(c);
        ImageInput input = InputFromBytes(file.data(), file.size());
        Image image;
        ASSERT_EQ(ReadImage(input, image), "");
        EXPECT_EQ(image.format, ImageFormat::Png);
        ExpectPicture(image, c);

        ScratchDirectory scratch;
        FILE* out = std::fopen((scratch / "out.png").c_str(), "wb");
        ASSERT_EQ(WriteImage(out, image, ImageFormat::Png), "");
        // Closing flushes the stream, so the read below sees the complete file.
        std::fclose(out);
        const std::vector<uint8_t> written = ReadFileBytes(scratch / "out.png");
        ImageInput writtenInput = InputFromBytes(written.data(), written.size());
        Image reread;
        ASSERT_EQ(ReadImage(writtenInput, reread), "");
        ExpectPicture(reread, c);
        // The RGBA comparison cannot tell a palette from plain colours, nor see the low byte of
        // 16-bit samples. Kind, depth, palette and the raw rows are therefore compared as well.
        EXPECT_EQ(reread.kind, image.kind);
        EXPECT_EQ(reread.bitDepth, image.bitDepth);
        EXPECT_EQ(reread.palette, image.palette);
        for (int y = 0; y < image.height; ++y) {
            ASSERT_EQ(0, std::memcmp(PictureRow(reread, y), PictureRow(image, y), PictureRowBytes(image)))
                << "row " << y;
        }
    }
}

TEST(Png, AlphaMovesWithItsPixel)
{
    constexpr int kWidth = 40;
    constexpr int kHeight = 30;
    // The alpha follows from the pixel's index. As 37 is odd, any 256 consecutive indices get 256
    // different alphas.
    auto alphaOf = [](int index) { return (index * 37 + 11) & 255; };
    const std::vector<uint8_t> file = MakePng({kWidth, kHeight, PNG_COLOR_TYPE_RGB_ALPHA, 8}, [&](int y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < kWidth; ++x) {
            // The check below relies on this colour carrying the pixel's index, low byte in blue
            // and high byte in green. The largest index, 1199, gives blue 175 and green 4.
            const Bgr c = TestColour(x, y, kWidth);
            row.insert(row.end(), {c.red, c.green, c.blue, static_cast<uint8_t>(alphaOf(y * kWidth + x))});
        }
        return row;
    });
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "in.png", file);
    // Block size, passes and seed must match the ScatterBlock calls below, or the colours will
    // differ.
    const CommandResult result = RunCommand(scratch, {"--width", "5", "--height", "7", "--passes", "2", "--seed", "99",
                                                      scratch / "in.png", scratch / "out.png"});
    ASSERT_EQ(result.status, kExitSuccess) << result.errors;

    const std::vector<uint8_t> written = ReadFileBytes(scratch / "out.png");
    ImageInput input = InputFromBytes(written.data(), written.size());
    Image image;
    ASSERT_EQ(ReadImage(input, image), "");
    ASSERT_EQ(image.kind, PixelKind::Rgba);

    // The colours are those of the same picture without alpha, scattered alone.
    BmpShape shape{kWidth, kHeight};
    shape.paddingByte = 0;
    std::vector<uint8_t> expected = MakeBmp(shape);
    // One source runs through both passes. Creating it anew for each pass would repeat the same
    // draws and give another picture.
    RandomSource random{99};
    for (int pass = 0; pass < 2; ++pass) {
        ScatterBlock(expected.data() + 14, {5, 7}, random, ProgressSink{nullptr, nullptr});
    }
    int moved = 0;
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* rgba = PictureRow(image, y);
        // BMP rows run from the bottom up, so picture row 0 is file row 29. The pixels start at 14
        // + 40 = 54.
        const uint8_t* want = expected.data() + 54 + (kHeight - 1 - y) * RowStride(kWidth);
        for (int x = 0; x < kWidth; ++x) {
            // Reorders RGBA to the blue, green, red order of the BMP.
            const uint8_t bgr[3] = {rgba[4 * x + 2], rgba[4 * x + 1], rgba[4 * x]};
            ASSERT_EQ(0, std::memcmp(bgr, want + 3 * x, 3)) << "pixel " << x << "," << y;
            // Recovers the index the pixel had before scattering, from which its alpha must
            // follow.
            const int source = bgr[0] | bgr[1] << 8;
            EXPECT_EQ(rgba[4 * x + 3], alphaOf(source)) << "pixel " << x << "," << y;
            moved += source != y * kWidth + x;
        }
    }
    // Requires more than 600 of the 1200 pixels to have moved. If nothing moved, the alpha check
    // would hold without proving anything.
    EXPECT_GT(moved, kWidth * kHeight / 2);
}

// Opaque pictures become 24-bit BMPs; translucent ones 32-bit, alpha kept.
TEST(Png, AlphaGoesToBmpAs32BitOnlyWhenSomePixelIsTranslucent)
{
    ScratchDirectory scratch;
    // Both files have an alpha channel; they differ in the single pixel (2, 1). Its 254 is the
    // smallest step away from opaque, so even that must keep the alpha.
    auto rgbaFile = [](int alpha) {
        return MakePng({4, 3, PNG_COLOR_TYPE_RGB_ALPHA, 8}, [alpha](int y) {
            std::vector<uint8_t> row;
            for (int x = 0; x < 4; ++x) {
                const Bgr c = TestColour(x, y, 4);
                row.insert(row.end(), {c.red, c.green, c.blue, static_cast<uint8_t>(x == 2 && y == 1 ? alpha : 255)});
            }
            return row;
        });
    };
    WriteFileBytes(scratch / "opaque.png", rgbaFile(255));
    WriteFileBytes(scratch / "translucent.png", rgbaFile(254));

    ASSERT_EQ(RunCommand(scratch, {scratch / "opaque.png", scratch / "opaque.bmp"}).status, kExitSuccess);
    BmpShape shape{4, 3};
    shape.paddingByte = 0;
    std::vector<uint8_t> expected = MakeBmp(shape);
    RandomSource random{1};
    ScatterBlock(expected.data() + 14, {16, 16}, random, ProgressSink{nullptr, nullptr});
    // Comparing whole files covers the headers too, and so the 24-bit depth.
    EXPECT_EQ(ReadFileBytes(scratch / "opaque.bmp"), expected);

    ASSERT_EQ(RunCommand(scratch, {scratch / "translucent.png", scratch / "translucent.bmp"}).status, kExitSuccess);
    // Both runs use the default seed and block on the same input, so their pixels land in the same
    // places and the two outputs can be compared.
    ASSERT_EQ(RunCommand(scratch, {scratch / "translucent.png", scratch / "translucent.png.out.png"}).status,
              kExitSuccess);
    auto read = [&](const std::string& name) {
        const std::vector<uint8_t> bytes = ReadFileBytes(scratch / name);
        ImageInput input = InputFromBytes(bytes.data(), bytes.size());
        Image image;
        EXPECT_EQ(ReadImage(input, image), "");
        return image;
    };
    const Image bmp = read("translucent.bmp");
    const Image png = read("translucent.png.out.png");
    EXPECT_EQ(bmp.kind, PixelKind::Rgba);
    // The sizes must be equal before memcmp, which reads that many bytes from both pictures.
    ASSERT_EQ(bmp.pixels.size, png.pixels.size);
    EXPECT_EQ(0, std::memcmp(bmp.pixels.data(), png.pixels.data(), png.pixels.size));
}

// A valid 1 x 1 PNG whose header then declares another size, with its CRC
// recomputed so that only the size is wrong.
std::vector<uint8_t> PngDeclaring(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> file = MakePng({1, 1, PNG_COLOR_TYPE_RGB, 8}, [](int) {
        return std::vector<uint8_t>{1, 2, 3};
    });
    for (int i = 0; i < 4; ++i) {
        // IHDR data starts at 16, after the 8-byte signature, the chunk length and the chunk type.
        // Values are stored high byte first: 60000 becomes 0, 0, 234, 96.
        file[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        file[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    // The CRC covers the 4-byte type and 13 data bytes, from 12 up to 29, where it is stored.
    // Without this, the reader would stop at the CRC before judging the size.
    const uLong crc = crc32(0, file.data() + 12, 17);
    for (int i = 0; i < 4; ++i) {
        file[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    return file;
}

TEST(Png, BadFilesAreRefusedWithTheirReason)
{
    // Each row is 30 * 3 = 90 bytes.
    const std::vector<uint8_t> good = MakePng({30, 20, PNG_COLOR_TYPE_RGB, 8},
                                              [](int y) { return std::vector<uint8_t>(90, static_cast<uint8_t>(y)); });
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::string reason;
        const char* output = "out.png";
    };
    std::vector<uint8_t> badCrc = good;
    // Flips one bit of the stored IHDR CRC and leaves the header fields as they were.
    badCrc[29] ^= 1;
    // The cut at 33 keeps the 8-byte signature and the 25-byte IHDR chunk. The sizes separate the
    // limits: 20000000 x 1 is below 100 million pixels, so its width is what is refused. 9000 x
    // 9000 is 81 million, within the default limit, and fails because the file is too short for
    // it; 16000 x 16000 is 256 million and exceeds the limit.
    const Case cases[] = {
        {"cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), "truncated"},
        {"cut after the header", std::vector<uint8_t>(good.begin(), good.begin() + 33), "truncated"},
        {"header CRC wrong", badCrc, "invalid PNG: IHDR: CRC error"},
        {"too many pixels", PngDeclaring(60000, 60000), "too large: 60000 x 60000 pixels"},
        {"too wide", PngDeclaring(20000000, 1), "too large: 20000000 x 1 pixels"},
        {"more pixels than the file can hold", PngDeclaring(9000, 9000),
         "truncated: 9000 x 9000 pixels cannot fit in the file's"},
        // Held whole: WebP is written from the whole picture.
        {"more pixels than the default limit", PngDeclaring(16000, 16000),
         "too large: 16000 x 16000 pixels, over the limit of 100000000 pixels (--max-pixels)", "out.webp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        WriteFileBytes(scratch / "in.png", c.file);
        const CommandResult result = RunCommand(scratch, {scratch / "in.png", scratch / c.output});
        EXPECT_EQ(result.status, kExitFailure);
        // A starts-with test, so a case may give just the beginning of the message.
        EXPECT_EQ(result.errors.rfind("vl-dren: " + (scratch / "in.png") + ": " + c.reason, 0), 0u) << result.errors;
        EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << result.errors;
        // The input must be the sole file left, whichever output name the case used.
        EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"in.png"});
    }
}

}  // namespace
