/* The spreads' range and default, in pixels. Plain C, so that the GIMP
   plug-in takes the same numbers as the C++ code (scatter_settings.h). */
#pragma once

enum {
    VL_DREN_SMALLEST_SPREAD = 1,
    VL_DREN_LARGEST_SPREAD = 32,
    VL_DREN_DEFAULT_SPREAD = 16,
};
