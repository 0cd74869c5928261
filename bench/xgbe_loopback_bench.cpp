// Frames through the simulated 10-gigabit controller (a t102) in MAC loopback: transmit queue 0 and receive
// queue 0 with legacy descriptors, batches of 32 frames (32 descriptors and one tail write to send, 32
// write-backs checked, frames copied out and descriptors re-armed with one tail write), 64-byte and 1518-byte
// frames (with the check sequence). It drives the device model through the simulated machine and its memory,
// as the library's rings do. Reported: frames per CPU second and per wall-clock second, and each rate as a
// share of what a 10 Gb/s line carries (14,880,952 frames/s at 64 bytes, 812,744 at 1518: each frame also
// takes 20 bytes of preamble and gap).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "hwasim/machine.h"
#include "loopback_common.h"

namespace {

constexpr kbench::Line kLine{1e10, "of_10Gbps_line"};
constexpr const char* kMachine = "[[pci]]\naddress = \"03:00.0\"\nmodel = \"xgbe\"\nchip = \"t102\"\n"
                                 "bar0 = { kind = \"mem32\", size = \"128K\", base = 0xF6C00000 }\n";
constexpr std::uint64_t kBar0 = 0xF6C00000;
constexpr std::uint64_t kMem = 0x50000000; // rings and buffers, in machine RAM

// The registers of transmit and receive queue 0 and the units.
constexpr std::uint32_t kTxBase = 0x6000;
constexpr std::uint32_t kRxBase = 0x1000;
constexpr std::uint32_t kBaseLow = 0x00;
constexpr std::uint32_t kBaseHigh = 0x04;
constexpr std::uint32_t kLength = 0x08;
constexpr std::uint32_t kTail = 0x18;
constexpr std::uint32_t kControl = 0x28;
constexpr std::uint32_t kQueueEnable = 1u << 25;
constexpr std::uint32_t kSrrctl0 = 0x2100;
constexpr std::uint32_t kRxCtrl = 0x3000;
constexpr std::uint32_t kDmaTxCtl = 0x4A80;
constexpr std::uint32_t kMacControl = 0x4240;
constexpr std::uint32_t kMacLoopback = 1u << 15;
constexpr std::uint32_t kFilterControl = 0x5080;
constexpr std::uint32_t kUnicastPromiscuous = 1u << 9;

void BringUp(kbench::ModelLoopback& loop, std::uint32_t payload) {
    // Frames to the station address the model loads from its NVM (RAL0/RAH0); the receive filter takes
    // every unicast frame all the same.
    loop.fillRings(kbench::LoopbackFrame(payload, loop.station(0x5400), 0x0800));
    // Bus mastering, so that the engine reaches the rings.
    loop.machine().configWrite(hwasim::Bdf{0, 3, 0, 0}, 0x04, 2, 0x0006);
    loop.wr(kTxBase + kBaseLow, std::uint32_t(loop.txRing()));
    loop.wr(kTxBase + kBaseHigh, 0);
    loop.wr(kTxBase + kLength, kbench::kLoopbackRing * 16);
    loop.wr(kRxBase + kBaseLow, std::uint32_t(loop.rxRing()));
    loop.wr(kRxBase + kBaseHigh, 0);
    loop.wr(kRxBase + kLength, kbench::kLoopbackRing * 16);
    loop.wr(kSrrctl0, 2); // 2 KB buffers, legacy descriptors
    loop.wr(kRxBase + kControl, kQueueEnable);
    loop.wr(kRxBase + kTail, kbench::kLoopbackRing - 1);
    loop.wr(kFilterControl, loop.rd(kFilterControl) | kUnicastPromiscuous);
    loop.wr(kMacControl, loop.rd(kMacControl) | kMacLoopback);
    loop.wr(kRxCtrl, 1);
    loop.wr(kTxBase + kControl, kQueueEnable);
    loop.wr(kDmaTxCtl, 1);
}

void BM_XgbeMacLoopback(benchmark::State& state) {
    const auto frameBytes = std::uint32_t(state.range(0)); // with the 4-byte check sequence
    const std::uint32_t payload = frameBytes - kbench::kCheckSequenceBytes;
    kbench::ModelLoopback loop(kMachine, "kestrup-xgbe-loopback-bench",
                               kbench::LegacyRings(kBar0, kMem, kTxBase + kTail, kRxBase + kTail), payload);
    BringUp(loop, payload);
    kbench::RunLoopback(state, frameBytes, kLine, [&] { return loop.batch(); });
}
BENCHMARK(BM_XgbeMacLoopback)->Arg(64)->Arg(1518);

} // namespace
