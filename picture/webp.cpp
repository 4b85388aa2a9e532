// WebP files through libwebp, lossy and lossless, with or without alpha, and
// their ICC profile, EXIF and XMP (through libwebp's mux). Written lossless
// when the picture came from a lossless file (PNG, BMP, TIFF, lossless WebP)
// and --quality does not ask otherwise; lossy at the quality otherwise: the
// input's own, estimated from its quantiser, or the default.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec.h"

namespace vl_dren {

namespace {

// What a lossy WebP read keeps for a WebP written from it: the quality it was
// made with, estimated (0: not known).
struct WebpRecord {
    int quality = 0;
};

// The boolean decoder of a VP8 frame's first partition, just far enough to
// read its header.
struct BoolReader {
    const uint8_t* at;
    const uint8_t* end;
    uint32_t value = 0;
    uint32_t range = 255;
    int bits = 0;

    BoolReader(const uint8_t* data, size_t size) : at(data), end(data + size)
    {
        value = uint32_t{Next()} << 8 | Next();
    }
    uint8_t Next() { return at < end ? *at++ : 0; }
    int Bool(unsigned probability)
    {
        const uint32_t split = 1 + (((range - 1) * probability) >> 8);
        int bit = 0;
        if (value >= split << 8) {
            bit = 1;
            range -= split;
            value -= split << 8;
        } else {
            range = split;
        }
        while (range < 128) {
            value <<= 1;
            range <<= 1;
            if (++bits == 8) {
                bits = 0;
                value |= Next();
            }
        }
        return bit;
    }
    int Literal(int count)
    {
        int result = 0;
        while (count-- > 0) {
            result = result << 1 | Bool(128);
        }
        return result;
    }
    int Signed(int count)
    {
        const int magnitude = Literal(count);
        return Bool(128) ? -magnitude : magnitude;
    }
    // A flag, then the value when the flag is set.
    int Optional(int count, bool sign) { return Bool(128) ? (sign ? Signed(count) : Literal(count)) : 0; }
};

// The compression (0 to 1, as libwebp's encoder counts it) of a VP8 key
// frame's luminance quantisers, or -1 when the frame header cannot be read.
// libwebp gives each segment the base compression raised to a power 1 - k a,
// where a spans -127 to 127 over the segments: the base is the geometric
// mean of the most and the least compressed segments'.
double FrameCompression(const uint8_t* frame, size_t size)
{
    if (size < 10 || (frame[0] & 1) != 0 || frame[3] != 0x9D || frame[4] != 0x01 || frame[5] != 0x2A) {
        return -1;
    }
    BoolReader header(frame + 10, size - 10);
    header.Literal(2);  // colour space, clamping
    int segmentQuantiser[4] = {};
    bool segmented = header.Bool(128) != 0;
    bool absolute = false;
    if (segmented) {
        const bool updateMap = header.Bool(128) != 0;
        const bool updateData = header.Bool(128) != 0;
        segmented = updateData;
        if (updateData) {
            absolute = header.Bool(128) != 0;
            for (int& quantiser : segmentQuantiser) {
                quantiser = header.Optional(7, true);
            }
            for (int i = 0; i < 4; ++i) {
                header.Optional(6, true);  // loop filter levels
            }
        }
        if (updateMap) {
            for (int i = 0; i < 3; ++i) {
                header.Optional(8, false);
            }
        }
    }
    header.Literal(1 + 6 + 3);  // filter type, level, sharpness
    if (header.Bool(128) && header.Bool(128)) {
        for (int i = 0; i < 8; ++i) {
            header.Optional(6, true);  // loop filter adjustments
        }
    }
    header.Literal(2);  // partitions
    const int base = header.Literal(7);
    // The encoder stores 127 (1 - c) truncated; only c = 1 (quality 100) gives 0.
    auto compression = [](int quantiser) {
        return quantiser <= 0 ? 1.0 : 1.0 - (std::min(quantiser, 126) + 0.5) / 127.0;
    };
    if (!segmented) {
        return compression(base);
    }
    int least = 127;
    int most = 0;
    for (int quantiser : segmentQuantiser) {
        const int value = std::clamp(absolute ? quantiser : base + quantiser, 0, 127);
        least = std::min(least, value);
        most = std::max(most, value);
    }
    return std::sqrt(compression(least) * compression(most));
}

// The quality libwebp's encoder maps to this compression: it takes the cube
// root of two thirds of the quality below 0.75, and of 2q - 1 above.
int QualityOfCompression(double compression)
{
    const double linear = std::pow(compression, 3.0);
    const double quality = linear < 0.5 ? linear * 1.5 : (linear + 1) / 2;
    return std::clamp(static_cast<int>(std::lround(100 * quality)), 1, 100);
}

// The quality a lossy WebP file was made with, estimated from the frame
// header of its VP8 chunk; 0 when it cannot be told.
int EstimateQuality(const std::vector<uint8_t>& file)
{
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const size_t size =
            size_t{file[at + 4]} | size_t{file[at + 5]} << 8 | size_t{file[at + 6]} << 16 | size_t{file[at + 7]} << 24;
        if (size > file.size() - at - 8) {
            return 0;
        }
        if (std::memcmp(file.data() + at, "VP8 ", 4) == 0) {
            const double compression = FrameCompression(file.data() + at + 8, size);
            return compression < 0 ? 0 : QualityOfCompression(compression);
        }
        at += 8 + size + (size & 1);
    }
    return 0;
}

// The ICC profile, EXIF and XMP chunks of the file.
void KeepMetadata(const std::vector<uint8_t>& file, Image& image)
{
    WebPData data{file.data(), file.size()};
    WebPDemuxer* demuxer = WebPDemux(&data);
    if (demuxer == nullptr) {
        return;
    }
    auto chunk = [&](const char* name, std::vector<uint8_t>& into) {
        WebPChunkIterator found;
        if (WebPDemuxGetChunk(demuxer, name, 1, &found)) {
            into.assign(found.chunk.bytes, found.chunk.bytes + found.chunk.size);
            WebPDemuxReleaseChunkIterator(&found);
        }
    };
    chunk("ICCP", image.metadata.iccProfile);
    chunk("EXIF", image.metadata.exif);
    // Some writers put the "Exif\0\0" of JPEG's segment before the data.
    if (image.metadata.exif.size() > 6 && std::memcmp(image.metadata.exif.data(), "Exif\0\0", 6) == 0) {
        image.metadata.exif.erase(image.metadata.exif.begin(), image.metadata.exif.begin() + 6);
    }
    chunk("XMP ", image.metadata.xmp);
    WebPDemuxDelete(demuxer);
}

std::string ReadWebp(ImageInput& input, Image& image)
{
    std::vector<uint8_t> file;
    if (!ReadWholeInput(input, file)) {
        return "truncated: the WebP data ends early";
    }
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) {
        return "invalid WebP: its header cannot be read";
    }
    if (features.has_animation) {
        return "an animated WebP, not a still picture";
    }
    std::string problem = CheckPictureSize(input, features.width, features.height);
    if (!problem.empty()) {
        return problem;
    }
    const bool alpha = features.has_alpha != 0;
    if (!AllocateImage(image, features.width, features.height, alpha ? PixelKind::Rgba : PixelKind::Rgb, 8)) {
        return "not enough memory for the picture";
    }
    // The decoder's second thread filters one row of macroblocks while the
    // next is decoded (lossy files only).
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        return "WebP decoding failed: library version mismatch";
    }
    config.options.use_threads = ThreadCanStart() ? 1 : 0;
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(PictureRowBytes(image));
    config.output.u.RGBA.size = image.pixels.size;
    const VP8StatusCode status = WebPDecode(file.data(), file.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        return "invalid or truncated WebP data";
    }
    image.metadata.lossy = features.format != 2;
    if (image.metadata.lossy) {
        image.metadata.formatRecord = WebpRecord{EstimateQuality(file)};
    }
    KeepMetadata(file, image);
    return "";
}

// Whether the picture's rows are already 8-bit samples of the channels the
// encoder is given (RGB, or RGBA), so that it may take them in place.
bool DirectSamples(const Image& image, int channels)
{
    return image.bitDepth == 8 && image.kind == (channels == 4 ? PixelKind::Rgba : PixelKind::Rgb);
}

// The encoded picture with the metadata WebP holds, through the mux, which
// writes the extended header that names them.
std::string WriteWithMetadata(FILE* file, const WebPMemoryWriter& encoded, const Metadata& metadata)
{
    const std::pair<const char*, const std::vector<uint8_t>*> chunks[] = {
        {"ICCP", &metadata.iccProfile}, {"EXIF", &metadata.exif}, {"XMP ", &metadata.xmp}};
    bool any = false;
    for (const auto& chunk : chunks) {
        any = any || !chunk.second->empty();
    }
    if (!any) {
        return std::fwrite(encoded.mem, 1, encoded.size, file) == encoded.size ? "" : "write failed";
    }
    const WebPData bitstream{encoded.mem, encoded.size};
    WebPMux* mux = WebPMuxCreate(&bitstream, 0);
    if (mux == nullptr) {
        return "WebP encoding failed: the mux cannot take the picture";
    }
    WebPMuxError result = WEBP_MUX_OK;
    for (const auto& chunk : chunks) {
        if (!chunk.second->empty() && result == WEBP_MUX_OK) {
            const WebPData data{chunk.second->data(), chunk.second->size()};
            result = WebPMuxSetChunk(mux, chunk.first, &data, 0);
        }
    }
    WebPData assembled{nullptr, 0};
    if (result == WEBP_MUX_OK) {
        result = WebPMuxAssemble(mux, &assembled);
    }
    WebPMuxDelete(mux);
    std::string problem = result != WEBP_MUX_OK ? "WebP encoding failed: the metadata cannot be added (error " +
                                                      std::to_string(static_cast<int>(result)) + ")"
                          : std::fwrite(assembled.bytes, 1, assembled.size, file) != assembled.size ? "write failed"
                                                                                                    : "";
    WebPDataClear(&assembled);
    return problem;
}

std::string WriteWebp(FILE* file, const Image& image, const WriteOptions& options)
{
    if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
        return "too large for a WebP file (at most 16383 pixels on a side)";
    }
    const bool alpha = HasTranslucentPixels(image);
    const int channels = alpha ? 4 : 3;
    size_t rowBytes = static_cast<size_t>(image.width) * channels;
    std::vector<uint8_t> pixels;
    const uint8_t* samples = nullptr;
    if (DirectSamples(image, channels)) {
        samples = PictureRow(image, 0);  // the picture's own rows, which the encoder copies
        rowBytes = static_cast<size_t>(PictureRowBytes(image));
    } else {
        pixels.resize(rowBytes * static_cast<size_t>(image.height));
        std::vector<uint8_t> rgba(4 * static_cast<size_t>(image.width));
        for (int32_t y = 0; y < image.height; ++y) {
            RowAsRgba8(image, y, rgba.data());
            uint8_t* row = pixels.data() + rowBytes * static_cast<size_t>(y);
            for (int32_t x = 0; x < image.width; ++x) {
                std::memcpy(row + size_t(x) * channels, rgba.data() + 4 * size_t(x), static_cast<size_t>(channels));
            }
        }
        samples = pixels.data();
    }
    const int stride = static_cast<int>(rowBytes);
    const bool lossless = options.quality == 0 && !image.metadata.lossy;
    const WebpRecord* record = std::any_cast<WebpRecord>(&image.metadata.formatRecord);
    const float quality = static_cast<float>(options.quality > 0                        ? options.quality
                                             : record != nullptr && record->quality > 0 ? record->quality
                                                                                        : kDefaultLossyQuality);
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
        return "WebP encoding failed: library version mismatch";
    }
    config.lossless = lossless ? 1 : 0;
    config.quality = lossless ? 75 : quality;  // lossless: the library's default effort
    // Lossless keeps the colour of fully transparent pixels too, which the
    // pass moves like any other.
    config.exact = 1;
    // Lets the encoder run its analysis (lossy) or its trials of several
    // settings (lossless) on more than one thread.
    config.thread_level = EncoderThreads(options, 2) > 1 ? 1 : 0;
    picture.use_argb = lossless ? 1 : 0;
    picture.width = image.width;
    picture.height = image.height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool imported = alpha ? WebPPictureImportRGBA(&picture, samples, stride) != 0
                                : WebPPictureImportRGB(&picture, samples, stride) != 0;
    std::vector<uint8_t>().swap(pixels);
    std::string problem;
    if (!imported || !WebPEncode(&config, &picture)) {
        problem = "WebP encoding failed (error " + std::to_string(picture.error_code) + ")";
    } else {
        problem = WriteWithMetadata(file, writer, image.metadata);
    }
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    ReportRows(options, image.height, image.height);
    return problem;
}

constexpr float kAnimationLosslessEffort = 25;

// WebP keeps its background blue, green, red, alpha from the top byte down.
uint32_t BackgroundFromWebp(uint32_t colour)
{
    return (colour & 0xFF) << 24 | (colour >> 8 & 0xFF) << 16 | (colour >> 16 & 0xFF) << 8 | (colour >> 24);
}

uint32_t BackgroundToWebp(uint32_t colour)
{
    return (colour & 0xFF) | (colour >> 24) << 8 | (colour >> 16 & 0xFF) << 16 | (colour >> 8 & 0xFF) << 24;
}

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
// One frame of an animation as its ANMF chunk gives it.
struct CodedFrame {
    int x_offset = 0;
    int y_offset = 0;
    int width = 0;
    int height = 0;
    int duration = 0;
    bool disposeToBackground = false;
    bool blends = true;
    bool has_alpha = false;
    bool lossy = false;
    WebPData fragment{nullptr, 0};  // the picture's chunks: ALPH, if any, and VP8 or VP8L
};

// Every frame of an animated file in order, from its ANMF chunks, in one
// walk: libwebp's demuxer finds each frame by walking from the first, which
// would make reading frame by frame take time in the square of their count.
// The demuxer has checked the chunks first. False where a frame's picture
// cannot be found.
bool AnimationFrames(const std::vector<uint8_t>& file, std::vector<CodedFrame>& frames)
{
    auto little = [&](size_t at, int bytes) {
        uint32_t value = 0;
        for (int i = bytes; i-- > 0;) {
            value = value << 8 | file[at + size_t(i)];
        }
        return value;
    };
    for (size_t at = 12; at + 8 <= file.size();) {
        const size_t size = little(at + 4, 4);
        if (size > file.size() - at - 8) {
            return false;
        }
        if (std::memcmp(&file[at], "ANMF", 4) == 0 && size >= 16) {
            const size_t body = at + 8;
            CodedFrame frame;
            frame.x_offset = 2 * static_cast<int>(little(body, 3));
            frame.y_offset = 2 * static_cast<int>(little(body + 3, 3));
            frame.width = 1 + static_cast<int>(little(body + 6, 3));
            frame.height = 1 + static_cast<int>(little(body + 9, 3));
            frame.duration = static_cast<int>(little(body + 12, 3));
            frame.disposeToBackground = (file[body + 15] & 1) != 0;
            frame.blends = (file[body + 15] & 2) == 0;
            size_t start = 0;
            size_t end = 0;
            for (size_t chunk = body + 16; chunk + 8 <= body + size && end == 0;) {
                const size_t chunkSize = little(chunk + 4, 4);
                if (chunkSize > body + size - chunk - 8) {
                    return false;
                }
                const bool picture =
                    std::memcmp(&file[chunk], "VP8 ", 4) == 0 || std::memcmp(&file[chunk], "VP8L", 4) == 0;
                if (start == 0 && (picture || std::memcmp(&file[chunk], "ALPH", 4) == 0)) {
                    start = chunk;
                }
                end = picture ? chunk + 8 + chunkSize : 0;
                chunk += 8 + chunkSize + (chunkSize & 1);
            }
            WebPBitstreamFeatures features;
            if (end == 0 || WebPGetFeatures(&file[start], end - start, &features) != VP8_STATUS_OK) {
                return false;
            }
            frame.fragment = {&file[start], end - start};
            frame.has_alpha = features.has_alpha != 0;
            frame.lossy = features.format != 2;
            frames.push_back(frame);
        }
        at += 8 + size + (size & 1);
    }
    return true;
}

// Decodes the frame's picture, RGBA, into rows of the given stride.
bool DecodeFrameInto(const CodedFrame& frame, uint8_t* rows, size_t stride, size_t size)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        return false;
    }
    config.options.use_threads = ThreadCanStart() ? 1 : 0;
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rows;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = size;
    const bool decoded = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config) == VP8_STATUS_OK &&
                         config.output.width == frame.width && config.output.height == frame.height;
    WebPFreeDecBuffer(&config.output);
    return decoded;
}

// A pixel drawn over another, neither premultiplied, rounded as libwebp's
// own animation decoder rounds it, so that frames are composed as viewers
// built on it show them.
void BlendPixel(const uint8_t* source, uint8_t* target)
{
    const uint32_t sourceAlpha = source[3];
    if (sourceAlpha == 255) {
        std::memcpy(target, source, 4);
        return;
    }
    if (sourceAlpha == 0) {
        return;
    }
    const uint32_t targetAlpha = (target[3] * (256 - sourceAlpha)) >> 8;
    const uint32_t alpha = sourceAlpha + targetAlpha;
    const uint32_t scale = (uint32_t{1} << 24) / alpha;
    for (int c = 0; c < 3; ++c) {
        target[c] = static_cast<uint8_t>(((source[c] * sourceAlpha + target[c] * targetAlpha) * scale) >> 24);
    }
    target[3] = static_cast<uint8_t>(alpha);
}

// A frame's rectangle on the canvas.
struct FrameArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool Holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// Draws the frame on the canvas: straight onto it, or decoded into scratch
// (at least the frame's size) and blended over what lies below, except inside
// cleared, the rectangle the frame before was cleared from, which libwebp's
// decoder draws unblended.
bool DrawFrame(const CodedFrame& frame, bool blend, const FrameArea& cleared, Image& canvas, uint8_t* scratch)
{
    const size_t rowBytes = static_cast<size_t>(PictureRowBytes(canvas));
    if (frame.x_offset < 0 || frame.y_offset < 0 || frame.width <= 0 || frame.height <= 0 ||
        frame.x_offset + frame.width > canvas.width || frame.y_offset + frame.height > canvas.height) {
        return false;
    }
    uint8_t* corner = PictureRow(canvas, frame.y_offset) + 4 * size_t(frame.x_offset);
    if (!blend) {
        return DecodeFrameInto(frame, corner, rowBytes, canvas.pixels.size - size_t(corner - canvas.pixels.data()));
    }
    const size_t frameRowBytes = 4 * size_t(frame.width);
    if (!DecodeFrameInto(frame, scratch, frameRowBytes, frameRowBytes * size_t(frame.height))) {
        return false;
    }
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* source = scratch + frameRowBytes * size_t(y);
        uint8_t* target = corner + rowBytes * size_t(y);
        for (int x = 0; x < frame.width; ++x) {
            if (cleared.Holds(frame.x_offset + x, frame.y_offset + y)) {
                std::memcpy(target + 4 * size_t(x), source + 4 * size_t(x), 4);
            } else {
                BlendPixel(source + 4 * size_t(x), target + 4 * size_t(x));
            }
        }
    }
    return true;
}

// An animation's frames composed on the canvas one by one: it starts
// transparent, a frame disposed to the background leaves its rectangle
// transparent, and a blended frame is drawn over what lies below. Its headers
// (canvas, frame count, each frame's timing, disposal and coding) are read and
// checked first. Memory holds the canvas and one frame.
std::string ReadWebpFrames(ImageInput& input, const FrameHandler& handler)
{
    std::vector<uint8_t> file;
    if (!ReadWholeInput(input, file)) {
        return "truncated: the WebP data ends early";
    }
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) {
        return "invalid WebP: its header cannot be read";
    }
    if (!features.has_animation) {
        if (!SeekInput(input, 0)) {
            return "cannot read the file";
        }
        Image image;
        image.format = ImageFormat::Webp;
        std::string problem = ReadWebp(input, image);
        if (!problem.empty()) {
            return problem;
        }
        AnimationInfo still;
        still.format = ImageFormat::Webp;
        still.width = image.width;
        still.height = image.height;
        still.frameCount = 1;
        return handler(still, image, FrameInfo{});
    }
    const WebPData data{file.data(), file.size()};
    const std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    if (demux == nullptr) {
        return "invalid or truncated WebP animation";
    }
    AnimationInfo animation;
    animation.format = ImageFormat::Webp;
    animation.width = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    animation.height = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    animation.frameCount = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
    animation.loopCount = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT));
    animation.background = BackgroundFromWebp(WebPDemuxGetI(demux.get(), WEBP_FF_BACKGROUND_COLOR));
    std::string problem = CheckPictureSize(input, animation.width, animation.height);
    if (!problem.empty()) {
        return problem;
    }
    if (animation.frameCount == 0) {
        return "invalid WebP: an animation without frames";
    }
    if (int64_t{animation.width} * animation.height * animation.frameCount > input.maxPixels) {
        return "too large: " + std::to_string(animation.frameCount) + " frames of " + std::to_string(animation.width) +
               " x " + std::to_string(animation.height) + " pixels, over the limit of " +
               std::to_string(input.maxPixels) + " pixels (--max-pixels)";
    }
    std::vector<CodedFrame> coded;
    if (!AnimationFrames(file, coded)) {
        return "invalid WebP: frame " + std::to_string(coded.size() + 1) + " cannot be read";
    }
    if (static_cast<int64_t>(coded.size()) != animation.frameCount) {
        return "invalid or truncated WebP animation";
    }
    for (const CodedFrame& frame : coded) {
        animation.lossy = animation.lossy || frame.lossy;
    }
    // The last frame is handed over on the canvas itself; before it, the
    // frame handed over is also the scratch a blended frame is decoded into.
    Image canvas;
    Image handed;
    std::vector<uint8_t> scratch;
    if (!AllocateImage(canvas, animation.width, animation.height, PixelKind::Rgba) ||
        (animation.frameCount > 1 && !AllocateImage(handed, animation.width, animation.height, PixelKind::Rgba))) {
        return "not enough memory for the picture";
    }
    std::memset(canvas.pixels.data(), 0, canvas.pixels.size);
    canvas.format = ImageFormat::Webp;
    canvas.metadata.lossy = animation.lossy;
    handed.format = ImageFormat::Webp;
    handed.metadata.lossy = animation.lossy;
    // A frame is blended only over what an earlier frame left: libwebp's
    // decoder draws a frame that follows a cleared canvas (its key frames)
    // as it is, and rounds a blend over transparent pixels otherwise.
    bool keyFrame = true;
    FrameArea cleared;
    for (int64_t index = 0; index < animation.frameCount; ++index) {
        const CodedFrame& frame = coded[size_t(index)];
        const FrameInfo info{index, frame.duration, frame.disposeToBackground ? Disposal::Background : Disposal::Keep,
                             -1};
        const bool last = index + 1 == animation.frameCount;
        const bool replaces = !frame.has_alpha || !frame.blends;
        keyFrame = keyFrame || (replaces && frame.x_offset == 0 && frame.y_offset == 0 &&
                                frame.width == animation.width && frame.height == animation.height);
        const bool blend = !replaces && !keyFrame;
        if (blend && handed.pixels.empty()) {
            scratch.resize(4 * size_t(frame.width) * size_t(frame.height));
        }
        if (!DrawFrame(frame, blend, cleared, canvas, handed.pixels.empty() ? scratch.data() : handed.pixels.data())) {
            return "invalid or truncated WebP data in frame " + std::to_string(index + 1);
        }
        if (last) {
            return handler(animation, canvas, info);
        }
        std::memcpy(handed.pixels.data(), canvas.pixels.data(), canvas.pixels.size);
        const bool whole = frame.width == animation.width && frame.height == animation.height;
        cleared = FrameArea{};
        if (frame.disposeToBackground) {
            cleared =
                FrameArea{frame.x_offset, frame.y_offset, frame.x_offset + frame.width, frame.y_offset + frame.height};
            for (int y = frame.y_offset; y < frame.y_offset + frame.height; ++y) {
                std::memset(PictureRow(canvas, y) + 4 * size_t(frame.x_offset), 0, 4 * size_t(frame.width));
            }
        }
        // Clearing a key frame, or a whole one, leaves the canvas clear.
        keyFrame = frame.disposeToBackground && (keyFrame || whole);
        problem = handler(animation, handed, info);
        if (!problem.empty()) {
            return problem;
        }
    }
    return "";
}

void PutLittle(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void PutChunk(std::vector<uint8_t>& out, const char* tag, const std::vector<uint8_t>& body)
{
    out.insert(out.end(), tag, tag + 4);
    PutLittle(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) {
        out.push_back(0);
    }
}

// libwebp's encoder joins alike consecutive frames into one, and writes an
// animation left with one frame as a still file, without its loop count or
// time. Such a file is written again as an animation of that one frame, shown
// for the whole time; any other is left empty, to be written as it is.
std::vector<uint8_t> AsOneFrameAnimation(const WebPData& encoded, int width, int height,
                                         const WebPMuxAnimParams& parameters, int durationMs)
{
    std::vector<uint8_t> picture;  // the ALPH, VP8 and VP8L chunks, whole
    bool alpha = false;
    for (size_t at = 12; at + 8 <= encoded.size;) {
        const uint8_t* chunk = encoded.bytes + at;
        const size_t size = size_t{chunk[4]} | size_t{chunk[5]} << 8 | size_t{chunk[6]} << 16 | size_t{chunk[7]} << 24;
        const size_t whole = 8 + size + (size & 1);
        if (std::memcmp(chunk, "ANIM", 4) == 0 || whole > encoded.size - at) {
            return {};
        }
        const bool lossless = std::memcmp(chunk, "VP8L", 4) == 0;
        if (lossless || std::memcmp(chunk, "VP8 ", 4) == 0 || std::memcmp(chunk, "ALPH", 4) == 0) {
            picture.insert(picture.end(), chunk, chunk + whole);
            alpha = alpha || std::memcmp(chunk, "ALPH", 4) == 0 || (lossless && size >= 5 && (chunk[12] & 0x10) != 0);
        }
        at += whole;
    }
    std::vector<uint8_t> header;  // VP8X: the animation and alpha flags, the canvas
    PutLittle(header, 0x02 | (alpha ? 0x10 : 0), 4);
    PutLittle(header, static_cast<uint32_t>(width - 1), 3);
    PutLittle(header, static_cast<uint32_t>(height - 1), 3);
    std::vector<uint8_t> anim;
    PutLittle(anim, parameters.bgcolor, 4);
    PutLittle(anim, static_cast<uint32_t>(parameters.loop_count), 2);
    std::vector<uint8_t> frame;  // at the corner, the whole canvas, not blended, not disposed
    PutLittle(frame, 0, 6);
    PutLittle(frame, static_cast<uint32_t>(width - 1), 3);
    PutLittle(frame, static_cast<uint32_t>(height - 1), 3);
    PutLittle(frame, static_cast<uint32_t>(std::clamp(durationMs, 0, 0xFFFFFF)), 3);
    frame.push_back(0x02);
    frame.insert(frame.end(), picture.begin(), picture.end());
    std::vector<uint8_t> body{'W', 'E', 'B', 'P'};
    PutChunk(body, "VP8X", header);
    PutChunk(body, "ANIM", anim);
    PutChunk(body, "ANMF", frame);
    std::vector<uint8_t> file{'R', 'I', 'F', 'F'};
    PutLittle(file, static_cast<uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

struct AnimEncoderDeleter {
    void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};

// Frames are given whole; the library finds what changed from one to the
// next and codes only that, choosing each frame's rectangle, disposal and
// blending so that the canvas shows exactly the frames given (lossless).
struct WebpAnimationWriter {
    std::unique_ptr<WebPAnimEncoder, AnimEncoderDeleter> encoder;
    FILE* file = nullptr;
    WebPConfig config;
    int timestamp = 0;
    std::vector<uint8_t> rgba;
    int width = 0;
    int height = 0;
    WebPMuxAnimParams parameters{};
    int64_t frames = 0;

    std::string Add(const Image& frame, const FrameInfo& info)
    {
        size_t rowBytes = 4 * static_cast<size_t>(frame.width);
        const uint8_t* samples = nullptr;
        if (DirectSamples(frame, 4)) {
            samples = PictureRow(frame, 0);
            rowBytes = static_cast<size_t>(PictureRowBytes(frame));
        } else {
            rgba.resize(rowBytes * static_cast<size_t>(frame.height));
            for (int32_t y = 0; y < frame.height; ++y) {
                RowAsRgba8(frame, y, rgba.data() + rowBytes * size_t(y));
            }
            samples = rgba.data();
        }
        WebPPicture picture;
        if (!WebPPictureInit(&picture)) {
            return "WebP encoding failed: library version mismatch";
        }
        picture.use_argb = 1;
        picture.width = frame.width;
        picture.height = frame.height;
        std::string problem;
        if (!WebPPictureImportRGBA(&picture, samples, static_cast<int>(rowBytes)) ||
            !WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config)) {
            problem = std::string("WebP encoding failed: ") + WebPAnimEncoderGetError(encoder.get());
        }
        WebPPictureFree(&picture);
        timestamp += info.durationMs;
        ++frames;
        return problem;
    }

    std::string Finish()
    {
        WebPData assembled;
        WebPDataInit(&assembled);
        std::string problem;
        if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr) ||
            !WebPAnimEncoderAssemble(encoder.get(), &assembled)) {
            problem = std::string("WebP encoding failed: ") + WebPAnimEncoderGetError(encoder.get());
        } else {
            std::vector<uint8_t> animated;
            if (frames > 1) {
                animated = AsOneFrameAnimation(assembled, width, height, parameters, timestamp);
            }
            const uint8_t* bytes = animated.empty() ? assembled.bytes : animated.data();
            const size_t size = animated.empty() ? assembled.size : animated.size();
            if (std::fwrite(bytes, 1, size, file) != size) {
                problem = "write failed";
            }
        }
        WebPDataClear(&assembled);
        return problem;
    }
};

std::string StartWebpAnimation(FILE* file, const AnimationInfo& animation, const WriteOptions& options,
                               AnimationWriter& out)
{
    if (animation.width > WEBP_MAX_DIMENSION || animation.height > WEBP_MAX_DIMENSION) {
        return "too large for a WebP file (at most 16383 pixels on a side)";
    }
    auto writer = std::make_shared<WebpAnimationWriter>();
    writer->file = file;
    WebPAnimEncoderOptions encoding;
    if (!WebPAnimEncoderOptionsInit(&encoding) || !WebPConfigInit(&writer->config)) {
        return "WebP encoding failed: library version mismatch";
    }
    // A GIF that names no loop count is shown once.
    encoding.anim_params.loop_count = animation.loopCount < 0 ? 1 : animation.loopCount;
    encoding.anim_params.bgcolor = BackgroundToWebp(animation.background);
    const bool lossless = options.quality == 0 && !animation.lossy;
    writer->config.lossless = lossless ? 1 : 0;
    // Lossless frames at a lower effort than a still's: the animation
    // encoder codes each whole scattered frame more than once (as a key
    // frame and as a change from the one before); at 25 it took a fifth
    // less time than at 75 for files 0.3 % larger.
    writer->config.quality = lossless
                                 ? kAnimationLosslessEffort
                                 : static_cast<float>(options.quality > 0 ? options.quality : kDefaultLossyQuality);
    writer->config.exact = 1;
    writer->config.thread_level = EncoderThreads(options, 2) > 1 ? 1 : 0;
    writer->width = animation.width;
    writer->height = animation.height;
    writer->parameters = encoding.anim_params;
    writer->encoder.reset(WebPAnimEncoderNew(animation.width, animation.height, &encoding));
    if (writer->encoder == nullptr) {
        return "not enough memory for the picture";
    }
    out.add = [writer](const Image& frame, const FrameInfo& info) { return writer->Add(frame, info); };
    out.finish = [writer] { return writer->Finish(); };
    return "";
}

}  // namespace

const FormatCodec kWebpCodec{ReadWebp, WriteWebp, ReadWebpFrames, StartWebpAnimation};

}  // namespace vl_dren
