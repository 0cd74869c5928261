// The gigabit MAC register file shared by every gigabit device model: the 128 KiB register space
// behind BAR0, the same registers behind the I/O window (address at +0, data at +4) and behind the
// PCI-configuration window (dword 38 takes the address with bit 31 set, dword 39 the data).
//
// What each register is stands in its row (GbeMacModel::registerRows, gbe_mac.cpp): CTRL with its
// device reset and master disable, STATUS made of the link the PHY negotiated with its partner, the
// LAN id and the pending master requests, CTRL_EXT with the NVM reload, ICR (whose bit 2 the link sets
// at each change) and the statistics counters that clear on read, LEDCTL (which drives the LEDs, gbe_led.h)
// and FWSM with their power-on values, EXTCNF_CTRL and SWSM with the semaphores that firmware can hold, and
// the receive-address, multicast and VLAN tables. Each model adds its own rows (EEC, its NVM engines).
// Registers no row names are plain storage (never-written ones read 0); RAL0 and RAH0 are loaded from NVM
// words 0-2, with RAH0 bit 31 (address valid), at power-on and at the end of a reload.
//
// Registers are 32 bits wide; narrower accesses reach the byte lanes of the register they fall in,
// 8-byte accesses are two register accesses (hwasim/regfile.h).
//
// Behind the MAC sits a copper PHY (gbe_phy.h), reached through the rows of gbe_phy_ports.h (MDIC,
// I2CCMD, Duvlink, QZR, PHY_CTRL). CTRL bit 31 holds the PHY in reset; MANC (0x5820) keeps its
// power-on value `manc` (bit 18: firmware blocks PHY resets). A machine reset or power cycle also
// power-cycles the PHY; a device reset (CTRL bit 26) does not.
//
// Beside it: the fibre/serdes link and the flow-control registers (gbe_serdes.h; with a fibre or
// serdes `media` they drive STATUS bits 0, 1 and 7 and CTRL bit 19), and the manageability firmware
// with its host interface (gbe_mng.h), which changes FWSM when it is reset.
//
// And the DMA engine (gbe_dma.h): the transmit and receive rings, the receive filters, loopback, the
// statistics the traffic counts, the packet buffer and its FIFO windows, and the network port on the
// machine's Ethernet wire. Each model sets its profile (queues, head write-back, FIFO access) in
// describe().
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "common/power_cut.h"
#include "common/refusals.h"
#include "gbe/gbe_dma.h"
#include "gbe/gbe_image.h"
#include "gbe/gbe_mng.h"
#include "gbe/gbe_msix.h"
#include "gbe/gbe_phy.h"
#include "gbe/gbe_phy_ports.h"
#include "gbe/gbe_pulse.h"
#include "gbe/gbe_serdes.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"

namespace hwasim::gbe {

// A word cycle of the NVM registers (EERD, EEWR, SRWR): bit 0 starts it, bit 1 says it is done, bits 15:2
// the word address, bits 31:16 the data. It ends a fixed time after its start.
struct NvmWordCycle {
    static constexpr std::uint32_t kStart = 1u << 0;
    static constexpr std::uint32_t kDone = 1u << 1;
    static constexpr Field kAddress{2, 14};
    static constexpr Field kData{16, 16};

    bool active = false;
    std::uint32_t address = 0;
    std::uint32_t data = 0;
    std::uint64_t doneAt = 0;

    // A write with the start bit begins a read of its word, done `ns` from `now`; false without it.
    bool startRead(std::uint32_t written, std::uint64_t now, std::uint64_t ns) {
        if (!(written & kStart))
            return false;
        active = true;
        address = kAddress.get(written);
        doneAt = now + ns;
        return true;
    }
    bool done(std::uint64_t now) const { return active && now >= doneAt; }
    // What the read register shows: its address, and once done the word `value` reads.
    template <typename WordOf> std::uint32_t readValue(std::uint64_t now, WordOf value) const {
        const bool finished = done(now);
        return kAddress.of(address) | (finished ? kDone | kData.of(value(address)) : 0);
    }
};

namespace reg {
constexpr std::uint32_t kCtrl = 0x0000;
constexpr std::uint32_t kStatus = 0x0008;
constexpr std::uint32_t kStrap = 0x000C;
constexpr std::uint32_t kEec = 0x0010;
constexpr std::uint32_t kEerd = 0x0014;
constexpr std::uint32_t kCtrlExt = 0x0018;
constexpr std::uint32_t kIcr = 0x00C0;
// Interrupt cause set, mask set/read and mask clear.
constexpr std::uint32_t kIcs = 0x00C8;
constexpr std::uint32_t kIms = 0x00D0;
constexpr std::uint32_t kImc = 0x00D8;
constexpr std::uint32_t kLedCtl = 0x0E00;
constexpr std::uint32_t kExtCnfCtrl = 0x0F00;
constexpr std::uint32_t kEewr = 0x102C;
constexpr std::uint32_t kStats = 0x4000; // 64 counters
constexpr std::uint32_t kManc = 0x5820;
constexpr std::uint32_t kMta = 0x5200;
constexpr std::uint32_t kRal0 = 0x5400;
constexpr std::uint32_t kRah0 = 0x5404;
constexpr std::uint32_t kVfta = 0x5600;
constexpr std::uint32_t kSwsm = 0x5B50;
constexpr std::uint32_t kFwsm = 0x5B54;
// Wake-up filter control and the wake-up status it latches (each status bit write-one-to-clear).
constexpr std::uint32_t kWufc = 0x5808;
constexpr std::uint32_t kWus = 0x5810;
// Transmit inter-packet gap.
constexpr std::uint32_t kTipg = 0x0410;

constexpr Field kStatusLanId{2, 2};

constexpr std::uint32_t kCtrlMasterDisable = 1u << 2;
constexpr std::uint32_t kCtrlDeviceReset = 1u << 26;
constexpr std::uint32_t kCtrlPhyReset = 1u << 31;
constexpr std::uint32_t kStatusMasterPending = 1u << 19;
// Hub reset and PHY hand-shake bits of STATUS: bit 9 LAN init done (write one to clear), bit 10 PHY
// reset asserted (software clears it by writing it 0). Only the hub model sets them.
constexpr std::uint32_t kStatusLanInitDone = 1u << 9;
constexpr std::uint32_t kStatusPhyResetAsserted = 1u << 10;
constexpr std::uint32_t kEecAutoReadDone = 1u << 9;
constexpr std::uint32_t kCtrlExtNvmReload = 1u << 13;
constexpr std::uint32_t kExtCnfSwFlag = 1u << 5;
constexpr std::uint32_t kSwsmSmbi = 1u << 0;
constexpr std::uint32_t kSwsmSwesmbi = 1u << 1;
constexpr std::uint32_t kRahAddressValid = 1u << 31;

// Receive-address register pair of entry n.
constexpr std::uint32_t RalOf(unsigned n) {
    return n < 16 ? 0x5400 + 8 * n : 0x54E0 + 8 * (n - 16);
}
constexpr std::uint32_t RahOf(unsigned n) {
    return RalOf(n) + 4;
}
} // namespace reg

// The three ways to the register file.
enum RegisterPath : unsigned { kPathMmio = 1u << 0, kPathConfig = 1u << 1, kPathIo = 1u << 2 };

// Configuration dwords of the register window.
constexpr std::uint16_t kConfigWindowAddress = 38 * 4; // 0x98
constexpr std::uint16_t kConfigWindowData = 39 * 4;    // 0x9C
constexpr std::uint32_t kConfigWindowEnable = 0x80000000;

// ---- Chip overlays -------------------------------------------------------------------------------------
// What a chip changes of the rows, which are the same for every gigabit MAC:
//
//   widths  the chip's narrower registers: the bits of a run of registers (`count` registers `stride` bytes
//           apart from `offset`) that keep a write, and the bits that always read 1. A write stores only
//           those; the rest read 0. The MACs before the g124 class have them (ClassicWidths,
//           G101Widths; the register tests of the diagnostics check exactly that); from the g124 class on
//           the registers keep what their rows say.
//   resets  what a device reset (CTRL bit 26) leaves in a register, in the bits of `mask` (the others keep
//           the power-on value): the values the diagnostics' reset-value table checks, from the g124 class
//           on. The models of those chips give them (gbe_g124_model.cpp, gbe_g129_model.cpp).
struct RegisterWidth {
    std::string_view name;
    std::uint32_t offset;
    std::uint32_t readWrite;
    std::uint32_t count = 1;
    std::uint32_t stride = 4;
    std::uint32_t fixedOnes = 0;
};

struct ResetValue {
    std::string_view name;
    std::uint32_t offset;
    std::uint32_t mask;
    std::uint32_t value;
};

struct ChipOverlay {
    std::span<const RegisterWidth> widths;
    std::span<const ResetValue> resets;
};

// The register widths of the g101 (ring bases 4 KiB aligned, the old transmit ring at 0x0408) and of every
// other MAC before the g124 class, the platform hubs included (ring bases 16-byte aligned).
std::span<const RegisterWidth> G101Widths();
std::span<const RegisterWidth> ClassicWidths();

// Settings and behaviour knobs of the MAC register file. The model's keys set them at load (the
// defaults are the settings table's, gbe_mac.cpp); tests may change them at any time through
// knobs(). `mac` and `macGiven` matter only when the NVM image is made.
struct MacKnobs {
    std::uint32_t ctrl = 0;              // CTRL at power-on
    std::optional<std::uint32_t> status; // a fault: STATUS's bits as given instead of the link's
    std::uint32_t ledctl = 0;            // LEDCTL at power-on
    std::uint32_t fwsm = 0;              // FWSM (0x5B54) at power-on
    std::uint32_t manc = 0;              // MANC (0x5820) at power-on
    std::uint32_t wakeStatus = 0;        // WUS (0x5810) at power-on: the wake-up events latched
    bool masterPending = false;          // STATUS bit 19 set while bus mastering is enabled
    std::int64_t masterDrainUs = 0;      // after CTRL bit 2 is set; negative: never drains
    bool fwHoldsSmbi = false;            // SWSM bit 0 reads set and cannot be cleared
    bool fwHoldsSwesmbi = false;         // SWSM bit 1 does not stick
    bool fwHoldsSwFlag = false;          // EXTCNF_CTRL bit 5 does not stick
    bool autoReadDone = false;           // EEC bit 9 (where the chip has it) sets after a load
    std::uint64_t reloadUs = 0;          // duration of an NVM reload (CTRL_EXT bit 13)
    unsigned deadPaths = 0;              // RegisterPath bits: reads all ones, writes dropped
    bool configWindow = false;           // configuration dwords 38/39 reach the registers
    MacAddress mac{};                    // station address of a new NVM image
    bool macGiven = false;               // the description named a `mac`

    // Stuck register bits (a fault knob for the register tests): every read of the register at
    // `stuckRegister`, by any path and width, shows the `stuckOnes` bits set and the `stuckZeros` bits
    // clear, whatever was written.
    std::uint32_t stuckRegister = 0;
    std::uint32_t stuckOnes = 0;
    std::uint32_t stuckZeros = 0;

    // Interrupts: false makes a cause set through ICS show in ICR without signalling the host (no
    // MSI message write), a fault for the interrupt tests.
    bool interruptMessage = true;
};

class GbeMacModel : public DeviceModel {
  public:
    static constexpr std::uint32_t kRegisterSpace = 0x20000;
    static constexpr int kIoBar = 2;

    GbeMacModel();

    void attach(FunctionContext& ctx) override;
    // The board's power cut (`power_loss_after`): tests arm it, or read whether it came.
    common::PowerCut& powerCut() { return powerCut_; }
    // The transactions the function decodes (NVM and flash cycles, semaphore grants, firmware commands,
    // mailbox messages) pass these before they act (common/refusals.h); tests arm them.
    common::Refusals& refusals() { return refusals_; }
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    bool configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) override;
    void configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t oldValue,
                       std::uint32_t newValue) override;
    void reset(ResetKind kind) override;
    std::vector<SettingsDoc> settingTables() const override;
    std::string describeNvm(std::string_view name, const PersistentStore& store) const override;

    // ---- For tests --------------------------------------------------------------------------
    MacKnobs& knobs() { return knobs_; }
    // STATUS's link bits (0, 1, 6, 7 and 22) as the port's link has them: the copper PHY's (speed, duplex),
    // or the fibre/serdes link's with such `media`; the `status` knob's bits instead when it is set. The
    // virtual functions of a g125 show the same (gbe_sriov.h).
    std::uint32_t linkStatus() const;
    // The stored value of a register, without any side effect (dword-aligned offsets).
    std::uint32_t peek(std::uint32_t offset) const;
    // Sets the stored value without any side effect (for example a statistics counter, which
    // the next read then returns and clears).
    void poke(std::uint32_t offset, std::uint32_t value);
    FunctionContext* context() const { return ctx_; }
    // Resets held by CTRL bit 26 or the machine since attach.
    unsigned resetCount() const { return resets_; }
    // The PHY side: the PHY, the MAC's ports to it, and their knobs (changeable at any time; see
    // PhyKnobs for what takes effect when).
    GbePhy& phy() { return phy_; }
    GbePhyPorts& phyPorts() { return ports_; }
    PhyKnobs& phyKnobs() { return phyKnobs_; }
    // The fibre/serdes link and flow-control registers (gbe_serdes.h) and the manageability
    // firmware (gbe_mng.h), with their knobs.
    GbeSerdes& serdes() { return serdes_; }
    GbeMng& mng() { return mng_; }
    // The DMA engine: rings, receive filters, loopback, statistics, packet buffer (gbe_dma.h).
    GbeDma& dma() { return dma_; }
    // The qep PHYs' pulse TDR: the pulse and capture engine with its knobs (gbe_pulse.h).
    GbePulse& pulse() { return pulse_; }
    // The LEDs LEDCTL drives (gbe_led.h), with the link of the port's media (the PHY's for copper).
    const LedBank& macLeds() const { return macLeds_; }
    LedBank& macLeds() { return macLeds_; }
    // Interrupts: the MSI-X side (gbe_msix.h), and the ICR causes ICS can latch.
    GbeMsix& msix() { return msix_; }
    std::uint32_t interruptCauses() const { return irqKnobs_.causes.value_or(chipCauses_); }
    // The chip's register widths and reset values, as the model chose them (chip overlays above).
    const ChipOverlay& overlay() const { return overlay_; }

  protected:
    // Reads the keys every gigabit model shares and fills in the common look (BAR0 128 KiB
    // memory, BAR2 32-byte I/O, INTA, network class, PM/MSI/PCI Express capabilities).
    void describeMac(FunctionSpec& spec, ModelParams& params, bool configWindowDefault,
                     const MacAddress& defaultMac, std::string_view defaultPhy);
    // Opens the NVM store (attach calls it before the register file's power-on load), gives its parts
    // the board's power cut (powerCut_) and names the stores the cut writes back.
    virtual void attachNvm() = 0;
    // What keeps its contents at the power cut, as the machine log names it.
    virtual const char* nvmPartName() const { return "EEPROM"; }
    // NVM words 0-2 as the hardware's auto-load sees them; false when no station address can
    // be loaded (RAL0/RAH0 are then left as they are).
    virtual bool nvmStationAddress(MacAddress* mac) = 0;
    // After attachNvm: a `mac` the description gave that the image does not hold is said (a warning:
    // the key makes new images only).
    void noteImageStationAddress();
    // After the register file went back to power-on values (attach, machine reset, CTRL bit 26).
    virtual void registersReset(ResetKind kind) { (void)kind; }
    // After an NVM reload (CTRL_EXT bit 13) completed.
    virtual void reloadDone() {}
    // After a write of CTRL; `deviceReset` when it carried bit 26 (the register file is back at its
    // power-on values then, `value` is what was written).
    virtual void controlWritten(std::uint32_t old, std::uint32_t value, bool deviceReset) {
        (void)old, (void)value, (void)deviceReset;
    }
    // g124 class: the CTRL bits that reset the register file (bit 26, and bit 29 on chips with a
    // global reset); the model hears the CTRL value before the reset. STATUS bits a model adds to the
    // row's, and what software wrote to STATUS.
    virtual std::uint32_t deviceResetBits() const { return reg::kCtrlDeviceReset; }
    virtual void deviceResetWritten(std::uint32_t ctrl) { (void)ctrl; }
    virtual std::uint32_t statusExtra() const { return 0; }
    virtual void statusWritten(std::uint32_t written) { (void)written; }

    std::uint32_t& stored(std::uint32_t offset) { return regs_.stored(offset); }
    std::uint64_t now() const { return ctx_ ? ctx_->nowNs() : 0; }
    bool reloading() const { return reloadEvent_.has_value(); }

    FunctionContext* ctx_ = nullptr;
    MacKnobs knobs_;
    // The registers: the MAC's rows, and the rows each model adds in its constructor.
    RegisterFile regs_{kRegisterSpace};
    PhyKnobs phyKnobs_;
    GbePhy phy_{phyKnobs_};
    GbePhyPorts ports_{phyKnobs_, phy_, regs_};
    GbeSerdes serdes_{regs_};
    GbeMng mng_{regs_};
    GbeDma dma_{regs_, phy_, phyKnobs_, ports_, serdes_};
    // The qep PHYs' pulse and capture engine (gbe_pulse.h).
    GbePulse pulse_{phy_, phyKnobs_, dma_};
    // Interrupts: the chip's ICR cause set (each model puts its own here in describe(), before
    // describeMac), the `interrupt_causes` override and MSI-X (models with it call msix_.describe).
    std::uint32_t chipCauses_ = 0xFFFFFFFF;
    InterruptKnobs irqKnobs_;
    GbeMsix msix_{regs_};
    // The chip's register widths and reset values (chip overlays above); each model chooses them in
    // describe().
    ChipOverlay overlay_;
    // The board's power cut (`power_loss_after`), shared by every NVM part of the function.
    common::PowerCut powerCut_;
    // The function's refused transactions (`refuse_*`), shared by its NVM parts and engines.
    common::Refusals refusals_;
    // A semaphore bit the host asks for at register `offset` (a grant): true when it is given. Refused,
    // or never completed (for this ask), the bit stays another agent's; done and then refused, it is
    // given though `*shownHeld` says it was not.
    bool grantGiven(std::uint32_t offset, bool* shownHeld);
    // An NVM word cycle (EERD, EEWR, SRWR) started at word `address`: true when it goes on. The cycles
    // have no error bit: one refused or never completed is taken and never done (`*doneAt` moves to
    // never); one done and then refused is done.
    bool wordCycleGoes(common::Transaction kind, std::uint32_t address, std::uint64_t* doneAt);

  private:
    static std::span<const Register<GbeMacModel>> registerRows();
    std::uint32_t ctrlAtReset(unsigned) const { return knobs_.ctrl & ~reg::kCtrlDeviceReset; }
    std::uint32_t ledctlAtReset(unsigned) const { return knobs_.ledctl; }
    std::uint32_t fwsmAtReset(unsigned) const { return knobs_.fwsm; }
    // FWSM as the manageability firmware shows it (its reset counter, gbe_mng.h).
    std::uint32_t fwsmRead(RegisterAccess& a) { return mng_.fwsmRead(a.value); }
    std::uint32_t mancAtReset(unsigned) const { return knobs_.manc; }
    std::uint32_t wusAtReset(unsigned) const { return knobs_.wakeStatus; }
    std::uint32_t ctrlRead(RegisterAccess& a) { return serdes_.ctrlRead(a.value); }
    void ctrlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t statusRead(RegisterAccess& a);
    void statusWrite(RegisterAccess& a, std::uint32_t) { statusWritten(a.written); }
    void ctrlExtWritten(RegisterAccess& a, std::uint32_t old);
    // Interrupt causes: ICS sets ICR bits and signals the host for the unmasked ones; IMC clears IMS.
    void icsWritten(RegisterAccess& a, std::uint32_t old);
    void imsWritten(RegisterAccess& a, std::uint32_t old);
    void imcWritten(RegisterAccess& a, std::uint32_t old);
    void ledctlWritten(RegisterAccess&, std::uint32_t) { refreshMacLeds(); }
    void refreshMacLeds();
    std::uint32_t extCnfRead(RegisterAccess& a);
    void extCnfWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t swsmRead(RegisterAccess& a);
    void swsmWritten(RegisterAccess& a, std::uint32_t old);

    // An access through one of the paths (RegisterPath), at any offset (it wraps at the space).
    // A read of the function while it decodes.
    std::uint64_t readDecoded(const Access& access);
    std::uint64_t access(unsigned path, std::uint32_t offset, unsigned width, bool write,
                         std::uint64_t value);
    // A read's bytes with the stuck bits of the `stuck_register` knob applied.
    std::uint64_t withStuckBits(std::uint32_t offset, unsigned width, std::uint64_t value) const;
    void powerOn(ResetKind kind);
    void loadStationAddress();
    void startReload();
    void finishReload();
    bool masterRequestsPending() const;
    // `value`, a write of `width` bytes at `offset`, with the bits the chip's narrower registers it touches
    // do not keep cleared and their fixed-one bits set.
    std::uint64_t narrowed(std::uint32_t offset, unsigned width, std::uint64_t value) const;

    std::uint32_t ioAddress_ = 0;
    std::optional<std::uint64_t> masterDisabledAt_;
    std::optional<VirtualClock::EventId> reloadEvent_;
    unsigned resets_ = 0;
    LedBank macLeds_{4};
};

} // namespace hwasim::gbe
