// The external thermal sensor chip of some boards, on the controller's I2C bus (device address 0xF8):
// up to four sensors, each with a temperature register and a limit register (by sensor index 0-3:
// temperatures 0x00, 0x01, 0x23, 0x2A; limits 0x20, 0x19, 0x1A, 0x30). Byte access as an I2C master
// performs it; a transfer to another device address is not acknowledged. Every other register is
// storage.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "common/i2c_bus.h"

namespace hwasim::common {

class EtsSensor {
  public:
    static constexpr std::uint8_t kAddress = 0xF8;
    static constexpr std::uint8_t kTemperature[4] = {0x00, 0x01, 0x23, 0x2A};
    static constexpr std::uint8_t kLimit[4] = {0x20, 0x19, 0x1A, 0x30};

    // A sensor's temperature in degrees.
    void setTemperature(unsigned index, std::uint8_t degrees) { regs_[kTemperature[index & 3]] = degrees; }
    std::uint8_t limit(unsigned index) const { return read(kLimit[index & 3]); }

    // One byte read or write at `device`: false (no acknowledge) for another device.
    bool readByte(std::uint8_t device, std::uint8_t offset, std::uint8_t* value);
    bool writeByte(std::uint8_t device, std::uint8_t offset, std::uint8_t value);

    // Registers read and written, in order.
    std::vector<std::uint8_t> reads;
    std::vector<std::uint8_t> writes;

  private:
    std::uint8_t read(std::uint8_t offset) const;
    std::map<std::uint8_t, std::uint8_t> regs_;
};

// The sensor chip as a device of a bit-banged bus: the first byte of a write sets the register pointer,
// a second byte writes the register; a read returns the register the pointer names. The pointer lasts
// over a repeated start; a stop forgets it, and a read without one gets register 0.
class EtsSensorI2cDevice final : public I2cDevice {
  public:
    explicit EtsSensorI2cDevice(EtsSensor& sensor) : sensor_(sensor) {}
    bool select(std::uint8_t address) override;
    bool writeByte(std::uint8_t value) override;
    std::uint8_t readByte() override;
    void stopped() override { pointer_.reset(); }

  private:
    EtsSensor& sensor_;
    std::optional<std::uint8_t> pointer_;
    bool pointerNext_ = false; // the next byte written is the pointer
};

} // namespace hwasim::common
