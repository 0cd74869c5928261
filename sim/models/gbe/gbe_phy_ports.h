// The gigabit MAC's registers that reach the PHY side, as rows of the MAC's register file
// (GbePhyPorts::registerRows, gbe_phy_ports.cpp):
//
//   MDIC 0x0020           one clause-22 command: data 15:0, register 20:16, PHY address 25:21, opcode
//                         27:26 (01b write, 10b read); ready (bit 28) after `mdic_us`, error bit 30; a
//                         read's data lands in bits 15:0; an address nothing answers reads 0xFFFF; while
//                         the PHY is powered off (hub LANPHYPC) every command ends with the error bit
//   QZR_ADDR_CTRL 0x0024  QZR address 15:0, busy 16 (read only), line override 29; a written bit 30
//                         opens access, a written bit 31 (without 30) closes it; bit 31 reads set while
//                         closed
//   DVLK_CTRL_STA 0x0034  Duvlink: register 20:16; with bit 21 the register's data appears in 15:0 at
//                         once, without it bits 15:0 are written to the register
//   QZR_DATA 0x0E10       the QZR register QZR_ADDR_CTRL names (32 bits); while access is closed reads
//                         0 and writes are dropped
//   PHY_CTRL 0x0F10       storage; bit 6 (gigabit disable) keeps the PHY below 1000 Mb/s
//   I2CCMD 0x1028         one I2C command: data 15:0, register 23:16, PHY address 26:24, bit 27 read;
//                         ready (bit 29) after `i2c_us`, error bit 31. A PHY's register travels byte-
//                         swapped; the SFP EEPROM takes the offset from bit 16 (9 bits) and moves two
//                         bytes, the addressed one in bits 7:0 and the next in bits 15:8
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "gbe/gbe_phy.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"

namespace hwasim::gbe {

namespace reg {
constexpr std::uint32_t kMdic = 0x0020;
constexpr std::uint32_t kQzrAddrCtrl = 0x0024;
constexpr std::uint32_t kDvlkCtrlSta = 0x0034;
constexpr std::uint32_t kQzrData = 0x0E10;
constexpr std::uint32_t kPhyCtrl = 0x0F10;
constexpr std::uint32_t kI2ccmd = 0x1028;

constexpr Field kMdicData{0, 16};
constexpr Field kMdicRegister{16, 5};
constexpr Field kMdicAddress{21, 5};
constexpr Field kMdicOpcode{26, 2};
constexpr std::uint32_t kMdicReady = 1u << 28;
constexpr std::uint32_t kMdicError = 1u << 30;

constexpr Field kI2cData{0, 16};
constexpr Field kI2cRegister{16, 8};
constexpr Field kI2cSfpOffset{16, 9};
constexpr Field kI2cAddress{24, 3};
constexpr std::uint32_t kI2cRead = 1u << 27;
constexpr std::uint32_t kI2cReady = 1u << 29;
constexpr std::uint32_t kI2cError = 1u << 31;

constexpr Field kDvlkData{0, 16};
constexpr Field kDvlkRegister{16, 5};
constexpr std::uint32_t kDvlkRead = 1u << 21;

constexpr Field kQzrAddress{0, 16};
constexpr std::uint32_t kQzrBusy = 1u << 16;
constexpr std::uint32_t kQzrLineOverride = 1u << 29;
constexpr std::uint32_t kQzrOpen = 1u << 30;
constexpr std::uint32_t kQzrClosed = 1u << 31;

constexpr std::uint32_t kPhyCtrlGigabitDisable = 1u << 6;
} // namespace reg

class GbePhyPorts {
  public:
    static constexpr unsigned kSfpBytes = 512;
    static constexpr unsigned kDuvlinkRegisters = 32;

    // One MDI control command as the bus saw it.
    struct MdioCommand {
        unsigned address = 0;
        unsigned reg = 0;
        bool write = false;
        std::uint16_t data = 0; // written, or read (when it completed)
        bool completed = false;
        bool error = false;
    };
    struct QzrAccess {
        std::uint16_t address = 0;
        bool write = false;
        std::uint32_t value = 0;
        bool lineOverride = false;
    };

    GbePhyPorts(PhyKnobs& knobs, GbePhy& phy, RegisterFile& regs);
    static std::span<const Register<GbePhyPorts>> registerRows();

    void attach(FunctionContext& ctx);
    // The MAC went back to power-on values: commands in flight are dropped, QZR access is closed as at
    // power-on, the Duvlink registers clear. The SFP module keeps its EEPROM.
    void reset();

    // The PHY address an MDI command reaches, from the address it carries; unset, its own. A model
    // whose MAC steers MDI commands elsewhere (the g129 class's MDICNFG) sets it.
    std::function<unsigned(unsigned)> mdioTarget;

    // ---- For tests --------------------------------------------------------------------------
    const std::vector<MdioCommand>& mdioLog() const { return mdioLog_; }
    const std::vector<QzrAccess>& qzrLog() const { return qzrLog_; }
    void clearLogs() {
        mdioLog_.clear();
        qzrLog_.clear();
        i2cCommands_ = 0;
    }
    unsigned i2cCommands() const { return i2cCommands_; }
    std::uint8_t sfpByte(unsigned offset) const { return offset < kSfpBytes ? sfp_[offset] : 0xFF; }
    void setSfpByte(unsigned offset, std::uint8_t value) {
        if (offset < kSfpBytes)
            sfp_[offset] = value;
    }
    std::uint16_t duvlinkRegister(unsigned n) const { return dvlk_[n % kDuvlinkRegisters]; }
    void setDuvlinkRegister(unsigned n, std::uint16_t v) { dvlk_[n % kDuvlinkRegisters] = v; }
    std::uint32_t qzrRegister(std::uint16_t address) const;
    void setQzrRegister(std::uint16_t address, std::uint32_t value) { qzr_[address] = value; }
    bool qzrOpen() const { return qzrOpen_; }

  private:
    void mdicWritten(RegisterAccess& a, std::uint32_t old);
    void i2cWritten(RegisterAccess& a, std::uint32_t old);
    void dvlkWritten(RegisterAccess& a, std::uint32_t old);
    void phyCtrlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t qzrCtrlRead(RegisterAccess& a);
    void qzrCtrlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t qzrDataRead(RegisterAccess& a);
    void qzrDataWritten(RegisterAccess& a, std::uint32_t old);

    void completeMdic(std::uint32_t command);
    unsigned target(unsigned address) const;
    void completeI2c(std::uint32_t command);
    bool qzrBusy() const;
    void touchQzr();
    std::uint64_t now() const { return ctx_ ? ctx_->nowNs() : 0; }
    void cancel(std::optional<VirtualClock::EventId>& event);

    PhyKnobs& knobs_;
    GbePhy& phy_;
    RegisterFile& regs_;
    FunctionContext* ctx_ = nullptr;

    std::optional<VirtualClock::EventId> mdicEvent_;
    std::optional<VirtualClock::EventId> i2cEvent_;
    std::vector<MdioCommand> mdioLog_;
    unsigned i2cCommands_ = 0;
    std::array<std::uint8_t, kSfpBytes> sfp_{};
    std::array<std::uint16_t, kDuvlinkRegisters> dvlk_{};
    std::map<std::uint16_t, std::uint32_t> qzr_;
    std::vector<QzrAccess> qzrLog_;
    bool qzrOpen_ = false;
    std::uint64_t qzrBusyUntil_ = 0;
};

} // namespace hwasim::gbe
