// Frames through the 100-gigabit library in MAC loopback: the adapter brought up with its rings as start
// brings them up (transmit queue 0 added to the firmware, receive queue 0 enabled with 64 16-byte
// descriptors), one packet preloaded for every transmit descriptor, then batches of 32 frames: one
// HwaTransmitPackets call (the cached descriptors copied into the ring, one doorbell) and 32
// HwaReceiveDataOnQueue calls (write-back read, frame copied out, slot refilled, tail written). 64-byte and
// 1518-byte frames (with the check sequence). Unlike lorvo_model_loopback_bench.cpp this counts the
// library's own costs: every descriptor, copy and register access is a request to the simulated driver.
// Reported: frames per second of the loop's processor time (a loaded machine stretches the wall time), and
// that rate as a share of what a 100 Gb/s line carries (148,809,524 frames/s at 64 bytes, 8,127,438 at 1518:
// each frame also takes 20 bytes of preamble and gap).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwaioctllib.h"
#include "hwaprim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "lorvo/lorvo.h"
#include "lorvo/lorvo_regs.h"
#include "module7/lorvo_i.h"
#include "module7/lorvo_rings.h"
#include "module7/lorvo_traffic.h"
#include "module7/shared/lorvo_common.h"
#include "module7/shared/lorvo_controlq.h"
#include "module7/shared/lorvo_lan_txq.h"
#include "module7/shared/lorvo_sched.h"
#include "module7/shared/lorvo_switch.h"

namespace {

const hwasim::Bdf kPort{0, 3, 0, 0};
constexpr u32 kQueues = 4;
constexpr u32 kBatch = 32;
constexpr u32 kCheckSequenceBytes = 4;

double lineRate(u32 frameBytes) {
    return 1e11 / (double(frameBytes + 20) * 8);
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "lorvo loopback: %s\n", what);
    std::exit(1);
}

// The simulated host with one 100-gigabit controller, its adapter open and started for test traffic, MAC
// loopback on and the PF's VSI the port's default receive VSI.
class LorvoLibraryLoopback {
  public:
    explicit LorvoLibraryLoopback(u32 payload) : payload_(payload), received_(payload) {
        dir_ = std::filesystem::temp_directory_path() / "kestrup-lorvo-library-loopback-bench";
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::string error;
        const char* text =
            "[machine]\nname = \"bench\"\n\n[[pci]]\naddress = \"0000:03:00.0\"\nmodel = \"lorvo\"\n"
            "revision = 0\nqueues = 4\n"
            "bar0 = { kind = \"mem64\", size = \"32M\", base = 0xD8000000 }\n";
        if (!hwahost::sim::LoadMachineText(text, dir_.string(), &error)) {
            std::fprintf(stderr, "machine: %s\n", error.c_str());
            std::exit(1);
        }
        hwahost::sim::StartDriverServiceForTests();
        driver_ = hwahost::dev::OpenDevice("\\\\.\\HWA");
        if (driver_ == hwahost::kInvalid) {
            Fail("cannot open the simulated driver");
        }
        _HwaSetKzDriverHandle(driver_);
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, kPort.bus, kPort.device, kPort.function);
        if (HwaInitializeAdapter(location, nullptr, &adapter_, 0) != HWA_SUCCESS) {
            Fail("cannot open the adapter");
        }
        BringUp();
        std::vector<u8> frame(payload_);
        const u8 header[14] = {0x00, 0xAA, 0x00, 0xD1, 0x20, 0x02, 0x00,
                               0xAA, 0x00, 0xD1, 0x20, 0x01, 0x08, 0x00};
        std::copy(header, header + sizeof(header), frame.begin());
        for (std::size_t i = sizeof(header); i < frame.size(); ++i) {
            frame[i] = static_cast<u8>(i);
        }
        u32 count = 0xFFFFFFFFu;
        if (HwaLoadPackets(adapter_, 0, frame.data(), payload_, payload_, &count) != HWA_SUCCESS) {
            Fail("cannot preload the packet");
        }
        trim();
    }
    ~LorvoLibraryLoopback() {
        (void)_HwaLorvoReleaseCompletionQueue(adapter_);
        _HwaLorvoDestroyQueueControls(adapter_);
        lorvo_hw* hw = &_HwaLorvoInterfaceOf(adapter_)->Hw;
        lorvo_shutdown_ctrlq(hw, LORVO_CTL_Q_ADMIN_PF);
        (void)HwaReleaseAdapter(adapter_);
        _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
        hwahost::CloseHandle(driver_);
        hwahost::sim::ResetHost();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    LorvoLibraryLoopback(const LorvoLibraryLoopback&) = delete;
    LorvoLibraryLoopback& operator=(const LorvoLibraryLoopback&) = delete;

    // One batch: send 32, take 32. False when a frame did not come back whole.
    __attribute__((noinline)) bool batch() {
        u32 count = kBatch;
        if (HwaTransmitPackets(adapter_, 0, 0, 0, 0, &count) != HWA_SUCCESS || count != kBatch) {
            return false;
        }
        for (u32 i = 0; i < kBatch; ++i) {
            u32 length = payload_;
            u32 status = 0;
            if (HwaReceiveDataOnQueue(adapter_, 0, received_.data(), &length, &status) != HWA_SUCCESS ||
                length != payload_) {
                return false;
            }
        }
        if ((++batches_ & 0x3F) == 0) {
            trim();
        }
        return true;
    }

  private:
    // What the open for transmit/receive and start do, by hand: the AdminQ on the PF, the port's scheduler
    // tree, the PF's VSI with its queue groups, the rings of every queue set up.
    void BringUp() {
        HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(adapter_);
        HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(adapter_);
        lorvo_hw* hw = &iface->Hw;
        if (lorvo_init_ctrlq(hw, LORVO_CTL_Q_ADMIN_PF) != LORVO_SUCCESS) {
            Fail("no AdminQ");
        }
        hw->port_info =
            static_cast<lorvo_port_info*>(HwaAllocateMemory(sizeof(lorvo_port_info), __FILE__, __LINE__));
        hw->port_info_count = 1;
        hw->port_info->hw = hw;
        lorvo_list_init_head(&hw->agg_list);
        if (lorvo_sched_init_layer_info(hw) != LORVO_SUCCESS ||
            lorvo_sched_init_port(hw->port_info) != LORVO_SUCCESS) {
            Fail("no scheduler tree");
        }
        auto& model = dynamic_cast<hwasim::lorvo::LorvoModel&>(*hwahost::sim::CurrentMachine().model(kPort));
        const u16 vsi = static_cast<u16>(model.pfVsi());
        auto* ctx = static_cast<lorvo_vsi_ctx*>(HwaAllocateMemory(sizeof(lorvo_vsi_ctx), __FILE__, __LINE__));
        ctx->vsi_num = vsi;
        lorvo_save_vsi_ctx(hw, vsi, ctx);
        const u16 max[LORVO_MAX_TRAFFIC_CLASS] = {static_cast<u16>(kQueues)};
        if (lorvo_setup_vsi_lan_tcs(hw->port_info, vsi, 0x01, max) != LORVO_SUCCESS) {
            Fail("no queue groups");
        }
        hw->pf_vsi_num = vsi;
        adapter->InitFlags = HWA_INIT_FLAG_TXRX;
        adapter->MaxPacketSize = HWA_LORVO_MAX_BUFFER_BYTES;
        _HwaLorvoInitializeFunctionTable(adapter_, 0);
        if (_HwaLorvoCreateQueueControls(adapter_, kQueues, kQueues) != HWA_SUCCESS ||
            HwaAllocateTransmitResources(adapter_, 0xFFFFFFFFu, 0) != HWA_SUCCESS ||
            HwaAllocateReceiveResources(adapter_, 0xFFFFFFFFu, 0) != HWA_SUCCESS ||
            _HwaLorvoSetupTxRxResources(adapter_) != HWA_SUCCESS) {
            Fail("no rings");
        }
        if (lorvo_aq_mac_loopback(hw, TRUE, NULL) != LORVO_SUCCESS) {
            Fail("no MAC loopback");
        }
        if (!model.insertRule({.recipe = hwasim::lorvo::kRecipeDefaultVsi,
                               .source = hw->port_info->virt_port,
                               .action = hwasim::lorvo::kActionValid | static_cast<u32>(vsi) << 4})) {
            Fail("no default VSI");
        }
    }
    // The host and the model keep every request; forget them now and then so memory stays flat.
    void trim() {
        hwahost::sim::ClearTrace();
        dynamic_cast<hwasim::lorvo::LorvoModel&>(*hwahost::sim::CurrentMachine().model(kPort))
            .clearCommands();
    }

    u32 payload_;
    std::vector<u8> received_;
    std::filesystem::path dir_;
    hwahost::Handle driver_ = hwahost::kInvalid;
    HWA_ADAPTER_HANDLE adapter_ = nullptr;
    u64 batches_ = 0;
};

void BM_LorvoLibraryMacLoopback(benchmark::State& state) {
    const auto frameBytes = static_cast<u32>(state.range(0));
    LorvoLibraryLoopback loop(frameBytes - kCheckSequenceBytes);
    for (auto _ : state) {
        if (!loop.batch()) {
            state.SkipWithError("a frame did not come back");
            break;
        }
    }
    const double frames = double(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["line_rate_frames_per_s"] = lineRate(frameBytes);
    state.counters["share_of_line_rate"] =
        benchmark::Counter(frames / lineRate(frameBytes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LorvoLibraryMacLoopback)->Arg(64)->Arg(1518)->Unit(benchmark::kMicrosecond);

} // namespace
