#include <windows.h>

#include <malloc.h>

#include <cstdint>

#include "small_stack_thread.h"

namespace {

struct Job {
    void (*function)(void*);
    void* context;
    size_t stackBytes;
};

DWORD WINAPI RunJob(LPVOID argument)
{
    const auto* job = static_cast<Job*>(argument);
    // Wine reserves at least 1 MiB for a thread's stack, whatever is asked:
    // what lies beyond the size asked for is used up here, so the function
    // has no more stack than on Windows.
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    const size_t excess = high - low > job->stackBytes ? high - low - job->stackBytes : 0;
    if (excess > 0) {
        void* consumed = alloca(excess);
        asm volatile("" : : "r"(consumed) : "memory");
    }
    job->function(job->context);
    return 0;
}

}  // namespace

// The size is the stack's reservation, its whole extent, not the part
// committed up front.
bool RunOnSmallStack(void (*function)(void* context), void* context, size_t stackBytes)
{
    Job job{function, context, stackBytes};
    const HANDLE thread = CreateThread(nullptr, stackBytes, RunJob, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return false;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
}
