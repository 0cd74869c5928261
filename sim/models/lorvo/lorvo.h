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
#include <span>
#include <string>
#include <vector>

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
    bool bank1Valid = false;      // the image the power-on found is in bank 1
    bool altStructure = false;    // the ALT structure is enabled
    bool shadowRamNotReady = false;
    bool blankFlash = false;
    bool flashExposed = true;
    std::uint32_t flashBytes = 0x200000;
    std::uint32_t queues = 64;   // transmit and receive queues of each PF (0: none allocated)
    std::int64_t linkSpeed = 10; // the speed index the link comes up with; -1: no link
    std::uint32_t dcbxStatus = 2;
    // The firmware.
    std::uint64_t fwLatencyNs = 100'000;
    std::uint32_t fwMajor = 4, fwMinor = 2, fwPatch = 0, fwBuild = 0x0004A1B2;
    std::uint32_t apiMajor = 1, apiMinor = 5, apiPatch = 0;
    bool fwNeverComplete = false;   // commands are never answered
    std::uint32_t fwReturnCode = 0; // every command (or those of fwReturnOpcode) answers this code
    std::uint32_t fwReturnOpcode = 0;
    std::uint32_t replyOpcode = 0;   // replies carry this opcode instead of the command's
    std::uint32_t datalenBeyond = 0; // a reply's datalen reaches this many bytes past the buffer
    bool headOverrun = false;        // send-ring heads read one past the last slot
    // The register mailbox.
    bool csrDisabled = false;       // the mailbox reads as absent on a nonzero revision too
    bool csrBusy = false;           // another agent's mailbox command is running for good
    bool csrAckOnly = false;        // replies come with the acknowledge bit only, in the command area
    std::uint32_t csrOwner = 0;     // the owner word at power-on
    bool toolsQueueForeign = false; // another program owns the tools queue at power-on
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
struct FirmwareEvent {
    std::uint16_t opcode = 0;
    std::uint16_t retval = 0;
    std::uint16_t flags = 0; // kFlagError for an event that reports an error
    std::array<std::uint8_t, 8>
        params{}; // descriptor bytes 16 to 23 (24 to 31 keep the slot's buffer address)
    std::vector<std::uint8_t> data;
};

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
    std::uint32_t qallocRead(RegisterAccess& a);
    std::uint32_t linkRead(RegisterAccess& a);
    std::uint32_t dcbxRead(RegisterAccess& a);
    void pfResetWritten(RegisterAccess& a, std::uint32_t old);

    // Control queues (lorvo_queues.cpp).
    struct QueueState {
        bool sendScheduled = false;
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
                 bool unaddressed);
    bool runCommand(std::array<std::uint8_t, kDescBytes>& desc, const std::vector<std::uint8_t>& in,
                    std::vector<std::uint8_t>& out);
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
    int pfContext_ = -1;
    std::string driverName_;
};

void RegisterLorvoModels();

} // namespace hwasim::lorvo
