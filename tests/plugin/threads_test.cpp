// FilterProc from several host threads at once through the real VL_DREN.dll: each thread draws its own sequence
// from 1, and each run scatters with one whole pair of spreads even while the settings file is being replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_harness.h"
#include "support/scratch_directory.h"

using namespace vl_dren;

namespace fs = std::filesystem;

namespace {

// Holds each arriving thread until all have arrived, or until a second has passed (so a fault cannot hang the test).
struct Gate {
    explicit Gate(int threads) : waiting(threads) {}

    bool ArriveAndWait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (--waiting == 0) {
            opened.notify_all();
            return true;
        }
        return opened.wait_for(lock, std::chrono::seconds(1), [&] { return waiting == 0; });
    }

    std::mutex mutex;
    std::condition_variable opened;
    int waiting;
};

struct ThreadRuns {
    std::vector<TestImage> images;
    std::vector<INT_PTR> results;
    std::vector<HostMessages> messages;
    bool metTheOthers = false;
};

// What the engine gives for a thread's run-th run: its generator has drawn twice per pixel of each run before.
std::vector<uint8_t> EngineResultOfRun(TestImage image, ScatterSettings spreads, int run)
{
    RandomSource random{1};
    for (int earlier = 0; earlier < run; ++earlier) {
        TestImage scratch = image;
        ScatterBlock(scratch.bytes.data(), spreads, random, {nullptr, nullptr});
    }
    ScatterBlock(image.bytes.data(), spreads, random, {nullptr, nullptr});
    return image.bytes;
}

class PluginThreads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(LoadedPlugin().filterProc, nullptr) << "cannot load " << PluginPath(); }

    // Writes the pair to a file beside the settings file and renames it over the settings file, so that a
    // reader finds the whole old file or the whole new one. A rename that meets an open reader is tried again.
    void ReplaceSettingsFile(ScatterSettings settings) const
    {
        const std::string target = directory + "vl_dren.dat";
        const std::string fresh = directory + "vl_dren.new";
        const std::vector<uint8_t> bytes = SettingsFileBytes(settings);
        const HANDLE file = CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, bytes.data(), 8, &written, nullptr);
        CloseHandle(file);
        while (!MoveFileExA(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            std::this_thread::yield();
        }
    }

    ScratchDirectory scratch{"vl_dren_threads"};
    fs::path root = scratch.path;
    std::string directory = scratch.WithSeparator();
};

}  // namespace

// All threads are held inside their first FilterProc, at its first progress message, until every one has
// arrived there; the passes then run side by side.
TEST_F(PluginThreads, SimultaneousRunsEachContinueTheirOwnGeneratorFromOne)
{
    constexpr int kRuns = 3;
    const ScatterSettings spreads{5, 9};
    ReplaceSettingsFile(spreads);
    for (const int threadCount : {2, 4}) {
        SCOPED_TRACE(testing::Message() << threadCount << " threads");
        Gate gate(threadCount);
        std::vector<ThreadRuns> runs(threadCount);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            for (int run = 0; run < kRuns; ++run) {
                runs[t].images.push_back(MakeTestImage(640, 401, 100 * t + run));
            }
            threads.emplace_back([&, t] {
                ThreadRuns& mine = runs[t];
                for (int run = 0; run < kRuns; ++run) {
                    RecordingWindow host;
                    struct Hold {
                        Gate* gate;
                        bool* met;
                        bool done;
                    } hold{&gate, &mine.metTheOthers, run != 0};
                    host.context = &hold;
                    host.onProgress = [](void* context) {
                        auto& h = *static_cast<Hold*>(context);
                        if (!h.done) {
                            h.done = true;
                            *h.met = h.gate->ArriveAndWait();
                        }
                    };
                    mine.results.push_back(
                        LoadedPlugin().filterProc(host.handle, mine.images[run].bytes.data(), 0, directory.c_str()));
                    mine.messages.push_back(host.Summary());
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }

        std::vector<int64_t> expectedProgress;
        for (int64_t y = 0; y < 401; y += 5) {
            expectedProgress.push_back(100 * y / 401);
        }
        for (int t = 0; t < threadCount; ++t) {
            SCOPED_TRACE(testing::Message() << "thread " << t);
            EXPECT_TRUE(runs[t].metTheOthers) << "the threads never ran at the same time";
            for (int run = 0; run < kRuns; ++run) {
                SCOPED_TRACE(testing::Message() << "run " << run);
                EXPECT_EQ(runs[t].results[run], 1);
                EXPECT_EQ(runs[t].messages[run].progress, expectedProgress);
                EXPECT_EQ(runs[t].messages[run].finished, 1);
                EXPECT_TRUE(runs[t].messages[run].finishedLast);
                EXPECT_EQ(runs[t].images[run].bytes,
                          EngineResultOfRun(MakeTestImage(640, 401, 100 * t + run), spreads, run));
            }
        }
    }
}

// One thread keeps replacing the settings file, alternating between two pairs that differ in both spreads,
// while four threads run FilterProc over and over: every run's image is the engine's for one whole pair, never
// for the width of one and the height of the other. A run may also find the file unopenable for a moment (the
// rename holds it with delete access, which the load's deny-write share mode does not admit) and then takes
// 16 and 16, as for any file it cannot open.
TEST_F(PluginThreads, RunsDuringSettingsRewritesUseOneWholePair)
{
    constexpr int kThreads = 4;
    constexpr int kRunsPerThread = 60;
    constexpr int32_t kWidth = 48;
    constexpr int32_t kHeight = 31;
    struct Outcome {
        ScatterSettings spreads;
        bool allowed;
        int runs;
    };
    Outcome outcomes[] = {
        {{3, 5}, true, 0}, {{7, 2}, true, 0}, {{16, 16}, true, 0}, {{3, 2}, false, 0}, {{7, 5}, false, 0},
    };
    const TestImage input = MakeTestImage(kWidth, kHeight, 42);
    // What each outcome gives on a thread's run-th run.
    std::vector<std::vector<uint8_t>> expected[std::size(outcomes)];
    for (int run = 0; run < kRunsPerThread; ++run) {
        for (size_t o = 0; o < std::size(outcomes); ++o) {
            expected[o].push_back(EngineResultOfRun(input, outcomes[o].spreads, run));
        }
    }

    ReplaceSettingsFile(outcomes[0].spreads);
    std::atomic<bool> stop{false};
    std::atomic<int> rewrites{0};
    std::thread writer([&] {
        for (int i = 1; !stop; ++i) {
            ReplaceSettingsFile(outcomes[i % 2].spreads);
            ++rewrites;
        }
    });
    std::vector<ThreadRuns> runs(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int run = 0; run < kRunsPerThread; ++run) {
                TestImage image = input;
                RecordingWindow host;
                runs[t].results.push_back(
                    LoadedPlugin().filterProc(host.handle, image.bytes.data(), 0, directory.c_str()));
                runs[t].images.push_back(std::move(image));
                runs[t].messages.push_back(host.Summary());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    stop = true;
    writer.join();

    for (int t = 0; t < kThreads; ++t) {
        for (int run = 0; run < kRunsPerThread; ++run) {
            SCOPED_TRACE(testing::Message() << "thread " << t << ", run " << run);
            EXPECT_EQ(runs[t].results[run], 1);
            EXPECT_EQ(runs[t].messages[run].progress, (std::vector<int64_t>{0, 16, 32, 48, 64, 80, 96}));
            EXPECT_EQ(runs[t].messages[run].finished, 1);
            const std::vector<uint8_t>& got = runs[t].images[run].bytes;
            bool known = false;
            for (size_t o = 0; o < std::size(outcomes); ++o) {
                if (got == expected[o][run]) {
                    known = true;
                    ++outcomes[o].runs;
                    EXPECT_TRUE(outcomes[o].allowed) << "scattered with " << outcomes[o].spreads.spreadWidth << " and "
                                                     << outcomes[o].spreads.spreadHeight;
                    break;
                }
            }
            EXPECT_TRUE(known) << "the image matches no pair of spreads";
        }
    }
    // Both pairs must have met the runs, or the test showed nothing about a change under way.
    EXPECT_GT(outcomes[0].runs, 0);
    EXPECT_GT(outcomes[1].runs, 0);
    std::printf("over %d rewrites: %d runs with 3 and 5, %d with 7 and 2, %d with 16 and 16 (file not opened)\n",
                rewrites.load(), outcomes[0].runs, outcomes[1].runs, outcomes[2].runs);
}

// A host that runs the filter again from its progress handler, on the same thread: the inner run draws on from
// where the outer one stands, and the outer one goes on from where the inner one left off, as one generator
// drawn by both in turn.
TEST_F(PluginThreads, RunReenteredFromTheProgressHandlerSharesTheThreadsSequence)
{
    const ScatterSettings spreads{5, 9};
    ReplaceSettingsFile(spreads);
    const TestImage outerInput = MakeTestImage(20, 11, 1);
    const TestImage innerInput = MakeTestImage(7, 3, 2);
    struct Reentry {
        std::vector<TestImage> inner;
        int reports = 0;
        const std::string* directory;
    };

    // The engine's answer: one generator, drawn by the inner passes at the first two reports.
    Reentry expected{{innerInput, innerInput}, 0, nullptr};
    TestImage expectedOuter = outerInput;
    RandomSource random{1};
    struct EngineSink {
        Reentry* reentry;
        RandomSource* random;
        ScatterSettings spreads;
    } engineSink{&expected, &random, spreads};
    ScatterBlock(expectedOuter.bytes.data(), spreads, random,
                 {[](void* context, int32_t) {
                      auto& sink = *static_cast<EngineSink*>(context);
                      if (sink.reentry->reports < 2) {
                          ScatterBlock(sink.reentry->inner[sink.reentry->reports].bytes.data(), sink.spreads,
                                       *sink.random, {nullptr, nullptr});
                      }
                      ++sink.reentry->reports;
                  },
                  &engineSink});

    Reentry got{{innerInput, innerInput}, 0, &directory};
    TestImage gotOuter = outerInput;
    INT_PTR result = 0;
    HostMessages messages;
    std::thread([&] {
        RecordingWindow host;
        host.context = &got;
        host.onProgress = [](void* context) {
            auto& reentry = *static_cast<Reentry*>(context);
            if (reentry.reports < 2) {
                LoadedPlugin().filterProc(nullptr, reentry.inner[reentry.reports].bytes.data(), 0,
                                          reentry.directory->c_str());
            }
            ++reentry.reports;
        };
        result = LoadedPlugin().filterProc(host.handle, gotOuter.bytes.data(), 0, directory.c_str());
        messages = host.Summary();
    }).join();

    EXPECT_EQ(result, 1);
    EXPECT_EQ(messages.progress, (std::vector<int64_t>{0, 45, 90}));
    EXPECT_EQ(got.inner[0].bytes, expected.inner[0].bytes);
    EXPECT_EQ(got.inner[1].bytes, expected.inner[1].bytes);
    EXPECT_EQ(gotOuter.bytes, expectedOuter.bytes);
}

// A run whose settings file is a pipe that delivers nothing holds up no other call: meanwhile a run on an
// ordinary directory and an options call on other threads finish. Once the pipe delivers, the stalled run
// scatters with what it read.
TEST_F(PluginThreads, ARunStalledInItsSettingsReadHoldsUpNoOtherThread)
{
    const std::string stalledDirectory = "\\\\.\\pipe\\vl_dren_stall_" + std::to_string(GetCurrentProcessId()) + "_";
    const HANDLE pipe = CreateNamedPipeA((stalledDirectory + "vl_dren.dat").c_str(), PIPE_ACCESS_OUTBOUND,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 64, 64, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    ReplaceSettingsFile({4, 6});
    using FilterOptionCall = INT_PTR (*)(HWND, const char*);
    const auto filterOption = reinterpret_cast<FilterOptionCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("VL_DREN.dll"), MAKEINTRESOURCEA(3))));
    ASSERT_NE(filterOption, nullptr);

    struct Call {
        explicit Call(std::function<INT_PTR()> call) : body(std::move(call)) {}
        std::function<INT_PTR()> body;
        INT_PTR result = -1;
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::thread thread;
        void Start()
        {
            thread = std::thread([this] {
                result = body();
                SetEvent(done);
            });
        }
        bool Finished(DWORD ms) const { return WaitForSingleObject(done, ms) == WAIT_OBJECT_0; }
        ~Call()
        {
            if (thread.joinable()) {
                thread.join();
            }
            CloseHandle(done);
        }
    };

    TestImage stalledImage = MakeTestImage(30, 12, 3);
    TestImage ordinaryImage = MakeTestImage(30, 12, 4);
    Call stalled{
        [&] { return LoadedPlugin().filterProc(nullptr, stalledImage.bytes.data(), 0, stalledDirectory.c_str()); }};
    Call ordinary{[&] { return LoadedPlugin().filterProc(nullptr, ordinaryImage.bytes.data(), 0, directory.c_str()); }};
    // An owner that is no window: the options call loads the settings, opens no dialog and returns.
    Call options{[&] { return filterOption(reinterpret_cast<HWND>(INT_PTR{0x7654321}), directory.c_str()); }};

    stalled.Start();
    // The stalled run has opened the pipe once this returns; its read then waits for data.
    const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    ordinary.Start();
    options.Start();
    const bool othersFinished = ordinary.Finished(20000) && options.Finished(20000);
    const bool stalledStillWaiting = !stalled.Finished(0);
    const std::vector<uint8_t> settings = SettingsFileBytes(3, 2);
    DWORD written = 0;
    WriteFile(pipe, settings.data(), 8, &written, nullptr);
    const bool stalledFinished = stalled.Finished(20000);
    CloseHandle(pipe);

    EXPECT_TRUE(connected);
    EXPECT_TRUE(othersFinished) << "a call waited for the stalled settings read";
    EXPECT_TRUE(stalledStillWaiting) << "the pipe did not stall the run";
    ASSERT_TRUE(stalledFinished);
    EXPECT_EQ(ordinary.result, 1);
    EXPECT_EQ(options.result, 1);
    EXPECT_EQ(stalled.result, 1);
    EXPECT_EQ(ordinaryImage.bytes, EngineResultFromStateOne(MakeTestImage(30, 12, 4), {4, 6}));
    EXPECT_EQ(stalledImage.bytes, EngineResultFromStateOne(MakeTestImage(30, 12, 3), {3, 2}));
    EXPECT_EQ(ReadFileBytes(root / "vl_dren.dat"), SettingsFileBytes(4, 6));
}
