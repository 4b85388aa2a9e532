// JPEG in a build without its library: recognised, and refused with a clear reason.
#include "codec.h"
#include "signatures.h"

const FormatCodec kJpegCodec{ImageFormat::Jpeg, "JPEG", "jpg jpeg jpe jfif ", IsJpegSignature, nullptr, nullptr};
