// PNG files written by our own encoder: the signature, the header and the
// chunks around the picture's data, which png_bands.cpp compresses.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "metadata_pictures.h"
#include "png.h"
#include "png_encoder.h"

namespace vl_dren {

namespace {

// Turns an Image into a complete PNG stream: signature, header, metadata chunks, pixel data, end
// chunk. WritePng picks compression settings and hands over to WritePngTuned, which asks LayoutOf
// how the pixels are stored and then sends its chunks out through WriteChunk. Chunks recorded when
// a PNG was read go back at the place they stood, and metadata with no recorded chunk gets a new
// one ahead of the pixels. Everything goes to the file in sequence with no seeking back, so the
// order of the steps is the order of the file. An empty string means success; a failure stops at
// once and leaves a partial file.
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

bool WriteChunk(FILE* file, const char* name, const std::vector<uint8_t>& data)
{
    return vl_dren::WriteChunk(file, name, data.data(), data.size());
}

}  // namespace

// The colour types are the PNG standard's own codes. Both Bgr8 and Rgb give 2, as they differ only
// in how the picture holds its samples in memory.
PngLayout LayoutOf(const Image& image)
{
    PngLayout layout{};
    switch (image.kind) {
    case PixelKind::Bgr8:
        layout.colourType = 2;
        break;
    case PixelKind::Rgb:
        layout.colourType = 2;
        break;
    case PixelKind::Rgba:
        layout.colourType = 6;
        break;
    case PixelKind::Grey:
        layout.colourType = 0;
        break;
    case PixelKind::GreyAlpha:
        layout.colourType = 4;
        break;
    case PixelKind::Palette:
        layout.colourType = 3;
        break;
    }
    layout.bitDepth = image.bitDepth;
    // A 4-bit picture can index 16 entries; with 17 it is written at 8 bits. WritePngTuned then
    // sees a depth other than the recorded one and drops the chunks tied to the layout.
    if (image.kind == PixelKind::Palette && image.bitDepth < 8 && image.palette.size() / 4 > (1u << image.bitDepth)) {
        layout.bitDepth = 8;  // a palette that outgrew its depth (none is read so)
    }
    // Below 8 bits, samples are packed and the row is rounded up to whole bytes: 5 pixels of 4
    // bits are 20 bits, (20 + 7) / 8 = 3 bytes.
    layout.rowBytes = layout.bitDepth < 8 ? (size_t(image.width) * static_cast<size_t>(layout.bitDepth) + 7) / 8
                                          : size_t(image.width) * static_cast<size_t>(image.pixelBytes);
    // PNG filters compare a byte with the one a whole pixel to its left, or with the byte just
    // before when pixels are smaller than a byte.
    layout.filterDistance = layout.bitDepth < 8 ? 1 : image.pixelBytes;
    return layout;
}

// Frames the data as length, name, data and checksum, 12 bytes more than the data. The checksum
// covers the name and data but not the length. The name must have at least four characters, of
// which four are written.
bool WriteChunk(FILE* file, const char* name, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> head;
    PutBigEndian(head, static_cast<uint32_t>(size));
    head.insert(head.end(), name, name + 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(name), 4);
    // crc32 takes a 32-bit length; IDAT pieces stay far below it.
    if (size > 0) {
        // Skipped for an empty chunk, whose data may be null: crc32 given a null buffer returns
        // its starting value, which would lose the name's checksum.
        crc = crc32(crc, data, static_cast<uInt>(size));
    }
    std::vector<uint8_t> tail;
    PutBigEndian(tail, static_cast<uint32_t>(crc));
    return std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
           (size == 0 || std::fwrite(data, 1, size, file) == size) &&
           std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
}

std::string WritePngTuned(FILE* file, const Image& image, const PngTuning& tuning, const WriteOptions& options)
{
    const PngLayout layout = LayoutOf(image);

    std::vector<uint8_t> header;
    PutBigEndian(header, static_cast<uint32_t>(image.width));
    PutBigEndian(header, static_cast<uint32_t>(image.height));
    header.push_back(static_cast<uint8_t>(layout.bitDepth));
    header.push_back(static_cast<uint8_t>(layout.colourType));
    header.insert(header.end(), {0, 0, 0});  // deflate, adaptive filtering, not interlaced
    if (std::fwrite(kSignature, 1, sizeof kSignature, file) != sizeof kSignature || !WriteChunk(file, "IHDR", header)) {
        return "write failed";
    }
    // The chunks of the PNG the picture was read from. Those whose meaning
    // depends on the colour type and depth are dropped once either changed.
    static const PngRecord kNoRecord;
    // Null when the record is absent or of another type, as for a picture not read from PNG; the
    // static empty record then stands in, so the loops below need no null check.
    const PngRecord* record = std::any_cast<PngRecord>(&image.metadata.formatRecord);
    const std::vector<PngChunk>& chunks = (record != nullptr ? *record : kNoRecord).chunks;
    const bool sameLayout =
        record != nullptr && record->colourType == layout.colourType && record->bitDepth == layout.bitDepth;
    // Only what shows the pixels right, with --strip.
    static const std::string kColourChunks = " iCCP sRGB gAMA cHRM sBIT cICP mDCv cLLi ";
    auto xmpChunk = [&] {
        // Uncompressed, with no language or translated keyword.
        std::vector<uint8_t> text(kPngXmpKeyword, kPngXmpKeyword + sizeof kPngXmpKeyword);
        // Compression flag, compression method, then the terminators of the empty language and
        // translated keyword.
        text.insert(text.end(), {0, 0, 0, 0});
        text.insert(text.end(), image.metadata.xmp.begin(), image.metadata.xmp.end());
        return text;
    };
    // Recognises the place KeepText leaves when reading: the keyword and its NUL, nothing more. An
    // iTXt chunk with any other content is written as it is.
    auto xmpPlace = [](const PngChunk& chunk) {
        return std::strcmp(chunk.name, "iTXt") == 0 && chunk.data.size() == sizeof kPngXmpKeyword &&
               std::memcmp(chunk.data.data(), kPngXmpKeyword, sizeof kPngXmpKeyword) == 0;
    };
    auto writeChunksAt = [&](PngChunk::Place place) {
        for (const PngChunk& chunk : chunks) {
            const bool forLayout = std::strcmp(chunk.name, "sBIT") == 0 || std::strcmp(chunk.name, "bKGD") == 0;
            // The EXIF and XMP are the picture's own, fitted to the pixels written.
            const bool exif = std::strcmp(chunk.name, "eXIf") == 0;
            const bool xmp = xmpPlace(chunk);
            // One branch builds a new vector, so the whole expression yields a temporary; the
            // const reference keeps it alive to the end of this turn of the loop.
            const std::vector<uint8_t>& data = exif ? image.metadata.exif : xmp ? xmpChunk() : chunk.data;
            const bool shown =
                !options.strip || kColourChunks.find(" " + std::string(chunk.name) + " ") != std::string::npos;
            // The write stands last in the condition, so it is tried only for a chunk that passed
            // every test, and false comes back only when a write failed. EXIF or XMP that has
            // become empty drops its chunk.
            if (chunk.place == place && shown && (sameLayout || !forLayout) && !(exif && data.empty()) &&
                !(xmp && image.metadata.xmp.empty()) && !WriteChunk(file, chunk.name, data)) {
                return false;
            }
        }
        return true;
    };
    if (!writeChunksAt(PngChunk::BeforePalette)) {
        return "write failed";
    }
    if (image.kind == PixelKind::Palette) {
        std::vector<uint8_t> palette;
        std::vector<uint8_t> alphas;
        size_t lastTranslucent = 0;
        for (size_t i = 0; i + 4 <= image.palette.size(); i += 4) {
            palette.insert(palette.end(), image.palette.begin() + i, image.palette.begin() + i + 3);
            alphas.push_back(image.palette[i + 3]);
            if (image.palette[i + 3] != 255) {
                lastTranslucent = alphas.size();
            }
        }
        // Readers take entries past the end of tRNS as opaque, so trailing 255s are cut: alphas
        // 255, 0, 255, 255 leave two bytes. A fully opaque palette leaves none, and no tRNS is
        // written.
        alphas.resize(lastTranslucent);
        if (!WriteChunk(file, "PLTE", palette) || (!alphas.empty() && !WriteChunk(file, "tRNS", alphas))) {
            return "write failed";
        }
    } else if (!image.metadata.transparentColour.empty() && image.kind != PixelKind::Rgba &&
               image.kind != PixelKind::GreyAlpha &&
               image.metadata.transparentColour.size() == (IsGrey(image) ? 2u : 6u)) {
        // Two bytes a sample, high byte first: one sample for grey, three for colour. A size that
        // no longer suits the picture's kind, as when grey became colour, leaves the chunk out.
        if (!WriteChunk(file, "tRNS", image.metadata.transparentColour)) {
            return "write failed";
        }
    }
    if (image.metadata.xPixelsPerMetre > 0 && image.metadata.yPixelsPerMetre > 0) {
        std::vector<uint8_t> density;
        PutBigEndian(density, static_cast<uint32_t>(image.metadata.xPixelsPerMetre));
        PutBigEndian(density, static_cast<uint32_t>(image.metadata.yPixelsPerMetre));
        density.push_back(1);  // per metre
        if (!WriteChunk(file, "pHYs", density)) {
            return "write failed";
        }
    }
    if (!writeChunksAt(PngChunk::BeforeData)) {
        return "write failed";
    }
    // From another format: what it carried that a PNG holds.
    auto kept = [&](const char* name) {
        // Looks at what was recorded, not at what was written: a chunk that strip held back still
        // counts as kept and is not made anew.
        for (const PngChunk& chunk : chunks) {
            if (std::strcmp(chunk.name, name) == 0) {
                return true;
            }
        }
        return false;
    };
    // A recorded sRGB chunk also rules the profile out, since PNG wants at most one of the two.
    if (!image.metadata.iccProfile.empty() && !kept("iCCP") && !kept("sRGB")) {
        // The profile's name and its NUL, then method 0, which is deflate.
        std::vector<uint8_t> chunk = {'I', 'C', 'C', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0};
        uLongf size = compressBound(static_cast<uLong>(image.metadata.iccProfile.size()));
        std::vector<uint8_t> packed(size);
        // The buffer has room for the worst case, and size comes back as the length used. If
        // compression fails, the picture is written without its profile.
        if (compress2(packed.data(), &size, image.metadata.iccProfile.data(),
                      static_cast<uLong>(image.metadata.iccProfile.size()), 9) == Z_OK) {
            chunk.insert(chunk.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
            if (!WriteChunk(file, "iCCP", chunk)) {
                return "write failed";
            }
        }
    }
    if (!image.metadata.exif.empty() && !kept("eXIf") && !WriteChunk(file, "eXIf", image.metadata.exif)) {
        return "write failed";
    }
    // Tests for the XMP place rather than for any iTXt, because other international text may be
    // recorded under the same chunk name.
    if (!image.metadata.xmp.empty() && std::none_of(chunks.begin(), chunks.end(), xmpPlace) &&
        !WriteChunk(file, "iTXt", xmpChunk())) {
        return "write failed";
    }
    // Needs no check for a recorded chunk: KeepText takes raw profiles into the metadata and does
    // not keep their chunks.
    if (!image.metadata.iptc.empty()) {
        const std::string text = kRawIptcKeyword + std::string(1, '\0') + RawProfileText("iptc", image.metadata.iptc);
        if (!WriteChunk(file, "tEXt", std::vector<uint8_t>(text.begin(), text.end()))) {
            return "write failed";
        }
    }
    if (chunks.empty()) {
        // One chunk for all the comments, a line each: a chunk per comment
        // costs 20 bytes of framing, and readers stop at some number of them.
        // Empty comments are left out.
        static const char kKeyword[] = "Comment";
        // The array's size includes its NUL, which ends the keyword. Text longer than that already
        // holds a comment, so "a", "", "b" become "a", a newline and "b".
        std::vector<uint8_t> text(kKeyword, kKeyword + sizeof kKeyword);
        for (const std::string& comment : image.metadata.comments) {
            if (comment.empty()) {
                continue;
            }
            if (text.size() > sizeof kKeyword) {
                text.push_back('\n');
            }
            for (char c : comment) {
                // A NUL is not allowed in a tEXt chunk's text.
                text.push_back(static_cast<uint8_t>(c == 0 ? ' ' : c));
            }
        }
        if (text.size() > sizeof kKeyword && !WriteChunk(file, "tEXt", text)) {
            return "write failed";
        }
    }
    const std::string problem = WritePngData(file, image, layout, tuning, options);
    if (!problem.empty()) {
        return problem;
    }
    if (!writeChunksAt(PngChunk::AfterData) || !WriteChunk(file, "IEND", nullptr, 0)) {
        return "write failed";
    }
    ReportRows(options, image.height, image.height);
    return "";
}

std::string WritePng(FILE* file, const Image& image, const WriteOptions& options)
{
    PngTuning tuning;
    // Zero counts as a level asked for; a negative value means none was. Colour and 8-bit grey
    // without a level keep PngTuning's defaults.
    if (options.compression >= 0) {
        // A level asked for gets zlib's usual matching at that level.
        tuning.level = options.compression;
        tuning.strategy = 0;
    } else if (image.kind == PixelKind::Palette || image.bitDepth < 8) {
        // Unfiltered indices repeat in long matches, which runs alone miss:
        // zlib's best matching, a third of the bytes of colour to search.
        tuning.level = 9;
        tuning.strategy = 0;
    }
    return WritePngTuned(file, image, tuning, options);
}

}  // namespace vl_dren
