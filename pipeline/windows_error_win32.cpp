// Windows' message texts through FormatMessageA.
#include "windows_error.h"

#include <windows.h>

namespace vl_dren {

std::string SystemErrorText(unsigned long code, const std::string& insert)
{
    char buffer[512] = "";
    // Inserts are left as they are and filled in below: the system's texts
    // use "%1" for the name the caller knows.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer, sizeof buffer,
                   nullptr);
    std::string text = buffer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "error " + std::to_string(code);
    }
    for (size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + insert.size())) {
        text.replace(at, 2, insert.empty() ? "the file" : insert);
    }
    return text;
}

}  // namespace vl_dren
