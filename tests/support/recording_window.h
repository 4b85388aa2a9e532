// A host's window for the plug-in's messages: message-only, of the thread
// that creates it, recording every private message (WM_USER to 0xBFFF) in
// order. An optional hook runs on every progress message while the plug-in
// waits for the answer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <ostream>
#include <vector>

struct HostMessage {
    UINT message;
    WPARAM code;
    LPARAM value;
    bool operator==(const HostMessage& other) const
    {
        return message == other.message && code == other.code && value == other.value;
    }
};

inline void PrintTo(const HostMessage& m, std::ostream* out)
{
    *out << "{0x" << std::hex << m.message << std::dec << ", " << m.code << ", " << m.value << "}";
}

inline HostMessage Progress(LPARAM percent)
{
    return {WM_USER, 3, percent};
}
const HostMessage kDone{WM_USER, 0, 0};

// What a run sent, summed up: the progress percentages and finished messages in order.
struct HostMessages {
    std::vector<int64_t> progress;
    int finished = 0;
    bool finishedLast = true;  // nothing arrived after a finished message
    bool other = false;        // a message that is neither
};

struct RecordingWindow {
    HWND handle = nullptr;
    std::vector<HostMessage> received;
    void (*onProgress)(void* context) = nullptr;
    void* context = nullptr;

    RecordingWindow()
    {
        static const ATOM windowClass = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = Procedure;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.lpszClassName = "VlDrenTestHost";
            return RegisterClassA(&wc);
        }();
        handle = CreateWindowExA(0, MAKEINTATOM(windowClass), "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleA(nullptr), this);
    }
    ~RecordingWindow() { DestroyWindow(handle); }
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    HostMessages Summary() const
    {
        HostMessages summary;
        for (const HostMessage& m : received) {
            if (summary.finished != 0) {
                summary.finishedLast = false;
            }
            if (m.message == WM_USER && m.code == 3) {
                summary.progress.push_back(static_cast<int64_t>(m.value));
            } else if (m.message == WM_USER && m.code == 0 && m.value == 0) {
                ++summary.finished;
            } else {
                summary.other = true;
            }
        }
        return summary;
    }

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<RecordingWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self == nullptr || message < WM_USER || message > 0xBFFF) {
            return DefWindowProcA(window, message, wParam, lParam);
        }
        self->received.push_back({message, wParam, lParam});
        if (message == WM_USER && wParam == 3 && self->onProgress != nullptr) {
            self->onProgress(self->context);
        }
        return 0;
    }
};
