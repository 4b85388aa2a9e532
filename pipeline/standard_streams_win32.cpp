// The standard streams on Windows.
#include "standard_streams.h"

#include <fcntl.h>
#include <io.h>

namespace vl_dren {

bool IsTerminal(FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}

void SetBinaryMode(FILE* stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}

}  // namespace vl_dren
