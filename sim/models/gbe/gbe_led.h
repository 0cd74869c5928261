// The LEDs of a simulated gigabit port: what each LED shows, decoded from the register that drives it,
// and a record of every change on the virtual clock, so that a test sees a blink as it happened.
//
// Two kinds of LED control:
//
//   MAC LEDCTL (0x0E00)          one byte per LED (LED i in bits 8i+7..8i): mode in bits 3:0, bit 6
//                                inverts, bit 7 blinks
//   hub PHY LED configuration    page 768 register 30 of the platform hubs' PHYs: a 5-bit field per LED
//                                (LED i in bits 5i+4..5i, LEDs 0 to 2): mode in bits 2:0, bit 3 inverts,
//                                bit 4 blinks
//
//   MAC mode   lit while                    hub PHY mode   lit while
//   0          link at 10 or 1000 Mb/s      0              link at 1000 Mb/s
//   1          link at 100 or 1000 Mb/s     1              link at 100 Mb/s
//   2          link up                      2              link up
//   4          link up (link/activity)      4              link up (link/activity)
//   5, 6, 7    link at 10, 100, 1000 Mb/s   5              link at 10 Mb/s
//   9          full-duplex link             6              always (on)
//   14         always (on)                  7              never (off)
//   15         never (off)
//   other      never (activity, collision and bus modes: the model carries no traffic)
//
// An inverted LED is lit exactly when the mode says dark; a blinking LED that would be lit blinks.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace hwasim::gbe {

enum class LedState : std::uint8_t { Off, On, Blinking };
std::string_view LedStateName(LedState state);

// What the LED modes look at.
struct LedLink {
    bool up = false;
    unsigned speed = 0; // Mb/s
    bool fullDuplex = false;
};

LedState MacLedState(std::uint32_t ledctl, unsigned led, const LedLink& link);
LedState HubPhyLedState(std::uint32_t config, unsigned led, const LedLink& link);

struct LedChange {
    std::uint64_t ns = 0; // virtual time of the change
    unsigned led = 0;
    LedState state = LedState::Off;
};

// The LEDs of one control register, with the record of their changes.
class LedBank {
  public:
    explicit LedBank(unsigned leds) : states_(leds, LedState::Off) {}
    // The states now; a change is recorded (at most the first 100,000).
    void update(std::uint64_t nowNs, const std::vector<LedState>& states);
    unsigned count() const { return unsigned(states_.size()); }
    LedState state(unsigned led) const { return led < states_.size() ? states_[led] : LedState::Off; }
    const std::vector<LedChange>& changes() const { return changes_; }
    void clearChanges() { changes_.clear(); }

  private:
    std::vector<LedState> states_;
    std::vector<LedChange> changes_;
};

} // namespace hwasim::gbe
