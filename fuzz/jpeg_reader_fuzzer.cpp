// Fuzzes the JPEG reader (libjpeg-turbo) with its marker copying and EXIF orientation, given every input whatever its
// first bytes, with the checks of picture_checks.h.
#include "picture/codec.h"
#include "picture_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::ReadAndCheck(data, size, kJpegCodec.read, &kJpegCodec.format);
    return 0;
}
