// Cost of the library's hardware-access path on the simulated host: one 32-bit register read or
// write through HwaReadMemory32/HwaWriteMemory32 (request record -> simulated driver -> recorder
// device model), and 4 KiB copies to and from DMA memory. Beside them, in the same run, the two
// yardsticks of this machine: a plain indirect call (what one operation-table slot costs) and a
// lock/unlock pair of an uncontended mutex, so that the access costs read as ratios that do not
// depend on how fast or how busy the machine is.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "generic/recorder.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwaioctllib.h"
#include "hwaprim.h"

namespace {

const hwasim::Bdf kRecorder{0, 3, 0, 0};

// A host with one recorder endpoint, the driver service running and the library connected to it.
class Bench {
  public:
    Bench() {
        dir_ = std::filesystem::temp_directory_path() / "kestrup-bench";
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::string error;
        const char* text =
            "[machine]\nname = \"bench\"\n\n[[pci]]\naddress = \"0000:03:00.0\"\nmodel = \"recorder\"\n";
        if (!hwahost::sim::LoadMachineText(text, dir_.string(), &error)) {
            std::fprintf(stderr, "machine: %s\n", error.c_str());
            std::exit(1);
        }
        hwahost::sim::StartDriverServiceForTests();
        handle_ = hwahost::dev::OpenDevice("\\\\.\\HWA");
        if (handle_ == hwahost::kInvalid) {
            std::fprintf(stderr, "cannot open the simulated driver\n");
            std::exit(1);
        }
        _HwaSetKzDriverHandle(handle_);
        auto& machine = hwahost::sim::CurrentMachine();
        recorder_ = dynamic_cast<hwasim::RecorderModel*>(machine.model(kRecorder));
        u32 length = 0x1000;
        if (HwaMmapAddress(&bar_, machine.bar(kRecorder, 0).base, &length) != 0) {
            std::fprintf(stderr, "cannot map BAR0\n");
            std::exit(1);
        }
    }
    ~Bench() {
        _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
        hwahost::CloseHandle(handle_);
        hwahost::sim::ResetHost();
        std::filesystem::remove_all(dir_);
    }

    u8* bar() const { return static_cast<u8*>(bar_); }
    // The recorder keeps every access; forget them now and then so memory stays flat.
    void trim() {
        recorder_->clear();
        hwahost::sim::ClearTrace();
    }

  private:
    std::filesystem::path dir_;
    hwahost::Handle handle_ = hwahost::kInvalid;
    hwasim::RecorderModel* recorder_ = nullptr;
    void* bar_ = nullptr;
};

Bench& Host() {
    static Bench bench;
    return bench;
}

void BM_ReadRegister32(benchmark::State& state) {
    Bench& host = Host();
    void* reg = host.bar() + 0x8;
    u64 n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HwaReadMemory32(reg));
        if ((++n & 0xFFF) == 0)
            host.trim();
    }
    host.trim();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRegister32);

void BM_WriteRegister32(benchmark::State& state) {
    Bench& host = Host();
    void* reg = host.bar() + 0x10;
    u32 value = 0;
    u64 n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HwaWriteMemory32(reg, ++value));
        if ((++n & 0xFFF) == 0)
            host.trim();
    }
    host.trim();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteRegister32);

// A 1-microsecond delay, the step of every poll loop: a driver request that moves the virtual clock.
void BM_Delay1us(benchmark::State& state) {
    Bench& host = Host();
    u64 n = 0;
    for (auto _ : state) {
        HwaDelayMicroseconds(1);
        if ((++n & 0xFFF) == 0)
            host.trim();
    }
    host.trim();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Delay1us);

// One step of a poll loop: a register read and a 1-microsecond delay.
void BM_PollStep(benchmark::State& state) {
    Bench& host = Host();
    void* reg = host.bar() + 0x8;
    u64 n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HwaReadMemory32(reg));
        HwaDelayMicroseconds(1);
        if ((++n & 0x7FF) == 0)
            host.trim();
    }
    host.trim();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PollStep);

// 4 KiB between a user buffer and a DMA block (user to kernel, then kernel to user).
void BM_DmaCopy4K(benchmark::State& state) {
    Bench& host = Host();
    u64 phys = 0;
    void* block = HwaAllocateMemoryNonPaged(4096, 4096, &phys, __FILE__);
    if (block == nullptr) {
        state.SkipWithError("DMA allocation failed");
        return;
    }
    std::vector<u8> buffer(4096, 0x5A);
    const bool toDevice = state.range(0) == 0;
    u64 n = 0;
    for (auto _ : state) {
        if (toDevice) {
            benchmark::DoNotOptimize(HwaUtoKMemcpy(block, buffer.data(), buffer.size()));
        } else {
            benchmark::DoNotOptimize(HwaKtoUMemcpy(buffer.data(), block, buffer.size()));
        }
        benchmark::ClobberMemory();
        if ((++n & 0xFFF) == 0)
            host.trim();
    }
    HwaFreeMemoryNonPaged(block, __FILE__, __LINE__);
    host.trim();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
    state.SetLabel(toDevice ? "user to DMA" : "DMA to user");
}
BENCHMARK(BM_DmaCopy4K)->Arg(0)->Arg(1);

// The target of the indirect call: does as little as an operation can.
__attribute__((noinline)) u32 PlainOperation(void* adapter, u32 value) {
    benchmark::DoNotOptimize(adapter);
    return value + 1;
}

void BM_IndirectCall(benchmark::State& state) {
    u32 (*operation)(void*, u32) = PlainOperation;
    u32 value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(operation); // the compiler cannot know the target
        value = operation(&value, value);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndirectCall);

void BM_MutexPair(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        benchmark::ClobberMemory();
        mutex.unlock();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexPair);

} // namespace
