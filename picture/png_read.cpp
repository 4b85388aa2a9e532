// PNG files read through libpng into the picture's own layout (grey, alpha,
// palette and 16-bit samples kept).
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "codec.h"
#include "declared_size.h"
#include "metadata_pictures.h"
#include "png.h"
#include "png_inflate.h"

namespace vl_dren {

namespace {

// The chunks copied from input to output as they are. Other ancillary chunks
// (hIST, sPLT, oFFs, pCAL, sCAL, sTER) are skipped unread; pHYs, PLTE and tRNS
// are read into the picture, since other formats use them too. Chunks libpng
// does not know are copied when their name says they are safe to copy, and
// so are kPngColourChunks.
constexpr char kCopiedChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0iCCP\0iTXt\0sBIT\0sRGB\0tEXt\0tIME\0zTXt\0";
constexpr char kSkippedChunks[] = "hIST\0oFFs\0pCAL\0sCAL\0sPLT\0sTER\0";

// libpng reports a fatal error by calling back, and the callback leaves by
// longjmp. The functions that longjmp crosses hold no object with a destructor.
struct PngErrors {
    jmp_buf jump;
    bool refused;  // the message is our own, not libpng's
    char message[256];
    char complaint[256];  // libpng's first warning about the data, which it went past
};

void OnPngError(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    if (!errors->refused) {
        std::snprintf(errors->message, sizeof errors->message, "%s", message);
    }
    std::longjmp(errors->jump, 1);
}

// libpng's warnings, and its benign errors (which it turns into warnings),
// are its complaints about the data: a bad checksum, too much or too little
// pixel data, a chunk out of place. The first is kept, and decides the read.
void OnPngWarning(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    if (errors->complaint[0] == '\0') {
        std::snprintf(errors->complaint, sizeof errors->complaint, "%s", message);
    }
}

// Formats into the error buffer, so that no string object is left behind by the longjmp.
[[noreturn]] void Refuse(png_structp png, const char* format, ...)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    errors->refused = true;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(errors->message, sizeof errors->message, format, arguments);
    va_end(arguments);
    png_error(png, "refused");
}

void ReadFromInput(png_structp png, png_bytep data, size_t length)
{
    if (ReadInput(*static_cast<ImageInput*>(png_get_io_ptr(png)), data, length) != length) {
        Refuse(png, "truncated: the PNG data ends early");
    }
}

// Where the pixel rows come from: PngRowInflater for a picture that is not
// interlaced, else (and from the first flaw it meets on) libpng. Held by
// the reading's state, outside the functions a longjmp crosses.
struct PixelRows {
    ImageInput* input = nullptr;
    PngRowInflater inflater;
    bool own = false;                 // the inflater gives the rows
    uint64_t dataStart = 0;           // where libpng left the input: the first IDAT chunk's data
    std::vector<uint8_t> spare;       // a row libpng decodes again that the picture already holds
    std::vector<uint8_t> standInEnd;  // what the stand-in serves after its first chunk's data
    uint64_t standInServed = 0;
    const Image* image = nullptr;  // where the inflater's rows go
    int bitDepth = 8;
};

// Once the inflater has read the pixel data, libpng still reads the chunks
// after it. It is served a stand-in for that data: the first IDAT chunk's
// data, of the length it already took from the file, as a zlib stream that
// makes no bytes (empty stored blocks), so that it ends its own reading of
// the pixels at once and without a word; then the file again, after the
// last IDAT chunk.
constexpr uint8_t kStandInStart[2] = {0x78, 0x01};
constexpr uint8_t kEmptyStoredBlock[5] = {0, 0, 0, 0xFF, 0xFF};
constexpr size_t kStandInPiece = 4000;  // a whole number of empty blocks

// The stand-in's first-chunk bytes from at (up to end, at most room of them), a piece at a time.
size_t StandInPiece(uint64_t at, uint64_t end, uint8_t* piece, size_t room)
{
    size_t count = 0;
    for (; at + count < std::min<uint64_t>(end, 2) && count < room; ++count) {
        piece[count] = kStandInStart[at + count];
    }
    static const auto pattern = [] {
        std::array<uint8_t, kStandInPiece + sizeof kEmptyStoredBlock> bytes{};
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = kEmptyStoredBlock[i % sizeof kEmptyStoredBlock];
        }
        return bytes;
    }();
    if (at + count < end && count < room) {
        const size_t phase = static_cast<size_t>((at + count - 2) % sizeof kEmptyStoredBlock);
        const size_t more = static_cast<size_t>(std::min<uint64_t>({end - at - count, room - count, kStandInPiece}));
        std::memcpy(piece + count, pattern.data() + phase, more);
        count += more;
    }
    return count;
}

void PutBigEndian32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void ReadStandIn(png_structp png, png_bytep data, size_t length)
{
    auto& rows = *static_cast<PixelRows*>(png_get_io_ptr(png));
    const uint64_t firstLength = rows.inflater.FirstChunkLength();
    const uint64_t standInLength = firstLength + rows.standInEnd.size();
    while (length > 0 && rows.standInServed < firstLength) {
        const size_t count = StandInPiece(rows.standInServed, firstLength, data, length);
        rows.standInServed += count;
        data += count;
        length -= count;
    }
    for (; length > 0 && rows.standInServed < standInLength; --length, ++rows.standInServed) {
        *data++ = rows.standInEnd[rows.standInServed - firstLength];
    }
    if (length > 0 && ReadInput(*rows.input, data, length) != length) {
        Refuse(png, "truncated: the PNG data ends early");
    }
}

// What a switch to libpng or to the stand-in needs, had before: neither
// may fail for memory once rows are read. False when memory is short;
// libpng then reads the rows itself.
bool ReserveForRows(PixelRows& rows, size_t rowBytes)
{
    try {
        rows.spare.resize(rowBytes);
        rows.standInEnd.reserve(18);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void ServeStandIn(png_structp png, PixelRows& rows)
{
    constexpr uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
    const uint32_t firstLength = rows.inflater.FirstChunkLength();
    uint32_t crc = static_cast<uint32_t>(crc32(0, kIdat, sizeof kIdat));
    uint8_t piece[kStandInPiece];
    for (uint64_t at = 0; at < firstLength;) {
        const size_t count = StandInPiece(at, firstLength, piece, sizeof piece);
        crc = static_cast<uint32_t>(crc32(crc, piece, static_cast<uInt>(count)));
        at += count;
    }
    rows.standInEnd.clear();
    PutBigEndian32(rows.standInEnd, crc);
    if (firstLength == 0) {
        // An empty first chunk: libpng reads on into the next, which the stand-in gives.
        const uint8_t next[] = {kIdat[0], kIdat[1], kIdat[2], kIdat[3], kStandInStart[0], kStandInStart[1]};
        PutBigEndian32(rows.standInEnd, 2);
        rows.standInEnd.insert(rows.standInEnd.end(), next, next + sizeof next);
        PutBigEndian32(rows.standInEnd, static_cast<uint32_t>(crc32(0, next, sizeof next)));
    }
    rows.standInServed = 0;
    png_set_read_fn(png, &rows, ReadStandIn);
}

// Picture row y from the file's unfiltered row: colour as blue, green, red,
// and samples below 8 bits one to a byte, as libpng hands them over.
void CopyRow(const uint8_t* unfiltered, const Image& image, int bitDepth, uint8_t* row)
{
    const size_t width = static_cast<size_t>(image.width);
    if (image.kind == PixelKind::Bgr8) {
        for (size_t x = 0; x < width; ++x, row += 3, unfiltered += 3) {
            row[0] = unfiltered[2];
            row[1] = unfiltered[1];
            row[2] = unfiltered[0];
        }
    } else if (bitDepth < 8) {
        const unsigned mask = (1u << bitDepth) - 1;
        for (size_t x = 0; x < width; ++x) {
            const size_t bit = x * static_cast<size_t>(bitDepth);
            row[x] = static_cast<uint8_t>(unfiltered[bit / 8] >> (8 - bitDepth - bit % 8) & mask);
        }
    } else {
        std::memcpy(row, unfiltered, static_cast<size_t>(PictureRowBytes(image)));
    }
}

void TakeInflatedRow(void* context, uint32_t y, const uint8_t* unfiltered)
{
    const auto& rows = *static_cast<const PixelRows*>(context);
    CopyRow(unfiltered, *rows.image, rows.bitDepth, PictureRow(*rows.image, static_cast<int32_t>(y)));
}

// libpng takes over from the start of the pixel data, decoding again into a
// spare row the rows the picture already holds.
void TakeOverRows(png_structp png, PixelRows& rows, png_uint_32 rowsHeld)
{
    rows.own = false;
    if (!SeekInput(*rows.input, rows.dataStart)) {
        Refuse(png, "cannot read the file");
    }
    for (png_uint_32 y = 0; y < rowsHeld; ++y) {
        png_read_row(png, rows.spare.data(), nullptr);
    }
}

void ReadPngRow(png_structp png, PixelRows& rows, const Image& image, png_uint_32 y)
{
    if (rows.own) {
        if (rows.inflater.WaitForRow(y)) {
            return;
        }
        TakeOverRows(png, rows, y);
    }
    png_read_row(png, PictureRow(image, static_cast<int32_t>(y)), nullptr);
}

PixelKind KindOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
        return PixelKind::Grey;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return PixelKind::GreyAlpha;
    case PNG_COLOR_TYPE_PALETTE:
        return PixelKind::Palette;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return PixelKind::Rgba;
    default:
        return PixelKind::Rgb;
    }
}

// The profile of an iCCP chunk (a name, a NUL, the method, then zlib data),
// for formats that hold it plainly; empty when it cannot be had.
std::vector<uint8_t> InflatedProfile(const std::vector<uint8_t>& chunk)
{
    constexpr size_t kMaxProfile = size_t{16} << 20;
    const auto nul = std::find(chunk.begin(), chunk.end(), 0);
    if (nul == chunk.end() || chunk.end() - nul < 3) {
        return {};
    }
    const size_t at = static_cast<size_t>(nul - chunk.begin()) + 2;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return {};
    }
    std::vector<uint8_t> profile;
    uint8_t piece[4096];
    stream.next_in = const_cast<Bytef*>(chunk.data() + at);
    stream.avail_in = static_cast<uInt>(chunk.size() - at);
    int result = Z_OK;
    while (result == Z_OK && profile.size() <= kMaxProfile) {
        stream.next_out = piece;
        stream.avail_out = sizeof piece;
        result = inflate(&stream, Z_NO_FLUSH);
        profile.insert(profile.end(), piece, piece + (sizeof piece - stream.avail_out));
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? profile : std::vector<uint8_t>{};
}

// A text chunk's keyword and text (inflated where it is compressed). The
// XMP is taken into the metadata, its chunk left as a place (its keyword)
// that the writer fills with it fitted; raw profiles are read into the
// metadata's EXIF, XMP or IPTC and not kept (false); any other text is kept
// with its pictures blanked, uncompressed if any was.
bool KeepText(PngChunk& chunk, Metadata& metadata)
{
    const bool international = std::strcmp(chunk.name, "iTXt") == 0;
    const bool compressed = std::strcmp(chunk.name, "zTXt") == 0;
    if (!international && !compressed && std::strcmp(chunk.name, "tEXt") != 0) {
        return true;
    }
    std::vector<uint8_t>& data = chunk.data;
    const auto nul = std::find(data.begin(), data.end(), 0);
    if (nul == data.end()) {
        return true;
    }
    const std::string keyword(data.begin(), nul);
    size_t textAt = static_cast<size_t>(nul - data.begin()) + 1;
    bool inflate = compressed;
    if (international) {
        // The compression flag and method, the language and translated keyword.
        if (textAt + 2 > data.size()) {
            return true;
        }
        inflate = data[textAt] != 0;
        auto end = std::find(data.begin() + static_cast<std::ptrdiff_t>(textAt) + 2, data.end(), 0);
        end = end == data.end() ? end : std::find(end + 1, data.end(), 0);
        if (end == data.end()) {
            return true;
        }
        textAt = static_cast<size_t>(end - data.begin()) + 1;
    }
    std::vector<uint8_t> text;
    if (compressed && textAt + 1 > data.size()) {
        return false;  // no compression method: nothing to read
    }
    if (inflate) {
        std::vector<uint8_t> stream(keyword.begin(), keyword.end());
        stream.insert(stream.end(), {0, 0});
        stream.insert(stream.end(), data.begin() + static_cast<std::ptrdiff_t>(textAt + (compressed ? 1 : 0)),
                      data.end());
        text = InflatedProfile(stream);
        if (text.empty()) {
            return false;  // what it holds cannot be looked into
        }
    } else {
        text.assign(data.begin() + static_cast<std::ptrdiff_t>(textAt), data.end());
    }
    if (international && keyword == kPngXmpKeyword) {
        if (metadata.xmp.empty()) {
            metadata.xmp = text;
        }
        data.resize(sizeof kPngXmpKeyword);
        return true;
    }
    if (ReadRawProfile(keyword, std::string(text.begin(), text.end()), metadata)) {
        return false;
    }
    if (BlankPictures(text)) {
        data.resize(textAt);
        if (compressed) {
            std::memcpy(chunk.name, "tEXt", 4);
        } else if (international) {
            data[keyword.size() + 1] = 0;  // no longer compressed
        }
        data.insert(data.end(), text.begin(), text.end());
    }
    return true;
}

bool ListedChunk(const char* list, const char* name)
{
    for (const char* listed = list; *listed != '\0'; listed += 5) {
        if (std::memcmp(listed, name, 4) == 0) {
            return true;
        }
    }
    return false;
}

bool KnownChunk(const char* name)
{
    return ListedChunk(kCopiedChunks, name) || ListedChunk(kPngColourChunks, name);
}

bool SkippedChunk(const char* name)
{
    return ListedChunk(kSkippedChunks, name);
}

// Where TakeChunk keeps the chunks it is given: in the picture, or, while
// its rows are told, nowhere, with a note that one came.
struct ChunkKeeping {
    Image* image = nullptr;
    bool keep = true;
    bool missed = false;  // a chunk came that was not kept
};

// Every chunk libpng does not read itself comes here as it is read, with
// where it stood, rather than into libpng's own list: that list stops at 1000
// chunks and is copied whole for each one added, so a file of many small
// chunks would take time growing with the square of their number. What is
// kept is bounded by the file's own size.
int TakeChunk(png_structp png, png_unknown_chunkp read)
{
    ChunkKeeping& keeping = *static_cast<ChunkKeeping*>(png_get_user_chunk_ptr(png));
    Image& image = *keeping.image;
    PngChunk chunk;
    std::memcpy(chunk.name, read->name, 4);
    if ((!KnownChunk(chunk.name) && !(chunk.name[3] & 0x20)) || SkippedChunk(chunk.name)) {
        return 1;  // skipped, or a chunk we do not know that tells, by its fourth letter, it may not outlive new pixels
    }
    if (!keeping.keep) {
        keeping.missed = true;
        return 1;
    }
    PngRecord& record = *std::any_cast<PngRecord>(&image.metadata.formatRecord);
    chunk.place = (read->location & PNG_AFTER_IDAT)  ? PngChunk::AfterData
                  : (read->location & PNG_HAVE_PLTE) ? PngChunk::BeforeData
                                                     : PngChunk::BeforePalette;
    try {
        chunk.data.assign(read->data, read->data + read->size);
        if (std::strcmp(chunk.name, "eXIf") == 0) {
            image.metadata.exif = chunk.data;
        } else if (std::strcmp(chunk.name, "iCCP") == 0) {
            image.metadata.iccProfile = InflatedProfile(chunk.data);
        } else if (!KeepText(chunk, image.metadata)) {
            return 1;  // read into the metadata, or nothing to keep
        } else if (std::strcmp(chunk.name, "iTXt") != 0 && std::strcmp(chunk.name, "tEXt") != 0 &&
                   std::strcmp(chunk.name, "zTXt") != 0) {
            BlankPictures(chunk.data);
        }
        record.chunks.push_back(std::move(chunk));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 1;
}

// One PNG's decoder, kept between its two steps. libpng's error traps are
// the ...CatchingErrors functions, which hold no object with a destructor:
// a longjmp out of libpng, or out of the callbacks that read the input and
// the rows, crosses nothing to destroy. The checks, the picture's memory and
// metadata and the inflater's start are done between them.
struct PngReading final : RowsToRead {
    PngReading(ImageInput& input, Image& image) : input(input), image(image) { chunks.image = &image; }
    PngReading(const PngReading&) = delete;
    PngReading& operator=(const PngReading&) = delete;
    ~PngReading() override { png_destroy_read_struct(&png, &info, nullptr); }
    std::string Read(const RowHandoff& told) override;

    ImageInput& input;
    Image& image;
    PngErrors errors{};
    png_structp png = nullptr;
    png_infop info = nullptr;
    ChunkKeeping chunks;
    PixelRows rows;
    int passes = 1;
    int entryCount = 0;
};

bool InfoCatchingErrors(png_structp png, png_infop info, ImageInput& input, ChunkKeeping& chunks, PngErrors& errors)
{
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    png_set_read_fn(png, &input, ReadFromInput);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);  // our own limits below give the clearer message
    // A profile that only differs from libpng's own sRGB is no damage.
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_set_benign_errors(png, 1);
    if (input.keepDamaged) {
        // Pixel data under a bad checksum is decoded all the same.
        png_set_crc_action(png, PNG_CRC_WARN_USE, PNG_CRC_WARN_DISCARD);
    }
    // No chunk can be longer than the file that holds it: libpng allocates
    // what a chunk declares before reading it, and would otherwise clear
    // gigabytes for a tiny file.
    png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(std::min<uint64_t>(input.size + 1, 1u << 30)));
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);  // every chunk libpng does not know
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, reinterpret_cast<png_const_bytep>(kCopiedChunks),
                                sizeof kCopiedChunks / 5);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, reinterpret_cast<png_const_bytep>(kPngColourChunks),
                                sizeof kPngColourChunks / 5);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, reinterpret_cast<png_const_bytep>(kSkippedChunks),
                                sizeof kSkippedChunks / 5);
    png_set_read_user_chunk_fn(png, &chunks, TakeChunk);
    png_read_info(png, info);
    return true;
}

bool LayoutCatchingErrors(png_structp png, png_infop info, bool bgr, bool packing, int& passes, PngErrors& errors)
{
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    if (bgr) {
        png_set_bgr(png);
    }
    if (packing) {
        png_set_packing(png);
    }
    passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

// Ends early, with no error, once a tell has stopped the read.
bool RowsCatchingErrors(png_structp png, png_infop info, PixelRows& rows, const Image& image, int passes,
                        const RowHandoff& told, PngErrors& errors, const bool& stopped)
{
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    const png_uint_32 height = static_cast<png_uint_32>(image.height);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            ReadPngRow(png, rows, image, y);
            TellRows(told, y + 1);
            if (stopped) {
                return true;
            }
        }
    }
    if (rows.own && !rows.inflater.Finish()) {
        TakeOverRows(png, rows, height);
    }
    if (rows.own) {
        ServeStandIn(png, rows);
    }
    png_read_end(png, info);
    return true;
}

// After a trap that failed: libpng's reason, or ours.
std::string Failure(const PngErrors& errors)
{
    return errors.refused ? std::string(errors.message) : "invalid PNG: " + std::string(errors.message);
}

std::string ReadPngHeader(ImageInput& input, Image& image, std::unique_ptr<RowsToRead>& rowsToRead)
{
    auto reading = std::make_unique<PngReading>(input, image);
    PngErrors& errors = reading->errors;
    reading->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, OnPngError, OnPngWarning);
    png_structp png = reading->png;
    reading->info = png != nullptr ? png_create_info_struct(png) : nullptr;
    png_infop info = reading->info;
    if (info == nullptr) {
        return "out of memory";
    }
    PngRecord& record = image.metadata.formatRecord.emplace<PngRecord>();
    if (!InfoCatchingErrors(png, info, input, reading->chunks, errors)) {
        return Failure(errors);
    }
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    record.colourType = colourType;
    record.bitDepth = bitDepth;
    const PictureHold hold{int64_t{png_get_channels(png, info)} * (bitDepth == 16 ? 2 : 1),
                           interlace == PNG_INTERLACE_NONE, 0};
    std::string problem = CheckPictureSize(input, width, height, hold);
    if (!problem.empty()) {
        return problem;
    }
    // Only IDAT chunks carry pixels: text or other chunks do not count.
    const size_t fileRowBytes = png_get_rowbytes(png, info);
    const size_t filterStep = std::max<size_t>(1, size_t{png_get_channels(png, info)} * bitDepth / 8);
    const uint64_t rawBytes = (uint64_t{fileRowBytes} + 1) * height;
    const uint64_t resume = input.position;
    DeclaredSize declared;
    PngDeclaredSize(input, declared);
    if (!SeekInput(input, resume)) {
        return "cannot read the file";
    }
    problem = PngCannotFit(width, height, rawBytes, declared.pixelDataBytes);
    if (!problem.empty()) {
        return problem;
    }

    // 8-bit RGB goes straight into the block the pass takes; every other
    // layout is kept as the file holds it, but one sample or index per byte.
    const bool colourBlock = colourType == PNG_COLOR_TYPE_RGB && bitDepth == 8;
    const PixelKind kind = colourBlock ? PixelKind::Bgr8 : KindOf(colourType);
    int& passes = reading->passes;
    if (!LayoutCatchingErrors(png, info, colourBlock, bitDepth < 8, passes, errors)) {
        return Failure(errors);
    }
    if (!AllocateImage(image, static_cast<int32_t>(width), static_cast<int32_t>(height), kind, bitDepth)) {
        return "not enough memory for the picture";
    }
    if (png_get_rowbytes(png, info) != static_cast<size_t>(PictureRowBytes(image))) {
        return "unsupported PNG pixel layout";
    }
    png_colorp entries = nullptr;
    int& entryCount = reading->entryCount;
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p transparent = nullptr;
    if (png_get_tRNS(png, info, &alphas, &alphaCount, &transparent) == 0) {
        alphaCount = 0;
    }
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        if (png_get_PLTE(png, info, &entries, &entryCount) == 0) {
            return "invalid PNG: a palette picture without a palette";
        }
        image.palette.resize(4 * static_cast<size_t>(entryCount));
        for (int i = 0; i < entryCount; ++i) {
            image.palette[4 * i] = entries[i].red;
            image.palette[4 * i + 1] = entries[i].green;
            image.palette[4 * i + 2] = entries[i].blue;
            image.palette[4 * i + 3] = i < alphaCount ? alphas[i] : 255;
        }
    } else if (transparent != nullptr && png_get_valid(png, info, PNG_INFO_tRNS)) {
        const uint16_t values[3] = {transparent->red, transparent->green, transparent->blue};
        const int count = colourType == PNG_COLOR_TYPE_GRAY ? 1 : 3;
        for (int i = 0; i < count; ++i) {
            const uint16_t value = count == 1 ? transparent->gray : values[i];
            image.metadata.transparentColour.push_back(static_cast<uint8_t>(value >> 8));
            image.metadata.transparentColour.push_back(static_cast<uint8_t>(value));
        }
    }
    png_uint_32 xDensity = 0;
    png_uint_32 yDensity = 0;
    int densityUnit = 0;
    if (png_get_pHYs(png, info, &xDensity, &yDensity, &densityUnit) && densityUnit == PNG_RESOLUTION_METER &&
        xDensity <= 0x7FFFFFFF && yDensity <= 0x7FFFFFFF) {
        image.metadata.xPixelsPerMetre = static_cast<int32_t>(xDensity);
        image.metadata.yPixelsPerMetre = static_cast<int32_t>(yDensity);
    }
    if (passes > 1) {
        // Each interlace pass fills in some pixels of rows that already hold
        // the earlier passes' pixels.
        for (png_uint_32 y = 0; y < height; ++y) {
            std::memset(PictureRow(image, static_cast<int32_t>(y)), 0, static_cast<size_t>(PictureRowBytes(image)));
        }
    }
    PixelRows& rows = reading->rows;
    rows.input = &input;
    rows.dataStart = input.position;
    rows.image = &image;
    rows.bitDepth = bitDepth;
    rows.own = passes == 1 && ReserveForRows(rows, static_cast<size_t>(PictureRowBytes(image))) &&
               rows.inflater.Start(input, fileRowBytes, height, filterStep, PngRowSink{TakeInflatedRow, &rows});
    if (!rows.own && !SeekInput(input, rows.dataStart)) {
        return "cannot read the file";
    }
    // Rows are complete one by one only when there is one pass.
    reading->tellsRows = passes == 1;
    rowsToRead = std::move(reading);
    return "";
}

std::string PngReading::Read(const RowHandoff& told)
{
    const RowHandoff rowsTold = tellsRows ? told : RowHandoff{};
    chunks.keep = rowsTold.tell == nullptr;
    const bool decoded = RowsCatchingErrors(png, info, rows, image, passes, rowsTold, errors, stopped);
    if (stopped) {
        return kReadStopped;
    }
    input.metadataAfterPixels = chunks.missed;
    if (!decoded) {
        return Failure(errors);
    }
    if (image.kind == PixelKind::Palette) {
        for (int32_t y = 0; y < image.height; ++y) {
            const uint8_t* row = PictureRow(image, y);
            for (int32_t x = 0; x < image.width; ++x) {
                if (row[x] >= entryCount) {
                    char reason[160];
                    std::snprintf(reason, sizeof reason,
                                  "invalid PNG: pixel %lu,%lu uses colour %d, past the palette's %d entries",
                                  static_cast<unsigned long>(x), static_cast<unsigned long>(y), row[x], entryCount);
                    return reason;
                }
            }
        }
    }
    if (errors.complaint[0] != '\0') {
        input.damage = "damaged PNG: " + std::string(errors.complaint);
        return input.keepDamaged ? "" : input.damage;
    }
    return "";
}

}  // namespace

const FormatCodec kPngCodec{
    ReadBothSteps<ReadPngHeader>, WritePng, nullptr, nullptr, true, KeepsEverySample, nullptr, ReadPngHeader};

}  // namespace vl_dren
