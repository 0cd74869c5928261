// The "quillo" LAN queues: the enable handshake, the transmit pre-disable announcements (quillo_lan.h).
#include "quillo/quillo_lan.h"

namespace hwasim::quillo::lan {

namespace {

bool Hits(QueueFault fault, Direction d) {
    return fault == QueueFault::Both || (fault == QueueFault::Tx && d == Direction::Tx) ||
           (fault == QueueFault::Rx && d == Direction::Rx);
}

std::uint32_t PendingKey(Direction d, std::uint32_t q) {
    return std::uint32_t(d) << 16 | q;
}

const char* NameOf(Direction d) {
    return d == Direction::Tx ? "transmit" : "receive";
}

} // namespace

const QueueState& LanEngine::queue(Direction d, std::uint32_t q) const {
    static const QueueState kDown;
    const auto& states = queues_[unsigned(d)];
    const auto it = states.find(q);
    return it == states.end() ? kDown : it->second;
}

std::uint32_t LanEngine::txEnableRead(RegisterAccess& a) {
    return (a.value & ~reg::kQueueEnabled) | (queueEnabled(Direction::Tx, a.index) ? reg::kQueueEnabled : 0);
}

std::uint32_t LanEngine::rxEnableRead(RegisterAccess& a) {
    return (a.value & ~reg::kQueueEnabled) | (queueEnabled(Direction::Rx, a.index) ? reg::kQueueEnabled : 0);
}

void LanEngine::txEnableWritten(RegisterAccess& a, std::uint32_t) {
    requestChanged(Direction::Tx, a.index, a.value & reg::kQueueRequest);
}

void LanEngine::rxEnableWritten(RegisterAccess& a, std::uint32_t) {
    requestChanged(Direction::Rx, a.index, a.value & reg::kQueueRequest);
}

void LanEngine::requestChanged(Direction d, std::uint32_t q, bool request) {
    if (!ctx_)
        return;
    // The latest request decides: one still on its way for the other state is dropped.
    const std::uint32_t key = PendingKey(d, q);
    if (const auto it = pending_.find(key); it != pending_.end()) {
        ctx_->cancel(it->second);
        pending_.erase(it);
    }
    const bool enabled = queueEnabled(d, q);
    if (request == enabled)
        return;
    if (request && Hits(knobs_.neverEnables, d)) {
        ctx_->log("quillo LAN: %s queue %u does not come up (lan_queue_never_enables)", NameOf(d), q);
        return;
    }
    if (!request && Hits(knobs_.neverDisables, d)) {
        ctx_->log("quillo LAN: %s queue %u does not stop (lan_queue_never_disables)", NameOf(d), q);
        return;
    }
    pending_[key] =
        ctx_->schedule(now() + (request ? knobs_.enableNs : knobs_.disableNs), [this, d, q, key, request] {
            pending_.erase(key);
            if (request)
                bringUp(d, q);
            else
                bringDown(d, q);
        });
}

void LanEngine::bringUp(Direction d, std::uint32_t q) {
    QueueState& s = queues_[unsigned(d)][q];
    s.enabled = true;
    ++s.enables;
    // The queue takes its context from the cache as it comes up; one it cannot read leaves it running
    // on nothing (noted, as a bus error would be).
    std::string why;
    if (d == Direction::Tx)
        s.tx = txContext(q, &why);
    else
        s.rx = rxContext(q, &why);
    if (!s.tx && !s.rx)
        ctx_->log("quillo LAN: %s queue %u came up without its context: %s", NameOf(d), q, why.c_str());
    if (listener_)
        listener_->queueChanged(d, q, true);
}

void LanEngine::bringDown(Direction d, std::uint32_t q) {
    QueueState& s = queues_[unsigned(d)][q];
    s.enabled = false;
    ++s.disables;
    s.tx.reset();
    s.rx.reset();
    if (d == Direction::Tx && !preDisabled_.contains(firstQueue_ + q)) {
        ++unannouncedTxDisables_;
        ctx_->log("quillo LAN: transmit queue %u (absolute %u) stopped without a pre-disable", q,
                  firstQueue_ + q);
    }
    if (listener_)
        listener_->queueChanged(d, q, false);
}

void LanEngine::txTailWritten(RegisterAccess& a, std::uint32_t) {
    if (listener_)
        listener_->tailWritten(Direction::Tx, a.index);
}

void LanEngine::rxTailWritten(RegisterAccess& a, std::uint32_t) {
    if (listener_)
        listener_->tailWritten(Direction::Rx, a.index);
}

// Vector n + 1's control register: a software trigger with the interrupt enabled raises the vector; the
// trigger bit never stays set.
void LanEngine::vectorControlWritten(RegisterAccess& a, std::uint32_t) {
    if ((a.value & reg::kVectorSoftwareTrigger) == 0)
        return;
    a.value &= ~reg::kVectorSoftwareTrigger;
    if ((a.value & reg::kVectorEnable) != 0 && interruptSink_)
        interruptSink_(a.index + 1);
}

void LanEngine::preDisableWritten(RegisterAccess& a, std::uint32_t) {
    // Bits 31 and 30 are orders about the queue bits 10:0 name: they act once and read 0 again, so the
    // next read-modify-write for another queue does not repeat them.
    const std::uint32_t queue = a.index * reg::kPreDisableBlock + reg::kPreDisableQueue.get(a.value);
    if (a.value & reg::kPreDisableMark)
        preDisabled_.insert(queue);
    if (a.value & reg::kPreDisableClear)
        preDisabled_.erase(queue);
    a.value &= reg::kPreDisableQueue.mask();
}

} // namespace hwasim::quillo::lan
