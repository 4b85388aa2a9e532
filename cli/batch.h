// A run's pictures: the one INPUT and OUTPUT, or every INPUT into the output
// directory, scattered on --jobs threads.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "options.h"
#include "job.h"

struct Picture {
    Picture(std::string input, std::string output) : input(std::move(input)), output(std::move(output)) {}
    std::string input;
    std::string output;
    std::string problem;         // the picture is refused before any is read
    bool outputRefused = false;  // the problem is the output's, and its line names it
    std::string folder;          // where the output's temporary file is made, if any
};

// Each input goes to the output directory under its own last name; two
// inputs of the same name would overwrite each other, so the later one is
// refused.
std::vector<Picture> BatchPictures(const Options& options);

// Each INPUT is its own output (--in-place).
std::vector<Picture> InPlacePictures(const Options& options);

// Checks every picture before any is read, and sets the problem of each one
// refused: an input that cannot be opened, an output name no format is
// written under, an output that is an input of the run, an output that
// cannot be written (a directory, a file or folder the user may not write).
void CheckPictures(const Options& options, std::vector<Picture>& pictures);

// Tells the refused pictures up front, one line each; removes the temporary
// files that ended runs left in the outputs' folders, saying so; scatters
// the other pictures, several at once; and ends a run of several pictures
// with any failure with one line of how many were written and how many
// failed. Returns kExitFailure when any failed.
int ScatterPictures(Job& job, const std::vector<Picture>& pictures);
