// The "quillo" firmware's VF endpoint: the PF's side of each VF's admin queue. The PF programs a VF's
// rings into its registers; the firmware takes a ring while its length register enables it (from head 0)
// and drops it when the length is cleared. Each descriptor the VF posts on its send ring is a message to
// its PF: the firmware completes it in place and puts it on the PF's receive queue with cookie-high 1
// and the VF's number in cookie-low (quillo.h).
#include <algorithm>

#include "quillo/quillo.h"
#include "quillo/quillo_descriptor.h"

namespace hwasim::quillo {

using namespace desc;

namespace {

constexpr std::uint32_t kStride = 4;

QuilloModel::VfAqRing RingOf(const RegisterFile& regs, unsigned vf, std::uint32_t baseLow,
                             std::uint32_t baseHigh, std::uint32_t length, std::uint32_t head,
                             std::uint32_t tail) {
    QuilloModel::VfAqRing ring;
    if (vf >= reg::kVfAqQueues)
        return ring;
    const std::uint32_t at = kStride * vf;
    const std::uint32_t len = regs.peek(length + at);
    ring.enabled = (len & reg::kLengthEnable) != 0;
    ring.entries = reg::kLengthEntries.get(len);
    ring.base = std::uint64_t(regs.peek(baseHigh + at)) << 32 | regs.peek(baseLow + at);
    ring.head = reg::kHeadIndex.get(regs.peek(head + at));
    ring.tail = regs.peek(tail + at);
    return ring;
}

} // namespace

std::span<const Register<QuilloModel>> QuilloModel::vfRegisterRows() {
    using M = QuilloModel;
    constexpr std::uint32_t n = reg::kVfAqQueues;
    static constexpr Register<M> kRows[] = {
        {.name = "PF_VF_ATQBAL", .offset = reg::kVfAqSendBaseLow, .count = n},
        {.name = "PF_VF_ATQBAH", .offset = reg::kVfAqSendBaseHigh, .count = n},
        {.name = "PF_VF_ATQLEN",
         .offset = reg::kVfAqSendLength,
         .readOnly = reg::kLengthCritical,
         .onWrite = &M::vfSendLengthWritten,
         .count = n},
        {.name = "PF_VF_ATQH", .offset = reg::kVfAqSendHead, .count = n},
        {.name = "PF_VF_ATQT", .offset = reg::kVfAqSendTail, .onWrite = &M::vfSendTailWritten, .count = n},
        {.name = "PF_VF_ARQBAL", .offset = reg::kVfAqReceiveBaseLow, .count = n},
        {.name = "PF_VF_ARQBAH", .offset = reg::kVfAqReceiveBaseHigh, .count = n},
        {.name = "PF_VF_ARQLEN",
         .offset = reg::kVfAqReceiveLength,
         .readOnly = reg::kLengthCritical,
         .onWrite = &M::vfReceiveLengthWritten,
         .count = n},
        {.name = "PF_VF_ARQH", .offset = reg::kVfAqReceiveHead, .count = n},
        {.name = "PF_VF_ARQT", .offset = reg::kVfAqReceiveTail, .count = n},
    };
    return kRows;
}

QuilloModel::VfAqRing QuilloModel::vfSendRing(unsigned vf) const {
    return RingOf(regs_, vf, reg::kVfAqSendBaseLow, reg::kVfAqSendBaseHigh, reg::kVfAqSendLength,
                  reg::kVfAqSendHead, reg::kVfAqSendTail);
}

QuilloModel::VfAqRing QuilloModel::vfReceiveRing(unsigned vf) const {
    return RingOf(regs_, vf, reg::kVfAqReceiveBaseLow, reg::kVfAqReceiveBaseHigh, reg::kVfAqReceiveLength,
                  reg::kVfAqReceiveHead, reg::kVfAqReceiveTail);
}

void QuilloModel::vfSendLengthWritten(RegisterAccess& a, std::uint32_t old) {
    // A ring enabled anew is taken from its first slot; a VF whose tail already moved is served at once.
    if ((a.value & reg::kLengthEnable) && !(old & reg::kLengthEnable)) {
        regs_.poke(reg::kVfAqSendHead + kStride * a.index, 0);
        serveVfSendRing(a.index);
    }
}

void QuilloModel::vfReceiveLengthWritten(RegisterAccess& a, std::uint32_t old) {
    if ((a.value & reg::kLengthEnable) && !(old & reg::kLengthEnable))
        regs_.poke(reg::kVfAqReceiveHead + kStride * a.index, 0);
}

void QuilloModel::vfSendTailWritten(RegisterAccess& a, std::uint32_t) {
    serveVfSendRing(a.index);
}

void QuilloModel::serveVfSendRing(unsigned vf) {
    if (!ctx_ || knobs_.firmwareAbsent)
        return;
    const VfAqRing ring = vfSendRing(vf);
    // A tail outside the ring names no slot: the firmware waits for a good one.
    if (!ring.enabled || ring.entries == 0 || ring.tail >= ring.entries || ring.head >= ring.entries)
        return;
    const std::uint32_t headRegister = reg::kVfAqSendHead + kStride * vf;
    for (std::uint32_t head = ring.head; head != ring.tail; head = (head + 1) % ring.entries) {
        const std::uint64_t slot = ring.base + std::uint64_t(head) * aq::kDescriptorBytes;
        Descriptor d{};
        if (!ctx_->dmaRead(slot, d.data(), d.size()))
            return; // the ring cannot be reached: the firmware waits
        const std::uint16_t flags = Get16(d, kFlags);
        const std::size_t size = Get16(d, kDataLength);
        std::vector<std::uint8_t> buffer;
        std::uint16_t rc = aq::kRcOk;
        if (flags & aq::kFlagIndirect) {
            if (!(flags & aq::kFlagBufferIn) || size > aq::kMaxBuffer ||
                (size > aq::kSmallBuffer && !(flags & aq::kFlagLargeBuffer)))
                rc = aq::kRcInvalid;
            else {
                buffer.assign(size, 0);
                if (size != 0 && !ctx_->dmaRead(BufferAddress(d), buffer.data(), size))
                    rc = aq::kRcIoError;
            }
        }
        if (rc == aq::kRcOk)
            postVfMessage(vf, Get16(d, kOpcode), buffer,
                          std::span<const std::uint8_t, 16>(d.data() + 16, 16));
        Put16(d, kFlags,
              std::uint16_t(flags | aq::kFlagDone | aq::kFlagComplete | (rc != 0 ? aq::kFlagError : 0)));
        Put16(d, kRetval, rc);
        (void)ctx_->dmaWrite(slot, d.data(), d.size());
        regs_.poke(headRegister, (head + 1) % ring.entries);
    }
}

void QuilloModel::postVfMessage(unsigned vf, std::uint16_t opcode, std::span<const std::uint8_t> payload,
                                std::span<const std::uint8_t, 16> params) {
    if (vf >= reg::kVfAqQueues)
        return;
    ++vfMessages_[vf];
    // The PF's software reads its events from its own queue, or from the Tools queue when it works there.
    const AqSet set =
        (regs_.peek(RegistersOf(AqSet::Pf).rqLength) & reg::kLengthEnable) ? AqSet::Pf : AqSet::Tools;
    if (!(regs_.peek(RegistersOf(set).rqLength) & reg::kLengthEnable)) {
        ++eventsDropped_[std::size_t(set)];
        return;
    }
    Descriptor d{};
    Put16(d, kFlags, std::uint16_t(aq::kFlagDone | aq::kFlagComplete));
    Put16(d, kOpcode, opcode);
    Put32(d, aq::kCookieHigh, aq::kVfMessageCookie);
    Put32(d, aq::kCookieLow, vf);
    std::copy(params.begin(), params.end(), d.begin() + 16);
    std::vector<std::uint8_t> event(d.begin(), d.end());
    event.insert(event.end(), payload.begin(), payload.end());
    queues_[std::size_t(set)].pendingEvents.push_back(std::move(event));
    deliverEvents(set);
}

void QuilloModel::clearVfQueues() {
    for (std::uint32_t base :
         {reg::kVfAqSendBaseLow, reg::kVfAqSendBaseHigh, reg::kVfAqSendLength, reg::kVfAqSendHead,
          reg::kVfAqSendTail, reg::kVfAqReceiveBaseLow, reg::kVfAqReceiveBaseHigh, reg::kVfAqReceiveLength,
          reg::kVfAqReceiveHead, reg::kVfAqReceiveTail})
        for (unsigned vf = 0; vf < reg::kVfAqQueues; ++vf)
            regs_.poke(base + kStride * vf, 0);
}

} // namespace hwasim::quillo
