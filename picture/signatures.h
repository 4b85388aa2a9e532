// Every picture format the layer knows: how its files begin, and its line in
// the list below, which is the one place that names it. The codecs of both
// builds, and the stand-in of a build without a format's library, take their
// format's name, extensions and recogniser from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vl_dren {

inline bool IsBmpSignature(const uint8_t* head, size_t size)
{
    return size >= 2 && head[0] == 'B' && head[1] == 'M';
}

inline bool IsPngSignature(const uint8_t* head, size_t size)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= 8 && std::memcmp(head, kSignature, 8) == 0;
}

inline bool IsJpegSignature(const uint8_t* head, size_t size)
{
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

inline bool IsTiffSignature(const uint8_t* head, size_t size)
{
    // Little- and big-endian, classic and BigTIFF.
    return size >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
}

inline bool IsWebpSignature(const uint8_t* head, size_t size)
{
    return size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

// "P1" to "P6" and a white space: plain and binary PBM, PGM and PPM.
inline bool IsPnmSignature(const uint8_t* head, size_t size)
{
    return size >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
           (head[2] == ' ' || head[2] == '\t' || head[2] == '\n' || head[2] == '\r' || head[2] == '#');
}

inline bool IsGifSignature(const uint8_t* head, size_t size)
{
    return size >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
}

// An ISO media file's first box names its major brand.
inline bool HasMajorBrand(const uint8_t* head, size_t size, const char* const* brands)
{
    if (size < 12 || std::memcmp(head + 4, "ftyp", 4) != 0) {
        return false;
    }
    for (; *brands != nullptr; ++brands) {
        if (std::memcmp(head + 8, *brands, 4) == 0) {
            return true;
        }
    }
    return false;
}

// HEIF: HEVC-coded, or the brand of any still image file ("mif1"), which
// the reader tells apart by what its picture is coded with.
inline bool IsHeicSignature(const uint8_t* head, size_t size)
{
    static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", nullptr};
    return HasMajorBrand(head, size, kBrands);
}

inline bool IsAvifSignature(const uint8_t* head, size_t size)
{
    static const char* const kBrands[] = {"avif", "avis", nullptr};
    return HasMajorBrand(head, size, kBrands);
}

// A bare JPEG XL code stream, or one in its ISO container.
inline bool IsJxlSignature(const uint8_t* head, size_t size)
{
    static const uint8_t kContainer[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    return (size >= 2 && head[0] == 0xFF && head[1] == 0x0A) || (size >= 12 && std::memcmp(head, kContainer, 12) == 0);
}

// One line per format, in the order their content is tried (the recognisers
// do not overlap): its name in code, the name shown in messages and taken by
// --format, its extensions (lower case, each followed by a space), and its
// recogniser, which is told up to 16 first bytes. The format's codec file
// defines k<Name>Codec (codec.h); picture/CMakeLists.txt makes a stand-in for
// a format the build has no codec for.
#define VL_DREN_PICTURE_FORMATS(FORMAT)                         \
    FORMAT(Bmp, "BMP", "bmp dib ", IsBmpSignature)              \
    FORMAT(Png, "PNG", "png ", IsPngSignature)                  \
    FORMAT(Jpeg, "JPEG", "jpg jpeg jpe jfif ", IsJpegSignature) \
    FORMAT(Tiff, "TIFF", "tif tiff ", IsTiffSignature)          \
    FORMAT(Webp, "WebP", "webp ", IsWebpSignature)              \
    FORMAT(Pnm, "PNM", "pnm pbm pgm ppm ", IsPnmSignature)      \
    FORMAT(Gif, "GIF", "gif ", IsGifSignature)                  \
    FORMAT(Heic, "HEIC", "heic heif hif ", IsHeicSignature)     \
    FORMAT(Avif, "AVIF", "avif ", IsAvifSignature)              \
    FORMAT(Jxl, "JPEG XL", "jxl ", IsJxlSignature)

}  // namespace vl_dren
