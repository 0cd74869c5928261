// The "quillo" protocol engine: registers, the CQP engine and its queues (quillo_pe.h).
#include "quillo/quillo_pe.h"

#include "quillo/quillo_pe_qp.h"

namespace hwasim::quillo::pe {

namespace {

// Simulates a device engine that takes commands from a ring in host memory. A write of the host
// context's address schedules a create, which reads the ring's address and size by DMA. Doorbell
// writes then move the head, and timed events consume one work request each, pass it to a handler,
// write a completion into the completion queue with id 0 and, if that queue is armed, an event
// into its event queue. The PF and VF registers are two views of the same state: tail, doorbell,
// polarity and the stopped flag. The host has to create the CQP, then queue 0, before it can see
// completions, and a command that fails outright stops the engine until the CQP is destroyed and
// created again.
constexpr std::uint64_t kMiB = 0x100000;
// These limits are inclusive: the create commands accept counts from 1 up to the value and refuse
// 0.
constexpr std::uint32_t kMaxCqEntries = 0xFFFFF, kMaxCeqEntries = 0x1FFFF, kMaxAeqEntries = 0x7FFFF;
constexpr std::uint32_t kCeqEntryBytes = 8, kAeqEntryBytes = 16;
constexpr std::uint32_t kCqpTailIndexMask = 0x3FFF; // what a completion's WQE index field holds

// Assembles the value byte by byte, lowest address first, so the result depends neither on the
// simulator host's byte order nor on the alignment of `p`. The bytes 01 02 followed by six zeros
// give 0x201.
std::uint64_t Qword(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < 8; ++i)
        v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}
void PutQword(std::uint8_t* p, std::uint64_t v) {
    for (unsigned i = 0; i < 8; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}
bool Bit(std::uint64_t v, unsigned n) {
    return (v >> n) & 1;
}
std::uint32_t Codes(std::uint16_t major, std::uint16_t minor) {
    return reg::kMajorError.of(major) | reg::kMinorError.of(minor);
}

// Times are given in microseconds and scaled by 1000 into the nanosecond knobs, so the default of
// 10 for `pe_cqp_create_us` becomes 10000. A row with `docDefault` in place of `def` leaves its
// knob without a value, which the code tests for: barControlBits derives one, and dispatch injects
// no failure.
constexpr Setting<PeKnobs> kPeSettings[] = {
    {.key = "pe_enabled",
     .type = SettingType::Boolean,
     .store = Into<&PeKnobs::enabled>,
     .def = true,
     .help = "the protocol engine is enabled for this PF (0xB81A0 bit 0); `false`: its CQP never comes up"},
    {.key = "pe_doorbell_size",
     .store = Into<&PeKnobs::doorbellSize>,
     .min = 0,
     .max = 3,
     .docDefault = "2 with a 16M register BAR, else 0",
     .help = "the PE doorbell-size field of PCI_BAR_CONTROL (0xBE484 bits 5:4, the bits that also place "
             "the flash window); the doorbell area is enabled with 1 or 2"},
    {.key = "pe_cqp_create_us",
     .store = Into<&PeKnobs::createNs>,
     .def = 10,
     .min = 0,
     .max = 60000000,
     .scale = 1000,
     .help = "how long the engine takes, once the host context's address is written, to read the context "
             "and report the CQP created (status register non-zero)"},
    {.key = "pe_cqp_create_error",
     .store = Into<&PeKnobs::createErrorCodes>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "non-zero: a CQP create fails, the status register stays 0 and the error-code register "
             "(0x8880) reads this value (major code in bits 31:16, minor in 15:0)"},
    {.key = "pe_cqp_destroy_stuck",
     .type = SettingType::Boolean,
     .store = Into<&PeKnobs::destroyStuck>,
     .def = false,
     .help = "a CQP destroy (host context address 0) never ends: the status register keeps reading 1"},
    {.key = "pe_cqp_command_us",
     .store = Into<&PeKnobs::commandNs>,
     .def = 2,
     .min = 0,
     .max = 60000000,
     .scale = 1000,
     .help = "how long the engine takes for each CQP work request before its tail moves on"},
    {.key = "pe_fail_opcode",
     .store = Into<&PeKnobs::failOpcode>,
     .min = 0,
     .max = 0x3F,
     .hex = true,
     .docDefault = "none",
     .help = "a CQP opcode every work request of which fails with `pe_fail_codes` (tail register bit 31 "
             "set, the engine stopped until the CQP is made again)"},
    {.key = "pe_fail_codes",
     .store = Into<&PeKnobs::failCodes>,
     .def = std::int64_t(cqp::kErrCommandFailed) << 16,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the error codes of `pe_fail_opcode` (major in bits 31:16, minor in 15:0)"},
    {.key = "pe_fail_at",
     .store = Into<&PeKnobs::failAt>,
     .def = 0,
     .min = 0,
     .max = 0xFFFF,
     .help = "non-zero: only the n-th work request of `pe_fail_opcode` since the CQP was made fails, and "
             "only in its completion (the command is not carried out; the tail register keeps bit 31 "
             "clear and the engine goes on)"},
    {.key = "pe_sq_stalled",
     .type = SettingType::Boolean,
     .store = Into<&PeKnobs::sqStalled>,
     .def = false,
     .help = "the engine takes QP doorbells (0x4E3000) but fetches no send work request: posted sends and "
             "the receives waiting for them never complete"},
    {.key = "pe_corrupt_delivery",
     .type = SettingType::Boolean,
     .store = Into<&PeKnobs::corruptDelivery>,
     .def = false,
     .help = "every send carried over VSI loopback arrives in the peer's receive buffer with its first byte "
             "inverted (completions as usual)"},
};

} // namespace

PeEngine::PeEngine(RegisterFile& regs) : regs_(regs), hmc_(MakeHmcPart()), qp_(MakeQpPart()), stats_(regs) {
    regs_.add(*this, registerRows());
}

// The scheduled callbacks capture `this`, so a pending one must not outlive the engine. The
// attached context must still exist here if an event is pending.
PeEngine::~PeEngine() {
    cancelEvents();
}

// PF and VF rows share their handlers; a handler that must tell them apart looks at the access's
// offset. The high context halves have no handler because they are only stored until the low half
// is written. The table is static since the returned span points into it.
std::span<const Register<PeEngine>> PeEngine::registerRows() {
    using E = PeEngine;
    constexpr std::uint32_t kRo = ~0u;
    // The CQP's registers read the engine's state; the PF doorbell (0x8000) is the VF side's receive
    // length register of the admin queue in this register file and reaches the engine through
    // registerWritten.
    static constexpr Register<E> kRows[] = {
        {.name = "PE_ENABLED", .offset = reg::kPeEnabled, .readOnly = kRo, .onRead = &E::enabledRead},
        {.name = "VF_CQP_DOORBELL", .offset = reg::kVfCqpDoorbell, .onWrite = &E::doorbellWritten},
        {.name = "PF_CQP_TAIL", .offset = reg::kPfCqpTail, .readOnly = kRo, .onRead = &E::tailRead},
        {.name = "VF_CQP_TAIL", .offset = reg::kVfCqpTail, .readOnly = kRo, .onRead = &E::tailRead},
        {.name = "PF_CQP_STATUS", .offset = reg::kPfCqpStatus, .readOnly = kRo, .onRead = &E::statusRead},
        {.name = "VF_CQP_STATUS", .offset = reg::kVfCqpStatus, .readOnly = kRo, .onRead = &E::statusRead},
        {.name = "PF_CQP_HOST_CTX_LOW", .offset = reg::kPfCqpContextLow, .onWrite = &E::contextWritten},
        {.name = "VF_CQP_HOST_CTX_LOW", .offset = reg::kVfCqpContextLow, .onWrite = &E::contextWritten},
        {.name = "PF_CQP_HOST_CTX_HIGH", .offset = reg::kPfCqpContextHigh},
        {.name = "VF_CQP_HOST_CTX_HIGH", .offset = reg::kVfCqpContextHigh},
        {.name = "PF_CQP_ERROR_CODES",
         .offset = reg::kPfCqpErrorCodes,
         .readOnly = kRo,
         .onRead = &E::errorCodesRead},
        {.name = "VF_CQP_ERROR_CODES",
         .offset = reg::kVfCqpErrorCodes,
         .readOnly = kRo,
         .onRead = &E::errorCodesRead},
        {.name = "PF_CCQ_ARM", .offset = reg::kPfCcqArm, .onWrite = &E::ccqArmWritten},
        {.name = "VF_CCQ_ARM", .offset = reg::kVfCcqArm, .onWrite = &E::ccqArmWritten},
        {.name = "PF_CQ_ACK", .offset = reg::kPfCqAck, .onWrite = &E::cqAckWritten},
        {.name = "VF_CQ_ACK", .offset = reg::kVfCqAck, .onWrite = &E::cqAckWritten},
        {.name = "PF_AEQ_ALLOC", .offset = reg::kPfAeqAlloc, .onWrite = &E::aeqAllocWritten},
        {.name = "VF_AEQ_ALLOC", .offset = reg::kVfAeqAlloc, .onWrite = &E::aeqAllocWritten},
        {.name = "PF_PD_INVALIDATE", .offset = reg::kPfPdInvalidate, .onWrite = &E::pdInvalidateWritten},
        {.name = "VF_PD_INVALIDATE",
         .offset = reg::kVfPdInvalidate,
         .onWrite = &E::pdInvalidateWritten,
         .count = reg::kVfPdInvalidateCount},
        // The VSIs' RDMA and loopback enables: kept as written, read by the QP part when it delivers.
        {.name = "VSI_RDMA_CONTROL", .offset = qpreg::kVsiRdmaControl, .count = qpreg::kVsiCount},
        {.name = "VSI_LOOPBACK_CONTROL", .offset = qpreg::kVsiLoopbackControl, .count = qpreg::kVsiCount},
    };
    return kRows;
}

void PeEngine::describe(ModelParams& params) {
    ApplySettings(params, kPeSettings, knobs_);
    DescribeHmcPart(*hmc_, params);
    stats_.applySettings(params);
}

// Before this call time reads as 0, DMA fails and no create or command can be scheduled.
void PeEngine::attach(FunctionContext& ctx) {
    ctx_ = &ctx;
}

std::vector<SettingsDoc> PeEngine::settingTables() const {
    std::vector<SettingsDoc> tables{DocumentSettings("quillo-pe", kPeSettings)};
    for (SettingsDoc& t : DocumentHmcPart())
        tables.push_back(std::move(t));
    for (SettingsDoc& t : StatsPart::Documents())
        tables.push_back(std::move(t));
    return tables;
}

// Empties both event slots even without a context, because a filled slot makes startCreate and
// scheduleNext believe that work is still under way.
void PeEngine::cancelEvents() {
    for (auto* ev : {&createEvent_, &commandEvent_}) {
        if (*ev && ctx_)
            ctx_->cancel(**ev);
        ev->reset();
    }
}

// Goes further than destroy: it also clears the error state, the command log and the recorded
// register writes. Events are cancelled first, otherwise a create still pending would bring the
// CQP up after the reset. The settings in `knobs_` stay as they are.
void PeEngine::reset() {
    cancelEvents();
    cqpCreated_ = false;
    ringAddress_ = 0;
    ringSize_ = 0;
    cqpRecord_ = 0;
    tail_ = doorbell_ = 0;
    polarity_ = true;
    stopped_ = errorBit_ = false;
    errorCodes_ = 0;
    failSeen_ = 0;
    corruptRecord_.reset();
    ccq_.reset();
    aeq_.reset();
    ceqs_.clear();
    cqs_.clear();
    ccqArmed_ = false;
    commands_.clear();
    pdInvalidations_.clear();
    cqAcks_.clear();
    aeqAllocated_ = 0;
    ccqArms_ = 0;
    ResetHmcPart(*hmc_);
    stats_.reset();
    *qp_ = QpPart{};
}

std::uint64_t PeEngine::now() const {
    return ctx_ ? ctx_->nowNs() : 0;
}

// Without a context this reports failure just like a refused transfer, so callers need only one
// error path.
bool PeEngine::dmaRead(std::uint64_t phys, void* dst, std::size_t len) {
    return ctx_ && ctx_->dmaRead(phys, dst, len);
}

bool PeEngine::dmaWrite(std::uint64_t phys, const void* src, std::size_t len) {
    return ctx_ && ctx_->dmaWrite(phys, src, len);
}

// A configured value wins over the one derived from the BAR size. With an 8 MiB BAR and no setting
// the result is 0, and doorbellAreaWritten then declines every write.
std::uint32_t PeEngine::barControlBits(std::uint64_t barBytes) const {
    // The doorbell area lies behind the 4 MiB of registers, where an 8 MiB BAR has the flash window: only
    // a 16 MiB BAR (flash window at 8 MiB) leaves room for it.
    return reg::kDoorbellSize.of(knobs_.doorbellSize.value_or(barBytes >= 16 * kMiB ? 2 : 0));
}

// ---- registers ----------------------------------------------------------------------------------------

std::uint32_t PeEngine::enabledRead(RegisterAccess&) {
    return knobs_.enabled ? 1 : 0;
}

// The index is that of the next work request to take, so it also moves past a request that failed.
// The host learns of an outright failure from the error bit beside it.
std::uint32_t PeEngine::tailRead(RegisterAccess&) {
    return reg::kTailIndex.of(tail_) | (errorBit_ ? reg::kTailError : 0);
}

std::uint32_t PeEngine::statusRead(RegisterAccess&) {
    return cqpCreated_ ? 1 : 0;
}

std::uint32_t PeEngine::errorCodesRead(RegisterAccess&) {
    return errorCodes_;
}

// Each function's low half is paired with its own high half: high 1 and low 0x2000 give the
// context address 0x100002000. A low half of 0 counts as a destroy only if the high half is 0 too;
// with a leftover high half it would start a create.
void PeEngine::contextWritten(RegisterAccess& a, std::uint32_t) {
    // The low half is written last: it starts a create with the whole address, or a destroy with 0.
    const std::uint32_t high =
        a.offset == reg::kPfCqpContextLow ? reg::kPfCqpContextHigh : reg::kVfCqpContextHigh;
    const std::uint64_t context = std::uint64_t(regs_.peek(high)) << 32 | a.value;
    if (context == 0)
        destroy();
    else
        startCreate(context);
}

// The test is for overlap, not for an equal offset. With the doorbell at 0x8000, a one-byte write
// at 0x8003 rings, while a four-byte write at 0x7FFC ends just before it and does not. The value
// is read back from the register file, so the write must already be stored there.
void PeEngine::registerWritten(std::uint64_t offset, unsigned width, std::uint64_t) {
    // Any write touching the PF doorbell's dword rings with what the dword then holds.
    if (offset <= reg::kPfCqpDoorbell + 3 && offset + width > reg::kPfCqpDoorbell)
        ring(regs_.peek(reg::kPfCqpDoorbell));
}

bool PeEngine::doorbellAreaWritten(std::uint64_t offset, unsigned width, std::uint64_t value,
                                   std::uint64_t barBytes) {
    // False means the write does not belong to the doorbell area and is left to the caller. Inside
    // the area the answer is true even for a width that rings nothing. Of an 8-byte write only the
    // low 32 bits are used.
    if (barControlBits(barBytes) == 0 || offset < qpreg::kDoorbellAreaStart ||
        offset >= qpreg::kDoorbellAreaEnd)
        return false;
    // The doorbells are 32-bit registers; a narrower write rings nothing.
    if (width == 4 || width == 8)
        (void)QpDoorbellAreaWritten(*this, offset, std::uint32_t(value));
    return true;
}

void PeEngine::doorbellWritten(RegisterAccess& a, std::uint32_t) {
    ring(a.value);
}

// Arming needs an existing CCQ and a value of 0; a write that comes before the CCQ is created is
// counted but arms nothing. One arm is good for one event, since complete clears it.
void PeEngine::ccqArmWritten(RegisterAccess& a, std::uint32_t) {
    ++ccqArms_;
    if (ccq_ && a.value == 0)
        ccqArmed_ = true;
}

void PeEngine::cqAckWritten(RegisterAccess& a, std::uint32_t) {
    cqAcks_.push_back(a.value);
}

void PeEngine::aeqAllocWritten(RegisterAccess& a, std::uint32_t) {
    aeqAllocated_ += a.value;
}

// The offset is kept with the value because one handler serves the PF register and the whole array
// of VF registers.
void PeEngine::pdInvalidateWritten(RegisterAccess& a, std::uint32_t) {
    pdInvalidations_.emplace_back(a.offset, a.value);
}

// ---- the CQP ------------------------------------------------------------------------------------------

void PeEngine::startCreate(std::uint64_t context) {
    // An address written while a create is pending or the CQP exists is dropped, not queued. The
    // host has to destroy before it can create with another context.
    if (!ctx_ || !knobs_.enabled || cqpCreated_ || createEvent_)
        return;
    createEvent_ = ctx_->schedule(now() + knobs_.createNs, [this, context] {
        // The event has fired, so its slot is emptied before anything else; a failed create can
        // then be retried by writing the address again.
        createEvent_.reset();
        finishCreate(context);
    });
}

// Every failure path leaves `cqpCreated_` false, so the status register stays 0 and the error-code
// register tells why. The ring state is set only after all checks have passed.
void PeEngine::finishCreate(std::uint64_t context) {
    if (knobs_.createErrorCodes != 0) {
        errorCodes_ = knobs_.createErrorCodes;
        return;
    }
    std::array<std::uint8_t, cqp::kContextBytes> bytes{};
    if (!dmaRead(context, bytes.data(), bytes.size())) {
        errorCodes_ = Codes(cqp::kErrInvalidContext, 0);
        return;
    }
    const std::uint32_t code = std::uint32_t(Qword(&bytes[0]) >> cqp::kCtxSizeShift) & cqp::kCtxSizeMask;
    const std::uint64_t ring = Qword(&bytes[8]);
    if (code < cqp::kMinSizeCode || code > cqp::kMaxSizeCode || ring == 0) {
        // The minor code carries the ring size code, even when the size was fine and the ring
        // address of 0 was the cause.
        errorCodes_ = Codes(cqp::kErrInvalidContext, std::uint16_t(code));
        ctx_->log("quillo PE: CQP host context at 0x%llx is unusable (ring size code %u, ring 0x%llx)",
                  (unsigned long long)context, code, (unsigned long long)ring);
        return;
    }
    // A size code n stands for 2^(n+1) entries, so code 4 gives 32.
    ringSize_ = 2u << code;
    ringAddress_ = ring;
    // An opaque host value, returned unchanged in each completion unless `corruptRecord_` replaces
    // it.
    cqpRecord_ = Qword(&bytes[24]);
    tail_ = doorbell_ = 0;
    // Processing starts at slot 0 and expects the valid bit set on the first pass, so the host
    // must fill a new ring with valid bit 1.
    polarity_ = true;
    stopped_ = errorBit_ = false;
    errorCodes_ = 0;
    failSeen_ = 0;
    cqpCreated_ = true;
}

// A pending create is cancelled even when destroys are set to hang. In that case the CQP otherwise
// stays fully alive, commands included. The error codes and the tail survive a destroy, so the
// host can still read them until the next create clears them.
void PeEngine::destroy() {
    if (createEvent_ && ctx_) {
        ctx_->cancel(*createEvent_);
        createEvent_.reset();
    }
    if (knobs_.destroyStuck)
        return;
    if (commandEvent_ && ctx_)
        ctx_->cancel(*commandEvent_);
    commandEvent_.reset();
    // The engine lets go of everything it served through the CQP.
    cqpCreated_ = false;
    ringAddress_ = 0;
    ringSize_ = 0;
    ccq_.reset();
    aeq_.reset();
    ceqs_.clear();
    cqs_.clear();
    ccqArmed_ = false;
    *qp_ = QpPart{};
}

void PeEngine::ring(std::uint32_t head) {
    if (!cqpCreated_)
        return;
    // The doorbell is the slot after the last posted request, so a ring of 32 accepts 0 to 31. A
    // head equal to the tail means empty, which limits the host to 31 outstanding requests.
    if (head >= ringSize_) {
        if (ctx_)
            ctx_->log("quillo PE: CQP doorbell %u outside the ring of %u", head, ringSize_);
        return;
    }
    // A doorbell that comes while a command is in progress only moves the head; processOne goes on
    // to the new head by itself.
    doorbell_ = head;
    scheduleNext();
}

// At most one command event is pending at a time, which keeps requests in ring order and makes
// their delays add up. With the default of 2 microseconds, three requests posted together finish
// after 2, 4 and 6 microseconds.
void PeEngine::scheduleNext() {
    if (!ctx_ || !cqpCreated_ || stopped_ || commandEvent_ || tail_ == doorbell_)
        return;
    commandEvent_ = ctx_->schedule(now() + knobs_.commandNs, [this] {
        commandEvent_.reset();
        processOne();
    });
}

// Runs one request from fetch to tail update. If the DMA read fails or the request is not valid
// yet, it returns without moving the tail or scheduling anything, so the next doorbell tries the
// same slot again.
void PeEngine::processOne() {
    if (!cqpCreated_ || stopped_ || tail_ == doorbell_)
        return;
    std::array<std::uint8_t, cqp::kWqeBytes> bytes{};
    if (!dmaRead(ringAddress_ + std::uint64_t(tail_) * cqp::kWqeBytes, bytes.data(), bytes.size()))
        return;
    CqpCommand command;
    command.index = tail_;
    command.atNs = now();
    for (unsigned i = 0; i < command.qword.size(); ++i)
        command.qword[i] = Qword(&bytes[8 * i]);
    // A work request of another pass is one the host has not written yet: wait for the next doorbell.
    if (Bit(command.header(), cqp::kValidBit) != polarity_)
        return;
    command.opcode = std::uint8_t(cqp::kOpcode.get(std::uint32_t(command.header() >> 32)));
    const common::Verdict verdict =
        refusals_ != nullptr ? refusals_->pass(common::Transaction::Command, cqp::kRefusalOpcodeBase | command.opcode)
                             : common::Verdict::Go;
    // Neither the tail nor the error bit changes and no completion is written, so the host can
    // notice this only by its own timeout.
    if (common::Unanswered(verdict)) {
        stopped_ = true; // taken, never completed: the CQP takes nothing more
        return;
    }
    // Must be cleared before dispatch, which only ever sets it on an injected failure; a value
    // left from an earlier command would keep a real failure from stopping the engine.
    failReportedOnly_ = false;
    CqpResult result =
        verdict == common::Verdict::Refuse ? CqpResult::Failed(cqp::kErrCommandFailed) : dispatch(command);
    // The command has been carried out and its effects stay, yet the host is told that it failed.
    // A command that failed by itself keeps its own error codes.
    if (verdict == common::Verdict::LandThenFail && !result.error)
        result = CqpResult::Failed(cqp::kErrCommandFailed);
    command.failed = result.error;
    commands_.push_back(command);
    complete(command, result);
    // An outright failure stops the engine after its completion is written. The tail still moves
    // past the request below, but scheduleNext does nothing more while `stopped_` is set.
    if (result.error && !failReportedOnly_) {
        errorBit_ = true;
        errorCodes_ = Codes(result.major, result.minor);
        stopped_ = true;
    }
    tail_ = (tail_ + 1) % ringSize_;
    // The expected valid bit flips with each wrap, so requests left over from the previous pass
    // are not taken for new ones. In a ring of 32 the step from 31 to 0 turns the expected bit
    // from 1 to 0.
    if (tail_ == 0)
        polarity_ = !polarity_;
    scheduleNext();
}

// The injected failure is checked first, so a command it hits never reaches a handler. After that
// the first matching row wins: HMC handlers, QP handlers, then the engine's own commands. An
// opcode that nobody handles completes as a success without any effect.
CqpResult PeEngine::dispatch(const CqpCommand& command) {
    if (knobs_.failOpcode && *knobs_.failOpcode == command.opcode) {
        // With `failAt` 3 the first two requests of the opcode run normally, the third fails in
        // its completion only, and the fourth runs again. With 0 the first one already fails
        // outright and stops the engine.
        ++failSeen_;
        if (knobs_.failAt == 0 || failSeen_ == knobs_.failAt) {
            failReportedOnly_ = knobs_.failAt != 0;
            // The high half is the major code and the low half the minor one: 0x00050001 gives
            // major 5 and minor 1.
            return CqpResult::Failed(std::uint16_t(knobs_.failCodes >> 16), std::uint16_t(knobs_.failCodes));
        }
    }
    for (const CqpHandlerRow& row : HmcCqpHandlers())
        if (row.opcode == command.opcode)
            return row.handler(*this, command);
    for (const CqpHandlerRow& row : QpCqpHandlers())
        if (row.opcode == command.opcode)
            return row.handler(*this, command);
    switch (command.opcode) {
    case cqp::kCreateCq:
        return createCq(command);
    case cqp::kDestroyCq:
        return destroyCq(command);
    case cqp::kCreateCeq:
        return createCeq(command);
    case cqp::kDestroyCeq:
        return destroyCeq(command);
    case cqp::kCreateAeq:
        return createAeq(command);
    case cqp::kDestroyAeq:
        return destroyAeq(command);
    default:
        return {};
    }
}

void PeEngine::complete(const CqpCommand& command, const CqpResult& result) {
    // Without a CCQ the command still takes effect and the tail still moves; only the completion
    // is dropped. This also covers the command that has just destroyed the CCQ.
    if (!ccq_)
        return;
    Queue& ccq = *ccq_;
    // The fields end at byte 32; the rest of a double-size entry stays zero.
    std::vector<std::uint8_t> entry(ccq.entryBytes, 0);
    // The replacement value is used for one completion and then forgotten. Completions dropped for
    // want of a CCQ do not use it up.
    PutQword(&entry[8], corruptRecord_.value_or(cqpRecord_));
    corruptRecord_.reset();
    PutQword(&entry[16], result.retval);
    const std::uint64_t header = std::uint64_t(result.minor) | std::uint64_t(result.major) << 16 |
                                 std::uint64_t(command.index & kCqpTailIndexMask) << cqp::kCqeIndexShift |
                                 std::uint64_t(result.error) << cqp::kCqeErrorBit |
                                 std::uint64_t(ccq.polarity) << cqp::kValidBit;
    PutQword(&entry[24], header);
    (void)dmaWrite(ccq.ring + std::uint64_t(ccq.head) * ccq.entryBytes, entry.data(), entry.size());
    // Advancing has to follow the write, because the slot address and the valid bit above belong
    // to the entry being filled.
    ccq.advance();
    if (ccqArmed_) {
        // An arm allows a single event; the host must arm the CCQ again to be told of later
        // completions.
        ccqArmed_ = false;
        raiseCeqEvent(ccq);
    }
}

// The event queue is looked up when the event is raised, not when the completion queue is created,
// so the two may be created in either order. If the queue has no CEQ id or that CEQ does not
// exist, the event is dropped.
void PeEngine::raiseCeqEvent(const Queue& cq) {
    if (!cq.ceqId)
        return;
    const auto it = ceqs_.find(*cq.ceqId);
    if (it == ceqs_.end())
        return;
    Queue& ceq = it->second;
    std::uint8_t bytes[kCeqEntryBytes];
    // Undoes the left shift made in createCq: a host value of 0x1000 is stored as 0x2000 and goes
    // out as 0x1000. The shift pair drops the value's top bit.
    PutQword(bytes, (cq.record >> 1) | std::uint64_t(ceq.polarity) << cqp::kValidBit);
    (void)dmaWrite(ceq.ring + std::uint64_t(ceq.head) * kCeqEntryBytes, bytes, sizeof bytes);
    ceq.advance();
}

// ---- the engine's own commands --------------------------------------------------------------------------

CqpResult PeEngine::createCq(const CqpCommand& c) {
    const std::uint32_t id = cqp::kCqId.get(std::uint32_t(c.header()));
    const std::uint64_t size = c.qword[0];
    // The full 64-bit value is checked before it is narrowed, so 0x100000001 is refused instead of
    // being cut down to 1.
    if (size == 0 || size > kMaxCqEntries)
        return CqpResult::Failed(cqp::kErrBadParameter);
    Queue q;
    q.entries = std::uint32_t(size);
    q.record = c.qword[1] << 1;
    q.ring = c.qword[4];
    q.shadow = c.qword[5];
    q.entryBytes = Bit(c.header(), cqp::kCqDoubleSizeBit) ? cqp::kDoubleCqeBytes : cqp::kCqeBytes;
    // Without this bit the id stays empty and raiseCeqEvent ignores the queue.
    if (Bit(c.header(), cqp::kCqCeqValidBit))
        q.ceqId = cqp::kCqCeqId.get(std::uint32_t(c.header()));
    // Id 0 is reserved for the CCQ, which is held apart from the other queues in `cqs_`.
    if (id == 0) {
        if (ccq_)
            return CqpResult::Failed(cqp::kErrObjectExists);
        ccq_ = q; // its own create completion goes into it
        return {};
    }
    // `emplace` does not replace an existing entry, so a duplicate id fails and leaves the first
    // queue as it was.
    if (!cqs_.emplace(id, q).second)
        return CqpResult::Failed(cqp::kErrObjectExists);
    return {};
}

CqpResult PeEngine::destroyCq(const CqpCommand& c) {
    const std::uint32_t id = cqp::kCqId.get(std::uint32_t(c.header()));
    if (id == 0) {
        if (!ccq_)
            return CqpResult::Failed(cqp::kErrNoObject);
        ccq_.reset(); // no completion: the CCQ is gone
        // Otherwise an old arm would carry over and raise an event for the first completion of the
        // next CCQ.
        ccqArmed_ = false;
        return {};
    }
    return cqs_.erase(id) != 0 ? CqpResult{} : CqpResult::Failed(cqp::kErrNoObject);
}

CqpResult PeEngine::createCeq(const CqpCommand& c) {
    const std::uint32_t id = cqp::kCeqId.get(std::uint32_t(c.header()));
    const std::uint64_t count = c.qword[2];
    if (count == 0 || count > kMaxCeqEntries)
        return CqpResult::Failed(cqp::kErrBadParameter);
    Queue q;
    q.entries = std::uint32_t(count);
    q.ring = c.qword[4];
    q.entryBytes = kCeqEntryBytes;
    return ceqs_.emplace(id, q).second ? CqpResult{} : CqpResult::Failed(cqp::kErrObjectExists);
}

// Completion queues that name this id are not touched; their events are dropped until a CEQ with
// the same id is created again.
CqpResult PeEngine::destroyCeq(const CqpCommand& c) {
    const std::uint32_t id = cqp::kCeqId.get(std::uint32_t(c.header()));
    return ceqs_.erase(id) != 0 ? CqpResult{} : CqpResult::Failed(cqp::kErrNoObject);
}

// There is a single AEQ, so the command's id is not looked at. The count is checked first: a bad
// count is reported as a bad parameter even if an AEQ already exists.
CqpResult PeEngine::createAeq(const CqpCommand& c) {
    const std::uint64_t count = c.qword[2];
    if (count == 0 || count > kMaxAeqEntries)
        return CqpResult::Failed(cqp::kErrBadParameter);
    if (aeq_)
        return CqpResult::Failed(cqp::kErrObjectExists);
    Queue q;
    q.entries = std::uint32_t(count);
    q.ring = c.qword[4];
    q.entryBytes = kAeqEntryBytes;
    aeq_ = q;
    return {};
}

CqpResult PeEngine::destroyAeq(const CqpCommand&) {
    if (!aeq_)
        return CqpResult::Failed(cqp::kErrNoObject);
    aeq_.reset();
    return {};
}

} // namespace hwasim::quillo::pe
