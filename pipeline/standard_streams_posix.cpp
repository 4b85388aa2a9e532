// The standard streams on POSIX systems.
#include "standard_streams.h"

#include <unistd.h>

namespace vl_dren {

bool IsTerminal(FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}

void SetBinaryMode(FILE*) {}

}  // namespace vl_dren
