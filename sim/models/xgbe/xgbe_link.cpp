// The 10-gigabit model's link pipeline of the t101 and t102: the autoneg control registers, the link
// partner the board is cabled to (its abilities and pause bits), the negotiation that starts a few
// milliseconds after a restart, and what LINKS, the partner-ability registers, link status 2 and the 1G
// PCS report from them. The copper ports of the t104 and t105 link at the best speed their PHY
// advertises and their partner offers; a t106 port at the best of 10 and 1 Gb/s both ends offer, through
// the board's copper PHY or the internal PHY. Either way the machine's wire has the last word: an
// unplugged port or a dead line has no partner; a loopback plug or a cable to another port puts that
// port's abilities in place of the partner knobs (`copper_partner`, `phy_link`).
//
// The port tells the wire when its link comes up, goes down or changes speed, and raises the link-change
// cause (EICR bit 20; on a t106 board with a copper PHY, the PHY's link alarm); a change of what it offers
// (a PHY powered down, a new advertisement, a PHY loop that quiets the line) makes the other end of its
// cable negotiate again.
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kAutoc = 0x042A0;
constexpr std::uint32_t kLinks = 0x042A4;
constexpr std::uint32_t kAutoc2 = 0x042A8;
constexpr std::uint32_t kAnlp1 = 0x042B0;
constexpr std::uint32_t kLinkStatus2 = 0x04324;
constexpr std::uint32_t kPcs1gLinkCtrl = 0x04208;
constexpr std::uint32_t kPcs1gLinkStatus = 0x0420C;
constexpr std::uint32_t kPcs1gAdvertise = 0x04218;
constexpr std::uint32_t kPcs1gPartner = 0x0421C;

// Autoneg control: link mode (bits 15:13), restart (12), the 1G PMA/PMD (9: KX/BX), the 10G parallel
// PMA/PMD (8:7) and the offered backplane abilities (KR 16, KX 30, KX4 31). Autoneg control 2: the
// 10G serial PMA/PMD (17:16, 0 KR, 2 SFI).
constexpr Field kLinkMode{13, 3};
constexpr Field kRestart = Bit(12);
constexpr Field kPmaPmd1g = Bit(9);
constexpr Field kPmaPmd10gParallel{7, 2};
constexpr Field kOfferKr = Bit(16);
constexpr Field kOfferKx = Bit(30);
constexpr Field kOfferKx4 = Bit(31);
constexpr Field kSerialPmaPmd{16, 2};
constexpr std::uint32_t kSerialSfi = 2;
constexpr std::uint32_t kParallelKx4 = 1;
// LINKS: backplane negotiation complete (31), link up (30), speed (29:28: 2 1G, 3 10G).
constexpr Field kLinksAnComplete = Bit(31);
constexpr Field kLinksUp = Bit(30);
constexpr Field kLinksSpeed{28, 2};
constexpr std::uint32_t kSpeed1g = 2;
constexpr std::uint32_t kSpeed10g = 3;
// The partner-ability register: the negotiation state (19:16) and the partner's pause bits (10, 11);
// link status 2 bit 6: the partner negotiates; 1G PCS: negotiation complete (status bit 16), the
// partner's pause bits (7, 8).
constexpr Field kAnState{16, 4};
constexpr std::uint32_t kAnStateRunning = 1;
constexpr Field kAnlpSymmetric = Bit(10);
constexpr Field kAnlpAsymmetric = Bit(11);
constexpr Field kPartnerNegotiates = Bit(6);
constexpr Field kPcsAnComplete = Bit(16);
constexpr Field kPcsSymmetric = Bit(7);
constexpr Field kPcsAsymmetric = Bit(8);

// The partner's abilities.
constexpr std::uint32_t kKx4 = 0x01;
constexpr std::uint32_t kKx = 0x02;
constexpr std::uint32_t kKr = 0x04;
constexpr std::uint32_t kSfi10g = 0x08;
constexpr std::uint32_t kSfi1g = 0x10;
constexpr std::uint32_t kBackplane = kKx4 | kKx | kKr;
constexpr std::uint32_t kPartners[] = {0,   kKx4 | kKx | kKr, kKx4 | kKx, kKx,
                                       kKr, kSfi10g | kSfi1g, kSfi10g,    kSfi1g};

// LINKS bit 27: with speed 1 the t105's 5 Gb/s, with speed 3 its 2.5 Gb/s.
constexpr Field kLinksNonStandard = Bit(27);
constexpr std::uint32_t kSpeed100m = 1;

// The copper PHY's advertisement (auto-negotiation device 7): 10GBASE-T in the 10G control register,
// 1G, 5G and 2.5G in the vendor provisioning register, 100M in the base page; the PMA's low-power bit.
constexpr std::uint32_t kMmdPma = 1;
constexpr std::uint32_t kMmdAn = 7;
constexpr std::uint16_t kPmaControl = 0x0000;
constexpr std::uint16_t kPmaLowPower = 0x0800;
constexpr std::uint16_t kAnAdvertise = 0x0010;
constexpr std::uint16_t kAdvertise100m = 0x0100;
constexpr std::uint16_t kAn10gControl = 0x0020;
constexpr std::uint16_t kAdvertise10g = 0x1000;
constexpr std::uint16_t kAnProvision = 0xC400;
constexpr std::uint16_t kAdvertise1g = 0x8000;
constexpr std::uint16_t kAdvertise5g = 0x0800;
constexpr std::uint16_t kAdvertise2500 = 0x0400;

// The copper speeds, best first, with the advertisement bit of each and what LINKS reports for it.
struct CopperSpeed {
    std::uint32_t ability;
    std::uint32_t mmdRegister;
    std::uint16_t advertiseBit;
    std::uint32_t linksSpeed;
    bool nonStandard;
    bool t105Only;
};
constexpr CopperSpeed kCopperSpeeds[] = {
    {wire_ability::k10000Full, kAn10gControl, kAdvertise10g, kSpeed10g, false, false},
    {wire_ability::k5000Full, kAnProvision, kAdvertise5g, kSpeed100m, true, true},
    {wire_ability::k2500Full, kAnProvision, kAdvertise2500, kSpeed10g, true, true},
    {wire_ability::k1000Full, kAnProvision, kAdvertise1g, kSpeed1g, false, false},
    {wire_ability::k100Full, kAnAdvertise, kAdvertise100m, kSpeed100m, false, false},
};
// A copper partner offers its best speed and every lower one (the `copper_partner` choices).
constexpr std::uint32_t kCopperPartners[] = {
    0,
    wire_ability::k10000Full | wire_ability::k5000Full | wire_ability::k2500Full | wire_ability::k1000Full |
        wire_ability::k100Full,
    wire_ability::k5000Full | wire_ability::k2500Full | wire_ability::k1000Full | wire_ability::k100Full,
    wire_ability::k2500Full | wire_ability::k1000Full | wire_ability::k100Full,
    wire_ability::k1000Full | wire_ability::k100Full,
    wire_ability::k100Full,
};

// The t106's partner while the port's wire is "partner" (the `phy_link` choices): none, one at 1 Gb/s,
// one at 10 Gb/s (and 1).
constexpr std::uint32_t kT106Speeds = wire_ability::k10000Full | wire_ability::k1000Full;
constexpr std::uint32_t kT106Partners[] = {0, wire_ability::k1000Full, kT106Speeds};

// The power-on link mode: KX4/KX/KR negotiation offering all three.
constexpr std::uint32_t kAutocReset = 0xC001C000u;

// EICR: the link status change cause.
constexpr std::uint32_t kCauseLinkChange = 1u << 20;

constexpr Setting<XgbeSettings> kLinkSettings[] = {
    {.key = "link_partner",
     .type = SettingType::Choice,
     .store = Into<&XgbeSettings::linkPartner>,
     .def = 0,
     .choices = "none|kx4_kx_kr|kx4_kx|kx|kr|sfi|sfi_10g|sfi_1g",
     .help = "t101, t102: the link partner: none, a backplane partner negotiating the listed abilities, "
             "or an optical partner at 10 and 1 Gb/s, 10 Gb/s only or 1 Gb/s only"},
    {.key = "copper_partner",
     .type = SettingType::Choice,
     .store = Into<&XgbeSettings::copperPartner>,
     .def = 0,
     .choices = "none|10g|5g|2_5g|1g|100m",
     .help = "t104, t105: the copper link partner while the port's wire is \"partner\": none, or one "
             "offering the named speed and every lower one"},
    {.key = "link_partner_pause",
     .store = Into<&XgbeSettings::linkPartnerPause>,
     .def = 3,
     .min = 0,
     .max = 3,
     .help = "the pause abilities the partner advertises: bit 0 symmetric, bit 1 asymmetric"},
    {.key = "an_start_ms",
     .store = Into<&XgbeSettings::anStartNs>,
     .def = 2,
     .min = 0,
     .max = 1000,
     .scale = 1000000,
     .help = "how long after a restart (autoneg control bit 12) the negotiation state shows in the "
             "partner-ability register"},
    {.key = "an_never_starts",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::anNeverStarts>,
     .def = false,
     .help = "the negotiation never starts: the partner-ability register's state (bits 19:16) stays 0"},
    {.key = "link_kr_fails",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::krFails>,
     .def = false,
     .help = "a link resolved to KR never comes up (the partner's KR lane is broken)"},
};

} // namespace

std::span<const Register<XgbeModel>> XgbeModel::linkRegisterRows() {
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "AUTOC",
         .offset = kAutoc,
         .onWrite = &XgbeModel::autocWritten,
         .resetFrom = &XgbeModel::autocReset},
        {.name = "LINKS", .offset = kLinks, .onRead = &XgbeModel::linksRead},
        {.name = "AUTOC2", .offset = kAutoc2, .onWrite = &XgbeModel::autoc2Written},
        {.name = "ANLP1", .offset = kAnlp1, .onRead = &XgbeModel::anlpRead},
        {.name = "LINKS2", .offset = kLinkStatus2, .onRead = &XgbeModel::linkStatus2Read},
        {.name = "PCS1GLCTL", .offset = kPcs1gLinkCtrl},
        {.name = "PCS1GLSTA", .offset = kPcs1gLinkStatus, .onRead = &XgbeModel::pcsLinkStatusRead},
        {.name = "PCS1GANA", .offset = kPcs1gAdvertise},
        {.name = "PCS1GANLP", .offset = kPcs1gPartner, .onRead = &XgbeModel::pcsPartnerRead},
    };
    return kRows;
}

void XgbeModel::applyLinkSettings(ModelParams& params) {
    ApplySettings(params, kLinkSettings, settings_);
}

SettingsDoc XgbeModel::linkSettingsDoc() {
    return DocumentSettings("xgbe-link", kLinkSettings);
}

// The negotiation runs from power-on and after every reset with the link mode the register holds.
void XgbeModel::resetLink() {
    anRestarted_ = true;
    anRestartNs_ = now();
    watchNegotiation();
    linkMayHaveChanged();
}

std::uint32_t XgbeModel::autocReset(unsigned) const {
    return kAutocReset;
}

void XgbeModel::autocWritten(RegisterAccess& a, std::uint32_t) {
    if (kRestart.get(a.value)) {
        anRestarted_ = true;
        anRestartNs_ = now();
        watchNegotiation();
    }
    // The row stores the value after this hook: the link is looked at with it in place.
    regs_.poke(kAutoc, a.value);
    linkMayHaveChanged();
}

void XgbeModel::autoc2Written(RegisterAccess& a, std::uint32_t) {
    regs_.poke(kAutoc2, a.value);
    linkMayHaveChanged();
}

void XgbeModel::watchNegotiation() {
    if (ctx_ == nullptr || !hasLinkPipeline())
        return;
    if (anStartEvent_)
        ctx_->cancel(*anStartEvent_);
    anStartEvent_ = ctx_->schedule(anRestartNs_ + std::uint64_t(settings_.anStartNs), [this] {
        anStartEvent_.reset();
        linkMayHaveChanged();
    });
}

bool XgbeModel::hasLinkPipeline() const {
    return settings_.chip == Chip::T101 || settings_.chip == Chip::T102;
}

bool XgbeModel::hasCopperLink() const {
    return settings_.chip == Chip::T104 || settings_.chip == Chip::T105;
}

std::optional<std::uint32_t> XgbeModel::wirePartner() const {
    EthernetWire* wire = ctx_ != nullptr ? ctx_->wire() : nullptr;
    return wire != nullptr ? wire->partnerAbilities(ctx_->bdf()) : std::nullopt;
}

// A board without a PHY on its MDIO bus offers every speed of its generation; a PHY offers what it
// advertises, nothing while its PMA is in low power.
std::uint32_t XgbeModel::copperAbilities() const {
    if (!hasCopperLink())
        return 0;
    const bool present = phy_.id() != 0;
    if (present && (phy_.read(kMmdPma, kPmaControl) & kPmaLowPower) != 0)
        return 0;
    std::uint32_t abilities = 0;
    for (const CopperSpeed& c : kCopperSpeeds) {
        if (c.t105Only && settings_.chip != Chip::T105)
            continue;
        if (!present || (phy_.read(kMmdAn, std::uint16_t(c.mmdRegister)) & c.advertiseBit) != 0)
            abilities |= c.ability;
    }
    return abilities;
}

// The partner the wire connects the port to; in the wire's "partner" mode the generation's knob.
std::uint32_t XgbeModel::linePartnerAbilities() const {
    if (const std::optional<std::uint32_t> wired = wirePartner())
        return *wired;
    const std::span<const std::uint32_t> choices = isT106() ? std::span<const std::uint32_t>(kT106Partners)
                                                            : std::span<const std::uint32_t>(kCopperPartners);
    const auto index = std::size_t(isT106() ? settings_.phyLink : settings_.copperPartner);
    return index < choices.size() ? choices[index] : 0;
}

std::uint32_t XgbeModel::portAbilities() const {
    if (!hasCopperLink() && !isT106())
        return wire_ability::k1000Full;
    // A PHY looping frames back inside sends nothing down the line.
    const bool looping = hasCopperLink() || hasT106CopperPhy() ? phyLooping() : internalLoopback();
    if (looping)
        return 0;
    return isT106() ? t106Abilities() : copperAbilities();
}

bool XgbeModel::isT106() const {
    return settings_.chip == Chip::T106X || settings_.chip == Chip::T106A;
}

bool XgbeModel::hasT106CopperPhy() const {
    return isT106() && phy_.id() != 0;
}

// 10 and 1 Gb/s, none while the copper PHY is powered down.
std::uint32_t XgbeModel::t106Abilities() const {
    if (!isT106() || (hasT106CopperPhy() && copperPhyPoweredDown()))
        return 0;
    return kT106Speeds;
}

bool XgbeModel::internalPartnerNegotiates() const {
    if (!hasT106CopperPhy())
        if (const std::optional<std::uint32_t> wired = wirePartner())
            return *wired != 0;
    return settings_.internalAn;
}

// The advertisement a copper PHY powers up with: every speed of the generation.
void XgbeModel::copperPhyAdvertisement() {
    if (!hasCopperLink())
        return;
    const bool t105 = settings_.chip == Chip::T105;
    phy_.setResetValue(kMmdAn, kAn10gControl, kAdvertise10g);
    phy_.setResetValue(kMmdAn, kAnProvision,
                       std::uint16_t(kAdvertise1g | (t105 ? kAdvertise5g | kAdvertise2500 : 0)));
    phy_.setResetValue(kMmdAn, kAnAdvertise, kAdvertise100m);
}

std::uint32_t XgbeModel::partnerAbilities() const {
    const auto index = std::size_t(settings_.linkPartner);
    if (!hasLinkPipeline() || index >= std::size(kPartners))
        return 0;
    // No cable, or a dead line: nothing the knobs describe is there.
    if (wirePartner() == 0u)
        return 0;
    std::uint32_t abilities = kPartners[index];
    // An optical partner sees nothing while the module's laser is off.
    if (laserDisabled())
        abilities &= kBackplane;
    return abilities;
}

bool XgbeModel::negotiationStarted() const {
    return hasLinkPipeline() && anRestarted_ && !settings_.anNeverStarts &&
           now() >= anRestartNs_ + std::uint64_t(settings_.anStartNs);
}

XgbeModel::LinkState XgbeModel::linkState() const {
    LinkState s;
    if (hasCopperLink() || isT106()) {
        const std::uint32_t common =
            (isT106() ? t106Abilities() : copperAbilities()) & linePartnerAbilities();
        for (const CopperSpeed& c : kCopperSpeeds) {
            if ((common & c.ability) != 0) {
                s.up = true;
                s.ability = c.ability;
                s.speed = c.linksSpeed;
                s.nonStandard = c.nonStandard;
                break;
            }
        }
        return s;
    }
    const std::uint32_t partner = partnerAbilities();
    if (partner == 0)
        return s;
    const std::uint32_t autoc = regs_.peek(kAutoc);
    const std::uint32_t autoc2 = regs_.peek(kAutoc2);
    auto up = [&](std::uint32_t speed) {
        s.up = true;
        s.speed = speed;
    };
    switch (kLinkMode.get(autoc)) {
    case 0: // 1G without negotiation
    case 2: // 1G with negotiation
        if (kPmaPmd1g.get(autoc) ? (partner & kKx) != 0 : (partner & kSfi1g) != 0)
            up(kSpeed1g);
        s.pcsComplete = s.up && kLinkMode.get(autoc) == 2 && !kPmaPmd1g.get(autoc);
        break;
    case 1: // 10G parallel
        if (kPmaPmd10gParallel.get(autoc) == kParallelKx4 && (partner & kKx4) != 0)
            up(kSpeed10g);
        break;
    case 3: // 10G serial: KR or SFI
        if (kSerialPmaPmd.get(autoc2) == kSerialSfi ? (partner & kSfi10g) != 0
                                                    : (partner & kKr) != 0 && !settings_.krFails)
            up(kSpeed10g);
        break;
    case 4:
    case 6:
    case 7: {
        // The negotiation resolves to the best ability both offer; it completes even when the link it
        // chose does not come up.
        if (!negotiationStarted() || (partner & kBackplane) == 0)
            break;
        if (kOfferKr.get(autoc) && (partner & kKr) != 0) {
            s.anComplete = true;
            if (!settings_.krFails)
                up(kSpeed10g);
        } else if (kOfferKx4.get(autoc) && (partner & kKx4) != 0) {
            s.anComplete = true;
            up(kSpeed10g);
        } else if (kOfferKx.get(autoc) && (partner & kKx) != 0) {
            s.anComplete = true;
            up(kSpeed1g);
        }
        break;
    }
    default: // SGMII
        break;
    }
    return s;
}

// What software wrote stays (tests force states that way); the pipeline's state is added. A t106 with a
// copper PHY shows the line in the PHY's registers, not here.
std::uint32_t XgbeModel::linksRead(RegisterAccess& a) {
    const LinkState s = hasT106CopperPhy() ? LinkState{} : linkState();
    std::uint32_t value = a.value;
    if (s.anComplete)
        value = kLinksAnComplete.set(value, 1);
    if (s.up)
        value = kLinksSpeed.set(kLinksUp.set(value, 1), s.speed);
    if (s.nonStandard)
        value = kLinksNonStandard.set(value, 1);
    else if (const std::uint32_t forced = forcedLoopbackSpeed(); forced != 0)
        value = kLinksSpeed.set(kLinksUp.set(value, 1), forced);
    return value;
}

std::uint32_t XgbeModel::anlpRead(RegisterAccess& a) {
    if (!negotiationStarted())
        return a.value;
    std::uint32_t value = kAnState.set(a.value, kAnStateRunning);
    if ((partnerAbilities() & kBackplane) != 0) {
        value = kAnlpSymmetric.set(value, settings_.linkPartnerPause & 1);
        value = kAnlpAsymmetric.set(value, (settings_.linkPartnerPause >> 1) & 1);
    }
    return value;
}

std::uint32_t XgbeModel::linkStatus2Read(RegisterAccess& a) {
    const bool negotiates = negotiationStarted() && (partnerAbilities() & kBackplane) != 0;
    return negotiates ? kPartnerNegotiates.set(a.value, 1) : a.value;
}

std::uint32_t XgbeModel::pcsLinkStatusRead(RegisterAccess& a) {
    return linkState().pcsComplete ? kPcsAnComplete.set(a.value, 1) : a.value;
}

std::uint32_t XgbeModel::pcsPartnerRead(RegisterAccess& a) {
    if (!linkState().pcsComplete)
        return a.value;
    std::uint32_t value = kPcsSymmetric.set(a.value, settings_.linkPartnerPause & 1);
    return kPcsAsymmetric.set(value, (settings_.linkPartnerPause >> 1) & 1);
}

void XgbeModel::linkMayHaveChanged() {
    if (ctx_ == nullptr)
        return;
    EthernetWire* wire = ctx_->wire();
    const Bdf bdf = ctx_->bdf();
    const std::uint32_t offered = portAbilities();
    const LinkState s = linkState();
    if (!linkLooked_) {
        // The state the port powers up in: nothing changed, but the wire learns of a link that is up.
        linkLooked_ = true;
        offeredSeen_ = offered;
        linkSeen_ = s;
        if (wire != nullptr && s.up)
            wire->linkChanged(bdf, true);
        return;
    }
    if (offered != offeredSeen_) {
        offeredSeen_ = offered;
        if (wire != nullptr)
            wire->restarted(bdf);
    }
    const bool same = s.up == linkSeen_.up &&
                      (!s.up || (s.speed == linkSeen_.speed && s.nonStandard == linkSeen_.nonStandard));
    if (same)
        return;
    // Another speed is a new link: the old one went down first.
    const bool cycled = s.up && linkSeen_.up;
    linkSeen_ = s;
    raiseLinkChange();
    if (wire == nullptr)
        return;
    if (cycled)
        wire->linkChanged(bdf, false);
    wire->linkChanged(bdf, s.up);
}

void XgbeModel::raiseLinkChange() {
    if (hasT106CopperPhy())
        raisePhyLinkAlarm();
    else
        raiseCauses(kCauseLinkChange);
}

} // namespace hwasim::xgbe
