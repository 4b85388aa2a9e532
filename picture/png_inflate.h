// A PNG's pixel data read a row at a time without libpng: zlib inflates the
// IDAT chunks (so a stream is taken or refused exactly as through libpng),
// and the rows are unfiltered here, faster than libpng does for the common
// 3 and 4 bytes a pixel.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image_input.h"

namespace vl_dren {

// Reverses one row's filter in place. prior is the row above, already
// unfiltered (all zeros above the first row); filterStep is the bytes a
// pixel takes, at least 1. False for a filter type the format does not have.
bool UnfilterPngRow(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t rowBytes, size_t filterStep);

// The rows of a non-interlaced picture, in order. Any flaw in the data (a
// checksum, a stream that is not zlib's usual 32 KiB window, too little or
// too much data, an unknown filter) stops it; the caller then reads the
// pixels through libpng again, which meets the same flaw and tells it as it
// always has. A clean end leaves the input just after the IDAT chunk that
// holds the stream's end.
class PngRowInflater {
public:
    PngRowInflater() = default;
    PngRowInflater(const PngRowInflater&) = delete;
    PngRowInflater& operator=(const PngRowInflater&) = delete;
    ~PngRowInflater();

    // The input stands at the data of the first IDAT chunk, its header just read.
    bool Start(ImageInput& input, size_t rowBytes, uint32_t height, size_t filterStep);
    // The next row, unfiltered, as the file packs it; null at a flaw.
    const uint8_t* NextRow();
    // After the last row: true when the stream ends there, its checksum
    // holds, and no byte follows it in its chunk.
    bool Finish();

    uint32_t FirstChunkLength() const { return firstLength_; }
    // The rows handed out so far.
    uint32_t RowsDone() const { return rowsDone_; }

private:
    bool FillBand();
    bool ReadCompressed();
    bool EndChunk();
    bool NextChunk();
    bool TakeInput(uint8_t* bytes, size_t count);

    ImageInput* input_ = nullptr;
    z_stream stream_{};
    bool streamOpen_ = false;
    bool streamEnded_ = false;
    uint32_t adler_ = 1;
    uint32_t firstLength_ = 0;
    uint32_t chunkLeft_ = 0;  // data bytes of the current IDAT chunk not yet read
    uint32_t chunkCrc_ = 0;
    size_t rowBytes_ = 0;
    size_t filterStep_ = 1;
    uint32_t height_ = 0;
    uint32_t rowsDone_ = 0;
    uint32_t bandRows_ = 0;
    uint32_t bandAt_ = 0;  // the band's next row
    std::vector<uint8_t> compressed_;
    std::vector<uint8_t> band_;   // rows of a filter byte and rowBytes bytes
    std::vector<uint8_t> prior_;  // the row above the band, unfiltered
};

}  // namespace vl_dren
