// The gigabit MAC's IEEE 1588 clock and time stamps.
#include "gbe/gbe_tsync.h"

#include <algorithm>

#include "gbe/gbe_dma.h"
#include "gbe/gbe_mac.h"
#include "gbe/gbe_steer.h"

namespace hwasim::gbe {

namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t kTickNs = 16; // the Increment clock's tick
constexpr Field kIncrementValue{0, 24};
constexpr Field kIncrementPeriod{24, 8};
constexpr std::uint32_t kSign = 1u << 31;
constexpr std::uint32_t kMagnitude = 0x7FFFFFFF;
constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
constexpr std::uint32_t kShortStep = 0x3FFFFFFF; // AdjustedShort: bits 29:0 of the low word
constexpr unsigned kRateShift = 35;              // Adjusted: the correction is in 2^-35
constexpr std::size_t kSequenceIdAt = 30;        // in the PTP header
constexpr std::uint8_t kMessageTypeMask = 0x0F;  // PTP header byte 0, low nibble
constexpr std::uint8_t kFirstGeneralMessage = 8; // Follow_Up; types below are event messages

// One nanosecond at the Adjusted rate `increment`, in 2^-35 ns (2^35 plus or minus the correction).
u128 RatePerNs(std::uint32_t increment) {
    // An increment of 0 gives exactly 2^35, one nanosecond per nanosecond; a correction of 34360
    // is about one part per million. The correction stays below 2^31, so the subtraction can't
    // reach zero and the rate changes by less than 1/16.
    const u128 nominal = u128(1) << kRateShift;
    const u128 correction = increment & kMagnitude;
    return (increment & kSign) ? nominal - correction : nominal + correction;
}

// No bounds check: the caller makes sure that at + 1 lies inside the frame.
std::uint16_t Be16(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint16_t(f[at] << 8 | f[at + 1]);
}

// The sequence id as the frame carries it: the low byte first.
std::uint16_t Le16(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint16_t(f[at] | f[at + 1] << 8);
}

} // namespace

std::span<const Register<GbeTsync>> GbeTsync::registerRows() {
    using T = GbeTsync;
    static constexpr Register<T> kRows[] = {
        // Bit 8: the target time drives the clock-output pin (CTRL bit 18).
        {.name = "CLOCK_OUTPUT", .offset = reg::kClockOutput},
        // The system time: a low-word read takes it whole; writing low then high sets it.
        {.name = "SYSTIME_LOW",
         .offset = reg::kSystimeLow,
         .onRead = &T::systimeLowRead,
         .onWrite = &T::systimeLowWritten},
        {.name = "SYSTIME_HIGH",
         .offset = reg::kSystimeHigh,
         .onRead = &T::systimeHighRead,
         .onWrite = &T::systimeHighWritten},
        {.name = "TIME_INCREMENT", .offset = reg::kTimeIncrement, .onWrite = &T::incrementWritten},
        {.name = "TIME_ADJUST_LOW", .offset = reg::kTimeAdjustLow, .onWrite = &T::adjustLowWritten},
        {.name = "TIME_ADJUST_HIGH", .offset = reg::kTimeAdjustHigh, .onWrite = &T::adjustHighWritten},
        // Bit 0 is the hardware's: a stamp is latched. Reading the high word of a stamp releases it.
        {.name = "TSYNCTXCTL", .offset = reg::kTsyncTxCtl, .readOnly = reg::kStampLatched},
        {.name = "TX_STAMP_LOW", .offset = reg::kTxStampLow, .readOnly = ~0u},
        {.name = "TX_STAMP_HIGH",
         .offset = reg::kTxStampHigh,
         .readOnly = ~0u,
         .onRead = &T::txStampHighRead},
        {.name = "TSYNCRXCTL", .offset = reg::kTsyncRxCtl, .readOnly = reg::kStampLatched},
        {.name = "RX_STAMP_LOW", .offset = reg::kRxStampLow, .readOnly = ~0u},
        {.name = "RX_STAMP_HIGH",
         .offset = reg::kRxStampHigh,
         .readOnly = ~0u,
         .onRead = &T::rxStampHighRead},
        {.name = "RX_ATTRIBUTES", .offset = reg::kRxAttributes, .readOnly = ~0u},
        {.name = "PTP_FRAME_TYPE", .offset = reg::kPtpFrameType},
        // The target: armed by bit 0, held off by bit 31 while the time is written.
        {.name = "TARGET_CONTROL", .offset = reg::kTargetControl, .onWrite = &T::targetWritten},
        {.name = "TARGET_LOW", .offset = reg::kTargetLow, .onWrite = &T::targetWritten},
        {.name = "TARGET_HIGH", .offset = reg::kTargetHigh, .onWrite = &T::targetWritten},
        {.name = "SYSTIME_FRACTION",
         .offset = reg::kSystimeFraction,
         .readOnly = ~0u,
         .onRead = &T::fractionRead},
    };
    return kRows;
}

// The scheduled callback captures this object, so it must not outlive it.
GbeTsync::~GbeTsync() {
    if (targetEvent_ && ctx_)
        ctx_->cancel(*targetEvent_);
}

void GbeTsync::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    // Time that passed before the attach is not credited to the clock.
    baseNs_ = now();
}

// The clock restarts from zero at the present moment. The pending target event goes too, since it
// was computed from the old time.
void GbeTsync::reset() {
    if (targetEvent_ && ctx_)
        ctx_->cancel(*targetEvent_);
    targetEvent_.reset();
    baseNs_ = now();
    time_ = 0;
    fraction_ = 0;
    ticks_ = 0;
    heldHigh_.reset();
    pendingLow_ = 0;
}

// ---- The clock ----------------------------------------------------------------------------------------

void GbeTsync::advance() {
    advance(regs_.peek(reg::kTimeIncrement));
}

// Brings time_ up to now at the given rate. baseNs_ is the simulation time up to which time_ has
// been credited, so each elapsed stretch counts once, however often this is called.
void GbeTsync::advance(std::uint32_t increment) {
    const std::uint64_t at = now();
    // While the clock isn't live the base still moves on, so the idle stretch is not added in one
    // jump later.
    if (!live() || at <= baseNs_) {
        baseNs_ = std::max(baseNs_, at);
        return;
    }
    if (profile_.clock == TsyncClock::Increment) {
        const std::uint64_t ticks = (at - baseNs_) / kTickNs;
        // The base moves by whole ticks only and the rest waits for the next call: after 40 ns, 2
        // ticks are counted and 8 ns are left over.
        baseNs_ += ticks * kTickNs;
        const std::uint32_t value = kIncrementValue.get(increment);
        const std::uint32_t period = kIncrementPeriod.get(increment);
        // The base has already moved, so the time stands still for this stretch, and the division
        // by the period below is avoided.
        if (value == 0 || period == 0)
            return;
        // The time gains the value once per full period and ticks_ carries the remainder: with
        // period 3, value 48 and ticks_ 2, 5 new ticks make 7, which adds 96 and leaves 1.
        const std::uint64_t total = ticks_ + ticks;
        time_ += (total / period) * value;
        ticks_ = std::uint32_t(total % period);
        return;
    }
    // 2^-32 units: elapsed ns x (2^35 + correction) / 2^3.
    const u128 gained = (u128(at - baseNs_) * RatePerNs(increment) >> (kRateShift - 32)) + fraction_;
    // The upper part is whole nanoseconds, the low 32 bits the new fraction. With a correction of
    // 2^30 (1/32), 100 ns gain 103.125: time_ grows by 103 and fraction_ becomes 0x20000000.
    time_ += std::uint64_t(gained >> 32);
    fraction_ = std::uint32_t(gained);
    baseNs_ = at;
}

// With `tsync_seconds_format` the g129 class keeps seconds in the high word and nanoseconds (below 10^9) in
// the low word; otherwise, and on the other clocks, the registers are one 64-bit count.
bool GbeTsync::secondsFormat() const {
    return profile_.clock == TsyncClock::AdjustedShort && knobs_.tsyncSecondsFormat;
}

// time_ itself is a plain count in either format; only the register view is split: 2,500,000,000
// ns reads as high 2, low 500,000,000.
std::uint64_t GbeTsync::toRegister(std::uint64_t t) const {
    if (!secondsFormat())
        return t;
    return (t / kNsPerSecond) << 32 | (t % kNsPerSecond);
}

std::uint64_t GbeTsync::fromRegister(std::uint64_t r) const {
    if (!secondsFormat())
        return r;
    return (r >> 32) * kNsPerSecond + (r & 0xFFFFFFFFu);
}

std::uint64_t GbeTsync::systemTime() {
    advance();
    return time_;
}

// A step can pass the target or change the wait for it, so the event is computed again.
void GbeTsync::step(std::uint64_t magnitude, bool negative) {
    advance();
    time_ = negative ? time_ - magnitude : time_ + magnitude;
    reschedule();
}

// Fires at most once per arming: the armed bit is cleared before the pin is touched, and a target
// already in the past fires at once. The pin is toggled, not set, so each firing with the output
// on makes an edge; with the output off the target is still used up.
void GbeTsync::fireIfDue() {
    std::uint32_t& control = regs_.stored(reg::kTargetControl);
    if (!live() || !(control & reg::kTargetArmed) || (control & reg::kTargetHold))
        return;
    const std::uint64_t target =
        fromRegister(std::uint64_t(regs_.peek(reg::kTargetHigh)) << 32 | regs_.peek(reg::kTargetLow));
    if (systemTime() < target)
        return;
    control &= ~reg::kTargetArmed;
    if (regs_.peek(reg::kClockOutput) & reg::kClockOutputOn)
        regs_.stored(reg::kCtrl) ^= reg::kCtrlClockPin;
}

// Must run after every change to the time, the rate or the target, because the event's moment is
// worked out from all three. The old event is cancelled first, so at most one is pending.
void GbeTsync::reschedule() {
    if (targetEvent_ && ctx_)
        ctx_->cancel(*targetEvent_);
    targetEvent_.reset();
    // Besides firing a due target, this advances the clock when a target is armed, so time_,
    // ticks_, fraction_ and baseNs_ below are current.
    fireIfDue();
    const std::uint32_t control = regs_.peek(reg::kTargetControl);
    if (!ctx_ || !live() || !(control & reg::kTargetArmed) || (control & reg::kTargetHold))
        return;
    // Still armed: the target lies ahead. When will the time reach it at today's rate?
    const std::uint64_t target =
        fromRegister(std::uint64_t(regs_.peek(reg::kTargetHigh)) << 32 | regs_.peek(reg::kTargetLow));
    // Above zero here: fireIfDue would have disarmed a target that time_ had reached.
    const std::uint64_t remaining = target - time_;
    const std::uint32_t increment = regs_.peek(reg::kTimeIncrement);
    u128 ns = 0;
    if (profile_.clock == TsyncClock::Increment) {
        const std::uint32_t value = kIncrementValue.get(increment);
        const std::uint32_t period = kIncrementPeriod.get(increment);
        if (value == 0 || period == 0)
            return; // the time stands still
        // Rounded up, since the time moves in jumps of the value: 100 remaining with value 48
        // takes 3 steps. With period 3 and 1 tick already counted, that is (3 x 3 - 1) x 16 = 128
        // ns.
        const u128 steps = (u128(remaining) + value - 1) / value;
        ns = (steps * period - ticks_) * kTickNs;
    } else {
        // In 2^-32 ns, less the fraction already gained. At least one nanosecond remains, so this
        // stays positive.
        const u128 units = (u128(remaining) << 32) - fraction_;
        const u128 rate = RatePerNs(increment); // never 0: the correction is below 2^31
        // The inverse of the sum in advance(), rounded up so as not to wake early: 100 ns
        // remaining at a correction of 2^30 takes 96.97, so 97 ns.
        ns = ((units << (kRateShift - 32)) + rate - 1) / rate;
    }
    // Counted from baseNs_, not from now: on the Increment clock the base may lag by part of a
    // tick that is still to be credited.
    const u128 at = u128(baseNs_) + ns;
    // Without this check the cast to 64 bits could cut a far target down to a near one. A later
    // change of time, rate or target works it out again.
    if (at >> 63)
        return; // beyond any run
    targetEvent_ = ctx_->schedule(std::uint64_t(at), [this] {
        // This event has already run, so its handle is dropped before reschedule() could try to
        // cancel it.
        targetEvent_.reset();
        fireIfDue();
        if (regs_.peek(reg::kTargetControl) & reg::kTargetArmed)
            reschedule(); // rounding left it a little short
    });
}

// ---- Register hooks -------------------------------------------------------------------------------------

std::uint32_t GbeTsync::systimeLowRead(RegisterAccess& a) {
    if (!live())
        return a.value;
    const std::uint64_t t = toRegister(systemTime());
    // The high half is held for the next high read, so a carry between the two reads can't tear
    // the value: 0x1FFFFFFFF could otherwise read as 0x2FFFFFFFF.
    heldHigh_ = std::uint32_t(t >> 32);
    return std::uint32_t(t);
}

std::uint32_t GbeTsync::systimeHighRead(RegisterAccess& a) {
    if (!live())
        return a.value;
    // A held half serves one read only; a high read without a low or fraction read before it takes
    // the time as it is now.
    const std::uint32_t high = heldHigh_ ? *heldHigh_ : std::uint32_t(toRegister(systemTime()) >> 32);
    heldHigh_.reset();
    return high;
}

std::uint32_t GbeTsync::fractionRead(RegisterAccess& a) {
    if (!live())
        return a.value;
    // systemTime() must run before fraction_ is returned, because it brings the fraction up to
    // date. The high half held here belongs to the same instant, until a low read replaces it.
    heldHigh_ = std::uint32_t(toRegister(systemTime()) >> 32);
    return profile_.clock == TsyncClock::Increment ? 0 : fraction_;
}

void GbeTsync::systimeLowWritten(RegisterAccess& a, std::uint32_t) {
    // Nothing changes in the clock until the high word is written; a high write alone reuses the
    // last low word written.
    pendingLow_ = a.value;
}

void GbeTsync::systimeHighWritten(RegisterAccess& a, std::uint32_t) {
    if (!live())
        return;
    // Moves the base to the present first; otherwise the time elapsed since the last update would
    // be added on top of the new value.
    advance();
    time_ = fromRegister(std::uint64_t(a.value) << 32 | pendingLow_);
    fraction_ = 0;
    ticks_ = 0;
    reschedule();
}

void GbeTsync::incrementWritten(RegisterAccess&, std::uint32_t old) {
    if (!live())
        return;
    // The register already holds the new rate, so the stretch up to now is credited at the old one
    // before the new rate plans the target event.
    advance(old);
    reschedule();
}

// On this clock the low word alone carries the step and its sign, and writing it acts at once:
// 0x80000064 sets the time back by 100 ns.
void GbeTsync::adjustLowWritten(RegisterAccess& a, std::uint32_t) {
    if (profile_.clock == TsyncClock::AdjustedShort)
        step(a.value & kShortStep, (a.value & kSign) != 0);
}

// On these clocks the high write triggers the step, so the low word must be written first. Bit 31
// is the sign: high 0x80000000 with low 100 goes back by 100.
void GbeTsync::adjustHighWritten(RegisterAccess& a, std::uint32_t) {
    if (profile_.clock == TsyncClock::Increment || profile_.clock == TsyncClock::Adjusted)
        step(std::uint64_t(a.value & kMagnitude) << 32 | regs_.peek(reg::kTimeAdjustLow),
             (a.value & kSign) != 0);
}

// Software must read the low word before this one: once the latch is released, the next frame may
// overwrite both halves.
std::uint32_t GbeTsync::txStampHighRead(RegisterAccess& a) {
    regs_.stored(reg::kTsyncTxCtl) &= ~reg::kStampLatched;
    return a.value;
}

// The low word and the attributes must be read before this, since the next stamped frame replaces
// them as well.
std::uint32_t GbeTsync::rxStampHighRead(RegisterAccess& a) {
    regs_.stored(reg::kTsyncRxCtl) &= ~reg::kStampLatched;
    return a.value;
}

void GbeTsync::targetWritten(RegisterAccess&, std::uint32_t) {
    // Each write to a target register is judged at once. Without the hold bit, an armed target
    // with only one half updated could fire; clearing the hold is itself a control write and plans
    // the event.
    if (live())
        reschedule();
}

// ---- Frames -----------------------------------------------------------------------------------------------

void GbeTsync::frameSent(std::span<const std::uint8_t>, const TxFrame& meta) {
    // There is a single stamp: while it is latched, later frames go unstamped and the unread one
    // is kept.
    const std::uint32_t control = regs_.peek(reg::kTsyncTxCtl);
    if (!live() || !(control & reg::kStampEnable) || (control & reg::kStampLatched))
        return;
    // Only extended and advanced data descriptors carry the request.
    const std::uint32_t kind = meta.firstWord2 & 0x20F00000;
    // Bit 29 must be set and bits 23:20 must be 1 or 3; for other kinds the request bit is not
    // looked at.
    if (kind != 0x20100000 && kind != 0x20300000)
        return;
    const std::uint32_t word = profile_.requestWord == 2 ? meta.firstWord2 : meta.firstWord3;
    if (!((word >> profile_.requestBit) & 1) || knobs_.tsyncTxStampLost)
        return;
    // Taken once, so both halves belong to the same instant. heldHigh_ is left alone, so a stamp
    // can't disturb software halfway through reading the system time.
    const std::uint64_t t = toRegister(systemTime());
    regs_.stored(reg::kTxStampLow) = std::uint32_t(t);
    regs_.stored(reg::kTxStampHigh) = std::uint32_t(t >> 32);
    regs_.stored(reg::kTsyncTxCtl) |= reg::kStampLatched;
}

void GbeTsync::frameReceived(std::span<const std::uint8_t> frame, RxWriteback& wb) {
    const std::uint32_t control = regs_.peek(reg::kTsyncRxCtl);
    // The 14 bytes are what reading the EtherType at 12 needs.
    if (!live() || !(control & reg::kStampEnable) || (control & reg::kStampLatched) || frame.size() < 14)
        return;
    std::size_t header = 14;
    std::uint16_t etherType = Be16(frame, 12);
    // A tagged frame has its real EtherType 4 bytes further on, and the PTP header then starts at
    // 18. A frame too short for that keeps the tag's type.
    if (etherType == std::uint16_t(regs_.peek(reg::kVet)) && frame.size() >= 18) {
        etherType = Be16(frame, 16);
        header = 18;
    }
    bool ptp = false;
    if (profile_.etherTypeFilters) {
        for (unsigned n = 0; n < reg::kEtqfCount && !ptp; ++n) {
            const std::uint32_t filter = regs_.peek(reg::kEtqf + 4 * n);
            // The low 16 bits hold the type to match; a filter counts only with both its queue and
            // time-stamp bits set.
            ptp = (filter & reg::kEtqfQueueEnable) && (filter & reg::kEtqfTimeStamp) &&
                  std::uint16_t(filter) == etherType;
        }
    } else {
        const std::uint16_t type = std::uint16_t(regs_.peek(reg::kPtpFrameType));
        // Zero means no type is configured, so it matches no frame.
        ptp = type != 0 && type == etherType;
    }
    // Only event messages (message types 0-7: Sync, Delay_Req, the peer-delay pair) are stamped; a
    // Follow_Up or Delay_Resp leaves the latch to the event that comes after it.
    if (!ptp || (frame.size() > header && (frame[header] & kMessageTypeMask) >= kFirstGeneralMessage))
        return;
    const std::uint64_t t = toRegister(systemTime());
    regs_.stored(reg::kRxStampLow) = std::uint32_t(t);
    regs_.stored(reg::kRxStampHigh) = std::uint32_t(t >> 32);
    // Byte 44 untagged, 48 with a tag. Bytes 0x12 0x34 there give 0x3412, stored as 0x34120000; a
    // frame that ends before them gets id 0.
    const std::size_t sequence = header + kSequenceIdAt;
    std::uint16_t id = frame.size() >= sequence + 2 ? Le16(frame, sequence) : 0;
    // The fault makes the id one too high, with 0xFFFF wrapping to 0, so it no longer matches the
    // frame's own.
    if (knobs_.tsyncRxSequenceFault)
        ++id;
    regs_.stored(reg::kRxAttributes) = std::uint32_t(id) << 16;
    regs_.stored(reg::kTsyncRxCtl) |= reg::kStampLatched;
    // Marks this very frame in its writeback as the one the latched stamp belongs to.
    wb.status |= reg::kRxTimeStamped;
}

} // namespace hwasim::gbe
