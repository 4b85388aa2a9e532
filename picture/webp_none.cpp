// WebP in a build without its library: recognised, and refused with a clear reason.
#include "codec.h"
#include "signatures.h"

const FormatCodec kWebpCodec{ImageFormat::Webp, "WebP", "webp ", IsWebpSignature, nullptr, nullptr};
