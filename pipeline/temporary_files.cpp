/*
 * Keeps a lock-free list that only grows at its head: taking claims an idle entry or pushes a new
 * one, and releasing makes it claimable again.
 */
#include "temporary_files.h"

namespace vl_dren {

namespace {

std::atomic<TemporaryFile*> temporaryFiles{nullptr};
std::atomic<unsigned> temporaryCounter{0};

}  // namespace

TemporaryFile* TakeTemporaryFile()
{
    for (TemporaryFile* entry = temporaryFiles.load(); entry != nullptr; entry = entry->next) {
        bool expected = false;
        if (entry->inUse.compare_exchange_strong(expected, true)) {
            return entry;
        }
    }
    auto* entry = new TemporaryFile;
    // Set before the push, so no other thread can claim the new entry.
    entry->inUse = true;
    entry->next = temporaryFiles.load();
    // A failed exchange reloads entry->next with the current head, so the loop needs no body.
    while (!temporaryFiles.compare_exchange_weak(entry->next, entry)) {
    }
    return entry;
}

void ReleaseTemporaryFile(TemporaryFile*& entry)
{
    if (entry != nullptr) {
        // Cleared before inUse, or this store could unmark the next owner's file.
        entry->live = false;
        entry->inUse = false;
        entry = nullptr;
    }
}

void RemoveLiveTemporaryFiles(void (*remove)(const TemporaryFile& entry))
{
    for (TemporaryFile* entry = temporaryFiles.load(); entry != nullptr; entry = entry->next) {
        if (entry->live.load()) {
            remove(*entry);
        }
    }
}

unsigned NextTemporaryNumber()
{
    return temporaryCounter++;
}

}  // namespace vl_dren
