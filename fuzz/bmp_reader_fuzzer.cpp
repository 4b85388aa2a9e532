// Fuzzes the BMP reader: every header, bit field, palette and run-length layout, given every input whatever its first
// bytes, with the checks of picture_checks.h.
#include "picture/codec.h"
#include "picture_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::ReadAndCheck(data, size, kBmpCodec.read, &kBmpCodec.format);
    return 0;
}
