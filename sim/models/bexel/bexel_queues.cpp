// The queue-pair engine of the iWARP model: the control QP's WQEs, control CQEs and event entries, and the
// NIC queue pair's send and receive WQEs with their CQEs.
#include <algorithm>
#include <cstring>

#include "bexel/bexel_model.h"

namespace hwasim::bexel {

namespace {

constexpr std::uint32_t kControlContextLow = 0x00;
constexpr std::uint32_t kControlContextHigh = 0x04;
constexpr std::uint32_t kWqeBytes = 64;
// Slot count shared by the control, send and receive rings, whose indices wrap at 32. It is also
// the ceiling on receive credits and the event queue's length when its create WQE gives none.
constexpr std::uint32_t kRingEntries = 32;
constexpr std::uint32_t kControlCqeBytes = 32;
constexpr std::uint32_t kNicCqeBytes = 16;
// Bit 63 of an 8-byte event entry. The remaining 63 bits carry the context value of the completion
// queue the event is for.
constexpr std::uint64_t kEventValid = 1ull << 63;

// Control status bits.
constexpr std::uint32_t kQpReady = 0x100;
constexpr std::uint32_t kCqCreated = 0x200;
constexpr std::uint32_t kEqCreated = 0x800;

// Doorbell fields.
constexpr Field kDoorbellQp{0, 18};
constexpr Field kDoorbellSend{23, 1};
// Eight bits wide, so one doorbell write announces at most 255 WQEs. For example 0x03800001 has
// count 3, the send bit set and queue id 1.
constexpr Field kDoorbellCount{24, 8};

// Control CQE flags.
constexpr std::uint32_t kCqeValid = 0x80000000u;
constexpr std::uint32_t kCqeDone = 0x100u;
// NIC CQE flags.
constexpr std::uint32_t kNicValid = 0x80000000u;
constexpr std::uint32_t kNicSend = 0x01000000u;

// Copies rather than casts because a field inside a byte buffer need not be aligned for its type.
// The value is taken in host byte order.
std::uint32_t Get32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t Get64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

} // namespace

// Returns the engine to its state before any queue was created. controlCompletions_ and
// framesDropped_ are left running, so the completion numbers that the fault knobs match carry on
// across a call.
void BexelModel::resetQueues() {
    stopStorm();
    controlReady_ = false;
    controlRing_ = 0;
    controlConsumer_ = 0;
    controlCqCreated_ = false;
    cqs_.clear();
    eq_ = {};
    qp_ = {};
}

void BexelModel::controlContextWritten(RegisterAccess& a, std::uint32_t) {
    // The low half completes the address (the high half is written first).
    if (a.index != port_)
        return;
    // Each port has its own pair of context registers 8 bytes apart, so port 1 takes its halves
    // from 0x08 and 0x0C.
    const std::uint64_t context = static_cast<std::uint64_t>(indirect_.peek(kControlContextHigh + 8 * port_))
                                      << 32 |
                                  indirect_.peek(kControlContextLow + 8 * port_);
    std::uint8_t bytes[16] = {};
    // The context is accepted only when its first dword is 0x400. A failed read or any other value
    // leaves the ring address, the consumer index and the ready flag as they were.
    if (!ctx_->dmaRead(context, bytes, sizeof(bytes)) || Get32(bytes) != 0x400) {
        ctx_->log("bexel: control QP context at 0x%llx refused", static_cast<unsigned long long>(context));
        return;
    }
    // Bytes 8 to 15 of the context hold the ring's base address. The consumer index goes back to 0
    // with it, so the first WQE is taken from slot 0.
    controlRing_ = Get64(bytes + 8);
    controlConsumer_ = 0;
    controlReady_ = true;
}

// Built from the live state at each read, so destroying a queue clears its bit at once. A ready
// control QP with its CQ and the event queue created reads 0xB00.
std::uint32_t BexelModel::controlStatusRead(RegisterAccess& a) {
    if (a.index != port_)
        return 0;
    return (controlReady_ ? kQpReady : 0) | (controlCqCreated_ ? kCqCreated : 0) |
           (eq_.live ? kEqCreated : 0);
}

void BexelModel::workDoorbell(RegisterAccess& a, std::uint32_t) {
    const std::uint32_t id = kDoorbellQp.get(a.value);
    const std::uint32_t count = kDoorbellCount.get(a.value);
    const bool send = kDoorbellSend.get(a.value) != 0;
    // The control QP's id is the port number and is tested first. A control doorbell without the
    // send bit falls through to the NIC pair's id check, and an id that matches neither queue is
    // ignored.
    if (id == port_ && send) {
        runControlWqes(count);
    } else if (qp_.live && id == qp_.id) {
        if (send)
            runSendWqes(count);
        else
            qp_.recvCredits = std::min(kRingEntries, qp_.recvCredits + count);
    }
}

// Takes up to count WQEs in ring order. A failed read ends the batch with the consumer index still
// on the unread slot, so the next doorbell starts there.
void BexelModel::runControlWqes(std::uint32_t count) {
    if (!controlReady_)
        return;
    for (std::uint32_t i = 0; i < count; i++) {
        std::array<std::uint8_t, 64> wqe{};
        if (!ctx_->dmaRead(controlRing_ + controlConsumer_ * kWqeBytes, wqe.data(), wqe.size()))
            return;
        // Moves on before the WQE is judged, so a refused or unanswered WQE still uses up its
        // slot.
        controlConsumer_ = (controlConsumer_ + 1) % kRingEntries;
        controlWqe(wqe);
    }
}

// The id a control WQE's completion names, or none for the WQEs that complete without one (the control CQ's
// own, which reports through the status register, and the event queue's destruction).
std::optional<std::uint32_t> BexelModel::completionId(std::uint32_t opcode, std::uint32_t dword0,
                                                      std::uint32_t dword1) const {
    switch (opcode) {
    case 0x03:
    case 0x05:
        // The id is the low 16 bits of the second dword. The id equal to the port number marks the
        // control CQ, which gets no completion.
        return (dword1 & 0xFFFF) == port_ ? std::nullopt : std::optional<std::uint32_t>(dword1 & 0xFFFF);
    case 0x16:
        // The event queue's id sits in bits 8 to 13 of the first dword, above the six opcode bits:
        // 0x0516 is opcode 0x16 with id 5.
        return dword0 >> 8 & 0x3F;
    case 0x00:
    case 0x02:
        return dword1;
    default:
        return std::nullopt;
    }
}

// Every control WQE passes the refusals as a command of its opcode. A refused one is not carried out and its
// completion (where it has one) carries an error; one never completed is taken and never answered; one done
// and then refused completes with the error.
void BexelModel::controlWqe(const std::array<std::uint8_t, 64>& wqe) {
    const std::uint32_t dword0 = Get32(wqe.data());
    const std::uint32_t dword1 = Get32(wqe.data() + 4);
    const std::uint64_t context = Get64(wqe.data() + 8);
    const std::uint32_t opcode = dword0 & 0x3F;
    const common::Verdict verdict = refusals_.pass(common::Transaction::Command, opcode);
    if (common::Unanswered(verdict))
        return;
    if (verdict == common::Verdict::Refuse) {
        if (const auto id = completionId(opcode, dword0, dword1))
            controlCompletion(opcode, context, *id, true);
        return;
    }
    // Set only while this WQE is carried out. controlCompletion reads it to put the error in the
    // CQE, and clearing it afterwards keeps the error off later completions.
    failCompletions_ = verdict == common::Verdict::LandThenFail;
    carryOutControlWqe(wqe);
    failCompletions_ = false;
}

void BexelModel::carryOutControlWqe(const std::array<std::uint8_t, 64>& wqe) {
    const std::uint32_t dword0 = Get32(wqe.data());
    const std::uint32_t dword1 = Get32(wqe.data() + 4);
    const std::uint64_t context = Get64(wqe.data() + 8);
    const std::uint64_t address = Get64(wqe.data() + 24);
    const std::uint32_t opcode = dword0 & 0x3F;
    switch (opcode) {
    case 0x03: { // create CQ
        const std::uint32_t id = dword1 & 0xFFFF;
        CompletionQueue cq;
        cq.ring = address;
        // The ring size is bits 16 to 23 of the first dword, so 0x00200003 is opcode 3 with 32
        // entries.
        cq.size = dword0 >> 16 & 0xFF;
        cq.contextValue = Get64(wqe.data() + 32);
        // An id already in use is overwritten, and its producer index starts again at 0.
        cqs_[id] = cq;
        if (id == port_) {
            controlCqCreated_ = true; // the control CQ reports through the status register only
            return;
        }
        controlCompletion(opcode, context, id);
        return;
    }
    case 0x05: { // destroy CQ
        const std::uint32_t id = dword1 & 0xFFFF;
        if (id == port_) {
            cqs_.erase(id);
            controlCqCreated_ = false;
            return;
        }
        controlCompletion(opcode, context, id);
        cqs_.erase(id);
        return;
    }
    case 0x16: { // create event queue
        eq_.live = true;
        eq_.ring = address;
        eq_.count = dword1 != 0 ? dword1 : kRingEntries;
        eq_.producer = 0;
        const auto control = cqs_.find(port_);
        // Taken once, here: the control CQ has to exist before the event queue for storm entries
        // to carry its context value. Otherwise they carry 0.
        eq_.contextValue = control != cqs_.end() ? control->second.contextValue : 0;
        // A second create without a destroy may find a storm event still pending. Cancelling it
        // first keeps a single chain of events running.
        stopStorm();
        if (knobs_.eventStormNs != 0)
            stormEvent_ = ctx_->schedule(ctx_->nowNs() + knobs_.eventStormNs, [this] { stormEvent(); });
        controlCompletion(opcode, context, dword0 >> 8 & 0x3F);
        return;
    }
    case 0x18: // destroy event queue
        stopStorm();
        eq_ = {};
        return;
    case 0x00: { // create QP
        std::uint8_t qpContext[24] = {};
        // If the QP context cannot be read, the existing pair stays as it is and no completion is
        // posted.
        if (!ctx_->dmaRead(address, qpContext, sizeof(qpContext)))
            return;
        // Clears the ring indices and the receive credits, so a new pair starts at slot 0 and
        // drops frames until the host posts receive WQEs.
        qp_ = {};
        qp_.live = true;
        qp_.id = dword1;
        qp_.sendRing = Get64(qpContext + 8);
        qp_.receiveRing = Get64(qpContext + 16);
        controlCompletion(opcode, context, dword1);
        return;
    }
    case 0x02: // destroy QP
        controlCompletion(opcode, context, dword1);
        qp_ = {};
        return;
    default:
        ctx_->log("bexel: control WQE with unknown opcode 0x%x", opcode);
        return;
    }
}

void BexelModel::postEvent(std::uint64_t contextValue) {
    if (!eq_.live || eq_.count == 0)
        return;
    // The context value's own bit 63 gives way to the valid bit, so it never reaches the host.
    const std::uint64_t entry = kEventValid | (contextValue & ~kEventValid);
    (void)ctx_->dmaWrite(eq_.ring + eq_.producer * 8, &entry, sizeof(entry));
    eq_.producer = (eq_.producer + 1) % eq_.count;
}

void BexelModel::stormEvent() {
    // The stored id belongs to the event now running. It is dropped first so that stopStorm cannot
    // cancel an event that has already fired.
    stormEvent_.reset();
    if (!eq_.live || knobs_.eventStormNs == 0)
        return;
    postEvent(eq_.contextValue);
    // Each entry schedules the next, so the chain ends by itself once the queue is gone or the
    // period is set to 0.
    stormEvent_ = ctx_->schedule(ctx_->nowNs() + knobs_.eventStormNs, [this] { stormEvent(); });
}

void BexelModel::stopStorm() {
    if (stormEvent_ && ctx_)
        ctx_->cancel(*stormEvent_);
    stormEvent_.reset();
}

void BexelModel::controlCompletion(std::uint32_t opcode, std::uint64_t context, std::uint32_t qpId, bool refused) {
    // Numbered from 1, so a knob left at 0 matches none of them. The number is used up even when
    // no CQE is written, which keeps later numbers in step with the completions the engine tried
    // to make.
    const std::uint32_t n = ++controlCompletions_;
    const auto cq = cqs_.find(port_);
    // A completion held back here posts no event either, so the host sees no trace of it.
    if (cq == cqs_.end() || n == knobs_.missingCompletion)
        return;
    std::uint8_t cqe[kControlCqeBytes] = {};
    std::memcpy(cqe + 8, &context, 8);
    std::memcpy(cqe + 20, &qpId, 4);
    const std::uint32_t error = n == knobs_.errorCode || refused || failCompletions_ ? 1 : 0;
    std::memcpy(cqe + 24, &error, 4);
    // The altered opcode is the next one, kept within six bits. A create CQ chosen by the knob
    // shows 0x04, giving flags of 0x80000104 instead of 0x80000103.
    const std::uint32_t shownOpcode = n == knobs_.wrongOpcode ? (opcode + 1) & 0x3F : opcode;
    const std::uint32_t flags = kCqeValid | kCqeDone | shownOpcode;
    std::memcpy(cqe + 28, &flags, 4);
    CompletionQueue& control = cq->second;
    (void)ctx_->dmaWrite(control.ring + control.producer * kControlCqeBytes, cqe, sizeof(cqe));
    control.producer = control.size != 0 ? (control.producer + 1) % control.size : 0;
    // Posted after the CQE is written, so a host woken by the event finds the CQE in the ring. The
    // foreign event flips bit 12 of the context value, and the CQE itself is unaffected.
    postEvent(n == knobs_.foreignEvent ? control.contextValue ^ 0x1000 : control.contextValue);
}

void BexelModel::nicCompletion(std::uint32_t flags) {
    // The NIC pair has no separate CQ number: its completions go to the CQ whose id equals the
    // pair's id. Without such a CQ, neither a CQE nor an event is posted.
    const auto cq = cqs_.find(qp_.id);
    if (cq == cqs_.end())
        return;
    CompletionQueue& nic = cq->second;
    std::uint8_t cqe[kNicCqeBytes] = {};
    std::memcpy(cqe + 12, &flags, 4);
    (void)ctx_->dmaWrite(nic.ring + nic.producer * kNicCqeBytes, cqe, sizeof(cqe));
    nic.producer = nic.size != 0 ? (nic.producer + 1) % nic.size : 0;
    postEvent(nic.contextValue);
}

void BexelModel::countFrame(bool transmit, const std::vector<std::uint8_t>& frame) {
    // Each port's counters lie 0x200 apart, so port 1 counts sent octets at 0x2300 where port 0
    // uses 0x2100.
    const std::uint32_t block = 0x200 * port_;
    const bool broadcast = frame.size() >= 6 && std::all_of(frame.begin(), frame.begin() + 6,
                                                            [](std::uint8_t b) { return b == 0xFF; });
    const bool multicast = !broadcast && !frame.empty() && (frame[0] & 1) != 0;
    // Adds to a 64-bit counter kept as two registers, low half first. Adding 0x40 to a low half of
    // 0xFFFFFFF0 leaves 0x30 there and carries 1 into the high half.
    auto add = [&](std::uint32_t offset, std::uint64_t n) {
        std::uint64_t v = static_cast<std::uint64_t>(indirect_.peek(offset + 4 + block)) << 32 |
                          indirect_.peek(offset + block);
        v += n;
        indirect_.poke(offset + block, static_cast<std::uint32_t>(v));
        indirect_.poke(offset + 4 + block, static_cast<std::uint32_t>(v >> 32));
    };
    // The good-frame counters count unicast frames; broadcast and multicast frames have counters of their
    // own (the driver adds the three for its totals), and the octet counters count every frame.
    const std::uint32_t good = transmit ? 0x2108 : 0x2144;
    const std::uint32_t octets = transmit ? 0x2100 : 0x213C;
    add(octets, frame.size());
    if (broadcast)
        indirect_.stored((transmit ? 0x2118 : 0x2154) + block) += 1;
    else if (multicast)
        indirect_.stored((transmit ? 0x2138 : 0x217C) + block) += 1;
    else
        add(good, 1);
}

void BexelModel::runSendWqes(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; i++) {
        std::uint8_t wqe[kWqeBytes] = {};
        if (!ctx_->dmaRead(qp_.sendRing + qp_.sendIndex * kWqeBytes, wqe, sizeof(wqe)))
            return;
        qp_.sendIndex = (qp_.sendIndex + 1) % kRingEntries;
        const std::uint32_t length = Get32(wqe + 4);
        const std::uint64_t buffer = Get64(wqe + 24);
        std::vector<std::uint8_t> frame(length);
        if (length != 0 && !ctx_->dmaRead(buffer, frame.data(), frame.size()))
            return;
        // Counted before padding, so the octet counter grows by the length in the WQE and not by
        // the length on the wire.
        countFrame(true, frame);
        // A CQE is written only for WQEs with bit 31 of the first dword set. It comes before the
        // frame is delivered, so in loopback the send CQE precedes the receive CQE in the ring
        // they share.
        if ((Get32(wqe) & 0x80000000u) != 0)
            nicCompletion(kNicValid | kNicSend);
        if (phyLoopback()) {
            receive(std::move(frame));
        } else if (wire_ != nullptr && linkUp()) {
            std::vector<std::uint8_t> padded = frame;
            // Ethernet's minimum frame is 64 bytes including the 4-byte FCS, so short frames are
            // filled with zeros to 60 before the FCS is added. Loopback frames skip both steps.
            if (padded.size() < 60)
                padded.resize(60, 0);
            wire_->send(ctx_->bdf(), WithFcs(padded));
        }
    }
}

void BexelModel::frameArrived(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4)
        return;
    // Drops the 4-byte FCS, so receive gets frames without one from the wire just as it does from
    // loopback.
    receive(std::vector<std::uint8_t>(frame.begin(), frame.end() - 4));
}

void BexelModel::receive(std::vector<std::uint8_t> frame) {
    // Each arriving frame needs a posted receive WQE. Without a live pair or a credit it is
    // dropped and counted here, and it does not reach the good-frame or octet counters.
    if (!qp_.live || qp_.recvCredits == 0) {
        framesDropped_++;
        indirect_.stored(0x2174 + 0x200 * port_) += 1;
        return;
    }
    std::uint8_t wqe[kWqeBytes] = {};
    if (!ctx_->dmaRead(qp_.receiveRing + qp_.receiveIndex * kWqeBytes, wqe, sizeof(wqe)))
        return;
    qp_.receiveIndex = (qp_.receiveIndex + 1) % kRingEntries;
    qp_.recvCredits--;
    const std::uint32_t room = Get32(wqe);
    const std::uint64_t buffer = Get64(wqe + 8);
    // The WQE's first dword is the buffer's size, which caps the bytes written to host memory.
    const std::size_t n = std::min<std::size_t>(room, frame.size());
    if (n != 0)
        (void)ctx_->dmaWrite(buffer, frame.data(), n);
    countFrame(false, frame);
    // The low 16 bits of the flags carry the frame length, so a 100-byte frame gives 0x80000064.
    // The cap keeps a longer length from spilling into the send flag at bit 24.
    nicCompletion(kNicValid | static_cast<std::uint32_t>(std::min<std::size_t>(frame.size(), 0xFFFF)));
}

} // namespace hwasim::bexel
