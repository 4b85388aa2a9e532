// The processors on Windows: the process's affinity. Windows keeps no count
// of ready threads that is cheap to read, so all of them count as free.
#include "processors.h"

#include <windows.h>

#include <algorithm>
#include <bitset>
#include <thread>

namespace vl_dren {

int ProcessorThreads()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        return static_cast<int>(std::bitset<8 * sizeof process>(process).count());
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

int FreeProcessors()
{
    return ProcessorThreads();
}

}  // namespace vl_dren
