// A run's pictures: the one INPUT and OUTPUT, or every INPUT into the output
// directory, scattered on --jobs threads.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "job.h"

struct Picture {
    std::string input;
    std::string output;
    std::string problem;  // the input is refused before it is read
};

// Each input goes to the output directory under its own last name; two
// inputs of the same name would overwrite each other, so the later one is
// refused.
std::vector<Picture> BatchPictures(const Options& options);

// Each INPUT is its own output (--in-place).
std::vector<Picture> InPlacePictures(const Options& options);

// No picture's output may be an input of the run, by any name, hard link or
// symbolic link: writing it would destroy a picture before (or after) it is
// read. In place, each output is its own input, and a file named twice is
// replaced once. Sets the problem of each picture refused so.
void RefuseOutputsThatAreInputs(std::vector<Picture>& pictures, bool inPlace);

// Scatters every picture, several at once; returns kExitFailure when any failed.
int ScatterPictures(Job& job, const std::vector<Picture>& pictures);
