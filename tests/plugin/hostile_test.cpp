// Hostile input through the real VL_DREN.dll: headers at the edges of 32-bit range, hand-edited and damaged
// settings files, and directory strings too long for the settings path. Each runs as usual or fails silently.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_harness.h"
#include "support/files.h"
#include "support/scratch_directory.h"
#include "support/settings_cases.h"

using namespace vl_dren;

namespace fs = std::filesystem;

namespace {

struct FilterRun {
    INT_PTR result;
    HostMessages messages;
};

// One FilterProc call on a new thread, whose generator starts at 1, with a window of that thread as the host's.
FilterRun RunOnFreshThread(void* image, const char* directory)
{
    FilterRun run{-1, {}};
    std::thread([&] {
        RecordingWindow host;
        run.result = LoadedPlugin().filterProc(host.handle, image, 0, directory);
        run.messages = host.Summary();
    }).join();
    return run;
}

// A fresh directory per test; directory strings end with a separator, as hosts pass them.
class HostileInput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(LoadedPlugin().filterProc, nullptr) << "cannot load " << PluginPath(); }

    static std::string WithSeparator(const fs::path& directory) { return (directory / "").string(); }

    // Runs FilterProc over a fresh image and checks it against the linked engine with the given spreads.
    void ExpectScatteredWith(const std::string& directory, ScatterSettings spreads)
    {
        ExpectScatteredWith(directory.c_str(), spreads);
    }

    void ExpectScatteredWith(const char* directory, ScatterSettings spreads)
    {
        TestImage image = MakeTestImage(29, 17, 3);
        const std::vector<uint8_t> expected = EngineResultFromStateOne(image, spreads);
        const FilterRun run = RunOnFreshThread(image.bytes.data(), directory);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.messages.progress, (std::vector<int64_t>{0, 29, 58, 88}));
        EXPECT_EQ(run.messages.finished, 1);
        EXPECT_EQ(image.bytes, expected);
    }

    ScratchDirectory scratch{"vl_dren_hostile"};
    fs::path root = scratch.path;
};

// A 40-byte header and a guard zone, all that a header without pixels or a refused one may touch.
std::vector<uint8_t> HeaderOnly(int32_t width, int32_t height, uint16_t bitCount)
{
    TestImage image = MakeTestImage(0, 0, 1);
    uint8_t* header = image.bytes.data();
    std::memcpy(header + 4, &width, 4);
    std::memcpy(header + 8, &height, 4);
    std::memcpy(header + 14, &bitCount, 2);
    return image.bytes;
}

}  // namespace

TEST_F(HostileInput, HeadersAtTheEdgesOfTheirFields)
{
    struct Case {
        int32_t width;
        int32_t height;
        uint16_t bitCount;
        INT_PTR result;  // 1: only the finished message; 0: no message at all
    };
    const Case cases[] = {
        {INT_MAX, 0, 24, 1},       {INT_MAX, -1, 24, 1},     {INT_MAX, INT_MIN, 24, 1},
        {0, INT_MIN, 24, 1},       {-1, 6, 24, 0},           {INT_MIN, INT_MAX, 24, 0},
        {INT_MAX, INT_MAX, 0, 0},  {INT_MAX, INT_MAX, 1, 0}, {INT_MAX, INT_MAX, 16, 0},
        {INT_MAX, INT_MAX, 48, 0},
    };
    const std::string directory = WithSeparator(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.bitCount << " bits");
        std::vector<uint8_t> block = HeaderOnly(c.width, c.height, c.bitCount);
        const std::vector<uint8_t> before = block;
        const FilterRun run = RunOnFreshThread(block.data(), directory.c_str());
        EXPECT_EQ(run.result, c.result);
        EXPECT_TRUE(run.messages.progress.empty());
        EXPECT_EQ(run.messages.finished, c.result == 1 ? 1 : 0);
        EXPECT_FALSE(run.messages.other);
        EXPECT_EQ(block, before);
    }
    EXPECT_TRUE(FilesUnder(root).empty());
}

// 100 x y leaves 32 bits from row 21474837 on; the reports there must still be (100 x y) / height.
TEST_F(HostileInput, TallHeaderReportsWithoutOverflow)
{
    constexpr int32_t kHeight = 21474850;
    std::vector<uint8_t> block = HeaderOnly(0, kHeight, 24);
    const FilterRun run = RunOnFreshThread(block.data(), WithSeparator(root).c_str());
    EXPECT_EQ(run.result, 1);
    ASSERT_EQ(run.messages.progress.size(), static_cast<size_t>((kHeight + 4) / 5));
    int64_t wrong = 0;
    for (size_t i = 0; i < run.messages.progress.size(); ++i) {
        wrong += run.messages.progress[i] != 100 * (5 * static_cast<int64_t>(i)) / kHeight;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(run.messages.progress[21474840 / 5], 99);
    EXPECT_EQ(run.messages.finished, 1);
    EXPECT_TRUE(run.messages.finishedLast);
}

// A hand-edited file: the pass brings each spread into 1 to 32, and the run leaves the file as it was.
TEST_F(HostileInput, SpreadsOutsideTheDialogRangeAreClampedAndTheFileKept)
{
    const std::string directory = WithSeparator(root);
    for (const StoredSpreadsCase& c : SpreadsOutsideTheRange()) {
        SCOPED_TRACE(testing::Message() << c.stored.spreadWidth << ", " << c.stored.spreadHeight);
        const std::vector<uint8_t> file = SettingsFileBytes(c.stored);
        WriteFileBytes(root / "vl_dren.dat", file);
        ExpectScatteredWith(directory, c.usable);
        EXPECT_EQ(ReadFileBytes(root / "vl_dren.dat"), file);
    }
}

// Fewer than eight bytes give the defaults rather than half a record; more are read from the start.
TEST_F(HostileInput, ShortAndLongSettingsFiles)
{
    const std::string directory = WithSeparator(root);
    for (const SettingsFileCase& c : OddLengthSettingsFiles()) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(root / "vl_dren.dat", c.file);
        ExpectScatteredWith(directory, c.loaded);
        EXPECT_EQ(ReadFileBytes(root / "vl_dren.dat"), c.file);
    }
}

TEST_F(HostileInput, SettingsFileThatIsADirectoryGivesTheDefaults)
{
    fs::create_directory(root / "vl_dren.dat");
    const std::set<std::string> before = FilesUnder(root);
    ExpectScatteredWith(WithSeparator(root), {16, 16});
    EXPECT_TRUE(fs::is_directory(root / "vl_dren.dat"));
    EXPECT_EQ(FilesUnder(root), before);
}

// The settings path is formed in 256 bytes. A directory string of 244 characters fits; one of 245 or more would not,
// so the file is not read even where it exists (the path, 256 characters, is within the platform's limit), and
// the run takes 16 and 16.
TEST_F(HostileInput, DirectoryStringsTooLongForTheSettingsPathAreNotUsed)
{
    // A directory whose string, separator included, is exactly 245 characters, and a file in it.
    fs::path longest = root;
    while (WithSeparator(longest).size() < 245 - 100) {
        longest /= std::string(50, 'd');
    }
    longest /= std::string(245 - 1 - WithSeparator(longest).size(), 'e');
    fs::create_directories(longest);
    const std::string fits245 = WithSeparator(longest);
    ASSERT_EQ(fits245.size(), 245u);
    WriteFileBytes(longest / "vl_dren.dat", SettingsFileBytes({3, 5}));
    ASSERT_TRUE(fs::exists(longest / "vl_dren.dat"));
    // What a path cut to fit the buffer would name instead.
    WriteFileBytes(longest / "vl_dren.da", SettingsFileBytes({9, 4}));

    // The same string less its separator has 244 characters and names the file "e...evl_dren.dat" beside
    // that directory.
    const std::string fits244 = fits245.substr(0, 244);
    WriteFileBytes(fits244 + "vl_dren.dat", SettingsFileBytes({7, 2}));
    const std::set<std::string> before = FilesUnder(root);

    ExpectScatteredWith(fits244, {7, 2});
    ExpectScatteredWith(fits245, {16, 16});
    ExpectScatteredWith(fits245 + std::string(4000 - 245, 'x'), {16, 16});
    EXPECT_EQ(FilesUnder(root), before);
    EXPECT_EQ(ReadFileBytes(longest / "vl_dren.dat"), SettingsFileBytes({3, 5}));
}

// A host that passes no directory at all gets the defaults, and the options call saves nothing anywhere.
TEST_F(HostileInput, NullDirectoryIsADirectoryWithoutSettings)
{
    const fs::path working = fs::current_path();
    fs::current_path(root);
    ExpectScatteredWith(static_cast<const char*>(nullptr), {16, 16});
    // An owner that is no window: the dialog is not shown, and the call returns as usual.
    EXPECT_EQ(LoadedPlugin().filterOption(reinterpret_cast<HWND>(INT_PTR{0x7654321}), nullptr), 1);
    fs::current_path(working);
    EXPECT_TRUE(FilesUnder(root).empty());
}
