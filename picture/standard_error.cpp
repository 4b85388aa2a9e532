// Standard error silenced while a codec library may print to it, and vl-dren's
// own lines held back until a silence ends; the descriptor calls are the
// platform's (system_calls_*.cpp).
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "system_calls.h"

namespace vl_dren {

namespace {

// Silences share the lock, lines written take it alone; the count and the
// saved descriptor are guarded by their own mutex.
std::shared_mutex standardErrorUse;
std::mutex silenceState;
int silences = 0;
int savedStandardError = -1;

}  // namespace

StandardErrorSilenced::StandardErrorSilenced()
{
    standardErrorUse.lock_shared();
    const std::lock_guard<std::mutex> guard(silenceState);
    if (silences++ == 0) {
        std::fflush(stderr);
        savedStandardError = SendStandardErrorNowhere();
    }
}

StandardErrorSilenced::~StandardErrorSilenced()
{
    {
        const std::lock_guard<std::mutex> guard(silenceState);
        if (--silences == 0 && savedStandardError >= 0) {
            std::fflush(stderr);
            RestoreStandardError(savedStandardError);
            savedStandardError = -1;
        }
    }
    standardErrorUse.unlock_shared();
}

StandardErrorWriting::StandardErrorWriting()
{
    standardErrorUse.lock();
}

StandardErrorWriting::~StandardErrorWriting()
{
    standardErrorUse.unlock();
}

}  // namespace vl_dren
