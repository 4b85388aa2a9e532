// Fuzzes vl-dren's choice of picture reader and every reader behind it: any bytes give a well-formed picture or
// one plain line saying why not (picture_checks.h). The fuzz options cap every single allocation, so a header that
// asks for more memory than its file could fill fails the run even before these checks.
#include "picture_checks.h"

using namespace vl_dren;

namespace {

std::string ReadAny(ImageInput& input, Image& image)
{
    return ReadImage(input, image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::ReadAndCheck(data, size, ReadAny);
    if (fuzzing::IsPng(data, size)) {
        const std::vector<uint8_t> repaired = fuzzing::WithChunkCrcsMadeRight(data, size);
        if (std::memcmp(repaired.data(), data, size) != 0) {
            fuzzing::ReadAndCheck(repaired.data(), repaired.size(), ReadAny);
        }
    }
    return 0;
}
