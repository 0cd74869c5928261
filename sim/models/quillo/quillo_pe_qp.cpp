// The protocol engine's queue pairs, memory registrations and doorbells (quillo_pe_qp.h).
#include "quillo/quillo_pe_qp.h"

#include <array>
#include <optional>

namespace hwasim::quillo::pe {

namespace {

// Models RDMA sends between queue pairs whose rings and buffers live in host memory. Control
// commands reach the handlers in kQpHandlers, which create and remove the QP and STag entries kept
// in the engine's QpPart. A doorbell write then runs Fetch at once: it walks the send ring, and
// Deliver copies each send's bytes into the peer's receive buffers. Completions and error events
// go out through WriteCqe and WriteAeqe. The CQs must exist before a QP is created, and an STag
// must be allocated and then registered before a fragment can use it.
constexpr std::size_t kContextBytes = 200;
constexpr std::uint32_t kQuantum = 32;
constexpr std::uint32_t kHeader = 24; // byte offset of a WQE's or CQE's header
constexpr std::uint32_t kCqeBytes = 32, kAeqeBytes = 16;
constexpr std::uint32_t kMaxSizeCode = 12; // 16384 quanta
constexpr std::uint8_t kOpNop = 0x0C, kOpSend = 0x03;
constexpr unsigned kValidBit = 63, kSignaledBit = 62, kSqBit = 62, kErrorBit = 55, kMrBit = 43,
                   kVaBasedBit = 59;
constexpr Field kQpId{0, 18};
constexpr std::uint64_t kTailMask = 0x3FFF;
constexpr std::uint32_t kAeSourceQp = 1;
// Minor codes: which check refused.
constexpr std::uint16_t kMinorNoQp = 1, kMinorExists = 2, kMinorContext = 3, kMinorNoCq = 4;
constexpr std::uint16_t kMinorNoStag = 1, kMinorStagExists = 2, kMinorPd = 3, kMinorPbl = 4;
constexpr std::uint16_t kMinorNoRecv = 1, kMinorBadStag = 2, kMinorNoLoopback = 3, kMinorTooLong = 4;

// Builds the value byte by byte, lowest address first, so the guest's little-endian layout holds
// on a host of either byte order.
std::uint64_t Get(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < 8; ++i)
        v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}
void Put(std::uint8_t* p, std::uint64_t v) {
    for (unsigned i = 0; i < 8; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}
// `width` must stay below 64, since shifting a 64-bit value by its full width is undefined.
std::uint64_t Bits(std::uint64_t v, unsigned shift, unsigned width) {
    return (v >> shift) & ((std::uint64_t(1) << width) - 1);
}
bool Bit(std::uint64_t v, unsigned n) {
    return (v >> n) & 1;
}

// A failed DMA read gives nullopt, which keeps it apart from a qword that really is zero.
std::optional<std::uint64_t> ReadQword(PeEngine& e, std::uint64_t phys) {
    std::uint8_t b[8];
    if (!e.dmaRead(phys, b, sizeof b))
        return std::nullopt;
    return Get(b);
}
void WriteQword(PeEngine& e, std::uint64_t phys, std::uint64_t v) {
    std::uint8_t b[8];
    Put(b, v);
    (void)e.dmaWrite(phys, b, sizeof b);
}

// Fragments quanta: a send WQE's size from its additional-fragment field.
std::uint32_t WqeQuanta(std::uint64_t header) {
    // The field counts the fragments beyond the first. A value of 2 means 3 fragments: 32 bytes
    // for the first one and the header, plus 2 × 16, makes 64 bytes or 2 quanta.
    const std::uint32_t frags = std::uint32_t(Bits(header, 38, 3)) + 1;
    return frags <= 1 ? 1 : frags <= 3 ? 2 : frags <= 5 ? 3 : 4;
}

// One 16-byte fragment of a WQE: {tagged offset, length, STag index}.
struct Fragment {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t stag = 0;
};
std::vector<Fragment> Fragments(PeEngine& e, std::uint64_t wqe, std::uint64_t header) {
    const std::uint32_t count = std::uint32_t(Bits(header, 38, 3)) + 1;
    std::vector<Fragment> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Fragment 0 shares the first quantum with the header at byte 24, so the others start at
        // byte 32: fragment 1 at 32, fragment 2 at 48.
        const std::uint64_t at = wqe + (i == 0 ? 0 : 32 + 16 * (i - 1));
        const auto q0 = ReadQword(e, at), q1 = ReadQword(e, at + 8);
        if (!q0 || !q1)
            return {};
        out.push_back(Fragment{*q0, std::uint32_t(*q1), std::uint32_t(*q1 >> 32)});
    }
    return out;
}

// Where a fragment lies in host memory: a registered region of `pd` holding all of it.
std::optional<std::uint64_t> Resolve(const QpPart& part, const Fragment& f, std::uint16_t pd) {
    // An STag that is allocated but not yet registered has no memory behind it and is refused like
    // an unknown one.
    const auto it = part.stags.find(f.stag);
    if (it == part.stags.end() || !it->second.registered || it->second.pd != pd)
        return std::nullopt;
    const StagState& s = it->second;
    // For a VA-based region the offset is a virtual address. The subtraction may wrap when it lies
    // below `va`, but the next test refuses that case before `start` is used.
    const std::uint64_t start = s.vaBased ? f.offset - s.va : f.offset;
    // Comparing with the room left, not with a sum, avoids overflow. With va 0x10000 and length
    // 0x1000, offset 0x10F00 gives start 0xF00, so 0x100 bytes fit and 0x101 do not.
    if ((s.vaBased && f.offset < s.va) || start > s.length || f.length > s.length - start)
        return std::nullopt;
    return s.phys + start;
}

bool Loopback(PeEngine& e) {
    // Both bits must be set on the same VSI; RDMA on one and loopback on another do not count.
    for (std::uint32_t v = 0; v < qpreg::kVsiCount; ++v)
        if ((e.registerValue(qpreg::kVsiRdmaControl + 4 * v) & qpreg::kVsiRdmaEnable) &&
            (e.registerValue(qpreg::kVsiLoopbackControl + 4 * v) & qpreg::kVsiLoopbackEnable))
            return true;
    return false;
}

// Writes a 32-byte completion into CQ `cqId` (dropped when the CQ is not there).
void WriteCqe(PeEngine& e, std::uint32_t cqId, std::uint64_t q0, std::uint64_t q1, std::uint64_t q2,
              std::uint64_t header) {
    // Returning here also leaves an arm for this CQ in place.
    const auto it = e.cqs().find(cqId);
    if (it == e.cqs().end())
        return;
    Queue& cq = it->second;
    std::array<std::uint8_t, kCqeBytes> entry{};
    Put(&entry[0], q0);
    Put(&entry[8], q1);
    Put(&entry[16], q2);
    // The valid bit carries the queue's current polarity, so it has to be taken before advance()
    // moves the queue on.
    Put(&entry[24], header | std::uint64_t(cq.polarity) << kValidBit);
    (void)e.dmaWrite(cq.ring + std::uint64_t(cq.head) * cq.entryBytes, entry.data(), entry.size());
    cq.advance();
    std::vector<std::uint32_t>& armed = e.qp().armed;
    // An arm is good for one event: the first completion uses it up, and the host must ring the
    // arm doorbell again for another. A CQ armed twice has two entries, and each completion takes
    // one. The loop must stop after the erase, which invalidates the iterator.
    for (auto a = armed.begin(); a != armed.end(); ++a) {
        if (*a == cqId) {
            armed.erase(a);
            e.raiseCeqEvent(cq);
            break;
        }
    }
}

void WriteAeqe(PeEngine& e, const QpState& qp, std::uint32_t wqeIndex, std::uint16_t event) {
    std::optional<Queue>& aeq = e.aeq();
    if (!aeq)
        return;
    std::array<std::uint8_t, kAeqeBytes> entry{};
    Put(&entry[0], qp.complCtx);
    // The index is cut to 14 bits so that it stays within bits 18-31 and cannot spill towards the
    // event id at bit 34.
    Put(&entry[8], std::uint64_t(qp.id) | std::uint64_t(wqeIndex & 0x3FFF) << 18 |
                       std::uint64_t(event) << 34 | std::uint64_t(kAeSourceQp) << 50 |
                       std::uint64_t(aeq->polarity) << kValidBit);
    (void)e.dmaWrite(aeq->ring + std::uint64_t(aeq->head) * kAeqeBytes, entry.data(), entry.size());
    aeq->advance();
}

// The other QP whose ports mirror this one's.
QpState* Peer(QpPart& part, const QpState& qp) {
    // The map is walked in id order, so the lowest matching id wins. A QP is never its own peer,
    // even with equal local and remote ports. The remote IP address is not compared.
    for (auto& [id, other] : part.qps)
        if (id != qp.id && other.localPort == qp.remotePort && other.remotePort == qp.localPort)
            return &other;
    return nullptr;
}

// Carries out one send: 0 when delivered, else the minor code of the failure.
std::uint16_t Deliver(PeEngine& e, QpState& qp, std::uint64_t wqe, std::uint64_t header) {
    QpPart& part = e.qp();
    // All source bytes are gathered before the peer is looked at, so a bad source fragment leaves
    // the receiver's memory and ring untouched.
    std::vector<std::uint8_t> data;
    for (const Fragment& f : Fragments(e, wqe, header)) {
        const auto at = Resolve(part, f, qp.pd);
        if (!at)
            return kMinorBadStag;
        const std::size_t old = data.size();
        data.resize(old + f.length);
        if (f.length != 0 && !e.dmaRead(*at, data.data() + old, f.length))
            return kMinorBadStag;
    }
    // A test knob: inverting the first byte guarantees that the receiver sees data different from
    // what was sent.
    if (e.knobs().corruptDelivery && !data.empty())
        data[0] = std::uint8_t(~data[0]);
    QpState* peer = Loopback(e) ? Peer(part, qp) : nullptr;
    if (peer == nullptr)
        return kMinorNoLoopback;
    if (peer->rqEntries == 0)
        return kMinorNoRecv;
    const std::uint64_t rwqe = peer->rq + std::uint64_t(peer->rqTail) * peer->rqWqeBytes;
    const auto rheader = ReadQword(e, rwqe + kHeader);
    // A receive WQE counts as posted only when its valid bit matches the current pass; one left
    // from the previous pass carries the other value.
    if (!rheader || Bit(*rheader, kValidBit) != peer->rqPolarity)
        return kMinorNoRecv;
    std::size_t done = 0;
    for (const Fragment& f : Fragments(e, rwqe, *rheader)) {
        // Stops once all the data is placed, so spare receive fragments are never resolved. A
        // zero-length send stops here at once and still completes, with 0 bytes.
        if (done == data.size())
            break;
        const auto at = Resolve(part, f, peer->pd);
        if (!at)
            return kMinorBadStag;
        const std::size_t n = std::min<std::size_t>(f.length, data.size() - done);
        (void)e.dmaWrite(*at, data.data() + done, n);
        done += n;
    }
    // The receive fragments were too small together. As with the earlier failures, the receive
    // tail has not moved, so the same WQE is next for a later send; bytes already written stay
    // written.
    if (done != data.size())
        return kMinorTooLong;
    // Converts an entry number to 32-byte units: entry 3 of 64-byte WQEs is index 6.
    const std::uint32_t index = peer->rqTail * (peer->rqWqeBytes / kQuantum);
    WriteCqe(e, peer->recvCq, data.size(), peer->complCtx, std::uint64_t(peer->id) << 32,
             std::uint64_t(index) << 32);
    // The receive tail counts whole WQEs, unlike the send tail, which counts quanta. Polarity
    // flips on return to entry 0, as the host's next pass uses the opposite valid bit.
    peer->rqTail = (peer->rqTail + 1) % peer->rqEntries;
    if (peer->rqTail == 0)
        peer->rqPolarity = !peer->rqPolarity;
    ++peer->received;
    return 0;
}

// Consumes the QP's send WQEs from its tail.
void Fetch(PeEngine& e, QpState& qp) {
    // Limits one doorbell to at most one WQE per quantum of the ring, so the loop ends even if
    // every header looks valid.
    for (std::uint32_t guard = 0; guard < qp.sqQuanta; ++guard) {
        const std::uint64_t wqe = qp.sq + std::uint64_t(qp.sqTail) * kQuantum;
        const auto header = ReadQword(e, wqe + kHeader);
        if (!header || Bit(*header, kValidBit) != qp.sqPolarity)
            break;
        const std::uint8_t opcode = std::uint8_t(Bits(*header, 32, 6));
        const std::uint32_t index = qp.sqTail;
        // A NOP gives no completion, even with its signaled bit set, and is not counted in `sent`;
        // it only moves the tail.
        if (opcode != kOpNop) {
            // An opcode other than send or NOP fails with the same minor code as a bad STag.
            const std::uint16_t failed = opcode == kOpSend ? Deliver(e, qp, wqe, *header) : kMinorBadStag;
            if (failed != 0)
                WriteAeqe(e, qp, index, kAeSendFailed);
            // A failure completes even when the WQE did not ask for it, so the host always gets
            // told.
            if (failed != 0 || Bit(*header, kSignaledBit)) {
                // On failure the low half holds the major code's low byte above the minor: major
                // 0x8022 with minor 1 gives 0x00220001. The opcode fills bits 56-61, just below
                // the SQ flag.
                const std::uint64_t cqe = std::uint64_t(index) << 32 | std::uint64_t(opcode) << 56 |
                                          std::uint64_t(1) << kSqBit |
                                          (failed != 0 ? (std::uint64_t(1) << kErrorBit |
                                                          std::uint64_t(kMajorTransfer & 0xFF) << 16 | failed)
                                                       : 0);
                WriteCqe(e, qp.sendCq, 0, qp.complCtx, std::uint64_t(qp.id) << 32, cqe);
            }
            ++qp.sent;
        }
        qp.sqTail = (qp.sqTail + WqeQuanta(*header)) % qp.sqQuanta;
        // A tail below the WQE's own index has passed the ring's end: with 16 quanta, a 2-quanta
        // WQE at 15 leaves the tail at 1. WQEs of the new pass carry the opposite valid bit.
        if (qp.sqTail < index || qp.sqTail == 0)
            qp.sqPolarity = !qp.sqPolarity;
        // Published after every WQE, so the host can reuse the ring space that was consumed.
        WriteQword(e, qp.shadow, qp.sqTail & kTailMask);
    }
}

CqpResult CreateQp(PeEngine& e, const CqpCommand& c) {
    QpPart& part = e.qp();
    QpState qp;
    qp.id = kQpId.get(std::uint32_t(c.header()));
    // Id 0 is refused, so no QP in the map has it.
    if (qp.id == 0)
        return CqpResult::Failed(kMajorQp, kMinorNoQp);
    if (part.qps.count(qp.id) != 0)
        return CqpResult::Failed(kMajorQp, kMinorExists);
    std::array<std::uint8_t, kContextBytes> ctx{};
    if (!e.dmaRead(c.qword[2], ctx.data(), ctx.size()))
        return CqpResult::Failed(kMajorQp, kMinorContext);
    // Reads qword i of the context; its 200 bytes hold qwords 0 to 24.
    auto q = [&](unsigned i) { return Get(&ctx[8 * i]); };
    const std::uint32_t rqCode = std::uint32_t(Bits(q(3), 8, 4)), sqCode = std::uint32_t(Bits(q(3), 12, 4));
    const std::uint32_t rqShift = std::uint32_t(Bits(q(0), 8, 2));
    qp.sq = q(1);
    qp.rq = q(2);
    qp.shadow = c.qword[5];
    // A zero receive ring is allowed, unlike a zero send ring or shadow area: such a QP can send
    // but not receive.
    if (qp.sq == 0 || qp.shadow == 0 || sqCode > kMaxSizeCode || rqCode > kMaxSizeCode || rqShift > 2)
        return CqpResult::Failed(kMajorQp, kMinorContext);
    qp.sqQuanta = 4u << sqCode;
    qp.rqWqeBytes = kQuantum << rqShift;
    // The ring size is given in quanta: code 3 is 32 quanta, and with shift 1 (64-byte WQEs) that
    // makes 16 entries. The smallest ring, 4 quanta with shift 2, still has one entry, so the
    // modulo in Deliver never divides by zero.
    qp.rqEntries = qp.rq != 0 ? (4u << rqCode) >> rqShift : 0;
    qp.localPort = std::uint16_t(Bits(q(3), 32, 16));
    qp.remotePort = std::uint16_t(Bits(q(3), 48, 16));
    qp.remoteIp = std::uint32_t(q(4));
    qp.arpIndex = std::uint16_t(Bits(q(6), 48, 12));
    qp.pd = std::uint16_t(Bits(q(7), 48, 15));
    qp.sendCq = std::uint32_t(Bits(q(17), 0, 17));
    qp.recvCq = std::uint32_t(Bits(q(17), 32, 17));
    qp.complCtx = q(21);
    // Checked before the shadow write, so a refused create changes nothing in host memory.
    if (e.cqs().count(qp.sendCq) == 0 || e.cqs().count(qp.recvCq) == 0)
        return CqpResult::Failed(kMajorQp, kMinorNoCq);
    // The first quantum is skipped on the first pass: the host learns the tail from the shadow area.
    WriteQword(e, qp.shadow, qp.sqTail);
    part.qps.emplace(qp.id, qp);
    return {};
}

// Only the state is dropped; WQEs still in the ring get no completion.
CqpResult DestroyQp(PeEngine& e, const CqpCommand& c) {
    return e.qp().qps.erase(kQpId.get(std::uint32_t(c.header()))) != 0
               ? CqpResult{}
               : CqpResult::Failed(kMajorQp, kMinorNoQp);
}

// The command holds the index above an 8-bit field: 0x1200 gives index 0x12. A fragment's STag
// field is compared with this index unshifted.
std::uint32_t StagIndex(const CqpCommand& c) {
    return std::uint32_t(Bits(c.qword[2], 8, 24));
}

CqpResult AllocStag(PeEngine& e, const CqpCommand& c) {
    StagState s;
    s.index = StagIndex(c);
    s.pd = std::uint16_t(Bits(c.qword[1], 48, 15));
    s.length = Bits(c.qword[1], 0, 46);
    s.region = Bit(c.header(), kMrBit);
    // emplace leaves an existing entry as it was, so a duplicate allocation cannot disturb a live
    // region.
    return e.qp().stags.emplace(s.index, s).second ? CqpResult{}
                                                   : CqpResult::Failed(kMajorStag, kMinorStagExists);
}

CqpResult RegMr(PeEngine& e, const CqpCommand& c) {
    const auto it = e.qp().stags.find(StagIndex(c));
    // An unknown STag, a second registration and a window all get the same minor code.
    if (it == e.qp().stags.end() || it->second.registered || !it->second.region)
        return CqpResult::Failed(kMajorStag, kMinorNoStag);
    StagState& s = it->second;
    if (s.pd != std::uint16_t(Bits(c.qword[1], 48, 15)))
        return CqpResult::Failed(kMajorStag, kMinorPd);
    if (Bits(c.header(), 44, 2) != 0) // pages listed through PBLEs: not served by this engine
        return CqpResult::Failed(kMajorStag, kMinorPbl);
    // Fields change only after every check has passed, so a refused command leaves the STag as
    // allocated. This length replaces the one given at allocation.
    s.length = Bits(c.qword[1], 0, 46);
    s.phys = c.qword[4];
    s.va = c.qword[0];
    s.vaBased = Bit(c.header(), kVaBasedBit);
    s.registered = true;
    return {};
}

CqpResult DeallocStag(PeEngine& e, const CqpCommand& c) {
    return e.qp().stags.erase(StagIndex(c)) != 0 ? CqpResult{} : CqpResult::Failed(kMajorStag, kMinorNoStag);
}

// The dispatch table: each row ties an opcode to its name and handler.
constexpr CqpHandlerRow kQpHandlers[] = {
    {kOpCreateQp, "CREATE_QP", &CreateQp},          {kOpDestroyQp, "DESTROY_QP", &DestroyQp},
    {kOpAllocStag, "ALLOC_STAG", &AllocStag},       {kOpRegMr, "REG_MR", &RegMr},
    {kOpDeallocStag, "DEALLOC_STAG", &DeallocStag},
};

} // namespace

// The delete stands where QpPart is a complete type, so holders of the pointer need only a forward
// declaration.
void QpPartDeleter::operator()(QpPart* part) const {
    delete part;
}

std::unique_ptr<QpPart, QpPartDeleter> MakeQpPart() {
    return std::unique_ptr<QpPart, QpPartDeleter>(new QpPart());
}

bool QpDoorbellAreaWritten(PeEngine& engine, std::uint64_t offset, std::uint32_t value) {
    QpPart& part = engine.qp();
    if (offset == qpreg::kQpDoorbell) {
        // A doorbell for an unknown QP, or one that comes while `sqStalled` is set, is taken but
        // not remembered; the WQEs wait for the next doorbell.
        const auto it = part.qps.find(kQpId.get(value));
        if (it != part.qps.end() && !engine.knobs().sqStalled)
            Fetch(engine, it->second);
        return true;
    }
    if (offset == qpreg::kCqArmDoorbell) {
        // `cqArms` records every arm write, while `armed` takes only ids of CQs that exist at this
        // moment. An arm written before its CQ is created therefore never fires.
        part.cqArms.push_back(value);
        if (engine.cqs().count(value) != 0)
            part.armed.push_back(value);
        return true;
    }
    return false;
}

std::span<const CqpHandlerRow> QpCqpHandlers() {
    return kQpHandlers;
}

} // namespace hwasim::quillo::pe
