// The "quillo" controller's RDMA protocol engine (PE): its registers in the model's register file, the
// control QP (CQP) engine that reads 64-byte work requests from host memory, the control completion
// queue (CCQ) it reports into, and the event and completion queues it keeps.
//
// The engine answers at the PF and at the VF register offsets alike (one engine, one CQP), as the model
// serves its three admin-queue sets. The PF doorbell (0x8000) shares its offset with the VF side's
// receive-queue length register: the model hands every register write to `registerWritten`, which rings
// the CQP when that offset is written.
//
// CQP life: writing the host context's address (high, then low) starts a create; after `pe_cqp_create_us`
// the engine reads the 64-byte context (ring size code, ring address, the CQP record address it returns
// in completions) and sets the status register. A doorbell write makes it work from its tail to the
// written head, one command each `pe_cqp_command_us`: a WQE whose valid bit is not the pass's polarity
// stops it (the host has not written it yet). Each command goes to its handler; the tail register moves
// on, and with the CCQ present a completion is written there (record address, return value, WQE index,
// error codes and the CCQ's polarity). A failing command sets the tail register's error bit and the
// error-code register, and stops the engine. Writing 0 to the context address destroys the CQP.
//
// Other files add command handlers (`CqpHandlerRow`): the HMC and network-table commands live in
// quillo_pe_hmc.cpp. An opcode no handler takes simply completes.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/refusals.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"
#include "quillo/quillo_pe_stats.h"

namespace hwasim::quillo::pe {

namespace reg {
constexpr std::uint32_t kPeEnabled = 0xB81A0; // bit 0: the PE is enabled for this PF
constexpr std::uint32_t kPfCqpDoorbell = 0x8000, kVfCqpDoorbell = 0xBC00;
constexpr std::uint32_t kPfCqpTail = 0x8080, kVfCqpTail = 0xA000;
constexpr std::uint32_t kPfCqpStatus = 0x8100, kVfCqpStatus = 0xB800;
constexpr std::uint32_t kPfCqpContextLow = 0x8180, kVfCqpContextLow = 0xAC00;
constexpr std::uint32_t kPfCqpContextHigh = 0x8200, kVfCqpContextHigh = 0x9800;
constexpr std::uint32_t kPfCqpErrorCodes = 0x8880, kVfCqpErrorCodes = 0x9C00;
constexpr std::uint32_t kPfCcqArm = 0x131080, kVfCcqArm = 0xB400;
constexpr std::uint32_t kPfCqAck = 0x131100, kVfCqAck = 0xB000;
constexpr std::uint32_t kPfAeqAlloc = 0x131180, kVfAeqAlloc = 0xA400;
constexpr std::uint32_t kPfPdInvalidate = 0xC0300;
constexpr std::uint32_t kVfPdInvalidate = 0xC82C0; // + 4 × HMC function id
constexpr std::uint32_t kVfPdInvalidateCount = 64;
constexpr std::uint32_t kDoorbellArea = 0x3F0000; // the PF's doorbell area (plain storage here)
constexpr Field kTailIndex{0, 11};
constexpr std::uint32_t kTailError = 1u << 31;
constexpr Field kMajorError{16, 16}, kMinorError{0, 16};
constexpr Field kDoorbellSize{4, 2}; // PCI_BAR_CONTROL bits 5:4 (1 or 2: the doorbell area is enabled)
} // namespace reg

// CQP work requests, host context and completions.
namespace cqp {
constexpr std::size_t kWqeBytes = 64, kContextBytes = 64;
constexpr unsigned kHeader = 3; // the header qword
constexpr Field kOpcode{0, 6};  // of the header's upper half (bits 32-37)
constexpr unsigned kValidBit = 63;
// Host context: qword 0 bits 8-11 the ring size code (ring = 2 << code WQEs), qword 1 the ring, qword 3
// the CQP record address.
constexpr unsigned kCtxSizeShift = 8, kCtxSizeMask = 0xF;
constexpr std::uint32_t kMinSizeCode = 1, kMaxSizeCode = 10;
// Completion entries: qword 1 the record address, qword 2 the return value, qword 3 minor error (bits
// 0-15), major error (16-31), WQE index (32-45), error (55), valid (63).
constexpr std::size_t kCqeBytes = 32, kDoubleCqeBytes = 64;
constexpr unsigned kCqeIndexShift = 32, kCqeErrorBit = 55;
// Opcodes the engine itself serves.
constexpr std::uint8_t kCreateCq = 0x03, kModifyCq = 0x04, kDestroyCq = 0x05;
constexpr std::uint8_t kCreateCeq = 0x16, kDestroyCeq = 0x18, kCreateAeq = 0x19, kDestroyAeq = 0x1B;
// CQ create/destroy header: bits 0-16 CQ id (0: the CCQ), 24-30 CEQ id, 49 CEQ id valid, 61 64-byte
// entries; q0 ring size, q1 record address >> 1, q4 ring address, q5 shadow area.
constexpr Field kCqId{0, 17}, kCqCeqId{24, 7};
constexpr unsigned kCqCeqValidBit = 49, kCqDoubleSizeBit = 61;
// CEQ and AEQ create/destroy: header bits 0-7 the CEQ id; q2 the element count, q4 the ring.
constexpr Field kCeqId{0, 8};
// The engine's error codes in completions and in the error-code register.
constexpr std::uint16_t kErrInvalidContext = 0x8001; // create: ring size code or address unusable
constexpr std::uint16_t kErrObjectExists = 0x8002;   // create of an object already there
constexpr std::uint16_t kErrNoObject = 0x8003;       // destroy of an object that is not there
constexpr std::uint16_t kErrBadParameter = 0x8004;   // a size, id or address out of range
constexpr std::uint16_t kErrCommandFailed = 0x8005;  // `pe_fail_opcode`, or a refused request
// The refusals log a control-QP request as a command of this opcode plus its own, apart from the admin
// queue's commands.
constexpr std::uint32_t kRefusalOpcodeBase = 0x10000;
} // namespace cqp

// The keys of the PE (defaults: the settings table, quillo_pe.cpp).
struct PeKnobs {
    bool enabled = true;
    std::optional<std::uint32_t> doorbellSize; // none: from the BAR size
    std::uint64_t createNs = 0;
    std::uint64_t commandNs = 0;
    std::uint32_t createErrorCodes = 0; // non-zero: the create fails with these codes (major << 16 | minor)
    bool destroyStuck = false;
    std::optional<std::uint32_t> failOpcode;
    std::uint32_t failCodes = 0;
    std::uint32_t failAt = 0;     // non-zero: only this work request of `failOpcode` fails, in its completion
    bool sqStalled = false;       // WQE doorbells are taken but no send WQE is fetched
    bool corruptDelivery = false; // loopback sends arrive with their first byte inverted
};

// One work request as the engine took it.
struct CqpCommand {
    std::uint32_t index = 0; // in the ring
    std::uint8_t opcode = 0;
    std::array<std::uint64_t, 8> qword{};
    std::uint64_t atNs = 0;
    bool failed = false; // its completion reported an error
    std::uint64_t header() const { return qword[cqp::kHeader]; }
};

// What a handler answers: the return value (completion qword 2) and, for a failure, the error codes.
struct CqpResult {
    std::uint32_t retval = 0;
    bool error = false;
    std::uint16_t major = 0, minor = 0;
    static CqpResult Failed(std::uint16_t major, std::uint16_t minor = 0) { return {0, true, major, minor}; }
};

class PeEngine;
using CqpHandler = CqpResult (*)(PeEngine& engine, const CqpCommand& command);
struct CqpHandlerRow {
    std::uint8_t opcode;
    const char* name;
    CqpHandler handler;
};

// A completion or event queue the engine keeps.
struct Queue {
    std::uint64_t ring = 0;    // its entries' physical address
    std::uint32_t entries = 0; // ring size
    std::uint32_t head = 0;    // the engine's next entry
    bool polarity = true;      // the valid bit of the current pass
    std::uint32_t entryBytes = 0;
    std::uint64_t shadow = 0;           // CQs: the shadow area
    std::uint64_t record = 0;           // CQs: the host record's address (q1 << 1)
    std::optional<std::uint32_t> ceqId; // CQs: the CEQ their events go to
    // The engine wrote the entry at `head`: on to the next, a new pass at the wrap.
    void advance() {
        head = (head + 1) % entries;
        if (head == 0)
            polarity = !polarity;
    }
};

// The HMC and network-table part of the engine (quillo_pe_hmc.cpp): its state, keys and handlers.
struct HmcPart;
struct HmcPartDeleter {
    void operator()(HmcPart* part) const;
};
std::unique_ptr<HmcPart, HmcPartDeleter> MakeHmcPart();
void DescribeHmcPart(HmcPart& part, ModelParams& params);
std::vector<SettingsDoc> DocumentHmcPart();
void ResetHmcPart(HmcPart& part);
std::span<const CqpHandlerRow> HmcCqpHandlers();

// The QP and memory-registration part (quillo_pe_qp.cpp).
struct QpPart;
struct QpPartDeleter {
    void operator()(QpPart* part) const;
};
std::unique_ptr<QpPart, QpPartDeleter> MakeQpPart();

class PeEngine {
  public:
    explicit PeEngine(RegisterFile& regs);
    ~PeEngine();
    PeEngine(const PeEngine&) = delete;
    PeEngine& operator=(const PeEngine&) = delete;

    // The model's calls.
    void describe(ModelParams& params);
    // The model's refusals, which the control QP's requests pass as commands (none: every one goes).
    void setRefusals(common::Refusals* refusals) { refusals_ = refusals; }
    void attach(FunctionContext& ctx);
    void reset();
    std::vector<SettingsDoc> settingTables() const;
    // PCI_BAR_CONTROL bits 5:4 for a register BAR of `barBytes`.
    std::uint32_t barControlBits(std::uint64_t barBytes) const;
    // Every register write of the model's register file (after the file stored it).
    void registerWritten(std::uint64_t offset, unsigned width, std::uint64_t value);
    // A write behind the registers, in the doorbell area of a register BAR of `barBytes`; false when the
    // engine has no doorbell area there (the write is the flash window's).
    bool doorbellAreaWritten(std::uint64_t offset, unsigned width, std::uint64_t value,
                             std::uint64_t barBytes);

    // For handlers.
    FunctionContext* context() { return ctx_; }
    bool dmaRead(std::uint64_t phys, void* dst, std::size_t len);
    bool dmaWrite(std::uint64_t phys, const void* src, std::size_t len);
    HmcPart& hmc() { return *hmc_; }
    QpPart& qp() { return *qp_; }
    StatsPart& stats() { return stats_; } // the traffic counters (quillo_pe_stats.h)
    // A register's stored value (the VSI enables the data path reads).
    std::uint32_t registerValue(std::uint32_t offset) const { return regs_.peek(offset); }
    // Writes a CEQ entry naming `cq` into its CEQ (when it has one).
    void raiseCeqEvent(const Queue& cq);
    // The queues by kind.
    std::map<std::uint32_t, Queue>& ceqs() { return ceqs_; }
    std::map<std::uint32_t, Queue>& cqs() { return cqs_; } // by CQ id; the CCQ is not among them
    std::optional<Queue>& aeq() { return aeq_; }
    std::optional<Queue>& ccq() { return ccq_; }

    // For tests.
    PeKnobs& knobs() { return knobs_; }
    bool cqpCreated() const { return cqpCreated_; }
    std::uint32_t cqpRingSize() const { return ringSize_; }
    std::uint32_t cqpTail() const { return tail_; }
    std::uint64_t cqpRecordAddress() const { return cqpRecord_; }
    const std::vector<CqpCommand>& commands() const { return commands_; }
    void clearCommands() { commands_.clear(); }
    // The PD invalidations, as {register, value} in the order written.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pdInvalidations() const {
        return pdInvalidations_;
    }
    const std::vector<std::uint32_t>& cqAcks() const { return cqAcks_; }
    std::uint32_t aeqAllocated() const { return aeqAllocated_; }
    unsigned ccqArms() const { return ccqArms_; }
    // Makes the next completion written to the CCQ carry this record address in qword 1 instead of the
    // CQP's (a corrupt entry).
    void corruptNextCompletion(std::uint64_t recordAddress) { corruptRecord_ = recordAddress; }

  private:
    static std::span<const Register<PeEngine>> registerRows();
    std::uint64_t now() const;
    std::uint32_t enabledRead(RegisterAccess& a);
    std::uint32_t tailRead(RegisterAccess& a);
    std::uint32_t statusRead(RegisterAccess& a);
    std::uint32_t errorCodesRead(RegisterAccess& a);
    void contextWritten(RegisterAccess& a, std::uint32_t old);
    void doorbellWritten(RegisterAccess& a, std::uint32_t old);
    void ccqArmWritten(RegisterAccess& a, std::uint32_t old);
    void cqAckWritten(RegisterAccess& a, std::uint32_t old);
    void aeqAllocWritten(RegisterAccess& a, std::uint32_t old);
    void pdInvalidateWritten(RegisterAccess& a, std::uint32_t old);

    void startCreate(std::uint64_t context);
    void finishCreate(std::uint64_t context);
    void destroy();
    void ring(std::uint32_t head);
    void scheduleNext();
    void processOne();
    CqpResult dispatch(const CqpCommand& command);
    void complete(const CqpCommand& command, const CqpResult& result);
    void setError(std::uint16_t major, std::uint16_t minor);
    void cancelEvents();

    // The engine's own commands.
    CqpResult createCq(const CqpCommand& c);
    CqpResult destroyCq(const CqpCommand& c);
    CqpResult createCeq(const CqpCommand& c);
    CqpResult destroyCeq(const CqpCommand& c);
    CqpResult createAeq(const CqpCommand& c);
    CqpResult destroyAeq(const CqpCommand& c);

    RegisterFile& regs_;
    FunctionContext* ctx_ = nullptr;
    common::Refusals* refusals_ = nullptr;
    PeKnobs knobs_;
    std::unique_ptr<HmcPart, HmcPartDeleter> hmc_;
    std::unique_ptr<QpPart, QpPartDeleter> qp_;
    StatsPart stats_;

    // The CQP.
    bool cqpCreated_ = false;
    std::uint64_t ringAddress_ = 0;
    std::uint32_t ringSize_ = 0;
    std::uint64_t cqpRecord_ = 0;
    std::uint32_t tail_ = 0;     // the next WQE the engine takes
    std::uint32_t doorbell_ = 0; // the head the host last wrote
    bool polarity_ = true;       // the valid bit of the current pass
    bool stopped_ = false;       // an error stopped the engine until the next create
    bool errorBit_ = false;      // the tail register's error bit
    std::uint32_t errorCodes_ = 0;
    std::optional<VirtualClock::EventId> createEvent_, commandEvent_;
    std::optional<std::uint64_t> corruptRecord_;
    std::uint32_t failSeen_ = 0; // work requests of `failOpcode` taken since the CQP was made
    bool failReportedOnly_ = false;

    std::optional<Queue> ccq_;
    std::optional<Queue> aeq_;
    std::map<std::uint32_t, Queue> ceqs_;
    std::map<std::uint32_t, Queue> cqs_;
    bool ccqArmed_ = false;

    std::vector<CqpCommand> commands_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pdInvalidations_;
    std::vector<std::uint32_t> cqAcks_;
    std::uint32_t aeqAllocated_ = 0;
    unsigned ccqArms_ = 0;
};

} // namespace hwasim::quillo::pe
