/*
 * Answers two-step MDIO accesses from a sparse map: address() latches a register per device, and
 * read() and write() then act on it until the next address cycle.
 */
#include "sorva/sorva_optics.h"

namespace hwasim::sorva {

void SorvaOptics::setVendor(const std::string& letters) {
    for (unsigned i = 0; i < kVendorLetters; ++i) {
        // The cast through an unsigned byte stops a character above 0x7F from sign-extending into
        // the upper half of the register.
        const std::uint16_t letter = i < letters.size() ? static_cast<std::uint8_t>(letters[i]) : 0;
        regs_[{kPmaDevice, std::uint16_t(kVendorFirst + i)}] = letter;
    }
}

std::uint16_t SorvaOptics::peek(unsigned device, std::uint16_t reg) const {
    const auto it = regs_.find({device & 0x1F, reg});
    return it == regs_.end() ? 0 : it->second;
}

std::uint16_t SorvaOptics::read(unsigned device) {
    return peek(device, address_[device & 0x1F]);
}

void SorvaOptics::write(unsigned device, std::uint16_t value) {
    const std::uint16_t reg = address_[device & 0x1F];
    if ((device & 0x1F) == kPmaDevice && reg == kControl && (value & kReset) != 0) {
        // The reset completes at once: the bit reads back clear.
        ++resets_;
        value = std::uint16_t(value & ~kReset);
    }
    regs_[{device & 0x1F, reg}] = value;
}

} // namespace hwasim::sorva
