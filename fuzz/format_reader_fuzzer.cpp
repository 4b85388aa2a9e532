// Fuzzes one format's reader (VL_DREN_FUZZED_FORMAT, set by fuzz/CMakeLists.txt), given every input whatever its
// first bytes, with the checks of picture_checks.h.
#include "picture/codec.h"
#include "picture_checks.h"

using namespace vl_dren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr ImageFormat kFormat = ImageFormat::VL_DREN_FUZZED_FORMAT;
#define VL_DREN_CODEC_OF(name, ...) kFormat == ImageFormat::name ? &k##name##Codec:
    const FormatCodec* codec = VL_DREN_PICTURE_FORMATS(VL_DREN_CODEC_OF) nullptr;
#undef VL_DREN_CODEC_OF
    fuzzing::ReadAndCheck(data, size, codec->read, &kFormat);
    if (codec->readFrames != nullptr) {
        fuzzing::ReadFramesAndCheck(data, size, *codec, kFormat);
    }
    return 0;
}
