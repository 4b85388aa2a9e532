// The start both parallel timers share: the rounds asked for on the command
// line and the heading line of their table.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "engine/scatter.h"
#include "engine/scatter_parallel.h"

// The rounds named by the first argument (9 without one), after printing the
// heading; 0 after printing the usage when that is not a positive number.
inline int StartParallelTimer(int argc, char** argv, const char* program)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s [ROUNDS]\n", program);
        return 0;
    }
    std::printf("ns per pixel (speed-up over the one-thread pass), best of %d rounds; %d processors; path %s\n", rounds,
                vl_dren::ProcessorThreads(), vl_dren::ScatterPathName(vl_dren::ChosenScatterPath()));
    return rounds;
}
