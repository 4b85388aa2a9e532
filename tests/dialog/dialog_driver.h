// Loads the real plug-in and runs its options dialog while a second thread
// finds the dialog window and drives it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/plugin_loader.h"

// The options dialog ("#32770", caption "Vrel") owned by the given thread;
// other processes may have one of their own open at the same time.
inline HWND FindOptionsDialog(DWORD threadId)
{
    HWND candidate = nullptr;
    while ((candidate = FindWindowExA(nullptr, candidate, "#32770", "Vrel")) != nullptr) {
        if (GetWindowThreadProcessId(candidate, nullptr) == threadId && IsWindowVisible(candidate)) {
            return candidate;
        }
    }
    return nullptr;
}

inline HWND WaitForOptionsDialog(DWORD threadId, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND dialog = FindOptionsDialog(threadId)) {
            return dialog;
        }
        if (GetTickCount() - start > timeoutMs) {
            return nullptr;
        }
        Sleep(5);
    }
}

struct DialogRun {
    INT_PTR result;      // what FilterOption returned
    bool dialogFound;    // the driver saw the dialog open
    bool closedByGuard;  // the driver left the dialog open and the guard cancelled it
};

// Calls FilterOption on this thread while `drive` runs on a second thread with
// the dialog's window once it is open. A dialog that the driver leaves open
// is cancelled after a while, so a faulty dialog never hangs the test.
inline DialogRun RunOptionsDialog(FilterOptionCall filterOption, HWND owner, const std::string& directory,
                                  const std::function<void(HWND dialog)>& drive, DWORD findTimeoutMs = 10000)
{
    struct Shared {
        DWORD dialogThread;
        DWORD findTimeoutMs;
        const std::function<void(HWND)>* drive;
        HANDLE optionReturned;
        bool found;
        bool guarded;
    } shared{GetCurrentThreadId(), findTimeoutMs, &drive, CreateEventA(nullptr, TRUE, FALSE, nullptr), false, false};

    auto driver = [](LPVOID argument) -> DWORD {
        auto& state = *static_cast<Shared*>(argument);
        HWND dialog = WaitForOptionsDialog(state.dialogThread, state.findTimeoutMs);
        if (dialog == nullptr) {
            return 0;
        }
        state.found = true;
        (*state.drive)(dialog);
        if (WaitForSingleObject(state.optionReturned, 5000) == WAIT_TIMEOUT) {
            state.guarded = true;
            PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        }
        return 0;
    };
    HANDLE thread = CreateThread(nullptr, 0, driver, &shared, 0, nullptr);
    const INT_PTR result = filterOption(owner, directory.c_str());
    SetEvent(shared.optionReturned);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(shared.optionReturned);
    return {result, shared.found, shared.guarded};
}

// What the test driver does to the dialog from its own thread.

inline std::string BoxText(HWND dialog, int id)
{
    char text[1024] = {};
    GetWindowTextA(GetDlgItem(dialog, id), text, sizeof text);
    return text;
}

inline void SetBoxText(HWND dialog, int id, const std::string& text)
{
    SetWindowTextA(GetDlgItem(dialog, id), text.c_str());
}

inline void Scroll(HWND dialog, int scrollBarId, WPARAM request)
{
    SendMessageA(dialog, WM_VSCROLL, request, reinterpret_cast<LPARAM>(GetDlgItem(dialog, scrollBarId)));
}

inline void Command(HWND dialog, WPARAM wParam, LPARAM lParam = 0)
{
    SendMessageA(dialog, WM_COMMAND, wParam, lParam);
}
