// vl-dren's command line: options, reading each picture, scattering it, writing it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image.h"
#include "progress_bar.h"
#include "settings/scatter_settings.h"

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;    // a file, an image or the plug-in failed
constexpr int kExitUsage = 2;      // the command line was wrong
constexpr int kExitCancelled = 3;  // the options dialog was cancelled: nothing was run

// What a host that runs the command inside its own process (the Python
// module) asks beyond the command line.
struct InProcessRun {
    // Leave the host's signal handlers as they are: the host, not vl-dren,
    // decides what a signal ends.
    bool keepSignals = false;
    // Set after a run of one INPUT and OUTPUT through the linked engine: the
    // generator state after the last pass.
    uint32_t finalSeed = 0;
};

// Runs the whole command; messages go to errors, the help and version texts
// to output. Returns the exit status.
int RunVlDren(int argc, const char* const* argv, FILE* output, FILE* errors, InProcessRun* host = nullptr);

// Scatters the picture with the linked engine, from the given generator state,
// passes times in a row. A picture in any other layout than 24-bit colour
// (grey, alpha, palette, 16-bit) goes through the layout pass, which moves
// every pixel where the 24-bit pass moves the pixel in the same place.
// threads: as many threads (0: one per processor), with the same result.
// Returns the generator state after the last pass.
uint32_t ScatterWithEngine(Image& image, ScatterSettings spreads, uint32_t seed, int passes, PictureProgress& progress,
                           int threads = 0);
