// Where a finished picture goes, written the way careful Unix tools write.
//
// A regular file, new or existing, is written to a temporary file in its own
// directory and renamed over it only when the whole picture is there and
// flushed to the disk, so no reader ever sees half a picture and a crash
// leaves the old file or the new one. The disk's writing starts while the
// picture is being written, so the flush waits for little; a new name can be
// given without the flush (OutputFlush::ReplacedOnly). A replaced file keeps its mode (and,
// for root, its owner and group); a file the user may not write is not
// replaced. A symbolic link is followed and its target replaced. Standard
// output ("-"), a device, a FIFO and a socket are written straight through.
// Catchable signals that end the program remove the temporary files first.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vl_dren {

struct TemporaryFile;  // one entry of the list the signal handlers clean up

// Whether a file is flushed to the disk before it takes its name.
enum class OutputFlush {
    // Always: after a crash the name holds the old picture, the whole new
    // one, or, for a new name, nothing.
    Always,
    // Only when it replaces a file. A crash soon after may leave a new name
    // empty or cut short, but never loses a picture that was there before.
    ReplacedOnly,
};

struct OutputFile {
    FILE* stream = nullptr;
    int descriptor = -1;          // the temporary file's, where the platform has one
    bool flush = true;            // to the disk before the rename
    bool direct = false;          // written straight to the stream itself
    bool standardOutput = false;  // or another stream the caller keeps open
    std::string targetName;       // the file that is replaced, in its directory
    std::string temporaryName;    // the file being written, in the same directory
    bool unnamed = false;         // written with no name at all, and given temporaryName only when whole
    int directory = -1;           // that directory, where the platform keeps it open
    TemporaryFile* temporary = nullptr;
};

// "-": standard output.
constexpr char kStandardStream[] = "-";

// Installs, once, the handlers that remove the temporary files on a signal
// and then end the program with that signal's usual status. Signals that
// were ignored when the program started stay ignored.
void RemoveTemporaryFilesOnSignals();

// What OpenOutput would refuse, found without creating or opening anything:
// a directory, a file the user may not replace, a folder that is not there
// or may not be written. Returns an empty string when the output may be
// written or only writing it will tell. folder: where its temporary file
// would be made (empty for standard output and what is written straight
// through).
std::string CheckOutput(const std::string& path, std::string& folder);

// Removes from the folder the temporary files that ended runs of vl-dren
// left: its own temporary names, of a process that no longer runs, that no
// process holds open. Returns the names removed.
std::vector<std::string> RemoveStaleTemporaryFiles(const std::string& folder);

// Opens the output for writing. Returns an empty string, or the reason.
std::string OpenOutput(const std::string& path, OutputFile& output, OutputFlush flush = OutputFlush::Always);

// After the picture has been written to output.stream: flushes it, and puts a
// temporary file into place. Returns an empty string, or the reason (then
// nothing has been replaced and the temporary file is gone).
std::string FinishOutput(OutputFile& output);

// Gives up: closes the stream and removes the temporary file.
void DiscardOutput(OutputFile& output);

}  // namespace vl_dren
