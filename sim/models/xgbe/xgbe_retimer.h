// The SFP+ retimer of a t106_x board and the port expander whose output drives its reset line, both on
// the board's I2C bus.
//
// Port expander (I2C 0xE0): byte registers, the register number written first; a read sets the number
// with a write and reads with a repeated start. Register 1 output (0xFF after power-on), register 3
// direction (0xFF: all inputs; a cleared bit drives that pin). Pin 1 is the retimer's reset line,
// active low, pulled up while it is an input.
//
// Retimer (I2C 0xBE): 16-bit registers through checksummed combined transfers
//   write  S addr hi lo vhi vlo csum P            hi = register bits 14:8 in bits 7:1, bit 0 clear
//   read   S addr hi|1 lo csum Sr addr|1 vhi vlo csum P
// where a checksum is the complement of the ones'-complement (end-around carry) sum of the bytes before
// it in its direction (the address byte not counted); a wrong checksum is not acknowledged and changes
// nothing. It acknowledges nothing while its reset line is low. Releasing the line resets its registers
// (scratch 2 back to 0) and starts its boot: 100 ms later register 0x181 reads 1 (never with
// `resetStuck`) and 0x5001 bit 0 is set (never with `eepromFails`). Every other register is storage.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "common/i2c_bus.h"

namespace hwasim::xgbe {

class PortExpander : public common::I2cDevice {
  public:
    static constexpr std::uint8_t kAddress = 0xE0;
    bool select(std::uint8_t address) override;
    bool writeByte(std::uint8_t value) override;
    std::uint8_t readByte() override { return reg(pointer_); }
    void end() override { pointerNext_ = false; }
    void powerOn();
    std::uint8_t reg(std::uint8_t r) const;
    // The level of pin `pin`: its output bit while driven, high (pulled up) as an input.
    bool pin(unsigned pin) const;
    std::function<void()> changed; // called after every register write

  private:
    std::uint8_t output_ = 0xFF;
    std::uint8_t direction_ = 0xFF;
    std::uint8_t pointer_ = 0;
    bool pointerNext_ = false;
};

class Retimer : public common::I2cDevice {
  public:
    static constexpr std::uint8_t kAddress = 0xBE;
    static constexpr std::uint64_t kBootNs = 100'000'000;

    explicit Retimer(std::function<std::uint64_t()> clock) : clock_(std::move(clock)) {}
    bool select(std::uint8_t address) override;
    bool writeByte(std::uint8_t value) override;
    std::uint8_t readByte() override;
    void end() override;

    // The reset line's level (false: held in reset); a release starts the boot.
    void setResetLine(bool high);
    void powerOn(std::uint16_t scratch);
    std::uint16_t read(std::uint16_t reg) const;
    void write(std::uint16_t reg, std::uint16_t value) { regs_[reg] = value; }
    unsigned resets() const { return resets_; }
    // Registers written through the bus, in order.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> writes;

    bool resetStuck = false;
    bool eepromFails = false;

  private:
    std::function<std::uint64_t()> clock_;
    std::map<std::uint16_t, std::uint16_t> regs_;
    bool lineHigh_ = true;
    std::uint64_t bootDoneNs_ = 0;
    unsigned resets_ = 0;
    std::vector<std::uint8_t> bytes_; // after the address byte
    bool reading_ = false;
    std::vector<std::uint8_t> answer_;
    std::size_t answered_ = 0;
    bool pendingRead_ = false;
    std::uint16_t readRegister_ = 0;
};

} // namespace hwasim::xgbe
