// Scatters a file of packed top-down pixels through the native library, for
// the JavaScript tests to compare with: writes the result and prints the
// generator's final state.
// Usage: native_scatter IN OUT WIDTH HEIGHT BYTES_PER_PIXEL SPREAD_WIDTH SPREAD_HEIGHT STATE
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "vl_dren.h"

int main(int argc, char** argv)
{
    if (argc != 9) {
        std::fprintf(stderr,
                     "usage: native_scatter IN OUT WIDTH HEIGHT BYTES_PER_PIXEL SPREAD_WIDTH SPREAD_HEIGHT STATE\n");
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    std::vector<char> pixels((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const int32_t width = std::atoi(argv[3]);
    const int32_t bytesPerPixel = std::atoi(argv[5]);
    if (width < 0 || bytesPerPixel < 0 ||
        pixels.size() != static_cast<size_t>(width) * std::atoi(argv[4]) * bytesPerPixel) {
        std::fprintf(stderr, "native_scatter: %s does not hold WIDTH x HEIGHT pixels\n", argv[1]);
        return 2;
    }
    uint32_t state = static_cast<uint32_t>(std::strtoul(argv[8], nullptr, 10));
    const int result = vl_dren_scatter(pixels.data(), width, std::atoi(argv[4]), ptrdiff_t{width} * bytesPerPixel,
                                       bytesPerPixel, std::atoi(argv[6]), std::atoi(argv[7]), &state, nullptr, nullptr);
    if (result != VL_DREN_OK) {
        std::fprintf(stderr, "native_scatter: %s\n", vl_dren_error_message(result));
        return 1;
    }
    std::ofstream output(argv[2], std::ios::binary);
    output.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    std::printf("%u\n", state);
    return output ? 0 : 1;
}
