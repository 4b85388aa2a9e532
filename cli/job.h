// What every picture of a vl-dren run shares, and how one picture of it is
// sent through the pipeline and its outcome told.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "options.h"
#include "pipeline/scatter_file.h"
#include "plugin_host.h"
#include "progress_bar.h"
#include "settings/scatter_settings.h"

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
    vl_dren::StopRequest* stop = nullptr;  // none: the run is never stopped
};

// Writes "vl-dren: SUBJECT: REASON" (or without a subject) and returns status.
int Fail(FILE* errors, const std::string& subject, const std::string& reason, int status);
// The same during a run: on a line of its own when the progress bar shares the
// stream; returns kExitFailure.
int Fail(Job& job, const std::string& subject, const std::string& reason);
// A line during a run that is no failure (a warning), placed as Fail places its own.
void Report(Job& job, const std::string& subject, const std::string& message);

std::string WithSeparator(const std::string& directory);

// The picture's trip as the run's options ask for it.
vl_dren::FileJob FileJobOf(const Options& options, const std::string& inputPath, const std::string& outputPath);

// Why the input cannot be read, where that shows before it is opened, as
// reading it would say; empty otherwise.
std::string InputProblem(const std::string& path);

// Reads, scatters and writes one picture; returns its exit status, having
// reported any failure.
int ScatterPicture(Job& job, const std::string& inputPath, const std::string& outputPath, PictureProgress& progress);
