// The symbol counts a JPEG's own Huffman tables are made from.
#pragma once

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace vl_dren {

// Called once jpeg_start_compress has begun an optimize_coding pass over a
// one-scan Huffman-coded picture: counts each block's symbols in place of
// libjpeg's gathering, which walks the 63 coefficients one by one and takes
// about half an encode of a scattered picture, and makes the same tables
// from the same counts. Progressive and arithmetic-coded pictures are left
// to libjpeg. The counts live in the compressor's own memory pool.
void CountSymbolsQuickly(jpeg_compress_struct& codec);

}  // namespace vl_dren
