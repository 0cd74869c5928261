// An external PHY on a board's clause-45 MDIO bus beside (or instead of) the board's standard PHY: the
// bus master of a family model hands every cycle addressed to the PHY's MDIO address to it.
#pragma once
#include <cstdint>

namespace hwasim::common {

class ExternalMdioPhy {
  public:
    virtual ~ExternalMdioPhy() = default;
    virtual std::uint8_t address() const = 0;
    // Clause-45 cycles: the address cycle latches `reg` for `mmd`; read and write reach the latched one.
    virtual void addressCycle(std::uint32_t mmd, std::uint16_t reg) = 0;
    virtual std::uint16_t readCycle(std::uint32_t mmd) = 0;
    virtual void writeCycle(std::uint32_t mmd, std::uint16_t value) = 0;
    // The PHY's power is switched off and on.
    virtual void powerOn() = 0;
};

} // namespace hwasim::common
