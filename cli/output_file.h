// Where a finished picture goes, written the way careful Unix tools write.
//
// A regular file, new or existing, is written to a temporary file in its own
// directory and renamed over it only when the whole picture is there and
// flushed to the disk, so no reader ever sees half a picture and a crash
// leaves the old file or the new one. A replaced file keeps its mode (and,
// for root, its owner and group); a file the user may not write is not
// replaced. A symbolic link is followed and its target replaced. Standard
// output ("-"), a device, a FIFO and a socket are written straight through.
// Catchable signals that end the program remove the temporary files first.
#pragma once

#include <cstdio>
#include <string>

struct TemporaryFile;  // one entry of the list the signal handlers clean up

struct OutputFile {
    FILE* stream = nullptr;
    bool direct = false;  // written straight to the stream itself
    bool standardOutput = false;
    std::string targetName;     // the file that is replaced, in its directory
    std::string temporaryName;  // the file being written, in the same directory
    int directory = -1;         // that directory, where the platform keeps it open
    TemporaryFile* temporary = nullptr;
};

// "-": standard output.
constexpr char kStandardStream[] = "-";

// Installs, once, the handlers that remove the temporary files on a signal
// and then end the program with that signal's usual status. Signals that
// were ignored when the program started stay ignored.
void RemoveTemporaryFilesOnSignals();

// Opens the output for writing. Returns an empty string, or the reason.
std::string OpenOutput(const std::string& path, OutputFile& output);

// After the picture has been written to output.stream: flushes it, and puts a
// temporary file into place. Returns an empty string, or the reason (then
// nothing has been replaced and the temporary file is gone).
std::string FinishOutput(OutputFile& output);

// Gives up: closes the stream and removes the temporary file.
void DiscardOutput(OutputFile& output);
