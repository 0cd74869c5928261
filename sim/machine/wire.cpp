// The machine's Ethernet wire: ports, plugs, cables, capture, injection and the frame knobs.
#include "hwasim/wire.h"

#include <array>
#include <utility>

namespace hwasim {

namespace {

std::string parseWire(WirePortSettings& s, const Value& v) {
    const char* message =
        "expected \"partner\", \"unplugged\", \"loopback\" or the PCI address of another port";
    if (!v.is(Value::Type::String))
        return message;
    s.line = v.line;
    s.peer.reset();
    if (v.string == "partner")
        s.mode = WireMode::Partner;
    else if (v.string == "unplugged")
        s.mode = WireMode::Unplugged;
    else if (v.string == "loopback")
        s.mode = WireMode::Loopback;
    else if (std::optional<Bdf> peer = Bdf::parse(v.string)) {
        s.mode = WireMode::Cable;
        s.peer = peer;
    } else
        return message;
    return {};
}

constexpr std::int64_t kU32 = 0xFFFFFFFF;

constexpr Setting<WirePortSettings> kWireSettings[] = {
    {.key = "wire",
     .type = SettingType::Custom,
     .parse = parseWire,
     .docType = "string",
     .docDefault = "`\"partner\"`",
     .help =
         "what the port's socket holds: `\"partner\"` (a link partner the PHY and serdes keys describe; "
         "frames sent to it are dropped), `\"unplugged\"` (no link), `\"loopback\"` (a loopback plug: the "
         "port is its own partner and receives what it sends), or the address of another port "
         "(`\"00:1f.7\"`) cabled to this one; that port names this one or leaves its `wire` out"},
    {.key = "wire_drop_next",
     .store = Into<&WirePortSettings::dropNext>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the next N frames the port sends are lost on the wire"},
    {.key = "wire_corrupt_next",
     .store = Into<&WirePortSettings::corruptNext>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the next N frames the port sends arrive with one payload bit flipped (a CRC error)"},
    {.key = "wire_duplicate_next",
     .store = Into<&WirePortSettings::duplicateNext>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the next N frames the port sends arrive twice"},
    {.key = "wire_delay_us",
     .store = Into<&WirePortSettings::delayNs>,
     .def = 0,
     .min = 0,
     .scale = 1000,
     .help = "virtual time each frame the port sends takes to arrive"},
};

std::array<std::uint32_t, 256> crcTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

} // namespace

std::span<const Setting<WirePortSettings>> WireSettingRows() {
    return kWireSettings;
}

std::uint32_t EthernetCrc32(std::span<const std::uint8_t> bytes) {
    static const std::array<std::uint32_t, 256> table = crcTable();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::vector<std::uint8_t> WithFcs(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame(payload.begin(), payload.end());
    const std::uint32_t fcs = EthernetCrc32(payload);
    for (int i = 0; i < 4; ++i)
        frame.push_back(std::uint8_t(fcs >> (8 * i)));
    return frame;
}

bool FcsGood(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4)
        return false;
    const std::size_t n = frame.size() - 4;
    const std::uint32_t fcs = EthernetCrc32(frame.first(n));
    for (int i = 0; i < 4; ++i)
        if (frame[n + std::size_t(i)] != std::uint8_t(fcs >> (8 * i)))
            return false;
    return true;
}

EthernetWire::End* EthernetWire::find(Bdf bdf) {
    auto it = ends_.find(bdf);
    return it == ends_.end() ? nullptr : &it->second;
}

const EthernetWire::End* EthernetWire::find(Bdf bdf) const {
    auto it = ends_.find(bdf);
    return it == ends_.end() ? nullptr : &it->second;
}

void EthernetWire::attach(Bdf bdf, EthernetPort* port, const WirePortSettings& settings) {
    End& e = ends_[bdf];
    e.port = port;
    e.settings = settings;
    // A port that names this one as its cable's other end has this one's cable too.
    for (auto& [other, end] : ends_)
        if (other != bdf && end.settings.mode == WireMode::Cable && end.settings.peer == bdf &&
            e.settings.mode == WireMode::Partner) {
            e.settings.mode = WireMode::Cable;
            e.settings.peer = other;
        }
    if (e.settings.mode == WireMode::Cable && e.settings.peer) {
        if (End* p = find(*e.settings.peer); p && p->settings.mode == WireMode::Partner) {
            p->settings.mode = WireMode::Cable;
            p->settings.peer = bdf;
        }
    }
    changed(bdf);
}

void EthernetWire::detach(Bdf bdf) {
    End* e = find(bdf);
    if (!e)
        return;
    // The other end is not told: ports go when their machine does.
    e->port = nullptr;
}

std::string EthernetWire::check(int* line) const {
    for (const auto& [bdf, e] : ends_) {
        if (e.settings.mode != WireMode::Cable || !e.settings.peer)
            continue;
        *line = e.settings.line;
        const Bdf peer = *e.settings.peer;
        if (peer == bdf)
            return "bad value for 'pci.wire': a port cannot be cabled to itself (a loopback plug is "
                   "\"loopback\")";
        const End* p = find(peer);
        if (!p || !p->port)
            return "bad value for 'pci.wire': no network port at " + peer.toString();
        if (p->settings.mode != WireMode::Cable || p->settings.peer != bdf)
            return "bad value for 'pci.wire': " + peer.toString() + " is not free for a cable to " +
                   bdf.toString();
    }
    return {};
}

void EthernetWire::connect(Bdf bdf, WireMode mode, std::optional<Bdf> peer) {
    End& e = ends_[bdf];
    std::optional<Bdf> oldPeer = e.settings.mode == WireMode::Cable ? e.settings.peer : std::nullopt;
    if (oldPeer) {
        if (End* o = find(*oldPeer); o && o->settings.mode == WireMode::Cable && o->settings.peer == bdf) {
            o->settings.mode = WireMode::Unplugged;
            o->settings.peer.reset();
        }
    }
    e.settings.mode = mode;
    e.settings.peer = mode == WireMode::Cable ? peer : std::nullopt;
    if (mode == WireMode::Cable && peer) {
        End& p = ends_[*peer];
        if (p.settings.mode == WireMode::Cable && p.settings.peer && *p.settings.peer != bdf) {
            if (End* q = find(*p.settings.peer)) {
                q->settings.mode = WireMode::Unplugged;
                q->settings.peer.reset();
                changed(*p.settings.peer);
            }
        }
        p.settings.mode = WireMode::Cable;
        p.settings.peer = bdf;
    }
    changed(bdf);
    if (oldPeer && oldPeer != peer)
        changed(*oldPeer);
}

void EthernetWire::changed(Bdf bdf) {
    End* e = find(bdf);
    if (!e)
        return;
    if (e->port)
        e->port->wireChanged();
    if (e->settings.mode == WireMode::Cable && e->settings.peer && *e->settings.peer != bdf)
        if (End* p = find(*e->settings.peer); p && p->port)
            p->port->wireChanged();
}

void EthernetWire::restarted(Bdf bdf) {
    const End* e = find(bdf);
    if (!e || e->settings.mode != WireMode::Cable || !e->settings.peer || *e->settings.peer == bdf)
        return;
    if (End* p = find(*e->settings.peer); p && p->port)
        p->port->wireChanged();
}

WireMode EthernetWire::mode(Bdf bdf) const {
    const End* e = find(bdf);
    return e ? e->settings.mode : WireMode::Partner;
}

std::optional<std::uint32_t> EthernetWire::partnerAbilities(Bdf bdf) const {
    const End* e = find(bdf);
    if (!e || e->settings.mode == WireMode::Partner)
        return std::nullopt;
    switch (e->settings.mode) {
    case WireMode::Loopback:
        return e->port ? e->port->abilities() : 0;
    case WireMode::Cable: {
        const End* p = e->settings.peer ? find(*e->settings.peer) : nullptr;
        return p && p->port ? p->port->abilities() : 0;
    }
    default:
        return 0;
    }
}

void EthernetWire::send(Bdf from, std::vector<std::uint8_t> frame) {
    End* e = find(from);
    if (!e)
        return;
    ++counts_.sent;
    e->captured.push_back(Captured{frame, clock_.nowNs()});
    if (e->captured.size() > kCaptureLimit)
        e->captured.pop_front();
    WirePortSettings& s = e->settings;
    std::optional<Bdf> to;
    if (s.mode == WireMode::Loopback)
        to = from;
    else if (s.mode == WireMode::Cable)
        to = s.peer;
    if (!to) {
        ++counts_.lost;
        return;
    }
    if (s.dropNext) {
        --s.dropNext;
        ++counts_.dropped;
        return;
    }
    if (s.corruptNext && frame.size() > 4) {
        --s.corruptNext;
        ++counts_.corrupted;
        frame[(frame.size() - 4) / 2] ^= 0x10; // a payload bit: the check sequence no longer matches
    }
    unsigned copies = 1;
    if (s.duplicateNext) {
        --s.duplicateNext;
        ++counts_.duplicated;
        copies = 2;
    }
    for (unsigned i = 0; i < copies; ++i) {
        if (s.delayNs == 0) {
            deliver(*to, i + 1 < copies ? frame : std::move(frame));
        } else {
            const Bdf dest = *to;
            clock_.schedule(clock_.nowNs() + s.delayNs,
                            [this, dest, f = frame]() mutable { deliver(dest, std::move(f)); });
        }
    }
}

void EthernetWire::deliver(Bdf to, std::vector<std::uint8_t> frame) {
    End* e = find(to);
    if (!e || !e->port) {
        ++counts_.lost;
        return;
    }
    ++counts_.delivered;
    e->port->frameArrived(frame);
}

void EthernetWire::inject(Bdf to, std::span<const std::uint8_t> frame, bool addFcs) {
    if (addFcs)
        deliver(to, WithFcs(frame));
    else
        deliver(to, std::vector<std::uint8_t>(frame.begin(), frame.end()));
}

WirePortSettings* EthernetWire::settings(Bdf bdf) {
    End* e = find(bdf);
    return e ? &e->settings : nullptr;
}

const std::deque<EthernetWire::Captured>& EthernetWire::captured(Bdf bdf) const {
    static const std::deque<Captured> kNone;
    const End* e = find(bdf);
    return e ? e->captured : kNone;
}

void EthernetWire::clearCaptured(Bdf bdf) {
    if (End* e = find(bdf))
        e->captured.clear();
}

} // namespace hwasim
