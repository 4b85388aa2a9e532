// PNG in a build without its library: recognised, and refused with a clear reason.
#include "codec.h"
#include "signatures.h"

const FormatCodec kPngCodec{ImageFormat::Png, "PNG", "png ", IsPngSignature, nullptr, nullptr};
