// vl-dren's command line: options, reading each picture, scattering it, writing it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "options.h"
#include "job.h"

// What a host that runs the command inside its own process (the Python
// module) asks beyond the command line.
struct InProcessRun {
    // Leave the host's signal handlers as they are: the host, not vl-dren,
    // decides what a signal ends.
    bool keepSignals = false;
    // Set after a run of one INPUT and OUTPUT through the linked engine: the
    // generator state after the last pass.
    uint32_t finalSeed = 0;
    // Asked between passes and between an animation's frames; once it says
    // stop, nothing more is scattered or written and the run fails.
    vl_dren::StopRequest* stop = nullptr;
};

// Runs the whole command; messages go to errors, the help and version texts
// to output. Returns the exit status.
int RunVlDren(int argc, const char* const* argv, FILE* output, FILE* errors, InProcessRun* host = nullptr);
