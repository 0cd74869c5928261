// The simulated 100-gigabit controller (L15): a controller that runs inside a platform simulator, with
// one AdminQ and a shadow RAM its firmware keeps.
//
// BAR0 is the 8-MB register space: the AdminQ's send ring (base at 0x146000 and 0x156000, length 0x15E000,
// head 0x106000, tail 0x14E000) and receive ring (0x8E000, 0x96000, 0x9E000, 0x86000, 0xC6000), the PF
// number (0x9E880), the resets (trigger 0xB8190, delay 0xB8180, state 0xB8188, done bits 0xB6008, PF
// software reset 0x91000) and the shadow RAM's size and valid-image bits (0xB6100, 0xB6108). Every other
// offset is plain storage.
//
// The firmware answers the send ring from head to tail: firmware version (0x0001, each answer can be held
// back for the first `version_timeouts` requests), driver version (0x0002), queue shutdown (0x0003), the
// NVM resource (0x0008, 0x0009), and the shadow RAM's read (0x0701), erase (0x0702, the whole module,
// length 0xFFFF), update (0x0703, followed by a completion event on the receive ring whose bytes 16-23 repeat
// the update's), configuration read and write (0x0704, 0x0705) and checksum (0x0706: verify answers 0xBABA
// for a shadow RAM whose word 0x3F makes it add up, recalculate writes word 0x3F and answers 0xBABA).
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "common/power_cut.h"
#include "common/refusals.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"
#include "hwasim/store.h"

namespace hwasim::lorvex {

inline constexpr std::uint16_t kVendor = 0x6E2B;
inline constexpr std::uint16_t kDevice = 0xD1F0;
inline constexpr std::uint32_t kRegisterBytes = 0x800000;

// Registers.
inline constexpr std::uint32_t kAtqBal = 0x146000;
inline constexpr std::uint32_t kAtqBah = 0x156000;
inline constexpr std::uint32_t kAtqLen = 0x15E000;
inline constexpr std::uint32_t kAtqHead = 0x106000;
inline constexpr std::uint32_t kAtqTail = 0x14E000;
inline constexpr std::uint32_t kArqBal = 0x8E000;
inline constexpr std::uint32_t kArqBah = 0x96000;
inline constexpr std::uint32_t kArqLen = 0x9E000;
inline constexpr std::uint32_t kArqHead = 0x86000;
inline constexpr std::uint32_t kArqTail = 0xC6000;
inline constexpr std::uint32_t kPfFuncRid = 0x9E880;
inline constexpr std::uint32_t kResetTrigger = 0xB8190;
inline constexpr std::uint32_t kResetControl = 0xB8180;
inline constexpr std::uint32_t kResetState = 0xB8188;
inline constexpr std::uint32_t kResetDone = 0xB6008;
inline constexpr std::uint32_t kPfControl = 0x91000;
inline constexpr std::uint32_t kNvmGeneral = 0xB6100;
inline constexpr std::uint32_t kNvmAccess = 0xB6108;

// Shadow-RAM words of a new image.
inline constexpr std::size_t kPbaFlagsWord = 0x15;
inline constexpr std::size_t kPbaPointerWord = 0x16;
inline constexpr std::size_t kBootConfigWord = 0x17;
inline constexpr std::size_t kChecksumWord = 0x3F;
// `read_only_word` naming no word.
inline constexpr std::uint32_t kNoReadOnlyWord = 0xFFFFFFFF;

struct LorvexKnobs {
    std::uint32_t pfNumber = 0;
    std::uint32_t srWords = 0x8000;
    bool blankNvm = false;
    std::uint32_t versionTimeouts = 0;       // first version requests left unanswered
    std::uint32_t resourceRetval = 0;        // what a request for the NVM resource answers (0: granted)
    std::uint32_t readOnlyWord = kNoReadOnlyWord; // an update touching this word is refused (1)
    std::uint32_t foreignEvents = 0;         // events of another opcode before each update's completion
    bool completionMissing = false;          // updates post no completion event
    bool completionError = false;            // the completion event carries the error flag
    std::uint32_t checksumAnswer = 0;        // nonzero: what the checksum command answers instead
    bool resetStuck = false;                 // a global reset never ends
    std::uint64_t fwLatencyNs = 20'000;
    std::uint64_t globalResetNs = 200'000'000;
    std::uint64_t pfResetNs = 5'000'000;
};

// One command the firmware took: its 32-byte descriptor as the host wrote it.
struct LoggedCommand {
    std::array<std::uint8_t, 32> request{};
    std::uint16_t opcode() const { return std::uint16_t(request[2] | request[3] << 8); }
    std::uint8_t param(std::size_t at) const { return request[16 + at]; }
};

class LorvexModel final : public DeviceModel {
  public:
    LorvexModel();
    ~LorvexModel() override;

    void describe(FunctionSpec& spec, ModelParams& params) override;
    void attach(FunctionContext& ctx) override;
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    void reset(ResetKind kind) override;
    void flush() override;
    std::vector<SettingsDoc> settingTables() const override;
    std::string describeNvm(std::string_view name, const PersistentStore& store) const override;
    std::string attachRefusal(std::string* key) const override;

    // For tests.
    LorvexKnobs& knobs() { return knobs_; }
    common::PowerCut& powerCut() { return powerCut_; }
    common::Refusals& refusals() { return refusals_; }
    std::uint32_t reg(std::uint32_t offset) const { return regs_.peek(offset); }
    std::uint16_t word(std::size_t index) const;
    void setWord(std::size_t index, std::uint16_t value);
    const std::vector<LoggedCommand>& commands() const { return commands_; }
    void clearCommands() { commands_.clear(); }
    std::uint32_t resourceHolds() const { return resourceHolds_; }
    // Whether the host holds the NVM resource: granted and not yet released (a reset drops it).
    bool resourceHeld() const { return resourceHeld_; }
    const std::string& driverName() const { return driverName_; }
    // Posts an event on the receive ring (opcode, parameter bytes, flags).
    void postEvent(std::uint16_t opcode, std::span<const std::uint8_t> params, std::uint16_t flags = 0,
                   std::uint16_t retval = 0);

  private:
    using Desc = std::array<std::uint8_t, 32>;
    struct Event {
        std::uint16_t opcode = 0;
        std::uint16_t flags = 0;
        std::uint16_t retval = 0;
        std::array<std::uint8_t, 16> params{};
    };

    void sendTailWritten(RegisterAccess& a, std::uint32_t old);
    void receiveWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t pfNumberFrom(unsigned) const;
    std::uint32_t nvmGeneralFrom(unsigned) const;
    std::uint32_t nvmAccessFrom(unsigned) const;
    std::uint32_t resetStateRead(RegisterAccess& a);
    std::uint32_t resetDoneRead(RegisterAccess& a);
    void resetTriggerWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t pfControlRead(RegisterAccess& a);
    void pfControlWritten(RegisterAccess& a, std::uint32_t old);

    void processSendRing();
    // Carries one command out; false leaves it on the ring unanswered.
    bool execute(Desc& desc, std::vector<std::uint8_t>& buffer);
    void nvmCommand(Desc& desc, std::vector<std::uint8_t>& buffer);
    void deliverEvents();
    void clearQueues();
    std::uint16_t softwareChecksum() const;
    std::uint64_t now() const;

    FunctionContext* ctx_ = nullptr;
    LorvexKnobs knobs_;
    RegisterFile regs_{kRegisterBytes};
    common::PowerCut powerCut_;
    common::Refusals refusals_;
    bool sendHung_ = false; // a refusal left a command unanswered: nothing more until the ring is set up again
    PersistentStore* nvm_ = nullptr;
    bool sendScheduled_ = false;
    VirtualClock::EventId sendEvent_{};
    std::deque<Event> events_;
    std::vector<LoggedCommand> commands_;
    std::uint32_t versionStallsLeft_ = 0;
    std::uint32_t resourceHolds_ = 0;
    bool resourceHeld_ = false;
    std::uint64_t globalResetEnd_ = 0;
    std::uint64_t pfResetEnd_ = 0;
    std::string driverName_;
};

void RegisterLorvexModels();

} // namespace hwasim::lorvex
