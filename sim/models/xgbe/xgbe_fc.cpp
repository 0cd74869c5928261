// The 10-gigabit model's pause-frame flow control: the MAC flow-control register (0x4294; the t101 keeps
// its receive-pause and discard bits in the filter control register 0x5080), the transmit flow-control
// configuration (0x3D00), the per-class XON/XOFF thresholds (0x3220/0x3260, four bytes apart, eight on
// the t101), the pause times (0x3200-0x320C, two classes a register) and the refresh threshold (0x32A0);
// and the link partner's pause advertisement as the copper PHY reports it.
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kMflcn = 0x04294;
constexpr std::uint32_t kFccfg = 0x03D00;
constexpr std::uint32_t kFcrt = 0x03220; // the XON then the XOFF thresholds, 32 dwords in all
constexpr std::uint32_t kFcrtCount = 32;
constexpr std::uint32_t kFcttv = 0x03200;
constexpr std::uint32_t kFcrtv = 0x032A0;
constexpr std::uint32_t kFctrl = 0x05080;

constexpr Field kMflcnDiscardPause = Bit(1);
constexpr Field kMflcnReceivePause = Bit(3);
constexpr Field kFccfgTransmitPause = Bit(3);
constexpr Field kFctrlReceivePauseT101 = Bit(15);
constexpr Field kFctrlDiscardPauseT101 = Bit(13);
// What each register keeps of a write.
constexpr std::uint32_t kMflcnBits = 0x00000FFE;
constexpr std::uint32_t kThresholdBits = 0x800FFFE0; // bit 31 enable, bits 19:5 the threshold
constexpr Field kPauseTimeLow{0, 16};
constexpr Field kPauseTimeHigh{16, 16};
constexpr Field kRefresh{0, 16};

// The copper PHY's link-partner ability (device 7, register 0x13): bit 10 symmetric, bit 11 asymmetric.
constexpr std::uint32_t kMmdAutoNeg = 7;
constexpr std::uint16_t kPartnerAbility = 0x13;
constexpr std::uint16_t kPartnerSymmetric = 0x0400;
constexpr std::uint16_t kPartnerAsymmetric = 0x0800;

} // namespace

std::span<const Register<XgbeModel>> XgbeModel::fcRegisterRows() {
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "MFLCN", .offset = kMflcn, .readOnly = ~kMflcnBits},
        // The t101 keeps its arbiter bits here as well: the whole register is storage.
        {.name = "FCCFG", .offset = kFccfg},
        {.name = "FCRT", .offset = kFcrt, .readOnly = ~kThresholdBits, .count = kFcrtCount},
        {.name = "FCTTV", .offset = kFcttv, .count = 4},
        {.name = "FCRTV", .offset = kFcrtv, .readOnly = ~kRefresh.mask()},
    };
    return kRows;
}

// The partner advertises its pause abilities to the copper PHY's negotiation.
void XgbeModel::makeFcPhy() {
    std::uint16_t ability = 0;
    if ((settings_.partnerPause & 1) != 0)
        ability |= kPartnerSymmetric;
    if ((settings_.partnerPause & 2) != 0)
        ability |= kPartnerAsymmetric;
    phy_.setResetValue(kMmdAutoNeg, kPartnerAbility, ability);
}

XgbeModel::PauseState XgbeModel::pauseState() const {
    PauseState state;
    const bool t101 = settings_.chip == Chip::T101;
    if (t101) {
        const std::uint32_t fctrl = regs_.peek(kFctrl);
        state.honoursPause = kFctrlReceivePauseT101.get(fctrl) != 0;
        state.discardsPause = kFctrlDiscardPauseT101.get(fctrl) != 0;
    } else {
        const std::uint32_t mflcn = regs_.peek(kMflcn);
        state.honoursPause = kMflcnReceivePause.get(mflcn) != 0;
        state.discardsPause = kMflcnDiscardPause.get(mflcn) != 0;
    }
    state.sendsPause = kFccfgTransmitPause.get(regs_.peek(kFccfg)) != 0;
    // The thresholds of class i: four bytes apart from the later chips on, eight on the t101.
    const std::uint32_t stride = t101 ? 8 : 4;
    for (unsigned i = 0; i < 8; ++i) {
        state.xon[i] = regs_.peek(kFcrt + stride * i);
        state.xoff[i] = regs_.peek(kFcrt + 0x40 + stride * i);
        const std::uint32_t times = regs_.peek(kFcttv + 4 * (i / 2));
        state.pauseTime[i] = std::uint16_t(i % 2 == 0 ? kPauseTimeLow.get(times) : kPauseTimeHigh.get(times));
    }
    state.refresh = std::uint16_t(kRefresh.get(regs_.peek(kFcrtv)));
    return state;
}

} // namespace hwasim::xgbe
