// The Yonn PHY: a SerDes-based 40-gigabit PHY on a board's clause-45 MDIO bus. It runs three programs:
// the microcode of its SBus master and of its SerDes (each on a SPICO processor, loaded over the SBus)
// and a program in its Kesh RAM. The host reaches everything through registers of MMD 31; the standard
// devices (1 PMA, 3 PCS, 4 PHY XS, 7 autonegotiation) hold the loopbacks, FEC, counters and AN.
//
// MMD 31 registers:
//   0x0000          the running Kesh program's version (Kesh RAM word 0 once one was loaded, else the
//                   power-on version)
//   0xF404          reset: bits 15:13 hold the PHY in reset; writing 0 (after a non-zero value)
//                   releases it and starts the Kesh program
//   0xF418          EEPROM access control: bit 0 hands the EEPROM's I2C controller to the host
//   0xF428          bit 1: an EEPROM is present
//   0xF441-0xF449   the SBus bridge: command (0x21 write, 0x22 read), address (receiver << 8 | reg),
//                   execute (write 1; bits 1:0 read non-zero while busy), write data low/high,
//                   read data low/high (0xF448/0xF449)
//   0xF840-0xF847   Kesh RAM: address (advanced by the auto-increment of 0xF844: bit 1 writes, bit 0
//                   reads), write data, read data, command (2 write, 1 read; bit 1 set while busy),
//                   control, and 0xF847: the last word the RAM took
//   0xF848-0xF84B   the EEPROM's byte engine: command (bit 8: 1 read, 0 write; a write of the register
//                   starts it), byte address, result (bits 10:8 status: 2 busy, 1 read done, 0 write
//                   done, 3 refused; bits 7:0 data), write data (bits 7:0)
//   0xF006, 0xF603, 0xF604, 0xF607, 0xF705-0xF707  the temperature sensor with its alarm and the FIFO
//                   towards the line (common/phy_monitor.h), from the temperature, threshold and FIFO
//                   settings below
//   every other register is storage (counters and their sums, EEPROM parameters 0xF860-0xF866).
//
// The SBus: receiver 0xFD the SBus master, 0xFF the SerDes broadcast (upload), 1..kSerDesLanes the
// SerDes lanes (interrupts). SBus master registers: 1 control (bit 7 SPICO reset, bit 8 SPICO run, bit 9
// IMEM open: opening it starts a load at IMEM address 0), 2 interrupt request (code bits 15:0, data bits
// 31:16), 3 bit 31 burst upload, 7 writing 1 runs the requested interrupt, 8 interrupt result (bit 15 busy,
// data bits 31:16), 0x14 the burst data port. SerDes registers: 0 bit 30 burst upload (and IMEM open),
// 3 interrupt request (code bits 31:16, data bits 15:0; writing it runs the interrupt), 4 interrupt result
// (bit 16 busy, data bits 15:0), 7 control (bit 0 SPICO reset, bit 1 SPICO run), 0x0A the burst data
// port. Every other SBus register is storage.
//
// SPICO programs are checked when their processor starts (run bit set): the last 32-bit unit loaded
// must hold, in bits 15:0, the CRC-16 (polynomial 0x1021, initial 0xFFFF, no reflection) of the units
// before it, each as four little-endian bytes. Unit 0 gives the program's version (bits 15:0) and build
// (bits 31:16). A program shorter than two units fails the check. The CRC interrupts answer the check:
// SBus master code 2 answers 1 when good (0 when bad); SerDes code 0x3C answers 0 when good (0xFF when
// bad). Versions: SBus master codes 0 and 1, SerDes codes 0 and 0x3F. SerDes code 0x3D with a selector
// answers a KR training log value whose low byte is 0x3D (see krLogValue).
//
// PMA loopback (bit 0 of 1.0x0000, 0x2000, 0x4000, 0x6000 all set) closes the link between the MAC and
// the PHY `pmaLinkNs` after the last bit was set (linkUp()). 7.0x0000 bit 9 (AN restart) clears itself.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "common/ext_phy.h"
#include "common/phy_monitor.h"
#include "common/power_cut.h"
#include "hwasim/model.h"
#include "hwasim/settings.h"

namespace hwasim::common {

struct YonnPhyConfig {
    std::uint8_t address = 0;
    std::uint32_t id = 0; // (1, 2) and (1, 3); 0: none
    // The firmware the PHY runs at power-on (from its own storage).
    std::uint32_t masterVersion = 0x0101, masterBuild = 0x0001;
    std::uint32_t serdesVersion = 0x0202, serdesBuild = 0x0002;
    std::uint32_t keshVersion = 0x0303;
    std::int32_t temperature = 45; // degrees Celsius, -75..180
    std::int32_t threshold = 100;  // the alarm threshold at power-on
    bool eepromPresent = true;
    std::uint64_t eepromOpNs = 150'000; // one EEPROM byte operation
    std::uint64_t pmaLinkNs = 500'000'000;
    std::uint32_t fecAbility = 0x0003; // FEC register A of every lane and set at power-on
    std::uint32_t fifoUnitBytes = 256; // bytes of one FIFO unit
    std::uint64_t fifoUnitNs = 100;    // the line drains one unit in this time
};

class YonnPhy : public ExternalMdioPhy {
  public:
    static constexpr std::uint32_t kMmdVendor = 31;
    static constexpr unsigned kSerDesLanes = 8;
    static constexpr std::size_t kKeshWords = 0x8000;
    static constexpr std::size_t kEepromBytes = 0x10000;
    // SBus receivers.
    static constexpr std::uint8_t kSbusMaster = 0xFD, kSerDesBroadcast = 0xFF;
    using Clock = std::function<std::uint64_t()>;

    YonnPhy(YonnPhyConfig config, Clock clock);

    // The machine-file keys (table "yonn-phy" in machines/README.md) into `config`.
    static SettingsDoc Document();
    static PhyMonitorConfig MonitorConfig(const YonnPhyConfig& config);
    static void ApplySettings(ModelParams& params, YonnPhyConfig& config);

    std::uint8_t address() const override { return config_.address; }
    void addressCycle(std::uint32_t mmd, std::uint16_t reg) override { latched_[mmd & 0x1F] = reg; }
    std::uint16_t readCycle(std::uint32_t mmd) override { return read(mmd, latched_[mmd & 0x1F]); }
    void writeCycle(std::uint32_t mmd, std::uint16_t value) override {
        write(mmd, latched_[mmd & 0x1F], value);
    }
    void powerOn() override;

    std::uint16_t read(std::uint32_t mmd, std::uint16_t reg);
    void write(std::uint32_t mmd, std::uint16_t reg, std::uint16_t value);
    // The register's storage, for tests and for the board's own view (no side effects).
    std::uint16_t& storage(std::uint32_t mmd, std::uint16_t reg) {
        return (mmd & 0x1F) == kMmdVendor && PhyMonitor::Owns(reg) ? monitor_.storage(reg)
                                                                   : regs_[Key(mmd, reg)];
    }

    // The EEPROM's bytes: the owner's persistent memory (64 KiB), what to tell after a change, and what to
    // ask before one (false: the owner's file cannot take it; the write ends with status code 3 and
    // changes nothing). Without one the PHY keeps 64 KiB of its own (0xFF).
    void attachEeprom(std::span<std::uint8_t> memory, std::function<void()> changed = {},
                      std::function<bool()> mayChange = {});
    std::span<std::uint8_t> eeprom() { return eeprom_; }
    void setPowerCut(PowerCut* cut) { cut_ = cut; }

    // State the registers report.
    bool linkUp() const; // PMA loopback has closed the MAC-PHY link
    bool lineLoopback() const;
    bool pcsLoopback() const;
    bool pmaLoopback() const;
    bool inReset() const { return reset_ != 0; }
    bool eepromHeldByHost() const;
    // The temperature sensor and the FIFO towards the line.
    PhyMonitor& monitor() { return monitor_; }
    bool overTemperature() const { return monitor_.overTemperature(); }
    int threshold() const { return monitor_.threshold(); }
    void setTemperature(int celsius) { monitor_.setTemperature(celsius); }
    // A 48-bit counter held in three registers r, r+1, r+2 (low word first).
    void setCounter48(std::uint32_t mmd, std::uint16_t reg, std::uint64_t value);
    // The KR training value lane `lane` (0-based) answers for `selector`: bits 15:8 (selector low byte
    // + lane + selector bits 11:8) modulo 256, bits 7:0 0x3D; setKrLog overrides one.
    std::uint16_t krLogValue(unsigned lane, std::uint16_t selector) const;
    void setKrLog(unsigned lane, std::uint16_t selector, std::uint16_t value) {
        krLog_[lane << 16 | selector] = value;
    }

    struct Spico {
        std::vector<std::uint32_t> imem; // what the last load put in
        bool loading = false;
        bool running = true;
        bool crcGood = true; // the running program passed its check
        bool fresh = false;  // loaded since it last started
        std::uint32_t version = 0, build = 0;
        unsigned loads = 0; // starts after a load
    };
    const Spico& master() const { return master_; }
    const Spico& serdes() const { return serdes_; }
    std::span<const std::uint16_t> keshRam() const { return kesh_; }
    std::uint16_t keshVersion() const;
    // SBus register storage (receiver << 8 | register).
    std::uint32_t sbusRegister(std::uint8_t receiver, std::uint8_t reg) const;
    // Every SBus command the bridge ran: command, address, data written (or read).
    struct SbusCommand {
        std::uint16_t command, address;
        std::uint32_t data;
    };
    std::vector<SbusCommand> sbusLog;
    std::vector<std::uint16_t> resetLog;     // values written to 0xF404, in order
    std::vector<std::uint32_t> eepromWrites; // byte addresses written

    // Fault knobs.
    bool sbusStuck = false;                     // the SBus execute stays busy; nothing runs
    bool interruptStuck = false;                // interrupt results stay busy
    bool keshStuck = false;                     // Kesh RAM commands stay busy and do nothing
    std::optional<std::uint32_t> eepromStuckAt; // EEPROM operations at this address never complete
    bool counterBankStuck = false;              // a counter bank's clear bit (6) never clears

    // The CRC a SPICO program carries (see above), over `units`.
    static std::uint16_t SpicoCrc(std::span<const std::uint32_t> units);

  private:
    static std::uint32_t Key(std::uint32_t mmd, std::uint16_t reg) { return (mmd & 0x1F) << 16 | reg; }
    std::uint16_t& reg(std::uint32_t mmd, std::uint16_t r) { return regs_[Key(mmd, r)]; }
    std::uint64_t now() const { return clock_ ? clock_() : 0; }
    void sbusExecute();
    std::uint32_t sbusRead(std::uint8_t receiver, std::uint8_t r);
    void sbusWrite(std::uint8_t receiver, std::uint8_t r, std::uint32_t value);
    void startSpico(Spico& spico);
    std::uint16_t masterInterrupt(std::uint16_t code, std::uint16_t data) const;
    std::uint16_t serdesInterrupt(unsigned lane, std::uint16_t code, std::uint16_t data) const;
    void keshCommand(std::uint16_t command);
    void eepromCommand(std::uint16_t command);
    std::uint16_t eepromResult();
    void pmaChanged();
    void counterBankWritten(std::uint32_t mmd, std::uint16_t bank, std::uint16_t value);

    YonnPhyConfig config_;
    Clock clock_;
    PhyMonitor monitor_;
    std::array<std::uint16_t, 32> latched_{};
    std::map<std::uint32_t, std::uint16_t> regs_;
    std::map<std::uint32_t, std::uint32_t> sbus_;
    Spico master_, serdes_;
    std::vector<std::uint16_t> kesh_;
    bool keshLoaded_ = false; // words were written since the last reset
    bool keshRunning_ = false;
    std::uint16_t keshLast_ = 0;
    std::uint16_t reset_ = 0;
    std::vector<std::uint8_t> ownEeprom_;
    std::span<std::uint8_t> eeprom_;
    std::function<void()> eepromChanged_;
    std::function<bool()> eepromMayChange_;
    PowerCut* cut_ = nullptr;
    // The EEPROM operation in flight: done at `eepromDoneNs` with this result.
    std::uint64_t eepromDoneNs_ = 0;
    std::uint16_t eepromPending_ = 0;
    bool eepromBusy_ = false;
    std::uint16_t eepromResult_ = 0;
    std::optional<std::uint64_t> pmaSinceNs_;
    std::map<std::uint32_t, std::uint16_t> krLog_;
};

} // namespace hwasim::common
