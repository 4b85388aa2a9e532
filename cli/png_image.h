// Reading and writing PNG files, where the build has libpng.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "image.h"

inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool PngSupported();
inline constexpr char kPngUnsupported[] = "PNG is not supported in this build of vl-dren (BMP only)";

// Takes 8 and 16-bit RGB, RGBA, greyscale (with or without alpha) and palette
// images. Greyscale and palette pixels become RGB; 16-bit samples are scaled to
// 8 bits; transparency (an alpha channel or a tRNS chunk) becomes the image's
// alpha block. Returns an empty string on success, otherwise the reason.
std::string ReadPng(ImageInput& input, Image& image);

// Writes 8-bit RGB, or RGBA when the image has an alpha block.
// Tells progress the rows written.
std::string WritePng(FILE* file, const Image& image, WorkProgress progress = {});
