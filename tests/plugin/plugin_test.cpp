// Loads the built VL_DREN.dll as a host does and checks what a host sees of it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/scatter.h"
#include "support/files.h"
#include "support/image_block.h"
#include "support/plugin_loader.h"
#include "support/recording_window.h"
#include "support/scratch_directory.h"
#include "support/test_threads.h"

using namespace vl_dren;

namespace fs = std::filesystem;

namespace {

// Calls the plug-in's exports through a loaded DLL and compares the changed image bytes with those
// the scatter engine linked into the test gives for the same input. The usual path is a settings
// file or none, a block from MakeImageBlock, one FilterProc call with a recording window, then
// checks of result, messages and bytes. Generator state belongs to a thread, so tests that expect
// a start at 1 make the call on a new thread. The fixture shares one loaded module across its
// tests and frees it at the end, which the lifecycle test at the bottom depends on, since it
// asserts that the DLL is not loaded.
constexpr char kModuleName[] = "VL_DREN.dll";

struct FilterRun {
    INT_PTR result;
    std::vector<HostMessage> messages;
};

// One FilterProc call with a window of the calling thread as the host's.
FilterRun RunFilter(const Plugin& plugin, void* image, const std::string& directory, INT_PTR unused = 0)
{
    RecordingWindow host;
    const INT_PTR result = plugin.filterProc(host.handle, image, unused, directory.c_str());
    return {result, host.received};
}

// The same on a new thread, whose generator starts at 1.
FilterRun RunFilterOnFreshThread(const Plugin& plugin, void* image, const std::string& directory, INT_PTR unused = 0)
{
    // The lambda fills this local by reference, so RunOnNewThread must not return before the
    // thread has finished with it.
    FilterRun run{};
    RunOnNewThread([&] { run = RunFilter(plugin, image, directory, unused); });
    return run;
}

// The block is taken by value, so the caller's pixels stay as they were. The generator is taken by
// reference, so a second call with the same one goes on where the first stopped.
std::vector<uint8_t> ScatteredByEngine(ImageBlock block, ScatterSettings settings, RandomSource& random)
{
    ScatterBlock(block.data(), settings, random, {nullptr, nullptr});
    return block.bytes;
}

// A new generator at 1 for each call matches the first run on a thread, and not a later run on the
// same thread.
std::vector<uint8_t> ScatteredByEngineFromOne(const ImageBlock& block, ScatterSettings settings)
{
    RandomSource random{1};
    return ScatteredByEngine(block, settings, random);
}

// A named pipe that stands in for the settings file, so that a test can see
// the plug-in open and read it even when the call never uses the values.
// The directory string is the pipe's name without "vl_dren.dat". With no
// buffer in the pipe, the server's write and flush complete only once the
// plug-in has read all eight bytes.
struct SettingsPipe {
    // It ends in "_" and not in a separator, so the pipe is found only if the file name is
    // appended to the string exactly as it stands.
    std::string directory;
    HANDLE pipe;
    HANDLE served;  // set when the server thread is done
    // Written by the server thread without a lock, so it may be read only after that thread has
    // been joined.
    bool delivered = false;
    std::thread server;

    explicit SettingsPipe(ScatterSettings settings)
    {
        // The process id and this counter keep names apart between test processes and between
        // pipes of one process.
        static int count = 0;
        directory =
            "\\\\.\\pipe\\vl_dren_test_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++count) + "_";
        pipe = CreateNamedPipeA((directory + "vl_dren.dat").c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                1, 0, 0, 0, nullptr);
        // Manual reset, so the event stays set however long after the delivery WasRead starts to
        // wait.
        served = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // The thread starts last because it uses the pipe and the event at once. It copies the
        // bytes, since they must outlive the constructor, and it holds this, so the object must
        // stay where it is.
        server = std::thread([this, bytes = SettingsFileBytes(settings)] {
            // A client that opens the pipe between its creation and this call makes
            // ConnectNamedPipe return FALSE with ERROR_PIPE_CONNECTED, which is a connection all
            // the same.
            const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
            DWORD written = 0;
            // The steps run left to right and stop at the first failure, which leaves delivered
            // false. The flush comes last because it waits for the reader to take the bytes.
            delivered = connected && WriteFile(pipe, bytes.data(), 8, &written, nullptr) && written == 8 &&
                        FlushFileBuffers(pipe);
            SetEvent(served);
        });
    }

    // Whether the plug-in read all eight bytes. When it never opened the pipe,
    // the test connects itself so that the server can finish.
    bool WasRead()
    {
        // Call this at most once: both ways out join the server, and a thread cannot be joined
        // twice. The five seconds are spent only when nothing has read the pipe; after a
        // FilterProc call that did read it, the event is set almost at once.
        if (WaitForSingleObject(served, 5000) == WAIT_TIMEOUT) {
            const HANDLE client =
                CreateFileA((directory + "vl_dren.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            char bytes[8];
            DWORD count = 0;
            ReadFile(client, bytes, sizeof bytes, &count, nullptr);
            CloseHandle(client);
            server.join();
            // The test's own read may just have set delivered to true, so the answer here is a
            // plain false and not that flag.
            return false;
        }
        server.join();
        return delivered;
    }

    ~SettingsPipe()
    {
        // Destroying a std::thread that is still joinable ends the process, so a test that left
        // early without calling WasRead is caught up here. The handles are closed afterwards
        // because the server uses both until it ends.
        if (server.joinable()) {
            WasRead();
        }
        CloseHandle(served);
        CloseHandle(pipe);
    }
};

// The DLL loaded once per suite, and a fresh, empty directory per test; the
// directory string ends with a separator, as hosts pass it.
class PluginTest : public ::testing::Test {
protected:
    // A failed load is not reported here; SetUp checks the pointers before each test.
    static void SetUpTestSuite() { plugin = LoadPlugin(); }
    // Gives back the suite's reference to the module. Without it the DLL would stay loaded and
    // PluginLifecycle would stop at its first assertion.
    static void TearDownTestSuite() { FreeLibrary(plugin.module); }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests call through
        // these pointers without checking them again.
        ASSERT_NE(plugin.module, nullptr) << "cannot load " << PluginPath();
        ASSERT_NE(plugin.filterGetTitle, nullptr);
        ASSERT_NE(plugin.filterProc, nullptr);
    }

    void WriteSettingsFile(ScatterSettings settings) const
    {
        WriteFileBytes(root / "vl_dren.dat", SettingsFileBytes(settings));
    }
    std::vector<uint8_t> ReadSettingsFile() const { return ReadFileBytes(root / "vl_dren.dat"); }

    std::vector<std::string> DirectoryEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    static Plugin plugin;
    // Declared before root and directory because their initialisers read it, and members are
    // initialised in order of declaration. GoogleTest builds a new fixture object for each test,
    // which is what makes the directory fresh.
    ScratchDirectory scratch{"vl_dren_plugin"};
    fs::path root = scratch.path;
    std::string directory = scratch.WithSeparator();
};

Plugin PluginTest::plugin;

}  // namespace

TEST_F(PluginTest, ExportsByOrdinalAndByNameAgree)
{
    const struct {
        int ordinal;
        const char* name;
    } exports[] = {{1, "FilterGetTitle"}, {2, "FilterProc"}, {3, "FilterOption"}, {10, "_DllMainCRTStartup"}};
    for (const auto& e : exports) {
        SCOPED_TRACE(e.name);
        // MAKEINTRESOURCEA passes the number in the low word of the name pointer, which
        // GetProcAddress takes as an ordinal.
        const FARPROC byOrdinal = GetProcAddress(plugin.module, MAKEINTRESOURCEA(e.ordinal));
        EXPECT_NE(byOrdinal, nullptr);
        EXPECT_EQ(byOrdinal, GetProcAddress(plugin.module, e.name));
    }
    // The gap between 3 and 10 and the number after the last export must resolve to nothing.
    for (int ordinal : {4, 5, 6, 7, 8, 9, 11}) {
        EXPECT_EQ(GetProcAddress(plugin.module, MAKEINTRESOURCEA(ordinal)), nullptr) << "ordinal " << ordinal;
    }

    // The loader's entry point is the function at ordinal 10.
    const auto* base = reinterpret_cast<const uint8_t*>(plugin.module);
    // A module handle is the address of the mapped image: e_lfanew is the offset of the NT headers
    // from it, and AddressOfEntryPoint is likewise relative to it. The 64-bit header type ties
    // this check to a 64-bit build.
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    EXPECT_EQ(reinterpret_cast<const void*>(base + nt->OptionalHeader.AddressOfEntryPoint),
              reinterpret_cast<const void*>(GetProcAddress(plugin.module, MAKEINTRESOURCEA(10))));
}

TEST_F(PluginTest, TitleIsFiveBytesAndTwoOnesWhateverTheFirstArgument)
{
    char unrelated = 0;
    for (const INT_PTR first :
         {INT_PTR{0}, INT_PTR{1}, INT_PTR{-1}, INT_PTR{0x123456789ABCDEF}, reinterpret_cast<INT_PTR>(&unrelated)}) {
        SCOPED_TRACE(first);
        char buffer[12];
        // The filler shows how far the call writes: bytes 0 to 4 must become the title with its
        // terminator, and bytes 5 to 11 must still be 0xEE.
        std::memset(buffer, 0xEE, sizeof buffer);
        // Neither start value is 1, so an output the call left alone would fail the checks below.
        int32_t one = 0x5555, two = -7;
        EXPECT_EQ(plugin.filterGetTitle(first, buffer, &one, &two), 1);
        EXPECT_EQ(0, std::memcmp(buffer, "Vrel", 5));
        EXPECT_TRUE(std::all_of(buffer + 5, buffer + sizeof buffer, [](char c) { return c == '\xEE'; }));
        EXPECT_EQ(one, 1);
        EXPECT_EQ(two, 1);
    }
    EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(PluginTest, ProgressEveryFifthRowThenDone)
{
    const struct {
        int32_t width;
        int32_t height;
        // A report comes at rows 0, 5, 10 and so on, with 100 * row / height rounded down. Height
        // 11 gives 0, 500 / 11 = 45 and 1000 / 11 = 90; heights 1 to 5 reach only row 0. Zero
        // width still walks its rows, while a height of zero or less has none and leaves just the
        // closing message.
        std::vector<HostMessage> messages;
    } cases[] = {
        {4, 11, {Progress(0), Progress(45), Progress(90), kDone}},
        {4, 6, {Progress(0), Progress(83), kDone}},
        {4, 13, {Progress(0), Progress(38), Progress(76), kDone}},
        {4, 1, {Progress(0), kDone}},
        {4, 2, {Progress(0), kDone}},
        {4, 3, {Progress(0), kDone}},
        {4, 4, {Progress(0), kDone}},
        {4, 5, {Progress(0), kDone}},
        {0, 6, {Progress(0), Progress(83), kDone}},
        {4, 0, {kDone}},
        {4, -1, {kDone}},
        {4, -11, {kDone}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        ImageBlock block = MakeImageBlock(c.width, c.height);
        const std::vector<uint8_t> original = block.bytes;
        const FilterRun run = RunFilterOnFreshThread(plugin, block.data(), directory);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.messages, c.messages);
        EXPECT_EQ(block.bytes, ScatteredByEngineFromOne(MakeImageBlock(c.width, c.height), {16, 16}));
        // With no pixels to move, the engine comparison alone would also pass if both sides made
        // the same stray change, so the bytes are compared with the input too.
        if (c.width == 0 || c.height <= 0) {
            EXPECT_EQ(block.bytes, original);
        }
    }
}

// A refused call still reads the settings first; the pipe shows that read.
TEST_F(PluginTest, RefusedImagesGetNoMessageAndStayUntouched)
{
    const struct {
        const char* what;
        std::optional<ImageBlock> block;
    } cases[] = {
        {"null block", std::nullopt},
        {"8 bits", MakeImageBlock(4, 6, 8)},
        {"32 bits", MakeImageBlock(4, 6, 32)},
        {"negative width", MakeImageBlock(-4, 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, so that c.block keeps the bytes from before the call for the comparison below.
        std::optional<ImageBlock> block = c.block;
        void* image = block ? block->data() : nullptr;
        SettingsPipe settings({3, 5});
        const FilterRun run = RunFilterOnFreshThread(plugin, image, settings.directory);
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(run.messages.empty());
        EXPECT_TRUE(settings.WasRead());
        if (block) {
            EXPECT_EQ(block->bytes, c.block->bytes);
        }
        // Repeated with the real, empty directory, so that the check after the loop also shows
        // that a refused call creates no settings file.
        EXPECT_EQ(RunFilter(plugin, image, directory).result, 0);
    }
    EXPECT_TRUE(DirectoryEntries().empty());
}

TEST_F(PluginTest, ScattersLikeTheLinkedEngineWithTheFilesSpreads)
{
    const struct {
        int32_t width;
        int32_t height;
        std::optional<ScatterSettings> file;  // none: no settings file, so 16 and 16
        // Whether the image must differ from its input. Without it, a plug-in and an engine that
        // both did nothing would agree and pass; spreads of 1 and 1 are the case where nothing may
        // move.
        bool changes;
    } cases[] = {
        {23, 17, std::nullopt, true},         {2, 1, ScatterSettings{3, 2}, true},
        {5, 3, ScatterSettings{3, 5}, true},  {64, 40, ScatterSettings{32, 2}, true},
        {9, 9, ScatterSettings{1, 1}, false}, {12, 10, ScatterSettings{0, 99}, true},  // hand-edited, outside 1 to 32
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // Clears the file of the case before, so that a case without settings really finds none. A
        // missing file is no error for remove_all.
        fs::remove_all(root / "vl_dren.dat");
        if (c.file) {
            WriteSettingsFile(*c.file);
        }
        ImageBlock block = MakeImageBlock(c.width, c.height);
        const std::vector<uint8_t> original = block.bytes;
        const ScatterSettings spreads = c.file.value_or(ScatterSettings{16, 16});

        EXPECT_EQ(RunFilterOnFreshThread(plugin, block.data(), directory).result, 1);
        // The engine gets the spreads after UsableSettings, while the file check below wants the
        // raw values: 0 and 99 are adjusted for the run but stay on disk as written.
        EXPECT_EQ(block.bytes, ScatteredByEngineFromOne(MakeImageBlock(c.width, c.height), UsableSettings(spreads)));
        EXPECT_EQ(block.bytes != original, c.changes);
        if (c.file) {
            EXPECT_EQ(ReadSettingsFile(), SettingsFileBytes(*c.file));
        } else {
            EXPECT_TRUE(DirectoryEntries().empty());
        }
    }
}

TEST_F(PluginTest, ThirdArgumentIsIgnored)
{
    ImageBlock reference = MakeImageBlock(7, 11);
    const FilterRun expected = RunFilterOnFreshThread(plugin, reference.data(), directory);
    // Besides plain numbers, a valid address is passed, which a call that took the argument for a
    // pointer could use without crashing.
    for (const INT_PTR unused :
         {INT_PTR{1}, INT_PTR{-1}, INT_PTR{0x7FFFFFFFFFFFFFFF}, reinterpret_cast<INT_PTR>(reference.data())}) {
        SCOPED_TRACE(unused);
        ImageBlock block = MakeImageBlock(7, 11);
        const FilterRun run = RunFilterOnFreshThread(plugin, block.data(), directory, unused);
        EXPECT_EQ(run.result, expected.result);
        EXPECT_EQ(run.messages, expected.messages);
        EXPECT_EQ(block.bytes, reference.bytes);
        EXPECT_EQ(RunFilterOnFreshThread(plugin, nullptr, directory, unused).result, 0);
    }
}

// Each call reloads the file; the generator carries on across calls on one
// thread, and a refused call draws nothing.
TEST_F(PluginTest, SuccessiveCallsOnOneThreadContinueTheGenerator)
{
    ImageBlock first = MakeImageBlock(13, 8);
    ImageBlock second = MakeImageBlock(13, 8);
    ImageBlock eightBits = MakeImageBlock(13, 8, 8);
    // The three calls share one lambda because a second thread would start its own generator at 1.
    RunOnNewThread([&] {
        WriteSettingsFile({3, 5});
        // The refused call comes first, and the expected values below make no allowance for it, so
        // a single draw in it would shift both images.
        EXPECT_EQ(RunFilter(plugin, eightBits.data(), directory).result, 0);
        EXPECT_EQ(RunFilter(plugin, first.data(), directory).result, 1);
        WriteSettingsFile({6, 2});
        EXPECT_EQ(RunFilter(plugin, second.data(), directory).result, 1);
    });
    // One generator serves both comparisons, and their order matters: computing the first image
    // moves it to the state the second starts from.
    RandomSource random{1};
    EXPECT_EQ(first.bytes, ScatteredByEngine(MakeImageBlock(13, 8), {3, 5}, random));
    EXPECT_EQ(second.bytes, ScatteredByEngine(MakeImageBlock(13, 8), {6, 2}, random));
}

// A host may call from a worker thread while its window lives on another;
// each message is then handled by the window's thread before the pass goes on.
TEST_F(PluginTest, MessagesReachAWindowOfAnotherThreadInOrder)
{
    RecordingWindow host;
    ImageBlock block = MakeImageBlock(4, 11);
    const HANDLE finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    INT_PTR result = -1;
    std::thread worker([&] {
        result = plugin.filterProc(host.handle, block.data(), 0, directory.c_str());
        SetEvent(finished);
    });
    // WAIT_OBJECT_0 means the worker is done; waiting input gives the next value up and keeps the
    // loop going. A plain wait on the event would deadlock, with the worker waiting for this
    // thread to handle its message.
    while (MsgWaitForMultipleObjects(1, &finished, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG msg;
        // PeekMessageA also delivers messages sent from other threads while it looks at the queue.
        // The queue is emptied each time because the wait above wakes only for input that has
        // arrived since the last look.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&msg);
        }
    }
    worker.join();
    CloseHandle(finished);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(host.received, (std::vector<HostMessage>{Progress(0), Progress(45), Progress(90), kDone}));
    EXPECT_EQ(block.bytes, ScatteredByEngineFromOne(MakeImageBlock(4, 11), {16, 16}));
}

TEST_F(PluginTest, AWindowThatIsNoWindowChangesNothingElse)
{
    for (const HWND window : {HWND{nullptr}, reinterpret_cast<HWND>(INT_PTR{0x1234})}) {
        ImageBlock block = MakeImageBlock(6, 7);
        // FilterProc's answers in these tests are 0 and 1, so -1 left here would show that no
        // result was stored.
        INT_PTR result = -1;
        RunOnNewThread([&] { result = plugin.filterProc(window, block.data(), 0, directory.c_str()); });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(block.bytes, ScatteredByEngineFromOne(MakeImageBlock(6, 7), {16, 16}));
    }
}

// Loading, thread attach and detach, unloading and loading again all succeed,
// and each load starts every thread's generator afresh.
TEST(PluginLifecycle, LoadsUnloadsAndLoadsAgain)
{
    // Windows counts loads of a module. With a reference left over, LoadPlugin would only raise
    // the count, and FreeLibrary below would not unload anything.
    ASSERT_EQ(GetModuleHandleA(kModuleName), nullptr) << "another test left the DLL loaded";
    const ImageBlock input = MakeImageBlock(9, 6);
    const std::vector<uint8_t> fromOne = ScatteredByEngineFromOne(input, {16, 16});
    const ScratchDirectory scratch("vl_dren_plugin_lifecycle");
    const std::string noSettings = scratch.WithSeparator();

    // The second round matters most for this thread: it has already drawn numbers under the first
    // load, so a generator that outlived the unload would give a different image.
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        const Plugin plugin = LoadPlugin();
        ASSERT_NE(plugin.module, nullptr);
        EXPECT_EQ(GetModuleHandleA(kModuleName), plugin.module);

        char title[5];
        int32_t one = 0, two = 0;
        EXPECT_EQ(plugin.filterGetTitle(0, title, &one, &two), 1);
        EXPECT_EQ(0, std::memcmp(title, "Vrel", 5));

        // This thread was running before the load: it gets no attach notice,
        // yet its generator starts at 1.
        ImageBlock here = input;
        EXPECT_EQ(RunFilter(plugin, here.data(), noSettings).result, 1);
        EXPECT_EQ(here.bytes, fromOne);
        for (int thread = 0; thread < 3; ++thread) {
            ImageBlock block = input;
            EXPECT_EQ(RunFilterOnFreshThread(plugin, block.data(), noSettings).result, 1);
            EXPECT_EQ(block.bytes, fromOne);
        }

        EXPECT_TRUE(FreeLibrary(plugin.module));
        // FreeLibrary also succeeds when it merely lowers the count, so this lookup is what shows
        // that the module is gone.
        EXPECT_EQ(GetModuleHandleA(kModuleName), nullptr);
    }
}
