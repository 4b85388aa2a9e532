// How a picture is coded as GIF holds it, shared by both builds' GIF
// writers: an index per pixel into a table of at most 256 colours, one of
// which may stand for transparent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"

namespace vl_dren {

constexpr int kNoTransparentIndex = -1;

struct IndexedFrame {
    std::vector<uint8_t> indices;
    std::vector<uint8_t> palette;  // empty: the file's own colour table
    int transparent = kNoTransparentIndex;
};

// Indexes a frame, with the file's own table where every colour is in it
// (the first entry of a colour gives its index), otherwise with a table of
// the frame's own colours in the order they appear.
std::string IndexFrame(const Image& image, const std::vector<uint8_t>& shared, int transparentWanted,
                       IndexedFrame& out);

}  // namespace vl_dren
