// The sizes a HEIF file's derived pictures declare. A grid or overlay item
// names its canvas in its own data, apart from the size its properties give,
// and the decoder sizes its canvas from that data; it decodes a tile again
// for every cell that names it, and a grid of grids level by level. These are
// read here from the file's boxes, so that they are checked before anything
// is decoded.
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

// Derived pictures may be made of derived pictures no deeper than this.
constexpr int kMaxHeifNesting = 32;

struct DerivedPictures {
    std::vector<DeclaredCanvas> canvases;  // every grid and overlay canvas of the meta box
    // What decoding the primary picture and its alpha decodes beside the
    // primary's own canvas: each coded picture once for
    // every cell that uses it, and every derived canvas below the primary.
    int64_t decodedPixels = 0;
};

// An empty string, or the reason the boxes are damaged or the pictures'
// derivation is not one the decoder can finish (nested too deep, or made
// from itself).
std::string ReadDerivedPictures(const uint8_t* file, size_t size, DerivedPictures& pictures);

}  // namespace vl_dren

namespace vl_dren {

// A coded picture of the file, as its decoder is given it: the primary item
// when it is coded itself, else (a grid) the coded item of the lowest number,
// its first tile. type is "hvc1" or "av01"; config the body of its decoder
// configuration property (hvcC or av1C); head the first bytes of its data.
struct CodedPicture {
    std::string type;
    std::vector<uint8_t> config;
    std::vector<uint8_t> head;
};

// False when the file has no such picture or its boxes are damaged.
bool FirstCodedPicture(const uint8_t* file, size_t size, size_t wanted, CodedPicture& picture);

}  // namespace vl_dren
