// Dimensions and pixel-carrying bytes read straight from JPEG and PNG
// headers, with every offset checked against the bytes there are.
#include "declared_size.h"

#include <algorithm>
#include <vector>

namespace vl_dren {

namespace {

uint32_t BigEndian32(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

bool IsStartOfFrame(int marker)
{
    // SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool IsRestart(int marker)
{
    return marker >= 0xD0 && marker <= 0xD7;
}

// The largest tile read for a picture smaller than it (16 MiB).
constexpr uint64_t kMaxTileBeyondPicture = uint64_t{1} << 24;

}  // namespace

namespace {

// The input's bytes by offset, read a window at a time as the walk goes on;
// past what the file still holds (cut while read), zeros.
class InputWindow {
public:
    explicit InputWindow(ImageInput& input) : input_(input), bytes_(kWindow) {}
    uint8_t operator[](uint64_t at)
    {
        if (at - start_ >= held_ || at < start_) {
            Fill(at);
        }
        return at - start_ < held_ ? bytes_[static_cast<size_t>(at - start_)] : 0;
    }

private:
    static constexpr size_t kWindow = size_t{1} << 20;
    void Fill(uint64_t at)
    {
        start_ = at;
        held_ = at < end_ && SeekInput(input_, at) ? ReadInput(input_, bytes_.data(), kWindow) : 0;
        if (held_ < kWindow) {
            end_ = std::min(end_, at + held_);
        }
    }
    ImageInput& input_;
    std::vector<uint8_t> bytes_;
    uint64_t start_ = 0;
    uint64_t held_ = 0;
    uint64_t end_ = UINT64_MAX;
};

}  // namespace

bool JpegDeclaredSize(ImageInput& input, DeclaredSize& declared)
{
    declared = DeclaredSize{};
    InputWindow file(input);
    const uint64_t size = input.size;
    auto bigEndian16 = [&](uint64_t at) { return uint32_t{file[at]} << 8 | file[at + 1]; };
    bool frameFound = false;
    uint64_t at = 2;  // past SOI
    while (at + 1 < size) {
        if (file[at] != 0xFF || file[at + 1] == 0xFF) {
            ++at;  // stray bytes between segments, or fill bytes before a marker
            continue;
        }
        const int marker = file[at + 1];
        at += 2;
        if (marker == 0xD9) {
            break;  // EOI
        }
        if (marker == 0x00 || marker == 0x01 || IsRestart(marker) || at + 2 > size) {
            continue;  // no length follows these
        }
        const uint64_t length = bigEndian16(at);
        if (IsStartOfFrame(marker) && !frameFound && at + 7 <= size) {
            declared.height = bigEndian16(at + 3);
            declared.width = bigEndian16(at + 5);
            frameFound = true;
        }
        at += length;
        if (marker == 0xDA) {
            // Entropy-coded data runs to the next marker other than a restart
            // (0xFF 0x00 is a stuffed data byte).
            const uint64_t start = at;
            while (at + 1 < size && !(file[at] == 0xFF && file[at + 1] != 0 && !IsRestart(file[at + 1]))) {
                ++at;
            }
            at = at + 1 < size ? at : size;
            declared.pixelDataBytes += at > start ? at - start : 0;
        }
    }
    return frameFound;
}

bool PngDeclaredSize(ImageInput& input, DeclaredSize& declared)
{
    declared = DeclaredSize{};
    uint8_t header[8 + 8 + 13];
    if (!SeekInput(input, 0) || ReadInput(input, header, sizeof header) != sizeof header ||
        std::memcmp(header + 12, "IHDR", 4) != 0) {
        SeekInput(input, 0);
        return false;
    }
    declared.width = BigEndian32(header + 16);
    declared.height = BigEndian32(header + 20);
    uint64_t at = 8;
    uint8_t chunk[8];
    while (at + 8 <= input.size && SeekInput(input, at) && ReadInput(input, chunk, sizeof chunk) == sizeof chunk) {
        const uint64_t length = BigEndian32(chunk);
        if (std::memcmp(chunk + 4, "IDAT", 4) == 0) {
            declared.pixelDataBytes += std::min<uint64_t>(length, input.size - at - 8);
        } else if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
            break;
        }
        at += 12 + length;
    }
    SeekInput(input, 0);
    return true;
}

bool TiffTileBeyondPicture(uint64_t tileBytes, uint64_t rowBytes, uint64_t height)
{
    return tileBytes > std::max(kMaxTileBeyondPicture, rowBytes * height * 4);
}

std::string TiffPagesLost(int laterPages)
{
    const std::string lost = laterPages == 1 ? "page 2" : "pages 2 to " + std::to_string(laterPages + 1);
    return "a TIFF of " + std::to_string(laterPages + 1) + " pages: only the first is scattered, so " + lost +
           " would be lost; split it into one file per page first";
}

std::string PngCannotFit(int64_t width, int64_t height, uint64_t rawBytes, uint64_t pixelDataBytes)
{
    if (rawBytes / kMaxDeflateRatio <= pixelDataBytes) {
        return "";
    }
    return "truncated: " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels cannot fit in the file's " + std::to_string(pixelDataBytes) + " bytes of IDAT data";
}

std::string JpegCannotFit(int64_t width, int64_t height, uint64_t pixelDataBytes)
{
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kJpegPixelsPerByte * pixelDataBytes) {
        return "";
    }
    return "truncated: " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels cannot fit in the file's " + std::to_string(pixelDataBytes) + " bytes of coded pixel data";
}

}  // namespace vl_dren
