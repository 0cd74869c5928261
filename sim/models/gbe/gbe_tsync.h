// The gigabit MAC's IEEE 1588 clock: a system time that runs on the virtual clock, its frequency and
// offset adjustment, a target time that drives the clock-output pin, and the time stamps of one sent
// and one received PTP frame. Its rows (GbeTsync::registerRows, gbe_tsync.cpp) join the MAC's register
// file; the DMA engine (gbe_dma.h) calls it for each frame that leaves the port and each frame that
// passes the receive filters. On a model without the clock (`TsyncClock::None`) the registers only
// hold what is written (read-only bits stay 0) and nothing moves.
//
// The system time is not ticked by events: it is worked out from the virtual clock whenever it is
// looked at, from the last point where its rate or value changed. Its rate is the profile's:
//   Increment      0xB608 bits 23:0 are added to the time every bits 31:24 ticks of the 16 ns clock
//                  (no increment, or a period of 0, stops the time)
//   Adjusted       1 per nanosecond, corrected by 0xB608 read as sign and magnitude (bit 31 the sign,
//                  bits 30:0 the magnitude in units of 2^-35)
//   AdjustedShort  as Adjusted; with `tsync_seconds_format` the registers hold the time as seconds (high
//                  word) and nanoseconds within the second (low word, below 10^9), as do the target and
//                  the stamps
// Registers:
//   0x003C CLOCK_OUTPUT      bit 8: the clock output follows the target time
//   0xB600 0xB604 SYSTIME    low and high word. A read of the low word (or of 0xB6F8) takes the time and
//                            holds its high word for the next read of 0xB604; writing the low word and
//                            then the high word sets the time
//   0xB608 TIME_INCREMENT    the rate, as above
//   0xB60C 0xB610 TIME_ADJUST  a step of the time: Increment and Adjusted take |step| bits 62:0 from the
//                            low word and bits 30:0 of the high word, the sign from its bit 31, when the
//                            high word is written; AdjustedShort takes bits 29:0 and the sign bit 31 of
//                            the low word when it is written (the high word is storage)
//   0xB614 TSYNCTXCTL        bit 4 enable, bit 0 (read only) a transmit stamp is latched
//   0xB618 0xB61C TX_STAMP   the latched transmit stamp; reading the high word releases it
//   0xB620 TSYNCRXCTL        bit 4 enable, bit 0 (read only) a receive stamp is latched
//   0xB624 0xB628 RX_STAMP   the latched receive stamp; reading the high word releases it
//   0xB630 RX_ATTRIBUTES     bits 31:16 the sequence id of the stamped frame: PTP header byte 30 in
//                            bits 23:16 and byte 31 in bits 31:24, the field as the frame carries it
//                            (the diagnostics put it on the wire in host order, low byte first)
//   0xB634 PTP_FRAME_TYPE    bits 15:0 the EtherType of PTP frames, where the profile has no
//                            EtherType filters (the other bits are stored, not used)
//   0xB640 TARGET_CONTROL    bit 0 the target time is armed; bit 31 holds the target off while the
//                            time is being written
//   0xB644 0xB648 TARGET     the target time. When the time reaches an armed target, bit 0 clears and,
//                            with CLOCK_OUTPUT bit 8, the pin level (CTRL bit 18) toggles
//   0xB6F8 SYSTIME_FRACTION  reads the time's fraction of a unit in 2^-32 (Adjusted: of a nanosecond)
//                            and takes the time as a read of the low word does
// Time stamps: a frame sent from an extended or advanced data descriptor that asks for one (the
// profile's descriptor bit) is stamped when TSYNCTXCTL bit 4 is set; a frame received whose EtherType
// (behind one VLAN tag too) is a PTP EtherType and whose message type (PTP header byte 0 bits 3:0) is an
// event message's (below 8: Sync, Delay_Req ...) is stamped when TSYNCRXCTL bit 4 is set. A latched stamp
// holds until software reads its high word; frames meanwhile are not stamped. The receive write-back
// of the stamped frame carries status bit 16 (extended and advanced formats).
// PTP EtherTypes: with the profile's EtherType filters, those of the filters 0x5CB0 + 4 n (n < 8) that
// have bits 31 (on) and 30 (time stamp) set; without, PTP_FRAME_TYPE bits 15:0. 0x5F50 (written with
// the filter) is stored, not used.
// Faults (DmaKnobs, gbe_dma.h; keys `tsync_tx_stamp_lost`, `tsync_rx_sequence_fault`): a frame that asks
// for a transmit stamp goes out without one latching; the receive stamp latches a sequence id one above
// the frame's.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "hwasim/model.h"
#include "hwasim/regfile.h"

namespace hwasim::gbe {

struct TxFrame;
struct RxWriteback;
struct DmaKnobs;

namespace reg {
constexpr std::uint32_t kClockOutput = 0x003C;
constexpr std::uint32_t kSystimeLow = 0xB600;
constexpr std::uint32_t kSystimeHigh = 0xB604;
constexpr std::uint32_t kTimeIncrement = 0xB608;
constexpr std::uint32_t kTimeAdjustLow = 0xB60C;
constexpr std::uint32_t kTimeAdjustHigh = 0xB610;
constexpr std::uint32_t kTsyncTxCtl = 0xB614;
constexpr std::uint32_t kTxStampLow = 0xB618;
constexpr std::uint32_t kTxStampHigh = 0xB61C;
constexpr std::uint32_t kTsyncRxCtl = 0xB620;
constexpr std::uint32_t kRxStampLow = 0xB624;
constexpr std::uint32_t kRxStampHigh = 0xB628;
constexpr std::uint32_t kRxAttributes = 0xB630;
constexpr std::uint32_t kPtpFrameType = 0xB634;
constexpr std::uint32_t kTargetControl = 0xB640;
constexpr std::uint32_t kTargetLow = 0xB644;
constexpr std::uint32_t kTargetHigh = 0xB648;
constexpr std::uint32_t kSystimeFraction = 0xB6F8;

constexpr std::uint32_t kClockOutputOn = 1u << 8;
constexpr std::uint32_t kStampEnable = 1u << 4;
constexpr std::uint32_t kStampLatched = 1u << 0;
constexpr std::uint32_t kTargetArmed = 1u << 0;
constexpr std::uint32_t kTargetHold = 1u << 31;
constexpr std::uint32_t kCtrlClockPin = 1u << 18;
constexpr std::uint32_t kRxTimeStamped = 1u << 16; // receive write-back status
} // namespace reg

enum class TsyncClock : std::uint8_t { None, Increment, Adjusted, AdjustedShort };

// What a model's clock is like (each model sets it in describe()).
struct TsyncProfile {
    TsyncClock clock = TsyncClock::None;
    bool etherTypeFilters = false; // PTP frames by the EtherType filters, not PTP_FRAME_TYPE
    unsigned requestWord = 3;      // the data descriptor's word and bit that ask for a transmit stamp
    unsigned requestBit = 4;
};

class GbeTsync {
  public:
    GbeTsync(RegisterFile& regs, const DmaKnobs& knobs) : regs_(regs), knobs_(knobs) {}
    GbeTsync(const GbeTsync&) = delete;
    GbeTsync& operator=(const GbeTsync&) = delete;
    ~GbeTsync();
    static std::span<const Register<GbeTsync>> registerRows();

    void attach(FunctionContext& ctx);
    // After the register file went back to power-on values: the time starts again at 0.
    void reset();
    TsyncProfile& profile() { return profile_; }

    // A frame leaves the port (one call per frame on the wire).
    void frameSent(std::span<const std::uint8_t> frame, const TxFrame& meta);
    // A frame passed the receive filters: the stamp is latched and the write-back says so.
    void frameReceived(std::span<const std::uint8_t> frame, RxWriteback& wb);

    // ---- For tests --------------------------------------------------------------------------
    // The system time now, without the side effects of a register read.
    std::uint64_t systemTime();
    // A time as the SYSTIME, TARGET and stamp registers hold it (high word, low word), and back.
    std::uint64_t toRegister(std::uint64_t t) const;
    bool secondsFormat() const;
    std::uint64_t fromRegister(std::uint64_t r) const;

  private:
    bool live() const { return profile_.clock != TsyncClock::None; }
    std::uint64_t now() const { return ctx_ ? ctx_->nowNs() : 0; }
    // Brings the time up to the virtual clock at the rate `increment` gives.
    void advance(std::uint32_t increment);
    void advance();
    void step(std::uint64_t magnitude, bool negative);
    // Arms the one event that fires an armed target (or fires it now when it is due).
    void reschedule();
    void fireIfDue();

    std::uint32_t systimeLowRead(RegisterAccess& a);
    std::uint32_t systimeHighRead(RegisterAccess& a);
    std::uint32_t fractionRead(RegisterAccess& a);
    void systimeLowWritten(RegisterAccess& a, std::uint32_t old);
    void systimeHighWritten(RegisterAccess& a, std::uint32_t old);
    void incrementWritten(RegisterAccess& a, std::uint32_t old);
    void adjustLowWritten(RegisterAccess& a, std::uint32_t old);
    void adjustHighWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t txStampHighRead(RegisterAccess& a);
    std::uint32_t rxStampHighRead(RegisterAccess& a);
    void targetWritten(RegisterAccess& a, std::uint32_t old);

    RegisterFile& regs_;
    const DmaKnobs& knobs_; // the fault knobs
    FunctionContext* ctx_ = nullptr;
    TsyncProfile profile_;
    std::uint64_t baseNs_ = 0;              // the virtual time the system time was last brought up to
    std::uint64_t time_ = 0;                // the system time then ...
    std::uint32_t fraction_ = 0;            // ... and its fraction of a unit, in 2^-32 (Adjusted clocks)
    std::uint32_t ticks_ = 0;               // 16 ns ticks since the last increment (Increment clock)
    std::optional<std::uint32_t> heldHigh_; // SYSTIME high word taken by the low word's read
    std::uint32_t pendingLow_ = 0;          // SYSTIME low word written, waiting for the high word
    std::optional<VirtualClock::EventId> targetEvent_;
};

} // namespace hwasim::gbe
