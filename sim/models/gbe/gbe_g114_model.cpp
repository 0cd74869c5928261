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
constexpr std::uint16_t kNvmSum = 0xBABA;
constexpr std::size_t kG114ChecksumWord = 0x3F;

constexpr Setting<G114Knobs> kG114Settings[] = {
    {.key = "eeprom_words",
     .store = Into<&G114Knobs::words>,
     .def = 256,
     .min = 64,
     .max = 16384,
     .expected = "expected a power of two from 64 to 16384",
     .check = PowerOfTwo<G114Knobs>,
     .help = "SPI EEPROM size in words (8-bit addresses up to 256 words, else 16-bit)"},
    {.key = "eerd_us", .store = Into<&G114Knobs::eerdNs>, .def = 2, .min = 0, .scale = 1000, .help = "EERD read time"},
    {.key = "write_us",
     .store = Into<&G114Knobs::writeNs>,
     .def = 2000,
     .min = 0,
     .scale = 1000,
     .help = "EEPROM program cycle time"},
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
     .help = "the port's configuration-done bit in 0x1010 (bit 18 on function 0, 19 on function 1) reads set"},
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
    static constexpr Register<M> kRows[] = {
        {.name = "EEC", .offset = reg::kEec, .readOnly = ~kEecWritable, .onRead = &M::eecRead,
         .onWrite = &M::eecWritten},
        {.name = "EERD", .offset = reg::kEerd, .readOnly = ~0u, .onRead = &M::eerdRead, .onWrite = &M::eerdWritten},
        {.name = "EEMNGCTL", .offset = kMngEepromCtrl, .readOnly = ~0u, .onRead = &M::mngCfgRead},
        {.name = "SW_FW_SYNC", .offset = kSwFwSync, .readOnly = 0xFFFF0000u, .onRead = &M::swfwRead},
    };
    return kRows;
}

GbeG114Model::GbeG114Model() {
    regs_.add(*this, registerRows());
}

void GbeG114Model::describe(FunctionSpec& spec, ModelParams& params) {
    chipCauses_ = causes::kLegacy; // interrupt causes (gbe_msix.h)
    describeMac(spec, params, false, kEepromDefaultMac, "qnv");
    regMask_.select(GbeRegMask::Layout::Classic); // register widths (gbe_regmask.h)
    ApplySettings(params, kG114Settings, g114_);
    spec.device = serdes_.knobs().media == SerdesMedia::Serdes ? kDeviceSerdes : kDeviceCopper;
}

std::vector<SettingsDoc> GbeG114Model::settingTables() const {
    std::vector<SettingsDoc> tables = GbeMacModel::settingTables();
    tables.push_back(DocumentSettings("gbe-g114", kG114Settings));
    return tables;
}

unsigned GbeG114Model::port() const {
    return ctx_ ? (ctx_->bdf().function & 1u) : 0u;
}

// ---- NVM ------------------------------------------------------------------------------------------------

void GbeG114Model::attachNvm() {
    const std::size_t words = g114_.words;
    store_ = &ctx_->store("nvm", words * 2, 0xFF);
    if (store_->createdFromDefault()) {
        std::uint8_t* bytes = store_->data();
        std::fill(bytes, bytes + words * 2, 0xFF);
        for (std::size_t i = 0; i < kG114ChecksumWord; ++i)
            PutWordAt(bytes, i, 0);
        const MacAddress& mac = knobs_.mac;
        for (unsigned i = 0; i < 3; ++i)
            PutWordAt(bytes, i, std::uint16_t(mac[2 * i] | mac[2 * i + 1] << 8));
        // The NVM signature: word 0x12 bits 15:14 = 01b.
        PutWordAt(bytes, 0x12, 0x4000);
        std::uint16_t sum = 0;
        for (std::size_t i = 0; i < kG114ChecksumWord; ++i)
            sum = std::uint16_t(sum + WordAt(bytes, i));
        PutWordAt(bytes, kG114ChecksumWord, std::uint16_t(kNvmSum - sum));
        persist();
    }
    if (store_->size() != words * 2)
        ctx_->log("nvm: image of %lu bytes for an EEPROM of %lu words; the part uses the first %lu bytes",
                  static_cast<unsigned long>(store_->size()), static_cast<unsigned long>(words),
                  static_cast<unsigned long>(words * 2));
    writeBack_.loaded(*store_);
    const unsigned addressBits = words > 256 ? 16 : 8;
    const unsigned pageBytes = addressBits == 8 ? 8 : 32;
    part_ = std::make_unique<SpiEeprom>(
        store_->data(), words * 2, addressBits, pageBytes, g114_.writeNs, [this] { return now(); },
        [this] { persist(); });
    part_->powerOn();
}

void GbeG114Model::persist() {
    writeBack_.programmed(*store_, ctx_);
}

void GbeG114Model::flush() {
    writeBack_.flush(store_, ctx_);
}

std::uint16_t GbeG114Model::word(std::size_t index) const {
    if (!store_ || index >= g114_.words)
        return 0xFFFF;
    return WordAt(store_->data(), index);
}

void GbeG114Model::setWord(std::size_t index, std::uint16_t value) {
    if (store_ && index < g114_.words) {
        PutWordAt(store_->data(), index, value);
        persist();
    }
}

bool GbeG114Model::nvmStationAddress(MacAddress* mac) {
    *mac = MacFromWords(word(0), word(1), word(2));
    return true;
}

void GbeG114Model::registersReset(ResetKind kind) {
    if (part_) {
        part_->release();
        if (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower)
            part_->powerOn();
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
    resetClaims_.push_back(stored(kSwFwSync) & 0xFFFF);
}

bool GbeG114Model::linesConnected() const {
    return (peek(reg::kEec) & kEecRequest) != 0;
}

void GbeG114Model::driveLines() {
    const bool connected = linesConnected();
    const std::uint32_t eec = stored(reg::kEec);
    part_->setWriteNs(g114_.writeNs);
    if (connected)
        part_->lines(eec & kEecSelect, eec & kEecClock, eec & kEecDataIn);
    else if (connected_)
        part_->release();
    connected_ = connected;
}

std::uint32_t GbeG114Model::eecRead(RegisterAccess& a) {
    std::uint32_t v = (a.value & kEecWritable) | kEecPresent;
    if (knobs_.autoReadDone && !reloading())
        v |= reg::kEecAutoReadDone;
    if (g114_.words > 256)
        v |= kEecWide;
    v |= kEecSize.of(EecSizeField(g114_.words));
    const bool connected = linesConnected();
    if (connected)
        v |= kEecGrant;
    if (connected && connected_ && part_->dataOut())
        v |= kEecDataOut;
    return v;
}

void GbeG114Model::eecWritten(RegisterAccess&, std::uint32_t) {
    driveLines();
}

std::uint32_t GbeG114Model::eerdRead(RegisterAccess&) {
    return eerd_.readValue(now(), [this](std::uint32_t address) { return word(address); });
}

void GbeG114Model::eerdWritten(RegisterAccess& a, std::uint32_t) {
    eerd_.startRead(a.written, now(), g114_.eerdNs);
}

// ---- configuration done, SW_FW_SYNC ---------------------------------------------------------------------

std::uint32_t GbeG114Model::mngCfgRead(RegisterAccess&) {
    return g114_.cfgDone ? kCfgDonePort0 << port() : 0;
}

std::uint32_t GbeG114Model::swfwRead(RegisterAccess& a) {
    return (a.value & 0xFFFF) | (g114_.fwSync & kSwFwResources) << 16;
}

} // namespace hwasim::gbe
