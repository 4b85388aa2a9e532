// vl-dren's command line: options, reading each picture, scattering it, writing it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/random_source.h"
#include "image.h"
#include "progress_bar.h"
#include "settings/scatter_settings.h"

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;    // a file, an image or the plug-in failed
constexpr int kExitUsage = 2;      // the command line was wrong
constexpr int kExitCancelled = 3;  // the options dialog was cancelled: nothing was run

// Runs the whole command; messages go to errors, the help and version texts
// to output. Returns the exit status.
int RunVlDren(int argc, const char* const* argv, FILE* output, FILE* errors);

// Scatters the picture with the linked engine, from the given generator state,
// passes times in a row. A picture in any other layout than 24-bit colour
// (grey, alpha, palette, 16-bit) goes through the layout pass, which moves
// every pixel where the 24-bit pass moves the pixel in the same place.
// threads: as many threads (0: one per processor), with the same result.
// The same from a generator the caller keeps, which goes on from where the
// passes leave it (an animation's next frame starts there); progress may be
// null.
void ScatterPasses(Image& image, ScatterSettings spreads, RandomSource& random, int passes, PictureProgress* progress,
                   int threads = 0);
void ScatterWithEngine(Image& image, ScatterSettings spreads, uint32_t seed, int passes, PictureProgress& progress,
                       int threads = 0);
