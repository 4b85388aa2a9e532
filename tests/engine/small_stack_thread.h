// Runs a function on a new thread whose whole stack is the given size, and
// waits for it. False when no such thread could be started.
#pragma once

#include <cstddef>

bool RunOnSmallStack(void (*function)(void* context), void* context, size_t stackBytes);
