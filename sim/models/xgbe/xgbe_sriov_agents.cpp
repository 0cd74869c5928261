// The scripted peers of the PF/VF mailbox (xgbe_sriov.h): the PF driver that answers a VF's requests and
// the VF drivers that take what the PF posts. Both work only through the mailbox registers, as the
// software they stand for does.
#include "xgbe/xgbe_sriov.h"

namespace hwasim::xgbe {

namespace {

using namespace sriovreg;

constexpr std::uint32_t kRahValid = 1u << 31;

std::uint32_t MemoryWord(unsigned vf, unsigned i) {
    return kMbxMemory + kMbxStride * vf + 4 * i;
}

// Receive-address entry n's low word (entries 16 and up sit in the second table).
std::uint32_t RalOf(unsigned n) {
    return n < 16 ? 0x5400 + 8 * n : 0xA200 + 8 * n;
}

} // namespace

// ---- the PF driver
// ------------------------------------------------------------------------------------------

void PfDriverAgent::reset() {
    cts_.fill(false);
}

void PfDriverAgent::vfReset(unsigned vf) {
    cts_[vf] = false;
}

void PfDriverAgent::posted(unsigned vf) {
    if (!sriov_.knobs_.pfAgent || sriov_.knobs_.stall)
        return;
    sriov_.after(std::uint64_t(sriov_.knobs_.agentNs), [this, vf] { serve(vf); });
}

bool PfDriverAgent::post(unsigned vf, std::span<const std::uint32_t> words) {
    if (vf >= XgbeSriov::kVfs)
        return false;
    const std::uint32_t ctrl = kPfMailbox + 4 * vf;
    sriov_.write(ctrl, kPfClaim);
    if (!(sriov_.read(ctrl) & kPfClaim))
        return false;
    for (std::size_t i = 0; i < words.size() && i < XgbeSriov::kWords; ++i)
        sriov_.write(MemoryWord(vf, unsigned(i)), words[i]);
    sriov_.lastPostDelivered_ = false;
    sriov_.write(ctrl, kPost);
    return sriov_.lastPostDelivered_;
}

std::array<std::uint8_t, 6> PfDriverAgent::vfAddress(unsigned vf) const {
    if (addresses_[vf])
        return *addresses_[vf];
    // The receive-address entry the PF gave the VF, else one made from the PF's own address.
    const unsigned entry = vf + 1;
    std::uint32_t low = sriov_.peek(RalOf(entry));
    std::uint32_t high = sriov_.peek(RalOf(entry) + 4);
    const bool own = high & kRahValid;
    if (!own) {
        low = sriov_.peek(RalOf(0));
        high = sriov_.peek(RalOf(0) + 4);
    }
    std::array<std::uint8_t, 6> mac{std::uint8_t(low),       std::uint8_t(low >> 8), std::uint8_t(low >> 16),
                                    std::uint8_t(low >> 24), std::uint8_t(high),     std::uint8_t(high >> 8)};
    if (!own)
        mac[2] = std::uint8_t(mac[2] + entry);
    return mac;
}

void PfDriverAgent::serve(unsigned vf) {
    const SriovKnobs& knobs = sriov_.knobs_;
    if (!knobs.pfAgent || knobs.stall)
        return;
    const std::uint32_t cause = kMbxCause + 4 * (vf / 16);
    if (!(sriov_.read(cause) & 1u << (vf % 16)))
        return; // taken by the PF's own software, or the VF was reset
    const std::uint32_t ctrl = kPfMailbox + 4 * vf;
    sriov_.write(ctrl, kPfClaim);
    if (!(sriov_.read(ctrl) & kPfClaim)) { // the VF holds the buffer: try again later
        sriov_.after(std::uint64_t(knobs.agentNs) + 1000, [this, vf] { serve(vf); });
        return;
    }
    Request request{.vf = vf};
    for (unsigned i = 0; i < XgbeSriov::kWords; ++i)
        request.words[i] = sriov_.read(MemoryWord(vf, i));
    requests_.push_back(request);
    sriov_.write(cause, 1u << (vf % 16));
    sriov_.write(ctrl, kAck);

    const std::uint32_t w0 = request.words[0];
    const std::uint32_t id = w0 & vfmsg::kIdMask;
    if (id == vfmsg::kSetMulticast) {
        carriedOut_.push_back(request);
        return; // the acknowledgement is the whole answer
    }
    std::vector<std::uint32_t> reply;
    bool carryOut = false;
    std::optional<std::array<std::uint8_t, 6>> address;
    if (id == vfmsg::kReset) {
        carryOut = true;
        static constexpr std::uint32_t kResetWords[] = {vfmsg::kAck | vfmsg::kReset,
                                                        vfmsg::kNack | vfmsg::kReset, vfmsg::kReset};
        const std::array<std::uint8_t, 6> m = vfAddress(vf);
        reply = {kResetWords[knobs.resetReply % 3],
                 std::uint32_t(m[0]) | std::uint32_t(m[1]) << 8 | std::uint32_t(m[2]) << 16 |
                     std::uint32_t(m[3]) << 24,
                 std::uint32_t(m[4]) | std::uint32_t(m[5]) << 8, std::uint32_t(knobs.mcFilterType)};
    } else if (!cts_[vf]) {
        reply = {(w0 & ~(vfmsg::kAck | vfmsg::kClearToSend)) | vfmsg::kNack, 0, 0};
    } else {
        const bool known = id == vfmsg::kSetAddress || id == vfmsg::kSetVlan || id == vfmsg::kSetUnicast;
        const bool accepted = known && !(std::uint64_t(knobs.refusedIds) >> id & 1u);
        reply.assign(request.words.begin(), request.words.begin() + 3);
        reply[0] = (w0 & ~(vfmsg::kAck | vfmsg::kNack | vfmsg::kClearToSend)) |
                   (knobs.clearToSend ? vfmsg::kClearToSend : 0) | (accepted ? vfmsg::kAck : vfmsg::kNack);
        carryOut = accepted;
        if (accepted && id == vfmsg::kSetAddress) {
            const std::uint32_t w1 = request.words[1], w2 = request.words[2];
            address = std::array<std::uint8_t, 6>{std::uint8_t(w1),       std::uint8_t(w1 >> 8),
                                                  std::uint8_t(w1 >> 16), std::uint8_t(w1 >> 24),
                                                  std::uint8_t(w2),       std::uint8_t(w2 >> 8)};
        }
    }
    if (!post(vf, reply) || !carryOut)
        return;
    carriedOut_.push_back(request);
    if (id == vfmsg::kReset)
        cts_[vf] = true;
    if (address)
        addresses_[vf] = address;
}

// ---- the VF drivers ---------------------------------------------------------------------------------------

bool VfAgent::post(unsigned vf, std::span<const std::uint32_t> words) {
    if (vf >= XgbeSriov::kVfs)
        return false;
    const std::uint32_t ctrl = kVfMailbox + 4 * vf;
    sriov_.write(ctrl, kVfClaim);
    if (!(sriov_.read(ctrl) & kVfClaim))
        return false;
    for (std::size_t i = 0; i < words.size() && i < XgbeSriov::kWords; ++i)
        sriov_.write(MemoryWord(vf, unsigned(i)), words[i]);
    sriov_.write(ctrl, kPost);
    return true;
}

void VfAgent::posted(unsigned vf) {
    if (!sriov_.knobs_.vfAgent)
        return;
    sriov_.after(std::uint64_t(sriov_.knobs_.agentNs), [this, vf] { take(vf); });
}

void VfAgent::take(unsigned vf) {
    if (!sriov_.knobs_.vfAgent)
        return;
    XgbeSriov::Box& box = sriov_.boxes_[vf];
    if (!(box.vfBits & kPfMessage))
        return; // the VF was reset meanwhile
    const std::uint32_t ctrl = kVfMailbox + 4 * vf;
    sriov_.write(ctrl, kVfClaim);
    if (!(sriov_.read(ctrl) & kVfClaim)) { // the PF holds the buffer: try again later
        box.vfBits |= kPfMessage;          // the read above took the bit; the message is still there
        sriov_.after(std::uint64_t(sriov_.knobs_.agentNs) + 1000, [this, vf] { take(vf); });
        return;
    }
    Message message{.vf = vf};
    for (unsigned i = 0; i < XgbeSriov::kWords; ++i)
        message.words[i] = sriov_.read(MemoryWord(vf, i));
    received_.push_back(message);
    sriov_.write(ctrl, silent_ ? 0u : kAck);
}

} // namespace hwasim::xgbe
