/*
 * Filters frames by IPv4 address against rule tables held in registers, and maps those tables onto
 * the g124's MAC registers. BreakerDrops reaches the registers only through a callback that takes
 * a register index and an element, so it depends on neither base addresses nor stride.
 * GbeG124Breaker adds its rows to a register file with addRows and later reads the same file back
 * in drops. Nothing is cached between frames, so a changed rule counts from the next frame on.
 */
#include "gbe/gbe_cbreak.h"

namespace hwasim::gbe {

namespace {

// These are indexes into a set of twenty registers, such as kSet, and not offsets; the callback
// turns them into addresses.
constexpr unsigned kControl = 0;
constexpr unsigned kTxRule = 4;
constexpr unsigned kTxAddress = 6;
constexpr unsigned kTxPrefix = 7;
constexpr unsigned kRxRule = 12;
constexpr unsigned kRxAddress = 14;
constexpr unsigned kRxPrefix = 15;
constexpr unsigned kRules = 31;

constexpr std::uint32_t kEnable = 3;
constexpr std::uint32_t kRuleValid = 1u << 0;
constexpr std::uint32_t kRuleDrop = 1u << 2;
constexpr Field kRuleProtocol{8, 2};
constexpr Field kRuleField{16, 2};
constexpr std::uint32_t kProtocolIpv4 = 2;
constexpr std::uint32_t kFieldSource = 1;
constexpr std::uint32_t kFieldDestination = 2;
constexpr Field kPrefix{0, 6};

constexpr std::size_t kEtherTypeAt = 12;
// The 14-byte Ethernet header comes first, then the source at byte 12 of the IPv4 header and the
// destination at byte 16: frame bytes 26 and 30.
constexpr std::size_t kSourceAt = 14 + 12;
constexpr std::size_t kDestinationAt = 14 + 16;

// The caller must make sure that four bytes are there. Each byte is widened to unsigned before the
// shift, since shifting a promoted int by 24 could reach the sign bit.
std::uint32_t be32(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint32_t(f[at]) << 24 | std::uint32_t(f[at + 1]) << 16 | std::uint32_t(f[at + 2]) << 8 | f[at + 3];
}

// Length 24 gives the mask 0xFFFFFF00, so 0x0A000105 matches the rule address 0x0A000100.
bool prefixMatches(std::uint32_t address, std::uint32_t rule, std::uint32_t length) {
    // A prefix of 0 matches every address, and returning here avoids a shift by 32, which is
    // undefined for a 32-bit value.
    if (length == 0)
        return true;
    // The six-bit field can hold up to 63; a length above 32 makes the rule match nothing.
    if (length > 32)
        return false;
    const std::uint32_t mask = length == 32 ? ~0u : ~((1u << (32 - length)) - 1);
    return (address & mask) == (rule & mask);
}

// Used in a 64-bit variable, so that no address, not even 0xFFFFFFFF, can be mistaken for it.
constexpr std::int64_t kNone = -1;

constexpr Setting<G124BreakerKnobs> kG124BreakerSettings[] = {
    {.key = "cb_feature",
     .type = SettingType::Boolean,
     .store = Into<&G124BreakerKnobs::feature>,
     .def = true,
     .help = "g124 class: 0x5B84 bit 3, the circuit breaker is there (without it 0xA000 keeps nothing)"},
    {.key = "cb_inert",
     .type = SettingType::Boolean,
     .store = Into<&G124BreakerKnobs::inert>,
     .def = false,
     .help = "a fault: the circuit-breaker registers keep their rules but no frame is dropped"},
};

} // namespace

bool BreakerDrops(const BreakerRegister& reg, bool transmit, std::span<const std::uint8_t> frame) {
    if ((reg(kControl, 0) & kEnable) != kEnable)
        return false;
    // The frame must reach to the end of the destination address, 34 bytes; testing the size first
    // keeps the later byte reads in bounds. A frame with a VLAN tag has another EtherType at byte
    // 12 and so passes.
    if (frame.size() < kDestinationAt + 4 || frame[kEtherTypeAt] != 0x08 || frame[kEtherTypeAt + 1] != 0x00)
        return false;
    const unsigned rule = transmit ? kTxRule : kRxRule;
    const unsigned address = transmit ? kTxAddress : kRxAddress;
    const unsigned prefix = transmit ? kTxPrefix : kRxPrefix;
    // Rules are tried from element 0 upwards, so a lower number takes precedence.
    for (unsigned j = 0; j < kRules; ++j) {
        const std::uint32_t control = reg(rule, j);
        if (!(control & kRuleValid) || kRuleProtocol.get(control) != kProtocolIpv4)
            continue;
        const std::uint32_t field = kRuleField.get(control);
        std::int64_t ip = kNone;
        if (field == kFieldSource)
            ip = be32(frame, kSourceAt);
        else if (field == kFieldDestination)
            ip = be32(frame, kDestinationAt);
        // Field values 0 and 3 select no address and leave ip at kNone, so such a rule is skipped
        // like one that does not match.
        if (ip == kNone || !prefixMatches(std::uint32_t(ip), reg(address, j), kPrefix.get(reg(prefix, j))))
            continue;
        // The first match ends the search even if it passes the frame: a pass rule at 0 shields an
        // address from a drop rule at 5.
        return (control & kRuleDrop) != 0;
    }
    return false;
}

// ---- g124 ---------------------------------------------------------------------------------------------

std::span<const Register<GbeG124Breaker>> GbeG124Breaker::registerRows() {
    using B = GbeG124Breaker;
    // Static because the returned span views this array. The offsets here must agree with kSet,
    // through which drops finds the rules. The `_LAST` rows lie right behind their 31 rules
    // (0xA800 + 31 x 4 = 0xA87C), and their bit 0 resets to 1 and is read-only.
    static constexpr Register<B> kRows[] = {
        {.name = "CB_FEATURE", .offset = kFeature, .readOnly = ~0u, .onRead = &B::featureRead},
        {.name = "CB_CTRL", .offset = 0xA000, .readOnly = ~kEnable, .onWrite = &B::controlWritten},
        {.name = "CB_E1", .offset = 0xA010},
        {.name = "CB_MAP", .offset = 0xA040, .readOnly = ~0x00001003u, .count = 32},
        {.name = "CB_ACTION", .offset = 0xA0C0, .count = 31},
        {.name = "CB_TX_RULE", .offset = 0xA800, .readOnly = ~0x0303037Fu, .count = 31},
        {.name = "CB_TX_LAST", .offset = 0xA87C, .reset = 1, .readOnly = ~0x0000000Eu},
        {.name = "CB_E5", .offset = 0xA880, .count = 2},
        {.name = "CB_TX_ADDRESS", .offset = 0xA8C0, .count = 31},
        {.name = "CB_TX_PREFIX", .offset = 0xA940, .readOnly = ~0x8000003Fu, .count = 31},
        {.name = "CB_E8", .offset = 0xA9C0, .count = 31},
        {.name = "CB_E9", .offset = 0xAA40, .readOnly = ~0x000000FFu, .count = 31},
        {.name = "CB_E10", .offset = 0xAAC0, .readOnly = ~0x0000003Fu, .count = 31},
        {.name = "CB_E11", .offset = 0xAB40, .readOnly = ~0x00000FFFu, .count = 31},
        {.name = "CB_RX_RULE", .offset = 0xAC00, .readOnly = ~0x0303037Fu, .count = 31},
        {.name = "CB_RX_LAST", .offset = 0xAC7C, .reset = 1, .readOnly = ~0x0000000Eu},
        {.name = "CB_E13", .offset = 0xAC80, .count = 2},
        {.name = "CB_RX_ADDRESS", .offset = 0xACC0, .count = 31},
        {.name = "CB_RX_PREFIX", .offset = 0xAD40, .readOnly = ~0x8000003Fu, .count = 31},
        {.name = "CB_E16", .offset = 0xADC0, .count = 31},
        {.name = "CB_E17", .offset = 0xAE40, .readOnly = ~0x000000FFu, .count = 31},
        {.name = "CB_E18", .offset = 0xAEC0, .readOnly = ~0x0000003Fu, .count = 31},
        {.name = "CB_E19", .offset = 0xAF40, .readOnly = ~0x00000FFFu, .count = 31},
    };
    return kRows;
}

// Keeps a pointer to the register file, so the file must outlive any later call of drops.
void GbeG124Breaker::addRows(RegisterFile& regs) {
    regs_ = &regs;
    regs.add(*this, registerRows());
}

void GbeG124Breaker::applySettings(ModelParams& params) {
    ApplySettings(params, kG124BreakerSettings, knobs_);
}

SettingsDoc GbeG124Breaker::documentSettings() {
    return DocumentSettings("gbe-g124-breaker", kG124BreakerSettings);
}

// Passes every frame until addRows has run, and also while the breaker is inert.
bool GbeG124Breaker::drops(bool transmit, std::span<const std::uint8_t> frame) const {
    if (!regs_ || knobs_.inert)
        return false;
    // Index 4 and element 2, for example, read 0xA800 + 2 x 4 = 0xA808, the third transmit rule.
    return BreakerDrops(
        [this](unsigned index, unsigned element) { return regs_->peek(kSet[index] + element * kStride); },
        transmit, frame);
}

} // namespace hwasim::gbe
