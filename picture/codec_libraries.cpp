// Opens libheif, libjxl and libtiff by the names the dynamic loader knows them by,
// which picture/CMakeLists.txt reads from the libraries the build compiles
// against (VL_DREN_HEIF_LIBRARY and the like).
#include "codec_libraries.h"

#include <dlfcn.h>

namespace vl_dren {

namespace {

// Opened for the rest of the process, never closed: the libraries keep
// threads and static data past any one picture.
void* OpenLibrary(const char* name, std::string& problem)
{
    // RTLD_NOW binds the library's symbols here, so a broken dependency fails with a reason now
    // instead of ending the process at a later call. RTLD_LOCAL keeps its symbols from resolving
    // those of other libraries.
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    // An earlier problem is kept, since libjxl and its thread library report into the same string.
    if (library == nullptr && problem.empty()) {
        const char* reason = dlerror();
        problem = std::string(name) + " could not be loaded (" + (reason != nullptr ? reason : "no reason given") + ")";
    }
    return library;
}

template <typename Function>
void FindFunction(void* library, const char* libraryName, const char* name, Function& function, std::string& problem)
{
    // After the first failure the remaining lookups do nothing, so problem names the first missing
    // function and not the last.
    if (library == nullptr || !problem.empty()) {
        return;
    }
    // Function is deduced from the table's own pointer, so the cast takes the declared type.
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr) {
        problem = std::string(libraryName) + " has no " + name + " (it is older than the one vl-dren was built with)";
    }
}

HeifLibrary OpenHeif()
{
    HeifLibrary heif;
    void* library = OpenLibrary(VL_DREN_HEIF_LIBRARY, heif.problem);
#define VL_DREN_FIND(name) FindFunction(library, VL_DREN_HEIF_LIBRARY, #name, heif.name, heif.problem);
    VL_DREN_HEIF_FUNCTIONS(VL_DREN_FIND)
#undef VL_DREN_FIND
    if (!heif.problem.empty()) {
        // A fresh table drops the pointers found before the failure, so callers get either a full
        // table or one with every pointer null.
        HeifLibrary none;
        none.problem = heif.problem;
        return none;
    }
    return heif;
}

JxlLibrary OpenJxl()
{
    JxlLibrary jxl;
    void* library = OpenLibrary(VL_DREN_JXL_LIBRARY, jxl.problem);
    // Either library's failure empties the whole table, the decoder and encoder functions
    // included.
    void* threads = OpenLibrary(VL_DREN_JXL_THREADS_LIBRARY, jxl.problem);
#define VL_DREN_FIND(name) FindFunction(library, VL_DREN_JXL_LIBRARY, #name, jxl.name, jxl.problem);
    VL_DREN_JXL_FUNCTIONS(VL_DREN_FIND)
#undef VL_DREN_FIND
#define VL_DREN_FIND(name) FindFunction(threads, VL_DREN_JXL_THREADS_LIBRARY, #name, jxl.name, jxl.problem);
    VL_DREN_JXL_THREADS_FUNCTIONS(VL_DREN_FIND)
#undef VL_DREN_FIND
    if (!jxl.problem.empty()) {
        JxlLibrary none;
        none.problem = jxl.problem;
        return none;
    }
    return jxl;
}

TiffLibrary OpenTiff()
{
    TiffLibrary tiff;
    void* library = OpenLibrary(VL_DREN_TIFF_LIBRARY, tiff.problem);
#define VL_DREN_FIND(name) FindFunction(library, VL_DREN_TIFF_LIBRARY, #name, tiff.name, tiff.problem);
    VL_DREN_TIFF_FUNCTIONS(VL_DREN_FIND)
#undef VL_DREN_FIND
    if (!tiff.problem.empty()) {
        TiffLibrary none;
        none.problem = tiff.problem;
        return none;
    }
    return tiff;
}

}  // namespace

const HeifLibrary& Heif()
{
    // The static's initialisation runs once even when threads race to it. A failure is kept as
    // well: later calls return the same problem without trying again.
    static const HeifLibrary heif = OpenHeif();
    return heif;
}

const JxlLibrary& Jxl()
{
    static const JxlLibrary jxl = OpenJxl();
    return jxl;
}

const TiffLibrary& Tiff()
{
    static const TiffLibrary tiff = OpenTiff();
    return tiff;
}

}  // namespace vl_dren
