/*
 * Models a controller function whose NVM is an SPI EEPROM kept in an image file. The register
 * table adds four rows to the MAC's register file, and the handlers named there build most read
 * values on demand from the stored bits, the knobs and the part's state. Software reaches the
 * EEPROM through the EEC lines, which drive the part bit by bit, or through EERD, which runs a
 * timed word read. Both paths need attachNvm to have opened the image first. A reset lets go of
 * the part's lines and drops any EERD read in progress.
 */
#include "gbe/gbe_g114_model.h"

#include <algorithm>
#include <string>

namespace hwasim::gbe {

namespace {

constexpr std::uint32_t kEecClock = 1u << 0;
constexpr std::uint32_t kEecSelect = 1u << 1;
constexpr std::uint32_t kEecDataIn = 1u << 2;
constexpr std::uint32_t kEecDataOut = 1u << 3;
constexpr std::uint32_t kEecRequest = 1u << 6;
constexpr std::uint32_t kEecGrant = 1u << 7;
constexpr std::uint32_t kEecPresent = 1u << 8;
constexpr std::uint32_t kEecWide = 1u << 10;
constexpr Field kEecSize{11, 4};
// Bits 0-2 and 6, 0x47: the only EEC bits software can store. eecRead computes the rest at each
// read.
constexpr std::uint32_t kEecWritable = kEecClock | kEecSelect | kEecDataIn | kEecRequest;

constexpr std::uint32_t kMngEepromCtrl = 0x1010;
constexpr std::uint32_t kCfgDonePort0 = 1u << 18;
constexpr std::uint32_t kSwFwSync = 0x5B5C;
constexpr std::uint32_t kSwFwResources = 0xF; // NVM, PHY 0, PHY 1, MAC CSR
constexpr unsigned kDvlkReg31 = 31;

// The copper ports' device id and the internal-SerDes port's (`media = "serdes"`).
constexpr std::uint16_t kDeviceCopper = 0xC914;
constexpr std::uint16_t kDeviceSerdes = 0x1098;

// NVM image of a new board: the station address in words 0-2, words 3-0x3E zero, word 0x3F the checksum.
constexpr std::size_t kG114ChecksumWord = 0x3F;

// The SPI EEPROM's keys (`eeprom_words`, `eerd_us`, `write_us`, common/nvm_backing.h).
constexpr common::NvmProfile kG114Nvm{.defaultWords = 256,
                                      .maxWords = 16384,
                                      .wordsHelp =
                                          "SPI EEPROM size in words (8-bit addresses up to 256 words, "
                                          "else 16-bit)",
                                      .writeHelp = "EEPROM program cycle time"};

constexpr Setting<G114Knobs> kG114Settings[] = {
    {.key = "fw_sync",
     .store = Into<&G114Knobs::fwSync>,
     .def = 0,
     .min = 0,
     .max = 0xF,
     .hex = true,
     .help = "resources the firmware holds: SW_FW_SYNC bits 19:16 (bit 0 NVM, 1 PHY 0, 2 PHY 1, 3 MAC CSR)"},
    {.key = "cfg_done",
     .type = SettingType::Boolean,
     .store = Into<&G114Knobs::cfgDone>,
     .def = true,
     .help =
         "the port's configuration-done bit in 0x1010 (bit 18 on function 0, 19 on function 1) reads set"},
    {.key = "dvlk_31",
     .store = Into<&G114Knobs::dvlk31>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "Duvlink register 31 after a reset (bits 3:2 = 01b: the PHY's page select needs no read-back)"},
};

} // namespace

std::span<const Register<GbeG114Model>> GbeG114Model::registerRows() {
    using M = GbeG114Model;
    // EERD stores nothing software writes, so its write handler works from the raw written value.
    // In SW_FW_SYNC only the low half is stored; the high half is the firmware's and comes from a
    // knob.
    static constexpr Register<M> kRows[] = {
        {.name = "EEC",
         .offset = reg::kEec,
         .readOnly = ~kEecWritable,
         .onRead = &M::eecRead,
         .onWrite = &M::eecWritten},
        {.name = "EERD",
         .offset = reg::kEerd,
         .readOnly = ~0u,
         .onRead = &M::eerdRead,
         .onWrite = &M::eerdWritten},
        {.name = "EEMNGCTL", .offset = kMngEepromCtrl, .readOnly = ~0u, .onRead = &M::mngCfgRead},
        {.name = "SW_FW_SYNC", .offset = kSwFwSync, .readOnly = 0xFFFF0000u, .onRead = &M::swfwRead},
    };
    // The span does not own the rows, so the table has to be static to outlive the call.
    return kRows;
}

GbeG114Model::GbeG114Model() {
    regs_.add(*this, registerRows());
}

void GbeG114Model::describe(FunctionSpec& spec, ModelParams& params) {
    chipCauses_ = causes::kLegacy; // interrupt causes (gbe_msix.h)
    describeMac(spec, params, false, kEepromDefaultMac, "qnv");
    overlay_.widths = ClassicWidths();
    // The profile carries the default and largest word counts, so it has to be in place before the
    // settings are applied.
    nvm_.knobs().profile = kG114Nvm;
    nvm_.applySettings(params);
    ApplySettings(params, kG114Settings, g114_);
    spec.device = serdes_.knobs().media == SerdesMedia::Serdes ? kDeviceSerdes : kDeviceCopper;
}

std::vector<SettingsDoc> GbeG114Model::settingTables() const {
    std::vector<SettingsDoc> tables = GbeMacModel::settingTables();
    tables.push_back(DocumentSettings("gbe-g114", kG114Settings));
    // `tables.back()` is the gbe-g114 table just added, so the EEPROM keys are documented within
    // it, after the base class's tables.
    common::NvmBacking::InsertRows(tables.back(), "", common::NvmBacking::Document(kG114Nvm));
    return tables;
}

unsigned GbeG114Model::port() const {
    // Even functions are port 0 and odd ones port 1. Before the model has a context it counts as
    // port 0.
    return ctx_ ? (ctx_->bdf().function & 1u) : 0u;
}

// ---- NVM ------------------------------------------------------------------------------------------------

void GbeG114Model::attachNvm() {
    const std::size_t words = nvm_.knobs().words;
    nvm_.setPowerCut(powerCut_);
    nvm_.setRefusals(refusals_);
    // The image is sized in bytes, two per word: 256 words make 512 bytes.
    nvm_.open(*ctx_, words * 2, "an EEPROM of " + std::to_string(words) + " words",
              [this](std::span<std::uint8_t> image) {
                  // Fills in a new board's image. It writes up to word 0x3F, so the image needs at
                  // least 64 words; words above that are left as they were handed in.
                  std::uint8_t* bytes = image.data();
                  for (std::size_t i = 0; i < kG114ChecksumWord; ++i)
                      PutWordAt(bytes, i, 0);
                  const MacAddress& mac = knobs_.mac;
                  // The earlier address byte goes in the low half of each word: an address
                  // starting 02:1A gives word 0 = 0x1A02.
                  for (unsigned i = 0; i < 3; ++i)
                      PutWordAt(bytes, i, std::uint16_t(mac[2 * i] | mac[2 * i + 1] << 8));
                  // The NVM signature: word 0x12 bits 15:14 = 01b.
                  PutWordAt(bytes, 0x12, 0x4000);
                  // Has to come last, because the checksum depends on the words written above.
                  common::SetImageChecksumWord(image, kG114ChecksumWord);
              });
    nvm_.attachEeprom([this] { return now(); });
}

void GbeG114Model::flush() {
    nvm_.flush();
}

bool GbeG114Model::nvmStationAddress(MacAddress* mac) {
    *mac = MacFromWords(word(0), word(1), word(2));
    return true;
}

void GbeG114Model::registersReset(ResetKind kind) {
    // Every reset releases the lines, but only a real loss of power restarts the part itself, so
    // an ordinary device reset does not power-cycle the EEPROM.
    if (common::SerialEeprom* part = nvm_.part()) {
        part->release();
        if (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower)
            part->powerOn();
    }
    connected_ = false;
    eerd_ = NvmWordCycle{};
    duvlinkAtReset();
}

// The Duvlink registers cleared with the MAC: far-end loopback is on again (register 9 bit 9 clear), and
// register 31 shows what the part needs of the PHY page select.
void GbeG114Model::duvlinkAtReset() {
    ports_.setDuvlinkRegister(kDvlkReg31, std::uint16_t(g114_.dvlk31));
}

void GbeG114Model::attach(FunctionContext& ctx) {
    GbeMacModel::attach(ctx);
    // The ports clear their registers as they attach, after the power-on.
    duvlinkAtReset();
}

void GbeG114Model::deviceResetWritten(std::uint32_t) {
    // Records which SW_FW_SYNC bits software held at each device reset, one entry per reset. The
    // firmware's half is left out.
    resetClaims_.push_back(stored(kSwFwSync) & 0xFFFF);
}

bool GbeG114Model::linesConnected() const {
    return (peek(reg::kEec) & kEecRequest) != 0;
}

// Passes the stored EEC lines to the part while the request bit is set. `connected_` still holds
// the state from the previous write here, so the part is released once, when the request drops,
// and not again on later writes without it.
void GbeG114Model::driveLines() {
    const bool connected = linesConnected();
    const std::uint32_t eec = stored(reg::kEec);
    common::SerialEeprom& part = *nvm_.part();
    // Set on each EEC write, so a changed `write_us` knob takes effect without attaching again.
    part.setWriteNs(nvm_.knobs().writeNs);
    if (connected)
        part.lines(eec & kEecSelect, eec & kEecClock, eec & kEecDataIn);
    else if (connected_)
        part.release();
    connected_ = connected;
}

std::uint32_t GbeG114Model::eecRead(RegisterAccess& a) {
    std::uint32_t v = (a.value & kEecWritable) | kEecPresent;
    if (knobs_.autoReadDone && !reloading())
        v |= reg::kEecAutoReadDone;
    // 256 words still fit 8-bit addresses; a 512-word part sets the bit.
    if (words() > 256)
        v |= kEecWide;
    v |= kEecSize.of(EecSizeField(words()));
    // The grant follows the request bit at once, with no arbitration delay.
    const bool connected = linesConnected();
    if (connected)
        v |= kEecGrant;
    // `connected_` is cleared by a reset and set only by driveLines, so data out stays 0 until an
    // EEC write has really connected the part.
    if (connected && connected_ && nvm_.part()->dataOut())
        v |= kEecDataOut;
    return v;
}

void GbeG114Model::eecWritten(RegisterAccess&, std::uint32_t) {
    driveLines();
}

std::uint32_t GbeG114Model::eerdRead(RegisterAccess&) {
    // The word is looked up when EERD is read, not when the read was started.
    return eerd_.readValue(now(), [this](std::uint32_t address) { return word(address); });
}

void GbeG114Model::eerdWritten(RegisterAccess& a, std::uint32_t) {
    // Only a write that starts a read goes on to wordCycleGoes. It gets the address of the
    // completion time, so it can change when the read finishes; its result is not used.
    if (eerd_.startRead(a.written, now(), nvm_.knobs().eerdNs))
        (void)wordCycleGoes(common::Transaction::NvmRead, eerd_.address, &eerd_.doneAt);
}

// ---- configuration done, SW_FW_SYNC ---------------------------------------------------------------------

std::uint32_t GbeG114Model::mngCfgRead(RegisterAccess&) {
    // Each function sees only its own port's bit: 0x40000 on function 0, 0x80000 on function 1.
    return g114_.cfgDone ? kCfgDonePort0 << port() : 0;
}

std::uint32_t GbeG114Model::swfwRead(RegisterAccess& a) {
    // The mask keeps the firmware's claims within bits 19:16: `fw_sync` 0x2 with software holding
    // 0x0001 reads 0x00020001.
    return (a.value & 0xFFFF) | (g114_.fwSync & kSwFwResources) << 16;
}

} // namespace hwasim::gbe
