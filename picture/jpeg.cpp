// JPEG files through libjpeg-turbo: baseline and progressive, colour and
// grey, read straight into the block the pass takes. EXIF, ICC profiles, XMP,
// IPTC and comments are copied to the output; the sampling of the input is
// kept; EXIF orientation is applied to the pixels, so that the pass walks the
// picture as it is shown, and the copied tag then says 1 (as stored).
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// jerror.h after jpeglib.h: it names the warnings' codes.
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec.h"
#include "declared_size.h"
#include "exif.h"
#include "formats.h"
#include "jpeg_quality.h"
#include "jpeg_segments.h"
#include "jpeg_statistics.h"
#include "metadata_pictures.h"

namespace vl_dren {

namespace {

// A marker segment copied from input to output as it was (APP1 to APP13 and
// APP15: EXIF, XMP, ICC profile, IPTC; and comments).
struct JpegMarker {
    int code = 0;
    std::vector<uint8_t> data;
};

// What a JPEG read keeps for a JPEG written from it: the sampling factors
// (horizontal, vertical) per component as the picture is shown, the markers
// (its EXIF segment only as a place, filled with the picture's fitted EXIF),
// whether it was progressive, the quality its luminance table was made with
// (0: not known), its restart interval and its JFIF and Adobe markers.
struct JpegRecord {
    std::vector<std::pair<int, int>> sampling;
    std::vector<JpegMarker> markers;
    bool progressive = false;
    int quality = 0;
    unsigned restartInterval = 0;  // in MCUs; 0: none
    bool jfif = true;              // whether it had a JFIF marker
    int adobeTransform = -1;       // its Adobe marker's colour transform (0: RGB as is, 1: YCbCr); -1: no marker
};

// The record of the JPEG the picture was read from, or none.
const JpegRecord* RecordOf(const Image& image)
{
    return std::any_cast<JpegRecord>(&image.metadata.formatRecord);
}

// libjpeg reports a fatal error by calling back; the callback leaves by
// longjmp. The functions that longjmp crosses hold no object with a destructor.
struct JpegErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX + 64];
    bool keepDamaged;
    bool damaged;                  // the read failed on libjpeg's complaint about the data
    char damage[JMSG_LENGTH_MAX];  // with keepDamaged: its first complaint, which it went past
};

void OnJpegError(j_common_ptr codec)
{
    auto* errors = reinterpret_cast<JpegErrors*>(codec->err);
    char text[JMSG_LENGTH_MAX];
    codec->err->format_message(codec, text);
    std::snprintf(errors->message, sizeof errors->message, "%s", text);
    std::longjmp(errors->jump, 1);
}

// libjpeg's warnings (level -1) are its complaints about the data: a cut
// file, corrupt or extraneous bytes, a bad marker. It would go on and fill
// what it could not decode with grey, so unless the caller keeps damaged
// pictures the first one fails the read. Trace messages (0 and up) are
// dropped.
void OnJpegMessage(j_common_ptr codec, int level)
{
    auto* errors = reinterpret_cast<JpegErrors*>(codec->err);
    if (level >= 0 || codec->err->msg_code == JWRN_JFIF_MAJOR) {
        return;  // an unknown JFIF version number says nothing about the data
    }
    char text[JMSG_LENGTH_MAX];
    codec->err->format_message(codec, text);
    if (errors->keepDamaged) {
        if (errors->damage[0] == '\0') {
            std::snprintf(errors->damage, sizeof errors->damage, "%s", text);
        }
        return;
    }
    std::snprintf(errors->message, sizeof errors->message, "%s", text);
    errors->damaged = true;
    std::longjmp(errors->jump, 1);
}

// The quality of the luminance table (libjpeg holds it in natural order).
int EstimateQuality(const JQUANT_TBL* table)
{
    if (table == nullptr) {
        return 0;
    }
    uint16_t values[64];
    std::copy(table->quantval, table->quantval + 64, values);
    return LuminanceTableQuality(values);
}

// Segments whose data is a place that the writer fills with the picture's
// fitted metadata (EXIF, XMP, Photoshop's resources), by their prefix.
constexpr char kXmpExtensionPrefix[] = "http://ns.adobe.com/xmp/extension/";
const struct {
    int code;
    const char* prefix;
    size_t size;
} kPlaces[] = {{JPEG_APP0 + 1, kExifPrefix, kExifPrefixSize},
               {JPEG_APP0 + 1, kXmpPrefix, kXmpPrefixSize},
               {JPEG_APP0 + 13, kPhotoshopPrefix, sizeof kPhotoshopPrefix}};

bool HasPrefix(const JpegMarker& marker, int code, const char* prefix, size_t size)
{
    return marker.code == code && marker.data.size() >= size && std::memcmp(marker.data.data(), prefix, size) == 0;
}

// The metadata a place stands for, or none when the marker is not one.
const std::vector<uint8_t>* PlaceOf(const JpegMarker& marker, const Metadata& metadata)
{
    const std::vector<uint8_t>* held[] = {&metadata.exif, &metadata.xmp, &metadata.photoshop};
    for (size_t i = 0; i < 3; ++i) {
        if (marker.data.size() == kPlaces[i].size &&
            HasPrefix(marker, kPlaces[i].code, kPlaces[i].prefix, kPlaces[i].size)) {
            return held[i];
        }
    }
    return nullptr;
}

// libjpeg's source: the input read a piece at a time, so that a large file is
// never held whole. At its end (a file cut short) a fake EOI follows a
// warning, as libjpeg's own sources do.
struct InputSource {
    jpeg_source_mgr manager{};
    ImageInput* input = nullptr;
    JOCTET buffer[size_t{1} << 16];
};

boolean FillFromInput(j_decompress_ptr codec)
{
    auto* source = reinterpret_cast<InputSource*>(codec->src);
    size_t got = ReadInput(*source->input, source->buffer, sizeof source->buffer);
    if (got == 0) {
        WARNMS(codec, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = got;
    return TRUE;
}

void SkipInput(j_decompress_ptr codec, long count)
{
    jpeg_source_mgr& manager = *codec->src;
    while (count > static_cast<long>(manager.bytes_in_buffer)) {
        count -= static_cast<long>(manager.bytes_in_buffer);
        FillFromInput(codec);
    }
    if (count > 0) {
        manager.next_input_byte += count;
        manager.bytes_in_buffer -= static_cast<size_t>(count);
    }
}

void SourceFromInput(jpeg_decompress_struct& codec, InputSource& source, ImageInput& input)
{
    source.input = &input;
    source.manager.init_source = [](j_decompress_ptr) {};
    source.manager.fill_input_buffer = FillFromInput;
    source.manager.skip_input_data = SkipInput;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = [](j_decompress_ptr) {};
    codec.src = &source.manager;
}

// One JPEG's decoder, kept between its two steps. libjpeg's error traps are
// the ...CatchingErrors functions: each calls libjpeg alone (and, reading
// rows, the hand-off's tell), holding no object with a destructor, so that
// the longjmp out of a failed call crosses nothing to destroy. Everything
// else (the checks, the picture's memory and metadata) is done between them.
struct JpegReading final : RowsToRead {
    JpegReading(ImageInput& input, Image& image) : input(input), image(image) {}
    JpegReading(const JpegReading&) = delete;
    JpegReading& operator=(const JpegReading&) = delete;
    ~JpegReading() override { jpeg_destroy_decompress(&codec); }
    std::string Read(const RowHandoff& told) override;

    ImageInput& input;
    Image& image;
    InputSource source;
    JpegErrors errors{};
    jpeg_decompress_struct codec{};
};

bool StartCatchingErrors(jpeg_decompress_struct& codec, InputSource& source, ImageInput& input, JpegErrors& errors)
{
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&codec);
    SourceFromInput(codec, source, input);
    for (int marker = 1; marker <= 15; ++marker) {
        if (marker != 14) {  // the Adobe marker describes the colour transform, which the encoder writes itself
            jpeg_save_markers(&codec, JPEG_APP0 + marker, 0xFFFF);
        }
    }
    jpeg_save_markers(&codec, JPEG_COM, 0xFFFF);
    jpeg_read_header(&codec, TRUE);
    return true;
}

bool StartDecompressCatchingErrors(jpeg_decompress_struct& codec, JpegErrors& errors)
{
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    jpeg_start_decompress(&codec);
    return true;
}

// The profile is left null where the file has none.
bool IccProfileCatchingErrors(jpeg_decompress_struct& codec, JpegErrors& errors, JOCTET** profile, unsigned int* length)
{
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    jpeg_read_icc_profile(&codec, profile, length);
    return true;
}

// Ends early, with no error, once a tell has stopped the read.
bool RowsCatchingErrors(jpeg_decompress_struct& codec, JpegErrors& errors, const Image& image, const RowHandoff& told,
                        const bool& stopped)
{
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    while (codec.output_scanline < codec.output_height) {
        JSAMPROW row = PictureRow(image, static_cast<int32_t>(codec.output_scanline));
        jpeg_read_scanlines(&codec, &row, 1);
        TellRows(told, codec.output_scanline);
        if (stopped) {
            return true;
        }
    }
    jpeg_finish_decompress(&codec);
    return true;
}

// After a trap: the read's failure (done false), and any damage libjpeg went past.
std::string Outcome(bool done, JpegReading& reading)
{
    const JpegErrors& errors = reading.errors;
    if (!done && errors.damaged) {
        reading.input.damage = "damaged JPEG: " + std::string(errors.message);
        return reading.input.damage;
    }
    if (errors.damage[0] != '\0') {
        reading.input.damage = "damaged JPEG: " + std::string(errors.damage);
    }
    return done ? std::string() : "invalid JPEG: " + std::string(errors.message);
}

void KeepMarkers(jpeg_decompress_struct& codec, Image& image, JpegRecord& record)
{
    std::vector<uint8_t>* held[] = {&image.metadata.exif, &image.metadata.xmp, &image.metadata.photoshop};
    for (jpeg_saved_marker_ptr marker = codec.marker_list; marker != nullptr; marker = marker->next) {
        JpegMarker kept;
        kept.code = marker->marker;
        kept.data.assign(marker->data, marker->data + marker->data_length);
        size_t place = 0;
        while (place < 3 && !(HasPrefix(kept, kPlaces[place].code, kPlaces[place].prefix, kPlaces[place].size) &&
                              kept.data.size() > kPlaces[place].size && held[place]->empty())) {
            ++place;
        }
        if (place < 3) {
            // Held once, in the picture's metadata, which the writer puts back
            // in this segment's place after fitting it to the picture written.
            held[place]->assign(kept.data.begin() + static_cast<std::ptrdiff_t>(kPlaces[place].size), kept.data.end());
            kept.data.resize(kPlaces[place].size);
        } else if (HasPrefix(kept, JPEG_APP0 + 1, kXmpExtensionPrefix, sizeof kXmpExtensionPrefix) ||
                   (kept.code == JPEG_APP0 + 2 && !HasPrefix(kept, JPEG_APP0 + 2, kIccPrefix, kIccPrefixSize))) {
            // The XMP's extension (its pointer goes from the XMP), and the
            // multi-picture index and FlashPix streams, whose pictures a
            // segment holds only in part, go.
            continue;
        } else {
            BlankPictures(kept.data);
            if (marker->marker == JPEG_COM) {
                image.metadata.comments.emplace_back(kept.data.begin(), kept.data.end());
            }
        }
        record.markers.push_back(std::move(kept));
    }
}

std::string ReadJpegHeader(ImageInput& input, Image& image, std::unique_ptr<RowsToRead>& rows)
{
    auto reading = std::make_unique<JpegReading>(input, image);
    jpeg_decompress_struct& codec = reading->codec;
    JpegErrors& errors = reading->errors;
    codec.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    errors.manager.emit_message = OnJpegMessage;
    errors.keepDamaged = input.keepDamaged;
    if (!SeekInput(input, 0)) {
        return "cannot read the file";
    }
    std::string problem = Outcome(StartCatchingErrors(codec, reading->source, input, errors), *reading);
    if (!problem.empty()) {
        return problem;
    }
    if (codec.jpeg_color_space == JCS_CMYK || codec.jpeg_color_space == JCS_YCCK) {
        return CmykRefusal(FormatName(ImageFormat::Jpeg));
    }
    // A picture of several scans keeps every coefficient until its last.
    PictureHold hold{codec.num_components == 1 ? 1 : 3, true, 0};
    if (jpeg_has_multiple_scans(&codec)) {
        for (int i = 0; i < codec.num_components; ++i) {
            hold.codecBytes += uint64_t{codec.comp_info[i].width_in_blocks} * codec.comp_info[i].height_in_blocks *
                               DCTSIZE2 * sizeof(JCOEF);
        }
    }
    problem = CheckPictureSize(input, codec.image_width, codec.image_height, hold);
    if (!problem.empty()) {
        return problem;
    }
    // Only the entropy-coded data can hold pixels, so a file declaring far
    // more than that is refused before the pixels (and, for progressive
    // files, their coefficients) are allocated; comments and other segments
    // do not count.
    // Walked with the input's own reads, told to no one, and the input put
    // back where libjpeg's source has it.
    DeclaredSize declared;
    const uint64_t resume = input.position;
    const WorkProgress progress = input.progress;
    input.progress = WorkProgress{};
    JpegDeclaredSize(input, declared);
    input.progress = progress;
    if (!SeekInput(input, resume)) {
        return "cannot read the file";
    }
    problem = JpegCannotFit(codec.image_width, codec.image_height, declared.pixelDataBytes);
    if (!problem.empty()) {
        return problem;
    }
    const bool grey = codec.num_components == 1;
    codec.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    problem = Outcome(StartDecompressCatchingErrors(codec, errors), *reading);
    if (!problem.empty()) {
        return problem;
    }
    if (!AllocateImage(image, static_cast<int32_t>(codec.output_width), static_cast<int32_t>(codec.output_height),
                       grey ? PixelKind::Grey : PixelKind::Bgr8, 8)) {
        return "not enough memory for the picture";
    }
    // Everything but the pixels is known once decompression starts (a file
    // of several scans has been read whole by then), so the picture is
    // complete but for its rows before the first row comes.
    JpegRecord& record = image.metadata.formatRecord.emplace<JpegRecord>();
    for (int i = 0; i < codec.num_components; ++i) {
        record.sampling.emplace_back(codec.comp_info[i].h_samp_factor, codec.comp_info[i].v_samp_factor);
    }
    record.progressive = jpeg_has_multiple_scans(&codec);
    image.metadata.lossy = true;
    record.quality = EstimateQuality(codec.quant_tbl_ptrs[0]);
    record.restartInterval = codec.restart_interval;
    record.jfif = codec.saw_JFIF_marker != 0;
    record.adobeTransform = codec.saw_Adobe_marker ? codec.Adobe_transform : -1;
    if (SwapsSides(ExifOrientation(image.metadata.exif))) {
        // Kept as the picture will be shown once it is turned upright.
        for (auto& sampling : record.sampling) {
            std::swap(sampling.first, sampling.second);
        }
    }
    if (codec.saw_JFIF_marker && codec.X_density > 0 && codec.Y_density > 0 &&
        (codec.density_unit == 1 || codec.density_unit == 2)) {
        const double perMetre = codec.density_unit == 1 ? 1 / 0.0254 : 100.0;
        image.metadata.xPixelsPerMetre = static_cast<int32_t>(codec.X_density * perMetre + 0.5);
        image.metadata.yPixelsPerMetre = static_cast<int32_t>(codec.Y_density * perMetre + 0.5);
    }
    KeepMarkers(codec, image, record);
    JOCTET* profile = nullptr;
    unsigned int length = 0;
    problem = Outcome(IccProfileCatchingErrors(codec, errors, &profile, &length), *reading);
    if (problem.empty() && profile != nullptr) {
        image.metadata.iccProfile.assign(profile, profile + length);
    }
    std::free(profile);
    if (!problem.empty()) {
        return problem;
    }
    reading->tellsRows = true;
    rows = std::move(reading);
    return "";
}

std::string JpegReading::Read(const RowHandoff& told)
{
    const std::string problem = Outcome(RowsCatchingErrors(codec, errors, image, told, stopped), *this);
    return stopped ? kReadStopped : problem;
}

// ---- Writing ----

// The coefficients a picture's optimised tables may hold: about 11 MP of
// 4:4:4 colour, 22 MP of 4:2:0 or 33 MP of grey. A larger picture is
// written with the standard tables, a band at a time.
constexpr uint64_t kMostHeldCoefficientBytes = uint64_t{64} << 20;

uint64_t CoefficientBytes(const jpeg_compress_struct& codec)
{
    int most[2] = {1, 1};
    for (int i = 0; i < codec.num_components; ++i) {
        most[0] = std::max(most[0], codec.comp_info[i].h_samp_factor);
        most[1] = std::max(most[1], codec.comp_info[i].v_samp_factor);
    }
    uint64_t bytes = 0;
    for (int i = 0; i < codec.num_components; ++i) {
        const uint64_t across = (uint64_t{codec.image_width} * codec.comp_info[i].h_samp_factor / most[0] + 7) / 8;
        const uint64_t down = (uint64_t{codec.image_height} * codec.comp_info[i].v_samp_factor / most[1] + 7) / 8;
        bytes += across * down * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

// A segment to write, made before libjpeg runs: jpeg_write_marker may leave
// by longjmp (a full disk), which must find no object to destroy on its way.
struct MarkerSegment {
    int code;
    std::vector<uint8_t> data;
};

std::vector<MarkerSegment> MarkerSegments(const Image& image, bool strip)
{
    const Metadata& metadata = image.metadata;
    const JpegRecord* record = RecordOf(image);
    std::vector<MarkerSegment> segments;
    if (record != nullptr && !record->markers.empty()) {
        for (const JpegMarker& marker : record->markers) {
            const std::vector<uint8_t>* place = PlaceOf(marker, metadata);
            if (place == nullptr && (!strip || HasPrefix(marker, JPEG_APP0 + 2, kIccPrefix, kIccPrefixSize))) {
                segments.push_back({marker.code, marker.data});
            } else if (place != nullptr && !place->empty() && place->size() + marker.data.size() <= 65533) {
                segments.push_back({marker.code, marker.data});
                segments.back().data.insert(segments.back().data.end(), place->begin(), place->end());
            }
        }
        return segments;
    }
    // From another format: what it carried that a JPEG holds; the ICC
    // profile is written apart (WriteMarkers).
    if (!metadata.exif.empty() && metadata.exif.size() + kExifPrefixSize <= 65533) {
        segments.push_back({JPEG_APP0 + 1, std::vector<uint8_t>(kExifPrefix, kExifPrefix + kExifPrefixSize)});
        segments.back().data.insert(segments.back().data.end(), metadata.exif.begin(), metadata.exif.end());
    }
    if (!metadata.xmp.empty() && metadata.xmp.size() + kXmpPrefixSize <= 65533) {
        segments.push_back({JPEG_APP0 + 1, std::vector<uint8_t>(kXmpPrefix, kXmpPrefix + kXmpPrefixSize)});
        segments.back().data.insert(segments.back().data.end(), metadata.xmp.begin(), metadata.xmp.end());
    }
    return segments;
}

void WriteMarkers(jpeg_compress_struct& codec, const Image& image, const std::vector<MarkerSegment>& segments)
{
    for (const MarkerSegment& segment : segments) {
        jpeg_write_marker(&codec, segment.code, segment.data.data(), static_cast<unsigned>(segment.data.size()));
    }
    const Metadata& metadata = image.metadata;
    const JpegRecord* record = RecordOf(image);
    if (record != nullptr && !record->markers.empty()) {
        return;
    }
    if (!metadata.iccProfile.empty()) {
        jpeg_write_icc_profile(&codec, metadata.iccProfile.data(), static_cast<unsigned>(metadata.iccProfile.size()));
    }
    for (const std::string& comment : metadata.comments) {
        jpeg_write_marker(&codec, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                          static_cast<unsigned>(std::min<size_t>(comment.size(), 65533)));
    }
}

void EncodeJpeg(jpeg_compress_struct& codec, FILE* file, const Image& image, const WriteOptions& options,
                std::vector<uint8_t>& row, const std::vector<MarkerSegment>& segments)
{
    jpeg_stdio_dest(&codec, file);
    const bool grey = IsGrey(image) && image.metadata.transparentColour.empty();
    codec.image_width = static_cast<JDIMENSION>(image.width);
    codec.image_height = static_cast<JDIMENSION>(image.height);
    codec.input_components = grey ? 1 : 3;
    codec.in_color_space = grey ? JCS_GRAYSCALE : image.kind == PixelKind::Bgr8 ? JCS_EXT_BGR : JCS_RGB;
    jpeg_set_defaults(&codec);
    const JpegRecord* record = RecordOf(image);
    const int quality = options.quality > 0                        ? options.quality
                        : record != nullptr && record->quality > 0 ? record->quality
                                                                   : kDefaultLossyQuality;
    jpeg_set_quality(&codec, quality, TRUE);
    if (record != nullptr) {
        // From a JPEG: its restart interval and markers as it had them. An
        // Adobe marker saying the colours are stored as RGB matters to every
        // decoder, and is kept with the colours stored so.
        codec.restart_interval = record->restartInterval;
        codec.write_JFIF_header = record->jfif ? TRUE : FALSE;
        if (record->adobeTransform == 0 && !grey) {
            jpeg_set_colorspace(&codec, JCS_RGB);
        } else if (record->adobeTransform >= 0) {
            codec.write_Adobe_marker = TRUE;
        }
    }
    // The Adobe marker is written after the EXIF, which readers look for first.
    const bool adobe = codec.write_Adobe_marker;
    codec.write_Adobe_marker = FALSE;
    if (record != nullptr && static_cast<int>(record->sampling.size()) == codec.num_components) {
        const auto& sampling = record->sampling;
        for (int i = 0; i < codec.num_components; ++i) {
            codec.comp_info[i].h_samp_factor = std::clamp(sampling[i].first, 1, 4);
            codec.comp_info[i].v_samp_factor = std::clamp(sampling[i].second, 1, 4);
        }
    }
    // Huffman tables made for the picture's own symbols: 4 to 10 % smaller
    // than the standard ones, for one more walk over the coefficients, which
    // libjpeg then holds for the whole picture. A picture of several scans
    // holds them anyway; any other only up to kMostHeldCoefficientBytes, so
    // that a large one is written a band at a time.
    codec.optimize_coding = TRUE;
    if (record != nullptr && record->progressive) {
        jpeg_simple_progression(&codec);
    } else if (CoefficientBytes(codec) > kMostHeldCoefficientBytes) {
        codec.optimize_coding = FALSE;
    }
    if (image.metadata.xPixelsPerMetre > 0 && image.metadata.yPixelsPerMetre > 0) {
        codec.density_unit = 1;  // dots per inch
        codec.X_density = static_cast<UINT16>(std::min(65535.0, image.metadata.xPixelsPerMetre * 0.0254 + 0.5));
        codec.Y_density = static_cast<UINT16>(std::min(65535.0, image.metadata.yPixelsPerMetre * 0.0254 + 0.5));
    }
    jpeg_start_compress(&codec, TRUE);
    CountSymbolsQuickly(codec);
    WriteMarkers(codec, image, segments);
    if (adobe) {
        const JOCTET marker[] = {'A', 'd', 'o', 'b',
                                 'e', 0,   100, 0,
                                 0,   0,   0,   static_cast<JOCTET>(codec.jpeg_color_space == JCS_YCbCr ? 1 : 0)};
        jpeg_write_marker(&codec, JPEG_APP0 + 14, marker, sizeof marker);
    }
    const bool direct = image.kind == PixelKind::Bgr8 || (grey && image.bitDepth == 8 && image.kind == PixelKind::Grey);
    for (int32_t y = 0; y < image.height; ++y) {
        WaitForFinalRows(options, y + 1);
        JSAMPROW samples = nullptr;
        if (direct) {
            samples = PictureRow(image, y);
        } else {
            RowAsRgba8(image, y, row.data());
            const int channels = grey ? 1 : 3;
            for (int32_t x = 0; x < image.width; ++x) {
                std::memmove(row.data() + size_t(x) * channels, row.data() + 4 * size_t(x),
                             static_cast<size_t>(channels));
            }
            samples = row.data();
        }
        jpeg_write_scanlines(&codec, &samples, 1);
        if (y % 64 == 63) {
            ReportRows(options, y + 1, image.height);
        }
    }
    jpeg_finish_compress(&codec);
}

// No object with a destructor lives in this frame or in those it calls while
// libjpeg may leave them by longjmp.
bool EncodeCatchingErrors(jpeg_compress_struct& codec, FILE* file, const Image& image, const WriteOptions& options,
                          std::vector<uint8_t>& row, const std::vector<MarkerSegment>& segments, JpegErrors& errors)
{
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    jpeg_create_compress(&codec);
    EncodeJpeg(codec, file, image, options, row, segments);
    return true;
}

std::string WriteJpeg(FILE* file, const Image& image, const WriteOptions& options)
{
    if (image.width > 65500 || image.height > 65500) {
        return "too large for a JPEG file (at most 65500 pixels on a side)";
    }
    if (HasTranslucentPixels(image)) {
        return "JPEG cannot keep the picture's transparency; write PNG, TIFF, WebP or BMP instead";
    }
    std::vector<uint8_t> row(4 * static_cast<size_t>(image.width));
    const std::vector<MarkerSegment> segments = MarkerSegments(image, options.strip);
    JpegErrors errors{};
    jpeg_compress_struct codec{};
    codec.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    errors.manager.emit_message = [](j_common_ptr, int) {};  // the encoder's notes are not wanted
    const bool encoded = EncodeCatchingErrors(codec, file, image, options, row, segments, errors);
    jpeg_destroy_compress(&codec);
    ReportRows(options, image.height, image.height);
    return encoded ? std::string() : "JPEG write failed: " + std::string(errors.message);
}

void EncodeThumbnail(jpeg_compress_struct& codec, const Image& picture, int quality, unsigned char** buffer,
                     unsigned long* size)
{
    jpeg_mem_dest(&codec, buffer, size);
    codec.image_width = static_cast<JDIMENSION>(picture.width);
    codec.image_height = static_cast<JDIMENSION>(picture.height);
    codec.input_components = 3;
    codec.in_color_space = JCS_RGB;
    jpeg_set_defaults(&codec);
    jpeg_set_quality(&codec, quality, TRUE);
    codec.write_JFIF_header = FALSE;
    jpeg_start_compress(&codec, TRUE);
    for (int32_t y = 0; y < picture.height; ++y) {
        JSAMPROW samples = PictureRow(picture, y);
        jpeg_write_scanlines(&codec, &samples, 1);
    }
    jpeg_finish_compress(&codec);
}

bool ThumbnailCatchingErrors(jpeg_compress_struct& codec, const Image& picture, int quality, unsigned char** buffer,
                             unsigned long* size, JpegErrors& errors)
{
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    jpeg_create_compress(&codec);
    EncodeThumbnail(codec, picture, quality, buffer, size);
    return true;
}

}  // namespace

bool EncodeJpegThumbnail(const Image& picture, int quality, std::vector<uint8_t>& file)
{
    if (picture.kind != PixelKind::Rgb || picture.bitDepth != 8) {
        return false;
    }
    JpegErrors errors{};
    jpeg_compress_struct codec{};
    codec.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnJpegError;
    errors.manager.emit_message = OnJpegMessage;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool encoded = ThumbnailCatchingErrors(codec, picture, quality, &buffer, &size, errors);
    jpeg_destroy_compress(&codec);
    if (encoded) {
        file.assign(buffer, buffer + size);
    }
    std::free(buffer);
    return encoded;
}

const FormatCodec kJpegCodec{
    ReadBothSteps<ReadJpegHeader>, WriteJpeg, nullptr, nullptr, true, nullptr, nullptr, ReadJpegHeader};

}  // namespace vl_dren
