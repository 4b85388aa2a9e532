// Opens the plug-in's options dialog for a script that drives it with real
// input: calls FilterOption with the given directory and, once the dialog is
// open, writes the screen positions of its parts into a file.
// Usage: dialog_session DIRECTORY GEOMETRY_FILE
#include <windows.h>

#include <cstdio>
#include <string>

#include "dialog/dialog_ids.h"
#include "dialog_driver.h"

namespace {

struct Session {
    DWORD dialogThread;
    std::string geometryFile;
};

// One line per part: its name and its left, top, right and bottom edges; the
// close box as a point, twice.
void WriteGeometry(HWND dialog, const std::string& path)
{
    std::string text;
    auto add = [&](const std::string& name, const RECT& r) {
        text += name + " " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
                " " + std::to_string(r.bottom) + "\n";
    };
    RECT frame;
    GetWindowRect(dialog, &frame);
    add("dialog", frame);
    const struct {
        const char* name;
        int id;
    } parts[] = {{"width", IDC_SPREAD_WIDTH},
                 {"height", IDC_SPREAD_HEIGHT},
                 {"width_arrows", IDC_SPREAD_WIDTH_SCROLL},
                 {"height_arrows", IDC_SPREAD_HEIGHT_SCROLL},
                 {"ok", IDOK},
                 {"cancel", IDCANCEL}};
    for (const auto& part : parts) {
        RECT r;
        GetWindowRect(GetDlgItem(dialog, part.id), &r);
        add(part.name, r);
    }
    const int border = GetSystemMetrics(SM_CXFIXEDFRAME);
    const POINT close{frame.right - border - GetSystemMetrics(SM_CXSIZE) / 2,
                      frame.top + GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2};
    add("close", RECT{close.x, close.y, close.x, close.y});

    // Written whole under another name first, so the script never reads half a file.
    const std::string partial = path + ".partial";
    if (FILE* out = std::fopen(partial.c_str(), "wb")) {
        std::fputs(text.c_str(), out);
        std::fclose(out);
        MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
}

DWORD WINAPI ReportGeometry(LPVOID argument)
{
    const auto& session = *static_cast<const Session*>(argument);
    if (HWND dialog = WaitForOptionsDialog(session.dialogThread, 30000)) {
        WriteGeometry(dialog, session.geometryFile);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: dialog_session DIRECTORY GEOMETRY_FILE\n");
        return 2;
    }
    const Plugin& plugin = LoadedPlugin();
    if (plugin.filterOption == nullptr) {
        std::fprintf(stderr, "dialog_session: cannot load %s\n", PluginPath().c_str());
        return 2;
    }
    Session session{GetCurrentThreadId(), argv[2]};
    HANDLE reporter = CreateThread(nullptr, 0, ReportGeometry, &session, 0, nullptr);
    const INT_PTR result = plugin.filterOption(nullptr, argv[1]);
    WaitForSingleObject(reporter, INFINITE);
    CloseHandle(reporter);
    std::printf("FilterOption returned %lld\n", static_cast<long long>(result));
    return 0;
}
