/*
 * Adds the register quirks, serial EEPROM and software-clocked PHY access of the older gigabit
 * controllers to GbeMacModel. describe selects a row of the chip table, and most later decisions
 * read that row. Memory accesses to BAR 0 pass through route, which translates or swallows the
 * offset before the base model sees it. Writes to EECD drive the EEPROM's lines, and writes to
 * CTRL feed an MDIO decoder one clock edge at a time. describe must run before attachNvm, because
 * the size and kind of the part come from the settings.
 */
#include "gbe/gbe_legacy_model.h"

#include <algorithm>
#include <string>

#include "gbe/gbe_phy_ids.h"

namespace hwasim::gbe {

namespace {

constexpr std::uint32_t kEecClock = 1u << 0;
constexpr std::uint32_t kEecSelect = 1u << 1;
constexpr std::uint32_t kEecDataIn = 1u << 2;
constexpr std::uint32_t kEecDataOut = 1u << 3;
constexpr std::uint32_t kEecRequest = 1u << 6;
constexpr std::uint32_t kEecGrant = 1u << 7;
constexpr std::uint32_t kEecPresent = 1u << 8;
constexpr std::uint32_t kEecMicrowireLarge = 1u << 9;
constexpr std::uint32_t kEecSpiWide = 1u << 10;
constexpr std::uint32_t kEecSpi = 1u << 13;
// The bits software drives. The other EECD bits are worked out on each read, in eecRead.
constexpr std::uint32_t kEecWritable = kEecClock | kEecSelect | kEecDataIn | kEecRequest;

// This one is a register offset; the kCtrl constants below it are bit masks.
constexpr std::uint32_t kCtrlDuplicate = 0x0004;
constexpr std::uint32_t kCtrlNoSignal = 1u << 19;
constexpr std::uint32_t kCtrlMdioData = 1u << 20;
constexpr std::uint32_t kCtrlMdioClock = 1u << 21;
constexpr std::uint32_t kCtrlMdioDataOut = 1u << 24;
constexpr std::uint32_t kCtrlExtPhyResetPin = 1u << 4;
constexpr std::uint32_t kCtrlExtPhyResetDrive = 1u << 8;

constexpr std::uint32_t kRxcwConfigWords = 1u << 29;

constexpr std::uint32_t kHoleFirst = 0x5800;
// The last offset of the hole is inclusive, unlike the ends of the ranges in the layout table.
constexpr std::uint32_t kHoleLast = 0xFFFF;

constexpr unsigned kPreambleOnes = 32;
// Start (2 bits), operation (2), PHY address (5) and register number (5). A write frame adds 2
// turnaround bits and 16 data bits, which makes 32.
constexpr unsigned kCommandBits = 14;
constexpr unsigned kWriteFrameBits = 32;
// Limits only the bits kept in a frame's record; decoding goes on past it, so a long preamble is
// still accepted.
constexpr std::size_t kPendingBitsLimit = 256;

// The g101's own offsets of registers the later MACs keep elsewhere: {g101 offset, common offset,
// bytes}. The arrays move as a whole.
struct Moved {
    std::uint32_t own;
    std::uint32_t common;
    std::uint32_t bytes;
};
constexpr Moved kG101Layout[] = {
    {0x0168, 0x2160, 4},    {0x0160, 0x2168, 4},     {0x8000, 0x2410, 4}, {0x8008, 0x2418, 4},
    {0x0110, 0x2800, 4},    {0x0114, 0x2804, 4},     {0x0118, 0x2808, 4}, {0x0120, 0x2810, 4},
    {0x0128, 0x2818, 4},    {0x0108, 0x2820, 4},     {0x0138, 0x2900, 4}, {0x013C, 0x2904, 4},
    {0x0140, 0x2908, 4},    {0x0148, 0x2910, 4},     {0x0150, 0x2918, 4}, {0x8010, 0x3410, 4},
    {0x8018, 0x3418, 4},    {0x0420, 0x3800, 4},     {0x0424, 0x3804, 4}, {0x0428, 0x3808, 4},
    {0x0430, 0x3810, 4},    {0x0438, 0x3818, 4},     {0x0440, 0x3820, 4}, {0x0200, 0x5200, 0x200},
    {0x0040, 0x5400, 0x80}, {0x0600, 0x5600, 0x200},
};

using R = LegacyResetRoute;
constexpr std::uint32_t kQep = 0x02A80380;
// The position of a row is the value of the `chip` setting, so a row added or moved here needs the
// same change in kChipChoices. The default of 1 selects the g102.
constexpr LegacyChipRow kChips[] = {
    // name, device, phy, phy id, reset, translated, hole, software MDIO, grant, SPI, large Microwire
    {"g101", 0xB1B0, "none", 0, R::Any, true, true, false, false, false, false},
    {"g102", 0xB1B1, "m88", 0x01410C50, R::Any, false, true, true, false, false, false},
    {"g103", 0xB1B3, "m88", 0x01410C30, R::IoWindow, false, false, false, false, false, false},
    {"g104", 0xB1B5, "m88", 0x01410C20, R::IoWindow, false, false, false, true, false, true},
    {"g105", 0x1027, "m88", 0x01410C20, R::IoWindow, false, false, false, true, false, true},
    {"g105-rev3", 0xB1B8, "m88", 0x01410C20, R::CtrlDuplicate, false, false, false, true, false, true},
    {"g106", 0xB1BA, "m88", 0x01410C20, R::IoWindow, false, false, false, true, false, true},
    {"g106-rev3", 0xB1BB, "m88", 0x01410C20, R::CtrlDuplicate, false, false, false, true, false, true},
    {"g107", 0xC900, "qep2", kQep, R::IoWindow, false, false, false, true, true, true},
    {"g107-rev2", 0xC901, "qep2", kQep, R::IoWindow, false, false, false, true, true, true},
    {"g108", 0xC905, "qep2", kQep, R::Any, false, false, false, true, true, true},
    {"g108-rev2", 0xC907, "qep2", kQep, R::Any, false, false, false, true, true, true},
};
constexpr const char* kChipChoices =
    "g101|g102|g103|g104|g105|g105-rev3|g106|g106-rev3|g107|g107-rev2|g108|g108-rev2";

// The limit counts 16-bit words, so 32768 words are the 64 KiB that 16 address bits reach. A
// Microwire part is addressed by word: 6 bits give 64 words and 8 bits give 256.
std::size_t maxWords(const LegacyKnobs& k) {
    if (k.kind == LegacyNvm::Spi)
        return k.addressBits == 8 ? 256 : 32768;
    return std::size_t(1) << k.addressBits;
}

// A Microwire part has exactly 2^address_bits words; an SPI part of 8 address bits up to 256, of 16 up to
// 32768. No word engines: the part's lines only.
common::NvmProfile LegacyProfile(const LegacyKnobs& k) {
    common::NvmProfile p;
    p.maxWords = maxWords(k);
    if (k.kind == LegacyNvm::Microwire) {
        // With minimum, maximum and default equal, the word count of a Microwire part is fixed by
        // its address width.
        p.minWords = p.maxWords;
        p.defaultWords = p.maxWords;
        p.wordsRefusal = "a Microwire part has 2^address_bits words";
    } else {
        p.defaultWords = k.addressBits == 8 ? 256 : 1024;
    }
    p.wordsDocType = "integer: Microwire 2^`address_bits`; SPI from 64 to 256 (8 bits) or 32768 (16 bits), a "
                     "power of two";
    p.wordsDocDefault = "Microwire 2^`address_bits`; SPI 256 (8 bits) or 1024 (16 bits)";
    p.wordReads = false;
    p.writeHelp = "program cycle time of the part";
    return p;
}

// Checks and defaults read knobs that other rows store: `eeprom` looks at the chip, `address_bits`
// at chip and kind, `page_bytes` at the address width. Keep each row after those it depends on. A
// check returns an empty string to accept a value and the refusal text otherwise.
constexpr Setting<LegacyKnobs> kLegacySettings[] = {
    {.key = "chip",
     .type = SettingType::Choice,
     .store = Into<&LegacyKnobs::chip>,
     .def = 1,
     .choices = kChipChoices,
     .help = "the controller (table above); sets the device id, the PHY and the register quirks"},
    {.key = "eeprom",
     .type = SettingType::Choice,
     .store = Into<&LegacyKnobs::kind>,
     .def = 0,
     .choices = "microwire|spi",
     .check = [](const LegacyKnobs& k, const SettingValue& v) -> std::string {
         // Value 1 is the second choice, `spi`; Microwire is accepted for every chip.
         return v.integer == 1 && !kChips[k.chip].spiCapable ? "only the g107 and g108 carry an SPI part"
                                                             : "";
     },
     .help = "the part"},
    {.key = "address_bits",
     .store = Into<&LegacyKnobs::addressBits>,
     .defaultOf = [](const LegacyKnobs& k) -> std::int64_t { return k.kind == LegacyNvm::Spi ? 8 : 6; },
     .check = [](const LegacyKnobs& k, const SettingValue& v) -> std::string {
         if (k.kind == LegacyNvm::Spi)
             return v.integer == 8 || v.integer == 16 ? "" : "expected 8 or 16 for an SPI part";
         if (v.integer == 6)
             return "";
         if (v.integer == 8 && kChips[k.chip].largeMicrowire)
             return "";
         return kChips[k.chip].largeMicrowire ? "expected 6 or 8" : "expected 6 (a 64-word part)";
     },
     .docDefault = "SPI `8` (or `16`); Microwire `6` (or `8` from the g104 on)",
     .help = "address width"},
    // `eeprom_words` and `write_us` are the NVM backing's (common/nvm_backing.h).
    {.key = "page_bytes",
     .store = Into<&LegacyKnobs::pageBytes>,
     .max = 256,
     .powerOfTwo = true,
     .expected = "expected a power of two up to 256",
     .defaultOf = [](const LegacyKnobs& k) -> std::int64_t { return k.addressBits == 16 ? 32 : 8; },
     .docDefault = "8 (8 bits), 32 (16 bits)",
     .help = "SPI page size"},
    {.key = "pba",
     .store = Into<&LegacyKnobs::pba>,
     .def = 0x000A0030,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help =
         "PBA (0x1000) at power-on: transmit FIFO start in 128-byte units in 15:0, its size in KB in 31:16"},
    {.key = "fibre_signal",
     .type = SettingType::Boolean,
     .store = Into<&LegacyKnobs::fibreSignal>,
     .def = true,
     .help = "`false`: the optics see no signal (CTRL bit 19 reads set)"},
    {.key = "rx_config_words",
     .type = SettingType::Boolean,
     .store = Into<&LegacyKnobs::rxConfigWords>,
     .def = false,
     .help = "the partner sends /C/ ordered sets (RXCW bit 29 reads set)"},
};

} // namespace

std::span<const LegacyChipRow> LegacyChips() {
    return kChips;
}

std::span<const Register<GbeLegacyModel>> GbeLegacyModel::registerRows() {
    using M = GbeLegacyModel;
    static constexpr Register<M> kRows[] = {
        // Bit 0 clock, 1 chip select, 2 data in, 3 data out (from the part), 6 request, 7 grant, 8
        // present; bit 9 a 256-word Microwire part; g107/g108: bit 13 an SPI part, bit 10 its 16-bit
        // addressing.
        {.name = "EECD",
         .offset = reg::kEec,
         .readOnly = ~kEecWritable,
         .onRead = &M::eecRead,
         .onWrite = &M::eecWritten},
        {.name = "TDFH", .offset = 0x3410},
        {.name = "TDFT", .offset = 0x3418},
        {.name = "TDFHS", .offset = 0x3420},
        {.name = "TDFTS", .offset = 0x3428},
    };
    return kRows;
}

GbeLegacyModel::GbeLegacyModel() {
    regs_.add(*this, registerRows());
    regs_.add(dma_, GbeDma::fifoWindowRows(0x10000));
    // TXCW and RXCW are the MAC's (gbe_serdes.h); RXCW bit 29 follows `rx_config_words` here.
    serdes_.setRxcwInput([this] { return lgKnobs_.rxConfigWords ? kRxcwConfigWords : 0u; });
    // One queue each way; PBA (the DMA engine's row) is plain storage that powers on with `pba`, and
    // the descriptor heads and tails are the DMA engine's.
    dma_.profile().txQueues = 1;
    dma_.profile().rxQueues = 1;
    dma_.profile().pbaSplit = false;
    // A callback, not a value, because the constructor runs before describe has applied the
    // settings. It reads the knob each time it is called.
    dma_.profile().pbaAtPowerOn = [this] { return lgKnobs_.pba; };
}

// An index beyond the table falls back to row 0, the g101, so the reference is valid for any knob
// value.
const LegacyChipRow& GbeLegacyModel::chip() const {
    return kChips[lgKnobs_.chip < std::size(kChips) ? lgKnobs_.chip : 0];
}

// The legacy settings come first, because the NVM profile is derived from kind and address width
// and must be in place before the NVM backing applies its own settings. An 8-bit Microwire choice,
// for example, makes 256 the only word count the profile allows.
void GbeLegacyModel::describe(FunctionSpec& spec, ModelParams& params) {
    ApplySettings(params, kLegacySettings, lgKnobs_);
    common::NvmKnobs& nvm = nvm_.knobs();
    nvm.profile = LegacyProfile(lgKnobs_);
    nvm_.applySettings(params);
    nvm.kind = lgKnobs_.kind == LegacyNvm::Spi ? common::EepromKind::Spi : common::EepromKind::Microwire;
    nvm.addressBits = lgKnobs_.addressBits;
    nvm.pageBytes = lgKnobs_.pageBytes;
    const LegacyChipRow& row = chip();
    // An id of 0 marks a chip without a PHY (the g101) and leaves the PHY knob alone.
    if (row.phyId != 0)
        phyKnobs_.id = row.phyId;
    chipCauses_ = causes::kLegacy; // interrupt causes (gbe_msix.h)
    describeMac(spec, params, false, kEepromDefaultMac, row.phy);
    // Register widths: the g101's layout has its rings 4 KiB aligned.
    overlay_.widths = row.translatedLayout ? G101Widths() : ClassicWidths();
    // Set after describeMac, so the device id of the chip row is the one that stands.
    spec.device = row.device;
}

std::vector<SettingsDoc> GbeLegacyModel::settingTables() const {
    std::vector<SettingsDoc> tables = GbeMacModel::settingTables();
    tables.push_back(DocumentSettings("gbe-legacy", kLegacySettings));
    // The documented profile is built from default knobs, so the tables do not depend on how this
    // instance is configured.
    common::NvmBacking::InsertRows(tables.back(), "address_bits",
                                   common::NvmBacking::Document(LegacyProfile(LegacyKnobs{})));
    return tables;
}

// ---- NVM ------------------------------------------------------------------------------------------------

void GbeLegacyModel::attachNvm() {
    // The size and kind are copied into the callback below, which builds the initial image from
    // them. The backing is sized in bytes, two for each word.
    const std::size_t words = nvm_.knobs().words;
    const bool spi = lgKnobs_.kind == LegacyNvm::Spi;
    nvm_.setPowerCut(powerCut_);
    nvm_.setRefusals(refusals_);
    nvm_.open(*ctx_, words * 2, "an EEPROM of " + std::to_string(words) + " words",
              [this, words, spi](std::span<std::uint8_t> bytes) {
                  EepromImageSpec spec;
                  spec.size = words;
                  spec.mac = knobs_.mac;
                  // Full flow control; software pins 5 and 7 as outputs (pin 4, the g102's PHY reset, an
                  // input).
                  spec.words.emplace_back(0x0F, 0x30A0);
                  // The NVM signature of these controllers: word 0x0A bits 15:14 = 01b.
                  spec.words.emplace_back(0x0A, 0x7FFF);
                  // The size code in bits 10 and up is log2(words) - 7: 256 words give 1, so
                  // 0x0400, and 1024 words give 3, so 0x0C00. SPI parts below 256 words and
                  // Microwire parts get no such word.
                  if (spi && words >= 256)
                      spec.words.emplace_back(0x12, std::uint16_t((Log2Of(words) - 7) << 10));
                  const std::vector<std::uint8_t> image = BuildEepromImage(spec);
                  // The copy stops at the shorter of image and storage, so neither is overrun.
                  std::copy_n(image.begin(), std::min(image.size(), bytes.size()), bytes.begin());
              });
    noteImageStationAddress();
    nvm_.attachEeprom([this] { return now(); });
}

void GbeLegacyModel::flush() {
    nvm_.flush();
}

// Words 0 to 2 are taken as the address whatever they hold; the result is always true.
bool GbeLegacyModel::nvmStationAddress(MacAddress* mac) {
    *mac = MacFromWords(word(0), word(1), word(2));
    return true;
}

void GbeLegacyModel::registersReset(ResetKind kind) {
    // There may be no part yet, so the pointer is tested. Any reset lets go of the part's lines,
    // but only the two kinds that remove power also put the part through its power-on.
    if (common::SerialEeprom* part = nvm_.part()) {
        part->release();
        if (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower)
            part->powerOn();
    }
    // The MDIO decoder goes back to idle, so a frame cut off by the reset is not resumed and
    // software must send a full preamble again. The clock counts as low, so the next CTRL write
    // with the clock bit set is a rising edge.
    mdcHigh_ = false;
    ones_ = 0;
    inFrame_ = false;
    readBit_ = -1;
    readEdges_ = 0;
    // The PHY is let go only if the reset pin was holding it.
    if (pinReset_) {
        pinReset_ = false;
        phy_.setResetAsserted(false);
    }
}

// Combines the stored software bits with what the part and the chip show at this moment. On a g104
// with a 64-word Microwire part, a stored request bit (0x40) reads back as 0x1C0 with present and
// grant, plus 0x08 while the part drives its data line high.
std::uint32_t GbeLegacyModel::eecRead(RegisterAccess& a) {
    const LegacyChipRow& row = chip();
    std::uint32_t v = (a.value & kEecWritable) | kEecPresent;
    if (lgKnobs_.kind == LegacyNvm::Spi)
        v |= kEecSpi | (lgKnobs_.addressBits == 16 ? kEecSpiWide : 0);
    else if (lgKnobs_.addressBits == 8)
        v |= kEecMicrowireLarge;
    // Chips without the request and grant handshake are connected at all times and never show the
    // grant bit. On the others the data line reads 0 until software sets the request bit.
    const bool connected = !row.requestGrant || (a.value & kEecRequest);
    if (row.requestGrant && connected)
        v |= kEecGrant;
    if (connected && part().dataOut())
        v |= kEecDataOut;
    return v;
}

void GbeLegacyModel::eecWritten(RegisterAccess&, std::uint32_t) {
    driveLines();
}

void GbeLegacyModel::driveLines() {
    const std::uint32_t eec = stored(reg::kEec);
    const bool connected = !chip().requestGrant || (eec & kEecRequest);
    common::SerialEeprom& eeprom = part();
    // Passed on before every line change, so a changed write time counts from the next EECD write.
    eeprom.setWriteNs(nvm_.knobs().writeNs);
    // Without a granted request the part is released, even if software leaves the select bit set.
    if (connected)
        eeprom.lines(eec & kEecSelect, eec & kEecClock, eec & kEecDataIn);
    else
        eeprom.release();
}

// ---- register routes ------------------------------------------------------------------------------------

GbeLegacyModel::Route GbeLegacyModel::route(std::uint32_t offset) const {
    // Expects an offset aligned to 4 bytes; both callers strip the low bits and add the byte lane
    // back afterwards.
    const LegacyChipRow& row = chip();
    if (row.translatedLayout) {
        // An offset inside a moved range keeps its distance from the start: 0x0044 is 4 bytes into
        // the range at 0x0040 and becomes 0x5404.
        for (const Moved& m : kG101Layout)
            if (offset >= m.own && offset < m.own + m.bytes)
                return {Where::Register, m.common + (offset - m.own)};
        // On this layout the common offsets of moved registers lead nowhere: they read 0 and drop
        // writes.
        for (const Moved& m : kG101Layout)
            if (offset >= m.common && offset < m.common + m.bytes)
                return {Where::Nothing, offset};
    }
    // Must come after the translation, because the g101's own offsets 0x8000 to 0x8018 lie inside
    // the hole's range and would otherwise be swallowed.
    if (row.registerHole && offset >= kHoleFirst && offset <= kHoleLast)
        return {Where::Hole, offset};
    // Only the chips of this route alias 0x0004 to CTRL; elsewhere the offset passes through
    // unchanged.
    if (row.reset == LegacyResetRoute::CtrlDuplicate && offset == kCtrlDuplicate)
        return {Where::Register, reg::kCtrl};
    return {Where::Register, offset};
}

std::uint32_t GbeLegacyModel::ctrlPins(std::uint32_t value) const {
    // The signal bit is recomputed from the knob on each read, so whatever software wrote there
    // does not show.
    value &= ~kCtrlNoSignal;
    if (!lgKnobs_.fibreSignal)
        value |= kCtrlNoSignal;
    // Applies only while software has the data pin set as an input; as an output, the bit reads
    // back as written. readBit_ is 0 or 1 while the PHY answers and -1 when nobody drives the
    // line, which reads as 1.
    if (chip().softwareMdio && !(value & kCtrlMdioDataOut)) {
        // An input line: the PHY's answer bit, else the pull-up.
        if (readBit_ == 0)
            value &= ~kCtrlMdioData;
        else
            value |= kCtrlMdioData;
    }
    return value;
}

std::uint32_t GbeLegacyModel::readRegister(unsigned path, std::uint32_t offset, unsigned width) {
    const std::uint32_t lane = offset & 3;
    const Route r = route(offset & ~3u);
    // The hole reads as all ones in the width of the access, so a 16-bit read gives 0xFFFF.
    if (r.where == Where::Hole)
        return std::uint32_t(widthMask(width));
    if (r.where == Where::Nothing)
        return 0;
    std::uint64_t v;
    if (path == kPathMmio)
        v = GbeMacModel::read(Access{
            .space = Space::Memory, .bar = 0, .offset = r.offset + lane, .width = std::uint8_t(width)});
    else
        v = 0;
    // CTRL is replaced by its value with the live pins, then cut to the bytes asked for: a
    // one-byte read at offset 2 has lane 2 and returns bits 23:16. A path marked dead keeps the
    // base model's answer.
    if (r.offset == reg::kCtrl && !(knobs_.deadPaths & path)) {
        const std::uint32_t pins = ctrlPins(peek(reg::kCtrl));
        v = (pins >> (8 * lane)) & widthMask(width);
    }
    return std::uint32_t(v);
}

void GbeLegacyModel::writeRegister(unsigned path, std::uint32_t offset, unsigned width, std::uint64_t value) {
    (void)path;
    const std::uint32_t lane = offset & 3;
    const Route r = route(offset & ~3u);
    // Writes to the hole and to offsets that lead nowhere are dropped here.
    if (r.where != Where::Register)
        return;
    // Only an aligned 32-bit write counts as a CTRL command. Narrower writes go to the base model
    // without the reset check or the pin handling.
    const bool wholeCtrl = r.offset == reg::kCtrl && lane == 0 && width == 4;
    if (wholeCtrl && (value & reg::kCtrlDeviceReset)) {
        const bool throughDuplicate = (offset & ~3u) == kCtrlDuplicate;
        const LegacyResetRoute route = chip().reset;
        // Chips of the IoWindow route take no reset through memory. A g105-rev3 takes it at 0x0004
        // but not at 0x0000, though both reach the same register.
        const bool taken =
            route == LegacyResetRoute::Any || (route == LegacyResetRoute::CtrlDuplicate && throughDuplicate);
        if (!taken) {
            ++resetCounts_.ignored;
            if (ctx_)
                ctx_->log("ctrl: %s takes no device reset through the memory window at 0x%04X; ignored",
                          std::string(chip().name).c_str(), unsigned(offset & ~3u));
            // Only the reset bit is removed; the rest of the value is still written and still
            // moves the pins below.
            value &= ~std::uint64_t(reg::kCtrlDeviceReset);
        } else if (throughDuplicate) {
            ++resetCounts_.duplicate;
        } else {
            ++resetCounts_.memory;
        }
    }
    GbeMacModel::write(Access{.space = Space::Memory,
                              .bar = 0,
                              .offset = r.offset + lane,
                              .width = std::uint8_t(width),
                              .write = true,
                              .value = value});
    // The pins are handled after the base model has taken the write. A write that carries out a
    // reset is not also treated as a clock or data change.
    if (wholeCtrl && !(value & reg::kCtrlDeviceReset))
        ctrlWritten(std::uint32_t(value));
    else if (r.offset == reg::kCtrlExt && lane == 0 && width == 4)
        ctrlExtWritten(std::uint32_t(value));
}

std::uint64_t GbeLegacyModel::read(const Access& a) {
    if (a.space == Space::Memory && a.bar == 0 && !(knobs_.deadPaths & kPathMmio)) {
        const std::uint32_t offset = std::uint32_t(a.offset) & (kRegisterSpace - 1);
        // A 64-bit read is split into two 32-bit reads, low half first, because neighbouring
        // registers may be routed differently. On the g101, for instance, 0x0160 and 0x0164 do not
        // belong to the same moved range.
        if (a.width == 8)
            return std::uint64_t(readRegister(kPathMmio, offset, 4)) |
                   std::uint64_t(readRegister(kPathMmio, offset + 4, 4)) << 32;
        return readRegister(kPathMmio, offset, a.width);
    }
    std::uint64_t v = GbeMacModel::read(a);
    // A CTRL read through the I/O data port gets the same pin values as one through memory, so
    // software sees the PHY's answer bits either way.
    if (a.space == Space::Io && a.bar == kIoBar && a.offset == 4 && a.width == 4 &&
        (ioAddress_ & (kRegisterSpace - 4)) == reg::kCtrl && !(knobs_.deadPaths & kPathIo))
        v = ctrlPins(std::uint32_t(v));
    return v;
}

void GbeLegacyModel::write(const Access& a) {
    if (a.space == Space::Memory && a.bar == 0 && !(knobs_.deadPaths & kPathMmio)) {
        const std::uint32_t offset = std::uint32_t(a.offset) & (kRegisterSpace - 1);
        if (a.width == 8) {
            // The halves are written in order, low first, and each gets its own routing and reset
            // check.
            writeRegister(kPathMmio, offset, 4, a.value & 0xFFFFFFFF);
            writeRegister(kPathMmio, offset + 4, 4, a.value >> 32);
            return;
        }
        writeRegister(kPathMmio, offset, a.width, a.value);
        return;
    }
    if (a.space == Space::Io && a.bar == kIoBar && !(knobs_.deadPaths & kPathIo)) {
        if (a.offset == 0 && a.width == 4)
            ioAddress_ = std::uint32_t(a.value);
        // The low two bits and those beyond the register space are ignored, so addresses that
        // differ only there select the same register.
        const std::uint32_t target = ioAddress_ & (kRegisterSpace - 4);
        const bool ctrlData = a.offset == 4 && a.width == 4 && target == reg::kCtrl;
        // An I/O reset is counted and passed on for every chip; the route check in writeRegister
        // covers only the memory window.
        if (ctrlData && (a.value & reg::kCtrlDeviceReset))
            ++resetCounts_.io;
        GbeMacModel::write(a);
        // As in writeRegister, the pins move after the base model's write and not on a device
        // reset.
        if (ctrlData && !(a.value & reg::kCtrlDeviceReset))
            ctrlWritten(std::uint32_t(a.value));
        return;
    }
    GbeMacModel::write(a);
}

// ---- the g102's pins ------------------------------------------------------------------------------------

void GbeLegacyModel::ctrlExtWritten(std::uint32_t value) {
    if (!chip().softwareMdio)
        return;
    // The pin is active low and counts only while it is driven: 0x100 holds the PHY in reset,
    // while 0x110 (driven high) and 0x000 (not driven) let it go.
    const bool held = (value & kCtrlExtPhyResetDrive) && !(value & kCtrlExtPhyResetPin);
    // The PHY is told only of changes, so repeated writes of the same state do nothing.
    if (held != pinReset_) {
        pinReset_ = held;
        phy_.setResetAsserted(held);
    }
}

void GbeLegacyModel::ctrlWritten(std::uint32_t value) {
    if (!chip().softwareMdio)
        return;
    // CTRL bit 31 is no PHY reset on the g102: the pin keeps holding it.
    if (pinReset_ && !phy_.inReset())
        phy_.setResetAsserted(true);
    // Data is sampled from the very write that raises the clock, so software must have the data
    // bit right in that write. A second write with the clock still high is no new edge.
    const bool high = (value & kCtrlMdioClock) != 0;
    const bool rising = high && !mdcHigh_;
    mdcHigh_ = high;
    if (rising)
        mdioEdge((value & kCtrlMdioDataOut) != 0, (value & kCtrlMdioData) != 0);
}

// One rising clock edge. The PHY samples what the MAC drives; after a read command it answers with
// one turnaround bit (0) and the register's 16 bits, most significant first, each on the line from
// its rising edge.
void GbeLegacyModel::mdioEdge(bool dataDriven, bool data) {
    if (!dataDriven) {
        // No answer is pending, so the line is left to its pull-up.
        if (readEdges_ == 0) {
            readBit_ = -1;
            return;
        }
        // readEdges_ starts at 1 when a read command completes, so the first undriven edge gives 1
        // here. Edge 2 then shifts by 15 for the top bit and edge 17 by 0 for the lowest; edge 18
        // releases the line.
        const unsigned edge = ++readEdges_ - 1; // 1 the turnaround, 2..17 the data
        if (edge == 1)
            readBit_ = 0;
        else if (edge <= 17)
            readBit_ = (readValue_ >> (17 - edge)) & 1;
        else {
            readBit_ = -1;
            readEdges_ = 0;
        }
        return;
    }
    // Once software drives the line again, any rest of an answer is abandoned.
    readEdges_ = 0;
    readBit_ = -1;
    if (current_.driven.size() < kPendingBitsLimit)
        current_.driven.push_back(data);
    if (!inFrame_) {
        if (data) {
            ++ones_;
            return;
        }
        // A 0 after fewer than 32 ones is not a start: the count and the recorded bits are thrown
        // away. More than 32 ones are accepted.
        if (ones_ < kPreambleOnes) {
            ones_ = 0;
            current_.driven.clear();
            return;
        }
        inFrame_ = true;
        shift_ = 0;
        bits_ = 1; // the start's first bit, 0
        return;
    }
    shift_ = (shift_ << 1) | (data ? 1u : 0u);
    ++bits_;
    // The command is complete and decoded from the 14 bits so far. A read of register 2 at PHY
    // address 1 is 01 10 00001 00010, or 0x1822: start 1, operation 2, address 1, register 2.
    if (bits_ == kCommandBits) {
        const unsigned start = (shift_ >> 12) & 3;
        const unsigned op = (shift_ >> 10) & 3;
        current_.address = (shift_ >> 5) & 0x1F;
        current_.reg = shift_ & 0x1F;
        // A start other than 01 or an operation that is neither write (1) nor read (2) drops the
        // frame, and the next one needs a new preamble.
        if (start != 1 || (op != 1 && op != 2)) {
            inFrame_ = false;
            ones_ = 0;
            current_ = MdioFrame{};
            return;
        }
        if (op == 2) {
            // The register is read once, at the last command bit, and the value is kept for the
            // whole answer. The frame is recorded now, before software has clocked the answer out.
            readValue_ = phy_.mdioRead(current_.address, current_.reg);
            readEdges_ = 1;
            current_.write = false;
            current_.data = readValue_;
            frames_.push_back(std::move(current_));
            current_ = MdioFrame{};
            inFrame_ = false;
            ones_ = 0;
        }
        return;
    }
    // All 32 bits are in: the low 16 are the data, and the two turnaround bits above them are not
    // checked. Address and register were kept when the command was decoded.
    if (bits_ == kWriteFrameBits) {
        current_.write = true;
        current_.data = std::uint16_t(shift_ & 0xFFFF);
        phy_.mdioWrite(current_.address, current_.reg, current_.data);
        frames_.push_back(std::move(current_));
        current_ = MdioFrame{};
        inFrame_ = false;
        ones_ = 0;
    }
}

} // namespace hwasim::gbe
