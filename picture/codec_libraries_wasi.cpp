// WebAssembly's module links libjxl, without its thread pool (the table's
// pool functions stay null: the codec runs on the calling thread, as
// ThreadCanStart says it must), and is built without libheif, whose formats
// are refused in one line.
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
#define VL_DREN_LINKED(name) jxl.name = &::name;
    static const JxlLibrary jxl = [] {
        JxlLibrary jxl;
        VL_DREN_JXL_FUNCTIONS(VL_DREN_LINKED)
        return jxl;
    }();
#undef VL_DREN_LINKED
    return jxl;
}

}  // namespace vl_dren
