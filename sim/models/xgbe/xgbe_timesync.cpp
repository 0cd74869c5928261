// The 10-gigabit model's IEEE 1588 clock and time-stamp latches.
//
//   0x8C00 TSYNCTXCTL   bit 0 a transmit stamp is latched (read only), bit 4 stamping enabled
//   0x8C04/0x8C08       the transmit stamp, low and high word; reading the high word releases the latch
//   0x8C0C/0x8C10       the system time: reading the low word takes the whole time and the high word
//                       then reads the upper half taken with it; a write replaces its half at once
//   0x8C14 TIMINCA      bits 23:0 what the time advances by, bits 31:24 every how many 16 ns clock
//                       ticks (0: the time stands)
//   0x8C18/0x8C1C       a step of the time: up to the t104 the low word, then the high word with the
//                       sign in bit 31, whose write applies it; from the t105 on 0x8C18 alone: bits
//                       29:0 the step, bit 31 the sign, applied by its write
//   0x8C20 TSAUXC       bit 31 holds the time where it is
//   0x5188 TSYNCRXCTL   bit 0 a receive stamp is latched (read only), bit 4 stamping enabled
//   0x51E8/0x51A4       the receive stamp, low and high word; reading the high word releases the latch
//   0x51A8              the latched frame's sequence id in bits 31:16
//
// The time counts on the machine's virtual clock. The data path latches the stamps (latchTxTimestamp,
// latchRxTimestamp) when a stamped frame leaves or a time-sync frame arrives; a stamp already latched
// keeps the latch until its high word is read.
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kTxControl = 0x08C00;
constexpr std::uint32_t kTxStampLow = 0x08C04;
constexpr std::uint32_t kTxStampHigh = 0x08C08;
constexpr std::uint32_t kTimeLow = 0x08C0C;
constexpr std::uint32_t kTimeHigh = 0x08C10;
constexpr std::uint32_t kIncrement = 0x08C14;
constexpr std::uint32_t kAdjustLow = 0x08C18;
constexpr std::uint32_t kAdjustHigh = 0x08C1C;
constexpr std::uint32_t kAuxControl = 0x08C20;
constexpr std::uint32_t kRxControl = 0x05188;
constexpr std::uint32_t kRxStampLow = 0x051E8;
constexpr std::uint32_t kRxStampHigh = 0x051A4;
constexpr std::uint32_t kRxAttributes = 0x051A8;

constexpr Field kStampLatched = Bit(0);
constexpr Field kStampEnable = Bit(4);
constexpr Field kIncrementValue{0, 24};
constexpr Field kIncrementPeriod{24, 8};
constexpr Field kAdjustSign = Bit(31);
constexpr Field kAdjustHighMagnitude{0, 31};
constexpr Field kAdjustGen4Magnitude{0, 30};
constexpr Field kTimeHeld = Bit(31);
constexpr Field kSequenceId{16, 16};
constexpr std::uint64_t kTickNs = 16;

bool StepsInOneWord(Chip c) {
    return c == Chip::T105 || c == Chip::T106X || c == Chip::T106A;
}

} // namespace

std::span<const Register<XgbeModel>> XgbeModel::timesyncRegisterRows() {
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "TSYNCTXCTL", .offset = kTxControl, .readOnly = kStampLatched.mask()},
        {.name = "TXSTMPL", .offset = kTxStampLow, .readOnly = ~0u},
        {.name = "TXSTMPH", .offset = kTxStampHigh, .readOnly = ~0u, .onRead = &XgbeModel::txStampHighRead},
        {.name = "SYSTIML",
         .offset = kTimeLow,
         .onRead = &XgbeModel::timeLowRead,
         .onWrite = &XgbeModel::timeLowWritten},
        {.name = "SYSTIMH",
         .offset = kTimeHigh,
         .onRead = &XgbeModel::timeHighRead,
         .onWrite = &XgbeModel::timeHighWritten},
        {.name = "TIMINCA", .offset = kIncrement, .onWrite = &XgbeModel::incrementWritten},
        {.name = "TIMADJL", .offset = kAdjustLow, .onWrite = &XgbeModel::adjustLowWritten},
        {.name = "TIMADJH", .offset = kAdjustHigh, .onWrite = &XgbeModel::adjustHighWritten},
        {.name = "TSAUXC", .offset = kAuxControl, .onWrite = &XgbeModel::auxControlWritten},
        {.name = "TSYNCRXCTL", .offset = kRxControl, .readOnly = kStampLatched.mask()},
        {.name = "RXSTMPL", .offset = kRxStampLow, .readOnly = ~0u},
        {.name = "RXSTMPH", .offset = kRxStampHigh, .readOnly = ~0u, .onRead = &XgbeModel::rxStampHighRead},
        {.name = "RXSATRH", .offset = kRxAttributes, .readOnly = ~0u},
    };
    return kRows;
}

void XgbeModel::resetTimesync() {
    tsyncTime_ = 0;
    tsyncAnchorNs_ = now();
    tsyncTimeHigh_ = 0;
}

void XgbeModel::settleTimesync(std::uint32_t increment, bool held) {
    const std::uint64_t nowNs = now();
    const std::uint64_t value = kIncrementValue.get(increment);
    const std::uint64_t periodNs = kTickNs * kIncrementPeriod.get(increment);
    if (held || value == 0 || periodNs == 0 || nowNs < tsyncAnchorNs_) {
        tsyncAnchorNs_ = nowNs;
        return;
    }
    const std::uint64_t steps = (nowNs - tsyncAnchorNs_) / periodNs;
    tsyncTime_ += steps * value;
    tsyncAnchorNs_ += steps * periodNs;
}

void XgbeModel::settleTimesync() {
    settleTimesync(regs_.peek(kIncrement), kTimeHeld.get(regs_.peek(kAuxControl)) != 0);
}

std::uint64_t XgbeModel::systemTime() {
    settleTimesync();
    return tsyncTime_;
}

void XgbeModel::stepTime(std::uint64_t magnitude, bool negative) {
    settleTimesync();
    tsyncTime_ = negative ? tsyncTime_ - magnitude : tsyncTime_ + magnitude;
}

bool XgbeModel::latchTimestamp(std::uint32_t control, std::uint32_t low, std::uint32_t high) {
    const std::uint32_t ctl = regs_.peek(control);
    if (kStampEnable.get(ctl) == 0 || kStampLatched.get(ctl) != 0)
        return false;
    const std::uint64_t time = systemTime();
    regs_.poke(low, std::uint32_t(time));
    regs_.poke(high, std::uint32_t(time >> 32));
    regs_.poke(control, kStampLatched.set(ctl, 1));
    return true;
}

// A time-sync frame (EtherType 0x88F7, behind one 802.1Q tag too) latches the stamp of its direction,
// the receive side with the frame's sequence id (bytes 30-31 of its header, most significant first).
void XgbeModel::stampTimesyncFrame(std::span<const std::uint8_t> frame, bool transmit) {
    constexpr std::size_t kSequenceIdOffset = 30;
    std::size_t at = 12;
    if (frame.size() >= 18 && frame[12] == 0x81 && frame[13] == 0x00)
        at = 16;
    if (frame.size() < at + 2 || frame[at] != 0x88 || frame[at + 1] != 0xF7)
        return;
    const std::size_t header = at + 2;
    if (transmit) {
        (void)latchTxTimestamp();
        return;
    }
    const std::size_t id = header + kSequenceIdOffset;
    const std::uint16_t sequenceId =
        frame.size() >= id + 2 ? std::uint16_t(frame[id] << 8 | frame[id + 1]) : 0;
    (void)latchRxTimestamp(sequenceId);
}

bool XgbeModel::latchTxTimestamp() {
    return latchTimestamp(kTxControl, kTxStampLow, kTxStampHigh);
}

bool XgbeModel::latchRxTimestamp(std::uint16_t sequenceId) {
    if (!latchTimestamp(kRxControl, kRxStampLow, kRxStampHigh))
        return false;
    regs_.poke(kRxAttributes, kSequenceId.of(sequenceId));
    return true;
}

std::uint32_t XgbeModel::txStampHighRead(RegisterAccess& a) {
    regs_.poke(kTxControl, kStampLatched.set(regs_.peek(kTxControl), 0));
    return a.value;
}

std::uint32_t XgbeModel::rxStampHighRead(RegisterAccess& a) {
    regs_.poke(kRxControl, kStampLatched.set(regs_.peek(kRxControl), 0));
    return a.value;
}

std::uint32_t XgbeModel::timeLowRead(RegisterAccess&) {
    const std::uint64_t time = systemTime();
    tsyncTimeHigh_ = std::uint32_t(time >> 32);
    return std::uint32_t(time);
}

std::uint32_t XgbeModel::timeHighRead(RegisterAccess&) {
    return tsyncTimeHigh_;
}

void XgbeModel::timeLowWritten(RegisterAccess& a, std::uint32_t) {
    settleTimesync();
    tsyncTime_ = (tsyncTime_ & 0xFFFFFFFF00000000ull) | a.value;
}

void XgbeModel::timeHighWritten(RegisterAccess& a, std::uint32_t) {
    settleTimesync();
    tsyncTime_ = (tsyncTime_ & 0xFFFFFFFFull) | std::uint64_t(a.value) << 32;
}

// The time runs at the old rate up to the write, at the new one from it.
void XgbeModel::incrementWritten(RegisterAccess&, std::uint32_t old) {
    settleTimesync(old, kTimeHeld.get(regs_.peek(kAuxControl)) != 0);
}

void XgbeModel::auxControlWritten(RegisterAccess&, std::uint32_t old) {
    settleTimesync(regs_.peek(kIncrement), kTimeHeld.get(old) != 0);
}

void XgbeModel::adjustLowWritten(RegisterAccess& a, std::uint32_t) {
    if (StepsInOneWord(settings_.chip))
        stepTime(kAdjustGen4Magnitude.get(a.value), kAdjustSign.get(a.value) != 0);
}

void XgbeModel::adjustHighWritten(RegisterAccess& a, std::uint32_t) {
    if (StepsInOneWord(settings_.chip))
        return;
    const std::uint64_t magnitude =
        std::uint64_t(kAdjustHighMagnitude.get(a.value)) << 32 | regs_.peek(kAdjustLow);
    stepTime(magnitude, kAdjustSign.get(a.value) != 0);
}

} // namespace hwasim::xgbe
