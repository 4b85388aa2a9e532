// Fuzzes the TIFF reader (libtiff) over the input's own reads and seeks, given every input whatever its first bytes,
// with the checks of picture_checks.h.
#include "picture/codec.h"
#include "picture_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::ReadAndCheck(data, size, kTiffCodec.read, &kTiffCodec.format);
    return 0;
}
