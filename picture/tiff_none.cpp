// TIFF in a build without its library: recognised, and refused with a clear reason.
#include "codec.h"
#include "signatures.h"

const FormatCodec kTiffCodec{ImageFormat::Tiff, "TIFF", "tif tiff ", IsTiffSignature, nullptr, nullptr};
