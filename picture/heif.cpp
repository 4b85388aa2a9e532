// HEIC and AVIF files through libheif: the primary picture, decoded to 8-bit
// RGB or RGBA with the file's rotation and mirror boxes applied, so that the
// pass walks the picture as it is shown, as it does a JPEG's EXIF
// orientation. Both formats are lossy as phones and the web write them, so
// they are written lossy at --quality, else at the quality a HEIF input's
// coded quantiser tells, else at the default quality. The ICC profile, the
// nclx colour, the chroma sampling where it is full, EXIF (its orientation
// set to 1, since the pixels are now as shown) and XMP are kept.
#include <algorithm>
#include <any>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec.h"
#include "codec_libraries.h"
#include "exif.h"
#include "coded_quantiser.h"
#include "heif_boxes.h"

namespace vl_dren {

namespace {

constexpr char kHevcPreset[] = "fast";
constexpr int kAv1Speed = 8;

struct ContextFreer {
    void operator()(heif_context* context) const { Heif().heif_context_free(context); }
};
struct HandleFreer {
    void operator()(heif_image_handle* handle) const { Heif().heif_image_handle_release(handle); }
};
struct ImageFreer {
    void operator()(heif_image* image) const { Heif().heif_image_release(image); }
};
struct DecodingOptionsFreer {
    void operator()(heif_decoding_options* options) const { Heif().heif_decoding_options_free(options); }
};
struct EncoderFreer {
    void operator()(heif_encoder* encoder) const { Heif().heif_encoder_release(encoder); }
};
struct EncodingOptionsFreer {
    void operator()(heif_encoding_options* options) const { Heif().heif_encoding_options_free(options); }
};
using HeifContext = std::unique_ptr<heif_context, ContextFreer>;
using HeifHandle = std::unique_ptr<heif_image_handle, HandleFreer>;
using HeifImage = std::unique_ptr<heif_image, ImageFreer>;

// What a HEIF file read keeps for a HEIF file written from it: its colour
// signalling (primaries, transfer, matrix and range), whether its chroma
// was sampled in full, the quality it was coded at (0: not known), and the
// longer side of its thumbnail, which is made anew from the picture written
// (0: it had none).
struct HeifRecord {
    bool hasNclx = false;
    heif_color_profile_nclx nclx{};
    bool fullChroma = false;
    int quality = 0;
    int thumbnailSide = 0;
};

// The quantiser libheif's encoders code a picture with at a quality, as
// measured over qualities 1 to 100: x265's slice QP is (94 - quality) / 2,
// 0 from 94 up; aom's base_q_idx is four times a quantiser of 0 to 63 that
// falls evenly with the quality (255 at its top).
int QuantiserOfQuality(bool av1, int quality)
{
    if (!av1) {
        return std::max(0, (94 - quality) / 2);
    }
    const int quantiser = ((100 - quality) * 63 + 50) / 100;
    return quantiser == 63 ? 255 : 4 * quantiser;
}

// The quality a HEIF file was coded at, were it made by these encoders: the
// highest whose quantiser is nearest the one its first coded picture has.
// 0 when that cannot be read.
int EstimateQuality(const std::vector<uint8_t>& file)
{
    CodedPicture coded;
    if (!FirstCodedPicture(file.data(), file.size(), 1 << 16, coded)) {
        return 0;
    }
    const bool av1 = coded.type == "av01";
    const int quantiser =
        av1 ? Av1BaseQIndex(coded.config.data(), coded.config.size(), coded.head.data(), coded.head.size())
            : HevcSliceQp(coded.config.data(), coded.config.size(), coded.head.data(), coded.head.size());
    if (quantiser < 0) {
        return 0;
    }
    int best = 100;
    for (int quality = 100; quality >= 1; --quality) {
        if (std::abs(QuantiserOfQuality(av1, quality) - quantiser) <
            std::abs(QuantiserOfQuality(av1, best) - quantiser)) {
            best = quality;
        }
    }
    return best;
}

// Whether the coded picture's chroma is sampled in full (4:4:4), from the
// first decoder configuration box of the file: an HEVC one names its chroma
// format in its 17th byte, an AV1 one its subsampling in its third.
bool FullChroma(const std::vector<uint8_t>& file)
{
    for (size_t at = 4; at + 24 <= file.size(); ++at) {
        const bool hevc = std::memcmp(file.data() + at, "hvcC", 4) == 0;
        const bool av1 = std::memcmp(file.data() + at, "av1C", 4) == 0;
        if (!hevc && !av1) {
            continue;
        }
        const uint32_t size =
            uint32_t{file[at - 4]} << 24 | uint32_t{file[at - 3]} << 16 | uint32_t{file[at - 2]} << 8 | file[at - 1];
        if (size < (hevc ? 31u : 12u) || size > file.size() - (at - 4)) {
            continue;
        }
        const uint8_t* body = file.data() + at + 4;
        return hevc ? (body[16] & 3) == 3 : (body[2] & 0x0c) == 0;
    }
    return false;
}

int ThumbnailSide(const heif_image_handle* handle)
{
    const HeifLibrary& heif = Heif();
    heif_item_id id = 0;
    heif_image_handle* thumbnail = nullptr;
    if (heif.heif_image_handle_get_number_of_thumbnails(handle) <= 0 ||
        heif.heif_image_handle_get_list_of_thumbnail_IDs(handle, &id, 1) != 1 ||
        heif.heif_image_handle_get_thumbnail(handle, id, &thumbnail).code != heif_error_Ok) {
        return 0;
    }
    const HeifHandle held(thumbnail);
    return std::max(heif.heif_image_handle_get_width(thumbnail), heif.heif_image_handle_get_height(thumbnail));
}

const char* KindName(ImageFormat format)
{
    return format == ImageFormat::Avif ? "AVIF" : "HEIC";
}

std::string HeifProblem(const char* what, const heif_error& error)
{
    if (error.code == heif_error_Memory_allocation_error) {
        return "not enough memory for the picture";
    }
    // The library's own words, as one short printable line.
    std::string message;
    for (const char* c = error.message != nullptr ? error.message : ""; *c != 0 && message.size() < 100; ++c) {
        message += *c >= ' ' && *c <= '~' ? *c : ' ';
    }
    return std::string(what) + (message.empty() ? "" : ": " + message);
}

// The metadata blocks of one kind ("Exif", or "mime" of a content type).
std::vector<std::vector<uint8_t>> MetadataBlocks(const heif_image_handle* handle, const char* kind,
                                                 const char* contentType)
{
    const HeifLibrary& heif = Heif();
    std::vector<std::vector<uint8_t>> blocks;
    const int count = heif.heif_image_handle_get_number_of_metadata_blocks(handle, kind);
    if (count <= 0) {
        return blocks;
    }
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    heif.heif_image_handle_get_list_of_metadata_block_IDs(handle, kind, ids.data(), count);
    for (heif_item_id id : ids) {
        if (contentType != nullptr &&
            std::strcmp(heif.heif_image_handle_get_metadata_content_type(handle, id), contentType) != 0) {
            continue;
        }
        std::vector<uint8_t> block(heif.heif_image_handle_get_metadata_size(handle, id));
        if (heif.heif_image_handle_get_metadata(handle, id, block.data()).code == heif_error_Ok) {
            blocks.push_back(std::move(block));
        }
    }
    return blocks;
}

void ReadMetadata(const heif_image_handle* handle, Metadata& metadata)
{
    const HeifLibrary& heif = Heif();
    for (std::vector<uint8_t>& block : MetadataBlocks(handle, "Exif", nullptr)) {
        // A 4-byte offset to the TIFF header comes first.
        if (block.size() < 4) {
            continue;
        }
        const uint32_t offset = static_cast<uint32_t>(block[0]) << 24 | static_cast<uint32_t>(block[1]) << 16 |
                                static_cast<uint32_t>(block[2]) << 8 | block[3];
        if (offset < block.size() - 4) {
            metadata.exif.assign(block.begin() + 4 + offset, block.end());
            UprightExif(metadata.exif, 1);  // the boxes, not EXIF, turn a HEIF picture
            break;
        }
    }
    for (std::vector<uint8_t>& block : MetadataBlocks(handle, "mime", "application/rdf+xml")) {
        metadata.xmp = std::move(block);
        break;
    }
    const size_t profileSize = heif.heif_image_handle_get_raw_color_profile_size(handle);
    if (profileSize > 0) {
        metadata.iccProfile.resize(profileSize);
        if (heif.heif_image_handle_get_raw_color_profile(handle, metadata.iccProfile.data()).code != heif_error_Ok) {
            metadata.iccProfile.clear();
        }
    }
}

std::string ReadHeif(ImageInput& input, Image& image)
{
    const HeifLibrary& heif = Heif();
    if (!heif.problem.empty()) {
        return std::string("cannot read ") + KindName(image.format) + ": " + heif.problem;
    }
    std::vector<uint8_t> file;
    if (!ReadWholeInput(input, file)) {
        return std::string("truncated: the ") + KindName(image.format) + " data ends early";
    }
    // A file of the brand any still picture may have ("mif1") is AVIF when
    // it says it holds AV1.
    const int size = static_cast<int>(std::min<size_t>(file.size(), 1 << 20));
    if (heif.heif_main_brand(file.data(), size) == heif_mif1 &&
        heif.heif_has_compatible_brand(file.data(), size, "avif") == 1) {
        image.format = ImageFormat::Avif;
    }
    const char* kind = KindName(image.format);
    // libheif sizes a grid's or overlay's canvas from what its data declares
    // and allocates it whole: each is held to the limits first, and so is
    // all it decodes on the way to the picture.
    DerivedPictures derived;
    std::string problem = ReadDerivedPictures(file.data(), file.size(), derived);
    if (!problem.empty()) {
        return std::string("invalid ") + kind + " file: " + problem;
    }
    for (const DeclaredCanvas& canvas : derived.canvases) {
        problem = canvas.width == 0 || canvas.height == 0
                      ? std::string("invalid ") + kind + " file: a derived picture of no pixels"
                      : CheckPictureSize(input, canvas.width, canvas.height);
        if (!problem.empty()) {
            return problem;
        }
    }
    if (derived.decodedPixels > input.maxPixels) {
        return "too large: its tiles and grids decode " + std::to_string(derived.decodedPixels) +
               " pixels, over the limit of " + std::to_string(input.maxPixels) + " pixels (--max-pixels)";
    }
    HeifContext context(heif.heif_context_alloc());
    if (context == nullptr) {
        return "not enough memory for the picture";
    }
    heif_error error =
        heif.heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr);
    if (error.code != heif_error_Ok) {
        return HeifProblem((std::string("invalid ") + kind + " file").c_str(), error);
    }
    heif_image_handle* primary = nullptr;
    error = heif.heif_context_get_primary_image_handle(context.get(), &primary);
    const HeifHandle handle(primary);
    if (error.code != heif_error_Ok) {
        return HeifProblem((std::string("invalid ") + kind + " file: no primary picture").c_str(), error);
    }
    // The size as shown, after any turn, checked before anything is decoded.
    const int width = heif.heif_image_handle_get_width(handle.get());
    const int height = heif.heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) {
        return std::string("invalid ") + kind + " file: a picture of no pixels";
    }
    problem = CheckPictureSize(input, width, height);
    if (!problem.empty()) {
        return problem;
    }
    const bool alpha = heif.heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const std::unique_ptr<heif_decoding_options, DecodingOptionsFreer> options(heif.heif_decoding_options_alloc());
    heif_image* decodedImage = nullptr;
    error = heif.heif_decode_image(handle.get(), &decodedImage, heif_colorspace_RGB,
                                   alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    const HeifImage decoded(decodedImage);
    if (error.code != heif_error_Ok) {
        return HeifProblem((std::string("invalid or damaged ") + kind + " data").c_str(), error);
    }
    const int shownWidth = heif.heif_image_get_primary_width(decoded.get());
    const int shownHeight = heif.heif_image_get_primary_height(decoded.get());
    int stride = 0;
    const uint8_t* plane = heif.heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr || shownWidth != width || shownHeight != height) {
        return std::string("invalid ") + kind + " file: its decoded picture is not of the size it declares";
    }
    if (!AllocateImage(image, width, height, alpha ? PixelKind::Rgba : PixelKind::Rgb)) {
        return "not enough memory for the picture";
    }
    const size_t rowBytes = static_cast<size_t>(PictureRowBytes(image));
    for (int y = 0; y < height; ++y) {
        std::memcpy(PictureRow(image, y), plane + static_cast<size_t>(stride) * static_cast<size_t>(y), rowBytes);
    }
    ReadMetadata(handle.get(), image.metadata);
    image.metadata.lossy = true;
    HeifRecord record;
    heif_color_profile_nclx* nclx = nullptr;
    // libheif may hand over a profile with an error; it is freed either way.
    record.hasNclx =
        heif.heif_image_handle_get_nclx_color_profile(handle.get(), &nclx).code == heif_error_Ok && nclx != nullptr;
    if (nclx != nullptr) {
        record.nclx = *nclx;
        heif.heif_nclx_color_profile_free(nclx);
    }
    record.fullChroma = FullChroma(file);
    record.quality = EstimateQuality(file);
    record.thumbnailSide = ThumbnailSide(handle.get());
    image.metadata.formatRecord = record;
    return "";
}

heif_error WriteToFile(heif_context*, const void* data, size_t size, void* file)
{
    const bool written = std::fwrite(data, 1, size, static_cast<FILE*>(file)) == size;
    return {written ? heif_error_Ok : heif_error_Encoding_error, heif_suberror_Unspecified,
            written ? "" : "write failed"};
}

std::string WriteHeif(FILE* file, const Image& image, const WriteOptions& options, ImageFormat format)
{
    const char* kind = KindName(format);
    const HeifLibrary& heif = Heif();
    if (!heif.problem.empty()) {
        return std::string("cannot write ") + kind + ": " + heif.problem;
    }
    HeifContext context(heif.heif_context_alloc());
    if (context == nullptr) {
        return "not enough memory for the picture";
    }
    heif_encoder* made = nullptr;
    heif_error error = heif.heif_context_get_encoder_for_format(
        context.get(), format == ImageFormat::Avif ? heif_compression_AV1 : heif_compression_HEVC, &made);
    const std::unique_ptr<heif_encoder, EncoderFreer> encoder(made);
    if (error.code != heif_error_Ok) {
        return std::string("this system's libheif has no ") + kind + " encoder";
    }
    if (format == ImageFormat::Heic && !ThreadCanStart()) {
        // The HEVC encoder waits forever on a thread it could not start.
        return "cannot write HEIC: the system gives no thread to its encoder (a process limit)";
    }
    const HeifRecord* record = std::any_cast<HeifRecord>(&image.metadata.formatRecord);
    heif.heif_encoder_set_lossy_quality(encoder.get(), options.quality > 0 ? options.quality
                                                       : record != nullptr && record->quality > 0
                                                           ? record->quality
                                                           : kDefaultLossyQuality);
    // The encoders' faster settings: a scattered picture is all fine detail,
    // which their slow defaults spend most of their time searching.
    if (format == ImageFormat::Avif) {
        heif.heif_encoder_set_parameter_integer(encoder.get(), "speed", kAv1Speed);
    } else {
        heif.heif_encoder_set_parameter_string(encoder.get(), "preset", kHevcPreset);
    }
    if (record != nullptr && record->fullChroma) {
        heif.heif_encoder_set_parameter_string(encoder.get(), "chroma", "444");
    }
    const bool alpha = HasTranslucentPixels(image);
    heif_image* created = nullptr;
    error = heif.heif_image_create(image.width, image.height, heif_colorspace_RGB,
                                   alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &created);
    const HeifImage picture(created);
    if (error.code != heif_error_Ok ||
        heif.heif_image_add_plane(picture.get(), heif_channel_interleaved, image.width, image.height, 8).code !=
            heif_error_Ok) {
        return "not enough memory for the picture";
    }
    int stride = 0;
    uint8_t* plane = heif.heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(image.width));
    const size_t channels = alpha ? 4 : 3;
    for (int32_t y = 0; y < image.height; ++y) {
        RowAsRgba8(image, y, rgba.data());
        uint8_t* row = plane + static_cast<size_t>(stride) * static_cast<size_t>(y);
        for (size_t x = 0; x < static_cast<size_t>(image.width); ++x) {
            std::memcpy(row + channels * x, rgba.data() + 4 * x, channels);
        }
    }
    const Metadata& metadata = image.metadata;
    if (!metadata.iccProfile.empty()) {
        heif.heif_image_set_raw_color_profile(picture.get(), "prof", metadata.iccProfile.data(),
                                              metadata.iccProfile.size());
    }
    // The input's colour signalling, with its profile when it had both.
    const std::unique_ptr<heif_encoding_options, EncodingOptionsFreer> encoding(heif.heif_encoding_options_alloc());
    heif_color_profile_nclx nclx{};
    if (encoding == nullptr) {
        return "not enough memory for the picture";
    }
    if (record != nullptr && record->hasNclx) {
        nclx = record->nclx;
        encoding->output_nclx_profile = &nclx;
        heif.heif_image_set_nclx_color_profile(picture.get(), &nclx);
        encoding->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
        encoding->macOS_compatibility_workaround_no_nclx_profile = 0;  // which drops it from HEIC
    }
    heif_image_handle* encoded = nullptr;
    error = heif.heif_context_encode_image(context.get(), picture.get(), encoder.get(), encoding.get(), &encoded);
    const HeifHandle handle(encoded);
    if (error.code != heif_error_Ok) {
        return HeifProblem((std::string(kind) + " encoding failed").c_str(), error);
    }
    heif_image_handle* thumbnail = nullptr;
    if (record != nullptr && record->thumbnailSide > 0 && !options.strip &&
        heif.heif_context_encode_thumbnail(context.get(), picture.get(), handle.get(), encoder.get(), nullptr,
                                           record->thumbnailSide, &thumbnail)
                .code == heif_error_Ok) {
        heif.heif_image_handle_release(thumbnail);
    }
    if (!metadata.exif.empty()) {
        heif.heif_context_add_exif_metadata(context.get(), handle.get(), metadata.exif.data(),
                                            static_cast<int>(metadata.exif.size()));
    }
    if (!metadata.xmp.empty()) {
        heif.heif_context_add_XMP_metadata(context.get(), handle.get(), metadata.xmp.data(),
                                           static_cast<int>(metadata.xmp.size()));
    }
    heif_writer writer{1, WriteToFile};
    error = heif.heif_context_write(context.get(), &writer, file);
    ReportRows(options, image.height, image.height);
    return error.code == heif_error_Ok ? "" : "write failed";
}

std::string WriteHeic(FILE* file, const Image& image, const WriteOptions& options)
{
    return WriteHeif(file, image, options, ImageFormat::Heic);
}

std::string WriteAvif(FILE* file, const Image& image, const WriteOptions& options)
{
    return WriteHeif(file, image, options, ImageFormat::Avif);
}

}  // namespace

const FormatCodec kHeicCodec{ReadHeif, WriteHeic};
const FormatCodec kAvifCodec{ReadHeif, WriteAvif};

}  // namespace vl_dren
