// Frames through the simulated gigabit controller in MAC loopback: one transmit and one receive queue,
// batches of 32 frames (32 descriptors and one tail write to send, 32 write-backs checked, frames
// copied out and descriptors re-armed with one tail write), 64-byte and 1518-byte frames (with the
// check sequence). It drives the device model through the simulated machine and its memory, as the
// library's rings do. Reported: frames per second of real time, and that rate as a share of what a
// 1 Gb/s line carries (1,488,095 frames/s at 64 bytes, 81,274 at 1518: each frame also takes 20 bytes
// of preamble and gap).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hwasim/machine.h"

namespace {

constexpr std::uint64_t kBar0 = 0xF7C00000;
constexpr std::uint64_t kMem = 0x40000000; // rings and buffers, in machine RAM
constexpr std::uint32_t kRing = 64;
constexpr std::uint32_t kBatch = 32;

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
    return 1e9 / (double(frameBytes + 20) * 8);
}

class Loopback {
  public:
    explicit Loopback(std::uint32_t payload) : payload_(payload) {
        dir_ = std::filesystem::temp_directory_path() / "kestrup-loopback-bench";
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        hwasim::RegisterBuiltinModels();
        std::string error;
        m_ = hwasim::Machine::LoadText("[[pci]]\naddress = \"02:00.0\"\nmodel = \"gbe-eeprom\"\n"
                                       "bar0 = { kind = \"mem32\", size = \"128K\", base = 0xF7C00000 }\n",
                                       dir_.string(), hwasim::HostSchema{}, &error);
        if (!m_) {
            std::fprintf(stderr, "machine: %s\n", error.c_str());
            std::exit(1);
        }
        // Frames to the station address the model loads from its NVM (RAL0/RAH0).
        const std::uint32_t ral = rd(0x5400), rah = rd(0x5404);
        std::vector<std::uint8_t> frame(payload_);
        for (int i = 0; i < 4; ++i)
            frame[std::size_t(i)] = std::uint8_t(ral >> (8 * i));
        frame[4] = std::uint8_t(rah);
        frame[5] = std::uint8_t(rah >> 8);
        for (std::size_t i = 6; i < frame.size(); ++i)
            frame[i] = std::uint8_t(i);
        for (std::uint32_t i = 0; i < kRing; ++i)
            m_->physWriteBlock(txBuffer(i), frame.data(), frame.size());
        m_->physFill(txRing(), 0, kRing * 16);
        for (std::uint32_t i = 0; i < kRing; ++i) {
            m_->physWrite(rxRing() + 16 * i, 8, rxBuffer(i));
            m_->physWrite(rxRing() + 16 * i + 8, 8, 0);
        }
        wr(0x3800, std::uint32_t(txRing()));
        wr(0x3804, 0);
        wr(0x3808, kRing * 16);
        wr(0x2800, std::uint32_t(rxRing()));
        wr(0x2804, 0);
        wr(0x2808, kRing * 16);
        wr(0x2818, kRing - 1);
        wr(0x0100, 1u << 1 | 1u << 6 | 1u << 26); // receiver on, MAC loopback, strip the CRC; 2 KB buffers
        wr(0x0400, 1u << 1);
        received_.resize(payload_);
    }
    ~Loopback() {
        m_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // One batch: send 32, take 32. False when a frame did not come back whole.
    __attribute__((noinline)) bool batch() {
        for (std::uint32_t i = 0; i < kBatch; ++i) {
            const std::uint32_t slot = (tx_ + i) % kRing;
            std::uint8_t d[16] = {};
            const std::uint64_t buffer = txBuffer(slot);
            for (int b = 0; b < 8; ++b)
                d[b] = std::uint8_t(buffer >> (8 * b));
            const std::uint32_t cmd = payload_ | 1u << 24 | 1u << 25 | 1u << 27; // end, CRC, report
            for (int b = 0; b < 4; ++b)
                d[8 + b] = std::uint8_t(cmd >> (8 * b));
            m_->physWriteBlock(txRing() + 16 * std::uint64_t(slot), d, sizeof d);
        }
        tx_ = (tx_ + kBatch) % kRing;
        wr(0x3818, tx_);
        std::uint32_t last = 0;
        for (std::uint32_t i = 0; i < kBatch; ++i) {
            const std::uint32_t slot = (rx_ + i) % kRing;
            const std::uint64_t at = rxRing() + 16 * std::uint64_t(slot);
            const std::uint64_t wb = m_->physRead(at + 8, 8);
            if (!((wb >> 32) & 1) || (wb & 0xFFFF) != payload_)
                return false;
            m_->physReadBlock(rxBuffer(slot), received_.data(), payload_);
            m_->physWrite(at + 8, 8, 0);
            last = slot;
        }
        rx_ = (rx_ + kBatch) % kRing;
        wr(0x2818, last);
        return true;
    }

  private:
    std::uint32_t rd(std::uint32_t off) { return std::uint32_t(m_->physRead(kBar0 + off, 4)); }
    void wr(std::uint32_t off, std::uint32_t v) { m_->physWrite(kBar0 + off, 4, v); }

    std::uint32_t payload_;
    std::filesystem::path dir_;
    std::unique_ptr<hwasim::Machine> m_;
    std::uint32_t tx_ = 0, rx_ = 0;
    std::vector<std::uint8_t> received_;
};

void BM_MacLoopback(benchmark::State& state) {
    const auto frameBytes = std::uint32_t(state.range(0)); // with the 4-byte check sequence
    Loopback loop(frameBytes - 4);
    for (auto _ : state) {
        if (!loop.batch()) {
            state.SkipWithError("a frame did not come back");
            return;
        }
    }
    const double frames = double(state.iterations()) * kBatch;
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // The same rate divided by the line's: 1.0 would be a 1 Gb/s line kept full in real time.
    state.counters["of_1Gbps_line"] =
        benchmark::Counter(frames / lineRate(frameBytes), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(frameBytes) + "-byte frames, line rate " +
                   std::to_string(std::uint64_t(lineRate(frameBytes))) + " frames/s");
}
BENCHMARK(BM_MacLoopback)->Arg(64)->Arg(1518);

} // namespace
