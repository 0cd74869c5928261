// The 10-gigabit controllers' DMA engine (see xgbe_dma.h).
#include "xgbe/xgbe_dma.h"

#include <algorithm>
#include <cstring>

#include "common/tx_offload.h"
#include "xgbe/xgbe.h"

namespace hwasim::xgbe {

namespace {

// Moves frames between descriptor rings in host memory and the port. Writes to a transmit tail or
// enable bit lead to transmit(), which gathers descriptors into a frame, lets the model apply
// offloads and security, and passes the result to send(). From there a frame either turns round
// into receive() or leaves on the wire with a check sequence, while frames from the wire enter
// through frameArrived(). receive() filters a frame and picks its queue, then deliver() has it
// coalesced or written to the ring by writeBack(). Ring state lives in the register file, so
// attach() has to come before any traffic.
constexpr std::uint32_t kTxBlock = 0x6000;
constexpr std::uint32_t kQueueStride = 0x40;
// Offsets within one queue's block. Transmit and receive blocks share base, length, head, tail and
// control, so both ring walks use the same constants.
constexpr std::uint32_t kBaseLow = 0x00;
constexpr std::uint32_t kBaseHigh = 0x04;
constexpr std::uint32_t kLength = 0x08;
constexpr std::uint32_t kHead = 0x10;
constexpr std::uint32_t kTail = 0x18;
constexpr std::uint32_t kControl = 0x28;
constexpr std::uint32_t kRscCtl = 0x2C; // receive queues: RSCCTL
constexpr std::uint32_t kWritebackLow = 0x38;
constexpr std::uint32_t kWritebackHigh = 0x3C;
constexpr std::uint32_t kRxSecondBank = 64;
// The transmit queue whose tail and control registers share offsets with the t101's own registers.
constexpr unsigned kSharedQueue = 72;

constexpr std::uint32_t kDmaTxCtl = 0x4A80;
constexpr std::uint32_t kRxCtrl = 0x3000;
constexpr std::uint32_t kHlreg0 = 0x4240;
constexpr std::uint32_t kMacc = 0x4330;
constexpr std::uint32_t kVlnctrl = 0x5088;
constexpr std::uint32_t kMrqc = 0x5818;

constexpr Field kQueueEnable = Bit(25);
constexpr Field kRxStripVlan = Bit(30);
constexpr Field kDmaTxEnable = Bit(0);
constexpr Field kRxEnable = Bit(0);
constexpr Field kMacLoopback = Bit(15);
constexpr Field kMaccLoopback = Bit(0);
constexpr Field kVlanFilterEnable = Bit(30);
constexpr Field kVlanStripT101 = Bit(31); // the t101 strips tags for every queue by VLNCTRL
constexpr Field kMrqcMode{0, 4};
// An advanced write-back's word 0 of a frame an EtherType filter took: bit 15 and the filter in bits 6:4.
constexpr Field kRxEtherTypeMatched = Bit(15);
constexpr Field kRxEtherTypeFilter{4, 3};
constexpr Field kSrrctlBufferKb{0, 6};
constexpr Field kSrrctlType{25, 3};
constexpr Field kTdwbalEnable = Bit(0);
constexpr Field kRscEnable = Bit(0);
// BCN transmit: on while the control's bits 7:0 are all set; the CM tag carries the EtherType in bits
// 31:16 of the BCN EtherType register.
constexpr std::uint32_t kBcnControl = 0x4A90;
constexpr std::uint32_t kBcnEtherType = 0x8B00;
constexpr Field kBcnTxOn{0, 8};
constexpr std::uint32_t kBcnTxAllOn = 0xFF;
constexpr Field kBcnType{16, 16};

// Transmit descriptor words.
constexpr std::uint32_t kTxClassMask = 0x20F00000;
// Under the mask a context descriptor shows 2 in bits 23:20 and advanced data 3, both with bit 29
// set. A legacy descriptor has bit 29 clear and so matches neither.
constexpr std::uint32_t kTxClassContext = 0x20200000;
constexpr std::uint32_t kTxClassAdvancedData = 0x20300000;
constexpr std::uint32_t kTxBcnRequest = 1u << 7; // advanced data dword 3: insert the CM tag
constexpr std::uint32_t kTxEop = 1u << 24;
constexpr std::uint32_t kTxReportStatus = 1u << 27;
constexpr std::uint32_t kTxLegacyVlan = 1u << 30;
constexpr std::uint32_t kTxDone = 1u << 0;

// Receive write-back bits.
constexpr std::uint32_t kRxDone = 1u << 0;
constexpr std::uint32_t kRxEop = 1u << 1;
constexpr std::uint32_t kRxVlan = 1u << 3;

constexpr std::size_t kMinFrame = 60; // without the check sequence
constexpr std::uint16_t kVlanEtherType = 0x8100;

// Statistics.
constexpr std::uint32_t kStatCrcErrors = 0x4000;
constexpr std::uint32_t kStatMissed = 0x3FA0;
constexpr std::uint32_t kStatGoodRx = 0x4074;
constexpr std::uint32_t kStatGoodTx = 0x4080;
constexpr std::uint32_t kStatGoodOctetsRx = 0x4088;
constexpr std::uint32_t kStatGoodOctetsTx = 0x4090;
constexpr std::uint32_t kStatTotalRx = 0x40D0;
constexpr std::uint32_t kStatTotalTx = 0x40D4;

std::uint32_t TxBlock(unsigned q) {
    return kTxBlock + kQueueStride * q;
}
// The receive blocks lie in two banks: queue 63 is at 0x1FC0, queue 64 at 0xD000 and queue 65 at
// 0xD040.
std::uint32_t RxBlock(unsigned q) {
    return q < kRxSecondBank ? 0x1000 + kQueueStride * q : 0xD000 + kQueueStride * (q - kRxSecondBank);
}
// The first 16 queues have this register in a packed array, later ones inside their own block:
// queue 15 is at 0x213C, queue 16 at 0x1414.
std::uint32_t Srrctl(unsigned q) {
    return q < 16 ? 0x2100 + 4 * q : RxBlock(q) + 0x14;
}

bool Gen4OrT104(Chip chip) {
    return chip != Chip::T101 && chip != Chip::T102;
}

constexpr Setting<XgbeDmaKnobs> kDmaSettings[] = {
    {.key = "rx_error_frames",
     .store = Into<&XgbeDmaKnobs::rxErrorFrames>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help = "the next N frames received carry `rx_error_bits` and `rx_info_bits` in their write-back"},
    {.key = "rx_error_bits",
     .store = Into<&XgbeDmaKnobs::rxErrorBits>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "bits ORed into the advanced status/error word (IPsec and Lanseal in bits 17, 27, 28; errors in "
             "31:24, which a legacy write-back carries as its error byte)"},
    {.key = "rx_info_bits",
     .store = Into<&XgbeDmaKnobs::rxInfoBits>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "bits ORed into an advanced write-back's dword 0 (packet type bits 6:4 with bit 15, security "
             "flags 12 and 13)"},
    {.key = "rss_hash_type",
     .store = Into<&XgbeDmaKnobs::rssHashType>,
     .def = 1,
     .min = 0,
     .max = 15,
     .help = "the hash type an advanced write-back reports while MRQC (0x5818) bits 3:0 enable hashing for a "
             "frame no enabled hash field covers (a covered frame reports its own)"},
    {.key = "rss_hash",
     .store = Into<&XgbeDmaKnobs::rssHash>,
     .def = 0x12345678,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the hash value it reports in dword 1"},
    {.key = "tx_bad_fcs_every",
     .store = Into<&XgbeDmaKnobs::txBadFcsEvery>,
     .def = 0,
     .min = 0,
     .max = 1000000,
     .help =
         "every N-th frame the port sends (0: none) leaves with a bad check sequence, through a loop or on "
         "the wire: the receiver counts it as a CRC error (0x4000) and drops it"},
};

} // namespace

// The wire was given a pointer to this object in attach(), so it has to let go before the object
// dies. The context must still be alive here, as it supplies the address to detach.
XgbeDma::~XgbeDma() {
    if (wire_ && ctx_)
        wire_->detach(ctx_->bdf());
}

// The handlers take the queue from the register offset, as the second tail and control rows start
// at queue 73. Receive tails need no hook here: writeBack() reads the tail when a frame wants
// buffers.
std::span<const Register<XgbeDma>> XgbeDma::registerRows() {
    // Queue 72's tail and control lie on the t101's per-queue control rows (xgbe_gen1.cpp): the model
    // hands writes there over through sharedOffsetWritten.
    static constexpr Register<XgbeDma> kRows[] = {
        {.name = "TDT",
         .offset = kTxBlock + kTail,
         .onWrite = &XgbeDma::txTailWritten,
         .count = kSharedQueue,
         .stride = kQueueStride},
        {.name = "TDT_73",
         .offset = kTxBlock + kQueueStride * (kSharedQueue + 1) + kTail,
         .onWrite = &XgbeDma::txTailWritten,
         .count = kQueues - kSharedQueue - 1,
         .stride = kQueueStride},
        {.name = "TXDCTL",
         .offset = kTxBlock + kControl,
         .onWrite = &XgbeDma::txControlWritten,
         .count = kSharedQueue,
         .stride = kQueueStride},
        {.name = "TXDCTL_73",
         .offset = kTxBlock + kQueueStride * (kSharedQueue + 1) + kControl,
         .onWrite = &XgbeDma::txControlWritten,
         .count = kQueues - kSharedQueue - 1,
         .stride = kQueueStride},
        {.name = "DMATXCTL", .offset = kDmaTxCtl, .onWrite = &XgbeDma::dmaTxControlWritten},
        // BCN transmit: the control (bits 7:0 on; bit 31 kept as written) and the CM tag's EtherType
        // (bits 31:16).
        {.name = "BCN_CTRL", .offset = kBcnControl},
        {.name = "BCN_ETYPE", .offset = kBcnEtherType},
    };
    return kRows;
}

std::span<const Setting<XgbeDmaKnobs>> XgbeDma::settingRows() {
    return kDmaSettings;
}

// Keeps plain pointers to the context and the register file, so both must outlive their use here.
// A function without a wire leaves wire_ null, and send() then drops frames that are not looped.
void XgbeDma::attach(FunctionContext& ctx, RegisterFile& regs) {
    ctx_ = &ctx;
    regs_ = &regs;
    wire_ = ctx.wire();
    if (wire_)
        wire_->attach(ctx.bdf(), this, wireSettings_);
    rsc_.attach(ctx, {.enabled = [this](unsigned q) { return rscEnabled(q); },
                      .bufferBytes = [this](unsigned q) { return std::size_t(rxBufferBytes(q)); },
                      .writeBack =
                          [this](unsigned q, std::vector<std::uint8_t> data, bool vlan, std::uint16_t tag,
                                 std::uint32_t info) {
                              // deliver() has already reported success for a frame the coalescing
                              // engine holds, so receive() cannot count a later failure. The loss
                              // is counted here instead.
                              if (writeBack(q, data, vlan, tag, info))
                                  return true;
                              count(kStatMissed);
                              ++framesMissed_;
                              return false;
                          }});
}

// Drops half-gathered frames, pending tags and offload contexts, so the first descriptor after a
// reset starts a new frame. framesSent_ is left alone, so the rhythm of tx_bad_fcs_every runs on
// across resets.
void XgbeDma::reset() {
    rsc_.reset();
    for (unsigned q = 0; q < kQueues; ++q) {
        gathering_[q].clear();
        gatherTag_[q].reset();
        std::fill(std::begin(txContext_[q]), std::end(txContext_[q]), 0u);
    }
}

std::uint32_t XgbeDma::abilities() const {
    return model_.portAbilities();
}

void XgbeDma::wireChanged() {
    model_.linkMayHaveChanged();
}

void XgbeDma::count(std::uint32_t offset, std::uint64_t n) {
    regs_->stored(offset) += std::uint32_t(n);
}

// The counter spans two registers, low word first, and the carry has to reach the upper one:
// 0xFFFFFFF0 plus 64 leaves 0x30 in the low word and adds 1 to the high word.
void XgbeDma::count64(std::uint32_t low, std::uint64_t n) {
    const std::uint64_t v = (std::uint64_t(peek(low + 4)) << 32 | peek(low)) + n;
    poke(low, std::uint32_t(v));
    poke(low + 4, std::uint32_t(v >> 32));
}

// ---- transmit
// ------------------------------------------------------------------------------------------------

unsigned XgbeDma::txQueueOf(std::uint32_t offset) {
    // The division drops the offset within the block: 0x7268, the control of queue 73, gives
    // 0x1268 / 0x40 = 73.
    return (offset - kTxBlock) / kQueueStride;
}

// transmit() reads the tail from the register file, not from the access, so the new value must be
// stored by the time this hook acts.
void XgbeDma::txTailWritten(RegisterAccess& a, std::uint32_t) {
    transmit(txQueueOf(a.offset));
}

// Only a rising enable bit starts the queue, which sends descriptors posted while it was off.
// Rewriting the control with the bit already set does nothing.
void XgbeDma::txControlWritten(RegisterAccess& a, std::uint32_t old) {
    if (kQueueEnable.get(a.value) && !kQueueEnable.get(old))
        transmit(txQueueOf(a.offset));
}

// No rising edge is tested here as in txControlWritten(): transmit() itself returns when the queue
// is off and walks nothing when head equals tail.
void XgbeDma::sharedOffsetWritten(std::uint32_t offset) {
    const std::uint32_t block = TxBlock(kSharedQueue);
    if (model_.settings().chip != Chip::T101 && (offset == block + kTail || offset == block + kControl))
        transmit(kSharedQueue);
}

// Tails written while the engine was off sent nothing on chips that need this bit, so turning it
// on sweeps all queues.
void XgbeDma::dmaTxControlWritten(RegisterAccess& a, std::uint32_t old) {
    if (kDmaTxEnable.get(a.value) && !kDmaTxEnable.get(old))
        transmitAll();
}

// All eight control bits must be set: 0xFF turns insertion on, 0x7F does not.
bool XgbeDma::bcnTransmitOn() const {
    return model_.hasBcn() && kBcnTxOn.get(peek(kBcnControl)) == kBcnTxAllOn;
}

// The request is read from the frame's first data descriptor, which stays in firstData_ after
// gathering ends. Each segment cut from one large frame therefore gets the same decision.
void XgbeDma::insertCmTag(std::vector<std::uint8_t>& bytes, unsigned q) const {
    const std::uint32_t* first = firstData_[q];
    if ((first[2] & kTxClassMask) != kTxClassAdvancedData || (first[3] & kTxBcnRequest) == 0 ||
        !bcnTransmitOn())
        return;
    common::InsertCmTag(bytes, std::uint16_t(kBcnType.get(peek(kBcnEtherType))), q, kVlanEtherType);
}

// The t101 needs only the queue's own enable bit; the other chips need the engine-wide one as
// well.
bool XgbeDma::txRunning(unsigned q) const {
    if (!kQueueEnable.get(peek(TxBlock(q) + kControl)))
        return false;
    return model_.settings().chip == Chip::T101 || kDmaTxEnable.get(peek(kDmaTxCtl)) != 0;
}

void XgbeDma::transmitAll() {
    for (unsigned q = 0; q < kQueues; ++q)
        transmit(q);
}

// Sends what lies between head and tail. busy_ covers all queues, not just this one, because
// sending can loop a frame back or hand it to another device, and a transmit started from there
// would disturb the walk and the shared read-ahead.
void XgbeDma::transmit(unsigned q) {
    if (busy_ || ctx_ == nullptr || q >= kQueues || !txRunning(q))
        return;
    busy_ = true;
    const std::uint32_t block = TxBlock(q);
    const std::uint64_t base = std::uint64_t(peek(block + kBaseHigh)) << 32 | peek(block + kBaseLow);
    // The length register is in bytes and a descriptor takes 16, so 0x1000 means 256 entries. A
    // zero length, or a head or tail outside the ring, sends nothing.
    const std::uint32_t n = peek(block + kLength) / 16;
    std::uint32_t head = peek(block + kHead);
    const std::uint32_t tail = peek(block + kTail);
    // The tail is exclusive and the ring wraps: with 256 entries, head 254 and tail 2, entries
    // 254, 255, 0 and 1 are sent.
    while (n != 0 && head < n && tail < n && head != tail) {
        const std::uint64_t at = base + 16ull * head;
        std::uint32_t d[4] = {};
        // The run passed along stops at the ring's end, since entries after the wrap are not
        // contiguous: head 254 and tail 2 of 256 give a run of 2. A failed read leaves the head on
        // this entry, so a later start tries it again.
        if (!readDescriptor(txReadAhead_, true, at, (tail > head ? tail : n) - head, d))
            break;
        model_.descriptorRead(d);
        // A context carries no frame data. It stays in force for the queue's later frames until
        // another context or a reset replaces it.
        if ((d[2] & kTxClassMask) == kTxClassContext)
            std::copy(std::begin(d), std::end(d), txContext_[q]);
        if ((d[2] & kTxClassMask) != kTxClassContext) {
            const std::uint64_t address = std::uint64_t(d[1]) << 32 | d[0];
            const std::uint32_t length = d[2] & 0xFFFF;
            std::vector<std::uint8_t>& frame = gathering_[q];
            // An empty buffer marks the start of a frame, and the offloads later need that first
            // descriptor. A descriptor that adds no bytes leaves the buffer empty, so the next one
            // takes its place as first.
            if (frame.empty())
                std::copy(std::begin(d), std::end(d), firstData_[q]);
            // Takes over the allocation that send() saved from an earlier looped frame.
            if (frame.capacity() == 0)
                frame.swap(spare_);
            const std::size_t old = frame.size();
            frame.resize(old + length);
            if (length != 0 && !ctx_->dmaRead(address, frame.data() + old, length))
                frame.resize(old);
            // Bit 30 asks for a tag only in legacy descriptors. The tag is kept until the end of
            // the frame, and a later descriptor with the bit set replaces it.
            if ((d[2] & kTxClassMask) != kTxClassAdvancedData && (d[2] & kTxLegacyVlan) != 0)
                gatherTag_[q] = std::uint16_t(d[3] >> 16);
            if (d[2] & kTxEop) {
                std::vector<std::uint8_t> bytes = std::move(frame);
                frame.clear();
                // The tag goes behind the two 6-byte addresses, before the offloads run, so they
                // see the tagged frame. Tag 0x0123 inserts the bytes 81 00 01 23.
                if (gatherTag_[q] && bytes.size() >= 12) {
                    const std::uint16_t tag = *gatherTag_[q];
                    const std::uint8_t field[4] = {std::uint8_t(kVlanEtherType >> 8),
                                                   std::uint8_t(kVlanEtherType), std::uint8_t(tag >> 8),
                                                   std::uint8_t(tag)};
                    bytes.insert(bytes.begin() + 12, std::begin(field), std::end(field));
                }
                gatherTag_[q].reset();
                std::vector<std::vector<std::uint8_t>> segments;
                // False means one frame, still in bytes; true means the frames to send are in
                // segments. Either way the order is offloads, security, CM tag, so the security
                // step does not see the CM tag.
                if (!model_.transmitOffloads(bytes, txContext_[q], firstData_[q], &segments)) {
                    model_.securityTransmit(bytes, txContext_[q], firstData_[q], 0);
                    insertCmTag(bytes, q);
                    send(std::move(bytes), q);
                } else {
                    unsigned segment = 0;
                    for (std::vector<std::uint8_t>& out : segments) {
                        model_.securityTransmit(out, txContext_[q], firstData_[q], segment++);
                        insertCmTag(out, q);
                        send(std::move(out), q);
                    }
                }
            }
        }
        // Done is reported after the frame has been sent and before the head moves on. With
        // inverted descriptors the whole entry has to be encoded again; otherwise only dword 3 is
        // written and the other 12 bytes in host memory stay untouched.
        if (d[2] & kTxReportStatus) {
            d[3] |= kTxDone;
            if (model_.invertedDescriptors()) {
                model_.descriptorWriteback(d);
                dmaWrite(at, d, sizeof(d));
            } else {
                dmaWrite(at + 12, &d[3], 4);
            }
        }
        head = head + 1 == n ? 0 : head + 1;
        poke(block + kHead, head);
    }
    const std::uint32_t wbLow = peek(block + kWritebackLow);
    // Bit 0 of the low address word is the enable, so the two low bits are masked off the address.
    // The head is written once per walk, even if it did not move.
    if (kTdwbalEnable.get(wbLow)) {
        const std::uint64_t wb = std::uint64_t(peek(block + kWritebackHigh)) << 32 | (wbLow & ~3u);
        dmaWrite(wb, &head, 4);
    }
    // The host may rewrite descriptors between walks, so nothing read ahead may survive this one.
    txReadAhead_.forget();
    rxReadAhead_.forget();
    busy_ = false;
}

// Reading ahead is for callers inside a transmit walk. Otherwise the stored entries may be stale,
// so they are dropped and the descriptor is read directly.
bool XgbeDma::readDescriptor(ReadAhead& ahead, bool useAhead, std::uint64_t at, std::uint32_t run,
                             std::uint32_t* d) {
    if (useAhead)
        return ahead.read(*ctx_, at, run, d);
    ahead.forget();
    return ctx_->dmaRead(at, d, 16);
}

// Both read-aheads hear of each write first, because frame data or a write-back may land on
// descriptors they hold. New writes in this class should go through here too.
bool XgbeDma::dmaWrite(std::uint64_t at, const void* src, std::size_t len) {
    txReadAhead_.written(at, len);
    rxReadAhead_.written(at, len);
    return ctx_->dmaWrite(at, src, len);
}

// HLREG0 bit 15 alone loops the t101 and t102; other chips also need MACC bit 0. The PHY, the
// t102's analog register and the model's internal loopback can each loop the port on their own.
bool XgbeDma::loopedBack() const {
    const Chip chip = model_.settings().chip;
    if (kMacLoopback.get(peek(kHlreg0)) && (!Gen4OrT104(chip) || kMaccLoopback.get(peek(kMacc))))
        return true;
    if (model_.phyLooping())
        return true;
    return (chip == Chip::T102 && (model_.analog(4, 0) & 1) != 0) || model_.internalLoopback();
}

void XgbeDma::send(std::vector<std::uint8_t> bytes, unsigned txQueue) {
    // Short frames are padded with zeros before counting, so a 42-byte frame counts as 64 octets
    // with its check sequence.
    if (bytes.size() < kMinFrame)
        bytes.resize(kMinFrame, 0);
    const std::size_t size = bytes.size() + 4;
    count(kStatTotalTx);
    count(kStatGoodTx);
    count64(kStatGoodOctetsTx, size);
    ++framesSent_;
    model_.stampTimesyncFrame(bytes, true);
    // framesSent_ has already been raised, so a setting of 3 spoils frames 3, 6 and 9. The first
    // test also keeps a setting of 0 away from the remainder.
    const bool badFcs = knobs_.txBadFcsEvery > 0 && framesSent_ % std::uint64_t(knobs_.txBadFcsEvery) == 0;
    if (loopedBack()) {
        // Turned round inside the port, the frame comes back with the check sequence the MAC gave it: good
        // unless the knob spoilt it, so it need not be computed and checked again.
        loopingBack_ = true;
        receive(bytes, !badFcs, txQueue);
        loopingBack_ = false;
        // clear() keeps the allocation, which transmit() picks up through spare_ for a coming
        // frame.
        bytes.clear();
        spare_ = std::move(bytes);
        return;
    }
    std::vector<std::uint8_t> frame = std::move(bytes);
    AppendFcs(frame);
    if (badFcs)
        frame.back() ^= 0x01;
    if (wire_ && ctx_) {
        wire_->send(ctx_->bdf(), std::move(frame));
        // The wire may have handed the frame to a device that writes memory.
        txReadAhead_.forget();
        rxReadAhead_.forget();
    }
}

// ---- receive
// -------------------------------------------------------------------------------------------------

void XgbeDma::frameArrived(std::span<const std::uint8_t> frame) {
    if (regs_ == nullptr || !kRxEnable.get(peek(kRxCtrl)))
        return;
    // receive() takes frames without the check sequence. Anything under 18 bytes cannot hold a
    // header and a check sequence, so it is passed on as bad and counted as a CRC error.
    const std::size_t bytes = frame.size() >= 4 ? frame.size() - 4 : 0;
    receive(frame.first(bytes), frame.size() >= 14 + 4 && FcsGood(frame));
}

// The field counts kilobytes and 0 stands for 2: a field of 0 gives 2048 bytes, 4 gives 4096.
std::uint32_t XgbeDma::rxBufferBytes(unsigned q) const {
    const std::uint32_t kb = kSrrctlBufferKb.get(peek(Srrctl(q)));
    return (kb == 0 ? 2 : kb) * 1024;
}

bool XgbeDma::rxAdvanced(unsigned q) const {
    return kSrrctlType.get(peek(Srrctl(q))) != 0;
}

void XgbeDma::receive(std::span<const std::uint8_t> frame, bool fcsGood, std::optional<unsigned> txQueue) {
    if (regs_ == nullptr || !kRxEnable.get(peek(kRxCtrl)))
        return;
    if (frame.size() < 14 || !fcsGood) {
        count(kStatCrcErrors);
        return;
    }
    common::FrameBuffer::Use received(received_);
    std::vector<std::uint8_t>& data = received.bytes();
    // Works on a copy because later steps may remove a tag or alter bytes. The original span keeps
    // the length for the octet counter.
    data.assign(frame.begin(), frame.end());
    // Wake-up matching comes before the address filter, so it also sees frames that filter will
    // refuse.
    model_.latchWakeUp(data);
    if (!model_.acceptsAddress(data.data()))
        return;
    // The security engines see the frame as it came: a Lanseal tag holds the rest of it.
    std::uint32_t securityInfo = 0;
    std::uint32_t securityStatus = 0;
    model_.securityReceive(data, securityInfo, securityStatus);
    bool vlan = false;
    std::uint16_t tag = 0;
    // 18 bytes leave room for addresses, tag and inner EtherType. Tag bytes 61 23 give tag 0x6123,
    // of which the filter looks at the VLAN number 0x123; untagged frames skip the filter.
    if ((std::uint16_t(data[12]) << 8 | data[13]) == kVlanEtherType && data.size() >= 18) {
        vlan = true;
        tag = std::uint16_t(data[14] << 8 | data[15]);
        if (kVlanFilterEnable.get(peek(kVlnctrl)) && !model_.acceptsVlan(tag & 0xFFF))
            return;
    }
    // The EtherType and FCoE queue filters come before pools and RSS (xgbe_stsr.cpp).
    // Then the five-tuple and Streamsort filters, which also see tunnels (xgbe_tunnel.cpp).
    const XgbeModel::FlowVerdict flow = model_.inspectFlow(data);
    unsigned q = 0;
    // The first source with an answer wins: steering, then the flow filters, then the selector,
    // then queue 0. The remainder keeps the number within the per-queue registers and arrays.
    if (const int steered = model_.steerQueue(data); steered >= 0)
        q = unsigned(steered) % kQueues;
    else if (flow.queue >= 0)
        q = unsigned(flow.queue) % kQueues;
    else if (rxQueueSelector_)
        q = rxQueueSelector_(data).value_or(0) % kQueues;
    // Only looped frames carry a transmit queue. The pools may alter the frame in place or lose
    // it, and a lost one is not counted as missed.
    if (txQueue && !model_.poolSwitched(*txQueue, q, data))
        return;
    const bool strip = model_.settings().chip == Chip::T101
                           ? kVlanStripT101.get(peek(kVlnctrl)) != 0
                           : kRxStripVlan.get(peek(RxBlock(q) + kControl)) != 0;
    // Stripping waits until the filters have seen the tag. The tag value and the VLAN flag still
    // reach the descriptor.
    if (vlan && strip)
        data.erase(data.begin() + 12, data.begin() + 16);
    model_.stampTimesyncFrame(data, false);
    if (!deliver(q, data, vlan, tag, flow.errorBits, flow.tunnelled, securityInfo, securityStatus)) {
        count(kStatMissed);
        ++framesMissed_;
        return;
    }
    count(kStatTotalRx);
    count(kStatGoodRx);
    // Uses the length as received plus the check sequence, so stripping a tag does not lower the
    // count.
    count64(kStatGoodOctetsRx, frame.size() + 4);
    ++framesReceived_;
}

bool XgbeDma::rscEnabled(unsigned q) const {
    const Chip chip = model_.settings().chip;
    return chip != Chip::T101 && rxAdvanced(q) && kRscEnable.get(peek(RxBlock(q) + kRscCtl)) != 0;
}

bool XgbeDma::deliver(unsigned q, std::span<const std::uint8_t> data, bool vlan, std::uint16_t tag,
                      std::uint32_t flowErrors, bool tunnelled, std::uint32_t securityInfo,
                      std::uint32_t securityStatus) {
    // A queue that does not coalesce is passed by without the coalescing engine's look at the frame; a
    // frame the security engines report on keeps its own write-back, which carries their result.
    const bool secured = securityInfo != 0 || securityStatus != 0;
    if (!secured && rscEnabled(q) && rsc_.hold(q, data, vlan, tag)) // written back when its context closes
        return true;
    return writeBack(q, data, vlan, tag, securityInfo, flowErrors | securityStatus, tunnelled);
}

// Places a whole frame or nothing: the queue enable and the free descriptors are checked before
// any write, so a false return leaves ring and memory as they were.
bool XgbeDma::writeBack(unsigned q, std::span<const std::uint8_t> data, bool vlan, std::uint16_t tag,
                        std::uint32_t info, std::uint32_t flowErrors, bool tunnelled) {
    const std::uint32_t block = RxBlock(q);
    if (!kQueueEnable.get(peek(block + kControl)))
        return false;
    const std::uint64_t base = std::uint64_t(peek(block + kBaseHigh)) << 32 | peek(block + kBaseLow);
    const std::uint32_t n = peek(block + kLength) / 16;
    std::uint32_t head = peek(block + kHead);
    const std::uint32_t tail = peek(block + kTail);
    const std::uint32_t bufferBytes = rxBufferBytes(q);
    // Most frames fit one buffer, and head and tail lie in the ring: neither needs a division.
    const std::size_t needed = data.size() <= bufferBytes ? 1 : (data.size() + bufferBytes - 1) / bufferBytes;
    // The host's free entries run from head up to, not including, the tail, so equal values mean
    // none. With 256 entries, head 250 and tail 5, there are 5 + 256 - 250 = 11.
    const std::uint32_t available = n == 0 || head >= n || tail >= n ? 0
                                    : tail >= head                   ? tail - head
                                                                     : tail + n - head;
    if (needed > available)
        return false;

    std::uint32_t errorBits = 0;
    std::uint32_t infoBits = 0;
    // Counted down only after the buffer check, so a frame dropped for want of descriptors does
    // not use up one of the configured error frames.
    if (knobs_.rxErrorFrames > 0) {
        --knobs_.rxErrorFrames;
        errorBits = std::uint32_t(knobs_.rxErrorBits);
        infoBits = std::uint32_t(knobs_.rxInfoBits);
    }
    errorBits |= flowErrors;
    // What the receive checks found: packet-type bits and status/error bits (xgbe_rxparse.cpp).
    std::uint32_t checks = 0;
    model_.receiveChecks(data, infoBits, checks, tunnelled);
    const bool advanced = rxAdvanced(q);
    const bool hashing = kMrqcMode.get(peek(kMrqc)) != 0;
    std::size_t offset = 0;
    for (std::size_t piece = 0; piece < needed; ++piece) {
        const std::uint64_t at = base + 16ull * head;
        std::uint32_t d[4] = {};
        readDescriptor(rxReadAhead_, busy_ && loopingBack_, at, (tail > head ? tail : n) - head, d);
        model_.descriptorRead(d);
        // The buffer address has to be taken now, because the write-back below reuses the same 16
        // bytes.
        const std::uint64_t buffer = std::uint64_t(d[1]) << 32 | d[0];
        // A 5000-byte frame with 2048-byte buffers is split into pieces of 2048, 2048 and 904.
        const std::size_t length = std::min<std::size_t>(bufferBytes, data.size() - offset);
        if (length != 0)
            dmaWrite(buffer, data.data() + offset, length);
        offset += length;
        const bool last = piece + 1 == needed;
        std::uint32_t status = kRxDone | (last ? kRxEop : 0) | (vlan ? kRxVlan : 0);
        if (advanced) {
            d[0] = infoBits | info;
            d[1] = 0;
            if (const int filter = model_.etherTypeFilter(data); filter >= 0)
                d[0] = kRxEtherTypeFilter.set(kRxEtherTypeMatched.set(d[0], 1), std::uint32_t(filter));
            // A frame covered by an enabled hash field reports its own hash; the configured type
            // and value stand in only while MRQC's mode is not zero.
            if (const auto hashed = model_.rssHash(data)) {
                d[0] |= hashed->type;
                d[1] = hashed->hash;
            } else if (hashing) {
                d[0] |= std::uint32_t(knobs_.rssHashType) & 0xF;
                d[1] = std::uint32_t(knobs_.rssHash);
            }
            // Errors and check results concern the whole frame, so only the descriptor with the
            // end-of-packet bit carries them.
            d[2] = status | (last ? errorBits | checks : 0);
            d[3] = std::uint32_t(length) | std::uint32_t(tag) << 16;
        } else {
            d[2] = std::uint32_t(length);
            // The legacy layout has one error byte in bits 15:8, taken from bits 31:24 of the
            // advanced word: 0x01000000 becomes 0x0100. The low byte of the checks joins the
            // status bits.
            d[3] = status | (last ? ((errorBits | checks) >> 24) << 8 | (checks & 0xFF) : 0) |
                   std::uint32_t(vlan ? tag : 0) << 16;
        }
        model_.descriptorWriteback(d);
        // Written after the buffer, so a host that sees the done bit finds the data in place; the
        // head moves last.
        dmaWrite(at, d, sizeof(d));
        head = head + 1 == n ? 0 : head + 1;
        poke(block + kHead, head);
    }
    return true;
}

} // namespace hwasim::xgbe
