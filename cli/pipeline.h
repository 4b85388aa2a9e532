// One picture through vl-dren: read, scattered by the linked engine or the
// plug-in DLL, and written safely; and what every picture of a run shares.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "engine/random_source.h"
#include "options.h"
#include "picture/picture.h"
#include "plugin_host.h"
#include "progress_bar.h"
#include "engine/scatter_settings.h"

// A host's way of stopping a run between passes and between an animation's
// frames (Python's Ctrl-C); once it has said stop, it stays said.
struct StopRequest {
    bool (*requested)(void* context) = nullptr;
    void* context = nullptr;
    std::atomic<bool> asked{false};
    bool Asked()
    {
        if (!asked && requested != nullptr && requested(context)) {
            asked = true;
        }
        return asked;
    }
};

// What every picture of a run shares.
struct Job {
    const Options& options;
    vl_dren::ScatterSettings spreads;
    PluginHandle plugin;  // empty: the linked engine scatters
    ProgressBar progress;
    FILE* errors;
    std::mutex reporting;
    int passThreads = 0;  // threads of each picture's pass (0: one per processor)
    // Of the last picture scattered through the engine; the pictures of a
    // batch are scattered on several threads at once.
    std::atomic<uint32_t> finalSeed{0};
    StopRequest* stop = nullptr;  // none: the run is never stopped
};

// Writes "vl-dren: SUBJECT: REASON" (or without a subject) and returns status.
int Fail(FILE* errors, const std::string& subject, const std::string& reason, int status);
// The same during a run: on a line of its own when the progress bar shares the
// stream; returns kExitFailure.
int Fail(Job& job, const std::string& subject, const std::string& reason);
// A line during a run that is no failure (a warning), placed as Fail places its own.
void Report(Job& job, const std::string& subject, const std::string& message);

// How a file is named in a message.
std::string ShownName(const std::string& path, bool output);
std::string WithSeparator(const std::string& directory);

// Why the input cannot be read, where that shows before it is opened, as
// reading it would say; empty otherwise.
std::string InputProblem(const std::string& path);

// The output's format: --format's, else the one its name asks for; known is
// false where the input's is kept (no extension, "-", in place, a batch's
// name of no picture format). Returns the refusal of a name that cannot be
// written.
std::string ChooseOutputFormat(const Options& options, const std::string& outputPath, vl_dren::ImageFormat& format,
                               bool& known);

// Reads, scatters and writes one picture; returns its exit status, having
// reported any failure.
int ScatterPicture(Job& job, const std::string& inputPath, const std::string& outputPath, PictureProgress& progress);

// Scatters the picture with the linked engine, from the given generator state,
// passes times in a row. A picture in any other layout than 24-bit colour
// (grey, alpha, palette, 16-bit) goes through the layout pass, which moves
// every pixel where the 24-bit pass moves the pixel in the same place.
// threads: as many threads (0: one per processor), with the same result.
// Returns the generator state after the last pass. With a stop request, the
// passes are run in runs of some milliseconds, asking it after each, and end
// early when it says stop (and, there being a host that stops, show no progress).
uint32_t ScatterWithEngine(vl_dren::Image& image, vl_dren::ScatterSettings spreads, uint32_t seed, int passes,
                           PictureProgress& progress, int threads = 0, StopRequest* stop = nullptr);
// The same from a generator the caller keeps, which goes on from where the
// passes leave it (an animation's next frame starts there); progress may be
// null.
void ScatterPasses(vl_dren::Image& image, vl_dren::ScatterSettings spreads, vl_dren::RandomSource& random, int passes,
                   PictureProgress* progress, int threads = 0, StopRequest* stop = nullptr);
