// A progress bar on a terminal for a job of one or more scatter passes; silent elsewhere.
#pragma once

#include <cstdio>

#include "engine/scatter.h"

struct ProgressBar {
    FILE* stream = nullptr;  // null: nothing is shown
    int totalPasses = 1;
    int currentPass = 0;
    int shownPercent = -1;
};

// Shows a bar on the stream only when it is a terminal.
ProgressBar MakeProgressBar(FILE* stream, int totalPasses);

// The pass reports its own 0 to 99; the bar shows the share of the whole job.
void ReportPassProgress(ProgressBar& bar, int percent);
ProgressSink PassProgressSink(ProgressBar& bar);

// Completes the bar at 100 % after a finished job, or just ends its line.
void EndProgress(ProgressBar& bar, bool finished);
