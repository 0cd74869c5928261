// The 10-gigabit model's loops that the DMA engine (xgbe_dma.cpp) takes beside the MAC, PCS and t102
// transceiver loops it knows itself: the t101's transceiver (analog register 0x24 bit 0), the t106's
// internal PHY on the side band (the port's PCS control 0x4010 bit 10 or 11, its KR control 0x4E08 bit 17,
// its KX4 lanes 0x4000 bit 5; port 1's registers 0x4000 above) and a clause-22 PHY's loopback (register 0
// bit 14).
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kPortStride = 0x4000;
constexpr std::uint32_t kT101AnalogLoopback = 0x24;
constexpr std::uint8_t kT101TransceiverLoop = 0x01;
constexpr std::uint32_t kPcsControl = 0x4010;
constexpr std::uint32_t kPcsLoops = (1u << 10) | (1u << 11);
constexpr std::uint32_t kKrControl = 0x4E08;
constexpr std::uint32_t kKrLoop = 1u << 17;
constexpr std::uint32_t kKx4Lanes = 0x4000;
constexpr std::uint32_t kKx4Loop = 1u << 5;
constexpr std::uint16_t kClause22Loop = 0x4000;

} // namespace

bool XgbeModel::internalLoopback() const {
    switch (settings_.chip) {
    case Chip::T101:
        return (analog(0, kT101AnalogLoopback) & kT101TransceiverLoop) != 0;
    case Chip::T106X:
    case Chip::T106A: {
        const std::uint32_t port = ctx_ != nullptr ? (ctx_->bdf().function & 1u) * kPortStride : 0;
        if ((sideBandValue(kPcsControl + port) & kPcsLoops) != 0 || (sideBandValue(kKrControl + port) & kKrLoop) != 0 ||
            (sideBandValue(kKx4Lanes + port) & kKx4Loop) != 0)
            return true;
        const auto control = clause22_.find(0);
        return control != clause22_.end() && (control->second & kClause22Loop) != 0;
    }
    default:
        return false;
    }
}

} // namespace hwasim::xgbe
