// PNG files in and out through libpng, rows read straight into the pass's block.
#include "png_image.h"

#include <png.h>

#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace {

// libpng reports a fatal error by calling back, and the callback leaves by
// longjmp. The functions that longjmp crosses hold no object with a destructor.
struct PngErrors {
    // Set by DecodeCatchingErrors or EncodeCatchingErrors. The jump is only valid while that
    // function is still running, so libpng's reading and writing calls belong inside it.
    jmp_buf jump;
    bool refused;  // the message is our own, not libpng's
    char message[256];
};

// libpng requires that this callback not return. When Refuse has already put its text in the
// buffer, the message passed in is only a placeholder and is ignored.
void OnPngError(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    if (!errors->refused) {
        std::snprintf(errors->message, sizeof errors->message, "%s", message);
    }
    std::longjmp(errors->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Formats into the error buffer, so that no string object is left behind by the longjmp.
[[noreturn]] void Refuse(png_structp png, const char* format, ...)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    // Set before png_error, because OnPngError looks at it to decide whether to keep the text
    // formatted here.
    errors->refused = true;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(errors->message, sizeof errors->message, format, arguments);
    va_end(arguments);
    png_error(png, "refused");
}

// A libpng read callback has no result to return: it either fills all of length or leaves through
// an error. A short read therefore has to end in Refuse.
void ReadFromInput(png_structp png, png_bytep data, size_t length)
{
    if (ReadInput(*static_cast<ImageInput*>(png_get_io_ptr(png)), data, length) != length) {
        Refuse(png, "truncated: the PNG data ends early");
    }
}

// Deflate cannot shrink data by more than about 1032 to 1, so a header
// declaring far more pixels than the file could hold is refused before the
// block is allocated.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The order matters: header, size checks, transformations, layout check, allocation, then rows.
// rowBuffer belongs to the caller, since a longjmp out of here would skip the destructor of a
// local vector.
void DecodePng(png_structp png, png_infop info, ImageInput& input, Image& image, std::vector<uint8_t>& rowBuffer)
{
    png_set_read_fn(png, &input, ReadFromInput);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);  // our own limits below give the clearer message
    // Only the chunks the picture needs are read. Every other one is skipped
    // unread: libpng would otherwise allocate (and clear) whatever length a
    // metadata chunk declares, before finding that the file ends long before.
    static const png_byte kSkippedChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0sCAL\0"
                                             "sPLT\0sRGB\0sTER\0sBIT\0tEXt\0tIME\0zTXt";
    // Each name takes five bytes, four letters and a NUL, and the literal's own terminator closes
    // the last one: 85 bytes give 17 names. pHYs and tRNS must stay off the list, as they are used
    // below.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, sizeof kSkippedChunks / 5);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    // The product is taken in 64 bits, because two 32-bit sides can overflow a 32-bit result and
    // slip under the limit.
    if (width > kMaxImageSide || height > kMaxImageSide || uint64_t{width} * height > kMaxImagePixels) {
        Refuse(png, "too large: %lu x %lu pixels (at most %lld pixels and %lld on a side)",
               static_cast<unsigned long>(width), static_cast<unsigned long>(height),
               static_cast<long long>(kMaxImagePixels), static_cast<long long>(kMaxImageSide));
    }
    // Uses the row size as stored in the file, plus one filter byte per row, so it must run before
    // the transformations change that size. For 1000 x 1000 pixels of 8-bit RGB this is 3001 *
    // 1000 = 3001000 bytes, and 3001000 / 1032 = 2907, so a file under 2907 bytes is refused.
    const uint64_t rawBytes = (uint64_t{png_get_rowbytes(png, info)} + 1) * height;
    if (rawBytes / kMaxDeflateRatio > input.size) {
        Refuse(png, "truncated: %lu x %lu pixels cannot fit in a file of %llu bytes",
               static_cast<unsigned long>(width), static_cast<unsigned long>(height),
               static_cast<unsigned long long>(input.size));
    }

    if (bitDepth == 16) {
        png_set_scale_16(png);
    }
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    // A palette or greyscale image with a tRNS chunk gains a fourth channel here, which is what
    // later makes withAlpha true.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    // colourType is still the header's value, so greyscale that has just gained alpha from tRNS is
    // matched too.
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    // Applies the transformations requested above to info. The channel count, depth and row size
    // read after this describe the converted rows, not the stored ones.
    png_read_update_info(png, info);
    // The rows are read straight into blocks of 3 (or 4) bytes per pixel, so
    // the transformed layout must be exactly that.
    const int channels = png_get_channels(png, info);
    // png_read_row writes a whole row without knowing the size of its destination, so this
    // equality is what keeps it inside the picture's row or rowBuffer.
    if (png_get_bit_depth(png, info) != 8 || (channels != 3 && channels != 4) ||
        png_get_rowbytes(png, info) != static_cast<size_t>(channels) * width) {
        Refuse(png, "unsupported PNG pixel layout");
    }
    const bool withAlpha = channels == 4;

    png_uint_32 xDensity = 0;
    png_uint_32 yDensity = 0;
    int densityUnit = 0;
    // Without the metre unit, pHYs gives only a pixel aspect ratio, so it is ignored. The upper
    // bound keeps both values within int32_t.
    if (png_get_pHYs(png, info, &xDensity, &yDensity, &densityUnit) && densityUnit == PNG_RESOLUTION_METER &&
        xDensity <= 0x7FFFFFFF && yDensity <= 0x7FFFFFFF) {
        image.xPixelsPerMetre = static_cast<int32_t>(xDensity);
        image.yPixelsPerMetre = static_cast<int32_t>(yDensity);
    }
    if (!AllocateImage(image, static_cast<int32_t>(width), static_cast<int32_t>(height), withAlpha)) {
        Refuse(png, "not enough memory for the picture");
    }
    const size_t colourBytes = 3 * size_t{width};
    if (passes > 1) {
        // Each interlace pass fills in some pixels of rows that already hold
        // the earlier passes' pixels.
        for (png_uint_32 y = 0; y < height; ++y) {
            std::memset(PictureRow(image, image.colour, static_cast<int32_t>(y)), 0, colourBytes);
        }
    }
    if (!withAlpha) {
        // libpng expects every row to be requested in every pass, even where a pass adds nothing
        // to that row. An image without interlacing has one pass.
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < height; ++y) {
                png_read_row(png, PictureRow(image, image.colour, static_cast<int32_t>(y)), nullptr);
            }
        }
    } else {
        rowBuffer.resize(4 * size_t{width});
        uint8_t* bgra = rowBuffer.data();
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < height; ++y) {
                uint8_t* colour = PictureRow(image, image.colour, static_cast<int32_t>(y));
                uint8_t* alpha = PictureRow(image, image.alpha, static_cast<int32_t>(y));
                // One buffer serves all rows, and an interlace pass replaces only its own pixels
                // in it. Without reloading the row first, pixels left from the previous row would
                // be copied back into this one.
                if (passes > 1) {
                    for (png_uint_32 x = 0; x < width; ++x) {
                        std::memcpy(bgra + 4 * x, colour + 3 * x, 3);
                        bgra[4 * x + 3] = alpha[3 * x];
                    }
                }
                png_read_row(png, bgra, nullptr);
                for (png_uint_32 x = 0; x < width; ++x) {
                    std::memcpy(colour + 3 * x, bgra + 4 * x, 3);
                    // The alpha block is spaced like the colour block, three bytes per pixel, with
                    // the value in the first. Pixel 2 moves from bgra[11] to alpha[6].
                    alpha[3 * x] = bgra[4 * x + 3];
                }
            }
        }
    }
    // Reads on to the end of the PNG, so a file cut off after its last row still fails.
    png_read_end(png, nullptr);
}

bool DecodeCatchingErrors(png_structp png, png_infop info, ImageInput& input, Image& image,
                          std::vector<uint8_t>& rowBuffer, PngErrors& errors)
{
    // setjmp returns 0 when first called and 1 when OnPngError jumps back, so false means that
    // errors.message holds the reason.
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    DecodePng(png, info, input, image, rowBuffer);
    return true;
}

void EncodePng(png_structp png, png_infop info, FILE* file, const Image& image, std::vector<uint8_t>& rowBuffer,
               WorkProgress progress)
{
    const bool withAlpha = !image.alpha.empty();
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The density is written only when both values are positive; zero or negative means that no
    // pHYs chunk appears.
    if (image.xPixelsPerMetre > 0 && image.yPixelsPerMetre > 0) {
        png_set_pHYs(png, info, static_cast<png_uint_32>(image.xPixelsPerMetre),
                     static_cast<png_uint_32>(image.yPixelsPerMetre), PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    // Describes the rows in memory, which are blue first; the file itself still holds RGB.
    png_set_bgr(png);
    if (withAlpha) {
        rowBuffer.resize(4 * static_cast<size_t>(image.width));
    }
    for (int32_t y = 0; y < image.height; ++y) {
        // Reports the rows finished before this one, so a picture of 100 rows ends with 99 of 100,
        // not 100 of 100.
        if (progress.report != nullptr) {
            progress.report(progress.context, static_cast<uint64_t>(y), static_cast<uint64_t>(image.height));
        }
        uint8_t* colour = PictureRow(image, image.colour, y);
        if (!withAlpha) {
            png_write_row(png, colour);
            continue;
        }
        const uint8_t* alpha = PictureRow(image, image.alpha, y);
        uint8_t* bgra = rowBuffer.data();
        for (int32_t x = 0; x < image.width; ++x) {
            std::memcpy(bgra + 4 * x, colour + 3 * x, 3);
            bgra[4 * x + 3] = alpha[3 * x];
        }
        png_write_row(png, bgra);
    }
    png_write_end(png, nullptr);
}

bool EncodeCatchingErrors(png_structp png, png_infop info, FILE* file, const Image& image,
                          std::vector<uint8_t>& rowBuffer, WorkProgress progress, PngErrors& errors)
{
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    EncodePng(png, info, file, image, rowBuffer, progress);
    return true;
}

} // namespace

bool PngSupported()
{
    return true;
}

// On failure the image may already have been allocated and partly filled, so its contents count
// only when the returned string is empty.
std::string ReadPng(ImageInput& input, Image& image)
{
    PngErrors errors{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, OnPngError, OnPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // A null info covers both failures, as it is also null when png could not be created.
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return "out of memory";
    }
    std::vector<uint8_t> rowBuffer;
    const bool decoded = DecodeCatchingErrors(png, info, input, image, rowBuffer, errors);
    // Reached after success and after a jump alike, so libpng's structures are released on both
    // paths.
    png_destroy_read_struct(&png, &info, nullptr);
    if (decoded) {
        return "";
    }
    // Texts from Refuse already explain themselves; only libpng's own messages get the prefix.
    return errors.refused ? std::string(errors.message) : "invalid PNG: " + std::string(errors.message);
}

// The stream stays open for the caller to close. After a failure it may already hold part of a
// PNG.
std::string WritePng(FILE* file, const Image& image, WorkProgress progress)
{
    PngErrors errors{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, OnPngError, OnPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return "out of memory";
    }
    std::vector<uint8_t> rowBuffer;
    const bool encoded = EncodeCatchingErrors(png, info, file, image, rowBuffer, progress, errors);
    png_destroy_write_struct(&png, &info);
    // There is no check of refused here, because EncodePng never calls Refuse.
    return encoded ? std::string() : "PNG write failed: " + std::string(errors.message);
}
