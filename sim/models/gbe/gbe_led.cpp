// What the LEDs of a simulated gigabit port show.
#include "gbe/gbe_led.h"

namespace hwasim::gbe {

namespace {

// Bounds the memory a long run can use; the states stay current after the record is full.
constexpr std::size_t kChangeLimit = 100000;

constexpr unsigned kMacFieldBits = 8;
constexpr std::uint32_t kMacModeMask = 0x0F;
constexpr std::uint32_t kMacInvert = 1u << 6;
constexpr std::uint32_t kMacBlink = 1u << 7;

constexpr unsigned kHubFieldBits = 5;
constexpr std::uint32_t kHubModeMask = 0x07;
constexpr std::uint32_t kHubInvert = 1u << 3;
constexpr std::uint32_t kHubBlink = 1u << 4;

// A link that is down matches no speed, even if the speed field still holds a value.
bool At(const LedLink& link, unsigned speed) {
    return link.up && link.speed == speed;
}

bool MacModeLit(std::uint32_t mode, const LedLink& link) {
    switch (mode) {
    case 0:
        return At(link, 10) || At(link, 1000);
    case 1:
        return At(link, 100) || At(link, 1000);
    case 2:
    case 4:
        return link.up;
    case 5:
        return At(link, 10);
    case 6:
        return At(link, 100);
    case 7:
        return At(link, 1000);
    case 9:
        return link.up && link.fullDuplex;
    case 14:
        return true;
    default:
        return false;
    }
}

bool HubModeLit(std::uint32_t mode, const LedLink& link) {
    switch (mode) {
    case 0:
        return At(link, 1000);
    case 1:
        return At(link, 100);
    case 2:
    case 4:
        return link.up;
    case 5:
        return At(link, 10);
    case 6:
        return true;
    default:
        return false;
    }
}

// The LED is dark when mode and inversion agree: lit with invert gives Off, dark with invert gives
// On, or Blinking if the blink bit is set. Blink alone does not light a dark LED.
LedState Shown(bool lit, bool invert, bool blink) {
    if (lit == invert)
        return LedState::Off;
    return blink ? LedState::Blinking : LedState::On;
}

} // namespace

std::string_view LedStateName(LedState state) {
    switch (state) {
    case LedState::Off:
        return "off";
    case LedState::On:
        return "on";
    case LedState::Blinking:
        return "blinking";
    }
    return "?";
}

// The LED's byte is shifted down and the masks drop the bits of the LEDs above it. For LED 2 and
// 0x00470000 the field is 0x47, mode 7 inverted, so a 1000 Mb/s link shows off. The LED number
// must be at most 3, as a shift by 32 is undefined.
LedState MacLedState(std::uint32_t ledctl, unsigned led, const LedLink& link) {
    const std::uint32_t field = ledctl >> (kMacFieldBits * led);
    return Shown(MacModeLit(field & kMacModeMask, link), (field & kMacInvert) != 0, (field & kMacBlink) != 0);
}

LedState HubPhyLedState(std::uint32_t config, unsigned led, const LedLink& link) {
    const std::uint32_t field = config >> (kHubFieldBits * led);
    return Shown(HubModeLit(field & kHubModeMask, link), (field & kHubInvert) != 0, (field & kHubBlink) != 0);
}

void LedBank::update(std::uint64_t nowNs, const std::vector<LedState>& states) {
    // Only LEDs present in both lists are compared: a short list leaves the rest unchanged, and
    // extra entries are ignored.
    for (unsigned i = 0; i < states_.size() && i < states.size(); ++i) {
        if (states[i] == states_[i])
            continue;
        states_[i] = states[i];
        if (changes_.size() < kChangeLimit)
            changes_.push_back(LedChange{nowNs, i, states[i]});
    }
}

} // namespace hwasim::gbe
