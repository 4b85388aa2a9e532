// How each format's files begin and what it is called: shared by the codecs
// of both builds and by the stand-in that refuses a format in a build without
// its library. Extensions are lower case, each followed by a space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr char kBmpName[] = "BMP";
inline constexpr char kBmpExtensions[] = "bmp dib ";
inline constexpr char kPngName[] = "PNG";
inline constexpr char kPngExtensions[] = "png ";
inline constexpr char kJpegName[] = "JPEG";
inline constexpr char kJpegExtensions[] = "jpg jpeg jpe jfif ";
inline constexpr char kTiffName[] = "TIFF";
inline constexpr char kTiffExtensions[] = "tif tiff ";
inline constexpr char kWebpName[] = "WebP";
inline constexpr char kWebpExtensions[] = "webp ";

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
