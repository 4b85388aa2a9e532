// What the Windows build's files carry beside the pixels. The system's
// codecs do not all read or write EXIF, XMP, ICC profiles or comments (Wine's
// write none), so they are taken from the file's bytes and put into the
// encoded file's bytes here, in the places the other build writes them.
#pragma once

#include <cstdint>
#include <vector>

#include "picture.h"

namespace vl_dren {

// EXIF, XMP, ICC profile and comments from a JPEG's marker segments.
void ReadJpegMetadata(const std::vector<uint8_t>& file, Metadata& metadata);

// EXIF (eXIf), XMP (uncompressed iTXt) and comments (tEXt "Comment") from a
// PNG's chunks. A profile is compressed, so the codec reads it.
void ReadPngMetadata(const std::vector<uint8_t>& file, Metadata& metadata);

// The encoded JPEG with the metadata's segments after its first (SOI and
// JFIF) ones.
std::vector<uint8_t> WithJpegMetadata(const std::vector<uint8_t>& jpeg, const Metadata& metadata);

// The encoded PNG with the metadata's chunks after IHDR.
std::vector<uint8_t> WithPngMetadata(const std::vector<uint8_t>& png, const Metadata& metadata);

}  // namespace vl_dren
