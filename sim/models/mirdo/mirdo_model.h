// "mirdo": a 10/100 controller of the Mirdo family on a board.
//
// BAR0 (memory, 4 KiB) and BAR1 (I/O, 32 bytes) both reach the 32-byte control/status window; BAR2
// (memory) is the flash ROM when the board has one; configuration dword 12 is the expansion-ROM BAR
// (bit 0 enables its decoding). The window's rows are MirdoModel::registerRows: the system control block
// (status, interrupt causes, command, interrupt mask, general pointer), PORT, flash and EEPROM control,
// MDI control, the link-change register and general control/status.
//
// Behind them: the command unit walking command-block lists in host memory (NOP, IA setup, configure,
// transmit in simplified mode; S and EL bits; idle, suspended, active), the receive unit filling a list of
// receive frame descriptors, the dump-and-reset statistics (completion word 0xA007), the Microwire EEPROM
// of 64 or 256 words (common/serial_eeprom.h) on the NVM image file, a parallel flash
// (common/flash_chips.h) on its own image file, and an MII PHY (mirdo_phy.h) on the machine's wire.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/flash_chips.h"
#include "common/nvm_backing.h"
#include "common/nvm_image.h"
#include "common/refusals.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/wire.h"
#include "mirdo/mirdo_phy.h"

namespace hwasim::mirdo {

// The model's keys (the settings table in mirdo_model.cpp). Tests may change the fault knobs at any time.
struct MirdoKnobs {
    std::array<std::uint8_t, 6> mac{0x00, 0xAA, 0x00, 0x7A, 0x00, 0x01};
    unsigned phy = 1; // 0 A-group, 1 B-group, 2 the fibre board's PHY
    std::uint32_t linkPartner = 0x0F;
    bool eepromAbsent = false;          // no EEPROM: data out reads high
    std::uint32_t flashBytes = 0x20000; // 0: no flash
    std::uint32_t flashId = 0x1F05;
    bool scbStuck = false;                // the SCB command byte is never taken
    bool mdiNeverReady = false;           // MDI control never sets its ready bit
    bool rxOmitEof = false;               // received frames are stored without EOF and F
    bool dumpWithheld = false;            // a dump-and-reset never writes its completion word
    std::uint32_t securityCapability = 0; // bits 3 to 5 of the general status byte
    std::uint32_t phyId = 0;              // 0: the PHY group's own identifier
    std::uint32_t selfTestBadResults = 0; // self-tests that report a failure before one passes
    bool softwareInterruptLost = false;   // mask bit 1 raises no cause
};

enum class CuState : std::uint8_t { Idle = 0, Suspended = 1, Active = 2 };
enum class RuState : std::uint8_t { Idle = 0x00, Suspended = 0x04, NoResources = 0x08, Ready = 0x10 };

class MirdoModel final : public DeviceModel, public EthernetPort {
  public:
    static constexpr std::uint32_t kWindowBytes = 32;
    static constexpr unsigned kCounters = 16;
    // Counters of the dump area.
    static constexpr unsigned kTxGood = 0;
    static constexpr unsigned kRxGood = 9;
    static constexpr unsigned kRxCrcErrors = 10;
    static constexpr unsigned kRxResourceErrors = 12;

    MirdoModel();
    ~MirdoModel() override;

    void describe(FunctionSpec& spec, ModelParams& params) override;
    void attach(FunctionContext& ctx) override;
    // The board's power cut (`power_loss_after`): tests arm it, or read whether it came.
    common::PowerCut& powerCut() { return powerCut_; }
    // The refused transactions (`refuse_*`): the EEPROM's word reads and writes, the flash's programs and
    // erases, the SCB commands and the command unit's blocks.
    common::Refusals& refusals() { return refusals_; }
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    void reset(ResetKind kind) override;
    void flush() override;
    std::vector<SettingsDoc> settingTables() const override;
    std::string describeNvm(std::string_view name, const PersistentStore& store) const override;

    // EthernetPort
    void frameArrived(std::span<const std::uint8_t> frame) override;
    void wireChanged() override;
    std::uint32_t abilities() const override;

    // ---- For tests ---------------------------------------------------------------------------------
    MirdoKnobs& knobs() { return knobs_; }
    MirdoPhy& phy() { return phy_; }
    CuState cuState() const { return cu_; }
    RuState ruState() const { return ru_; }
    const std::array<std::uint8_t, 32>& configureBytes() const { return configure_; }
    const std::array<std::uint8_t, 6>& stationAddress() const { return station_; }
    std::uint32_t counter(unsigned i) const { return counters_[i % kCounters]; }
    void addToCounter(unsigned i, std::uint32_t n) { counters_[i % kCounters] += n; }
    bool macLoopback() const { return (configure_[10] & 0xC0) == 0x40; }
    bool fullDuplex() const { return (configure_[19] & 0x40) != 0; }
    std::uint16_t pauseTime() const { return std::uint16_t(configure_[17] << 8 | configure_[16]); }
    std::uint16_t eepromWord(std::size_t i) const { return nvm_.word(i); }
    std::size_t eepromWords() const { return nvm_.knobs().words; }
    // Word writes the EEPROM carried out.
    unsigned eepromPrograms() const { return nvm_.part() ? nvm_.part()->programCycles() : 0; }
    common::ParallelFlash* flash() { return flash_.get(); }
    // Frames the command unit sent (without the check sequence), the latest 4096.
    const std::deque<std::vector<std::uint8_t>>& sent() const { return sent_; }
    unsigned commandsTaken() const { return commandsTaken_; }
    // PORT self-tests the controller carried out.
    unsigned selfTests() const { return selfTests_; }
    static constexpr std::uint32_t kSelfTestSignature = 0x7A5C1D01;

  private:
    static std::span<const Register<MirdoModel>> registerRows();
    std::uint32_t scbRead(RegisterAccess& a);
    void scbWritten(RegisterAccess& a, std::uint32_t old);
    void portWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t nvmControlRead(RegisterAccess& a);
    void nvmControlWritten(RegisterAccess& a, std::uint32_t old);
    void mdiWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t generalRead(RegisterAccess& a);
    void generalWritten(RegisterAccess& a, std::uint32_t old);

    void command(std::uint8_t code);
    void runCommandUnit(std::uint32_t address);
    void executeCb(std::uint32_t address, std::uint16_t cmd);
    void transmit(std::vector<std::uint8_t> frame);
    void receive(std::span<const std::uint8_t> frame);
    void dumpCounters();
    void selfTest(std::uint32_t address);
    void softwareReset();
    void cause(std::uint8_t bits);
    void linkMayHaveChanged();
    bool flashWritable() const;
    std::uint32_t peek(std::uint32_t offset) const { return regs_.peek(offset); }

    FunctionContext* ctx_ = nullptr;
    EthernetWire* wire_ = nullptr;
    MirdoKnobs knobs_;
    WirePortSettings wireSettings_;
    RegisterFile regs_{kWindowBytes};
    MirdoPhy phy_;
    common::NvmBacking nvm_;
    common::PowerCut powerCut_; // the board's power cut (`power_loss_after`): the EEPROM and the flash
    common::Refusals refusals_;
    std::vector<std::uint8_t> flashBytes_;
    PersistentStore* flashStore_ = nullptr;
    std::unique_ptr<common::ParallelFlash> flash_;

    CuState cu_ = CuState::Idle;
    RuState ru_ = RuState::Idle;
    std::uint32_t cuNext_ = 0; // where a resume goes on
    std::uint32_t ruNext_ = 0; // the RFD the next frame goes to
    std::uint32_t dumpAddress_ = 0;
    std::array<std::uint32_t, kCounters> counters_{};
    std::array<std::uint8_t, 32> configure_{};
    std::array<std::uint8_t, 6> station_{};
    std::deque<std::vector<std::uint8_t>> sent_; // the oldest goes first when it is full
    unsigned commandsTaken_ = 0;
    bool scbHeld_ = false; // an SCB command never completed: the command byte stays until a reset
    unsigned selfTests_ = 0;
    bool linkSeen_ = false;
    bool partnerFromWire_ = false;
};

void RegisterMirdoModels();

} // namespace hwasim::mirdo
