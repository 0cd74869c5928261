// Wake-up detection and EEE low-power idle (see the header).
#include "gbe/gbe_wake.h"

#include <algorithm>
#include <cstring>

#include "gbe/gbe_mac.h"

namespace hwasim::gbe {

namespace {

constexpr std::size_t kAddressBytes = 6;
constexpr unsigned kMagicCopies = 16;

// Each choice is stored by its position, so the order of `choices` must match the enumerators of
// WakeFault and EeeFault. The idle time is given in microseconds and kept in nanoseconds: the
// default 200 times the scale 1000 gives 200000.
constexpr Setting<WakeKnobs> kWakeSettings[] = {
    {.key = "wake_fault",
     .type = SettingType::Choice,
     .store = Into<&WakeKnobs::wakeFault>,
     .def = 0,
     .choices = "none|silent|stray",
     .help = "wake-up detection: `silent` latches no wake-up event, `stray` latches the exact-address "
             "event (WUS bit 2) with every other"},
    {.key = "eee_idle_us",
     .store = Into<&WakeKnobs::eeeIdleNs>,
     .def = 200,
     .min = 0,
     .max = 1000000,
     .scale = 1000,
     .help = "time without a frame sent or received after which an EEE link idles in low power (EEER "
             "bits 30, 31)"},
    {.key = "eee_fault",
     .type = SettingType::Choice,
     .store = Into<&WakeKnobs::eeeFault>,
     .def = 0,
     .choices = "none|no-idle|stuck-idle",
     .help = "EEE: `no-idle` never enters low-power idle, `stuck-idle` stays in it through traffic"},
};

// Reads six bytes without checking the length; frameArrived has already turned away frames shorter
// than 12 bytes.
bool IsBroadcast(std::span<const std::uint8_t> frame) {
    return std::all_of(frame.begin(), frame.begin() + kAddressBytes,
                       [](std::uint8_t b) { return b == 0xFF; });
}

// Six 0xFF bytes and sixteen copies of the address anywhere after the Ethernet addresses.
bool HasMagicPattern(std::span<const std::uint8_t> frame, const std::uint8_t* address) {
    // 6 * 17 = 102 bytes, so with the two addresses in front a frame needs at least 114 bytes to
    // match.
    constexpr std::size_t kPattern = kAddressBytes * (1 + kMagicCopies);
    // The pattern may start at any byte, so the scan moves one byte at a time. Adding on the left
    // keeps a short frame from wrapping the unsigned size.
    for (std::size_t at = 2 * kAddressBytes; at + kPattern <= frame.size(); ++at) {
        bool found = std::all_of(frame.begin() + at, frame.begin() + at + kAddressBytes,
                                 [](std::uint8_t b) { return b == 0xFF; });
        for (unsigned copy = 1; found && copy <= kMagicCopies; ++copy)
            found = std::memcmp(frame.data() + at + copy * kAddressBytes, address, kAddressBytes) == 0;
        if (found)
            return true;
    }
    return false;
}

} // namespace

std::span<const Setting<WakeKnobs>> WakeSettingRows() {
    return kWakeSettings;
}

std::span<const Register<GbeWake>> GbeWake::eeeRows() {
    using W = GbeWake;
    // Static, because the returned span points into the table after the call ends.
    static constexpr Register<W> kRows[] = {
        // Bits 29-31 report the negotiation and the idle state; the rest is what software writes.
        {.name = "EEER",
         .offset = reg::kEeer,
         .readOnly = kEeerStatusBits,
         .onRead = &W::eeerRead,
         .group = kEeePowerCycleGroup},
    };
    return kRows;
}

// ---- wake-up ----------------------------------------------------------------------------------------------

void GbeWake::frameArrived(std::span<const std::uint8_t> frame) {
    // Comes before the early return: a short frame, or one with no wake-up filter set, still
    // restarts the EEE idle time.
    lastTrafficNs_ = now();
    const std::uint32_t filters = regs_.peek(reg::kWufc);
    if (frame.size() < 2 * kAddressBytes || knobs_.wakeFault == WakeFault::Silent || filters == 0)
        return;
    // The station address of receive-address entry 0 (the one the NVM loads), when it is valid.
    const std::uint32_t low = regs_.peek(reg::kRal0);
    // The low byte of each register is the first on the wire: 02:11:22:33:44:55 is low 0x33221102
    // and high bits 15:0 0x5544.
    const std::uint32_t high = regs_.peek(reg::kRah0);
    const std::uint8_t station[kAddressBytes] = {std::uint8_t(low),       std::uint8_t(low >> 8),
                                                 std::uint8_t(low >> 16), std::uint8_t(low >> 24),
                                                 std::uint8_t(high),      std::uint8_t(high >> 8)};
    const bool broadcast = IsBroadcast(frame);
    // Broadcast has the group bit set too, so it is excluded to keep the two events apart.
    const bool multicast = !broadcast && (frame[0] & 1) != 0;
    const bool exact =
        (high & reg::kRahAddressValid) && std::memcmp(frame.data(), station, kAddressBytes) == 0;

    std::uint32_t events = 0;
    if (broadcast)
        events |= kWakeBroadcast;
    if (multicast)
        events |= kWakeMulticast;
    if (exact)
        events |= kWakeExact;
    // The payload scan comes last, so frames addressed to another station skip it.
    if ((broadcast || multicast || exact) && (high & reg::kRahAddressValid) &&
        HasMagicPattern(frame, station))
        events |= kWakeMagic;
    // Filtering comes before the stray fault: with only WUFC bit 4 set, a broadcast frame then
    // latches 0x14, though bit 2 is not enabled.
    events &= filters;
    if (events != 0 && knobs_.wakeFault == WakeFault::Stray)
        events |= kWakeExact;
    // OR keeps events latched by earlier frames.
    regs_.stored(reg::kWus) |= events;
}

// ---- EEE
// ----------------------------------------------------------------------------------------------------

std::uint32_t GbeWake::eeerRead(RegisterAccess& a) {
    std::uint32_t value = a.value & ~kEeerStatusBits;
    const bool enabled = (value & kEeerTxLpi) && (value & kEeerRxLpi);
    // An empty std::function throws when called, so the callback is tested first.
    const bool negotiated = enabled && ((value & kEeerForceNegotiation) || (partnerEee && partnerEee()));
    if (!negotiated)
        return value;
    value |= kEeerNegotiated;
    const bool link = linkUp && linkUp();
    bool idle = false;
    switch (knobs_.eeeFault) {
    case EeeFault::None:
        // With 200000 ns, a frame at 1000000 lets the link idle from 1200000 on.
        idle = link && now() - lastTrafficNs_ >= knobs_.eeeIdleNs;
        break;
    case EeeFault::NoIdle:
        idle = false;
        break;
    case EeeFault::StuckIdle:
        // Traffic is ignored, but the link must still be up and EEE negotiated.
        idle = link;
        break;
    }
    if (idle)
        value |= kEeerRxIdle | kEeerTxIdle;
    return value;
}

} // namespace hwasim::gbe
