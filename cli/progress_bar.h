// A progress bar on a terminal for a whole job, one picture or a batch, from
// reading through every pass to writing; silent elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "engine/scatter.h"
#include "picture/formats.h"
#include "picture/picture.h"
#include "pipeline/scatter_file.h"

struct ProgressBar {
    FILE* stream = nullptr;  // null: nothing is shown
    int pictures = 1;
    // The pictures' progress in thousandths of a picture, summed, so that
    // pictures on several threads add to one bar.
    std::atomic<int64_t> thousandths{0};
    std::atomic<int> finished{0};
    std::mutex drawing;
    int shownPercent = -1;
    const char* shownStage = nullptr;
    int shownFinished = 0;
};

// Shows a bar on the stream only when it is a terminal and shown is true.
void StartProgress(ProgressBar& bar, FILE* stream, bool shown, int pictures);

// One picture's share of the bar: reading counts as one step, each pass as
// one, writing as one.
struct PictureProgress {
    ProgressBar* bar = nullptr;
    int passes = 1;
    int blocksPerPass = 1;  // 2 when an alpha block is scattered after the colour
    int currentBlock = 0;   // counted over all passes
    int reported = 0;       // thousandths of this picture already added to the bar
};

PictureProgress StartPicture(ProgressBar& bar, int passes);
void ReportStage(PictureProgress& picture, vl_dren::Stage stage, uint64_t done, uint64_t total);
// The pass reports its own 0 to 99 for the current block.
void ReportPassProgress(PictureProgress& picture, int percent);
vl_dren::ProgressSink PassProgressSink(PictureProgress& picture);
vl_dren::WorkProgress ReadingProgress(PictureProgress& picture);
vl_dren::WorkProgress WritingProgress(PictureProgress& picture);
// The picture is done with, written or failed: it counts as whole. A failed
// one is not drawn, so that the bar does not show 100 % below its error.
void FinishPicture(PictureProgress& picture, bool written);

// Completes the bar at 100 % after a finished job, or just ends its line.
void EndProgress(ProgressBar& bar, bool finished);
