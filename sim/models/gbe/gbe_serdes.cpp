/*
 * Models a fibre or serdes link to a partner whose state is worked out on demand from the knobs,
 * the stored CTRL and TXCW values and the virtual clock. The register read hooks and the CTRL and
 * STATUS filters ask the same few predicates, so they agree with each other at a given moment. The
 * stored state is the start time of the last negotiation and one pending clock event. That event
 * only tells the listener to look again; it does not itself bring the link up.
 */
#include "gbe/gbe_serdes.h"

#include "gbe/gbe_mac.h"

namespace hwasim::gbe {

namespace {

// The order of a choice list has to match its enum, because the default is given as an index:
// partner 1 is Autoneg, pause 3 sets both pause bits.
constexpr Setting<SerdesKnobs> kSerdesSettings[] = {
    {.key = "media",
     .type = SettingType::Choice,
     .store = Into<&SerdesKnobs::media>,
     .def = 0,
     .choices = "copper|fiber|serdes",
     .help = "the port's medium: the copper PHY, or a fibre or internal-serdes link to `serdes_partner`"},
    {.key = "serdes_partner",
     .type = SettingType::Choice,
     .store = Into<&SerdesKnobs::partner>,
     .def = 1,
     .choices = "none|autoneg|forced",
     .help =
         "the fibre/serdes link partner: none (no signal), one that auto-negotiates (sends /C/ words until "
         "negotiation completes), or one with a forced link (no /C/ words)"},
    {.key = "serdes_partner_pause",
     .type = SettingType::Choice,
     .store = Into<&SerdesKnobs::partnerPause>,
     .def = 3,
     .choices = "none|symmetric|asymmetric|both",
     .help = "pause bits 7 and 8 of the partner's configuration word"},
    {.key = "serdes_sync",
     .type = SettingType::Boolean,
     .store = Into<&SerdesKnobs::sync>,
     .def = true,
     .help = "`false`: the receiver never synchronises (RXCW bit 30 stays clear, no link)"},
    {.key = "serdes_invalid_symbols",
     .type = SettingType::Boolean,
     .store = Into<&SerdesKnobs::invalidSymbols>,
     .def = false,
     .help = "the receiver sees invalid symbols (RXCW bit 27) while synchronised"},
    {.key = "serdes_autoneg_us",
     .store = Into<&SerdesKnobs::autonegNs>,
     .def = 2000,
     .min = 0,
     .scale = 1000,
     .help =
         "time from a TXCW write, a link reset release or a partner change until auto-negotiation completes"},
};

} // namespace

std::span<const Setting<SerdesKnobs>> SerdesSettingRows() {
    return kSerdesSettings;
}

std::span<const Register<GbeSerdes>> GbeSerdes::registerRows() {
    using S = GbeSerdes;
    // Static, because the returned span points into it. A set bit in readOnly is one software
    // cannot change: 0x7FF80007 leaves bits 18:3 and 31 of FCRTL writable.
    static constexpr Register<S> kRows[] = {
        // Pause frames: destination address, EtherType and pause time, 16-bit fields.
        {.name = "FCAL", .offset = reg::kFcal},
        {.name = "FCAH", .offset = reg::kFcah, .readOnly = 0xFFFF0000},
        {.name = "FCT", .offset = reg::kFct, .readOnly = 0xFFFF0000},
        {.name = "FCTTV", .offset = reg::kFcttv, .readOnly = 0xFFFF0000},
        // A write (re)starts auto-negotiation when bit 31 is set.
        {.name = "TXCW", .offset = reg::kTxcw, .onWrite = &S::txcwWritten},
        {.name = "RXCW", .offset = reg::kRxcw, .readOnly = ~0u, .onRead = &S::rxcwRead},
        // Receive thresholds in 8-byte units (bits 18:3); FCRTL bit 31 sends XON.
        {.name = "FCRTL", .offset = reg::kFcrtl, .readOnly = 0x7FF80007},
        {.name = "FCRTH", .offset = reg::kFcrth, .readOnly = 0xFFF80007},
        {.name = "PCS_LCTL", .offset = reg::kPcsLctl},
        {.name = "PCS_LSTS", .offset = reg::kPcsLsts, .readOnly = ~0u, .onRead = &S::pcsStatusRead},
        {.name = "PCS_ANADV", .offset = reg::kPcsAnadv},
        {.name = "PCS_LPAB", .offset = reg::kPcsLpab, .readOnly = ~0u, .onRead = &S::pcsPartnerRead},
    };
    return kRows;
}

// Both linkUp and autonegComplete start from this, so copper media, a missing partner or a held
// link reset overrides everything else.
bool GbeSerdes::synchronised() const {
    return knobs_.media != SerdesMedia::Copper && knobs_.partner != SerdesPartner::None && knobs_.sync &&
           !(regs_.peek(reg::kCtrl) & reg::kCtrlLinkReset);
}

// Compares against the clock instead of keeping a flag: started at 1000 ns with autonegNs 2000000,
// it turns true at 2001000 ns.
bool GbeSerdes::autonegComplete() const {
    return synchronised() && knobs_.partner == SerdesPartner::Autoneg &&
           (regs_.peek(reg::kTxcw) & reg::kTxcwAutoneg) && now() >= autonegStartNs_ + knobs_.autonegNs;
}

bool GbeSerdes::linkUp() const {
    if (!synchronised())
        return false;
    return (regs_.peek(reg::kCtrl) & reg::kCtrlSetLinkUp) || autonegComplete();
}

// With partnerPause 3 the word is 0x20 | 0x80 | 0x100 = 0x1A0, with 0 it is 0x20.
std::uint32_t GbeSerdes::partnerWord() const {
    std::uint32_t word = reg::kConfigFullDuplex;
    if (knobs_.partnerPause & 1u)
        word |= reg::kConfigSymPause;
    if (knobs_.partnerPause & 2u)
        word |= reg::kConfigAsymPause;
    return word;
}

std::uint32_t GbeSerdes::ctrlRead(std::uint32_t ctrl) const {
    if (knobs_.media != SerdesMedia::Fiber)
        return ctrl;
    return knobs_.partner != SerdesPartner::None ? ctrl | reg::kCtrlSignalDetect
                                                 : ctrl & ~reg::kCtrlSignalDetect;
}

// Only the falling edge of link reset restarts negotiation. restartAutoneg notifies the listener
// itself, hence the else.
void GbeSerdes::ctrlWritten(std::uint32_t old, std::uint32_t ctrl) {
    if ((old & reg::kCtrlLinkReset) && !(ctrl & reg::kCtrlLinkReset))
        restartAutoneg();
    else
        linkMayHaveChanged(); // the link reset or a forced link
}

void GbeSerdes::restartAutoneg() {
    // Set before the listener runs, so that it sees negotiation as not yet complete when autonegNs
    // is above zero.
    autonegStartNs_ = now();
    linkMayHaveChanged();
    if (!ctx_)
        return;
    // A leftover event would fire early and clear the id of the newer one, which could then no
    // longer be cancelled.
    if (autonegEvent_)
        ctx_->cancel(*autonegEvent_);
    autonegEvent_ = ctx_->schedule(autonegStartNs_ + knobs_.autonegNs, [this] {
        // The id is dropped before the listener runs, so a restart from inside the listener
        // neither cancels a fired event nor loses its new id.
        autonegEvent_.reset();
        linkMayHaveChanged();
    });
}

void GbeSerdes::linkMayHaveChanged() {
    if (linkListener_)
        linkListener_();
}

std::uint32_t GbeSerdes::status(std::uint32_t status) const {
    if (knobs_.media == SerdesMedia::Copper)
        return status;
    status &= ~(reg::kStatusLinkUp | reg::kStatusFullDuplex | reg::kStatusSpeed1000);
    if (linkUp())
        status |= reg::kStatusLinkUp | reg::kStatusFullDuplex | reg::kStatusSpeed1000;
    return status;
}

// With partnerPause 3 and no extra input: 0x600001A0 while negotiating, 0x400001A0 once complete,
// 0x40000000 against a forced partner.
std::uint32_t GbeSerdes::rxcwRead(RegisterAccess&) {
    const std::uint32_t input = rxcwInput_ ? rxcwInput_() : 0;
    if (!synchronised())
        return input;
    std::uint32_t value = reg::kRxcwSync;
    if (knobs_.invalidSymbols)
        value |= reg::kRxcwInvalid;
    const bool done = autonegComplete();
    // A negotiating partner keeps sending /C/ words until negotiation completes with this end.
    if (knobs_.partner == SerdesPartner::Autoneg && !done)
        value |= reg::kRxcwConfig | partnerWord();
    else if (done)
        value |= partnerWord();
    return value | input;
}

void GbeSerdes::txcwWritten(RegisterAccess& a, std::uint32_t) {
    if (a.value & reg::kTxcwAutoneg)
        restartAutoneg();
    else
        linkMayHaveChanged();
}

// An installed input replaces the link rules entirely. Otherwise a negotiated link reads
// 0x00010001 and one forced up through CTRL reads 0x00000001.
std::uint32_t GbeSerdes::pcsStatusRead(RegisterAccess&) {
    if (pcsStatusInput_)
        return pcsStatusInput_();
    return (linkUp() ? reg::kPcsLinkOk : 0) | (autonegComplete() ? reg::kPcsAutonegComplete : 0);
}

bool GbeSerdes::loopback() const {
    const bool inUse = knobs_.media != SerdesMedia::Copper || (serdesSelected_ && serdesSelected_());
    // Compared with the whole mask 0x410, since either bit alone must not loop frames back.
    return inUse && (regs_.peek(reg::kSerdesCtrl) & reg::kSerdesCtrlLoopback) == reg::kSerdesCtrlLoopback;
}

std::uint32_t GbeSerdes::pcsPartnerRead(RegisterAccess&) {
    return autonegComplete() ? partnerWord() : 0;
}

} // namespace hwasim::gbe
