/*
 * Keeps a PHY's registers in a map keyed by device and register number, where one never set reads
 * as 0.
 */
#include "mdio_phy.h"

namespace hwasim::common {

void MdioPhy::setResetValue(std::uint32_t mmd, std::uint32_t reg, std::uint16_t value) {
    resetValues_[Key(mmd, std::uint16_t(reg))] = value;
    regs_[Key(mmd, std::uint16_t(reg))] = value;
}

void MdioPhy::reset() {
    // Replaces the whole map, so the id goes in afterwards and wins over reset values given for
    // those two registers.
    regs_ = resetValues_;
    regs_[Key(kMmdPma, 2)] = std::uint16_t(id_ >> 16);
    regs_[Key(kMmdPma, 3)] = std::uint16_t(id_);
}

std::uint16_t MdioPhy::read(std::uint32_t mmd, std::uint16_t reg) const {
    const auto it = regs_.find(Key(mmd, reg));
    return it != regs_.end() ? it->second : 0;
}

void MdioPhy::write(std::uint32_t mmd, std::uint16_t reg, std::uint16_t value) {
    if (mmd == kMmdPma && (reg == 2 || reg == 3))
        return; // the id registers are read only
    if (mmd == kMmdPhyXs && reg == 0 && (value & kResetBit) != 0) {
        ++resets_;
        reset();
        // Stored after reset(), which would otherwise discard it.
        regs_[Key(mmd, reg)] = std::uint16_t(resetStuck_ ? (value | kResetBit) : (value & ~kResetBit));
        return;
    }
    regs_[Key(mmd, reg)] = value;
}

} // namespace hwasim::common
