// Reading and writing 24-bit uncompressed BMP files.
#pragma once

#include <cstdio>
#include <string>

#include "image.h"

// Takes the 14-byte file header and a 40, 52, 56, 108 or 124-byte info
// header, rows bottom-up or top-down. Every size is checked against the input's
// length before the block is allocated, and the rows are read straight into it.
// Returns an empty string on success, otherwise the reason.
std::string ReadBmp(ImageInput& input, Image& image);

// Always writes a bottom-up file with a 40-byte info header and no colour
// table, the form every reader takes, whatever form the input had.
// Tells progress the rows written.
std::string WriteBmp(FILE* file, const Image& image, WorkProgress progress = {});
