// An options dialog open on one thread while other threads run the filter and open dialogs of their own: each
// dialog edits only its own values, and OK saves what its user typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog/dialog_ids.h"
#include "dialog_driver.h"
#include "engine/scatter.h"
#include "support/files.h"
#include "support/image_block.h"
#include "support/scratch_directory.h"

using namespace vl_dren;

TEST(DialogThreads, EditsSurviveRunsAndDialogsOnOtherThreads)
{
    const Plugin& plugin = LoadedPlugin();
    ASSERT_NE(plugin.filterOption, nullptr) << "cannot load " << PluginPath();
    const ScratchDirectory scratch("vl_dren_dialog_threads");
    const std::string directory = scratch.WithSeparator();
    const std::string file = directory + "vl_dren.dat";
    WriteFileBytes(file, SettingsFileBytes(3, 4));

    ImageBlock image = MakeImageBlock(12, 9);
    INT_PTR runResult = -1;
    std::string secondShown;
    DialogRun second{};
    std::vector<uint8_t> afterSecond;
    const DialogRun first = RunOptionsDialog(plugin.filterOption, nullptr, directory, [&](HWND dialog) {
        SetBoxText(dialog, IDC_SPREAD_WIDTH, "5");
        SetBoxText(dialog, IDC_SPREAD_HEIGHT, "7");
        // From the driver's thread, while the first dialog stays open: a run, then a second dialog that opens
        // with what the file holds and saves a width of 9.
        runResult = plugin.filterProc(nullptr, image.data(), 0, directory.c_str());
        second = RunOptionsDialog(plugin.filterOption, nullptr, directory, [&](HWND other) {
            secondShown = BoxText(other, IDC_SPREAD_WIDTH) + " " + BoxText(other, IDC_SPREAD_HEIGHT);
            SetBoxText(other, IDC_SPREAD_WIDTH, "9");
            Command(other, IDOK);
        });
        afterSecond = ReadFileBytes(file);
        Command(dialog, IDOK);
    });

    EXPECT_TRUE(first.dialogFound);
    EXPECT_FALSE(first.closedByGuard);
    EXPECT_EQ(first.result, 1);
    EXPECT_TRUE(second.dialogFound);
    EXPECT_EQ(second.result, 1);
    EXPECT_EQ(secondShown, "3 4");
    EXPECT_EQ(afterSecond, SettingsFileBytes(9, 4));
    EXPECT_EQ(ReadFileBytes(file), SettingsFileBytes(5, 7));
    EXPECT_EQ(runResult, 1);
    ImageBlock expected = MakeImageBlock(12, 9);
    RandomSource random{1};
    ScatterBlock(expected.data(), {3, 4}, random, {nullptr, nullptr});
    EXPECT_EQ(image.bytes, expected.bytes);
}

namespace {

// The host's window, on the dialog's thread: its handler runs the filter while the modal loop is under way, as
// a host's window may when another of its threads sends to it.
struct RunningOwner {
    const Plugin* plugin;
    const std::string* directory;
    ImageBlock* image;
    INT_PTR result;
};

LRESULT CALLBACK RunningOwnerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP) {
        auto* owner = reinterpret_cast<RunningOwner*>(lParam);
        owner->result = owner->plugin->filterProc(nullptr, owner->image->data(), 0, owner->directory->c_str());
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// A run on the dialog's own thread, from inside its modal loop, scatters with the file's values and leaves the
// typed ones to the dialog.
TEST(DialogThreads, ARunInsideTheModalLoopLeavesTheEditsAlone)
{
    const Plugin& plugin = LoadedPlugin();
    ASSERT_NE(plugin.filterOption, nullptr) << "cannot load " << PluginPath();
    const ScratchDirectory scratch("vl_dren_dialog_loop");
    const std::string directory = scratch.WithSeparator();
    const std::string file = directory + "vl_dren.dat";
    WriteFileBytes(file, SettingsFileBytes(3, 4));

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = RunningOwnerProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "VlDrenRunningOwner";
    RegisterClassA(&windowClass);
    const HWND ownerWindow = CreateWindowExA(0, "VlDrenRunningOwner", "host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                             nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(ownerWindow, nullptr);
    ImageBlock image = MakeImageBlock(12, 9);
    RunningOwner owner{&plugin, &directory, &image, -1};
    std::string shownAfterRun;
    const DialogRun run = RunOptionsDialog(plugin.filterOption, ownerWindow, directory, [&](HWND dialog) {
        SetBoxText(dialog, IDC_SPREAD_WIDTH, "5");
        SetBoxText(dialog, IDC_SPREAD_HEIGHT, "7");
        SendMessageA(ownerWindow, WM_APP, 0, reinterpret_cast<LPARAM>(&owner));
        shownAfterRun = BoxText(dialog, IDC_SPREAD_WIDTH) + " " + BoxText(dialog, IDC_SPREAD_HEIGHT);
        Command(dialog, IDOK);
    });
    DestroyWindow(ownerWindow);

    EXPECT_TRUE(run.dialogFound);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(owner.result, 1);
    EXPECT_EQ(shownAfterRun, "5 7");
    EXPECT_EQ(ReadFileBytes(file), SettingsFileBytes(5, 7));
    ImageBlock expected = MakeImageBlock(12, 9);
    RandomSource random{1};
    ScatterBlock(expected.data(), {3, 4}, random, {nullptr, nullptr});
    EXPECT_EQ(image.bytes, expected.bytes);
}
