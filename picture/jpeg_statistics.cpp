// The symbol counts of a JPEG's own Huffman tables, counted a block at a
// time from its nonzero coefficients rather than coefficient by coefficient.
#include "jpeg_statistics.h"

// jerror.h after jpeglib.h: it names the errors' codes.
#include <jerror.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

extern "C" {
// libjpeg's entropy coder as its releases since 6 lay it out (in jpegint.h,
// which not every installation of the library has), and its table maker
// (jchuff.h's): the counting pass takes the coder's place, then the
// library's own output pass replaces it again.
struct jpeg_entropy_encoder {
    void (*start_pass)(j_compress_ptr codec, boolean gatherStatistics);
    boolean (*encode_mcu)(j_compress_ptr codec, JBLOCKROW* blocks);
    void (*finish_pass)(j_compress_ptr codec);
};
void jpeg_gen_optimal_table(j_compress_ptr codec, JHUFF_TBL* table, long counts[]);
}

namespace vl_dren {

namespace {

// An 8-bit sample's quantised coefficient has at most 10 bits; a difference
// of two DC coefficients 11.
constexpr int kMaxCoefficientBits = 10;
constexpr int kZeroRun = 0xF0;  // sixteen zeros
constexpr int kEndOfBlock = 0;

// Each zigzag position's place in a block stored row by row.
constexpr int kZigzag[DCTSIZE2] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct SymbolCounts {
    long dc[NUM_HUFF_TBLS][257];  // 257: jpeg_gen_optimal_table's reserved symbol
    long ac[NUM_HUFF_TBLS][257];
    int lastDc[MAX_COMPS_IN_SCAN];
    unsigned restartsToGo;
};

// Bit i set where the block's coefficient i, row by row, is not zero.
uint64_t NonzeroBits(const JCOEF* block)
{
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    uint64_t bits = 0;
    for (int i = 0; i < DCTSIZE2; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
        bits |= uint64_t{~static_cast<unsigned>(_mm_movemask_epi8(zeros)) & 0xFFFFu} << i;
    }
    return bits;
#else
    uint64_t bits = 0;
    for (int i = 0; i < DCTSIZE2; ++i) {
        bits |= uint64_t{block[i] != 0} << i;
    }
    return bits;
#endif
}

// For each row of a block and each set of its coefficients, those
// coefficients' bits in zigzag order.
struct ZigzagRows {
    uint64_t bits[8][256];
};

constexpr ZigzagRows MakeZigzagRows()
{
    ZigzagRows rows{};
    for (int k = 0; k < DCTSIZE2; ++k) {
        const int row = kZigzag[k] / 8;
        const int column = kZigzag[k] % 8;
        for (int set = 0; set < 256; ++set) {
            if ((set >> column & 1) != 0) {
                rows.bits[row][set] |= uint64_t{1} << k;
            }
        }
    }
    return rows;
}

constexpr ZigzagRows kZigzagRows = MakeZigzagRows();

uint64_t ZigzagBits(uint64_t rowByRow)
{
    uint64_t bits = 0;
    for (int row = 0; row < 8; ++row) {
        bits |= kZigzagRows.bits[row][rowByRow >> (8 * row) & 0xFF];
    }
    return bits;
}

int BitsOf(int value)
{
    const unsigned magnitude = static_cast<unsigned>(std::abs(value));
    return magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
}

void CountBlock(j_compress_ptr codec, const JCOEF* block, int lastDc, long* dc, long* ac)
{
    const int dcBits = BitsOf(block[0] - lastDc);
    if (dcBits > kMaxCoefficientBits + 1) {
        ERREXIT(codec, JERR_BAD_DCT_COEF);
    }
    ++dc[dcBits];
    uint64_t nonzero = ZigzagBits(NonzeroBits(block)) & ~uint64_t{1};
    int previous = 0;  // the last nonzero coefficient's position; the DC's at first
    while (nonzero != 0) {
        const int k = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        const int run = k - previous - 1;
        if (run > 15) {
            ac[kZeroRun] += run / 16;
        }
        const int bits = BitsOf(block[kZigzag[k]]);
        if (bits > kMaxCoefficientBits) {
            ERREXIT(codec, JERR_BAD_DCT_COEF);
        }
        ++ac[(run % 16) << 4 | bits];
        previous = k;
    }
    if (previous < DCTSIZE2 - 1) {
        ++ac[kEndOfBlock];
    }
}

// The DC predictions start again at every restart, as the output pass's do.
boolean CountMcu(j_compress_ptr codec, JBLOCKROW* blocks)
{
    auto& counts = *static_cast<SymbolCounts*>(codec->client_data);
    if (codec->restart_interval != 0) {
        if (counts.restartsToGo == 0) {
            std::fill(std::begin(counts.lastDc), std::end(counts.lastDc), 0);
            counts.restartsToGo = codec->restart_interval;
        }
        --counts.restartsToGo;
    }
    for (int b = 0; b < codec->blocks_in_MCU; ++b) {
        const int c = codec->MCU_membership[b];
        const jpeg_component_info& component = *codec->cur_comp_info[c];
        CountBlock(codec, blocks[b][0], counts.lastDc[c], counts.dc[component.dc_tbl_no],
                   counts.ac[component.ac_tbl_no]);
        counts.lastDc[c] = blocks[b][0][0];
    }
    return TRUE;
}

// Made once per table, since making it changes its counts.
void MakeTable(j_compress_ptr codec, JHUFF_TBL*& table, long* counts, bool& made)
{
    if (made) {
        return;
    }
    if (table == nullptr) {
        table = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(codec));
    }
    jpeg_gen_optimal_table(codec, table, counts);
    made = true;
}

void MakeTables(j_compress_ptr codec)
{
    auto& counts = *static_cast<SymbolCounts*>(codec->client_data);
    bool dcMade[NUM_HUFF_TBLS] = {};
    bool acMade[NUM_HUFF_TBLS] = {};
    for (int c = 0; c < codec->comps_in_scan; ++c) {
        const jpeg_component_info& component = *codec->cur_comp_info[c];
        MakeTable(codec, codec->dc_huff_tbl_ptrs[component.dc_tbl_no], counts.dc[component.dc_tbl_no],
                  dcMade[component.dc_tbl_no]);
        MakeTable(codec, codec->ac_huff_tbl_ptrs[component.ac_tbl_no], counts.ac[component.ac_tbl_no],
                  acMade[component.ac_tbl_no]);
    }
}

}  // namespace

void CountSymbolsQuickly(jpeg_compress_struct& codec)
{
    if (!codec.optimize_coding || codec.progressive_mode || codec.arith_code || codec.data_precision != 8) {
        return;
    }
    void* memory = (*codec.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&codec), JPOOL_IMAGE, sizeof(SymbolCounts));
    auto* counts = static_cast<SymbolCounts*>(memory);
    std::memset(counts, 0, sizeof *counts);
    counts->restartsToGo = codec.restart_interval;
    codec.client_data = counts;
    codec.entropy->encode_mcu = CountMcu;
    codec.entropy->finish_pass = MakeTables;
}

}  // namespace vl_dren
