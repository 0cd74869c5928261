// Frames through the simulated 40-gigabit controller's data path alone in MAC loopback: the LAN cache backed
// by one direct segment, transmit queue 0 and receive queue 0 (16-byte descriptors) put in it and brought up,
// batches of 32 frames (32 descriptors and one tail write to send, 32 write-backs checked, frames copied out
// and descriptors re-armed with one tail write), 64-byte and 1518-byte frames (with the check sequence). It
// drives the device model through the simulated machine and its memory, without the library, so it shows what
// the model itself costs. Reported: frames per CPU second and per wall-clock second, and each rate as a share
// of what a 40 Gb/s line carries (59,523,810 frames/s at 64 bytes, 3,250,975 at 1518).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "hwasim/machine.h"
#include "loopback_common.h"

namespace {

constexpr kbench::Line kLine{4e10, "of_40Gbps_line"};
constexpr const char* kMachine = "[[pci]]\naddress = \"03:00.0\"\nmodel = \"quillo\"\n"
                                 "bar0 = { kind = \"mem64\", size = \"8M\", base = 0xF0000000 }\n";
constexpr std::uint64_t kMem = 0x50000000;   // rings and buffers, in machine RAM
constexpr std::uint64_t kCache = 0x60000000; // the LAN cache's direct segment (2 MiB)

// The registers of the LAN cache and of queue 0.
constexpr std::uint32_t kSdCommand = 0xC0000, kSdDataLow = 0xC0100, kSdDataHigh = 0xC0200;
constexpr std::uint32_t kTxCount = 0xC6300, kRxBase = 0xC6400, kRxCount = 0xC6500;
constexpr std::uint32_t kTxEnable = 0x100000, kRxEnable = 0x120000;
constexpr std::uint32_t kTxTail = 0x108000, kRxTail = 0x128000;
constexpr std::uint32_t kMacLoopback = 0x1E2000;
constexpr std::uint64_t kRxContextAt = kCache + 16 * 512; // receive base 16 (512-byte units)

// 16-byte descriptors.
constexpr kbench::RingLayout kLayout{.bar0 = 0xF0000000,
                                     .txRing = kMem,
                                     .rxRing = kMem + 0x1000,
                                     .txBuffers = kMem + 0x10000,
                                     .rxBuffers = kMem + 0x40000,
                                     .txTail = kTxTail,
                                     .rxTail = kRxTail,
                                     .txCommand = 0x70, // end, report, check sequence
                                     .txLengthShift = 34,
                                     .rxDone = 1,
                                     .rxLengthShift = 38,
                                     .rxLengthMask = ~0ull >> 38,
                                     .rxHeaderBuffer = false};

void BringUp(kbench::ModelLoopback& loop, std::uint32_t payload) {
    // Frames to the port's LAN address (the model's default `mac`), which its main VSI takes.
    const std::uint8_t station[6] = {0x00, 0xAA, 0x00, 0xC9, 0x40, 0x01};
    loop.fillRings(kbench::LoopbackFrame(payload, station, 0x88B5));
    loop.machine().configWrite(hwasim::Bdf{0, 3, 0, 0}, 0x04, 2, 0x0006);
    loop.wr(kSdDataHigh, std::uint32_t(kCache >> 32));
    loop.wr(kSdDataLow, std::uint32_t(kCache) | 0x800 | 2 | 1);
    loop.wr(kSdCommand, 0x80000000);
    loop.wr(kTxCount, 64);
    loop.wr(kRxBase, 16);
    loop.wr(kRxCount, 64);
    std::vector<std::uint8_t> tx(128, 0), rx(32, 0);
    kbench::SetBits(tx, 32, 57, loop.txRing() / 128);
    kbench::SetBits(tx, 161, 13, kbench::kLoopbackRing);
    kbench::SetBits(rx, 32, 57, loop.rxRing() / 128);
    kbench::SetBits(rx, 89, 13, kbench::kLoopbackRing);
    kbench::SetBits(rx, 102, 7, 2048 / 128);
    kbench::SetBits(rx, 174, 14, 9728);
    loop.machine().physWriteBlock(kCache, tx.data(), tx.size());
    loop.machine().physWriteBlock(kRxContextAt, rx.data(), rx.size());
    loop.wr(kRxTail, kbench::kLoopbackRing - 1);
    loop.wr(kTxEnable, 1);
    loop.wr(kRxEnable, 1);
    loop.machine().clock().advance(100000);
    loop.wr(kMacLoopback, 1u << 15);
}

void BM_QuilloModelMacLoopback(benchmark::State& state) {
    const auto frameBytes = std::uint32_t(state.range(0)); // with the 4-byte check sequence
    const std::uint32_t payload = frameBytes - kbench::kCheckSequenceBytes;
    kbench::ModelLoopback loop(kMachine, "kestrup-quillo-loopback-bench", kLayout, payload);
    BringUp(loop, payload);
    kbench::RunLoopback(state, frameBytes, kLine, [&] { return loop.batch(); });
}
BENCHMARK(BM_QuilloModelMacLoopback)->Arg(64)->Arg(1518);

} // namespace
