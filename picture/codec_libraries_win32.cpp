// The Windows build links libheif, libjxl and libtiff statically: each table holds the
// linked functions themselves, so the codec files call them as they call the
// opened ones elsewhere.
#include "codec_libraries.h"

namespace vl_dren {

const HeifLibrary& Heif()
{
#define VL_DREN_LINKED(name) heif.name = &::name;
    static const HeifLibrary heif = [] {
        HeifLibrary heif;
        VL_DREN_HEIF_FUNCTIONS(VL_DREN_LINKED)
        return heif;
    }();
#undef VL_DREN_LINKED
    return heif;
}

const JxlLibrary& Jxl()
{
#define VL_DREN_LINKED(name) jxl.name = &::name;
    static const JxlLibrary jxl = [] {
        JxlLibrary jxl;
        VL_DREN_JXL_FUNCTIONS(VL_DREN_LINKED)
        VL_DREN_JXL_THREADS_FUNCTIONS(VL_DREN_LINKED)
        return jxl;
    }();
#undef VL_DREN_LINKED
    return jxl;
}

const TiffLibrary& Tiff()
{
#define VL_DREN_LINKED(name) tiff.name = &::name;
    static const TiffLibrary tiff = [] {
        TiffLibrary tiff;
        VL_DREN_TIFF_FUNCTIONS(VL_DREN_LINKED)
        return tiff;
    }();
#undef VL_DREN_LINKED
    return tiff;
}

}  // namespace vl_dren
