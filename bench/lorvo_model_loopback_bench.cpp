// Frames through the simulated 100-gigabit controller's model in MAC loopback: transmit queue 0 (added
// through the admin queue with its ring in the queue context) and receive queue 0 with 16-byte descriptors,
// the PF's VSI the default receive VSI, batches of 32 frames (32 descriptors and one doorbell to send, 32
// write-backs checked, frames copied out and descriptors re-armed with one tail write), 64-byte and
// 1518-byte frames (with the check sequence). It drives the device model through the simulated machine and
// its memory, as the library's rings do, without the library's own costs. Reported: frames per second of
// real time, and that rate as a share of what a 100 Gb/s line carries (148,809,524 frames/s at 64 bytes,
// 8,127,438 at 1518: each frame also takes 20 bytes of preamble and gap).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hwasim/machine.h"

namespace {

constexpr std::uint64_t kBar0 = 0xD8000000;
constexpr std::uint64_t kMem = 0x50000000; // rings and buffers, in machine RAM
constexpr std::uint32_t kRing = 64;
constexpr std::uint32_t kBatch = 32;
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
std::uint64_t txRing() {
    return kMem + 0x2000;
}
std::uint64_t rxRing() {
    return kMem + 0x3000;
}
std::uint64_t txBuffer(std::uint32_t i) {
    return kMem + 0x10000 + 0x800 * std::uint64_t(i);
}
std::uint64_t rxBuffer(std::uint32_t i) {
    return kMem + 0x40000 + 0x800 * std::uint64_t(i);
}

double lineRate(std::uint32_t frameBytes) {
    return 1e11 / (double(frameBytes + 20) * 8);
}

void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}
// Sets `width` bits from `low` of a packed image.
void bits(std::vector<std::uint8_t>& image, unsigned low, unsigned width, std::uint64_t v) {
    for (unsigned i = 0; i < width; ++i)
        if ((v >> i) & 1u)
            image[(low + i) / 8] |= std::uint8_t(1u << ((low + i) % 8));
}

class LorvoLoopback {
  public:
    explicit LorvoLoopback(std::uint32_t payload) : payload_(payload) {
        dir_ = std::filesystem::temp_directory_path() / "kestrup-lorvo-loopback-bench";
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        hwasim::RegisterBuiltinModels();
        std::string error;
        m_ = hwasim::Machine::LoadText("[[pci]]\naddress = \"03:00.0\"\nmodel = \"lorvo\"\n"
                                       "bar0 = { kind = \"mem64\", size = \"32M\", base = 0xD8000000 }\n",
                                       dir_.string(), hwasim::HostSchema{}, &error);
        if (!m_) {
            std::fprintf(stderr, "machine: %s\n", error.c_str());
            std::exit(1);
        }
        m_->configWrite(hwasim::Bdf{0, 3, 0, 0}, 0x04, 2, 0x0006);
        m_->physFill(kMem, 0, 0x100000);
        wr(kAqHead, 0);
        wr(kAqTail, 0);
        wr(kAqLength, kRingEnable | 8);
        wr(kAqBaseLow, std::uint32_t(aqRing()));
        wr(kAqBaseHigh, 0);

        // Transmit queue 0 under the default tree's last generic element (TEID 8), the PF's VSI (0).
        std::vector<std::uint8_t> queue(56, 0);
        put(queue, 0, 8, 4);
        queue[4] = 1;
        std::vector<std::uint8_t> context(22, 0);
        bits(context, 0, 57, txRing() / 128);
        bits(context, 135, 13, kRing);
        std::copy(context.begin(), context.end(), queue.begin() + 16);
        queue[8 + 33] = 1;
        command(0x0C30, queue, 1);
        // The PF's VSI the default receive VSI of port 0: a lookup rule of recipe 5 forwarding to VSI 0.
        std::vector<std::uint8_t> rule(32, 0);
        put(rule, 4, 5, 2);
        put(rule, 8, 1u << 17, 4);
        put(rule, 14, 16, 2);
        command(0x02A0, rule, 1);
        command(0x0620, {}, 1); // MAC loopback

        std::vector<std::uint8_t> frame(payload_);
        frame[0] = 0x00, frame[1] = 0xAA, frame[5] = 0x01;
        frame[12] = 0x08;
        for (std::size_t i = 14; i < frame.size(); ++i)
            frame[i] = std::uint8_t(i);
        for (std::uint32_t i = 0; i < kRing; ++i)
            m_->physWriteBlock(txBuffer(i), frame.data(), frame.size());
        // Receive queue 0: its context, its descriptors, enabled.
        std::vector<std::uint8_t> rx(32, 0);
        bits(rx, 32, 57, rxRing() / 128);
        bits(rx, 89, 13, kRing);
        bits(rx, 102, 7, kRxBufferBytes / 128);
        bits(rx, 174, 14, 9728);
        for (std::uint32_t i = 0; i < 8; ++i)
            wr(kRxContext + kRxContextStride * i,
               std::uint32_t(rx[4 * i] | rx[4 * i + 1] << 8 | rx[4 * i + 2] << 16 | rx[4 * i + 3] << 24));
        for (std::uint32_t i = 0; i < kRing; ++i)
            arm(i);
        wr(kRxTail, kRing - 1);
        wr(kRxControl, 1);
        m_->clock().advance(1'000'000);
        wr(kTxHead, 0);
        received_.resize(payload_);
    }
    ~LorvoLoopback() {
        m_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    LorvoLoopback(const LorvoLoopback&) = delete;
    LorvoLoopback& operator=(const LorvoLoopback&) = delete;

    // One batch: send 32, take 32. False when a frame did not come back whole.
    __attribute__((noinline)) bool batch() {
        for (std::uint32_t i = 0; i < kBatch; ++i) {
            const std::uint32_t slot = (tx_ + i) % kRing;
            std::uint8_t d[16] = {};
            const std::uint64_t buffer = txBuffer(slot);
            const std::uint64_t qw1 = std::uint64_t(payload_) << 34 | 0x30; // end of packet, report status
            for (int b = 0; b < 8; ++b) {
                d[b] = std::uint8_t(buffer >> (8 * b));
                d[8 + b] = std::uint8_t(qw1 >> (8 * b));
            }
            m_->physWriteBlock(txRing() + 16 * std::uint64_t(slot), d, sizeof d);
        }
        tx_ = (tx_ + kBatch) % kRing;
        wr(kTxDoorbell, tx_);
        std::uint32_t last = 0;
        for (std::uint32_t i = 0; i < kBatch; ++i) {
            const std::uint32_t slot = (rx_ + i) % kRing;
            const std::uint64_t wb = m_->physRead(rxRing() + 16 * std::uint64_t(slot) + 8, 8);
            if ((wb & 3) != 3 || (wb >> 38) != payload_)
                return false;
            m_->physReadBlock(rxBuffer(slot), received_.data(), payload_);
            arm(slot);
            last = slot;
        }
        rx_ = (rx_ + kBatch) % kRing;
        wr(kRxTail, last);
        return true;
    }

  private:
    void wr(std::uint32_t off, std::uint32_t v) { m_->physWrite(kBar0 + off, 4, v); }
    void arm(std::uint32_t slot) {
        m_->physWrite(rxRing() + 16 * std::uint64_t(slot), 8, rxBuffer(slot));
        m_->physWrite(rxRing() + 16 * std::uint64_t(slot) + 8, 8, rxBuffer(slot));
    }
    // An admin command (its buffer read by the firmware) with byte 16 = `param`; exits when refused.
    void command(std::uint16_t opcode, const std::vector<std::uint8_t>& buffer, std::uint8_t param) {
        std::vector<std::uint8_t> d(32, 0);
        std::uint16_t flags = 0x2000;
        if (!buffer.empty()) {
            flags |= 0x1400;
            m_->physWriteBlock(aqBuffer(), buffer.data(), buffer.size());
            put(d, 4, buffer.size(), 2);
            put(d, 24, aqBuffer() >> 32, 4);
            put(d, 28, aqBuffer(), 4);
        }
        put(d, 0, flags, 2);
        put(d, 2, opcode, 2);
        d[16] = param;
        const std::uint64_t slot = aqRing() + 32 * std::uint64_t(aq_);
        m_->physWriteBlock(slot, d.data(), d.size());
        aq_ = (aq_ + 1) % 8;
        wr(kAqTail, aq_);
        m_->clock().advance(1'000'000);
        const auto retval = std::uint16_t(m_->physRead(slot + 6, 2));
        if (retval != 0) {
            std::fprintf(stderr, "command 0x%04X refused with %u\n", opcode, retval);
            std::exit(1);
        }
    }

    std::uint32_t payload_;
    std::filesystem::path dir_;
    std::unique_ptr<hwasim::Machine> m_;
    std::uint32_t aq_ = 0, tx_ = 0, rx_ = 0;
    std::vector<std::uint8_t> received_;
};

void BM_LorvoModelMacLoopback(benchmark::State& state) {
    const auto frameBytes = std::uint32_t(state.range(0)); // with the 4-byte check sequence
    LorvoLoopback loop(frameBytes - 4);
    for (auto _ : state) {
        if (!loop.batch()) {
            state.SkipWithError("a frame did not come back");
            return;
        }
    }
    const double frames = double(state.iterations()) * kBatch;
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // The same rate divided by the line's: 1.0 would be a 100 Gb/s line kept full in real time.
    state.counters["of_100Gbps_line"] =
        benchmark::Counter(frames / lineRate(frameBytes), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(frameBytes) + "-byte frames, line rate " +
                   std::to_string(std::llround(lineRate(frameBytes))) + " frames/s");
}
BENCHMARK(BM_LorvoModelMacLoopback)->Arg(64)->Arg(1518);

} // namespace
