// WebAssembly's module is built without libheif and libjxl: their formats are
// refused in one line, the rest work as ever.
#include "codec_libraries.h"

namespace vl_dren {

const HeifLibrary& Heif()
{
    static const HeifLibrary heif = [] {
        HeifLibrary heif;
        heif.problem = "this build has no libheif";
        return heif;
    }();
    return heif;
}

const JxlLibrary& Jxl()
{
    static const JxlLibrary jxl = [] {
        JxlLibrary jxl;
        jxl.problem = "this build has no libjxl";
        return jxl;
    }();
    return jxl;
}

}  // namespace vl_dren
