// The PNG writer, and its encoder's settings for the benchmark that chose
// their defaults.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "picture.h"

namespace vl_dren {

// The keyword of the iTXt chunk that holds a PNG's XMP packet.
constexpr char kPngXmpKeyword[] = "XML:com.adobe.xmp";

// The colour space and HDR chunks (cICP, mDCV, cLLI, and the last two's
// earlier names), which both builds copy as they were: they describe the
// samples, which the pass moves but never changes.
constexpr char kPngColourChunks[] = "cICP\0cLLI\0cLLi\0mDCV\0mDCv\0";

// A chunk copied from input to output as it was; where it stood decides
// where it is written again.
struct PngChunk {
    char name[5] = {};
    enum Place { BeforePalette, BeforeData, AfterData } place = BeforeData;
    std::vector<uint8_t> data;
};

// What a PNG read keeps for a PNG written from it: its chunks, and the colour
// type and depth they were made for.
struct PngRecord {
    std::vector<PngChunk> chunks;
    int colourType = 0;
    int bitDepth = 0;
};

// Palette and low-depth pictures are never filtered, as the usual encoders
// do; other rows get the filter below, or with kPngAdaptiveFilter each row
// tries all five and keeps the one with the smallest sum of magnitudes.
constexpr int kPngAdaptiveFilter = -1;

struct PngTuning {
    // Measured on 4000 x 3000 pictures, photograph-like and random, with
    // bench/png_writer (README, Picture formats): on filtered photographs
    // matches farther back than the last pixel gain nothing, so zlib's
    // run-only matching with the adaptive filter writes files smaller than
    // zlib's level 6 at a small part of its time; runs still shrink flat areas,
    // which Huffman codes alone would not.
    int level = 1;
    int filter = kPngAdaptiveFilter;
    unsigned workers = 0;  // 0: one per processor, at most eight
    int strategy = 3;      // zlib's: 0 default, 1 filtered, 2 Huffman codes only, 3 runs only
};

std::string WritePngTuned(FILE* file, const Image& image, const PngTuning& tuning, const WriteOptions& options = {});

// The writer the codec table names: the tuning above, or zlib's usual
// matching at a compression level asked for.
std::string WritePng(FILE* file, const Image& image, const WriteOptions& options);

}  // namespace vl_dren
