// The LAN data path of the 100-gigabit model: transmit queues run from their head to the doorbell over the
// ring their 0x0C30 context names, receive queues come up after their enable request and take frames into
// the ring their context registers describe, the switch decides by its rules which frames the PF's VSI gets,
// MAC loopback brings what the port sends back to its receive side, completion queues take the completions
// of transmit queues that ask for them, and the port and VSI statistics count the frames.
//
// Where a looped frame goes (the model's choice): a frame that transmit queue q sent comes back into
// receive queue q while that queue runs, else into queue 0; a rule forwarding to a queue names it instead.
#include <algorithm>
#include <cstring>

#include "lorvo/lorvo.h"

namespace hwasim::lorvo {

namespace landesc = common::landesc;

// What the switch looks at in a frame.
struct FrameView {
    std::array<std::uint8_t, kRuleHeaderBytes>
        header{}; // destination MAC, ethertype and VLAN id placed as in a rule
    bool tagged = false;
    std::uint16_t vlan = 0;
    bool multicast = false, broadcast = false;
};

namespace {

constexpr std::uint16_t kVlanTpid = 0x8100;
constexpr std::uint16_t kQinqTpid = 0x88A8;
// A transmit queue gathering a frame without an end of packet gives it up past this.
constexpr std::size_t kMaxGather = 16384;
constexpr std::array<std::uint32_t, kStatSizeBuckets> kSizeBucketTops{64, 127, 255, 511, 1023, 1522, 9522};

// The lowest bit and width of a packed context field, read from a byte image.
std::uint64_t Bits(std::span<const std::uint8_t> image, ContextField f) {
    return ContextValue(image, f);
}

std::uint16_t Be16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint16_t(b[at] << 8 | b[at + 1]);
}

// The outer tags the receive side strips (with `rx_vlan_strip`).
bool IsStrippedTag(std::uint16_t tpid) {
    return tpid == kVlanTpid || tpid == kQinqTpid;
}


FrameView ViewOf(std::span<const std::uint8_t> frame) {
    FrameView v;
    if (frame.size() < 14)
        return v;
    std::copy_n(frame.begin(), 6, v.header.begin() + kHeaderMacAt);
    v.broadcast = std::all_of(frame.begin(), frame.begin() + 6, [](std::uint8_t b) { return b == 0xFF; });
    v.multicast = !v.broadcast && (frame[0] & 1u) != 0;
    std::size_t type = 12;
    const std::uint16_t tpid = Be16(frame, 12);
    if ((tpid == kVlanTpid || tpid == kQinqTpid) && frame.size() >= 18) {
        v.tagged = true;
        v.vlan = Be16(frame, 14) & kVlanIdMask;
        v.header[kHeaderVlanAt] = std::uint8_t(v.vlan >> 8);
        v.header[kHeaderVlanAt + 1] = std::uint8_t(v.vlan);
        type = 16;
    }
    v.header[kHeaderEthertypeAt] = frame[type];
    v.header[kHeaderEthertypeAt + 1] = frame[type + 1];
    return v;
}

// The frame's class as its view tells it: 0 unicast, 1 multicast, 2 broadcast. Counted three times a frame:
// the destination alone, without the rest of the view.
unsigned ClassOf(std::span<const std::uint8_t> frame) {
    if (frame.size() < 14)
        return 0;
    if (std::all_of(frame.begin(), frame.begin() + 6, [](std::uint8_t b) { return b == 0xFF; }))
        return 2;
    return (frame[0] & 1u) != 0 ? 1 : 0;
}

// The header a promiscuous rule of the frame's class matches: 02:00:.. unicast, 03:00:.. multicast,
// FF:FF:.. broadcast (and the VLAN id for the promiscuous VLAN recipe).
std::array<std::uint8_t, kRuleHeaderBytes> ClassHeader(const FrameView& v) {
    std::array<std::uint8_t, kRuleHeaderBytes> h{};
    if (v.broadcast)
        std::fill_n(h.begin(), 6, std::uint8_t{0xFF});
    else
        h[0] = v.multicast ? 0x03 : 0x02;
    h[kHeaderVlanAt] = v.header[kHeaderVlanAt];
    h[kHeaderVlanAt + 1] = v.header[kHeaderVlanAt + 1];
    return h;
}

} // namespace

std::span<const Register<LorvoModel>> LorvoModel::dataPathRows() {
    using M = LorvoModel;
    static constexpr Register<M> kSingle[] = {
        {.name = "TX_HEAD", .offset = kTxHead, .count = kLanQueues},
        {.name = "TX_DOORBELL", .offset = kTxDoorbell, .onWrite = &M::txDoorbellWritten, .count = kLanQueues},
        {.name = "RX_QUEUE_CONTROL",
         .offset = kRxQueueControl,
         .readOnly = kRxQueueEnabled,
         .onRead = &M::rxControlRead,
         .onWrite = &M::rxControlWritten,
         .count = kLanQueues},
        {.name = "RX_TAIL", .offset = kRxTail, .count = kLanQueues},
        {.name = "RX_QUEUE_SETUP", .offset = kRxQueueSetup, .count = kLanQueues},
        {.name = "TX_ENABLED", .offset = kTxEnabled, .readOnly = ~0u, .onRead = &M::txEnabledRead},
        {.name = "CQ_ADDRESS_LOW",
         .offset = kCqAddressLow,
         .onWrite = &M::cqRingWritten,
         .count = kCompletionQueues},
        {.name = "CQ_ADDRESS_HIGH",
         .offset = kCqAddressHigh,
         .onWrite = &M::cqRingWritten,
         .count = kCompletionQueues},
        {.name = "CQ_LENGTH", .offset = kCqLength, .onWrite = &M::cqRingWritten, .count = kCompletionQueues},
        {.name = "CQ_GENERATION", .offset = kCqGeneration, .readOnly = ~0u, .count = kCompletionQueues},
        {.name = "CQ_ASSOCIATION", .offset = kCqAssociation, .count = kCompletionQueues},
        {.name = "STATS_PORT", .offset = kStatsPortBlock, .readOnly = ~0u, .count = kStatsPortBlockBytes / 4},
        {.name = "STATS_VSI_RX_DISCARDS", .offset = kStatVsiRxDiscards, .readOnly = ~0u, .count = kVsiCount},
        {.name = "STATS_VSI_TX_BYTES", .offset = kStatVsiTxBytes, .readOnly = ~0u, .count = 2 * kVsiCount},
        {.name = "STATS_VSI_TX_DISCARDS", .offset = kStatVsiTxDiscards, .readOnly = ~0u, .count = kVsiCount},
    };
    constexpr std::size_t kSingles = std::size(kSingle);
    static constexpr auto kRows = [] {
        std::array<Register<M>, kSingles + kRxContextDwords + kCqCacheWords + 4 + 3> rows{};
        std::size_t n = 0;
        for (const Register<M>& r : kSingle)
            rows[n++] = r;
        for (std::uint32_t i = 0; i < kRxContextDwords; ++i)
            rows[n++] = {.name = "RX_CONTEXT",
                         .offset = kRxContext + kRxContextStride * i,
                         .onWrite = &M::rxContextWritten,
                         .count = kRxContextQueues};
        for (std::uint32_t b = 0; b < kCqCacheWords; ++b)
            rows[n++] = {.name = "CQ_CACHE",
                         .offset = kCqCache + kCqStride * b,
                         .readOnly = ~0u,
                         .count = kCompletionQueues};
        for (std::uint32_t i = 0; i < 4; ++i)
            rows[n++] = {.name = "STATS_VSI_RX",
                         .offset = kStatVsiRx + kStatVsiStride * i,
                         .readOnly = ~0u,
                         .count = 2 * kVsiCount};
        for (std::uint32_t i = 0; i < 3; ++i)
            rows[n++] = {.name = "STATS_VSI_TX",
                         .offset = kStatVsiTx + kStatVsiStride * i,
                         .readOnly = ~0u,
                         .count = 2 * kVsiCount};
        return rows;
    }();
    return kRows;
}

void LorvoModel::resetDataPath() {
    for (unsigned q = 0; q < kLanQueues; ++q) {
        RxQueueState& rx = rxQueues_[q];
        if (rx.pending && ctx_)
            ctx_->cancel(rx.event);
        rx = RxQueueState{};
        txPartial_[q].used = 0;
        regs_.poke(kRxQueueControl + 4 * q, 0);
        regs_.poke(kTxHead + 4 * q, 0);
    }
    std::fill(cqNext_.begin(), cqNext_.end(), 0u);
    std::fill(cqWritten_.begin(), cqWritten_.end(), 0u);
}

// ---- statistics -------------------------------------------------------------------------------------------

void LorvoModel::bumpStat(std::uint32_t offset, std::uint64_t by, bool pair) {
    std::uint32_t& low = regs_.stored(offset);
    if (!pair) {
        low += std::uint32_t(by);
        return;
    }
    const std::uint64_t v = (std::uint64_t(regs_.peek(offset + 4)) << 32 | low) + by;
    low = std::uint32_t(v);
    regs_.stored(offset + 4) = std::uint32_t(v >> 32);
}

std::uint64_t LorvoModel::statCounter(std::uint32_t offset, bool pair) const {
    return pair ? std::uint64_t(regs_.peek(offset + 4)) << 32 | regs_.peek(offset) : regs_.peek(offset);
}

void LorvoModel::setStatCounter(std::uint32_t offset, std::uint64_t value, bool pair) {
    regs_.poke(offset, std::uint32_t(value));
    if (pair)
        regs_.poke(offset + 4, std::uint32_t(value >> 32));
}

// The port counts a frame with its check sequence (bytes, its class, its size), the VSI without it.
void LorvoModel::countFrame(bool tx, unsigned port, int vsi, std::span<const std::uint8_t> frame) {
    const unsigned cls = ClassOf(frame);
    const std::size_t wire = frame.size() + kFcsBytes;
    const std::uint32_t p = 8 * port;
    if (port != ~0u) {
        bumpStat((tx ? kStatTxBytes : kStatRxBytes) + p, wire, true);
        bumpStat((tx ? kStatTxUnicast : kStatRxUnicast) + p + kStatGroupStride * cls, 1, true);
        for (unsigned b = 0; b < kStatSizeBuckets; ++b)
            if (wire <= kSizeBucketTops[b]) {
                bumpStat((tx ? kStatTxSizes : kStatRxSizes) + p + kStatGroupStride * b, 1, true);
                break;
            }
    }
    if (vsi < 0)
        return;
    const std::uint32_t at = 8 * std::uint32_t(vsi);
    if (tx) {
        bumpStat(kStatVsiTxBytes + at, frame.size(), true);
        bumpStat(kStatVsiTx + at + kStatVsiStride * cls, 1, true);
    } else {
        bumpStat(kStatVsiRx + at, frame.size(), true);
        bumpStat(kStatVsiRx + at + kStatVsiStride * (cls + 1), 1, true);
    }
}

// ---- transmit ---------------------------------------------------------------------------------------------

std::uint32_t LorvoModel::txEnabledRead(RegisterAccess&) {
    return txQueues_.empty() ? 0u : 1u;
}

void LorvoModel::txDoorbellWritten(RegisterAccess& a, std::uint32_t) {
    runTxQueue(a.index, a.value);
}

// Takes the descriptors from the queue's head up to the doorbell: each is written back done (type 0xF), a
// data descriptor's bytes gather into a frame that its end of packet sends, a context descriptor carries
// none; a descriptor that reports status puts a completion into the queue's completion queue when its
// context names one.
void LorvoModel::runTxQueue(unsigned q, std::uint32_t tail) {
    const auto it = txQueues_.find(std::uint16_t(q));
    if (it == txQueues_.end()) {
        if (tail != 0) // a set-up clears the doorbell before it adds the queue
            ctx_->log("lorvo: doorbell of transmit queue %u, which the firmware does not run", q);
        return;
    }
    const TxQueue& txq = it->second;
    if (txq.field(kTxqPf) != pf()) {
        // The queue would read and write memory as another function: the hardware does not run it.
        ctx_->log("lorvo: transmit queue %u: its context names PF %u, not this PF %u", q,
                  unsigned(txq.field(kTxqPf)), unsigned(pf()));
        return;
    }
    const std::uint64_t ring = txq.field(kTxqBase) * kContextUnit;
    const auto length = std::uint32_t(txq.field(kTxqLength));
    const std::uint32_t headReg = kTxHead + 4 * q;
    std::uint32_t head = regs_.peek(headReg);
    if (length == 0 || tail >= length || head >= length) {
        ctx_->log("lorvo: transmit queue %u: head %u or doorbell %u beyond its %u descriptors", q, head, tail,
                  length);
        return;
    }
    const bool completions = txq.field(kTxqCompletionMode) != 0;
    const auto cq = unsigned(txq.field(kTxqCompletionQueue));
    const auto queueId = unsigned(txq.field(kTxqQueue));
    // Read out of the context once a doorbell: it cannot change while the queue's descriptors are taken.
    const auto vsi = unsigned(txq.field(kTxqVsi));
    const unsigned port = unsigned(txq.field(kTxqPort)) % knobs_.ports;
    while (head != tail) {
        // The descriptors up to the ring's end or the doorbell, read and written back in one piece each.
        const std::uint32_t end = tail > head ? tail : length;
        const std::size_t n = end - head;
        txDescs_.resize(n * kTxDescBytes);
        const std::uint64_t at = ring + std::uint64_t(head) * kTxDescBytes;
        if (!ctx_->dmaRead(at, txDescs_.data(), txDescs_.size()))
            return; // bus mastering is off: the queue waits for the next doorbell
        for (std::size_t i = 0; i < n; ++i) {
            const std::span<std::uint8_t> d(txDescs_.data() + i * kTxDescBytes, kTxDescBytes);
            const std::uint64_t qw1 = Le64(d, 8);
            const std::uint64_t type = qw1 & kTxDescType;
            if (type == kTxDescData) {
                TxGather& frame = txPartial_[q];
                const std::size_t size = landesc::TxDataLength(qw1);
                const std::size_t was = frame.used;
                if (was + size > kMaxGather) {
                    ++counts_.txDropped;
                    frame.used = 0;
                } else {
                    if (frame.bytes.size() < was + size)
                        frame.bytes.resize(was + size);
                    std::uint8_t* into = frame.bytes.data() + was;
                    if (size != 0 && !ctx_->dmaRead(Le64(d, 0), into, size))
                        std::fill_n(into, size, std::uint8_t{0}); // data the queue could not read: zeros
                    frame.used = was + size;
                    if ((qw1 & kTxDescEop) != 0) {
                        sendFrame(q, vsi, port, frame);
                        frame.used = 0;
                    }
                }
            }
            if ((qw1 & kTxDescReportStatus) != 0 && completions)
                postCompletion(cq, queueId, head + std::uint32_t(i),
                               type == kTxDescContext ? kCompletionContext : kCompletionData);
            PutLe(d, 8, landesc::TxDoneWord(qw1), 8);
        }
        (void)ctx_->dmaWrite(at, txDescs_.data(), txDescs_.size());
        head = end % length;
        regs_.poke(headReg, head);
    }
}

LorvoModel::SwitchFlow LorvoModel::FlowOf(const FrameView& v, std::uint16_t source, std::uint32_t vsi) {
    static_assert(kRuleHeaderBytes == 16);
    SwitchFlow flow;
    std::memcpy(flow.words.data(), v.header.data(), kRuleHeaderBytes);
    flow.words[2] = std::uint64_t(vsi) << 32 | std::uint64_t(source) << 1 | (v.tagged ? 1u : 0u);
    return flow;
}

// Whether VSI `vsi` may send the frame: a tagged frame of a VLAN that has VLAN rules only from a VSI they
// name, and not when the Tx rule the frame meets first drops it.
bool LorvoModel::txAllowed(unsigned vsi, std::span<const std::uint8_t> frame) {
    const FrameView v = ViewOf(frame);
    const auto source = std::uint16_t(vsi);
    SwitchVerdict& last = verdicts_[0];
    const SwitchFlow flow = FlowOf(v, source, 0);
    if (last.known && last.flow == flow)
        return last.pass;
    last = {true, flow, txVerdict(vsi, v), -1};
    return last.pass;
}

bool LorvoModel::txVerdict(unsigned vsi, const FrameView& v) const {
    if (v.tagged && rulesPerRecipe_[kRecipeVlan + kRecipes] + rulesPerRecipe_[kRecipeVlan] != 0) {
        bool known = false, member = false;
        for (const auto& [id, rule] : rules_)
            if (rule.recipe == kRecipeVlan && rule.vlan() == v.vlan) {
                known = true;
                member = member || ruleReaches(rule, vsi, nullptr);
            }
        if (known && !member)
            return false;
    }
    const auto source = std::uint16_t(vsi);
    for (std::uint16_t recipe : {kRecipeMacVlan, kRecipeEthertypeMac, kRecipeMac, kRecipeEthertype,
                                 kRecipePromiscVlan, kRecipePromisc, kRecipeDefaultVsi}) {
        if ((recipe == kRecipeMacVlan || recipe == kRecipePromiscVlan) && !v.tagged)
            continue;
        const bool promisc = recipe == kRecipePromisc || recipe == kRecipePromiscVlan;
        if (const SwitchRule* r = findRule(recipe, true, source, promisc ? ClassHeader(v) : v.header))
            return !ruleDrops(*r);
    }
    return true;
}

void LorvoModel::sendFrame(unsigned q, unsigned vsi, unsigned port, TxGather& gathered) {
    ++counts_.txFrames;
    const std::span<const std::uint8_t> sent(gathered.bytes.data(), gathered.used);
    if (sent.size() > maxFrame_ || sent.size() < 14 || !txAllowed(vsi, sent)) {
        ++counts_.txDropped;
        if (vsi < kVsiCount)
            bumpStat(kStatVsiTxDiscards + 4 * vsi, 1, false);
        return;
    }
    if (gathered.used < kMinFrameBytes) {
        // Padded with zeros to the least frame.
        if (gathered.bytes.size() < kMinFrameBytes)
            gathered.bytes.resize(kMinFrameBytes);
        std::fill(gathered.bytes.begin() + std::ptrdiff_t(gathered.used),
                  gathered.bytes.begin() + std::ptrdiff_t(kMinFrameBytes), std::uint8_t{0});
        gathered.used = kMinFrameBytes;
    }
    const std::span<const std::uint8_t> frame(gathered.bytes.data(), gathered.used);
    const bool out = macLoopback_ || linkUp(port);
    countFrame(true, out ? port : ~0u, vsi < kVsiCount ? int(vsi) : -1, frame);
    if (!out) {
        ++counts_.txDropped; // no link: the MAC drops it
        return;
    }
    if (macLoopback_) {
        if (!loopbackLoses())
            portReceive(port, q, frame);
        return;
    }
    ++counts_.wireFrames;
    if (captureWire_)
        wire_.emplace_back(frame.begin(), frame.end());
}

// ---- the switch's receive side ---------------------------------------------------------------------------

void LorvoModel::receiveFrame(std::span<const std::uint8_t> frame) {
    portReceive(pf() % knobs_.ports, 0, frame);
}

void LorvoModel::portReceive(unsigned port, unsigned fromQueue, std::span<const std::uint8_t> frame) {
    ++counts_.rxFrames;
    countFrame(false, port, -1, frame);
    const unsigned vsi = pfVsi();
    const int q = rxQueueFor(port, vsi, fromQueue, frame);
    if (q < 0)
        return;
    countFrame(false, ~0u, int(vsi), frame);
    if (!writeRxFrame(unsigned(q), frame))
        bumpStat(kStatVsiRxDiscards + 4 * vsi, 1, false);
}

// The receive queue of the PF's VSI a frame arriving at the port goes to, or -1 (counted) when the switch
// does not give it to the VSI or its queue does not run. The first exact rule that matches (MAC and VLAN,
// ethertype and MAC, MAC, ethertype) decides, else the port's default receive VSI; a promiscuous rule of the
// frame's class gives the VSI a copy either way; a VLAN that has VLAN rules reaches only the VSIs they name.
int LorvoModel::rxQueueFor(unsigned port, unsigned vsi, unsigned fromQueue,
                           std::span<const std::uint8_t> frame) {
    if (frame.size() < 14) {
        ++counts_.switchDrops;
        return -1;
    }
    const FrameView v = ViewOf(frame);
    SwitchVerdict& last = verdicts_[1];
    const SwitchFlow flow = FlowOf(v, std::uint16_t(port), vsi);
    if (!last.known || last.flow != flow) {
        int queue = -1;
        const bool pass = rxVerdict(port, vsi, v, &queue);
        last = {true, flow, pass, queue};
    }
    if (!last.pass) {
        ++counts_.switchDrops;
        return -1;
    }
    const int queue = last.queue;
    auto drop = [&] {
        ++counts_.switchDrops;
        return -1;
    };
    unsigned q = fromQueue;
    if (queue >= 0) {
        // A queue action names the device's queue: the PF's run from its first one on.
        const std::uint32_t first = pf() * knobs_.queues;
        if (std::uint32_t(queue) < first || std::uint32_t(queue) - first >= knobs_.queues)
            return drop();
        q = std::uint32_t(queue) - first;
    } else if (q >= kLanQueues || !rxQueues_[q].enabled) {
        q = 0;
    }
    if (!rxQueues_[q].enabled) {
        ++counts_.noQueue;
        bumpStat(kStatVsiRxDiscards + 4 * vsi, 1, false);
        return -1;
    }
    return int(q);
}

// Whether the switch gives a frame arriving at the port to `vsi` (a queue action's queue in `queue`).
bool LorvoModel::rxVerdict(unsigned port, unsigned vsi, const FrameView& v, int* queue) const {
    const auto source = std::uint16_t(port);
    bool reached = false, decided = false;
    if (v.tagged && rulesPerRecipe_[kRecipeVlan + kRecipes] + rulesPerRecipe_[kRecipeVlan] != 0) {
        bool known = false, member = false;
        for (const auto& [id, rule] : rules_)
            if (rule.recipe == kRecipeVlan && rule.vlan() == v.vlan) {
                known = true;
                member = member || ruleReaches(rule, vsi, nullptr);
            }
        if (known && !member)
            return false;
    }
    for (std::uint16_t recipe : {kRecipeMacVlan, kRecipeEthertypeMac, kRecipeMac, kRecipeEthertype}) {
        if (recipe == kRecipeMacVlan && !v.tagged)
            continue;
        if (const SwitchRule* r = findRule(recipe, false, source, v.header)) {
            if (ruleDrops(*r))
                return false;
            reached = ruleReaches(*r, vsi, queue);
            decided = true;
            break;
        }
    }
    if (!decided)
        for (std::uint16_t recipe : {kRecipeDefaultVsi, kRecipePortDefaultVsi})
            if (const SwitchRule* r = findRule(recipe, false, source, {}); r && ruleReaches(*r, vsi, queue))
                reached = true;
    for (std::uint16_t recipe : {kRecipePromiscVlan, kRecipePromisc}) {
        if (recipe == kRecipePromiscVlan && !v.tagged)
            continue;
        if (const SwitchRule* r = findRule(recipe, false, source, ClassHeader(v));
            r && ruleReaches(*r, vsi, nullptr))
            reached = true;
    }
    return reached;
}

// ---- receive queues
// -------------------------------------------------------------------------------------------

std::uint32_t LorvoModel::rxControlRead(RegisterAccess& a) {
    return (a.value & ~kRxQueueEnabled) | (rxQueues_[a.index].enabled ? kRxQueueEnabled : 0u);
}

// A change of the enable request: the queue follows it `rx_queue_enable_us` later (taking its context when
// it comes up), a queue the PF was not given never, a stuck one neither.
void LorvoModel::rxControlWritten(RegisterAccess& a, std::uint32_t) {
    const unsigned q = a.index;
    RxQueueState& rx = rxQueues_[q];
    const bool want = (a.value & kRxQueueRequest) != 0;
    if (want == rx.requested)
        return;
    rx.requested = want;
    if (rx.pending) {
        ctx_->cancel(rx.event);
        rx.pending = false;
    }
    if (knobs_.rxQueueStuck || q >= knobs_.queues || rx.enabled == want)
        return;
    auto follow = [this, q] {
        RxQueueState& r = rxQueues_[q];
        r.pending = false;
        r.enabled = r.requested;
        if (r.enabled)
            loadRxContext(q);
    };
    if (knobs_.rxQueueEnableNs == 0) {
        follow();
        return;
    }
    rx.pending = true;
    rx.event = ctx_->schedule(ctx_->nowNs() + knobs_.rxQueueEnableNs, follow);
}

// A running queue takes a rewritten context at once (its head from it).
void LorvoModel::rxContextWritten(RegisterAccess& a, std::uint32_t) {
    if (a.index < kLanQueues && rxQueues_[a.index].enabled)
        loadRxContext(a.index);
}

void LorvoModel::loadRxContext(unsigned q) {
    std::array<std::uint8_t, kRxContextDwords * 4> image{};
    for (unsigned i = 0; i < kRxContextDwords; ++i)
        PutLe(image, 4 * i, regs_.peek(kRxContext + kRxContextStride * i + 4 * q), 4);
    RxQueueState& rx = rxQueues_[q];
    rx.ring = Bits(image, kRxqBase) * kContextUnit;
    rx.length = std::uint32_t(Bits(image, kRxqLength));
    rx.bufferBytes = std::uint32_t(Bits(image, kRxqBuffer) * kContextUnit);
    rx.maxFrame = std::uint32_t(Bits(image, kRxqMaxFrame));
    rx.desc32 = Bits(image, kRxqDesc32) != 0;
    rx.head = rx.length != 0 ? std::uint32_t(Bits(image, kRxqHead)) % rx.length : 0;
}

// Writes a frame into the queue's descriptors from its head on (as many as its buffers need; the hardware
// owns those from the head up to the one before the tail) and writes each back: done, the last with end of
// packet, its length, the tags taken out of the frame and the error bits the knobs give.
bool LorvoModel::writeRxFrame(unsigned q, std::span<const std::uint8_t> frame) {
    RxQueueState& rx = rxQueues_[q];
    // Tags the write-back carries instead of the frame: the first, and a second behind it on 32-byte
    // descriptors.
    std::optional<landesc::LeadingTags> tags;
    common::FrameBuffer::Use use(rxFrame_);
    if (knobs_.rxVlanStrip)
        tags = landesc::LeadingTagsOf(frame, IsStrippedTag, rx.desc32);
    if (tags) {
        std::vector<std::uint8_t>& stripped = use.bytes();
        stripped.assign(frame.begin(), frame.begin() + 12);
        stripped.insert(stripped.end(), frame.begin() + 12 + std::ptrdiff_t(tags->bytes), frame.end());
        frame = stripped;
    }
    if (frame.size() > rx.maxFrame) {
        ++counts_.tooLong;
        return false;
    }
    landesc::DescriptorRing ring{.base = rx.ring,
                                 .length = rx.length,
                                 .head = rx.head,
                                 .bufferBytes = rx.bufferBytes,
                                 .descriptors32 = rx.desc32};
    const std::size_t needed = landesc::RxDescriptorsFor(ring, regs_.peek(kRxTail + 4 * q), frame.size());
    if (needed == 0) {
        ++counts_.noDescriptor;
        return false;
    }
    std::uint64_t errors = 0;
    if (knobs_.rxErrorFrames != 0) {
        --knobs_.rxErrorFrames;
        errors = knobs_.rxErrorBits & landesc::kRxErrorMask;
    }
    // The tags and the errors go into the last descriptor's write-back only.
    landesc::RxWriteBack last;
    last.qw1 = errors << landesc::kRxErrorShift;
    if (tags) {
        last.qw0 = std::uint64_t(tags->outer) << landesc::kRxFirstTagShift;
        last.qw1 |= landesc::kRxFirstTag;
        last.secondTag = tags->inner;
    }
    const bool written = landesc::WriteRxFrame(*ctx_, ring, frame, needed, {}, last);
    rx.head = ring.head;
    if (!written)
        return false;
    ++counts_.delivered;
    return true;
}

// ---- completion queues
// ---------------------------------------------------------------------------------------

// A new ring (or none) for the queue: it starts over at its first entry, with generation 1 for the first
// pass, and its cache empty.
void LorvoModel::cqRingWritten(RegisterAccess& a, std::uint32_t) {
    const unsigned id = a.index;
    cqNext_[id] = 0;
    cqWritten_[id] = 0;
    for (unsigned b = 0; b < kCqCacheWords; ++b)
        regs_.poke(kCqCache + kCqStride * b + 4 * id, 0);
    const bool ring = (regs_.peek(kCqAddressLow + 4 * id) | regs_.peek(kCqAddressHigh + 4 * id)) != 0 &&
                      regs_.peek(kCqLength + 4 * id) != 0;
    regs_.poke(kCqGeneration + 4 * id, ring ? 1u : 0u);
}

// A completion into the queue's ring (its first dword; the generation flips as the ring wraps) and into the
// cache word after the last one written. A queue without a ring, or associated with another PF, takes none.
void LorvoModel::postCompletion(unsigned cq, unsigned txQueue, std::uint32_t index, std::uint32_t type) {
    if (cq >= kCompletionQueues)
        return;
    const std::uint64_t ring =
        std::uint64_t(regs_.peek(kCqAddressHigh + 4 * cq)) << 32 | regs_.peek(kCqAddressLow + 4 * cq);
    const std::uint32_t length = regs_.peek(kCqLength + 4 * cq);
    const std::uint32_t association = regs_.peek(kCqAssociation + 4 * cq);
    if (ring == 0 || length == 0 || (association & kCqAssociated) == 0 || (association & 7u) != pf()) {
        ctx_->log("lorvo: completion queue %u has no ring of this PF; completion of queue %u dropped", cq,
                  txQueue);
        return;
    }
    const std::uint32_t generation = regs_.peek(kCqGeneration + 4 * cq) & 1u;
    const std::uint32_t word = kCompletionQueue.of(txQueue) | kCompletionGeneration.of(generation) |
                               kCompletionIndex.of(index) | kCompletionType.of(type);
    std::array<std::uint8_t, kCqEntryBytes> entry{};
    PutLe(entry, 0, word, 4);
    (void)ctx_->dmaWrite(ring + std::uint64_t(cqNext_[cq] % length) * kCqEntryBytes, entry.data(),
                         entry.size());
    regs_.poke(kCqCache + kCqStride * (cqWritten_[cq] % kCqCacheWords) + 4 * cq, word);
    ++cqWritten_[cq];
    if (++cqNext_[cq] >= length) {
        cqNext_[cq] = 0;
        regs_.poke(kCqGeneration + 4 * cq, generation ^ 1u);
    }
    ++counts_.completions;
}

} // namespace hwasim::lorvo
