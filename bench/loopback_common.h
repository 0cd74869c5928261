// What the MAC loopback benchmarks share: the scratch folder a machine lives in, the test frame, the
// loop of batches with its report, and (for the benchmarks that drive a device model without the library)
// one transmit and one receive ring of 16-byte descriptors in machine RAM with the batch that runs them.
//
// A benchmark keeps its own set-up (which registers bring its queues up) and says in a few numbers how its
// descriptors look; the rest is here:
//
//     kbench::ModelLoopback loop(toml, "kestrup-x-loopback-bench", layout, payload);
//     ... registers and contexts through loop.wr() / loop.machine() ...
//     kbench::RunLoopback(state, frameBytes, kbench::LineOf(1e10, "of_10Gbps_line"), [&] { return
//     loop.batch(); });
//
// A benchmark through the library uses `LibraryHost` (the host and the driver), `LoopbackFrame` and
// `RunLoopback`.
#pragma once
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace hwasim {
class Machine;
}

namespace kbench {

constexpr std::uint32_t kLoopbackBatch = 32; // frames a batch sends and takes back
constexpr std::uint32_t kLoopbackRing = 64;  // descriptors a ring
constexpr std::uint32_t kCheckSequenceBytes = 4;

// A folder under the temporary directory for a machine's files: emptied when made, removed at the end.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& name);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A frame of `bytes` (without the check sequence) to `destination`. With an `etherType` (not 0) the
// source address is zero, the type stands at bytes 12-13 and the payload from byte 14 on; without one the
// payload starts at byte 6. Each payload byte is its own offset (mod 256).
std::vector<std::uint8_t> LoopbackFrame(std::uint32_t bytes, std::span<const std::uint8_t, 6> destination,
                                        std::uint16_t etherType);

// The line a benchmark measures itself against: its bits per second and the counter's name.
struct Line {
    double bitsPerSecond;
    const char* counter; // e.g. "of_10Gbps_line"
};
// Frames per second the line carries at `frameBytes` (check sequence included): each frame also takes 20
// bytes of preamble and gap.
double LineRate(const Line& line, std::uint32_t frameBytes);

// The benchmark's loop: one batch of kLoopbackBatch frames an iteration, until done or a batch fails
// ("a frame did not come back"). Then the counters, each rate twice: per CPU second the process spent in
// the loop (frames_per_cpu_s, and that rate divided by the line's as `line.counter`_per_cpu_s) and per
// second of wall-clock time (frames_per_wall_s, `line.counter`_per_wall_s: 1.0 keeps the line full in real
// time), and a label naming the frame size and the line rate.
void RunLoopback(benchmark::State& state, std::uint32_t frameBytes, const Line& line,
                 const std::function<bool()>& batch);

// How a model's 16-byte descriptors look to the batch. A transmit descriptor is the buffer's address
// and `txCommand | length << txLengthShift`. A receive write-back is complete when all of `rxDone` is
// set in quadword 1 and its length field (`rxLengthShift`, `rxLengthMask`) is the frame's; a slot is
// armed again with its buffer's address and quadword 1 of 0 (or the buffer's address again where the
// model takes quadword 1 as the header buffer).
struct RingLayout {
    std::uint64_t bar0;
    std::uint64_t txRing, rxRing;       // kLoopbackRing descriptors each
    std::uint64_t txBuffers, rxBuffers; // 2 KiB a slot
    std::uint32_t txTail, rxTail;       // the tail registers (BAR 0 offsets)
    std::uint64_t txCommand;
    unsigned txLengthShift;
    std::uint64_t rxDone;
    unsigned rxLengthShift;
    std::uint64_t rxLengthMask;
    bool rxHeaderBuffer = false;
};

// The legacy descriptors of the gigabit and 10-gigabit controllers: the length in bits 15:0 of quadword 1
// with end of packet, insert CRC and report status; the write-back's length in bits 15:0 and done in bit 32.
// Rings at `mem` and `mem` + 0x1000, buffers at `mem` + 0x10000 and + 0x40000.
RingLayout LegacyRings(std::uint64_t bar0, std::uint64_t mem, std::uint32_t txTail, std::uint32_t rxTail);

// A simulated machine with one device model and its two rings, driven without the library.
class ModelLoopback {
  public:
    // Loads the machine (exits with "machine: ..." when it does not load) in a scratch folder of that
    // name; `payload` is the frame's length without the check sequence.
    ModelLoopback(const std::string& toml, const std::string& scratch, const RingLayout& layout,
                  std::uint32_t payload);
    ~ModelLoopback();
    ModelLoopback(const ModelLoopback&) = delete;
    ModelLoopback& operator=(const ModelLoopback&) = delete;

    hwasim::Machine& machine() { return *machine_; }
    std::uint32_t rd(std::uint32_t offset);
    // The station address in a receive-address pair (low word at `low`, high 16 bits at `low` + 4).
    std::array<std::uint8_t, 6> station(std::uint32_t low);
    void wr(std::uint32_t offset, std::uint32_t value);
    std::uint64_t txRing() const { return layout_.txRing; }
    std::uint64_t rxRing() const { return layout_.rxRing; }
    std::uint64_t txBuffer(std::uint32_t slot) const {
        return layout_.txBuffers + 0x800 * std::uint64_t(slot);
    }
    std::uint64_t rxBuffer(std::uint32_t slot) const {
        return layout_.rxBuffers + 0x800 * std::uint64_t(slot);
    }

    // `frame` into every transmit buffer, the transmit ring cleared, every receive slot armed.
    void fillRings(std::span<const std::uint8_t> frame);

    // One batch: kLoopbackBatch descriptors and one tail write to send, as many write-backs checked, the
    // frames copied out and their slots armed again with one tail write. False when a frame did not come
    // back whole.
    bool batch();

  private:
    // The receive descriptor of `slot`, armed with its buffer, into the 16 bytes at `descriptor`.
    void arm(std::uint32_t slot, std::uint8_t* descriptor) const;

    ScratchDir dir_;
    RingLayout layout_;
    std::uint32_t payload_;
    std::unique_ptr<hwasim::Machine> machine_;
    std::uint32_t tx_ = 0, rx_ = 0;
    std::vector<std::uint8_t> received_;
};

// The simulated host with a machine loaded from `toml` (in a scratch folder of that name) and the
// simulated driver open for the library. ok() false, with error() saying why, when it did not come up.
// Closes the driver and clears the host at the end (release the adapters before).
class LibraryHost {
  public:
    LibraryHost(const std::string& toml, const std::string& scratch);
    ~LibraryHost();
    LibraryHost(const LibraryHost&) = delete;
    LibraryHost& operator=(const LibraryHost&) = delete;
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

  private:
    ScratchDir dir_;
    std::string error_;
    bool ok_ = false;
    std::uint64_t driver_;
};

// Sets `width` bits from bit `low` of a packed image (a queue context), least significant byte first.
void SetBits(std::vector<std::uint8_t>& image, unsigned low, unsigned width, std::uint64_t value);

} // namespace kbench
