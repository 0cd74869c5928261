/*
 * Joins two register views of one message memory. The words live in the PF's register file, while
 * claims and the VF's pending bits live in a Box per VF, so the PF row hooks and vfRead/vfWrite
 * work on the same state. A VF's post sets a bit in 0x0C80 and wakes the scripted PF, which after
 * its delay claims the memory, copies the request, acknowledges it and posts a reply through
 * ordinary PF register accesses. Delayed work goes through after(), which may run it before
 * returning, so callers finish their state changes first.
 */
#include "gbe/gbe_mailbox.h"

namespace hwasim::gbe {

namespace {

// One bit per VF, 0xFF for 8 VFs. MBVFICR uses it twice, at bit 0 and at bit 16, which makes its
// read-only mask 0xFF00FF00.
constexpr std::uint32_t kVfBits = (1u << GbeMailbox::kVfs) - 1;
// Only latched events clear on a read. The claims and reset-busy show live state, so a read must
// leave them alone.
constexpr std::uint32_t kVfReadToClear = reg::kMbxPfMessage | reg::kMbxPfAck | reg::kMbxResetDone;
constexpr std::uint32_t kIndirectWritable =
    reg::kVfIndirectOn | reg::kVfIndirectVf.mask() | reg::kVfIndirectOffset.mask();

// The scale turns microseconds into the nanoseconds the knobs hold: the default of 20 becomes
// 20000. A delay of 0 is allowed and makes after() run the work at once.
constexpr Setting<MailboxKnobs> kMailboxSettings[] = {
    {.key = "mbx_responder",
     .type = SettingType::Boolean,
     .store = Into<&MailboxKnobs::responder>,
     .def = false,
     .help = "a scripted PF driver answers the VFs' mailbox requests (reset with the VF's address, set "
             "address, multicast list, VLAN, frame size, promiscuous mode)"},
    {.key = "mbx_responder_us",
     .store = Into<&MailboxKnobs::responderNs>,
     .def = 20,
     .min = 0,
     .scale = 1000,
     .help = "time from a VF's post to the scripted PF's acknowledgement and answer"},
    {.key = "mbx_vf_reset_us",
     .store = Into<&MailboxKnobs::vfResetNs>,
     .def = 10,
     .min = 0,
     .scale = 1000,
     .help = "a VF reset shows reset in progress (VF mailbox bit 6) this long, then reset done (bit 7)"},
};

} // namespace

std::span<const Setting<MailboxKnobs>> MailboxSettingRows() {
    return kMailboxSettings;
}

// ---- the PF side ---------------------------------------------------------------------------------------

std::span<const Register<GbeMailbox>> GbeMailbox::registerRows() {
    using M = GbeMailbox;
    static constexpr Register<M> kRows[] = {
        {.name = "VMBMEM", .offset = reg::kMbxMemory, .onWrite = &M::memoryWritten, .count = kVfs * kWords},
        {.name = "PFMAILBOX",
         .offset = reg::kMbxPfCtrl,
         .onRead = &M::pfCtrlRead,
         .onWrite = &M::pfCtrlWritten,
         .count = kVfs},
        {.name = "MBVFICR",
         .offset = reg::kMbxVfMessages,
         .readOnly = ~(kVfBits | kVfBits << reg::kMbxAckShift),
         .writeOneToClear = ~0u},
        {.name = "VFLRE", .offset = reg::kMbxVfResets, .readOnly = ~kVfBits, .writeOneToClear = ~0u},
        {.name = "VFRE", .offset = reg::kVfRxEnable, .readOnly = ~kVfBits},
        {.name = "VFTE", .offset = reg::kVfTxEnable, .readOnly = ~kVfBits},
        {.name = "VFINDADDR", .offset = reg::kVfIndirectAddr, .readOnly = ~kIndirectWritable},
        {.name = "VFINDDATA",
         .offset = reg::kVfIndirectData,
         .onRead = &M::indirectRead,
         .onWrite = &M::indirectWritten},
    };
    return kRows;
}

// Message memory is not touched here, and the count of refused writes, the scripted addresses and
// the recorded requests also survive.
void GbeMailbox::reset() {
    for (Box& box : boxes_) {
        // Must come before the Box is overwritten: that drops the event id, and the old callback
        // could then no longer be cancelled.
        cancelReset(box);
        box = Box{};
        box.vfBits = reg::kMbxResetDone;
    }
    responder_.reset();
}

std::uint32_t GbeMailbox::word(unsigned vf, unsigned i) const {
    if (vf >= kVfs || i >= kWords)
        return 0;
    return regs_.peek(reg::kMbxMemory + vf * reg::kMbxMemoryStride + 4 * i);
}

// The row's index runs over all 128 words, so dividing by 16 gives the VF: index 35 is word 3 of
// VF 2. Putting the old value back is what drops the write.
void GbeMailbox::memoryWritten(RegisterAccess& a, std::uint32_t old) {
    if (boxes_[a.index / kWords].vfClaim) {
        a.value = old;
        ++refusedWrites_;
    }
}

std::uint32_t GbeMailbox::pfCtrlRead(RegisterAccess& a) {
    const Box& box = boxes_[a.index];
    return (box.vfClaim ? reg::kMbxVfClaim : 0) | (box.pfClaim ? reg::kMbxPfClaim : 0);
}

void GbeMailbox::pfCtrlWritten(RegisterAccess& a, std::uint32_t) {
    Box& box = boxes_[a.index];
    const std::uint32_t w = a.written;
    a.value = 0; // commands; what reads back is the claim state
    // Each write decides the claim afresh, so a post or acknowledgement written without bit 3 also
    // releases the memory.
    box.pfClaim = (w & reg::kMbxPfClaim) && !box.vfClaim;
    if (w & reg::kMbxPost)
        box.vfBits |= reg::kMbxPfMessage;
    if (w & reg::kMbxAck)
        box.vfBits |= reg::kMbxPfAck;
}

std::uint32_t GbeMailbox::indirectRead(RegisterAccess&) {
    const std::uint32_t address = regs_.peek(reg::kVfIndirectAddr);
    if (!(address & reg::kVfIndirectOn))
        return 0;
    // The field holds a dword index, hence the shift: 0x80020C40 selects VF 2 and offset 0x0C40.
    // Without an installed path this ends in vfRead, so reading the VF's control through the
    // window clears its latched bits too.
    return vfRegister(reg::kVfIndirectVf.get(address), reg::kVfIndirectOffset.get(address) << 2, false, 0);
}

void GbeMailbox::indirectWritten(RegisterAccess& a, std::uint32_t) {
    a.value = 0;
    const std::uint32_t address = regs_.peek(reg::kVfIndirectAddr);
    if (address & reg::kVfIndirectOn)
        (void)vfRegister(reg::kVfIndirectVf.get(address), reg::kVfIndirectOffset.get(address) << 2, true,
                         a.written);
}

// The VF field is 8 bits wide, so numbers past the last VF can arrive and are stopped here. An
// installed path receives every offset, the mailbox's included.
std::uint32_t GbeMailbox::vfRegister(unsigned vf, std::uint32_t offset, bool write, std::uint32_t value) {
    if (vf >= kVfs)
        return 0;
    if (vfPath_)
        return vfPath_(vf, offset, write, value);
    if (!IsVfRegister(offset))
        return 0;
    if (write) {
        vfWrite(vf, offset, value);
        return 0;
    }
    return vfRead(vf, offset);
}

// ---- the VF side -----------------------------------------------------------------------------------------

bool GbeMailbox::IsVfRegister(std::uint32_t offset) {
    return offset == reg::kMbxVfCtrl || (offset >= reg::kMbxMemory && offset < reg::kMbxMemory + 4 * kWords);
}

std::uint32_t GbeMailbox::vfRead(unsigned vf, std::uint32_t offset) {
    if (vf >= kVfs)
        return 0;
    offset &= ~3u;
    Box& box = boxes_[vf];
    if (offset == reg::kMbxVfCtrl) {
        // The value is built before the latched bits are cleared, so each event is seen by one
        // read: 0x90 (reset done, PF message) reads as 0x10 less bit 7 the next time only if the
        // PF has posted again, otherwise as 0.
        const std::uint32_t v = (box.vfClaim ? reg::kMbxVfClaim : 0) | (box.pfClaim ? reg::kMbxPfClaim : 0) |
                                box.vfBits | (box.resetBusy ? reg::kMbxResetBusy : 0);
        box.vfBits &= ~kVfReadToClear;
        return v;
    }
    if (offset >= reg::kMbxMemory && offset < reg::kMbxMemory + 4 * kWords)
        return regs_.peek(offset + vf * reg::kMbxMemoryStride);
    return 0;
}

void GbeMailbox::vfWrite(unsigned vf, std::uint32_t offset, std::uint32_t value, std::uint32_t mask) {
    if (vf >= kVfs)
        return;
    offset &= ~3u;
    Box& box = boxes_[vf];
    if (offset == reg::kMbxVfCtrl) {
        // Bits outside the mask count as 0, so a partial write that misses the low byte gives up
        // the VF's claim.
        const std::uint32_t w = value & mask;
        box.vfClaim = (w & reg::kMbxVfClaim) && !box.pfClaim;
        if (w & reg::kMbxPost) {
            // The bit must be set before the responder is told: with no delay, serve() runs inside
            // posted() and returns if it finds the bit clear.
            setPfBit(reg::kMbxVfMessages, 1u << vf);
            responder_.posted(vf);
        }
        if (w & reg::kMbxAck)
            setPfBit(reg::kMbxVfMessages, 1u << (reg::kMbxAckShift + vf));
        return;
    }
    if (offset >= reg::kMbxMemory && offset < reg::kMbxMemory + 4 * kWords) {
        if (box.pfClaim) {
            ++refusedWrites_;
            return;
        }
        // Writes the storage directly, because the PF row's hook would drop the word while the VF
        // holds the memory. Bytes outside the mask keep their value.
        std::uint32_t& stored = regs_.stored(offset + vf * reg::kMbxMemoryStride);
        stored = (stored & ~mask) | (value & mask);
    }
}

// A second reset during the first cancels its timer, so reset done appears a full delay after the
// latest one. The message words stay as they are.
void GbeMailbox::vfReset(unsigned vf) {
    if (vf >= kVfs)
        return;
    Box& box = boxes_[vf];
    cancelReset(box);
    box.pfClaim = box.vfClaim = false;
    box.vfBits = 0;
    // Withdraws a post not yet served; a serve() already scheduled then finds no bit and does
    // nothing.
    regs_.stored(reg::kMbxVfMessages) &= ~(1u << vf | 1u << (reg::kMbxAckShift + vf));
    setPfBit(reg::kMbxVfResets, 1u << vf);
    responder_.vfReset(vf);
    // Set before after(), which may run the callback at once and clear it again.
    box.resetBusy = true;
    after(
        knobs_.vfResetNs,
        [this, vf] {
            Box& b = boxes_[vf];
            // The event has fired, so its id is forgotten and a later cancelReset() does not use
            // it.
            b.resetEvent.reset();
            b.resetBusy = false;
            b.vfBits |= reg::kMbxResetDone;
        },
        &box.resetEvent);
}

void GbeMailbox::cancelReset(Box& box) {
    if (box.resetEvent && ctx_)
        ctx_->cancel(*box.resetEvent);
    box.resetEvent.reset();
}

// When `fn` runs at once, `id` is left untouched. The responder passes no id and so cannot cancel
// its events; serve() checks the state again instead.
void GbeMailbox::after(std::uint64_t ns, std::function<void()> fn, std::optional<VirtualClock::EventId>* id) {
    if (!ctx_ || ns == 0) {
        fn();
        return;
    }
    const VirtualClock::EventId event = ctx_->schedule(now() + ns, std::move(fn));
    if (id)
        *id = event;
}

// ---- the VF's rows ----------------------------------------------------------------------------------------

std::span<const Register<GbeMailboxVfPort>> GbeMailboxVfPort::registerRows() {
    using P = GbeMailboxVfPort;
    static constexpr Register<P> kRows[] = {
        {.name = "VFMBMEM",
         .offset = reg::kMbxMemory,
         .onRead = &P::rowRead,
         .onWrite = &P::rowWritten,
         .count = GbeMailbox::kWords},
        {.name = "VFMAILBOX", .offset = reg::kMbxVfCtrl, .onRead = &P::rowRead, .onWrite = &P::rowWritten},
    };
    return kRows;
}

std::uint32_t GbeMailboxVfPort::rowRead(RegisterAccess& a) {
    return mailbox_ ? mailbox_->vfRead(vf_, a.offset) : 0;
}

void GbeMailboxVfPort::rowWritten(RegisterAccess& a, std::uint32_t) {
    if (mailbox_)
        mailbox_->vfWrite(vf_, a.offset, a.written, a.mask);
    // The mailbox holds the real state and reads go through rowRead, so nothing is kept in the
    // VF's own file.
    a.value = 0;
}

// ---- the scripted PF driver ------------------------------------------------------------------------------

void GbePfResponder::setMac(unsigned vf, const MacAddress& mac) {
    if (vf < macs_.size())
        macs_[vf] = mac;
}

MacAddress GbePfResponder::mac(unsigned vf) const {
    if (vf < macs_.size() && macs_[vf])
        return *macs_[vf];
    return MacAddress{0x02, 0, 0, 0, 0, std::uint8_t(vf + 1)};
}

void GbePfResponder::refuse(std::uint32_t id, bool refused) {
    if (refused)
        refused_.insert(id);
    else
        refused_.erase(id);
}

// Only clear-to-send is lost. An address set earlier stays and is given out in the next reset
// reply.
void GbePfResponder::reset() {
    cts_.fill(false);
}

void GbePfResponder::vfReset(unsigned vf) {
    cts_[vf] = false;
}

// The knob and the silent flag are checked here and again in serve(), since either may change
// during the delay.
void GbePfResponder::posted(unsigned vf) {
    if (!mailbox_.knobs_.responder || silent_)
        return;
    mailbox_.after(mailbox_.knobs_.responderNs, [this, vf] { serve(vf); });
}

// Words past the sixteenth are dropped, and a shorter message leaves the older words behind it in
// memory.
bool GbePfResponder::post(unsigned vf, std::span<const std::uint32_t> words) {
    if (vf >= GbeMailbox::kVfs)
        return false;
    const std::uint32_t ctrl = reg::kMbxPfCtrl + 4 * vf;
    mailbox_.pfWrite(ctrl, reg::kMbxPfClaim);
    if (!(mailbox_.pfRead(ctrl) & reg::kMbxPfClaim))
        return false;
    for (std::size_t i = 0; i < words.size() && i < GbeMailbox::kWords; ++i)
        mailbox_.pfWrite(reg::kMbxMemory + vf * reg::kMbxMemoryStride + 4 * std::uint32_t(i), words[i]);
    // Without the claim bit, this one write both posts the message and frees the memory for the
    // VF.
    mailbox_.pfWrite(ctrl, reg::kMbxPost);
    return true;
}

void GbePfResponder::serve(unsigned vf) {
    if (!mailbox_.knobs_.responder || silent_)
        return;
    if (!(mailbox_.pfRead(reg::kMbxVfMessages) & 1u << vf))
        return; // taken by someone else, or the VF was reset
    const std::uint32_t ctrl = reg::kMbxPfCtrl + 4 * vf;
    mailbox_.pfWrite(ctrl, reg::kMbxPfClaim);
    if (!(mailbox_.pfRead(ctrl) & reg::kMbxPfClaim)) { // the VF holds the memory: try again later
        mailbox_.after(mailbox_.knobs_.responderNs, [this, vf] { serve(vf); });
        return;
    }
    Request request{.vf = vf};
    for (unsigned i = 0; i < GbeMailbox::kWords; ++i)
        request.words[i] = mailbox_.pfRead(reg::kMbxMemory + vf * reg::kMbxMemoryStride + 4 * i);
    const std::uint32_t w0 = request.words[0];
    const std::uint32_t id = w0 & vfmsg::kIdMask;
    // Asked only once the memory is claimed, so a request that had to wait for the VF passes the
    // refusals once.
    const common::Verdict verdict =
        refusals_ != nullptr ? refusals_->pass(common::Transaction::Mailbox, id) : common::Verdict::Go;
    if (common::Unanswered(verdict)) {
        mailbox_.pfWrite(ctrl, 0); // the memory given back, the message left unacknowledged
        return;
    }
    const bool refusedNow = verdict != common::Verdict::Go;
    requests_.push_back(request);
    // Clears this VF's bit alone; posts of other VFs stay pending. The request is already copied,
    // so the next write can acknowledge it and release the memory, which post() claims again for
    // the reply.
    mailbox_.pfWrite(reg::kMbxVfMessages, 1u << vf);
    mailbox_.pfWrite(ctrl, reg::kMbxAck);

    std::vector<std::uint32_t> reply;
    if (id == vfmsg::kReset && !refusedNow) {
        carriedOut_.push_back(request);
        cts_[vf] = true;
        const MacAddress m = mac(vf);
        // The address is packed low byte first: 02:00:00:00:00:01 gives the words 0x00000002 and
        // 0x00000100.
        reply = {resetReply_.value_or(vfmsg::kAck | vfmsg::kReset),
                 std::uint32_t(m[0]) | std::uint32_t(m[1]) << 8 | std::uint32_t(m[2]) << 16 |
                     std::uint32_t(m[3]) << 24,
                 std::uint32_t(m[4]) | std::uint32_t(m[5]) << 8};
    } else if (!cts_[vf] || (id == vfmsg::kReset && refusedNow)) {
        // A set-VLAN before the first reset gets 0x40000004. A refused reset gets 0x40000001 and
        // leaves clear-to-send as it was.
        reply = {(w0 & ~(vfmsg::kAck | vfmsg::kClearToSend)) | vfmsg::kNack};
    } else {
        const bool known = id >= vfmsg::kSetMac && id <= vfmsg::kSetPromiscuous;
        const bool accepted = known && !refused_.count(id) && !refusedNow;
        reply.assign(request.words.begin(), request.words.end());
        // An accepted set-address yields 0xA0000002, an unknown id 9 yields 0x60000009. ACK and
        // NACK bits in the request are masked out so that the reply carries exactly one of them.
        reply[0] = (w0 & ~(vfmsg::kAck | vfmsg::kNack)) | vfmsg::kClearToSend |
                   (accepted ? vfmsg::kAck : vfmsg::kNack);
        // Taking effect and being acknowledged are separate: with LandThenFail a known request is
        // carried out although its reply is a NACK.
        if ((accepted || verdict == common::Verdict::LandThenFail) && known)
            carriedOut_.push_back(request);
        if ((accepted || verdict == common::Verdict::LandThenFail) && known && id == vfmsg::kSetMac) {
            const std::uint32_t w1 = request.words[1], w2 = request.words[2];
            // Unpacks in the same byte order as the reset reply: 0x44332202 and 0x6655 become
            // 02:22:33:44:55:66.
            macs_[vf] = MacAddress{std::uint8_t(w1),       std::uint8_t(w1 >> 8), std::uint8_t(w1 >> 16),
                                   std::uint8_t(w1 >> 24), std::uint8_t(w2),      std::uint8_t(w2 >> 8)};
        }
    }
    (void)post(vf, reply);
}

} // namespace hwasim::gbe
