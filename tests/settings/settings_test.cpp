/*
 * Runs the settings code against real files in a scratch directory and checks both the record and
 * the bytes on disk. Most tests go through two globals: moduleSettings, the record that is saved
 * and loaded, and settingsFileCalls, the table of file operations, which two tests swap for one
 * with a failing entry. The usual path is to seed the record, save or write a file, overwrite the
 * record, load and compare. The last two tests pass a record of their own instead and look at the
 * finer result codes.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "support/files.h"
#include "support/scratch_directory.h"
#include "support/settings_cases.h"

using namespace vl_dren;

namespace fs = std::filesystem;

namespace {

// A fresh directory per test; its string ends with a separator, as hosts pass it.
class SettingsFile : public ::testing::Test {
protected:
    // Zeros differ from the defaults of 16, so a load that leaves the record alone cannot pass for
    // one that set defaults.
    void SetUp() override { moduleSettings = {0, 0}; }
    // Runs even when a fatal assertion ends the test early, so a swapped table never reaches the
    // next test.
    void TearDown() override { settingsFileCalls = &platformFileCalls; }

    fs::path File() const { return root / "vl_dren.dat"; }

    void WriteFile(const std::vector<uint8_t>& bytes) const { WriteFileBytes(File(), bytes); }
    std::vector<uint8_t> ReadFile() const { return ReadFileBytes(File()); }

    // Must stay declared before root and directory: members are initialised in this order, and
    // both are built from it.
    ScratchDirectory scratch{"vl_dren_settings"};
    fs::path root = scratch.path;
    std::string directory = scratch.WithSeparator();
};

// Failures are reported at these lines rather than at the caller's, so the loops below add a
// SCOPED_TRACE.
void ExpectSettings(int32_t width, int32_t height)
{
    EXPECT_EQ(moduleSettings.spreadWidth, width);
    EXPECT_EQ(moduleSettings.spreadHeight, height);
}

}  // namespace

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing)
{
    // No file is not a failure: the call still returns 1, and the record goes from {0, 0} to {16,
    // 16}.
    EXPECT_EQ(LoadSettings(directory.c_str()), 1);
    ExpectSettings(16, 16);
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(SettingsFile, SaveWritesEightLittleEndianBytesThatLoadReadsBack)
{
    moduleSettings = {16, 8};
    EXPECT_EQ(SaveSettings(directory.c_str()), 1);
    EXPECT_EQ(ReadFile(), (std::vector<uint8_t>{0x10, 0, 0, 0, 8, 0, 0, 0}));

    // Four different bytes expose any swap in the order, and -5 is 0xFFFFFFFB as two's complement,
    // hence FB first.
    moduleSettings = {-5, 0x01020304};
    SaveSettings(directory.c_str());
    EXPECT_EQ(ReadFile(), (std::vector<uint8_t>{0xFB, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1}));
    // Cleared so that the values checked next can only have come from the file.
    moduleSettings = {0, 0};
    LoadSettings(directory.c_str());
    ExpectSettings(-5, 0x01020304);  // kept as stored; the pass clamps
}

TEST_F(SettingsFile, LongerFileIsReadFromItsStartAndReplacedOnSave)
{
    // Eleven bytes, three more than a record. The save must leave eight, so it has to truncate the
    // file and not just overwrite its start.
    WriteFile({7, 0, 0, 0, 9, 0, 0, 0, 0xEE, 0xEE, 0xEE});
    LoadSettings(directory.c_str());
    ExpectSettings(7, 9);
    SaveSettings(directory.c_str());
    EXPECT_EQ(ReadFile(), (std::vector<uint8_t>{7, 0, 0, 0, 9, 0, 0, 0}));
}

TEST_F(SettingsFile, ShortFileGivesDefaultsRatherThanHalfARecord)
{
    for (const SettingsFileCase& c : OddLengthSettingsFiles()) {
        SCOPED_TRACE(c.name);
        WriteFile(c.file);
        // Neither zeros nor defaults, so values left over from before the load would show.
        moduleSettings = {7, 9};
        LoadSettings(directory.c_str());
        ExpectSettings(c.loaded.spreadWidth, c.loaded.spreadHeight);
    }
}

// A hand-edited file is loaded as it stands; the host brings the spreads into
// range before the pass.
TEST_F(SettingsFile, SpreadsOutsideTheRangeAreLoadedAsStored)
{
    for (const StoredSpreadsCase& c : SpreadsOutsideTheRange()) {
        SCOPED_TRACE(testing::Message() << c.stored.spreadWidth << ", " << c.stored.spreadHeight);
        WriteFile(SettingsFileBytes(c.stored));
        LoadSettings(directory.c_str());
        ExpectSettings(c.stored.spreadWidth, c.stored.spreadHeight);
        // Clamping is a step of its own: the record has just been checked to hold the stored
        // values, and the result of UsableSettings holds those in range.
        const ScatterSettings usable = UsableSettings(moduleSettings);
        EXPECT_EQ(usable.spreadWidth, c.usable.spreadWidth);
        EXPECT_EQ(usable.spreadHeight, c.usable.spreadHeight);
    }
}

TEST_F(SettingsFile, DirectoryIsUsedWithoutAddingASeparator)
{
    // Without a trailing separator the file name is glued on, giving "plugvl_dren.dat" beside the
    // place where File() looks.
    const std::string prefix = (root / "plug").string();
    moduleSettings = {3, 4};
    SaveSettings(prefix.c_str());
    EXPECT_TRUE(fs::exists(root / "plugvl_dren.dat"));
    EXPECT_FALSE(fs::exists(File()));
    moduleSettings = {0, 0};
    LoadSettings(prefix.c_str());
    ExpectSettings(3, 4);
}

TEST_F(SettingsFile, DirectoryOf244CharactersFitsAndLongerIsRefused)
{
    // Pad a subdirectory's name so that its string, separator included, is 244 long.
    const size_t padding = 244 - directory.size() - 1;
    // The 1 taken off above is for the separator that joining an empty path adds below. A
    // directory string of 40 characters gets 203 letters: 40 + 203 + 1 = 244.
    const fs::path longest = root / std::string(padding, 'd');
    fs::create_directories(longest);
    const std::string fits = (longest / "").string();
    // Fatal on a mismatch, as the lengths in the loop below are counted from 244.
    ASSERT_EQ(fits.size(), 244u);
    moduleSettings = {5, 6};
    EXPECT_EQ(SaveSettings(fits.c_str()), 1);
    moduleSettings = {0, 0};
    LoadSettings(fits.c_str());
    ExpectSettings(5, 6);

    // One character more would not fit the path buffer: nothing is opened or
    // created, even though a file of the shortened name exists.
    for (size_t length : {245, 4000}) {
        // Adds 1 or 3756 letters after the separator, so the excess falls in the file name part.
        const std::string tooLong = fits + std::string(length - 244, 'x');
        moduleSettings = {5, 6};
        EXPECT_EQ(SaveSettings(tooLong.c_str()), 0);
        LoadSettings(tooLong.c_str());
        ExpectSettings(16, 16);
    }
}

TEST_F(SettingsFile, FailedCreateOrShortWriteIsReported)
{
    // Saving does not create the directory it is given, so a missing one makes the create fail.
    EXPECT_EQ(SaveSettings((root / "missing" / "").string().c_str()), 0);

    // Filled by position, so the entries must keep the order of the struct's fields. The write
    // entry passes on 5 in place of the requested count, which really leaves five bytes on disk.
    // Static, because settingsFileCalls keeps a pointer to it.
    static const SettingsFileCalls shortWrite{
        platformFileCalls.openForReading,
        platformFileCalls.read,
        platformFileCalls.create,
        [](int32_t file, const void* buffer, uint32_t) { return platformFileCalls.write(file, buffer, 5); },
        platformFileCalls.close,
        platformFileCalls.isMissing};
    settingsFileCalls = &shortWrite;
    moduleSettings = {9, 9};
    EXPECT_EQ(SaveSettings(directory.c_str()), 0);
    // With the platform calls back, the load meets the five bytes left behind, too few for a
    // record, and falls back to defaults.
    settingsFileCalls = &platformFileCalls;
    LoadSettings(directory.c_str());
    ExpectSettings(16, 16);
}

TEST_F(SettingsFile, FailedReadGivesDefaults)
{
    // A complete record is on disk, so defaults can only result from the failing read. Its -1
    // arrives as 0xFFFFFFFF, which a test for "at least eight bytes" would take for success.
    WriteFile({1, 0, 0, 0, 2, 0, 0, 0});
    static const SettingsFileCalls failingRead{
        platformFileCalls.openForReading, [](int32_t, void*, uint32_t) { return static_cast<uint32_t>(-1); },
        platformFileCalls.create,         platformFileCalls.write,
        platformFileCalls.close,          platformFileCalls.isMissing};
    settingsFileCalls = &failingRead;
    moduleSettings = {5, 6};
    LoadSettings(directory.c_str());
    ExpectSettings(16, 16);
}

TEST_F(SettingsFile, DirectoryInPlaceOfTheFileGivesDefaults)
{
    // The name is taken by a directory, so neither reading nor creating a file there can work.
    fs::create_directory(File());
    moduleSettings = {5, 6};
    LoadSettings(directory.c_str());
    ExpectSettings(16, 16);
    EXPECT_EQ(SaveSettings(directory.c_str()), 0);
}

// A load into a caller's own record tells a missing file from one that is there but gave no eight bytes, and
// leaves the record with the defaults in both cases.
TEST_F(SettingsFile, LoadIntoARecordSaysWhatItFound)
{
    struct Case {
        const char* name;
        // Puts something at the file's place before the load; null leaves root empty.
        void (*prepare)(const fs::path& root);
        std::string directory;  // relative to root, with a trailing separator
        SettingsLoad load;
        ScatterSettings record;
    };
    const auto writeEight = [](const fs::path& root) {
        // The length is given because the literal contains zero bytes, at which a plain string
        // write would stop.
        std::ofstream(root / "vl_dren.dat", std::ios::binary).write("\x07\0\0\0\x09\0\0\0", 8);
    };
    const auto writeThree = [](const fs::path& root) {
        std::ofstream(root / "vl_dren.dat", std::ios::binary).write("\x07\0\0", 3);
    };
    const auto makeDirectory = [](const fs::path& root) { fs::create_directory(root / "vl_dren.dat"); };
    // A missing parent directory counts as Missing just like a missing file, while a string over
    // the length limit is Unreadable, although nothing exists there either.
    const Case cases[] = {
        {"eight bytes", writeEight, "", SettingsLoad::Loaded, {7, 9}},
        {"no file", nullptr, "", SettingsLoad::Missing, {16, 16}},
        {"no directory", nullptr, "gone/", SettingsLoad::Missing, {16, 16}},
        {"three bytes", writeThree, "", SettingsLoad::Short, {16, 16}},
        {"a directory in its place", makeDirectory, "", SettingsLoad::Unreadable, {16, 16}},
        {"directory string too long", nullptr, std::string(300, 'x') + "/", SettingsLoad::Unreadable, {16, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty root; otherwise the file or directory made by an earlier
        // case would still be found.
        fs::remove_all(root);
        fs::create_directories(root);
        if (c.prepare != nullptr) {
            c.prepare(root);
        }
        // Both records start with values that no case expects, so an untouched record and a
        // wrongly written global both show.
        ScatterSettings record{5, 6};
        moduleSettings = {1, 2};
        EXPECT_EQ(LoadSettingsInto((directory + c.directory).c_str(), record), c.load);
        EXPECT_EQ(record.spreadWidth, c.record.spreadWidth);
        EXPECT_EQ(record.spreadHeight, c.record.spreadHeight);
        ExpectSettings(1, 2);  // the one record of LoadSettings is not touched
    }
}

// A null directory string names no file: nothing is read, nothing is written.
TEST_F(SettingsFile, NullDirectoryHoldsNoFile)
{
    ScatterSettings record{5, 6};
    // The record still receives the defaults, so a caller can use it without looking at the
    // result.
    EXPECT_EQ(LoadSettingsInto(nullptr, record), SettingsLoad::Missing);
    EXPECT_EQ(record.spreadWidth, 16);
    EXPECT_EQ(record.spreadHeight, 16);
    EXPECT_EQ(SaveSettingsFrom(nullptr, {7, 9}), 0);
}
