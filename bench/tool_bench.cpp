// The tool's own costs on the simulated host, in CPU time of the process:
//
//   BM_TestRunOn64Adapters  `kestrup -test` on a machine of 64 adapters (the target board's LAN function
//                           64 times over): loading the machine, the scan, the table. Counter
//                           cpu_ms_per_adapter; BM_Load64Adapters is the load alone.
//   BM_ToolStartUp          `kestrup -test` on a machine with no adapter (the target board's system and
//                           user, no PCI function): the options, the log, the driver file, library start,
//                           an empty scan and the close: everything the tool does around its scan, the
//                           machine's load left out.
//
// The machines are written once into a scratch folder; the 64 NVM images are made on the first load, before
// any timing. In-process, the memory one load frees serves the next; the tool run as a process takes every
// page it touches fresh from the system, which costs more where page faults are dear.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "hwahost/sim.h"
#include "quiet_console.h"
#include "update.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAdapters = 64;

const char kSystem[] = "[os]\nversion = \"10.0.19045\"\nplatform = 2\narch = 9\n"
                       "system_dir = 'C:\\Windows\\system32'\n\n[user]\nadmin = true\n";

// A machine folder holding `adapters` of the target board's LAN function, one per bus.
fs::path WriteMachine(const std::string& name, int adapters) {
    const fs::path dir = fs::temp_directory_path() / ("kestrup-tool-bench-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream out(dir / "machine.toml");
    out << "[machine]\nname = \"" << name << "\"\n\n" << kSystem;
    for (int i = 0; i < adapters; i++) {
        char entry[512];
        std::snprintf(entry, sizeof entry,
                      "\n[[pci]]\naddress = \"0000:%02x:00.0\"\nmodel = \"gbe-hub\"\nvendor = 0x6E2B\n"
                      "device = 0xC93E\nsubsystem_vendor = 0x4D6B\nsubsystem = 0xE6F1\nrevision = 0x03\n"
                      "class = 0x020000\nmac = \"00:AA:00:C9:%02X:%02X\"\n",
                      i + 1, (i >> 8) & 0xFF, i & 0xFF);
        out << entry;
    }
    return dir;
}

bool Load(const fs::path& dir, benchmark::State& state) {
    std::string error;
    if (!hwahost::sim::LoadMachineFile((dir / "machine.toml").string(), &error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    return true;
}

int RunTest() {
    QuietConsole quiet;
    char arg0[] = "kestrup";
    char arg1[] = "-test";
    char* argv[] = {arg0, arg1, nullptr};
    return UpdateMain(2, argv);
}

// Runs `kestrup -test` on the machine loaded and puts the host back (untimed); false, with the benchmark
// stopped, when the run ends otherwise than a test run should (0).
bool RunTestAndReset(benchmark::State& state) {
    const int rc = RunTest();
    state.PauseTiming();
    hwahost::sim::ResetHost();
    state.ResumeTiming();
    if (rc != 0) {
        state.SkipWithError(("kestrup -test ended with " + std::to_string(rc)).c_str());
        return false;
    }
    return true;
}

// Milliseconds of CPU per adapter of the machine, from the benchmark's CPU time per iteration.
void CountPerAdapter(benchmark::State& state) {
    state.counters["cpu_ms_per_adapter"] = benchmark::Counter(
        kAdapters / 1e3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Load64Adapters(benchmark::State& state) {
    const fs::path dir = WriteMachine("load64", kAdapters);
    if (!Load(dir, state)) // makes the NVM images
        return;
    hwahost::sim::ResetHost();
    for (auto _ : state) {
        if (!Load(dir, state))
            break;
        state.PauseTiming();
        hwahost::sim::ResetHost();
        state.ResumeTiming();
    }
    CountPerAdapter(state);
    fs::remove_all(dir);
}
BENCHMARK(BM_Load64Adapters)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_TestRunOn64Adapters(benchmark::State& state) {
    const fs::path dir = WriteMachine("test64", kAdapters);
    const fs::path startDir = fs::current_path();
    fs::current_path(dir);
    if (Load(dir, state)) {
        hwahost::sim::ResetHost();
        for (auto _ : state) {
            if (!Load(dir, state) || !RunTestAndReset(state))
                break;
        }
    }
    fs::current_path(startDir);
    CountPerAdapter(state);
    fs::remove_all(dir);
}
BENCHMARK(BM_TestRunOn64Adapters)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ToolStartUp(benchmark::State& state) {
    const fs::path dir = WriteMachine("startup", 0);
    const fs::path startDir = fs::current_path();
    fs::current_path(dir);
    for (auto _ : state) {
        state.PauseTiming();
        const bool loaded = Load(dir, state);
        state.ResumeTiming();
        if (!loaded)
            break;
        // No adapter: the run ends after its scan ("No Orvane(R) devices found."), with 0 as a test run.
        if (!RunTestAndReset(state))
            break;
    }
    fs::current_path(startDir);
    fs::remove_all(dir);
}
BENCHMARK(BM_ToolStartUp)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
