// The output on Windows: a temporary file beside the target, renamed over it
// with MoveFileExA. Windows has no POSIX signals; Ctrl+C, Ctrl+Break and a
// closed console run a console control handler instead, which removes the
// temporary files and lets the default handler end the process. The file's
// attributes stay as the new file has them; a read-only file is refused.
#include "output_file.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <io.h>

#include "temporary_files.h"
#include "windows_error.h"

namespace vl_dren {

// A temporary file's name is its whole path.
static_assert(sizeof TemporaryFile::name > MAX_PATH);

namespace {

// The process id in hexadecimal and a number: at most 26 characters, so it
// fits beside any output whose directory leaves that much of MAX_PATH.
constexpr char kTemporaryName[] = "~vd%lx-%u.tmp";

BOOL WINAPI RemoveTemporaryFilesAndEnd(DWORD)
{
    RemoveLiveTemporaryFiles([](const TemporaryFile& entry) { DeleteFileA(entry.name); });
    return FALSE;  // on to the default handler, which ends the process
}

std::string DirectoryOf(const std::string& path)
{
    const size_t separator = path.find_last_of("\\/:");
    if (separator == std::string::npos) {
        return "";
    }
    return path.substr(0, separator + 1);
}

FILE* StreamFromHandle(HANDLE handle)
{
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* stream = _fdopen(descriptor, "wb");
    if (stream == nullptr) {
        _close(descriptor);
    }
    return stream;
}

std::string CreateTemporary(const std::string& target, OutputFile& output)
{
    output.temporary = TakeTemporaryFile();
    const std::string directory = DirectoryOf(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, kTemporaryName, GetCurrentProcessId(), NextTemporaryNumber());
        const std::string path = directory + name;
        if (path.size() > MAX_PATH) {
            ReleaseTemporaryFile(output.temporary);
            return "cannot create the output: " + SystemErrorText(ERROR_FILENAME_EXCED_RANGE);
        }
        std::memcpy(output.temporary->name, path.c_str(), path.size() + 1);
        output.temporary->live = true;
        // Shared for deletion, so that the control handler can remove it while open.
        const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            output.temporary->live = false;
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
                continue;
            }
            ReleaseTemporaryFile(output.temporary);
            return "cannot create the output: " + SystemErrorText(error);
        }
        output.temporaryName = path;
        output.stream = StreamFromHandle(handle);
        if (output.stream == nullptr) {
            DiscardOutput(output);
            return "cannot create the output: " + std::string(std::strerror(errno));
        }
        return "";
    }
    ReleaseTemporaryFile(output.temporary);
    return "cannot create a temporary file beside the output";
}

// The reason for a failed write: Windows' own error where it has one. The C
// runtime can lose it and give EINVAL for a full disk, so a volume left
// without free space is reported as full.
std::string WriteFailure(DWORD error, const OutputFile& output)
{
    if (error == 0 && !output.direct) {
        const std::string directory = DirectoryOf(output.targetName);
        ULARGE_INTEGER available{};
        if (GetDiskFreeSpaceExA(directory.empty() ? nullptr : directory.c_str(), &available, nullptr, nullptr) &&
            available.QuadPart < (uint64_t{1} << 16)) {
            error = ERROR_DISK_FULL;
        }
    }
    return "write failed: " + (error != 0 ? SystemErrorText(error) : std::string(std::strerror(errno)));
}

// What no output can be written under: an empty name or a folder's.
std::string NameProblem(const std::string& path, DWORD attributes)
{
    if (path.empty()) {
        return "empty file name";
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "cannot write the output: " + std::string(std::strerror(EISDIR));
    }
    return "";
}

}  // namespace

void RemoveTemporaryFilesOnSignals()
{
    static std::once_flag installed;
    std::call_once(installed, [] { SetConsoleCtrlHandler(RemoveTemporaryFilesAndEnd, TRUE); });
}

std::string OpenOutput(const std::string& path, OutputFile& output, OutputFlush flush)
{
    output = OutputFile{};
    output.flush = flush == OutputFlush::Always;
    SetLastError(0);
    if (path == kStandardStream) {
        _setmode(_fileno(stdout), _O_BINARY);
        output.stream = stdout;
        output.direct = true;
        output.standardOutput = true;
        return "";
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (const std::string problem = NameProblem(path, attributes); !problem.empty()) {
        return problem;
    }
    // An existing name is opened as it is, without truncating it: a device
    // (NUL, CON, a named pipe) is then written straight through, and a disk
    // file the user may not write is refused here rather than replaced.
    const HANDLE existing = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            return (error == ERROR_PATH_NOT_FOUND ? "cannot create the output: " : "cannot replace the output: ") +
                   SystemErrorText(error);
        }
        output.targetName = path;
        return CreateTemporary(path, output);
    }
    if (GetFileType(existing) != FILE_TYPE_DISK) {
        output.stream = StreamFromHandle(existing);
        output.direct = true;
        return output.stream != nullptr ? "" : "cannot open the output: " + std::string(std::strerror(errno));
    }
    CloseHandle(existing);
    output.targetName = path;
    output.flush = true;
    return CreateTemporary(path, output);
}

std::string CheckOutput(const std::string& path, std::string& folder)
{
    folder.clear();
    if (path == kStandardStream) {
        return "";
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (const std::string problem = NameProblem(path, attributes); !problem.empty()) {
        return problem;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return "cannot replace the output: " + SystemErrorText(ERROR_ACCESS_DENIED);
    }
    const std::string directory = DirectoryOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES && !directory.empty()) {
        const DWORD above = GetFileAttributesA(directory.c_str());
        if (above == INVALID_FILE_ATTRIBUTES || (above & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return "cannot create the output: " + SystemErrorText(ERROR_PATH_NOT_FOUND);
        }
    }
    folder = directory.empty() ? ".\\" : directory;
    return "";
}

std::vector<std::string> RemoveStaleTemporaryFiles(const std::string& folder)
{
    std::vector<std::string> removed;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "~vd*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return removed;
    }
    do {
        unsigned long pid = 0;
        unsigned number = 0;
        char name[32];
        if (std::sscanf(found.cFileName, kTemporaryName, &pid, &number) != 2 || pid == GetCurrentProcessId()) {
            continue;
        }
        std::snprintf(name, sizeof name, kTemporaryName, pid, number);
        if (std::strcmp(name, found.cFileName) != 0) {
            continue;
        }
        const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (process != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) {
            if (process != nullptr) {
                CloseHandle(process);
            }
            continue;  // it may still run
        }
        // Shared with no one: a run that still writes the file holds it open.
        const HANDLE file = CreateFileA((folder + name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            removed.push_back(name);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return removed;
}

std::string FinishOutput(OutputFile& output)
{
    std::string problem;
    // A write that failed before (inside the picture's writer) left its
    // error behind, and nothing since has touched it.
    const DWORD earlier = std::ferror(output.stream) ? GetLastError() : 0;
    SetLastError(0);
    if (std::fflush(output.stream) != 0 || std::ferror(output.stream)) {
        const DWORD now = GetLastError();
        problem = WriteFailure(now != 0 ? now : earlier, output);
    }
    if (output.standardOutput) {
        output.stream = nullptr;
        return problem;
    }
    if (problem.empty() && !output.direct && output.flush && _commit(_fileno(output.stream)) != 0) {
        problem = WriteFailure(GetLastError(), output);
    }
    const int closed = std::fclose(output.stream);
    output.stream = nullptr;
    if (closed != 0 && problem.empty()) {
        problem = WriteFailure(GetLastError(), output);
    }
    if (problem.empty() && !output.direct &&
        !MoveFileExA(output.temporaryName.c_str(), output.targetName.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        problem = "cannot replace the output with the finished file: " + SystemErrorText(GetLastError());
    }
    if (problem.empty()) {
        ReleaseTemporaryFile(output.temporary);
    }
    DiscardOutput(output);
    return problem;
}

void DiscardOutput(OutputFile& output)
{
    if (output.stream != nullptr && !output.standardOutput) {
        std::fclose(output.stream);
    }
    output.stream = nullptr;
    if (output.temporary != nullptr) {
        DeleteFileA(output.temporaryName.c_str());
        ReleaseTemporaryFile(output.temporary);
    }
}

}  // namespace vl_dren
