// The optics module of a first-generation 10-gigabit board, as its clause-45 MDIO registers show it: a
// register space per MDIO device, the module's control register (device 1, register 0, bit 15 reset,
// self-clearing) and the vendor name in device 1 registers 0x803A to 0x803E, one upper-case letter per
// register. A register nothing wrote reads 0.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace hwasim::sorva {

class SorvaOptics {
  public:
    static constexpr std::uint16_t kControl = 0x0000;
    static constexpr std::uint16_t kReset = 0x8000;
    static constexpr std::uint16_t kVendorFirst = 0x803A;
    static constexpr unsigned kVendorLetters = 5;
    static constexpr unsigned kPmaDevice = 1;

    // The letters as the module carries them; shorter names read 0 in the registers left over.
    void setVendor(const std::string& letters);
    // An address cycle: the register the next read or write of `device` reaches.
    void address(unsigned device, std::uint16_t reg) { address_[device & 0x1F] = reg; }
    std::uint16_t read(unsigned device);
    void write(unsigned device, std::uint16_t value);

    // ---- For tests -------------------------------------------------------------------------------
    std::uint16_t peek(unsigned device, std::uint16_t reg) const;
    void poke(unsigned device, std::uint16_t reg, std::uint16_t value) {
        regs_[{device & 0x1F, reg}] = value;
    }
    unsigned resets() const { return resets_; }

  private:
    std::map<std::pair<unsigned, std::uint16_t>, std::uint16_t> regs_;
    std::map<unsigned, std::uint16_t> address_;
    unsigned resets_ = 0;
};

} // namespace hwasim::sorva
