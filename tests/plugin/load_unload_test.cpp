// A host that loads the plug-in on demand: LoadLibraryA, FilterProc, FreeLibrary, thousands of times over.
// Every cycle must give back what the load took: the process's free TLS slots, its handles and its memory are
// the same after the last cycle as before the first, and each load's first run starts the generator at 1.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host_harness.h"
#include "support/scratch_directory.h"

using namespace vl_dren;

namespace fs = std::filesystem;

namespace {

// VL_DREN_CYCLES overrides the count, for a longer soak by hand.
int Cycles()
{
    const char* cycles = std::getenv("VL_DREN_CYCLES");
    return cycles != nullptr ? std::atoi(cycles) : 3000;
}

// Takes every TLS index the process has left and gives them all back.
int FreeTlsSlots()
{
    std::vector<DWORD> taken;
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) {
        taken.push_back(slot);
    }
    for (DWORD slot : taken) {
        TlsFree(slot);
    }
    return static_cast<int>(taken.size());
}

// The handles open in the process. GetProcessHandleCount answers 0 under Wine, so where it does the handle
// values are probed instead: the system hands out the lowest free value, so a few thousand probes see them all.
DWORD HandleCount()
{
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) {
        return count;
    }
    DWORD flags;
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
        }
    }
    return count;
}

// All committed memory of the process, private, mapped and image alike.
size_t CommittedBytes()
{
    size_t committed = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* address = nullptr; VirtualQuery(address, &region, sizeof region) == sizeof region;
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT) {
            committed += region.RegionSize;
        }
    }
    return committed;
}

struct FilterRun {
    FilterProcCall proc;
    TestImage image;
    std::string directory;
    INT_PTR result;
};

DWORD WINAPI RunOnThisThread(LPVOID argument)
{
    auto& run = *static_cast<FilterRun*>(argument);
    run.result = run.proc(nullptr, run.image.bytes.data(), 0, run.directory.c_str());
    return 0;
}

}  // namespace

TEST(LoadUnload, EveryCycleGivesBackWhatItTook)
{
    const std::string path = PluginPath();
    ASSERT_EQ(GetModuleHandleA("VL_DREN.dll"), nullptr) << "the DLL is already loaded";
    const ScratchDirectory scratch("vl_dren_load_unload");
    const fs::path root = scratch.path;
    const std::string directory = scratch.WithSeparator();
    WriteFileBytes(root / "vl_dren.dat", SettingsFileBytes(5, 3));
    const TestImage input = MakeTestImage(9, 6, 7);
    const std::vector<uint8_t> fromOne = EngineResultFromStateOne(input, {5, 3});

    // A few cycles first, so that what the system sets up once (for the first load of a library, and heap it
    // grows by once) is not counted.
    const int cycles = Cycles();
    int failures = 0;
    auto cycle = [&](int index) {
        const HMODULE module = LoadLibraryA(path.c_str());
        if (module == nullptr) {
            ++failures;
            return;
        }
        FilterRun run{PluginExport<FilterProcCall>(module, MAKEINTRESOURCEA(2)), input, directory, 0};
        // Every hundredth cycle runs on a thread that starts and ends while the module is loaded.
        if (index % 100 == 0) {
            const HANDLE thread = CreateThread(nullptr, 0, RunOnThisThread, &run, 0, nullptr);
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        } else {
            RunOnThisThread(&run);
        }
        if (run.result != 1 || run.image.bytes != fromOne) {
            ++failures;
        }
        FreeLibrary(module);
    };
    for (int index = 0; index < 100; ++index) {
        cycle(index);
    }
    const int slotsBefore = FreeTlsSlots();
    const DWORD handlesBefore = HandleCount();
    const size_t memoryBefore = CommittedBytes();
    for (int index = 100; index < 100 + cycles; ++index) {
        cycle(index);
    }
    const int slotsAfter = FreeTlsSlots();
    const DWORD handlesAfter = HandleCount();
    const size_t memoryAfter = CommittedBytes();

    std::printf("%d cycles: free TLS slots %d -> %d, handles %lu -> %lu, committed bytes %zu -> %zu\n", cycles,
                slotsBefore, slotsAfter, static_cast<unsigned long>(handlesBefore),
                static_cast<unsigned long>(handlesAfter), memoryBefore, memoryAfter);
    EXPECT_EQ(failures, 0) << "loads that failed or first runs that did not start at 1";
    EXPECT_GT(slotsBefore, 0);
    EXPECT_EQ(slotsAfter, slotsBefore);
    EXPECT_GT(handlesBefore, 0u);
    EXPECT_EQ(handlesAfter, handlesBefore);
    // The heap may grow by one 64 KiB block once (it does under Wine, at some cycle, whatever their number); a
    // leak of 22 bytes a cycle would be more.
    EXPECT_LE(memoryAfter, memoryBefore + 64 * 1024);
}
