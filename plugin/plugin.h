// The exports the host calls, and the module's instance handle.
#pragma once

#include <windows.h>

#include <cstdint>

extern HINSTANCE moduleInstance;

// Codes in the wParam of the WM_USER messages sent to the host's window.
constexpr WPARAM FILTER_DONE = 0;
constexpr WPARAM FILTER_PROGRESS = 3;

extern "C" {
INT_PTR FilterGetTitle(INT_PTR unused, char* titleBuffer, int32_t* first, int32_t* second);
INT_PTR FilterProc(HWND hostWindow, void* imageBlock, INT_PTR unused, const char* directory);
INT_PTR FilterOption(HWND hostWindow, const char* directory);
}
