// The control queues of the 100-gigabit model: eight register sets, each a send ring the firmware answers
// from head to tail and a receive ring it posts events into.
#include <algorithm>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

namespace {

// The register set and ring an offset belongs to.
struct RingAt {
    // One past the last register set, so a default RingAt means "no ring"; callers compare against
    // kRingTransports before indexing with it.
    std::size_t queue = kRingTransports;
    bool send = false;
};
// Tries the five registers of both rings in all register sets; an offset that matches none yields
// the default RingAt.
RingAt FindRing(std::uint32_t offset) {
    for (std::size_t q = 0; q < kRingTransports; ++q)
        for (bool send : {true, false}) {
            const RingRegs& r = send ? kQueueRegs[q].send : kQueueRegs[q].receive;
            if (offset == r.baseLow || offset == r.baseHigh || offset == r.length || offset == r.head ||
                offset == r.tail)
                return {q, send};
        }
    return {};
}

// A descriptor's buffer address (bytes 24 to 31: high half, then low half).
std::uint64_t BufferAddress(const Desc& d) {
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
    return std::uint64_t(DescGet32(d, 24)) << 32 | DescGet32(d, 28);
}

} // namespace

// The mask drops the enable and state bits that share the register: 0x80000040 gives 64 entries.
std::uint32_t LorvoModel::ringEntries(const RingRegs& r) const {
    return regs_.peek(r.length) & kRingEntriesMask;
}

// A zero length counts as stopped even with the enable bit set, which keeps the "% entries" steps
// below from dividing by zero.
bool LorvoModel::ringRunning(const RingRegs& r) const {
    return (regs_.peek(r.length) & kRingEnable) != 0 && ringEntries(r) != 0;
}

std::uint64_t LorvoModel::ringBase(const RingRegs& r) const {
    return std::uint64_t(regs_.peek(r.baseHigh)) << 32 | regs_.peek(r.baseLow);
}

// With an overrun knob set, the head reads as the entry count, one past the last valid index: 64
// on a 64-entry ring. The stored head is untouched.
std::uint32_t LorvoModel::queueRead(RegisterAccess& a) {
    const RingAt at = FindRing(a.offset);
    if (at.queue < kRingTransports && at.send && knobs_.headOverrun)
        return ringEntries(kQueueRegs[at.queue].send);
    if (at.queue < kRingTransports && !at.send && knobs_.receiveHeadOverrun)
        return ringEntries(kQueueRegs[at.queue].receive);
    return a.value;
}

// Decides from the register file, so the new value must already be stored there when this runs.
// Only a send tail write starts work; other send registers can merely stop it.
void LorvoModel::queueWritten(RegisterAccess& a, std::uint32_t old) {
    (void)old;
    const RingAt at = FindRing(a.offset);
    if (at.queue >= kRingTransports)
        return;
    QueueState& state = queues_[at.queue];
    const QueueRegs& q = kQueueRegs[at.queue];
    if (at.send) {
        if (!ringRunning(q.send) && state.sendScheduled) {
            ctx_->cancel(state.sendEvent);
            state.sendScheduled = false;
        }
        // Stopping the ring is what ends a hang here; until then doorbell() ignores tail writes.
        if (!ringRunning(q.send))
            state.hung = false;
        if (a.offset == q.send.tail)
            doorbell(at.queue);
        return;
    }
    // Any write to the receive set retries delivery, since enabling the ring or moving its tail
    // may open slots for waiting events.
    deliverEvents(at.queue);
}

// At most one run is pending per queue. Tail writes during the latency need no run of their own,
// because processSendRing() reads the tail when it starts.
void LorvoModel::doorbell(std::size_t q) {
    QueueState& state = queues_[q];
    if (!ringRunning(kQueueRegs[q].send) || state.sendScheduled || knobs_.fwNeverComplete || state.hung)
        return;
    state.sendScheduled = true;
    state.sendEvent = ctx_->schedule(ctx_->nowNs() + knobs_.fwLatencyNs, [this, q] { processSendRing(q); });
}

void LorvoModel::processSendRing(std::size_t q) {
    // Cleared before any early return, or later doorbells would be dropped as already scheduled.
    queues_[q].sendScheduled = false;
    const RingRegs& r = kQueueRegs[q].send;
    if (!ringRunning(r) || knobs_.fwNeverComplete)
        return;
    const std::uint32_t entries = ringEntries(r);
    const std::uint32_t tail = regs_.peek(r.tail);
    std::uint32_t head = regs_.peek(r.head) & kRingHeadMask;
    // The tail is not masked, so an out-of-range one could never equal the wrapping head and the
    // loop would not end.
    if (tail >= entries || head >= entries) {
        ctx_->log("lorvo: %s send ring: head %u or tail %u beyond its %u entries; nothing taken",
                  kQueueRegs[q].name, head, tail, entries);
        return;
    }
    // Equal indices mean empty. With 4 entries, head 3 and tail 1, slots 3 and 0 are taken.
    while (head != tail) {
        const std::uint64_t slot = ringBase(r) + std::uint64_t(head) * kDescBytes;
        Desc desc{};
        if (!ctx_->dmaRead(slot, desc.data(), desc.size()))
            return; // bus mastering is off: the firmware waits for the next doorbell
        if (stalls(DescGet16(desc, 2)))
            return; // the head stays on it: a later doorbell hands it over again
        const common::Verdict verdict = passCommand(DescGet16(desc, 2));
        if (common::Unanswered(verdict)) {
            // Taken, never answered: the queue stays on it until the host sets the ring up again.
            queues_[q].hung = true;
            return;
        }
        const std::uint16_t flags = DescGet16(desc, 0);
        const std::uint16_t datalen = DescGet16(desc, 4);
        const std::uint64_t address = BufferAddress(desc);
        const bool hasBuffer = (flags & kFlagBuffer) != 0 && datalen != 0 && address != 0;
        std::vector<std::uint8_t> buffer;
        // Without the firmware-reads flag, execute() starts with an empty buffer; otherwise the
        // length is capped at 4096 bytes.
        if (hasBuffer && (flags & kFlagFirmwareReads) != 0) {
            buffer.resize(std::min<std::size_t>(datalen, kMaxBuffer));
            (void)ctx_->dmaRead(address, buffer.data(), buffer.size());
        }
        // The reply buffer goes out first, then the descriptor, then the head, so a host that sees
        // the head move finds the complete answer in memory.
        if (execute(Transport(q), desc, buffer, (flags & kFlagBuffer) != 0 && address == 0, verdict) &&
            hasBuffer)
            (void)ctx_->dmaWrite(address, buffer.data(), buffer.size());
        (void)ctx_->dmaWrite(slot, desc.data(), desc.size());
        head = (head + 1) % entries;
        regs_.poke(r.head, head);
    }
}

// Queues the event before trying delivery, so it waits in order while the ring is stopped or full.
void LorvoModel::postEvent(Transport t, FirmwareEvent event) {
    if (std::size_t(t) >= kRingTransports)
        return; // the register mailbox has no receive side
    events_[std::size_t(t)].push_back(std::move(event));
    deliverEvents(std::size_t(t));
}

// Fills the receive ring's free slots, from its head up to (not into) the slot its tail names.
void LorvoModel::deliverEvents(std::size_t q) {
    const RingRegs& r = kQueueRegs[q].receive;
    if (!ringRunning(r))
        return;
    const std::uint32_t entries = ringEntries(r);
    const std::uint32_t tail = regs_.peek(r.tail);
    std::uint32_t head = regs_.peek(r.head) & kRingHeadMask;
    if (tail >= entries || head >= entries)
        return;
    std::deque<FirmwareEvent>& pending = events_[q];
    while (!pending.empty() && head != tail) {
        const std::uint64_t slot = ringBase(r) + std::uint64_t(head) * kDescBytes;
        Desc posted{};
        if (!ctx_->dmaRead(slot, posted.data(), posted.size()))
            return;
        const FirmwareEvent& ev = pending.front();
        const std::uint64_t address = BufferAddress(posted);
        const bool hasBuffer = (DescGet16(posted, 0) & kFlagBuffer) != 0 && address != 0;
        const std::uint16_t room = hasBuffer ? DescGet16(posted, 4) : 0;
        // An event larger than the posted buffer is cut: 100 bytes into 64 writes 64, and the
        // descriptor reports 64.
        const std::size_t length = std::min<std::size_t>(ev.data.size(), room);
        Desc desc{};
        DescPut16(desc, 0,
                  std::uint16_t((DescGet16(posted, 0) & (kFlagBuffer | kFlagLargeBuffer)) | ev.flags));
        DescPut16(desc, 2, ev.opcode);
        DescPut16(desc, 4, std::uint16_t(length));
        DescPut16(desc, 6, ev.retval);
        std::copy(ev.params.begin(), ev.params.end(), desc.begin() + 16);
        // Keeps the host's buffer address in bytes 24 to 31 of the completed descriptor.
        std::copy(posted.begin() + 24, posted.end(), desc.begin() + 24);
        if (length != 0)
            (void)ctx_->dmaWrite(address, ev.data.data(), length);
        (void)ctx_->dmaWrite(slot, desc.data(), desc.size());
        // Popped only after the last use of ev, which refers to the front element; a failed
        // descriptor read above leaves the event queued.
        pending.pop_front();
        head = (head + 1) % entries;
        regs_.poke(r.head, head);
    }
}

// Cancels scheduled callbacks as well as clearing their flags, so no run from before the reset
// fires afterwards. The register mailbox's pending event is dropped here too.
void LorvoModel::resetQueues() {
    for (QueueState& state : queues_) {
        if (state.sendScheduled && ctx_)
            ctx_->cancel(state.sendEvent);
        state.sendScheduled = false;
        state.hung = false;
    }
    for (auto& pending : events_)
        pending.clear();
    if (csrScheduled_ && ctx_)
        ctx_->cancel(csrEvent_);
    csrScheduled_ = false;
}

} // namespace hwasim::lorvo
