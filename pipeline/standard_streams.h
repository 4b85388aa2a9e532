// The standard streams' calls that differ between POSIX and Windows.
#pragma once

#include <cstdio>

namespace vl_dren {

bool IsTerminal(FILE* stream);

// Makes a standard stream carry bytes unchanged (Windows translates line
// ends in text mode; POSIX streams are always binary).
void SetBinaryMode(FILE* stream);

}  // namespace vl_dren
