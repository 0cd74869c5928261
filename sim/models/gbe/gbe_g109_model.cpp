// "gbe-g109": the g109-g113 controllers with an SPI EEPROM or an on-chip flash behind the EEPROM registers.
#include "gbe/gbe_g109_model.h"

#include <algorithm>
#include <map>
#include <string>

namespace hwasim::gbe {

namespace {

// CTRL bit 24 on the g112 and g113: the qox PHY is powered down.
constexpr std::uint32_t kCtrlPhyPowerDown = 1u << 24;

constexpr std::uint32_t kEecClock = 1u << 0;
constexpr std::uint32_t kEecSelect = 1u << 1;
constexpr std::uint32_t kEecDataIn = 1u << 2;
constexpr std::uint32_t kEecDataOut = 1u << 3;
constexpr std::uint32_t kEecRequest = 1u << 6;
constexpr std::uint32_t kEecGrant = 1u << 7;
constexpr std::uint32_t kEecPresent = 1u << 8;
constexpr std::uint32_t kEecWide = 1u << 10;
constexpr Field kEecSize{11, 4};
constexpr std::uint32_t kEecFlashPresent = 3u << 15;
constexpr std::uint32_t kEecFlashUpdate = 1u << 19;
constexpr std::uint32_t kEecBit20 = 1u << 20;
constexpr std::uint32_t kEecProtectedFlash = 1u << 25;
constexpr Field kEecFlashWrite{4, 2};
constexpr std::uint32_t kFlashWriteEnabled = 2;
// Bits software can change: the lines, bits 5:4, the request, and bits 20 up but 25.
constexpr std::uint32_t kEecWritable = 0xFDF00077;

// FLA on the flash parts: the Ristan flash's SPI lines with request and grant, the whole-part erase.
constexpr std::uint32_t kFla = 0x001C;
constexpr std::uint32_t kFlaClock = 1u << 0;
constexpr std::uint32_t kFlaSelect = 1u << 1;
constexpr std::uint32_t kFlaDataOut = 1u << 2;
constexpr std::uint32_t kFlaDataIn = 1u << 3;
constexpr std::uint32_t kFlaRequest = 1u << 4;
constexpr std::uint32_t kFlaGrant = 1u << 5;
constexpr std::uint32_t kFlaBusy = 1u << 30;
constexpr std::uint32_t kFlaErase = 1u << 31;
// Bit 31 is left out because it is a command: flaWritten takes it from the written value, and it
// never reads back. Grant, data in and busy are worked out in flaRead.
constexpr std::uint32_t kFlaWritable = kFlaClock | kFlaSelect | kFlaDataOut | kFlaRequest;

// FLOP as the hardware sequencer reads it.
constexpr Field kFlopDeviceErase{0, 8};
constexpr Field kFlopSectorErase{8, 8};
constexpr std::uint32_t kFlop4K = 1u << 16;
// The NVM copies the commit writes: the first 8 KiB.
constexpr std::size_t kNvmCopyBytes = GbeG109Model::kShadowWords * 2;
// Two copies of 2048 words are 2 * 4096 = 8192 bytes, which is also the smallest `flash_kb`, so
// both copies fit in any flash the settings allow.
constexpr std::size_t kNvmAreaBytes = 2 * kNvmCopyBytes;
// Block protection at power-on: the part takes no program or erase until its status is written.
constexpr std::uint8_t kProtectedStatus = 0x1C;

// What each part's erase opcodes erase (bytes per command) and the FLOP value that suits it.
struct RistanPartRow {
    // Maps a sector-erase opcode to the bytes it erases. eraseNvmArea aligns addresses with unit -
    // 1 as a mask, so a size has to be a power of two.
    std::map<std::uint8_t, std::uint32_t> sectorErase;
    std::vector<std::uint8_t> chipErase;
    std::uint32_t flop;
};
// The enum value is the index, so the rows, RistanPart and the `ristan_part` choices must keep one
// order. The sst value 0x12060 reads as device erase 0x60, sector erase 0x20 and bit 16 set for 4
// KiB steps; atmel's 0x48162 as 0x62, 0x81 and 256-byte steps.
const RistanPartRow& PartRow(RistanPart part) {
    static const RistanPartRow kRows[] = {
        {{{0x20, 0x1000}, {0x52, 0x8000}, {0xD8, 0x10000}}, {0x60, 0xC7}, 0x00012060}, // sst
        {{{0xD7, 0x1000}, {0xD8, 0x10000}}, {0xC7}, 0x0005D7C7},                       // pmc
        {{{0xDB, 0x100}, {0xD8, 0x10000}}, {}, 0x0004DB00},                            // numonyx
        {{{0x81, 0x100}, {0x52, 0x8000}}, {0x62}, 0x00048162},                         // atmel
    };
    return kRows[static_cast<unsigned>(part)];
}

constexpr std::uint32_t kCfgDoneReg = 0x1010;
constexpr std::uint32_t kCfgDone = 1u << 18;
constexpr std::uint32_t kFlop = 0x103C;
constexpr std::uint32_t kSwsm2 = 0x5B58;
constexpr std::uint8_t kPowerCycleGroup = 1;

// The DHCP cookie in the host-interface RAM: its VLAN id at bytes 6-7, its checksum at byte 15.
constexpr unsigned kCookieVlan = GbeMng::kCookieOffset + 6;
constexpr unsigned kCookieChecksum = GbeMng::kCookieOffset + 15;

constexpr std::uint32_t kG111PhyId = 0x01410CC0;
// Indexed by G109Chip, in the order of the `chip` choices, so the g111 gets 0xC912.
constexpr std::uint16_t kDeviceIds[] = {0xC908, 0xC911, 0xC912, 0xC913, 0x10DA};

// The SPI EEPROM's keys (`eeprom_words`, `eerd_us`, `write_us`, common/nvm_backing.h); a flash part's EEWR
// writes into the shadow RAM take `eerd_us`.
constexpr common::NvmProfile kG109Nvm{
    .defaultWords = 1024,
    .maxWords = 16384,
    .wordsHelp = "SPI EEPROM size in words (8-bit addresses up to 256 words, else 16-bit)",
    .writeHelp =
        "EEPROM program cycle time (bit-banged bursts and EEWR); EEWR into the shadow RAM takes `eerd_us`"};

// Row order matters: the check of `nvm_part` reads k.chip and the default of `flop` reads k.part,
// so `chip` and `ristan_part` have to stand before them.
constexpr Setting<G109Knobs> kG109Settings[] = {
    {.key = "chip",
     .type = SettingType::Choice,
     .store = Into<&G109Knobs::chip>,
     .def = 0,
     .choices = "g109|g110|g111|g112|g113",
     .help =
         "the controller; sets the device id (0xC908, 0xC911, 0xC912, 0xC913, 0x10DA; `device` overrides: "
         "fibre and SerDes ports have ids of their own, with `media` to match)"},
    {.key = "nvm_part",
     .type = SettingType::Choice,
     .store = Into<&G109Knobs::nvm>,
     .def = 0,
     .choices = "spi|flash",
     .check = [](const G109Knobs& k, const SettingValue& v) -> std::string {
         // The integer of a choice is its position in the list, so 1 is "flash".
         return v.integer == 1 && k.chip < G109Chip::G111 ? "the g109 and g110 have no flash" : "";
     },
     .help = "an SPI EEPROM, or (g111 to g113) the on-chip flash with its 2048-word shadow RAM"},
    // `eeprom_words`, `eerd_us` and `write_us`: the NVM backing's (kG109Nvm).
    {.key = "flash_kb",
     .store = Into<&G109Knobs::flashKb>,
     .def = 64,
     .min = 8,
     .max = 8192,
     .powerOfTwo = true,
     .help = "size of the flash part in KiB; its first 8 KiB hold the NVM twice (4 KiB each)"},
    {.key = "commit_us",
     .store = Into<&G109Knobs::commitNs>,
     .def = 20000,
     .min = 0,
     .scale = 1000,
     .help = "time a flash commit (EEC bit 19) takes"},
    {.key = "commit_stuck",
     .type = SettingType::Boolean,
     .store = Into<&G109Knobs::commitStuck>,
     .def = false,
     .help = "a flash commit never ends: EEC bit 19 stays set and the flash is not written"},
    {.key = "grant_withheld",
     .type = SettingType::Boolean,
     .store = Into<&G109Knobs::grantWithheld>,
     .def = false,
     .help = "firmware keeps the NVM interface: the grant (EEC bit 7; FLA bit 5 on a flash NVM) never comes"},
    {.key = "cfg_done",
     .type = SettingType::Boolean,
     .store = Into<&G109Knobs::cfgDone>,
     .def = true,
     .help = "0x1010 bit 18 (manageability configuration done) reads set"},
    {.key = "ristan_part",
     .type = SettingType::Choice,
     .store = Into<&G109Knobs::part>,
     .def = 0,
     .choices = "sst|pmc|numonyx|atmel",
     .help =
         "the flash part behind a flash NVM. It answers no identification command; its sector-erase "
         "opcodes: sst 0x20 (4 KiB), 0x52, 0xD8; pmc 0xD7 (4 KiB), 0xD8; numonyx 0xDB (256 bytes), 0xD8; "
         "atmel 0x81 (256 bytes), 0x52. Device erase: sst 0x60 and 0xC7, pmc 0xC7, atmel 0x62, numonyx none. "
         "Its block protection is set at power-on"},
    {.key = "nvm_valid",
     .type = SettingType::Boolean,
     .store = Into<&G109Knobs::nvmValid>,
     .def = true,
     .help = "flash NVM: EEC bit 8 (the NVM is valid) reads set"},
    {.key = "flash_shared",
     .type = SettingType::Boolean,
     .store = Into<&G109Knobs::flashShared>,
     .def = false,
     .help = "flash NVM: the flash is shared with the platform; EEC bit 25 (protected flash present) reads "
             "clear"},
    {.key = "fla_erase_us",
     .store = Into<&G109Knobs::flaEraseNs>,
     .def = 1000000,
     .min = 0,
     .scale = 1000,
     .help = "time of a whole-part erase through FLA bit 31"},
    {.key = "flop",
     .store = Into<&G109Knobs::flop>,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .defaultOf = [](const G109Knobs& k) -> std::int64_t { return GbeG109Model::partFlop(k.part); },
     .docDefault = "the part's: sst `0x12060`, pmc `0x5D7C7`, numonyx `0x4DB00`, atmel `0x48162`",
     .help = "FLOP 0x103C at power-on (bits 7:0 device erase, 15:8 sector erase opcode, 16 4 KiB sectors, "
             "18 not SST)"},
    {.key = "mng_vlan",
     .store = Into<&G109Knobs::mngVlan>,
     .def = 0,
     .min = 0,
     .max = 4095,
     .help = "VLAN id the manageability firmware's DHCP cookie carries (with `dhcp_cookie`)"},
};

} // namespace

std::span<const Register<GbeG109Model>> GbeG109Model::registerRows() {
    using M = GbeG109Model;
    // EEC and FLOP take their reset values from functions because these depend on the NVM kind and
    // the flash part, which are known only after describe.
    static constexpr Register<M> kRows[] = {
        {.name = "EEC",
         .offset = reg::kEec,
         .readOnly = ~kEecWritable,
         .onRead = &M::eecRead,
         .onWrite = &M::eecWritten,
         .resetFrom = &M::eecAtReset},
        {.name = "EERD",
         .offset = reg::kEerd,
         .readOnly = ~0u,
         .onRead = &M::eerdRead,
         .onWrite = &M::eerdWritten},
        {.name = "EEMNGCTL", .offset = kCfgDoneReg, .readOnly = ~0u, .onRead = &M::cfgDoneRead},
        {.name = "EEWR",
         .offset = reg::kEewr,
         .readOnly = ~0u,
         .onRead = &M::eewrRead,
         .onWrite = &M::eewrWritten},
        {.name = "FLA",
         .offset = kFla,
         .readOnly = ~kFlaWritable,
         .onRead = &M::flaRead,
         .onWrite = &M::flaWritten},
        {.name = "FLOP", .offset = kFlop, .resetFrom = &M::flopAtReset},
        // Bit 1 marks the SMBI clean-up; only a power cycle clears it.
        {.name = "SWSM2", .offset = kSwsm2, .group = kPowerCycleGroup},
    };
    return kRows;
}

GbeG109Model::GbeG109Model() {
    regs_.add(*this, registerRows());
    // The hook captures this, so the model has to stay at its address. Asking for a value can use
    // up a scripted sample, see rxcwInput.
    serdes_.setRxcwInput([this] { return rxcwInput(); });
}

void GbeG109Model::describe(FunctionSpec& spec, ModelParams& params) {
    // Has to run first: the chip chooses the PHY, the device id, the interrupt causes and the
    // MSI-X default below, and the NVM kind decides on BAR 1.
    ApplySettings(params, kG109Settings, g109_);
    nvm_.knobs().profile = kG109Nvm;
    nvm_.applySettings(params);
    // The PHY each chip carries on its copper ports: the qep on the g109/g110 (which the driver does not
    // ask for its id), an M88 reporting 0x01410CC0 on the g111, the QOX (revision 1) on the g112/g113.
    const bool g112Class = g109_.chip >= G109Chip::G112;
    const char* phy = g109_.chip <= G109Chip::G110 ? "qep2" : (g112Class ? "qox" : "m88");
    // A `phy` given in the description wins: the chip's own PHY id and revision are then left
    // alone.
    const bool ownPhy = !params.has("phy");
    if (g109_.chip == G109Chip::G111 && ownPhy)
        phyKnobs_.id = kG111PhyId;
    describeMac(spec, params, false, kEepromDefaultMac, phy);
    overlay_.widths = ClassicWidths();
    // This assignment comes after describeMac and would overwrite a `phy_revision` from the
    // description, hence the extra test.
    if (g112Class && ownPhy && !params.has("phy_revision"))
        phyKnobs_.revision = 1;
    spec.device = kDeviceIds[static_cast<unsigned>(g109_.chip)];
    // The g112 and g113 keep an IEEE 1588 clock of 16 ns ticks.
    if (g112Class)
        dma_.tsync().profile() = TsyncProfile{.clock = TsyncClock::Increment};
    // Only a flash NVM gets the memory window; 64 KiB make a BAR of 65536 bytes. read and write
    // below serve it as BAR 1.
    if (flashPart())
        spec.bars[1] = BarSpec{BarKind::Mem32, g109_.flashKb * 1024, 0, false};
    // Interrupts: the g112 class's queue causes 20-24 and its five MSI-X vectors routed by IVAR; the
    // earlier chips have no MSI-X unless the description gives them one.
    chipCauses_ = g112Class ? causes::kG112 : causes::kG109;
    msix_.describe(spec, params, MsixFlavour::G112, g112Class, 5);
}

std::uint32_t GbeG109Model::partFlop(RistanPart part) {
    return PartRow(part).flop;
}

std::vector<SettingsDoc> GbeG109Model::settingTables() const {
    std::vector<SettingsDoc> tables = GbeMacModel::settingTables();
    tables.push_back(DocumentSettings("gbe-g109", kG109Settings));
    // Must run before the "gbe-msix" table is added, because tables.back() has to be the
    // "gbe-g109" table here.
    common::NvmBacking::InsertRows(tables.back(), "nvm_part", common::NvmBacking::Document(kG109Nvm));
    tables.push_back(DocumentSettings("gbe-msix", MsixSettingRows()));
    return tables;
}

// ---- NVM ----------------------------------------------------------------------------------------------

std::size_t GbeG109Model::words() const {
    // A flash NVM counts the shadow RAM's 2048 words whatever `flash_kb` says, as EERD and EEWR
    // reach just the shadow.
    return flashPart() ? kShadowWords : nvm_.knobs().words;
}

void GbeG109Model::attachNvm() {
    // In bytes: 64 KiB of flash are 65536, an EEPROM of 1024 words is 2048.
    const std::size_t bytes = flashPart() ? g109_.flashKb * 1024 : nvm_.knobs().words * 2;
    nvm_.setPowerCut(powerCut_);
    nvm_.setRefusals(refusals_);
    nvm_.open(*ctx_, bytes, "an NVM of " + std::to_string(bytes) + " bytes",
              [this](std::span<std::uint8_t> image) {
                  EepromImageSpec spec;
                  // For a flash this is the size of one copy, 2048 words or 4096 bytes; the second
                  // copy is made from the first further down.
                  spec.size = words();
                  spec.mac = knobs_.mac;
                  // The g109 and g110 carry their size and NVM signature (bits 15:14 = 01b) in word 0x12.
                  if (g109_.chip <= G109Chip::G110)
                      spec.sizeWord = SizeWordLayout::G109;
                  const std::vector<std::uint8_t> words = BuildEepromImage(spec);
                  std::copy_n(words.begin(), std::min(words.size(), image.size()), image.begin());
                  // A flash holds the NVM twice.
                  if (flashPart() && image.size() >= kNvmAreaBytes)
                      std::copy_n(image.begin(), kNvmCopyBytes, image.begin() + kNvmCopyBytes);
              });
    // The EEPROM path ends here and leaves spi_ null, which the FLA handlers test. On a flash NVM
    // it is nvm_.part() that stays null, and the EEC lines lead nowhere.
    if (!flashPart()) {
        nvm_.attachEeprom([this] { return now(); });
        return;
    }
    loadShadow();
    const RistanPartRow& row = PartRow(g109_.part);
    common::SpiNorConfig config;
    config.sectorErase = row.sectorErase;
    config.chipErase = row.chipErase;
    // Auto address increment programming is a command of SST parts, so the other parts get an
    // empty list for it.
    if (g109_.part != RistanPart::Sst)
        config.aaiProgram.clear();
    config.statusAtPowerOn = kProtectedStatus;
    // The flash model works directly on the backing's bytes, so what it programs shows at once in
    // the BAR 1 window and in flashWord. The span ties it to that buffer, which must stay in place
    // as long as spi_ lives. The shadow RAM does not follow until it is loaded again.
    spi_ = std::make_unique<common::SpiNorFlash>(
        std::span(nvm_.data(), nvm_.store().size()), config, [this] { return now(); },
        [this] { nvm_.programmed(); });
    spi_->setPowerCut(&powerCut_);
    spi_->setRefusals(&refusals_);
    spi_->powerOn();
}

// Reads the first of the two copies only. Words past the end of the store stay 0xFFFF, like erased
// flash.
void GbeG109Model::loadShadow() {
    shadow_.assign(kShadowWords, 0xFFFF);
    for (std::size_t i = 0; i < kShadowWords && 2 * i + 1 < nvm_.store().size(); ++i)
        shadow_[i] = WordAt(nvm_.store().data(), i);
}

void GbeG109Model::flush() {
    nvm_.flush();
}

std::uint16_t GbeG109Model::word(std::size_t index) const {
    // On a flash NVM this is the shadow, which may hold EEWR words not yet committed; flashWord
    // shows what the flash itself holds.
    if (flashPart())
        return index < shadow_.size() ? shadow_[index] : 0xFFFF;
    return flashWord(index);
}

std::uint16_t GbeG109Model::flashWord(std::size_t index) const {
    // Tests the word's upper byte, 2 * index + 1, so half a word at the end is never read.
    if (!nvm_.opened() || 2 * index + 1 >= nvm_.store().size())
        return 0xFFFF;
    return WordAt(nvm_.store().data(), index);
}

void GbeG109Model::setWord(std::size_t index, std::uint16_t value) {
    if (flashPart()) {
        // An index past the shadow is ignored. The change reaches the flash with the next commit
        // and is lost if the shadow is loaded again before that.
        if (index < shadow_.size())
            shadow_[index] = value;
        return;
    }
    nvm_.setWord(index, value);
}

bool GbeG109Model::nvmStationAddress(MacAddress* mac) {
    *mac = MacFromWords(word(0), word(1), word(2));
    return true;
}

// ---- PHY power-down ----------------------------------------------------------------------------------

void GbeG109Model::controlWritten(std::uint32_t, std::uint32_t, bool) {
    // After a device reset CTRL holds its power-on value again, and the PHY powers up with bit 24 clear.
    if (g109_.chip >= G109Chip::G112)
        phy_.setMacPowerDown((peek(reg::kCtrl) & kCtrlPhyPowerDown) != 0);
}

void GbeG109Model::registersReset(ResetKind kind) {
    const bool powerCycle = kind == ResetKind::PowerOn || kind == ResetKind::SlotPower;
    // controlWritten ignores its arguments and looks at CTRL itself, so this call brings the PHY's
    // power state in line with the register after the reset.
    controlWritten(0, 0, true);
    if (common::SerialEeprom* part = nvm_.part()) {
        part->release();
        if (powerCycle)
            part->powerOn();
    }
    if (powerCycle) {
        // SWSM2 is in this group and keeps its value over any other reset.
        regs_.reset(kPowerCycleGroup);
        // A power cycle fetches the shadow from flash again, dropping uncommitted EEWR words. The
        // first power-on may come before the image is open, hence the test.
        if (nvm_.opened() && flashPart())
            loadShadow();
        if (spi_)
            spi_->powerOn();
    }
    // Deselects the flash so that a command begun through FLA does not run on into the first one
    // after the reset.
    if (flaConnected_ && spi_)
        spi_->lines(false, false, false);
    flaConnected_ = false;
    flaLines_ = 0;
    // The erase takes effect in its event, at the end of its time, so cancelling it leaves the
    // flash contents as they were.
    if (flaEraseEvent_ && ctx_)
        ctx_->cancel(*flaEraseEvent_);
    flaEraseEvent_.reset();
    flaErasing_ = false;
    connected_ = false;
    eerd_ = NvmWordCycle{};
    eewr_ = NvmWordCycle{};
    // Ends the busy indication alone. commit changes the flash when it starts, so a reset does not
    // undo it.
    commitRunning_ = false;
    rxcwScript_.clear();
    writeCookieVlan();
}

void GbeG109Model::reloadDone() {
    // Words written by EEWR but not committed are lost here, as the shadow takes the flash
    // contents again.
    if (flashPart())
        loadShadow();
}

void GbeG109Model::writeCookieVlan() {
    // VLAN 0 means that the cookie is left as it is, and a negative dhcpCookie knob also ends the
    // call.
    if (g109_.mngVlan == 0 || mng_.knobs().dhcpCookie < 0)
        return;
    // Low byte first: VLAN 0x123 is stored as 0x23, 0x01. Both bytes have to be in place before
    // the sum is taken over bytes 0 to 14.
    mng_.setRamByte(kCookieVlan, std::uint8_t(g109_.mngVlan));
    mng_.setRamByte(kCookieVlan + 1, std::uint8_t(g109_.mngVlan >> 8));
    std::uint8_t sum = 0;
    for (unsigned i = 0; i < 15; ++i)
        sum = std::uint8_t(sum + mng_.ramByte(GbeMng::kCookieOffset + i));
    // Makes the 16 bytes add up to 0 modulo 256: if the first 15 sum to 0x3A, the checksum is
    // 0xC6.
    mng_.setRamByte(kCookieChecksum, std::uint8_t(0 - sum));
}

// ---- EEC, EERD, EEWR and the flash commit --------------------------------------------------------------

std::uint32_t GbeG109Model::eecAtReset(unsigned) const {
    return flashPart() ? kEecBit20 : 0;
}

bool GbeG109Model::linesConnected() const {
    // Without a serial part, as on a flash NVM, the result is false, and the later terms are not
    // looked at.
    return nvm_.part() && (peek(reg::kEec) & kEecRequest) && !g109_.grantWithheld;
}

void GbeG109Model::driveLines() {
    common::SerialEeprom* part = nvm_.part();
    if (!part)
        return;
    const bool connected = linesConnected();
    const std::uint32_t eec = stored(reg::kEec);
    // Passed on at each EEC write, so a changed write time applies from the next one.
    part->setWriteNs(nvm_.knobs().writeNs);
    if (connected)
        part->lines(eec & kEecSelect, eec & kEecClock, eec & kEecDataIn);
    else if (connected_)
        part->release();
    connected_ = connected;
}

bool GbeG109Model::committing() const {
    // commitRunning_ stays true after a commit has run its time; the comparison with the clock is
    // what ends it. With commitStuck the clock is not asked at all.
    return commitRunning_ && (g109_.commitStuck || now() < commitDoneAt_);
}

std::uint32_t GbeG109Model::eecRead(RegisterAccess& a) {
    std::uint32_t v = a.value & kEecWritable;
    if (!flashPart() || g109_.nvmValid)
        v |= kEecPresent;
    if (knobs_.autoReadDone && !reloading())
        v |= reg::kEecAutoReadDone;
    // A flash NVM returns from this branch, so the EEC grant and data out never show for it. The
    // size field for 64 KiB is log2(64 * 8) = 9, as 128 << 9 is 65536; 8192 KiB would give 16 and
    // is capped at 15.
    if (flashPart()) {
        if (!g109_.flashShared)
            v |= kEecProtectedFlash;
        // Bits 14:11 give the flash's size: 128 bytes << n.
        v |= kEecFlashPresent | kEecWide | kEecSize.of(std::min<unsigned>(Log2Of(g109_.flashKb * 8), 15));
        if (committing())
            v |= kEecFlashUpdate;
        return v;
    }
    // Matches the rule of `eeprom_words`: up to 256 words take 8-bit addresses, so the default of
    // 1024 words reports wide addressing.
    if (nvm_.knobs().words > 256)
        v |= kEecWide;
    v |= kEecSize.of(EecSizeField(nvm_.knobs().words));
    const bool connected = linesConnected();
    if (connected)
        v |= kEecGrant;
    // connected_ tells that driveLines has already passed the lines on; without it, a knob that
    // opens the lines would show data before any EEC write.
    if (connected && connected_ && nvm_.part()->dataOut())
        v |= kEecDataOut;
    return v;
}

void GbeG109Model::eecWritten(RegisterAccess& a, std::uint32_t) {
    // Bit 19 is not among the writable bits, so it is taken from the written value. A request
    // during a running commit is ignored and does not extend it.
    if (flashPart() && (a.written & kEecFlashUpdate) && !committing())
        commit();
    driveLines();
}

// The sequencer erases the NVM area with FLOP's opcodes; only an area that then reads erased is programmed
// with both copies of the shadow RAM, and the image is written back.
void GbeG109Model::commit() {
    // Marked as running before any early return, so EEC bit 19 reads set for the commit's time
    // even if nothing gets programmed.
    commitRunning_ = true;
    commitDoneAt_ = now() + g109_.commitNs;
    if (g109_.commitStuck)
        return;
    const std::uint32_t flop = stored(kFlop);
    if (!nvm_.powered())
        return; // the commit runs its time and changes nothing
    const bool erased = eraseNvmArea(flop);
    // The erase is a program cycle of its own, ahead of the one for the data. Power lost between
    // the two therefore leaves an erased area and not the old contents.
    nvm_.programCycle();
    if (!erased) {
        ++refusedCommits_;
        ctx_->log("commit: sector erase 0x%02X in %s steps left the NVM area unerased; nothing programmed",
                  kFlopSectorErase.get(flop), (flop & kFlop4K) ? "4 KiB" : "256-byte");
        return;
    }
    ++commits_;
    // Checked again after the erase cycle: with the power gone by then, the area stays erased,
    // though the commit is already counted.
    if (!nvm_.powered())
        return;
    // Runs with copy = 0 and 4096, writing the same shadow words to both halves, low byte first.
    for (std::size_t copy = 0; copy < kNvmAreaBytes; copy += kNvmCopyBytes)
        for (std::size_t i = 0; i < kShadowWords && copy + 2 * i + 1 < nvm_.store().size(); ++i) {
            std::uint8_t* at = nvm_.store().data() + copy + 2 * i;
            // Programming can only clear bits, hence the AND. It gives the exact word because the
            // area was just found to be all 0xFF.
            at[0] &= std::uint8_t(shadow_[i]);
            at[1] &= std::uint8_t(shadow_[i] >> 8);
        }
    nvm_.programCycle();
}

// One sector-erase command per FLOP step over the NVM area; each erases the unit the part erases for the
// opcode (nothing for an opcode it does not know). True when the area reads erased afterwards.
bool GbeG109Model::eraseNvmArea(std::uint32_t flop) {
    const std::size_t area = std::min(kNvmAreaBytes, nvm_.store().size());
    const RistanPartRow& row = PartRow(g109_.part);
    const auto unit = row.sectorErase.find(std::uint8_t(kFlopSectorErase.get(flop)));
    // The step comes from FLOP and the erased unit from the part, and they may disagree. The
    // numonyx opcode 0xDB erases 256 bytes; with 4 KiB steps it clears just 0x0000-0x00FF and
    // 0x1000-0x10FF, and the commit is refused unless the rest was blank.
    const std::size_t step = (flop & kFlop4K) ? 0x1000 : 0x100;
    if (unit != row.sectorErase.end())
        for (std::size_t at = 0; at < area; at += step) {
            // Rounds down to the start of the unit. With opcode 0xD8 on an sst part, at = 0x1000
            // gives first = 0, so the whole 64 KiB block is erased, including data beyond the two
            // NVM copies.
            const std::size_t first = at & ~std::size_t(unit->second - 1);
            const std::size_t last = std::min(first + unit->second, nvm_.store().size());
            std::fill(nvm_.store().data() + first, nvm_.store().data() + last, std::uint8_t{0xFF});
        }
    // Judges by the contents and not by the opcode: an area that was already blank passes even
    // when the part does not know the opcode.
    return std::all_of(nvm_.store().data(), nvm_.store().data() + area,
                       [](std::uint8_t b) { return b == 0xFF; });
}

std::uint8_t GbeG109Model::flashByte(std::size_t offset) const {
    // Before the image is open and past its end the result is 0xFF, as from erased flash.
    return nvm_.opened() && offset < nvm_.store().size() ? nvm_.store().data()[offset] : 0xFF;
}

// ---- FLA and the flash window
// ------------------------------------------------------------------------------

std::uint32_t GbeG109Model::flaRead(RegisterAccess& a) {
    std::uint32_t v = a.value & kFlaWritable;
    // With an SPI EEPROM there is no flash behind FLA, and the register just returns its writable
    // bits.
    if (!spi_)
        return v;
    // Taken from flaLines_, the value of the last FLA write, which a reset clears.
    // `grant_withheld` is looked at on each read, so the grant can disappear without a write.
    const bool grant = (flaLines_ & kFlaRequest) != 0 && !g109_.grantWithheld;
    if (grant)
        v |= kFlaGrant;
    if (grant && flaConnected_ && spi_->dataOut())
        v |= kFlaDataIn;
    if (flaErasing_)
        v |= kFlaBusy;
    return v;
}

void GbeG109Model::flaWritten(RegisterAccess& a, std::uint32_t) {
    if (!spi_)
        return;
    flaLines_ = a.value;
    const bool grant = (flaLines_ & kFlaRequest) != 0 && !g109_.grantWithheld;
    // The select bit is active low here, unlike the one in EEC: a clear bit 1 selects the flash,
    // so it is inverted for lines().
    if (grant)
        spi_->lines(!(flaLines_ & kFlaSelect), flaLines_ & kFlaClock, flaLines_ & kFlaDataOut);
    else if (flaConnected_)
        spi_->lines(false, false, false);
    flaConnected_ = grant;
    // The erase command does not depend on the grant above. A second one while the first is
    // running is ignored and does not restart its time.
    if (!(a.written & kFlaErase) || flaErasing_)
        return;
    const RistanPartRow& row = PartRow(g109_.part);
    // The opcode is FLOP's low byte as software last left it: 0x60 by default on sst, which the
    // part knows. The numonyx row lists no such opcode, so its erase ends here and busy never
    // shows.
    const std::uint8_t opcode = std::uint8_t(kFlopDeviceErase.get(stored(kFlop)));
    if (std::find(row.chipErase.begin(), row.chipErase.end(), opcode) == row.chipErase.end()) {
        ctx_->log("fla: whole-part erase with device-erase opcode 0x%02X, which the part does not know",
                  opcode);
        return;
    }
    flaErasing_ = true;
    // The contents change at the end of the time, so window reads return the old bytes until then.
    // registersReset cancels the event through its id.
    flaEraseEvent_ = ctx_->schedule(now() + g109_.flaEraseNs, [this] {
        flaEraseEvent_.reset();
        flaErasing_ = false;
        if (!nvm_.powered())
            return;
        // Fills the store directly, past spi_ and its block protection. The shadow RAM is
        // untouched, so EERD keeps returning the old words until the shadow is loaded again.
        std::fill(nvm_.store().data(), nvm_.store().data() + nvm_.store().size(), std::uint8_t{0xFF});
        nvm_.programCycle();
    });
}

std::uint64_t GbeG109Model::read(const Access& a) {
    // While the device is off the bus or the image is not open, the access goes to the MAC's own
    // read instead.
    if (a.space == Space::Memory && a.bar == 1 && nvm_.opened() && !refusals_.offBus()) {
        std::uint64_t v = 0;
        // Puts the bytes together little-endian: 0x34, 0x12 at the offset read as 0x1234 with
        // width 2. Bytes past the flash read 0xFF.
        for (unsigned i = 0; i < a.width; ++i)
            v |= std::uint64_t(flashByte(a.offset + i)) << (8 * i);
        return v;
    }
    return GbeMacModel::read(a);
}

// A window write programs its bytes while EEC's flash write field is 10b; otherwise it is dropped.
void GbeG109Model::write(const Access& a) {
    if (a.space == Space::Memory && a.bar == 1) {
        // The field is EEC bits 5:4, so 0x20 there opens the window for writes. Unlike a read, a
        // BAR 1 write is never passed on to the MAC model.
        if (!nvm_.opened() || refusals_.offBus() || kEecFlashWrite.get(stored(reg::kEec)) != kFlashWriteEnabled || !nvm_.powered())
            return;
        for (unsigned i = 0; i < a.width && a.offset + i < nvm_.store().size(); ++i)
            nvm_.store().data()[a.offset + i] &= std::uint8_t(a.value >> (8 * i));
        // One program cycle covers the whole access, not one for each byte. Since bits are only
        // cleared, writing 0xF0 over 0x3C leaves 0x30.
        nvm_.programCycle();
        return;
    }
    GbeMacModel::write(a);
}

std::uint32_t GbeG109Model::eerdRead(RegisterAccess&) {
    // The word is fetched through the callback when the register is read, not kept from the start
    // of the cycle.
    return eerd_.readValue(now(), [this](std::uint32_t address) { return word(address); });
}

void GbeG109Model::eerdWritten(RegisterAccess& a, std::uint32_t) {
    // The result is dropped because a read has nothing to hold back; the call still matters, since
    // it can move doneAt through the pointer.
    if (eerd_.startRead(a.written, now(), nvm_.knobs().eerdNs))
        (void)wordCycleGoes(common::Transaction::NvmRead, eerd_.address, &eerd_.doneAt);
}

std::uint32_t GbeG109Model::eewrRead(RegisterAccess&) {
    // Unlike EEWR in the "gbe-eeprom" model, done also reads set before the first write, so
    // software that polls for it ahead of a write does not wait forever.
    const bool idle = !eewr_.active || now() >= eewr_.doneAt;
    return NvmWordCycle::kAddress.of(eewr_.address) | NvmWordCycle::kData.of(eewr_.data) |
           (idle ? NvmWordCycle::kDone : 0);
}

void GbeG109Model::eewrWritten(RegisterAccess& a, std::uint32_t) {
    if (!(a.written & NvmWordCycle::kStart))
        return;
    eewr_.active = true;
    // Address and data come from this write alone and are not merged with those of the last cycle.
    eewr_.address = NvmWordCycle::kAddress.get(a.written);
    eewr_.data = std::uint16_t(NvmWordCycle::kData.get(a.written));
    // A shadow write is short and takes the EERD time; an EEPROM write takes the full program
    // cycle.
    eewr_.doneAt = now() + (flashPart() ? nvm_.knobs().eerdNs : nvm_.knobs().writeNs);
    // The range test comes second, so an address past the end still goes through wordCycleGoes and
    // still runs its time, but stores nothing. On a flash NVM the test also keeps the index within
    // the shadow's 2048 words.
    if (!wordCycleGoes(common::Transaction::NvmWrite, eewr_.address, &eewr_.doneAt) || eewr_.address >= words())
        return;
    if (flashPart()) {
        // Reaches the flash only with a commit through EEC bit 19.
        shadow_[eewr_.address] = eewr_.data;
        return;
    }
    nvm_.setWord(eewr_.address, eewr_.data);
}

std::uint32_t GbeG109Model::cfgDoneRead(RegisterAccess&) {
    return g109_.cfgDone ? kCfgDone : 0;
}

// ---- the SerDes receiver
// -----------------------------------------------------------------------------------

// These MACs keep RXCW bit 29 (/C/ received) once auto-negotiation completed; a scripted sample (a noisy
// line) is taken first.
std::uint32_t GbeG109Model::rxcwInput() {
    // Each call uses up one sample, so a script of three covers three reads before the steady
    // value returns. registersReset drops what is left of it.
    if (!rxcwScript_.empty()) {
        const std::uint32_t sample = rxcwScript_.front();
        rxcwScript_.pop_front();
        return sample;
    }
    return serdes_.autonegComplete() ? reg::kRxcwConfig : 0;
}

} // namespace hwasim::gbe
