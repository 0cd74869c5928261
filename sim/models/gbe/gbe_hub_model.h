// "gbe-hub": the gigabit LAN function of a platform hub (the target board's controller, PCI
// 0x6E2B:0xC93E). It has no NVM of its own: its NVM image lives in the LAN region of the
// platform's flash, in two banks, reached one flash cycle at a time through the flash controller
// window at BAR0 + 0xE000 (with `flash_bar` also at BAR1, where the older hubs map it).
//
// On top of the MAC register file (gbe_mac.h) it has the rows of GbeHubModel::registerRows: the
// strap (region size), EEC (NVM present, auto-read done, valid bank) and the flash controller
// window at BAR0 + 0xE000 (region, status and control, address, data), which belongs to the
// platform hub and so is reset only by a power cycle. CTRL's power-on value is (region size in
// 4 KiB units - 1) << 16, so that a reader that takes CTRL for a region register (base bits 12:0,
// limit bits 28:16) sees the LAN region; a reload (CTRL_EXT bit 13) takes RAL0/RAH0 from words 0-2
// of the valid bank (bank 0 first).
// A cycle starts when go is written while no cycle is in progress, runs for the knob's time on
// the virtual clock with bit 5 set, then sets bit 0 (and bit 1 as well when it failed). Byte
// addresses may be unaligned. With the region check on, a cycle touching bytes outside the LAN
// region fails. The flash is NOR: an erase sets its whole block (the address aligned down to the
// block size) to 0xFF, a write can only clear bits.
//
// Reset and PHY hand-shakes: a power-on or a global reset (CTRL bit 26) reloads the MAC registers from the
// NVM (the station address, and the LAN-connected-device configuration: word 0x14 bits 11:0 the
// configuration base into EXTCNF_CTRL bits 27:16, word 0x14 bit 15 the software-configuration bit 27 of
// register 0x0028, word 0x15 bits 7:0 the length into register 0x0F08 bits 23:16; an erased word 0xFFFF
// loads nothing). A global reset and a PHY reset (the release of CTRL bit 31) start the LAN
// initialisation: STATUS bit 9 (LAN init done, write one to clear) sets `lan_init_us` later. A PHY reset
// (CTRL bit 31 released, or bit 31 together with the global reset) sets STATUS bit 10 (software writes it
// 0). FWSM powers on with bit 6 (PHY reset allowed) unless `fwsm` says
// otherwise. CTRL bit 16 (LANPHYPC override) turned on with bit 17 clear powers the PHY off; turning
// bit 16 off again power-cycles it and sets CTRL_EXT bit 2 (LANPHYPC done). The strap carries the SMBus
// address (bits 23:17) and frequency (bits 13:12).
//
// The NVM image file is the LAN region, raw: bank 0, then bank 1; its size (a multiple of 4 KiB,
// up to 128 KiB) sets the strap's size field. A missing file becomes the canonical 8 KiB image.
// The file is written back lazily: when the controller is told to reload its NVM (the end of an
// update), when the machine flushes (teardown), and at a simulated power loss. Before the first
// program or erase cycle changes the flash, the model makes sure the file can be written: when it
// cannot (a folder without write permission), that cycle and every later one ends with the error
// bit, as a flash that cannot be programmed would, and standard error says why.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gbe/gbe_cbreak.h"
#include "gbe/gbe_hub_swseq.h"
#include "gbe/gbe_indirect.h"
#include "gbe/gbe_mac.h"

namespace hwasim::gbe {

// The platform hub's link-power registers beside the gigabit MAC (owned by GbeHubModel); STATUS's link
// bits are the MAC's, as on every gigabit model (GbeMacModel::linkStatus):
//
//   OBFF 0x00F0     storage: OBFF timer in bits 31:16, enables in bits 0 and 12
//   OBFF_HWM 0x00F4 bits 4:0 the OBFF high-water mark (KB); the other bits read 0
//   LTRV 0x00F8     latency tolerance: snoop half in 15:0, no-snoop half in 31:16 (each bit 15 required,
//                   bits 12:10 scale, 9:0 value). A write with bit 30 sends the message to the platform
//                   (kept in ltrMessages()); bit 30 reads 0 again
//   TIPG 0x0410     storage (transmit inter-packet gap in bits 9:0), power-on 0x00000008
//   PBA 0x1000      the DMA engine's row (gbe_dma.h), power-on `pba` (receive share in KB in bits 15:0,
//                   transmit share in 31:16; the two make the packet buffer)
//
// Configuration words 0xA8 and 0xAA hold the platform's longest acceptable snoop and no-snoop latencies
// (`ltr_max_snoop`, `ltr_max_nosnoop`), read only.

namespace reg {
constexpr std::uint32_t kObffCtrl = 0x00F0;
constexpr std::uint32_t kObffHwm = 0x00F4;
constexpr std::uint32_t kLtrv = 0x00F8;
constexpr std::uint32_t kLtrvSend = 1u << 30;
constexpr std::uint16_t kConfigLtrMaxSnoop = 0xA8;
constexpr std::uint16_t kConfigLtrMaxNoSnoop = 0xAA;
} // namespace reg

struct HubLinkKnobs {
    std::uint32_t ltrMaxSnoop = 0;   // configuration word 0xA8
    std::uint32_t ltrMaxNoSnoop = 0; // configuration word 0xAA
    std::uint32_t pba = 0;           // PBA at power-on
};

std::span<const Setting<HubLinkKnobs>> HubLinkSettingRows();

class GbeHubLink {
  public:
    // One latency tolerance message as the platform received it.
    struct LtrMessage {
        std::uint16_t snoop = 0;
        std::uint16_t noSnoop = 0;
    };

    static std::span<const Register<GbeHubLink>> registerRows();

    // Puts the platform's latency words into configuration space.
    void attach(FunctionContext& ctx);

    HubLinkKnobs& knobs() { return knobs_; }
    const std::vector<LtrMessage>& ltrMessages() const { return ltr_; }
    void clearLtrMessages() { ltr_.clear(); }

  private:
    void ltrvWritten(RegisterAccess& a, std::uint32_t old);

    HubLinkKnobs knobs_;
    std::vector<LtrMessage> ltr_;
};

constexpr std::uint32_t kFlashWindow = 0xE000;

// Settings and behaviour knobs of the flash controller (defaults: the settings table,
// gbe_hub_model.cpp). Tests may change them at any time.
struct FlashKnobs {
    bool descriptorValid = false; // status bit 14
    std::uint32_t eraseBlock = 0; // 256, 4096, 8192 or 65536 (status bits 4:3)
    bool regionCheck = false;     // cycles outside the LAN region fail
    std::uint64_t readNs = 0;     // cycle times on the virtual clock
    std::uint64_t writeNs = 0;
    std::uint64_t eraseNs = 0;
    unsigned errorNext = 0; // the next N cycles end with the error bit
    bool stuckBusy = false; // bit 5 stays set; go is ignored
    bool neverDone = false; // cycles started now never end (bit 5 stays set while
                            // this is true; clearing it abandons the cycle)
    // The older hubs (g116 to g121): the flash-controller window also answers at BAR1 (read at describe).
    bool flashBar = false;
};

// Settings and knobs of the hub's reset and PHY hand-shakes (defaults: the settings table,
// gbe_hub_model.cpp). Tests may change them at any time; `phyUnreachable` takes effect at power-on.
struct HubKnobs {
    bool lanInitDone = true;          // STATUS bit 9 sets after each power-on or global reset
    std::uint64_t lanInitNs = 0;      // ... this long after it
    bool phyUnreachable = false;      // the PHY is powered off at power-on (answers nothing)
    bool powerCycleFails = false;     // a LANPHYPC power cycle leaves the PHY off
    std::uint32_t smbusAddress = 0;   // strap bits 23:17
    std::uint32_t smbusFrequency = 0; // strap bits 13:12
};

struct FlashCycle {
    enum class Kind : std::uint8_t { Read, Write, Erase, Reserved };
    Kind kind = Kind::Read;
    std::uint32_t address = 0;
    unsigned count = 0;     // bytes (1..4); erases: 0
    std::uint32_t data = 0; // the data written, or the data read
    bool done = false;      // the cycle has ended (false: running or abandoned)
    bool error = false;     // it ended with the error bit
    bool applied = false;   // it changed the flash (writes and erases after a power loss: no)
    std::uint64_t startNs = 0;
};

struct FlashCounts {
    std::uint64_t reads = 0; // completed cycles without error, by kind
    std::uint64_t writes = 0;
    std::uint64_t erases = 0;
    std::uint64_t errors = 0; // cycles that ended with the error bit
};

class GbeHubModel final : public GbeMacModel {
  public:
    GbeHubModel();
    void describe(FunctionSpec& spec, ModelParams& params) override;
    void attach(FunctionContext& ctx) override;
    void flush() override;
    // BAR1 (with `flash_bar`): the flash-controller window, as BAR0 + 0xE000.
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    std::vector<SettingsDoc> settingTables() const override;
    std::string describeNvm(std::string_view name, const PersistentStore& store) const override;

    // ---- For tests --------------------------------------------------------------------------
    FlashKnobs& flashKnobs() { return flashKnobs_; }
    HubKnobs& hubKnobs() { return hubKnobs_; }
    // LANPHYPC power cycles since attach.
    unsigned phyPowerCycles() const { return phyPowerCycles_; }
    // Every cycle started, in order (at most the first million).
    const std::vector<FlashCycle>& flashLog() const { return log_; }
    const FlashCounts& flashCounts() const { return counts_; }
    void clearFlashLog() {
        log_.clear();
        counts_ = FlashCounts{};
    }
    std::size_t regionBytes() const { return regionBytes_; }
    HubRegionView region() const { return HubRegionView{store_ ? store_->data() : nullptr, regionBytes_}; }
    std::uint32_t strap() const;
    // Power goes away after `cycles` more completed program or erase cycles (0: never): the
    // flash keeps what it holds at that moment and the image file is written; later cycles
    // still end (done, no error) but change nothing.
    void armPowerLoss(std::uint64_t cycles) { powerCut_.arm(cycles); }
    bool powerLost() const { return powerCut_.lost(); }
    // Completed program and erase cycles since attach.
    std::uint64_t modifyingCycles() const { return powerCut_.cycles(); }
    PersistentStore& store() { return *store_; }
    // The latency tolerance, OBFF and packet-buffer registers (GbeHubLink above).
    GbeHubLink& link() { return link_; }
    // The circuit-breaker window and its filter registers (gbe_indirect.h).
    GbeCircuitBreaker& circuitBreaker() { return cb_; }
    // The software-sequencing block and the platform's SPI part behind it (gbe_hub_swseq.h).
    HubSpiSequencer& spi() { return spi_; }

  protected:
    void attachNvm() override;
    bool nvmStationAddress(MacAddress* mac) override;
    void registersReset(ResetKind kind) override;
    void reloadDone() override;
    void controlWritten(std::uint32_t old, std::uint32_t value, bool deviceReset) override;

  private:
    static std::span<const Register<GbeHubModel>> registerRows();
    std::uint32_t strapRead(RegisterAccess& a);
    std::uint32_t eecRead(RegisterAccess& a);
    std::uint32_t regionRead(RegisterAccess& a);
    std::uint32_t flashStatusRead(RegisterAccess& a);
    void flashControlWritten(RegisterAccess& a, std::uint32_t old);

    void loadLcdConfiguration();
    void startLanInit();

    void startCycle();
    // `thenRefused`: the cycle did its work and ends with the error bit all the same.
    void completeCycle(bool error, bool thenRefused = false);
    void abandonHungCycle();
    bool cycleBusy();
    void persist();
    const char* nvmPartName() const override { return "flash"; }
    // Whether the image file can be written back (said once on standard error when not).
    bool imageWritable();

    FlashKnobs flashKnobs_;
    HubKnobs hubKnobs_;
    GbeHubLink link_;
    GbeCircuitBreaker cb_;
    bool ctrlGiven_ = false;
    std::optional<VirtualClock::EventId> lanInitEvent_;
    unsigned phyPowerCycles_ = 0;

    PersistentStore* store_ = nullptr;
    std::size_t regionBytes_ = 0;

    struct Cycle {
        bool active = false;
        bool hung = false;
        bool refusedForGood = false; // hung by a refusal: until a power cycle, whatever the knobs say
        FlashCycle info;
        std::optional<std::size_t> logIndex;
        std::optional<VirtualClock::EventId> event;
    } cycle_;

    std::vector<FlashCycle> log_;
    FlashCounts counts_;
    bool writeFailureSaid_ = false;

    HubSpiSequencer spi_;
};

} // namespace hwasim::gbe
