// Keeps what metadata holds true to the pixels written: the EXIF's and XMP's
// dimensions are the picture's, their thumbnails and Photoshop's are made anew
// from the picture as it is now (a thumbnail of the picture as it was read
// would show what the pass obscured), and any other picture in them is blanked.
#include "metadata_pictures.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "codec.h"
#include "exif.h"
#include "jpeg_quality.h"

namespace vl_dren {

namespace {

// The largest EXIF data a JPEG's APP1 segment holds, after its "Exif\0\0".
constexpr size_t kMaxJpegExif = 65533 - 6;

// The picture shrunk to width x height by averaging the pixels each new one
// covers, as 8-bit RGB; see-through pixels are shown over white.
bool Shrunk(const Image& image, int32_t width, int32_t height, Image& small)
{
    // When no memory can be had the function gives up before touching a pixel, and Like() turns
    // that into an empty thumbnail.
    if (!AllocateImage(small, width, height, PixelKind::Rgb, 8)) {
        return false;
    }
    // One sum per channel and one count per new pixel. They are 64-bit because a large picture may
    // pour millions of values of up to 255 into a single new pixel.
    std::vector<uint64_t> sums(3 * size_t(width) * size_t(height), 0);
    std::vector<uint64_t> counts(size_t(width) * size_t(height), 0);
    std::vector<uint8_t> rgba(4 * size_t(image.width));
    std::vector<int32_t> columnOf(static_cast<size_t>(image.width));
    for (int32_t x = 0; x < image.width; ++x) {
        // The new column each old one falls in, worked out once for all rows. Shrinking 100
        // columns to 8 sends column 99 to 99 * 8 / 100 = 7, so the last index stays in range.
        // Like() never asks for more columns than the picture has, so each new one gets at least
        // one old one. The 64-bit product keeps wide pictures from overflowing.
        columnOf[size_t(x)] = static_cast<int32_t>(int64_t{x} * width / image.width);
    }
    for (int32_t y = 0; y < image.height; ++y) {
        RowAsRgba8(image, y, rgba.data());
        const size_t row = static_cast<size_t>(int64_t{y} * height / image.height) * size_t(width);
        for (int32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = rgba.data() + 4 * size_t(x);
            const size_t at = row + size_t(columnOf[size_t(x)]);
            for (int s = 0; s < 3; ++s) {
                // Laid over white and rounded to the nearest: black at alpha 128 gives (0 + 255 *
                // 127 + 127) / 255 = 127. Blending before summing lets see-through pixels count as
                // white, not as whatever colour they hide.
                sums[3 * at + size_t(s)] += (p[s] * p[3] + 255u * (255u - p[3]) + 127) / 255;
            }
            ++counts[at];
        }
    }
    for (int32_t v = 0; v < height; ++v) {
        uint8_t* out = PictureRow(small, v);
        for (int32_t u = 0; u < width; ++u) {
            const size_t at = size_t(v) * size_t(width) + size_t(u);
            // The floor of 1 guards the division below should a new pixel have received nothing,
            // as would happen if the target were larger than the picture.
            const uint64_t count = std::max<uint64_t>(1, counts[at]);
            for (int s = 0; s < 3; ++s) {
                // Adding half the count rounds the average instead of cutting it: a sum of 5 over
                // 2 pixels becomes (5 + 1) / 2 = 3.
                out[3 * u + s] = static_cast<uint8_t>((sums[3 * at + size_t(s)] + count / 2) / count);
            }
        }
    }
    return true;
}

// Reads four bytes without checking any length, so callers must first make sure that they lie
// within their block.
uint32_t BigEndian32(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    // The highest byte goes out first, so 24 written in 2 bytes becomes 00 18.
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// ---- Pictures as bytes ----

bool StartsJpeg(const uint8_t* d, size_t n, size_t at)
{
    // The start marker alone is only two bytes and turns up by chance in binary data, so a third
    // 0xFF and a plausible marker after it are asked for too.
    if (at + 4 > n || d[at] != 0xFF || d[at + 1] != 0xD8 || d[at + 2] != 0xFF) {
        return false;
    }
    const uint8_t m = d[at + 3];
    // The markers taken as a real beginning: application segments, frame headers and Huffman
    // tables, quantization tables, restart interval and comment.
    return (m >= 0xE0 && m <= 0xEF) || (m >= 0xC0 && m <= 0xC4) || m == 0xDB || m == 0xDD || m == 0xFE;
}

// Where the JPEG stream starting at at ends: after its end marker, or where
// its segments stop making sense (the end of the block for one cut short).
size_t JpegEnd(const uint8_t* d, size_t n, size_t at)
{
    size_t j = at + 2;
    while (j + 1 < n) {
        // Every segment must begin with 0xFF. Anything else means that the stream has ended or is
        // broken, and the bytes from here on are not counted as part of it.
        if (d[j] != 0xFF) {
            return j;
        }
        // A marker may be preceded by any number of 0xFF fill bytes; j moves to the last of them
        // so that d[j + 1] is the marker's code.
        while (j + 1 < n && d[j + 1] == 0xFF) {
            ++j;
        }
        if (j + 1 >= n) {
            return n;
        }
        const uint8_t m = d[j + 1];
        if (m == 0xD9) {
            return j + 2;
        }
        // These markers (TEM and the restart markers) stand alone with no length after them, so
        // reading one would take unrelated bytes for a size.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            j += 2;
            continue;
        }
        if (j + 4 > n) {
            return n;
        }
        // The length counts its own two bytes but not the marker, hence a value below 2 cannot be
        // right and the step below is 2 + length.
        const size_t length = size_t{d[j + 2]} << 8 | d[j + 3];
        if (length < 2) {
            return j;
        }
        j += 2 + length;
        // The coded data after a scan header has no length, so it is searched for the next real
        // marker. 0xFF 0x00 is a stuffed data byte and 0xFF 0xD0 to 0xD7 are restart markers
        // within the scan; neither ends it. Progressive files have several scans, so the outer
        // loop carries on afterwards.
        if (m == 0xDA) {
            while (j + 1 < n && !(d[j] == 0xFF && d[j + 1] != 0 && (d[j + 1] < 0xD0 || d[j + 1] > 0xD7))) {
                ++j;
            }
        }
    }
    // A segment's stated length can carry j past the block, so the result is held to n.
    return std::min(j, n);
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

size_t PngEnd(const uint8_t* d, size_t n, size_t at)
{
    size_t j = at + 8;
    // Each chunk takes 12 bytes besides its data: 4 of length, 4 of type and 4 of checksum.
    while (j + 12 <= n) {
        const uint32_t length = BigEndian32(d + j);
        // Written as a subtraction, which cannot wrap because the loop made sure that 12 bytes are
        // left. A chunk reaching past the block makes all the rest count as the picture.
        if (length > n - j - 12) {
            return n;
        }
        const bool end = std::memcmp(d + j + 4, "IEND", 4) == 0;
        j += 12 + size_t{length};
        if (end) {
            return j;
        }
    }
    return n;
}

// An 8 x 8 grey picture as a JPEG, what a blanked JPEG stream begins with.
const std::vector<uint8_t>& GreyJpeg()
{
    // Encoded on first use and then shared by all callers. If allocating or encoding fails it
    // stays empty, and Run() then copies nothing, leaving zeros where the picture was.
    static const std::vector<uint8_t> jpeg = [] {
        Image grey;
        std::vector<uint8_t> file;
        if (AllocateImage(grey, 8, 8, PixelKind::Rgb, 8)) {
            std::fill_n(grey.pixels.data(), grey.pixels.size, uint8_t{128});
            EncodeJpegThumbnail(grey, 50, file);
        }
        return file;
    }();
    return jpeg;
}

// Finds pictures in a block of bytes by their signatures and zeroes them in place, so that the
// block's size and the offsets stored in it stay true. JPEG and PNG streams are blanked as Run()
// meets them, while data that TIFF directories point to is gathered in ranges and blanked last.
// Bytes from keepAt up to keepEnd are left as they are.
struct Blanker {
    Blanker(uint8_t* data, size_t size, size_t keepFrom, size_t keepTo)
        : d(data), n(size), keepAt(keepFrom), keepEnd(keepTo)
    {
    }

    // Borrowed from the caller and written through; the caller's buffer must outlive the Blanker
    // and not be resized meanwhile.
    uint8_t* d;
    size_t n;
    // Equal keepAt and keepEnd mean that nothing is kept, whatever their value.
    size_t keepAt;
    size_t keepEnd;
    // Set only when a byte other than zero was changed, which lets callers leave text and comments
    // alone when nothing was found.
    bool blanked = false;

    void Blank(uint64_t at, uint64_t size)
    {
        // Clipped to the block, since ranges come straight from offsets and sizes in the data.
        // Those are 32-bit values added to a position, so the 64-bit sum does not wrap.
        const uint64_t end = std::min<uint64_t>(n, at + size);
        for (uint64_t i = at; i < end; ++i) {
            if ((i < keepAt || i >= keepEnd) && d[i] != 0) {
                d[i] = 0;
                blanked = true;
            }
        }
    }

    // Where TIFF structures point to picture data, blanked once the whole
    // block is looked through (they may overlap).
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    // Counted over the whole block, not per structure, so that a block full of TIFF headers costs
    // at most kMostTiffs walks.
    int tiffs = 0;

    // The picture data a TIFF structure at base points to: its strips,
    // tiles and JPEG thumbnails, in every directory it links or holds. So
    // that no block can make this slow, only the first structures and the
    // first offsets of each tag are followed.
    static constexpr int kMostTiffs = 16;
    static constexpr uint32_t kMostValues = 4096;
    // Walks a list of directories that grows as it goes, through each one's link to the next and
    // its sub-directories, and adds an (offset, size) pair to ranges for each strip, tile or
    // thumbnail. It changes no picture byte itself. At least 8 bytes must be readable at base,
    // which Run() checks.
    void FindTiffPictures(size_t base)
    {
        if (++tiffs > kMostTiffs) {
            return;
        }
        const bool big = d[base] == 'M';
        // Reads a number in the structure's own byte order: the bytes 01 00 are 1 in an "II"
        // structure and 256 in an "MM" one. Past the end of the block it gives 0, which reads as
        // no entries or no further directory, so damaged offsets need no checks of their own.
        auto get = [&](uint64_t at, int bytes) -> uint32_t {
            if (at + uint64_t(bytes) > n) {
                return 0;
            }
            uint32_t value = 0;
            for (int i = 0; i < bytes; ++i) {
                value |= uint32_t{d[at + uint64_t(i)]} << (8 * (big ? bytes - 1 - i : i));
            }
            return value;
        };
        // Offsets in a TIFF structure count from its header, not from the start of the block, so
        // base is added to each one.
        std::vector<uint64_t> directories = {base + uint64_t{get(base + 4, 4)}};
        // Looped by index because the vector grows within the loop and may move its storage. The
        // limit of 64 also ends chains in which directories link back to themselves.
        for (size_t k = 0; k < directories.size() && k < 64; ++k) {
            const uint64_t at = directories[k];
            const uint32_t count = get(at, 2);
            // A directory is a 2-byte count, 12 bytes per entry and a 4-byte link to the next one.
            // One that does not fit whole is passed over.
            if (at + 2 + 12 * uint64_t{count} + 4 > n) {
                continue;
            }
            // Offsets and byte counts, by the tag that holds each.
            std::vector<uint32_t> offsets[3];
            std::vector<uint32_t> sizes[3];
            for (uint32_t i = 0; i < count; ++i) {
                const uint64_t entry = at + 2 + 12 * uint64_t{i};
                const uint32_t tag = get(entry, 2);
                const uint32_t type = get(entry + 2, 2);
                const uint32_t values = std::min<uint32_t>(get(entry + 4, 4), kMostValues);
                // The value types followed are 3 (16-bit) and 4 or 13 (32-bit, 13 being a
                // directory offset). Others get size 0 and are skipped.
                const int size = type == 3 ? 2 : type == 4 || type == 13 ? 4 : 0;
                // The wanted tags are the offsets and byte counts of strips (0x0111, 0x0117), of
                // tiles (0x0144, 0x0145) and of a JPEG thumbnail (0x0201, 0x0202), and the list of
                // sub-directories (0x014A).
                const bool wanted = tag == 0x0111 || tag == 0x0117 || tag == 0x0144 || tag == 0x0145 || tag == 0x0201 ||
                                    tag == 0x0202 || tag == 0x014A;
                if (size == 0 || !wanted) {
                    continue;
                }
                // Values of up to 4 bytes in all lie in the entry itself, larger ones at the
                // offset it holds. Two 16-bit values take 4 bytes and are read from entry + 8;
                // three take 6 and are read from elsewhere.
                const uint64_t valueAt = uint64_t(size) * values <= 4 ? entry + 8 : base + uint64_t{get(entry + 8, 4)};
                std::vector<uint32_t> read;
                for (uint32_t v = 0; v < values && valueAt + uint64_t(size) * (v + 1) <= n; ++v) {
                    read.push_back(get(valueAt + uint64_t(size) * v, size));
                }
                // Slot 0 is for strips, 1 for tiles and 2 for the JPEG thumbnail, so that offsets
                // and sizes of the same kind meet whichever tag comes first.
                const int slot = tag == 0x0111 || tag == 0x0117   ? 0
                                 : tag == 0x0144 || tag == 0x0145 ? 1
                                 : tag == 0x0201 || tag == 0x0202 ? 2
                                                                  : -1;
                if (slot >= 0) {
                    (tag == 0x0111 || tag == 0x0144 || tag == 0x0201 ? offsets : sizes)[slot] = read;
                } else if (tag == 0x014A) {  // directories of further pictures
                    for (uint32_t offset : read) {
                        directories.push_back(base + uint64_t{offset});
                    }
                }
            }
            for (int slot = 0; slot < 3; ++slot) {
                // Offsets and sizes are paired by position. If one list is shorter, the entries
                // left over in the other have no partner and are not used.
                for (size_t i = 0; i < std::min(offsets[slot].size(), sizes[slot].size()); ++i) {
                    ranges.emplace_back(base + uint64_t{offsets[slot][i]}, sizes[slot][i]);
                }
            }
            // The link to the next directory follows the last entry; 0 ends the chain.
            const uint32_t next = get(at + 2 + 12 * uint64_t{count}, 4);
            if (next != 0) {
                directories.push_back(base + uint64_t{next});
            }
        }
    }

    // Goes through the block once, trying each position for a JPEG, a PNG and a TIFF header.
    // Blanking of TIFF ranges waits until the end, since zeroing them on the way could wipe out
    // signatures or directories that are still to be read.
    void Run()
    {
        for (size_t i = 0; i + 4 <= n;) {
            // The kept bytes are jumped over whole, so that a picture there is neither blanked nor
            // replaced by a grey one.
            if (i >= keepAt && i < keepEnd) {
                i = keepEnd;
            } else if (StartsJpeg(d, n, i)) {
                const size_t end = JpegEnd(d, n, i);
                Blank(i, end - i);
                // A grey JPEG where it fits, so that readers still find one.
                const std::vector<uint8_t>& grey = GreyJpeg();
                // Blank() leaves out kept bytes by itself but this copy does not, so the grey
                // picture must end before the kept range or begin after it.
                if (grey.size() <= end - i && (i + grey.size() <= keepAt || i >= keepEnd)) {
                    std::copy(grey.begin(), grey.end(), d + i);
                }
                i = std::max(end, i + 1);
            } else if (i + 8 <= n && std::memcmp(d + i, kPngSignature, 8) == 0) {
                const size_t end = PngEnd(d, n, i);
                Blank(i, end - i);
                i = end;
            } else {
                // A TIFF header is "II" or "MM" and then the number 42 in that byte order. The
                // scan moves on by one byte only, because a TIFF structure has no stated end and
                // may hold whole JPEG or PNG streams that must be found as well.
                if (i + 8 <= n && ((d[i] == 'I' && d[i + 1] == 'I' && d[i + 2] == 42 && d[i + 3] == 0) ||
                                   (d[i] == 'M' && d[i + 1] == 'M' && d[i + 2] == 0 && d[i + 3] == 42))) {
                    FindTiffPictures(i);
                }
                ++i;
            }
        }
        // Sorted by start so that done can mark how far blanking has come and no byte is gone over
        // twice. Ranges of 20 bytes at 10 and 30 bytes at 15 are blanked as 10 to 30 and then 30
        // to 45. Without this, thousands of overlapping ranges could each sweep the whole block.
        std::sort(ranges.begin(), ranges.end());
        uint64_t done = 0;
        for (const auto& range : ranges) {
            const uint64_t from = std::max(done, range.first);
            const uint64_t to = std::max(from, std::min<uint64_t>(n, range.first + range.second));
            Blank(from, to - from);
            done = std::max(done, to);
        }
    }
};

bool BlankBytes(uint8_t* data, size_t size, size_t keepAt, size_t keepSize)
{
    Blanker blanker(data, size, keepAt, keepSize == 0 ? keepAt : keepAt + keepSize);
    blanker.Run();
    return blanker.blanked;
}

// ---- Pictures coded in text ----

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(uint8_t c)
{
    // strchr also finds the string's closing zero, so a zero byte has to be ruled out first or it
    // would pass for a digit of value 64. The padding sign '=' is not a digit here and ends a run.
    const char* at = c != 0 ? std::strchr(kBase64, c) : nullptr;
    return at != nullptr ? static_cast<int>(at - kBase64) : -1;
}

int HexValue(uint8_t c)
{
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// Where a run of digits (as value tells them) lies, through the line breaks
// and spaces, and the character references of line breaks, that XMP and
// text chunks put between lines; the places of its digits from at on.
std::vector<size_t> DigitRun(const std::vector<uint8_t>& text, size_t at, int (*value)(uint8_t), size_t& end)
{
    std::vector<size_t> places;
    size_t i = at;
    while (i < text.size()) {
        const uint8_t c = text[i];
        if (value(c) >= 0) {
            // Positions are noted rather than digits, so that BlankCodedRun() can write back into
            // the same places and leave line breaks untouched.
            places.push_back(i++);
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            ++i;
        } else if (c == '&' && i + 2 < text.size() && text[i + 1] == '#') {
            // A reference such as "&#xA;" is skipped whole; otherwise its "A" would be read as a
            // digit and shift all that follow. The semicolon is looked for within a few characters
            // only, and without one the run ends at the ampersand.
            size_t close = i + 2;
            while (close < text.size() && close < i + 8 && text[close] != ';') {
                ++close;
            }
            if (close >= text.size() || text[close] != ';') {
                break;
            }
            i = close + 1;
        } else {
            break;
        }
    }
    end = i;
    return places;
}

// The run's digits read from each phase (the digits before a picture's
// first byte need not fill a byte), blanking any picture found and writing
// its digits back.
bool BlankCodedRun(std::vector<uint8_t>& text, const std::vector<size_t>& places, bool hex)
{
    const size_t group = hex ? 2 : 4;  // digits per group
    const size_t bytes = hex ? 1 : 3;  // bytes per group
    bool blanked = false;
    // Base64 has four possible alignments and hex two. A picture starting at the second digit
    // shows its signature only when decoding begins there. Each phase reads the text as the phases
    // before it left it.
    for (size_t phase = 0; phase < group && phase < places.size(); ++phase) {
        // Digits that do not fill a last group are left out: 35 digits from phase 1 give 34 / 4 =
        // 8 groups, and the last 2 stay as they are.
        const size_t groups = (places.size() - phase) / group;
        std::vector<uint8_t> decoded(groups * bytes);
        for (size_t g = 0; g < groups; ++g) {
            uint32_t value = 0;
            for (size_t k = 0; k < group; ++k) {
                const uint8_t c = text[places[phase + g * group + k]];
                // Every place holds a digit that DigitRun() accepted, so neither lookup gives -1
                // here.
                value = value << (hex ? 4 : 6) | static_cast<uint32_t>(hex ? HexValue(c) : Base64Value(c));
            }
            for (size_t k = 0; k < bytes; ++k) {
                decoded[g * bytes + k] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - k)));
            }
        }
        // With nothing blanked the text is not written back, which keeps the case of its hex
        // digits.
        if (!BlankBytes(decoded.data(), decoded.size(), 0, 0)) {
            continue;
        }
        blanked = true;
        for (size_t g = 0; g < groups; ++g) {
            uint32_t value = 0;
            for (size_t k = 0; k < bytes; ++k) {
                value = value << 8 | decoded[g * bytes + k];
            }
            // Each group goes back as the same number of digits it was read from, so the text
            // keeps its length and places found in it beforehand remain true. FitXmpToPicture()
            // relies on this.
            for (size_t k = 0; k < group; ++k) {
                const uint32_t digit = value >> ((hex ? 4 : 6) * (group - 1 - k)) & (hex ? 0xF : 0x3F);
                text[places[phase + g * group + k]] =
                    static_cast<uint8_t>(hex ? "0123456789abcdef"[digit] : kBase64[digit]);
            }
        }
    }
    return blanked;
}

// The shortest run looked into: no picture codes in fewer digits.
constexpr size_t kShortestCodedPicture = 32;

bool BlankCodedPictures(std::vector<uint8_t>& text)
{
    bool blanked = false;
    // Hex digits are Base64 digits too, so a run of hex is looked at both ways.
    for (const bool hex : {true, false}) {
        int (*value)(uint8_t) = hex ? HexValue : Base64Value;
        for (size_t i = 0; i < text.size();) {
            // A run is entered at its first digit only; starting anew at each digit would cost
            // time growing with the square of its length, and the phases cover the other
            // alignments.
            if (value(text[i]) < 0 || (i > 0 && value(text[i - 1]) >= 0)) {
                ++i;
                continue;
            }
            size_t end = i;
            const std::vector<size_t> places = DigitRun(text, i, value, end);
            if (places.size() >= kShortestCodedPicture) {
                // The call stands before the || so that it still runs once an earlier run was
                // blanked.
                blanked = BlankCodedRun(text, places, hex) || blanked;
            }
            i = std::max(end, i + 1);
        }
    }
    return blanked;
}

std::string Base64(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = std::min<size_t>(3, bytes.size() - i);
        uint32_t value = 0;
        for (size_t k = 0; k < 3; ++k) {
            // Missing bytes of the last group count as zero and their digits become '='. The
            // single byte 0xFF gives the value 0xFF0000 and so "/w==".
            value = value << 8 | (k < left ? bytes[i + k] : 0);
        }
        for (size_t k = 0; k < 4; ++k) {
            text.push_back(k <= left ? kBase64[value >> (18 - 6 * k) & 0x3F] : '=');
        }
    }
    return text;
}

std::vector<uint8_t> FromBase64(const std::string& text)
{
    std::vector<uint8_t> bytes;
    uint32_t value = 0;
    int bits = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {  // a character reference between lines
            const size_t close = text.find(';', i);
            // Stops on the semicolon, which the loop then steps over; with none, the rest of the
            // text is dropped.
            i = close == std::string::npos ? text.size() : close;
            continue;
        }
        const int digit = Base64Value(static_cast<uint8_t>(text[i]));
        if (digit < 0) {
            continue;
        }
        value = value << 6 | static_cast<uint32_t>(digit);
        bits += 6;
        // Each digit brings 6 bits and a byte leaves as soon as 8 are there, so two digits give
        // one byte with 4 bits waiting. Old bits running off the top of value do no harm, and bits
        // left at the end are padding.
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>(value >> bits));
        }
    }
    return bytes;
}

// ---- Photoshop's resources ----

// One "8BIM" resource: its number, where it starts, where its size and data
// lie, and where the next starts (its data padded to an even length).
struct Resource {
    uint32_t id;
    size_t at;
    size_t sizeAt;
    size_t dataAt;
    uint32_t size;
    size_t next;
};

// The resources in order, and where the first that does not parse starts.
std::vector<Resource> Resources(const std::vector<uint8_t>& block, size_t& end)
{
    std::vector<Resource> resources;
    size_t at = 0;
    // The smallest resource takes 12 bytes: signature 4, number 2, empty name 2 and size 4.
    while (at + 12 <= block.size() && std::memcmp(block.data() + at, "8BIM", 4) == 0) {
        // The name's length byte is counted in before rounding up: an empty name takes 2 bytes,
        // one of 3 characters 4 and one of 4 characters 6.
        const size_t name = (size_t{block[at + 6]} + 2) & ~size_t{1};  // its length byte and text, made even
        const size_t sizeAt = at + 6 + name;
        if (sizeAt + 4 > block.size()) {
            break;
        }
        const uint32_t size = BigEndian32(block.data() + sizeAt);
        const size_t dataAt = sizeAt + 4;
        if (size > block.size() - dataAt) {
            break;
        }
        // Held to the block's size because the last resource may lack its padding byte.
        const size_t next = std::min(block.size(), dataAt + ((size_t{size} + 1) & ~size_t{1}));
        resources.push_back({uint32_t{block[at + 4]} << 8 | block[at + 5], at, sizeAt, dataAt, size, next});
        at = next;
    }
    end = at;
    return resources;
}

bool IsThumbnailResource(uint32_t id)
{
    return id == 0x0409 || id == 0x040C;
}

// ---- XMP as text ----

bool NameChar(char c)
{
    // The colon is part of a name, so a search for a prefixed property does not match the tail of
    // a longer one. The cast is needed because isalnum is undefined for negative char values.
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '-' || c == '.';
}

// Where each of a property's values lies between from and to, whether
// written as an attribute (name="value") or an element (<name>value</name>).
struct Span {
    size_t at;
    size_t end;
    bool attribute;
    // The '<' of an element, or the first letter of an attribute's name; RemoveProperty() cuts
    // from here.
    size_t nameAt;
};

std::vector<Span> Values(const std::string& xmp, const std::string& name, size_t from = 0,
                         size_t to = std::string::npos)
{
    std::vector<Span> spans;
    to = std::min(to, xmp.size());
    for (size_t at = xmp.find(name, from); at != std::string::npos && at < to; at = xmp.find(name, at + 1)) {
        const size_t after = at + name.size();
        // Only whole names count: a letter or digit right before or after means that this is part
        // of another name.
        if (after >= xmp.size() || (at > 0 && NameChar(xmp[at - 1])) || NameChar(xmp[after])) {
            continue;
        }
        size_t q = after;
        while (q < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[q]))) {
            ++q;
        }
        if (at > 0 && xmp[at - 1] == '<') {
            const size_t open = xmp.find('>', after);
            // A self-closing element has no text between tags and thus gives no span.
            const bool empty = open == std::string::npos || xmp[open - 1] == '/';
            const size_t close = empty ? std::string::npos : xmp.find("</" + name, open);
            if (close != std::string::npos && close <= to) {
                spans.push_back({open + 1, close, false, at - 1});
            }
        } else if (at > 0 && xmp[at - 1] != '/' && q < xmp.size() && xmp[q] == '=') {
            size_t v = q + 1;
            while (v < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[v]))) {
                ++v;
            }
            if (v < xmp.size() && (xmp[v] == '"' || xmp[v] == '\'')) {
                // The value ends at the same kind of quote that opened it, so the other kind may
                // occur inside.
                const size_t close = xmp.find(xmp[v], v + 1);
                if (close != std::string::npos && close <= to) {
                    spans.push_back({v + 1, close, true, at});
                }
            }
        }
    }
    return spans;
}

// Sets a property's values where it has them (none is added).
void SetValue(std::string& xmp, const std::string& name, const std::string& value, size_t from = 0,
              size_t to = std::string::npos)
{
    // Worked from the last value to the first, since a replacement of another length moves all
    // that follows it. The value goes in unescaped, so it must hold no markup or quotes; callers
    // pass plain numbers.
    std::vector<Span> spans = Values(xmp, name, from, to);
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        xmp.replace(span->at, span->end - span->at, value);
    }
}

// Removes the property, attribute or element, wherever it is.
void RemoveProperty(std::string& xmp, const std::string& name)
{
    std::vector<Span> spans = Values(xmp, name);
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        size_t start = span->nameAt;
        // An attribute ends after its closing quote, an element after the '>' of its closing tag.
        size_t end = span->attribute ? span->end + 1 : xmp.find('>', span->end);
        end = end == std::string::npos ? xmp.size() : end + (span->attribute ? 0 : 1);
        // The space before an attribute goes with it.
        while (span->attribute && start > 0 && std::isspace(static_cast<unsigned char>(xmp[start - 1]))) {
            --start;
        }
        xmp.erase(start, end - start);
    }
}

// The numbers of an rdf:Seq, and where each lies.
std::vector<Span> SeqNumbers(const std::string& xmp, const Span& seq)
{
    std::vector<Span> numbers;
    for (const Span& item : Values(xmp, "rdf:li", seq.at, seq.end)) {
        size_t at = item.at;
        size_t end = item.end;
        while (at < end && std::isspace(static_cast<unsigned char>(xmp[at]))) {
            ++at;
        }
        while (end > at && std::isspace(static_cast<unsigned char>(xmp[end - 1]))) {
            --end;
        }
        // Items that are not plain digits are left out. Nine digits at most (999999999) fit in 32
        // bits, so the conversion in TurnXmpSubjectArea() cannot overflow.
        if (at < end &&
            std::all_of(xmp.begin() + static_cast<std::ptrdiff_t>(at), xmp.begin() + static_cast<std::ptrdiff_t>(end),
                        [](char c) { return c >= '0' && c <= '9'; }) &&
            end - at <= 9) {
            numbers.push_back({at, end, false, item.nameAt});
        }
    }
    return numbers;
}

}  // namespace

// Measures the old thumbnail and makes one of the present picture to fit the same box at the same
// quality. An empty result means that the old one could not be read or the new one not made, and
// callers then drop or blank the old one.
std::vector<uint8_t> Thumbnails::Like(const uint8_t* old, size_t size)
{
    int boxWidth = 0;
    int boxHeight = 0;
    int quality = 0;
    if (size == 0 || !JpegSizeAndQuality(old, size, boxWidth, boxHeight, quality)) {
        return {};
    }
    // A picture now upright gets an upright box. For a 3000 x 4000 picture a 160 x 120 box is
    // turned to 120 x 160, and the scale of 0.04 fills it exactly; unturned it would give only 90
    // x 120.
    if ((boxWidth > boxHeight) != (image.width > image.height) && boxWidth != boxHeight) {
        std::swap(boxWidth, boxHeight);
    }
    // Never above 1, so a small picture is not enlarged. The floor of 1 below is for very long
    // pictures, whose short side could round to 0.
    const double scale = std::min({1.0, double(boxWidth) / image.width, double(boxHeight) / image.height});
    const int32_t width = std::max<int32_t>(1, static_cast<int32_t>(image.width * scale + 0.5));
    const int32_t height = std::max<int32_t>(1, static_cast<int32_t>(image.height * scale + 0.5));
    quality = quality > 0 ? quality : kDefaultLossyQuality;
    // EXIF, XMP and Photoshop's resources often hold thumbnails of the same size, which are then
    // encoded once. Failures are stored as well, as an empty JPEG, and not tried again.
    for (const Made& one : made) {
        if (one.width == width && one.height == height && one.quality == quality) {
            return one.jpeg;
        }
    }
    Image small;
    std::vector<uint8_t> jpeg;
    if (!Shrunk(image, width, height, small) || !EncodeJpegThumbnail(small, quality, jpeg)) {
        jpeg.clear();
    }
    made.push_back({width, height, quality, jpeg});
    return jpeg;
}

bool BlankPictures(std::vector<uint8_t>& block, size_t keepAt, size_t keepSize)
{
    // Stored first so that both passes run whatever the other finds; joined directly with ||, one
    // could skip the other.
    const bool bytes = BlankBytes(block.data(), block.size(), keepAt, keepSize);
    return BlankCodedPictures(block) || bytes;
}

void FitXmpToPicture(std::vector<uint8_t>& packet, const Image& image, Thumbnails& made)
{
    if (packet.empty()) {
        return;
    }
    std::string xmp(packet.begin(), packet.end());
    // 1 is the EXIF value for a picture shown just as its rows are stored.
    SetValue(xmp, "tiff:Orientation", "1");
    SetValue(xmp, "tiff:ImageWidth", std::to_string(image.width));
    SetValue(xmp, "exif:PixelXDimension", std::to_string(image.width));
    SetValue(xmp, "tiff:ImageLength", std::to_string(image.height));
    SetValue(xmp, "exif:PixelYDimension", std::to_string(image.height));
    // This property refers to a second packet kept apart from this one, which is not brought in
    // line here.
    RemoveProperty(xmp, "xmpNote:HasExtendedXMP");
    // Each thumbnail's place and the new one for it, made before every
    // picture is blanked (the old one among them), which keeps the places.
    struct Thumbnail {
        // Holds only as long as nothing before it changes length, so the values above must be set
        // before the places are taken.
        Span place;
        std::string coded;
        int width = 0;
        int height = 0;
    };
    std::vector<Thumbnail> thumbnails;
    for (const Span& span : Values(xmp, "xmpGImg:image")) {
        const std::vector<uint8_t> old = FromBase64(xmp.substr(span.at, span.end - span.at));
        const std::vector<uint8_t> jpeg = made.Like(old.data(), old.size());
        Thumbnail thumbnail{span, "", 0, 0};
        int quality = 0;
        if (!jpeg.empty() && JpegSizeAndQuality(jpeg.data(), jpeg.size(), thumbnail.width, thumbnail.height, quality)) {
            thumbnail.coded = Base64(jpeg);
        }
        thumbnails.push_back(thumbnail);
    }
    packet.assign(xmp.begin(), xmp.end());
    // Must come after the new thumbnails are made, which need the old ones' sizes, and before they
    // are put in, as they would be blanked too.
    BlankPictures(packet);
    xmp.assign(packet.begin(), packet.end());
    // From last to first, so that the places still to be filled are not moved by a longer or
    // shorter thumbnail.
    for (auto thumbnail = thumbnails.rbegin(); thumbnail != thumbnails.rend(); ++thumbnail) {
        if (thumbnail->coded.empty()) {
            continue;  // left blanked
        }
        const Span& place = thumbnail->place;
        xmp.replace(place.at, place.end - place.at, thumbnail->coded);
        // Its width and height beside it, in the same item of the list.
        const size_t item = xmp.rfind("<rdf:li", place.at);
        // Searched from the end of the new text, whose length may differ from the old one's.
        const size_t itemEnd = xmp.find("</rdf:li>", place.at + thumbnail->coded.size());
        if (item != std::string::npos && itemEnd != std::string::npos) {
            SetValue(xmp, "xmpGImg:height", std::to_string(thumbnail->height), item, itemEnd);
            SetValue(xmp, "xmpGImg:width", std::to_string(thumbnail->width), item, itemEnd);
        }
    }
    packet.assign(xmp.begin(), xmp.end());
}

void TurnXmpSubjectArea(std::vector<uint8_t>& packet, int orientation, int32_t width, int32_t height)
{
    std::string xmp(packet.begin(), packet.end());
    const std::vector<Span> areas = Values(xmp, "exif:SubjectArea");
    if (areas.empty()) {
        return;
    }
    // Only the first subject area is turned.
    const std::vector<Span> numbers = SeqNumbers(xmp, areas.front());
    std::vector<uint32_t> area;
    for (const Span& number : numbers) {
        area.push_back(static_cast<uint32_t>(std::stoul(xmp.substr(number.at, number.end - number.at))));
    }
    const std::vector<uint32_t> moved = TurnedSubjectArea(area, orientation, width, height);
    // One moved value is read for each number found, so TurnedSubjectArea() must return as many as
    // it is given. Going backwards keeps earlier places true when the count of digits changes.
    for (size_t i = numbers.size(); i-- > 0;) {
        xmp.replace(numbers[i].at, numbers[i].end - numbers[i].at, std::to_string(moved[i]));
    }
    packet.assign(xmp.begin(), xmp.end());
}

void FitPhotoshopResources(std::vector<uint8_t>& resources, Thumbnails& thumbnails)
{
    size_t end = 0;
    std::vector<uint8_t> fitted;
    // The block is built anew resource by resource, since a new thumbnail seldom has the old one's
    // size. Blanking each resource's data on its own keeps the new thumbnails out of its reach.
    for (const Resource& resource : Resources(resources, end)) {
        std::vector<uint8_t> data(resources.begin() + static_cast<std::ptrdiff_t>(resource.dataAt),
                                  resources.begin() + static_cast<std::ptrdiff_t>(resource.dataAt + resource.size));
        if (IsThumbnailResource(resource.id)) {
            // A header, then a JPEG file.
            constexpr size_t kHeader = 28;
            const std::vector<uint8_t> jpeg = data.size() > kHeader
                                                  ? thumbnails.Like(data.data() + kHeader, data.size() - kHeader)
                                                  : std::vector<uint8_t>{};
            int width = 0;
            int height = 0;
            int quality = 0;
            if (jpeg.empty() || !JpegSizeAndQuality(jpeg.data(), jpeg.size(), width, height, quality)) {
                continue;  // dropped
            }
            // Rows of 24-bit pixels padded to a multiple of 4 bytes: 50 pixels take 150 bytes, and
            // (1200 + 31) / 32 * 4 = 152.
            const uint32_t rowBytes = (uint32_t(width) * 24 + 31) / 32 * 4;
            data.clear();
            PutBigEndian(data, 1, 4);  // JPEG, RGB
            PutBigEndian(data, uint32_t(width), 4);
            PutBigEndian(data, uint32_t(height), 4);
            PutBigEndian(data, rowBytes, 4);
            PutBigEndian(data, rowBytes * uint32_t(height), 4);
            PutBigEndian(data, static_cast<uint32_t>(jpeg.size()), 4);
            PutBigEndian(data, 24, 2);  // bits a pixel
            PutBigEndian(data, 1, 2);   // planes
            data.insert(data.end(), jpeg.begin(), jpeg.end());
        } else {
            BlankPictures(data);
        }
        // Signature, number and name are copied as they were; the size after them is written again
        // because the data may have changed length.
        fitted.insert(fitted.end(), resources.begin() + static_cast<std::ptrdiff_t>(resource.at),
                      resources.begin() + static_cast<std::ptrdiff_t>(resource.sizeAt));
        PutBigEndian(fitted, static_cast<uint32_t>(data.size()), 4);
        fitted.insert(fitted.end(), data.begin(), data.end());
        // The padding byte is not counted in the size just written.
        if (data.size() % 2 != 0) {
            fitted.push_back(0);
        }
    }
    // What does not parse as resources is kept, blanked.
    std::vector<uint8_t> rest(resources.begin() + static_cast<std::ptrdiff_t>(end), resources.end());
    BlankPictures(rest);
    fitted.insert(fitted.end(), rest.begin(), rest.end());
    resources = std::move(fitted);
}

bool HoldsThumbnails(const Metadata& metadata)
{
    const char kXmpThumbnail[] = "xmpGImg:image";
    size_t end = 0;
    const std::vector<Resource> resources = Resources(metadata.photoshop, end);
    return FindExifThumbnail(metadata.exif).present ||
           std::search(metadata.xmp.begin(), metadata.xmp.end(), kXmpThumbnail,
                       kXmpThumbnail + sizeof kXmpThumbnail - 1) != metadata.xmp.end() ||
           std::any_of(resources.begin(), resources.end(),
                       [](const Resource& resource) { return IsThumbnailResource(resource.id); });
}

const char kRawIptcKeyword[] = "Raw profile type iptc";

// The result tells whether the keyword names a raw profile at all, not whether anything was
// stored: it is true for unknown kinds and unreadable text too.
bool ReadRawProfile(const std::string& keyword, const std::string& text, Metadata& metadata)
{
    const std::string prefix = "Raw profile type ";
    if (keyword.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::string kind = keyword.substr(prefix.size());
    std::vector<uint8_t>* into = kind == "exif" || kind == "APP1" ? &metadata.exif
                                 : kind == "xmp"                  ? &metadata.xmp
                                 : kind == "iptc"                 ? &metadata.iptc
                                                                  : nullptr;
    // "\nkind\n   length\n" then the hex digits, in lines.
    size_t at = text.find_first_not_of("\n\r ");
    // Skips the rest of the line naming the kind, as the digit in a name like "APP1" would
    // otherwise be taken for the length.
    at = at == std::string::npos ? at : text.find('\n', at);
    size_t length = 0;
    while (at != std::string::npos && at < text.size() && !std::isdigit(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    while (at != std::string::npos && at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        // Capped at each digit, so a long string of digits cannot overflow.
        length = std::min<size_t>(length * 10 + size_t(text[at++] - '0'), size_t{1} << 30);
    }
    // Data already there wins over a profile found later.
    if (into == nullptr || !into->empty() || at == std::string::npos) {
        return true;
    }
    std::vector<uint8_t> bytes;
    int high = -1;
    // Stops at the stated length or the text's end, whichever comes first. Anything that is not a
    // hex digit is skipped, and high holds the first digit of a pair until the second comes, so a
    // pair may be split across lines.
    for (; at < text.size() && bytes.size() < length; ++at) {
        const int digit = HexValue(static_cast<uint8_t>(text[at]));
        if (digit >= 0 && high < 0) {
            high = digit;
        } else if (digit >= 0) {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    // The prefix belongs to the JPEG segment; without it the data begins with the TIFF header.
    if (into == &metadata.exif && bytes.size() > 6 && std::memcmp(bytes.data(), "Exif\0\0", 6) == 0) {
        bytes.erase(bytes.begin(), bytes.begin() + 6);
    }
    if (into == &metadata.iptc && bytes.size() > 4 && std::memcmp(bytes.data(), "8BIM", 4) == 0) {
        // Photoshop's resources: the IPTC records are its resource 0x0404.
        size_t end = 0;
        std::vector<uint8_t> records;
        for (const Resource& resource : Resources(bytes, end)) {
            if (resource.id == 0x0404) {
                records.assign(bytes.begin() + static_cast<std::ptrdiff_t>(resource.dataAt),
                               bytes.begin() + static_cast<std::ptrdiff_t>(resource.dataAt + resource.size));
            }
        }
        // Without a 0x0404 resource this leaves nothing, so other resources are not mistaken for
        // IPTC records.
        bytes = std::move(records);
    }
    *into = std::move(bytes);
    return true;
}

std::string RawProfileText(const char* kind, const std::vector<uint8_t>& bytes)
{
    std::string text = "\n" + std::string(kind) + "\n";
    const std::string length = std::to_string(bytes.size());
    // The length is set right in 8 columns, the layout ReadRawProfile() reads back.
    text += std::string(length.size() < 8 ? 8 - length.size() : 0, ' ') + length;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A line break comes before every 36 bytes, or 72 digits, the first included, where it
        // ends the line with the length.
        text += i % 36 == 0 ? "\n" : "";
        text.push_back("0123456789abcdef"[bytes[i] >> 4]);
        text.push_back("0123456789abcdef"[bytes[i] & 0xF]);
    }
    return text + "\n";
}

void FitMetadataToPicture(Image& image, bool strip)
{
    Metadata& metadata = image.metadata;
    if (strip) {
        metadata.exif.clear();
        metadata.xmp.clear();
        metadata.iptc.clear();
        metadata.photoshop.clear();
        metadata.comments.clear();
        return;
    }
    // Shared by all the kinds of metadata below, so that thumbnails of equal size are made once.
    Thumbnails thumbnails(image);
    std::vector<uint8_t>& exif = metadata.exif;
    if (!exif.empty()) {
        SetExifDimensions(exif, image.width, image.height);
        const ExifThumbnail old = FindExifThumbnail(exif);
        if (old.present) {
            ReplaceExifThumbnail(exif, thumbnails.Like(exif.data() + old.offset, old.size));
            if (exif.size() > kMaxJpegExif && FindExifThumbnail(exif).present) {
                ReplaceExifThumbnail(exif, {});  // too large with the new one for a JPEG to hold
            }
        }
        // Every other picture (a maker note's preview) goes.
        const ExifThumbnail now = FindExifThumbnail(exif);
        BlankPictures(exif, now.offset, now.size);
    }
    FitXmpToPicture(metadata.xmp, image, thumbnails);
    BlankPictures(metadata.iptc);
    FitPhotoshopResources(metadata.photoshop, thumbnails);
    for (std::string& comment : metadata.comments) {
        std::vector<uint8_t> bytes(comment.begin(), comment.end());
        // The comment is written back only when something in it was blanked.
        if (BlankPictures(bytes)) {
            comment.assign(bytes.begin(), bytes.end());
        }
    }
}

}  // namespace vl_dren
