// The tool's whole update run on the simulated target board: scan, patch of the two NVM words and the
// commit of the image into the other flash bank. Each iteration runs kestrup in-process ("-auto") on
// a fresh scratch copy of machines/target-board. Reports the real time per run and, as counters,
// the virtual time the run stands for on the simulated machine (its delays and flash cycles) and
// the ratio of the two (real/virtual: below 1, the simulation runs faster than the board would).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "kestrup_bench_paths.h"
#include "quiet_console.h"
#include "update.h"

#ifndef KESTRUP_SOURCE_DIR
#error "KESTRUP_SOURCE_DIR must name the source tree"
#endif

namespace {

namespace fs = std::filesystem;

void BM_UpdateRunOnTargetBoard(benchmark::State& state) {
    const fs::path source = fs::path(KESTRUP_SOURCE_DIR) / "machines" / "target-board";
    const fs::path scratch = fs::temp_directory_path() / "kestrup-update-bench";
    const fs::path startDir = fs::current_path();
    double virtualMs = 0;
    double realMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(scratch);
        fs::copy(source, scratch, fs::copy_options::recursive);
        fs::current_path(scratch);
        std::string error;
        if (!hwahost::sim::LoadMachineFile((scratch / "machine.toml").string(), &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        const std::uint64_t startNs = hwahost::sim::CurrentMachine().clock().nowNs();
        state.ResumeTiming();

        int rc;
        const auto started = std::chrono::steady_clock::now();
        {
            QuietConsole quiet;
            char arg0[] = "kestrup";
            char arg1[] = "-auto";
            char* argv[] = {arg0, arg1, nullptr};
            rc = UpdateMain(2, argv);
        }
        const auto ended = std::chrono::steady_clock::now();

        state.PauseTiming();
        realMs += std::chrono::duration<double, std::milli>(ended - started).count();
        virtualMs += double(hwahost::sim::CurrentMachine().clock().nowNs() - startNs) / 1e6;
        hwahost::sim::ResetHost();
        fs::current_path(startDir);
        if (rc != 3010) {
            state.SkipWithError(("the update run ended with " + std::to_string(rc)).c_str());
            break;
        }
        state.ResumeTiming();
    }
    fs::remove_all(scratch);
    state.counters["virtual_ms"] = benchmark::Counter(virtualMs, benchmark::Counter::kAvgIterations);
    state.counters["real_per_virtual"] = virtualMs > 0 ? realMs / virtualMs : 0;
}
BENCHMARK(BM_UpdateRunOnTargetBoard)->Unit(benchmark::kMillisecond);

} // namespace
