// A PHY with an EEPROM of its own that it makes reachable through a few of its registers. Its register
// space (16-bit registers) answers on the MDIO bus as device 0 at its MDIO address, and on the I2C bus
// at its device address (0xBE unless set otherwise) with the checksummed combined protocol:
//   write  S addr hi lo vhi vlo csum P            hi = register bits 14:8 in bits 7:1, bit 0 clear
//   read   S addr hi|1 lo csum Sr addr|1 vhi vlo csum P
// where a checksum is the complement of the ones'-complement (end-around carry) sum of the bytes before
// it in its direction (the address byte not counted). A write with a wrong checksum is not acknowledged
// at its checksum byte and changes nothing. A read request with a wrong checksum is answered 0xBA 0xDA
// 0xBD. A write may also end with a repeated start and a read instead of the stop: the PHY takes the write
// at the repeated start and answers the single check byte 0xFF.
//
// Registers: 0x0000 the id 0x03E5 (read only); 0x5005 command (1 reads the EEPROM byte at 0x5007 into
// 0x5008, 2 writes 0x5009's low byte there); 0x5006 bit 0 done (cleared by a command, set when it has
// run; never for the byte at `failAt`); 0x000D: writing 0xDEAD reloads the PHY from its EEPROM; 0x0024
// the firmware version. Every other register is storage.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/ext_phy.h"
#include "common/i2c_bus.h"
#include "common/power_cut.h"

namespace hwasim::common {

struct CortinaPhyConfig {
    std::uint8_t mdioAddress = 0;
    std::uint8_t i2cAddress = 0xBE;
    std::uint16_t firmwareVersion = 0x1203;
    std::uint32_t eepromBytes = 0x10000;
};

class CortinaPhy : public ExternalMdioPhy {
  public:
    static constexpr std::uint16_t kId = 0x03E5;

    explicit CortinaPhy(CortinaPhyConfig config);

    // MDIO: device 0 is the register space; other devices are plain storage.
    std::uint8_t address() const override { return config_.mdioAddress; }
    void addressCycle(std::uint32_t mmd, std::uint16_t reg) override { latched_[mmd & 0x1F] = reg; }
    std::uint16_t readCycle(std::uint32_t mmd) override;
    void writeCycle(std::uint32_t mmd, std::uint16_t value) override;
    void powerOn() override;

    std::uint16_t read(std::uint16_t reg) const;
    void write(std::uint16_t reg, std::uint16_t value);

    // I2C, byte by byte as the bus delivers them: true when the byte is acknowledged.
    void i2cStart();
    bool i2cWrite(std::uint8_t byte);
    std::uint8_t i2cRead();
    void i2cStop();
    std::uint8_t i2cAddress() const { return config_.i2cAddress; }

    std::vector<std::uint8_t>& eeprom() { return eeprom_; }
    // A byte written to the EEPROM is a program cycle of the board's power cut; after the cut it still
    // completes but changes nothing.
    void setPowerCut(PowerCut* cut) { powerCut_ = cut; }
    std::optional<std::uint32_t> failAt;     // EEPROM commands at this byte never complete
    std::vector<std::uint32_t> eepromWrites; // byte addresses written, in order
    std::vector<std::pair<std::uint16_t, std::uint16_t>> registerWrites; // (register, value), in order
    unsigned reloads() const { return reloads_; }
    unsigned i2cTransfers() const { return i2cTransfers_; }

  private:
    void command(std::uint16_t value);

    CortinaPhyConfig config_;
    PowerCut* powerCut_ = nullptr;
    std::vector<std::uint8_t> eeprom_;
    std::map<std::uint16_t, std::uint16_t> regs_;
    std::map<std::uint32_t, std::uint16_t> other_; // registers of the other MDIO devices
    std::uint16_t latched_[32] = {};
    unsigned reloads_ = 0;
    // The I2C transfer in progress.
    enum class I2c : std::uint8_t { Idle, Address, Writing, Reading, Ignored };
    I2c i2c_ = I2c::Idle;
    std::vector<std::uint8_t> bytes_;           // bytes after the address byte
    std::optional<std::uint16_t> readRegister_; // latched by a read's set-up
    enum class Reply : std::uint8_t { None, Rejected, WriteDone };
    Reply reply_ = Reply::None; // what a read after the repeated start answers without a latched register
    std::vector<std::uint8_t> answer_;
    std::size_t answered_ = 0;
    unsigned i2cTransfers_ = 0;
};

// The PHY's I2C side as a device of a bit-banged bus: a read's set-up carries over a repeated start into
// the read; a stop in between forgets it.
class CortinaI2cDevice final : public I2cDevice {
  public:
    explicit CortinaI2cDevice(CortinaPhy& phy) : phy_(phy) {}
    bool select(std::uint8_t address) override {
        phy_.i2cStart();
        return phy_.i2cWrite(address);
    }
    bool writeByte(std::uint8_t value) override { return phy_.i2cWrite(value); }
    std::uint8_t readByte() override { return phy_.i2cRead(); }
    void stopped() override { phy_.i2cStop(); }

  private:
    CortinaPhy& phy_;
};

} // namespace hwasim::common
