// What every picture format offers the layer: recognise, read, write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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
extern const FormatCodec kPnmCodec;
