// The "quillo" transmit engine and where its frames go (quillo_data.h).
#include <algorithm>
#include <cstring>

#include "common/bcm_phy.h"
#include "common/tx_offload.h"
#include "quillo/quillo.h"
#include "quillo/quillo_data.h"

namespace hwasim::quillo::data {

namespace landesc = common::landesc;

namespace {

constexpr std::size_t kMinFrame = 60; // without the check sequence

std::uint64_t Le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v); // the machine and the descriptors are both little-endian
    return v;
}

void InsertTag(std::vector<std::uint8_t>& frame, std::uint16_t tag) {
    if (frame.size() < 12)
        return;
    const std::uint8_t field[4] = {std::uint8_t(kVlanEtherType >> 8), std::uint8_t(kVlanEtherType),
                                   std::uint8_t(tag >> 8), std::uint8_t(tag)};
    frame.insert(frame.begin() + 12, std::begin(field), std::end(field));
}

std::uint64_t Bits(std::uint64_t v, unsigned shift, unsigned width) {
    return (v >> shift) & ((std::uint64_t(1) << width) - 1);
}

// What the data descriptor's commands and the context descriptor ask of a frame (none: nothing to do).
std::optional<common::TxOffloadPlan> PlanOf(std::uint64_t data, std::uint64_t context,
                                            std::uint64_t contextLow) {
    const unsigned ipCommand = unsigned(Bits(data, txd::kIpChecksumShift, 2));
    const unsigned l4Command = unsigned(Bits(data, txd::kL4ChecksumShift, 2));
    const bool segment = (context & txd::kContextSegment) != 0;
    if (ipCommand == 0 && l4Command == 0 && !segment)
        return std::nullopt;
    // A tunnel context puts the outer IP header and the tunnel header between the MAC header and the
    // header the commands name.
    std::size_t extra = 0;
    if ((contextLow & 3) != 0)
        extra = Bits(contextLow, 2, 7) * 4 + Bits(contextLow, 12, 7) * 2;
    const std::size_t mac = Bits(data, txd::kMacLengthShift, 7) * 2 + extra;
    const std::size_t ip = Bits(data, txd::kIpLengthShift, 7) * 4;
    const std::size_t l4 = Bits(data, txd::kL4LengthShift, 4) * 4;
    if (ip == 0)
        return std::nullopt;
    common::TxOffloadPlan p;
    p.ipv4 = ipCommand >= 2;
    p.insertIp = ipCommand == 3;
    p.insertL4 = l4Command != 0;
    p.l4 = l4Command == 1 ? common::TxL4::Tcp : l4Command == 2 ? common::TxL4::Sctp : common::TxL4::Udp;
    p.ipStart = mac;
    p.ipChecksum = mac + 10;
    p.ipEnd = mac + ip - 1;
    p.l4Start = mac + ip;
    p.l4Checksum = p.l4Start + (p.l4 == common::TxL4::Tcp ? 16 : p.l4 == common::TxL4::Udp ? 6 : 8);
    p.headers = p.l4Start + l4;
    p.segment = segment;
    p.mss = std::uint32_t(Bits(context, txd::kSegmentSizeShift, 14));
    return p;
}

} // namespace

bool DataPath::loadRing(lan::Direction d, std::uint32_t q) {
    Ring& r = (d == lan::Direction::Tx ? txRings_ : rxRings_)[q];
    lan::LanEngine& lan = model_.lan();
    if (!lan.queueEnabled(d, q)) {
        r.loaded = false;
        return false;
    }
    // The context is read again at each doorbell: a queue the host programmed anew while it ran takes its
    // new ring from the context's head.
    Ring n;
    n.loaded = true;
    if (d == lan::Direction::Tx) {
        const std::optional<lan::TxContext> c = lan.txContext(q);
        if (!c) {
            r.loaded = false;
            return false;
        }
        n.base = c->ring, n.length = c->length, n.head = c->head;
        n.headWriteBack = c->headWriteBack, n.headWriteBackAddress = c->headWriteBackAddress;
    } else {
        const std::optional<lan::RxContext> c = lan.rxContext(q);
        if (!c) {
            r.loaded = false;
            return false;
        }
        n.base = c->ring, n.length = c->length, n.head = c->head;
        n.descriptors32 = c->descriptors32, n.bufferBytes = c->dataBufferBytes, n.maxFrame = c->maxFrame;
    }
    const bool same =
        r.loaded && r.base == n.base && r.length == n.length && r.headWriteBack == n.headWriteBack &&
        r.headWriteBackAddress == n.headWriteBackAddress && r.descriptors32 == n.descriptors32 &&
        r.bufferBytes == n.bufferBytes && r.maxFrame == n.maxFrame;
    if (!same) {
        r = n;
        if (r.length != 0)
            r.head %= r.length;
        if (d == lan::Direction::Tx)
            txFrames_[q] = {};
    }
    return r.length != 0;
}

void DataPath::queueChanged(lan::Direction d, std::uint32_t q, bool up) {
    Ring& r = (d == lan::Direction::Tx ? txRings_ : rxRings_)[q];
    r.loaded = false;
    if (d == lan::Direction::Tx)
        txFrames_[q] = {};
    // A transmit queue coming up works off what its tail already names.
    if (up && d == lan::Direction::Tx)
        transmit(q);
}

void DataPath::tailWritten(lan::Direction d, std::uint32_t q) {
    if (d == lan::Direction::Tx)
        transmit(q);
    else
        loadRing(d, q);
}

void DataPath::transmit(std::uint32_t q) {
    if (busy_ || ctx_ == nullptr || q >= txRings_.size() || !loadRing(lan::Direction::Tx, q))
        return;
    busy_ = true;
    Ring& r = txRings_[q];
    TxFrame& f = txFrames_[q];
    const std::uint32_t tail = regs().peek(lan::reg::kTxTail + 4 * q);
    if (tail >= r.length) {
        ctx_->log("quillo data: transmit queue %u tail %u is outside its ring of %u", q, tail, r.length);
        ++counts_.txStopped;
        busy_ = false;
        return;
    }
    while (r.head != tail) {
        const std::uint64_t at = r.base + std::uint64_t(landesc::kTxBytes) * r.head;
        std::uint8_t d[landesc::kTxBytes];
        if (!readTxDescriptor(at, (tail > r.head ? tail : r.length) - r.head, d)) {
            ++counts_.txStopped;
            break;
        }
        const std::uint64_t q0 = Le64(d), q1 = Le64(d + 8);
        const std::uint64_t type = q1 & landesc::kTxTypeMask;
        if (type == landesc::kTxTypeContext) {
            f.context = q1;
            f.contextLow = q0;
        } else if (type == landesc::kTxTypeData) {
            if (!f.started) {
                f.started = true;
                f.first = q1;
                if (f.bytes.capacity() == 0)
                    f.bytes.swap(spare_);
                f.gathered = 0;
            }
            const std::size_t length = landesc::TxDataLength(q1);
            if (f.bytes.size() < f.gathered + length)
                f.bytes.resize(f.gathered + length);
            if (length != 0 && ctx_->dmaRead(q0, f.bytes.data() + f.gathered, length))
                f.gathered += length;
            if (q1 & landesc::kTxEndOfPacket)
                finishFrame(q, f);
            if (q1 & landesc::kTxReportStatus) {
                const std::uint64_t done = landesc::TxDoneWord(q1);
                txAhead_.written(at + 8, sizeof done);
                ctx_->dmaWrite(at + 8, &done, sizeof done);
            }
        } else {
            // A descriptor already done (or of a type the engine does not know) is not sent again.
            ctx_->log("quillo data: transmit queue %u descriptor %u has type 0x%X; skipped", q, r.head,
                      unsigned(type));
        }
        r.head = r.head + 1 == r.length ? 0 : r.head + 1;
    }
    txAhead_.forget();
    regs().poke(lan::reg::kTxHead + 4 * q, r.head);
    if (r.headWriteBack) {
        const std::uint32_t head = r.head;
        ctx_->dmaWrite(r.headWriteBackAddress, &head, sizeof head);
    }
    busy_ = false;
}

bool DataPath::readTxDescriptor(std::uint64_t at, std::uint32_t run, std::uint8_t* d) {
    return txAhead_.read(*ctx_, at, run, d);
}

void DataPath::finishFrame(std::uint32_t q, TxFrame& f) {
    (void)q;
    std::vector<std::uint8_t> bytes = std::move(f.bytes);
    bytes.resize(f.gathered);
    f.bytes.clear();
    f.gathered = 0;
    const std::uint64_t first = f.first;
    const std::uint64_t context = f.context, contextLow = f.contextLow;
    f.started = false;
    f.context = f.contextLow = 0; // a context descriptor serves the one frame that follows it
    if (first & txd::kInsertTag)
        InsertTag(bytes, std::uint16_t(first >> txd::kTagShift));
    const bool fcs = (first & txd::kInsertFcs) != 0;
    if (const std::optional<common::TxOffloadPlan> plan = PlanOf(first, context, contextLow)) {
        for (std::vector<std::uint8_t>& piece : common::ApplyTxOffloads(std::move(bytes), *plan))
            sendFromVsi(piece, fcs);
    } else {
        sendFromVsi(bytes, fcs);
        spare_ = std::move(bytes); // its size stays: the next frame's pieces overwrite it
    }
}

void DataPath::sendFromVsi(std::vector<std::uint8_t>& frame, bool insertFcs) {
    ++counts_.txFrames;
    const FrameVsi vsi = frameVsi();
    const std::uint16_t seid = vsi.seid;
    VsiState* v = vsi.state;
    // Without the engine's check sequence the frame's last four bytes are taken as one.
    bool fcsGood = true;
    if (!insertFcs) {
        fcsGood = frame.size() >= 4 && FcsGood(frame);
        frame.resize(frame.size() >= 4 ? frame.size() - 4 : 0);
    }
    if (v != nullptr) {
        const std::uint8_t* p = v->properties.data();
        const bool tagged = frame.size() >= 14 && (frame[12] << 8 | frame[13]) == kVlanEtherType;
        if ((p[vsi::kVlanFlagsByte] & vsi::kInsertPortVlan) && !tagged)
            InsertTag(frame, std::uint16_t(p[vsi::kPortVlanByte] | p[vsi::kPortVlanByte + 1] << 8));
    }
    if (frame.size() < kMinFrame)
        frame.resize(kMinFrame, 0);
    ++framesSent_;
    if (knobs_.txBadFcsEvery != 0 && framesSent_ % knobs_.txBadFcsEvery == 0)
        fcsGood = false;
    if (v != nullptr)
        countVsi(true, vsi.number, frame);
    stamp(true, frame);
    // The VEB above a VSI that allows it gives the VSI back what its own filters take; a unicast frame it
    // takes goes no further.
    if (v != nullptr) {
        const std::uint16_t flags = std::uint16_t(v->properties[vsi::kSwitchFlagsByte] |
                                                  v->properties[vsi::kSwitchFlagsByte + 1] << 8);
        const auto& elements = model_.switchElements();
        const auto self = std::find_if(elements.begin(), elements.end(),
                                       [seid](const SwitchElement& e) { return e.seid == seid; });
        const bool underVeb = self != elements.end() &&
                              std::any_of(elements.begin(), elements.end(), [&](const SwitchElement& e) {
                                  return e.seid == self->uplink && e.type == sw::kElementVeb;
                              });
        if (underVeb && (flags & vsi::kAllowLoopback) && fcsGood && accepts(v, frame)) {
            ++counts_.switched;
            deliver(vsi, frame, true, false);
            if ((frame[0] & 1) == 0)
                return;
        }
    }
    sendAtPort(frame, fcsGood, vsi);
}

PortLoop DataPath::portLoop() {
    const RegisterFile& r = regs();
    const std::uint32_t base = 4 * model_.port_;
    if ((r.peek(quillo::reg::kMacLoopback + base) & quillo::reg::kMacLoopbackOn) ||
        (r.peek(quillo::reg::kMacLoopback40 + base) & quillo::reg::kMacLoopback40On))
        return PortLoop::Mac;
    switch (model_.link_.loopback[0]) {
    case 1:
        return PortLoop::Mac;
    case 3:
    case 4:
        return PortLoop::Phy;
    case 8:
        return PortLoop::External;
    default:
        break;
    }
    // The Yonn PHY turns frames round at its PMA or its PCS.
    if (const common::YonnPhy* yonn = model_.yonnPhy();
        yonn != nullptr && (yonn->pmaLoopback() || yonn->pcsLoopback()))
        return PortLoop::Phy;
    // An external PHY loops in itself (its loopback control) or at its line side (external loopback).
    if ((model_.knobs_.phyPorts >> model_.port_) & 1) {
        const std::uint32_t phy = model_.knobs_.phyAddresses[model_.port_ % 4];
        const auto& regs45 = model_.phyRegs_;
        const auto value = [&](std::uint32_t device, std::uint32_t reg) -> std::uint16_t {
            const auto it = regs45.find(QuilloModel::PhyKey(phy, device, reg));
            return it != regs45.end() ? it->second : 0;
        };
        if (value(4, 0xC444) & 0x0800)
            return PortLoop::Phy;
        // Its PCS loopback (clause-45 PCS control bit 14), in the PHY's own registers when it has them;
        // the PCS control register is always there once the PHY is reset.
        common::BcmPhy* bcm = model_.externalPhyAt(phy) != nullptr ? model_.bcmPhy() : nullptr;
        if ((bcm != nullptr ? bcm->storage(3, 0) : value(3, 0)) & 0x4000)
            return PortLoop::Phy;
        if (value(1, 0xE400) & 0x8000)
            return PortLoop::External;
    }
    return PortLoop::None;
}

void DataPath::sendAtPort(std::vector<std::uint8_t>& frame, bool fcsGood, const FrameVsi& vsi) {
    const PortLoop loop = portLoop();
    // Past the MAC a frame goes through the external PHY's FIFO, looped back in the PHY or not.
    if (loop != PortLoop::Mac)
        model_.externalPhyTransmitted(frame.size());
    if (loop != PortLoop::None) {
        countPort(true, frame);
        ++counts_.looped;
        receiveAtPort(frame, fcsGood, &vsi);
        return;
    }
    if (!model_.link_.up) {
        count(reg::kPortTxLinkDown, model_.port_, false);
        ++counts_.linkDown;
        return;
    }
    countPort(true, frame);
    ++counts_.onWire;
    if (wire_ == nullptr || ctx_ == nullptr)
        return;
    std::vector<std::uint8_t> out(frame.begin(), frame.end());
    AppendFcs(out);
    if (!fcsGood)
        out.back() ^= 0x01;
    wire_->send(ctx_->bdf(), std::move(out));
    // The wire may have handed the frame to a device that writes memory.
    txAhead_.forget();
}

} // namespace hwasim::quillo::data
