// What a host sees of the plug-in: its three exports, the ordinals it finds
// them at, the title it reports and the codes of the messages it sends. The
// resource script takes the title from here too.
#pragma once

#include <windows.h>

#define VL_DREN_TITLE "Vrel"

#ifndef RC_INVOKED
#include <cstdint>

// Codes in the wParam of the WM_USER messages sent to the host's window.
constexpr WPARAM FILTER_DONE = 0;
constexpr WPARAM FILTER_PROGRESS = 3;

// The ordinals of VL_DREN.def.
constexpr WORD kFilterGetTitleOrdinal = 1;
constexpr WORD kFilterProcOrdinal = 2;
constexpr WORD kFilterOptionOrdinal = 3;

// What FilterGetTitle copies into the host's buffer, its NUL included.
constexpr char kFilterTitle[] = VL_DREN_TITLE;

extern "C" {
INT_PTR FilterGetTitle(INT_PTR unused, char* titleBuffer, int32_t* first, int32_t* second);
INT_PTR FilterProc(HWND hostWindow, void* imageBlock, INT_PTR unused, const char* directory);
INT_PTR FilterOption(HWND hostWindow, const char* directory);
}
#endif
