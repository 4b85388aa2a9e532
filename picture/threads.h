// Threads for the codecs that gain from them, always a help and never a
// need: every caller does the work on its own thread when none is had.
#pragma once

#include <functional>
#include <thread>

namespace vl_dren {

// Starts work on a thread of its own; false, with nothing started, when the
// system refuses one (a process limit) or the platform has none.
bool StartThread(std::thread& thread, std::function<void()> work);

}  // namespace vl_dren
