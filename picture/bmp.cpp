// BMP files as image programs write them: 1, 4, 8-bit palette (plain, RLE4,
// RLE8), 16 and 32-bit with or without bit fields and alpha, 24-bit, with the
// OS/2 12-byte header or any of the Windows ones. A palette picture with
// opaque colours is written as a 1, 4 or 8-bit palette BMP; any other as
// 24-bit, or as 32-bit with alpha when some pixel is not opaque.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codec.h"
#include "system_calls.h"

namespace vl_dren {

namespace {

// Reads BMP files in two steps and writes them in one. ReadBmpHeader checks the headers through
// ReadHeader, allocates the picture, leaves the input at the pixel data and hands back a
// BmpReading; its Read then fills the rows, by ReadColourBlock for 24 bits, by DecodeRle for run
// codes, or by unpacking a file row at a time. WriteBmp passes opaque palette pictures to
// WritePaletteBmp and writes the others as 24 or 32 bits, seeking backwards through the file when
// rows become final top first. Functions that can fail return an empty string on success,
// otherwise the reason.
constexpr int kFileHeaderSize = 14;
// The largest size IsKnownInfoHeaderSize lets through; ReadHeader's buffer is sized by it, so the
// two must change together.
constexpr int kMaxInfoHeaderSize = 124;
constexpr int kV4HeaderSize = 108;
// Values of the header's compression field; ReadHeader refuses whatever pairing of method and bit
// count the readers below cannot handle.
constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;

// BMP numbers are little-endian; putting them together by shifts gives the same result on any
// machine. The bytes 28 00 00 00 make 40. The casts keep the shift by 24 out of the sign bit of an
// int.
uint32_t GetUint32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The top bit becomes the sign: four FF bytes make -1, which as a height means one row stored
// top-down.
int32_t GetInt32(const uint8_t* bytes)
{
    return static_cast<int32_t>(GetUint32(bytes));
}

uint16_t GetUint16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

bool IsKnownInfoHeaderSize(uint32_t size)
{
    // OS/2 1.x, BITMAPINFOHEADER, its two Adobe extensions, BITMAPV4HEADER, BITMAPV5HEADER.
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

constexpr char kShortPixelData[] = "truncated: the pixel data ended early while reading";

// One channel described by a bit mask: where it starts and how wide it is.
struct Channel {
    // A mask of 0x07E0 gives shift 5 and maximum 63, the largest value the channel can hold; a
    // maximum of 0 marks a channel that is not there.
    uint32_t mask = 0;
    int shift = 0;
    uint32_t maximum = 0;

    // Expects a mask whose bits are all adjacent, as ReadHeader has checked; otherwise the shifted
    // mask would not be the channel's largest value.
    explicit Channel(uint32_t m = 0) : mask(m)
    {
        // Without a set bit the loop below would never find its end.
        if (mask == 0) {
            return;
        }
        while (((mask >> shift) & 1) == 0) {
            ++shift;
        }
        maximum = mask >> shift;
    }
    uint8_t From(uint32_t pixel) const
    {
        // A channel without a mask reads as full, which for alpha means opaque.
        if (maximum == 0) {
            return 255;
        }
        // 64 bits are needed because a channel wider than 24 bits would overflow when multiplied
        // by 255.
        const uint64_t value = (pixel & mask) >> shift;
        // Adding half the maximum rounds to the nearest: 16 of 31 becomes (4080 + 15) / 31 = 132.
        return static_cast<uint8_t>((value * 255 + maximum / 2) / maximum);
    }
};

bool ContiguousMask(uint32_t mask)
{
    // No mask at all is allowed and means an absent channel; it would also keep the loop below
    // from ending.
    if (mask == 0) {
        return true;
    }
    while ((mask & 1) == 0) {
        mask >>= 1;
    }
    // With its low zeros gone, an unbroken mask is one less than a power of two and shares no bit
    // with its successor: 31 & 32 is 0, but 5 & 6 is 4. A full 32-bit mask wraps to 0 and passes
    // too.
    return (mask & (mask + 1)) == 0;
}

struct BmpHeader {
    uint32_t pixelOffset = 0;
    uint32_t infoSize = 0;
    int32_t width = 0;
    // The number of rows without its sign; the direction is kept in topDown.
    int64_t rows = 0;
    bool topDown = false;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    uint32_t masks[4] = {};  // red, green, blue, alpha
    // Set only by the two bit field methods. An alpha mask taken from a plain 32-bit file leaves
    // it false, so that the usual colour masks still apply.
    bool masksGiven = false;
    int32_t xPixelsPerMetre = 0;
    int32_t yPixelsPerMetre = 0;
};

// Reads strictly forwards, so that input.position ends just past the headers, masks and colour
// table; the last check depends on this. The palette is filled only for 8 bits and below.
std::string ReadHeader(ImageInput& input, BmpHeader& h, std::vector<uint8_t>& palette)
{
    // The 16 spare bytes hold up to four masks following the info header.
    uint8_t header[kFileHeaderSize + kMaxInfoHeaderSize + 16];
    // The file header and the four bytes of the info header's size come first, because that size
    // tells how much more to read.
    if (ReadInput(input, header, kFileHeaderSize + 4) != kFileHeaderSize + 4) {
        return "truncated: the file ends inside the BMP header";
    }
    if (header[0] != 'B' || header[1] != 'M') {
        return "not a BMP image";
    }
    h.pixelOffset = GetUint32(header + 10);
    h.infoSize = GetUint32(header + 14);
    if (!IsKnownInfoHeaderSize(h.infoSize)) {
        return "unsupported BMP header size " + std::to_string(h.infoSize) + " bytes";
    }
    // Four of these bytes are already in the buffer; the smallest known size is 12, so the
    // subtraction cannot wrap.
    if (ReadInput(input, header + kFileHeaderSize + 4, h.infoSize - 4) != h.infoSize - 4) {
        return "truncated: the file ends inside the BMP header";
    }
    const uint8_t* info = header + kFileHeaderSize;
    int32_t height = 0;
    // The short header has unsigned 16-bit sizes, so its rows are never top-down, and it has no
    // compression, resolution or colour count: those stay 0.
    if (h.infoSize == 12) {
        h.width = GetUint16(info + 4);
        height = GetUint16(info + 6);
        h.bitCount = GetUint16(info + 10);
    } else {
        h.width = GetInt32(info + 4);
        height = GetInt32(info + 8);
        h.bitCount = GetUint16(info + 14);
        h.compression = GetUint32(info + 16);
        h.xPixelsPerMetre = GetInt32(info + 24);
        h.yPixelsPerMetre = GetInt32(info + 28);
        h.coloursUsed = GetUint32(info + 32);
    }
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
        const int count = h.compression == kAlphaBitFields ? 4 : 3;
        if (h.infoSize >= 52) {
            // The masks start at byte 40 of the header; the fourth ends at byte 56, so a 52-byte
            // header yields only three.
            for (int i = 0; i < 4 && 40 + 4 * i + 4 <= static_cast<int>(h.infoSize); ++i) {
                h.masks[i] = GetUint32(info + 40 + 4 * i);
            }
        } else {
            // A 40-byte header is followed by the masks.
            uint8_t* masks = header + kFileHeaderSize + h.infoSize;
            // Only a 40-byte header comes here, since the 12-byte one leaves the compression at 0.
            if (ReadInput(input, masks, 4 * count) != size_t(4 * count)) {
                return "truncated: the file ends inside the BMP bit fields";
            }
            for (int i = 0; i < count; ++i) {
                h.masks[i] = GetUint32(masks + 4 * i);
            }
        }
        if (count == 3 && h.infoSize < 56) {
            h.masks[3] = 0;
        }
        h.masksGiven = true;
    } else if (h.infoSize >= 56 && h.compression == kRgb && h.bitCount == 32) {
        h.masks[3] = GetUint32(info + 52);  // V4 and V5 headers name the alpha channel of a plain 32-bit file
    }
    // Told apart before the general test below, which would give only the method's number.
    if (h.compression == 4 || h.compression == 5) {
        return std::string("BMP holding a ") + (h.compression == 4 ? "JPEG" : "PNG") +
               " picture is not supported; convert the picture itself";
    }
    // Later code relies on these pairs: run codes come only with 8 or 4 bits, and given masks only
    // with 16 or 32.
    const bool valid = (h.compression == kRgb && (h.bitCount == 1 || h.bitCount == 4 || h.bitCount == 8 ||
                                                  h.bitCount == 16 || h.bitCount == 24 || h.bitCount == 32)) ||
                       (h.compression == kRle8 && h.bitCount == 8) || (h.compression == kRle4 && h.bitCount == 4) ||
                       (h.masksGiven && (h.bitCount == 16 || h.bitCount == 32));
    if (!valid) {
        return "unsupported BMP: " + std::to_string(h.bitCount) + " bits per pixel with compression method " +
               std::to_string(h.compression);
    }
    // Checked before any Channel is made from a mask. A 16-bit pixel has no bits above 0xFFFF, so
    // a mask reaching there could not be filled.
    for (uint32_t mask : h.masks) {
        if (!ContiguousMask(mask) || (h.bitCount == 16 && mask > 0xFFFF)) {
            return "invalid BMP bit field mask";
        }
    }
    if (h.width <= 0) {
        return "invalid BMP width " + std::to_string(h.width);
    }
    if (height == 0) {
        return "the BMP has no rows (height 0)";
    }
    h.topDown = height < 0;
    // Widened before the sign is turned, because -2147483648 has no positive counterpart in 32
    // bits.
    h.rows = h.topDown ? -int64_t{height} : int64_t{height};
    // DecodeRle counts its rows from the bottom and knows no other direction.
    if (h.topDown && (h.compression == kRle8 || h.compression == kRle4)) {
        return "invalid BMP: a compressed picture cannot be stored top-down";
    }
    if (h.bitCount <= 8) {
        const uint32_t most = 1u << h.bitCount;
        // A count of 0, or one larger than the depth allows, means a full table: at 8 bits both 0
        // and 300 give 256 entries, while 20 gives 20. The table is therefore never empty.
        const uint32_t entries = h.coloursUsed == 0 || h.coloursUsed > most ? most : h.coloursUsed;
        // The 12-byte header goes with three-byte entries; the others have a fourth byte, which is
        // not used.
        const int entryBytes = h.infoSize == 12 ? 3 : 4;
        const uint64_t paletteAt = input.position;
        // Tested against the file's size first, so that a short file is refused before the table
        // is allocated.
        if (paletteAt + uint64_t{entries} * entryBytes > input.size) {
            return "truncated: the file ends inside the BMP colour table";
        }
        std::vector<uint8_t> table(size_t{entries} * entryBytes);
        if (ReadInput(input, table.data(), table.size()) != table.size()) {
            return "truncated: the file ends inside the BMP colour table";
        }
        palette.resize(4 * size_t{entries});
        // Entries are stored blue, green, red; the palette wants red first, and each colour is
        // made opaque.
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* bgr = table.data() + size_t{i} * entryBytes;
            palette[4 * i] = bgr[2];
            palette[4 * i + 1] = bgr[1];
            palette[4 * i + 2] = bgr[0];
            palette[4 * i + 3] = 255;
        }
    }
    // An offset beyond the headers is fine, and ReadBmpHeader seeks over the gap; a smaller one
    // would read header bytes as pixels.
    if (h.pixelOffset < input.position) {
        return "invalid BMP: pixel data offset " + std::to_string(h.pixelOffset) + " lies inside the headers";
    }
    return "";
}

// The position is told in the picture's own coordinates, with y counted from the top.
std::string BadIndex(int64_t x, int64_t y, unsigned index, size_t entries)
{
    return "invalid BMP: pixel " + std::to_string(x) + "," + std::to_string(y) + " uses colour " +
           std::to_string(index) + ", past the colour table's " + std::to_string(entries) + " entries";
}

// RLE8 and RLE4 codes, into palette indices; pixels a code skips keep index 0.
std::string DecodeRle(ImageInput& input, const BmpHeader& h, Image& image)
{
    // Codes may jump over pixels or end early, so the whole picture is cleared first; index 0 is
    // in the table, which has at least one entry.
    std::memset(image.pixels.data(), 0, image.pixels.size);
    const size_t entries = image.palette.size() / 4;
    const bool four = h.compression == kRle4;
    int64_t x = 0;
    int64_t fileRow = 0;  // 0 is the bottom row
    // Places one pixel and moves right. Pixels past the row's end or above the top row are dropped
    // without an error, and a bad index matters only inside the picture.
    auto put = [&](unsigned index) -> std::string {
        if (x < h.width && fileRow < h.rows) {
            if (index >= entries) {
                return BadIndex(x, h.rows - 1 - fileRow, index, entries);
            }
            PictureRow(image, static_cast<int32_t>(h.rows - 1 - fileRow))[x] = static_cast<uint8_t>(index);
        }
        ++x;
        return "";
    };
    uint8_t code[2];
    // Ends at the end code or once the top row has been passed, so a file whose last line has its
    // end-of-line code needs no end code.
    while (fileRow < h.rows) {
        if (ReadInput(input, code, 2) != 2) {
            return kShortPixelData;
        }
        if (code[0] > 0) {
            // A run repeats one byte. With four bits its two halves alternate, high half first:
            // the code 05 12 makes the pixels 1, 2, 1, 2, 1.
            for (int i = 0; i < code[0]; ++i) {
                const unsigned index = four ? (i % 2 == 0 ? code[1] >> 4 : code[1] & 15) : code[1];
                std::string problem = put(index);
                if (!problem.empty()) {
                    return problem;
                }
            }
        } else if (code[1] == 0) {
            // End of line: the rest of the row keeps index 0.
            x = 0;
            ++fileRow;
        } else if (code[1] == 1) {
            // End of picture: any rows not reached keep index 0.
            break;
        } else if (code[1] == 2) {
            uint8_t delta[2];
            if (ReadInput(input, delta, 2) != 2) {
                return kShortPixelData;
            }
            // A jump to the right and, as rows count from the bottom, upwards; x is not reset.
            x += delta[0];
            fileRow += delta[1];
        } else {
            const int count = code[1];
            // A literal stretch of 3 to 255 pixels; at four bits, 5 pixels take 3 bytes, the last
            // one half used.
            const int bytes = four ? (count + 1) / 2 : count;
            uint8_t literal[256];
            // Stretches are padded to an even length, and the extra byte must be read too or the
            // next code would start one byte off. 255 bytes become 256, just what the buffer
            // holds.
            const int padded = bytes + (bytes & 1);
            if (ReadInput(input, literal, static_cast<size_t>(padded)) != static_cast<size_t>(padded)) {
                return kShortPixelData;
            }
            for (int i = 0; i < count; ++i) {
                const unsigned index = four ? (i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 15) : literal[i];
                std::string problem = put(index);
                if (!problem.empty()) {
                    return problem;
                }
            }
        }
    }
    return "";
}

// A BMP's pixels after its header: the file's rows read into the picture.
struct BmpReading final : RowsToRead {
    // Keeps references only: the input and the picture must outlive this object.
    BmpReading(ImageInput& input, Image& image) : input(input), image(image) {}
    std::string Read(const RowHandoff& told) override;
    std::string ReadColourBlock(const RowHandoff& told);

    ImageInput& input;
    Image& image;
    BmpHeader h;
    // Bytes in one file row, padding included.
    int64_t fileStride = 0;
    Channel channels[4];
    // Set when the fourth byte of a plain 32-bit file might be alpha; Read decides once it has
    // seen all the pixels.
    bool guessAlpha = false;
};

// The first step: once it succeeds, the picture has its size and kind but not its pixels, and rows
// holds the second step. On failure rows is left untouched.
std::string ReadBmpHeader(ImageInput& input, Image& image, std::unique_ptr<RowsToRead>& rows)
{
    auto reading = std::make_unique<BmpReading>(input, image);
    BmpHeader& h = reading->h;
    std::vector<uint8_t> palette;
    std::string problem = ReadHeader(input, h, palette);
    if (!problem.empty()) {
        return problem;
    }
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    problem = CheckPictureSize(input, h.width, h.rows, {h.bitCount == 24 ? 3 : 4, h.bitCount == 24 && !rle, 0});
    if (!problem.empty()) {
        return problem;
    }
    // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, and (120 + 31) / 32 * 4
    // gives 16 bytes.
    reading->fileStride = (int64_t{h.bitCount} * h.width + 31) / 32 * 4;
    const uint64_t pixelBytes = static_cast<uint64_t>(reading->fileStride * h.rows);
    // An offset past the file's end counts as no data, since the unsigned subtraction would wrap
    // to a huge number.
    const uint64_t dataBytes = h.pixelOffset <= input.size ? input.size - h.pixelOffset : 0;
    // A run code makes at most 255 pixels from two bytes; a file declaring far
    // more pixels than its codes could make is refused before allocating them.
    if (h.pixelOffset > input.size || (!rle && pixelBytes > dataBytes) ||
        (rle && uint64_t(h.width) * uint64_t(h.rows) / 256 > dataBytes)) {
        return "truncated: " + std::to_string(h.width) + " x " + std::to_string(h.rows) + " pixels need " +
               (rle ? std::string("more") : std::to_string(h.pixelOffset + pixelBytes)) + " bytes, the file has " +
               std::to_string(input.size);
    }
    // Skips whatever lies between the headers and the pixels; Read starts from this position.
    if (!SeekInput(input, h.pixelOffset)) {
        return "cannot read the pixel data";
    }
    image.metadata.xPixelsPerMetre = h.xPixelsPerMetre;
    image.metadata.yPixelsPerMetre = h.yPixelsPerMetre;
    const int32_t width = h.width;
    const int32_t height = static_cast<int32_t>(h.rows);
    const std::string noMemory =
        "not enough memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (h.bitCount == 24) {
        // The file's rows are the block's rows: read straight in, and told
        // as they come when the file holds them top first or can be read
        // from its end.
        if (!AllocateImage(image, width, height)) {
            return noMemory;
        }
        reading->tellsRows = true;
    } else if (h.bitCount <= 8) {
        if (!AllocateImage(image, width, height, PixelKind::Palette, h.bitCount)) {
            return noMemory;
        }
        image.palette = palette;
    } else {
        // 16 and 32 bits: each sample by its mask.
        uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
        // The usual layouts when the file names no masks: five bits a channel at 16 bits, eight at
        // 32, blue lowest. The alpha mask stays as the header gave it.
        if (!h.masksGiven) {
            if (h.bitCount == 16) {
                masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
            } else {
                masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF;
            }
        }
        for (int i = 0; i < 4; ++i) {
            reading->channels[i] = Channel(masks[i]);
        }
        const bool alpha = masks[3] != 0;
        // A plain 32-bit file without an alpha mask keeps its fourth byte unused
        // by most programs, and for alpha by some: it is taken as alpha when any
        // pixel's is not zero.
        reading->guessAlpha = h.bitCount == 32 && !h.masksGiven && h.masks[3] == 0;
        // The top byte is read as alpha for now, so the picture must be allocated with alpha even
        // if Read later finds that byte unused.
        if (reading->guessAlpha) {
            reading->channels[3] = Channel(0xFF000000);
        }
        if (!AllocateImage(image, width, height, alpha || reading->guessAlpha ? PixelKind::Rgba : PixelKind::Bgr8)) {
            return noMemory;
        }
    }
    rows = std::move(reading);
    return "";
}

// The second step for 24 bits. The picture's block keeps its rows in the file's order and stride,
// bottom row first after 40 bytes, so nothing needs converting unless the file is top-down.
std::string BmpReading::ReadColourBlock(const RowHandoff& told)
{
    const int32_t rows = image.height;
    const int64_t stride = RowStride(image.width);
    const size_t used = 3 * static_cast<size_t>(image.width);
    // A row's padding is zero, whatever the file held there.
    auto clearPadding = [&](int32_t from, int32_t to) {
        // With 5 pixels a row uses 15 of 16 bytes and one is cleared; a width that fills the
        // stride makes the condition false at once.
        for (int32_t y = from; y < to && used != static_cast<size_t>(stride); ++y) {
            std::memset(PictureRow(image, y) + used, 0, static_cast<size_t>(stride) - used);
        }
    };
    // The file's order is the picture's own here, so rows are read one by one and PictureRow finds
    // each one's place in the block.
    if (h.topDown) {
        for (int32_t y = 0; y < rows; ++y) {
            if (ReadInput(input, PictureRow(image, y), static_cast<size_t>(stride)) != static_cast<size_t>(stride)) {
                return kShortPixelData;
            }
            clearPadding(y, y + 1);
            // Told only after the padding is cleared, as a row that has been told counts as
            // finished. The number is how many rows from the top are ready.
            TellRows(told, y + 1);
            if (stopped) {
                return kReadStopped;
            }
        }
    } else if (told.tell != nullptr) {
        // Told row by row, top first: the file ends with the top rows, so
        // it is read from its end a piece at a time.
        const int32_t piece = static_cast<int32_t>(std::max<int64_t>(1, (int64_t{1} << 20) / stride));
        // With 100 rows and a piece of 30, the first round reads the file's last 30 rows, at 70
        // strides, and the fourth reads the remaining 10 at offset 0.
        for (int32_t y = 0; y < rows; y += piece) {
            const int32_t count = std::min(piece, rows - y);
            const uint64_t offset = static_cast<uint64_t>(stride) * static_cast<uint64_t>(rows - y - count);
            const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(count);
            // The same offset serves the file, counted from its pixel data, and the block, counted
            // from byte 40. The seek is needed every time because the pieces move backwards.
            if (!SeekInput(input, h.pixelOffset + offset) ||
                ReadInput(input, image.colour.data() + 40 + offset, bytes) != bytes) {
                return kShortPixelData;
            }
            clearPadding(y, y + count);
            TellRows(told, y + count);
            if (stopped) {
                return kReadStopped;
            }
        }
    } else {
        const size_t pixelBytes = static_cast<size_t>(stride) * static_cast<size_t>(rows);
        // With no one to tell, the whole block is read in one go, in the file's order.
        if (ReadInput(input, image.colour.data() + 40, pixelBytes) != pixelBytes) {
            return kShortPixelData;
        }
        clearPadding(0, rows);
    }
    return "";
}

// Relies on ReadBmpHeader having left the input at the pixel data and the picture allocated for
// this layout.
std::string BmpReading::Read(const RowHandoff& told)
{
    if (h.bitCount == 24) {
        return ReadColourBlock(told);
    }
    if (h.compression == kRle8 || h.compression == kRle4) {
        return DecodeRle(input, h, image);
    }
    // Every other layout goes through one file row at a time.
    const int32_t width = image.width;
    const int32_t rows = image.height;
    std::vector<uint8_t> fileRow(static_cast<size_t>(fileStride));
    const size_t entries = image.palette.size() / 4;
    bool anyAlpha = false;
    for (int64_t r = 0; r < h.rows; ++r) {
        if (ReadInput(input, fileRow.data(), fileRow.size()) != fileRow.size()) {
            return kShortPixelData;
        }
        // Bottom-up files give the last picture row first: with 10 rows, file row 0 is picture row
        // 9.
        const int32_t y = static_cast<int32_t>(h.topDown ? r : h.rows - 1 - r);
        uint8_t* out = PictureRow(image, y);
        for (int32_t x = 0; x < width; ++x) {
            if (h.bitCount <= 8) {
                const int bits = h.bitCount;
                const int perByte = 8 / bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x
                // = 1 by 0; at 1 bit, x = 0 shifts by 7.
                const unsigned index = (fileRow[x / perByte] >> (8 - bits * (x % perByte + 1))) & ((1u << bits) - 1);
                // A table may be shorter than the depth allows, and an index past it must not
                // reach the picture.
                if (index >= entries) {
                    return BadIndex(x, y, index, entries);
                }
                out[x] = static_cast<uint8_t>(index);
                continue;
            }
            const uint8_t* p = fileRow.data() + size_t(x) * (h.bitCount / 8);
            const uint32_t pixel = h.bitCount == 16 ? GetUint16(p) : GetUint32(p);
            // The two kinds differ in channel order: red first with alpha, blue first without.
            if (image.kind == PixelKind::Rgba) {
                out[4 * x] = channels[0].From(pixel);
                out[4 * x + 1] = channels[1].From(pixel);
                out[4 * x + 2] = channels[2].From(pixel);
                out[4 * x + 3] = channels[3].From(pixel);
                // One non-zero alpha anywhere settles that the fourth byte was in use.
                anyAlpha = anyAlpha || out[4 * x + 3] != 0;
            } else {
                out[3 * x] = channels[2].From(pixel);
                out[3 * x + 1] = channels[1].From(pixel);
                out[3 * x + 2] = channels[0].From(pixel);
            }
        }
    }
    if (guessAlpha && !anyAlpha) {
        // Every fourth byte zero: the usual unused byte, not a fully transparent picture.
        for (int32_t y = 0; y < rows; ++y) {
            uint8_t* row = PictureRow(image, y);
            for (int32_t x = 0; x < width; ++x) {
                row[4 * x + 3] = 255;
            }
        }
    }
    return "";
}

// A palette picture whose colours are all opaque, as a 1, 4 or 8-bit BMP
// with its colour table: the smallest depth that holds the palette and the
// picture's own depth.
std::string WritePaletteBmp(FILE* file, const Image& image, const WriteOptions& options)
{
    const uint32_t entries = static_cast<uint32_t>(image.palette.size() / 4);
    // Two bits are not written: three colours in a 2-bit picture become a 4-bit file. The
    // picture's own depth counts as well, so a 2-colour picture of depth 8 stays at 8.
    const int bits = entries <= 2 && image.bitDepth <= 1 ? 1 : entries <= 16 && image.bitDepth <= 4 ? 4 : 8;
    const int64_t stride = (int64_t{bits} * image.width + 31) / 32 * 4;
    const uint64_t pixelBytes = static_cast<uint64_t>(stride) * image.height;
    // Where the pixels start: with 16 colours, 14 + 40 + 64 = 118.
    const uint32_t offset = kFileHeaderSize + 40 + 4 * entries;
    // The header stores the file's size in 32 bits.
    if (offset + pixelBytes > 0xFFFFFFFFu) {
        return "too large for a BMP file (over 4 GB)";
    }
    // Starts as zeros, so the fields not set below and the fourth byte of each colour stay 0.
    std::vector<uint8_t> header(offset, 0);
    header[0] = 'B';
    header[1] = 'M';
    PutUint32(header.data() + 2, static_cast<uint32_t>(offset + pixelBytes));
    PutUint32(header.data() + 10, offset);
    uint8_t* info = header.data() + kFileHeaderSize;
    PutUint32(info, 40);
    PutUint32(info + 4, static_cast<uint32_t>(image.width));
    // A positive height declares the bottom row first, which is the order the loop below writes.
    PutUint32(info + 8, static_cast<uint32_t>(image.height));
    info[12] = 1;
    info[14] = static_cast<uint8_t>(bits);
    PutUint32(info + 16, kRgb);
    PutUint32(info + 20, static_cast<uint32_t>(pixelBytes));
    PutUint32(info + 24, static_cast<uint32_t>(image.metadata.xPixelsPerMetre));
    PutUint32(info + 28, static_cast<uint32_t>(image.metadata.yPixelsPerMetre));
    PutUint32(info + 32, entries);
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t* entry = info + 40 + 4 * i;
        entry[0] = image.palette[4 * i + 2];
        entry[1] = image.palette[4 * i + 1];
        entry[2] = image.palette[4 * i];
    }
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) {
        return "write failed";
    }
    std::vector<uint8_t> out(static_cast<size_t>(stride));
    for (int32_t row = 0; row < image.height; ++row) {
        const uint8_t* indices = PictureRow(image, image.height - 1 - row);
        // The bits are only added with |= below, so the last row's must be gone first; this also
        // keeps the padding zero.
        std::fill(out.begin(), out.end(), uint8_t{0});
        for (int32_t x = 0; x < image.width; ++x) {
            const size_t bit = size_t(x) * size_t(bits);
            // At 4 bits, x = 0 shifts by 4 and x = 1 by 0 into the same byte. An index must fit
            // the chosen depth or it would spill into its neighbour.
            out[bit / 8] |= static_cast<uint8_t>(indices[x] << (8 - bits - bit % 8));
        }
        if (std::fwrite(out.data(), 1, out.size(), file) != out.size()) {
            return "write failed";
        }
        ReportRows(options, row + 1, image.height);
    }
    return "";
}

std::string WriteBmp(FILE* file, const Image& image, const WriteOptions& options)
{
    // A palette with alpha or with more than 256 colours goes on below and is written as full
    // colours.
    if (image.kind == PixelKind::Palette && !HasAlpha(image) && image.palette.size() / 4 <= 256) {
        return WritePaletteBmp(file, image, options);
    }
    // Alpha needs the longer header, which has room for the four channel masks; otherwise the
    // 40-byte one will do.
    const bool withAlpha = HasTranslucentPixels(image);
    const int infoSize = withAlpha ? kV4HeaderSize : 40;
    // Four bytes a pixel need no padding; 24-bit rows use the block's own stride.
    const int64_t stride = withAlpha ? 4 * int64_t{image.width} : RowStride(image.width);
    const uint64_t pixelBytes = static_cast<uint64_t>(stride) * image.height;
    if (kFileHeaderSize + infoSize + pixelBytes > 0xFFFFFFFFu) {
        return "too large for a BMP file (over 4 GB)";
    }
    // Sized for the longer header and zeroed; only the part in use is written.
    uint8_t header[kFileHeaderSize + kV4HeaderSize] = {};
    header[0] = 'B';
    header[1] = 'M';
    PutUint32(header + 2, static_cast<uint32_t>(kFileHeaderSize + infoSize + pixelBytes));
    PutUint32(header + 10, static_cast<uint32_t>(kFileHeaderSize + infoSize));
    uint8_t* info = header + kFileHeaderSize;
    PutUint32(info, static_cast<uint32_t>(infoSize));
    PutUint32(info + 4, static_cast<uint32_t>(image.width));
    PutUint32(info + 8, static_cast<uint32_t>(image.height));
    info[12] = 1;
    info[14] = withAlpha ? 32 : 24;
    // The bit field method makes a reader take the masks below, among them alpha's, as ReadHeader
    // itself does.
    PutUint32(info + 16, withAlpha ? kBitFields : kRgb);
    PutUint32(info + 20, static_cast<uint32_t>(pixelBytes));
    PutUint32(info + 24, static_cast<uint32_t>(image.metadata.xPixelsPerMetre));
    PutUint32(info + 28, static_cast<uint32_t>(image.metadata.yPixelsPerMetre));
    if (withAlpha) {
        // Masks for a little-endian word whose bytes are blue, green, red and alpha, the order in
        // which the loop at the end stores them.
        PutUint32(info + 40, 0x00FF0000);
        PutUint32(info + 44, 0x0000FF00);
        PutUint32(info + 48, 0x000000FF);
        PutUint32(info + 52, 0xFF000000);
        PutUint32(info + 56, 0x73524742);  // 'sRGB' colour space
    }
    const uint64_t headerBytes = static_cast<uint64_t>(kFileHeaderSize + infoSize);
    if (std::fwrite(header, 1, headerBytes, file) != headerBytes) {
        return "write failed";
    }
    // Rows that become final top first go to the end of the file first,
    // where the top rows are stored.
    const bool topFirst = options.finalRows.wait != nullptr;
    if (image.kind == PixelKind::Bgr8 && topFirst) {
        const int32_t rowsAtOnce =
            static_cast<int32_t>(std::max<int64_t>(1, (int64_t{1} << 20) / std::max<int64_t>(stride, 1)));
        for (int32_t y = 0; y < image.height; y += rowsAtOnce) {
            const int32_t rows = std::min(rowsAtOnce, image.height - y);
            // The rows may still be changing until this returns, so it must come before the write.
            WaitForFinalRows(options, y + rows);
            const uint64_t offset = static_cast<uint64_t>(stride) * static_cast<uint64_t>(image.height - y - rows);
            const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(rows);
            // The first piece lands beyond what has been written so far, and later ones fill the
            // gap down to the header. The file must therefore allow seeking.
            if (!SeekFile(file, headerBytes + offset) ||
                std::fwrite(image.colour.data() + 40 + offset, 1, bytes, file) != bytes) {
                return "write failed";
            }
            ReportRows(options, y + rows, image.height);
        }
        return "";
    }
    if (image.kind == PixelKind::Bgr8) {
        // The block's rows are the file's rows: written as they are, in pieces
        // of rows so that progress can be told.
        const int32_t rowsAtOnce =
            static_cast<int32_t>(std::max<int64_t>(1, (int64_t{4} << 20) / std::max<int64_t>(stride, 1)));
        // Runs in block order, bottom row first, so the file grows from front to back without a
        // seek.
        for (int32_t row = 0; row < image.height; row += rowsAtOnce) {
            const int32_t rows = std::min(rowsAtOnce, image.height - row);
            const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(rows);
            if (std::fwrite(image.colour.data() + 40 + stride * int64_t{row}, 1, bytes, file) != bytes) {
                return "write failed";
            }
            ReportRows(options, row + rows, image.height);
        }
        return "";
    }
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(image.width));
    // Wide enough for the stride; the pixel loop never touches the padding, which stays zero for
    // all rows.
    std::vector<uint8_t> out(static_cast<size_t>(stride), 0);
    for (int32_t row = 0; row < image.height; ++row) {
        // Rows are taken from the top when they become final in that order, and from the bottom
        // otherwise, so that plain sequential writing gives the file's order.
        const int32_t y = topFirst ? row : image.height - 1 - row;
        // y + 1 rows from the top must be final before row y is converted.
        WaitForFinalRows(options, y + 1);
        RowAsRgba8(image, y, rgba.data());
        for (int32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = rgba.data() + 4 * size_t(x);
            uint8_t* o = out.data() + size_t(x) * (withAlpha ? 4 : 3);
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
            if (withAlpha) {
                o[3] = p[3];
            }
        }
        const uint64_t at = headerBytes + static_cast<uint64_t>(stride) * static_cast<uint64_t>(image.height - 1 - y);
        // The seek is made only for top-first rows; in the other order the file already stands at
        // the right place.
        if ((topFirst && !SeekFile(file, at)) || std::fwrite(out.data(), 1, out.size(), file) != out.size()) {
            return "write failed";
        }
        ReportRows(options, row + 1, image.height);
    }
    return "";
}

}  // namespace

// ReadBmpHeader serves both as the separate first step and inside ReadBothSteps, so a file meets
// the same checks either way.
const FormatCodec kBmpCodec{
    ReadBothSteps<ReadBmpHeader>, WriteBmp, nullptr, nullptr, true, nullptr, nullptr, ReadBmpHeader};

}  // namespace vl_dren
