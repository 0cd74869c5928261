// The "quillo" LAN side's keys, registers, host-memory cache and queue-context decoding (quillo_lan.h);
// the queues' handshakes are quillo_lan_queues.cpp.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "quillo/quillo_lan.h"

namespace hwasim::quillo::lan {

namespace {

// Answers the host's reads of what the context cache can hold and turns queue indexes into decoded
// contexts. The host programs a base and a count for each object kind, then fills the SD table
// through a data pair and a command. A context read checks the index against the count, adds the
// base, resolves each page through sds_ to a host address and copies it by DMA; the bit-field
// decoders then unpack the bytes. The queue handshake takes this path when a queue comes up, so
// base, count and SD entries must be in place by then.
constexpr Setting<LanKnobs> kLanSettings[] = {
    {.key = "lan_tx_object_size_log2",
     .store = Into<&LanKnobs::txSizeLog2>,
     .def = 7,
     .min = 0,
     .max = 16,
     .help = "the transmit queue context size the cache reports (0xC2004 bits 5:0; size = 1 << value), "
             "which places transmit contexts in the cache"},
    {.key = "lan_rx_object_size_log2",
     .store = Into<&LanKnobs::rxSizeLog2>,
     .def = 5,
     .min = 0,
     .max = 16,
     .help = "the receive queue context size (0xC200C bits 5:0)"},
    {.key = "lan_fcoe_context_size_log2",
     .store = Into<&LanKnobs::fcoeContextSizeLog2>,
     .def = 6,
     .min = 0,
     .max = 16,
     .help = "the FCoE context size (0xC2010 bits 5:0)"},
    {.key = "lan_fcoe_filter_size_log2",
     .store = Into<&LanKnobs::fcoeFilterSizeLog2>,
     .def = 6,
     .min = 0,
     .max = 16,
     .help = "the FCoE filter size (0xC2018 bits 5:0); their maximum is `filter_space` (0xC20D0)"},
    {.key = "lan_queue_max",
     .store = Into<&LanKnobs::queueMax>,
     .def = 1536,
     .min = 0,
     .max = 65536,
     .help = "the transmit and the receive contexts the cache can take (0xC2008)"},
    {.key = "lan_fcoe_context_max",
     .store = Into<&LanKnobs::fcoeContextMax>,
     .def = 4096,
     .min = 0,
     .max = 65536,
     .help = "the FCoE contexts the cache can take (0xC2014)"},
    {.key = "lan_queue_enable_us",
     .store = Into<&LanKnobs::enableNs>,
     .def = 10,
     .min = 0,
     .max = 10000000,
     .scale = 1000,
     .help = "from a queue's enable request (0x100000 / 0x120000 + 4 × queue, bit 0 set) to the queue "
             "running (bit 2 set)"},
    {.key = "lan_queue_disable_us",
     .store = Into<&LanKnobs::disableNs>,
     .def = 10,
     .min = 0,
     .max = 10000000,
     .scale = 1000,
     .help = "from bit 0 cleared to the queue stopped (bit 2 clear)"},
    {.key = "lan_queue_never_enables",
     .type = SettingType::Choice,
     .store = Into<&LanKnobs::neverEnables>,
     .def = 0,
     .choices = "none|tx|rx|both",
     .help = "the transmit, receive or all queues never come up: bit 2 stays clear whatever is asked"},
    {.key = "lan_queue_never_disables",
     .type = SettingType::Choice,
     .store = Into<&LanKnobs::neverDisables>,
     .def = 0,
     .choices = "none|tx|rx|both",
     .help = "the transmit, receive or all queues, once up, never stop: bit 2 stays set"},
};

// Register offsets for one object kind. The size register is shared by all functions, while base
// and count each begin an array that functionRegister() indexes by PF number.
struct ObjectRegisters {
    std::uint32_t size, base, count;
};
// Indexed by the numeric value of Object, so the rows must stay in the order of its enumerators.
constexpr ObjectRegisters kObjectRegisters[kObjects] = {
    {reg::kTxObjectSize, reg::kTxBase, reg::kTxCount},
    {reg::kRxObjectSize, reg::kRxBase, reg::kRxCount},
    {reg::kFcoeContextSize, reg::kFcoeContextBase, reg::kFcoeContextCount},
    {reg::kFcoeFilterSize, reg::kFcoeFilterBase, reg::kFcoeFilterCount},
};

// Callers that do not want the reason pass null and still get the failed result.
void Say(std::string* why, std::string text) {
    if (why)
        *why = std::move(text);
}

} // namespace

// Gathers a field of any alignment, low bits first. With lsb 12 and width 10 it takes 4 bits from
// the top of byte 1, then 6 from the bottom of byte 2, placed at bit 4 of the result. A field
// running past the end of the context yields the bits that exist, with zeros above them.
std::uint64_t ContextBits(std::span<const std::uint8_t> context, ContextField field) {
    // A byte's worth of bits at a time.
    const unsigned width = std::min(field.width, 64u);
    std::uint64_t v = 0;
    for (unsigned got = 0; got < width;) {
        const unsigned bit = field.lsb + got;
        if (bit / 8 >= context.size())
            break;
        // Stops at the byte boundary or the end of the field, so a step takes 1 to 8 bits and the
        // mask fits one byte.
        const unsigned take = std::min(8 - bit % 8, width - got);
        // Widened before the shift because got can pass 31, where shifting a 32-bit value would be
        // undefined.
        v |= std::uint64_t((context[bit / 8] >> (bit % 8)) & ((1u << take) - 1)) << got;
        got += take;
    }
    return v;
}

TxContext DecodeTxContext(std::span<const std::uint8_t, txctx::kBytes> bytes) {
    TxContext c;
    std::copy(bytes.begin(), bytes.end(), c.bytes.begin());
    c.head = std::uint32_t(ContextBits(bytes, txctx::kHead));
    // The context holds the ring base in units of kRingUnit and the product is a byte address; the
    // head write-back address below is used unscaled.
    c.ring = ContextBits(bytes, txctx::kBase) * kRingUnit;
    c.length = std::uint32_t(ContextBits(bytes, txctx::kLength));
    c.headWriteBack = ContextBits(bytes, txctx::kHeadWriteBackEnable) != 0;
    c.headWriteBackAddress = ContextBits(bytes, txctx::kHeadWriteBackAddress);
    return c;
}

// The raw bytes are kept beside the decoded fields because rxContext() compares them to tell
// whether an earlier decode still holds.
RxContext DecodeRxContext(std::span<const std::uint8_t, rxctx::kBytes> bytes) {
    RxContext c;
    std::copy(bytes.begin(), bytes.end(), c.bytes.begin());
    c.head = std::uint32_t(ContextBits(bytes, rxctx::kHead));
    c.ring = ContextBits(bytes, rxctx::kBase) * kRingUnit;
    c.length = std::uint32_t(ContextBits(bytes, rxctx::kLength));
    // The data buffer size is scaled by kBufferUnit into bytes, while the header buffer field
    // below is passed on as it stands.
    c.dataBufferBytes = std::uint32_t(ContextBits(bytes, rxctx::kDataBuffer) * kBufferUnit);
    c.headerBuffer = std::uint32_t(ContextBits(bytes, rxctx::kHeaderBuffer));
    c.descriptors32 = ContextBits(bytes, rxctx::kDescriptors32) != 0;
    c.maxFrame = std::uint32_t(ContextBits(bytes, rxctx::kMaxFrame));
    return c;
}

// The rows are bound here but ctx_ only arrives with attach(), so a handler can run before there
// is a clock or host memory. The register file is held by reference and must outlive the engine.
LanEngine::LanEngine(RegisterFile& regs) : regs_(regs) {
    regs_.add(*this, registerRows());
}

// The scheduled queue events capture this, so none may be left to fire once the engine is gone.
LanEngine::~LanEngine() {
    cancelEvents();
}

// The table can be one static for all engines because its rows hold member pointers, not an
// instance. reset() walks the same rows, so a register added here is also put back to its reset
// value there.
std::span<const Register<LanEngine>> LanEngine::registerRows() {
    using E = LanEngine;
    // A mask of all 32 bits: the host can change nothing in such a register, and its onRead
    // handler supplies the value. The queue enable rows protect just the running bit this way.
    constexpr std::uint32_t kRo = ~0u;
    static constexpr Register<E> kRows[] = {
        // What the cache can hold: sizes and maxima from the keys.
        {.name = "LAN_TX_OBJECT_SIZE",
         .offset = reg::kTxObjectSize,
         .readOnly = kRo,
         .onRead = &E::objectSizeRead},
        {.name = "LAN_QUEUE_MAX", .offset = reg::kQueueMax, .readOnly = kRo, .onRead = &E::queueMaxRead},
        {.name = "LAN_RX_OBJECT_SIZE",
         .offset = reg::kRxObjectSize,
         .readOnly = kRo,
         .onRead = &E::objectSizeRead},
        {.name = "FCOE_CONTEXT_SIZE",
         .offset = reg::kFcoeContextSize,
         .readOnly = kRo,
         .onRead = &E::objectSizeRead},
        {.name = "FCOE_CONTEXT_MAX",
         .offset = reg::kFcoeContextMax,
         .readOnly = kRo,
         .onRead = &E::queueMaxRead},
        {.name = "FCOE_FILTER_SIZE",
         .offset = reg::kFcoeFilterSize,
         .readOnly = kRo,
         .onRead = &E::objectSizeRead},
        // Where each function's objects lie and how many it has: kept as the host writes them.
        {.name = "LAN_TX_BASE", .offset = reg::kTxBase, .count = reg::kHmcFunctions},
        {.name = "LAN_TX_COUNT", .offset = reg::kTxCount, .count = reg::kHmcFunctions},
        {.name = "LAN_RX_BASE", .offset = reg::kRxBase, .count = reg::kHmcFunctions},
        {.name = "LAN_RX_COUNT", .offset = reg::kRxCount, .count = reg::kHmcFunctions},
        {.name = "FCOE_CONTEXT_BASE", .offset = reg::kFcoeContextBase, .count = reg::kHmcFunctions},
        {.name = "FCOE_CONTEXT_COUNT", .offset = reg::kFcoeContextCount, .count = reg::kHmcFunctions},
        {.name = "FCOE_FILTER_BASE", .offset = reg::kFcoeFilterBase, .count = reg::kHmcFunctions},
        {.name = "FCOE_FILTER_COUNT", .offset = reg::kFcoeFilterCount, .count = reg::kHmcFunctions},
        // The SD table: data first, then the command that writes it into an entry.
        {.name = "HMC_SD_DATA_LOW", .offset = reg::kSdDataLow},
        {.name = "HMC_SD_DATA_HIGH", .offset = reg::kSdDataHigh},
        {.name = "HMC_SD_COMMAND", .offset = reg::kSdCommand, .onWrite = &E::sdCommandWritten},
        // Queues.
        {.name = "TX_QUEUE_ENABLE",
         .offset = reg::kTxQueueEnable,
         .readOnly = reg::kQueueEnabled,
         .onRead = &E::txEnableRead,
         .onWrite = &E::txEnableWritten,
         .count = reg::kQueues},
        {.name = "RX_QUEUE_ENABLE",
         .offset = reg::kRxQueueEnable,
         .readOnly = reg::kQueueEnabled,
         .onRead = &E::rxEnableRead,
         .onWrite = &E::rxEnableWritten,
         .count = reg::kQueues},
        {.name = "TX_QUEUE_CONTROL", .offset = reg::kTxQueueControl, .count = reg::kQueues},
        {.name = "TX_QUEUE_TAIL",
         .offset = reg::kTxTail,
         .onWrite = &E::txTailWritten,
         .count = reg::kQueues},
        {.name = "RX_QUEUE_TAIL",
         .offset = reg::kRxTail,
         .onWrite = &E::rxTailWritten,
         .count = reg::kQueues},
        {.name = "TX_QUEUE_HEAD", .offset = reg::kTxHead, .count = reg::kQueues},
        {.name = "TX_PRE_DISABLE",
         .offset = reg::kTxPreDisable,
         .onWrite = &E::preDisableWritten,
         .count = reg::kQueues / reg::kPreDisableBlock},
        // Interrupt causes, vector controls and link lists.
        {.name = "RX_QUEUE_CAUSE", .offset = reg::kRxQueueCause, .count = reg::kQueues},
        {.name = "TX_QUEUE_CAUSE", .offset = reg::kTxQueueCause, .count = reg::kQueues},
        {.name = "PF_DYN_CONTROL_0", .offset = reg::kDynControl0},
        {.name = "PF_LINK_LIST_0", .offset = reg::kLinkList0},
        {.name = "PF_DYN_CONTROL_N",
         .offset = reg::kDynControlN,
         .onWrite = &E::vectorControlWritten,
         .count = reg::kPfVectorRegisters},
        {.name = "PF_LINK_LIST_N", .offset = reg::kLinkListN, .count = reg::kPfVectorRegisters},
        {.name = "VF_LINK_LIST_0", .offset = reg::kVfLinkList0, .count = reg::kVfRegisters},
        {.name = "VF_LINK_LIST_N", .offset = reg::kVfLinkListN, .count = reg::kVfVectorRegisters},
    };
    return kRows;
}

std::vector<SettingsDoc> LanEngine::Documents() {
    return {DocumentSettings("quillo-lan", kLanSettings)};
}

// Values with a scale are stored multiplied: the default lan_queue_enable_us of 10 with scale 1000
// lands in enableNs as 10000.
void LanEngine::describe(ModelParams& params) {
    ApplySettings(params, kLanSettings, knobs_);
}

// Until this has run, enable requests are ignored and readObject() fails. pfId selects the
// function's base and count registers; firstQueue turns a function's queue number into the
// absolute one that the pre-disable marks use.
void LanEngine::attach(FunctionContext& ctx, std::uint32_t pfId, std::uint32_t firstQueue) {
    ctx_ = &ctx;
    pfId_ = pfId;
    firstQueue_ = firstQueue;
}

// Events are cancelled first so that no start or stop asked for earlier fires on cleared queues.
// The listener is told last, when registers, SD entries and queue states are already back at their
// start.
void LanEngine::reset() {
    cancelEvents();
    // The LAN side's registers go back with it (a function reset clears them all anyway; the device's
    // own resets clear only these).
    for (const Register<LanEngine>& row : registerRows())
        for (std::uint32_t e = 0; e < row.count; ++e) {
            const std::uint32_t offset = row.offset + e * row.stride;
            if (regs_.peek(offset) != row.reset)
                regs_.poke(offset, row.reset);
        }
    sds_.clear();
    sdWrites_.clear();
    for (auto& q : queues_)
        q.clear();
    preDisabled_.clear();
    unannouncedTxDisables_ = 0;
    if (listener_)
        listener_->lanReset();
}

// pending_ is filled only by requestChanged(), which does nothing without a context, so a null
// ctx_ means there is nothing to cancel.
void LanEngine::cancelEvents() {
    if (ctx_)
        for (const auto& [key, id] : pending_)
            ctx_->cancel(id);
    pending_.clear();
}

std::uint64_t LanEngine::now() const {
    return ctx_ != nullptr ? ctx_->nowNs() : 0;
}

// One handler serves the four size registers and finds the object kind by comparing offsets. The
// host reads the exponent, not the size: the default 7 for transmit contexts stands for 128 bytes.
std::uint32_t LanEngine::objectSizeRead(RegisterAccess& a) {
    for (unsigned k = 0; k < kObjects; ++k)
        if (kObjectRegisters[k].size == a.offset)
            return reg::kObjectSizeLog2.of(sizeLog2(Object(k)));
    return 0;
}

// Two rows share this handler, and an offset other than kQueueMax is taken as the FCoE maximum; a
// third row would need its own case.
std::uint32_t LanEngine::queueMaxRead(RegisterAccess& a) {
    return a.offset == reg::kQueueMax ? knobs_.queueMax : knobs_.fcoeContextMax;
}

// FcoeFilter breaks out to the last return so that every path gives a value, even for a kind
// outside the enumerators.
std::uint32_t LanEngine::sizeLog2(Object kind) const {
    switch (kind) {
    case Object::TxContext:
        return knobs_.txSizeLog2;
    case Object::RxContext:
        return knobs_.rxSizeLog2;
    case Object::FcoeContext:
        return knobs_.fcoeContextSizeLog2;
    case Object::FcoeFilter:
        break;
    }
    return knobs_.fcoeFilterSizeLog2;
}

// This is the spacing of objects in the cache. The keys cap the exponent at 16, so it is at most
// 65536 bytes.
std::uint64_t LanEngine::objectSize(Object kind) const {
    return std::uint64_t(1) << sizeLog2(kind);
}

// The host loads the data pair first, then writes this command with the write bit set. Without
// that bit the value is just stored and the SD table stays as it was.
void LanEngine::sdCommandWritten(RegisterAccess& a, std::uint32_t) {
    // Copied before the write bit is cleared, since the test below needs the value as the host
    // wrote it.
    const std::uint32_t command = a.value;
    // The command acts once; the register keeps the index it named.
    a.value &= ~reg::kSdWrite;
    if (!(command & reg::kSdWrite))
        return;
    const std::uint32_t index = reg::kSdIndex.get(command);
    const std::uint64_t data =
        std::uint64_t(regs_.peek(reg::kSdDataHigh)) << 32 | regs_.peek(reg::kSdDataLow);
    // Recorded before decoding, so the list also holds commands whose data gives no entry.
    sdWrites_.push_back({index, data});
    // Data that does not decode to an entry removes what the index held, so this one command both
    // installs and withdraws backing.
    if (const std::optional<hmc::SdEntry> entry = hmc::DecodeSdData(data))
        sds_[index] = *entry;
    else
        sds_.erase(index);
}

// The per-function registers lie 4 bytes apart, so PF 3 reads base + 12.
std::uint32_t LanEngine::functionRegister(std::uint32_t base) const {
    return regs_.peek(base + 4 * pfId_);
}

// Valid indexes run from 0 to count - 1, so a count of 0 refuses every index. The result is an
// offset in the cache's own space and still has to go through the SD table to become a host
// address.
std::optional<std::uint64_t> LanEngine::objectOffset(Object kind, std::uint32_t index,
                                                     std::string* why) const {
    const ObjectRegisters& r = kObjectRegisters[unsigned(kind)];
    const std::uint32_t count = functionRegister(r.count);
    if (index >= count) {
        Say(why, "index " + std::to_string(index) + " is at or above the function's count " +
                     std::to_string(count));
        return std::nullopt;
    }
    // Widened before multiplying so that a large base does not wrap at 32 bits. With 128-byte
    // objects, index 3 lies 384 bytes after the base.
    return std::uint64_t(functionRegister(r.base)) * reg::kBaseUnit + index * objectSize(kind);
}

// The length of out decides how much is read; objectSize() only spaces the objects. On failure out
// may already hold the pages read before the one that failed.
bool LanEngine::readObject(Object kind, std::uint32_t index, std::span<std::uint8_t> out, std::string* why) {
    const std::optional<std::uint64_t> start = objectOffset(kind, index, why);
    if (!start)
        return false;
    if (!ctx_) {
        Say(why, "the controller is not attached");
        return false;
    }
    // Page by page: each page of a paged segment lies wherever its descriptor says.
    for (std::size_t done = 0; done < out.size();) {
        const std::uint64_t offset = *start + done;
        // Reads no further than the end of the page. If pages are 4096 bytes, 128 bytes at offset
        // 4000 become 96 bytes and then 32 from a page resolved anew.
        const std::size_t n =
            std::min<std::size_t>(out.size() - done, hmc::kPageBytes - offset % hmc::kPageBytes);
        const std::optional<std::uint64_t> at = hmc::Resolve(sds_, offset, ctx_);
        if (!at) {
            // The longest message is 71 characters, with 16 hex digits and 20 decimal ones, so it
            // fits with its terminator.
            char text[96];
            std::snprintf(text, sizeof text, "cache offset 0x%" PRIx64 " (SD %" PRIu64 ") is not backed",
                          offset, offset / hmc::kSdBytes);
            Say(why, text);
            return false;
        }
        if (!ctx_->dmaRead(*at, out.data() + done, n)) {
            Say(why, "the context could not be read from host memory");
            return false;
        }
        done += n;
    }
    return true;
}

// Gives the host address of the object's first byte. An object that crosses a page may continue
// elsewhere, so reading a whole one is the work of readObject().
std::optional<std::uint64_t> LanEngine::objectAddress(Object kind, std::uint32_t index, std::string* why) {
    const std::optional<std::uint64_t> offset = objectOffset(kind, index, why);
    if (!offset)
        return std::nullopt;
    const std::optional<std::uint64_t> at = hmc::Resolve(sds_, *offset, ctx_);
    if (!at)
        Say(why, "the object's page is not backed");
    return at;
}

// Reads host memory on each call, so a context the host has rewritten is seen at the next call.
// The queue number is the function's own, as it is checked against the function's count.
std::optional<TxContext> LanEngine::txContext(std::uint32_t queue, std::string* why) {
    std::array<std::uint8_t, txctx::kBytes> bytes{};
    if (!readObject(Object::TxContext, queue, bytes, why))
        return std::nullopt;
    return DecodeTxContext(bytes);
}

std::optional<RxContext> LanEngine::rxContext(std::uint32_t queue, std::string* why) {
    std::array<std::uint8_t, rxctx::kBytes> bytes{};
    if (!readObject(Object::RxContext, queue, bytes, why))
        return std::nullopt;
    // The context is still read from memory each time and only the decoding is spared. Queues that
    // share a slot by the modulo replace each other, so both the queue number and the raw bytes
    // must match before the slot is reused. The caller gets a copy, which a later replacement does
    // not touch.
    DecodedRx& seen = decodedRx_[queue % decodedRx_.size()];
    if (seen.queue != queue || seen.context.bytes != bytes) {
        seen.queue = queue;
        seen.context = DecodeRxContext(bytes);
    }
    return seen.context;
}

} // namespace hwasim::quillo::lan
