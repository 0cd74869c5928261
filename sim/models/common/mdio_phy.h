// A clause-45 PHY on an MDIO bus, of the standard kind: an id in registers (1, 2) and (1, 3), a PHY XS
// control register (4, 0) whose reset bit 15 clears itself (or never, when the reset is stuck), and
// every other register plain storage with reset values a family sets. The address cycle of the bus
// selects the register a following read or write cycle reaches.
#pragma once
#include <cstdint>
#include <map>

namespace hwasim::common {

class MdioPhy {
  public:
    static constexpr std::uint32_t kMmdPma = 1;
    static constexpr std::uint32_t kMmdPhyXs = 4;
    static constexpr std::uint16_t kResetBit = 0x8000;

    MdioPhy() = default;
    // A PHY answering at `address` with `id` (register 2: bits 31:16, register 3: bits 15:0).
    MdioPhy(std::uint8_t address, std::uint32_t id) : address_(address), id_(id) { reset(); }

    std::uint8_t address() const { return address_; }
    std::uint32_t id() const { return id_; }
    // The PHY XS reset bit stays set after a reset is asked for.
    void setResetStuck(bool stuck) { resetStuck_ = stuck; }
    // A register's value after every power-on and PHY reset.
    void setResetValue(std::uint32_t mmd, std::uint32_t reg, std::uint16_t value);
    // Registers back to their reset values.
    void reset();

    // Clause-45 cycles: the address cycle latches `reg` for `mmd`; read and write reach the latched one.
    void addressCycle(std::uint32_t mmd, std::uint16_t reg) { latched_[mmd] = reg; }
    std::uint16_t readCycle(std::uint32_t mmd) { return read(mmd, latched_[mmd]); }
    void writeCycle(std::uint32_t mmd, std::uint16_t value) { write(mmd, latched_[mmd], value); }
    // The register the last address cycle of `mmd` latched.
    std::uint16_t latched(std::uint32_t mmd) const {
        const auto it = latched_.find(mmd);
        return it != latched_.end() ? it->second : 0;
    }

    std::uint16_t read(std::uint32_t mmd, std::uint16_t reg) const;
    void write(std::uint32_t mmd, std::uint16_t reg, std::uint16_t value);
    // How many resets the PHY XS control register has been asked for.
    unsigned resets() const { return resets_; }

  private:
    static std::uint32_t Key(std::uint32_t mmd, std::uint16_t reg) { return mmd << 16 | reg; }

    std::uint8_t address_ = 0;
    std::uint32_t id_ = 0;
    bool resetStuck_ = false;
    unsigned resets_ = 0;
    std::map<std::uint32_t, std::uint16_t> resetValues_;
    std::map<std::uint32_t, std::uint16_t> regs_;
    std::map<std::uint32_t, std::uint16_t> latched_;
};

} // namespace hwasim::common
