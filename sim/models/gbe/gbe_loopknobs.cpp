// Loopback faults of the gigabit models (see the header).
#include "gbe/gbe_loopknobs.h"

namespace hwasim::gbe {

namespace {

// Signed 64 bits wide, so that the full 32-bit maximum stays a positive bound.
constexpr std::int64_t kU32 = 0xFFFFFFFF;

// RCTL bits 7:6, the loopback field, and its MAC-loopback value.
constexpr std::uint32_t kRctlLoopbackField = 0x3u << 6;
constexpr std::uint32_t kRctlLoopbackMac = 0x1u << 6;

// Each row stores straight into a `LoopKnobs` field, so the two counters count down in place and
// `knobs()` shows what is left of them.
constexpr Setting<LoopKnobs> kLoopSettings[] = {
    {.key = "mac_loopback_fault",
     .type = SettingType::Choice,
     .store = Into<&LoopKnobs::macFault>,
     .def = 0,
     .choices = "none|refused|stuck",
     .help = "the MAC's loopback field (RCTL bits 7:6) whatever is written: `refused` reads 00 and turns no "
             "frame back, `stuck` reads 01 and turns every frame back"},
    {.key = "loopback_drop_next",
     .store = Into<&LoopKnobs::dropNext>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the next N frames a loopback (MAC, transceiver, PHY, Duvlink) turns back are lost, once "
             "`loopback_drop_after` more have come back; they count as sent"},
    {.key = "loopback_drop_after",
     .store = Into<&LoopKnobs::dropAfter>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "frames a loopback still turns back before `loopback_drop_next` starts losing them"},
    {.key = "inject_alignment_errors",
     .store = Into<&LoopKnobs::alignmentErrorNext>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the next N frames the port receives are alignment errors (counted at 0x4004, reported with the "
             "CRC error bit, kept only with RCTL bit 2)"},
    {.key = "tx_counters_dead",
     .type = SettingType::Boolean,
     .store = Into<&LoopKnobs::txCountersDead>,
     .def = false,
     .help = "the transmit statistics (frames and octets sent, by size, multicast, broadcast) stay 0 while "
             "frames still go out"},
};

} // namespace

std::span<const Setting<LoopKnobs>> LoopSettingRows() {
    return kLoopSettings;
}

// The stored value is untouched; the fault changes only what the caller gets. With 0xC2 stored,
// `refused` gives 0x02 and `stuck` gives 0x42, since the field is cleared before 01 goes in.
std::uint32_t GbeLoopKnobs::rctl(std::uint32_t stored) const {
    switch (knobs_.macFault) {
    case MacLoopbackFault::Refused:
        return stored & ~kRctlLoopbackField;
    case MacLoopbackFault::Stuck:
        return (stored & ~kRctlLoopbackField) | kRctlLoopbackMac;
    case MacLoopbackFault::None:
        break;
    }
    return stored;
}

// Called once for each frame turned back, because it uses up the counters. With `dropAfter` 1 and
// `dropNext` 2, the first frame returns, the second and third are lost, and the fourth returns.
bool GbeLoopKnobs::dropLooped() {
    if (knobs_.dropNext == 0)
        return false;
    // Reached only while losses are still due, so `dropAfter` does not run down when `dropNext` is
    // 0.
    if (knobs_.dropAfter != 0) {
        --knobs_.dropAfter;
        return false;
    }
    --knobs_.dropNext;
    ++dropped_;
    return true;
}

// Uses up one injected error per call, so it must be asked once per received frame; at 0 the
// counter stays put and does not wrap.
bool GbeLoopKnobs::alignmentError() {
    if (knobs_.alignmentErrorNext == 0)
        return false;
    --knobs_.alignmentErrorNext;
    return true;
}

} // namespace hwasim::gbe
