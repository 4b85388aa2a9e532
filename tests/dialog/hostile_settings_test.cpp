// FilterOption over hand-edited, damaged and unreachable settings files and over directory strings too long for
// the settings path, through the real dialog: it shows what was loaded, returns 1, and saves only where it can.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "dialog/dialog_ids.h"
#include "dialog_driver.h"
#include "support/files.h"
#include "support/scratch_directory.h"
#include "support/settings_cases.h"

namespace fs = std::filesystem;

namespace {

struct Shown {
    std::string width;
    std::string height;
};

class HostileSettings : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(LoadedPlugin().filterOption, nullptr) << "cannot load " << PluginPath(); }

    static std::string WithSeparator(const fs::path& directory) { return (directory / "").string(); }

    // Opens the dialog on the directory string, notes what both boxes show, and presses OK.
    Shown OpenAndConfirm(const std::string& directory)
    {
        Shown shown;
        const DialogRun run = RunOptionsDialog(LoadedPlugin().filterOption, nullptr, directory, [&](HWND dialog) {
            shown = {BoxText(dialog, IDC_SPREAD_WIDTH), BoxText(dialog, IDC_SPREAD_HEIGHT)};
            Command(dialog, IDOK);
        });
        EXPECT_TRUE(run.dialogFound);
        EXPECT_FALSE(run.closedByGuard);
        EXPECT_EQ(run.result, 1);
        return shown;
    }

    ScratchDirectory scratch{"vl_dren_hostile_dialog"};
    fs::path root = scratch.path;
};

}  // namespace

// Stored values outside 1 to 32 are shown as stored; OK saves them brought into range.
TEST_F(HostileSettings, HandEditedSpreadsAreShownAsStored)
{
    for (const StoredSpreadsCase& c : SpreadsOutsideTheRange()) {
        SCOPED_TRACE(testing::Message() << c.stored.spreadWidth << ", " << c.stored.spreadHeight);
        WriteFileBytes(root / "vl_dren.dat", SettingsFileBytes(c.stored));
        const Shown shown = OpenAndConfirm(WithSeparator(root));
        EXPECT_EQ(shown.width, std::to_string(c.stored.spreadWidth));
        EXPECT_EQ(shown.height, std::to_string(c.stored.spreadHeight));
        EXPECT_EQ(ReadFileBytes(root / "vl_dren.dat"), SettingsFileBytes(c.usable));
    }
}

// A file shorter than eight bytes opens as 16 and 16; a longer one as its first eight. OK leaves exactly eight.
TEST_F(HostileSettings, ShortAndLongFilesAreReplacedByEightBytes)
{
    for (const SettingsFileCase& c : OddLengthSettingsFiles()) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(root / "vl_dren.dat", c.file);
        const Shown shown = OpenAndConfirm(WithSeparator(root));
        EXPECT_EQ(shown.width, std::to_string(c.loaded.spreadWidth));
        EXPECT_EQ(shown.height, std::to_string(c.loaded.spreadHeight));
        EXPECT_EQ(ReadFileBytes(root / "vl_dren.dat"), SettingsFileBytes(c.loaded));
    }
}

// Nothing can be created where the settings file is a directory, or inside a directory that does not exist (a
// permission would not stop a test that runs as root under Wine): the dialog opens with 16 and 16, OK saves
// nothing, and FilterOption still returns 1.
TEST_F(HostileSettings, SettingsThatCannotBeSavedAreLostSilently)
{
    fs::create_directory(root / "vl_dren.dat");
    const std::set<std::string> before = FilesUnder(root);
    for (const std::string& directory : {WithSeparator(root), WithSeparator(root / "missing")}) {
        SCOPED_TRACE(directory);
        const Shown shown = OpenAndConfirm(directory);
        EXPECT_EQ(shown.width, "16");
        EXPECT_EQ(shown.height, "16");
        EXPECT_EQ(FilesUnder(root), before);
        EXPECT_TRUE(fs::is_directory(root / "vl_dren.dat"));
    }
}

// A directory string of 244 characters fits the 256-byte settings path; from 245 on nothing is opened or
// created, even where the file exists, and OK saves nothing.
TEST_F(HostileSettings, DirectoryStringsTooLongForTheSettingsPath)
{
    fs::path longest = root;
    while (WithSeparator(longest).size() < 245 - 100) {
        longest /= std::string(50, 'd');
    }
    longest /= std::string(245 - 1 - WithSeparator(longest).size(), 'e');
    fs::create_directories(longest);
    const std::string fits245 = WithSeparator(longest);
    ASSERT_EQ(fits245.size(), 245u);
    WriteFileBytes(longest / "vl_dren.dat", SettingsFileBytes(3, 5));
    WriteFileBytes(longest / "vl_dren.da", SettingsFileBytes(9, 4));  // what a path cut to fit the buffer would name
    // Less its separator, the same string has 244 characters and names "e...evl_dren.dat" beside the directory.
    const std::string fits244 = fits245.substr(0, 244);
    WriteFileBytes(fits244 + "vl_dren.dat", SettingsFileBytes(7, 2));
    const std::set<std::string> before = FilesUnder(root);

    for (const std::string& tooLong : {fits245, fits245 + std::string(4000 - 245, 'x')}) {
        SCOPED_TRACE(tooLong.size());
        const Shown shown = OpenAndConfirm(tooLong);
        EXPECT_EQ(shown.width, "16");
        EXPECT_EQ(shown.height, "16");
        EXPECT_EQ(FilesUnder(root), before);
        EXPECT_EQ(ReadFileBytes(longest / "vl_dren.dat"), SettingsFileBytes(3, 5));
        EXPECT_EQ(ReadFileBytes(longest / "vl_dren.da"), SettingsFileBytes(9, 4));
    }

    std::string shownWidth;
    const DialogRun run = RunOptionsDialog(LoadedPlugin().filterOption, nullptr, fits244, [&](HWND dialog) {
        shownWidth = BoxText(dialog, IDC_SPREAD_WIDTH);
        Scroll(dialog, IDC_SPREAD_HEIGHT_SCROLL, SB_LINEUP);
        Command(dialog, IDOK);
    });
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(shownWidth, "7");
    EXPECT_EQ(ReadFileBytes(fits244 + "vl_dren.dat"), SettingsFileBytes(7, 3));
    EXPECT_EQ(FilesUnder(root), before);
}
