// The output on POSIX systems: a temporary file beside the target, kept open
// through its directory so that only the final name's length matters, and
// renamed into place.
#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "temporary_files.h"

namespace vl_dren {

namespace {

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
// The process id and a number; at most 40 characters whatever the output's
// name, so it fits where that name fits.
constexpr char kTemporaryName[] = ".vl-dren-%d-%u.tmp";
constexpr int kMaxLinkHops = 40;
// The output's directory is held only to create, rename and remove names in
// it; a directory one may write but not list still takes the output.
#ifdef O_PATH
constexpr int kDirectoryAccess = O_PATH;
#else
constexpr int kDirectoryAccess = O_RDONLY;
#endif

// Async-signal-safe: atomic loads, unlinkat, signal and raise.
void RemoveTemporaryFilesAndEnd(int signalNumber)
{
    RemoveLiveTemporaryFiles([](const TemporaryFile& entry) { unlinkat(entry.directory, entry.name, 0); });
    std::signal(signalNumber, SIG_DFL);
    raise(signalNumber);  // delivered with the default action when the handler returns
}

std::string Reason(int error)
{
    return std::strerror(error);
}

// Splits a path into its directory ("." when none) and its last name.
void SplitPath(const std::string& path, std::string& directory, std::string& name)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        directory = ".";
        name = path;
    } else {
        directory = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// Follows symbolic links to the file they name, which need not exist yet
// (a dangling link is followed to the file it would create, as a shell's
// redirection does). Fills status when that file exists.
std::string FollowLinks(const std::string& path, std::string& target, bool& exists, struct stat& status)
{
    target = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        if (lstat(target.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                return Reason(errno);
            }
            exists = false;
            return "";
        }
        if (!S_ISLNK(status.st_mode)) {
            exists = true;
            return "";
        }
        std::string link(static_cast<size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
        const ssize_t length = readlink(target.c_str(), &link[0], link.size());
        if (length < 0) {
            return Reason(errno);
        }
        link.resize(static_cast<size_t>(length));
        if (!link.empty() && link[0] != '/') {
            std::string directory;
            std::string name;
            SplitPath(target, directory, name);
            link = directory + "/" + link;
        }
        target = link;
    }
    return Reason(ELOOP);
}

FILE* OpenSocket(const std::string& path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return nullptr;
    }
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(descriptor);
        errno = error;
        return nullptr;
    }
    return fdopen(descriptor, "wb");
}

std::string OpenDirect(const std::string& target, const struct stat& status, OutputFile& output)
{
    FILE* stream = nullptr;
    if (S_ISSOCK(status.st_mode)) {
        stream = OpenSocket(target);
    } else {
        // A FIFO waits here for its reader, as any writer to it does.
        const int descriptor = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        stream = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
        if (descriptor >= 0 && stream == nullptr) {
            close(descriptor);
        }
    }
    if (stream == nullptr) {
        return "cannot open the output: " + Reason(errno);
    }
    output.stream = stream;
    output.direct = true;
    return "";
}

// Every stretch of this many bytes is handed to the disk as soon as it is
// written (sync_file_range starts the write-back and does not wait), so
// the flush before the rename waits only for the last stretch rather than
// for the whole picture at once.
constexpr off_t kWriteBackBytes = off_t{8} << 20;

struct WriteBack {
    int descriptor;
    off_t position = 0;  // where the next write goes
    // The bytes written since their write-back was last started, as one
    // range: a writer that seeks (rows stored bottom-up, written top first)
    // still writes runs of neighbouring bytes.
    off_t start = 0;
    off_t end = 0;
};

ssize_t WriteBackWrite(void* cookie, const char* data, size_t size)
{
    auto& file = *static_cast<WriteBack*>(cookie);
    const off_t from = file.position;
    size_t done = 0;
    while (done < size) {
        const ssize_t count = write(file.descriptor, data + done, size - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        done += static_cast<size_t>(count);
    }
    file.position += static_cast<off_t>(done);
    if (file.start == file.end) {
        file.start = from;
        file.end = file.position;
    } else {
        file.start = std::min(file.start, from);
        file.end = std::max(file.end, file.position);
    }
    if (done < size) {
        return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    if (file.end - file.start >= kWriteBackBytes) {
        // Only advice: where the system cannot, the flush does it all.
        sync_file_range(file.descriptor, file.start, file.end - file.start, SYNC_FILE_RANGE_WRITE);
        file.start = file.end = file.position;
    }
    return static_cast<ssize_t>(size);
}

int WriteBackSeek(void* cookie, off64_t* position, int whence)
{
    auto& file = *static_cast<WriteBack*>(cookie);
    const off_t at = lseek(file.descriptor, static_cast<off_t>(*position), whence);
    if (at < 0) {
        return -1;
    }
    file.position = at;
    *position = at;
    return 0;
}

int WriteBackClose(void* cookie)
{
    auto* file = static_cast<WriteBack*>(cookie);
    const int closed = close(file->descriptor);
    delete file;
    return closed;
}

// The temporary file's stream, which starts the write-back as it goes.
FILE* OpenWriteBackStream(int descriptor)
{
    auto* file = new (std::nothrow) WriteBack{descriptor};
    if (file == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    cookie_io_functions_t functions{};
    functions.write = WriteBackWrite;
    functions.seek = WriteBackSeek;
    functions.close = WriteBackClose;
    FILE* stream = fopencookie(file, "wb", functions);
    if (stream == nullptr) {
        delete file;
    }
    return stream;
}

// Root can keep a replaced file's owner and group; others make the file their
// own. The owner goes first, since changing it clears set-id bits.
void KeepOwnerAndMode(int descriptor, const struct stat* replaced)
{
    if (replaced == nullptr) {
        return;
    }
    mode_t mode = replaced->st_mode & 0777;
    if (geteuid() == 0 && fchown(descriptor, replaced->st_uid, replaced->st_gid) == 0) {
        mode = replaced->st_mode & 07777;
    }
    fchmod(descriptor, mode);
}

// A temporary file is locked while its run writes it: a run in another
// process id space (a container sharing the folder, another host over NFS)
// sees its process id as ended, but not the lock, and leaves it alone.
void HoldAsLive(int descriptor)
{
    flock(descriptor, LOCK_EX | LOCK_NB);  // only advice: where there are no locks, the id alone decides
}

// A file with no name in the output's directory (Linux's O_TMPFILE): a kill,
// even SIGKILL, leaves nothing behind, since it is named only when whole and
// flushed. Naming it goes through /proc/self/fd. -1 where the file system,
// the kernel or a missing /proc does not allow it.
int CreateUnnamed(const OutputFile& output, mode_t mode)
{
#ifdef O_TMPFILE
    if (access("/proc/self/fd", X_OK) != 0) {
        return -1;
    }
    return openat(output.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
    (void)output;
    (void)mode;
    return -1;
#endif
}

// Gives an unnamed file its temporary name, beside its target, just before
// the rename.
std::string NameUnnamed(OutputFile& output)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", output.descriptor);
    const int pid = static_cast<int>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(output.temporary->name, sizeof output.temporary->name, kTemporaryName, pid,
                      NextTemporaryNumber());
        output.temporary->live = true;
        if (linkat(AT_FDCWD, path, output.directory, output.temporary->name, AT_SYMLINK_FOLLOW) == 0) {
            output.temporaryName = output.temporary->name;
            return "";
        }
        const int error = errno;
        output.temporary->live = false;
        if (error != EEXIST) {
            return "cannot name the finished output: " + Reason(error);
        }
    }
    return "cannot name the finished output beside its target";
}

std::string CreateTemporary(const struct stat* replaced, OutputFile& output)
{
    output.temporary = TakeTemporaryFile();
    const int unnamed = CreateUnnamed(output, replaced != nullptr ? 0600 : 0666);
    if (unnamed >= 0) {
        HoldAsLive(unnamed);
        output.temporary->directory = output.directory;
        output.unnamed = true;
        KeepOwnerAndMode(unnamed, replaced);
        output.stream = OpenWriteBackStream(unnamed);
        output.descriptor = unnamed;
        if (output.stream == nullptr) {
            const int error = errno;
            close(unnamed);
            DiscardOutput(output);
            return "cannot create the output: " + Reason(error);
        }
        return "";
    }
    output.temporary->directory = output.directory;
    const int pid = static_cast<int>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(output.temporary->name, sizeof output.temporary->name, kTemporaryName, pid,
                      NextTemporaryNumber());
        output.temporary->live = true;
        // Private until finished; a replaced file's mode is given back below.
        const int descriptor = openat(output.directory, output.temporary->name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                      replaced != nullptr ? 0600 : 0666);
        if (descriptor < 0) {
            const int error = errno;
            output.temporary->live = false;
            if (error == EEXIST) {
                continue;
            }
            ReleaseTemporaryFile(output.temporary);
            return (replaced != nullptr ? "cannot replace the output: " : "cannot create the output: ") + Reason(error);
        }
        HoldAsLive(descriptor);
        output.temporaryName = output.temporary->name;
        KeepOwnerAndMode(descriptor, replaced);
        output.stream = OpenWriteBackStream(descriptor);
        output.descriptor = descriptor;
        if (output.stream == nullptr) {
            const int error = errno;
            close(descriptor);
            DiscardOutput(output);
            return "cannot create the output: " + Reason(error);
        }
        return "";
    }
    ReleaseTemporaryFile(output.temporary);
    return "cannot create a temporary file beside the output";
}

// A regular file's output: the file its links lead to, in its folder. Written
// straight through when it exists and is no regular file.
struct OutputTarget {
    std::string path;
    bool exists = false;
    struct stat status {};
    bool direct = false;
    std::string folder;
    std::string name;
};

std::string FindOutputTarget(const std::string& path, OutputTarget& target)
{
    if (path.empty()) {
        return "empty file name";
    }
    const std::string problem = FollowLinks(path, target.path, target.exists, target.status);
    if (!problem.empty()) {
        return "cannot open the output: " + problem;
    }
    if (target.exists && S_ISDIR(target.status.st_mode)) {
        return "cannot write the output: " + Reason(EISDIR);
    }
    if (target.exists && !S_ISREG(target.status.st_mode)) {
        target.direct = true;
        return "";
    }
    // The rename would replace a file the user may not write, since only the
    // directory's permission is asked; refuse it as writing in place would.
    if (target.exists && faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
        return "cannot replace the output: " + Reason(errno);
    }
    SplitPath(target.path, target.folder, target.name);
    if (target.name.empty()) {
        return "cannot create the output: " + Reason(ENOENT);  // "dir/" of a directory that is not there
    }
    return "";
}

}  // namespace

void RemoveTemporaryFilesOnSignals()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int signalNumber : kCleanedSignals) {
            struct sigaction action {};
            if (sigaction(signalNumber, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) {
                continue;  // e.g. nohup's HUP: the caller asked for it to be ignored
            }
            action = {};
            action.sa_handler = RemoveTemporaryFilesAndEnd;
            sigemptyset(&action.sa_mask);
            for (int other : kCleanedSignals) {
                sigaddset(&action.sa_mask, other);
            }
            sigaction(signalNumber, &action, nullptr);
        }
    });
}

std::string OpenOutput(const std::string& path, OutputFile& output, OutputFlush flush)
{
    output = OutputFile{};
    if (path == kStandardStream) {
        output.stream = stdout;
        output.direct = true;
        output.standardOutput = true;
        return "";
    }
    OutputTarget target;
    std::string problem = FindOutputTarget(path, target);
    if (!problem.empty()) {
        return problem;
    }
    if (target.direct) {
        return OpenDirect(target.path, target.status, output);
    }
    output.targetName = target.name;
    output.directory = open(target.folder.c_str(), kDirectoryAccess | O_DIRECTORY | O_CLOEXEC);
    if (output.directory < 0) {
        return "cannot create the output: " + Reason(errno);
    }
    // A replaced file is always flushed: its old picture is at stake. A new
    // name is too unless asked otherwise, since without the flush a crash
    // before the system writes the file back leaves the name empty or cut
    // short (ext4 orders the data before a rename only over an existing
    // file); with the write-back started as the picture is written, the
    // flush costs about what the disk takes for the picture anyway.
    output.flush = target.exists || flush == OutputFlush::Always;
    problem = CreateTemporary(target.exists ? &target.status : nullptr, output);
    if (!problem.empty()) {
        close(output.directory);
        output.directory = -1;
    }
    return problem;
}

std::string CheckOutput(const std::string& path, std::string& folder)
{
    folder.clear();
    if (path == kStandardStream) {
        return "";
    }
    OutputTarget target;
    const std::string problem = FindOutputTarget(path, target);
    if (!problem.empty() || target.direct) {
        return problem;  // a device, a FIFO or a socket tells only when opened
    }
    // What creating the temporary file in the folder would meet.
    if (faccessat(AT_FDCWD, target.folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return (target.exists ? "cannot replace the output: " : "cannot create the output: ") + Reason(errno);
    }
    folder = target.folder;
    return "";
}

std::vector<std::string> RemoveStaleTemporaryFiles(const std::string& folder)
{
    std::vector<std::string> removed;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return removed;  // a folder one may write but not list
    }
    const int directory = dirfd(listing);
    while (const dirent* entry = readdir(listing)) {
        int pid = 0;
        unsigned number = 0;
        char name[64];
        if (std::sscanf(entry->d_name, kTemporaryName, &pid, &number) != 2 || pid <= 0 || pid == getpid()) {
            continue;
        }
        std::snprintf(name, sizeof name, kTemporaryName, pid, number);
        if (std::strcmp(name, entry->d_name) != 0 || kill(pid, 0) == 0 || errno != ESRCH) {
            continue;  // not exactly vl-dren's name, or its process may still run
        }
        const int file = openat(directory, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file < 0) {
            continue;
        }
        struct stat status;
        if (fstat(file, &status) == 0 && S_ISREG(status.st_mode) && flock(file, LOCK_EX | LOCK_NB) == 0 &&
            unlinkat(directory, name, 0) == 0) {
            removed.push_back(name);
        }
        close(file);
    }
    closedir(listing);
    return removed;
}

std::string FinishOutput(OutputFile& output)
{
    std::string problem;
    if (std::fflush(output.stream) != 0 || std::ferror(output.stream)) {
        problem = "write failed: " + Reason(errno);
    }
    if (output.standardOutput) {
        output.stream = nullptr;
        return problem;
    }
    // Flushed to the disk before the rename, so that after a crash the name
    // holds the old picture or the whole new one, never an empty file.
    if (problem.empty() && !output.direct && output.flush && fsync(output.descriptor) != 0) {
        problem = "write failed: " + Reason(errno);
    }
    if (problem.empty() && output.unnamed) {
        problem = NameUnnamed(output);
    }
    const int closed = std::fclose(output.stream);
    output.stream = nullptr;
    output.descriptor = -1;
    if (closed != 0 && problem.empty()) {
        problem = "write failed: " + Reason(errno);
    }
    if (problem.empty() && !output.direct &&
        renameat(output.directory, output.temporaryName.c_str(), output.directory, output.targetName.c_str()) != 0) {
        problem = "cannot replace the output with the finished file: " + Reason(errno);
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
        if (!output.temporaryName.empty()) {
            unlinkat(output.directory, output.temporaryName.c_str(), 0);
        }
        ReleaseTemporaryFile(output.temporary);
    }
    if (output.directory >= 0) {
        close(output.directory);
        output.directory = -1;
    }
}

}  // namespace vl_dren
