// The SFP+ retimer and its port expander (xgbe_retimer.h), and their place on the xgbe board.
#include "xgbe/xgbe_retimer.h"

#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

// Models two I2C devices and ties them together: a register write to the expander fires a callback
// that hands one pin's level to the retimer as its reset line. A retimer transfer starts in
// select, gathers bytes until a checksum completes them, then either stores a register or leaves a
// read pending for the next read select to answer. Boot progress is worked out from the clock at
// each read, so no event is scheduled. The board code installs the callback and attaches both
// devices before powering them on.
constexpr std::uint8_t kPeOutput = 1;
constexpr std::uint8_t kPeDirection = 3;
constexpr unsigned kResetPin = 1;
constexpr std::uint16_t kScratch = 2;
constexpr std::uint16_t kResetDone = 0x181;
constexpr std::uint16_t kEepromStatus = 0x5001;

std::uint8_t OnesAdd(std::uint8_t a, std::uint8_t b) {
    const unsigned sum = unsigned(a) + b;
    // The carry out of bit 7 is added back at bit 0: 0xFF + 0x02 = 0x101 gives 0x02. The largest
    // sum, 0x1FE, gives 0xFF, so one pass is enough.
    return std::uint8_t((sum & 0xFF) + (sum >> 8));
}

std::uint8_t Checksum(const std::uint8_t* bytes, std::size_t n) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum = OnesAdd(sum, bytes[i]);
    return std::uint8_t(~sum);
}

} // namespace

// ---- port expander --------------------------------------------------------------------------------------

bool PortExpander::select(std::uint8_t address) {
    if ((address & 0xFE) != kAddress)
        return false;
    // A write address makes the next byte a register number; a read address leaves pointer_ where
    // the earlier write put it.
    pointerNext_ = (address & 1) == 0;
    return true;
}

bool PortExpander::writeByte(std::uint8_t value) {
    if (pointerNext_) {
        pointer_ = value;
        pointerNext_ = false;
        return true;
    }
    if (pointer_ == kPeOutput)
        output_ = value;
    else if (pointer_ == kPeDirection)
        direction_ = value;
    if (changed)
        changed();
    return true;
}

std::uint8_t PortExpander::reg(std::uint8_t r) const {
    return r == kPeOutput ? output_ : r == kPeDirection ? direction_ : 0;
}

bool PortExpander::pin(unsigned pin) const {
    // After power-on the output bits are 1, so clearing a direction bit alone still leaves the pin
    // high; a low level needs both bits clear.
    const bool driven = (direction_ & (1u << pin)) == 0;
    return !driven || (output_ & (1u << pin)) != 0;
}

void PortExpander::powerOn() {
    output_ = 0xFF;
    direction_ = 0xFF;
    pointer_ = 0;
    pointerNext_ = false;
}

// ---- retimer ----------------------------------------------------------------------------------------------

void Retimer::powerOn(std::uint16_t scratch) {
    regs_.clear();
    regs_[kScratch] = scratch;
    lineHigh_ = true;
    // Zero counts as already booted, so power-on has no boot wait, unlike a release of the reset
    // line.
    bootDoneNs_ = 0;
    bytes_.clear();
    pendingRead_ = false;
}

void Retimer::setResetLine(bool high) {
    // The expander reports every register write, even one that leaves the pin as it was, so only a
    // low-to-high step may clear the registers and restart the boot.
    if (high && !lineHigh_) {
        regs_.clear();
        ++resets_;
        bootDoneNs_ = clock_() + kBootNs;
    }
    lineHigh_ = high;
}

std::uint16_t Retimer::read(std::uint16_t reg) const {
    const bool booted = clock_() >= bootDoneNs_;
    if (reg == kResetDone)
        return booted && !resetStuck ? 1 : 0;
    if (reg == kEepromStatus)
        return booted && !eepromFails ? 1 : 0;
    const auto it = regs_.find(reg);
    return it != regs_.end() ? it->second : 0;
}

bool Retimer::select(std::uint8_t address) {
    if ((address & 0xFE) != kAddress || !lineHigh_)
        return false;
    bytes_.clear();
    reading_ = (address & 1) != 0;
    if (reading_) {
        // A read needs an accepted set-up first. That set-up survives end() and is used up by one
        // read.
        if (!pendingRead_)
            return false;
        const std::uint16_t v = read(readRegister_);
        answer_ = {std::uint8_t(v >> 8), std::uint8_t(v)};
        answer_.push_back(Checksum(answer_.data(), 2));
        answered_ = 0;
        pendingRead_ = false;
    }
    return true;
}

bool Retimer::writeByte(std::uint8_t value) {
    if (reading_)
        return false;
    bytes_.push_back(value);
    const bool readSetUp = (bytes_[0] & 1) != 0;
    // Setting up a read of 0x181 takes the bytes 0x03 0x81 0x7B: 0x03 >> 1 gives the high part
    // 0x01, and 0x03 + 0x81 = 0x84 complements to the checksum 0x7B.
    const auto reg = std::uint16_t((bytes_[0] >> 1) << 8 | (bytes_.size() > 1 ? bytes_[1] : 0));
    if (readSetUp && bytes_.size() == 3) {
        if (Checksum(bytes_.data(), 2) != value)
            return false;
        pendingRead_ = true;
        readRegister_ = reg;
    } else if (!readSetUp && bytes_.size() == 5) {
        if (Checksum(bytes_.data(), 4) != value)
            return false;
        const auto v = std::uint16_t(bytes_[2] << 8 | bytes_[3]);
        regs_[reg] = v;
        writes.emplace_back(reg, v);
    } else if (bytes_.size() > 5) {
        return false;
    }
    return true;
}

std::uint8_t Retimer::readByte() {
    return answered_ < answer_.size() ? answer_[answered_++] : 0xFF;
}

void Retimer::end() {
    bytes_.clear();
    reading_ = false;
}

// ---- on the board -----------------------------------------------------------------------------------------

void XgbeModel::makeRetimer() {
    if (!settings_.retimer)
        return;
    retimer_ = std::make_unique<RetimerParts>([this] { return now(); });
    retimer_->chip.resetStuck = settings_.retimerResetStuck;
    retimer_->chip.eepromFails = settings_.retimerEepromFails;
    retimer_->expander.changed = [this] { retimer_->chip.setResetLine(retimer_->expander.pin(kResetPin)); };
    i2c_.attach(&retimer_->expander);
    i2c_.attach(&retimer_->chip);
    resetRetimer();
}

void XgbeModel::resetRetimer() {
    if (!retimer_)
        return;
    // Neither powerOn calls changed. Both devices start with the line high, so they agree without
    // a reset being counted.
    retimer_->expander.powerOn();
    retimer_->chip.powerOn(std::uint16_t(settings_.retimerScratch));
}

} // namespace hwasim::xgbe
