// The PHY and link firmware of the "quillo" model: the PHY capability record, the PHY configuration and
// the link it brings up on the virtual clock, the link information and its events, the MAC settings,
// loopbacks, the PHY debug flags and the firmware's counter pair; the MAC registers that show the link
// (quillo.h).
#include <algorithm>

#include "quillo/quillo.h"
#include "quillo/quillo_descriptor.h"

namespace hwasim::quillo {

using namespace desc;

namespace {

// Plays the firmware's part for one port's link. link_ holds the configuration and the state of
// the line, while knobs_.link says what the PHY, the module and the partner allow. linkCommand()
// edits link_ and writes its answers into the descriptor or buffer it was given. A new PHY
// configuration stays off the line until a restart, which takes the link down and schedules a
// single event to bring it up if that is still possible. After power-on, changes of state pass
// through setLink(), which tells the data path and posts the link event.
constexpr Setting<LinkKnobs> kLinkSettings[] = {
    {.key = "phy_type",
     .store = Into<&LinkKnobs::phyType>,
     .def = 0x16,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .help = "the PHY type the link information reports (0x0607 byte 18)"},
    {.key = "phy_types",
     .store = Into<&LinkKnobs::phyTypes>,
     .def = 0x400000,
     .min = 0,
     .max = 0xFFFFFFFFFF,
     .hex = true,
     .help = "the PHY type set, bits 39:0 (capability bytes 0-3 and 13, link information bytes 27-31)"},
    {.key = "link_speeds",
     .store = Into<&LinkKnobs::linkSpeeds>,
     .def = 0x18,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .help = "the speeds the PHY can run (capability byte 4: 0x02 100M, 0x04 1G, 0x08 10G, 0x10 40G, 0x20 "
             "20G, ...); the link runs at the highest one the configuration names"},
    {.key = "pause",
     .store = Into<&LinkKnobs::pause>,
     .def = 3,
     .min = 0,
     .max = 3,
     .help = "the pause bits of the configuration at power-on (0x01 transmit, 0x02 receive)"},
    {.key = "eee_caps",
     .store = Into<&LinkKnobs::eeeCaps>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "the PHY's EEE capability (capability bytes 6-7)"},
    {.key = "fec_abilities",
     .store = Into<&LinkKnobs::fecAbilities>,
     .def = 0,
     .min = 0,
     .max = 0x1F,
     .hex = true,
     .help = "capability byte 14: bits 1:0 FEC abilities, 4:2 FEC requests"},
    {.key = "module_type",
     .store = Into<&LinkKnobs::moduleType>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFF,
     .hex = true,
     .help = "the module type, capability bytes 20-22 (byte 20 the low byte)"},
    {.key = "link_partner",
     .type = SettingType::Boolean,
     .store = Into<&LinkKnobs::partner>,
     .def = true,
     .help = "a link partner on the line: a (re)started link comes up"},
    {.key = "media_present",
     .type = SettingType::Boolean,
     .store = Into<&LinkKnobs::mediaPresent>,
     .def = true,
     .help = "a module or cable is in (link information bit 6); without one no link comes up"},
    {.key = "link_up_at_power_on",
     .type = SettingType::Boolean,
     .store = Into<&LinkKnobs::upAtPowerOn>,
     .def = true,
     .help = "the link is up at power-on (when it can be); `false`: it comes up after a restart only"},
    {.key = "partner_pause",
     .store = Into<&LinkKnobs::partnerPause>,
     .def = 3,
     .min = 0,
     .max = 3,
     .help = "the partner's pause bits: the pause resolved (link information byte 21, 0x20 transmit, "
             "0x40 receive) is the configuration's and the partner's"},
    {.key = "link_up_ms",
     .store = Into<&LinkKnobs::linkUpNs>,
     .def = 100,
     .min = 0,
     .max = 600000,
     .scale = 1000000,
     .help = "how long a link takes to come up after a restart (0x0601 with 0x20, a loopback change)"},
    {.key = "phy_caps_busy",
     .store = Into<&LinkKnobs::capsBusy>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "how many PHY capability commands (0x0600) from power-on the firmware answers 8 (try again)"},
    {.key = "phy_caps_refused",
     .type = SettingType::Boolean,
     .store = Into<&LinkKnobs::capsRefused>,
     .def = false,
     .help = "every PHY capability command is answered 5"},
    {.key = "phy_autoneg",
     .type = SettingType::Boolean,
     .store = Into<&LinkKnobs::autoneg>,
     .def = true,
     .help = "the PHY negotiates: its capability record and the configuration at power-on carry the "
             "autonegotiation bit 0x10"},
    {.key = "fw_counter_width",
     .store = Into<&LinkKnobs::counterWidth>,
     .def = 4,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "what 0x0626 answers in bytes 20-23 for the counter pair (selector 16, item 0x801B)"},
};

// The register's speed code of a link-speed bit (100M, 1G, 10G, 40G, 20G; 7 for the others).
std::uint32_t SpeedCode(std::uint8_t speed) {
    // Matches single speed bits only; 0 and bits without a code here, such as 0x40 and 0x80, give
    // 7.
    switch (speed) {
    case 0x02:
        return 0;
    case 0x04:
        return 1;
    case 0x08:
        return 2;
    case 0x10:
        return 3;
    case 0x20:
        return 4;
    default:
        return 7;
    }
}

// Speeds from the fastest down, as the firmware tries them.
constexpr std::uint8_t kSpeedOrder[] = {0x10, 0x80, 0x20, 0x08, 0x40, 0x01, 0x04, 0x02};

} // namespace

// Scaled keys are stored multiplied: the default link_up_ms of 100 with scale 1000000 becomes
// 100000000 in linkUpNs.
void QuilloModel::ApplyLinkSettings(ModelParams& params, LinkKnobs& knobs) {
    ApplySettings(params, kLinkSettings, knobs);
}

SettingsDoc QuilloModel::DocumentLinkSettings() {
    return DocumentSettings("quillo-link", kLinkSettings);
}

// ---- State --------------------------------------------------------------------------------------------

void QuilloModel::linkPowerOn() {
    const LinkKnobs& k = knobs_.link;
    // Replaces the whole record, so a loopback, an event subscription or a configuration set by
    // earlier commands does not survive. The configuration must be filled in before linkPossible()
    // and resolvedSpeed() are asked below, as both read it.
    link_ = {};
    link_.config.phyTypes = k.phyTypes;
    link_.config.speeds = std::uint8_t(k.linkSpeeds);
    // The pause key uses the same bit positions as the abilities byte: 3 with autonegotiation's
    // 0x10 gives 0x13.
    link_.config.abilities = std::uint8_t(k.pause | (k.autoneg ? aq::kAbilityAutoneg : 0));
    link_.config.eeeCaps = std::uint16_t(k.eeeCaps);
    link_.config.fec = std::uint8_t(k.fecAbilities);
    link_.maxFrame = std::uint16_t(knobs_.maxFrame);
    link_.macFlags = aq::kMacCrc;
    phyCapsBusyLeft_ = k.capsBusy;
    // A link-up event left from before would otherwise raise the link on the fresh state, even
    // with link_up_at_power_on off.
    if (linkEvent_ && ctx_)
        ctx_->cancel(*linkEvent_);
    linkEvent_.reset();
    // The state is set directly rather than through setLink(), so a link that is up at power-on
    // causes neither linkChanged() nor a link event.
    if (k.upAtPowerOn && linkPossible()) {
        link_.up = true;
        link_.speed = resolvedSpeed();
    }
}

// Judges the moment of the call, which is why restartLink() asks once before scheduling and again
// when the time is up. Only the first loopback byte counts here.
bool QuilloModel::linkPossible() const {
    // A loopback closes the link on the device itself; otherwise it needs the media, a partner and a
    // speed both the configuration and the PHY have.
    if (link_.loopback[0] != 0)
        return true;
    return knobs_.link.mediaPresent && knobs_.link.partner && resolvedSpeed() != 0;
}

// Picks the fastest speed that both the configuration and the PHY name, or 0 when they share none.
// A configuration of 0x1C on a PHY with 0x18 leaves 0x18, and 0x10 is found first.
std::uint8_t QuilloModel::resolvedSpeed() const {
    std::uint8_t common = std::uint8_t(link_.config.speeds & knobs_.link.linkSpeeds);
    // A loopback needs no agreed speed, so it falls back to what the PHY can run; the result is
    // still 0 if the PHY has no speeds at all.
    if (link_.loopback[0] != 0 && common == 0)
        common = std::uint8_t(knobs_.link.linkSpeeds);
    // The bits are not in order of speed, since 0x80 ranks between 0x10 and 0x20, so taking the
    // highest set bit would pick wrongly.
    for (std::uint8_t s : kSpeedOrder)
        if (common & s)
            return s;
    return 0;
}

// A call that changes neither state nor speed returns early, so no event is posted twice. A new
// speed on a link that stays up still posts an event but does not call linkChanged().
void QuilloModel::setLink(bool up) {
    const std::uint8_t speed = up ? resolvedSpeed() : 0;
    if (link_.up == up && link_.speed == speed)
        return;
    // Must be taken before link_.up is overwritten.
    const bool changed = link_.up != up;
    link_.up = up;
    link_.speed = speed;
    if (changed)
        data_.linkChanged();
    // The agent that asked for link-status events hears of the change, unless it masked it.
    if (!link_.lse || (link_.eventMask & aq::kEventMaskLinkUpDown))
        return;
    // Filled after link_ is updated, so the event shows the new state. It carries bytes 16 to 31,
    // the same ones a link information command returns.
    Descriptor d{};
    fillLinkInfo(d);
    ++link_.events;
    // The event goes to the set whose command last changed the subscription.
    postEvent(link_.lseSet, aq::kGetLinkInfo, {}, aq::kRcOk, 0,
              std::span<const std::uint8_t, 16>(d.data() + 16, 16));
}

// A link-up still on its way is dropped, so the delay counts from the latest restart: with 100 ms,
// restarts at 0 and 60 bring the link up at 160. If the link cannot come up, it stays down with
// nothing scheduled.
void QuilloModel::restartLink() {
    // The link goes down at once and comes up after its time when it can.
    ++link_.restarts;
    if (linkEvent_ && ctx_)
        ctx_->cancel(*linkEvent_);
    linkEvent_.reset();
    setLink(false);
    if (!ctx_ || !linkPossible())
        return;
    linkEvent_ = ctx_->schedule(now() + knobs_.link.linkUpNs, [this] {
        // Cleared first because the event has run, and its identifier must not be cancelled later.
        linkEvent_.reset();
        // The partner or the configuration may have changed while the event waited.
        if (linkPossible())
            setLink(true);
    });
}

// A loopback link that is up outlives the loss of the partner, as linkPossible() does not ask for
// one then. A partner that appears while the link is down goes through a full restart with its
// delay; while the link is up it changes nothing.
void QuilloModel::setPartner(bool present) {
    knobs_.link.partner = present;
    if (!present) {
        if (linkEvent_ && ctx_)
            ctx_->cancel(*linkEvent_);
        linkEvent_.reset();
        if (!linkPossible())
            setLink(false);
        return;
    }
    if (!link_.up)
        restartLink();
}

// ---- Registers --------------------------------------------------------------------------------------

std::uint32_t QuilloModel::macLinkStatusRead(RegisterAccess& a) {
    // The PF's own view at the base and its port's register show its link; the other ports' links are
    // not this model's.
    // (Bits a test poked in stay on top.)
    if (a.index != 0 && a.index != port_)
        return a.value;
    // The loopback registers lie 4 bytes apart by port, so port 2 adds 8. The port's own ones are
    // used even when the read came through index 0.
    const std::uint32_t base = 4 * port_;
    const bool macLoopback = (regs_.peek(reg::kMacLoopback + base) & reg::kMacLoopbackOn) ||
                             (regs_.peek(reg::kMacLoopback40 + base) & reg::kMacLoopback40On);
    // The external PHY's own loopback closes the MAC-PHY link too.
    if (!link_.up && !macLoopback && !externalPhyLinkUp())
        return a.value;
    // With the link down link_.speed is 0, which would read as code 7, so a loopback shows the
    // speed the link would run at.
    const std::uint8_t speed = link_.up ? link_.speed : resolvedSpeed();
    return a.value | reg::kLinkUp | reg::kLinkSpeedCode.of(SpeedCode(speed));
}

std::uint32_t QuilloModel::lpiStatusRead(RegisterAccess& a) {
    // Low-power idle runs on an idle link whose configuration enables EEE (control bit 16) on a PHY
    // that has it.
    constexpr std::uint32_t kEeeEnable = 1u << 16;
    // Uses the EEE capability of the configuration in effect, not the PHY's key, so a
    // configuration command that writes 0 there ends low-power idle.
    const bool lpi = link_.up && (link_.config.eeeControl & kEeeEnable) && link_.config.eeeCaps != 0;
    return a.value | (lpi ? reg::kLpiTransmit | reg::kLpiReceive : 0);
}

// ---- Commands ---------------------------------------------------------------------------------------

void QuilloModel::fillLinkInfo(Descriptor& d) const {
    // Overwrites the request's flags in bytes 16-17 with the subscription state, so a caller must
    // read those flags before calling.
    Put16(d, 16, link_.lse ? aq::kLseEnable : 0);
    d[18] = std::uint8_t(knobs_.link.phyType);
    d[19] = link_.speed;
    d[20] =
        std::uint8_t((link_.up ? aq::kLinkInfoUp : 0) | (knobs_.link.mediaPresent ? aq::kLinkInfoMedia : 0));
    // Stays 0 on a link that is down, so no result of an earlier negotiation shows.
    std::uint8_t an = 0;
    if (link_.up) {
        // Pause is resolved only where both sides have the bit: configuration 3 with partner 1
        // leaves transmit pause alone. The partner's key is at most 3, so the other ability bits
        // drop out.
        const std::uint32_t pause = link_.config.abilities & knobs_.link.partnerPause;
        an = std::uint8_t(((link_.config.abilities & aq::kAbilityAutoneg) ? aq::kAnDone : 0) |
                          ((pause & aq::kAbilityTxPause) ? aq::kAnTxPause : 0) |
                          ((pause & aq::kAbilityRxPause) ? aq::kAnRxPause : 0));
    }
    d[21] = an;
    d[22] = link_.extInfo;
    d[23] = link_.loopback[0];
    Put16(d, 24, link_.maxFrame);
    // The FEC the link runs: RS when asked for (or left to the firmware) and the PHY can, else KR likewise.
    const std::uint8_t asked = link_.config.fec, able = std::uint8_t(knobs_.link.fecAbilities);
    // RS is tested first, so a request left to the firmware on a PHY with both gives RS, and on a
    // PHY with KR alone gives KR.
    std::uint8_t fec = 0;
    if ((asked & (aq::kFecAskRs | aq::kFecAskAuto)) && (able & aq::kFecAbleRs))
        fec = aq::kFecAbleRs;
    else if ((asked & (aq::kFecAskKr | aq::kFecAskAuto)) && (able & aq::kFecAbleKr))
        fec = aq::kFecAbleKr;
    if (!link_.up)
        fec = 0;
    // The FEC result shares this byte with the CRC and pacing flags; the mask keeps other bits of
    // the MAC configuration out of it.
    d[26] = std::uint8_t(fec | (link_.macFlags & (aq::kMacCrc | aq::kMacPacingMask)));
    // The 40-bit type set is split: 0x1200000034 puts 0x00000034 in bytes 27-30 and 0x12 in byte
    // 31.
    Put32(d, 27, std::uint32_t(knobs_.link.phyTypes));
    d[31] = std::uint8_t(knobs_.link.phyTypes >> 32);
}

std::uint16_t QuilloModel::phyCapabilities(Descriptor& d, std::vector<std::uint8_t>& buffer,
                                           std::size_t* returned) {
    // The size is tested before the refusal and the busy count, so a command with a short buffer
    // does not use up a busy answer. With phy_caps_busy at 2, two well-formed commands are told to
    // try again and the third gets the record.
    if (buffer.size() < aq::kPhyCapabilitiesBytes)
        return aq::kRcInvalid;
    if (knobs_.link.capsRefused)
        return aq::kRcIoError;
    if (phyCapsBusyLeft_ != 0) {
        --phyCapsBusyLeft_;
        return aq::kRcAgain;
    }
    // What the PHY can do, or the configuration in effect.
    const PhyConfig& c = link_.config;
    const bool phyView = d[16] & aq::kPhyCapsPhyView;
    const LinkKnobs& k = knobs_.link;
    const std::uint64_t types = phyView ? k.phyTypes : c.phyTypes;
    // Clears the record alone, so fields not set below read 0 and the rest of a longer buffer
    // keeps its content.
    std::fill(buffer.begin(), buffer.begin() + aq::kPhyCapabilitiesBytes, 0);
    Put32(buffer.data(), std::uint32_t(types));
    buffer[4] = phyView ? std::uint8_t(k.linkSpeeds) : c.speeds;
    // In the configuration view the restart bit is masked out, as it is an order and not a state.
    buffer[5] =
        phyView
            ? std::uint8_t(aq::kAbilityTxPause | aq::kAbilityRxPause | (k.autoneg ? aq::kAbilityAutoneg : 0))
            : std::uint8_t(c.abilities & ~aq::kAbilityRestart);
    Put16(buffer.data() + 6, phyView ? std::uint16_t(k.eeeCaps) : c.eeeCaps);
    // The EEE control and low-power fields come from the configuration in both views, because no
    // key describes them for the PHY.
    Put32(buffer.data() + 8, c.eeeControl);
    buffer[12] = c.lowPower;
    buffer[13] = std::uint8_t(types >> 32);
    // The configuration view mixes two sources: bits 1:0 are what the PHY can do, bits 4:2 what
    // the configuration asks for. Abilities 0x03 with a request of 0x04 read as 0x07.
    buffer[14] =
        phyView ? std::uint8_t(k.fecAbilities) : std::uint8_t((k.fecAbilities & 0x03) | (c.fec & 0x1C));
    // Low byte first: 0xAABBCC is stored as CC, BB, AA.
    buffer[20] = std::uint8_t(k.moduleType);
    buffer[21] = std::uint8_t(k.moduleType >> 8);
    buffer[22] = std::uint8_t(k.moduleType >> 16);
    *returned = aq::kPhyCapabilitiesBytes;
    return aq::kRcOk;
}

// The return value is the completion code, and replies without a buffer are written over the
// request in d. Only the capability command touches the buffer and the returned length; set is
// kept just as the destination of link events.
std::uint16_t QuilloModel::linkCommand(AqSet set, Descriptor& d, std::vector<std::uint8_t>& buffer,
                                       std::size_t* returned) {
    const std::uint16_t flags = Get16(d, kFlags);
    const bool indirect = flags & aq::kFlagIndirect;
    switch (Get16(d, kOpcode)) {
    case aq::kGetPhyCapabilities:
        // The answer is written into the buffer, so the command must have one and must not mark it
        // as input.
        if (!indirect || (flags & aq::kFlagBufferIn))
            return aq::kRcInvalid;
        return phyCapabilities(d, buffer, returned);
    case aq::kSetPhyConfig: {
        // Starts from an empty configuration and replaces the old one whole, so a host that wants
        // to change one field has to send the others again.
        PhyConfig c;
        // Bits 39:32 of the type set travel apart from the rest, in byte 29.
        c.phyTypes = Get32(d, 16) | std::uint64_t(d[29]) << 32;
        c.speeds = d[20];
        // The restart bit is left out of the stored configuration and acted on below, after
        // link_.config is in place, so that restartLink() judges the new speeds.
        c.abilities = std::uint8_t(d[21] & ~aq::kAbilityRestart);
        c.eeeCaps = Get16(d, 22);
        c.eeeControl = Get32(d, 24);
        c.lowPower = d[28];
        c.fec = std::uint8_t(d[30] & 0x1F);
        link_.config = c;
        // Only a restart brings the new configuration onto the line.
        if (d[21] & aq::kAbilityRestart)
            restartLink();
        return aq::kRcOk;
    }
    case aq::kSetMacConfig: {
        // A zero frame size is refused before anything is stored, so the old size and flags both
        // stay.
        const std::uint16_t maxFrame = Get16(d, 16);
        if (maxFrame == 0)
            return aq::kRcInvalid;
        link_.maxFrame = maxFrame;
        link_.macFlags = d[18];
        return aq::kRcOk;
    }
    case aq::kGetLinkInfo: {
        // Read before fillLinkInfo() overwrites these two bytes.
        const std::uint16_t lse = Get16(d, 16);
        // Without the change bit the command is a plain query and the subscription, with its
        // target set, stays as it was.
        if (lse & aq::kLseChange) {
            link_.lse = lse & aq::kLseEnable;
            link_.lseSet = set;
        }
        fillLinkInfo(d);
        return aq::kRcOk;
    }
    case aq::kSetLinkEventMask:
        // Takes effect at the next change of the link: setLink() tests the up/down bit before
        // posting.
        link_.eventMask = Get16(d, 24);
        return aq::kRcOk;
    case aq::kSetLoopback: {
        const std::array<std::uint8_t, 4> loopback{d[16], d[17], d[18], d[19]};
        // Asking for the loopback already in effect does not disturb the link. A change in any of
        // the four bytes restarts it, including the return to none.
        if (loopback != link_.loopback) {
            link_.loopback = loopback;
            restartLink();
        }
        return aq::kRcOk;
    }
    case aq::kGetLinkValueA:
    case aq::kGetLinkValueB: {
        // The descriptor takes 48 bits, 32 in bytes 16-19 and 16 in bytes 20-21; anything above
        // bit 47 is not reported.
        const std::uint64_t v = link_.values[Get16(d, kOpcode) == aq::kGetLinkValueA ? 0 : 1];
        Put32(d, 16, std::uint32_t(v));
        Put16(d, 20, std::uint16_t(v >> 32));
        return aq::kRcOk;
    }
    case aq::kSetPhyDebug:
        link_.phyDebug = d[16];
        return aq::kRcOk;
    case aq::kFirmwareCounters:
        // Both the selector and the item must match, and this is tested first because the answer
        // overwrites the item in bytes 20-23.
        if (Get16(d, 17) != aq::kCounterSelector || Get32(d, 20) != aq::kCounterPairItem)
            return aq::kRcNoEntry;
        Put32(d, 20, knobs_.link.counterWidth);
        Put32(d, 24, link_.counters[0]);
        Put32(d, 28, link_.counters[1]);
        return aq::kRcOk;
    default:
        return aq::kRcNotSupported;
    }
}

} // namespace hwasim::quillo
