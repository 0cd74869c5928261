// Device models of the switch-host controller's host-interface functions: "zandor-pf" (a physical
// function with its switch-manager mailbox, the global register window with the flash semaphore and
// the SPI master) and "zandor-vf" (a virtual function with its mailbox to the PF).
//
// A PF and a VF that name the same `mailbox_link` share one PF/VF mailbox: the VF's mailbox memory
// (BAR0 words 0x20..0x2F) is the PF's window for that VF (words 0x18000 + 16 n .. + 15, n =
// `vf_index`), and a request or acknowledge written on one side raises the matching interrupt bit on
// the other side's control register.
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/dataflash.h"
#include "common/flash_chips.h"
#include "common/keys_without_effect.h"
#include "common/power_cut.h"
#include "common/refusals.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "zandor/zandor_diag.h"
#include "zandor/zandor_dma.h"

namespace hwasim::zandor {

struct ZandorSettings {
    bool vf = false;
    std::uint32_t linkSpeed = 3; // 1 = 2.5 GT/s, 2 = 5, 3 = 8
    std::uint32_t linkWidth = 8;
    std::uint32_t capsSpeed = 3;
    std::uint32_t capsWidth = 8;
    std::uint32_t msixVectors = 256;
    bool bar4Access = true;
    bool emulateSwitchManager = false;
    bool vpd = true;
    std::string pep = "3";
    std::string vpdIdString = "Zandor host interface";
    std::uint32_t vpdReads = 1;
    std::string mailboxLink;
    std::uint32_t vfIndex = 0;
    bool queuesStuck = false;
    std::uint32_t flash = 1; // 0 none, 1 spi, 2 dataflash
    std::int64_t flashJedec = 0xEF4016;
    std::uint64_t flashSize = 4u << 20;
    bool dataflashBinaryPages = false;
    std::uint64_t semaphoreHeldMs = 0;
    bool spiStuckBusy = false;
    bool flashStuckBusy = false;
    std::uint32_t nvmDefault = 0; // a new flash image: 0 blank, 1 bank A active, 2 bank B active
    std::uint32_t smVersion = 1;
    bool smBadHead = false;
    bool smBadTail = false;
    bool smOversize = false;
    bool dmaWorkPending = false;
    bool datapathResetFails = false;
    bool switchReady = true;
    std::uint32_t faultKind = 0;
    std::int64_t vfResetEvents = 0;
    bool vfResetStuck = false;
    // VF: the queues the PF gave it and what it left in them (zandor_vf.h).
    std::uint32_t vfQueues = 4;
    std::int64_t vfMac = 0x02005A000001;
    std::uint32_t vfDefaultVlan = 0;
    std::uint32_t vfItrScale = 0;
};

struct PfVfLink;
class SwitchManager;
class VfQueueSlice;

class ZandorModel : public DeviceModel {
  public:
    explicit ZandorModel(bool vf);
    ~ZandorModel() override;
    void describe(FunctionSpec& spec, ModelParams& params) override;
    void attach(FunctionContext& ctx) override;
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    bool configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) override;
    void configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t oldValue,
                       std::uint32_t newValue) override;
    void reset(ResetKind kind) override;
    void flush() override;
    std::vector<SettingsDoc> settingTables() const override;
    std::string attachRefusal(std::string* key) const override;
    std::string describeNvm(std::string_view name, const PersistentStore& store) const override;

    // What the tests look at.
    const ZandorSettings& settings() const { return settings_; }
    bool chipSelected() const;
    // SPI master steps run since power-on.
    unsigned spiSteps() const { return spiSteps_; }
    unsigned dataflashPageSizeCommands() const { return dataflash_ ? dataflash_->pageSizeCommands() : 0; }
    unsigned dataflashBlockErases() const { return dataflash_ ? dataflash_->blockErases() : 0; }
    SwitchManager* switchManager() { return sm_.get(); }
    // The queues, the push window and the port (zandor_dma.h).
    ZandorDma& dma() { return *dma_; }
    // The queue blocks' test masks and the register-set vector table (zandor_diag.h); PF only.
    ZandorDiag* diag() { return diag_.get(); }
    // The flash's power cut (`power_loss_after`; PF only).
    common::PowerCut& powerCut() { return powerCut_; }
    common::Refusals& refusals() { return refusals_; }
    // Whether the host holds the flash semaphore; the flash's contents (empty without a flash).
    bool hostHoldsSemaphore() const { return hostHoldsSemaphore_; }
    std::span<const std::uint8_t> flashContents() const {
        return store_ != nullptr ? std::span<const std::uint8_t>(store_->data(), store_->size())
                                 : std::span<const std::uint8_t>();
    }
    // Status bytes the SPI NOR part took (accepted status-register writes).
    std::vector<std::uint8_t> flashStatusWrites() const {
        return spi_ ? spi_->statusWrites : std::vector<std::uint8_t>{};
    }

    // Configuration offsets of the capabilities.
    static constexpr std::uint16_t kVpdCap = 0x48;
    static constexpr std::uint16_t kPcieCap = 0x70;
    static constexpr std::uint16_t kMsixCap = 0xB0;
    static constexpr std::uint16_t kAriCap = 0x190;

  private:
    std::uint32_t polled(std::uint32_t value, std::uint32_t reg, std::uint32_t busy, std::uint32_t done);
    std::uint64_t queueControlRead(const Access& access, std::uint64_t value);
    void queueControlWritten(const Access& access);
    void queuesReset();
    std::uint32_t ctrlRead(RegisterAccess& a);
    std::uint32_t resetDoneRead(RegisterAccess& a);
    void ctrlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t dmaCtrlRead(RegisterAccess& a);
    void dmaCtrlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t switchReadyRead(RegisterAccess& a);
    void loadFault();
    std::uint32_t vfEventsReset(unsigned index) const;
    void txdctlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t emulateRead(RegisterAccess& a);
    std::uint32_t linkRead(RegisterAccess& a);
    void linkWritten(RegisterAccess& a, std::uint32_t old);
    bool delivered(std::uint32_t header);
    std::uint32_t controlRead(RegisterAccess& a);
    void controlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t smMemRead(RegisterAccess& a);
    void smMemWritten(RegisterAccess& a, std::uint32_t old);
    void smControlWritten(RegisterAccess& a, std::uint32_t old);
    bool firmwareHoldsSemaphore() const;
    std::uint32_t semaphoreRead(RegisterAccess& a);
    void semaphoreWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t spiControlRead(RegisterAccess& a);
    void spiControlWritten(RegisterAccess& a, std::uint32_t old);

    void buildConfig();
    std::vector<std::uint8_t> vpdImage() const;
    std::uint8_t spiTransfer(std::uint8_t out);
    void spiSelect();
    void spiDeselect();
    void runSpiStep(std::uint32_t control);

    ZandorSettings settings_;
    FunctionContext* ctx_ = nullptr;
    RegisterFile regs_;
    RegisterFile global_;
    std::shared_ptr<PfVfLink> link_;
    bool pfOnLink_ = false;       // this PF counts on its link
    bool lonelyLinkSaid_ = false; // a VF's link without a PF was warned of
    std::uint16_t deviceId_ = 0;  // as the description set it
    common::KeysWithoutEffect keysWithoutEffect_;
    std::unique_ptr<SwitchManager> sm_;
    std::unique_ptr<VfQueueSlice> vfQueues_;
    std::unique_ptr<ZandorDma> dma_;
    std::unique_ptr<ZandorDiag> diag_;
    // VPD.
    std::vector<std::uint8_t> vpd_;
    std::uint32_t vpdPending_ = 0; // reads of the address register left before completion
    // Flash.
    PersistentStore* store_ = nullptr;
    common::PowerCut powerCut_;
    common::Refusals refusals_;
    std::unique_ptr<common::SpiNorFlash> spi_;
    std::unique_ptr<common::DataFlash> dataflash_;
    bool selected_ = false;
    bool hostHoldsSemaphore_ = false;
    bool claimsIgnored_ = false; // a grant never completed: no claim takes the semaphore until power-on
    std::set<std::uint32_t> neverDone_; // polled registers whose work never completes (until restarted)
    bool vfResetPolled_ = false;        // a VF's function reset started and not yet seen done
    std::set<std::uint32_t> stopPending_; // queue control words told to stop, not yet read stopped
    unsigned spiSteps_ = 0;
};

void RegisterZandorModels();

} // namespace hwasim::zandor
