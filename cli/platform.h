// The few file and terminal calls vl-dren needs that differ between POSIX and Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

bool IsTerminal(FILE* stream);

// Makes a standard stream carry bytes unchanged (Windows translates line
// ends in text mode; POSIX streams are always binary).
void SetBinaryMode(FILE* stream);

int ProcessId();

// The separator appended to a directory that does not end in one.
char PathSeparator();
bool EndsWithPathSeparator(const std::string& path);

bool IsDirectory(const std::string& path);

// Writes the bytes to the stream's file in one call, so that a console shows
// them at once rather than a character at a time.
void WriteAtOnce(FILE* stream, const char* bytes, size_t count);

// The last name of a path: what follows its last separator.
std::string BaseName(const std::string& path);
