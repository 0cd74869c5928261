// The "quillo" time-sync clock, its timestamps and wake-up (quillo_data.h).
#include <algorithm>

#include "quillo/quillo.h"
#include "quillo/quillo_data.h"

namespace hwasim::quillo::data {

namespace {

// Keeps a nanosecond clock with a 32-bit fraction, stamps PTP frames from it, and records wake-up
// events. The clock is brought up to date lazily: reads and changes first settle the simulated
// time elapsed since the last settlement. Transmit stamps have one slot and receive stamps
// several, each held until the host reads its high word. Link changes and magic packets share one
// per-function check of enable and filter before they reach the wake status.
constexpr std::uint16_t kPtpEtherType = 0x88F7;
// The clock ticks every 3.2 ns: the time advances by the increment (2^-32 ns units) per tick.
constexpr unsigned kTickTenthsNs = 32;

bool IsPtp(std::span<const std::uint8_t> frame) {
    if (frame.size() < 14)
        return false;
    // The type follows two 6-byte addresses; behind one VLAN tag it moves to byte 16. A tagged
    // frame too short for that keeps 12 and fails the comparison.
    std::size_t at = 12;
    if ((frame[12] << 8 | frame[13]) == kVlanEtherType && frame.size() >= 18)
        at = 16;
    return (frame[at] << 8 | frame[at + 1]) == kPtpEtherType;
}

} // namespace

std::uint64_t DataPath::increment() const {
    return std::uint64_t(reg::kIncrementHighBits.get(regs().peek(reg::kIncrementHigh))) << 32 |
           regs().peek(reg::kIncrementLow);
}

// The increment passed in must be the one in force since the last settlement, so callers settle
// before a new rate counts. Multiplying before dividing keeps partial ticks: 32 ns adds ten
// increments, 16 ns adds five.
void DataPath::settleClock(std::uint64_t increment) {
    const std::uint64_t t = now();
    const std::uint64_t elapsed = t - clockAtNs_;
    clockAtNs_ = t;
    clock_ += static_cast<unsigned __int128>(elapsed) * increment * 10 / kTickTenthsNs;
}

std::uint64_t DataPath::systime(std::uint32_t* fraction) {
    settleClock(increment());
    if (fraction)
        *fraction = std::uint32_t(clock_);
    return std::uint64_t(clock_ >> 32);
}

std::uint32_t DataPath::systimeLowRead(RegisterAccess&) {
    // The low word latches the high one, so the pair reads as one time.
    const std::uint64_t t = systime();
    latchedHigh_ = std::uint32_t(t >> 32);
    return std::uint32_t(t);
}

// Returns what the last low read latched, so the host reads low first: after low 0xFFFFFFFF of
// 0x1FFFFFFFF this gives 1, even if the clock has since carried.
std::uint32_t DataPath::systimeHighRead(RegisterAccess&) {
    return latchedHigh_;
}

// Only held here; the clock changes when the high word is written, so low goes first.
void DataPath::systimeLowWritten(RegisterAccess& a, std::uint32_t) {
    writtenLow_ = a.value;
}

void DataPath::systimeHighWritten(RegisterAccess& a, std::uint32_t) {
    // Moves the settlement point to now, or time from before the write would later be added to the
    // new value.
    settleClock(increment());
    clock_ = static_cast<unsigned __int128>(std::uint64_t(a.value) << 32 | writtenLow_) << 32;
}

void DataPath::timeAdjustWritten(RegisterAccess& a, std::uint32_t) {
    settleClock(increment());
    // The magnitude is whole nanoseconds, so the shift leaves the clock's fraction alone.
    const unsigned __int128 step = static_cast<unsigned __int128>(reg::kAdjustMagnitude.get(a.value)) << 32;
    if (a.value & reg::kAdjustSubtract)
        clock_ -= step;
    else
        clock_ += step;
}

void DataPath::incrementLowWritten(RegisterAccess&, std::uint32_t old) {
    // The time up to now ran at the increment before the write.
    settleClock(std::uint64_t(reg::kIncrementHighBits.get(regs().peek(reg::kIncrementHigh))) << 32 | old);
}

void DataPath::incrementHighWritten(RegisterAccess&, std::uint32_t old) {
    settleClock(std::uint64_t(reg::kIncrementHighBits.get(old)) << 32 | regs().peek(reg::kIncrementLow));
}

// Reading the high word frees the slot for the next frame, so the low word must be read before it.
std::uint32_t DataPath::txStampHighRead(RegisterAccess& a) {
    regs().stored(reg::kTxStampStatus) &= ~reg::kTxStampLatched;
    return a.value;
}

std::uint32_t DataPath::rxStampHighRead(RegisterAccess& a) {
    regs().stored(reg::kRxStampStatus) &= ~(1u << a.index);
    return a.value;
}

void DataPath::stamp(bool transmit, std::span<const std::uint8_t> frame) {
    RegisterFile& r = regs();
    if (transmit) {
        if (!(r.peek(reg::kTimesyncControl) & reg::kTimesyncOn) ||
            (r.peek(reg::kTxStampStatus) & reg::kTxStampLatched) || !IsPtp(frame))
            return;
        const std::uint64_t t = systime();
        r.poke(reg::kTxStampLow, std::uint32_t(t));
        r.poke(reg::kTxStampHigh, std::uint32_t(t >> 32));
        r.stored(reg::kTxStampStatus) |= reg::kTxStampLatched;
        return;
    }
    if (!(r.peek(reg::kTimesyncRxControl) & reg::kTimesyncOn) || !IsPtp(frame))
        return;
    const std::uint32_t status = r.peek(reg::kRxStampStatus);
    // Takes the lowest free slot: status 1 fills slot 1 and becomes 3. With every slot held, the
    // frame goes unstamped.
    for (unsigned i = 0; i < reg::kRxStamps; ++i) {
        if (status & (1u << i))
            continue;
        const std::uint64_t t = systime();
        r.poke(reg::kRxStampLow + reg::kRxStampStride * i, std::uint32_t(t));
        r.poke(reg::kRxStampHigh + reg::kRxStampStride * i, std::uint32_t(t >> 32));
        r.stored(reg::kRxStampStatus) |= 1u << i;
        return;
    }
}

void DataPath::wakeEvent(std::uint32_t bit) {
    const std::uint32_t pf = 4 * model_.pfId_;
    RegisterFile& r = regs();
    if (!(r.peek(reg::kWakeEnable + pf) & reg::kWakeOn) || !(r.peek(reg::kWakeFilter + pf) & bit))
        return;
    r.stored(reg::kWakeStatus + pf) |= bit | reg::kWakeSeen;
}

void DataPath::linkChanged() {
    wakeEvent(reg::kWakeLinkChange);
}

void DataPath::checkMagic(std::span<const std::uint8_t> frame) {
    const std::uint32_t pf = 4 * model_.pfId_;
    if (!(regs().peek(reg::kWakeEnable + pf) & reg::kWakeOn) ||
        !(regs().peek(reg::kWakeFilter + pf) & reg::kWakeMagic))
        return;
    // Six bytes of 0xFF, then one of the port's addresses sixteen times, anywhere after the addresses.
    std::array<std::uint8_t, 6> portAddress = model_.knobs_.mac;
    // Only the last byte moves, without carry: 0xFF plus 1 gives 0x00.
    portAddress[5] = std::uint8_t(portAddress[5] + model_.pfId_);
    const auto magicFor = [&](const std::array<std::uint8_t, 6>& mac) {
        constexpr std::size_t kLength = 6 + 16 * 6;
        // The pattern is 102 bytes, so frames under 114 never match.
        for (std::size_t at = 12; at + kLength <= frame.size(); ++at) {
            if (!std::all_of(frame.begin() + std::ptrdiff_t(at), frame.begin() + std::ptrdiff_t(at + 6),
                             [](std::uint8_t b) { return b == 0xFF; }))
                continue;
            bool all = true;
            for (std::size_t k = 0; k < 16 && all; ++k)
                all = std::equal(mac.begin(), mac.end(), frame.begin() + std::ptrdiff_t(at + 6 + 6 * k));
            if (all)
                return true;
        }
        return false;
    };
    if (magicFor(model_.knobs_.mac) || magicFor(portAddress))
        wakeEvent(reg::kWakeMagic);
}

} // namespace hwasim::quillo::data
