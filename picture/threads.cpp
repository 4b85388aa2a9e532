/*
 * Starts work on a std::thread, turning the system_error of a refused start into false.
 */
#include "threads.h"

#include <system_error>

namespace vl_dren {

bool StartThread(std::thread& thread, std::function<void()> work)
{
    try {
        thread = std::thread(std::move(work));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace vl_dren
