// The host-facing exports: title, options, run, and the loader's entry point.
#include "plugin.h"

#include <cstring>

#include "dialog/options_dialog.h"
#include "engine/scatter.h"
#include "settings/settings.h"
#include "thread_generator.h"

using namespace vl_dren;

namespace {

// The module's instance handle, whose resources hold the dialog's template.
HINSTANCE moduleInstance;

// Calls from several host threads share nothing: each run loads its own
// record and each options dialog edits the record of its own call, so no
// lock is needed and none is ever held across a file call, a message or the
// dialog.

// What a progress report needs: the host's window, and the run's generator,
// which the calling thread's slot holds while the host handles the message.
// A host that runs the filter again from its progress handler, on this
// thread, thus draws on from where this run stands, and this run goes on
// from where that one left off.
struct ProgressTarget {
    HWND hostWindow;
    RandomSource* random;
};

void SendProgressToHost(void* context, int32_t percent)
{
    const auto* target = static_cast<ProgressTarget*>(context);
    StoreThreadGenerator(*target->random);
    SendMessageA(target->hostWindow, WM_USER, FILTER_PROGRESS, percent);
    *target->random = LoadThreadGenerator();
}

}  // namespace

// Records the instance handle; besides, it takes the generator's thread slot
// at load and gives it back at unload, so that a host that loads and unloads
// the module again and again keeps every slot. Without a slot the module
// could not keep each thread's generator, so the load is refused.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    moduleInstance = instance;
    if (reason == DLL_PROCESS_ATTACH) {
        return TakeGeneratorSlot() ? TRUE : FALSE;
    }
    if (reason == DLL_PROCESS_DETACH) {
        ReleaseGeneratorSlot();
    }
    return TRUE;
}

extern "C" INT_PTR FilterGetTitle(INT_PTR, char* titleBuffer, int32_t* first, int32_t* second)
{
    std::memcpy(titleBuffer, kFilterTitle, sizeof kFilterTitle);
    *first = 1;
    *second = 1;
    return 1;
}

extern "C" INT_PTR FilterProc(HWND hostWindow, void* imageBlock, INT_PTR, const char* directory)
{
    ScatterSettings settings;
    LoadSettingsInto(directory, settings);
    RandomSource random = LoadThreadGenerator();
    ProgressTarget target{hostWindow, &random};
    const ProgressSink progress{SendProgressToHost, &target};
    const int32_t result = ScatterBlock(static_cast<uint8_t*>(imageBlock), UsableSettings(settings), random, progress);
    StoreThreadGenerator(random);
    if (result == 0) {
        return 0;
    }
    SendMessageA(hostWindow, WM_USER, FILTER_DONE, 0);
    return 1;
}

// Any non-zero result saves: 1 (OK) what the dialog left in the record, -1
// (the dialog could not be created) the record as it was loaded, so a
// missing or short file is then replaced by the defaults. A file that is
// there but could not be opened (held open by another program, say) is not
// overwritten by the defaults on -1: they were never the user's. 0 (Cancel,
// close, or an owner that is not a window) saves nothing.
extern "C" INT_PTR FilterOption(HWND hostWindow, const char* directory)
{
    ScatterSettings settings;
    const SettingsLoad load = LoadSettingsInto(directory, settings);
    const INT_PTR result = ShowOptionsDialog(moduleInstance, hostWindow, settings);
    if (result != 0 && !(result == -1 && load == SettingsLoad::Unreadable)) {
        SaveSettingsFrom(directory, settings);
    }
    return 1;
}
