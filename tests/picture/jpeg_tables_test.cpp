// A JPEG's own Huffman tables: each written file's tables are the ones its
// coefficients, counted symbol by symbol, make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "picture/formats.h"
#include "picture/picture.h"
#include "support/files.h"
#include "support/scratch_directory.h"

// jpeglib.h does not declare this function of the library's own, so it is declared here, with C
// linkage. No header checks the signature against the library, so it has to agree with the libjpeg
// that is linked.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr codec, JHUFF_TBL* table, long counts[]);

using namespace vl_dren;

namespace {

// From a coefficient's place in the file's order to its index in a block stored row by row: place
// 2 is index 8, the first coefficient of the second row.
constexpr int kZigzag[DCTSIZE2] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

enum class Content { Smooth, Noise, OneHighFrequency };

struct TableCase {
    const char* label;
    int width, height, components;
    int lumaH, lumaV;  // the luminance's sampling; the other components 1 x 1
    // Counted in MCUs, not rows or blocks; 0 writes no restart markers.
    unsigned restartInterval;
    int quality;
    Content content;
};

uint8_t Sample(const TableCase& c, int x, int y, int component)
{
    switch (c.content) {
    case Content::Smooth:
        // Stays within 38 to 218, so the cast to a byte cannot overflow.
        return static_cast<uint8_t>(128 + 90 * std::sin(x / 9.0 + component) * std::cos(y / 7.0));
    case Content::Noise:
        // The unsigned factor makes the product wrap at 32 bits, and the shift keeps its top byte.
        // The noise depends only on the position and component, so every run encodes the same
        // picture.
        return static_cast<uint8_t>((x * 7919 + y * 104729 + component * 31) * 2654435761u >> 24);
    case Content::OneHighFrequency:  // the 7th horizontal frequency alone: long runs of zeros before it
        // Every block and every component gets the same samples. Index 7 stands at place 28 of the
        // zigzag order, so if quantization leaves no other AC coefficient, 27 zeros come before
        // it: one symbol for sixteen zeros, then a run of 11.
        return static_cast<uint8_t>(128 + 100 * std::cos(M_PI * (2 * (x % 8) + 1) * 7 / 16));
    }
    return 0;
}

// The input: a JPEG of the case's sampling and restarts, its tables the standard ones.
std::vector<uint8_t> SourceJpeg(const TableCase& c)
{
    jpeg_compress_struct codec{};
    jpeg_error_mgr errors{};
    // The standard handler ends the process on a fatal error, so the calls below need no checks of
    // their own.
    codec.err = jpeg_std_error(&errors);
    jpeg_create_compress(&codec);
    // Null and 0 make libjpeg allocate the buffer and let it grow; whatever it ends up as is the
    // caller's to free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&codec, &buffer, &size);
    codec.image_width = static_cast<JDIMENSION>(c.width);
    codec.image_height = static_cast<JDIMENSION>(c.height);
    codec.input_components = c.components;
    codec.in_color_space = c.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs the component count and colour space set above, and resets quality, sampling and
    // restart interval, so those have to be set after it.
    jpeg_set_defaults(&codec);
    jpeg_set_quality(&codec, c.quality, TRUE);
    // The defaults would give a colour picture's luminance 2 x 2, so each case states its own
    // sampling.
    codec.comp_info[0].h_samp_factor = c.lumaH;
    codec.comp_info[0].v_samp_factor = c.lumaV;
    for (int i = 1; i < c.components; ++i) {
        codec.comp_info[i].h_samp_factor = codec.comp_info[i].v_samp_factor = 1;
    }
    codec.restart_interval = c.restartInterval;
    jpeg_start_compress(&codec, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(c.width * c.components));
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            for (int k = 0; k < c.components; ++k) {
                row[static_cast<size_t>(x * c.components + k)] = Sample(c, x, y, k);
            }
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&codec, rows, 1);
    }
    jpeg_finish_compress(&codec);
    // Only after jpeg_finish_compress do buffer and size describe the whole file.
    std::vector<uint8_t> file(buffer, buffer + size);
    jpeg_destroy_compress(&codec);
    // Destroying the codec does not release the memory destination's buffer.
    std::free(buffer);
    return file;
}

// Symbol counts by table slot, not by component, since components may share a table. Each slot has
// 256 symbols and one entry more, which jpeg_gen_optimal_table needs for a reserved code. The
// braces make NUM_HUFF_TBLS rows of 257 zeros.
struct Counts {
    std::vector<std::vector<long>> dc{NUM_HUFF_TBLS, std::vector<long>(257)};
    std::vector<std::vector<long>> ac{NUM_HUFF_TBLS, std::vector<long>(257)};
};

// The size category JPEG codes a value under, the same for either sign: 0 gives 0, 1 gives 1, and
// both 5 and -5 give 3.
int BitsOf(int value)
{
    int bits = 0;
    for (int magnitude = std::abs(value); magnitude != 0; magnitude >>= 1) {
        ++bits;
    }
    return bits;
}

// One block's symbols, coefficient by coefficient in zigzag order.
void CountBlock(const JCOEF* block, int lastDc, long* dc, long* ac)
{
    // The DC symbol is the size of the step from the previous block: 7 after 10 is -3, counted
    // under 2.
    ++dc[BitsOf(block[0] - lastDc)];
    int run = 0;
    for (int k = 1; k < DCTSIZE2; ++k) {
        const int value = block[kZigzag[k]];
        if (value == 0) {
            ++run;
            continue;
        }
        // A symbol has room for a run of 15 at most, so 0xF0 stands for each sixteen zeros before
        // it: a run of 35 gives two of them and leaves 3. This happens only once a nonzero value
        // follows, so the zeros that end a block add none.
        for (; run > 15; run -= 16) {
            ++ac[0xF0];
        }
        // The run goes in the high four bits and the size in the low four: three zeros and then -5
        // count as 0x33.
        ++ac[run << 4 | BitsOf(value)];
        run = 0;
    }
    // All the zeros at the end share one end-of-block symbol, and a block whose last coefficient
    // is nonzero has none.
    if (run > 0) {
        ++ac[0];
    }
}

// Every block of a one-scan file in the scan's order, its DC predicted from
// the block before it in its component, afresh at every restart.
Counts CountSymbols(jpeg_decompress_struct& codec, jvirt_barray_ptr* coefficients)
{
    Counts counts;
    const int components = codec.num_components;
    std::vector<int> lastDc(static_cast<size_t>(components), 0);
    int maxH = 1, maxV = 1;
    for (int c = 0; c < components; ++c) {
        maxH = std::max(maxH, codec.comp_info[c].h_samp_factor);
        maxV = std::max(maxV, codec.comp_info[c].v_samp_factor);
    }
    // One component is stored block by block, several MCU by MCU.
    const int mcuWidth = components == 1 ? 8 : 8 * maxH;
    const int mcuHeight = components == 1 ? 8 : 8 * maxV;
    // Rounded up, since the MCUs at the right and bottom edges are coded whole: 67 x 45 with 16 x
    // 16 MCUs is 5 across and 3 down. The blocks that only fill up an MCU are therefore counted as
    // well.
    const int mcusAcross = (static_cast<int>(codec.image_width) + mcuWidth - 1) / mcuWidth;
    const int mcusDown = (static_cast<int>(codec.image_height) + mcuHeight - 1) / mcuHeight;
    long mcu = 0;
    for (int my = 0; my < mcusDown; ++my) {
        for (int mx = 0; mx < mcusAcross; ++mx, ++mcu) {
            // With an interval of 2 this is MCU 0, 2, 4 and so on; at MCU 0 the predictions are
            // zero already.
            if (codec.restart_interval != 0 && mcu % codec.restart_interval == 0) {
                std::fill(lastDc.begin(), lastDc.end(), 0);
            }
            for (int c = 0; c < components; ++c) {
                const jpeg_component_info& component = codec.comp_info[c];
                // In a scan of one component an MCU is a single block, whatever sampling factor
                // the header gives.
                const int h = components == 1 ? 1 : component.h_samp_factor;
                const int v = components == 1 ? 1 : component.v_samp_factor;
                for (int by = my * v; by < (my + 1) * v; ++by) {
                    JBLOCKARRAY row = (*codec.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&codec),
                                                                       coefficients[c], by, 1, FALSE);
                    for (int bx = mx * h; bx < (mx + 1) * h; ++bx) {
                        const JCOEF* block = row[0][bx];
                        // Components that name the same table add to the same counts, as that one
                        // table has to serve them all.
                        CountBlock(block, lastDc[c], counts.dc[component.dc_tbl_no].data(),
                                   counts.ac[component.ac_tbl_no].data());
                        // Set only after the block is counted, because the count needs the DC
                        // value before it.
                        lastDc[c] = block[0];
                    }
                }
            }
        }
    }
    return counts;
}

// A table as its code lengths' counts, then its symbols.
std::vector<int> FileTable(const JHUFF_TBL* table)
{
    // bits[0] is unused; bits[1] to bits[16] hold how many codes have each length.
    std::vector<int> listed(table->bits + 1, table->bits + 17);
    int symbols = 0;
    for (int count : listed) {
        symbols += count;
    }
    // Only as many entries of huffval as there are codes belong to the table; comparing the rest
    // would compare leftovers.
    listed.insert(listed.end(), table->huffval, table->huffval + symbols);
    return listed;
}

// The table those counts make.
std::vector<int> TableOf(std::vector<long> counts)
{
    // Nothing is compressed with this codec; it lends its memory pool and error handler to the
    // table maker.
    jpeg_compress_struct maker{};
    jpeg_error_mgr errors{};
    maker.err = jpeg_std_error(&errors);
    jpeg_create_compress(&maker);
    JHUFF_TBL* table = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&maker));
    // The library works in the array it is given and alters it, which is why this function takes
    // its counts by value.
    jpeg_gen_optimal_table(&maker, table, counts.data());
    // Copied out before the codec goes, since the table lives in its pool.
    const std::vector<int> listed = FileTable(table);
    jpeg_destroy_compress(&maker);
    return listed;
}

class JpegTables : public testing::TestWithParam<TableCase> {};

// The source's standard tables serve only to get a picture in. What is tested is the file
// WriteImage makes from it: its coefficients are read back and counted, and the tables built from
// those counts must equal the tables in the file.
TEST_P(JpegTables, AreTheOnesTheCoefficientsMake)
{
    const TableCase& c = GetParam();
    const std::vector<uint8_t> source = SourceJpeg(c);
    ImageInput input = InputFromBytes(source.data(), source.size());
    Image image;
    ASSERT_EQ(ReadImage(input, image), "");
    ScratchDirectory scratch;
    const std::string path = scratch / "written.jpg";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_EQ(WriteImage(out, image, ImageFormat::Jpeg), "");
    // Closed first, so that buffered bytes are in the file when it is read back.
    std::fclose(out);
    const std::vector<uint8_t> written = ReadFileBytes(path);

    jpeg_decompress_struct codec{};
    jpeg_error_mgr errors{};
    codec.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&codec);
    jpeg_mem_src(&codec, written.data(), static_cast<unsigned long>(written.size()));
    jpeg_read_header(&codec, TRUE);
    // The count depends on the restarts and the sampling, and a case tests what its label says
    // only if the writer carried both over from the source.
    ASSERT_EQ(codec.restart_interval, c.restartInterval);
    ASSERT_EQ(codec.comp_info[0].h_samp_factor, c.lumaH);
    // Gives the quantized coefficients as they are stored, with no inverse transform or rounding,
    // so the counts are exactly those of the coded symbols.
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&codec);
    Counts counts = CountSymbols(codec, coefficients);
    const auto used = [](const std::vector<long>& symbols) {
        return std::any_of(symbols.begin(), symbols.end(), [](long n) { return n > 0; });
    };
    // Slots that no block used are skipped, as there are no counts to make a table from.
    for (int t = 0; t < NUM_HUFF_TBLS; ++t) {
        if (used(counts.dc[t])) {
            ASSERT_NE(codec.dc_huff_tbl_ptrs[t], nullptr);
            EXPECT_EQ(FileTable(codec.dc_huff_tbl_ptrs[t]), TableOf(counts.dc[t])) << "DC table " << t;
        }
        if (used(counts.ac[t])) {
            ASSERT_NE(codec.ac_huff_tbl_ptrs[t], nullptr);
            EXPECT_EQ(FileTable(codec.ac_huff_tbl_ptrs[t]), TableOf(counts.ac[t])) << "AC table " << t;
        }
    }
    jpeg_destroy_decompress(&codec);

    // A symbol coded with no code of its own leaves the data decodable but
    // its coefficients moved: the picture read back is the one written, as
    // near as a second encoding at the same quality comes (subsampled noise
    // about 7 levels a sample; moved coefficients about 60).
    ImageInput again = InputFromBytes(written.data(), written.size());
    Image read;
    ASSERT_EQ(ReadImage(again, read), "");
    double difference = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int i = 0; i < c.width * image.pixelBytes; ++i) {
            difference += std::abs(PictureRow(read, y)[i] - PictureRow(image, y)[i]);
        }
    }
    // The mean difference per sample; 16 lies well clear of both figures above.
    EXPECT_LT(difference / (c.height * c.width * image.pixelBytes), 16.0);
}

// Sizes such as 67 x 45 leave part-filled MCUs at the edges. The labels become part of the test
// names, where GoogleTest allows only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegTables,
    testing::Values(TableCase{"colour_420_smooth", 67, 45, 3, 2, 2, 0, 90, Content::Smooth},
                    TableCase{"colour_444_noise_quality_100", 40, 24, 3, 1, 1, 0, 100, Content::Noise},
                    TableCase{"colour_422_noise_restart_every_2", 50, 30, 3, 2, 1, 2, 75, Content::Noise},
                    TableCase{"grey_restart_every_block", 33, 17, 1, 1, 1, 1, 80, Content::Smooth},
                    TableCase{"grey_noise", 29, 31, 1, 1, 1, 0, 95, Content::Noise},
                    TableCase{"runs_past_sixteen_zeros", 48, 16, 3, 1, 1, 0, 50, Content::OneHighFrequency}),
    [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.label); });

}  // namespace
