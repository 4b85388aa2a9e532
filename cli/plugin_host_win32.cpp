// The plug-in DLL loaded and driven the way a host application drives it:
// exports by ordinal, a settings directory, and a window for its messages.
#include "plugin_host.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

using FilterGetTitleCall = INT_PTR (*)(INT_PTR, char*, int32_t*, int32_t*);
using FilterProcCall = INT_PTR (*)(HWND, void*, INT_PTR, const char*);
using FilterOptionCall = INT_PTR (*)(HWND, const char*);

constexpr WORD kFilterGetTitleOrdinal = 1;
constexpr WORD kFilterProcOrdinal = 2;
constexpr WORD kFilterOptionOrdinal = 3;
constexpr WPARAM kFilterDone = 0;
constexpr WPARAM kFilterProgress = 3;
constexpr char kExpectedTitle[] = "Vrel";
constexpr char kSettingsFileName[] = "vl_dren.dat";
// The plug-in forms its settings path in 256 bytes: the directory, the
// 11-character file name and a NUL.
constexpr size_t kMaxDirectoryLength = 244;
constexpr char kWindowClass[] = "vl-dren plug-in host";

// What the host window has received while FilterProc runs.
ProgressBar* hostProgress;
int doneMessages;

std::string SystemErrorText(DWORD code)
{
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) {
        text[--length] = '\0';
    }
    return length > 0 ? std::string(text) : "error " + std::to_string(code);
}

// Takes the plug-in's progress and finished messages.
LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER) {
        if (wParam == kFilterProgress && hostProgress != nullptr) {
            ReportPassProgress(*hostProgress, static_cast<int>(lParam));
        } else if (wParam == kFilterDone) {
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

// The eight bytes the plug-in reads: the two spreads, little-endian.
bool WriteSettingsFile(const std::string& path, ScatterSettings spreads)
{
    uint8_t bytes[8];
    const int32_t values[2] = {spreads.spreadWidth, spreads.spreadHeight};
    for (int field = 0; field < 2; ++field) {
        for (int i = 0; i < 4; ++i) {
            bytes[4 * field + i] = static_cast<uint8_t>(static_cast<uint32_t>(values[field]) >> (8 * i));
        }
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
    return std::fclose(file) == 0 && written;
}

struct HostResources {
    HMODULE plugin = nullptr;
    HWND window = nullptr;
    std::string privateDirectory;  // removed with its settings file at the end
};

void ReleaseHostResources(HostResources& resources)
{
    if (resources.window != nullptr) {
        DestroyWindow(resources.window);
        UnregisterClassA(kWindowClass, GetModuleHandleA(nullptr));
    }
    if (resources.plugin != nullptr) {
        FreeLibrary(resources.plugin);
    }
    if (!resources.privateDirectory.empty()) {
        DeleteFileA((resources.privateDirectory + kSettingsFileName).c_str());
        RemoveDirectoryA(resources.privateDirectory.c_str());
    }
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
    if (std::strcmp(title, kExpectedTitle) != 0) {
        return "not the scatter plug-in: its title is \"" + std::string(title) + "\", expected \"" +
               kExpectedTitle + "\"";
    }
    return "";
}

std::string RunWithResources(const PluginJob& job, Image* image, ProgressBar& progress, HostResources& resources)
{
    resources.plugin = LoadLibraryA(job.pluginPath.c_str());
    if (resources.plugin == nullptr) {
        return "cannot load the plug-in: " + SystemErrorText(GetLastError());
    }
    auto exported = [&](WORD ordinal) {
        return reinterpret_cast<void*>(GetProcAddress(resources.plugin, MAKEINTRESOURCEA(ordinal)));
    };
    const auto filterGetTitle = reinterpret_cast<FilterGetTitleCall>(exported(kFilterGetTitleOrdinal));
    const auto filterProc = reinterpret_cast<FilterProcCall>(exported(kFilterProcOrdinal));
    if (filterGetTitle == nullptr || filterProc == nullptr) {
        return "not the scatter plug-in: no FilterGetTitle at ordinal 1 or no FilterProc at ordinal 2";
    }
    const std::string titleProblem = CheckTitle(filterGetTitle);
    if (!titleProblem.empty()) {
        return titleProblem;
    }
    FilterOptionCall filterOption = nullptr;
    if (job.showOptions) {
        filterOption = reinterpret_cast<FilterOptionCall>(exported(kFilterOptionOrdinal));
        if (filterOption == nullptr) {
            return "this plug-in has no FilterOption at ordinal 3, so it has no options dialog to open";
        }
    }

    std::string directory = job.settingsDirectory;
    if (directory.empty()) {
        if (!MakePrivateDirectory(resources.privateDirectory)) {
            return "cannot create a temporary settings directory: " + SystemErrorText(GetLastError());
        }
        directory = resources.privateDirectory;
        if (!WriteSettingsFile(directory + kSettingsFileName, job.spreads)) {
            return "cannot write the settings file " + directory + kSettingsFileName;
        }
    } else if (directory.back() != '\\' && directory.back() != '/') {
        directory += '\\';
    }
    if (directory.size() > kMaxDirectoryLength) {
        return "settings directory " + directory + " is longer than the plug-in's limit of " +
               std::to_string(kMaxDirectoryLength) + " characters";
    }

    if (filterOption != nullptr) {
        // No owner: the dialog stands on its own, as vl-dren has no visible window.
        filterOption(nullptr, directory.c_str());
    }
    if (image == nullptr) {
        return "";
    }
    resources.window = CreateHostWindow();
    if (resources.window == nullptr) {
        return "cannot create the window for the plug-in's messages: " + SystemErrorText(GetLastError());
    }
    hostProgress = &progress;
    for (int pass = 0; pass < job.passes; ++pass) {
        progress.currentPass = pass;
        doneMessages = 0;
        if (filterProc(resources.window, image->colour.data(), 0, directory.c_str()) != 1) {
            hostProgress = nullptr;
            return "the plug-in refused the image";
        }
        if (doneMessages != 1) {
            hostProgress = nullptr;
            return "the plug-in returned without sending its finished message";
        }
    }
    hostProgress = nullptr;
    return "";
}

} // namespace

bool PluginSupported()
{
    return true;
}

std::string RunPluginJob(const PluginJob& job, Image* image, ProgressBar& progress)
{
    if (image != nullptr && !image->alpha.empty()) {
        return "an image with an alpha channel cannot be run through the plug-in";
    }
    HostResources resources;
    const std::string problem = RunWithResources(job, image, progress, resources);
    ReleaseHostResources(resources);
    return problem;
}
