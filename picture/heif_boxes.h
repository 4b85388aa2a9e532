// The sizes a HEIF file's derived pictures declare. A grid or overlay item
// names its canvas in its own data, apart from the size its properties give,
// and the decoder sizes its canvas from that data: these are read here from
// the file's boxes, so that they are checked before anything is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vl_dren {

struct DeclaredCanvas {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Every grid and overlay canvas of the file's meta box. An empty string, or
// the reason the boxes that locate them are damaged.
std::string DerivedCanvases(const uint8_t* file, size_t size, std::vector<DeclaredCanvas>& canvases);

}  // namespace vl_dren
