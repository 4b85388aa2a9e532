// WebP files through libwebp, lossy and lossless, with or without alpha.
// Written lossless when the picture came from a lossless file (PNG, BMP,
// TIFF, lossless WebP) and --quality does not ask otherwise; lossy at the
// quality otherwise, with the library's other settings at their defaults.
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>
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
        return "animated WebP is not supported";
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

}  // namespace

const FormatCodec kWebpCodec{ReadWebp, WriteWebp};
