// vl-dren: scatters the pixels of a picture file from the command line.
#include <cstdio>

#include "command.h"

using namespace vl_dren;

int main(int argc, char** argv)
{
    return RunVlDren(argc, argv, stdout, stderr);
}
