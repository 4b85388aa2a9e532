// WebP files through libwebp, lossy and lossless, with or without alpha.
// Written lossless when the picture came from a lossless file (PNG, BMP,
// TIFF, lossless WebP) and --quality does not ask otherwise; lossy at the
// quality otherwise, with the library's other settings at their defaults.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codec.h"

namespace {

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
    config.options.use_threads = 1;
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
    return "";
}

std::string WriteWebp(FILE* file, const Image& image, const WriteOptions& options)
{
    if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
        return "too large for a WebP file (at most 16383 pixels on a side)";
    }
    const bool alpha = HasTranslucentPixels(image);
    const int channels = alpha ? 4 : 3;
    const size_t rowBytes = static_cast<size_t>(image.width) * channels;
    std::vector<uint8_t> pixels(rowBytes * static_cast<size_t>(image.height));
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(image.width));
    for (int32_t y = 0; y < image.height; ++y) {
        RowAsRgba8(image, y, rgba.data());
        uint8_t* row = pixels.data() + rowBytes * static_cast<size_t>(y);
        for (int32_t x = 0; x < image.width; ++x) {
            std::memcpy(row + size_t(x) * channels, rgba.data() + 4 * size_t(x), static_cast<size_t>(channels));
        }
    }
    const int stride = static_cast<int>(rowBytes);
    const bool lossless = options.quality == 0 && !image.metadata.lossy;
    const float quality = static_cast<float>(options.quality > 0 ? options.quality : kDefaultLossyQuality);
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
    config.thread_level = 1;
    picture.use_argb = lossless ? 1 : 0;
    picture.width = image.width;
    picture.height = image.height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool imported = alpha ? WebPPictureImportRGBA(&picture, pixels.data(), stride) != 0
                                : WebPPictureImportRGB(&picture, pixels.data(), stride) != 0;
    std::vector<uint8_t>().swap(pixels);
    std::string problem;
    if (!imported || !WebPEncode(&config, &picture)) {
        problem = "WebP encoding failed (error " + std::to_string(picture.error_code) + ")";
    } else if (std::fwrite(writer.mem, 1, writer.size, file) != writer.size) {
        problem = "write failed";
    }
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    ReportRows(options, image.height, image.height);
    return problem;
}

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
struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// An animation's frames as the library composes them on the canvas; its
// headers (canvas, frame count, each frame's timing, disposal and coding)
// are read and checked first.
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
    std::vector<FrameInfo> frames(static_cast<size_t>(animation.frameCount));
    for (int64_t i = 0; i < animation.frameCount; ++i) {
        WebPIterator frame;
        if (!WebPDemuxGetFrame(demux.get(), static_cast<int>(i + 1), &frame)) {
            return "invalid WebP: frame " + std::to_string(i + 1) + " cannot be read";
        }
        frames[size_t(i)] = {
            i, frame.duration,
            frame.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND ? Disposal::Background : Disposal::Keep, -1};
        WebPBitstreamFeatures coded;
        if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &coded) == VP8_STATUS_OK && coded.format != 2) {
            animation.lossy = true;
        }
        WebPDemuxReleaseIterator(&frame);
    }
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        return "WebP decoding failed: library version mismatch";
    }
    options.color_mode = MODE_RGBA;
    const std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    if (decoder == nullptr) {
        return "invalid or truncated WebP animation";
    }
    Image canvas;
    if (!AllocateImage(canvas, animation.width, animation.height, PixelKind::Rgba)) {
        return "not enough memory for the picture";
    }
    canvas.format = ImageFormat::Webp;
    canvas.metadata.lossy = animation.lossy;
    for (const FrameInfo& frame : frames) {
        uint8_t* pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderHasMoreFrames(decoder.get()) ||
            !WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp)) {
            return "invalid or truncated WebP data in frame " + std::to_string(frame.index + 1);
        }
        std::memcpy(canvas.pixels.data(), pixels, canvas.pixels.size);
        problem = handler(animation, canvas, frame);
        if (!problem.empty()) {
            return problem;
        }
    }
    return "";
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

    std::string Add(const Image& frame, const FrameInfo& info)
    {
        const size_t rowBytes = 4 * static_cast<size_t>(frame.width);
        rgba.resize(rowBytes * static_cast<size_t>(frame.height));
        for (int32_t y = 0; y < frame.height; ++y) {
            RowAsRgba8(frame, y, rgba.data() + rowBytes * size_t(y));
        }
        WebPPicture picture;
        if (!WebPPictureInit(&picture)) {
            return "WebP encoding failed: library version mismatch";
        }
        picture.use_argb = 1;
        picture.width = frame.width;
        picture.height = frame.height;
        std::string problem;
        if (!WebPPictureImportRGBA(&picture, rgba.data(), static_cast<int>(rowBytes)) ||
            !WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config)) {
            problem = std::string("WebP encoding failed: ") + WebPAnimEncoderGetError(encoder.get());
        }
        WebPPictureFree(&picture);
        timestamp += info.durationMs;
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
        } else if (std::fwrite(assembled.bytes, 1, assembled.size, file) != assembled.size) {
            problem = "write failed";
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
    writer->config.quality =
        lossless ? 75 : static_cast<float>(options.quality > 0 ? options.quality : kDefaultLossyQuality);
    writer->config.exact = 1;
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
