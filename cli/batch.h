// A run's pictures: the one INPUT and OUTPUT, or every INPUT into the output
// directory, scattered on --jobs threads.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "pipeline.h"

struct Picture {
    std::string input;
    std::string output;
    std::string problem;  // the input is refused before it is read
};

// Each input goes to the output directory under its own last name; two
// inputs of the same name would overwrite each other, so the later one is
// refused.
std::vector<Picture> BatchPictures(const Options& options);

// Scatters every picture, several at once; returns kExitFailure when any failed.
int ScatterPictures(Job& job, const std::vector<Picture>& pictures);
