// Dispatch from a pixel size known at run time to a copy loop compiled for it.
#pragma once

#include <cstdint>
#include <type_traits>

namespace vl_dren {

// Runs run(std::integral_constant<int, bytes>) for a pixel of 1, 2, 3, 4, 6 or
// 8 bytes, so that each size gets its own copy loop; any other size runs
// nothing (callers refuse it first).
template <typename Function>
void WithPixelBytes(int32_t pixelBytes, Function run)
{
    switch (pixelBytes) {
    case 1:
        run(std::integral_constant<int, 1>{});
        break;
    case 2:
        run(std::integral_constant<int, 2>{});
        break;
    case 3:
        run(std::integral_constant<int, 3>{});
        break;
    case 4:
        run(std::integral_constant<int, 4>{});
        break;
    case 6:
        run(std::integral_constant<int, 6>{});
        break;
    case 8:
        run(std::integral_constant<int, 8>{});
        break;
    default:
        break;
    }
}

}  // namespace vl_dren
