// The t106's PHY side in the 10-gigabit model: the internal PHY behind the side band, the management
// interface word and the low-power link-up control, the board's copper PHY as seen by the t106 (its
// alarm chain, link state and low-power partner) and the clause-22 PHY of some boards.
//
// Internal PHY (side band, port 0 at 0x4000-0x7FFF, port 1 0x4000 above):
//   0x420C link control   bit 31 restarts the negotiation and clears itself; with bit 29 (negotiation
//                         on) the partner answers (`internal_an`; on a board without a copper PHY, the
//                         partner the wire names when it names one): 0x4200 bit 28 (complete) sets and
//                         0x436C reports the partner's pause bits 10 (symmetric) and 11 (asymmetric)
//                         from `internal_partner_pause`; without bit 29 the link is forced and bit 28
//                         clears; a wire that takes the partner away clears bit 28 of the port's 0x4200
//   0x5054 PMD control    bit 31 restarts and clears itself (never with `pmd_restart_stuck`)
// Every other side-band register is storage.
//
// Copper PHY of a t106 board (the board's PHY, `phy_id`): device 7 register 1 bit 2 and 0xC800 bits 2:0 (5: 1
// Gb/s, 7: 10 Gb/s) report the line's link (xgbe_link.cpp: the partner `phy_link` or the wire's) while the
// PHY is powered (device 30 register 0 bit 11 clear); 0xE820 bit 15 is `phy_lplu_partner_1g` (with a
// partner on the wire: it offers 1 Gb/s and not 10); the alarm `phy_alarm` pending since reset, or the link
// alarm a change of the line's link raises while the PHY is powered, shows in the chain
// 0xFC00/0xFC01/0xCC00/0xC850 of device 30 and 0xFC00/0xCC01 of device 7 and is cleared by the read of
// the register that names it (0xCC01, 0xCC00 or 0xC850).
//
// Clause 22 (t106): an MDI command with bit 28 (the clause-22 start code) reaches register bits 20:16 of the
// PHY at bits 25:21 (bit 27 read, bit 26 write): registers 2 and 3 hold `phy_id`, register 0 bit 15
// (reset) clears itself, the rest is storage; an absent PHY reads all ones.
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kNwMngIfSel = 0x11178;
constexpr std::uint32_t kLpluCtrl = 0x11158;
constexpr std::uint32_t kLpluDisabled = 0xC0;

constexpr std::uint32_t kPortStride = 0x4000;
constexpr std::uint32_t kLinkCtrl = 0x420C;
constexpr std::uint32_t kLinkStatus = 0x4200;
constexpr std::uint32_t kPartnerAbility = 0x436C;
constexpr std::uint32_t kPmdCtrl = 0x5054;
constexpr std::uint32_t kRestart = 1u << 31;
constexpr std::uint32_t kAnEnable = 1u << 29;
constexpr std::uint32_t kAnComplete = 1u << 28;
constexpr std::uint32_t kPartnerSym = 1u << 10;
constexpr std::uint32_t kPartnerAsm = 1u << 11;

constexpr std::uint32_t kMdiClause22 = 1u << 28;
constexpr std::uint32_t kMdiRead22 = 1u << 27;
constexpr std::uint32_t kMdiWrite22 = 1u << 26;

constexpr std::uint32_t kMmdAn = 7;
constexpr std::uint32_t kMmdVendor = 30;
constexpr std::uint16_t kLowPower = 0x0800; // device 30 register 0
// Device 7: register 1 bit 2 the line's link; 0xC800 bits 2:0 its speed; 0xE820 bit 15 the partner offers
// 1 Gb/s only.
constexpr std::uint16_t kAnLinkUp = 0x0004;
constexpr std::uint16_t kLinkSpeedCode = 0x0007;
constexpr std::uint16_t kLinkCode1g = 5;
constexpr std::uint16_t kLinkCode10g = 7;
constexpr std::uint16_t kPartner1gOnly = 0x8000;

enum Alarm : std::uint8_t { kNoAlarm = 0, kLinkChange = 1, kOverTemperature = 2, kFaultOverTemperature = 3 };

constexpr Setting<XgbeSettings> kT106PhySettings[] = {
    {.key = "nw_mng_if_sel",
     .store = Into<&XgbeSettings::nwMngIfSel>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "t106: NW_MNG_IF_SEL (0x11178) after reset: bits 7:3 the external PHY's MDIO address (bit 1 "
             "valid), bit 20 2.5 Gb/s backplane, bit 24 the link set-ups program only the internal PHY"},
    {.key = "lplu_disabled",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::lpluDisabled>,
     .def = false,
     .help = "t106: register 0x11158 reads bits 7:6 set (low-power link-up not allowed)"},
    {.key = "internal_an",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::internalAn>,
     .def = true,
     .help = "t106: the internal PHY's link partner negotiates: a restart with negotiation on sets side-band "
             "0x4200 bit 28"},
    {.key = "internal_partner_pause",
     .store = Into<&XgbeSettings::internalPartnerPause>,
     .def = 3,
     .min = 0,
     .max = 3,
     .help = "t106: the internal PHY's partner pause abilities (bit 0 symmetric, bit 1 asymmetric), shown in "
             "side-band 0x436C bits 10 and 11 after a negotiation"},
    {.key = "pmd_restart_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::pmdRestartStuck>,
     .def = false,
     .help = "t106: the internal PHY's PMD restart (side-band 0x5054 bit 31) never clears itself"},
    {.key = "fw_phy_speeds",
     .store = Into<&XgbeSettings::fwPhySpeeds>,
     .def = 0x24,
     .min = 0,
     .max = 0xFFF,
     .hex = true,
     .help = "t106_a: the firmware PHY's speed bits (activity 7): 0x1 10M, 0x2 100M, 0x4 1G, 0x8 2.5G, 0x10 "
             "5G, 0x20 10G"},
    {.key = "fw_phy_id",
     .store = Into<&XgbeSettings::fwPhyId>,
     .def = 0x0AB12345,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "t106_a: the firmware PHY's id (bits 31:4) and revision (bits 3:0)"},
    {.key = "fw_phy_busy",
     .store = Into<&XgbeSettings::fwPhyBusy>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help =
         "t106_a: firmware PHY activity requests (command 0x05) answered busy (status 0x80) before one runs"},
    {.key = "fw_phy_over_temperature",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::fwPhyOverTemperature>,
     .def = false,
     .help =
         "t106_a: the firmware PHY is too hot: link information reports bit 25 and a link set-up answers 1"},
    {.key = "fw_phy_partner_pause",
     .store = Into<&XgbeSettings::fwPhyPartnerPause>,
     .def = 3,
     .min = 0,
     .max = 3,
     .help = "t106_a: the firmware PHY's partner pause abilities (bit 0 symmetric, bit 1 asymmetric)"},
    {.key = "fw_phy_reply_bytes",
     .store = Into<&XgbeSettings::fwPhyReplyBytes>,
     .def = 20,
     .min = 0,
     .max = 20,
     .help = "t106_a: the data bytes a firmware PHY activity reply carries (its length byte); the window "
             "keeps what the host wrote past them"},
    {.key = "retimer",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::retimer>,
     .def = false,
     .help =
         "t106_x: an SFP+ retimer at I2C address 0xBE whose reset line hangs on the port expander at 0xE0"},
    {.key = "retimer_scratch",
     .store = Into<&XgbeSettings::retimerScratch>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "the retimer's scratch register 2 at power-on (0x5AA5: initialised, 0x1357: being reset)"},
    {.key = "retimer_reset_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::retimerResetStuck>,
     .def = false,
     .help = "the retimer's reset never completes: register 0x181 never reads 1"},
    {.key = "retimer_eeprom_fails",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::retimerEepromFails>,
     .def = false,
     .help = "the retimer never loads its EEPROM: register 0x5001 bit 0 stays clear"},
    {.key = "phy_link",
     .type = SettingType::Choice,
     .store = Into<&XgbeSettings::phyLink>,
     .def = 0,
     .choices = "down|1g|10g",
     .help =
         "t106: the link partner while the port's wire is \"partner\": none, or one that links at 1 or "
         "10 Gb/s (through the copper PHY, device 7 registers 1 and 0xC800, while it is powered; LINKS on "
         "a board without one)"},
    {.key = "phy_lplu_partner_1g",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::phyLpluPartner1g>,
     .def = false,
     .help = "the copper PHY's partner advertises 1 Gb/s only (device 7 register 0xE820 bit 15)"},
    {.key = "phy_alarm",
     .type = SettingType::Choice,
     .store = Into<&XgbeSettings::phyAlarm>,
     .def = 0,
     .choices = "none|link|overtemp|fault_overtemp",
     .help = "the copper PHY's alarm pending after reset: none, a link status change, over-temperature "
             "(30, 0xCC00 bit 14) or the device fault 0x8007 (30, 0xCC00 bit 4 and 0xC850)"},
};

} // namespace

std::span<const Setting<XgbeSettings>> XgbeModel::t106PhySettings() {
    return kT106PhySettings;
}

std::span<const Register<XgbeModel>> XgbeModel::t106PhyRegisterRows() {
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "NW_MNG_IF_SEL", .offset = kNwMngIfSel, .resetFrom = &XgbeModel::nwMngIfSelReset},
        {.name = "LPLU_CTRL", .offset = kLpluCtrl, .resetFrom = &XgbeModel::lpluCtrlReset},
    };
    return kRows;
}

std::uint32_t XgbeModel::nwMngIfSelReset(unsigned) const {
    return std::uint32_t(settings_.nwMngIfSel);
}

std::uint32_t XgbeModel::lpluCtrlReset(unsigned) const {
    return settings_.lpluDisabled ? kLpluDisabled : 0;
}

namespace {

// The port whose internal-PHY register `reg` is, as the offset from port 0's.
std::uint32_t PortBase(std::uint32_t reg) {
    return reg >= 2 * kPortStride && reg < 3 * kPortStride ? kPortStride : 0;
}

} // namespace

std::uint32_t XgbeModel::internalPhyRead(std::uint32_t reg, std::uint32_t stored) const {
    const std::uint32_t base = PortBase(reg);
    const std::uint32_t ownBase = ctx_ != nullptr ? (ctx_->bdf().function & 1u) * kPortStride : 0;
    if (reg - base != kLinkStatus || base != ownBase || !isT106() || hasT106CopperPhy() ||
        wirePartner().value_or(1) != 0)
        return stored;
    return stored & ~kAnComplete;
}

void XgbeModel::sideBandWritten(std::uint32_t reg, std::uint32_t value) {
    const std::uint32_t base = PortBase(reg);
    const std::uint32_t local = reg - base;
    if (local == kLinkCtrl && (value & kRestart) != 0) {
        value &= ~kRestart;
        const bool negotiated = (value & kAnEnable) != 0 && internalPartnerNegotiates();
        std::uint32_t& status = sideBand_[kLinkStatus + base];
        status = negotiated ? status | kAnComplete : status & ~kAnComplete;
        std::uint32_t partner = 0;
        if (negotiated) {
            partner |= (settings_.internalPartnerPause & 1) != 0 ? kPartnerSym : 0;
            partner |= (settings_.internalPartnerPause & 2) != 0 ? kPartnerAsm : 0;
        }
        sideBand_[kPartnerAbility + base] = partner;
    } else if (local == kPmdCtrl && !settings_.pmdRestartStuck) {
        value &= ~kRestart;
    }
    sideBand_[reg] = value;
    // The internal PHY's loops quiet the line.
    linkMayHaveChanged();
}

// A powered-down PHY raises no alarm; an alarm already pending (a hotter one) stays.
void XgbeModel::raisePhyLinkAlarm() {
    if (!copperPhyPoweredDown() && phyAlarmPending_ == kNoAlarm)
        phyAlarmPending_ = kLinkChange;
}

void XgbeModel::resetT106Phy(bool powerOn) {
    if (powerOn) {
        resetRetimer();
        fwPhyLinkWord_ = 0;
        fwPhyBusyLeft_ = unsigned(settings_.fwPhyBusy);
        clause22_.clear();
    }
    phyAlarmPending_ = settings_.phyAlarm;
}

bool XgbeModel::copperPhyPoweredDown() const {
    return (phy_.read(kMmdVendor, 0) & kLowPower) != 0;
}

bool XgbeModel::t106PhyCycle(std::uint32_t command, std::uint32_t& data) {
    if (settings_.chip != Chip::T106X && settings_.chip != Chip::T106A)
        return false;
    const std::uint32_t address = (command >> 21) & 0x1F;
    const bool present = phy_.id() != 0 && address == phy_.address();
    if ((command & kMdiClause22) != 0) {
        const auto reg = std::uint16_t((command >> 16) & 0x1F);
        if ((command & kMdiRead22) != 0) {
            std::uint16_t value = 0xFFFF;
            if (present && reg == 2) {
                value = std::uint16_t(phy_.id() >> 16);
            } else if (present && reg == 3) {
                value = std::uint16_t(phy_.id());
            } else if (present) {
                value = clause22_[reg];
            }
            data = (data & 0xFFFFu) | std::uint32_t(value) << 16;
        } else if ((command & kMdiWrite22) != 0 && present) {
            clause22_[reg] = std::uint16_t(data & (reg == 0 ? 0x7FFFu : 0xFFFFu));
            linkMayHaveChanged(); // its loopback bit
        }
        return true;
    }
    if (!present) {
        return false;
    }
    const std::uint32_t mmd = (command >> 16) & 0x1F;
    const std::uint32_t op = (command >> 26) & 0x3;
    if (op == 0) {
        phyLatched_[mmd] = std::uint16_t(command);
        return false;
    }
    if (op != 3) {
        return false;
    }
    const std::uint16_t reg = phyLatched_[mmd];
    const LinkState line = linkState();
    const std::uint8_t alarm = phyAlarmPending_;
    std::uint16_t value = phy_.read(mmd, reg);
    auto key = [](std::uint32_t m, std::uint16_t r) { return m << 16 | r; };
    switch (key(mmd, reg)) {
    case key(kMmdAn, 0x0001):
        value = std::uint16_t((value & ~kAnLinkUp) | (line.up ? kAnLinkUp : 0));
        break;
    case key(kMmdAn, 0xC800):
        value = std::uint16_t((value & ~kLinkSpeedCode) |
                              (!line.up                                  ? 0
                               : line.ability == wire_ability::k1000Full ? kLinkCode1g
                                                                         : kLinkCode10g));
        break;
    case key(kMmdAn, 0xE820): {
        const std::optional<std::uint32_t> wired = wirePartner();
        const bool partner1gOnly =
            wired ? (*wired & wire_ability::k1000Full) != 0 && (*wired & wire_ability::k10000Full) == 0
                  : settings_.phyLpluPartner1g;
        value = partner1gOnly ? kPartner1gOnly : 0;
        break;
    }
    case key(kMmdVendor, 0xFC00):
        value = alarm != kNoAlarm ? 0x0001 : 0;
        break;
    case key(kMmdVendor, 0xFC01):
        value = alarm != kNoAlarm ? 0x1004 : 0;
        break;
    case key(kMmdVendor, 0xCC00):
        value = alarm == kOverTemperature ? 0x4000 : alarm == kFaultOverTemperature ? 0x0010 : 0;
        if (alarm == kOverTemperature)
            phyAlarmPending_ = kNoAlarm;
        break;
    case key(kMmdVendor, 0xC850):
        value = alarm == kFaultOverTemperature ? 0x8007 : 0;
        if (alarm == kFaultOverTemperature)
            phyAlarmPending_ = kNoAlarm;
        break;
    case key(kMmdAn, 0xFC00):
        value = alarm == kLinkChange ? 0x0200 : 0;
        break;
    case key(kMmdAn, 0xCC01):
        value = alarm == kLinkChange ? 0x0001 : 0;
        if (alarm == kLinkChange)
            phyAlarmPending_ = kNoAlarm;
        break;
    default:
        return false;
    }
    data = (data & 0xFFFFu) | std::uint32_t(value) << 16;
    return true;
}

} // namespace hwasim::xgbe
