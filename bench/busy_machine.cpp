// The pass with its default threads against one thread, side by side in one
// run: first while as many spinning processes as processors less one keep
// the machine busy (20 passes), then without them (40 passes, the default
// and exactly 8 threads); each pass by itself, and the passes as one
// ScatterRepeatedly, several passes at once. Each figure is the median of the rounds, the
// contenders taking turns round after round (in the opposite order every
// other round), with the load average and the ready threads
// (/proc/loadavg) before and after.
// Usage: busy_machine [ROUNDS [WIDTH HEIGHT]]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_image.h"
#include "engine/scatter.h"
#include "engine/scatter_parallel.h"

using namespace vl_dren;

namespace {

std::string Load()
{
    std::ifstream file("/proc/loadavg");
    std::string text;
    std::getline(file, text);
    return text;
}

// Processes that spin until they are killed.
std::vector<pid_t> StartSpinners(int count)
{
    std::vector<pid_t> spinners;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (volatile unsigned long n = 0;; n = n + 1) {
            }
        }
        if (pid > 0) {
            spinners.push_back(pid);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return spinners;
}

void StopSpinners(const std::vector<pid_t>& spinners)
{
    for (const pid_t pid : spinners) {
        kill(pid, SIGKILL);
    }
    for (const pid_t pid : spinners) {
        waitpid(pid, nullptr, 0);
    }
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Contender {
    const char* name;
    int threads;    // 0: the default; -1: ScatterBlock itself
    bool exact;     // that many threads, whatever is free
    bool together;  // the passes as one ScatterRepeatedly, several at once
};

// Seconds for `passes` passes of each contender, median of the rounds.
std::vector<double> TimePasses(std::vector<uint8_t>& block, const std::vector<Contender>& contenders, int passes,
                               int rounds)
{
    const ScatterSettings settings{16, 16};
    std::vector<std::vector<double>> seconds(contenders.size());
    for (int round = 0; round < rounds; ++round) {
        // Every other round in the opposite order, so that a load that
        // grows or falls during the round weighs on all alike.
        for (size_t turn = 0; turn < contenders.size(); ++turn) {
            const size_t i = round % 2 == 0 ? turn : contenders.size() - 1 - turn;
            const Contender& contender = contenders[i];
            RandomSource random{1};
            const auto start = std::chrono::steady_clock::now();
            PixelLayout layout{};
            BlockLayout(block.data(), layout);
            if (contender.together && contender.exact) {
                ScatterRepeatedlyWith(ChosenScatterPath(), layout, settings, random, passes, {}, contender.threads);
            } else if (contender.together) {
                ScatterRepeatedlyOnThreads(layout, settings, random, passes, {},
                                           {ChosenScatterPath(), contender.threads});
            }
            for (int pass = 0; pass < passes && !contender.together; ++pass) {
                if (contender.threads < 0) {
                    ScatterBlock(block.data(), settings, random, {});
                } else if (contender.exact) {
                    ScatterBlockParallelWith(ChosenScatterPath(), block.data(), settings, random, {},
                                             contender.threads);
                } else {
                    ScatterOnThreads(layout, settings, random, {}, {ChosenScatterPath(), contender.threads});
                }
            }
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            seconds[i].push_back(elapsed.count());
        }
    }
    std::vector<double> medians;
    for (const std::vector<double>& times : seconds) {
        medians.push_back(Median(times));
    }
    return medians;
}

void Report(const char* heading, const std::vector<Contender>& contenders, const std::vector<double>& seconds,
            const std::string& loadBefore)
{
    std::printf("%s\n  load before: %s\n  load after:  %s\n", heading, loadBefore.c_str(), Load().c_str());
    for (size_t i = 0; i < contenders.size(); ++i) {
        std::printf("  %-28s %8.3f s  %5.2fx one thread's time\n", contenders[i].name, seconds[i],
                    seconds[i] / seconds[0]);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int32_t width = argc > 3 ? std::atoi(argv[2]) : 4000;
    const int32_t height = argc > 3 ? std::atoi(argv[3]) : 3000;
    if (rounds <= 0 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: busy_machine [ROUNDS [WIDTH HEIGHT]]\n");
        return 2;
    }
    std::vector<uint8_t> block = MakeBenchImage(width, height);
    const int processors = ProcessorThreads();
    std::printf("%d x %d, spreads 16 x 16, %d processors, median of %d rounds\n", width, height, processors, rounds);

    const std::vector<Contender> busy{{"one thread", -1, false, false},
                                      {"default threads", 0, false, false},
                                      {"default, passes at once", 0, false, true}};
    std::string before = Load();
    const std::vector<pid_t> spinners = StartSpinners(processors - 1);
    const std::string busyBefore = Load();
    const std::vector<double> busySeconds = TimePasses(block, busy, 20, rounds);
    char heading[128];
    std::snprintf(heading, sizeof heading, "busy: %d spinning processes, 20 passes", processors - 1);
    Report(heading, busy, busySeconds, busyBefore);
    StopSpinners(spinners);

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::vector<Contender> quiet{{"one thread", -1, false, false},
                                       {"default threads", 0, false, false},
                                       {"8 threads (at most)", 8, false, false},
                                       {"exactly 8 threads", 8, true, false},
                                       {"default, passes at once", 0, false, true},
                                       {"8 at most, passes at once", 8, false, true},
                                       {"exactly 8, passes at once", 8, true, true}};
    before = Load();
    Report("without the spinners, 40 passes", quiet, TimePasses(block, quiet, 40, rounds), before);
    return 0;
}
