// The virtual functions of the t102 on: the SR-IOV capability, the VFs' places in the PF's register file
// and the PF/VF mailbox (xgbe_sriov.h). The scripted peers are in xgbe_sriov_agents.cpp.
#include "xgbe/xgbe_sriov.h"

#include "common/sriov_cap.h"

namespace hwasim::xgbe {

namespace {

using namespace sriovreg;

// Mask applied to a box's vfBits only. Reset in progress (bit 6) is left out because it lives in
// resetBusy, so a VF polling for the end of a reset can read it repeatedly without losing it.
constexpr std::uint32_t kVfReadToClear = kPfMessage | kPfAck | kResetDone;
// Bytes between one VF's receive counter and the next VF's: VF 3's packet count sits at 0x101C + 3
// x 64 = 0x10DC.
constexpr std::uint32_t kCounterStride = 64;

// The counters' rows: where VF v's counter sits (base + stride v).
constexpr std::uint32_t kRxPackets = 0x101C;
constexpr std::uint32_t kRxOctetsLow = 0x1020;
constexpr std::uint32_t kRxOctetsHigh = 0xD020;
constexpr std::uint32_t kRxMulticast = 0xD01C;
constexpr std::uint32_t kTxPackets = 0x8300;
constexpr std::uint32_t kTxOctetsLow = 0x8400;
constexpr std::uint32_t kTxOctetsHigh = 0x8404;

// The `_us` keys are given in microseconds and scaled by 1000 into nanosecond fields, so a value
// of 10 becomes 10000. The VF count has no `.def` because its default depends on the chip.
constexpr Setting<SriovKnobs> kSriovSettings[] = {
    {.key = "sriov_total_vfs",
     .store = Into<&SriovKnobs::totalVfs>,
     .min = 0,
     .max = XgbeSriov::kVfs,
     .docDefault = "`64` (t102 to t106_a), `0` (t101 and VFs)",
     .help = "t102 on: the VFs the SR-IOV capability at 0x160 offers (TotalVFs, InitialVFs); 0: no SR-IOV "
             "capability"},
    {.key = "vf_reset_us",
     .store = Into<&SriovKnobs::vfResetNs>,
     .def = 10,
     .min = 0,
     .scale = 1000,
     .help = "a VF reset (VF control bit 26) shows reset in progress (VF mailbox bit 6) this long, then "
             "reset done (bit 7)"},
    {.key = "vf_reset_stuck",
     .type = SettingType::Boolean,
     .store = Into<&SriovKnobs::vfResetStuck>,
     .def = false,
     .help = "a VF reset never ends: the VF mailbox shows reset in progress (bit 6) for good"},
    {.key = "mbx_pf_agent",
     .type = SettingType::Boolean,
     .store = Into<&SriovKnobs::pfAgent>,
     .def = false,
     .help = "a scripted PF driver answers the VFs' mailbox requests (reset with the VF's address and "
             "the multicast filter type, set address, multicast list, VLAN, unicast entry)"},
    {.key = "mbx_vf_agent",
     .type = SettingType::Boolean,
     .store = Into<&SriovKnobs::vfAgent>,
     .def = false,
     .help = "scripted VF drivers take and acknowledge every message the PF posts to a VF"},
    {.key = "mbx_agent_us",
     .store = Into<&SriovKnobs::agentNs>,
     .def = 20,
     .min = 0,
     .scale = 1000,
     .help = "time from a post to the scripted peer's acknowledgement and answer"},
    {.key = "mbx_agent_reset",
     .type = SettingType::Choice,
     .store = Into<&SriovKnobs::resetReply>,
     .def = 0,
     .choices = "accept|refuse|garbage",
     .help = "the scripted PF driver's reset reply: accepted (0x80000001), refused (0x40000001) or neither "
             "(0x00000001)"},
    {.key = "mbx_agent_refuse",
     .store = Into<&SriovKnobs::refusedIds>,
     .def = 0x40,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "bit n set: the scripted PF driver refuses (NACK) requests with message id n (0x40: the "
             "unicast-entry request)"},
    {.key = "mbx_agent_stall",
     .type = SettingType::Boolean,
     .store = Into<&SriovKnobs::stall>,
     .def = false,
     .help = "the scripted PF driver takes no request: a VF's post stays unacknowledged"},
    {.key = "mbx_agent_cts",
     .type = SettingType::Boolean,
     .store = Into<&SriovKnobs::clearToSend>,
     .def = true,
     .help = "the scripted PF driver's replies after a VF's reset carry the clear-to-send bit (29)"},
    {.key = "mbx_agent_mc_type",
     .store = Into<&SriovKnobs::mcFilterType>,
     .def = 0,
     .min = 0,
     .max = 3,
     .help = "the multicast filter type the scripted PF driver's reset reply gives in word 3"},
};

} // namespace

// Both agents are handed a reference to this object while it is still being built, and their
// constructors only keep it. They are declared last in the class, so the boxes and counters exist
// before them.
XgbeSriov::XgbeSriov(RegisterFile& regs) : regs_(regs), pfAgent_(*this), vfAgent_(*this) {}

std::span<const Setting<SriovKnobs>> XgbeSriov::settingRows() {
    return kSriovSettings;
}

std::span<const Register<XgbeSriov>> XgbeSriov::registerRows() {
    using M = XgbeSriov;
    // In the rows with a count, the index of the register reached is the VF number, which the
    // handlers use directly as an index into boxes_ and counters_. The array is static because the
    // caller gets a span onto it.
    static constexpr Register<M> kRows[] = {
        {.name = "VFCTRL", .offset = kVfCtrl, .onWrite = &M::vfCtrlWritten, .count = kVfs},
        {.name = "PFMAILBOX",
         .offset = kPfMailbox,
         .onRead = &M::pfMailboxRead,
         .onWrite = &M::pfMailboxWritten,
         .count = kVfs},
        {.name = "VFMAILBOX",
         .offset = kVfMailbox,
         .onRead = &M::vfMailboxRead,
         .onWrite = &M::vfMailboxWritten,
         .count = kVfs},
        {.name = "MBVFICR", .offset = kMbxCause, .writeOneToClear = ~0u, .count = 4},
        {.name = "VFLREC", .offset = kResetEvents, .writeOneToClear = ~0u, .count = 2},
        {.name = "VFLRE_T102",
         .offset = kResetEventsT102Low,
         .readOnly = ~0u,
         .onRead = &M::resetEventsT102Read},
        {.name = "VFLRE_T102_HIGH",
         .offset = kResetEventsT102High,
         .readOnly = ~0u,
         .onRead = &M::resetEventsT102Read},
        {.name = "VFGPRC",
         .offset = kRxPackets,
         .readOnly = ~0u,
         .onRead = &M::counterRead,
         .count = kVfs,
         .stride = kCounterStride},
        {.name = "VFGORC_LSB",
         .offset = kRxOctetsLow,
         .readOnly = ~0u,
         .onRead = &M::counterRead,
         .count = kVfs,
         .stride = kCounterStride},
        {.name = "VFGORC_MSB",
         .offset = kRxOctetsHigh,
         .readOnly = ~0u,
         .onRead = &M::counterRead,
         .count = kVfs,
         .stride = kCounterStride},
        {.name = "VFMPRC",
         .offset = kRxMulticast,
         .readOnly = ~0u,
         .onRead = &M::counterRead,
         .count = kVfs,
         .stride = kCounterStride},
        {.name = "VFGPTC", .offset = kTxPackets, .readOnly = ~0u, .onRead = &M::counterRead, .count = kVfs},
        {.name = "VFGOTC_LSB",
         .offset = kTxOctetsLow,
         .readOnly = ~0u,
         .onRead = &M::counterRead,
         .count = kVfs,
         .stride = 8},
        {.name = "VFGOTC_MSB",
         .offset = kTxOctetsHigh,
         .readOnly = ~0u,
         .onRead = &M::counterRead,
         .count = kVfs,
         .stride = 8},
    };
    return kRows;
}

void XgbeSriov::describe(FunctionSpec& spec, std::uint16_t vfDeviceId) const {
    // The knobs must hold their final values before this runs; with no VFs the function's
    // description is left untouched.
    if (knobs_.totalVfs == 0)
        return;
    // SR-IOV at 0x160 behind AER and ARI. The VFs have no BARs: their registers are the PF's.
    SriovCapSpec sriov;
    sriov.totalVfs = std::uint16_t(knobs_.totalVfs);
    sriov.initialVfs = std::uint16_t(knobs_.totalVfs);
    sriov.firstVfOffset = kFirstVfOffset;
    sriov.vfStride = kVfStride;
    sriov.vfDeviceId = vfDeviceId;
    sriov.at = kCapabilityOffset;
    common::AddSriovCapabilities(spec, sriov, knobs_.faults);
}

void XgbeSriov::reset(bool tellVfs) {
    for (Box& box : boxes_) {
        // The pending event must go before the box is overwritten, since the box holds its only
        // id. Left running, it would later set reset done on a box that had already started
        // afresh.
        cancelReset(box);
        // The reset count is carried over, so it covers the model's whole life and a PF reset does
        // not add to it.
        const unsigned resets = box.resets;
        box = Box{};
        box.resets = resets;
        if (tellVfs)
            box.vfBits = kResetDone;
    }
    pfAgent_.reset();
}

void XgbeSriov::after(std::uint64_t ns, std::function<void()> fn, std::optional<VirtualClock::EventId>* id) {
    // On this path fn has finished before the call returns and *id is not written. Callers must
    // therefore set up all the state fn changes beforehand.
    if (!ctx_ || ns == 0) {
        fn();
        return;
    }
    const VirtualClock::EventId event = ctx_->schedule(now() + ns, std::move(fn));
    if (id)
        *id = event;
}

// Drops the end of a reset still under way. The id is emptied in either case, so a stale one is
// not cancelled later.
void XgbeSriov::cancelReset(Box& box) {
    if (box.resetEvent && ctx_)
        ctx_->cancel(*box.resetEvent);
    box.resetEvent.reset();
}

void XgbeSriov::raiseCause(unsigned vf, std::uint32_t bit) {
    // VF 37 uses the third register (37 / 16 = 2, at 0x0718) and position 5: a post sets bit 5, an
    // acknowledgement, passed as 1 << 16, sets bit 21. The OR keeps causes that have not been
    // cleared yet.
    regs_.stored(kMbxCause + 4 * (vf / 16)) |= bit << (vf % 16);
}

// ---- VF control and reset --------------------------------------------------------------------------------

void XgbeSriov::vfCtrlWritten(RegisterAccess& a, std::uint32_t) {
    if (a.value & kVfCtrlReset) {
        // Cleared in the value being stored, which makes the bit read back as 0 and lets the next
        // write start another reset.
        a.value &= ~kVfCtrlReset;
        resetVf(a.index);
    }
}

void XgbeSriov::resetVf(unsigned vf) {
    Box& box = boxes_[vf];
    // A second reset during the first restarts the full delay; otherwise the first one's event
    // would end it early.
    cancelReset(box);
    ++box.resets;
    box.pfClaim = false;
    box.vfClaim = false;
    box.vfBits = 0;
    // Set before after() is called: with a delay of 0 the lambda runs inside that call and clears
    // it, and setting it afterwards would leave the VF busy for good.
    box.resetBusy = true;
    // VF 40 sets bit 8 of the second register, 0x0704.
    regs_.stored(kResetEvents + 4 * (vf / 32)) |= 1u << (vf % 32);
    pfAgent_.vfReset(vf);
    // No event is scheduled here, so resetBusy stays set until a PF reset or a later VF reset made
    // with the knob off.
    if (knobs_.vfResetStuck)
        return;
    // The lambda looks the box up again by VF number and empties resetEvent first, as the event it
    // names has just fired.
    after(
        std::uint64_t(knobs_.vfResetNs),
        [this, vf] {
            Box& b = boxes_[vf];
            b.resetEvent.reset();
            b.resetBusy = false;
            b.vfBits |= kResetDone;
        },
        &box.resetEvent);
}

std::uint32_t XgbeSriov::resetEventsT102Read(RegisterAccess& a) {
    if (!t102_)
        return a.value;
    // The t102 places are views of the same events: 0x0600 shows 0x0700 and 0x01C0 shows 0x0704.
    // They are read only, so events are cleared through the 0x0700 pair.
    return regs_.peek(kResetEvents + (a.offset == kResetEventsT102High ? 4u : 0u));
}

// ---- the mailbox controls --------------------------------------------------------------------------------

// A post is a mailbox message, known to the refusals by its type (the low half of the buffer's first
// word): refused or never answered, it is not delivered and the other side is never told.
bool XgbeSriov::deliver(unsigned vf) {
    // The type is taken from the shared buffer at the moment of the post, so the sender must have
    // written word 0 before it sets the post bit.
    const std::uint32_t type = regs_.peek(kMbxMemory + kMbxStride * vf) & 0xFFFFu;
    const common::Verdict verdict = passed(common::Transaction::Mailbox, type);
    // LandThenFail counts as delivered because the message does land. The result is also kept in a
    // member, since a register write returns nothing to whoever posted.
    lastPostDelivered_ = verdict == common::Verdict::Go || verdict == common::Verdict::LandThenFail;
    return lastPostDelivered_;
}

std::uint32_t XgbeSriov::pfMailboxRead(RegisterAccess& a) {
    const Box& box = boxes_[a.index];
    return (box.vfClaim ? kVfClaim : 0) | (box.pfClaim ? kPfClaim : 0);
}

void XgbeSriov::pfMailboxWritten(RegisterAccess& a, std::uint32_t) {
    Box& box = boxes_[a.index];
    const std::uint32_t w = a.written;
    a.value = 0; // commands; what reads back is the claim state
    // Each write decides the claim anew: 0x9 posts and keeps the buffer, 0x1 posts and gives it
    // up. A claim is granted only while the other side has none, so both are never set together. A
    // refused claim shows only when the register is read back.
    box.pfClaim = (w & kPfClaim) && !box.vfClaim;
    if (w & kAck)
        box.vfBits |= kPfAck;
    // deliver() runs only for a post, so writes that just claim or acknowledge leave
    // lastPostDelivered_ alone. An acknowledgement in the same write goes through even when the
    // post is refused.
    if ((w & kPost) && deliver(a.index)) {
        box.vfBits |= kPfMessage;
        vfAgent_.posted(a.index);
    }
}

std::uint32_t XgbeSriov::vfMailboxRead(RegisterAccess& a) {
    Box& box = boxes_[a.index];
    const std::uint32_t value = (box.vfClaim ? kVfClaim : 0) | (box.pfClaim ? kPfClaim : 0) | box.vfBits |
                                (box.resetBusy ? kResetBusy : 0);
    // Cleared after the value is composed, so each event is seen once: with reset done and a
    // message pending while the VF holds the buffer, the first read gives 0x94 and the next 0x04.
    box.vfBits &= ~kVfReadToClear;
    return value;
}

void XgbeSriov::vfMailboxWritten(RegisterAccess& a, std::uint32_t) {
    Box& box = boxes_[a.index];
    const std::uint32_t w = a.written;
    a.value = 0;
    // The claim is settled before the agent hears of the post, so the agent finds the buffer as
    // this write left it.
    box.vfClaim = (w & kVfClaim) && !box.pfClaim;
    // What the VF does reaches the PF as cause bits in a register, where they stay until written
    // with one; what the PF does waits in vfBits until the VF reads it.
    if (w & kAck)
        raiseCause(a.index, 1u << 16);
    if ((w & kPost) && deliver(a.index)) {
        raiseCause(a.index, 1u);
        pfAgent_.posted(a.index);
    }
}

// ---- counters --------------------------------------------------------------------------------------------

std::uint32_t XgbeSriov::counterRead(RegisterAccess& a) {
    const Counters& c = counters_[a.index];
    // This is the row's base offset, the same for all 64 VFs, while a.index picks the VF. The one
    // row without a case, the high half of the transmitted octets, falls to the default.
    switch (a.reg.offset) {
    case kRxPackets:
        return c.rxPackets;
    case kRxOctetsLow:
        return c.rxOctetsLow;
    case kRxOctetsHigh:
        return c.rxOctetsHigh;
    case kRxMulticast:
        return c.rxMulticast;
    case kTxPackets:
        return c.txPackets;
    case kTxOctetsLow:
        return c.txOctetsLow;
    default:
        return c.txOctetsHigh;
    }
}

} // namespace hwasim::xgbe
