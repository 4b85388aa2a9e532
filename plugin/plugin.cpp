// The host-facing exports: title, options, run, and the loader's entry point.
#include "plugin.h"

#include <cstring>

#include "dialog/options_dialog.h"
#include "engine/scatter.h"
#include "settings/settings.h"

HINSTANCE moduleInstance;

namespace {

constexpr char kTitle[] = "Vrel";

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
    LoadSettings(directory);
    const ProgressSink progress{SendProgressToHost, hostWindow};
    if (ScatterImage(static_cast<uint8_t*>(imageBlock), moduleSettings, ThreadRandomSource(), progress) == 0) {
        return 0;
    }
    SendMessageA(hostWindow, WM_USER, FILTER_DONE, 0);
    return 1;
}

// Any non-zero result saves: -1 (the dialog could not be created) writes back
// what was loaded, 0 (Cancel, close, or an owner that is not a window) nothing.
extern "C" INT_PTR FilterOption(HWND hostWindow, const char* directory)
{
    LoadSettings(directory);
    if (DialogBoxParamA(moduleInstance, "mscdlg", hostWindow, OptionsDialogProc, 0) != 0) {
        SaveSettings(directory);
    }
    return 1;
}
