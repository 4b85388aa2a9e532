// Windows' own text for an error code, for messages that give the reason.
#pragma once

#include <string>

namespace vl_dren {

// The system's message for the code, with any "%1" in it replaced by insert
// (e.g. the file the message is about); "error N" when there is none.
std::string SystemErrorText(unsigned long code, const std::string& insert = "");

}  // namespace vl_dren
