// PBM, PGM and PPM files, binary (P4, P5, P6) and plain text (P1, P2, P3).
// Samples are kept at their own depth: a grey maximum of 1, 3, 15, 255 or
// 65535 maps straight onto 1, 2, 4, 8 or 16 bits (colour onto 8 or 16 only);
// any other maximum is scaled to
// the next of 8 or 16 bits on reading and back on writing, which gives each
// sample back exactly. Written binary unless the input was plain text; grey
// pictures as PGM (PBM when 1-bit), colour as PPM; comments kept.
#include <any>
#include <cstring>
#include <memory>
#include <vector>

#include "codec.h"
#include "image_input.h"
#include "signatures.h"

namespace vl_dren {

namespace {

// What a PNM keeps for a PNM written from it.
struct PnmRecord {
    uint32_t maximum = 0;
    bool plain = false;
};

constexpr char kShortData[] = "truncated: the PNM data ends early";

// The input read through a buffer, a byte at a time where the text header and
// plain rasters need it.
struct ByteReader {
    explicit ByteReader(ImageInput& source) : input(source) {}

    ImageInput& input;
    uint8_t buffer[65536] = {};
    size_t at = 0;
    size_t size = 0;

    int Next()
    {
        if (at == size) {
            size = ReadInput(input, buffer, sizeof buffer);
            at = 0;
            if (size == 0) {
                return -1;
            }
        }
        return buffer[at++];
    }

    bool Read(uint8_t* out, size_t count)
    {
        while (count > 0) {
            if (at == size) {
                if (count >= sizeof buffer) {
                    return ReadInput(input, out, count) == count;
                }
                size = ReadInput(input, buffer, sizeof buffer);
                at = 0;
                if (size == 0) {
                    return false;
                }
            }
            const size_t piece = std::min(count, size - at);
            std::memcpy(out, buffer + at, piece);
            at += piece;
            out += piece;
            count -= piece;
        }
        return true;
    }

    uint64_t Remaining() const { return input.size - input.position + (size - at); }
};

bool IsSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space and comments, keeping the comments' text; returns the
// first byte after them.
int SkipSpace(ByteReader& reader, std::vector<std::string>* comments)
{
    int c = reader.Next();
    while (IsSpace(c) || c == '#') {
        if (c == '#') {
            std::string comment;
            c = reader.Next();
            while (c != -1 && c != '\n' && c != '\r') {
                comment += static_cast<char>(c);
                c = reader.Next();
            }
            // An empty comment says nothing and is not kept: a header of
            // millions of bare '#' lines costs no memory.
            if (comments != nullptr && !comment.empty() && comment != " ") {
                comments->push_back(comment[0] == ' ' ? comment.substr(1) : comment);
            }
        }
        c = reader.Next();
    }
    return c;
}

// A header number; false when none is there or it passes limit.
bool ReadNumber(ByteReader& reader, uint32_t limit, uint32_t& value, std::vector<std::string>* comments, int& after)
{
    int c = SkipSpace(reader, comments);
    if (c < '0' || c > '9') {
        return false;
    }
    uint64_t number = 0;
    while (c >= '0' && c <= '9') {
        number = number * 10 + static_cast<uint64_t>(c - '0');
        if (number > limit) {
            return false;
        }
        c = reader.Next();
    }
    value = static_cast<uint32_t>(number);
    after = c;
    return true;
}

int DepthOfMaximum(uint32_t maximum)
{
    switch (maximum) {
    case 1:
        return 1;
    case 3:
        return 2;
    case 15:
        return 4;
    case 255:
        return 8;
    case 65535:
        return 16;
    default:
        return maximum < 256 ? 8 : 16;
    }
}

// Colour is kept at 8 or 16 bits a sample, the depths every colour writer
// takes; a small maximum is scaled up to 8 bits and back down when written.
int SampleDepth(uint32_t maximum, bool colour)
{
    return colour ? (maximum < 256 ? 8 : 16) : DepthOfMaximum(maximum);
}

uint32_t ScaledSample(uint32_t value, uint32_t from, uint32_t to)
{
    return (value * to + from / 2) / from;
}

// A PNM's samples after its header, read a row at a time.
struct PnmReading final : RowsToRead {
    PnmReading(ImageInput& input, Image& image) : reader(input), image(image) {}
    std::string Read(const RowHandoff& told) override;

    ByteReader reader;
    Image& image;
    bool plain = false;
    bool bitmap = false;
    int channels = 1;
    int depth = 8;
    int sampleBytes = 1;
    uint32_t maximum = 1;
};

std::string ReadPnmHeader(ImageInput& input, Image& image, std::unique_ptr<RowsToRead>& rows)
{
    auto reading = std::make_unique<PnmReading>(input, image);
    ByteReader& reader = reading->reader;
    uint8_t magic[2];
    if (!reader.Read(magic, 2)) {
        return kShortData;
    }
    const int type = magic[1] - '0';
    const bool plain = type <= 3;
    const bool bitmap = type == 1 || type == 4;
    const bool colour = type == 3 || type == 6;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t maximum = 1;
    int after = 0;
    std::vector<std::string>& comments = image.metadata.comments;
    if (!ReadNumber(reader, kMaxImageSide, width, &comments, after) ||
        !ReadNumber(reader, kMaxImageSide, height, &comments, after) ||
        (!bitmap && !ReadNumber(reader, 65535, maximum, &comments, after))) {
        return "invalid PNM header: its width, height or maximum sample is missing or out of range";
    }
    if (width == 0 || height == 0 || maximum == 0) {
        return "invalid PNM header: a width, height or maximum sample of 0";
    }
    if (!IsSpace(after)) {
        return "invalid PNM header: no white space after its last number";
    }
    const int channels = colour ? 3 : 1;
    const int depth = SampleDepth(maximum, colour);
    const int sampleBytes = depth == 16 ? 2 : 1;
    std::string problem = CheckPictureSize(input, width, height, {channels * sampleBytes, true, 0});
    if (!problem.empty()) {
        return problem;
    }
    // Each sample takes at least a byte of the file, but in binary PBM, and
    // at least a digit and a separator in plain PGM and PPM.
    const uint64_t samples = uint64_t{width} * height * static_cast<uint64_t>(channels);
    const uint64_t fileBytes = bitmap && !plain ? (uint64_t{width} + 7) / 8 * height
                               : plain          ? (bitmap ? samples : 2 * samples - 1)
                                                : samples * static_cast<uint64_t>(sampleBytes);
    if (fileBytes > reader.Remaining()) {
        return kShortData;
    }
    const PixelKind kind = colour ? PixelKind::Rgb : PixelKind::Grey;
    if (!AllocateImage(image, static_cast<int32_t>(width), static_cast<int32_t>(height), kind, depth)) {
        return "not enough memory for the picture";
    }
    image.metadata.formatRecord = PnmRecord{maximum, plain};
    reading->plain = plain;
    reading->bitmap = bitmap;
    reading->channels = channels;
    reading->depth = depth;
    reading->sampleBytes = sampleBytes;
    reading->maximum = maximum;
    reading->tellsRows = true;
    rows = std::move(reading);
    return "";
}

std::string PnmReading::Read(const RowHandoff& told)
{
    const uint32_t width = static_cast<uint32_t>(image.width);
    const uint32_t height = static_cast<uint32_t>(image.height);
    const uint32_t fullScale = depth == 16 ? 65535 : depth == 8 ? 255 : maximum;
    const bool scaled = fullScale != maximum;
    std::vector<uint8_t> packed(bitmap && !plain ? (width + 7) / 8 : 0);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = PictureRow(image, static_cast<int32_t>(y));
        const size_t count = size_t{width} * static_cast<size_t>(channels);
        if (bitmap && !plain) {
            if (!reader.Read(packed.data(), packed.size())) {
                return kShortData;
            }
            for (uint32_t x = 0; x < width; ++x) {
                row[x] = ((packed[x / 8] >> (7 - x % 8)) & 1) != 0 ? 0 : 1;  // a set bit is black
            }
        } else if (!plain) {
            if (!reader.Read(row, count * static_cast<size_t>(sampleBytes))) {
                return kShortData;
            }
        }
        for (size_t i = 0; i < count && (plain || scaled); ++i) {
            uint32_t value = 0;
            if (plain && bitmap) {
                // PBM's plain digits need no separator between them.
                const int c = SkipSpace(reader, nullptr);
                if (c != '0' && c != '1') {
                    return c == -1 ? kShortData : "invalid PNM data: a PBM sample that is not 0 or 1";
                }
                value = c == '0' ? 1 : 0;
            } else if (plain) {
                int next = 0;
                if (!ReadNumber(reader, maximum, value, nullptr, next)) {
                    return reader.Remaining() == 0 ? kShortData
                                                   : "invalid PNM data: a sample that is not a number "
                                                     "up to the maximum";
                }
                if (next != -1 && !IsSpace(next)) {
                    return "invalid PNM data: a sample that is not a number up to the maximum";
                }
            } else {
                value = sampleBytes == 2 ? static_cast<uint32_t>(row[2 * i] << 8 | row[2 * i + 1]) : row[i];
                if (value > maximum) {
                    return "invalid PNM data: a sample above the maximum of " + std::to_string(maximum);
                }
            }
            if (scaled) {
                value = ScaledSample(value, maximum, fullScale);
            }
            if (sampleBytes == 2) {
                row[2 * i] = static_cast<uint8_t>(value >> 8);
                row[2 * i + 1] = static_cast<uint8_t>(value);
            } else {
                row[i] = static_cast<uint8_t>(value);
            }
        }
        if (!plain && !bitmap && !scaled && depth < 8) {
            for (size_t i = 0; i < count; ++i) {
                if (row[i] > maximum) {
                    return "invalid PNM data: a sample above the maximum of " + std::to_string(maximum);
                }
            }
        }
        TellRows(told, y + 1);
        if (stopped) {
            return kReadStopped;
        }
    }
    return "";
}

void PutText(std::vector<uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// Grey and colour samples are written at their own depth; any other kind
// as the 8-bit colour it shows.
bool PnmKeepsSamples(const Image& image)
{
    return IsGrey(image) ? image.kind == PixelKind::Grey : image.kind == PixelKind::Rgb;
}

// A 1-bit grey picture is written as a PBM, any other grey one as a PGM,
// the rest as a PPM.
bool PnmBitmap(const Image& image)
{
    return IsGrey(image) && PnmKeepsSamples(image) && image.bitDepth == 1;
}

std::string PnmExtensionRefusal(const std::string& extension, const Image& image)
{
    const bool grey = IsGrey(image);
    if ((extension == "pgm" && !grey) || (extension == "pbm" && !PnmBitmap(image))) {
        const char* held = extension == "pgm" ? "grey" : "black and white";
        const char* picture = !grey ? "colour" : "grey";
        const char* named = !grey ? ".ppm" : ".pgm";
        return std::string("a .") + extension + " file holds " + held + " pictures and this one is " + picture +
               "; name it " + named + " or .pnm";
    }
    return "";
}

std::string WritePnm(FILE* file, const Image& image, const WriteOptions& options)
{
    if (HasTranslucentPixels(image)) {
        return "PNM cannot keep the picture's transparency (write PNG, TIFF or WebP)";
    }
    const bool grey = IsGrey(image);
    const bool ownSamples = PnmKeepsSamples(image);
    const int depth = ownSamples ? image.bitDepth : 8;
    const bool wide = depth == 16;
    const bool bitmap = PnmBitmap(image);
    const uint32_t fullScale = depth == 16 ? 65535u : (1u << depth) - 1;
    // The maximum the picture came with, where its samples fit under it.
    const PnmRecord* record = std::any_cast<PnmRecord>(&image.metadata.formatRecord);
    const uint32_t kept = record != nullptr ? record->maximum : 0;
    const uint32_t maximum = kept != 0 && SampleDepth(kept, !grey) == depth && !bitmap ? kept : fullScale;
    const bool plain = record != nullptr && record->plain;
    const int channels = grey ? 1 : 3;
    const char type = static_cast<char>('0' + (bitmap ? 1 : grey ? 2 : 3) + (plain ? 0 : 3));

    std::vector<uint8_t> out;
    PutText(out, std::string("P") + type + "\n");
    for (const std::string& comment : image.metadata.comments) {
        std::string line = comment;
        for (char& c : line) {
            c = c == '\n' || c == '\r' ? ' ' : c;
        }
        PutText(out, "# " + line + "\n");
    }
    PutText(out, std::to_string(image.width) + " " + std::to_string(image.height) + "\n");
    if (!bitmap) {
        PutText(out, std::to_string(maximum) + "\n");
    }
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(image.width));
    for (int32_t y = 0; y < image.height; ++y) {
        WaitForFinalRows(options, y + 1);
        // Sample i of the row at the picture's depth.
        const uint8_t* row = PictureRow(image, y);
        if (!ownSamples) {
            RowAsRgba8(image, y, rgba.data());
        }
        const auto sample = [&](size_t i) -> uint32_t {
            if (!ownSamples) {
                return rgba[i / static_cast<size_t>(channels) * 4 + i % static_cast<size_t>(channels)];
            }
            return wide ? static_cast<uint32_t>(row[2 * i] << 8 | row[2 * i + 1]) : row[i];
        };
        const size_t count = size_t(image.width) * static_cast<size_t>(channels);
        if (bitmap && !plain) {
            const size_t start = out.size();
            out.resize(start + (size_t(image.width) + 7) / 8, 0);
            for (size_t x = 0; x < count; ++x) {
                if (sample(x) == 0) {
                    out[start + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                }
            }
        } else if (!plain) {
            for (size_t i = 0; i < count; ++i) {
                const uint32_t value = maximum == fullScale ? sample(i) : ScaledSample(sample(i), fullScale, maximum);
                if (depth == 16) {
                    out.push_back(static_cast<uint8_t>(value >> 8));
                }
                out.push_back(static_cast<uint8_t>(value));
            }
        } else {
            // Plain rows, a line each, as other writers make them.
            for (size_t i = 0; i < count; ++i) {
                const uint32_t value = bitmap                 ? (sample(i) == 0 ? 1 : 0)
                                       : maximum == fullScale ? sample(i)
                                                              : ScaledSample(sample(i), fullScale, maximum);
                PutText(out, (i == 0 ? "" : " ") + std::to_string(value));
            }
            out.push_back('\n');
        }
        if (out.size() >= (size_t{1} << 20) || y + 1 == image.height) {
            if (std::fwrite(out.data(), 1, out.size(), file) != out.size()) {
                return "write failed";
            }
            out.clear();
            ReportRows(options, y + 1, image.height);
        }
    }
    return "";
}

}  // namespace

const FormatCodec kPnmCodec{ReadBothSteps<ReadPnmHeader>, WritePnm,     nullptr, nullptr, true, PnmKeepsSamples,
                            PnmExtensionRefusal,          ReadPnmHeader};

}  // namespace vl_dren
