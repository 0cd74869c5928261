// Cost of the library's hardware-access path on the simulated host: one 32-bit register read or
// write through HwaReadMemory32/HwaWriteMemory32 (request record -> simulated driver -> recorder
// device model); the same for a family's register of an open gigabit adapter, through the device API
// (handle check, operation-table slot, the device layer's register route with its handle, window and
// bound checks, then the primitive down to the device model) and through the slot alone; and 4 KiB
// copies to and from DMA memory. Beside them, in the same run, the two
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

#include "device_api.h"
#include "device_i.h"
#include "generic/recorder.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwaioctllib.h"
#include "hwaprim.h"

namespace {

const hwasim::Bdf kRecorder{0, 3, 0, 0};
constexpr u32 kStatusRegister = 0x0008;  // the gigabit status register
constexpr u32 kScratchRegister = 0x5400; // the first receive address, free to write while nothing runs

// A host with one recorder endpoint and the update tool's gigabit board, the driver service running and
// the library connected to it.
class Bench {
  public:
    Bench() {
        dir_ = std::filesystem::temp_directory_path() / "kestrup-bench";
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::string error;
        const char* text =
            "[machine]\nname = \"bench\"\n\n[[pci]]\naddress = \"0000:03:00.0\"\nmodel = \"recorder\"\n"
            "\n[[pci]]\naddress = \"0000:00:1f.6\"\nmodel = \"gbe-hub\"\nvendor = 0x6E2B\ndevice = 0xC93E\n";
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
        if (adapter_ != nullptr) {
            (void)HwaReleaseAdapter(adapter_);
        }
        _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
        hwahost::CloseHandle(handle_);
        hwahost::sim::ResetHost();
        std::filesystem::remove_all(dir_);
    }

    u8* bar() const { return static_cast<u8*>(bar_); }
    // The gigabit board's adapter, opened on first use as the update tool opens it.
    HWA_ADAPTER_HANDLE adapter() {
        if (adapter_ == nullptr) {
            HWA_DEVICE_LOCATION location{};
            location.Location = HWA_MAKE_LOCATION(0, 0, 0x1F, 6);
            if (HwaInitializeAdapter(location, nullptr, &adapter_, HWA_INIT_FLAGS_UPDATE_TOOL) != 0) {
                std::fprintf(stderr, "cannot open the gigabit board's adapter\n");
                std::exit(1);
            }
        }
        return adapter_;
    }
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
    HWA_ADAPTER_HANDLE adapter_ = nullptr;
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

// A family's register through the device API, as the library's callers and the families' sequences reach
// it: the read and the write.
void BM_MacRegisterRead(benchmark::State& state) {
    Bench& host = Host();
    const HWA_ADAPTER_HANDLE adapter = host.adapter();
    u32 value = 0;
    u64 n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HwaReadMacRegister32(adapter, kStatusRegister, &value));
        if ((++n & 0xFFF) == 0)
            host.trim();
    }
    host.trim();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MacRegisterRead);

void BM_MacRegisterWrite(benchmark::State& state) {
    Bench& host = Host();
    const HWA_ADAPTER_HANDLE adapter = host.adapter();
    u32 value = 0;
    u64 n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HwaWriteMacRegister32(adapter, kScratchRegister, ++value));
        if ((++n & 0xFFF) == 0)
            host.trim();
    }
    host.trim();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MacRegisterWrite);

// The same read through the adapter's slot alone, as the shared hardware code's own paths call it.
void BM_MacRegisterReadSlot(benchmark::State& state) {
    Bench& host = Host();
    const HWA_ADAPTER_HANDLE adapter = host.adapter();
    const auto read = _HwaHandleToAdapterStructure(adapter)->Functions.ReadMacRegister32;
    u32 value = 0;
    u64 n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(adapter, kStatusRegister, &value));
        if ((++n & 0xFFF) == 0)
            host.trim();
    }
    host.trim();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MacRegisterReadSlot);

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
