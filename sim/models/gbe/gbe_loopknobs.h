// Loopback faults of the gigabit models, for the diagnostics' loopback tests: a MAC that refuses its
// loopback or cannot leave it, frames that an internal loopback loses, and receive alignment errors with
// their statistics counter. The loopback points themselves are the DMA engine's (gbe_dma.h): MAC loopback
// (RCTL bits 7:6 = 01), transceiver loopback (11), PHY loopback (PHY register 0 bit 14; the PHY's own
// refusal is `loopback_refused_next`, gbe_phy.h) and the hub's Duvlink loopback.
//
// `mac_loopback_fault` acts on RCTL bits 7:6, whatever software writes and after every reset:
//   "refused"  they read 00 and the MAC turns no frame back (MAC and transceiver loopback refused:
//              frames go out to the wire)
//   "stuck"    they read 01 and the MAC turns every frame back (MAC loopback always on; the library
//              then finds MAC loopback where it asked for another)
// `loopback_drop_next` loses the next N frames that a loopback (MAC, transceiver, PHY or Duvlink)
// turns back, once `loopback_drop_after` more have come back: they were sent and counted as sent, and
// never arrive.
//
// Statistics: `inject_alignment_errors` makes the next N frames received alignment errors, counted at
// 0x4004 (ALGNERRC, clear on read) instead of as good frames, reported with the CRC error bit and kept only
// with RCTL bit 2 (store bad packets). `tx_counters_dead` keeps the transmit counters at 0 (0x4080 good
// frames sent, 0x4090/0x4094 good octets sent, 0x40C8/0x40CC octets sent, 0x40D4 frames sent, 0x40D8 to
// 0x40EC by size, 0x40F0 multicast, 0x40F4 broadcast) while the frames still go out.
#pragma once
#include <cstdint>
#include <span>

#include "hwasim/settings.h"

namespace hwasim::gbe {

namespace reg {
constexpr std::uint32_t kStatAlignmentErrors = 0x4004;
} // namespace reg

enum class MacLoopbackFault : std::uint8_t { None, Refused, Stuck };

// Settings of the loopback faults (defaults: the settings table, gbe_loopknobs.cpp). Tests may change
// them at any time.
struct LoopKnobs {
    MacLoopbackFault macFault = MacLoopbackFault::None;
    std::uint32_t dropNext = 0;
    std::uint32_t dropAfter = 0;
    std::uint32_t alignmentErrorNext = 0;
    bool txCountersDead = false;
};

std::span<const Setting<LoopKnobs>> LoopSettingRows();

class GbeLoopKnobs {
  public:
    LoopKnobs& knobs() { return knobs_; }

    // RCTL as it reads and acts under `mac_loopback_fault`.
    std::uint32_t rctl(std::uint32_t stored) const;
    // A frame a loopback turns back: true when it is lost (`loopback_drop_next`).
    bool dropLooped();
    // Whether the transmit counters count (`tx_counters_dead`).
    bool txCounted() const { return !knobs_.txCountersDead; }
    // A frame received: true when it is an alignment error (`inject_alignment_errors`).
    bool alignmentError();

    // For tests: frames lost in a loopback since the model was made.
    std::uint64_t framesDropped() const { return dropped_; }

  private:
    LoopKnobs knobs_;
    std::uint64_t dropped_ = 0;
};

} // namespace hwasim::gbe
