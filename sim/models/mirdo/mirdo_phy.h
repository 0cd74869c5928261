// The MII PHYs of the 10/100 boards (clause-22 registers): the A-group PHYs (link and speed in register 17,
// LED in register 25), the B-group PHYs (speed in register 16, LED in register 27) and the fibre board's
// PHY. What registers 1, 5, 16 and 17 report follows the PHY's state: reset, isolation, loopback, the
// advertisement or the forced mode, and the partner's abilities.
#pragma once
#include <array>
#include <cstdint>

namespace hwasim::mirdo {

enum class PhyGroup : std::uint8_t { A, B, Fiber };

class MirdoPhy {
  public:
    // The partner's abilities (wire_ability bits; 0: no cable).
    void setPartner(std::uint32_t abilities) { partner_ = abilities; }
    std::uint32_t partner() const { return partner_; }
    void setGroup(PhyGroup group) { group_ = group; }
    PhyGroup group() const { return group_; }
    // An identifier other than the group's (registers 2 and 3); 0 keeps the group's.
    void setId(std::uint32_t id) { id_ = id; }
    // Power-on or a reset through register 0 bit 15.
    void reset();

    std::uint16_t read(unsigned reg);
    void write(unsigned reg, std::uint16_t value);

    bool loopback() const;
    bool linkUp() const;
    // The resolved mode: wire_ability bit of the speed and duplex (0 without link).
    std::uint32_t mode() const;
    // What the PHY offers its partner (wire_ability bits).
    std::uint32_t abilities() const;
    // Register as stored, without side effects (tests).
    std::uint16_t peek(unsigned reg) const { return regs_[reg & 31]; }
    unsigned resets() const { return resets_; }

  private:
    std::uint16_t id1() const;
    std::uint16_t id2() const;

    PhyGroup group_ = PhyGroup::B;
    std::uint32_t id_ = 0;
    std::uint32_t partner_ = 0x0F;
    std::array<std::uint16_t, 32> regs_{};
    bool linkLatchedLow_ = true; // register 1 bit 2 reads 0 once after the link was down
    unsigned resets_ = 0;
};

} // namespace hwasim::mirdo
