// The temporary files a signal (POSIX) or console control handler (Windows)
// removes before the program ends. Entries are taken and given back but
// never freed, so that a handler walking the list on any thread never meets
// freed memory.
#pragma once

#include <atomic>

namespace vl_dren {

struct TemporaryFile {
    std::atomic<bool> inUse{false};
    std::atomic<bool> live{false};  // the name may exist and is removed by the handler
    int directory = -1;             // what the name is relative to, where the platform keeps one open
    char name[261] = {};            // room for a whole 260-character Windows path and its end
    TemporaryFile* next = nullptr;
};

// An entry no one uses, marked in use and not live.
TemporaryFile* TakeTemporaryFile();

// Gives the entry back (not live, not in use) and clears the pointer; does
// nothing to a null one.
void ReleaseTemporaryFile(TemporaryFile*& entry);

// Calls remove for every live entry. Async-signal-safe when remove is: it
// only loads atomics.
void RemoveLiveTemporaryFiles(void (*remove)(const TemporaryFile& entry));

// A number not given before in this process, for a temporary file's name.
unsigned NextTemporaryNumber();

}  // namespace vl_dren
