// Frames through the simulated 100-gigabit controller's model in MAC loopback: transmit queue 0 (added
// through the admin queue with its ring in the queue context) and receive queue 0 with 16-byte descriptors,
// the PF's VSI the default receive VSI, batches of 32 frames (32 descriptors and one doorbell to send, 32
// write-backs checked, frames copied out and descriptors re-armed with one tail write), 64-byte and 1518-byte
// frames (with the check sequence). It drives the device model through the simulated machine and its memory,
// as the library's rings do, without the library's own costs. Reported: frames per CPU second and per
// wall-clock second, and each rate as a share of what a 100 Gb/s line carries (148,809,524 frames/s at 64
// bytes, 8,127,438 at 1518: each frame also takes 20 bytes of preamble and gap).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hwasim/machine.h"
#include "loopback_common.h"

namespace {

constexpr kbench::Line kLine{1e11, "of_100Gbps_line"};
constexpr const char* kMachine = "[[pci]]\naddress = \"03:00.0\"\nmodel = \"lorvo\"\n"
                                 "bar0 = { kind = \"mem64\", size = \"32M\", base = 0xD8000000 }\n";
constexpr std::uint64_t kMem = 0x50000000; // rings and buffers, in machine RAM
constexpr std::uint32_t kRxBufferBytes = 2048;

// The PF admin queue's send ring, the data path's registers of queue 0.
constexpr std::uint32_t kAqBaseLow = 0x80000, kAqBaseHigh = 0x80100, kAqLength = 0x80200, kAqHead = 0x80300,
                        kAqTail = 0x80400;
constexpr std::uint32_t kRingEnable = 1u << 31;
constexpr std::uint32_t kTxHead = 0xE0000, kTxDoorbell = 0x2C0000;
constexpr std::uint32_t kRxControl = 0x120000, kRxTail = 0x290000, kRxContext = 0x280000;
constexpr std::uint32_t kRxContextStride = 0x2000;

std::uint64_t aqRing() {
    return kMem;
}
std::uint64_t aqBuffer() {
    return kMem + 0x1000;
}

// 16-byte descriptors; a receive slot's header buffer is its data buffer.
constexpr kbench::RingLayout kLayout{.bar0 = 0xD8000000,
                                     .txRing = kMem + 0x2000,
                                     .rxRing = kMem + 0x3000,
                                     .txBuffers = kMem + 0x10000,
                                     .rxBuffers = kMem + 0x40000,
                                     .txTail = kTxDoorbell,
                                     .rxTail = kRxTail,
                                     .txCommand = 0x30, // end of packet, report status
                                     .txLengthShift = 34,
                                     .rxDone = 3,
                                     .rxLengthShift = 38,
                                     .rxLengthMask = ~0ull >> 38,
                                     .rxHeaderBuffer = true};

void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

// The PF's admin queue, for the commands that set the data path up.
class AdminQueue {
  public:
    explicit AdminQueue(kbench::ModelLoopback& loop) : loop_(loop) {
        loop_.wr(kAqHead, 0);
        loop_.wr(kAqTail, 0);
        loop_.wr(kAqLength, kRingEnable | 8);
        loop_.wr(kAqBaseLow, std::uint32_t(aqRing()));
        loop_.wr(kAqBaseHigh, 0);
    }

    // An admin command (its buffer read by the firmware) with byte 16 = `param`; exits when refused.
    void command(std::uint16_t opcode, const std::vector<std::uint8_t>& buffer, std::uint8_t param) {
        hwasim::Machine& m = loop_.machine();
        std::vector<std::uint8_t> d(32, 0);
        std::uint16_t flags = 0x2000;
        if (!buffer.empty()) {
            flags |= 0x1400;
            m.physWriteBlock(aqBuffer(), buffer.data(), buffer.size());
            put(d, 4, buffer.size(), 2);
            put(d, 24, aqBuffer() >> 32, 4);
            put(d, 28, aqBuffer(), 4);
        }
        put(d, 0, flags, 2);
        put(d, 2, opcode, 2);
        d[16] = param;
        const std::uint64_t slot = aqRing() + 32 * std::uint64_t(next_);
        m.physWriteBlock(slot, d.data(), d.size());
        next_ = (next_ + 1) % 8;
        loop_.wr(kAqTail, next_);
        m.clock().advance(1'000'000);
        const auto retval = std::uint16_t(m.physRead(slot + 6, 2));
        if (retval != 0) {
            std::fprintf(stderr, "command 0x%04X refused with %u\n", opcode, retval);
            std::exit(1);
        }
    }

  private:
    kbench::ModelLoopback& loop_;
    std::uint32_t next_ = 0;
};

void BringUp(kbench::ModelLoopback& loop, std::uint32_t payload) {
    loop.machine().configWrite(hwasim::Bdf{0, 3, 0, 0}, 0x04, 2, 0x0006);
    loop.machine().physFill(kMem, 0, 0x100000);
    AdminQueue aq(loop);

    // Transmit queue 0 under the default tree's last generic element (TEID 8), the PF's VSI (0).
    std::vector<std::uint8_t> queue(56, 0);
    put(queue, 0, 8, 4);
    queue[4] = 1;
    std::vector<std::uint8_t> context(22, 0);
    kbench::SetBits(context, 0, 57, loop.txRing() / 128);
    kbench::SetBits(context, 135, 13, kbench::kLoopbackRing);
    std::copy(context.begin(), context.end(), queue.begin() + 16);
    queue[8 + 33] = 1;
    aq.command(0x0C30, queue, 1);
    // The PF's VSI the default receive VSI of port 0: a lookup rule of recipe 5 forwarding to VSI 0.
    std::vector<std::uint8_t> rule(32, 0);
    put(rule, 4, 5, 2);
    put(rule, 8, 1u << 17, 4);
    put(rule, 14, 16, 2);
    aq.command(0x02A0, rule, 1);
    aq.command(0x0620, {}, 1); // MAC loopback

    const std::uint8_t station[6] = {0x00, 0xAA, 0x00, 0x00, 0x00, 0x01};
    loop.fillRings(kbench::LoopbackFrame(payload, station, 0x0800));
    // Receive queue 0: its context, its descriptors (armed above), enabled.
    std::vector<std::uint8_t> rx(32, 0);
    kbench::SetBits(rx, 32, 57, loop.rxRing() / 128);
    kbench::SetBits(rx, 89, 13, kbench::kLoopbackRing);
    kbench::SetBits(rx, 102, 7, kRxBufferBytes / 128);
    kbench::SetBits(rx, 174, 14, 9728);
    for (std::uint32_t i = 0; i < 8; ++i)
        loop.wr(kRxContext + kRxContextStride * i,
                std::uint32_t(rx[4 * i] | rx[4 * i + 1] << 8 | rx[4 * i + 2] << 16 | rx[4 * i + 3] << 24));
    loop.wr(kRxTail, kbench::kLoopbackRing - 1);
    loop.wr(kRxControl, 1);
    loop.machine().clock().advance(1'000'000);
    loop.wr(kTxHead, 0);
}

void BM_LorvoModelMacLoopback(benchmark::State& state) {
    const auto frameBytes = std::uint32_t(state.range(0)); // with the 4-byte check sequence
    const std::uint32_t payload = frameBytes - kbench::kCheckSequenceBytes;
    kbench::ModelLoopback loop(kMachine, "kestrup-lorvo-loopback-bench", kLayout, payload);
    BringUp(loop, payload);
    kbench::RunLoopback(state, frameBytes, kLine, [&] { return loop.batch(); });
}
BENCHMARK(BM_LorvoModelMacLoopback)->Arg(64)->Arg(1518);

} // namespace
