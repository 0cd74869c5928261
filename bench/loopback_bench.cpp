// Frames through the simulated gigabit controller in MAC loopback: one transmit and one receive queue,
// batches of 32 frames (32 descriptors and one tail write to send, 32 write-backs checked, frames copied out
// and descriptors re-armed with one tail write), 64-byte and 1518-byte frames (with the check sequence). It
// drives the device model through the simulated machine and its memory, as the library's rings do. Reported:
// frames per CPU second and per wall-clock second, and each rate as a share of what a 1 Gb/s line carries
// (1,488,095 frames/s at 64 bytes, 81,274 at 1518: each frame also takes 20 bytes of preamble and gap).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "loopback_common.h"

namespace {

constexpr kbench::Line kLine{1e9, "of_1Gbps_line"};
constexpr const char* kMachine = "[[pci]]\naddress = \"02:00.0\"\nmodel = \"gbe-eeprom\"\n"
                                 "bar0 = { kind = \"mem32\", size = \"128K\", base = 0xF7C00000 }\n";
constexpr std::uint64_t kBar0 = 0xF7C00000;
constexpr std::uint64_t kMem = 0x40000000; // rings and buffers, in machine RAM

void BringUp(kbench::ModelLoopback& loop, std::uint32_t payload) {
    // Frames to the station address the model loads from its NVM (RAL0/RAH0).
    loop.fillRings(kbench::LoopbackFrame(payload, loop.station(0x5400), 0));
    loop.wr(0x3800, std::uint32_t(loop.txRing()));
    loop.wr(0x3804, 0);
    loop.wr(0x3808, kbench::kLoopbackRing * 16);
    loop.wr(0x2800, std::uint32_t(loop.rxRing()));
    loop.wr(0x2804, 0);
    loop.wr(0x2808, kbench::kLoopbackRing * 16);
    loop.wr(0x2818, kbench::kLoopbackRing - 1);
    loop.wr(0x0100, 1u << 1 | 1u << 6 | 1u << 26); // receiver on, MAC loopback, strip the CRC; 2 KB buffers
    loop.wr(0x0400, 1u << 1);
}

void BM_MacLoopback(benchmark::State& state) {
    const auto frameBytes = std::uint32_t(state.range(0)); // with the 4-byte check sequence
    const std::uint32_t payload = frameBytes - kbench::kCheckSequenceBytes;
    kbench::ModelLoopback loop(kMachine, "kestrup-loopback-bench",
                               kbench::LegacyRings(kBar0, kMem, 0x3818, 0x2818), payload);
    BringUp(loop, payload);
    kbench::RunLoopback(state, frameBytes, kLine, [&] { return loop.batch(); });
}
BENCHMARK(BM_MacLoopback)->Arg(64)->Arg(1518);

} // namespace
