// PNG files made by hand for the tests: raw rows filtered as an encoder
// filters them, compressed by zlib, the stream split into IDAT chunks where
// a test says.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<Bytes>;

// Samples per pixel for a PNG colour type: 2 is RGB, 4 is grey with alpha, 6 is RGBA. Grey (0) and
// palette indices (3) take the default of one.
inline int Channels(int colourType)
{
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

// PNG stores its integers high byte first: 0x00000102 becomes 00 00 01 02.
inline void SetBig32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

// Builds length, name, data and checksum, hence 12 bytes beyond the data. The length field counts
// the data alone, and name must have at least four characters.
inline Bytes Chunk(const char* name, const Bytes& data)
{
    Bytes chunk(12 + data.size());
    SetBig32(chunk.data(), static_cast<uint32_t>(data.size()));
    std::memcpy(chunk.data() + 4, name, 4);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) {
        std::memcpy(chunk.data() + 8, data.data(), data.size());
    }
    // The CRC covers name and data but not the length field, so it starts at byte 4 and spans four
    // bytes more than the data.
    SetBig32(chunk.data() + 8 + data.size(),
             static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(data.size() + 4))));
    return chunk;
}

// Picks the neighbour closest to left + up - upLeft, with ties going to left, then up, as a
// decoder does. For 50, 60 and 40 the estimate is 70, the distances are 20, 10 and 30, and up
// wins.
inline uint8_t Paeth(int left, int up, int upLeft)
{
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left);
    const int toUp = std::abs(estimate - up);
    const int toUpLeft = std::abs(estimate - upLeft);
    return static_cast<uint8_t>(toLeft <= toUp && toLeft <= toUpLeft ? left : toUp <= toUpLeft ? up : upLeft);
}

// The rows as a PNG encoder filters them: row y with filter filters[y % size],
// each byte less its prediction from the bytes left of it (step bytes back)
// and above it in the raw rows.
inline Bytes Filtered(const Rows& rows, const std::vector<int>& filters, size_t step)
{
    Bytes out;
    for (size_t y = 0; y < rows.size(); ++y) {
        // The list is reused cyclically and must not be empty. Each output row is one byte longer
        // than its raw row, for the filter number in front.
        const int filter = filters[y % filters.size()];
        out.push_back(static_cast<uint8_t>(filter));
        const Bytes& row = rows[y];
        for (size_t i = 0; i < row.size(); ++i) {
            // Neighbours outside the picture count as zero: the first step bytes have no left, and
            // the top row has nothing above.
            const int left = i >= step ? row[i - step] : 0;
            const int up = y > 0 ? rows[y - 1][i] : 0;
            const int upLeft = y > 0 && i >= step ? rows[y - 1][i - step] : 0;
            // Worked out in int, so that averaging 200 and 100 gives 150 instead of wrapping
            // first.
            const int predicted = filter == 1   ? left
                                  : filter == 2 ? up
                                  : filter == 3 ? (left + up) / 2
                                  : filter == 4 ? Paeth(left, up, upLeft)
                                                : 0;
            // Wraps modulo 256: 5 less a prediction of 10 is stored as 251, and adding 10 back
            // gives 5 again.
            out.push_back(static_cast<uint8_t>(row[i] - predicted));
        }
    }
    return out;
}

// Compresses in a single call and returns an empty vector on failure. A positive windowBits yields
// a zlib stream, header included, as IDAT needs.
inline Bytes Compressed(const Bytes& raw, int windowBits = 15)
{
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    // The bound covers the worst case, so one Z_FINISH call has room to end the stream; the buffer
    // is then cut to the size used.
    Bytes out(deflateBound(&stream, static_cast<uLong>(raw.size())));
    stream.next_in = const_cast<Bytef*>(raw.data());
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const bool ended = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(ended ? stream.total_out : 0);
    deflateEnd(&stream);
    return out;
}

// The IDAT chunks holding the stream: first the lengths given, then pieces
// of at most piece bytes.
inline Bytes IdatChunks(const Bytes& stream, const std::vector<size_t>& firstLengths, size_t piece)
{
    Bytes out;
    size_t at = 0;
    for (size_t length : firstLengths) {
        // Cut to what remains, while a length of 0 gives an empty chunk. Ten bytes with first
        // lengths {3, 0} and pieces of 4 make chunks of 3, 0, 4 and 3.
        length = std::min(length, stream.size() - at);
        const Bytes chunk = Chunk("IDAT", Bytes(stream.begin() + at, stream.begin() + at + length));
        out.insert(out.end(), chunk.begin(), chunk.end());
        at += length;
    }
    // Needs a piece above zero while bytes remain, or the position would not move on.
    while (at < stream.size()) {
        const size_t length = std::min(piece, stream.size() - at);
        const Bytes chunk = Chunk("IDAT", Bytes(stream.begin() + at, stream.begin() + at + length));
        out.insert(out.end(), chunk.begin(), chunk.end());
        at += length;
    }
    return out;
}

// The PNG colour type, with depth as bits per sample rather than per pixel.
struct Layout {
    int colourType;
    int depth;
};

inline Bytes HeaderChunks(uint32_t width, uint32_t height, Layout layout)
{
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Starts zeroed, which leaves the last three bytes, compression, filter and interlace method,
    // at 0: no interlacing.
    Bytes header(13);
    SetBig32(header.data(), width);
    SetBig32(header.data() + 4, height);
    header[8] = static_cast<uint8_t>(layout.depth);
    header[9] = static_cast<uint8_t>(layout.colourType);
    const Bytes ihdr = Chunk("IHDR", header);
    file.insert(file.end(), ihdr.begin(), ihdr.end());
    if (layout.colourType == 3) {
        // Every index the depth can hold has an entry, half of them translucent.
        const int entries = 1 << layout.depth;
        Bytes palette;
        Bytes alphas;
        // At depth 2 this makes four entries with alphas 255, 1, 255 and 3.
        for (int i = 0; i < entries; ++i) {
            palette.insert(palette.end(), {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i), 40});
            alphas.push_back(static_cast<uint8_t>(i % 2 == 0 ? 255 : i));
        }
        // PNG wants PLTE before tRNS and both before the first IDAT, so they belong with the
        // header.
        const Bytes plte = Chunk("PLTE", palette);
        const Bytes trns = Chunk("tRNS", alphas);
        file.insert(file.end(), plte.begin(), plte.end());
        file.insert(file.end(), trns.begin(), trns.end());
    }
    return file;
}

// Takes the output of HeaderChunks and closes the file; the optional chunks land between the image
// data and IEND.
inline Bytes Finished(Bytes file, const Bytes& idat, const Bytes& after = {})
{
    file.insert(file.end(), idat.begin(), idat.end());
    file.insert(file.end(), after.begin(), after.end());
    const Bytes end = Chunk("IEND", {});
    file.insert(file.end(), end.begin(), end.end());
    return file;
}

inline Rows RandomRows(uint32_t width, uint32_t height, Layout layout, unsigned seed)
{
    // Rounds the row's bits up to whole bytes: five one-bit pixels take 1 byte, three RGBA pixels
    // at depth 16 take 24.
    const size_t rowBytes = (size_t{width} * Channels(layout.colourType) * layout.depth + 7) / 8;
    // The same seed repeats the same rows, so a failure can be reproduced.
    std::mt19937 random(seed);
    Rows rows(height, Bytes(rowBytes));
    for (Bytes& row : rows) {
        // About one byte in four spans the full range, and the others stay within 100 to 107.
        for (uint8_t& byte : row) {
            // Runs and jumps both, so that every predictor is chosen somewhere.
            byte = static_cast<uint8_t>(random() % 4 == 0 ? random() : 100 + random() % 8);
        }
    }
    return rows;
}
