// Frames through the simulated 40-gigabit controller in MAC loopback by the library's data path, 64-byte and
// 1518-byte frames (with the check sequence). The adapter is opened and started by the library (queue 0 of
// each direction with its 64-descriptor ring, MAC loopback through the firmware), a ring is loaded once with
// HwaLoadPackets, and each batch of 32 frames is sent by HwaTransmitPackets and taken with 32 calls of
// HwaReceiveDataOnQueue: what a diagnostics loop costs. (BM_QuilloModelMacLoopback times the model alone.)
// Reported: frames per CPU second and per wall-clock second, and each rate as a share of what a 40 Gb/s line
// carries (59,523,810 frames/s at 64 bytes, 3,250,975 at 1518: each frame also takes 20 bytes of preamble and
// gap).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "loopback_common.h"
#include "module5/quillo_loopback.h"
#include "module5/shared/quillo_devids.h"

namespace {

constexpr kbench::Line kLine{4e10, "of_40Gbps_line"};
constexpr std::uint64_t kBar0 = 0xF0000000;
constexpr u32 kBus = 3; // the port is 0000:03:00.0

std::string MachineText() {
    char toml[512];
    std::snprintf(toml, sizeof toml,
                  "[[pci]]\naddress = \"0000:%02X:00.0\"\nmodel = \"quillo\"\ndevice = 0x%04X\n"
                  "bar0 = { kind = \"mem64\", size = 0x800000, base = 0x%llX }\n"
                  "bar3 = { kind = \"mem64\", size = 0x8000, base = 0xF1000000 }\nqueue_count = 2\n",
                  kBus, QUILLO_DEV_ID_NVM_CONFIG_A, static_cast<unsigned long long>(kBar0));
    return toml;
}

class QuilloLoopback {
  public:
    explicit QuilloLoopback(std::uint32_t payload)
        : payload_(payload), host_(MachineText(), "kestrup-quillo-loopback-bench") {
        if (!host_.ok()) {
            error_ = host_.error();
            return;
        }
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, kBus, 0, 0);
        if (HwaInitializeAdapter(location, nullptr, &handle_, HWA_INIT_FLAG_TXRX) != HWA_SUCCESS ||
            HwaStartAdapter(handle_) != HWA_SUCCESS) {
            error_ = "the adapter did not open and start";
            return;
        }
        if (!_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_MAC)) {
            error_ = "no MAC loopback";
            return;
        }
        u8 mac[6] = {};
        (void)HwaReadAdapterMacAddress(handle_, mac);
        // Frames to the port's own address, of a local EtherType the receiver has nothing to check in.
        frame_ = kbench::LoopbackFrame(payload_, mac, 0x88B5);
        frame_[6] = 0x02;
        received_.resize(payload_ + 64);
        ok_ = true;
    }
    ~QuilloLoopback() {
        if (handle_ != nullptr)
            (void)HwaReleaseAdapter(handle_);
    }
    QuilloLoopback(const QuilloLoopback&) = delete;
    QuilloLoopback& operator=(const QuilloLoopback&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // The ring prepared once by the library from one packet.
    bool loadRing() {
        u32 count = 0xFFFFFFFF;
        return HwaLoadPackets(handle_, 0, frame_.data(), payload_, payload_, &count) == HWA_SUCCESS;
    }

    // One batch through the library's calls.
    __attribute__((noinline)) bool libraryBatch() {
        u32 count = kbench::kLoopbackBatch;
        if (HwaTransmitPackets(handle_, 0, 0, 0, 0, &count) != HWA_SUCCESS || count != kbench::kLoopbackBatch)
            return false;
        for (std::uint32_t i = 0; i < kbench::kLoopbackBatch; ++i) {
            u32 length = static_cast<u32>(received_.size());
            if (HwaReceiveDataOnQueue(handle_, 0, received_.data(), &length, nullptr) != HWA_SUCCESS ||
                length != payload_)
                return false;
        }
        // The host keeps every request; forget them now and then so memory stays flat.
        if ((++batches_ & 0x3F) == 0)
            hwahost::sim::ClearTrace();
        return true;
    }

  private:
    std::uint32_t payload_;
    kbench::LibraryHost host_;
    std::string error_;
    bool ok_ = false;
    HWA_ADAPTER_HANDLE handle_ = nullptr;
    std::vector<std::uint8_t> frame_;
    std::vector<std::uint8_t> received_;
    std::uint64_t batches_ = 0;
};

void BM_QuilloMacLoopback(benchmark::State& state) {
    const auto frameBytes = std::uint32_t(state.range(0)); // with the 4-byte check sequence
    QuilloLoopback loop(frameBytes - kbench::kCheckSequenceBytes);
    if (!loop.ok() || !loop.loadRing()) {
        state.SkipWithError(loop.ok() ? "the ring did not load" : loop.error().c_str());
        return;
    }
    kbench::RunLoopback(state, frameBytes, kLine, [&] { return loop.libraryBatch(); });
}
BENCHMARK(BM_QuilloMacLoopback)->Arg(64)->Arg(1518);

} // namespace
