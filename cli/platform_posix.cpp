// File and terminal calls on POSIX systems.
#include "platform.h"

#include <sys/stat.h>
#include <unistd.h>

bool IsTerminal(FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}

void SetBinaryMode(FILE*) {}

int ProcessId()
{
    return static_cast<int>(getpid());
}

char PathSeparator()
{
    return '/';
}

bool EndsWithPathSeparator(const std::string& path)
{
    return !path.empty() && path.back() == '/';
}

bool IsDirectory(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void WriteAtOnce(FILE* stream, const char* bytes, size_t count)
{
    std::fwrite(bytes, 1, count, stream);
    std::fflush(stream);
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
