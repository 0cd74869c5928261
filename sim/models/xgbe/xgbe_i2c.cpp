// The 10-gigabit model's module bus and pins: the I2C bit-bang register (0x28 up to the t104, 0x15F5C
// from the t105 on) on an open-drain bus with the cage's module, the SDP pins of register 0x20 (cage
// presence, the request/grant pair of a module bus both ports share) and the analog port (0x4800 on the
// t101, 0x14F00 on the others) with its pages.
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

constexpr std::uint32_t kI2cCtl = 0x00028;
constexpr std::uint32_t kI2cCtlT105 = 0x15F5C;
// The first generations: clock in/out, data in/out; the lines are released while the out bit is set.
constexpr std::uint32_t kClkIn = 0x1;
constexpr std::uint32_t kClkOut = 0x2;
constexpr std::uint32_t kDataIn = 0x4;
constexpr std::uint32_t kDataOut = 0x8;
// The fourth generation adds a bit-bang enable and output-disable bits (set: the driver is off).
constexpr std::uint32_t kClkInT105 = 0x4000;
constexpr std::uint32_t kClkOutT105 = 0x200;
constexpr std::uint32_t kDataInT105 = 0x1000;
constexpr std::uint32_t kDataOutT105 = 0x400;
constexpr std::uint32_t kDataOffT105 = 0x800;
constexpr std::uint32_t kBitBangT105 = 0x100;
constexpr std::uint32_t kClkOffT105 = 0x2000;

constexpr std::uint32_t kEsdp = 0x00020;
constexpr std::uint32_t kSdp0 = 0x1;  // t102-t105: the request of the shared module bus; t106: cage full
constexpr std::uint32_t kSdp1 = 0x2;  // the grant
constexpr std::uint32_t kSdp2 = 0x4;  // t102-t105: cage full
constexpr std::uint32_t kSdp3 = 0x8;  // the module's transmit disable
constexpr std::uint32_t kSdp5 = 0x20; // the module's rate select (set: 10 Gb/s) ...
constexpr std::uint32_t kSdp5Output = 0x2000; // ... while driven as an output

constexpr std::uint32_t kAnalogT101 = 0x04800;
constexpr std::uint32_t kAnalog = 0x14F00;
constexpr Field kAnalogData{0, 8};
constexpr Field kAnalogRegister{8, 8};
constexpr Field kAnalogReadStrobe = Bit(16);
constexpr std::uint32_t kAnalogPageRegister = 1;

bool FourthGeneration(Chip chip) {
    return chip == Chip::T105 || chip == Chip::T106X || chip == Chip::T106A;
}

} // namespace

std::span<const Register<XgbeModel>> XgbeModel::i2cRegisterRows() {
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "I2CCTL",
         .offset = kI2cCtl,
         .readOnly = kClkIn | kDataIn,
         .onRead = &XgbeModel::i2cRead,
         .onWrite = &XgbeModel::i2cWritten,
         .resetFrom = &XgbeModel::i2cResetValue},
        {.name = "I2CCTL_T105",
         .offset = kI2cCtlT105,
         .readOnly = kClkInT105 | kDataInT105,
         .onRead = &XgbeModel::i2cRead,
         .onWrite = &XgbeModel::i2cWritten,
         .resetFrom = &XgbeModel::i2cResetValueT105},
        {.name = "ESDP", .offset = kEsdp, .onRead = &XgbeModel::esdpRead, .onWrite = &XgbeModel::sdpWritten},
        {.name = "ANALOG_T101", .offset = kAnalogT101, .onWrite = &XgbeModel::analogWritten},
        {.name = "ANALOG", .offset = kAnalog, .onWrite = &XgbeModel::analogWritten},
    };
    return kRows;
}

void XgbeModel::makeI2c() {
    module_.load(unsigned(settings_.module), std::uint32_t(settings_.moduleOui));
    module_.setRefusing(settings_.moduleRefuses);
    i2c_.attach(&module_);
    if (settings_.etsSensor) {
        for (unsigned sensor = 0; sensor < 4; ++sensor)
            ets_.setTemperature(sensor, std::uint8_t(settings_.etsTemperature));
        i2c_.attach(&etsDevice_);
    }
    // A PHY with an EEPROM answers at its I2C address as well as on the MDIO bus.
    if (common::CortinaPhy* cortina = cortinaPhy()) {
        cortinaDevice_ = std::make_unique<common::CortinaI2cDevice>(*cortina);
        i2c_.attach(cortinaDevice_.get());
    }
    i2c_.setStretchNs(std::uint64_t(settings_.i2cStretchNs));
    i2c_.setClockHeld(settings_.i2cClockHeld);
    analog_.clear();
    analogPage_ = 0;
}

void XgbeModel::resetI2c() {
    i2c_.reset();
    analogPage_ = 0;
}

std::uint32_t XgbeModel::i2cRegisterOffset() const {
    return FourthGeneration(settings_.chip) ? kI2cCtlT105 : kI2cCtl;
}

// Both lines released: the out bits set on the first generations, the drivers off and software not
// holding the pins on the fourth. The other generation's offset is plain storage (0).
std::uint32_t XgbeModel::i2cResetValue(unsigned) const {
    return FourthGeneration(settings_.chip) ? 0 : kClkOut | kDataOut;
}

std::uint32_t XgbeModel::i2cResetValueT105(unsigned) const {
    return FourthGeneration(settings_.chip) ? kDataOffT105 | kClkOffT105 : 0;
}

std::uint32_t XgbeModel::i2cRead(RegisterAccess& a) {
    if (a.reg.offset != i2cRegisterOffset())
        return a.value;
    const bool fourth = FourthGeneration(settings_.chip);
    const std::uint32_t clockIn = fourth ? kClkInT105 : kClkIn;
    const std::uint32_t dataIn = fourth ? kDataInT105 : kDataIn;
    std::uint32_t value = a.value & ~(clockIn | dataIn);
    if (i2c_.clock(now()))
        value |= clockIn;
    if (i2c_.data(now()))
        value |= dataIn;
    return value;
}

void XgbeModel::i2cWritten(RegisterAccess& a, std::uint32_t) {
    if (a.reg.offset != i2cRegisterOffset())
        return;
    const std::uint32_t v = a.value;
    if (FourthGeneration(settings_.chip)) {
        // Without the bit-bang enable the pins are not software's: both lines are released.
        const bool software = (v & kBitBangT105) != 0;
        const bool clockReleased = !software || (v & kClkOffT105) != 0 || (v & kClkOutT105) != 0;
        const bool dataReleased = !software || (v & kDataOffT105) != 0 || (v & kDataOutT105) != 0;
        i2c_.drive(clockReleased, dataReleased, now());
        return;
    }
    i2c_.drive((v & kClkOut) != 0, (v & kDataOut) != 0, now());
}

std::uint32_t XgbeModel::esdpRead(RegisterAccess& a) {
    std::uint32_t value = a.value;
    const bool t106 = settings_.chip == Chip::T106X || settings_.chip == Chip::T106A;
    if (settings_.moduleBusShared && !t106) {
        // The board grants the bus on SDP1 while SDP0 asks for it.
        value &= ~kSdp1;
        if ((value & kSdp0) != 0 && !settings_.i2cGrantWithheld)
            value |= kSdp1;
    }
    if (settings_.cage) {
        const std::uint32_t full = t106 ? kSdp0 : kSdp2;
        value = module_.present() ? value | full : value & ~full;
    }
    return fanPins(bypassPinsRead(value));
}

// A write with the read strobe loads the data bits from the analog register; one without stores them.
// Register 1 selects the page of the other registers (not on the t101, whose port has no pages).
void XgbeModel::analogWritten(RegisterAccess& a, std::uint32_t) {
    const bool t101 = settings_.chip == Chip::T101;
    if ((a.reg.offset == kAnalogT101) != t101)
        return;
    analogWrites_.push_back(a.value);
    const std::uint32_t reg = kAnalogRegister.get(a.value);
    const bool paged = !t101 && reg != kAnalogPageRegister;
    const std::uint32_t key = (paged ? analogPage_ : 0) << 8 | reg;
    if (kAnalogReadStrobe.get(a.value)) {
        const std::uint8_t value =
            !t101 && reg == kAnalogPageRegister ? std::uint8_t(analogPage_) : analog_[key];
        a.value = kAnalogRegister.of(reg) | kAnalogData.of(value);
        return;
    }
    const std::uint8_t value = std::uint8_t(kAnalogData.get(a.value));
    if (!t101 && reg == kAnalogPageRegister)
        analogPage_ = value;
    else
        analog_[key] = value;
}

// The pins reach the bypass controller, and SDP3 the module's laser: an optical partner's link follows it.
void XgbeModel::sdpWritten(RegisterAccess& a, std::uint32_t old) {
    esdpWritten(a, old);
    regs_.poke(kEsdp, a.value);
    linkMayHaveChanged();
}

bool XgbeModel::laserDisabled() const {
    return (regs_.peek(kEsdp) & kSdp3) != 0;
}

bool XgbeModel::rateSelectHigh() const {
    const std::uint32_t pins = regs_.peek(kEsdp);
    return (pins & kSdp5Output) != 0 && (pins & kSdp5) != 0;
}

std::uint8_t XgbeModel::analog(std::uint32_t page, std::uint32_t reg) const {
    const auto it = analog_.find((page & 0xFF) << 8 | (reg & 0xFF));
    return it != analog_.end() ? it->second : 0;
}

void XgbeModel::setAnalog(std::uint32_t page, std::uint32_t reg, std::uint8_t value) {
    analog_[(page & 0xFF) << 8 | (reg & 0xFF)] = value;
}

} // namespace hwasim::xgbe
