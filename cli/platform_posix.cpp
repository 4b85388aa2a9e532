// File and terminal calls on POSIX systems.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Answers questions about paths from stat, realpath and the path's own text, and sends bytes out
// through the C stream. IdentifyFile pairs a file's device and inode with its resolved path, and
// SameFile compares two such records, going by the numbers when both have them. Nothing is kept
// between calls, so their order is free.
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

int ReadableError(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        return errno;
    }
    // Asks with the effective ids because opening goes by them, where plain access() would use the
    // real ones. Whatever exists but is no regular file gives 0.
    return S_ISREG(status.st_mode) && faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0 ? errno : 0;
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

namespace {

// The path with links and "." and ".." resolved; an empty string when it
// cannot be had.
std::string ResolvedPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

}  // namespace

FileIdentity IdentifyFile(const std::string& path)
{
    FileIdentity identity;
    struct stat status;
    if (stat(path.c_str(), &status) == 0) {
        identity.known = true;
        identity.volume = static_cast<uint64_t>(status.st_dev);
        identity.index = static_cast<uint64_t>(status.st_ino);
        identity.fullPath = ResolvedPath(path);
        return identity;
    }
    // Not there yet: its directory's full path and its own name.
    const size_t slash = path.find_last_of('/');
    // "a.png" gives ".", "/a.png" gives "/" and "out/a.png" gives "out". The root has its own case
    // because cutting before its slash would leave an empty path, which realpath refuses.
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string resolved = ResolvedPath(directory);
    if (!resolved.empty()) {
        identity.fullPath = resolved + (resolved == "/" ? "" : "/") + BaseName(path);
    }
    return identity;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b)
{
    // When either file was not found, only the paths can decide.
    if (a.known && b.known) {
        return a.volume == b.volume && a.index == b.index;
    }
    return !a.fullPath.empty() && a.fullPath == b.fullPath;
}
