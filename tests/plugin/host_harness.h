// A small host for the hostile-input and thread tests: loads VL_DREN.dll, records the messages it sends, and
// works out with the linked engine what a run must give.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/scatter.h"
#include "support/files.h"

using FilterProcCall = INT_PTR (*)(HWND, void*, INT_PTR, const char*);

// The build passes the DLL's Unix path; Wine maps drive Z: to the Unix root.
inline std::string PluginPath()
{
    std::string path = std::string("Z:") + VL_DREN_PATH;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// FilterProc by its ordinal, from the DLL loaded once for the whole program; null when the load failed.
inline FilterProcCall PluginFilterProc()
{
    static const FilterProcCall proc = [] {
        const HMODULE module = LoadLibraryA(PluginPath().c_str());
        return module == nullptr ? nullptr
                                 : reinterpret_cast<FilterProcCall>(
                                       reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(2))));
    }();
    return proc;
}

// The progress percentages and the finished messages a host window received, in order.
struct HostMessages {
    std::vector<int64_t> progress;
    int finished = 0;
    bool finishedLast = true;  // nothing arrived after a finished message
    bool other = false;        // a message that is neither
};

// A message-only window of the calling thread that records what the plug-in sends. An optional hook runs on
// every progress message, while the plug-in waits for the answer.
struct RecordingWindow {
    HWND handle = nullptr;
    HostMessages messages;
    void (*onProgress)(void* context) = nullptr;
    void* context = nullptr;

    RecordingWindow()
    {
        static const ATOM windowClass = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = Procedure;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.lpszClassName = "VlDrenHarnessHost";
            return RegisterClassA(&wc);
        }();
        handle = CreateWindowExA(0, MAKEINTATOM(windowClass), "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleA(nullptr), this);
    }
    ~RecordingWindow() { DestroyWindow(handle); }
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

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
        HostMessages& m = self->messages;
        if (m.finished != 0) {
            m.finishedLast = false;
        }
        if (message == WM_USER && wParam == 3) {
            m.progress.push_back(static_cast<int64_t>(lParam));
            if (self->onProgress != nullptr) {
                self->onProgress(self->context);
            }
        } else if (message == WM_USER && wParam == 0 && lParam == 0) {
            ++m.finished;
        } else {
            m.other = true;
        }
        return 0;
    }
};

// A packed 24-bit block whose pixel bytes are a pattern of the given seed, with an empty guard zone behind it.
struct TestImage {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> bytes;  // header, rows, guard
};

constexpr size_t kHarnessGuard = 64;

inline TestImage MakeTestImage(int32_t width, int32_t height, uint32_t seed)
{
    const int64_t stride = (24 * int64_t{width} + 31) / 32 * 4;
    const int64_t rows = height > 0 ? height : 0;
    TestImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(40 + stride * rows) + kHarnessGuard)};
    uint8_t* header = image.bytes.data();
    const uint32_t fields[] = {40, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    for (int i = 0; i < 3; ++i) {
        for (int b = 0; b < 4; ++b) {
            header[4 * i + b] = static_cast<uint8_t>(fields[i] >> (8 * b));
        }
    }
    header[12] = 1;
    header[14] = 24;
    uint32_t state = seed;
    for (size_t i = 40; i < image.bytes.size() - kHarnessGuard; ++i) {
        state = state * 1664525u + 1013904223u;
        image.bytes[i] = static_cast<uint8_t>(state >> 24);
    }
    return image;
}

// The block the linked engine leaves for a fresh thread's first run with these spreads.
inline std::vector<uint8_t> EngineResultFromStateOne(TestImage image, ScatterSettings spreads)
{
    RandomSource random{1};
    ScatterImage(image.bytes.data(), spreads, random, {nullptr, nullptr});
    return image.bytes;
}
