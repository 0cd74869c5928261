// The QAV transmit scheduler of the g129 class (gbe-g129 with any `chip`): credit-based shaping of the
// stream-reservation queues, strict priority between the queues and launch times carried by context
// descriptors, worked out on the virtual clock.
//
// Registers (GbeQav::registerRows, gbe_qav.cpp; 0x3004 is the DMA engine's PBS3 row, which the g129
// class only stores):
//   0x355C TXPMAX        storage (largest transmit packet / 64)
//   0x3570 QAV_CTRL      bit 0 QAV mode, bit 4 most-empty-first fetching (stored), bit 5 fetch timer,
//                        bit 8 SR launch policy (else strict priority), bit 9 launch timer, bits 31:16 stored
//   0x3574 QAV_ARB       2-bit QAV priority per queue (stored; the queue index decides)
//   0x3004 + 0x40 n      credit control of queue n < 2: bits 15:0 idle slope, bit 31 SR mode
//   0x300C + 0x40 n      high credit of queue n < 2: the most credit (in bytes) a waiting queue gathers
//   0x10014 + 0x100 n    frames sent on queue n (n < 4) since the register was last written (storage the
//                        scheduler counts up in)
//
// While QAV mode is off the DMA engine sends as before, all at once. With it on the scheduler holds the
// transmit path: the line (`qav_line_mbps`, 1000) carries one frame at a time, each taking its bytes plus
// 8 of preamble and 12 of inter-frame gap. When the line is free it picks, by queue index (0 first), the
// first enabled queue with a frame waiting that may go:
//   - with the fetch or the launch timer on, a context descriptor (word 2 & 0x20F00000 = 0x20200000) at
//     the head holds its frame until the system time (gbe_tsync.h) reaches its launch time within the
//     second: word 1 bits 29:0 in nanoseconds on the g131, bits 24:0 in units of 32 ns on the others (a
//     launch time more than half a second behind the clock counts as passed);
//   - with the SR launch policy a queue whose SR bit is set is shaped: its credit grows at the idle slope
//     while it waits, up to the high credit, and falls by the line rate less the idle slope while it
//     sends; it may start a frame only with a credit of 0 or more, and an empty queue keeps no positive
//     credit. Its share of the line is idle slope / 61034 (x 2.5 on the g131, whose slopes are counted
//     for 2.5 Gbit/s).
// The scheduler models time, not data: the frames it sends are walked, written back and counted in the
// statistics, but their bytes are not fetched, looped back or put on the wire.
// Faults (knobs): `qav_shaper_off` sends shaped queues at the full line rate; `qav_round_robin` serves
// the queues in turn instead of by priority.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

class GbeDma;

namespace reg {
constexpr std::uint32_t kTxPacketMax = 0x355C;
constexpr std::uint32_t kQavControl = 0x3570;
constexpr std::uint32_t kQavArbitration = 0x3574;
constexpr std::uint32_t kQavPacketsSent = 0x10014; // + 0x100 n
constexpr std::uint32_t QavCreditControl(unsigned n) {
    return 0x3004 + 0x40 * n;
}
constexpr std::uint32_t QavHighCredit(unsigned n) {
    return 0x300C + 0x40 * n;
}
constexpr std::uint32_t kQavModeOn = 1u << 0;
constexpr std::uint32_t kQavFetchTimer = 1u << 5;
constexpr std::uint32_t kQavSrLaunch = 1u << 8;
constexpr std::uint32_t kQavLaunchTimer = 1u << 9;
constexpr std::uint32_t kQavSrMode = 1u << 31;
constexpr Field kQavIdleSlope{0, 16};
} // namespace reg

struct QavKnobs {
    std::uint32_t lineMbps = 1000;
    bool shaperOff = false;
    bool roundRobin = false;
};

std::span<const Setting<QavKnobs>> QavSettingRows();

// What differs between the chips (the model sets it in describe()).
struct QavProfile {
    double slopeScale = 1.0;     // 2.5 on the g131
    bool launchInNs = false;     // the g131's launch field; else units of 32 ns
    unsigned queues = 4;         // queues the scheduler serves
    unsigned shapedQueues = 2;   // queues with credit registers
};

class GbeQav {
  public:
    static constexpr unsigned kMaxQueues = 4;
    static constexpr std::uint32_t kFullSlope = 61034;

    GbeQav(RegisterFile& regs, GbeDma& dma);
    ~GbeQav();
    GbeQav(const GbeQav&) = delete;
    GbeQav& operator=(const GbeQav&) = delete;
    static std::span<const Register<GbeQav>> registerRows();

    void attach(FunctionContext& ctx);
    // The registers went back to power-on values: nothing is scheduled, the credits are 0.
    void reset();
    QavProfile& profile() { return profile_; }
    QavKnobs& knobs() { return knobs_; }

    // Whether the scheduler holds the transmit path (QAV mode on).
    bool holdsTransmit() const;
    // A queue may have got work, or the transmitter or a queue was turned on.
    void kick();

    // ---- For tests --------------------------------------------------------------------------
    // Frames the scheduler sent per queue since attach or reset, and a queue's credit in bytes now.
    std::uint64_t framesSent(unsigned n) const { return n < kMaxQueues ? sent_[n] : 0; }
    double credit(unsigned n) const { return n < kMaxQueues ? credit_[n] : 0; }

  private:
    void controlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint64_t now() const { return ctx_ ? ctx_->nowNs() : 0; }
    // Bytes per nanosecond of the line and of queue n's idle slope (0 when n is not shaped).
    double lineRate() const;
    bool shaped(unsigned n) const;
    double slopeRate(unsigned n) const;
    double highCredit(unsigned n) const;
    // Brings the credits of the waiting and idle shaped queues up to `at`.
    void settleCredits(std::uint64_t at);
    // Nanoseconds until queue n's next frame may launch (0: now).
    std::uint64_t launchWait(unsigned n);
    void decide();
    void wakeAt(std::uint64_t at);

    RegisterFile& regs_;
    GbeDma& dma_;
    FunctionContext* ctx_ = nullptr;
    QavProfile profile_;
    QavKnobs knobs_;
    std::optional<VirtualClock::EventId> event_;
    std::uint64_t eventAt_ = 0;
    std::uint64_t busyUntil_ = 0;
    std::uint64_t settledAt_ = 0;
    double credit_[kMaxQueues] = {};
    bool waiting_[kMaxQueues] = {}; // had a frame waiting when the credits were last settled
    std::uint64_t sent_[kMaxQueues] = {};
    unsigned nextTurn_ = 0; // round-robin fault: the queue asked first
    bool deciding_ = false;
};

} // namespace hwasim::gbe
