// "sorva": a first-generation 10-gigabit controller (PCI-X) with its optics module, a 64-word Microwire
// EEPROM and a parallel flash.
//
// BAR0 (128 KiB) holds the registers (rows: SorvaModel::registerRows), BAR1 is an I/O window onto them
// (the register offset at the base, the data at base + 4), BAR2 the flash part's bus. Configuration dword
// 0x39 (byte 0xE4) is a plain read-write register whose power-on value is a key.
//
// What the registers report comes from the model's state: the link (STATUS bit 1, and the PCS's lanes
// aligned bit in XPCSS) from the wire's partner, a link change raises the link-status-change cause; the
// Microwire lines drive the common Microwire part; the MDIO engine reaches the optics module's clause-45
// registers; DMA moves frames through one transmit and one receive ring of 16-byte descriptors, and MAC
// loopback (DEVICE_CONTROL bit 5) feeds transmitted frames into the receive ring. The interrupt causes
// (ICR bits 0 to 4, 6, 7 and 9) are raised by the events they name, or set through ICS. The 60 statistics
// registers count and clear on reading.
//
// The NVM image file is the EEPROM's 64 words; the flash is the function's "flash" store.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/flash_chips.h"
#include "common/nvm_backing.h"
#include "common/nvm_image.h"
#include "common/refusals.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/wire.h"
#include "sorva/sorva_optics.h"

namespace hwasim::sorva {

namespace reg {
constexpr std::uint32_t kCtrl = 0x0000;
constexpr std::uint32_t kEepromReset = 0x0008;
constexpr std::uint32_t kStatus = 0x0010;
constexpr std::uint32_t kEec = 0x0018;
constexpr std::uint32_t kTxRxSetup = 0x0020;
constexpr std::uint32_t kIcr = 0x0080;
constexpr std::uint32_t kIcs = 0x0088;
constexpr std::uint32_t kIms = 0x0090;
constexpr std::uint32_t kImc = 0x0098;
constexpr std::uint32_t kRctl = 0x0100;
constexpr std::uint32_t kFcLow = 0x0108;
constexpr std::uint32_t kFcHigh = 0x0110;
constexpr std::uint32_t kRdbal = 0x0118;
constexpr std::uint32_t kRdbah = 0x011C;
constexpr std::uint32_t kRdlen = 0x0120;
constexpr std::uint32_t kRdh = 0x0128;
constexpr std::uint32_t kRdt = 0x0130;
constexpr std::uint32_t kRxDelayTimer = 0x0138;
constexpr std::uint32_t kRar = 0x0180; // 3 pairs
constexpr std::uint32_t kMta = 0x0200; // 128 words
constexpr std::uint32_t kAux = 0x0400; // 128 words
constexpr std::uint32_t kTctl = 0x0600;
constexpr std::uint32_t kTdbal = 0x0608;
constexpr std::uint32_t kTdbah = 0x060C;
constexpr std::uint32_t kTdlen = 0x0610;
constexpr std::uint32_t kTdh = 0x0618;
constexpr std::uint32_t kTdt = 0x0620;
constexpr std::uint32_t kTxDelayTimer = 0x0628;
constexpr std::uint32_t kPauseTime = 0x0640;
constexpr std::uint32_t kXpcss = 0x0720;
constexpr std::uint32_t kMdioCommand = 0x0758;
constexpr std::uint32_t kMdioData = 0x0760;
constexpr std::uint32_t kLoopbackControl = 0x4050;
constexpr std::uint32_t kFifoPageRx = 0x4058;
constexpr std::uint32_t kFifoPageTx = 0x4060;
constexpr std::uint32_t kFifoWindowRx = 0x5000;
constexpr std::uint32_t kFifoWindowTx = 0x6000;

// DEVICE_CONTROL.
constexpr std::uint32_t kCtrlLinkReset = 1u << 3;
constexpr std::uint32_t kCtrlMacLoopback = 1u << 5;
constexpr std::uint32_t kCtrlGlobalReset = 1u << 26;
// STATUS.
constexpr std::uint32_t kStatusLinkUp = 1u << 1;
constexpr std::uint32_t kStatusBus64 = 1u << 12;
constexpr std::uint32_t kStatusPciX = 1u << 13;
// EEC lines.
constexpr std::uint32_t kEecClock = 1u << 0;
constexpr std::uint32_t kEecSelect = 1u << 1;
constexpr std::uint32_t kEecDataIn = 1u << 2;
constexpr std::uint32_t kEecDataOut = 1u << 3;
constexpr std::uint32_t kEecFlashWriteDisable = 1u << 4;
constexpr std::uint32_t kEecFlashWriteEnable = 1u << 5;
// ICR: the causes the controller has (bits 5, 8 and 10 to 31 do not exist and never set).
constexpr std::uint32_t kIcrTxDone = 1u << 0;       // a transmit descriptor was written back
constexpr std::uint32_t kIcrTxQueueEmpty = 1u << 1; // the transmit ring ran empty
constexpr std::uint32_t kIcrLinkChange = 1u << 2;
constexpr std::uint32_t kIcrRxBadFrame = 1u << 3;  // a frame arrived with a bad check sequence
constexpr std::uint32_t kIcrRxThreshold = 1u << 4; // free receive descriptors down to half the ring
constexpr std::uint32_t kIcrRxOverrun = 1u << 6;   // a frame was missed for want of a descriptor
constexpr std::uint32_t kIcrRxDone = 1u << 7;
constexpr std::uint32_t kIcrMdioDone = 1u << 9; // an MDIO cycle finished
constexpr std::uint32_t kIcrCauses = kIcrTxDone | kIcrTxQueueEmpty | kIcrLinkChange | kIcrRxBadFrame |
                                     kIcrRxThreshold | kIcrRxOverrun | kIcrRxDone | kIcrMdioDone;
// The bits the ring, threshold and timer registers hold; the others read 0.
constexpr std::uint32_t kRingBaseBits = 0xFFFFFFF0;   // 16-byte aligned
constexpr std::uint32_t kRingLengthBits = 0x000FFF80; // multiples of 128 bytes
constexpr std::uint32_t kRingIndexBits = 0x0000FFFF;
constexpr std::uint32_t kFcLowBits = 0x8000FFF8;
constexpr std::uint32_t kFcHighBits = 0x0000FFF8;
constexpr std::uint32_t kTimerBits = 0x0000FFFF;
// RCTL / TCTL.
constexpr std::uint32_t kUnitEnable = 1u << 1;
// XPCSS.
constexpr std::uint32_t kXpcssLanesAligned = 1u << 12;
// MDIO command.
constexpr Field kMdioRegister{0, 16};
constexpr Field kMdioDevice{16, 5};
constexpr Field kMdioPhy{21, 5};
constexpr Field kMdioOp{26, 2};
constexpr std::uint32_t kMdioStart = 1u << 30;
constexpr std::uint32_t kMdioOpAddress = 0, kMdioOpWrite = 1, kMdioOpRead = 2;
// Statistics: the 60 counters, and the ones the model counts.
constexpr std::uint32_t kStatRxFrames = 0x2000;     // with 0x2004: 64-bit; every frame taken in, good or bad
constexpr std::uint32_t kStatRxGoodFrames = 0x2008; // with 0x200C
constexpr std::uint32_t kStatRxOctets = 0x2010;     // with 0x2014: octets of the good frames
constexpr std::uint32_t kStatCrcErrors = 0x2068;    // frames with a bad check sequence
constexpr std::uint32_t kStatRxMissed = 0x2080;     // frames dropped for want of a descriptor
constexpr std::uint32_t kStatTxFrames = 0x2100;     // with 0x2104
constexpr std::uint32_t kStatTxGoodFrames = 0x2108; // with 0x210C
constexpr std::uint32_t kStatTxOctets = 0x2110;     // with 0x2114
constexpr std::uint32_t kStatRemoteFaults = 0x2188; // link went down with the partner present
constexpr std::uint32_t kStatLocalFaults = 0x2190;  // link resets
} // namespace reg

// The keys of a "sorva" entry (defaults: the settings table, sorva.cpp).
struct SorvaKnobs {
    std::array<std::uint8_t, 6> mac{};
    std::string opticsVendor;
    bool linkPartner = true;  // the partner of partner mode is there
    bool lanesAligned = true; // the PCS aligns its lanes once the link is up
    bool pciX = false;
    std::uint32_t pciDword39 = 0;
    std::uint32_t flashId = 0;
    std::uint32_t flashBytes = 0;
    bool mdioStuck = false;           // the MDIO engine never finishes a cycle
    std::uint32_t flashSizeField = 0; // word 15 bits 10:9 of a new image
    std::uint64_t globalResetNs = 0;  // a global reset's duration (DEVICE_CONTROL bit 26 reads back set)
    std::uint32_t icsIgnored = 0;     // causes an ICS write does not set
    std::uint32_t stuckRegister = 0;  // a register whose `stuckBits` always read 0
    std::uint32_t stuckBits = 0;
    bool macLoopbackBroken = false; // the MAC loopback path loses every frame
};

class SorvaModel final : public DeviceModel, public EthernetPort {
  public:
    static constexpr std::uint32_t kRegisterSpace = 0x20000;
    static constexpr std::uint32_t kIoBytes = 8;
    static constexpr std::uint32_t kPacketBufferBytes = 0x48000;
    static constexpr std::uint32_t kPacketBufferRxBytes = 0x40000;
    static constexpr std::size_t kEepromWords = 64;
    static constexpr std::uint16_t kChecksumSum = common::kNvmChecksumSum;

    SorvaModel();
    ~SorvaModel() override;
    void describe(FunctionSpec& spec, ModelParams& params) override;
    void attach(FunctionContext& ctx) override;
    // The board's power cut (`power_loss_after`): tests arm it, or read whether it came.
    common::PowerCut& powerCut() { return powerCut_; }
    // The refused transactions (`refuse_*`): the EEPROM's word reads and writes, the flash's programs and
    // erases.
    common::Refusals& refusals() { return refusals_; }
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    void reset(ResetKind kind) override;
    void flush() override;
    std::vector<SettingsDoc> settingTables() const override;
    std::string describeNvm(std::string_view name, const PersistentStore& store) const override;

    // EthernetPort.
    void frameArrived(std::span<const std::uint8_t> frame) override;
    void wireChanged() override;
    std::uint32_t abilities() const override;

    // The default image: the station address, the signature in word 10, the device id in word 13, the
    // flash size field in word 15 and the checksum in word 63.
    static std::vector<std::uint16_t> DefaultImage(const std::array<std::uint8_t, 6>& mac,
                                                   std::uint16_t deviceId, std::uint32_t flashSizeField);

    // ---- For tests --------------------------------------------------------------------------------
    SorvaKnobs& knobs() { return knobs_; }
    SorvaOptics& optics() { return optics_; }
    std::uint16_t eepromWord(std::size_t index) const { return nvm_.word(index); }
    common::SerialEeprom& eeprom() { return *nvm_.part(); }
    common::ParallelFlash* flash() { return flash_.get(); }
    std::uint32_t peek(std::uint32_t offset) const { return regs_.peek(offset); }
    // Adds to a statistics counter as the hardware would (it clears when read).
    void count(std::uint32_t offset, std::uint32_t n) { regs_.stored(offset) += n; }
    std::uint8_t packetBufferByte(std::uint32_t offset) const { return packetBuffer_[offset]; }
    bool linkUp() const { return linkUp_; }
    // Frames the receive ring could not take.
    unsigned framesDropped() const { return framesDropped_; }

  private:
    static std::span<const Register<SorvaModel>> registerRows();
    std::uint64_t now() const;

    // Registers.
    void ctrlWritten(RegisterAccess& a, std::uint32_t old);
    void eepromResetWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t statusRead(RegisterAccess& a);
    std::uint32_t eecRead(RegisterAccess& a);
    void eecWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t imsRead(RegisterAccess& a);
    void imsWritten(RegisterAccess& a, std::uint32_t old);
    void imcWritten(RegisterAccess& a, std::uint32_t old);
    void icsWritten(RegisterAccess& a, std::uint32_t old);
    void tctlWritten(RegisterAccess& a, std::uint32_t old);
    void tdtWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t xpcssRead(RegisterAccess& a);
    void mdioWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t fifoRead(RegisterAccess& a);

    // The link, frames, counters.
    bool partnerPresent() const;
    void updateLink();
    void finishGlobalReset();
    void transmit();
    void deliver(const std::vector<std::uint8_t>& frame);
    std::uint64_t withStuckBits(const Access& access, std::uint64_t value) const;
    void count64(std::uint32_t low, std::uint64_t n);
    void raise(std::uint32_t cause);
    void remember(std::uint32_t base, std::uint32_t span, std::uint32_t* cursor,
                  std::span<const std::uint8_t> bytes);

    FunctionContext* ctx_ = nullptr;
    EthernetWire* wire_ = nullptr;
    RegisterFile regs_;
    SorvaKnobs knobs_;
    WirePortSettings wireSettings_;
    common::NvmBacking nvm_;
    common::PowerCut powerCut_; // the board's power cut (`power_loss_after`): the EEPROM and the flash
    common::Refusals refusals_;
    SorvaOptics optics_;
    std::unique_ptr<common::ParallelFlash> flash_;
    PersistentStore* flashStore_ = nullptr;
    std::vector<std::uint8_t> packetBuffer_;
    std::uint32_t rxFifoCursor_ = 0;
    std::uint32_t txFifoCursor_ = 0;
    std::uint32_t ioAddress_ = 0;
    std::uint32_t interruptMask_ = 0;
    bool linkUp_ = false;
    bool inTransmit_ = false;
    unsigned framesDropped_ = 0;
    std::optional<VirtualClock::EventId> resetEvent_;
};

// Registers "sorva".
void RegisterSorvaModels();

} // namespace hwasim::sorva
