// File and terminal calls on Windows, through the C runtime and kernel32.
#include "platform.h"

#include <windows.h>

#include <cerrno>

#include <fcntl.h>
#include <io.h>

// Answers questions about paths from file attributes, open handles and the path's own text, and
// writes bytes straight to a stream's descriptor. IdentifyFile starts from the full path the
// system forms from the name, then improves on it with what an open handle tells, if the file can
// be opened. SameFile compares two such records by volume and index, or by their lowered paths.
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

int ReadableError(const std::string& path)
{
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return 0;
    }
    // Only a missing file or directory is reported; another failure, such as denied access, gives
    // 0 and is left for the opening to tell.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : 0;
}

void WriteAtOnce(FILE* stream, const char* bytes, size_t count)
{
    // The write below goes past the stream's buffer, so text already waiting there must go out
    // first to keep its place.
    std::fflush(stream);
    _write(_fileno(stream), bytes, static_cast<unsigned>(count));
}

std::string BaseName(const std::string& path)
{
    // The colon counts as a separator for drive-relative names: "C:a.png" gives "a.png".
    const size_t separator = path.find_last_of("\\/:");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

namespace {

// Windows compares names without regard to case.
std::string Lowered(std::string text)
{
    for (char& c : text) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

std::string FullPath(const std::string& path)
{
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // A result too long for the buffer returns the size needed instead, so a length of sizeof full
    // or more means the buffer holds no usable path.
    return length > 0 && length < sizeof full ? Lowered(std::string(full, length)) : std::string();
}

}  // namespace

FileIdentity IdentifyFile(const std::string& path)
{
    FileIdentity identity;
    identity.fullPath = FullPath(path);
    // No access asked, only the file's information; directories open too.
    const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(file, &information)) {
        identity.known = true;
        identity.volume = information.dwVolumeSerialNumber;
        // Widened before the shift so that the high half is not lost: high 1 and low 2 give
        // 0x100000002.
        identity.index = uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
    }
    char final[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleA(file, final, sizeof final, FILE_NAME_NORMALIZED);
    if (length > 0 && length < sizeof final) {
        // Replaces the path formed from the name with the one the handle leads to, links followed;
        // on failure the earlier one stays.
        identity.fullPath = Lowered(std::string(final, length));
    }
    CloseHandle(file);
    return identity;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b)
{
    // Some file systems give no file index (0); the path tells them apart there.
    if (a.known && b.known && (a.index != 0 || b.index != 0)) {
        return a.volume == b.volume && a.index == b.index;
    }
    return !a.fullPath.empty() && a.fullPath == b.fullPath;
}
