// File and terminal calls on Windows, through the C runtime and kernel32.
#include "platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

bool IsTerminal(FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}

void SetBinaryMode(FILE* stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}

int ProcessId()
{
    return static_cast<int>(GetCurrentProcessId());
}

char PathSeparator()
{
    return '\\';
}

bool EndsWithPathSeparator(const std::string& path)
{
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

bool IsDirectory(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void WriteAtOnce(FILE* stream, const char* bytes, size_t count)
{
    std::fflush(stream);
    _write(_fileno(stream), bytes, static_cast<unsigned>(count));
}

std::string BaseName(const std::string& path)
{
    const size_t separator = path.find_last_of("\\/:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}
