// One port of the iWARP 10-gigabit controller (the PCI function number is the port).
//
// BAR0 is the controller's 4 KB direct window: the EEPROM word engine over a 1024-word sectioned EEPROM,
// the flash command engine in front of a 1 MB SPI part (common/flash_chips.h, driven at pin level), the
// software-reset register, the work-queue and completion-queue doorbells, and two indirect windows
// (address at 0x50 + 8n, data at 0x54 + 8n) into the indirect register space: the control-QP context and
// status, the port blocks with their counters (cleared by reading), the MDIO frame and done registers of
// the PHY, and the link blocks, which report the link the PHY has with the wire partner.
//
// The queue-pair engine reads the control QP's 64-byte WQEs (create and destroy completion queues, the
// event queue and the NIC queue pair) and answers with 32-byte control CQEs and event entries; the NIC queue
// pair sends the frames of its send WQEs to the wire (or back to itself through the PHY loopback) and fills
// posted receive WQEs with the frames that arrive, each with a 16-byte NIC CQE.
#pragma once
#include <array>
#include <cstdint>
#include <map>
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
#include "hwasim/settings.h"
#include "hwasim/wire.h"

namespace hwasim::bexel {

inline constexpr std::uint16_t kVendorId = 0x1678; // the family's own vendor id
inline constexpr std::uint16_t kDeviceSinglePort = 0x0710;
inline constexpr std::uint16_t kDeviceDualPort = 0x0711;
inline constexpr std::uint32_t kDirectBytes = 0x1000;
inline constexpr std::uint32_t kIndirectBytes = 0x8000;
inline constexpr std::uint32_t kFlashBytes = 0x100000;
inline constexpr std::size_t kEepromWords = 1024;

// Where the sections of a new EEPROM image start (word 0 = 0x0004; lengths 4, 16, 8, 8 units of 4 words).
inline constexpr std::uint16_t kSection2 = 33;

struct BexelKnobs {
    std::string mac = "00:1B:78:00:10:00";
    std::uint32_t phyType = 8;
    std::uint32_t phyAddress = 0;
    bool linkPartner = true;
    bool eepromStuck = false;
    std::uint64_t eepromReadNs = 10'000;
    bool flashNotReady = false;
    std::uint64_t flashProgramNs = 2'000;
    std::uint64_t flashSectorEraseNs = 100'000;
    std::uint64_t flashChipEraseNs = 1'000'000;
    bool heartbeatDead = false;
    std::uint32_t missingCompletion = 0;
    std::uint32_t wrongOpcode = 0;
    std::uint32_t errorCode = 0;
    std::uint32_t foreignEvent = 0;
    std::uint64_t eventStormNs = 0; // 0: no storm
};

class BexelModel final : public DeviceModel, public EthernetPort {
  public:
    BexelModel();
    ~BexelModel() override;

    void describe(FunctionSpec& spec, ModelParams& params) override;
    void attach(FunctionContext& ctx) override;
    // The board's power cut (`power_loss_after`): tests arm it, or read whether it came.
    common::PowerCut& powerCut() { return powerCut_; }
    // The refused transactions (`refuse_*`): the EEPROM engine's word reads and writes, the flash part's
    // programs and erases, the control QP's WQEs (commands, by opcode).
    common::Refusals& refusals() { return refusals_; }
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    void reset(ResetKind kind) override;
    void flush() override;
    std::vector<SettingsDoc> settingTables() const override;
    std::string describeNvm(std::string_view name, const PersistentStore& store) const override;

    // EthernetPort.
    void frameArrived(std::span<const std::uint8_t> frame) override;
    void wireChanged() override {}
    std::uint32_t abilities() const override;

    // For tests.
    BexelKnobs& knobs() { return knobs_; }
    std::uint32_t port() const { return port_; }
    bool linkUp() const;
    bool phyLoopback() const;
    std::uint16_t eepromWord(std::size_t index) const { return nvm_.word(index); }
    common::SpiNorFlash* flash() { return flash_.get(); }
    // Flash commands the engine carried out (opcode << 24 | address), in order.
    const std::vector<std::uint32_t>& flashCommands() const { return flashCommands_; }
    void clearFlashCommands() { flashCommands_.clear(); }
    // The queues the control QP has created: completion queues by id, the event queue, the NIC QP.
    std::vector<std::uint32_t> completionQueueIds() const {
        std::vector<std::uint32_t> ids;
        for (const auto& [id, cq] : cqs_)
            ids.push_back(id);
        return ids;
    }
    bool eventQueueLive() const { return eq_.live; }
    bool queuePairLive() const { return qp_.live; }
    // Receive WQEs the host has posted and the engine has not filled yet.
    std::uint32_t receiveCredits() const { return qp_.recvCredits; }
    std::uint32_t framesDropped() const { return framesDropped_; }
    std::uint16_t phyRegister(std::uint32_t device, std::uint32_t reg) const;
    std::uint16_t phyRegister22(std::uint32_t reg) const { return phy22_[reg & 31]; }
    // Clause-45 reads of a register since power-on, and MDIO frames of any kind.
    std::uint32_t phyReads(std::uint32_t device, std::uint32_t reg) const {
        const auto it = phyReads_.find(device << 16 | reg);
        return it != phyReads_.end() ? it->second : 0;
    }
    std::uint32_t mdioFrames() const { return mdioFrames_; }

  private:
    // Direct registers.
    std::uint32_t eepromCommandRead(RegisterAccess& a);
    void eepromCommandWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t flashCommandRead(RegisterAccess& a);
    void flashCommandWritten(RegisterAccess& a, std::uint32_t old);
    void workDoorbell(RegisterAccess& a, std::uint32_t old);
    std::uint32_t indexDataRead(RegisterAccess& a);
    void indexDataWritten(RegisterAccess& a, std::uint32_t old);
    // Indirect registers.
    void controlContextWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t controlStatusRead(RegisterAccess& a);
    void mdioWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t linkStatusRead(RegisterAccess& a);
    std::uint32_t linkLanesRead(RegisterAccess& a);

    // The flash part at pin level.
    void spi(std::span<const std::uint8_t> out, std::size_t answerBytes, std::vector<std::uint8_t>* answer);
    void runFlashCommand(std::uint32_t opcode, std::uint32_t address);

    // The PHY.
    std::uint16_t phyRead(bool clause22, std::uint32_t device, std::uint32_t reg);
    void phyWrite(bool clause22, std::uint32_t device, std::uint32_t reg, std::uint16_t value);

    // The queue-pair engine (bexel_queues.cpp).
    struct CompletionQueue {
        std::uint64_t ring = 0;
        std::uint32_t size = 0;
        std::uint32_t producer = 0;
        std::uint64_t contextValue = 0;
    };
    struct EventQueue {
        bool live = false;
        std::uint64_t ring = 0;
        std::uint32_t count = 0;
        std::uint32_t producer = 0;
        std::uint64_t contextValue = 0; // the control CQ's, named by the storm's entries
    };
    struct QueuePair {
        bool live = false;
        std::uint32_t id = 0;
        std::uint64_t sendRing = 0;
        std::uint64_t receiveRing = 0;
        std::uint32_t sendIndex = 0;
        std::uint32_t receiveIndex = 0;
        std::uint32_t recvCredits = 0;
    };
    void runControlWqes(std::uint32_t count);
    void controlWqe(const std::array<std::uint8_t, 64>& wqe);
    void carryOutControlWqe(const std::array<std::uint8_t, 64>& wqe);
    std::optional<std::uint32_t> completionId(std::uint32_t opcode, std::uint32_t dword0, std::uint32_t dword1) const;
    void controlCompletion(std::uint32_t opcode, std::uint64_t context, std::uint32_t qpId, bool refused = false);
    void postEvent(std::uint64_t contextValue);
    // The `event_storm_us` fault: an event entry every period while the event queue lives.
    void stormEvent();
    void stopStorm();
    void runSendWqes(std::uint32_t count);
    void receive(std::vector<std::uint8_t> frame);
    void nicCompletion(std::uint32_t flags);
    void countFrame(bool transmit, const std::vector<std::uint8_t>& frame);
    void resetQueues();

    std::uint64_t now() const;

    FunctionContext* ctx_ = nullptr;
    std::uint32_t port_ = 0;
    BexelKnobs knobs_;
    WirePortSettings wireSettings_;
    EthernetWire* wire_ = nullptr;
    RegisterFile regs_;
    RegisterFile indirect_;
    common::NvmBacking nvm_;
    common::PowerCut powerCut_; // the board's power cut (`power_loss_after`): the EEPROM and the flash
    common::Refusals refusals_;
    PersistentStore* flashStore_ = nullptr;
    std::unique_ptr<common::SpiNorFlash> flash_;
    std::vector<std::uint32_t> flashCommands_;
    std::uint64_t eepromDoneAt_ = 0;
    std::array<std::uint8_t, 6> mac_{};

    // PHY state: clause-45 registers by (device, register), clause-22 registers, the latched address.
    std::map<std::uint32_t, std::uint16_t> phy45_;
    std::array<std::uint16_t, 32> phy22_{};
    std::array<std::uint32_t, 32> phyAddressLatch_{};
    std::uint16_t heartbeat_ = 0;
    std::map<std::uint32_t, std::uint32_t> phyReads_;
    std::uint32_t mdioFrames_ = 0;

    // Queue engine state.
    bool controlReady_ = false;
    std::uint64_t controlRing_ = 0;
    std::uint32_t controlConsumer_ = 0;
    bool controlCqCreated_ = false;
    std::map<std::uint32_t, CompletionQueue> cqs_; // by id
    EventQueue eq_;
    QueuePair qp_;
    std::optional<VirtualClock::EventId> stormEvent_; // the next `event_storm_us` entry
    std::uint32_t controlCompletions_ = 0;
    bool failCompletions_ = false; // the WQE being carried out was refused after it landed
    std::uint32_t framesDropped_ = 0;
};

} // namespace hwasim::bexel
