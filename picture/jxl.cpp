// JPEG XL files through libjxl: grey or colour, with or without alpha, 8 or
// 16-bit samples (other depths as 16), turned as the file's orientation says
// so that the pass walks the picture as it is shown. A file coded in its
// original colour space, as lossless ones are, is written lossless, unless
// it carries a JPEG, which is written lossy at that JPEG's quality; any
// other is lossy and written at --quality, or at the default quality (the
// format records no quality), through cjxl's mapping of quality to
// distance. The ICC profile, EXIF and XMP are kept.
#include <any>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codec.h"
#include "codec_libraries.h"
#include "system_calls.h"
#include "exif.h"
#include "jpeg_quality.h"

namespace vl_dren {

namespace {

struct DecoderFreer {
    void operator()(JxlDecoder* decoder) const { Jxl().JxlDecoderDestroy(decoder); }
};
struct EncoderFreer {
    void operator()(JxlEncoder* encoder) const { Jxl().JxlEncoderDestroy(encoder); }
};
struct RunnerFreer {
    void operator()(void* runner) const { Jxl().JxlThreadParallelRunnerDestroy(runner); }
};
using ParallelRunner = std::unique_ptr<void, RunnerFreer>;

// Whether the picture was coded in its original colour space (lossless) or
// in the format's own (lossy), for the writer of a JPEG XL made from it, and
// the quality of the JPEG a file carries (0: none).
struct JxlRecord {
    bool lossless = false;
    int jpegQuality = 0;
};

// None where no thread is to be had (a process limit): the codec then runs
// on the calling thread, with the same bytes.
ParallelRunner MakeRunner()
{
    const JxlLibrary& jxl = Jxl();
    if (!ThreadCanStart()) {
        return nullptr;
    }
    return ParallelRunner(
        jxl.JxlThreadParallelRunnerCreate(nullptr, jxl.JxlThreadParallelRunnerDefaultNumWorkerThreads()));
}

// A metadata box read in pieces into a buffer that grows.
struct BoxReader {
    std::vector<uint8_t>* target = nullptr;
    std::vector<uint8_t> buffer;

    void Start(JxlDecoder* decoder, std::vector<uint8_t>& into)
    {
        target = &into;
        buffer.resize(1 << 16);
        Jxl().JxlDecoderSetBoxBuffer(decoder, buffer.data(), buffer.size());
    }

    void Grow(JxlDecoder* decoder)
    {
        const size_t used = buffer.size() - Jxl().JxlDecoderReleaseBoxBuffer(decoder);
        buffer.resize(buffer.size() * 2);
        Jxl().JxlDecoderSetBoxBuffer(decoder, buffer.data() + used, buffer.size() - used);
    }

    void Finish(JxlDecoder* decoder)
    {
        if (target == nullptr) {
            return;
        }
        buffer.resize(buffer.size() - Jxl().JxlDecoderReleaseBoxBuffer(decoder));
        *target = std::move(buffer);
        target = nullptr;
    }
};

// The quality of the JPEG a file carries, told from the first tables of the
// JPEG libjxl rebuilds from it (0 when it gives none). libjxl writes the
// rebuilt file only once it has decoded the coefficients, and its tables come
// before the scans, so the rebuilding stops once they are in.
int CarriedJpegQuality(const std::vector<uint8_t>& file)
{
    const JxlLibrary& jxl = Jxl();
    const std::unique_ptr<JxlDecoder, DecoderFreer> decoder(jxl.JxlDecoderCreate(nullptr));
    const ParallelRunner runner = MakeRunner();
    if (decoder == nullptr ||
        jxl.JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        (runner != nullptr && jxl.JxlDecoderSetParallelRunner(decoder.get(), jxl.JxlThreadParallelRunner,
                                                              runner.get()) != JXL_DEC_SUCCESS) ||
        jxl.JxlDecoderSetInput(decoder.get(), file.data(), file.size()) != JXL_DEC_SUCCESS) {
        return 0;
    }
    jxl.JxlDecoderCloseInput(decoder.get());
    std::vector<uint8_t> jpeg(1 << 16);
    size_t used = 0;
    while (true) {
        const JxlDecoderStatus status = jxl.JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_JPEG_RECONSTRUCTION) {
            jxl.JxlDecoderSetJPEGBuffer(decoder.get(), jpeg.data(), jpeg.size());
            continue;
        }
        if (status != JXL_DEC_JPEG_NEED_MORE_OUTPUT && status != JXL_DEC_FULL_IMAGE) {
            return 0;
        }
        used = jpeg.size() - jxl.JxlDecoderReleaseJPEGBuffer(decoder.get());
        int width = 0;
        int height = 0;
        int quality = 0;
        JpegSizeAndQuality(jpeg.data(), used, width, height, quality);
        if (quality > 0 || status == JXL_DEC_FULL_IMAGE || jpeg.size() >= file.size() + (1 << 20)) {
            return quality;
        }
        jpeg.resize(jpeg.size() * 2);
        jxl.JxlDecoderSetJPEGBuffer(decoder.get(), jpeg.data() + used, jpeg.size() - used);
    }
}

std::string ReadJxl(ImageInput& input, Image& image)
{
    const JxlLibrary& jxl = Jxl();
    if (!jxl.problem.empty()) {
        return "cannot read JPEG XL: " + jxl.problem;
    }
    const StandardErrorSilenced quiet;  // libjxl prints its complaints there
    std::vector<uint8_t> file;
    if (!ReadWholeInput(input, file)) {
        return "truncated: the JPEG XL data ends early";
    }
    const std::unique_ptr<JxlDecoder, DecoderFreer> decoder(jxl.JxlDecoderCreate(nullptr));
    const ParallelRunner runner = MakeRunner();
    if (decoder == nullptr ||
        jxl.JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE |
                                                         JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
        (runner != nullptr && jxl.JxlDecoderSetParallelRunner(decoder.get(), jxl.JxlThreadParallelRunner,
                                                              runner.get()) != JXL_DEC_SUCCESS) ||
        jxl.JxlDecoderSetDecompressBoxes(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        jxl.JxlDecoderSetUnpremultiplyAlpha(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        jxl.JxlDecoderSetInput(decoder.get(), file.data(), file.size()) != JXL_DEC_SUCCESS) {
        return "not enough memory for the picture";
    }
    jxl.JxlDecoderCloseInput(decoder.get());
    JxlBasicInfo info{};
    JxlPixelFormat format{};
    std::vector<uint8_t> exifBox;
    BoxReader box;
    bool decoded = false;
    bool carriesJpeg = false;
    while (true) {
        const JxlDecoderStatus status = jxl.JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_ERROR) {
            return "invalid or damaged JPEG XL data";
        }
        if (status == JXL_DEC_NEED_MORE_INPUT) {
            return "truncated: the JPEG XL data ends early";
        }
        if (status == JXL_DEC_SUCCESS) {
            box.Finish(decoder.get());
            break;
        }
        if (status == JXL_DEC_BASIC_INFO) {
            if (jxl.JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) {
                return "invalid JPEG XL header";
            }
            if (info.have_animation) {
                return "an animated JPEG XL is not supported (animations are scattered from GIF and WebP)";
            }
            // The size as shown, after any turn, checked before anything is decoded.
            const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
            const std::string problem =
                CheckPictureSize(input, turned ? info.ysize : info.xsize, turned ? info.xsize : info.ysize);
            if (!problem.empty()) {
                return problem;
            }
            const bool grey = info.num_color_channels == 1;
            const bool alpha = info.alpha_bits > 0;
            const bool wide = info.bits_per_sample > 8;
            format = {static_cast<uint32_t>((grey ? 1 : 3) + (alpha ? 1 : 0)), wide ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                      JXL_BIG_ENDIAN, 0};
            const PixelKind kind =
                grey ? (alpha ? PixelKind::GreyAlpha : PixelKind::Grey) : (alpha ? PixelKind::Rgba : PixelKind::Rgb);
            if (!AllocateImage(image, static_cast<int32_t>(turned ? info.ysize : info.xsize),
                               static_cast<int32_t>(turned ? info.xsize : info.ysize), kind, wide ? 16 : 8)) {
                return "not enough memory for the picture";
            }
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            // A profile the format names (sRGB and the like) is no ICC
            // profile of the file's: none is kept for sRGB.
            JxlColorEncoding encoding{};
            JxlColorEncoding srgb{};
            jxl.JxlColorEncodingSetToSRGB(&srgb, info.num_color_channels == 1 ? JXL_TRUE : JXL_FALSE);
            const bool named =
                jxl.JxlDecoderGetColorAsEncodedProfile(decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                                       &encoding) == JXL_DEC_SUCCESS;
            // Grey has no primaries; the field is left as it was.
            const bool grey = info.num_color_channels == 1;
            const bool isSrgb =
                named && encoding.color_space == srgb.color_space && encoding.white_point == srgb.white_point &&
                (grey || encoding.primaries == srgb.primaries) && encoding.transfer_function == srgb.transfer_function;
            // A lossy picture whose profile the format cannot name comes in
            // linear light unless asked otherwise, which the file's profile
            // does not describe and 8 bits cannot hold without crushing the
            // shadows: it is asked for with sRGB's curve over P3's primaries
            // (as wide as a phone's photographs), and the profile kept is
            // the one of the pixels given.
            JxlColorProfileTarget target = JXL_COLOR_PROFILE_TARGET_ORIGINAL;
            if (!named && !info.uses_original_profile) {
                JxlColorEncoding given = srgb;
                if (!grey) {
                    given.primaries = JXL_PRIMARIES_P3;
                }
                if (jxl.JxlDecoderSetPreferredColorProfile(decoder.get(), &given) != JXL_DEC_SUCCESS) {
                    return "invalid JPEG XL colour data";
                }
                target = JXL_COLOR_PROFILE_TARGET_DATA;
            }
            size_t size = 0;
            if (!isSrgb && jxl.JxlDecoderGetICCProfileSize(decoder.get(), nullptr, target, &size) == JXL_DEC_SUCCESS &&
                size > 0) {
                image.metadata.iccProfile.resize(size);
                if (jxl.JxlDecoderGetColorAsICCProfile(decoder.get(), nullptr, target, image.metadata.iccProfile.data(),
                                                       size) != JXL_DEC_SUCCESS) {
                    image.metadata.iccProfile.clear();
                }
            }
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t size = 0;
            if (jxl.JxlDecoderImageOutBufferSize(decoder.get(), &format, &size) != JXL_DEC_SUCCESS ||
                size != image.pixels.size ||
                jxl.JxlDecoderSetImageOutBuffer(decoder.get(), &format, image.pixels.data(), size) != JXL_DEC_SUCCESS) {
                return "invalid JPEG XL data: its picture is not of the size it declares";
            }
        } else if (status == JXL_DEC_FULL_IMAGE) {
            decoded = true;
        } else if (status == JXL_DEC_BOX) {
            box.Finish(decoder.get());
            JxlBoxType type;
            if (jxl.JxlDecoderGetBoxType(decoder.get(), type, JXL_TRUE) == JXL_DEC_SUCCESS) {
                carriesJpeg = carriesJpeg || std::memcmp(type, "jbrd", 4) == 0;
                if (std::memcmp(type, "Exif", 4) == 0) {
                    box.Start(decoder.get(), exifBox);
                } else if (std::memcmp(type, "xml ", 4) == 0) {
                    box.Start(decoder.get(), image.metadata.xmp);
                }
            }
        } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            box.Grow(decoder.get());
        }
    }
    if (!decoded) {
        return "truncated: the JPEG XL data ends before its picture";
    }
    // The EXIF box starts with the offset of its TIFF header.
    if (exifBox.size() > 4) {
        const uint32_t offset = static_cast<uint32_t>(exifBox[0]) << 24 | static_cast<uint32_t>(exifBox[1]) << 16 |
                                static_cast<uint32_t>(exifBox[2]) << 8 | exifBox[3];
        if (offset < exifBox.size() - 4) {
            image.metadata.exif.assign(exifBox.begin() + 4 + offset, exifBox.end());
            UprightExif(image.metadata.exif, info.orientation);
        }
    }
    // A JPEG carried whole is written at its own quality: kept lossless, its
    // scattered picture would take many times the JPEG's size.
    const int jpegQuality = carriesJpeg ? CarriedJpegQuality(file) : 0;
    image.metadata.lossy = !info.uses_original_profile || jpegQuality > 0;
    image.metadata.formatRecord = JxlRecord{info.uses_original_profile != 0 && jpegQuality == 0, jpegQuality};
    return "";
}

// libjxl's default effort (7) spends its time on searches that find
// little in a scattered picture: on a 2000 x 1500 photograph scattered,
// effort 3 took 0.33 s against 9.3 s for a file 4 % larger.
constexpr int64_t kLosslessEffort = 3;

// cjxl's mapping of a quality from 1 to 100 to a distance (1.0 at 90).
float DistanceOfQuality(int quality)
{
    return quality >= 30 ? 0.1f + static_cast<float>(100 - quality) * 0.09f
                         : 6.4f + std::pow(2.5f, static_cast<float>(30 - quality) / 5.0f) / 6.25f;
}

std::string WriteJxl(FILE* file, const Image& image, const WriteOptions& options)
{
    const JxlLibrary& jxl = Jxl();
    if (!jxl.problem.empty()) {
        return "cannot write JPEG XL: " + jxl.problem;
    }
    const StandardErrorSilenced quiet;  // libjxl prints its complaints there
    const JxlRecord* record = std::any_cast<JxlRecord>(&image.metadata.formatRecord);
    const bool lossless = options.quality == 0 && (record != nullptr ? record->lossless : !image.metadata.lossy);
    const std::unique_ptr<JxlEncoder, EncoderFreer> encoder(jxl.JxlEncoderCreate(nullptr));
    const ParallelRunner runner = MakeRunner();
    if (encoder == nullptr ||
        (runner != nullptr && jxl.JxlEncoderSetParallelRunner(encoder.get(), jxl.JxlThreadParallelRunner,
                                                              runner.get()) != JXL_ENC_SUCCESS)) {
        return "not enough memory for the picture";
    }
    const bool grey = IsGrey(image);
    const bool alpha = HasAlpha(image);
    // Grey, colour and their alpha at their own depth; palettes and the
    // 24-bit block as 8-bit colour.
    const bool own = image.kind != PixelKind::Palette && image.kind != PixelKind::Bgr8;
    const bool wide = own && image.bitDepth == 16;
    const uint32_t channels = static_cast<uint32_t>((grey ? 1 : 3) + (alpha ? 1 : 0));
    JxlBasicInfo info;
    jxl.JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<uint32_t>(image.width);
    info.ysize = static_cast<uint32_t>(image.height);
    info.bits_per_sample = wide ? 16 : 8;
    info.num_color_channels = grey ? 1 : 3;
    info.num_extra_channels = alpha ? 1 : 0;
    info.alpha_bits = alpha ? info.bits_per_sample : 0;
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    if (jxl.JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS) {
        return "too large for a JPEG XL file";
    }
    const Metadata& metadata = image.metadata;
    if (!metadata.iccProfile.empty()) {
        // libjxl parses the profile, and tells of one it cannot on the
        // standard error; a profile not even shaped as one is refused first.
        const std::vector<uint8_t>& icc = metadata.iccProfile;
        const bool shaped =
            icc.size() >= 132 && std::memcmp(icc.data() + 36, "acsp", 4) == 0 &&
            (uint32_t{icc[0]} << 24 | uint32_t{icc[1]} << 16 | uint32_t{icc[2]} << 8 | icc[3]) == icc.size();
        if (!shaped || jxl.JxlEncoderSetICCProfile(encoder.get(), icc.data(), icc.size()) != JXL_ENC_SUCCESS) {
            return "JPEG XL cannot keep the picture's ICC profile, which is not one libjxl reads";
        }
    } else {
        JxlColorEncoding colour;
        jxl.JxlColorEncodingSetToSRGB(&colour, grey ? JXL_TRUE : JXL_FALSE);
        jxl.JxlEncoderSetColorEncoding(encoder.get(), &colour);
    }
    if (!metadata.exif.empty() || !metadata.xmp.empty()) {
        jxl.JxlEncoderUseBoxes(encoder.get());
        if (!metadata.exif.empty()) {
            std::vector<uint8_t> exif(4, 0);  // the TIFF header follows at once
            exif.insert(exif.end(), metadata.exif.begin(), metadata.exif.end());
            jxl.JxlEncoderAddBox(encoder.get(), "Exif", exif.data(), exif.size(), JXL_FALSE);
        }
        if (!metadata.xmp.empty()) {
            jxl.JxlEncoderAddBox(encoder.get(), "xml ", metadata.xmp.data(), metadata.xmp.size(), JXL_FALSE);
        }
        jxl.JxlEncoderCloseBoxes(encoder.get());
    }
    JxlEncoderFrameSettings* settings = jxl.JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    if (lossless) {
        jxl.JxlEncoderSetFrameLossless(settings, JXL_TRUE);
        jxl.JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, kLosslessEffort);
    } else {
        const int quality = options.quality > 0                            ? options.quality
                            : record != nullptr && record->jpegQuality > 0 ? record->jpegQuality
                                                                           : kDefaultLossyQuality;
        jxl.JxlEncoderSetFrameDistance(settings, DistanceOfQuality(quality));
    }
    // The pixels in the encoder's layout: the picture's own rows where they
    // are already so, otherwise 8-bit rows made from each.
    const JxlPixelFormat format{channels, wide ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_BIG_ENDIAN, 0};
    std::vector<uint8_t> converted;
    const uint8_t* pixels = image.pixels.data();
    size_t size = image.pixels.size;
    if (!own || image.bitDepth < 8) {
        const size_t rowBytes = size_t(image.width) * channels;
        converted.resize(rowBytes * size_t(image.height));
        std::vector<uint8_t> rgba(4 * static_cast<size_t>(image.width));
        for (int32_t y = 0; y < image.height; ++y) {
            RowAsRgba8(image, y, rgba.data());
            uint8_t* row = converted.data() + rowBytes * size_t(y);
            for (size_t x = 0; x < size_t(image.width); ++x) {
                if (grey) {
                    row[channels * x] = rgba[4 * x];
                    if (alpha) {
                        row[channels * x + 1] = rgba[4 * x + 3];
                    }
                } else {
                    std::memcpy(row + channels * x, rgba.data() + 4 * x, channels);
                }
            }
        }
        pixels = converted.data();
        size = converted.size();
    }
    if (jxl.JxlEncoderAddImageFrame(settings, &format, pixels, size) != JXL_ENC_SUCCESS) {
        return "JPEG XL encoding failed";
    }
    jxl.JxlEncoderCloseInput(encoder.get());
    std::vector<uint8_t> out(1 << 16);
    size_t written = 0;
    while (true) {
        uint8_t* next = out.data() + written;
        size_t available = out.size() - written;
        const JxlEncoderStatus status = jxl.JxlEncoderProcessOutput(encoder.get(), &next, &available);
        written = static_cast<size_t>(next - out.data());
        if (status == JXL_ENC_SUCCESS) {
            break;
        }
        if (status != JXL_ENC_NEED_MORE_OUTPUT) {
            return "JPEG XL encoding failed";
        }
        out.resize(out.size() * 2);
    }
    ReportRows(options, image.height, image.height);
    return std::fwrite(out.data(), 1, written, file) == written ? "" : "write failed";
}

}  // namespace

const FormatCodec kJxlCodec{ReadJxl, WriteJxl, nullptr, nullptr, false, KeepsEverySample};

}  // namespace vl_dren
