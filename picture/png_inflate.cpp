// The PNG row reader without libpng: IDAT chunks walked and checked here,
// inflated by zlib a band of rows at a time, and unfiltered in place.
#include "png_inflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "threads.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vl_dren {

namespace {

constexpr size_t kBandBytes = size_t{256} << 10;  // inflated at a time: large calls keep zlib in its fast loop
constexpr size_t kPieceBytes = size_t{64} << 10;  // compressed bytes read at a time
constexpr uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};

uint32_t BigEndian32(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

uint8_t PaethPredictor(int left, int up, int upLeft)
{
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left);
    const int toUp = std::abs(estimate - up);
    const int toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) {
        return static_cast<uint8_t>(left);
    }
    return static_cast<uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

#if defined(__SSE2__)
// One pixel of up to four bytes at a time in 16-bit lanes: the predictor
// depends on the pixel to the left, so pixels cannot go side by side.
// Reads four bytes, of which a 3-byte pixel uses three: a whole load, where
// filling a word on the stack would stall on the stores before it.
template <size_t count>
__m128i LoadPixel(const uint8_t* bytes)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(value)), _mm_setzero_si128());
}

template <size_t count>
void StorePixel(uint8_t* bytes, __m128i pixel)
{
    const uint32_t value = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(pixel, pixel)));
    std::memcpy(bytes, &value, count);
}

__m128i Absolute16(__m128i value)
{
    return _mm_max_epi16(value, _mm_sub_epi16(_mm_setzero_si128(), value));
}

template <size_t step>
void UnpaethPixels(uint8_t* row, const uint8_t* prior, size_t rowBytes)
{
    const __m128i byteMask = _mm_set1_epi16(0xFF);
    const __m128i one = _mm_set1_epi16(1);
    __m128i left = _mm_setzero_si128();
    __m128i upLeft = _mm_setzero_si128();
    // The last pixel is left to the bytewise loop: a load of four bytes there
    // would read past the row.
    const size_t pixelBytes = rowBytes - step;
    for (size_t at = 0; at < pixelBytes; at += step) {
        const __m128i up = LoadPixel<step>(prior + at);
        const __m128i toLeft = Absolute16(_mm_sub_epi16(up, upLeft));  // |estimate - left|
        const __m128i toUp = Absolute16(_mm_sub_epi16(left, upLeft));  // |estimate - up|
        const __m128i toUpLeft = Absolute16(_mm_sub_epi16(_mm_add_epi16(left, up), _mm_add_epi16(upLeft, upLeft)));
        const __m128i pickLeft = _mm_and_si128(_mm_cmplt_epi16(toLeft, _mm_add_epi16(toUp, one)),
                                               _mm_cmplt_epi16(toLeft, _mm_add_epi16(toUpLeft, one)));
        const __m128i pickUp = _mm_cmplt_epi16(toUp, _mm_add_epi16(toUpLeft, one));
        const __m128i notLeft = _mm_or_si128(_mm_and_si128(pickUp, up), _mm_andnot_si128(pickUp, upLeft));
        const __m128i predicted = _mm_or_si128(_mm_and_si128(pickLeft, left), _mm_andnot_si128(pickLeft, notLeft));
        const __m128i pixel = _mm_and_si128(_mm_add_epi16(LoadPixel<step>(row + at), predicted), byteMask);
        StorePixel<step>(row + at, pixel);
        left = pixel;
        upLeft = up;
    }
    for (size_t i = pixelBytes; i < rowBytes; ++i) {
        row[i] = static_cast<uint8_t>(
            row[i] + PaethPredictor(i >= step ? row[i - step] : 0, prior[i], i >= step ? prior[i - step] : 0));
    }
}
#endif

void UnpaethBytes(uint8_t* row, const uint8_t* prior, size_t rowBytes, size_t step)
{
    for (size_t i = 0; i < std::min(step, rowBytes); ++i) {
        row[i] = static_cast<uint8_t>(row[i] + PaethPredictor(0, prior[i], 0));
    }
    for (size_t i = step; i < rowBytes; ++i) {
        row[i] = static_cast<uint8_t>(row[i] + PaethPredictor(row[i - step], prior[i], prior[i - step]));
    }
}

}  // namespace

bool UnfilterPngRow(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t rowBytes, size_t filterStep)
{
    const size_t step = filterStep;
    switch (filter) {
    case 0:
        return true;
    case 1:
        for (size_t i = step; i < rowBytes; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + row[i - step]);
        }
        return true;
    case 2:
        for (size_t i = 0; i < rowBytes; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + prior[i]);
        }
        return true;
    case 3:
        for (size_t i = 0; i < std::min(step, rowBytes); ++i) {
            row[i] = static_cast<uint8_t>(row[i] + (prior[i] >> 1));
        }
        for (size_t i = step; i < rowBytes; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + ((row[i - step] + prior[i]) >> 1));
        }
        return true;
    case 4:
#if defined(__SSE2__)
        if (step == 3 && rowBytes % 3 == 0) {
            UnpaethPixels<3>(row, prior, rowBytes);
            return true;
        }
        if (step == 4 && rowBytes % 4 == 0) {
            UnpaethPixels<4>(row, prior, rowBytes);
            return true;
        }
#endif
        UnpaethBytes(row, prior, rowBytes, step);
        return true;
    default:
        return false;
    }
}

PngRowInflater::~PngRowInflater()
{
    StopUnfiltering();
    if (streamOpen_) {
        inflateEnd(&stream_);
    }
}

bool PngRowInflater::TakeInput(uint8_t* bytes, size_t count)
{
    return ReadInput(*input_, bytes, count) == count;
}

// The checksum that closes the current chunk.
bool PngRowInflater::EndChunk()
{
    uint8_t stored[4];
    return TakeInput(stored, sizeof stored) && BigEndian32(stored) == chunkCrc_;
}

bool PngRowInflater::NextChunk()
{
    uint8_t header[8];
    if (!TakeInput(header, sizeof header) || std::memcmp(header + 4, kIdat, 4) != 0) {
        return false;
    }
    chunkLeft_ = BigEndian32(header);
    chunkCrc_ = libdeflate_crc32(0, kIdat, sizeof kIdat);
    return chunkLeft_ <= 0x7FFFFFFF;
}

// The next piece of the stream, from the chunks that follow as needed.
bool PngRowInflater::ReadCompressed()
{
    while (chunkLeft_ == 0) {
        if (!EndChunk() || !NextChunk()) {
            return false;
        }
    }
    const size_t count = std::min<size_t>(chunkLeft_, compressed_.size());
    if (!TakeInput(compressed_.data(), count)) {
        return false;
    }
    chunkLeft_ -= static_cast<uint32_t>(count);
    chunkCrc_ = libdeflate_crc32(chunkCrc_, compressed_.data(), count);
    stream_.next_in = compressed_.data();
    stream_.avail_in = static_cast<uInt>(count);
    return true;
}

bool PngRowInflater::Start(ImageInput& input, size_t rowBytes, uint32_t height, size_t filterStep, PngRowSink sink)
{
    input_ = &input;
    rowBytes_ = rowBytes;
    height_ = height;
    filterStep_ = filterStep;
    sink_ = sink;
    uint8_t header[8];
    if (input.position < sizeof header || !SeekInput(input, input.position - sizeof header) ||
        !TakeInput(header, sizeof header) || std::memcmp(header + 4, kIdat, 4) != 0) {
        return false;
    }
    firstLength_ = BigEndian32(header);
    chunkLeft_ = firstLength_;
    chunkCrc_ = libdeflate_crc32(0, kIdat, sizeof kIdat);
    if (firstLength_ > 0x7FFFFFFF) {
        return false;
    }
    bandRows_ = static_cast<uint32_t>(std::clamp<size_t>(kBandBytes / (rowBytes + 1), 1, height));
    bandCount_ = (height + bandRows_ - 1) / bandRows_;
    bandBytes_ = size_t{bandRows_} * (rowBytes + 1);
    // Three bands let this thread inflate one while the other thread
    // unfilters the next, with one spare for the two to drift apart.
    ringSize_ = bandCount_ > 1 ? 3 : 1;
    try {
        compressed_.resize(kPieceBytes);
        bands_.resize(ringSize_ * bandBytes_);
        prior_.assign(rowBytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The stream's own header: deflate with a 32 KiB window and no preset
    // dictionary. A smaller window is left to libpng, since what it allows
    // then depends on how it splits the stream into calls.
    uint8_t zlibHeader[2];
    for (uint8_t& byte : zlibHeader) {
        if (stream_.avail_in == 0 && !ReadCompressed()) {
            return false;
        }
        byte = *stream_.next_in++;
        --stream_.avail_in;
    }
    if (zlibHeader[0] != 0x78 || (zlibHeader[0] << 8 | zlibHeader[1]) % 31 != 0 || (zlibHeader[1] & 0x20) != 0) {
        return false;
    }
    // Raw deflate: the checksum is taken here, faster than zlib's own.
    Bytef* next = stream_.next_in;
    const uInt available = stream_.avail_in;
    if (inflateInit2(&stream_, -15) != Z_OK) {
        return false;
    }
    streamOpen_ = true;
    stream_.next_in = next;
    stream_.avail_in = available;
    if (ringSize_ > 1) {
        threaded_ = StartThread(unfiltering_, [this] { UnfilterBands(); });
        if (!threaded_) {
            ringSize_ = 1;  // unfiltered on this thread, in the first band's place
        }
    }
    return true;
}

bool PngRowInflater::InflateBand(uint8_t* band, uint32_t rows)
{
    const size_t bytes = size_t{rows} * (rowBytes_ + 1);
    if (streamEnded_) {
        return false;
    }
    stream_.next_out = band;
    stream_.avail_out = static_cast<uInt>(bytes);
    while (stream_.avail_out > 0) {
        if (stream_.avail_in == 0 && !ReadCompressed()) {
            return false;
        }
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            streamEnded_ = true;
            if (stream_.avail_out > 0) {
                return false;
            }
        } else if (result != Z_OK) {
            return false;
        }
    }
    adler_ = libdeflate_adler32(adler_, band, bytes);
    return true;
}

// Unfilters band index in place, row by row, each then handed to the sink.
bool PngRowInflater::UnfilterBand(uint32_t index)
{
    uint8_t* filtered = BandBuffer(index);
    const uint32_t rows = RowsOfBand(index);
    for (uint32_t i = 0; i < rows; ++i, filtered += rowBytes_ + 1) {
        const uint8_t* prior = i == 0 ? prior_.data() : filtered - rowBytes_;
        if (!UnfilterPngRow(filtered[0], filtered + 1, prior, rowBytes_, filterStep_)) {
            return false;
        }
        const uint32_t y = index * bandRows_ + i;
        sink_.take(sink_.context, y, filtered + 1);
        if (threaded_) {
            std::lock_guard<std::mutex> held(lock_);
            rowsDelivered_ = y + 1;
            changed_.notify_all();
        } else {
            rowsDelivered_ = y + 1;
        }
    }
    std::memcpy(prior_.data(), filtered - rowBytes_, rowBytes_);
    return true;
}

// The other thread: each band as this thread posts it, until the last, a
// flaw, or a stop.
void PngRowInflater::UnfilterBands()
{
    for (uint32_t index = 0; index < bandCount_; ++index) {
        {
            std::unique_lock<std::mutex> held(lock_);
            changed_.wait(held, [&] { return bandsPosted_ > index || stopping_; });
            if (bandsPosted_ <= index) {
                return;
            }
        }
        const bool unfiltered = UnfilterBand(index);
        std::lock_guard<std::mutex> held(lock_);
        bandsUnfiltered_ = index + 1;
        unfilterFailed_ = !unfiltered;
        changed_.notify_all();
        if (!unfiltered) {
            return;
        }
    }
}

void PngRowInflater::StopUnfiltering()
{
    if (!unfiltering_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
        changed_.notify_all();
    }
    unfiltering_.join();
}

bool PngRowInflater::WaitForRow(uint32_t y)
{
    if (y >= height_) {
        return false;
    }
    if (!threaded_) {
        while (rowsDelivered_ <= y) {
            if (inflateFailed_ || bandsInflated_ == bandCount_ ||
                !InflateBand(BandBuffer(bandsInflated_), RowsOfBand(bandsInflated_)) || !UnfilterBand(bandsInflated_)) {
                inflateFailed_ = true;
                return false;
            }
            ++bandsInflated_;
        }
        return true;
    }
    std::unique_lock<std::mutex> held(lock_);
    while (rowsDelivered_ <= y && !unfilterFailed_) {
        // Inflate ahead while a band's place in the ring is free.
        const bool roomAhead = bandsInflated_ < bandsUnfiltered_ + ringSize_;
        if (!inflateFailed_ && bandsInflated_ < bandCount_ && roomAhead) {
            held.unlock();
            const uint32_t index = bandsInflated_;
            const bool inflated = InflateBand(BandBuffer(index), RowsOfBand(index));
            held.lock();
            if (!inflated) {
                inflateFailed_ = true;
                continue;
            }
            bandsInflated_ = index + 1;
            bandsPosted_ = bandsInflated_;
            changed_.notify_all();
        } else if (inflateFailed_ && bandsUnfiltered_ == bandsPosted_) {
            break;  // every band inflated before the flaw is unfiltered
        } else {
            changed_.wait(held);
        }
    }
    if (rowsDelivered_ > y) {
        return true;
    }
    held.unlock();
    StopUnfiltering();
    return false;
}

bool PngRowInflater::Finish()
{
    StopUnfiltering();
    if (rowsDelivered_ != height_) {
        return false;
    }
    // Past the last row the stream may hold only its end: any more pixel
    // data is a flaw.
    uint8_t extra[64];
    while (!streamEnded_) {
        if (stream_.avail_in == 0 && !ReadCompressed()) {
            return false;
        }
        stream_.next_out = extra;
        stream_.avail_out = sizeof extra;
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (stream_.avail_out != sizeof extra || (result != Z_OK && result != Z_STREAM_END)) {
            return false;
        }
        streamEnded_ = result == Z_STREAM_END;
    }
    uint8_t stored[4];
    for (uint8_t& byte : stored) {
        if (stream_.avail_in == 0 && !ReadCompressed()) {
            return false;
        }
        byte = *stream_.next_in++;
        --stream_.avail_in;
    }
    return BigEndian32(stored) == adler_ && stream_.avail_in == 0 && chunkLeft_ == 0 && EndChunk();
}

}  // namespace vl_dren
