/*
 * Sends batches of frames through a simulated network controller in loopback and times them for
 * the benchmarks. ModelLoopback drives the device model directly: fillRings lays out buffers and
 * descriptors in machine memory, the caller programs the registers, and batch then moves one batch
 * per call. RunLoopback repeats such a batch function and turns the count into rates. LibraryHost
 * instead brings up the simulated host and driver for the library. Both give their machine a
 * ScratchDir to work in.
 */
#include "loopback_common.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "hwahost/host.h"
#include "hwahost/sim.h"
#include "hwaioctllib.h"
#include "hwasim/machine.h"

namespace kbench {

// Whatever an earlier run left under this name is deleted first, so two holders of one name must
// not be alive together.
ScratchDir::ScratchDir(const std::string& name) : path_(std::filesystem::temp_directory_path() / name) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // The error_code form reports a failed removal without throwing, since an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Needs at least 6 bytes, or 14 with an EtherType. With etherType 0 the counting pattern starts
// right after the destination and also fills the source and type fields, so bytes 12 and 13 read
// as type 0x0C0D.
std::vector<std::uint8_t> LoopbackFrame(std::uint32_t bytes, std::span<const std::uint8_t, 6> destination,
                                        std::uint16_t etherType) {
    std::vector<std::uint8_t> frame(bytes, 0);
    std::copy(destination.begin(), destination.end(), frame.begin());
    std::size_t payload = 6;
    if (etherType != 0) {
        frame[12] = std::uint8_t(etherType >> 8);
        frame[13] = std::uint8_t(etherType);
        payload = 14;
    }
    for (std::size_t i = payload; i < frame.size(); ++i)
        frame[i] = std::uint8_t(i);
    return frame;
}

// At 1e9 bits per second a 64-byte frame takes (64 + 20) * 8 = 672 bits, which gives about
// 1,488,095 frames per second.
double LineRate(const Line& line, std::uint32_t frameBytes) {
    return line.bitsPerSecond / (double(frameBytes + 20) * 8);
}

namespace {

// CPU time of the whole process, every thread of it.
double CpuSeconds() {
    return double(std::clock()) / CLOCKS_PER_SEC;
}

} // namespace

void RunLoopback(benchmark::State& state, std::uint32_t frameBytes, const Line& line,
                 const std::function<bool()>& batch) {
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    for (auto _ : state) {
        if (!batch()) {
            state.SkipWithError("a frame did not come back");
            return;
        }
    }
    // A very short run can measure zero CPU time; the counters below then report 0 instead of
    // dividing by it.
    const double cpu = CpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double frames = double(state.iterations()) * kLoopbackBatch;
    const double rate = LineRate(line, frameBytes);
    const std::string share = line.counter;
    // Google Benchmark's own rates are per CPU second of the thread; these are computed here, so that the
    // two bases stand side by side under names that say which is which.
    state.counters["frames_per_cpu_s"] = cpu > 0 ? frames / cpu : 0;
    state.counters["frames_per_wall_s"] = wall > 0 ? frames / wall : 0;
    state.counters[share + "_per_cpu_s"] = cpu > 0 ? frames / cpu / rate : 0;
    state.counters[share + "_per_wall_s"] = wall > 0 ? frames / wall / rate : 0;
    state.SetLabel(std::to_string(frameBytes) + "-byte frames, line rate " +
                   std::to_string(std::llround(rate)) + " frames/s");
}

// The rings lie 0x1000 bytes apart, room for 256 descriptors each, and the transmit buffers must
// fit in the 0x30000 bytes before the receive buffers. The command, done and length fields all
// refer to a descriptor's second quadword.
RingLayout LegacyRings(std::uint64_t bar0, std::uint64_t mem, std::uint32_t txTail, std::uint32_t rxTail) {
    return {.bar0 = bar0,
            .txRing = mem,
            .rxRing = mem + 0x1000,
            .txBuffers = mem + 0x10000,
            .rxBuffers = mem + 0x40000,
            .txTail = txTail,
            .rxTail = rxTail,
            .txCommand = 1u << 24 | 1u << 25 | 1u << 27, // end, CRC, report
            .txLengthShift = 0,
            .rxDone = 1ull << 32,
            .rxLengthShift = 0,
            .rxLengthMask = 0xFFFF,
            .rxHeaderBuffer = false};
}

ModelLoopback::ModelLoopback(const std::string& toml, const std::string& scratch, const RingLayout& layout,
                             std::uint32_t payload)
    : dir_(scratch), layout_(layout), payload_(payload), received_(payload) {
    hwasim::RegisterBuiltinModels();
    std::string error;
    machine_ = hwasim::Machine::LoadText(toml, dir_.path().string(), hwasim::HostSchema{}, &error);
    // Exiting here runs no destructor for dir_, so the directory stays until the next ScratchDir
    // of that name clears it.
    if (!machine_) {
        std::fprintf(stderr, "machine: %s\n", error.c_str());
        std::exit(1);
    }
}

ModelLoopback::~ModelLoopback() = default;

std::uint32_t ModelLoopback::rd(std::uint32_t offset) {
    return std::uint32_t(machine_->physRead(layout_.bar0 + offset, 4));
}

// The low register holds the first four bytes, least significant first: 0x33221100 and 0x80005544
// give 00:11:22:33:44:55. The upper half of the second register is dropped.
std::array<std::uint8_t, 6> ModelLoopback::station(std::uint32_t low) {
    const std::uint32_t ral = rd(low), rah = rd(low + 4);
    return {std::uint8_t(ral),       std::uint8_t(ral >> 8), std::uint8_t(ral >> 16),
            std::uint8_t(ral >> 24), std::uint8_t(rah),      std::uint8_t(rah >> 8)};
}

void ModelLoopback::wr(std::uint32_t offset, std::uint32_t value) {
    machine_->physWrite(layout_.bar0 + offset, 4, value);
}

namespace {

// A 16-byte descriptor of two little-endian quadwords, at `d`.
void PutDescriptor(std::uint8_t* d, std::uint64_t qw0, std::uint64_t qw1) {
    for (int b = 0; b < 8; ++b) {
        d[b] = std::uint8_t(qw0 >> (8 * b));
        d[8 + b] = std::uint8_t(qw1 >> (8 * b));
    }
}

std::uint64_t GetQuadword(const std::uint8_t* q) {
    std::uint64_t v = 0;
    for (int b = 0; b < 8; ++b)
        v |= std::uint64_t(q[b]) << (8 * b);
    return v;
}

} // namespace

// Changes only the caller's copy, which must still be written to the ring. Without a header buffer
// the zero quadword also wipes the done bit, so an old write-back cannot pass for a new frame.
void ModelLoopback::arm(std::uint32_t slot, std::uint8_t* descriptor) const {
    const std::uint64_t buffer = rxBuffer(slot);
    PutDescriptor(descriptor, buffer, layout_.rxHeaderBuffer ? buffer : 0);
}

// The frame must be payload_ bytes long, because batch sends that length and expects it back.
void ModelLoopback::fillRings(std::span<const std::uint8_t> frame) {
    for (std::uint32_t i = 0; i < kLoopbackRing; ++i)
        machine_->physWriteBlock(txBuffer(i), frame.data(), frame.size());
    machine_->physFill(txRing(), 0, kLoopbackRing * 16);
    std::uint8_t ring[kLoopbackRing * 16];
    for (std::uint32_t i = 0; i < kLoopbackRing; ++i)
        arm(i, ring + 16 * i);
    machine_->physWriteBlock(rxRing(), ring, sizeof ring);
}

// A batch never wraps a ring (the ring holds two), so its descriptors are one block of ring memory, which
// goes in one access each way, as a driver's stores and loads to its mapped ring would.
static_assert(kLoopbackRing % kLoopbackBatch == 0);

__attribute__((noinline)) bool ModelLoopback::batch() {
    const std::uint64_t command = layout_.txCommand | std::uint64_t(payload_) << layout_.txLengthShift;
    std::uint8_t ring[kLoopbackBatch * 16];
    for (std::uint32_t i = 0; i < kLoopbackBatch; ++i)
        PutDescriptor(ring + 16 * i, txBuffer(tx_ + i), command);
    machine_->physWriteBlock(txRing() + 16 * std::uint64_t(tx_), ring, sizeof ring);
    tx_ = (tx_ + kLoopbackBatch) % kLoopbackRing;
    // The descriptors must be in memory before this write hands them over. The tail is one past
    // the last of them, and the receive ring is read next without waiting, so the model has to
    // deliver the frames within this call.
    wr(layout_.txTail, tx_);
    machine_->physReadBlock(rxRing() + 16 * std::uint64_t(rx_), ring, sizeof ring);
    for (std::uint32_t i = 0; i < kLoopbackBatch; ++i) {
        const std::uint32_t slot = rx_ + i;
        const std::uint64_t wb = GetQuadword(ring + 16 * i + 8);
        // A missing or wrong-sized frame stops here with tx_ already advanced but rx_ and the
        // receive tail unchanged, so the rings are out of step for another batch.
        if ((wb & layout_.rxDone) != layout_.rxDone ||
            ((wb >> layout_.rxLengthShift) & layout_.rxLengthMask) != payload_)
            return false;
        machine_->physReadBlock(rxBuffer(slot), received_.data(), payload_);
        // Arming overwrites the write-back in the local block, so it comes after the check.
        arm(slot, ring + 16 * i);
    }
    machine_->physWriteBlock(rxRing() + 16 * std::uint64_t(rx_), ring, sizeof ring);
    // The receive tail names the last re-armed slot, not the next one to read: with 64 slots it
    // goes 31, 63, 31. A tail equal to the device's head would mean an empty ring.
    const std::uint32_t last = rx_ + kLoopbackBatch - 1;
    rx_ = (rx_ + kLoopbackBatch) % kLoopbackRing;
    wr(layout_.rxTail, last);
    return true;
}

// ok_ is set only after every step has succeeded; an early return leaves the reason in error_.
LibraryHost::LibraryHost(const std::string& toml, const std::string& scratch)
    : dir_(scratch), driver_(hwahost::kInvalid) {
    if (!hwahost::sim::LoadMachineText(toml, dir_.path().string(), &error_))
        return;
    hwahost::sim::StartDriverServiceForTests();
    driver_ = hwahost::dev::OpenDevice("\\\\.\\HWA");
    if (driver_ == hwahost::kInvalid) {
        error_ = "cannot open the simulated driver";
        return;
    }
    _HwaSetKzDriverHandle(driver_);
    ok_ = true;
}

LibraryHost::~LibraryHost() {
    // The library lets go of the handle before it is closed, and the host is reset last, even
    // after a failed start.
    _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
    if (driver_ != hwahost::kInvalid)
        hwahost::CloseHandle(driver_);
    hwahost::sim::ResetHost();
}

// Only ones are written, so the field must start out zero. Value 5 at low 6, width 4 sets bits 6
// and 8: 0x40 in byte 0 and 0x01 in byte 1.
void SetBits(std::vector<std::uint8_t>& image, unsigned low, unsigned width, std::uint64_t value) {
    for (unsigned i = 0; i < width; ++i)
        if ((value >> i) & 1)
            image[(low + i) / 8] = std::uint8_t(image[(low + i) / 8] | 1u << ((low + i) % 8));
}

} // namespace kbench
