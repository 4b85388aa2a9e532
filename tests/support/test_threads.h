// Runs a function on a new thread and waits for it; Debian's mingw compilers
// (win32 thread model) have no std::thread.
#pragma once

#include <functional>

#ifdef _WIN32
#include <windows.h>

inline void RunOnNewThread(const std::function<void()>& function)
{
    auto start = [](LPVOID argument) -> DWORD {
        (*static_cast<const std::function<void()>*>(argument))();
        return 0;
    };
    HANDLE thread = CreateThread(nullptr, 0, start, const_cast<std::function<void()>*>(&function), 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#else
#include <thread>

inline void RunOnNewThread(const std::function<void()>& function)
{
    std::thread(function).join();
}
#endif
