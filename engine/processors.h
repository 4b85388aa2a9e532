// What the machine can give the pass on several threads: the processors this
// process may run on, and how many of them no other work is waiting for.
#pragma once

namespace vl_dren {

// The processors this process may run on, at least 1.
int ProcessorThreads();

// Of those, the ones free at this moment: less one for every other thread,
// of any process, that is running or ready to run, but always at least 1
// (the caller's own). On a system that does not tell, all of them.
int FreeProcessors();

}  // namespace vl_dren
