// Frames through the 100-gigabit library in MAC loopback: the adapter opened for test traffic and started by
// the library (its rings, transmit queue 0 added to the firmware, the receive queues enabled with their
// 16-byte descriptors, the PF's VSI the port's default receive VSI), one packet preloaded for every transmit
// descriptor, then batches of 32 frames: one HwaTransmitPackets call (the cached descriptors copied into the
// ring, one doorbell) and 32 HwaReceiveDataOnQueue calls (write-back read, frame copied out, slot refilled,
// tail written). 64-byte and 1518-byte frames (with the check sequence). Unlike
// lorvo_model_loopback_bench.cpp this counts the library's own costs: every descriptor, copy and register
// access is a request to the simulated driver. Reported: frames per CPU second and per wall-clock second, and
// each rate as a share of what a 100 Gb/s line carries (148,809,524 frames/s at 64 bytes, 8,127,438 at 1518:
// each frame also takes 20 bytes of preamble and gap).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "loopback_common.h"
#include "lorvo/lorvo.h"
#include "module7/lorvo_link.h"

namespace {

constexpr kbench::Line kLine{1e11, "of_100Gbps_line"};
const hwasim::Bdf kPort{0, 3, 0, 0};

const char* const kMachine = "[machine]\nname = \"bench\"\n\n[[pci]]\naddress = \"0000:03:00.0\"\nmodel = \"lorvo\"\n"
                             "revision = 0\nqueues = 4\n"
                             "bar0 = { kind = \"mem64\", size = \"32M\", base = 0xD8000000 }\n";

class LorvoLoopback {
  public:
    explicit LorvoLoopback(std::uint32_t payload)
        : payload_(payload), host_(kMachine, "kestrup-lorvo-library-loopback-bench"), received_(payload) {
        if (!host_.ok()) {
            error_ = host_.error();
            return;
        }
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, kPort.bus, kPort.device, kPort.function);
        if (HwaInitializeAdapter(location, nullptr, &handle_, HWA_INIT_FLAG_TXRX) != HWA_SUCCESS ||
            HwaStartAdapter(handle_) != HWA_SUCCESS) {
            error_ = "the adapter did not open and start";
            return;
        }
        if (!_HwaLorvoSetLoopbackMode(handle_, HWA_LOOPBACK_MAC)) {
            error_ = "no MAC loopback";
            return;
        }
        u8 mac[6] = {};
        (void)HwaReadAdapterMacAddress(handle_, mac);
        std::vector<std::uint8_t> frame = kbench::LoopbackFrame(payload_, mac, 0x0800);
        frame[6] = 0x02; // a source address of our own
        u32 count = 0xFFFFFFFFu;
        if (HwaLoadPackets(handle_, 0, frame.data(), payload_, payload_, &count) != HWA_SUCCESS) {
            error_ = "the ring did not load";
            return;
        }
        trim();
        ok_ = true;
    }
    ~LorvoLoopback() {
        if (handle_ != nullptr)
            (void)HwaReleaseAdapter(handle_);
    }
    LorvoLoopback(const LorvoLoopback&) = delete;
    LorvoLoopback& operator=(const LorvoLoopback&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // One batch: send 32, take 32. False when a frame did not come back whole.
    __attribute__((noinline)) bool batch() {
        u32 count = kbench::kLoopbackBatch;
        if (HwaTransmitPackets(handle_, 0, 0, 0, 0, &count) != HWA_SUCCESS || count != kbench::kLoopbackBatch)
            return false;
        for (std::uint32_t i = 0; i < kbench::kLoopbackBatch; ++i) {
            u32 length = payload_;
            u32 status = 0;
            if (HwaReceiveDataOnQueue(handle_, 0, received_.data(), &length, &status) != HWA_SUCCESS ||
                length != payload_)
                return false;
        }
        if ((++batches_ & 0x3F) == 0)
            trim();
        return true;
    }

  private:
    // The host and the model keep every request; forget them now and then so memory stays flat.
    void trim() {
        hwahost::sim::ClearTrace();
        dynamic_cast<hwasim::lorvo::LorvoModel&>(*hwahost::sim::CurrentMachine().model(kPort)).clearCommands();
    }

    std::uint32_t payload_;
    kbench::LibraryHost host_;
    std::string error_;
    bool ok_ = false;
    HWA_ADAPTER_HANDLE handle_ = nullptr;
    std::vector<std::uint8_t> received_;
    std::uint64_t batches_ = 0;
};

void BM_LorvoLibraryMacLoopback(benchmark::State& state) {
    const auto frameBytes = std::uint32_t(state.range(0)); // with the 4-byte check sequence
    LorvoLoopback loop(frameBytes - kbench::kCheckSequenceBytes);
    if (!loop.ok()) {
        state.SkipWithError(loop.error().c_str());
        return;
    }
    kbench::RunLoopback(state, frameBytes, kLine, [&] { return loop.batch(); });
}
BENCHMARK(BM_LorvoLibraryMacLoopback)->Arg(64)->Arg(1518);

} // namespace
