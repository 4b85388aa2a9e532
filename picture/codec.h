// What a codec file gives for its format: read and write. Everything else
// about the format is its line in signatures.h.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "animation.h"
#include "image_input.h"
#include "picture.h"
#include "signatures.h"

namespace vl_dren {

struct FormatCodec {
    // Null where this build cannot read or write the format. Both return an
    // empty string on success, otherwise the reason, in one line. A format
    // whose reader can tell its rows as it fills them reads in two steps
    // too: readHeader, whose RowsToRead does the rest (read is then the two
    // with no one told).
    std::string (*read)(ImageInput& input, Image& image);
    std::string (*write)(FILE* file, const Image& image, const WriteOptions& options);
    // Formats that hold animations (null for the rest, and where this build
    // has no such codec). readFrames gives every frame to the handler, a
    // still file as one frame; startAnimation makes writer take the frames.
    std::string (*readFrames)(ImageInput& input, const FrameHandler& handler) = nullptr;
    std::string (*startAnimation)(FILE* file, const AnimationInfo& animation, const WriteOptions& options,
                                  AnimationWriter& writer) = nullptr;
    // Whether write waits for WriteOptions::finalRows before it reads each row
    // (of any picture but a palette one).
    bool writesFinalRows = false;
    // Whether write keeps the picture's 16-bit samples (null: it writes 8).
    bool (*keepsSixteenBits)(const Image& image) = nullptr;
    // Why a file of this format named with the extension (lower case, no
    // dot) cannot hold the picture; empty when it can (null: every
    // extension of the format holds every picture).
    std::string (*extensionRefusal)(const std::string& extension, const Image& image) = nullptr;
    std::string (*readHeader)(ImageInput& input, Image& image, std::unique_ptr<RowsToRead>& rows) = nullptr;
};

// The whole read of a format read in two steps, its rows told to no one.
template <std::string (*readHeader)(ImageInput&, Image&, std::unique_ptr<RowsToRead>&)>
std::string ReadBothSteps(ImageInput& input, Image& image)
{
    std::unique_ptr<RowsToRead> rows;
    const std::string problem = readHeader(input, image, rows);
    return problem.empty() ? rows->Read(RowHandoff{}) : problem;
}

inline bool KeepsEverySample(const Image&)
{
    return true;
}

#define VL_DREN_DECLARE_CODEC(name, ...) extern const FormatCodec k##name##Codec;
VL_DREN_PICTURE_FORMATS(VL_DREN_DECLARE_CODEC)
#undef VL_DREN_DECLARE_CODEC

// Encodes a small 8-bit RGB picture as a baseline JPEG file in memory with no
// marker segments of its own, as an EXIF thumbnail is stored; false when it
// cannot. Both builds have a JPEG encoder.
bool EncodeJpegThumbnail(const Image& picture, int quality, std::vector<uint8_t>& file);

// The refusal of a CMYK picture: its colours cannot be made RGB without the
// printer's profile, and no other format holds them as they are.
inline std::string CmykRefusal(const char* format)
{
    return std::string("CMYK ") + format +
           " is not supported (its colours need the printer's profile); convert it to "
           "RGB first";
}

}  // namespace vl_dren
