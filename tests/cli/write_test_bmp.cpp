// Writes one of the tests' BMP pictures, for test scripts that run vl-dren itself.
// Usage: write_test_bmp OUTPUT WIDTH HEIGHT INFO_HEADER_SIZE top-down|bottom-up
#include <cstdlib>
#include <cstring>

#include "cli_test_support.h"

using namespace vl_dren;

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: write_test_bmp OUTPUT WIDTH HEIGHT INFO_HEADER_SIZE top-down|bottom-up\n");
        return 2;
    }
    BmpShape shape{std::atoi(argv[2]), std::atoi(argv[3])};
    shape.infoSize = static_cast<uint32_t>(std::atoi(argv[4]));
    shape.topDown = std::strcmp(argv[5], "top-down") == 0;
    WriteFileBytes(argv[1], MakeBmp(shape));
    return 0;
}
