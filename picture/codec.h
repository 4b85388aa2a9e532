// What every picture format offers the layer: recognise, read, write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image_input.h"
#include "picture.h"

struct FormatCodec {
    ImageFormat format;
    const char* name;        // shown in messages and taken by --format
    const char* extensions;  // lower case, each followed by a space
    // Whether a file beginning with these bytes (up to 16) is of this format.
    bool (*recognise)(const uint8_t* head, size_t size);
    // Null where this build cannot read or write the format. Both return an
    // empty string on success, otherwise the reason, in one line.
    std::string (*read)(ImageInput& input, Image& image);
    std::string (*write)(FILE* file, const Image& image, const WriteOptions& options);
};

extern const FormatCodec kBmpCodec;
extern const FormatCodec kPngCodec;
extern const FormatCodec kJpegCodec;
extern const FormatCodec kTiffCodec;
extern const FormatCodec kWebpCodec;

// Encodes a small 8-bit RGB picture as a baseline JPEG file in memory with no
// marker segments of its own, as an EXIF thumbnail is stored; false when it
// cannot. Both builds have a JPEG encoder.
bool EncodeJpegThumbnail(const Image& picture, int quality, std::vector<uint8_t>& file);
