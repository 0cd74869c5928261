// What the diagnostics' SR-IOV test meets on a PF in MAC loopback with its VFs enabled: the link the MAC
// reports while it is forced up in loopback (LINKS, which each VF reads as its own link register), the
// fault `vf_switch_fault` gives a frame that the pools carry from one pool's transmit queue to another
// pool's receive queue, and the pool whose looped frames are lost (`vf_lost_pool`).
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kAutoc = 0x042A0;
constexpr std::uint32_t kHlreg0 = 0x04240;
constexpr std::uint32_t kMacc = 0x04330;
constexpr std::uint32_t kMrqc = 0x05818;
constexpr std::uint32_t kVtCtl = 0x051B0;

// The t101 and t102 force their link up with AUTOC bit 0 and take its speed from the link mode (bits
// 15:13: 0 and 2 are 1 Gb/s); later generations force it with MACC bit 0 and run at 10 Gb/s. HLREG0 bit
// 15 loops the MAC back.
constexpr Field kAutocForceLinkUp = Bit(0);
constexpr Field kAutocLinkMode{13, 3};
constexpr Field kMaccForceLinkUp = Bit(0);
constexpr Field kHlreg0Loopback = Bit(15);
constexpr std::uint32_t kLinksSpeed1g = 2;
constexpr std::uint32_t kLinksSpeed10g = 3;

// Pools: VT_CTL bit 0 with MRQC mode 0xA (32 pools of four queues) or 0xB (64 pools of two).
constexpr Field kVtCtlEnable = Bit(0);
constexpr Field kMrqcMode{0, 4};
constexpr std::uint32_t kMrqcPools32 = 0xA;
constexpr std::uint32_t kMrqcPools64 = 0xB;

constexpr std::int64_t kFaultNone = 0;
constexpr std::int64_t kFaultAltered = 1;

constexpr Setting<XgbeSettings> kDiagIovSettings[] = {
    {.key = "vf_switch_fault",
     .type = SettingType::Choice,
     .store = Into<&XgbeSettings::vfSwitchFault>,
     .def = kFaultNone,
     .choices = "none|altered|truncated",
     .help = "what a frame picks up when the pools carry it from one pool's transmit queue to another "
             "pool's receive queue: nothing, its middle byte inverted, or its second half cut off"},
    {.key = "vf_lost_pool",
     .store = Into<&XgbeSettings::vfLostPool>,
     .def = -1,
     .min = -1,
     .max = 63,
     .help = "the pool whose transmitted frames the loop loses while pools are on, as if that VF's "
             "transmit path were broken (-1: none)"},
};

} // namespace

SettingsDoc XgbeModel::diagIovSettingsDoc() {
    return DocumentSettings("xgbe-iov", kDiagIovSettings);
}

void XgbeModel::applyDiagIovSettings(ModelParams& params) {
    ApplySettings(params, kDiagIovSettings, settings_);
}

std::uint32_t XgbeModel::forcedLoopbackSpeed() const {
    if (!kHlreg0Loopback.get(regs_.peek(kHlreg0)))
        return 0;
    if (hasLinkPipeline()) {
        const std::uint32_t autoc = regs_.peek(kAutoc);
        if (!kAutocForceLinkUp.get(autoc))
            return 0;
        const std::uint32_t mode = kAutocLinkMode.get(autoc);
        return mode == 0 || mode == 2 ? kLinksSpeed1g : kLinksSpeed10g;
    }
    return kMaccForceLinkUp.get(regs_.peek(kMacc)) ? kLinksSpeed10g : 0;
}

bool XgbeModel::poolSwitched(unsigned txQueue, unsigned rxQueue, std::vector<std::uint8_t>& frame) const {
    if (frame.empty() || !kVtCtlEnable.get(regs_.peek(kVtCtl)))
        return true;
    const std::uint32_t mode = kMrqcMode.get(regs_.peek(kMrqc));
    if (mode != kMrqcPools32 && mode != kMrqcPools64)
        return true;
    const unsigned queuesPerPool = mode == kMrqcPools32 ? 4u : 2u;
    const unsigned from = txQueue / queuesPerPool;
    if (settings_.vfLostPool >= 0 && from == unsigned(settings_.vfLostPool))
        return false;
    if (settings_.vfSwitchFault == kFaultNone || from == rxQueue / queuesPerPool)
        return true;
    if (settings_.vfSwitchFault == kFaultAltered)
        frame[frame.size() / 2] ^= 0xFF;
    else
        frame.resize(frame.size() - frame.size() / 2);
    return true;
}

} // namespace hwasim::xgbe
