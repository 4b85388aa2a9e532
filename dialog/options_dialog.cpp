// The options dialog's procedure and the routines behind its two edit boxes.
#include "options_dialog.h"

#include "dialog_ids.h"
#include "edit_number.h"

using namespace vl_dren;

namespace {

// Each dialog edits the record of the call that opened it, so that dialogs
// open on several threads at once, or one opened from inside another on the
// same thread, never edit each other's values. The creation parameter stays
// 0, so the record reaches WM_INITDIALOG through this list of dialogs being
// opened, newest first, one entry in each ShowOptionsDialog frame; the
// dialog then keeps it in its own window data (DWLP_USER). The lock guards
// only the list and is never held while a dialog is created or runs.
struct DialogOpening {
    DWORD thread;
    ScatterSettings* record;
    DialogOpening* next;
};

SRWLOCK openingsLock = SRWLOCK_INIT;
DialogOpening* openings = nullptr;

ScatterSettings* RecordOpeningOnThisThread()
{
    const DWORD thread = GetCurrentThreadId();
    ScatterSettings* record = nullptr;
    AcquireSRWLockShared(&openingsLock);
    for (const DialogOpening* opening = openings; opening != nullptr; opening = opening->next) {
        if (opening->thread == thread) {
            record = opening->record;
            break;
        }
    }
    ReleaseSRWLockShared(&openingsLock);
    return record;
}

ScatterSettings* RecordOfDialog(HWND dialog)
{
    return reinterpret_cast<ScatterSettings*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// Room for 29 characters of a box's text and the terminator; the rest is ignored.
constexpr int kEditTextBufferLength = 30;

// The box's text, at most 29 characters; an empty string when the read fails.
int ReadBoxText(HWND dialog, int boxId, char (&text)[kEditTextBufferLength])
{
    text[0] = '\0';
    const int length = GetWindowTextA(GetDlgItem(dialog, boxId), text, kEditTextBufferLength);
    text[kEditTextBufferLength - 1] = '\0';
    return length;
}

}  // namespace

void ReadEditValue(HWND dialog, int boxId, int32_t* setting, int32_t upper, int32_t lower)
{
    char text[kEditTextBufferLength];
    if (ReadBoxText(dialog, boxId, text) <= 0) {
        *setting = lower;
        return;
    }
    *setting = ClampEditNumber(ParseEditNumber(text), upper, lower);
}

void StepEditValue(HWND dialog, int boxId, int32_t* setting, int32_t upper, int32_t lower, WPARAM wParam)
{
    char text[kEditTextBufferLength];
    ReadBoxText(dialog, boxId, text);
    int64_t value = ParseEditNumber(text);
    switch (LOWORD(wParam)) {
    case SB_LINEUP:
        value += 1;
        break;
    case SB_LINEDOWN:
        value -= 1;
        break;
    default:
        break;
    }
    const int32_t result = ClampEditNumber(value, upper, lower);
    // The write raises the box's own change report, which stores the same value.
    ShowEditValue(GetDlgItem(dialog, boxId), result);
    *setting = result;
}

void ShowEditValue(HWND box, int32_t value)
{
    char text[16];
    wsprintfA(text, "%d", value);
    SetWindowTextA(box, text);
}

void CenterOnScreen(HWND window)
{
    RECT frame;
    GetWindowRect(window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // Signed division truncates toward zero, also for a window larger than the screen.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    MoveWindow(window, x, y, width, height, TRUE);
}

INT_PTR ShowOptionsDialog(HINSTANCE instance, HWND owner, ScatterSettings& record)
{
    DialogOpening mine{GetCurrentThreadId(), &record, nullptr};
    AcquireSRWLockExclusive(&openingsLock);
    mine.next = openings;
    openings = &mine;
    ReleaseSRWLockExclusive(&openingsLock);

    const INT_PTR result = DialogBoxParamA(instance, "mscdlg", owner, OptionsDialogProc, 0);

    AcquireSRWLockExclusive(&openingsLock);
    DialogOpening** link = &openings;
    while (*link != &mine) {
        link = &(*link)->next;
    }
    *link = mine.next;
    ReleaseSRWLockExclusive(&openingsLock);
    return result;
}

INT_PTR CALLBACK OptionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(RecordOpeningOnThisThread()));
    }
    // Nothing to edit before WM_INITDIALOG, nor in a dialog some other code
    // made from this template.
    ScatterSettings* const record = RecordOfDialog(dialog);
    if (record == nullptr) {
        return FALSE;
    }
    ScatterSettings& settings = *record;
    switch (message) {
    case WM_INITDIALOG:
        CenterOnScreen(dialog);
        ShowEditValue(GetDlgItem(dialog, IDC_SPREAD_WIDTH), settings.spreadWidth);
        ShowEditValue(GetDlgItem(dialog, IDC_SPREAD_HEIGHT), settings.spreadHeight);
        break;
    case WM_COMMAND:
        // The notification code is never looked at: every report from a box
        // reads it again.
        switch (LOWORD(wParam)) {
        case IDOK:
            EndDialog(dialog, 1);
            break;
        case IDCANCEL:
            EndDialog(dialog, 0);
            break;
        case IDC_SPREAD_WIDTH:
            ReadEditValue(dialog, IDC_SPREAD_WIDTH, &settings.spreadWidth, kLargestSpread, kSmallestSpread);
            break;
        case IDC_SPREAD_HEIGHT:
            ReadEditValue(dialog, IDC_SPREAD_HEIGHT, &settings.spreadHeight, kLargestSpread, kSmallestSpread);
            break;
        default:
            break;
        }
        break;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFFF) == SC_CLOSE) {
            EndDialog(dialog, 0);
        }
        break;
    case WM_VSCROLL:
        switch (GetWindowLongA(reinterpret_cast<HWND>(lParam), GWL_ID)) {
        case IDC_SPREAD_WIDTH_SCROLL:
            StepEditValue(dialog, IDC_SPREAD_WIDTH, &settings.spreadWidth, kLargestSpread, kSmallestSpread, wParam);
            break;
        case IDC_SPREAD_HEIGHT_SCROLL:
            StepEditValue(dialog, IDC_SPREAD_HEIGHT, &settings.spreadHeight, kLargestSpread, kSmallestSpread, wParam);
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return FALSE;
}
