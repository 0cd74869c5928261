// The copper PHY behind a simulated gigabit MAC: its registers, pages and link.
#include "gbe/gbe_phy.h"

#include <algorithm>
#include <string>

#include "gbe/gbe_phy_ids.h"
#include "gbe/gbe_tdr.h"

namespace hwasim::gbe {

namespace {

// ---- the chips ------------------------------------------------------------------------------------------

constexpr PhyChip kChips[] = {
    {"none", 0, PhyPaging::Plain, PhyStatusLayout::None, 0},
    {"m88", phyid::kM88, PhyPaging::M88, PhyStatusLayout::M88, 0},
    {"m88-gen2", phyid::kM88Gen2, PhyPaging::M88, PhyStatusLayout::M88, 0},
    {"qnv", phyid::kQnv, PhyPaging::Qnv, PhyStatusLayout::M88, 0},
    {"g129", phyid::kG129, PhyPaging::M88, PhyStatusLayout::M88, 0},
    {"qox", phyid::kQox, PhyPaging::Qox, PhyStatusLayout::M88, 0},
    {"qep2", phyid::kQep2, PhyPaging::Qep, PhyStatusLayout::Qep, 0},
    {"qep3", phyid::kQep3, PhyPaging::Qep, PhyStatusLayout::Qep, 0},
    {"qef", phyid::kQef[0], PhyPaging::Qep, PhyStatusLayout::Qef, 0},
    {"g138", phyid::kG138[0], PhyPaging::Qrd, PhyStatusLayout::M88, 29},
    {"g137", phyid::kG137[0], PhyPaging::Qrd, PhyStatusLayout::G137, 16},
    {"g139", phyid::kG139, PhyPaging::Qrd, PhyStatusLayout::G137, 16},
    {"g132", phyid::kG132, PhyPaging::Qrd, PhyStatusLayout::G137, 16},
    {"g126", phyid::kG126, PhyPaging::Plain, PhyStatusLayout::G137, 0},
    {"qmo", phyid::kQmo, PhyPaging::Plain, PhyStatusLayout::None, 0},
};
// The Marvell parts with the page-register scheme: register 22 pages every register but itself and the
// debug port (29 address, 30 data). Chosen by id, since a board's `phy_id` names the part.
constexpr std::uint32_t kMarvellPageSchemeIds[] = {0x01410CC0, 0x01410C90, 0x01410DC0,
                                                   phyid::kM88Gen2, 0x01410DF0, 0x01410EA0};
constexpr unsigned kMarvellDebugAddress = 29;
constexpr unsigned kMarvellDebugData = 30;

// The names must stay in the order of kChips: the setting stores the position of the chosen name,
// and chip() uses it as an index into that table.
constexpr std::string_view kChipChoices =
    "none|m88|m88-gen2|qnv|g129|qox|qep2|qep3|qef|g138|g137|g139|g132|g126|qmo";

// ---- register layout --------------------------------------------------------------------------------------

constexpr unsigned kPages = 1024;
constexpr std::uint32_t kFileBytes = kPages * 32 * 4;
// Registers 0 to 15 are the same on every page, except on the Marvell parts with the page-register
// scheme, where locate() pages them too.
constexpr unsigned kUnpagedLast = 15;
constexpr unsigned kQnvAltPageSelect = 29; // qnv: the page of registers 30 and 31
constexpr unsigned kUpperAddress = 1; // qox and qrd: the port of the upper pages
constexpr unsigned kFirstUpperPage = 768;
// Also the value mdioWrite() compares a chip's debug port with to decide how many address bits the
// port takes.
constexpr unsigned kEmiAddressReg = 16; // the EMI window's address port (data at 17)
constexpr unsigned kPortControlPage = 769;
constexpr unsigned kPortControlReg = 17;
constexpr std::uint16_t kWakeupEnable = 1u << 2;
constexpr unsigned kWakeupPage = 800;
constexpr unsigned kSecondWakeupPage = 801; // a second window, its own address and registers
constexpr unsigned kWakeupAddressReg = 17;
constexpr unsigned kWakeupDataReg = 18;

// The register file holds page p register r at ((p << 5) | r) * 4.
constexpr std::uint32_t At(unsigned page, unsigned reg) {
    // Page 769 register 17 lies at (769 * 32 + 17) * 4 = 0x180C4. The page wraps at 1024 because a
    // page select can hold larger numbers; without that an access could fall outside the register
    // file.
    return (((page % kPages) << 5) | (reg & 0x1F)) * 4;
}

// Standard registers.
constexpr unsigned kControl = 0;
constexpr std::uint32_t kCtlSpeed1000 = 1u << 6;
constexpr std::uint32_t kCtlFullDuplex = 1u << 8;
constexpr std::uint32_t kCtlRestartAutoneg = 1u << 9;
constexpr std::uint32_t kCtlPowerDown = 1u << 11;
constexpr std::uint32_t kCtlAutoneg = 1u << 12;
constexpr std::uint32_t kCtlSpeed100 = 1u << 13;
constexpr std::uint32_t kCtlLoopback = 1u << 14;
constexpr std::uint32_t kCtlReset = 1u << 15;
// A change of one of these bits in CONTROL starts a link cycle. Loopback is not among them, so
// switching it leaves the link as it is.
constexpr std::uint32_t kCtlLinkBits =
    kCtlSpeed1000 | kCtlFullDuplex | kCtlPowerDown | kCtlAutoneg | kCtlSpeed100;
// M88 layout: energy-detect power-down (register 16 bits 9:8) and the link-disconnect indication it gives
// (register 17 bit 4).
constexpr unsigned kEdpdRegister = 16;
constexpr std::uint32_t kEdpdBits = 3u << 8;
constexpr std::uint32_t kLinkDisconnect = 1u << 4;
constexpr std::uint32_t kStatusAbilities = 0x7949; // 10/100 both duplexes, extended status, AN ability
constexpr std::uint32_t kStatusLink = 1u << 2;
constexpr std::uint32_t kStatusAutonegComplete = 1u << 5;
constexpr unsigned kAdvertise = 4;
constexpr unsigned kGigabitControl = 9;
constexpr unsigned kMmdControl = 13;
constexpr unsigned kMmdData = 14;
constexpr Field kMmdDevice{0, 5};
constexpr Field kMmdFunction{14, 2};
constexpr unsigned kQmoAnDevice = 7;
constexpr unsigned kQmoAn2500Reg = 0x20;
constexpr std::uint16_t kQmoAdvertise2500 = 1u << 7;

// Abilities in the library's encoding (the partner knob's too).
constexpr std::uint32_t k10Half = 0x01, k10Full = 0x02, k100Half = 0x04, k100Full = 0x08, k1000Half = 0x10,
                        k1000Full = 0x20, k2500Full = 0x80;
// Bit 0x40 is cleared with the others but has no row in kAbilities, so it cannot select a speed.
constexpr std::uint32_t kGigabitAndUp = k1000Half | k1000Full | 0x40 | k2500Full;

// One link mode: resolveLink() walks these rows and takes speed and duplex from the match.
struct AbilityRow {
    std::uint32_t ability;
    unsigned speed;
    bool full;
};
// Best first.
constexpr AbilityRow kAbilities[] = {
    {k2500Full, 2500, true}, {k1000Full, 1000, true}, {k1000Half, 1000, false}, {k100Full, 100, true},
    {k100Half, 100, false},  {k10Full, 10, true},     {k10Half, 10, false},
};

// M88 cable table: index i means the range of entries i and i + 1.
constexpr unsigned kM88CableMetres[] = {0, 50, 80, 110, 140, 140, 255};
// The QEP pair table's first entries (the library's table continues; one band is enough here).
constexpr unsigned kQepCableMetres[] = {0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11, 13, 16, 18, 21};
// The position in this list is the pair number, which also indexes the `qepPairIndex` knob.
constexpr unsigned kQepPairPages[] = {141, 149, 165, 197};
constexpr unsigned kQepPairReg = 17;

std::uint16_t low16(std::uint32_t v) {
    return std::uint16_t(v & 0xFFFF);
}

// ---- settings ---------------------------------------------------------------------------------------------

constexpr std::int64_t kU32 = 0xFFFFFFFF;

// The default follows the chip's paging, so `chip` must be settled before this is asked.
std::int64_t defaultAddress(const PhyKnobs& k) {
    const PhyPaging paging = kChips[k.chip].paging;
    return paging == PhyPaging::Qox || paging == PhyPaging::Qrd ? 2 : 1;
}

// A row with a scale is stored in the finer unit: `autoneg_ms` 1500 becomes 1,500,000,000 ns and
// `mdic_us` 25 becomes 25,000 ns. Rows without a fixed default are filled from the chip or by
// `defaultOf`.
constexpr Setting<PhyKnobs> kPhySettings[] = {
    {.key = "phy",
     .type = SettingType::Choice,
     .store = Into<&PhyKnobs::chip>,
     .choices = kChipChoices,
     .docType = "string: a chip below",
     .docDefault = "hub `\"g138\"`, eeprom `\"m88\"`",
     .help = "the PHY chip (table below); `\"none\"`: nothing answers on MDIO"},
    {.key = "phy_id",
     .store = Into<&PhyKnobs::id>,
     .min = 0,
     .max = kU32,
     .hex = true,
     .docDefault = "the chip's",
     .help = "the identifier registers 2 and 3 report (bits 3:0 are replaced by `phy_revision`)"},
    {.key = "phy_revision",
     .store = Into<&PhyKnobs::revision>,
     .def = 0,
     .min = 0,
     .max = 15,
     .help = "register 3 bits 3:0"},
    {.key = "phy_addr",
     .store = Into<&PhyKnobs::address>,
     .min = 0,
     .max = 31,
     .defaultOf = defaultAddress,
     .docDefault = "`2` for qox and qrd paging, else `1`",
     .help = "MDIO address of the PHY's standard registers (qox and qrd PHYs also answer at 1)"},
    {.key = "link_partner",
     .store = Into<&PhyKnobs::partner>,
     .def = 0x2F,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .help = "the link partner's abilities: 0x01 10 half, 0x02 10 full, 0x04 100 half, 0x08 100 full, 0x10 "
             "1000 half, 0x20 1000 full, 0x80 2500 full; `0`: no cable"},
    {.key = "partner_pause",
     .type = SettingType::Choice,
     .store = Into<&PhyKnobs::partnerPause>,
     .def = 3,
     .choices = "none|symmetric|asymmetric|both",
     .help = "pause bits of the partner's page (register 5 bits 10 and 11)"},
    {.key = "autoneg_ms",
     .store = Into<&PhyKnobs::autonegNs>,
     .def = 1500,
     .min = 0,
     .scale = 1000000,
     .help = "time from the start of a link cycle until the link resolves"},
    {.key = "cable_cm",
     .store = Into<&PhyKnobs::cableCm>,
     .def = 1000,
     .min = 0,
     .max = 1000000,
     .help = "cable length in centimetres, as the status registers report it"},
    {.key = "polarity_reversed",
     .type = SettingType::Boolean,
     .store = Into<&PhyKnobs::polarityReversed>,
     .def = false,
     .help = "the status registers report reversed polarity"},
    {.key = "mdix",
     .type = SettingType::Boolean,
     .store = Into<&PhyKnobs::mdix>,
     .def = false,
     .help = "the link runs crossed over (MDI-X)"},
    {.key = "downshift",
     .type = SettingType::Boolean,
     .store = Into<&PhyKnobs::downshift>,
     .def = false,
     .help = "a cable that cannot carry 1000 Mb/s: such a link comes up at the best slower speed and the "
             "status registers report the downshift"},
    {.key = "mdic_us",
     .store = Into<&PhyKnobs::mdicNs>,
     .def = 25,
     .min = 0,
     .scale = 1000,
     .help = "time an MDI control command takes; 0 completes it at once"},
    {.key = "mdic_never_ready",
     .type = SettingType::Boolean,
     .store = Into<&PhyKnobs::mdicNeverReady>,
     .def = false,
     .help = "MDI control commands never set ready (bit 28)"},
    {.key = "mdic_error_next",
     .store = Into<&PhyKnobs::mdicErrorNext>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help = "the next N MDI control commands end with the error bit (bit 30) and reach no PHY"},
    {.key = "mdic_error_after",
     .store = Into<&PhyKnobs::mdicErrorAfter>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help = "MDI control commands that still complete before mdic_error_next applies"},
    {.key = "mdic_wrong_register",
     .type = SettingType::Boolean,
     .store = Into<&PhyKnobs::mdicWrongRegister>,
     .def = false,
     .help = "completed commands echo the next register number in bits 20:16"},
    {.key = "i2c",
     .type = SettingType::Choice,
     .store = Into<&PhyKnobs::i2c>,
     .def = 0,
     .choices = "none|sfp|phy",
     .help = "what answers I2CCMD: nothing (every command ends with the error bit), a 512-byte SFP "
             "EEPROM, or the PHY at `phy_addr`"},
    {.key = "i2c_us",
     .store = Into<&PhyKnobs::i2cNs>,
     .def = 100,
     .min = 0,
     .scale = 1000,
     .help = "time an I2C command takes; 0 completes it at once"},
    {.key = "i2c_error_next",
     .store = Into<&PhyKnobs::i2cErrorNext>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help = "the next N I2C commands end with the error bit (bit 31) and change nothing"},
    {.key = "qzr_closed",
     .type = SettingType::Boolean,
     .store = Into<&PhyKnobs::qzrClosed>,
     .def = true,
     .help = "QZR access is closed at power-on (QZR_ADDR_CTRL bit 31)"},
    {.key = "qzr_busy_us",
     .store = Into<&PhyKnobs::qzrBusyUs>,
     .def = 0,
     .max = kMaxMicroseconds,
     .help = "QZR_ADDR_CTRL bit 16 (busy) stays set this long after each data access; negative: always"},
    {.key = "loopback_refused_next",
     .store = Into<&PhyKnobs::loopbackRefusedNext>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help = "the next N writes of register 0 that set the loopback bit (14) leave it clear: the PHY refuses "
             "loopback"},
    {.key = "eee_partner",
     .store = Into<&PhyKnobs::eeePartner>,
     .def = 0x6,
     .min = 0,
     .max = 0x6,
     .hex = true,
     .help =
         "`g139`, `g132`: the link partner's EEE abilities (bit 1 100 Mb/s, bit 2 1000 Mb/s), which the EMI "
         "link-partner register shows while the link is up"},
    {.key = "lock_loss_resets",
     .store = Into<&PhyKnobs::lockLossResets>,
     .def = 0,
     .help = "`qep3`: the Duvlink lock is lost (page 770 register 19 bit 1 reads set) until this many PHY "
             "resets since the machine started; negative: never regained; `0`: never lost"},
    // Stuck register bits, for the PHY register tests.
    {.key = "phy_stuck_register",
     .store = Into<&PhyKnobs::stuckRegister>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .hex = true,
     .help = "a PHY register (page in bits 31:16, register in bits 15:0) with stuck bits (`phy_stuck_ones`, "
             "`phy_stuck_zeros`); its "
             "MDIO reads show them whatever was written"},
    {.key = "phy_stuck_ones",
     .store = Into<&PhyKnobs::stuckOnes>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "bits of `phy_stuck_register` that always read 1"},
    {.key = "phy_stuck_zeros",
     .store = Into<&PhyKnobs::stuckZeros>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "bits of `phy_stuck_register` that always read 0"},
};

// The EEE registers in the EMI window of the g139 and g132.
struct EeeEmi {
    // These are addresses in the EMI window, not register contents.
    std::uint16_t advertise;
    std::uint16_t partner;
    std::uint16_t pcsStatus;
};
constexpr EeeEmi kG139Eee{0x040E, 0x040F, 0x182E};
constexpr EeeEmi kG132Eee{0x8001, 0x8002, 0x9401};
// Serves twice: as the power-on value of the advertisement register and as the mask on the
// partner's abilities.
constexpr std::uint16_t kEeeAbilities = 0x6;
constexpr unsigned kLockLossPage = 770;
constexpr unsigned kLockLossReg = 19;
constexpr std::uint32_t kLockLossBit = 1u << 1;

// Goes by the identifier rather than the chip name, so a `phy_id` override decides whether the EEE
// registers exist.
const EeeEmi* eeeEmiOf(std::uint32_t id) {
    if (id == phyid::kG139)
        return &kG139Eee;
    if (id == phyid::kG132)
        return &kG132Eee;
    return nullptr;
}

} // namespace

std::span<const PhyChip> PhyChips() {
    return kChips;
}

std::string_view PhyChipChoices() {
    return kChipChoices;
}

std::span<const Setting<PhyKnobs>> PhySettingRows() {
    return kPhySettings;
}

// ---- rows -------------------------------------------------------------------------------------------------

// Every chip's standard registers.
std::span<const Register<GbePhy>> GbePhy::commonRows() {
    using P = GbePhy;
    // All these rows lie on page 0, where locate() sends registers 0 to 15 unless the part pages
    // them as well. Registers that depend on the link are computed by a read hook, so their stored
    // value does not matter.
    static constexpr Register<P> kRows[] = {
        // Bit 15 (soft reset) and bit 9 (restart autonegotiation) clear themselves and start a link
        // cycle, as does a change of the autonegotiation, speed, duplex or power-down bits.
        {.name = "CONTROL",
         .offset = At(0, kControl),
         .reset = kCtlAutoneg | kCtlFullDuplex | kCtlSpeed1000,
         .onWrite = &P::controlWritten},
        // Abilities, autonegotiation complete, and the link bit, which latches low.
        {.name = "STATUS", .offset = At(0, 1), .readOnly = ~0u, .onRead = &P::statusRead},
        {.name = "PHY_ID1", .offset = At(0, 2), .readOnly = ~0u, .resetFrom = &P::idHighAtReset},
        {.name = "PHY_ID2", .offset = At(0, 3), .readOnly = ~0u, .resetFrom = &P::idLowAtReset},
        // 10/100 in both duplexes and both pause bits.
        {.name = "AN_ADVERTISEMENT", .offset = At(0, kAdvertise), .reset = 0x0DE1},
        // The partner's page once autonegotiation completed: its speeds, pause bits, acknowledge.
        {.name = "AN_PARTNER", .offset = At(0, 5), .readOnly = ~0u, .onRead = &P::partnerRead},
        {.name = "GIGABIT_CONTROL", .offset = At(0, kGigabitControl), .reset = 0x0300},
        // The partner's 1000BASE-T abilities, and both receivers OK on a 1000 Mb/s link.
        {.name = "GIGABIT_STATUS", .offset = At(0, 10), .readOnly = ~0u, .onRead = &P::gigabitStatusRead},
        {.name = "MMD_CONTROL", .offset = At(0, kMmdControl)},
        // The MMD register (or, with function 00b, the register number) of the device register 13 names.
        {.name = "MMD_DATA",
         .offset = At(0, kMmdData),
         .onRead = &P::mmdDataRead,
         .onWrite = &P::mmdDataWritten},
    };
    return kRows;
}

std::span<const Register<GbePhy>> GbePhy::m88Rows() {
    using P = GbePhy;
    // Rows on pages 5 and 7 sit beside the page 0 rows because the offset already contains the
    // page. CABLE_LENGTH takes registers 16 to 19 of page 7, all served by one hook that gives the
    // same length.
    static constexpr Register<P> kRows[] = {
        {.name = "PHY_SPEC_CTRL", .offset = At(0, 16), .reset = 0x0060},
        // Bit 1 polarity, bit 5 downshift, bit 6 MDI-X, bits 9:7 cable index, bit 10 link, bit 11 resolved,
        // bit 13 full duplex, bits 15:14 speed (00b 10, 01b 100, 10b 1000).
        {.name = "PHY_SPEC_STATUS", .offset = At(0, 17), .readOnly = ~0u, .onRead = &P::m88StatusRead},
        {.name = "EXT_PHY_SPEC_CTRL", .offset = At(0, 20)},
        {.name = "DEBUG_ADDR", .offset = At(0, 29)},
        {.name = "DEBUG_DATA", .offset = At(0, 30)},
        // Later models: the cable length of ports 0-3 in centimetres, or in metres when it does not fit
        // 16 bits (page 7 register 21 bit 10 then reads set); page 5 register 26 the cable index.
        {.name = "CABLE_LENGTH",
         .offset = At(7, 16),
         .readOnly = ~0u,
         .onRead = &P::m88CableLengthRead,
         .count = 4},
        {.name = "CABLE_UNIT", .offset = At(7, 21), .readOnly = ~0u, .onRead = &P::m88CableUnitRead},
        {.name = "CABLE_INDEX", .offset = At(5, 26), .readOnly = ~0u, .onRead = &P::m88CableIndexRead},
    };
    return kRows;
}

std::span<const Register<GbePhy>> GbePhy::qepRows() {
    using P = GbePhy;
    // The four cable rows share one read hook, which finds the pair by comparing the accessed
    // offset with the pages in kQepPairPages. A new pair page must go into that list too.
    static constexpr Register<P> kRows[] = {
        {.name = "PORT_CONFIG", .offset = At(0, 16)},
        // Bit 1 polarity, bit 10 link, bit 11 MDI-X, bits 15:14 speed (00b 10, 01b 100, 11b 1000).
        {.name = "PORT_STATUS", .offset = At(0, 17), .readOnly = ~0u, .onRead = &P::qepStatusRead},
        {.name = "PSCR", .offset = At(0, 18), .reset = 0x1000},
        // Bit 15: the link downshifted.
        {.name = "LINK_DIAG", .offset = At(0, 19), .readOnly = ~0u, .onRead = &P::qepDiagRead},
        {.name = "POWER_MGMT", .offset = At(0, 25)},
        // Bit 1: the Duvlink lock is lost (`lock_loss_resets`); the other bits storage.
        {.name = "LOCK_LOSS", .offset = At(kLockLossPage, kLockLossReg), .onRead = &P::qepLockLossRead},
        // Polarity of each pair at 1000 Mb/s, bits 6:3.
        {.name = "POLARITY_1000", .offset = At(5, 20), .readOnly = ~0u, .onRead = &P::qepPolarityRead},
        // Cable index of each pair, bits 15:9.
        {.name = "CABLE_PAIR_A",
         .offset = At(kQepPairPages[0], kQepPairReg),
         .readOnly = ~0u,
         .onRead = &P::qepCablePairRead},
        {.name = "CABLE_PAIR_B",
         .offset = At(kQepPairPages[1], kQepPairReg),
         .readOnly = ~0u,
         .onRead = &P::qepCablePairRead},
        {.name = "CABLE_PAIR_C",
         .offset = At(kQepPairPages[2], kQepPairReg),
         .readOnly = ~0u,
         .onRead = &P::qepCablePairRead},
        {.name = "CABLE_PAIR_D",
         .offset = At(kQepPairPages[3], kQepPairReg),
         .readOnly = ~0u,
         .onRead = &P::qepCablePairRead},
    };
    return kRows;
}

std::span<const Register<GbePhy>> GbePhy::qefRows() {
    using P = GbePhy;
    static constexpr Register<P> kRows[] = {
        // Bit 8: reversed polarity, as automatic correction found it.
        {.name = "QEF_STATUS", .offset = At(0, 16), .readOnly = ~0u, .onRead = &P::qefStatusRead},
        // Bit 4 automatic polarity off, bit 5 the forced polarity.
        {.name = "QEF_CTRL", .offset = At(0, 17)},
        // Bit 5 (read only): MDI-X in use.
        {.name = "PMC", .offset = At(0, 28), .readOnly = 1u << 5, .onRead = &P::qefPmcRead},
    };
    return kRows;
}

std::span<const Register<GbePhy>> GbePhy::g137Rows() {
    using P = GbePhy;
    static constexpr Register<P> kRows[] = {
        {.name = "MDI_CTRL", .offset = At(0, 18), .reset = 0x0400},
        {.name = "CONFIG", .offset = At(0, 22)},
        // Bits 9:8 speed (00b 10, 01b 100, 10b 1000), bit 10 polarity, bit 11 MDI-X.
        {.name = "PHY_STATUS", .offset = At(0, 26), .readOnly = ~0u, .onRead = &P::g137StatusRead},
        // Bits 9:2 cable length in metres; 0xFF without link or beyond 254 m.
        {.name = "CABLE_DIAG", .offset = At(0, 31), .readOnly = ~0u, .onRead = &P::g137CableRead},
    };
    return kRows;
}

// ---- power states and LEDs of the hub and qep PHYs ------------------------------------------------------------

namespace {
constexpr unsigned kHubConfigPage = 768;
constexpr unsigned kOemBitsReg = 25;
constexpr unsigned kLedConfigReg = 30;
constexpr std::uint32_t kOemLowPowerLinkUp = 1u << 2;
constexpr std::uint32_t kOemNoGigabit = 1u << 6;
constexpr std::uint32_t kOemRestartAutoneg = 1u << 10;
// LED 0 link up, LED 1 link/activity, LED 2 link at 1000 Mb/s (gbe_led.h).
constexpr std::uint32_t kLedConfigAtReset = 0x0002 | 0x0004 << 5 | 0x0000 << 10;
constexpr unsigned kRegulatorPage = 776;
constexpr unsigned kRegulatorReg = 18;
// Bits 9:8 of the regulator register, so a written 0x0200 asks for shutdown.
constexpr Field kRegulatorMode{8, 2};
constexpr std::uint32_t kRegulatorShutDown = 2; // 10b
} // namespace

std::span<const Register<GbePhy>> GbePhy::hubRows() {
    using P = GbePhy;
    // Both registers are on page 768. Through MDIO address 1 a page select of 0 reaches it, since
    // locate() adds 768 to small page numbers there.
    static constexpr Register<P> kRows[] = {
        // Bit 2 low-power link-up, bit 6 no 1000 Mb/s; a write with bit 10 starts a link cycle.
        {.name = "OEM_BITS", .offset = At(kHubConfigPage, kOemBitsReg), .onWrite = &P::oemBitsWritten},
        // LEDs 0 to 2, 5 bits each (gbe_led.h).
        {.name = "LED_CONFIG",
         .offset = At(kHubConfigPage, kLedConfigReg),
         .reset = kLedConfigAtReset,
         .onWrite = &P::ledConfigWritten},
    };
    return kRows;
}

std::span<const Register<GbePhy>> GbePhy::qepPowerRows() {
    using P = GbePhy;
    static constexpr Register<P> kRows[] = {
        // Bits 9:8 = 10b shut the voltage regulator down.
        {.name = "VREG_CTRL", .offset = At(kRegulatorPage, kRegulatorReg), .onWrite = &P::regulatorWritten},
    };
    return kRows;
}

// Tells whether page 768 has OEM and LED registers; other chips have no such rows, so code checks
// this before it gives their bits a meaning.
bool GbePhy::hasHubRows() const {
    return chip().paging == PhyPaging::Qrd;
}

// The tests run from the strongest state to the weakest, and the first that holds wins: a PHY held
// in reset with its regulator shut down reports Reset.
PhyPowerState GbePhy::powerState() const {
    if (!present() || !powered_)
        return PhyPowerState::Off;
    if (inReset_)
        return PhyPowerState::Reset;
    if (macPowerDown_)
        return PhyPowerState::PowerDown;
    if (regulatorOff_)
        return PhyPowerState::RegulatorOff;
    // Before attach() there is no register file to consult, so the tests that read registers must
    // stay below this one.
    if (!regs_)
        return PhyPowerState::Active;
    if (regs_->peek(At(0, kControl)) & kCtlPowerDown)
        return PhyPowerState::PowerDown;
    // Either OEM bit is enough for LowPower; the link itself may still be up.
    if (hasHubRows() && (regs_->peek(At(kHubConfigPage, kOemBitsReg)) & (kOemLowPowerLinkUp | kOemNoGigabit)))
        return PhyPowerState::LowPower;
    return PhyPowerState::Active;
}

// Bit 10 is not cleared here, so each later write that still carries it starts another cycle. Bits
// 2 and 6 start none by themselves; they take effect when a link next resolves.
void GbePhy::oemBitsWritten(RegisterAccess& a, std::uint32_t) {
    if (a.value & kOemRestartAutoneg)
        startLinkCycle();
}

void GbePhy::ledConfigWritten(RegisterAccess&, std::uint32_t) {
    refreshLeds();
}

void GbePhy::regulatorWritten(RegisterAccess& a, std::uint32_t) {
    // The shutdown latches: writing another mode later does not bring the regulator back, only
    // powerOn() does. A repeated shutdown write has no further effect.
    if (kRegulatorMode.get(a.value) == kRegulatorShutDown && !regulatorOff_) {
        // Must be set before the link cycle starts, because startLinkCycle() tests it to stop
        // after dropping the link.
        regulatorOff_ = true;
        startLinkCycle(); // drops the link; it stays down
    }
}

// Recomputes all LEDs from the present state, so each change of link, LED configuration, power or
// reset has to call it after the fields are updated.
void GbePhy::refreshLeds() {
    // Off is the starting value and stays for PHYs without hub rows, without power or in reset.
    std::vector<LedState> states(leds_.count(), LedState::Off);
    if (hasHubRows() && regs_ && powered_ && !inReset_) {
        const std::uint32_t config = regs_->peek(At(kHubConfigPage, kLedConfigReg));
        const LedLink link{link_, speed_, full_};
        for (unsigned i = 0; i < states.size(); ++i)
            states[i] = HubPhyLedState(config, i, link);
    }
    // The time goes along with the states, also when no LED changed.
    leds_.update(now(), states);
}

// ---- life cycle -------------------------------------------------------------------------------------------

GbePhy::GbePhy(PhyKnobs& knobs) : knobs_(knobs) {}
// Defined in this file because destroying `tdr_` needs the complete GbeTdr type.
GbePhy::~GbePhy() = default;

const PhyChip& GbePhy::chip() const {
    // An index beyond the table falls back to entry 0, \"none\", instead of reading past the end.
    return kChips[knobs_.chip < std::size(kChips) ? knobs_.chip : 0];
}

std::uint32_t GbePhy::id() const {
    // An override loses its low four bits, which belong to the revision: 0x01410CC5 counts as
    // 0x01410CC0.
    return knobs_.id ? *knobs_.id & 0xFFFFFFF0u : chip().id;
}

bool GbePhy::present() const {
    return knobs_.chip != 0;
}

// Without power answers() turns down MDIO accesses at once, while the register contents stay until
// power returns and powerOn() wipes them.
void GbePhy::setPowered(bool on) {
    // Repeating the current state must do nothing, or a second \"on\" would reset the registers
    // and drop the link.
    if (on == powered_)
        return;
    powered_ = on;
    if (on)
        powerOn();
    else
        refreshLeds();
}

// Low addresses live in the fixed array `debug_`, the rest in a sparse map. An address that was
// not written reads 0. emiWrite() splits the range the same way.
std::uint16_t GbePhy::emiRegister(std::uint16_t address) const {
    if (address < debug_.size())
        return debug_[address];
    const auto it = emi_.find(address);
    return it == emi_.end() ? 0 : it->second;
}

// Builds the register file from the common rows plus those the chip's status layout and paging
// call for, then the cable tester, then powers on. The chip knob decides the rows here, so a chip
// chosen later would not change which rows exist.
void GbePhy::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    regs_ = std::make_unique<RegisterFile>(kFileBytes);
    regs_->add(*this, commonRows());
    switch (chip().status) {
    case PhyStatusLayout::M88:
        regs_->add(*this, m88Rows());
        break;
    case PhyStatusLayout::Qep:
        regs_->add(*this, qepRows());
        break;
    case PhyStatusLayout::Qef:
        regs_->add(*this, qefRows());
        break;
    case PhyStatusLayout::G137:
        regs_->add(*this, g137Rows());
        break;
    case PhyStatusLayout::None:
        break;
    }
    if (hasHubRows())
        regs_->add(*this, hubRows());
    // Chosen by paging, not by status layout, so the qef gets the regulator register as well as
    // the two qep parts.
    if (chip().paging == PhyPaging::Qep)
        regs_->add(*this, qepPowerRows());
    // The tester gets the time and the register contents through callbacks into this object, which
    // must therefore outlive it and stay at its address.
    tdr_ = std::make_unique<GbeTdr>(
        knobs_.cable, TdrStyleOfChip(chip().name), [this] { return now(); },
        [this](unsigned page, unsigned reg) { return peek(page, reg); });
    // Has to come last: powerOn() does nothing without the register file and also resets the
    // tester.
    powerOn();
}

void GbePhy::powerOn() {
    if (!regs_)
        return;
    // Registers go back to reset values before the link cycle below, which reads CONTROL to see
    // whether the PHY is powered down.
    regs_->reset();
    // Both the raw page selects and the decoded pages are cleared, so software finds page 0
    // selected in each slot.
    pageRaw_ = {};
    page_ = {};
    wakeupAddress_ = 0;
    wakeup_.clear();
    secondWakeupAddress_ = 0;
    secondWakeup_.clear();
    debugAddress_ = 0;
    debug_ = {};
    emi_.clear();
    mmdAddress_ = {};
    mmd_.clear();
    // Must follow the clearing of `emi_`, or the default EEE advertisement would be lost.
    if (const EeeEmi* eee = eeeEmiOf(id()))
        emi_[eee->advertise] = kEeeAbilities;
    // Both flags are cleared ahead of startLinkCycle(), which would otherwise drop the link and
    // give up.
    inReset_ = false;
    regulatorOff_ = false;
    if (tdr_)
        tdr_->reset();
    startLinkCycle();
    refreshLeds();
}

void GbePhy::setResetAsserted(bool asserted) {
    // Acts on edges only; asserting twice must not restart the hold time measured from
    // `resetAssertedAt_`.
    if (asserted == inReset_)
        return;
    if (asserted) {
        inReset_ = true;
        resetAssertedAt_ = now();
        // A link cycle still under way is cancelled, as its event would otherwise bring the link
        // up during reset.
        if (linkEvent_ && ctx_)
            ctx_->cancel(*linkEvent_);
        linkEvent_.reset();
        setLink(false, 0, false);
        autonegComplete_ = false;
        refreshLeds();
        return;
    }
    // Counted when the reset is released, before powerOn(). lockLost() compares this count with
    // `lock_loss_resets`.
    ++hardwareResets_;
    // A reset asserted at 1,000 ns and released at 11,000 ns records a hold of 10,000 ns.
    lastResetHoldNs_ = now() - resetAssertedAt_;
    // powerOn() also clears `inReset_`, so this is what ends the reset state.
    powerOn();
}

void GbePhy::setGigabitDisabled(bool disabled) {
    if (disabled == gigabitDisabled_)
        return;
    gigabitDisabled_ = disabled;
    // Only a link at 1000 Mb/s or more has to come down. Allowing gigabit again leaves a slower
    // link alone until the next link cycle.
    if (link_ && speed_ >= 1000 && disabled)
        startLinkCycle();
}

void GbePhy::setCablePlugged(bool plugged) {
    if (plugged == knobs_.cable.plugged)
        return;
    // Stored before renegotiating, because resolveLink() reads it to decide whether there is a
    // partner. Unplugging thus drops the link and no new one comes up.
    knobs_.cable.plugged = plugged;
    renegotiate();
}

// A link cycle that does not call the `linkCycleStarted` hook. The flag covers just the start of
// the cycle; the delayed resolution does not look at it.
void GbePhy::renegotiate() {
    renegotiating_ = true;
    startLinkCycle();
    renegotiating_ = false;
}

// ---- clause 22 --------------------------------------------------------------------------------------------

struct GbePhy::Target {
    // What an MDIO access really reaches. Kinds other than Register bypass the register file and
    // use fields of the PHY, so row hooks do not run for them.
    enum class Kind : std::uint8_t { Register, Page, WakeupAddress, WakeupData, DebugAddress, DebugData };
    Kind kind = Kind::Register;
    unsigned page = 0;
    unsigned reg = 0;
    unsigned slot = 0;  // page selects: which page
    unsigned shift = 0; // page selects: the page is the value >> shift
};

// For these parts locate() pages registers 0 to 15 as well and treats 29 and 30 as the debug port.
// The low identifier bits are dropped so that the revision plays no part.
bool GbePhy::marvellPageScheme() const {
    const std::uint32_t part = id() & 0xFFFFFFF0u;
    return std::find(std::begin(kMarvellPageSchemeIds), std::end(kMarvellPageSchemeIds), part) !=
           std::end(kMarvellPageSchemeIds);
}

// Decides whether anybody is at this MDIO address. A PHY powered down by the MAC still answers;
// mdioRead() handles that case separately.
bool GbePhy::answers(unsigned address) const {
    if (!present() || inReset_ || !powered_)
        return false;
    const PhyPaging paging = chip().paging;
    return address == knobs_.address ||
           ((paging == PhyPaging::Qox || paging == PhyPaging::Qrd) && address == kUpperAddress);
}

// Turns an MDIO address and register number into the place they reach under the current page
// selects. It changes nothing, so reads and writes resolve alike.
GbePhy::Target GbePhy::locate(unsigned address, unsigned reg) const {
    using K = Target::Kind;
    Target t;
    t.reg = reg;
    const bool unpaged = reg <= kUnpagedLast;
    switch (chip().paging) {
    case PhyPaging::Plain:
        break;
    case PhyPaging::Qep:
        // The select value carries the page above five low bits: 0x6020 >> 5 is page 769.
        if (reg == 31)
            return Target{K::Page, 0, reg, 0, 5};
        t.page = unpaged ? 0 : page_[0];
        break;
    case PhyPaging::M88:
        if (reg == 22)
            return Target{K::Page, 0, reg, 0, 0};
        // Leaves the switch before the unpaged rule below: on page 2, register 0 is page 2
        // register 0 here, and page 0 register 0 on the other M88 parts.
        if (marvellPageScheme()) {
            if (reg == kMarvellDebugAddress)
                return Target{K::DebugAddress, 0, reg, 0, 0};
            if (reg == kMarvellDebugData)
                return Target{K::DebugData, 0, reg, 0, 0};
            t.page = page_[0];
            break;
        }
        t.page = unpaged ? 0 : page_[0];
        break;
    case PhyPaging::Qnv:
        if (reg == 22)
            return Target{K::Page, 0, reg, 0, 0};
        if (reg == kQnvAltPageSelect)
            return Target{K::Page, 0, reg, 1, 0};
        // Two selects are in force at once: registers 16 to 28 follow register 22, while 30 and 31
        // follow register 29.
        t.page = unpaged ? 0 : page_[reg > kQnvAltPageSelect ? 1 : 0];
        break;
    case PhyPaging::Qox:
        // Each of the two MDIO addresses has its own page slot. At address 1 the slot can be set
        // through register 31, shifted by five, or through register 22 as it stands; the later
        // write wins.
        if (address == kUpperAddress) {
            if (reg == 31)
                return Target{K::Page, 0, reg, 1, 5};
            if (reg == 22)
                return Target{K::Page, 0, reg, 1, 0};
            t.page = unpaged ? 0 : page_[1];
        } else {
            if (reg == 22)
                return Target{K::Page, 0, reg, 0, 0};
            t.page = unpaged ? 0 : page_[0];
        }
        break;
    case PhyPaging::Qrd:
        if (address == kUpperAddress) {
            if (reg == 31)
                return Target{K::Page, 0, reg, 0, 5};
            // Page numbers below 768 are raised by 768, so selects 0x0020 (page 1) and 0x6020
            // (page 769) both reach page 769.
            t.page = unpaged ? 0 : (page_[0] < kFirstUpperPage ? page_[0] + kFirstUpperPage : page_[0]);
        } else {
            // A port of 0 means the chip has no debug port; the data register is the one after the
            // address register. Page selects are written at address 1, but this side uses the same
            // slot, without the added 768.
            const unsigned port = chip().debugPort;
            if (port != 0 && reg == port)
                return Target{K::DebugAddress, 0, reg, 0, 0};
            if (port != 0 && reg == port + 1u)
                return Target{K::DebugData, 0, reg, 0, 0};
            t.page = unpaged ? 0 : page_[0];
        }
        break;
    }
    // Tested after paging is worked out, so the windows behave the same under each scheme.
    // Registers 0 to 15 resolve to page 0 on these chips and cannot hit them.
    const bool wakeupWindow = t.page == kWakeupPage || t.page == kSecondWakeupPage;
    if (wakeupWindow && reg == kWakeupAddressReg)
        t.kind = K::WakeupAddress;
    else if (wakeupWindow && reg == kWakeupDataReg)
        t.kind = K::WakeupData;
    return t;
}

std::uint16_t GbePhy::mdioRead(unsigned address, unsigned reg) {
    // Nobody at the address gives the absent value, which differs from the 0 that a PHY powered
    // down by the MAC returns below.
    if (!answers(address))
        return kAbsent;
    if (macPowerDown_)
        return 0;
    using K = Target::Kind;
    const Target t = locate(address, reg & 0x1F);
    switch (t.kind) {
    case K::Page:
        // The value as written is returned, not the decoded page: after a write of 0x6020 software
        // reads 0x6020, not 769.
        return pageRaw_[t.slot];
    case K::WakeupAddress:
        return t.page == kSecondWakeupPage ? secondWakeupAddress_ : wakeupAddress_;
    case K::WakeupData:
        // Data accesses need the enable bit in page 769 register 17; without it reads give 0 and
        // writes are dropped. The address register works either way.
        if (!(readRegister(kPortControlPage, kPortControlReg) & kWakeupEnable))
            return 0;
        return t.page == kSecondWakeupPage ? secondWakeupRegister(secondWakeupAddress_)
                                           : wakeupRegister(wakeupAddress_);
    case K::DebugAddress:
        return debugAddress_;
    case K::DebugData: {
        // The window is read first and the tester then gets the result to work on. This read can
        // have an effect: emiRead() clears the PCS status register.
        std::uint16_t data = emiRead(debugAddress_);
        if (tdr_)
            tdr_->emiRead(debugAddress_, data);
        return data;
    }
    case K::Register:
        break;
    }
    // qep pulse TDR: the pulse and capture engine's registers.
    if (std::uint16_t served = 0; pulseReadHook && pulseReadHook(t.page, t.reg, &served))
        return served;
    // Asked with the raw page select of slot 0, not the resolved page. An answer here skips the
    // register's own read hook, so a latched link drop, for instance, is not consumed.
    if (std::uint16_t quirk = 0; readQuirk && readQuirk(pageRaw_[0], reg & 0x1F, &quirk))
        return quirk;
    // Reads through the row's hook, which may have side effects such as clearing the latched link
    // drop, so it must happen once per MDIO read.
    std::uint16_t value = readRegister(t.page, t.reg);
    if (tdr_)
        tdr_->read(t.page, t.reg, value);
    // Page 769 register 17 is named 0x03010011. Ones go in before zeros come out, so a bit in both
    // masks reads 0: 0x00F0 with ones 0x0001 and zeros 0x0010 gives 0x00E1. The stored value is
    // untouched.
    if ((knobs_.stuckOnes | knobs_.stuckZeros) != 0 && knobs_.stuckRegister == (t.page << 16 | t.reg))
        value = std::uint16_t((value | knobs_.stuckOnes) & ~knobs_.stuckZeros);
    return value;
}

void GbePhy::mdioWrite(unsigned address, unsigned reg, std::uint16_t value) {
    // Writes to a PHY that does not answer or is powered down by the MAC vanish without a report
    // to the caller.
    if (!answers(address) || macPowerDown_)
        return;
    using K = Target::Kind;
    const Target t = locate(address, reg & 0x1F);
    switch (t.kind) {
    case K::Page:
        // A lost page write keeps the old page, so the accesses after it reach registers of the
        // page selected before.
        if (knobs_.pageWritesLost > 0) {
            --knobs_.pageWritesLost;
            return;
        }
        // The raw value is kept for reading back and the shifted one for addressing; the two must
        // be updated together.
        pageRaw_[t.slot] = value;
        page_[t.slot] = std::uint16_t(value >> t.shift);
        return;
    case K::WakeupAddress:
        (t.page == kSecondWakeupPage ? secondWakeupAddress_ : wakeupAddress_) = value;
        return;
    case K::WakeupData:
        if (!(readRegister(kPortControlPage, kPortControlReg) & kWakeupEnable))
            return;
        // The two wakeup pages keep separate addresses and contents, so the same register number
        // in each holds its own value.
        if (t.page == kSecondWakeupPage)
            secondWakeup_[secondWakeupAddress_] = value;
        else
            wakeup_[wakeupAddress_] = value;
        return;
    case K::DebugAddress:
        // The g138's debug port takes six address bits; the EMI window of the others sixteen.
        debugAddress_ = chip().debugPort == kEmiAddressReg ? value : std::uint16_t(value & 0x3F);
        return;
    case K::DebugData:
        // Stored first, then passed on to the tester. emiWrite() may drop the value, as it does
        // for the read-only partner register; the tester is told regardless.
        emiWrite(debugAddress_, value);
        if (tdr_)
            tdr_->emiWritten(debugAddress_, value);
        return;
    case K::Register:
        break;
    }
    // qep pulse TDR: the pulse and capture engine's registers.
    if (pulseWriteHook && pulseWriteHook(t.page, t.reg, value))
        return;
    // The write goes in before the tester hears of it, so a tester that looks the register up
    // finds the new contents.
    writeRegister(t.page, t.reg, value);
    if (tdr_)
        tdr_->written(t.page, t.reg, value);
}

std::uint16_t GbePhy::readRegister(unsigned page, unsigned reg) {
    return low16(regs_->read(At(page, reg), 4));
}

void GbePhy::writeRegister(unsigned page, unsigned reg, std::uint16_t value) {
    regs_->write(At(page, reg), 4, value);
}

std::uint16_t GbePhy::peek(unsigned page, unsigned reg) const {
    // Without a register file, before attach(), this reads 0 and poke() does nothing, so both may
    // be called early.
    return regs_ ? low16(regs_->peek(At(page, reg))) : 0;
}

void GbePhy::poke(unsigned page, unsigned reg, std::uint16_t value) {
    if (regs_)
        regs_->poke(At(page, reg), value);
}

// Wakeup registers exist once they are written; others read 0, as after powerOn(), which empties
// both windows.
std::uint16_t GbePhy::wakeupRegister(std::uint16_t number) const {
    const auto it = wakeup_.find(number);
    return it == wakeup_.end() ? 0 : it->second;
}

std::uint16_t GbePhy::secondWakeupRegister(std::uint16_t number) const {
    const auto it = secondWakeup_.find(number);
    return it == secondWakeup_.end() ? 0 : it->second;
}

std::uint16_t GbePhy::mmdRegister(unsigned device, unsigned reg) const {
    // Device and register share one key: device 7 register 0x20 is 0x00070020. mmdDataWritten()
    // builds the same key.
    const auto it = mmd_.find((device & 0x1F) << 16 | (reg & 0xFFFF));
    return it == mmd_.end() ? 0 : it->second;
}

// ---- the link ---------------------------------------------------------------------------------------------

void GbePhy::startLinkCycle() {
    // At most one resolution is pending: a new cycle cancels the earlier one, so the wait starts
    // over.
    if (linkEvent_ && ctx_)
        ctx_->cancel(*linkEvent_);
    linkEvent_.reset();
    // Each cycle begins by dropping the link, which also latches the drop for the STATUS register
    // if the link was up.
    setLink(false, 0, false);
    autonegComplete_ = false;
    downshifted_ = false;
    // Called before the checks below, so the hook hears of the cycle even when the PHY cannot
    // bring a link up.
    if (knobs_.linkCycleStarted && !renegotiating_)
        knobs_.linkCycleStarted();
    // In any of these states the link stays down until something starts another cycle. The test
    // for the register file must precede the look at CONTROL.
    if (!present() || inReset_ || regulatorOff_ || !regs_ || (regs_->peek(At(0, kControl)) & kCtlPowerDown))
        return;
    // Without a context to schedule on, or with a wait of 0, the link is resolved within this
    // call, so callers may find it up on return.
    if (!ctx_ || knobs_.autonegNs == 0) {
        resolveLink();
        return;
    }
    linkEvent_ = ctx_->schedule(now() + knobs_.autonegNs, [this] {
        // The handle is dropped as soon as the event fires, so that a later cycle does not try to
        // cancel an event that is over.
        linkEvent_.reset();
        resolveLink();
    });
}

// Collects what this end offers, in the encoding of the partner knob. The reset values 0x0DE1 and
// 0x0300 give 0x3F; 2500 Mb/s needs its bit in MMD device 7 register 0x20. The registers are read
// when the link resolves, so changes made during the wait still count.
std::uint32_t GbePhy::localAbilities() {
    const std::uint32_t advert = regs_->peek(At(0, kAdvertise));
    const std::uint32_t gigabit = regs_->peek(At(0, kGigabitControl));
    std::uint32_t local = 0;
    if (advert & 0x0020)
        local |= k10Half;
    if (advert & 0x0040)
        local |= k10Full;
    if (advert & 0x0080)
        local |= k100Half;
    if (advert & 0x0100)
        local |= k100Full;
    if (gigabit & 0x0100)
        local |= k1000Half;
    if (gigabit & 0x0200)
        local |= k1000Full;
    if (mmdRegister(kQmoAnDevice, kQmoAn2500Reg) & kQmoAdvertise2500)
        local |= k2500Full;
    // Applied last so that it overrides the advertisement registers: 0x3F shrinks to 0x0F.
    if (gigabitDisabled_ || (hasHubRows() && (regs_->peek(At(kHubConfigPage, kOemBitsReg)) & kOemNoGigabit)))
        local &= ~kGigabitAndUp;
    return local;
}

void GbePhy::resolveLink() {
    // Runs with the link down and the register file present, which startLinkCycle() has seen to.
    // Paths that return without setLink() leave the link down, and nothing here tries again.
    const std::uint32_t control = regs_->peek(At(0, kControl));
    const std::uint32_t partner = knobs_.partnerSource ? knobs_.partnerSource() : knobs_.partner;
    if (partner == 0 || !knobs_.cable.plugged)
        return; // no cable: nothing to negotiate with
    if (control & kCtlAutoneg) {
        // Negotiation counts as complete even when the two ends turn out to share no mode; the
        // link then stays down.
        autonegComplete_ = true;
        std::uint32_t common = localAbilities() & partner;
        // Needs a slower mode in common to fall back to. A common set of 0x2F becomes 0x0F, so the
        // link comes up at 100 full; with 0x20 alone it stays at 1000 and no downshift is
        // reported.
        if (knobs_.downshift && (common & kGigabitAndUp) && (common & ~kGigabitAndUp)) {
            common &= ~kGigabitAndUp;
            downshifted_ = true;
        }
        // Low-power link-up takes the slowest speed both ends have.
        const bool lowPower =
            hasHubRows() && (regs_->peek(At(kHubConfigPage, kOemBitsReg)) & kOemLowPowerLinkUp) != 0;
        const AbilityRow* chosen = nullptr;
        for (const AbilityRow& row : kAbilities) {
            if (common & row.ability) {
                chosen = &row;
                // The table is sorted best first, so stopping at the first match takes the best
                // mode, and running on leaves the last match, the slowest. A common set of 0x2F
                // gives 1000 full, or 10 half with low-power link-up.
                if (!lowPower)
                    break;
            }
        }
        if (chosen)
            setLink(true, chosen->speed, chosen->full);
        return;
    }
    // Forced: the partner must have the speed (in either duplex).
    const unsigned speed = (control & kCtlSpeed1000) ? 1000 : (control & kCtlSpeed100) ? 100 : 10;
    if (speed >= 1000 && gigabitDisabled_)
        return;
    for (const AbilityRow& row : kAbilities) {
        // Duplex of the partner is not compared, and the link takes this end's setting: forced 100
        // full against a partner with only 0x04 comes up as 100 full.
        if (row.speed == speed && (partner & row.ability)) {
            setLink(true, speed, (control & kCtlFullDuplex) != 0);
            return;
        }
    }
}

void GbePhy::setLink(bool up, unsigned speed, bool full) {
    // Remembers that the link went down until the next STATUS read, even if it has come back by
    // then.
    if (link_ && !up)
        latchedDown_ = true;
    // A link that is down counts as speed 0 and not full duplex, so taking it down twice is no
    // change and does not call the listener again.
    const bool changed = link_ != up || speed_ != (up ? speed : 0) || full_ != (up && full);
    link_ = up;
    speed_ = up ? speed : 0;
    full_ = up && full;
    if (changed) {
        // Runs after the fields are stored, so the LEDs and the listener see the new link.
        refreshLeds();
        if (linkListener_)
            linkListener_();
    }
}

unsigned GbePhy::m88CableIndex() const {
    // A fixed index from the knob wins over the cable length, cut to the three bits the status
    // register has.
    if (knobs_.m88CableIndex)
        return *knobs_.m88CableIndex & 7;
    const unsigned metres = cableMetres();
    unsigned index = 0;
    // Finds the last band whose lower end the cable reaches: 10 m gives 0, 100 m gives 2. Entry 4
    // is skipped because it starts and ends at 140, so 140 m gives 5. The bound keeps entry i + 1
    // inside the table.
    for (unsigned i = 1; i < std::size(kM88CableMetres) - 1; ++i)
        if (kM88CableMetres[i] <= metres && kM88CableMetres[i] != kM88CableMetres[i + 1])
            index = i;
    return index;
}

// ---- row hooks --------------------------------------------------------------------------------------------

void GbePhy::controlWritten(RegisterAccess& a, std::uint32_t old) {
    if ((a.value & kCtlLoopback) && knobs_.loopbackRefusedNext > 0) {
        --knobs_.loopbackRefusedNext;
        // Cleared before the value is stored, so software that reads CONTROL back sees that
        // loopback was refused.
        a.value &= ~kCtlLoopback;
    }
    // The reasons are gathered first, so a write with reset, restart and changed speed bits starts
    // one cycle, not three.
    bool cycle = false;
    if (a.value & kCtlReset) {
        // A soft reset clears its bit, resets the cable tester and restarts the link; the other
        // bits of the write are kept and registers do not return to reset values. It counts in
        // `softResets_`, which lockLost() does not use.
        a.value &= ~kCtlReset;
        ++softResets_;
        if (tdr_)
            tdr_->reset();
        cycle = true;
    }
    if (a.value & kCtlRestartAutoneg) {
        a.value &= ~kCtlRestartAutoneg;
        cycle = true;
    }
    // Compares with the old contents, so writing 0x1140 over 0x1140 starts nothing, while 0x1940
    // adds power-down and starts a cycle that ends with the link down.
    if ((a.value ^ old) & kCtlLinkBits)
        cycle = true;
    if (cycle)
        startLinkCycle();
}

std::uint32_t GbePhy::statusRead(RegisterAccess&) {
    std::uint32_t v = kStatusAbilities;
    if (autonegComplete_)
        v |= kStatusAutonegComplete;
    // After a drop the first read shows no link even if it is up again, and the second shows the
    // present state. A negotiated link reads 0x796D.
    if (link_ && !latchedDown_)
        v |= kStatusLink;
    // Cleared on each read, so a second reader no longer learns of the drop.
    latchedDown_ = false;
    return v;
}

std::uint32_t GbePhy::partnerRead(RegisterAccess&) {
    // The page is empty until negotiation completes, so a forced link reads 0 here.
    if (!autonegComplete_)
        return 0;
    const std::uint32_t p = knobs_.partner;
    std::uint32_t v = 0x4000 | 0x0001; // acknowledge, IEEE 802.3 selector
    if (p & k10Half)
        v |= 0x0020;
    if (p & k10Full)
        v |= 0x0040;
    if (p & k100Half)
        v |= 0x0080;
    if (p & k100Full)
        v |= 0x0100;
    // Knob bit 0 is the symmetric bit and knob bit 1 the asymmetric one. The default partner 0x2F
    // with both gives 0x4DE1.
    if (knobs_.partnerPause & 1)
        v |= 0x0400;
    if (knobs_.partnerPause & 2)
        v |= 0x0800;
    return v;
}

std::uint32_t GbePhy::gigabitStatusRead(RegisterAccess&) {
    std::uint32_t v = 0;
    if (autonegComplete_) {
        if (knobs_.partner & k1000Full)
            v |= 0x0800;
        if (knobs_.partner & k1000Half)
            v |= 0x0400;
    }
    // Needs exactly 1000 Mb/s, so a 2500 link lacks the receiver bits. The default partner on a
    // negotiated 1000 link reads 0x3800.
    if (link_ && speed_ == 1000)
        v |= 0x3000; // local and remote receivers OK
    return v;
}

std::uint32_t GbePhy::mmdDataRead(RegisterAccess&) {
    // Access takes two steps: with function 0 a data write sets the device's register number, then
    // with any other function data accesses reach that register. To reach device 7 register 0x20:
    // control 0x0007, data 0x0020, control 0x4007. The number does not advance by itself.
    const std::uint32_t control = regs_->peek(At(0, kMmdControl));
    const unsigned device = kMmdDevice.get(control);
    if (kMmdFunction.get(control) == 0)
        return mmdAddress_[device];
    // The hook is asked first; the stored value is used when it declines.
    if (std::uint16_t value = 0; mmdReadHook && mmdReadHook(device, mmdAddress_[device], &value))
        return value;
    return mmdRegister(device, mmdAddress_[device]);
}

void GbePhy::mmdDataWritten(RegisterAccess& a, std::uint32_t) {
    const std::uint32_t control = regs_->peek(At(0, kMmdControl));
    const unsigned device = kMmdDevice.get(control);
    // Each device keeps its own register number, so switching devices does not lose it. A value
    // the write hook accepts is not stored in `mmd_`.
    if (kMmdFunction.get(control) == 0)
        mmdAddress_[device] = std::uint16_t(a.value);
    else if (!mmdWriteHook || !mmdWriteHook(device, mmdAddress_[device], std::uint16_t(a.value)))
        mmd_[device << 16 | mmdAddress_[device]] = std::uint16_t(a.value);
}

std::uint32_t GbePhy::m88StatusRead(RegisterAccess&) {
    // Built anew on each read. A 1000 full link on a 10 m cable without faults reads 0xAC00.
    // Cable, polarity and MDI-X bits come from the knobs and show even while the link is down.
    std::uint32_t v = m88CableIndex() << 7;
    if (knobs_.polarityReversed)
        v |= 1u << 1;
    if (downshifted_)
        v |= 1u << 5;
    if (knobs_.mdix)
        v |= 1u << 6;
    // Both energy-detect bits must be set; with one of them the indication stays off although no
    // cable is there.
    if ((regs_->peek(At(0, kEdpdRegister)) & kEdpdBits) == kEdpdBits && noEnergy())
        v |= kLinkDisconnect;
    if (link_) {
        v |= 1u << 10 | 1u << 11;
        if (full_)
            v |= 1u << 13;
        // Two bits cannot name 2500 Mb/s, so such a link reads as 1000.
        v |= speed_ >= 1000 ? 0x8000 : speed_ == 100 ? 0x4000 : 0;
    }
    return v;
}

// ---- Power-down by the MAC and the link-disconnect indication ------------------------------------------

void GbePhy::setMacPowerDown(bool down) {
    // With the knob set a power-down request is turned into \"up\", so the PHY keeps running, or
    // wakes if it was already down.
    if (knobs_.powerDownIgnored)
        down = false;
    if (down == macPowerDown_)
        return;
    macPowerDown_ = down;
    // Leaving power-down is a full power-on: register contents are lost, and software must program
    // the PHY again.
    if (!down) {
        powerOn();
        return;
    }
    // Entering power-down cancels a pending link cycle, so the link cannot come up while the MAC
    // holds the PHY down.
    if (linkEvent_ && ctx_)
        ctx_->cancel(*linkEvent_);
    linkEvent_.reset();
    setLink(false, 0, false);
    autonegComplete_ = false;
    refreshLeds();
}

// Uses the same conditions under which resolveLink() finds nothing to negotiate with, so the two
// must be changed together.
bool GbePhy::noEnergy() const {
    if (!knobs_.cable.plugged)
        return true;
    const std::uint32_t partner = knobs_.partnerSource ? knobs_.partnerSource() : knobs_.partner;
    return partner == 0;
}

std::uint32_t GbePhy::m88CableLengthRead(RegisterAccess&) {
    // Centimetres fit up to 65535; a 1000 cm cable reads 1000. Longer ones switch to metres,
    // capped to the register's width. m88CableUnitRead() tests the same limit, so that number and
    // unit agree.
    return knobs_.cableCm <= 0xFFFF ? knobs_.cableCm : std::min<std::uint32_t>(cableMetres(), 0xFFFF);
}

std::uint32_t GbePhy::m88CableUnitRead(RegisterAccess&) {
    return knobs_.cableCm <= 0xFFFF ? 0 : 1u << 10; // bit 10: metres
}

std::uint32_t GbePhy::m88CableIndexRead(RegisterAccess&) {
    // The qnv shows the index in bits 2:0 as well, where the g114 software reads it.
    const unsigned index = m88CableIndex();
    // Index 2 reads 0x0100, and 0x0102 on the qnv.
    return index << 7 | (chip().paging == PhyPaging::Qnv ? index : 0u);
}

// Here 11b stands for 1000 Mb/s, unlike the 10b of the M88 layout: such a link reads 0xC400. There
// is no duplex bit.
std::uint32_t GbePhy::qepStatusRead(RegisterAccess&) {
    std::uint32_t v = 0;
    if (knobs_.polarityReversed)
        v |= 1u << 1;
    if (knobs_.mdix)
        v |= 1u << 11;
    if (link_) {
        v |= 1u << 10;
        v |= speed_ >= 1000 ? 0xC000 : speed_ == 100 ? 0x4000 : 0;
    }
    return v;
}

std::uint32_t GbePhy::qepDiagRead(RegisterAccess&) {
    return downshifted_ ? 0x8000 : 0;
}

std::uint32_t GbePhy::qepPolarityRead(RegisterAccess&) {
    // All four pair bits are set together, and only on a link of at least 1000 Mb/s.
    return knobs_.polarityReversed && link_ && speed_ >= 1000 ? 0x0078 : 0;
}

std::uint32_t GbePhy::qepCablePairRead(RegisterAccess& a) {
    unsigned pair = 0;
    // The rows that use this hook are the four pair pages, so one comparison matches.
    for (unsigned i = 0; i < std::size(kQepPairPages); ++i)
        if (a.offset == At(kQepPairPages[i], kQepPairReg))
            pair = i;
    // A nonzero knob fixes the index of that pair; 0 means derive it from the cable length.
    unsigned index = knobs_.qepPairIndex[pair];
    if (index == 0) {
        // The first entry of the first band that reaches the length (the band's last one beyond it).
        index = std::size(kQepCableMetres) - 1;
        // The search skips the first eight entries, which are 0. A 10 m cable stops at entry 11
        // (11 m) and reads 0x1600; beyond 21 m the last entry, 15, stays and gives 0x1E00.
        for (unsigned i = 8; i < std::size(kQepCableMetres); ++i) {
            if (kQepCableMetres[i] >= cableMetres()) {
                index = i;
                break;
            }
        }
    }
    return (index & 0x7F) << 9;
}

std::uint32_t GbePhy::qefStatusRead(RegisterAccess&) {
    return knobs_.polarityReversed && link_ ? 1u << 8 : 0;
}

std::uint32_t GbePhy::qefPmcRead(RegisterAccess& a) {
    // Bit 5 comes from the knob, the other bits from what software stored.
    return (a.value & ~(1u << 5)) | (knobs_.mdix ? 1u << 5 : 0);
}

// ---- EMI window and lock loss ------------------------------------------------------------------------------

std::uint16_t GbePhy::emiRead(std::uint16_t address) {
    if (const EeeEmi* eee = eeeEmiOf(id())) {
        // Computed on each read, so it follows the link: without one it is 0. emiWrite() drops
        // writes to this address.
        if (address == eee->partner)
            return link_ ? std::uint16_t(knobs_.eeePartner & kEeeAbilities) : 0;
        if (address == eee->pcsStatus) { // cleared by the read
            // The value is taken before the entry is erased; a second read gives 0 until something
            // is written again.
            const std::uint16_t value = emiRegister(address);
            emi_.erase(address);
            return value;
        }
    }
    return emiRegister(address);
}

void GbePhy::emiWrite(std::uint16_t address, std::uint16_t value) {
    const EeeEmi* eee = eeeEmiOf(id());
    // Covers just the chips with EEE registers; on others the same address is plain storage.
    if (eee && address == eee->partner)
        return; // read only
    if (address < debug_.size())
        debug_[address] = value;
    else
        emi_[address] = value;
}

bool GbePhy::lockLost() const {
    const std::int64_t resets = knobs_.lockLossResets;
    // With 3 the lock is lost at 0, 1 and 2 hardware resets and regained at the third. Soft resets
    // do not count. The count is made signed so that it compares properly with the setting.
    return resets < 0 || (resets > 0 && std::int64_t(hardwareResets_) < resets);
}

std::uint32_t GbePhy::qepLockLossRead(RegisterAccess& a) {
    // The lock bit follows the knob whatever software wrote; the remaining bits read back as
    // stored.
    return lockLost() ? a.value | kLockLossBit : a.value & ~kLockLossBit;
}

std::uint32_t GbePhy::g137StatusRead(RegisterAccess&) {
    std::uint32_t v = 0;
    if (knobs_.polarityReversed)
        v |= 1u << 10;
    if (knobs_.mdix)
        v |= 1u << 11;
    // A negotiated 1000 Mb/s link reads 0x1240, without the polarity and MDI-X bits; 10 Mb/s sets
    // the link bit alone.
    if (link_)
        v |= (speed_ >= 1000 ? 0x0200 : speed_ == 100 ? 0x0100 : 0) | 0x1000; // bit 12: link
    if (autonegComplete_)
        v |= 0x0040;
    return v;
}

std::uint32_t GbePhy::g137CableRead(RegisterAccess&) {
    // 0xFF doubles as the \"unknown\" mark, so 254 m is the longest length reported: 10 m reads
    // 0x028, and no link or 255 m and more reads 0x3FC.
    const unsigned metres = link_ && cableMetres() < 0xFF ? cableMetres() : 0xFF;
    return metres << 2;
}

} // namespace hwasim::gbe
