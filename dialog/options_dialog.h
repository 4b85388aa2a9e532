// The options dialog: its procedure and the routines that move the two
// spreads between a settings record and the edit boxes.
#pragma once

#include <windows.h>

#include <cstdint>

#include "settings/scatter_settings.h"

// Runs the modal dialog from the module's template over the record, owned by
// owner, and returns what DialogBoxParamA gives: 1 for OK, 0 for Cancel, a
// closed window or an owner that is not a window, -1 when the dialog could
// not be created. The dialog edits the record in place and restores nothing.
INT_PTR ShowOptionsDialog(HINSTANCE instance, HWND owner, vl_dren::ScatterSettings& record);

// Edits the record of the ShowOptionsDialog call that opened the dialog;
// always answers FALSE, WM_INITDIALOG included.
INT_PTR CALLBACK OptionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Stores the number in the box, brought into lower..upper; an empty box gives lower.
void ReadEditValue(HWND dialog, int boxId, int32_t* setting, int32_t upper, int32_t lower);

// Steps the number in the box by the scroll request in wParam, brings it into
// lower..upper, and writes it back into the box and the setting.
void StepEditValue(HWND dialog, int boxId, int32_t* setting, int32_t upper, int32_t lower, WPARAM wParam);

// Sets the value, unclamped, as the box's decimal text.
void ShowEditValue(HWND box, int32_t value);

// Moves the window to the centre of the primary screen, keeping its size.
void CenterOnScreen(HWND window);
