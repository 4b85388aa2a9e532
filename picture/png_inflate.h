// A PNG's pixel data read a row at a time without libpng: zlib inflates the
// IDAT chunks (so a stream is taken or refused exactly as through libpng),
// and the rows are unfiltered here, faster than libpng does for the common
// 3 and 4 bytes a pixel.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "image_input.h"

namespace vl_dren {

// Reverses one row's filter in place. prior is the row above, already
// unfiltered (all zeros above the first row); filterStep is the bytes a
// pixel takes, at least 1. False for a filter type the format does not have.
bool UnfilterPngRow(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t rowBytes, size_t filterStep);

// Where the unfiltered rows go, in order, each as the file packs it.
struct PngRowSink {
    void (*take)(void* context, uint32_t y, const uint8_t* row) = nullptr;
    void* context = nullptr;
};

// The rows of a non-interlaced picture, in order. This thread reads and
// inflates the data a band of rows at a time; for a picture of several
// bands another thread unfilters each band meanwhile and hands its rows to
// the sink. Any flaw in the data (a checksum, a stream that is not zlib's
// usual 32 KiB window, too little or too much data, an unknown filter) stops
// it; the caller then reads the pixels through libpng again, which meets the
// same flaw and tells it as it always has. A clean end leaves the input just
// after the IDAT chunk that holds the stream's end.
class PngRowInflater {
public:
    PngRowInflater() = default;
    PngRowInflater(const PngRowInflater&) = delete;
    PngRowInflater& operator=(const PngRowInflater&) = delete;
    ~PngRowInflater();

    // The input stands at the data of the first IDAT chunk, its header just read.
    bool Start(ImageInput& input, size_t rowBytes, uint32_t height, size_t filterStep, PngRowSink sink);
    // True once row y has gone to the sink; false at a flaw, after which no
    // more rows go to it.
    bool WaitForRow(uint32_t y);
    // After the last row: true when the stream ends there, its checksum
    // holds, and no byte follows it in its chunk.
    bool Finish();

    uint32_t FirstChunkLength() const { return firstLength_; }

private:
    bool InflateBand(uint8_t* band, uint32_t rows);
    bool UnfilterBand(uint32_t index);
    void UnfilterBands();
    void StopUnfiltering();
    uint8_t* BandBuffer(uint32_t index) { return bands_.data() + size_t{index % ringSize_} * bandBytes_; }
    uint32_t RowsOfBand(uint32_t index) const { return std::min(bandRows_, height_ - index * bandRows_); }
    bool ReadCompressed();
    bool EndChunk();
    bool NextChunk();
    bool TakeInput(uint8_t* bytes, size_t count);

    // Read and inflated by the caller's thread.
    ImageInput* input_ = nullptr;
    z_stream stream_{};
    bool streamOpen_ = false;
    bool streamEnded_ = false;
    uint32_t adler_ = 1;
    uint32_t firstLength_ = 0;
    uint32_t chunkLeft_ = 0;  // data bytes of the current IDAT chunk not yet read
    uint32_t chunkCrc_ = 0;
    std::vector<uint8_t> compressed_;
    uint32_t bandsInflated_ = 0;
    bool inflateFailed_ = false;

    size_t rowBytes_ = 0;
    size_t filterStep_ = 1;
    uint32_t height_ = 0;
    uint32_t bandRows_ = 0;
    uint32_t bandCount_ = 0;
    size_t bandBytes_ = 0;
    uint32_t ringSize_ = 1;
    std::vector<uint8_t> bands_;  // ringSize_ bands of rows of a filter byte and rowBytes bytes
    PngRowSink sink_;
    bool threaded_ = false;  // set before the other thread starts, never while it runs

    // Unfiltered by the other thread, when there is one.
    std::vector<uint8_t> prior_;  // the row above the band, unfiltered
    std::thread unfiltering_;
    std::mutex lock_;
    std::condition_variable changed_;
    uint32_t bandsPosted_ = 0;  // inflated and waiting, or being unfiltered
    uint32_t bandsUnfiltered_ = 0;
    uint32_t rowsDelivered_ = 0;
    bool unfilterFailed_ = false;
    bool stopping_ = false;
};

}  // namespace vl_dren
