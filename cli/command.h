// vl-dren's command line: options, reading each picture, scattering it, writing it.
#pragma once

#include <cstdio>

#include "options.h"
#include "pipeline.h"

// Runs the whole command; messages go to errors, the help and version texts
// to output. Returns the exit status.
int RunVlDren(int argc, const char* const* argv, FILE* output, FILE* errors);
