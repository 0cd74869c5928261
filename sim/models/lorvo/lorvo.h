// "lorvo": one PCI function of a 100-gigabit controller of the Lorvo family, as module 7 opens it.
//
// BAR0 (memory, 32 MiB): the register file in the first 8 MiB (lorvo_regs.h names every register), the
// flash from 16 MiB on while the exposure bit (0x9DE74 bit 3, `flash_exposed`) is set; the rest of the BAR
// reads all ones. The registers report the function's state: its PF and port numbers, the firmware's state
// and mode, the flash status and access registers, the PF's queue allocation, the link and the DCBX state.
// Set-up registers the library only writes are storage, which tests read back with reg().
//
// The firmware core answers commands on eight control-queue register sets, each decoded on its own
// (lorvo_queues.cpp): a tail write hands the send ring's slots from head to tail to the firmware, which
// checks each descriptor, answers it in its slot (and its buffer), and moves the head on; events go into
// the receive ring's pre-posted slots. On a function whose revision id is not 0 the register mailbox
// answers too (lorvo_csr.cpp). Every command taken is logged per transport. Model keys: the settings table
// in lorvo.cpp (machines/README.md).
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/frame_buffer.h"
#include "common/keys_without_effect.h"
#include "common/power_cut.h"
#include "common/refusals.h"
#include "common/sfp_module.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"
#include "lorvo/lorvo_regs.h"

namespace hwasim::lorvo {

// The model's keys (the settings table in lorvo.cpp). Tests may change the knobs at any time; the
// identity and flash ones are read when a register is.
struct LorvoKnobs {
    std::int64_t pfNumber = -1; // -1: the PCI function number
    std::uint32_t ports = 1;    // PF n serves port n % ports
    bool debugFirmware = false;
    std::uint32_t firmwareState = 0; // 0x83048 bits 23:16 (0x0B, 0x30, 0x0C, 0x31, 0x33: recovery)
    std::uint32_t firmwareMode = 0;  // 0xB6134 bits 1:0
    bool nvmPresent = true;
    std::uint32_t srExponent = 5; // shadow RAM of 1024 << n bytes
    bool bank1Valid = false;      // a new flash's image is in bank 1 (bank 0 retired)
    bool bothBanksValid = false;  // a new flash's banks are both marked valid
    bool altStructure = false;    // the ALT structure is enabled
    bool shadowRamNotReady = false;
    bool blankFlash = false;
    bool flashExposed = true;
    // The SPI flash controller.
    std::uint32_t spiBusyPolls = 0; // command-register reads that show a started transfer busy
    bool spiStuckBusy = false;      // the busy bit reads set for good
    std::uint64_t spiReadNs = 0;    // how long a transfer keeps the controller busy, by its kind
    std::uint64_t spiProgramNs = 20'000;
    std::uint64_t spiEraseNs = 400'000;
    std::uint32_t spiErrorCount = 0;      // the next transfers (of spiErrorOperation, 0 any) end in an error
    std::uint32_t spiErrorOperation = 0;  //   without touching the flash
    std::uint32_t flashReadableBytes = 0; // reads at or past this offset fail (0: the whole flash reads)
    std::uint32_t flashBytes = 0x200000;
    std::uint32_t queues = 64;   // transmit and receive queues of each PF (0: none allocated)
    std::int64_t linkSpeed = 10; // the speed index the link comes up with; -1: no link
    std::uint32_t dcbxStatus = 2;
    bool dcbxCee = false; // the LLDP agent runs CEE DCBX (0x0A07 answers; else return code 2)
    bool lldpPeer = true; // the link partner sends LLDP frames (else the remote MIB answers code 2)
    // The firmware.
    std::uint64_t fwLatencyNs = 100'000;
    std::uint32_t fwMajor = 4, fwMinor = 2, fwPatch = 0, fwBuild = 0x0004A1B2;
    std::uint32_t apiMajor = 1, apiMinor = 5, apiPatch = 0;
    bool fwNeverComplete = false;   // commands are never answered
    std::uint32_t fwReturnCode = 0; // every command (or those of fwReturnOpcode) answers this code
    std::uint32_t fwReturnOpcode = 0;
    std::uint32_t fwReturnSkip = 0;  // commands fwReturnCode lets through before it refuses
    std::uint32_t replyOpcode = 0;   // replies carry this opcode instead of the command's
    std::uint32_t datalenBeyond = 0; // a reply's datalen reaches this many bytes past the buffer
    bool headOverrun = false;        // send-ring heads read one past the last slot
    bool receiveHeadOverrun = false; // receive-ring heads read one past the last slot
    std::uint32_t fwStallCount = 0;  // commands (of fwStallOpcode, 0 any) left unanswered
    std::uint32_t fwStallOpcode = 0;
    // The register mailbox.
    bool csrDisabled = false;       // the mailbox reads as absent on a nonzero revision too
    bool csrBusy = false;           // another agent's mailbox command is running for good
    bool csrAckOnly = false;        // replies come with the acknowledge bit only, in the command area
    std::uint32_t csrOwner = 0;     // the owner word at power-on
    bool toolsQueueForeign = false; // another program owns the tools queue at power-on
    // The side-band gate.
    bool sidebandGateStuck = false; // 0x2300F0's low byte does not take 0xFF
    // Capabilities.
    std::uint32_t validFunctions = 0x1; // capability 5: the PCI functions of the device
    std::int64_t capLogicalPorts = -1;  // capability 114; -1: `ports` - 1
    std::uint32_t capsExtra = 0;        // further elements (capability 72) in both lists
    std::uint32_t capsNeededShort = 0;  // the too-small answer names this many elements too few
    std::uint32_t capsCountBeyond = 0;  // the element count names this many more than were written
    // MAC addresses.
    bool macLanInvalid = false;       // 0x0107 answers without the LAN-address-valid bit
    std::uint32_t macCountBeyond = 0; // 0x0107's entry count names this many more than were written
    // Resets.
    std::uint32_t resetDelay = 2;                // 0xB8180 bits 5:0
    std::uint64_t resetProgressNs = 200'000'000; // a core, global or EMP reset runs this long
    std::uint64_t resetDoneNs = 100'000'000;     // then the units come up after this
    bool resetHangs = false;                     // the reset never ends
    bool pfResetHangs = false;                   // 0x91000 bit 0 stays set
    // Firmware resources: another agent holds one.
    std::uint32_t agentResource = 0;        // 0 none, else the id it holds from power-on
    std::uint64_t agentHoldNs = 25'000'000; // for this long; 0: for good
    bool globalConfigDone = false;          // another agent did the global configuration already
    // Switch configuration.
    bool swExtraPort = false;            // one port element more than the device has
    bool swExtraVsi = false;             // a second VSI element follows the PF's own
    std::uint32_t swInvalidElements = 0; // elements of type 3 before the others
    std::uint32_t swPageElements = 0;    // elements per answer; 0: as many as the buffer holds
    std::uint32_t swCountBeyond = 0;     // the element count names this many more than were written
    bool swNextStuck = false;            // every page names the element it started from as the next one
    // Link and scheduler.
    std::uint32_t linkPause = 3; // pause abilities (bit 0 transmit, bit 1 receive) until a configuration
    std::uint64_t phyTypesLow = std::uint64_t{1} << 52; // the PHY types the port offers
    std::uint64_t phyTypesHigh = 0;
    std::uint32_t fecOptions = 0;      // the abilities' FEC option byte
    std::uint32_t phyCaps = 0;         // further bits of the abilities' capability byte (7: automatic FEC)
    std::uint64_t linkUpNs = 0;        // a (re)started link comes up this much later
    std::int64_t module = 13;          // the module in each port's cage (an index of SfpModule::kKinds)
    std::int64_t moduleOui = 0x006A9D; // its vendor OUI
    bool schedCountShort = false;      // the element query answers one element fewer than it found
    std::uint32_t schedBranches = 1;   // branches of each port's default tree
    std::uint32_t schedElements = 9;   // elements each branch names (up to 9 are written)
    std::uint32_t schedLastBranchElements = 0; // the last branch names this many instead (0: as the others)
    std::uint32_t schedShortOpcode = 0;        // this scheduler command answers a done count one short
    std::uint32_t portEtsReplyBytes = 0;       // the port ETS answer holds only this many bytes (0: all)
    std::int64_t rlProfileId = -1; // a rate-limit profile add gives each new profile this id (-1: lowest free)
    // A new flash's shadow RAM.
    std::string partNumber = "K47810-003"; // the PBA block's text; empty: a block of size 1
    bool pfaCorrupt = false;               // the PFA's first TLV skips exactly 0x10000 words
    bool checksumBad = false;              // the checksum word one off
    // The NVM commands' completion events.
    bool nvmEvents = true;            // erase, update and write activate post their completion events
    std::uint32_t nvmEventRetval = 0; // the return code those events carry
    bool updatePerst = false;         // module 14's update events ask for a PCIe reset (else power-on)
    // Security revisions: the signed modules' headers on a new flash, its minimum-revision TLV (0x130;
    // words 0: none, a minimum -1: not set), and whether the firmware lets a module below the minimum go
    // live (capability 128 bit 0 then tells the host it does not enforce the revision).
    std::uint32_t securityRevision = 1;
    // A new flash's module sizes (4-KB units a copy; at most the defaults, where the modules sit).
    std::uint32_t module14Units = 0x40, module7Units = 0x10, module13Units = 0x08;
    std::uint32_t minSecRevWords = 0;
    std::int64_t minSecRev14 = -1, minSecRev7 = -1;
    bool secRevNotEnforced = false;
    // The package engine: the n-th download buffer since the global configuration lock was granted (the
    // n-th update buffer since the change lock was) is refused with this error info and offset (0: none).
    std::uint32_t pkgReject = 0;
    std::uint32_t pkgUpdateReject = 0;
    std::uint32_t pkgErrorInfo = 0; // 23-27: the security errors
    std::uint32_t pkgErrorOffset = 0;
    std::uint32_t pkgUploadFlip = 0; // an upload answers this byte of its buffer inverted (0: none)
    // Switch rules: the lookup rules the switch holds, the VSI-list ids of each of resource types 3 and 4,
    // the large-action entries of resource types 10 to 12 together; the next `swRuleFailCount` rule
    // commands (0x02A0-0x02A2, or only `swRuleFailOpcode`) after `swRuleFailSkip` more are refused with
    // `swRuleFailCode`, nothing changed.
    std::uint32_t swRules = 1024;
    std::uint32_t swVsiLists = 1024;
    std::uint32_t swLargeActions = 1024;
    std::uint32_t swRuleFailCount = 0;
    std::uint32_t swRuleFailSkip = 0;
    std::uint32_t swRuleFailOpcode = 0;
    std::uint32_t swRuleFailCode = kRetNoSpace;
    // Switch resource ids: an allocation (0x0208) of resource type `swResIdType` hands out `swResId` (taken,
    // whether in the type's pool or not, and whether taken already) instead of the lowest free id; -1: none.
    std::int64_t swResId = -1;
    std::uint32_t swResIdType = 0;
    // The data path: how long a receive queue takes to follow its enable request (`rxQueueStuck`: never),
    // whether a received frame's VLAN tags go into the write-back, and error bits (e0-e7) the next
    // `rxErrorFrames` received frames carry.
    std::uint64_t rxQueueEnableNs = 20'000;
    bool rxQueueStuck = false;
    bool rxVlanStrip = false;
    std::uint32_t rxErrorFrames = 0;
    std::uint32_t rxErrorBits = 0;
    // A register fault: the bits of one register that always read 0 (0: none).
    std::uint32_t stuckRegister = 0;
    std::uint32_t stuckBits = 0;
    // A MAC loopback fault: every this many frames looped back, one is lost (0: none), up to this many in
    // all (0: no limit).
    std::uint32_t macLoopbackLoseEvery = 0;
    std::uint32_t macLoopbackLoseLimit = 0;
};

// An element of the transmit scheduler: its record as the firmware answers it, where it sits.
struct SchedElement {
    std::array<std::uint8_t, kSchedElementBytes> record{};
    unsigned port = 0, layer = 0;
    bool suspended = false;
    std::vector<std::uint32_t> children; // TEIDs, in the order they came

    std::uint32_t parent() const { return Le32(record, 0); }
    std::uint32_t teid() const { return Le32(record, 4); }
    std::uint8_t type() const { return record[8]; }
};

// A group of a scheduler or queue command's buffer: a header with a count, then that many items. The
// layout names the header's size, where its count lies (1 or 2 bytes) and each item's size; a group may be
// padded to a multiple of `align` bytes.
struct GroupLayout {
    std::size_t header, countAt, countBytes, itemBytes, align = 1;
};
struct CommandGroup {
    std::size_t at = 0, n = 0, itemBytes = 0, headerBytes = 0;
    std::size_t item(std::size_t i) const { return at + headerBytes + i * itemBytes; }
};
// The groups of `in`, or none when they do not fill it exactly (a group past its end, bytes left over).
std::optional<std::vector<CommandGroup>> SplitGroups(const std::vector<std::uint8_t>& in, std::size_t groups,
                                                     const GroupLayout& layout);

// A LAN transmit queue the firmware runs: its leaf's TEID and the queue context it was given.
struct TxQueue {
    std::uint32_t teid = 0, parent = 0;
    std::array<std::uint8_t, kTxqContextBytes> context{};
    std::uint64_t field(ContextField f) const { return ContextValue(context, f); }
};

// A package the firmware's package list names.
struct PackageEntry {
    std::array<std::uint8_t, 4> version{};
    std::string name;
    bool nvm = false, active = false, boot = false, modified = false;
};
// A section of a package buffer the firmware took: its type and its data.
struct PackageSection {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// A capability element as the firmware lists it.
struct Capability {
    std::uint16_t id = 0;
    std::uint32_t number = 0, logical = 0, physical = 0;
};
enum class CapList : std::uint8_t { Device, Function };

// Who holds a firmware resource.
enum class Holder : std::uint8_t { None, Host, Agent };

// What the firmware keeps of one port's link.
struct PortLink {
    bool enabled = true; // the last restart enabled the link
    bool configured = false;
    std::array<std::uint8_t, kPhyConfigBytes> config{}; // the last 0x0601 configuration
    bool events = false;                                // link-status events enabled
    Transport eventsOn = Transport::PfAdminq;           // where they go
    bool macStored = false;
    std::array<std::uint8_t, 6> mac{};
    std::uint64_t upAtNs = 0; // a (re)started link is not up before this
    bool upScheduled = false; // its coming up posts a link event then
    VirtualClock::EventId upEvent{};
};

// One command the firmware took, as it saw and answered it.
struct LoggedCommand {
    Transport transport = Transport::PfAdminq;
    std::array<std::uint8_t, kDescBytes> request{};
    std::array<std::uint8_t, kDescBytes> reply{};
    std::vector<std::uint8_t> buffer; // what it read of the command's buffer (flag 0x0400)
    std::uint64_t atNs = 0;

    std::uint16_t opcode() const { return std::uint16_t(request[2] | request[3] << 8); }
    std::uint16_t flags() const { return std::uint16_t(request[0] | request[1] << 8); }
    std::uint16_t datalen() const { return std::uint16_t(request[4] | request[5] << 8); }
    std::uint16_t retval() const { return std::uint16_t(reply[6] | reply[7] << 8); }
};

// An event for a receive ring.
// ---- switch rules (lorvo_switch_rules.cpp) ----
// A lookup rule as the switch keeps it: the firmware's index, the recipe (lookup type), the direction (rule
// type 1: Tx), the source (a logical port for Rx, a VSI number for Tx), the action word and the header it
// matches (the recipe's fields of it).
struct SwitchRule {
    std::uint16_t id = 0;
    std::uint16_t recipe = 0;
    bool tx = false;
    std::uint16_t source = 0;
    std::uint32_t action = 0;
    std::array<std::uint8_t, kRuleHeaderBytes> header{};

    std::array<std::uint8_t, 6> mac() const;
    std::uint16_t ethertype() const {
        return std::uint16_t(header[kHeaderEthertypeAt] << 8 | header[kHeaderEthertypeAt + 1]);
    }
    std::uint16_t vlan() const {
        return std::uint16_t((header[kHeaderVlanAt] << 8 | header[kHeaderVlanAt + 1]) & kVlanIdMask);
    }
};

// Where a rule sends what it matches, decoded from its action word and, for a pointer, the large action.
enum class ForwardKind : std::uint8_t { None, Vsi, VsiList, Queue, QueueGroup, Drop };
struct RuleForward {
    ForwardKind kind = ForwardKind::None;
    std::uint16_t id = 0;            // the VSI number, the list id or the (first) queue
    std::uint16_t groupSize = 1;     // a queue group's queues
    std::vector<std::uint16_t> vsis; // the VSIs it reaches: the VSI, or the list's members in ascending order
    bool loopback = false, lan = false;
    bool pruneRx = false, pruneTx = false;    // a VLAN rule's directions
    std::optional<std::uint16_t> largeAction; // the rule points to this large action
    std::optional<std::uint32_t> marker, counter;
};
struct RuleListing {
    SwitchRule rule;
    RuleForward forward;
};
// A rule over a set of VSIs (0x0260): its type, destination VSI and the VSIs it takes.
struct VsiSetRule {
    std::uint16_t type = 0, destination = 0;
    std::set<std::uint16_t> vsis;
};

// ---- the packet pipeline (lorvo_pipeline.cpp) ----
// One block's tables as the update buffers left them: each packet type's group, each VSI's group (with the
// PF bits), the profile TCAM entries written (by index: the 10-byte key and the profile id) and the field
// vectors written (by profile id: the words as {protocol id, offset} byte pairs).
struct PipelineTcamEntry {
    std::array<std::uint8_t, kPipeTcamKeyBytes> key{};
    std::uint8_t profile = 0;
};
struct PipelineBlock {
    std::array<std::uint8_t, kPipePacketTypes> ptypeGroups{};
    std::array<std::uint16_t, kPipeVsis> vsiGroups{};
    std::map<std::uint16_t, PipelineTcamEntry> tcam;
    std::map<std::uint16_t, std::vector<std::uint8_t>> fieldVectors;
};
// A block resource the host gave back: its type (72 + 8 x block or 73 + 8 x block) and id.
struct PipelineFreed {
    std::uint16_t type = 0, id = 0;
};

// ---- the data path (lorvo_datapath.cpp) ----
// A receive queue as the hardware runs it: the context it took when it was enabled (or rewritten since).
struct RxQueueState {
    bool requested = false, enabled = false;
    bool pending = false; // the status is about to follow the request
    VirtualClock::EventId event{};
    std::uint64_t ring = 0;
    std::uint32_t length = 0;      // descriptors
    std::uint32_t bufferBytes = 0; // each descriptor's buffer
    std::uint32_t maxFrame = 0;
    bool desc32 = false;
    std::uint32_t head = 0;
};
// What happened to the frames the data path saw (counted from power-on; tests read them).
struct DataPathCounts {
    std::uint64_t txFrames = 0;     // frames queues sent
    std::uint64_t txDropped = 0;    // dropped before the port: a Tx rule, a VLAN, too long, a broken chain
    std::uint64_t wireFrames = 0;   // went out on the port (no MAC loopback)
    std::uint64_t rxFrames = 0;     // arrived at the port
    std::uint64_t switchDrops = 0;  // no rule gave them to the PF's VSI, or a rule dropped them
    std::uint64_t noQueue = 0;      // for the PF's VSI, but its queue was not enabled
    std::uint64_t noDescriptor = 0; // the queue had no free descriptor (head at the tail) or too small a ring
    std::uint64_t tooLong = 0;      // longer than the queue's largest frame
    std::uint64_t delivered = 0;    // written into a receive ring
    std::uint64_t completions = 0;  // written into completion queues
};

struct FirmwareEvent {
    std::uint16_t opcode = 0;
    std::uint16_t retval = 0;
    std::uint16_t flags = 0; // kFlagError for an event that reports an error
    std::array<std::uint8_t, 8>
        params{}; // descriptor bytes 16 to 23 (24 to 31 keep the slot's buffer address)
    std::vector<std::uint8_t> data;
};

struct FrameView; // what the switch looks at in a frame (lorvo_datapath.cpp)

class LorvoModel final : public DeviceModel {
  public:
    LorvoModel();
    ~LorvoModel() override;

    void describe(FunctionSpec& spec, ModelParams& params) override;
    void attach(FunctionContext& ctx) override;
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    void reset(ResetKind kind) override;
    void flush() override;
    std::vector<SettingsDoc> settingTables() const override;
    std::string attachRefusal(std::string* key) const override;
    std::string describeNvm(std::string_view name, const PersistentStore& store) const override;

    // ---- For tests ---------------------------------------------------------------------------------
    LorvoKnobs& knobs() { return knobs_; }
    // A register's stored value (no side effects), and a store into it.
    std::uint32_t reg(std::uint32_t offset) const { return regs_.peek(offset); }
    void poke(std::uint32_t offset, std::uint32_t value) { regs_.poke(offset, value); }
    // The commands each transport took, oldest first.
    const std::vector<LoggedCommand>& commands(Transport t) const { return log_[std::size_t(t)]; }
    void clearCommands();
    // Puts an event into the transport's receive ring (held until the ring runs and has a free slot).
    void postEvent(Transport t, FirmwareEvent event);
    // Events still waiting for a slot.
    std::size_t pendingEvents(Transport t) const { return events_[std::size_t(t)].size(); }
    // The PF the last set-PF-context command named (-1: none since power-on).
    int pfContext() const { return pfContext_; }
    // The driver name the last driver-version command (0x0002) gave.
    const std::string& driverName() const { return driverName_; }
    // The LAN address of a port: 00:AA:00, the device id, the port number + 1.
    std::array<std::uint8_t, 6> lanAddress(unsigned port) const;
    std::uint8_t pf() const;
    std::span<std::uint8_t> flash() { return {flash_, flashStore_->size()}; }
    // The bank the shadow RAM was loaded from and is committed against (-1: none valid, a blank flash).
    int loadedBank() const { return loadedBank_; }
    // Loads the shadow RAM from the flash as the power-on does (after a test changed the flash).
    void reloadShadowRam();
    // The board's power cut (`power_loss_after`); every flash cycle of the firmware counts.
    common::PowerCut& powerCut() { return powerCut_; }
    common::Refusals& refusals() { return refusals_; }
    // What the firmware logged (the firmware-log command 0xFF11 reads it).
    const std::string& firmwareLog() const { return firmwareLog_; }

    // Another program takes the tools queue now: its send ring enabled at an address of its own (as
    // `tools_queue_foreign` has it at power-on).
    void claimToolsQueue();

    // Capabilities: the lists 0x000B (device) and 0x000A (function) answer: the model's own elements
    // (from its state and knobs), then those a test added, in that order.
    std::vector<Capability> capabilities(CapList list) const;
    void addCapability(CapList list, const Capability& cap) { addedCaps_[std::size_t(list)].push_back(cap); }
    // Leaves the model's own elements of `id` out of the list.
    void removeCapability(CapList list, std::uint16_t id) { removedCaps_[std::size_t(list)].insert(id); }

    // Firmware resources: another agent takes `id` for `ms` milliseconds from now (0: for good).
    void holdResource(std::uint16_t id, std::uint64_t ms);
    Holder resourceHolder(std::uint16_t id) const;
    // The host holds the resource with at least this access (1 read, 2 write).
    bool hostHolds(std::uint16_t id, std::uint16_t access) const;

    // Resets: the kinds triggered since power-on (1 core, 2 global, 3 EMP, 4 PF).
    const std::vector<unsigned>& resets() const { return resets_; }

    // The side-band targets' registers (destination, second address word, address).
    std::uint32_t sidebandRegister(std::uint8_t dest, std::uint16_t address2, std::uint32_t address) const;
    void setSidebandRegister(std::uint8_t dest, std::uint16_t address2, std::uint32_t address,
                             std::uint32_t value);
    // The NVM-configuration store: field id -> data.
    std::map<std::uint16_t, std::vector<std::uint8_t>>& nvmConfig() { return nvmConfig_; }
    // The shadow RAM the firmware serves (module 0 of the NVM read).
    std::vector<std::uint16_t>& shadowRam() { return shadowRam_; }

    // The package engine: the package list 0x0C43 answers (power-on: the NVM package, active; a download
    // adds the downloaded one, active, and clears the others' active flag; an update marks it modified),
    // whether a downloaded package runs (the global configuration lock then answers "done"), the sections
    // of its buffers in download order (what an upload reads), the update buffers' sections in order.
    std::vector<PackageEntry>& packageList() { return pkgList_; }
    bool packageActive() const { return pkgActive_; }
    const std::vector<PackageSection>& packageSections() const { return pkgSections_; }
    const std::vector<PackageSection>& packageUpdates() const { return pkgUpdates_; }
    // The packet pipeline's tables per block, applied from the update buffers' table sections (reset with the
    // package), and the block resources given back through 0x0209 in order.
    const PipelineBlock& pipelineBlock(unsigned block) const { return pipeline_.at(block); }
    const std::vector<PipelineFreed>& pipelineFreed() const { return pipelineFreed_; }

    // The transmit scheduler: every element by TEID (each port's default tree from power-on and each
    // reset of the PF or the device; what the host added), the rate-limit profiles by level, type and id
    // (key level << 24 | type << 16 | id) and the LAN transmit queues by queue number.
    const std::map<std::uint32_t, SchedElement>& schedElements() const { return sched_; }
    const SchedElement* schedElement(std::uint32_t teid) const;
    const std::map<std::uint32_t, std::array<std::uint8_t, kRlProfileBytes>>& rlProfiles() const {
        return rlProfiles_;
    }
    const std::map<std::uint16_t, TxQueue>& txQueues() const { return txQueues_; }
    // DCB and the LLDP agent: whether the agent runs (0x0A05 stops it, 0x0A06 and 0x0A09 start it), whether
    // MIB-change events are on (0x0A01), the local MIB's TLVs and type as 0x0A08 stored them (empty: the
    // firmware's own), the DCB mode 0x0303 set.
    bool lldpAgentRunning() const { return lldpRunning_; }
    bool lldpMibEvents() const { return lldpMibEvents_; }
    const std::vector<std::uint8_t>& localMib() const { return localMib_; }
    std::uint8_t localMibType() const { return localMibType_; }
    std::uint8_t dcbMode() const { return dcbMode_; }
    // The TEID of the default tree's element i of branch b of a port.
    static std::uint32_t DefaultTeid(unsigned port, unsigned branch, unsigned index);

    // Link: the port's state; a new link speed (-1: down) for every port, with link events.
    const PortLink& portLink(unsigned port) const { return links_.at(port); }
    void setLinkSpeed(std::int64_t speed);
    bool linkUp(unsigned port) const;
    // The speed index the port's link runs at (-1: none): that of the fastest PHY type the configuration
    // and the abilities share, before a configuration `link_speed`.
    int linkSpeedIndex(unsigned port) const;
    // The module in a port's cage (its 256-byte map at 0xA0).
    common::SfpModule& module(unsigned port) { return modules_.at(port); }
    // The device is one of the FPGA emulation platforms (no PHY: the link comes up in MAC loopback only).
    bool fpga() const;
    std::uint16_t macFrameSize() const { return maxFrame_; }
    bool macLoopback() const { return macLoopback_; }
    bool identifyLed() const { return identifyLed_; }
    std::uint32_t altRam(std::uint32_t address) const;

    // VSIs: whether a firmware VSI number is in use; the properties it was given.
    bool vsiInUse(unsigned vsi) const { return vsi < kVsiCount && vsis_[vsi].inUse; }
    const std::array<std::uint8_t, kVsiPropertiesBytes>& vsiProperties(unsigned vsi) const {
        return vsis_.at(vsi).properties;
    }
    // Switch resources: the ids of a type (bits 6:0) allocated now.
    const std::set<std::uint16_t>& resourceIds(std::uint16_t type) const;
    // The firmware VSI number of the PF's own VSI.
    unsigned pfVsi() const { return pf(); }
    // The device is the switch-mode one (one port element per port in the switch configuration).
    bool switchDevice() const;

    // Switch rules: every lookup rule by index, one decoded; the members of a VSI list (`vlan`: resource
    // type 4's lists; null: no such list), the large actions, the rules over VSI sets, the thresholds and
    // control word of 0x0280.
    const std::map<std::uint16_t, SwitchRule>& switchRules() const { return rules_; }
    std::vector<RuleListing> listRules() const;
    RuleForward ruleForward(const SwitchRule& rule) const;
    const std::set<std::uint16_t>* vsiList(std::uint16_t id, bool vlan) const;
    const std::map<std::uint16_t, std::vector<std::uint32_t>>& largeActions() const { return largeActions_; }
    const std::map<std::uint16_t, VsiSetRule>& vsiSetRules() const { return vsiSetRules_; }
    const std::array<std::uint32_t, 3>& switchThresholds() const { return thresholds_; }
    // Puts a lookup rule in as an add (0x02A0) would, its index the lowest free one (its `id` is not
    // read): for tests that need the switch set up without the commands. None when an existing rule has
    // its match or the table is full.
    std::optional<std::uint16_t> insertRule(const SwitchRule& rule);
    // Recipes the host added (and the firmware's template, recipe 1) by recipe index, each profile's recipe
    // set, and the whole header (dummy packet) of each rule of an added root recipe, by rule index.
    const std::map<std::uint16_t, std::array<std::uint8_t, kRecipeElementBytes>>& recipes() const {
        return recipes_;
    }
    const std::map<std::uint16_t, std::uint64_t>& profileRecipes() const { return profileRecipes_; }
    const std::map<std::uint16_t, std::vector<std::uint8_t>>& advancedRules() const { return advPackets_; }

    // The data path: a receive queue's state, what happened to the frames, a frame arriving at the PF's
    // port from outside (received as a looped frame of queue 0 is), the frames sent out on the port while
    // capturing, and a statistics counter (a pair's 64 bits at its low register, else the register).
    const RxQueueState& rxQueue(unsigned q) const { return rxQueues_.at(q); }
    const DataPathCounts& dataPathCounts() const { return counts_; }
    void receiveFrame(std::span<const std::uint8_t> frame);
    void captureWire(bool on) { captureWire_ = on; }
    const std::vector<std::vector<std::uint8_t>>& wireFrames() const { return wire_; }
    void clearWireFrames() { wire_.clear(); }
    std::uint64_t statCounter(std::uint32_t offset, bool pair = true) const;
    void setStatCounter(std::uint32_t offset, std::uint64_t value, bool pair = true);

  private:
    static std::span<const Register<LorvoModel>> registerRows();
    // Identity and state.
    std::uint32_t pfNumberRead(RegisterAccess& a);
    std::uint32_t portNumberRead(RegisterAccess& a);
    std::uint32_t debugFirmwareRead(RegisterAccess& a);
    std::uint32_t firmwareStateRead(RegisterAccess& a);
    std::uint32_t firmwareModeRead(RegisterAccess& a);
    std::uint32_t flashStatusRead(RegisterAccess& a);
    std::uint32_t flashAccessRead(RegisterAccess& a);
    std::uint32_t flashExposureRead(RegisterAccess& a);
    // The status registers the diagnostics read (lorvo_diag.cpp).
    static std::span<const Register<LorvoModel>> diagnosticRows();
    bool macOutOfReset() const;
    std::uint32_t portGeneralStatusRead(RegisterAccess& a);
    std::uint32_t pfPciStatusRead(RegisterAccess& a);
    std::uint32_t pciIdsRead(RegisterAccess& a);
    std::uint32_t macRxEnableRead(RegisterAccess& a);
    // Whether the MAC loopback loses the frame it is about to return (`mac_loopback_lose_every`).
    bool loopbackLoses();
    // The SPI flash controller (lorvo_spi.cpp).
    std::uint32_t spiCommandRead(RegisterAccess& a);
    void spiCommandWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t spiReadDataRead(RegisterAccess& a);
    void spiWriteDataWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t spiCheck(std::uint32_t command, std::uint32_t operation) const;
    bool spiBusy() const;
    bool spiFailsNow(std::uint32_t operation);
    void resetSpi();
    std::uint32_t qallocRead(RegisterAccess& a);
    std::uint32_t linkRead(RegisterAccess& a);
    std::uint32_t dcbxRead(RegisterAccess& a);
    void pfResetWritten(RegisterAccess& a, std::uint32_t old);
    void sidebandGateWritten(RegisterAccess& a, std::uint32_t old);

    // Resets and resources (lorvo_resources.cpp).
    void resetTriggerWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t resetDelayRead(RegisterAccess& a);
    std::uint32_t resetProgressRead(RegisterAccess& a);
    std::uint32_t resetDoneRead(RegisterAccess& a);
    std::uint32_t pfResetRead(RegisterAccess& a);
    void dropQueues();
    std::uint16_t requestResource(Desc& desc);
    std::uint16_t releaseResource(const Desc& desc);
    std::uint16_t allocFreeIds(Desc& desc, std::vector<std::uint8_t>& buf, bool alloc);
    void resetResources();

    // Commands of the common code (lorvo_commands.cpp), the switch (lorvo_switch.cpp) and the NVM
    // (lorvo_nvm.cpp): each answers a return code and fills the reply and `out`.
    std::uint16_t capsCommand(Desc& desc, std::vector<std::uint8_t>& out);
    std::uint16_t linkCommand(Transport t, Desc& desc, const std::vector<std::uint8_t>& in,
                              std::vector<std::uint8_t>& out);
    std::uint16_t otherCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                               std::vector<std::uint8_t>& out);
    std::uint16_t sidebandCommand(Transport t, const std::vector<std::uint8_t>& in,
                                  std::vector<std::uint8_t>& out);
    // The scheduler (lorvo_sched.cpp) and the transmit queues (lorvo_txq.cpp).
    std::uint16_t schedCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                               std::vector<std::uint8_t>& out);
    std::uint16_t schedOperation(Desc& desc, const std::vector<std::uint8_t>& in,
                                 std::vector<std::uint8_t>& out);
    std::vector<std::array<std::uint8_t, kSchedElementBytes>> defaultBranch(unsigned port,
                                                                            unsigned branch) const;
    void resetSched();
    std::uint16_t schedAdd(Desc& desc, const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out);
    std::uint16_t schedConfig(Desc& desc, const std::vector<std::uint8_t>& in);
    std::uint16_t schedQuery(Desc& desc, const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out);
    std::uint16_t schedMove(Desc& desc, const std::vector<std::uint8_t>& in);
    std::uint16_t schedSuspend(Desc& desc, const std::vector<std::uint8_t>& in, bool suspend);
    std::uint16_t schedDelete(Desc& desc, const std::vector<std::uint8_t>& in);
    std::uint16_t portEts(Desc& desc, std::vector<std::uint8_t>& out);
    std::uint16_t rlProfileCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                   std::vector<std::uint8_t>& out);
    bool profileKnown(unsigned layer, std::uint8_t type, std::uint16_t id) const;
    bool profileInUse(std::uint32_t key) const;
    std::uint32_t addElement(std::uint32_t parent, std::array<std::uint8_t, kSchedElementBytes> record);
    void removeElement(std::uint32_t teid);
    std::uint16_t txQueueCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                 std::vector<std::uint8_t>& out);
    std::uint16_t addTxQueues(Desc& desc, const std::vector<std::uint8_t>& in,
                              std::vector<std::uint8_t>& out);
    std::uint16_t disableTxQueues(Desc& desc, const std::vector<std::uint8_t>& in);
    std::uint16_t switchCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                std::vector<std::uint8_t>& out);
    std::uint16_t nvmCommand(Transport t, Desc& desc, const std::vector<std::uint8_t>& in,
                             std::vector<std::uint8_t>& out);
    std::uint16_t nvmConfigCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                   std::vector<std::uint8_t>& out);
    // The package engine (lorvo_package.cpp).
    std::uint16_t packageCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                 std::vector<std::uint8_t>& out);
    std::uint16_t refusePackageBuffer(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                                      std::uint32_t offset, std::uint32_t info, std::uint16_t retval);
    std::uint16_t uploadSections(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out);
    void packageLockRequested(std::uint16_t id);
    void resetPackage();
    // The packet pipeline (lorvo_pipeline.cpp).
    bool pipelineSectionValid(const PackageSection& section) const;
    void applyPipelineSection(const PackageSection& section);
    static bool pipelineResource(std::uint16_t type);
    std::uint16_t freePipelineIds(std::uint16_t type, const std::vector<std::uint8_t>& buf,
                                  std::size_t count);
    void resetPipeline();
    std::vector<std::uint8_t> linkInfo(unsigned port) const;
    void linkChanged(unsigned port);
    void restartLink(unsigned port);
    bool linkWanted(unsigned port) const;
    std::pair<std::uint64_t, std::uint64_t> activePhyTypes(unsigned port) const;
    std::uint16_t moduleCommand(Desc& desc);
    void resetLinks();
    void resetVsis();
    // DCB and the LLDP agent (lorvo_dcb.cpp).
    std::uint16_t dcbCommand(Desc& desc, const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out);
    std::vector<std::uint8_t> lldpFrame(bool remote) const;
    void resetDcb();
    // Switch rules (lorvo_switch_rules.cpp).
    std::uint16_t ruleCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                              std::vector<std::uint8_t>& out);
    std::uint16_t applyRules(std::uint16_t opcode, std::size_t count, std::vector<std::uint8_t>& buf);
    std::uint16_t lookupRule(std::uint16_t opcode, std::span<std::uint8_t> rule);
    std::uint16_t largeActionRule(std::uint16_t opcode, std::span<const std::uint8_t> rule);
    std::uint16_t listRule(std::uint16_t opcode, std::span<const std::uint8_t> rule);
    std::uint16_t vsiSetCommand(Desc& desc, const std::vector<std::uint8_t>& in);
    std::uint16_t thresholdCommand(Desc& desc);
    void resourcesFreed(std::uint16_t type, const std::vector<std::uint16_t>& ids);
    void resetRules();
    // Recipes and the rules of added root recipes (lorvo_recipes.cpp).
    std::uint16_t recipeCommand(Desc& desc, const std::vector<std::uint8_t>& in,
                                std::vector<std::uint8_t>& out);
    bool advancedRecipe(std::uint16_t recipe) const;
    std::uint16_t advancedRule(std::uint16_t opcode, std::span<std::uint8_t> rule);
    void resetRecipes();
    // The rule an exact lookup finds (null: none).
    const SwitchRule* findRule(std::uint16_t recipe, bool tx, std::uint16_t source,
                               const std::array<std::uint8_t, kRuleHeaderBytes>& header) const;
    // Whether the rule hands what it matches to `vsi` (a queue action: to the PF's, its queue in `queue`).
    bool ruleReaches(const SwitchRule& rule, unsigned vsi, int* queue) const;
    bool ruleDrops(const SwitchRule& rule) const;

    // The data path (lorvo_datapath.cpp).
    static std::span<const Register<LorvoModel>> dataPathRows();
    void txDoorbellWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t txEnabledRead(RegisterAccess& a);
    std::uint32_t rxControlRead(RegisterAccess& a);
    void rxControlWritten(RegisterAccess& a, std::uint32_t old);
    void rxContextWritten(RegisterAccess& a, std::uint32_t old);
    void cqRingWritten(RegisterAccess& a, std::uint32_t old);
    void loadRxContext(unsigned q);
    void runTxQueue(unsigned q, std::uint32_t tail);
    struct TxGather;
    void sendFrame(unsigned q, unsigned vsi, unsigned port, TxGather& gathered);
    bool txAllowed(unsigned vsi, std::span<const std::uint8_t> frame);
    bool txVerdict(unsigned vsi, const FrameView& v) const;
    void portReceive(unsigned port, unsigned fromQueue, std::span<const std::uint8_t> frame);
    int rxQueueFor(unsigned port, unsigned vsi, unsigned fromQueue, std::span<const std::uint8_t> frame);
    bool rxVerdict(unsigned port, unsigned vsi, const FrameView& v, int* queue) const;
    bool writeRxFrame(unsigned q, std::span<const std::uint8_t> frame);
    void postCompletion(unsigned cq, unsigned txQueue, std::uint32_t index, std::uint32_t type);
    void countFrame(bool tx, unsigned port, int vsi, std::span<const std::uint8_t> frame);
    void bumpStat(std::uint32_t offset, std::uint64_t by, bool pair);
    void resetDataPath();
    // The NVM on the flash (lorvo_nvm.cpp).
    void makeFlash();
    std::uint16_t nvmAccess(std::uint16_t opcode) const;
    std::uint16_t nvmRead(const Desc& desc, std::vector<std::uint8_t>& out);
    std::uint16_t nvmUpdate(const Desc& desc, const std::vector<std::uint8_t>& in);
    std::uint16_t nvmErase(const Desc& desc);
    std::uint16_t nvmChecksum(Desc& desc);
    std::uint16_t writeActivate(const Desc& desc);
    std::optional<std::vector<std::uint16_t>> module14ShadowRam() const;
    std::uint16_t saveFactorySettings();
    void postNvmEvent(Transport t, const Desc& desc);
    bool readOnlyWord(std::size_t word) const;
    void eraseFlash(std::uint32_t at, std::uint32_t bytes);
    void programFlash(std::uint32_t at, std::span<const std::uint8_t> data);
    void commitShadowRam();
    void log(const std::string& line);

    // Control queues (lorvo_queues.cpp).
    struct QueueState {
        bool sendScheduled = false;
        bool hung = false; // a refusal left a command unanswered: nothing more until the ring is set up again
        VirtualClock::EventId sendEvent{};
    };
    std::uint32_t queueRead(RegisterAccess& a);
    void queueWritten(RegisterAccess& a, std::uint32_t old);
    bool ringRunning(const RingRegs& r) const;
    std::uint32_t ringEntries(const RingRegs& r) const;
    std::uint64_t ringBase(const RingRegs& r) const;
    void doorbell(std::size_t q);
    void processSendRing(std::size_t q);
    void deliverEvents(std::size_t q);
    void resetQueues();

    // The register mailbox (lorvo_csr.cpp).
    std::uint32_t csrControlRead(RegisterAccess& a);
    void csrControlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t csrEnableRead(RegisterAccess& a);
    bool csrEnabled() const;
    void csrAcknowledge();
    void csrAnswer(std::uint32_t replyArea, std::uint32_t bit);

    // The firmware core (lorvo_firmware.cpp): checks the command in `desc`, runs it and answers it in
    // `desc`. `buffer` holds what the firmware read of the command's buffer (the command's flags ask it to
    // read) and becomes what it writes back; `unaddressed`: the flags name a buffer the descriptor gives no
    // address for. Returns whether the answer writes the buffer back. The command is logged.
    bool execute(Transport t, std::array<std::uint8_t, kDescBytes>& desc, std::vector<std::uint8_t>& buffer,
                 bool unaddressed, common::Verdict verdict = common::Verdict::Go);
    // The refusals' verdict on a command decoded from a queue or the mailbox (its kind by its opcode).
    common::Verdict passCommand(std::uint16_t opcode);
    std::uint16_t runCommand(Transport t, std::array<std::uint8_t, kDescBytes>& desc,
                             const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out);
    // Whether the firmware leaves this command unanswered (`fw_stall_count`); counts it.
    bool stalls(std::uint16_t opcode);
    // Whether `fw_return_code` refuses this command (`fw_return_skip` counts down first).
    bool refusedByKnob(std::uint16_t opcode);
    void record(Transport t, const std::array<std::uint8_t, kDescBytes>& request,
                const std::array<std::uint8_t, kDescBytes>& reply, std::vector<std::uint8_t> buffer);

    FunctionContext* ctx_ = nullptr;
    LorvoKnobs knobs_;
    std::uint8_t revision_ = 0;
    RegisterFile regs_{kRegisterBytes};
    PersistentStore* flashStore_ = nullptr;
    std::uint8_t* flash_ = nullptr;
    std::array<QueueState, kRingTransports> queues_{};
    std::array<std::deque<FirmwareEvent>, kRingTransports> events_{};
    std::array<std::vector<LoggedCommand>, kTransports> log_{};
    VirtualClock::EventId csrEvent_{};
    bool csrScheduled_ = false;
    common::Verdict csrVerdict_ = common::Verdict::Go; // the refusals' verdict on the command running
    int pfContext_ = -1;
    std::string driverName_;
    // Capabilities a test added or removed.
    std::array<std::vector<Capability>, 2> addedCaps_{};
    std::array<std::set<std::uint16_t>, 2> removedCaps_{};
    // Resets: the one running (0 none), when it stops showing in progress and when the units are up.
    unsigned resetKind_ = 0;
    std::uint64_t resetProgressUntil_ = 0;
    std::uint64_t resetDoneAt_ = 0;
    std::vector<unsigned> resets_;
    // Firmware resources 1 to 4.
    struct ResourceHold {
        Holder by = Holder::None;
        std::uint64_t untilNs = 0; // 0: for good
        std::uint16_t access = 0;  // the host's: 1 read, 2 write
    };
    std::array<ResourceHold, 5> holds_{};
    std::map<std::uint16_t, std::set<std::uint16_t>> resourceIds_;
    // Side band, NVM configuration and shadow RAM.
    std::map<std::uint64_t, std::uint32_t> sideband_;
    std::map<std::uint16_t, std::vector<std::uint8_t>> nvmConfig_;
    std::vector<std::uint16_t> shadowRam_;
    int loadedBank_ = -1;
    common::PowerCut powerCut_;
    common::Refusals refusals_;
    // Keys the description gives that do nothing on this board; those that shape a new flash, said only
    // when the flash comes from an image file that exists.
    common::KeysWithoutEffect keysWithoutEffect_;
    common::KeysWithoutEffect newFlashKeys_;
    std::string firmwareLog_;
    // The SPI flash controller: command-register reads left showing busy, the read's dwords not yet taken.
    std::uint32_t spiBusyLeft_ = 0;
    std::uint64_t spiBusyUntilNs_ = 0;
    std::deque<std::uint32_t> spiData_;
    std::vector<std::uint32_t> spiFifo_; // a write's dwords not yet taken (one past the FIFO marks overflow)
    // Link, PHY, MAC and the other single commands.
    std::array<PortLink, kPfCount> links_{};
    std::array<common::SfpModule, kPfCount> modules_{};
    std::uint16_t maxFrame_ = 9728;
    bool macLoopback_ = false;
    std::uint64_t loopedFrames_ = 0; // frames the MAC loopback took since the machine started, and lost
    std::uint64_t loopLost_ = 0;
    bool identifyLed_ = false;
    std::map<std::uint64_t, std::array<std::uint8_t, kPhyRegMaxBytes>> phyRegs_;
    std::map<std::uint32_t, std::uint32_t> altRam_;
    std::map<unsigned, std::vector<std::uint8_t>> rssKeys_, rssLuts_;
    // VSIs.
    struct VsiState {
        bool inUse = false;
        bool kept = false; // freed with its number kept allocated
        std::uint16_t flags = 0;
        std::array<std::uint8_t, kVsiPropertiesBytes> properties{};
    };
    std::vector<VsiState> vsis_ = std::vector<VsiState>(kVsiCount);
    // The scheduler's elements, the next TEID it hands out, the rate-limit profiles, the transmit queues.
    std::map<std::uint32_t, SchedElement> sched_;
    std::uint32_t nextTeid_ = 0;
    std::map<std::uint32_t, std::array<std::uint8_t, kRlProfileBytes>> rlProfiles_;
    std::map<std::uint16_t, TxQueue> txQueues_;
    // DCB and the LLDP agent.
    bool lldpRunning_ = true;
    bool lldpMibEvents_ = false;
    std::vector<std::uint8_t> localMib_;
    std::uint8_t localMibType_ = 0;
    std::uint8_t dcbMode_ = 0;
    // The package engine: the list, the running package's sections, the download in progress, the update
    // sections; the buffers taken since the lock was granted; per section type, the next kept section an
    // upload reads (each grant of the global configuration lock starts a read-back over).
    std::vector<PackageEntry> pkgList_;
    bool pkgActive_ = false;
    std::vector<PackageSection> pkgSections_, pkgStaging_, pkgUpdates_;
    std::uint32_t pkgDownloads_ = 0, pkgUpdatesTaken_ = 0;
    std::map<std::uint32_t, std::size_t> uploadNext_;
    std::array<PipelineBlock, kPipeBlocks> pipeline_{};
    std::vector<PipelineFreed> pipelineFreed_;
    // Switch rules: the lookup rules by index and by what they match, the VSI lists (forwarding, VLAN), the
    // large actions, the rules over VSI sets (and ids deleted but kept), 0x0280's words.
    struct RuleKey {
        std::uint16_t recipe = 0;
        bool tx = false;
        std::uint16_t source = 0;
        std::array<std::uint8_t, kRuleHeaderBytes> match{};
        bool operator==(const RuleKey&) const = default;
    };
    // Every frame looks its rules up: by a hash of the key, not by comparing keys down a tree.
    struct RuleKeyHash {
        std::size_t operator()(const RuleKey& k) const noexcept;
    };
    static RuleKey KeyOf(std::uint16_t recipe, bool tx, std::uint16_t source,
                         const std::array<std::uint8_t, kRuleHeaderBytes>& header);
    std::map<std::uint16_t, SwitchRule> rules_;
    std::unordered_map<RuleKey, std::uint16_t, RuleKeyHash> ruleIndex_;
    // The switch's verdict on the last frame each way (Tx, Rx). Frames of one flow follow each other and
    // the verdict depends only on what the switch looks at in a frame, where it comes from and the rules,
    // lists and large actions: rulesChanged() forgets it whenever any of those may have changed.
    // The header as the frame's view places it in two words, then whether the frame is tagged, the sending
    // VSI (Tx) or the port (Rx) and the VSI it is for (Rx): compared a word at a time on every frame.
    struct SwitchFlow {
        std::array<std::uint64_t, 3> words{};
        // Spelled out: the defaulted comparison of the array calls into the library's memcmp.
        bool operator==(const SwitchFlow& o) const {
            return ((words[0] ^ o.words[0]) | (words[1] ^ o.words[1]) | (words[2] ^ o.words[2])) == 0;
        }
    };
    static SwitchFlow FlowOf(const FrameView& v, std::uint16_t source, std::uint32_t vsi);
    struct SwitchVerdict {
        bool known = false;
        SwitchFlow flow;
        bool pass = false; // Tx: the frame may go; Rx: the VSI gets it
        int queue = -1;    // Rx: the device queue a queue action names
    };
    std::array<SwitchVerdict, 2> verdicts_{};
    void rulesChanged() { verdicts_ = {}; }
    std::array<std::map<std::uint16_t, std::set<std::uint16_t>>, 2> vsiLists_;
    std::map<std::uint16_t, std::vector<std::uint32_t>> largeActions_;
    std::array<unsigned, kRecipes * 2> rulesPerRecipe_{}; // by recipe and direction (tx: + kRecipes)
    std::map<std::uint16_t, VsiSetRule> vsiSetRules_;
    std::set<std::uint16_t> vsiSetKept_;
    std::array<std::uint32_t, 3> thresholds_{};
    std::map<std::uint16_t, std::array<std::uint8_t, kRecipeElementBytes>> recipes_;
    std::map<std::uint16_t, std::uint64_t> profileRecipes_;
    std::map<std::uint16_t, std::vector<std::uint8_t>> advPackets_;
    // The data path: the receive queues, each transmit queue's frame so far (no end of packet yet), the
    // completion queues' write positions, the counts, the captured wire.
    std::vector<RxQueueState> rxQueues_ = std::vector<RxQueueState>(kLanQueues);
    // A transmit queue's frame so far: the first `used` bytes. The bytes keep their size from frame to
    // frame, so gathering one does not first clear what the descriptors' data overwrites at once.
    struct TxGather {
        std::vector<std::uint8_t> bytes;
        std::size_t used = 0;
    };
    std::vector<TxGather> txPartial_ = std::vector<TxGather>(kLanQueues);
    std::vector<std::uint32_t> cqNext_ = std::vector<std::uint32_t>(kCompletionQueues);
    std::vector<std::uint32_t> cqWritten_ = std::vector<std::uint32_t>(kCompletionQueues);
    std::vector<std::uint8_t> txDescs_; // a doorbell's descriptors
    common::FrameBuffer rxFrame_;       // a received frame with its tags taken out
    DataPathCounts counts_;
    bool captureWire_ = false;
    std::vector<std::vector<std::uint8_t>> wire_;
};

void RegisterLorvoModels();

} // namespace hwasim::lorvo
