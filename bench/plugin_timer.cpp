// Times the plug-in's own FilterProc, loaded from the DLL as a host loads it,
// beside the shipped pass linked into this program, so the two can be
// compared in one process: ns per pixel, best of several runs.
// Usage: plugin_timer PATH\TO\VL_DREN.dll [WIDTH HEIGHT [RUNS]]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_image.h"
#include "engine/scatter.h"

using namespace vl_dren;

namespace {

using FilterProcFunction = INT_PTR (*)(HWND, void*, INT_PTR, const char*);

// The plug-in reads its spreads from vl_dren.dat in the directory it is given.
bool WriteSpreads(const std::string& directory, int32_t spread)
{
    const int32_t record[2] = {spread, spread};
    FILE* file = std::fopen((directory + "vl_dren.dat").c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(record, sizeof record, 1, file) == 1;
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: plugin_timer PATH\\TO\\VL_DREN.dll [WIDTH HEIGHT [RUNS]]\n");
        return 2;
    }
    const int32_t width = argc > 3 ? std::atoi(argv[2]) : 4000;
    const int32_t height = argc > 3 ? std::atoi(argv[3]) : 3000;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 7;
    HMODULE plugin = LoadLibraryA(argv[1]);
    const auto filterProc =
        plugin != nullptr
            ? reinterpret_cast<FilterProcFunction>(reinterpret_cast<void*>(GetProcAddress(plugin, "FilterProc")))
            : nullptr;
    if (filterProc == nullptr) {
        std::fprintf(stderr, "plugin_timer: cannot load FilterProc from %s\n", argv[1]);
        return 1;
    }
    char temporary[MAX_PATH];
    GetTempPathA(sizeof temporary, temporary);
    const std::string directory = temporary;

    std::vector<uint8_t> block = MakeBenchImage(width, height);
    RandomSource random{1};
    const double pixels = double(width) * height;
    std::printf("%d x %d, ns per pixel, best of %d\n%-10s %8s %8s %8s\n", width, height, runs, "pass", "3x3", "16x16",
                "32x32");
    std::printf("%-10s", "FilterProc");
    for (int spread : {3, 16, 32}) {
        if (!WriteSpreads(directory, spread)) {
            std::fprintf(stderr, "plugin_timer: cannot write %svl_dren.dat\n", directory.c_str());
            return 1;
        }
        // No host window: the progress messages go nowhere.
        std::printf(" %8.3f", BestNanosecondsPerPixel(
                                  pixels, runs, [&] { filterProc(nullptr, block.data(), 0, directory.c_str()); }));
    }
    DeleteFileA((directory + "vl_dren.dat").c_str());
    std::printf("\n%-10s", "linked");
    for (int spread : {3, 16, 32}) {
        const ScatterSettings settings{spread, spread};
        std::printf(" %8.3f",
                    BestNanosecondsPerPixel(pixels, runs, [&] { ScatterBlock(block.data(), settings, random, {}); }));
    }
    std::printf("\n");
    FreeLibrary(plugin);
    return 0;
}
