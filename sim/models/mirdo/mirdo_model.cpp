// "mirdo": the 10/100 controller model.
#include "mirdo/mirdo_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace hwasim::mirdo {

namespace {

// SCB dword at 0x00: status byte, interrupt causes, command byte, interrupt mask.
constexpr std::uint32_t kScbCauses = 0x0000FF00;
constexpr Field kScbCommand{16, 8};
// Bit 0 of the interrupt mask byte, seen in the whole dword; while it is set, cause() records
// causes but raises no interrupt.
constexpr std::uint32_t kMaskAll = 1u << 24;
constexpr std::uint32_t kSoftwareInterrupt = 1u << 25; // mask byte bit 1: raise the software interrupt
// The cause values are relative to the cause byte; cause() shifts them up by 8, so 0x04 lands at
// 0x0400 in the dword.
constexpr std::uint8_t kCauseSoftware = 0x04;
constexpr std::uint8_t kCauseFrame = 0x40;
constexpr std::uint8_t kCauseCuNotActive = 0x20;
constexpr std::uint8_t kCauseRuNotReady = 0x10;
// Flash and EEPROM control dword at 0x0C: flash control in byte 0, EEPROM control in byte 2.
constexpr std::uint32_t kFlashEnable = 0x01;
constexpr std::uint32_t kFlashDisable = 0x02;
constexpr std::uint32_t kEeSk = 1u << 16;
constexpr std::uint32_t kEeCs = 1u << 17;
constexpr std::uint32_t kEeDi = 1u << 18;
constexpr std::uint32_t kEeDo = 1u << 19;
// Compared with a write's mask, to tell whether the write reached the EEPROM control byte at all.
constexpr std::uint32_t kEeByte = 0x00FF0000;
// MDI control.
constexpr Field kMdiData{0, 16};
constexpr Field kMdiRegister{16, 5};
constexpr Field kMdiPhy{21, 5};
constexpr Field kMdiOpcode{26, 2};
constexpr std::uint32_t kMdiReady = 1u << 28;
// Link change and general control/status.
constexpr std::uint32_t kLinkChanged = 0x80000000;
constexpr std::uint32_t kGeneralBit2 = 0x04;
constexpr std::uint32_t kGeneralPhyReset = 0x08;
// General status byte bits 5:3: the IP-security engine (bit 3) and its level (bits 5:4).
constexpr std::uint32_t kSecurityBits = 0x38;
// PORT: the self-test command in the low four bits, the 16-byte aligned result block above them.
constexpr std::uint32_t kPortCommand = 0x0F;
constexpr std::uint32_t kPortSelfTest = 0x1;
// Controllers before this revision have no self-test.
constexpr std::uint8_t kSelfTestRevision = 8;
constexpr std::uint32_t kSelfTestFailed = 0x00000010;

// Command blocks and receive frame descriptors.
constexpr std::uint16_t kComplete = 0x8000;
constexpr std::uint16_t kOk = 0x2000;
constexpr std::uint16_t kCbCommandMask = 0x7;
// The refusals' opcode of an SCB command is this plus its command byte, apart from the blocks' (0-7).
constexpr std::uint32_t kScbRefusalOpcode = 0x100;
constexpr std::uint16_t kEndOfList = 0x8000;
constexpr std::uint16_t kSuspend = 0x4000;
// ORed into the actual count. Receive caps the count at kRfdData, 2048, so it cannot run into bits
// 14 and 15.
constexpr std::uint16_t kActualEofF = 0xC000;
constexpr std::size_t kCbBytes = 2048;
constexpr std::size_t kRfdData = 2048;
constexpr std::size_t kMaxCbChain = 65536; // a list without S or EL: the unit stays active
constexpr std::uint32_t kDumpDone = 0xA007;

constexpr std::uint32_t kRegisterBar = 0;
constexpr std::uint32_t kIoBar = 1;
constexpr std::uint32_t kFlashBar = 2;
constexpr std::uint64_t kRegisterBarBytes = 4096;
constexpr std::uint32_t kExpansionRom = 0x30;
constexpr std::uint32_t kExpansionRomMask = 0xFFFF0001; // 64 KiB, decode bit

// Returns an empty string on success and otherwise the text of the refusal; the address in the
// knobs is changed only on success.
std::string ParseMacKey(MirdoKnobs& k, const Value& v) {
    if (!v.is(Value::Type::String))
        return "expected a string";
    unsigned b[6];
    char tail = 0;
    // A seventh conversion catches text after the last byte, since sscanf then returns 7. The
    // length test refuses short forms such as "0:AA:0:7A:0:1", which would also convert six
    // values.
    if (std::sscanf(v.string.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                    &tail) != 6 ||
        v.string.size() != 17)
        return "expected six hexadecimal bytes such as \"00:AA:00:7A:00:01\"";
    for (int i = 0; i < 6; ++i)
        k.mac[i] = std::uint8_t(b[i]);
    return {};
}

constexpr Setting<MirdoKnobs> kSettings[] = {
    {.key = "mac",
     .type = SettingType::Custom,
     .parse = ParseMacKey,
     .docType = "string",
     .docDefault = "`\"00:AA:00:7A:00:01\"`",
     .help = "station address written into a new EEPROM image (when the `nvm` file is missing)"},
    {.key = "phy",
     .type = SettingType::Choice,
     .store = Into<&MirdoKnobs::phy>,
     .def = 1,
     .choices = "a|b|fiber",
     .expected = "expected \"a\", \"b\" or \"fiber\"",
     .help = "the PHY: an A-group PHY (link and speed in register 17), a B-group PHY (register 16), or the "
             "fibre board's PHY (MDI address 0; the board's subsystem ids 0x0E11:0xB0E1 make it the fibre "
             "board for the library)"},
    {.key = "link_partner",
     .store = Into<&MirdoKnobs::linkPartner>,
     .def = 0x0F,
     .min = 0,
     .max = 0x0F,
     .hex = true,
     .help =
         "the link partner's abilities: 0x01 10 half, 0x02 10 full, 0x04 100 half, 0x08 100 full; `0`: no "
         "cable (a `wire` connection replaces it)"},
    {.key = "eeprom_absent",
     .type = SettingType::Boolean,
     .store = Into<&MirdoKnobs::eepromAbsent>,
     .def = false,
     .help = "no EEPROM on the board: data out reads high (the `nvm` image is not used)"},
    {.key = "flash_bytes",
     .type = SettingType::Size,
     .store = Into<&MirdoKnobs::flashBytes>,
     .def = 0x20000,
     .min = 0,
     .max = 0x80000,
     .check = [](const MirdoKnobs&, const SettingValue& v) -> std::string {
         // The range alone would let odd sizes through. A power of two has one bit set, so 0x20000
         // & 0x1FFFF is 0 and passes, while 0x18000 & 0x17FFF leaves 0x10000 and is refused. Zero
         // is let through first, as it means no flash.
         return v.integer == 0 || (v.integer >= 0x8000 && (v.integer & (v.integer - 1)) == 0)
                    ? ""
                    : "expected 0 or a power of two from 32K to 512K";
     },
     .help = "flash ROM behind BAR2 (its image is the function's `flash` store); `0`: no flash and no BAR2"},
    {.key = "flash_id",
     .store = Into<&MirdoKnobs::flashId>,
     .def = 0x1F05,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "the flash part's identifier (manufacturer byte, device byte)"},
    {.key = "scb_stuck",
     .type = SettingType::Boolean,
     .store = Into<&MirdoKnobs::scbStuck>,
     .def = false,
     .help = "the SCB command byte is never taken (never cleared, the command never runs)"},
    {.key = "mdi_never_ready",
     .type = SettingType::Boolean,
     .store = Into<&MirdoKnobs::mdiNeverReady>,
     .def = false,
     .help = "MDI control never sets its ready bit (bit 28)"},
    {.key = "rx_omit_eof",
     .type = SettingType::Boolean,
     .store = Into<&MirdoKnobs::rxOmitEof>,
     .def = false,
     .help = "received frames are stored without the EOF and F bits of the actual count"},
    {.key = "security_capability",
     .store = Into<&MirdoKnobs::securityCapability>,
     .def = 0,
     .min = 0,
     .max = 0x38,
     .hex = true,
     .check = [](const MirdoKnobs&, const SettingValue& v) -> std::string {
         // The range of 0 to 0x38 still holds values with stray low bits: 0x0A leaves 0x02 after
         // the mask and is refused.
         return (v.integer & ~std::int64_t(kSecurityBits)) == 0 ? "" : "expected bits 3 to 5 only";
     },
     .help = "the IP-security capability in general status bits 5:3: 0x08 engine present, bits 5:4 its level "
             "(3 the full engine); `0`: no engine"},
    {.key = "phy_id",
     .store = Into<&MirdoKnobs::phyId>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the PHY identifier in registers 2 and 3; `0`: the PHY group's own"},
    {.key = "self_test_bad_results",
     .store = Into<&MirdoKnobs::selfTestBadResults>,
     .def = 0,
     .min = 0,
     .max = 1000,
     .help = "PORT self-tests that report a failing result before one passes"},
    {.key = "software_interrupt_lost",
     .type = SettingType::Boolean,
     .store = Into<&MirdoKnobs::softwareInterruptLost>,
     .def = false,
     .help = "setting bit 1 of the SCB interrupt-mask byte raises no software interrupt"},
    {.key = "dump_withheld",
     .type = SettingType::Boolean,
     .store = Into<&MirdoKnobs::dumpWithheld>,
     .def = false,
     .help =
         "a dump-and-reset writes the counters but never its completion word 0xA007 (and resets nothing)"},
};

// The limits here span 64 to 256, so they cannot exclude a size such as 128; describe() makes that
// last check. The same profile serves the settings and their documentation, which keeps the two in
// step.
common::NvmProfile EepromProfile() {
    common::NvmProfile p;
    p.defaultWords = 256;
    p.minWords = 64;
    p.maxWords = 256;
    p.wordsRefusal = "expected 64 or 256";
    p.wordsDocType = "64 or 256";
    p.wordReads = false;
    return p;
}

// Little-endian, whatever the host's order: the bytes 34 12 give 0x1234.
std::uint16_t Get16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
// The top byte is widened to unsigned before its shift, so a value of 0x80 or more is not shifted
// into the sign bit of an int.
std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t(p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24);
}

} // namespace

std::span<const Register<MirdoModel>> MirdoModel::registerRows() {
    using M = MirdoModel;
    // Static storage keeps the rows alive after the return, since the span handed out only points
    // at them.
    static constexpr Register<M> kRows[] = {
        // Byte 0 status (bits 7:6 command unit, 5:2 receive unit), byte 1 interrupt causes (write one to
        // clear), byte 2 command (cleared when taken), byte 3 interrupt mask (bit 0 masks all).
        {.name = "SCB",
         .offset = 0x00,
         .readOnly = 0x000000FF,
         .writeOneToClear = kScbCauses,
         .onRead = &M::scbRead,
         .onWrite = &M::scbWritten},
        {.name = "SCB_POINTER", .offset = 0x04},
        // Writing 0 resets the controller, 2 the command and receive units; reads 0.
        {.name = "PORT", .offset = 0x08, .readOnly = ~0u, .onWrite = &M::portWritten},
        // Byte 0 flash control (bit 0 write enable, bit 1 write disable); byte 2 EEPROM control (bit 0 SK,
        // bit 1 CS, bit 2 DI, bit 3 DO from the part).
        {.name = "FLASH_EEPROM_CONTROL",
         .offset = 0x0C,
         .readOnly = ~(0x03u | kEeSk | kEeCs | kEeDi),
         .onRead = &M::nvmControlRead,
         .onWrite = &M::nvmControlWritten},
        // Data 15:0, register 20:16, PHY address 25:21, opcode 27:26 (01 write, 10 read), ready bit 28.
        {.name = "MDI_CONTROL", .offset = 0x10, .onWrite = &M::mdiWritten},
        {.name = "RX_BYTE_COUNT", .offset = 0x14},
        // Bit 31: the link changed (write one to clear).
        {.name = "LINK_CHANGE", .offset = 0x18, .readOnly = ~kLinkChanged, .writeOneToClear = kLinkChanged},
        // Byte 0 general control (bit 2, bit 3 the A-group PHY's reset line); byte 1 general status (bit 0
        // link, bit 1 100 Mb/s, bit 2 full duplex).
        {.name = "GENERAL",
         .offset = 0x1C,
         .readOnly = ~(kGeneralBit2 | kGeneralPhyReset),
         .onRead = &M::generalRead,
         .onWrite = &M::generalWritten},
    };
    return kRows;
}

MirdoModel::MirdoModel() {
    regs_.add(*this, registerRows());
}

// The wire was given a pointer to this object in attach(), so it has to be told before the object
// goes. A model that was described but not attached has no context and skips this.
MirdoModel::~MirdoModel() {
    if (wire_ && ctx_)
        wire_->detach(ctx_->bdf());
}

void MirdoModel::describe(FunctionSpec& spec, ModelParams& params) {
    spec.vendor = 0x6E2B;
    spec.device = 0x7A1C;
    // Above kSelfTestRevision, so the PORT self-test works with this default.
    spec.revision = 0x10;
    spec.classCode = 0x020000;
    spec.interruptPin = 1;
    spec.caps = {CapSpec::Of(CapSpec::Kind::PowerManagement)};
    // The model's own settings are read first, because flashBytes decides below whether BAR2
    // exists and how large it is.
    ApplySettings(params, kSettings, knobs_);
    nvm_.knobs().profile = EepromProfile();
    nvm_.applySettings(params);
    powerCut_.applySettings(params);
    refusals_.applySettings(params);
    // Refuses the sizes between the two that the profile's limits let through; attach() relies on
    // this when it picks 6 or 8 address bits.
    if (nvm_.knobs().words != 64 && nvm_.knobs().words != 256)
        params.fail("eeprom_words", "expected 64 or 256");
    ApplySettings(params, WireSettingRows(), wireSettings_);
    spec.bars[kRegisterBar] = BarSpec{BarKind::Mem32, kRegisterBarBytes, 0, false};
    spec.bars[kIoBar] = BarSpec{BarKind::Io, kWindowBytes, 0, false};
    if (knobs_.flashBytes != 0)
        spec.bars[kFlashBar] = BarSpec{BarKind::Mem32, knobs_.flashBytes, 0, false};
}

std::vector<SettingsDoc> MirdoModel::settingTables() const {
    std::vector<SettingsDoc> tables{DocumentSettings("mirdo", kSettings)};
    // The EEPROM rows go into the model's own table, so this must run while that table is still
    // the last one in the list.
    common::NvmBacking::InsertRows(tables.back(), "eeprom_absent",
                                   common::NvmBacking::Document(EepromProfile()));
    tables.push_back(DocumentSettings("wire", WireSettingRows()));
    tables.push_back(common::PowerCut::Document());
    tables.push_back(common::Refusals::Document());
    return tables;
}

// Only the EEPROM image is described; another store's name, such as the flash's, gives an empty
// string. Words 0 to 2 are read as the station address, the same layout that attach() writes into
// a new image, and at most the first 16 words are listed.
std::string MirdoModel::describeNvm(std::string_view name, const PersistentStore& store) const {
    if (name != "nvm")
        return {};
    const std::span<const std::uint8_t> image(store.data(), store.size());
    const std::size_t words = image.size() / 2;
    return "  EEPROM of " + std::to_string(words) + " words, MAC " +
           common::FormatMacBytes(common::MacOfWords(common::ImageWord(image, 0), common::ImageWord(image, 1),
                                                     common::ImageWord(image, 2))) +
           ", all words sum to " + common::DescribeChecksumSum(common::WordSum(image, 0, words)) + "\n" +
           common::DescribeWords(image, 0, std::min<std::size_t>(words, 16));
}

// Brings the model up from its settings: PHY first, then the EEPROM and flash with their stores,
// then the power-cut and refusal hooks, then the wire. The registers are reset last, so the
// software-visible state starts clean whatever the earlier steps did.
void MirdoModel::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
    // The knob is the index into the choices "a|b|fiber", so 0 is A, 1 is B and 2 is the fibre
    // PHY.
    phy_.setGroup(knobs_.phy == 0 ? PhyGroup::A : knobs_.phy == 2 ? PhyGroup::Fiber : PhyGroup::B);
    phy_.setPartner(knobs_.linkPartner);
    phy_.setId(knobs_.phyId);
    phy_.reset();
    // Software sizes the ROM by writing all ones and reading back 0xFFFF0001: the address part
    // then says 0x10000 bytes. The register starts at 0, with decoding off.
    ctx.config().setWritable(kExpansionRom, 4, kExpansionRomMask);
    ctx.config().setRaw32(kExpansionRom, 0);

    if (!knobs_.eepromAbsent) {
        common::NvmKnobs& nvm = nvm_.knobs();
        nvm.kind = common::EepromKind::Microwire;
        // 64 words need 6 address bits and 256 need 8; the part's serial commands carry that many,
        // so the width must agree with the size.
        nvm.addressBits = nvm.words == 64 ? 6 : 8;
        const std::size_t words = nvm.words;
        nvm_.setPowerCut(powerCut_);
        nvm_.open(ctx, words * 2, "an EEPROM of " + std::to_string(words) + " words",
                  [this, words](std::span<std::uint8_t> bytes) {
                      // Content for a new image: words not set below stay 0xFFFF, the erased
                      // state.
                      std::vector<std::uint16_t> w(words, 0xFFFF);
                      for (int i = 0; i < 3; ++i)
                          w[i] = std::uint16_t(knobs_.mac[2 * i] | knobs_.mac[2 * i + 1] << 8);
                      w[3] = 0x0000;
                      // Has to follow the other words, since the checksum word depends on their
                      // values.
                      common::SetChecksumWord(w, words - 1);
                      const std::vector<std::uint8_t> image = common::WordsToBytes(w);
                      std::copy_n(image.begin(), std::min(image.size(), bytes.size()), bytes.begin());
                  });
        // The clock is read through ctx_ at the time of each call, so the member must be set
        // before the part is used.
        common::SerialEeprom& eeprom = nvm_.attachEeprom([this] { return ctx_->nowNs(); });
        eeprom.setRefusals(&refusals_);
        eeprom.setReadsRefusable(true);
    }
    if (knobs_.flashBytes != 0) {
        flashStore_ = &common::OpenNvmStore(ctx, "flash", knobs_.flashBytes,
                                            "a flash of " + std::to_string(knobs_.flashBytes) + " bytes");
        common::ParallelFlashConfig config;
        config.personality = common::ParallelPersonality::JedecByte;
        config.id = std::uint16_t(knobs_.flashId);
        // The flash works directly on the store's bytes, so the store must outlive it. The last
        // callback marks the store dirty, which lets flush() save what the part changed.
        flash_ = std::make_unique<common::ParallelFlash>(
            std::span(flashStore_->data(), knobs_.flashBytes), config, [this] { return ctx_->nowNs(); },
            [this] { flashStore_->markDirty(); });
        flash_->setPowerCut(&powerCut_);
        flash_->setRefusals(&refusals_);
        powerCut_.persistOnCut(*flashStore_);
    }
    powerCut_.attach(ctx, "NVM");
    refusals_.attach(ctx);
    wire_ = ctx.wire();
    if (wire_)
        wire_->attach(ctx.bdf(), this, wireSettings_);
    softwareReset();
    // The present link state is the baseline; without it the first later check could report a
    // change that software did not see happen.
    linkSeen_ = phy_.linkUp();
}

// Every kind of reset is treated alike. It goes further than a PORT reset: the PHY and the
// EEPROM's serial state start over, and the dump address is forgotten.
void MirdoModel::reset(ResetKind kind) {
    (void)kind;
    phy_.reset();
    dumpAddress_ = 0;
    if (common::SerialEeprom* part = nvm_.part()) {
        part->release();
        part->powerOn();
    }
    softwareReset();
    // Comes after the register reset, which would otherwise wipe the link-change bit this may set.
    linkMayHaveChanged();
}

// Each store is saved only if attach() opened it; without an EEPROM or a flash that part is
// skipped.
void MirdoModel::flush() {
    if (nvm_.opened())
        nvm_.flush();
    if (flashStore_)
        (void)flashStore_->flush();
}

// Shared by attach, a full reset and PORT command 0. It frees a held SCB command and idles both
// units, but leaves the PHY and the memories alone.
void MirdoModel::softwareReset() {
    regs_.reset();
    scbHeld_ = false;
    cu_ = CuState::Idle;
    ru_ = RuState::Idle;
    cuNext_ = 0;
    ruNext_ = 0;
    // The dump address survives a PORT reset: software gives it once, before it resets the units.
    counters_ = {};
}

// ---- BAR accesses -------------------------------------------------------------------------------------

std::uint64_t MirdoModel::read(const Access& access) {
    // A function that is off the bus reads as all ones at the access's width, as a master abort
    // does on PCI.
    if (refusals_.offBus())
        return common::Refusals::AllOnes(access.width);
    // The memory and I/O windows reach the same registers at the same offsets.
    if (access.bar == int(kRegisterBar) || access.bar == int(kIoBar))
        return regs_.read(access.offset, access.width);
    if (access.bar == int(kFlashBar) && flash_) {
        std::uint64_t v = 0;
        // The flash is byte-wide, so a wider read is put together from single reads, lowest
        // address in the low bits. Offsets wrap at the end of the flash.
        for (unsigned i = 0; i < access.width; ++i)
            v |= std::uint64_t(flash_->read(std::uint32_t((access.offset + i) % knobs_.flashBytes)))
                 << (8 * i);
        return v;
    }
    return ~std::uint64_t{0};
}

void MirdoModel::write(const Access& access) {
    if (refusals_.offBus())
        return;
    if (access.bar == int(kRegisterBar) || access.bar == int(kIoBar)) {
        regs_.write(access.offset, access.width, access.value);
        return;
    }
    // Writes reach the part only while flash control allows them; otherwise they are dropped
    // without a trace.
    if (access.bar == int(kFlashBar) && flash_ && flashWritable()) {
        // Split into byte writes in rising order: the 16-bit value 0x1234 at 0x100 writes 0x34
        // there and then 0x12 at 0x101. Command sequences to the part depend on that order.
        for (unsigned i = 0; i < access.width; ++i)
            flash_->write(std::uint32_t((access.offset + i) % knobs_.flashBytes),
                          std::uint8_t(access.value >> (8 * i)));
    }
}

// Needs the enable bit set and the disable bit clear, so a control value with both set, 0x03,
// keeps the flash write-protected.
bool MirdoModel::flashWritable() const {
    return (peek(0x0C) & (kFlashEnable | kFlashDisable)) == kFlashEnable;
}

// ---- SCB ------------------------------------------------------------------------------------------------

std::uint32_t MirdoModel::scbRead(RegisterAccess& a) {
    // The unit states are merged in at each read, so a state change need not touch the register.
    // The command unit's state is shifted to bits 7:6, while the receive unit's goes in unshifted
    // and so must already be placed in bits 5:2.
    return (a.value & ~0xFFu) | std::uint32_t(std::uint8_t(cu_) << 6) | std::uint8_t(ru_);
}

void MirdoModel::scbWritten(RegisterAccess& a, std::uint32_t) {
    // Handled apart from the command byte: a write to the mask byte alone can raise the software
    // interrupt. The write mask is tested too, so a bit already stored does not raise it again
    // when another byte is written.
    if ((a.mask & kSoftwareInterrupt) != 0 && (a.value & kSoftwareInterrupt) != 0 &&
        !knobs_.softwareInterruptLost)
        cause(kCauseSoftware);
    // Writes to the cause or mask byte alone end here, so they cannot start a command still
    // standing in the command byte.
    if ((a.mask & kScbCommand.mask()) == 0)
        return;
    const std::uint8_t code = std::uint8_t(kScbCommand.get(a.value));
    if (knobs_.scbStuck || scbHeld_ || code == 0)
        return;
    // Each SCB command passes the refusals (opcode kScbRefusalOpcode + the command byte). The SCB has no
    // error to report: a refused command is taken and changes nothing; one never completed stays in the
    // command byte, and the unit takes nothing more until a reset; one done and then refused is done.
    const common::Verdict verdict = refusals_.pass(common::Transaction::Command, kScbRefusalOpcode + code);
    if (common::Unanswered(verdict)) {
        // Only a command that is never to complete blocks the later ones; after another unanswered
        // verdict, the next write of the command byte is tried afresh.
        scbHeld_ = verdict == common::Verdict::NeverComplete;
        return;
    }
    a.value = kScbCommand.set(a.value, 0);
    // Counts refused commands too, since those are also taken from the command byte.
    ++commandsTaken_;
    if (verdict != common::Verdict::Refuse)
        command(code);
}

// Records the cause even while interrupts are masked, so software that polls still finds it. For
// example, 0x40 for a frame sets bit 14 of the dword, and the interrupt is raised only if bit 24
// is clear.
void MirdoModel::cause(std::uint8_t bits) {
    regs_.stored(0x00) |= std::uint32_t(bits) << 8;
    if ((regs_.peek(0x00) & kMaskAll) == 0)
        ctx_->raiseInterrupt(0);
}

void MirdoModel::command(std::uint8_t code) {
    // The pointer is read when the command runs, so software must write SCB_POINTER before the
    // command byte.
    const std::uint32_t pointer = peek(0x04);
    switch (code) {
    case 0x01: // receive unit start
        ruNext_ = pointer;
        ru_ = RuState::Ready;
        break;
    case 0x04: // receive unit abort
        // The cause is raised only if the unit was ready; aborting an idle unit stays silent.
        if (ru_ == RuState::Ready)
            cause(kCauseRuNotReady);
        ru_ = RuState::Idle;
        break;
    case 0x10: // command unit start
        runCommandUnit(pointer);
        break;
    case 0x20: // command unit resume
        // Resume works only from the suspended state and goes on at the link saved there; in other
        // states it does nothing.
        if (cu_ == CuState::Suspended)
            runCommandUnit(cuNext_);
        break;
    case 0x40:
        // Only remembers where the counters go. The dump itself is a separate command, which does
        // nothing until an address has been given.
        dumpAddress_ = pointer;
        break;
    case 0x70:
        dumpCounters();
        break;
    default: // the load-base commands and unknown codes change nothing the model keeps
        break;
    }
}

void MirdoModel::portWritten(RegisterAccess& a, std::uint32_t) {
    // The row is read-only in every bit, so the command comes from the value as written, and the
    // register is left at 0.
    const std::uint32_t value = a.written;
    a.value = 0;
    if (value == 0) {
        softwareReset();
    } else if (value == 2) {
        // Stops both units only; the registers, the counters and the saved list addresses keep
        // their values.
        cu_ = CuState::Idle;
        ru_ = RuState::Idle;
    } else if ((value & kPortCommand) == kPortSelfTest) {
        // The value 0x00123451 splits into command 1 and a result block at 0x00123450.
        selfTest(value & ~kPortCommand);
    }
}

// Older revisions ignore the command: nothing is written to memory and the units run on.
void MirdoModel::selfTest(std::uint32_t address) {
    if (ctx_->config().raw8(0x08) < kSelfTestRevision)
        return;
    ++selfTests_;
    std::uint32_t result = 0;
    // The knob itself counts down: set to 2, the first two tests report a failure and the third
    // passes.
    if (knobs_.selfTestBadResults != 0) {
        --knobs_.selfTestBadResults;
        result = kSelfTestFailed;
    }
    // Two dwords, the signature and then the result. Software can clear the block beforehand and
    // take a signature that appears as the sign that the test ran.
    const std::uint32_t block[2] = {kSelfTestSignature, result};
    (void)ctx_->dmaWrite(address, block, sizeof(block));
    // A self-test stops both units even if its result could not be written.
    cu_ = CuState::Idle;
    ru_ = RuState::Idle;
}

// ---- command unit -------------------------------------------------------------------------------------

void MirdoModel::runCommandUnit(std::uint32_t address) {
    cu_ = CuState::Active;
    // The bound keeps a list that links back to itself, with no S or EL, from looping without end.
    for (std::size_t n = 0; n < kMaxCbChain; ++n) {
        std::uint8_t header[8];
        if (!ctx_->dmaRead(address, header, sizeof(header))) {
            cu_ = CuState::Idle;
            cause(kCauseCuNotActive);
            return;
        }
        // Bytes 0 and 1 hold the status this loop writes back, 2 and 3 the command with its EL and
        // S bits, 4 to 7 the address of the next block.
        const std::uint16_t cmd = Get16(header + 2);
        const std::uint32_t link = Get32(header + 4);
        // Each block passes the refusals (opcode: its command, 0-7). A refused one is not carried out and
        // completes without OK; one never completed holds the unit active at it, its status unwritten, until
        // a reset; one done and then refused is carried out and completes without OK.
        const common::Verdict verdict = refusals_.pass(common::Transaction::Command, cmd & kCbCommandMask);
        if (common::Unanswered(verdict))
            return;
        if (verdict != common::Verdict::Refuse)
            executeCb(address, cmd);
        // Written only after the block has been carried out, because the complete bit tells
        // software that it may reuse the block.
        const std::uint16_t status = verdict == common::Verdict::Go ? kComplete | kOk : kComplete;
        (void)ctx_->dmaWrite(address, &status, sizeof(status));
        // EL is tested before S, so a block with both set idles the unit and leaves nothing to
        // resume.
        if (cmd & kEndOfList) {
            cu_ = CuState::Idle;
            cause(kCauseCuNotActive);
            return;
        }
        if (cmd & kSuspend) {
            cu_ = CuState::Suspended;
            // Saving the link rather than this block's address keeps a resume from running the
            // same block twice.
            cuNext_ = link;
            cause(kCauseCuNotActive);
            return;
        }
        address = link;
    }
    ctx_->log("mirdo: command list without S or EL ran %lu blocks; the unit stays active",
              static_cast<unsigned long>(kMaxCbChain));
}

// A block's parameters start right after its 8-byte header. The station address and the
// configuration bytes are only stored here; the transmit block is the one that acts on its data.
void MirdoModel::executeCb(std::uint32_t address, std::uint16_t cmd) {
    switch (cmd & kCbCommandMask) {
    case 1: // IA setup
        (void)ctx_->dmaRead(address + 8, station_.data(), station_.size());
        break;
    case 2: // configure
        (void)ctx_->dmaRead(address + 8, configure_.data(), configure_.size());
        break;
    case 4: { // transmit, simplified mode: the frame follows the block
        std::uint8_t fields[8];
        if (!ctx_->dmaRead(address + 8, fields, sizeof(fields)))
            return;
        // The count is the low 14 bits of the word at byte 12 of the block, so 0x805A means 90
        // bytes. The cap of 2048 - 16 = 2032 bounds the buffer, whatever memory holds.
        const std::size_t count = std::min<std::size_t>(Get16(fields + 4) & 0x3FFF, kCbBytes - 16);
        std::vector<std::uint8_t> frame(count);
        if (count != 0 && !ctx_->dmaRead(address + 16, frame.data(), count))
            return;
        transmit(std::move(frame));
        break;
    }
    default: // NOP and codes the model does not carry out
        break;
    }
}

// Counts and records the frame before it is known whether it can leave, so sent_ and the counter
// also cover frames that are looped back or find no link. The record holds frames as software gave
// them, without padding or check sequence.
void MirdoModel::transmit(std::vector<std::uint8_t> frame) {
    ++counters_[kTxGood];
    // Only the latest 4096 frames are kept, the oldest going first.
    if (sent_.size() >= 4096)
        sent_.pop_front();
    sent_.push_back(frame);
    // A looped frame goes straight to receive(): it has no check sequence to verify and needs no
    // link.
    if (macLoopback() || phy_.loopback()) {
        receive(frame);
        return;
    }
    if (!wire_ || !phy_.linkUp())
        return;
    // Ethernet's shortest frame is 64 bytes with its 4-byte check sequence. Padding must come
    // before WithFcs, since the check covers the padding too.
    if (frame.size() < 60)
        frame.resize(60, 0);
    wire_->send(ctx_->bdf(), WithFcs(frame));
}

// ---- receive unit --------------------------------------------------------------------------------------

void MirdoModel::frameArrived(std::span<const std::uint8_t> frame) {
    // The length is tested first, as a shorter frame has no check sequence and the subtraction
    // below would wrap. A bad frame is counted even when the link is down.
    if (frame.size() < 4 || !FcsGood(frame)) {
        ++counters_[kRxCrcErrors];
        return;
    }
    if (!phy_.linkUp())
        return;
    // The check sequence is dropped here, so receive() sees the same form of frame from the wire
    // and from loopback.
    receive(frame.first(frame.size() - 4));
}

void MirdoModel::receive(std::span<const std::uint8_t> frame) {
    // Without a ready unit the frame is lost and shows up only in the resource-error counter.
    if (ru_ != RuState::Ready) {
        ++counters_[kRxResourceErrors];
        return;
    }
    std::uint8_t header[16];
    // The unit stays ready at the same descriptor, so the next frame tries it again.
    if (!ctx_->dmaRead(ruNext_, header, sizeof(header))) {
        ++counters_[kRxResourceErrors];
        return;
    }
    const std::uint16_t cmd = Get16(header + 2);
    const std::uint32_t link = Get32(header + 4);
    // The buffer size is the word at byte 14 of the descriptor, capped at 2048. A longer frame is
    // cut to fit: 1514 bytes into a room of 1500 store 1500.
    const std::size_t room = std::min<std::size_t>(Get16(header + 14), kRfdData);
    const std::size_t n = std::min(frame.size(), room);
    (void)ctx_->dmaWrite(ruNext_ + 16, frame.data(), n);
    // A frame of 1514 bytes, 0x05EA, is stored as 0xC5EA unless the flags are to be left out.
    const std::uint16_t actual = std::uint16_t(n | (knobs_.rxOmitEof ? 0 : kActualEofF));
    (void)ctx_->dmaWrite(ruNext_ + 12, &actual, sizeof(actual));
    // Goes out after the data and the count, so software that sees the complete bit finds both in
    // place.
    const std::uint16_t status = kComplete | kOk;
    (void)ctx_->dmaWrite(ruNext_, &status, sizeof(status));
    ++counters_[kRxGood];
    cause(kCauseFrame);
    // The last descriptor still takes this frame. After it the unit has nowhere to put another,
    // and later frames count as resource errors until a new receive unit start.
    if (cmd & kEndOfList) {
        ru_ = RuState::NoResources;
        cause(kCauseRuNotReady);
    } else {
        ruNext_ = link;
    }
}

// Writes the counter block first and the completion word right behind it, so the word shows that
// the counters are there. Only then are they zeroed, which makes each completed dump cover the
// time since the last one or a reset.
void MirdoModel::dumpCounters() {
    if (dumpAddress_ == 0)
        return;
    (void)ctx_->dmaWrite(dumpAddress_, counters_.data(), sizeof(counters_));
    if (knobs_.dumpWithheld)
        return;
    const std::uint32_t done = kDumpDone;
    (void)ctx_->dmaWrite(dumpAddress_ + 4 * kCounters, &done, sizeof(done));
    counters_ = {};
}

// ---- EEPROM and flash control
// ------------------------------------------------------------------------------

std::uint32_t MirdoModel::nvmControlRead(RegisterAccess& a) {
    std::uint32_t v = a.value & ~kEeDo;
    bool dataOut = true; // the board's pull-up
    if (!knobs_.eepromAbsent && nvm_.part()) {
        const auto* part = dynamic_cast<const common::MicrowireEeprom*>(nvm_.part());
        if (part && part->drivesDataOut())
            dataOut = part->dataOut();
    }
    return dataOut ? (v | kEeDo) : v;
}

void MirdoModel::nvmControlWritten(RegisterAccess& a, std::uint32_t) {
    // A write that touches only flash control must not reach the serial part, where it would count
    // as another sample of the lines.
    if ((a.mask & kEeByte) == 0 || knobs_.eepromAbsent || !nvm_.part())
        return;
    common::SerialEeprom* part = nvm_.part();
    part->setWriteNs(nvm_.knobs().writeNs);
    // Each write hands over all three lines at once. The part sees clock edges only as differences
    // between writes, so software must raise and lower SK in separate ones.
    part->lines(a.value & kEeCs, a.value & kEeSk, a.value & kEeDi);
}

// ---- MDI
// ---------------------------------------------------------------------------------------------------

void MirdoModel::mdiWritten(RegisterAccess& a, std::uint32_t) {
    // The transaction finishes within the write. Reading register 2 of the PHY at address 1 is
    // 0x08220000: opcode 2, address 1, register 2. The register then holds the same fields with
    // the data in the low half and bit 28 set.
    const unsigned address = kMdiPhy.get(a.value);
    const unsigned reg = kMdiRegister.get(a.value);
    const unsigned opcode = kMdiOpcode.get(a.value);
    // A PHY answers at one address only: 0 for the fibre PHY, 1 for the A and B groups.
    const unsigned phyAddress = phy_.group() == PhyGroup::Fiber ? 0 : 1;
    // Cleared first, so a ready bit written by software cannot pass for a finished transaction.
    std::uint32_t v = a.value & ~kMdiReady;
    if (opcode == 1) {
        if (address == phyAddress) {
            phy_.write(reg, std::uint16_t(kMdiData.get(a.value)));
            // A PHY register write can bring the link up or down, so the link state is compared
            // again at once.
            linkMayHaveChanged();
        }
    } else if (opcode == 2) {
        // With no PHY at the address the data reads 0xFFFF, as on an undriven line, and the ready
        // bit is set as usual. Software scanning for a PHY sees the absence in the data, not in a
        // missing completion.
        v = kMdiData.set(v, address == phyAddress ? phy_.read(reg) : 0xFFFF);
    }
    if (!knobs_.mdiNeverReady)
        v |= kMdiReady;
    a.value = v;
}

// ---- general control and status, link ---------------------------------------------------------------------

std::uint32_t MirdoModel::generalRead(RegisterAccess& a) {
    // Status follows the PHY's current mode at each read, with a mode of 0 meaning no link. 100
    // Mb/s full duplex sets all three bits, 0x07, which appears as 0x0700; with a security
    // capability of 0x08 it is 0x0F00.
    const std::uint32_t m = phy_.mode();
    std::uint32_t status = 0;
    if (m != 0)
        status |= 0x01;
    if (m & (wire_ability::k100Full | wire_ability::k100Half))
        status |= 0x02;
    if (m & (wire_ability::k100Full | wire_ability::k10Full))
        status |= 0x04;
    status |= knobs_.securityCapability & kSecurityBits;
    return (a.value & 0xFFFF00FFu) | status << 8;
}

// Acts on the falling edge of bit 3, found by comparing the earlier value with the new one:
// writing 0x08 and then 0 resets the PHY once. Other PHY groups ignore the line.
void MirdoModel::generalWritten(RegisterAccess& a, std::uint32_t old) {
    // The A-group PHY's reset line: the PHY resets when software lets it go.
    if (phy_.group() == PhyGroup::A && (old & kGeneralPhyReset) && !(a.value & kGeneralPhyReset)) {
        phy_.reset();
        linkMayHaveChanged();
    }
}

// Called after whatever may move the link. It compares with the last state seen, so repeated calls
// without a change neither set the bit nor bother the wire.
void MirdoModel::linkMayHaveChanged() {
    const bool up = phy_.linkUp();
    if (up == linkSeen_)
        return;
    // Stored before the wire is told, so a call back into this method for the same change would
    // find nothing new and stop.
    linkSeen_ = up;
    // Set directly in the register, where it stays until software writes a one to it or the
    // registers are reset.
    regs_.stored(0x18) |= kLinkChanged;
    if (wire_ && ctx_)
        wire_->linkChanged(ctx_->bdf(), up);
}

void MirdoModel::wireChanged() {
    if (!wire_ || !ctx_)
        return;
    const std::optional<std::uint32_t> partner = wire_->partnerAbilities(ctx_->bdf());
    // With no partner now and none before, there is nothing to undo, and the partner from the
    // settings stays in force.
    if (!partner && !partnerFromWire_)
        return;
    partnerFromWire_ = partner.has_value();
    // When a wire partner goes away, the abilities fall back to the link_partner setting, so the
    // link may stay up without it.
    phy_.setPartner(partner ? *partner : knobs_.linkPartner);
    linkMayHaveChanged();
}

std::uint32_t MirdoModel::abilities() const {
    return phy_.abilities();
}

void RegisterMirdoModels() {
    // The factory makes a fresh model at each call and passes its ownership to the caller.
    registerModel("mirdo", [] { return std::unique_ptr<DeviceModel>(std::make_unique<MirdoModel>()); });
}

} // namespace hwasim::mirdo
