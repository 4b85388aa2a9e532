// What every picture format offers the layer: recognise, read, write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "animation.h"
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
    // Formats that hold animations (null for the rest, and where this build
    // has no such codec). readFrames gives every frame to the handler, a
    // still file as one frame; startAnimation makes writer take the frames.
    std::string (*readFrames)(ImageInput& input, const FrameHandler& handler) = nullptr;
    std::string (*startAnimation)(FILE* file, const AnimationInfo& animation, const WriteOptions& options,
                                  AnimationWriter& writer) = nullptr;
};

extern const FormatCodec kBmpCodec;
extern const FormatCodec kPngCodec;
extern const FormatCodec kJpegCodec;
extern const FormatCodec kTiffCodec;
extern const FormatCodec kWebpCodec;
extern const FormatCodec kPnmCodec;
extern const FormatCodec kGifCodec;
