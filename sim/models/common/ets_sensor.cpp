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
    writes.push_back(offset);
    // The temperature registers are the chip's own measurements.
    for (std::uint8_t t : kTemperature)
        if (t == offset)
            return true;
    regs_[offset] = value;
    return true;
}

} // namespace hwasim::common
