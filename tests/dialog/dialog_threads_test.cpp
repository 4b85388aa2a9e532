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

TEST(DialogThreads, EditsSurviveRunsAndDialogsOnOtherThreads)
{
    const Plugin& plugin = LoadedPlugin();
    ASSERT_NE(plugin.filterOption, nullptr) << "cannot load " << VL_DREN_PATH;
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string directory =
        std::string(temp) + "vl_dren_dialog_threads_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(directory.c_str(), nullptr);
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
    ScatterImage(expected.data(), {3, 4}, random, {nullptr, nullptr});
    EXPECT_EQ(image.bytes, expected.bytes);
    DeleteFileA(file.c_str());
    RemoveDirectoryA(directory.c_str());
}
