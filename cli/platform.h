// The few file and terminal calls vl-dren needs that differ between POSIX and Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pipeline/standard_streams.h"

int ProcessId();

// The separator appended to a directory that does not end in one.
char PathSeparator();
bool EndsWithPathSeparator(const std::string& path);

bool IsDirectory(const std::string& path);

// The errno that opening the file for reading would give, found without
// opening it (a FIFO's writer would see its reader come and go); 0 when it
// may be opened, or only opening it would tell.
int ReadableError(const std::string& path);

// Writes the bytes to the stream's file in one call, so that a console shows
// them at once rather than a character at a time.
void WriteAtOnce(FILE* stream, const char* bytes, size_t count);

// The last name of a path: what follows its last separator.
std::string BaseName(const std::string& path);

// What tells one file from another whatever path names it, links followed:
// its device and inode (POSIX) or volume and file index (Windows), when the
// file is there to be looked at, and the full path the system resolves it to
// (formed for a file that does not exist yet too).
struct FileIdentity {
    bool known = false;
    uint64_t volume = 0;
    uint64_t index = 0;
    std::string fullPath;
};
FileIdentity IdentifyFile(const std::string& path);
bool SameFile(const FileIdentity& a, const FileIdentity& b);
