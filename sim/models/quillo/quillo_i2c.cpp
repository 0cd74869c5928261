// The "quillo" port's I2C masters and what hangs on them, the sideband's timing, the MAC's loopback
// set-up words and the Birrel-A PHY's loopbacks.
//
// Each I2C port has a word engine (0x881E0 + 4p): writing a command runs it at once against the device
// its select names (bits 26:24: 0 the pluggable module's EEPROM at 0xA0, whose bytes the firmware's select
// 2 reaches too; 4 the PHY-ID NVM at 0xA8 on its port), two bytes per command (low byte at the register,
// bits 23:16), and sets ready (29), with error (31) when nothing answers. The same port's parameter
// register (0x881AC + 4p) drives the lines bit by bit while its bit 8 is set (bits 9/10 the levels, 13/11
// release them, 14/12 read the lines back); on the Cortina board the Cortina PHY answers there on the
// ports of `cortina_i2c_ports` (PHY address select bit 0 of those ports is set) and behind the firmware's
// Cortina select, page 1.
#include <algorithm>

#include "quillo/quillo.h"

namespace hwasim::quillo {

namespace {

constexpr std::uint16_t kCortinaBoard = 0xC94B;
constexpr std::uint16_t kBirrelBoardA = 0xC950;
constexpr const char* kPhyIdNvmStore = "phy_id_nvm";
constexpr std::size_t kPhyIdNvmBytes = 256;

// The word engine.
constexpr Field kI2cData{0, 16};
constexpr Field kI2cRegister{16, 8};
constexpr Field kI2cSelect{24, 3};
constexpr std::uint32_t kI2cRead = 1u << 27;
constexpr std::uint32_t kI2cReady = 1u << 29;
constexpr std::uint32_t kI2cError = 1u << 31;
constexpr std::uint32_t kSelectModule = 0, kSelectPhyIdNvm = 4;
// The bit-banged lines.
constexpr std::uint32_t kBbEnable = 1u << 8, kBbClockOut = 1u << 9, kBbDataOut = 1u << 10,
                        kBbDataRelease = 1u << 11, kBbDataIn = 1u << 12, kBbClockRelease = 1u << 13,
                        kBbClockIn = 1u << 14;
// The sideband command's error bits.
constexpr Field kSbError{18, 2};
// The Birrel-A PHY: external loopback enable (1.0xE400 bit 15), PHY loopback control (4.0xC444 bit 11),
// the state register (4.0xE812), the link status (7.1) with the external loopback's bits, and the MAC's
// set-up word both loopbacks need.
constexpr std::uint16_t kBirrelExternalEnable = 0x8000, kBirrelPhyLoopbackOn = 0x0800,
                        kBirrelExternalUp = 0x0024;
constexpr std::uint32_t kBirrelMacSetup = 0x80000404;

constexpr Setting<I2cKnobs> kI2cSettings[] = {
    {.key = "cortina_i2c_ports",
     .store = Into<&I2cKnobs::cortinaPorts>,
     .def = 1,
     .min = 0,
     .max = 0xF,
     .hex = true,
     .help = "on the Cortina board (0xC94B), the I2C ports whose bit-banged lines reach the Cortina PHY, bit "
             "n for port n (PHY address select 0x881C0 + 4n bit 0 reads set)"},
    {.key = "phy_id_nvm_port",
     .store = Into<&I2cKnobs::phyIdNvmPort>,
     .def = 0,
     .min = 0,
     .max = 3,
     .help = "the I2C port whose word engine reaches the 256-byte PHY-ID NVM at device 0xA8 (0: none); its "
             "bytes are kept in the machine's files"},
    {.key = "module_identifier",
     .store = Into<&I2cKnobs::moduleId>,
     .def = 0,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .help = "byte 0 of the pluggable module's EEPROM (0x03 SFP, 0x0C and 0x0D QSFP) at power-on; the "
             "module answers while `media_present` holds"},
    {.key = "i2c_command_stuck",
     .type = SettingType::Boolean,
     .store = Into<&I2cKnobs::commandStuck>,
     .def = false,
     .help = "the I2C word engines (0x881E0 + 4p) never run a command: the ready bit 29 never sets"},
    {.key = "i2c_stretch_us",
     .store = Into<&I2cKnobs::stretchNs>,
     .def = 0,
     .min = 0,
     .max = 10000,
     .scale = 1000,
     .help = "the devices on the bit-banged lines hold the clock low this long after each acknowledge"},
    {.key = "i2c_clock_held",
     .type = SettingType::Boolean,
     .store = Into<&I2cKnobs::clockHeld>,
     .def = false,
     .help = "a device on the bit-banged lines holds the clock low for good"},
    {.key = "i2c_data_stuck",
     .type = SettingType::Boolean,
     .store = Into<&I2cKnobs::dataStuck>,
     .def = false,
     .help = "the bit-banged data line reads low whatever drives it (bit 12 of 0x881AC + 4p stays clear)"},
    {.key = "sb_busy_reads",
     .store = Into<&I2cKnobs::sbBusyReads>,
     .def = 0,
     .min = 0,
     .max = 100000,
     .help = "after each sideband command (0xBE708) this many reads of it show busy (bit 31)"},
    {.key = "sb_fault",
     .type = SettingType::Choice,
     .store = Into<&I2cKnobs::sbFault>,
     .def = 0,
     .choices = "none|stuck|error",
     .help = "the sideband stays busy for good, or reads error bits 19:18 = 1 after each command (the data "
             "register then reaches nothing)"},
    {.key = "birrel_loopback_state",
     .store = Into<&I2cKnobs::birrelState>,
     .def = 0x3310,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "on the Birrel-A board (0xC950), what the PHY's loopback state (4.0xE812) reads while a "
             "loopback is on: the external one (1.0xE400 bit 15) or the PHY one (4.0xC444 bit 11), each with "
             "the port's MAC set-up word (0x8C260 + 4 × port) at 0x80000404"},
    {.key = "birrel_external_link",
     .type = SettingType::Boolean,
     .store = Into<&I2cKnobs::birrelExternalLink>,
     .def = true,
     .help = "the Birrel-A PHY's external loopback links up (7.1 bits 2 and 5 read set while it is on)"},
};

} // namespace

void QuilloModel::ApplyI2cSettings(ModelParams& params, I2cKnobs& knobs) {
    ApplySettings(params, kI2cSettings, knobs);
}

SettingsDoc QuilloModel::DocumentI2cSettings() {
    return DocumentSettings("quillo-i2c", kI2cSettings);
}

std::span<const Register<QuilloModel>> QuilloModel::i2cRegisterRows() {
    using M = QuilloModel;
    static constexpr Register<M> kRows[] = {
        {.name = "I2C_COMMAND", .offset = reg::kI2cCommand, .onWrite = &M::i2cCommandWritten, .count = 4},
        {.name = "I2C_POST", .offset = reg::kI2cPost, .readOnly = 0xFFFFFFFF},
        {.name = "MAC_LOOPBACK_SETUP", .offset = reg::kMacLoopbackSetup, .count = 4},
        {.name = "MAC_LOOPBACK_PORT", .offset = reg::kMacLoopbackPort, .count = 2},
        {.name = "LINE_LOOPBACK_A", .offset = reg::kLineLoopbackA},
        {.name = "LINE_LOOPBACK_B", .offset = reg::kLineLoopbackB},
    };
    return kRows;
}

void QuilloModel::attachI2c() {
    cortinaDevice_.reset();
    cortina_.reset();
    phyIdNvmStore_ = nullptr;
    for (common::I2cBus& bus : i2cBuses_) {
        bus = common::I2cBus{};
        bus.setStretchNs(knobs_.i2c.stretchNs);
        bus.setClockHeld(knobs_.i2c.clockHeld);
    }
    if (ctx_->config().raw16(0x02) == kCortinaBoard) {
        cortina_ = std::make_unique<common::CortinaPhy>(common::CortinaPhyConfig{});
        cortina_->setPowerCut(&powerCut_);
        cortinaDevice_ = std::make_unique<common::CortinaI2cDevice>(*cortina_);
        for (unsigned port = 0; port < i2cBuses_.size(); ++port)
            if ((knobs_.i2c.cortinaPorts >> port) & 1)
                i2cBuses_[port].attach(cortinaDevice_.get());
    }
    if (knobs_.i2c.phyIdNvmPort != 0) {
        phyIdNvmStore_ = &ctx_->store(kPhyIdNvmStore, kPhyIdNvmBytes, 0xFF);
        if (phyIdNvmStore_->bytes().size() < kPhyIdNvmBytes)
            phyIdNvmStore_->bytes().resize(kPhyIdNvmBytes, 0xFF);
        powerCut_.persistOnCut(*phyIdNvmStore_);
    }
}

void QuilloModel::i2cPowerOn() {
    for (common::I2cBus& bus : i2cBuses_)
        bus.reset();
    if (cortina_)
        cortina_->powerOn();
    moduleByte(kSelectModule, 0) = std::uint8_t(knobs_.i2c.moduleId);
    sbBusyLeft_ = 0;
}

std::uint32_t QuilloModel::i2cParamsRead(RegisterAccess& a) {
    // The input bits show the lines while software drives them; otherwise the register reads as written.
    if ((a.value & kBbEnable) == 0)
        return a.value;
    common::I2cBus& bus = i2cBuses_[a.index % i2cBuses_.size()];
    std::uint32_t value = a.value & ~(kBbClockIn | kBbDataIn);
    if (bus.clock(now()))
        value |= kBbClockIn;
    if (bus.data(now()) && !knobs_.i2c.dataStuck)
        value |= kBbDataIn;
    return value;
}

void QuilloModel::i2cParamsWritten(RegisterAccess& a, std::uint32_t) {
    // Without the bit-bang enable the lines are not software's: both are released.
    const std::uint32_t v = a.value;
    const bool software = (v & kBbEnable) != 0;
    const bool clockReleased = !software || (v & kBbClockRelease) != 0 || (v & kBbClockOut) != 0;
    const bool dataReleased = !software || (v & kBbDataRelease) != 0 || (v & kBbDataOut) != 0;
    i2cBuses_[a.index % i2cBuses_.size()].drive(clockReleased, dataReleased, now());
}

void QuilloModel::i2cCommandWritten(RegisterAccess& a, std::uint32_t) {
    std::uint32_t command = a.value & ~(kI2cReady | kI2cError);
    if (knobs_.i2c.commandStuck) {
        a.value = command;
        return;
    }
    const std::uint32_t select = kI2cSelect.get(command);
    const std::uint32_t at = kI2cRegister.get(command);
    const bool read = (command & kI2cRead) != 0;
    std::uint8_t* bytes[2] = {nullptr, nullptr};
    if (select == kSelectModule && knobs_.link.mediaPresent) {
        bytes[0] = &moduleByte(kSelectModule, at);
        bytes[1] = &moduleByte(kSelectModule, (at + 1) & 0xFF);
    } else if (select == kSelectPhyIdNvm && phyIdNvmStore_ != nullptr && a.index == knobs_.i2c.phyIdNvmPort) {
        std::vector<std::uint8_t>& nvm = phyIdNvmStore_->bytes();
        bytes[0] = &nvm[at];
        bytes[1] = &nvm[(at + 1) % kPhyIdNvmBytes];
    }
    if (bytes[0] == nullptr) {
        command |= kI2cError;
    } else if (read) {
        command = kI2cData.set(command, std::uint32_t(*bytes[0] | *bytes[1] << 8));
    } else if (select != kSelectPhyIdNvm || powerCut_.powered()) {
        // A word written to the PHY-ID NVM is one program cycle of the part; after a power cut it changes
        // nothing.
        *bytes[0] = std::uint8_t(kI2cData.get(command));
        *bytes[1] = std::uint8_t(kI2cData.get(command) >> 8);
        if (select == kSelectPhyIdNvm) {
            phyIdNvmStore_->markDirty();
            powerCut_.cycled();
        }
    }
    a.value = command | kI2cReady;
}

std::uint32_t QuilloModel::sbCommandRead(RegisterAccess& a) {
    std::uint32_t value = a.value & ~(reg::kSbBusy | kSbError.mask());
    if (knobs_.i2c.sbFault == SidebandFault::Stuck || sbBusyLeft_ != 0) {
        if (sbBusyLeft_ != 0)
            --sbBusyLeft_;
        return value | reg::kSbBusy;
    }
    if (knobs_.i2c.sbFault == SidebandFault::Error)
        value = kSbError.set(value, 1);
    return value;
}

void QuilloModel::sbCommandWritten(RegisterAccess&, std::uint32_t) {
    sbBusyLeft_ = knobs_.i2c.sbBusyReads;
}

std::uint16_t& QuilloModel::cortinaPageRegister(std::uint32_t page, std::uint32_t reg, bool write,
                                                std::uint16_t value) {
    std::uint16_t& stored = cortinaRegister(page, reg);
    // Page 1 is the Cortina PHY's own register space where the board has one; the map keeps what was
    // written for the tests.
    if (cortina_ && page == 1) {
        if (write)
            cortina_->write(std::uint16_t(reg), value);
        stored = cortina_->read(std::uint16_t(reg));
    } else if (write) {
        stored = value;
    }
    return stored;
}

bool QuilloModel::birrelLoopbackActive(bool external) const {
    if (ctx_ == nullptr || ctx_->config().raw16(0x02) != kBirrelBoardA)
        return false;
    if (regs_.peek(reg::kMacLoopbackSetup + 4 * port_) != kBirrelMacSetup)
        return false;
    const std::uint32_t phy = knobs_.phyAddresses[port_ % knobs_.phyAddresses.size()];
    const auto find = [&](std::uint32_t device, std::uint32_t r) {
        const auto it = phyRegs_.find(PhyKey(phy, device, r));
        return it != phyRegs_.end() ? it->second : std::uint16_t(0);
    };
    if (external)
        return (find(1, 0xE400) & kBirrelExternalEnable) != 0;
    return (find(4, 0xC444) & kBirrelPhyLoopbackOn) != 0;
}

bool QuilloModel::birrelRead(std::uint32_t phy, std::uint32_t device, std::uint16_t reg,
                             std::uint16_t* value) {
    if (ctx_ == nullptr || ctx_->config().raw16(0x02) != kBirrelBoardA ||
        phy != knobs_.phyAddresses[port_ % knobs_.phyAddresses.size()])
        return false;
    const bool external = birrelLoopbackActive(true);
    const bool any = external || birrelLoopbackActive(false);
    if (device == 4 && reg == 0xE812) {
        *value = any ? std::uint16_t(knobs_.i2c.birrelState) : phyRegs_[PhyKey(phy, device, reg)];
        return true;
    }
    if (device == 7 && reg == 1) {
        *value = phyRegs_[PhyKey(phy, device, reg)];
        if (external && knobs_.i2c.birrelExternalLink)
            *value |= kBirrelExternalUp;
        return true;
    }
    return false;
}

} // namespace hwasim::quillo
