// "gbe-g109": the g109-g113 controllers with an SPI EEPROM or an on-chip flash behind the EEPROM registers.
#include "gbe/gbe_g109_model.h"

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
constexpr std::uint32_t kEecFlashPresent = 3u << 15;
constexpr std::uint32_t kEecFlashUpdate = 1u << 19;
constexpr std::uint32_t kEecBit20 = 1u << 20;
// Bits software can change: the lines, bits 5:4, the request, and bits 20 up.
constexpr std::uint32_t kEecWritable = 0xFFF00077;


constexpr std::uint32_t kCfgDoneReg = 0x1010;
constexpr std::uint32_t kCfgDone = 1u << 18;
constexpr std::uint32_t kFlop = 0x103C;
constexpr std::uint32_t kSwsm2 = 0x5B58;
constexpr std::uint8_t kPowerCycleGroup = 1;

// The DHCP cookie in the host-interface RAM: its VLAN id at bytes 6-7, its checksum at byte 15.
constexpr unsigned kCookieVlan = GbeMng::kCookieOffset + 6;
constexpr unsigned kCookieChecksum = GbeMng::kCookieOffset + 15;

constexpr std::uint32_t kG111PhyId = 0x01410CC0;
constexpr std::uint16_t kDeviceIds[] = {0xC908, 0xC911, 0xC912, 0xC913, 0x10DA};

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
         return v.integer == 1 && k.chip < G109Chip::G111 ? "the g109 and g110 have no flash" : "";
     },
     .help = "an SPI EEPROM, or (g111 to g113) the on-chip flash with its 2048-word shadow RAM"},
    {.key = "eeprom_words",
     .store = Into<&G109Knobs::words>,
     .def = 1024,
     .min = 64,
     .max = 16384,
     .expected = "expected a power of two from 64 to 16384",
     .check = PowerOfTwo<G109Knobs>,
     .help = "SPI EEPROM size in words (8-bit addresses up to 256 words, else 16-bit)"},
    {.key = "flash_kb",
     .store = Into<&G109Knobs::flashKb>,
     .def = 64,
     .min = 8,
     .max = 8192,
     .expected = "expected a power of two from 8 to 8192",
     .check = PowerOfTwo<G109Knobs>,
     .help = "size of the flash part in KiB; the NVM is its first 4 KiB"},
    {.key = "eerd_us",
     .store = Into<&G109Knobs::eerdNs>,
     .def = 2,
     .min = 0,
     .scale = 1000,
     .help = "EERD read time"},
    {.key = "write_us",
     .store = Into<&G109Knobs::writeNs>,
     .def = 2000,
     .min = 0,
     .scale = 1000,
     .help =
         "EEPROM program cycle time (bit-banged bursts and EEWR); EEWR into the shadow RAM takes `eerd_us`"},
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
     .help = "firmware keeps the EEPROM: the grant (EEC bit 7) never comes"},
    {.key = "cfg_done",
     .type = SettingType::Boolean,
     .store = Into<&G109Knobs::cfgDone>,
     .def = true,
     .help = "0x1010 bit 18 (manageability configuration done) reads set"},
    {.key = "flop",
     .store = Into<&G109Knobs::flop>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "FLOP 0x103C at power-on (bits 7:0 device erase, 15:8 sector erase opcode)"},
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
        {.name = "FLOP", .offset = kFlop, .resetFrom = &M::flopAtReset},
        // Bit 1 marks the SMBI clean-up; only a power cycle clears it.
        {.name = "SWSM2", .offset = kSwsm2, .group = kPowerCycleGroup},
    };
    return kRows;
}

GbeG109Model::GbeG109Model() {
    regs_.add(*this, registerRows());
    serdes_.setRxcwInput([this] { return rxcwInput(); });
}

void GbeG109Model::describe(FunctionSpec& spec, ModelParams& params) {
    ApplySettings(params, kG109Settings, g109_);
    // The PHY each chip carries on its copper ports: the qep on the g109/g110 (which the driver does not
    // ask for its id), an M88 reporting 0x01410CC0 on the g111, the QOX (revision 1) on the g112/g113.
    const bool g112Class = g109_.chip >= G109Chip::G112;
    const char* phy = g109_.chip <= G109Chip::G110 ? "qep2" : (g112Class ? "qox" : "m88");
    const bool ownPhy = !params.has("phy");
    if (g109_.chip == G109Chip::G111 && ownPhy)
        phyKnobs_.id = kG111PhyId;
    describeMac(spec, params, false, kEepromDefaultMac, phy);
    if (g112Class && ownPhy && !params.has("phy_revision"))
        phyKnobs_.revision = 1;
    spec.device = kDeviceIds[static_cast<unsigned>(g109_.chip)];
    // The g112 and g113 keep an IEEE 1588 clock of 16 ns ticks.
    if (g112Class)
        dma_.tsync().profile() = TsyncProfile{.clock = TsyncClock::Increment};
}

std::vector<SettingsDoc> GbeG109Model::settingTables() const {
    std::vector<SettingsDoc> tables = GbeMacModel::settingTables();
    tables.push_back(DocumentSettings("gbe-g109", kG109Settings));
    return tables;
}

// ---- NVM ----------------------------------------------------------------------------------------------

std::size_t GbeG109Model::words() const {
    return flashPart() ? kShadowWords : g109_.words;
}

void GbeG109Model::attachNvm() {
    const std::size_t bytes = flashPart() ? g109_.flashKb * 1024 : g109_.words * 2;
    store_ = &ctx_->store("nvm", bytes, 0xFF);
    if (store_->createdFromDefault()) {
        std::fill(store_->data(), store_->data() + bytes, std::uint8_t{0xFF});
        EepromImageSpec spec;
        spec.size = words();
        spec.mac = knobs_.mac;
        const std::vector<std::uint8_t> image = BuildEepromImage(spec);
        std::copy(image.begin(), image.end(), store_->data());
        store_->markDirty();
        std::string error;
        if (!store_->commit(&error))
            ctx_->log("nvm: %s", error.c_str());
    }
    if (store_->size() != bytes)
        ctx_->log("nvm: image of %lu bytes for an NVM of %lu bytes; the part uses the first %lu bytes",
                  static_cast<unsigned long>(store_->size()), static_cast<unsigned long>(bytes),
                  static_cast<unsigned long>(bytes));
    writeBack_.loaded(*store_);
    if (flashPart()) {
        loadShadow();
        return;
    }
    const unsigned addressBits = g109_.words > 256 ? 16 : 8;
    const unsigned pageBytes = addressBits == 8 ? 8 : 32;
    part_ = std::make_unique<SpiEeprom>(
        store_->data(), g109_.words * 2, addressBits, pageBytes, g109_.writeNs, [this] { return now(); },
        [this] { persist(); });
    part_->powerOn();
}

void GbeG109Model::loadShadow() {
    shadow_.assign(kShadowWords, 0xFFFF);
    for (std::size_t i = 0; i < kShadowWords && 2 * i + 1 < store_->size(); ++i)
        shadow_[i] = WordAt(store_->data(), i);
}

void GbeG109Model::persist() {
    writeBack_.programmed(*store_, ctx_);
}

void GbeG109Model::flush() {
    writeBack_.flush(store_, ctx_);
}

std::uint16_t GbeG109Model::word(std::size_t index) const {
    if (flashPart())
        return index < shadow_.size() ? shadow_[index] : 0xFFFF;
    return flashWord(index);
}

std::uint16_t GbeG109Model::flashWord(std::size_t index) const {
    if (!store_ || 2 * index + 1 >= store_->size())
        return 0xFFFF;
    return WordAt(store_->data(), index);
}

void GbeG109Model::setWord(std::size_t index, std::uint16_t value) {
    if (flashPart()) {
        if (index < shadow_.size())
            shadow_[index] = value;
        return;
    }
    if (store_ && index < g109_.words) {
        PutWordAt(store_->data(), index, value);
        persist();
    }
}

bool GbeG109Model::nvmStationAddress(MacAddress* mac) {
    *mac = MacFromWords(word(0), word(1), word(2));
    return true;
}

void GbeG109Model::registersReset(ResetKind kind) {
    const bool powerCycle = kind == ResetKind::PowerOn || kind == ResetKind::SlotPower;
    if (part_) {
        part_->release();
        if (powerCycle)
            part_->powerOn();
    }
    if (powerCycle) {
        regs_.reset(kPowerCycleGroup);
        if (store_ && flashPart())
            loadShadow();
    }
    connected_ = false;
    eerd_ = NvmWordCycle{};
    eewr_ = NvmWordCycle{};
    commitRunning_ = false;
    rxcwScript_.clear();
    writeCookieVlan();
}

void GbeG109Model::reloadDone() {
    if (flashPart())
        loadShadow();
}

void GbeG109Model::writeCookieVlan() {
    if (g109_.mngVlan == 0 || mng_.knobs().dhcpCookie < 0)
        return;
    mng_.setRamByte(kCookieVlan, std::uint8_t(g109_.mngVlan));
    mng_.setRamByte(kCookieVlan + 1, std::uint8_t(g109_.mngVlan >> 8));
    std::uint8_t sum = 0;
    for (unsigned i = 0; i < 15; ++i)
        sum = std::uint8_t(sum + mng_.ramByte(GbeMng::kCookieOffset + i));
    mng_.setRamByte(kCookieChecksum, std::uint8_t(0 - sum));
}

// ---- EEC, EERD, EEWR and the flash commit --------------------------------------------------------------

std::uint32_t GbeG109Model::eecAtReset(unsigned) const {
    return flashPart() ? kEecBit20 : 0;
}

bool GbeG109Model::linesConnected() const {
    return part_ && (peek(reg::kEec) & kEecRequest) && !g109_.grantWithheld;
}

void GbeG109Model::driveLines() {
    if (!part_)
        return;
    const bool connected = linesConnected();
    const std::uint32_t eec = stored(reg::kEec);
    part_->setWriteNs(g109_.writeNs);
    if (connected)
        part_->lines(eec & kEecSelect, eec & kEecClock, eec & kEecDataIn);
    else if (connected_)
        part_->release();
    connected_ = connected;
}

bool GbeG109Model::committing() const {
    return commitRunning_ && (g109_.commitStuck || now() < commitDoneAt_);
}

std::uint32_t GbeG109Model::eecRead(RegisterAccess& a) {
    std::uint32_t v = (a.value & kEecWritable) | kEecPresent;
    if (knobs_.autoReadDone && !reloading())
        v |= reg::kEecAutoReadDone;
    if (flashPart()) {
        v |= kEecFlashPresent | kEecWide | kEecSize.of(Log2Of(kShadowWords) - 6);
        if (committing())
            v |= kEecFlashUpdate;
        return v;
    }
    if (g109_.words > 256)
        v |= kEecWide;
    v |= kEecSize.of(EecSizeField(g109_.words));
    const bool connected = linesConnected();
    if (connected)
        v |= kEecGrant;
    if (connected && connected_ && part_->dataOut())
        v |= kEecDataOut;
    return v;
}

void GbeG109Model::eecWritten(RegisterAccess& a, std::uint32_t) {
    if (flashPart() && (a.written & kEecFlashUpdate) && !committing())
        commit();
    driveLines();
}

// The shadow RAM goes to the flash's first 4 KiB (erased, then programmed) and the image is written back.
void GbeG109Model::commit() {
    commitRunning_ = true;
    commitDoneAt_ = now() + g109_.commitNs;
    if (g109_.commitStuck)
        return;
    ++commits_;
    for (std::size_t i = 0; i < kShadowWords && 2 * i + 1 < store_->size(); ++i)
        PutWordAt(store_->data(), i, shadow_[i]);
    persist();
}

std::uint32_t GbeG109Model::eerdRead(RegisterAccess&) {
    return eerd_.readValue(now(), [this](std::uint32_t address) { return word(address); });
}

void GbeG109Model::eerdWritten(RegisterAccess& a, std::uint32_t) {
    eerd_.startRead(a.written, now(), g109_.eerdNs);
}

std::uint32_t GbeG109Model::eewrRead(RegisterAccess&) {
    const bool idle = !eewr_.active || now() >= eewr_.doneAt;
    return NvmWordCycle::kAddress.of(eewr_.address) | NvmWordCycle::kData.of(eewr_.data) | (idle ? NvmWordCycle::kDone : 0);
}

void GbeG109Model::eewrWritten(RegisterAccess& a, std::uint32_t) {
    if (!(a.written & NvmWordCycle::kStart))
        return;
    eewr_.active = true;
    eewr_.address = NvmWordCycle::kAddress.get(a.written);
    eewr_.data = std::uint16_t(NvmWordCycle::kData.get(a.written));
    eewr_.doneAt = now() + (flashPart() ? g109_.eerdNs : g109_.writeNs);
    if (eewr_.address >= words())
        return;
    if (flashPart()) {
        shadow_[eewr_.address] = eewr_.data;
        return;
    }
    PutWordAt(store_->data(), eewr_.address, eewr_.data);
    persist();
}

std::uint32_t GbeG109Model::cfgDoneRead(RegisterAccess&) {
    return g109_.cfgDone ? kCfgDone : 0;
}

// ---- the SerDes receiver
// -----------------------------------------------------------------------------------

// These MACs keep RXCW bit 29 (/C/ received) once auto-negotiation completed; a scripted sample (a noisy
// line) is taken first.
std::uint32_t GbeG109Model::rxcwInput() {
    if (!rxcwScript_.empty()) {
        const std::uint32_t sample = rxcwScript_.front();
        rxcwScript_.pop_front();
        return sample;
    }
    return serdes_.autonegComplete() ? reg::kRxcwConfig : 0;
}

} // namespace hwasim::gbe
