// GIF in a build without its library: recognised, and refused with a clear
// reason.
#include "codec.h"
#include "signatures.h"

const FormatCodec kGifCodec{ImageFormat::Gif, kGifName, kGifExtensions, IsGifSignature, nullptr, nullptr};
