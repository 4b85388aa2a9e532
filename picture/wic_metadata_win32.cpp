/*
 * Walks the segments of a JPEG or the chunks of a PNG to fill a Metadata, and splices a Metadata
 * back into encoded bytes. The readers stop at the first length that does not fit the file and
 * keep what they have found by then. The writers copy the encoder's opening bytes, append the
 * metadata and then copy the rest unchanged, so no pixel data is touched. PNG colour chunks travel
 * verbatim as a PngRecord inside formatRecord, which the JPEG half ignores. Reader and writer
 * share prefixes and layouts, so a change to one side needs the same change on the other.
 */
#include "wic_metadata.h"

#include <algorithm>
#include <any>
#include <cstring>
#include <map>
#include <string>

#include "jpeg_segments.h"
#include "metadata_pictures.h"
#include "png.h"

namespace vl_dren {

namespace {

// The length field has 16 bits and counts its own two bytes: 65535 - 2 = 65533.
constexpr size_t kSegmentLimit = 65533;  // a marker segment's data, after its two length bytes
// The two bytes taken off hold the chunk's number and the chunk count.
constexpr size_t kIccChunkLimit = kSegmentLimit - kIccPrefixSize - 2;
// Used with sizeof, so its final NUL is included and serves as the separator a tEXt chunk needs
// after its keyword.
constexpr char kPngComment[] = "Comment";

bool IsColourChunk(const uint8_t* name)
{
    // The names lie packed in one string, four letters and a NUL each, hence the step of 5; an
    // empty name ends the list.
    for (const char* known = kPngColourChunks; *known != '\0'; known += 5) {
        if (std::memcmp(known, name, 4) == 0) {
            return true;
        }
    }
    return false;
}

bool StartsWith(const uint8_t* data, size_t size, const char* prefix, size_t prefixSize)
{
    return size >= prefixSize && std::memcmp(data, prefix, prefixSize) == 0;
}

uint32_t BigEndian32(const uint8_t* bytes)
{
    // Each byte is widened before its shift, as a top byte of 0x80 or more would otherwise be
    // shifted into the sign bit of an int.
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value)
{
    out.insert(out.end(), {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

// The bitwise CRC-32 that PNG uses. Inverting on entry and on exit lets an earlier result be
// passed as crc to continue over more data.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction gives a mask of all ones when the low bit is set and zero otherwise,
            // so the polynomial is applied without a branch.
            crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

// Callers must keep data within kSegmentLimit: a longer one would lose the upper bits of its
// length, and readers would lose their place in the file.
void AddSegment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& data)
{
    const size_t length = data.size() + 2;
    out.insert(out.end(), {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    out.insert(out.end(), data.begin(), data.end());
}

std::vector<uint8_t> Prefixed(const char* prefix, size_t prefixSize, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> segment(prefix, prefix + prefixSize);
    segment.insert(segment.end(), data.begin(), data.end());
    return segment;
}

// The stored length counts the data alone, while the CRC covers the name and the data but not the
// length. Only four bytes of name are read, so it needs no NUL.
void AddChunk(std::vector<uint8_t>& out, const char* name, const std::vector<uint8_t>& data)
{
    PutBigEndian32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), name, name + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBigEndian32(out, Crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored (uncompressed) blocks: iCCP must be compressed,
// and the system offers no deflate of its own.
std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out = {0x78, 0x01};
    size_t at = 0;
    // A stored block holds at most 65535 bytes, so 70000 bytes become blocks of 65535 and 4465,
    // the second marked last. Testing at the end gives even empty data the one final block a
    // stream must have.
    do {
        const size_t size = std::min<size_t>(data.size() - at, 65535);
        const bool last = at + size == data.size();
        // The first byte has the last-block flag in its low bit and type 0, stored, above it. The
        // length and its complement follow, low byte first.
        out.insert(out.end(), {static_cast<uint8_t>(last), static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                               static_cast<uint8_t>(~size), static_cast<uint8_t>(~size >> 8)});
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    } while (at < data.size());
    // Adler-32 of the uncompressed data, which ends a zlib stream high byte first, unlike the
    // block lengths. Reducing at every byte keeps both sums below 65521, so they fit in 16 bits
    // each.
    uint32_t a = 1;
    uint32_t b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBigEndian32(out, b << 16 | a);
    return out;
}

}  // namespace

void ReadJpegMetadata(const std::vector<uint8_t>& file, Metadata& metadata)
{
    std::map<int, std::vector<uint8_t>> iccChunks;  // by their number, which starts at 1
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const int marker = file[at + 1];
        const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
        // Image data follows marker 0xDA, so the walk ends there. A length below 2 would make the
        // subtraction for size wrap round.
        if (marker == 0xDA || length < 2 || at + 2 + length > file.size()) {
            break;
        }
        const uint8_t* data = file.data() + at + 4;
        const size_t size = length - 2;
        // The first EXIF, XMP or Photoshop block wins, and one already in metadata is kept.
        // Comments are all collected.
        if (marker == 0xE1 && metadata.exif.empty() && StartsWith(data, size, kExifPrefix, kExifPrefixSize)) {
            metadata.exif.assign(data + kExifPrefixSize, data + size);
        } else if (marker == 0xE1 && metadata.xmp.empty() && StartsWith(data, size, kXmpPrefix, kXmpPrefixSize)) {
            metadata.xmp.assign(data + kXmpPrefixSize, data + size);
        } else if (marker == 0xE2 && StartsWith(data, size, kIccPrefix, kIccPrefixSize) && size >= kIccPrefixSize + 2) {
            // The byte after the prefix is the chunk's number and the next its count, which is
            // skipped. A repeated number replaces the earlier chunk.
            iccChunks[data[kIccPrefixSize]].assign(data + kIccPrefixSize + 2, data + size);
        } else if (marker == 0xED && metadata.photoshop.empty() &&
                   StartsWith(data, size, kPhotoshopPrefix, sizeof kPhotoshopPrefix)) {
            metadata.photoshop.assign(data + sizeof kPhotoshopPrefix, data + size);
        } else if (marker == 0xFE) {
            metadata.comments.emplace_back(data, data + size);
        }
        at += 2 + length;
    }
    // Only a whole profile is kept: chunks numbered 1 to their count.
    const int count = iccChunks.empty() ? 0 : static_cast<int>(iccChunks.rbegin()->first);
    // Chunks 1, 2, 3 pass; 1 and 3 fail, being two chunks with a highest number of 3. Chunks 0 and
    // 2 would match in number, so the first is checked too. The map's order puts the pieces in
    // sequence whatever their order in the file.
    if (count > 0 && iccChunks.begin()->first == 1 && static_cast<int>(iccChunks.size()) == count) {
        for (const auto& chunk : iccChunks) {
            metadata.iccProfile.insert(metadata.iccProfile.end(), chunk.second.begin(), chunk.second.end());
        }
    }
}

void ReadPngMetadata(const std::vector<uint8_t>& file, Metadata& metadata)
{
    // Starts after the 8-byte signature. The 12 bytes in the sums below are a chunk's length, name
    // and CRC; the CRC is not checked.
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const size_t length = BigEndian32(file.data() + at);
        // The loop condition keeps this subtraction from wrapping, and comparing this way avoids
        // adding to an untested length.
        if (length > file.size() - at - 12) {
            break;
        }
        const uint8_t* name = file.data() + at + 4;
        const uint8_t* data = name + 4;
        if (std::memcmp(name, "eXIf", 4) == 0 && metadata.exif.empty()) {
            metadata.exif.assign(data, data + length);
        } else if (std::memcmp(name, "iTXt", 4) == 0 &&
                   StartsWith(data, length, kPngXmpKeyword, sizeof kPngXmpKeyword) &&
                   length >= sizeof kPngXmpKeyword + 2 && data[sizeof kPngXmpKeyword] == 0) {
            // Uncompressed: after the flag and method, the language and translated keyword end in NULs.
            const uint8_t* end = data + length;
            const uint8_t* text = data + sizeof kPngXmpKeyword + 2;
            // Stops one past the second NUL: for "en", NUL, NUL, text ends at offset 4. If a NUL
            // is missing, text reaches end and the XMP is empty.
            for (int skipped = 0; skipped < 2 && text < end; ++text) {
                skipped += *text == 0;
            }
            metadata.xmp.assign(text, end);
        } else if (std::memcmp(name, "tEXt", 4) == 0 && StartsWith(data, length, kPngComment, sizeof kPngComment)) {
            metadata.comments.emplace_back(data + sizeof kPngComment, data + length);
        } else if (IsColourChunk(name)) {
            if (!metadata.formatRecord.has_value()) {
                metadata.formatRecord = PngRecord{};
            }
            // The cast gives null when formatRecord already holds another format's record, which
            // is then left alone.
            if (auto* record = std::any_cast<PngRecord>(&metadata.formatRecord)) {
                PngChunk chunk;
                std::memcpy(chunk.name, name, 4);
                chunk.data.assign(data, data + length);
                record->chunks.push_back(std::move(chunk));
            }
        } else if (std::memcmp(name, "tEXt", 4) == 0) {
            // A raw profile uncompressed; the compressed ones are not read here, nor copied.
            const uint8_t* nul = std::find(data, data + length, 0);
            if (nul != data + length) {
                ReadRawProfile(std::string(data, nul), std::string(nul + 1, data + length), metadata);
            }
        }
        at += 12 + length;
    }
}

std::vector<uint8_t> WithJpegMetadata(const std::vector<uint8_t>& jpeg, const Metadata& metadata)
{
    size_t at = 2;  // after SOI, and after the encoder's JFIF segment
    if (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] == 0xE0) {
        // The length counts itself but not the marker, hence the 2: a JFIF segment of length 16
        // moves at from 2 to 20.
        at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
    if (at > jpeg.size()) {
        return jpeg;
    }
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
    // EXIF, XMP and Photoshop data too big for one segment are left out whole, as a cut block
    // would be of no use.
    if (!metadata.exif.empty() && metadata.exif.size() + kExifPrefixSize <= kSegmentLimit) {
        AddSegment(out, 0xE1, Prefixed(kExifPrefix, kExifPrefixSize, metadata.exif));
    }
    if (!metadata.xmp.empty() && metadata.xmp.size() + kXmpPrefixSize <= kSegmentLimit) {
        AddSegment(out, 0xE1, Prefixed(kXmpPrefix, kXmpPrefixSize, metadata.xmp));
    }
    if (!metadata.photoshop.empty() && metadata.photoshop.size() + sizeof kPhotoshopPrefix <= kSegmentLimit) {
        AddSegment(out, 0xED, Prefixed(kPhotoshopPrefix, sizeof kPhotoshopPrefix, metadata.photoshop));
    }
    // Rounds up: one byte over the chunk limit gives two segments, and an empty profile none.
    // Number and count have one byte each, so a profile needing more than 255 segments is omitted.
    const size_t iccCount = (metadata.iccProfile.size() + kIccChunkLimit - 1) / kIccChunkLimit;
    for (size_t chunk = 0; chunk < iccCount && iccCount <= 255; ++chunk) {
        const auto start = metadata.iccProfile.begin() + static_cast<std::ptrdiff_t>(chunk * kIccChunkLimit);
        const size_t size = std::min(kIccChunkLimit, metadata.iccProfile.size() - chunk * kIccChunkLimit);
        std::vector<uint8_t> segment(kIccPrefix, kIccPrefix + kIccPrefixSize);
        segment.insert(segment.end(), {static_cast<uint8_t>(chunk + 1), static_cast<uint8_t>(iccCount)});
        segment.insert(segment.end(), start, start + static_cast<std::ptrdiff_t>(size));
        AddSegment(out, 0xE2, segment);
    }
    // Unlike the blocks above, a long comment is cut: 70000 bytes keep their first 65533.
    for (const std::string& comment : metadata.comments) {
        AddSegment(out, 0xFE,
                   std::vector<uint8_t>(comment.begin(), comment.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                               comment.size(), kSegmentLimit))));
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return out;
}

std::vector<uint8_t> WithPngMetadata(const std::vector<uint8_t>& png, const Metadata& metadata)
{
    constexpr size_t kAfterHeader = 8 + 12 + 13;  // signature and IHDR
    if (png.size() < kAfterHeader) {
        return png;
    }
    std::vector<uint8_t> out(png.begin(), png.begin() + kAfterHeader);
    // Null when there is no record or it is another format's. Colour chunks must precede PLTE and
    // IDAT, which this place right after IHDR ensures.
    if (const auto* record = std::any_cast<PngRecord>(&metadata.formatRecord)) {
        for (const PngChunk& chunk : record->chunks) {
            AddChunk(out, chunk.name, chunk.data);
        }
    }
    if (!metadata.iccProfile.empty()) {
        // The profile's name and its NUL, then compression method 0, which is zlib.
        std::vector<uint8_t> data = {'I', 'C', 'C', ' ', 'P', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0};
        const std::vector<uint8_t> compressed = StoredZlib(metadata.iccProfile);
        data.insert(data.end(), compressed.begin(), compressed.end());
        AddChunk(out, "iCCP", data);
    }
    if (!metadata.exif.empty()) {
        AddChunk(out, "eXIf", metadata.exif);
    }
    if (!metadata.xmp.empty()) {
        std::vector<uint8_t> text(kPngXmpKeyword, kPngXmpKeyword + sizeof kPngXmpKeyword);
        // Compression flag and method, then an empty language and an empty translated keyword,
        // each just its NUL.
        text.insert(text.end(), {0, 0, 0, 0});
        text.insert(text.end(), metadata.xmp.begin(), metadata.xmp.end());
        AddChunk(out, "iTXt", text);
    }
    for (const std::string& comment : metadata.comments) {
        std::vector<uint8_t> text(kPngComment, kPngComment + sizeof kPngComment);
        // A NUL is not allowed in tEXt text, so each becomes a space.
        for (char c : comment) {
            text.push_back(static_cast<uint8_t>(c == 0 ? ' ' : c));
        }
        AddChunk(out, "tEXt", text);
    }
    out.insert(out.end(), png.begin() + kAfterHeader, png.end());
    return out;
}

}  // namespace vl_dren
