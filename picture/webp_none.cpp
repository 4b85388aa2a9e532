// WebP in a build without its library (the Windows one): recognised, and
// refused with a clear reason.
#include "codec.h"
#include "signatures.h"

const FormatCodec kWebpCodec{ImageFormat::Webp, kWebpName, kWebpExtensions, IsWebpSignature, nullptr, nullptr};
