// A 10GBASE-T copper PHY of the kind with a non-volatile-memory (NVR) interface: PHY registers in MDIO
// device 0x1E through which the host sends SPI commands to the flash behind the PHY.
//
// NVR registers (device 0x1E):
//   0x0100 control   writing bit 15 runs a command: bits 7:0 the opcode, bit 14 the data phase is a
//                    write, bit 10 burst (the flash stays selected and the next command sends only its
//                    data). Bit 15 reads clear once the command has run (never with `nvrStuck`), bit 8
//                    is the interface's busy bit (set for good with `nvrBusy`); other bits are storage.
//   0x0102, 0x0103   flash address bits 31:16 and 15:0; every command with an address and data moves
//                    the address on by its data bytes, so consecutive commands continue the transfer
//   0x0104, 0x0105   data high and low: the bytes go out (or come in) data-low 7:0, 15:8, then
//                    data-high 7:0, 15:8
//   0xC450           configuration: bits 10:8 data bytes, 6:4 dummy bytes, 1:0 address bytes
//   0x0000           standard control: bit 15 resets the PHY (device 1 register 0 bit 15 reads set for
//                    `resetNs`, for good with `resetStuck`) and clears itself
//   0x0020, 0xC885, 0xC88F  firmware version words; 0xCC00 bit 14 the over-temperature alarm
// Every other register is storage. The flash is an SPI NOR part driven at pin level (JEDEC id, status
// 0x05, fast read 0x0B, page program 0x02, write enable and disable, chip erase) or, when the JEDEC
// manufacturer is 0x1F, a DataFlash part (status 0xD7, program 0x82 and 0x02, four-byte chip erase,
// 528-byte pages until the page-size command and a power cycle). With `eraseFails` a chip erase changes
// nothing and the status reads bit 5 (erase failure) from then on.
#pragma once
#include <array>
#include <map>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/dataflash.h"
#include "common/ext_phy.h"
#include "common/flash_chips.h"
#include "common/mdio_phy.h"

namespace hwasim::common {

struct AqPhyConfig {
    std::uint8_t address = 0;
    std::uint32_t id = 0x03A1B4E2;
    std::array<std::uint8_t, 3> jedecId{0xEF, 0x40, 0x15};
    std::uint32_t flashBytes = 0x200000;
    bool dataFlashBinaryPages = false; // a DataFlash part with 512-byte pages at power-on
    std::uint16_t firmwareVersion = 0x0102;
    std::uint16_t versionC885 = 0x0034;
    std::uint16_t versionC88F = 0x0056;
    std::uint64_t resetNs = 300'000'000;
};

class AqPhy : public ExternalMdioPhy {
  public:
    static constexpr std::uint32_t kNvrMmd = 0x1E;

    AqPhy(AqPhyConfig config, Clock clock);

    std::uint8_t address() const override { return config_.address; }
    void addressCycle(std::uint32_t mmd, std::uint16_t reg) override { latched_[mmd & 0x1F] = reg; }
    std::uint16_t readCycle(std::uint32_t mmd) override { return read(mmd, latched_[mmd & 0x1F]); }
    void writeCycle(std::uint32_t mmd, std::uint16_t value) override {
        write(mmd, latched_[mmd & 0x1F], value);
    }
    void powerOn() override;

    std::uint16_t read(std::uint32_t mmd, std::uint16_t reg) const;
    void write(std::uint32_t mmd, std::uint16_t reg, std::uint16_t value);

    bool isDataFlash() const { return dataFlash_ != nullptr; }
    std::span<std::uint8_t> flash() { return memory_; }
    DataFlash* dataFlash() { return dataFlash_.get(); }
    SpiNorFlash* norFlash() { return nor_.get(); }

    // Knobs.
    bool nvrStuck = false;   // the execute bit never clears; no command runs
    bool nvrBusy = false;    // the interface's busy bit reads set
    bool eraseFails = false; // chip erases fail (status bit 5)
    bool resetStuck = false; // device 1 register 0 bit 15 stays set after a reset
    void setOverTemperature(bool alarm);

    // What the interface ran: the control word, the address it started at, the data registers after it.
    struct NvrCommand {
        std::uint16_t control;
        std::uint32_t address;
        std::uint16_t dataLow;
        std::uint16_t dataHigh;
    };
    std::vector<NvrCommand> commands;
    unsigned resets() const { return resets_; }

  private:
    void execute(std::uint16_t control);
    void send(std::uint8_t byte);
    std::uint8_t receive();
    void select();
    void deselect();
    std::uint16_t& reg(std::uint32_t mmd, std::uint16_t r) { return regs_[mmd << 16 | r]; }

    AqPhyConfig config_;
    Clock clock_;
    std::vector<std::uint8_t> memory_;
    std::unique_ptr<SpiNorFlash> nor_;
    std::unique_ptr<DataFlash> dataFlash_;
    MdioPhy base_;
    std::array<std::uint16_t, 32> latched_{};
    std::map<std::uint32_t, std::uint16_t> regs_; // NVR registers and the PHY's own
    std::uint32_t pointer_ = 0;                   // the flash address the next command uses
    bool selected_ = false;                       // a burst keeps the flash selected
    bool eraseFailed_ = false;
    std::uint64_t resetUntilNs_ = 0;
    unsigned resets_ = 0;
};

} // namespace hwasim::common
