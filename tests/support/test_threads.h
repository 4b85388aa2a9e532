// Runs a function on a new thread and waits for it: a fresh thread starts its
// generator from 1.
#pragma once

#include <functional>
#include <thread>

inline void RunOnNewThread(const std::function<void()>& function)
{
    std::thread(function).join();
}
