/*
 * Models a sensor chip as byte registers behind one device address, reached either by whole byte
 * accesses or through an I2C adapter that turns the first byte written after a write address into
 * the register offset.
 */
#include "common/ets_sensor.h"

namespace hwasim::common {

std::uint8_t EtsSensor::read(std::uint8_t offset) const {
    const auto it = regs_.find(offset);
    return it != regs_.end() ? it->second : 0;
}

bool EtsSensor::readByte(std::uint8_t device, std::uint8_t offset, std::uint8_t* value) {
    if ((device & 0xFE) != kAddress)
        return false;
    reads.push_back(offset);
    *value = read(offset);
    return true;
}

bool EtsSensor::writeByte(std::uint8_t device, std::uint8_t offset, std::uint8_t value) {
    if ((device & 0xFE) != kAddress)
        return false;
    // Logged before the temperature check, so dropped writes appear too.
    writes.push_back(offset);
    // The temperature registers are the chip's own measurements.
    for (std::uint8_t t : kTemperature)
        if (t == offset)
            return true;
    regs_[offset] = value;
    return true;
}

bool EtsSensorI2cDevice::select(std::uint8_t address) {
    if ((address & 0xFE) != EtsSensor::kAddress)
        return false;
    // A read address keeps the offset set earlier, which lets a read follow a repeated start.
    pointerNext_ = (address & 1) == 0;
    return true;
}

bool EtsSensorI2cDevice::writeByte(std::uint8_t value) {
    if (pointerNext_) {
        pointer_ = value;
        pointerNext_ = false;
        return true;
    }
    // The offset does not advance, so further bytes go to the same register.
    return sensor_.writeByte(EtsSensor::kAddress, pointer_.value_or(0), value);
}

std::uint8_t EtsSensorI2cDevice::readByte() {
    std::uint8_t value = 0xFF;
    (void)sensor_.readByte(EtsSensor::kAddress, pointer_.value_or(0), &value);
    return value;
}

} // namespace hwasim::common
