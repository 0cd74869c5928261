// "gbe-g124": one LAN port (PCI function) of a g124-class controller (g124 to g128), with an SPI EEPROM
// whose image carries one section per port (words 0x000, 0x080, 0x0C0, 0x100), the software/firmware
// semaphore, the MDIO configuration, the SerDes/PCS side, EEE and PHY power registers, the thermal
// sensor and the bit-banged I2C bus with an external thermal monitor. A board with four ports is four
// [[pci]] entries at functions 0 to 3.
//
// On top of the MAC register file (gbe_mac.h) it has the rows of GbeG124Model::registerRows:
//   EEC 0x0010        lines to the SPI part with request (6) and grant (7), present (8), auto-read done
//                     (9), 16-bit addressing (10), size log2(words) - 6 in bits 14:11; latched bit-bang
//                     errors in bits 17:15 (`eec_errors`): bit 18 written clears all three (g127 on),
//                     bit 15 is write-one-to-clear (g126)
//   EERD 0x0014       word reads (start bit 0, done bit 1, address 15:2, data 31:16)
//   MDICNFG 0x0E04    storage, power-on `mdicnfg` (bit 31 external MDIO, bit 30 common, 25:21 address)
//   0x0E14 0x0E38     PHY power management, EEE advertisement: storage
//   EEER 0x0E30       EEE LPI control, kept through a software reset; bits 29-31 the negotiation and the low-power idle that traffic
//                     ends (gbe_wake.h)
//   EEE setup and status 0x0E34: storage, power-on `eee_status`
//   0x1010            read only: the port's configuration-done bit (18 + function) when `cfg_done`
//   I2CPARAMS 0x102C  bit 9 clock out, 10 data out, 11 data released, 12 data in, 14 clock in; the
//                     bus's slave is the thermal monitor at 0xF8 (ACK, NACK with `monitor_nack`, clock
//                     stretching `i2c_stretch_us`)
//   RXDCTL 0x2828 + 0x100 q   the DMA engine's (gbe_dma.h); with `rx_queue_stuck` bit 25 (enable) cannot
//                     be cleared
//   0x4100-0x4138, 0x4228     more clear-on-read statistics
//   0x25FC 0x35FC 0x6000 0x7000   the packet-buffer pages and windows; 0x3100/0x3110 the FIFO lines of
//                     the g125 and of the g126 to g128 (gbe_dma.h)
//   PCS 0x4200 0x4208 0x4218  storage; PCS link status 0x420C read only: `pcs_link_status`
//   0x5B00            PCI Express control, power-on `gcr`
//   0x5B44 0x5B48 0x5B4C      8-bit control registers: bit 31 (ready) always reads set; writes logged
//   SW_FW_SYNC 0x5B5C bits 15:0 the software's claims; bits 31:16 the firmware's (`fw_sync`, read only)
//   0x8100-0x811C     the junction-temperature sensor and its three alarm thresholds (gbe_thermal.h)
//   RAL/RAH 0x54E0 + 8 (n - 16)   receive-address entries 16-31 (24 on the g125 and g126, 32 on the g127
//                     and g128), and the receive pools: Vqpool on every chip, the DCE arbiter on the g125
//                     (gbe_pools.h)
//   CTRL bit 29       global device reset (as bit 26, and it clears STATUS bit 20)
//   STATUS bit 20     set by software writing it as 1; cleared at power-on and by a global reset
// The g125 with `sriov_total_vfs` has virtual functions (gbe_sriov.h).
//   0x0800-0x09FC, 0x0C00-0x0C90, 0x5B88/0x5B8C   the PF/VF mailbox of the g125, g127 and g128
//                     (gbe_mailbox.h)
#pragma once
#include <array>
#include <memory>
#include <vector>

#include "common/nvm_backing.h"
#include "gbe/gbe_cbreak.h"
#include "gbe/gbe_indirect.h"
#include "gbe/gbe_mac.h"
#include "gbe/gbe_mailbox.h"
#include "gbe/gbe_sriov.h"
#include "gbe/gbe_thermal.h"

namespace hwasim::gbe {

enum class G124Chip : std::uint8_t { G124, G125, G126, G127, G128 };
enum class G124LinkMode : std::uint8_t { Copper, Serdes, Sgmii, Sfp };

// Settings and behaviour knobs (defaults: the settings table, gbe_g124_model.cpp; the EEPROM's size and
// timings are the NVM backing's, common/nvm_backing.h). Tests may change the behaviour knobs at any time;
// `chip` is read at attach.
struct G124Knobs {
    G124Chip chip = G124Chip::G124;
    G124LinkMode linkMode = G124LinkMode::Copper;
    bool grantWithheld = false;
    bool nvmLoaded = true;       // EEC bit 8: the hardware loaded an NVM image
    std::uint32_t eecErrors = 0; // bits 2:0 = EEC bits 17:15 at power-on
    std::uint32_t fwSync = 0;    // the firmware's claims (SW_FW_SYNC bits 31:16)
    bool cfgDone = true;
    std::uint32_t mdicnfg = 0;
    std::uint32_t pcsLinkStatus = 0;
    std::uint32_t eeeStatus = 0;
    std::uint32_t gcr = 0;
    bool monitor = true;
    bool monitorNack = false;
    std::uint64_t i2cStretchNs = 0;
    bool rxQueueStuck = false;
    std::uint32_t sfpIdentifier = 0;
    std::uint32_t sfpCompliance = 0;
};

// The g129 model (gbe_g129_model.h) derives from this one: it keeps the g124 class's registers and
// replaces the NVM side (EEC, EERD and the store), whose hooks are virtual for it.
class GbeG124Model : public GbeMacModel {
  public:
    static constexpr std::uint8_t kMonitorAddress = 0xF8;

    GbeG124Model();
    void describe(FunctionSpec& spec, ModelParams& params) override;
    // The g125's virtual functions reach this model through their own windows (gbe_sriov.h).
    void attach(FunctionContext& ctx) override;
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    void flush() override;
    std::vector<SettingsDoc> settingTables() const override;

    // ---- For tests --------------------------------------------------------------------------
    G124Knobs& g124Knobs() { return g124_; }
    // The g125's SR-IOV side (present with `sriov_total_vfs` above 0).
    GbeSriov& sriov() { return sriov_; }
    // The information register pair (gbe_indirect.h).
    GbeInfoRegisters& infoRegisters() { return info_; }
    // The circuit breaker's registers and filters (gbe_cbreak.h).
    GbeG124Breaker& breaker() { return breaker_; }
    std::uint16_t word(std::size_t index) const { return nvm_.word(index); }
    void setWord(std::size_t index, std::uint16_t value) { nvm_.setWord(index, value); }
    std::size_t words() const { return nvm_.knobs().words; }
    PersistentStore& store() { return nvm_.store(); }
    // The thermal monitor's 256 byte registers.
    std::uint8_t monitorRegister(std::uint8_t r) const { return monitor_[r]; }
    void setMonitorRegister(std::uint8_t r, std::uint8_t v) { monitor_[r] = v; }
    // Start conditions the bus saw, times the monitor refused its own address (`monitor_nack`), device
    // resets by kind.
    unsigned i2cStarts() const { return i2cStarts_; }
    unsigned i2cNacks() const { return i2cNacks_; }
    unsigned globalResets() const { return globalResets_; }
    unsigned portResets() const { return portResets_; }
    // Writes to the 8-bit control registers (register, value) in order.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ctrl8Log() const { return ctrl8Log_; }
    void clearLogs() {
        ctrl8Log_.clear();
        i2cStarts_ = 0;
        i2cNacks_ = 0;
    }
    // The first word of port p's NVM section.
    static std::uint32_t SectionStart(unsigned port) { return port == 0 ? 0 : 0x40 * port + 0x40; }
    // The PF/VF mailbox; its registers exist on the g125, g127 and g128 only (hasMailbox).
    GbeMailbox& mailbox() { return mailbox_; }
    bool hasMailbox() const { return hasMailbox_; }
    // The junction-temperature sensor and its alarms (gbe_thermal.h).
    GbeThermal& thermal() { return thermal_; }

  protected:
    // A queue sent or took in a frame (after the virtual functions' statistics counted it).
    virtual void queueTraffic() {}
    void attachNvm() override;
    bool nvmStationAddress(MacAddress* mac) override;
    void registersReset(ResetKind kind) override;
    std::uint32_t deviceResetBits() const override;
    void deviceResetWritten(std::uint32_t ctrl) override;
    std::uint32_t statusExtra() const override { return resetDoneFlag_ ? kStatusResetDone : 0; }
    void statusWritten(std::uint32_t written) override;
    // The NVM side's rows (the g129 model has a shadow RAM behind them instead of the SPI EEPROM).
    virtual std::uint32_t eecRead(RegisterAccess& a);
    virtual void eecWritten(RegisterAccess& a, std::uint32_t old);
    virtual std::uint32_t eerdRead(RegisterAccess& a);
    virtual void eerdWritten(RegisterAccess& a, std::uint32_t old);
    // The thermal monitor's registers, the SFP module's bytes and the mailbox's clock at attach.
    void attachPeripherals();
    // The keys every g124-class model reads (SW_FW_SYNC, MDIO configuration, configuration done, EEE,
    // PCS, thermal sensor and monitor, SFP module), documented as "gbe-g124-class".
    static std::span<const Setting<G124Knobs>> ClassSettings();
    // What a device reset leaves in the registers of the class's chips (the g131 has its own).
    static std::span<const ResetValue> ClassResetValues();
    unsigned port() const;

    G124Knobs g124_;
    GbeInfoRegisters info_;
    GbeG124Breaker breaker_;

  private:
    static constexpr std::uint32_t kStatusResetDone = 1u << 20;

    enum class I2cState : std::uint8_t { Idle, Address, AckAddress, Register, AckRegister, Write, AckWrite, Read,
                                         MasterAck };

    static std::span<const Register<GbeG124Model>> registerRows();
    std::uint32_t mngCfgRead(RegisterAccess& a);
    std::uint32_t i2cParamsRead(RegisterAccess& a);
    void i2cParamsWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t eeeStatusAtReset(unsigned) const { return g124_.eeeStatus; }
    std::uint32_t ctrl8Read(RegisterAccess& a);
    void ctrl8Written(RegisterAccess& a, std::uint32_t old);
    std::uint32_t swfwRead(RegisterAccess& a);
    void swfwWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t mdicnfgAtReset(unsigned) const { return g124_.mdicnfg; }
    // EEC bits that read set whatever software writes.
    std::uint32_t eecFixedBits() const;
    std::uint32_t gcrAtReset(unsigned) const { return g124_.gcr; }

    bool linesConnected() const;
    void driveLines();
    // The I2C lines as they are now, and the slave's reaction to a change.
    bool scl() const;
    bool masterSda() const;
    bool sda() const { return masterSda() && slaveSda_; }
    void busChanged(bool oldScl, bool oldSda);
    void sclRose();
    void sclFell();

    common::NvmBacking nvm_; // a program cycle the image file cannot take is undone
    bool connected_ = false;
    std::uint32_t eecErrors_ = 0; // EEC bits 17:15 as latched now
    NvmWordCycle eerd_;
    bool resetDoneFlag_ = false;
    bool pendingGlobal_ = false;
    unsigned globalResets_ = 0;
    unsigned portResets_ = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ctrl8Log_;

    // The I2C bus and the thermal monitor on it.
    std::array<std::uint8_t, 256> monitor_{};
    std::uint32_t i2cParams_ = 0;
    std::uint64_t sclRoseAt_ = 0;
    bool slaveSda_ = true;
    I2cState i2cState_ = I2cState::Idle;
    unsigned bits_ = 0;
    std::uint8_t shift_ = 0;
    std::uint8_t pointer_ = 0;
    bool readMode_ = false;
    bool masterAcked_ = false;
    unsigned i2cStarts_ = 0;
    unsigned i2cNacks_ = 0;

    // The g125's virtual functions: their windows reach the PF's registers through this model's BAR0.
    GbeSriov sriov_{[this](std::uint32_t offset, unsigned width, bool write, std::uint64_t value) {
        const Access a{Space::Memory, 0, offset, std::uint8_t(width), write, value};
        if (!write)
            return GbeMacModel::read(a);
        GbeMacModel::write(a);
        return std::uint64_t{0};
    }};
    GbeMailbox mailbox_{regs_};
    bool hasMailbox_ = false;
    // The thermal sensor.
    GbeThermal thermal_{regs_};
};

} // namespace hwasim::gbe
