// "sorva": the first-generation 10-gigabit controller.
#include "sorva/sorva.h"

#include "common/register_faults.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace hwasim::sorva {

namespace {

// Models a network controller as the host sees it through its BARs. Bus accesses reach a table of
// register rows whose hooks act on the model at once, while the register file also holds the ring
// pointers, the interrupt causes and the statistics. describe() fills the knobs, attach() then
// builds the EEPROM, flash and wire link from them, and reset() returns the registers to their
// start. A tail write or the enabling of the transmitter works through the transmit ring inside
// that same write. Frames from the wire and from MAC loopback meet in deliver(). A global reset
// finishes later, through a scheduled event.
constexpr std::uint16_t kDefaultDevice = 0x7B10;
constexpr std::uint32_t kDescriptorBytes = 16;
// Used as a mask by transmit(): a descriptor with at least one of these four command bits set
// carries frame data. One with none of them is still marked done, but sends nothing.
constexpr std::uint32_t kTxDescriptorType = 0x00F00000;
constexpr std::uint32_t kDescriptorDone = 1u << 0;
constexpr std::uint32_t kRxEndOfPacket = 1u << 1;
constexpr std::uint32_t kMaxFrameBytes = 0x4000; // the receive buffers the library gives the ring
constexpr std::uint32_t kFcsBytes = 4;
// 1024 dwords are 4096 bytes, the step that kFifoPageMask leaves between pages, so consecutive
// pages show the packet buffer without gap or overlap.
constexpr std::uint32_t kFifoWindowDwords = 1024;
constexpr std::uint32_t kFifoPageMask = 0xFFFFF000;
// What the port advertises on the wire: ten gigabit, full duplex (a bit of its own beside the wire's).
constexpr std::uint32_t k10GigFull = 0x100;
// EEPROM layout of a new image.
constexpr std::size_t kInitControlWord = 10;
constexpr std::uint16_t kSignature = 0x4000;
constexpr std::size_t kDeviceIdWord = 13;
constexpr std::size_t kFlashSizeWord = 15;
constexpr unsigned kFlashSizeShift = 9;
constexpr std::size_t kChecksumWord = 63;

// Follows the convention of the check functions below: an empty string accepts the value, and
// other text is the reason for refusing it.
std::string ParseMac(SorvaKnobs& k, const Value& v) {
    if (v.type != Value::Type::String || !common::ParseMacBytes(v.string, &k.mac))
        return "expected a station address such as \"00:AA:00:7B:10:01\"";
    return {};
}

// The optics module has one register per vendor letter: a longer name would be cut.
std::string CheckOpticsVendor(const SorvaKnobs&, const SettingValue& v) {
    return v.text.size() <= SorvaOptics::kVendorLetters
               ? ""
               : "expected at most " + std::to_string(SorvaOptics::kVendorLetters) + " letters";
}

// A register offset that is not a multiple of 4 names no register: the fault would never show.
std::string CheckRegisterOffset(const SorvaKnobs&, const SettingValue& v) {
    return v.integer % 4 == 0 ? "" : "expected a multiple of 4";
}

// describe() applies these rows and settingTables() documents them, so a new row reaches both. The
// `mac` and `optics_vendor` rows have no .def: describe() assigns their defaults itself, and their
// docDefault text has to be changed together with those assignments.
constexpr Setting<SorvaKnobs> kSorvaSettings[] = {
    {.key = "mac",
     .type = SettingType::Custom,
     .parse = ParseMac,
     .docType = "string",
     .docDefault = "`\"00:AA:00:7B:10:01\"`",
     .help = "station address written into a new image (when the `nvm` file is missing)"},
    {.key = "optics_vendor",
     .type = SettingType::String,
     .store = Into<&SorvaKnobs::opticsVendor>,
     .check = CheckOpticsVendor,
     .docType = "string of up to 5 letters",
     .docDefault = "`\"ORVAN\"`",
     .help = "the optics module's vendor letters (MDIO device 1, registers 0x803A to 0x803E; up to 5)"},
    {.key = "link_partner",
     .type = SettingType::Boolean,
     .store = Into<&SorvaKnobs::linkPartner>,
     .def = true,
     .help = "partner mode: a link partner is on the fibre"},
    {.key = "lanes_aligned",
     .type = SettingType::Boolean,
     .store = Into<&SorvaKnobs::lanesAligned>,
     .def = true,
     .help = "the PCS aligns its lanes while the link is up (XPCSS bit 12); `false`: never"},
    {.key = "pcix",
     .type = SettingType::Boolean,
     .store = Into<&SorvaKnobs::pciX>,
     .def = false,
     .help = "the board sits in a PCI-X slot (STATUS bits 13 and 12)"},
    {.key = "pci_dword_39",
     .store = Into<&SorvaKnobs::pciDword39>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "configuration dword 0x39 (byte 0xE4) at power-on"},
    {.key = "flash_id",
     .store = Into<&SorvaKnobs::flashId>,
     .def = 0xBFD7,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "the parallel flash's identification (manufacturer in the high byte)"},
    {.key = "flash_bytes",
     .type = SettingType::Size,
     .store = Into<&SorvaKnobs::flashBytes>,
     .def = 0x80000,
     .min = 0x10000,
     .max = 0x100000,
     .powerOfTwo = true,
     .help = "size of the flash part (and of its BAR)"},
    {.key = "flash_size_field",
     .store = Into<&SorvaKnobs::flashSizeField>,
     .def = 2,
     .min = 0,
     .max = 3,
     .help = "EEPROM word 15 bits 10:9 of a new image (the flash window: 64 KB << field)"},
    {.key = "mdio_stuck",
     .type = SettingType::Boolean,
     .store = Into<&SorvaKnobs::mdioStuck>,
     .def = false,
     .help = "the MDIO engine never finishes a cycle (command bit 30 stays set)"},
    {.key = "global_reset_us",
     .store = Into<&SorvaKnobs::globalResetNs>,
     .def = 500,
     .min = 0,
     .max = 1000000,
     .scale = 1000,
     .help = "how long a global reset (DEVICE_CONTROL bit 26) runs; the bit reads back set meanwhile"},
    {.key = "ics_ignored",
     .store = Into<&SorvaKnobs::icsIgnored>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "interrupt causes that a write to ICS (0x0088) does not set"},
    {.key = "stuck_register",
     .store = Into<&SorvaKnobs::stuckRegister>,
     .def = 0,
     .min = 0,
     .max = 0x1FFFC,
     .hex = true,
     .check = CheckRegisterOffset,
     .docType = "integer 0-0x01FFFC, a multiple of 4",
     .help = "offset of a register whose `stuck_bits` always read 0"},
    {.key = "stuck_bits",
     .store = Into<&SorvaKnobs::stuckBits>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the bits of `stuck_register` that always read 0; 0: no fault"},
    {.key = "mac_loopback_broken",
     .type = SettingType::Boolean,
     .store = Into<&SorvaKnobs::macLoopbackBroken>,
     .def = false,
     .help = "the MAC loopback path loses every frame it should return"},
};

// Shared by describe() and settingTables(), so the accepted size and the documented one cannot
// drift apart. Equal minimum, maximum and default pin the part to 64 words.
common::NvmProfile EepromProfile() {
    common::NvmProfile p;
    p.defaultWords = SorvaModel::kEepromWords;
    p.minWords = SorvaModel::kEepromWords;
    p.maxWords = SorvaModel::kEepromWords;
    p.wordsRefusal = "expected 64 (the part has 64 words)";
    p.wordsDocType = "integer: 64";
    p.wordsHelp = "size in words (a 64-word Microwire part)";
    p.wordReads = false;
    return p;
}

// Assembles the value byte by byte, so descriptors are read as little-endian on whatever machine
// runs the simulation: 78 56 34 12 gives 0x12345678. Each byte is widened to unsigned first,
// because a byte of 0x80 or more shifted left by 24 as an int would run into the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

} // namespace

// A bit set in .readOnly cannot be changed by the host: ~reg::kRingBaseBits holds the low four
// bits of a ring base, and ~0u covers the whole register. The model itself still changes such
// registers through poke() and stored(), which is how causes reach ICR and counts reach the
// statistics.
std::span<const Register<SorvaModel>> SorvaModel::registerRows() {
    using M = SorvaModel;
    // Static storage, because the function returns a span onto this array and the rows must
    // outlive the call.
    static constexpr Register<M> kRows[] = {
        // Bit 3 link reset and bit 26 global reset act and clear themselves; bit 5 MAC loopback.
        {.name = "DEVICE_CONTROL", .offset = reg::kCtrl, .onWrite = &M::ctrlWritten},
        // Bit 13 reloads the settings from the EEPROM and clears itself.
        {.name = "EEPROM_RESET_CONTROL", .offset = reg::kEepromReset, .onWrite = &M::eepromResetWritten},
        {.name = "STATUS", .offset = reg::kStatus, .readOnly = ~0u, .onRead = &M::statusRead},
        // Bits 0 to 3 the Microwire lines (3 from the part), bits 4 and 5 flash write disable and enable.
        {.name = "EEPROM_FLASH_CONTROL",
         .offset = reg::kEec,
         .readOnly = reg::kEecDataOut,
         .onRead = &M::eecRead,
         .onWrite = &M::eecWritten},
        {.name = "TXRX_SETUP", .offset = reg::kTxRxSetup},
        {.name = "ICR", .offset = reg::kIcr, .readOnly = ~0u, .clearOnRead = true},
        // Writing ones sets those causes as if their events had happened; reads 0.
        {.name = "ICS", .offset = reg::kIcs, .onWrite = &M::icsWritten},
        {.name = "IMS", .offset = reg::kIms, .onRead = &M::imsRead, .onWrite = &M::imsWritten},
        {.name = "IMC", .offset = reg::kImc, .onWrite = &M::imcWritten},
        {.name = "RCTL", .offset = reg::kRctl},
        {.name = "FC_LOW_THRESHOLD", .offset = reg::kFcLow, .readOnly = ~reg::kFcLowBits},
        {.name = "FC_HIGH_THRESHOLD", .offset = reg::kFcHigh, .readOnly = ~reg::kFcHighBits},
        {.name = "RX_BASE_LOW", .offset = reg::kRdbal, .readOnly = ~reg::kRingBaseBits},
        {.name = "RX_BASE_HIGH", .offset = reg::kRdbah},
        {.name = "RX_LENGTH", .offset = reg::kRdlen, .readOnly = ~reg::kRingLengthBits},
        {.name = "RX_HEAD", .offset = reg::kRdh, .readOnly = ~reg::kRingIndexBits},
        {.name = "RX_TAIL", .offset = reg::kRdt, .readOnly = ~reg::kRingIndexBits},
        // Kept, not acted on: the model writes descriptors back at once.
        {.name = "RX_DELAY_TIMER", .offset = reg::kRxDelayTimer, .readOnly = ~reg::kTimerBits},
        {.name = "RAR", .offset = reg::kRar, .count = 6},
        {.name = "MTA", .offset = reg::kMta, .count = 128},
        {.name = "AUX_TABLE", .offset = reg::kAux, .count = 128},
        {.name = "TCTL", .offset = reg::kTctl, .onWrite = &M::tctlWritten},
        {.name = "TX_BASE_LOW", .offset = reg::kTdbal, .readOnly = ~reg::kRingBaseBits},
        {.name = "TX_BASE_HIGH", .offset = reg::kTdbah},
        {.name = "TX_LENGTH", .offset = reg::kTdlen, .readOnly = ~reg::kRingLengthBits},
        {.name = "TX_HEAD", .offset = reg::kTdh, .readOnly = ~reg::kRingIndexBits},
        {.name = "TX_TAIL", .offset = reg::kTdt, .readOnly = ~reg::kRingIndexBits, .onWrite = &M::tdtWritten},
        {.name = "TX_DELAY_TIMER", .offset = reg::kTxDelayTimer, .readOnly = ~reg::kTimerBits},
        {.name = "PAUSE_TIME", .offset = reg::kPauseTime, .readOnly = ~reg::kTimerBits},
        {.name = "XPCSS", .offset = reg::kXpcss, .readOnly = ~0u, .onRead = &M::xpcssRead},
        {.name = "MDIO_COMMAND", .offset = reg::kMdioCommand, .onWrite = &M::mdioWritten},
        {.name = "MDIO_DATA", .offset = reg::kMdioData},
        // The statistics: read-only counters that clear when read.
        {.name = "STATS_A", .offset = 0x2000, .readOnly = ~0u, .clearOnRead = true, .count = 19},
        {.name = "STATS_B", .offset = 0x2050, .readOnly = ~0u, .clearOnRead = true, .count = 7, .stride = 8},
        {.name = "STATS_C", .offset = 0x2100, .readOnly = ~0u, .clearOnRead = true, .count = 19},
        {.name = "STATS_D", .offset = 0x2150, .readOnly = ~0u, .clearOnRead = true},
        {.name = "STATS_E", .offset = 0x2170, .readOnly = ~0u, .clearOnRead = true, .count = 14, .stride = 8},
        {.name = "LOOPBACK_CONTROL", .offset = reg::kLoopbackControl},
        {.name = "FIFO_PAGE_RX", .offset = reg::kFifoPageRx, .readOnly = ~kFifoPageMask},
        {.name = "FIFO_PAGE_TX", .offset = reg::kFifoPageTx, .readOnly = ~kFifoPageMask},
        {.name = "FIFO_WINDOW_RX",
         .offset = reg::kFifoWindowRx,
         .readOnly = ~0u,
         .onRead = &M::fifoRead,
         .count = kFifoWindowDwords},
        {.name = "FIFO_WINDOW_TX",
         .offset = reg::kFifoWindowTx,
         .readOnly = ~0u,
         .onRead = &M::fifoRead,
         .count = kFifoWindowDwords},
    };
    return kRows;
}

// Builds just what no setting changes, the register space and the packet buffer. Parts whose size
// or content comes from the knobs wait for attach().
SorvaModel::SorvaModel() : regs_(kRegisterSpace), packetBuffer_(kPacketBufferBytes, 0) {
    regs_.add(*this, registerRows());
}

// The pending reset event captures `this` and the wire was given a pointer to the model, so both
// ties are cut before the object goes. ctx_ is null if attach() never ran, and then there is
// nothing to undo.
SorvaModel::~SorvaModel() {
    if (resetEvent_ && ctx_)
        ctx_->cancel(*resetEvent_);
    if (wire_ && ctx_)
        wire_->detach(ctx_->bdf());
}

std::uint64_t SorvaModel::now() const {
    return ctx_ != nullptr ? ctx_->nowNs() : 0;
}

std::vector<std::uint16_t> SorvaModel::DefaultImage(const std::array<std::uint8_t, 6>& mac,
                                                    std::uint16_t deviceId, std::uint32_t flashSizeField) {
    std::vector<std::uint16_t> words(kEepromWords, 0);
    // Each word takes two address bytes, the earlier one in the low half: 00:AA:00:7B:10:01
    // becomes 0xAA00, 0x7B00, 0x0110.
    for (unsigned i = 0; i < 3; ++i)
        words[i] = std::uint16_t(mac[2 * i] | mac[2 * i + 1] << 8);
    words[kInitControlWord] = kSignature;
    words[kDeviceIdWord] = deviceId;
    // The field lands in bits 10:9, so the default of 2 gives 0x0400. The mask keeps a larger
    // argument from spilling into bit 11 and above.
    words[kFlashSizeWord] = std::uint16_t((flashSizeField & 3) << kFlashSizeShift);
    // Has to stay last: the checksum depends on the words set above, and a word changed afterwards
    // would leave it wrong.
    common::SetChecksumWord(words, kChecksumWord);
    return words;
}

void SorvaModel::describe(FunctionSpec& spec, ModelParams& params) {
    spec.vendor = 0x6E2B;
    spec.device = kDefaultDevice;
    spec.classCode = 0x020000;
    spec.interruptPin = 1;
    // These two defaults are assigned before ApplySettings(), so that a key given in the entry
    // replaces them. Assigned later, they would overwrite the user's choice.
    knobs_.mac = {0x00, 0xAA, 0x00, 0x7B, 0x10, 0x01};
    knobs_.opticsVendor = "ORVAN";
    ApplySettings(params, kSorvaSettings, knobs_);
    common::NvmKnobs& nvm = nvm_.knobs();
    nvm.profile = EepromProfile();
    nvm_.applySettings(params);
    powerCut_.applySettings(params);
    refusals_.applySettings(params);
    // Set after the settings have been applied, so the part is a Microwire one whatever the entry
    // contains. Six address bits reach 2^6 = 64 words, which matches kEepromWords.
    nvm.kind = common::EepromKind::Microwire;
    nvm.addressBits = 6;
    ApplySettings(params, WireSettingRows(), wireSettings_);
    spec.bars[0] = BarSpec{BarKind::Mem32, kRegisterSpace, 0, false};
    spec.bars[1] = BarSpec{BarKind::Io, kIoBytes, 0, false};
    // The BAR has the size of the flash part. PCI can only express BAR sizes that are powers of
    // two, which is why the `flash_bytes` row demands one.
    spec.bars[2] = BarSpec{BarKind::Mem32, knobs_.flashBytes, 0, false};
    CapSpec pcix = CapSpec::Of(CapSpec::Kind::PciX);
    // The PCI-X capability is listed whatever the `pcix` key says; that key changes only the bits
    // that statusRead() reports.
    spec.caps = {CapSpec::Of(CapSpec::Kind::PowerManagement), pcix};
}

// Uses the tables and not the knobs, so it also works on a model that was never described or
// attached. The EEPROM rows are merged into the "sorva" table, while the wire, the power cut and
// the refusals keep tables of their own.
std::vector<SettingsDoc> SorvaModel::settingTables() const {
    SettingsDoc own = DocumentSettings("sorva", kSorvaSettings);
    common::NvmBacking::InsertRows(own, "", common::NvmBacking::Document(EepromProfile()));
    return {own, DocumentSettings("wire", WireSettingRows()), common::PowerCut::Document(),
            common::Refusals::Document()};
}

// Works on the stored image rather than on the live part. Another store name, such as "flash",
// gets an empty text.
std::string SorvaModel::describeNvm(std::string_view name, const PersistentStore& store) const {
    if (name != "nvm")
        return {};
    const std::span<const std::uint8_t> image(store.data(), store.size());
    return "  EEPROM of " + std::to_string(image.size() / 2) + " words, MAC " +
           common::FormatMacBytes(common::MacOfWords(common::ImageWord(image, 0), common::ImageWord(image, 1),
                                                     common::ImageWord(image, 2))) +
           ", the words up to the checksum word sum to " +
           common::DescribeChecksumSum(common::WordSum(image, 0, kChecksumWord + 1)) + "\n" +
           common::DescribeWords(image, 0, std::min<std::size_t>(image.size() / 2, kEepromWords));
}

void SorvaModel::attach(FunctionContext& ctx) {
    // Stored before the parts are built, because the clocks handed to the EEPROM and the flash go
    // through now(), which returns 0 while ctx_ is null.
    ctx_ = &ctx;
    ConfigSpace& config = ctx.config();
    // Configuration dword 0x39: a register the driver programs (bits 23:16 at least).
    config.setWritable(0xE4, 4, 0xFFFFFFFF);
    config.setRaw32(0xE4, knobs_.pciDword39);

    // Offset 2 of configuration space is the standard device id field. Reading it there instead of
    // using kDefaultDevice makes word 13 of a new image agree with the id the function really
    // shows.
    const std::uint16_t deviceId = config.raw16(0x02);
    nvm_.setPowerCut(powerCut_);
    nvm_.open(ctx, kEepromWords * 2, "an EEPROM of 64 words",
              [this, deviceId](std::span<std::uint8_t> bytes) {
                  const std::vector<std::uint8_t> image =
                      common::WordsToBytes(DefaultImage(knobs_.mac, deviceId, knobs_.flashSizeField));
                  // Copies no more than the shorter of the two sides, so neither the 128-byte
                  // image nor the store is overrun if their sizes differ.
                  std::copy_n(image.begin(), std::min(image.size(), bytes.size()), bytes.begin());
              });
    common::SerialEeprom& eeprom = nvm_.attachEeprom([this] { return now(); });
    eeprom.setRefusals(&refusals_);
    eeprom.setReadsRefusable(true);

    flashStore_ = &common::OpenNvmStore(ctx, "flash", knobs_.flashBytes,
                                        "a flash of " + std::to_string(knobs_.flashBytes) + " bytes");
    // The flash part works directly on the store's bytes through a span, without a copy of its
    // own. The vector must therefore not be resized while flash_ exists, and the markDirty()
    // callback is how the store learns that its content changed.
    std::vector<std::uint8_t>& bytes = flashStore_->bytes();
    common::ParallelFlashConfig flashConfig;
    flashConfig.id = std::uint16_t(knobs_.flashId);
    flash_ = std::make_unique<common::ParallelFlash>(
        std::span(bytes.data(), knobs_.flashBytes), flashConfig, [this] { return now(); },
        [this] { flashStore_->markDirty(); });
    // The EEPROM was given the same two objects, so one power cut and one set of refusals span
    // both memories.
    flash_->setPowerCut(&powerCut_);
    flash_->setRefusals(&refusals_);
    powerCut_.persistOnCut(*flashStore_);
    powerCut_.attach(ctx, "NVM");
    refusals_.attach(ctx);

    optics_.setVendor(knobs_.opticsVendor);
    wire_ = ctx.wire();
    if (wire_)
        wire_->attach(ctx.bdf(), this, wireSettings_);
    // Assigned directly instead of through updateLink(), so the first link state counts no fault
    // and raises no link-change cause. It comes after the wire is attached because
    // partnerPresent() asks the wire.
    linkUp_ = partnerPresent();
}

void SorvaModel::reset(ResetKind kind) {
    // A global reset still pending is cancelled first; otherwise its event would fire later and
    // wipe registers the host had set up since. The packet buffer and its cursors are not touched
    // by a reset.
    if (resetEvent_ && ctx_)
        ctx_->cancel(*resetEvent_);
    resetEvent_.reset();
    regs_.reset();
    // The mask is kept outside the register file because IMS and IMC both edit it, so
    // regs_.reset() does not clear it.
    interruptMask_ = 0;
    // The EEPROM is released on each kind of reset, but sees a power-on only when its supply
    // really went away, for PowerOn and SlotPower.
    if (common::SerialEeprom* part = nvm_.part()) {
        part->release();
        if (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower)
            part->powerOn();
    }
    if (flash_)
        flash_->powerOn();
    // Runs after the registers are cleared, so a link change found here leaves its cause in the
    // fresh ICR. With the mask at 0 it raises no interrupt.
    updateLink();
}

void SorvaModel::flush() {
    nvm_.flush();
    if (flashStore_)
        flashStore_->flush();
}

// ---- BAR accesses ----------------------------------------------------------------------------------------

std::uint64_t SorvaModel::withStuckBits(const Access& a, std::uint64_t value) const {
    // Just the bus reads of BAR0 and BAR1 pass through here. The stored value keeps its bits and
    // peek() still shows them, so the fault changes what the host reads and not how the controller
    // acts.
    return common::ClearStuckBits(a.offset, a.width, value, knobs_.stuckRegister, knobs_.stuckBits);
}

std::uint64_t SorvaModel::read(const Access& a) {
    // All ones is what a PCI read gives when no device answers. The test comes before any register
    // is reached, so such a read clears no cause or counter.
    if (refusals_.offBus())
        return common::Refusals::AllOnes(a.width);
    if (a.space == Space::Memory && a.bar == 0)
        return withStuckBits(a, regs_.read(a.offset, a.width));
    if (a.space == Space::Io && a.bar == 1) {
        if (a.offset < 4)
            return (ioAddress_ >> (8 * a.offset)) & widthMask(a.width);
        // The copy carries the register's real offset, so that withStuckBits() compares
        // `stuck_register` with the register and not with a position inside the 8-byte window.
        Access inner = a;
        // The mask 0x1FFFC aligns the address to a dword and keeps it inside the register space: a
        // stored 0x20013 selects 0x10, and an access at window offset 6 then reaches 0x12. The
        // stored address itself reads back unmasked.
        inner.offset = (ioAddress_ & (kRegisterSpace - 4)) + (a.offset - 4);
        return withStuckBits(inner, regs_.read(inner.offset, a.width));
    }
    if (a.space == Space::Memory && a.bar == 2 && flash_) {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < a.width; ++i)
            value |= std::uint64_t(flash_->read(std::uint32_t(a.offset) + i)) << (8 * i);
        return value;
    }
    return widthMask(a.width);
}

void SorvaModel::write(const Access& a) {
    if (refusals_.offBus())
        return;
    if (a.space == Space::Memory && a.bar == 0) {
        regs_.write(a.offset, a.width, a.value);
        return;
    }
    if (a.space == Space::Io && a.bar == 1) {
        if (a.offset < 4) {
            // Replaces just the bytes the access covers. A one-byte write of 0x02 at offset 1 has
            // the mask 0xFF00 and turns 0x0010 into 0x0210.
            const std::uint32_t mask = std::uint32_t(widthMask(a.width)) << (8 * a.offset);
            ioAddress_ = (ioAddress_ & ~mask) | (std::uint32_t(a.value << (8 * a.offset)) & mask);
            return;
        }
        regs_.write((ioAddress_ & (kRegisterSpace - 4)) + (a.offset - 4), a.width, a.value);
        return;
    }
    if (a.space == Space::Memory && a.bar == 2 && flash_) {
        // The part sees bus cycles only while the controller's flash writes are enabled.
        if (!(regs_.peek(reg::kEec) & reg::kEecFlashWriteEnable))
            return;
        // The part takes one bus cycle for each byte, lowest address first, so a 4-byte access
        // arrives as four cycles.
        for (unsigned i = 0; i < a.width; ++i)
            flash_->write(std::uint32_t(a.offset) + i, std::uint8_t(a.value >> (8 * i)));
    }
}

// ---- registers -------------------------------------------------------------------------------------------

void SorvaModel::ctrlWritten(RegisterAccess& a, std::uint32_t) {
    if (a.value & reg::kCtrlLinkReset) {
        // The link drops and trains again with whatever the partner offers.
        a.value &= ~reg::kCtrlLinkReset;
        count(reg::kStatLocalFaults, 1);
        // The drop is made here because updateLink() compares the partner with linkUp_ and would
        // see no change while the partner stays. With a partner, the link goes down and comes
        // straight back up, and both steps raise the same cause. Without one, only the fault
        // counter moves.
        if (linkUp_) {
            linkUp_ = false;
            raise(reg::kIcrLinkChange);
        }
        updateLink();
    }
    // The reset bit stays in a.value, so it reads back set until finishGlobalReset() removes it. A
    // further write of the bit while the event is pending does not restart the time.
    if ((a.value & reg::kCtrlGlobalReset) && !resetEvent_ && ctx_) {
        resetEvent_ = ctx_->schedule(now() + knobs_.globalResetNs, [this] {
            // Cleared before the work starts: the event has fired, so it must no longer be
            // cancelled, and a later write may schedule a new reset.
            resetEvent_.reset();
            finishGlobalReset();
        });
    }
    if (a.value & reg::kCtrlMacLoopback)
        transmit();
}

// Called from the event that ctrlWritten() scheduled. Unlike reset() it leaves the flash alone and
// gives the EEPROM no power-on. The statistics live in the register file and are cleared with it.
void SorvaModel::finishGlobalReset() {
    // Everything but DEVICE_CONTROL returns to its power-on value; DEVICE_CONTROL keeps what was written,
    // without the reset bit.
    const std::uint32_t ctrl = regs_.peek(reg::kCtrl) & ~reg::kCtrlGlobalReset;
    regs_.reset();
    regs_.poke(reg::kCtrl, ctrl);
    interruptMask_ = 0;
    if (common::SerialEeprom* part = nvm_.part())
        part->release();
    updateLink();
}

void SorvaModel::eepromResetWritten(RegisterAccess& a, std::uint32_t) {
    // In a write hook a.value is what the register keeps, while a.written is what the host sent.
    // Storing 0 makes the register read back clear right after the write.
    a.value = 0;
}

// Computed from the model's state on each read, so no event has to keep a stored copy up to date.
// With the link up and `pcix` set the result is 0x0002 | 0x2000 | 0x1000 = 0x3002.
std::uint32_t SorvaModel::statusRead(RegisterAccess&) {
    std::uint32_t v = linkUp_ ? reg::kStatusLinkUp : 0;
    if (knobs_.pciX)
        v |= reg::kStatusPciX | reg::kStatusBus64;
    return v;
}

// Samples the part's output line at the moment of the read, so the host sees the bit that its last
// line change produced. Without a part the bit reads 0.
std::uint32_t SorvaModel::eecRead(RegisterAccess& a) {
    std::uint32_t v = a.value & ~reg::kEecDataOut;
    if (nvm_.part() && nvm_.part()->dataOut())
        v |= reg::kEecDataOut;
    return v;
}

void SorvaModel::eecWritten(RegisterAccess& a, std::uint32_t) {
    // Flash write disable wins over enable when both are written.
    if (a.value & reg::kEecFlashWriteDisable)
        a.value &= ~(reg::kEecFlashWriteEnable | reg::kEecFlashWriteDisable);
    if (common::SerialEeprom* part = nvm_.part()) {
        // Passed on with each write, so a test that changes the knob after attach() sees the new
        // time from the next line change on.
        part->setWriteNs(nvm_.knobs().writeNs);
        // One register write is one state of the three lines; a clock pulse therefore takes two
        // writes, one with bit 0 set and one with it clear.
        part->lines(a.value & reg::kEecSelect, a.value & reg::kEecClock, a.value & reg::kEecDataIn);
    }
}

std::uint32_t SorvaModel::imsRead(RegisterAccess&) {
    return interruptMask_;
}

// Ones add causes to the mask and zeros leave it alone: a mask of 0x81 and a write of 0x04 give
// 0x85. imcWritten() is the counterpart, where ones remove causes and 0x04 brings back 0x81.
void SorvaModel::imsWritten(RegisterAccess& a, std::uint32_t) {
    interruptMask_ |= a.written;
    a.value = interruptMask_;
}

void SorvaModel::imcWritten(RegisterAccess& a, std::uint32_t) {
    interruptMask_ &= ~a.written;
    a.value = 0;
}

void SorvaModel::icsWritten(RegisterAccess& a, std::uint32_t) {
    // Bits that name no cause are dropped, so a write of 0xFFFFFFFF raises 0x2DF when
    // `ics_ignored` is 0. The rest go through raise(), under the same mask as real events.
    const std::uint32_t causes = a.written & reg::kIcrCauses & ~knobs_.icsIgnored;
    a.value = 0;
    if (causes != 0)
        raise(causes);
}

void SorvaModel::tctlWritten(RegisterAccess& a, std::uint32_t old) {
    // Just the change from disabled to enabled starts the ring: descriptors queued while the unit
    // was off go out now, and rewriting an enabled TCTL does nothing more.
    if ((a.value & reg::kUnitEnable) && !(old & reg::kUnitEnable))
        transmit();
}

void SorvaModel::tdtWritten(RegisterAccess&, std::uint32_t) {
    transmit();
}

std::uint32_t SorvaModel::xpcssRead(RegisterAccess&) {
    return linkUp_ && knobs_.lanesAligned ? reg::kXpcssLanesAligned : 0;
}

void SorvaModel::mdioWritten(RegisterAccess& a, std::uint32_t) {
    // The cycle runs inside the write that sets the start bit. A register access takes two cycles:
    // 0x4001803A puts address 0x803A into device 1, and 0x48010000 then reads from it.
    if (!(a.value & reg::kMdioStart))
        return;
    const unsigned device = reg::kMdioDevice.get(a.value);
    const unsigned phy = reg::kMdioPhy.get(a.value);
    const auto regAddress = std::uint16_t(reg::kMdioRegister.get(a.value));
    // The optics module answers at PHY address 0; nothing answers elsewhere (reads see the bus pulled up).
    switch (reg::kMdioOp.get(a.value)) {
    case reg::kMdioOpAddress:
        if (phy == 0)
            optics_.address(device, regAddress);
        break;
    case reg::kMdioOpWrite:
        // The data to write is taken from the low half of MDIO_DATA, so the host has to fill that
        // register before it writes the command.
        if (phy == 0)
            optics_.write(device, std::uint16_t(regs_.peek(reg::kMdioData)));
        break;
    case reg::kMdioOpRead: {
        const std::uint16_t value = phy == 0 ? optics_.read(device) : 0xFFFF;
        // The result goes into the high half and the low half keeps the host's write data: 0x1234
        // there and a read of 0xABCD leave 0xABCD1234.
        regs_.poke(reg::kMdioData, (regs_.peek(reg::kMdioData) & 0xFFFF) | std::uint32_t(value) << 16);
        break;
    }
    default:
        break;
    }
    // With `mdio_stuck` the cycle above has still been carried out; what is held back is its
    // completion, the clearing of the start bit and the interrupt cause.
    if (!knobs_.mdioStuck) {
        a.value &= ~reg::kMdioStart;
        raise(reg::kIcrMdioDone);
    }
}

std::uint32_t SorvaModel::fifoRead(RegisterAccess& a) {
    // Both windows share this hook and are told apart by the offset of their row. Receive data
    // fills the first 0x40000 bytes of the buffer and transmit data the last 0x8000. With a
    // transmit page of 0x1000, dword 2 of the window is offset 0x1008, which is byte 0x41008 of
    // the buffer.
    const bool rx = a.reg.offset == reg::kFifoWindowRx;
    const std::uint32_t base = rx ? 0 : kPacketBufferRxBytes;
    const std::uint32_t span = rx ? kPacketBufferRxBytes : kPacketBufferBytes - kPacketBufferRxBytes;
    const std::uint32_t page = regs_.peek(rx ? reg::kFifoPageRx : reg::kFifoPageTx) & kFifoPageMask;
    const std::uint32_t offset = page + a.index * 4;
    if (offset + 4 > span)
        return 0;
    return le32(&packetBuffer_[base + offset]);
}

// ---- link, frames, counters
// ----------------------------------------------------------------------------------

std::uint32_t SorvaModel::abilities() const {
    return k10GigFull;
}

// The wire's answer comes first, and a partner that offers no abilities counts as absent. If there
// is no wire, or it gives no answer, the `link_partner` key decides.
bool SorvaModel::partnerPresent() const {
    if (!wire_ || !ctx_)
        return knobs_.linkPartner;
    const std::optional<std::uint32_t> partner = wire_->partnerAbilities(ctx_->bdf());
    return partner ? *partner != 0 : knobs_.linkPartner;
}

// Does nothing when the state already matches, so it may be called after any event that could
// affect the link. linkUp_ is updated before the wire is told; should the wire call back into
// wireChanged(), that call finds nothing left to do.
void SorvaModel::updateLink() {
    const bool up = partnerPresent();
    if (up == linkUp_)
        return;
    if (!up)
        count(reg::kStatRemoteFaults, 1);
    linkUp_ = up;
    raise(reg::kIcrLinkChange);
    if (wire_ && ctx_)
        wire_->linkChanged(ctx_->bdf(), up);
}

void SorvaModel::wireChanged() {
    updateLink();
}

// The cause is recorded in ICR even when it is masked, and stays there until the host reads the
// register. The mask decides only whether an interrupt goes out now, at the moment the cause comes
// in.
void SorvaModel::raise(std::uint32_t cause) {
    regs_.stored(reg::kIcr) |= cause;
    if (ctx_ && (interruptMask_ & cause))
        ctx_->raiseInterrupt(0);
}

// Treats two neighbouring registers as one counter, so that a carry reaches the upper one:
// 0xFFFFFFFF in the low half plus 1 leaves 0 there and adds 1 to the high half.
void SorvaModel::count64(std::uint32_t low, std::uint64_t n) {
    const std::uint64_t value = (std::uint64_t(regs_.peek(low + 4)) << 32 | regs_.peek(low)) + n;
    regs_.poke(low, std::uint32_t(value));
    regs_.poke(low + 4, std::uint32_t(value >> 32));
}

void SorvaModel::remember(std::uint32_t base, std::uint32_t span, std::uint32_t* cursor,
                          std::span<const std::uint8_t> bytes) {
    // The packet buffer keeps the last frames that passed, as a ring of bytes.
    for (std::uint8_t b : bytes) {
        // The cursor counts from `base` and wraps at `span`, which keeps each direction in its own
        // part. For transmit, the byte after 0x47FFF goes to 0x40000. No frame boundaries are
        // recorded.
        packetBuffer_[base + *cursor] = b;
        *cursor = (*cursor + 1) % span;
    }
}

void SorvaModel::transmit() {
    // Sending, looping back or raising an interrupt can lead to another tail write while the ring
    // is being worked. inTransmit_ turns that nested call away, and nothing is lost, because the
    // loop below reads the tail again on each pass.
    if (!ctx_ || inTransmit_ || !(regs_.peek(reg::kTctl) & reg::kUnitEnable))
        return;
    inTransmit_ = true;
    const std::uint64_t base = std::uint64_t(regs_.peek(reg::kTdbah)) << 32 | regs_.peek(reg::kTdbal);
    // A ring length of 0x1000 bytes gives 256 descriptors. A length of 0 skips the loop, which
    // also keeps the modulo operations from dividing by zero.
    const std::uint32_t count = regs_.peek(reg::kTdlen) / kDescriptorBytes;
    bool moved = false;
    while (count != 0) {
        std::uint32_t head = regs_.peek(reg::kTdh) % count;
        const std::uint32_t tail = regs_.peek(reg::kTdt) % count;
        // Equal indices mean an empty ring, so the host can queue at most count - 1 descriptors at
        // a time.
        if (head == tail)
            break;
        const std::uint64_t at = base + std::uint64_t(head) * kDescriptorBytes;
        std::uint8_t d[kDescriptorBytes] = {};
        // On a failed read the head stays where it is, so the same descriptor is tried again at
        // the next trigger.
        if (!ctx_->dmaRead(at, d, sizeof(d)))
            break;
        // Layout of the descriptor: buffer address in dwords 0 and 1, the command with the length
        // in its low 16 bits in dword 2, and the status in dword 3.
        const std::uint64_t buffer = std::uint64_t(le32(d + 4)) << 32 | le32(d);
        const std::uint32_t command = le32(d + 8);
        const std::uint32_t length = command & 0xFFFF;
        std::vector<std::uint8_t> frame;
        if ((command & kTxDescriptorType) != 0 && length != 0) {
            frame.resize(length);
            if (!ctx_->dmaRead(buffer, frame.data(), frame.size()))
                frame.clear();
        }
        // Writes back the status dword alone, with the host's other bits in it kept. The
        // descriptor is marked done even if it carried no data or its buffer could not be read, so
        // the ring moves on.
        const std::uint32_t status = le32(d + 12) | kDescriptorDone;
        const std::uint8_t done[4] = {std::uint8_t(status), std::uint8_t(status >> 8),
                                      std::uint8_t(status >> 16), std::uint8_t(status >> 24)};
        (void)ctx_->dmaWrite(at + 12, done, sizeof(done));
        head = (head + 1) % count;
        regs_.poke(reg::kTdh, head);
        moved = true;
        if (!frame.empty()) {
            count64(reg::kStatTxFrames, 1);
            count64(reg::kStatTxGoodFrames, 1);
            count64(reg::kStatTxOctets, frame.size());
            remember(kPacketBufferRxBytes, kPacketBufferBytes - kPacketBufferRxBytes, &txFifoCursor_, frame);
            // Loopback takes the place of the wire. The frame goes to deliver() as it is, without
            // a check sequence, whereas one for the wire gets it appended. With the link down the
            // frame was already counted and its descriptor completed, but it goes nowhere.
            if (regs_.peek(reg::kCtrl) & reg::kCtrlMacLoopback) {
                if (!knobs_.macLoopbackBroken)
                    deliver(frame);
            } else if (wire_ && linkUp_) {
                wire_->send(ctx_->bdf(), WithFcs(frame));
            }
        }
        raise(reg::kIcrTxDone);
    }
    // `moved` keeps a tail write that queued nothing from reporting an emptied ring. The index
    // comparison rules out a loop that stopped early on a failed descriptor read.
    if (moved && count != 0 && regs_.peek(reg::kTdh) % count == regs_.peek(reg::kTdt) % count)
        raise(reg::kIcrTxQueueEmpty);
    inTransmit_ = false;
}

void SorvaModel::frameArrived(std::span<const std::uint8_t> frame) {
    // The MAC strips the check sequence; the loopback path of DEVICE_CONTROL bit 5 shuts the wire out.
    if (frame.size() <= kFcsBytes || (regs_.peek(reg::kCtrl) & reg::kCtrlMacLoopback))
        return;
    // A bad frame uses no descriptor; it is counted and reported, and only while the receiver is
    // enabled. Good frames meet the same enable test in deliver().
    if (!FcsGood(frame)) {
        if (regs_.peek(reg::kRctl) & reg::kUnitEnable) {
            count64(reg::kStatRxFrames, 1);
            count(reg::kStatCrcErrors, 1);
            raise(reg::kIcrRxBadFrame);
        }
        return;
    }
    // The last four bytes are the check sequence, so 64 bytes from the wire reach the host as 60.
    deliver(std::vector<std::uint8_t>(frame.begin(), frame.end() - kFcsBytes));
}

// Takes frames without their check sequence, from frameArrived() or from transmit() in loopback.
// Each one uses a single descriptor.
void SorvaModel::deliver(const std::vector<std::uint8_t>& frame) {
    if (!ctx_ || !(regs_.peek(reg::kRctl) & reg::kUnitEnable))
        return;
    const std::uint64_t base = std::uint64_t(regs_.peek(reg::kRdbah)) << 32 | regs_.peek(reg::kRdbal);
    const std::uint32_t count = regs_.peek(reg::kRdlen) / kDescriptorBytes;
    const std::uint32_t head = count != 0 ? regs_.peek(reg::kRdh) % count : 0;
    if (count == 0 || head == regs_.peek(reg::kRdt) % count) {
        // No descriptor the host has given back: the frame is missed.
        ++framesDropped_;
        // `this->` is needed because the local `count`, the ring size, hides the member function
        // of that name.
        this->count(reg::kStatRxMissed, 1);
        raise(reg::kIcrRxOverrun);
        return;
    }
    const std::uint64_t at = base + std::uint64_t(head) * kDescriptorBytes;
    std::uint8_t d[kDescriptorBytes] = {};
    if (!ctx_->dmaRead(at, d, sizeof(d)))
        return;
    const std::uint64_t buffer = std::uint64_t(le32(d + 4)) << 32 | le32(d);
    // A looped-back frame can be as long as its 16-bit length field allows, up to 65535 bytes. It
    // is cut to 0x4000 here so that it does not run past the host's buffer.
    const auto length = std::uint32_t(std::min<std::size_t>(frame.size(), kMaxFrameBytes));
    (void)ctx_->dmaWrite(buffer, frame.data(), length);
    const std::uint32_t status = kDescriptorDone | kRxEndOfPacket;
    // Covers the last 8 bytes of the descriptor, length and status. It is written after the frame
    // data, so a host that polls the done bit finds the data in place. A 60-byte frame gives 3C 00
    // 00 00 03 00 00 00.
    const std::uint8_t tail[8] = {std::uint8_t(length),
                                  std::uint8_t(length >> 8),
                                  0,
                                  0,
                                  std::uint8_t(status),
                                  std::uint8_t(status >> 8),
                                  std::uint8_t(status >> 16),
                                  std::uint8_t(status >> 24)};
    (void)ctx_->dmaWrite(at + 8, tail, sizeof(tail));
    const std::uint32_t next = (head + 1) % count;
    // The head moves before the causes are raised, so an interrupt handler that reads RX_HEAD
    // already sees this frame counted.
    regs_.poke(reg::kRdh, next);
    count64(reg::kStatRxFrames, 1);
    count64(reg::kStatRxGoodFrames, 1);
    count64(reg::kStatRxOctets, length);
    remember(0, kPacketBufferRxBytes, &rxFifoCursor_, std::span(frame.data(), length));
    raise(reg::kIcrRxDone);
    // Adding `count` keeps the unsigned difference from going below zero. In a ring of 8 with the
    // tail at 2 and the next head at 6, (2 + 8 - 6) % 8 = 4 descriptors are free, which is half
    // the ring and raises the threshold cause.
    const std::uint32_t free = (regs_.peek(reg::kRdt) % count + count - next) % count;
    if (free <= count / 2)
        raise(reg::kIcrRxThreshold);
}

namespace {
std::unique_ptr<DeviceModel> MakeSorva() {
    return std::make_unique<SorvaModel>();
}
} // namespace

// Has to be called before a model can be made under the name "sorva"; nothing here registers
// itself at program start.
void RegisterSorvaModels() {
    registerModel("sorva", &MakeSorva);
}

} // namespace hwasim::sorva
