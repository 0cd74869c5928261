// The circuit breaker of the platform hubs and the g124: filter tables that drop or pass IPv4 traffic by
// address, on the way out (before the frame is counted as sent) and on the way in (after it is counted as
// received, before it reaches the host's receive ring).
//
// Both keep the same twenty registers e0 to e19; arrays inside them are `stride` bytes apart:
//   e0          control: bits 1:0 both set switch the breaker on
//   e2 (32)     rule map, e3 (31) rule actions, e1 e5 e8-e11 e13 e16-e19: storage the filter does not read
//   e4 (31)     transmit rule j: bit 0 valid, bit 2 drop (clear: pass), bits 9:8 the protocol (2 = IPv4),
//               bits 17:16 the address it compares (1 the source, 2 the destination)
//   e6 e7 (31)  transmit rule j's IPv4 address and prefix length (bits 5:0, 0 to 32)
//   e12 e14 e15 the same for received frames
// The first valid rule that matches an IPv4 frame (EtherType 0x0800 at byte 12) decides; a frame no rule
// matches passes, as does every frame while the breaker is off.
//
// Platform hubs ("gbe-hub"): the registers are the filter registers of the indirect window
// (gbe_indirect.h), register numbers 0x1000, 0x1100, 0x1200, 0x1300, 0x2000-0x2600 and 0x3000-0x3600,
// stride 8. Without the feature (`cb_present = false`) no filter register keeps what is written.
//
// g124 ("gbe-g124", and the later chips of the class, whose diagnostics do not use it): MAC registers
// 0xA000 (e0), 0xA010, 0xA040 (32), 0xA0C0, 0xA800, 0xA880, 0xA8C0, 0xA940, 0xA9C0, 0xAA40, 0xAAC0,
// 0xAB40, 0xAC00, 0xAC80, 0xACC0, 0xAD40, 0xADC0, 0xAE40, 0xAEC0, 0xAF40 (31 each but e0, e1, e5, e13),
// stride 4, with the widths the rows give (for example 0xA800 + 4j keeps bits 25:24, 17:16, 9:8, 6:0; 0xA87C
// and 0xAC7C keep bits 3:1 and read bit 0 as 1). 0x5B84 (read only) bit 3 says the breaker is there
// (`cb_feature`); without it e0 keeps nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

// Reads filter register e`index` + `element` x stride of a breaker's layout.
using BreakerRegister = std::function<std::uint32_t(unsigned index, unsigned element)>;

// True when the breaker drops the frame (Ethernet header first, no check sequence) in that direction.
bool BreakerDrops(const BreakerRegister& reg, bool transmit, std::span<const std::uint8_t> frame);

// The hub's register numbers of e0 to e19 and its stride.
inline constexpr std::uint32_t kHubBreakerSet[20] = {0x1000, 0x1100, 0x1200, 0x1300, 0x2000, 0x2100, 0x2200,
                                                     0x2300, 0x2400, 0x2500, 0x2600, 0xFFFFF, 0x3000, 0x3100,
                                                     0x3200, 0x3300, 0x3400, 0x3500, 0x3600, 0xFFFFF};
inline constexpr std::uint32_t kHubBreakerStride = 8;

struct G124BreakerKnobs {
    bool feature = true; // 0x5B84 bit 3
    bool inert = false;  // a fault: the registers take their rules, the filter drops nothing
};

// The g124's circuit-breaker registers, rows of the MAC register file.
class GbeG124Breaker {
  public:
    static constexpr std::uint32_t kFeature = 0x5B84;
    static constexpr std::uint32_t kFeatureBit = 1u << 3;
    static constexpr std::uint32_t kSet[20] = {0xA000, 0xA010, 0xA040, 0xA0C0, 0xA800, 0xA880, 0xA8C0,
                                               0xA940, 0xA9C0, 0xAA40, 0xAAC0, 0xAB40, 0xAC00, 0xAC80,
                                               0xACC0, 0xAD40, 0xADC0, 0xAE40, 0xAEC0, 0xAF40};
    static constexpr std::uint32_t kStride = 4;

    void addRows(RegisterFile& regs);
    void applySettings(ModelParams& params);
    static SettingsDoc documentSettings();
    G124BreakerKnobs& knobs() { return knobs_; }
    // The filter over the register file's values.
    bool drops(bool transmit, std::span<const std::uint8_t> frame) const;

  private:
    static std::span<const Register<GbeG124Breaker>> registerRows();
    std::uint32_t featureRead(RegisterAccess&) { return knobs_.feature ? kFeatureBit : 0; }
    void controlWritten(RegisterAccess& a, std::uint32_t) {
        if (!knobs_.feature)
            a.value = 0;
    }

    G124BreakerKnobs knobs_;
    RegisterFile* regs_ = nullptr;
};

} // namespace hwasim::gbe
