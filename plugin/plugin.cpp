// The host-facing exports: title, options, run, and the loader's entry point.
#include "plugin.h"

#include <cstring>

#include "dialog/options_dialog.h"
#include "engine/scatter.h"
#include "settings/settings.h"

HINSTANCE moduleInstance;

namespace {

constexpr char kTitle[] = "Vrel";

// Calls from several host threads meet only at the one settings record. Each
// load or save of it runs under this lock, and a run scatters with a private
// copy taken under the same lock, so overlapping runs each use one consistent
// pair of spreads. The lock is never held while a message is sent or the
// dialog runs, so a host window on another thread can never deadlock on it.
// The dialog itself edits the record unlocked, one field at a time, as the
// user types; a run on another thread meanwhile reloads the record from the
// file, as every call does, and the box that loses the focus when the user
// presses OK stores its value again.
SRWLOCK settingsLock = SRWLOCK_INIT;

ScatterSettings LoadSettingsCopy(const char* directory)
{
    AcquireSRWLockExclusive(&settingsLock);
    LoadSettings(directory);
    const ScatterSettings settings = moduleSettings;
    ReleaseSRWLockExclusive(&settingsLock);
    return settings;
}

void SendProgressToHost(void* hostWindow, int32_t percent)
{
    SendMessageA(static_cast<HWND>(hostWindow), WM_USER, FILTER_PROGRESS, percent);
}

} // namespace

// Runs under the loader lock, so it records the instance handle and nothing else.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID)
{
    moduleInstance = instance;
    return TRUE;
}

extern "C" INT_PTR FilterGetTitle(INT_PTR, char* titleBuffer, int32_t* first, int32_t* second)
{
    std::memcpy(titleBuffer, kTitle, sizeof kTitle);
    *first = 1;
    *second = 1;
    return 1;
}

extern "C" INT_PTR FilterProc(HWND hostWindow, void* imageBlock, INT_PTR, const char* directory)
{
    const ScatterSettings settings = LoadSettingsCopy(directory);
    const ProgressSink progress{SendProgressToHost, hostWindow};
    if (ScatterImage(static_cast<uint8_t*>(imageBlock), settings, ThreadRandomSource(), progress) == 0) {
        return 0;
    }
    SendMessageA(hostWindow, WM_USER, FILTER_DONE, 0);
    return 1;
}

// Any non-zero result saves: -1 (the dialog could not be created) writes back
// what was loaded, 0 (Cancel, close, or an owner that is not a window) nothing.
extern "C" INT_PTR FilterOption(HWND hostWindow, const char* directory)
{
    LoadSettingsCopy(directory);
    if (DialogBoxParamA(moduleInstance, "mscdlg", hostWindow, OptionsDialogProc, 0) != 0) {
        AcquireSRWLockExclusive(&settingsLock);
        SaveSettings(directory);
        ReleaseSRWLockExclusive(&settingsLock);
    }
    return 1;
}
