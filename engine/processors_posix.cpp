// The processors on Linux: the process's affinity, and the threads the
// kernel has running or ready to run this moment.
#include "processors.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vl_dren {

namespace {

// The fourth field of /proc/loadavg, "running/total": the scheduling
// entities of the whole system that are running or ready to run, the
// reader among them. -1 when it cannot be read.
int RunnableThreads()
{
    const int file = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return -1;
    }
    char text[128];
    const ssize_t length = read(file, text, sizeof text - 1);
    close(file);
    if (length <= 0) {
        return -1;
    }
    text[length] = '\0';
    const char* field = text;
    for (int skip = 0; skip < 3 && field != nullptr; ++skip) {
        field = std::strchr(field, ' ');
        field = field != nullptr ? field + 1 : nullptr;
    }
    if (field == nullptr) {
        return -1;
    }
    char* end = nullptr;
    const long running = std::strtol(field, &end, 10);
    return end != field && *end == '/' && running > 0 ? static_cast<int>(running) : -1;
}

}  // namespace

int ProcessorThreads()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

int FreeProcessors()
{
    const int processors = ProcessorThreads();
    const int runnable = RunnableThreads();
    if (runnable < 0) {
        return processors;
    }
    return std::clamp(processors - (runnable - 1), 1, processors);
}

}  // namespace vl_dren
