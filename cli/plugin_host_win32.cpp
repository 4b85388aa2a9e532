// The plug-in DLL loaded and driven the way a host application drives it:
// exports by ordinal, a settings directory, and a window for its messages.
#include "plugin_host.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "plugin/plugin.h"
#include "settings/settings.h"
#include "pipeline/windows_error.h"

using namespace vl_dren;

namespace {

using FilterGetTitleCall = decltype(&FilterGetTitle);
using FilterProcCall = decltype(&FilterProc);
using FilterOptionCall = decltype(&FilterOption);

constexpr char kWindowClass[] = "vl-dren plug-in host";

// What the host window has received while FilterProc runs, on the thread
// that runs it.
thread_local PictureProgress* hostProgress;
thread_local int doneMessages;

// Takes the plug-in's progress and finished messages.
LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER) {
        if (wParam == FILTER_PROGRESS && hostProgress != nullptr) {
            ReportPassProgress(*hostProgress, static_cast<int>(lParam));
        } else if (wParam == FILTER_DONE) {
            ++doneMessages;
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// A hidden message-only window: it needs no display and is never shown.
HWND CreateHostWindow()
{
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = HostWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWindowClass;
    if (RegisterClassA(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return nullptr;
    }
    return CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr),
                           nullptr);
}

bool MakePrivateDirectory(std::string& directory)
{
    char temp[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof temp, temp);
    if (length == 0 || length > MAX_PATH) {
        return false;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string candidate = std::string(temp) + "vl-dren-" + std::to_string(GetCurrentProcessId()) + "-" +
                                      std::to_string(attempt) + "\\";
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            directory = candidate;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return false;
}

// The file the plug-in reads its spreads from.
bool WriteSettingsFile(const std::string& path, ScatterSettings spreads)
{
    uint8_t bytes[kSettingsFileSize];
    EncodeSettings(spreads, bytes);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
    return std::fclose(file) == 0 && written;
}

// What the options dialog did, as seen from this thread's hooks: the dialog
// procedure ends with 1 on IDOK and with 0 on IDCANCEL (Esc sends it too) and
// on SC_CLOSE (the close box, Alt+F4), so the first of these commands that
// reaches the dialog decides the result that FilterOption does not return.
struct DialogWatch {
    HWND dialog = nullptr;
    DialogOutcome outcome = DialogOutcome::NotShown;
    bool ended = false;
};
thread_local DialogWatch* dialogWatch;

void WatchDialogMessage(HWND window, UINT message, WPARAM wParam)
{
    DialogWatch* watch = dialogWatch;
    if (watch == nullptr) {
        return;
    }
    if (message == WM_INITDIALOG && watch->dialog == nullptr) {
        watch->dialog = window;
        return;
    }
    if (window != watch->dialog || watch->ended) {
        return;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        watch->outcome = LOWORD(wParam) == IDOK ? DialogOutcome::Confirmed : DialogOutcome::Cancelled;
        watch->ended = true;
    } else if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        watch->outcome = DialogOutcome::Cancelled;
        watch->ended = true;
    }
}

// Messages sent to a window of this thread.
LRESULT CALLBACK SentMessageHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
        WatchDialogMessage(sent->hwnd, sent->message, sent->wParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Messages posted to this thread's queue and taken from it.
LRESULT CALLBACK PostedMessageHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        const auto* posted = reinterpret_cast<const MSG*>(lParam);
        WatchDialogMessage(posted->hwnd, posted->message, posted->wParam);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

std::string CheckTitle(FilterGetTitleCall filterGetTitle)
{
    char title[64] = {};
    int32_t first = 0;
    int32_t second = 0;
    if (filterGetTitle(0, title, &first, &second) != 1) {
        return "FilterGetTitle did not return 1";
    }
    title[sizeof title - 1] = '\0';
    if (std::strcmp(title, kFilterTitle) != 0) {
        return "not the scatter plug-in: its title is \"" + std::string(title) + "\", expected \"" + kFilterTitle +
               "\"";
    }
    return "";
}

}  // namespace

struct PluginSession {
    HMODULE plugin = nullptr;
    FilterProcCall filterProc = nullptr;
    FilterOptionCall filterOption = nullptr;
    int passes = 1;
    std::string directory;         // as the plug-in is given it, with its separator
    std::string privateDirectory;  // removed with its settings file at the end
    std::mutex turns;              // one FilterProc at a time: the plug-in shares one settings record

    PluginSession() = default;
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;
    ~PluginSession()
    {
        UnregisterClassA(kWindowClass, GetModuleHandleA(nullptr));
        if (plugin != nullptr) {
            FreeLibrary(plugin);
        }
        if (!privateDirectory.empty()) {
            DeleteFileA((privateDirectory + kSettingsFileName).c_str());
            RemoveDirectoryA(privateDirectory.c_str());
        }
    }
};

namespace {

// FilterProc job.passes times on the calling thread.
std::string RunFilterProc(PluginSession& session, Image& image, PictureProgress& progress)
{
    const HWND window = CreateHostWindow();
    if (window == nullptr) {
        return "cannot create the window for the plug-in's messages: " + SystemErrorText(GetLastError());
    }
    std::string problem;
    hostProgress = &progress;
    for (int pass = 0; pass < session.passes && problem.empty(); ++pass) {
        progress.currentBlock = pass;
        doneMessages = 0;
        if (session.filterProc(window, image.colour.data(), 0, session.directory.c_str()) != 1) {
            problem = "the plug-in refused the image";
        } else if (doneMessages != 1) {
            problem = "the plug-in returned without sending its finished message";
        }
    }
    hostProgress = nullptr;
    DestroyWindow(window);
    return problem;
}

std::string PrepareSession(const PluginJob& job, PluginSession& session)
{
    session.plugin = LoadLibraryA(job.pluginPath.c_str());
    if (session.plugin == nullptr) {
        return "cannot load the plug-in: " + SystemErrorText(GetLastError(), job.pluginPath);
    }
    auto exported = [&](WORD ordinal) {
        return reinterpret_cast<void*>(GetProcAddress(session.plugin, MAKEINTRESOURCEA(ordinal)));
    };
    const auto filterGetTitle = reinterpret_cast<FilterGetTitleCall>(exported(kFilterGetTitleOrdinal));
    session.filterProc = reinterpret_cast<FilterProcCall>(exported(kFilterProcOrdinal));
    session.filterOption = reinterpret_cast<FilterOptionCall>(exported(kFilterOptionOrdinal));
    if (filterGetTitle == nullptr || session.filterProc == nullptr) {
        return "not the scatter plug-in: no FilterGetTitle at ordinal 1 or no FilterProc at ordinal 2";
    }
    const std::string titleProblem = CheckTitle(filterGetTitle);
    if (!titleProblem.empty()) {
        return titleProblem;
    }
    session.passes = job.passes;
    session.directory = job.settingsDirectory;
    if (session.directory.empty()) {
        if (!MakePrivateDirectory(session.privateDirectory)) {
            return "cannot create a temporary settings directory: " + SystemErrorText(GetLastError());
        }
        session.directory = session.privateDirectory;
        if (!WriteSettingsFile(session.directory + kSettingsFileName, job.spreads)) {
            return "cannot write the settings file " + session.directory + kSettingsFileName;
        }
        // A directory of the caller's was checked by the caller; this one
        // lies wherever the temporary directory is.
        if (session.directory.size() > kMaxSettingsDirectoryLength) {
            return "settings directory " + session.directory + " is longer than the plug-in's limit of " +
                   std::to_string(kMaxSettingsDirectoryLength) + " characters";
        }
    }
    return "";
}

}  // namespace

bool PluginSupported()
{
    return true;
}

std::string OpenPlugin(const PluginJob& job, PluginHandle& session)
{
    PluginHandle opened = std::make_shared<PluginSession>();
    const std::string problem = PrepareSession(job, *opened);
    if (problem.empty()) {
        session = std::move(opened);
    }
    return problem;
}

DialogOutcome RunOptionsDialog(PluginSession& session, std::string& problem)
{
    if (session.filterOption == nullptr) {
        problem = "this plug-in has no FilterOption at ordinal 3, so it has no options dialog to open";
        return DialogOutcome::NotShown;
    }
    DialogWatch watch;
    dialogWatch = &watch;
    const DWORD thread = GetCurrentThreadId();
    const HHOOK sentHook = SetWindowsHookExA(WH_CALLWNDPROC, SentMessageHook, nullptr, thread);
    const HHOOK postedHook = SetWindowsHookExA(WH_GETMESSAGE, PostedMessageHook, nullptr, thread);
    if (sentHook == nullptr || postedHook == nullptr) {
        problem = "cannot watch the options dialog: " + SystemErrorText(GetLastError());
    } else {
        // No owner: the dialog stands on its own, as vl-dren has no visible window.
        session.filterOption(nullptr, session.directory.c_str());
    }
    if (sentHook != nullptr) {
        UnhookWindowsHookEx(sentHook);
    }
    if (postedHook != nullptr) {
        UnhookWindowsHookEx(postedHook);
    }
    dialogWatch = nullptr;
    if (!problem.empty()) {
        return DialogOutcome::NotShown;
    }
    if (watch.dialog == nullptr) {
        problem =
            "the options dialog could not appear (no display, or the dialog could not be created); "
            "nothing was run";
        return DialogOutcome::NotShown;
    }
    // A dialog destroyed by anything but its own buttons kept nothing.
    return watch.ended ? watch.outcome : DialogOutcome::Cancelled;
}

std::string ScatterThroughPlugin(PluginSession& session, Image& image, PictureProgress& progress)
{
    if (image.kind != PixelKind::Bgr8) {
        return "only 24-bit colour can be run through the plug-in";
    }
    std::lock_guard<std::mutex> turn(session.turns);
    std::string problem;
    std::thread worker([&] { problem = RunFilterProc(session, image, progress); });
    worker.join();
    return problem;
}
