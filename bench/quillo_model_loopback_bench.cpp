// Frames through the simulated 40-gigabit controller's data path alone in MAC loopback: the LAN cache
// backed by one direct segment, transmit queue 0 and receive queue 0 (16-byte descriptors) put in it and
// brought up, batches of 32 frames (32 descriptors and one tail write to send, 32 write-backs checked,
// frames copied out and descriptors re-armed with one tail write), 64-byte and 1518-byte frames (with the
// check sequence). It drives the device model through the simulated machine and its memory, without the
// library, so it shows what the model itself costs. Reported: frames per second of real time, and that
// rate as a share of what a 40 Gb/s line carries (59,523,810 frames/s at 64 bytes, 3,250,975 at 1518).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hwasim/machine.h"

namespace {

constexpr std::uint64_t kBar0 = 0xF0000000;
constexpr std::uint64_t kMem = 0x50000000;   // rings and buffers, in machine RAM
constexpr std::uint64_t kCache = 0x60000000; // the LAN cache's direct segment (2 MiB)
constexpr std::uint32_t kRing = 64;
constexpr std::uint32_t kBatch = 32;

// The registers of the LAN cache and of queue 0.
constexpr std::uint32_t kSdCommand = 0xC0000, kSdDataLow = 0xC0100, kSdDataHigh = 0xC0200;
constexpr std::uint32_t kTxCount = 0xC6300, kRxBase = 0xC6400, kRxCount = 0xC6500;
constexpr std::uint32_t kTxEnable = 0x100000, kRxEnable = 0x120000;
constexpr std::uint32_t kTxTail = 0x108000, kRxTail = 0x128000;
constexpr std::uint32_t kMacLoopback = 0x1E2000;
constexpr std::uint64_t kRxContextAt = kCache + 16 * 512; // receive base 16 (512-byte units)

std::uint64_t txRing() {
    return kMem;
}
std::uint64_t rxRing() {
    return kMem + 0x1000;
}
std::uint64_t txBuffer(std::uint32_t i) {
    return kMem + 0x10000 + 0x800 * std::uint64_t(i);
}
std::uint64_t rxBuffer(std::uint32_t i) {
    return kMem + 0x40000 + 0x800 * std::uint64_t(i);
}

double lineRate(std::uint32_t frameBytes) {
    return 4e10 / (double(frameBytes + 20) * 8);
}

// Sets `width` bits from bit `lsb` of a context.
void Bits(std::vector<std::uint8_t>& c, unsigned lsb, unsigned width, std::uint64_t v) {
    for (unsigned i = 0; i < width; ++i)
        if ((v >> i) & 1)
            c[(lsb + i) / 8] = std::uint8_t(c[(lsb + i) / 8] | 1u << ((lsb + i) % 8));
}

class QuilloLoopback {
  public:
    explicit QuilloLoopback(std::uint32_t payload) : payload_(payload) {
        dir_ = std::filesystem::temp_directory_path() / "kestrup-quillo-loopback-bench";
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        hwasim::RegisterBuiltinModels();
        std::string error;
        m_ = hwasim::Machine::LoadText("[[pci]]\naddress = \"03:00.0\"\nmodel = \"quillo\"\n"
                                       "bar0 = { kind = \"mem64\", size = \"8M\", base = 0xF0000000 }\n",
                                       dir_.string(), hwasim::HostSchema{}, &error);
        if (!m_) {
            std::fprintf(stderr, "machine: %s\n", error.c_str());
            std::exit(1);
        }
        // Frames to the port's LAN address (the model's default `mac`), which its main VSI takes.
        std::vector<std::uint8_t> frame(payload_);
        const std::uint8_t station[6] = {0x00, 0xAA, 0x00, 0xC9, 0x40, 0x01};
        std::copy(std::begin(station), std::end(station), frame.begin());
        frame[12] = 0x88;
        frame[13] = 0xB5;
        for (std::size_t i = 14; i < frame.size(); ++i)
            frame[i] = std::uint8_t(i);
        for (std::uint32_t i = 0; i < kRing; ++i)
            m_->physWriteBlock(txBuffer(i), frame.data(), frame.size());
        m_->physFill(txRing(), 0, kRing * 16);
        for (std::uint32_t i = 0; i < kRing; ++i) {
            m_->physWrite(rxRing() + 16 * i, 8, rxBuffer(i));
            m_->physWrite(rxRing() + 16 * i + 8, 8, 0);
        }
        m_->configWrite(hwasim::Bdf{0, 3, 0, 0}, 0x04, 2, 0x0006);
        wr(kSdDataHigh, std::uint32_t(kCache >> 32));
        wr(kSdDataLow, std::uint32_t(kCache) | 0x800 | 2 | 1);
        wr(kSdCommand, 0x80000000);
        wr(kTxCount, 64);
        wr(kRxBase, 16);
        wr(kRxCount, 64);
        std::vector<std::uint8_t> tx(128, 0), rx(32, 0);
        Bits(tx, 32, 57, txRing() / 128);
        Bits(tx, 161, 13, kRing);
        Bits(rx, 32, 57, rxRing() / 128);
        Bits(rx, 89, 13, kRing);
        Bits(rx, 102, 7, 2048 / 128);
        Bits(rx, 174, 14, 9728);
        m_->physWriteBlock(kCache, tx.data(), tx.size());
        m_->physWriteBlock(kRxContextAt, rx.data(), rx.size());
        wr(kRxTail, kRing - 1);
        wr(kTxEnable, 1);
        wr(kRxEnable, 1);
        m_->clock().advance(100000);
        wr(kMacLoopback, 1u << 15);
        received_.resize(payload_);
    }
    ~QuilloLoopback() {
        m_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // One batch: send 32, take 32. False when a frame did not come back whole.
    __attribute__((noinline)) bool batch() {
        for (std::uint32_t i = 0; i < kBatch; ++i) {
            const std::uint32_t slot = (tx_ + i) % kRing;
            const std::uint64_t q1 = 0x70 | std::uint64_t(payload_) << 34; // end, report, check sequence
            m_->physWrite(txRing() + 16 * std::uint64_t(slot), 8, txBuffer(slot));
            m_->physWrite(txRing() + 16 * std::uint64_t(slot) + 8, 8, q1);
        }
        tx_ = (tx_ + kBatch) % kRing;
        wr(kTxTail, tx_);
        std::uint32_t last = 0;
        for (std::uint32_t i = 0; i < kBatch; ++i) {
            const std::uint32_t slot = (rx_ + i) % kRing;
            const std::uint64_t at = rxRing() + 16 * std::uint64_t(slot);
            const std::uint64_t wb = m_->physRead(at + 8, 8);
            if (!(wb & 1) || (wb >> 38) != payload_)
                return false;
            m_->physReadBlock(rxBuffer(slot), received_.data(), payload_);
            m_->physWrite(at, 8, rxBuffer(slot));
            m_->physWrite(at + 8, 8, 0);
            last = slot;
        }
        rx_ = (rx_ + kBatch) % kRing;
        wr(kRxTail, last);
        return true;
    }

  private:
    void wr(std::uint32_t off, std::uint32_t v) { m_->physWrite(kBar0 + off, 4, v); }

    std::uint32_t payload_;
    std::filesystem::path dir_;
    std::unique_ptr<hwasim::Machine> m_;
    std::uint32_t tx_ = 0, rx_ = 0;
    std::vector<std::uint8_t> received_;
};

void BM_QuilloModelMacLoopback(benchmark::State& state) {
    const auto frameBytes = std::uint32_t(state.range(0)); // with the 4-byte check sequence
    QuilloLoopback loop(frameBytes - 4);
    for (auto _ : state) {
        if (!loop.batch()) {
            state.SkipWithError("a frame did not come back");
            return;
        }
    }
    const double frames = double(state.iterations()) * kBatch;
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // The same rate divided by the line's: 1.0 would be a 40 Gb/s line kept full in real time.
    state.counters["of_40Gbps_line"] =
        benchmark::Counter(frames / lineRate(frameBytes), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(frameBytes) + "-byte frames, line rate " +
                   std::to_string(std::llround(lineRate(frameBytes))) + " frames/s");
}
BENCHMARK(BM_QuilloModelMacLoopback)->Arg(64)->Arg(1518);

} // namespace
