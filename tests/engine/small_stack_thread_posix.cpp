/*
 * Hands the function and its context, in a Job on the caller's stack, to a pthread of the
 * requested stack size, then waits for it.
 */
#include <pthread.h>

#include "small_stack_thread.h"

namespace {

struct Job {
    void (*function)(void*);
    void* context;
};

void* RunJob(void* argument)
{
    const auto* job = static_cast<Job*>(argument);
    job->function(job->context);
    return nullptr;
}

}  // namespace

bool RunOnSmallStack(void (*function)(void* context), void* context, size_t stackBytes)
{
    Job job{function, context};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                         pthread_create(&thread, &attributes, RunJob, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (started) {
        // The thread reads job from this frame, so returning before the join would leave it a
        // dangling pointer.
        pthread_join(thread, nullptr);
    }
    return started;
}
