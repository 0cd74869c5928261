// The copper PHY behind a simulated gigabit MAC, and the machine-file keys of the PHY side.
//
// One PHY answers clause-22 commands at its MDIO address (`phy_addr`); the QOX and QRD PHYs of the hub
// controllers also answer at address 1, which serves their upper pages. Each PHY chip (`phy`) has its
// paging scheme and its vendor status registers:
//
//   paging   page select                                    registers it pages
//   plain    none                                           -
//   qep      register 31 takes the whole offset (page << 5)  16-30
//   m88      register 22 takes the page                     16-21, 23-31; the Marvell parts with the
//            page-register scheme (ids 0x01410CC0, 0x01410C90, 0x01410DC0, 0x01410DD0, 0x01410DF0,
//            0x01410EA0) page 0-21 and 23-28 and 31, and have their debug port at 29 (address, six
//            bits) and 30 (data)
//   qox      address 1: register 31 (page << 5) or 22;      16-30 / 16-21, 23-31
//            address 2: register 22
//   qrd      address 1 register 31 (page << 5), shared;     16-30 at address 1 (pages below 768 read
//            debug address/data pair at address 2            as 768 up), 16-31 at address 2
//
// Registers 0-15 are paged only on those Marvell parts. Page 769 register 17 is the port control register of the hub PHYs;
// its bit 2 opens the wake-up window at page 800 (register 17 takes a wake-up register number, 18
// reads or writes it) and the second one at page 801, which works alike on registers of its own. Registers 13 and 14 reach the MMD registers (device in register 13 bits 0-4,
// function in bits 14-15). The registers are rows of a register file (GbePhy::commonRows and the
// rows of each status layout, gbe_phy.cpp); a register no row names is plain storage.
//
// The link: at power-on, on a restart of autonegotiation (register 0 bit 9, or bit 12 turned on), on a
// soft reset (bit 15, self-clearing), and on a change of the forced speed, duplex or power-down bits,
// the link drops and resolves after `autoneg_ms`: with autonegotiation, the best speed both ends
// advertise (registers 4, 9 and MMD 7.0x20 here, `link_partner` there); forced, the forced speed when
// the partner has it. The link bit of register 1 latches low. CTRL bit 31 of the MAC holds the PHY in
// reset (it does not answer) and its release puts every register back to its power-on value.
//
// The qrd chips whose debug port is register 16 (g137, g139, g132) have the EMI window there: register 16
// of address 2 takes a 16-bit EMI address, register 17 reads or writes it (addresses below 64 are the
// debug registers). The SMBus address (page 768 register 26) is plain storage the hub software writes.
// The hub's LANPHYPC line can power the PHY off (setPowered).
//
// Power states and LEDs of the hub PHYs (the qrd chips): the OEM bits (page 768 register 25) say how the
// link comes up, as the hub software sets them for D0 or for a suspend: bit 2 low-power link-up (the
// slowest speed both ends have, instead of the fastest), bit 6 no 1000 Mb/s; a write with bit 10 (restart
// autonegotiation) starts a link cycle that uses them (the bits are storage: bit 10 reads as written). The
// LED configuration (page 768 register 30) drives LEDs 0 to 2 (gbe_led.h); their states and changes are at
// hand for tests (leds()). The qep chips shut their voltage regulator down when page 776 register 18 is
// written with bits 9:8 = 10b: the link drops and stays down until a reset or a power cycle. powerState()
// tells which of these holds.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "gbe/gbe_cable.h"
#include "gbe/gbe_led.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

class GbeTdr;

// Qnv: register 22 pages registers 16-29, register 29 pages registers 30 and 31.
enum class PhyPaging : std::uint8_t { Plain, Qep, M88, Qox, Qrd, Qnv };
// Which vendor status registers the chip has.
enum class PhyStatusLayout : std::uint8_t { None, M88, Qep, Qef, G137 };

struct PhyChip {
    std::string_view name; // the `phy` key's word
    std::uint32_t id;      // registers 2 and 3, revision bits clear (gbe_phy_ids.h)
    PhyPaging paging;
    PhyStatusLayout status;
    std::uint8_t debugPort; // qrd: the debug address port at address 2 (data at the next one)
};

// The chips, in the order of the `phy` key's choices; row 0 is "none" (no PHY answers).
std::span<const PhyChip> PhyChips();
// The `phy` key's choices, "none|m88|...", in table order.
std::string_view PhyChipChoices();

enum class I2cDevice : std::uint8_t { None, Sfp, Phy };

// Settings and behaviour knobs of the PHY side (defaults: the settings table, gbe_phy.cpp). Tests may
// change the link, cable and fault knobs at any time (a change of the link partner takes effect at
// the next link cycle, GbePhy::renegotiate); the chip and its address are read at attach.
struct PhyKnobs {
    unsigned chip = 0;               // index into PhyChips()
    std::optional<std::uint32_t> id; // replaces the chip's id
    std::uint32_t revision = 0;
    std::uint32_t address = 1;
    std::uint32_t partner = 0; // link partner's abilities (0x01 10 half ... 0x20 1000 full, 0x80 2500 full)
    unsigned partnerPause = 0; // 0 none, 1 symmetric, 2 asymmetric, 3 both
    std::uint64_t autonegNs = 0;
    std::uint32_t cableCm = 0;
    bool polarityReversed = false;
    bool mdix = false;
    bool downshift = false;
    std::array<std::uint8_t, 4> qepPairIndex{}; // tests: non-zero replaces the index a QEP pair reports
    std::optional<unsigned> m88CableIndex;      // tests: replaces the M88 cable index (0-7)
    // g114 (qnv): the next N page-select writes are lost (the register keeps its page).
    std::uint32_t pageWritesLost = 0;
    // The next N writes of register 0 that set the loopback bit (14) leave it clear: the PHY refuses
    // loopback (an erratum some older parts show until a set-up is repeated).
    std::uint32_t loopbackRefusedNext = 0;
    // Tests: the MAC's power-down (CTRL bit 24 on the qox parts) does not reach the PHY.
    bool powerDownIgnored = false;
    // A port on the machine's Ethernet wire (gbe_dma.h): the partner's abilities as they are when the
    // link resolves (instead of `partner`), and a word to the partner when this PHY starts a link cycle
    // of its own (not one the partner's cycle caused), so that both ends negotiate again.
    std::function<std::uint32_t()> partnerSource;
    std::function<void()> linkCycleStarted;

    std::uint64_t mdicNs = 0;         // MDI control: time a command takes
    bool mdicNeverReady = false;      // commands never complete
    std::uint32_t mdicErrorNext = 0;  // the next N commands end with the error bit (the PHY sees nothing)
    std::uint32_t mdicErrorAfter = 0; // commands that still complete before mdicErrorNext applies
    bool mdicWrongRegister = false;   // completed commands echo another register number
    I2cDevice i2c = I2cDevice::None; // what answers I2C commands
    std::uint64_t i2cNs = 0;         // time an I2C command takes
    std::uint32_t i2cErrorNext = 0;  // the next N I2C commands end with the error bit
    bool qzrClosed = true;           // QZR access is closed at power-on (bit 31 set)
    std::int64_t qzrBusyUs = 0;      // QZR busy after each data access; negative: always busy

    // Hub link power (g139, g132 EEE through the EMI window; the qep_3's Duvlink lock loss).
    std::uint32_t eeePartner = 0;  // the partner's EEE abilities: bit 1 100 Mb/s, bit 2 1000 Mb/s
    std::int64_t lockLossResets = 0; // qep_3: lock lost until this many PHY resets (since attach); <0 never
                                     // cured, 0 never lost

    // Stuck register bits (a fault knob for the PHY register tests): MDIO reads of the register at
    // `stuckRegister` (page << 16 | register) show the `stuckOnes` bits set and the `stuckZeros` bits
    // clear, whatever was written.
    std::uint32_t stuckRegister = 0;
    std::uint32_t stuckOnes = 0;
    std::uint32_t stuckZeros = 0;

    // The cable in the port and the TDR's faults (gbe_cable.h; the `gbe-cable` keys).
    GbeCable cable;
};

std::span<const Setting<PhyKnobs>> PhySettingRows();

// What keeps the PHY from a full-power link, the strongest first.
enum class PhyPowerState : std::uint8_t {
    Off,          // unpowered (LANPHYPC): answers nothing
    Reset,        // held in reset by the MAC
    RegulatorOff, // qep: voltage regulator shut down
    PowerDown,    // register 0 bit 11
    LowPower,     // hub OEM bits: low-power link-up or no 1000 Mb/s
    Active,
};

class GbePhy {
  public:
    static constexpr std::uint16_t kAbsent = 0xFFFF;

    explicit GbePhy(PhyKnobs& knobs);
    ~GbePhy();

    void attach(FunctionContext& ctx);
    // A power cycle: every register to its power-on value, then a link cycle.
    void powerOn();
    // The MAC's CTRL bit 31. While it is set the PHY answers nothing; its release resets the PHY.
    void setResetAsserted(bool asserted);
    // The MAC's PHY_CTRL bit 6: no 1000 Mb/s (or faster) link.
    void setGigabitDisabled(bool disabled);

    // The PHY's power, as the hub's LANPHYPC line controls it: while off it answers nothing; turning it
    // on again is a power cycle.
    void setPowered(bool on);
    bool powered() const { return powered_; }

    bool present() const;
    bool answers(unsigned address) const;
    // A chip's answer that no register row holds (the g129's PHY that did not start): asked on every
    // register read with the page last written to the primary port's page select; true replaces the
    // value read.
    std::function<bool(unsigned page, unsigned reg, std::uint16_t* value)> readQuirk;
    // MMD registers another unit serves (the external PHY's cable diagnostic, gbe_wake.h): true when
    // the hook took the access; otherwise the register is storage.
    std::function<bool(unsigned device, std::uint16_t reg, std::uint16_t* value)> mmdReadHook;
    std::function<bool(unsigned device, std::uint16_t reg, std::uint16_t value)> mmdWriteHook;
    // ---- qep pulse TDR (gbe_pulse.h) ----
    // Registers the pulse and capture engine serves (page and register as the page select names them):
    // true when the hook took the access; otherwise the PHY's rows or storage have it.
    std::function<bool(unsigned page, unsigned reg, std::uint16_t* value)> pulseReadHook;
    std::function<bool(unsigned page, unsigned reg, std::uint16_t value)> pulseWriteHook;
    // One clause-22 access; an address nothing answers reads all ones.
    std::uint16_t mdioRead(unsigned address, unsigned reg);
    void mdioWrite(unsigned address, unsigned reg, std::uint16_t value);

    // ---- For tests --------------------------------------------------------------------------
    const PhyChip& chip() const;
    std::uint32_t id() const;
    bool linkUp() const { return link_; }
    unsigned speed() const { return speed_; } // Mb/s; 0 without link
    bool fullDuplex() const { return full_; }
    bool autonegComplete() const { return autonegComplete_; }
    // The abilities the PHY advertises now (0 without a PHY), as its link partner sees them.
    std::uint32_t advertised() { return present() && regs_ ? localAbilities() : 0; }
    // The link fails and comes back at once: only the latched-low link bit remembers it.
    void glitchLink() { latchedDown_ = true; }
    // Starts a link cycle (after a change of the link partner or cable knobs).
    void renegotiate();
    // Plugs the cable in or pulls it out: the link goes down at once when it is pulled, and a link cycle
    // starts when it is plugged in.
    void setCablePlugged(bool plugged);
    // The PHY's own TDR engine (gbe_tdr.h); null before attach.
    GbeTdr* tdr() { return tdr_.get(); }
    // A register's stored value, without hooks (computed status registers show what was stored).
    std::uint16_t peek(unsigned page, unsigned reg) const;
    void poke(unsigned page, unsigned reg, std::uint16_t value);
    std::uint16_t wakeupRegister(std::uint16_t number) const;
    void setWakeupRegister(std::uint16_t number, std::uint16_t value) { wakeup_[number] = value; }
    // The second wake-up window, page 801 (reached like page 800, with its own registers).
    std::uint16_t secondWakeupRegister(std::uint16_t number) const;
    void setSecondWakeupRegister(std::uint16_t number, std::uint16_t value) { secondWakeup_[number] = value; }
    std::uint16_t debugRegister(unsigned number) const { return debug_[number & 0x3F]; }
    // A register of the EMI window (qrd chips whose debug port is register 16): addresses below 64 are
    // the debug registers.
    std::uint16_t emiRegister(std::uint16_t address) const;
    // The qep_3's Duvlink lock loss (page 770 register 19 bit 1) as the `lock_loss_resets` knob has it now.
    bool lockLost() const;
    std::uint16_t mmdRegister(unsigned device, unsigned reg) const;
    unsigned hardwareResets() const { return hardwareResets_; }
    std::uint64_t lastResetHoldNs() const { return lastResetHoldNs_; }
    unsigned softResets() const { return softResets_; }
    bool inReset() const { return inReset_; }

    // ---- Power-down by the MAC and the link-disconnect indication -------------------------------------
    // The qox parts' CTRL bit 24: while it is set the PHY is powered down: it still answers MDIO, but
    // every register reads 0 and writes are lost, and the link is down. Its release powers the PHY up
    // again (every register to its power-on value, a link cycle).
    void setMacPowerDown(bool down);
    bool macPowerDown() const { return macPowerDown_; }
    // M88 layout: register 17 bit 4 reads set while energy-detect power-down is on (register 16 bits 9:8
    // both set) and the line carries no energy: the port's cable is pulled out (setCablePlugged, the
    // `cable_plugged` key), its wire is unplugged, or no link partner is configured.
    bool noEnergy() const;

    // ---- Power states and LEDs -------------------------------------------------------------------------
    PhyPowerState powerState() const;
    // The hub PHY's LEDs (none on the other chips), and a listener the MAC hears link changes through.
    const LedBank& leds() const { return leds_; }
    LedBank& leds() { return leds_; }
    void setLinkListener(std::function<void()> listener) { linkListener_ = std::move(listener); }

  private:
    struct Target;
    static std::span<const Register<GbePhy>> commonRows();
    static std::span<const Register<GbePhy>> m88Rows();
    static std::span<const Register<GbePhy>> qepRows();
    static std::span<const Register<GbePhy>> qefRows();
    static std::span<const Register<GbePhy>> g137Rows();
    static std::span<const Register<GbePhy>> hubRows();
    static std::span<const Register<GbePhy>> qepPowerRows();

    Target locate(unsigned address, unsigned reg) const;
    std::uint16_t readRegister(unsigned page, unsigned reg);
    void writeRegister(unsigned page, unsigned reg, std::uint16_t value);

    // Row hooks.
    std::uint32_t idHighAtReset(unsigned) const { return id() >> 16; }
    std::uint32_t idLowAtReset(unsigned) const { return (id() & 0xFFF0) | (knobs_.revision & 0xF); }
    void controlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t statusRead(RegisterAccess& a);
    std::uint32_t partnerRead(RegisterAccess& a);
    std::uint32_t gigabitStatusRead(RegisterAccess& a);
    std::uint32_t mmdDataRead(RegisterAccess& a);
    void mmdDataWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t m88StatusRead(RegisterAccess& a);
    std::uint32_t m88CableLengthRead(RegisterAccess& a);
    std::uint32_t m88CableUnitRead(RegisterAccess& a);
    std::uint32_t m88CableIndexRead(RegisterAccess& a);
    std::uint32_t qepStatusRead(RegisterAccess& a);
    std::uint32_t qepDiagRead(RegisterAccess& a);
    std::uint32_t qepPolarityRead(RegisterAccess& a);
    std::uint32_t qepCablePairRead(RegisterAccess& a);
    std::uint32_t qefStatusRead(RegisterAccess& a);
    std::uint32_t qefPmcRead(RegisterAccess& a);
    std::uint32_t g137StatusRead(RegisterAccess& a);
    std::uint32_t qepLockLossRead(RegisterAccess& a);
    // EMI reads and writes with the EEE registers of the g139 and g132.
    std::uint16_t emiRead(std::uint16_t address);
    void emiWrite(std::uint16_t address, std::uint16_t value);
    std::uint32_t g137CableRead(RegisterAccess& a);
    void oemBitsWritten(RegisterAccess& a, std::uint32_t old);
    void ledConfigWritten(RegisterAccess& a, std::uint32_t old);
    void regulatorWritten(RegisterAccess& a, std::uint32_t old);
    bool hasHubRows() const;
    bool marvellPageScheme() const;
    void refreshLeds();

    void startLinkCycle();
    void resolveLink();
    void setLink(bool up, unsigned speed, bool full);
    std::uint32_t localAbilities();
    unsigned cableMetres() const { return knobs_.cableCm / 100; }
    unsigned m88CableIndex() const;
    std::uint64_t now() const { return ctx_ ? ctx_->nowNs() : 0; }

    PhyKnobs& knobs_;
    FunctionContext* ctx_ = nullptr;
    std::unique_ptr<RegisterFile> regs_;

    // Page selects: [0] the primary port (address 2 of qox and qrd), [1] address 1 of qox.
    std::array<std::uint16_t, 2> pageRaw_{};
    std::array<std::uint16_t, 2> page_{};
    std::uint16_t wakeupAddress_ = 0;
    std::map<std::uint16_t, std::uint16_t> wakeup_;
    std::uint16_t secondWakeupAddress_ = 0;
    std::map<std::uint16_t, std::uint16_t> secondWakeup_;
    std::uint16_t debugAddress_ = 0;
    std::array<std::uint16_t, 64> debug_{};
    std::map<std::uint16_t, std::uint16_t> emi_; // EMI addresses from 64 up
    bool powered_ = true;
    std::array<std::uint16_t, 32> mmdAddress_{};
    std::map<std::uint32_t, std::uint16_t> mmd_;

    bool inReset_ = false;
    std::uint64_t resetAssertedAt_ = 0;
    bool gigabitDisabled_ = false;
    bool link_ = false;
    bool latchedDown_ = false;
    bool autonegComplete_ = false;
    bool downshifted_ = false;
    unsigned speed_ = 0;
    bool full_ = false;
    std::optional<VirtualClock::EventId> linkEvent_;
    bool renegotiating_ = false; // a cycle the partner caused: it is not echoed back
    unsigned hardwareResets_ = 0;
    std::uint64_t lastResetHoldNs_ = 0;
    unsigned softResets_ = 0;

    // Power states and LEDs.
    bool macPowerDown_ = false;
    bool regulatorOff_ = false;
    LedBank leds_{3};
    std::function<void()> linkListener_;

    // Cable diagnostics: the TDR engine of the chip, told of every register access and reset.
    std::unique_ptr<GbeTdr> tdr_;
};

} // namespace hwasim::gbe
