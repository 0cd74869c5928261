// The machine's Ethernet wire: ports, plugs, cables, capture, injection and the frame knobs.
#include "hwasim/wire.h"

#include <algorithm>
#include <array>
#include <utility>

#include "hwabase/crc32.h"

namespace hwasim {

namespace {

// Keeps the line so that check() can point at it later, when all ports are known. The peer is
// cleared first, so a peer is present only in the cable case.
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
        // Only the form of the address is judged here. Whether a port exists there and is free is
        // left to check(), since that port may not be attached yet.
        s.mode = WireMode::Cable;
        s.peer = peer;
    } else
        return message;
    return {};
}

constexpr std::int64_t kU32 = 0xFFFFFFFF;

// A MAC address key into `field`; with `unicastOnly`, a group address (bit 0 of the first byte) is refused.
template <std::array<std::uint8_t, 6> WirePortSettings::*field, bool unicastOnly>
std::string parseMacAddress(WirePortSettings& s, const Value& v) {
    const char* message = unicastOnly ? "expected a unicast MAC address such as \"02:00:00:00:00:02\""
                                      : "expected a MAC address such as \"02:00:00:00:00:01\"";
    // Six bytes of two digits and five colons make exactly 17 characters, so the fixed indexes
    // below stay inside the string.
    if (!v.is(Value::Type::String) || v.string.size() != 17)
        return message;
    std::array<std::uint8_t, 6> mac{};
    // Byte i has its digits at 3i and 3i + 1, and the colon before it at 3i - 1: byte 2 is at 6
    // and 7, its colon at 5.
    for (std::size_t i = 0; i < 6; ++i) {
        if (i > 0 && v.string[3 * i - 1] != ':')
            return message;
        unsigned byte = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const char c = v.string[3 * i + k];
            unsigned digit = 0;
            if (c >= '0' && c <= '9')
                digit = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = unsigned(c - 'A' + 10);
            else
                return message;
            byte = byte * 16 + digit;
        }
        mac[i] = std::uint8_t(byte);
    }
    if (unicastOnly && (mac[0] & 1) != 0)
        return message;
    // Stored only once the whole text has passed, so a refused address leaves the field as it was.
    s.*field = mac;
    return {};
}

// One row per key, read both to check the settings and to document them. Where the field is in
// nanoseconds, `scale` converts from the key's unit: 1000 for microseconds, 1000000 for
// milliseconds. Custom rows give their default as documentation text, which has to be kept in step
// with the field's initial value by hand.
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
    // The scripted link partner.
    {.key = "partner_echo",
     .type = SettingType::Boolean,
     .store = Into<&WirePortSettings::partnerEcho>,
     .def = 0,
     .help = "with `wire = \"partner\"`: the partner sends every good frame it receives back to the port, "
             "to the frame's source from its own `partner_address` (frames with a bad check sequence it "
             "drops); it numbers them from 1 for the keys below"},
    {.key = "partner_address",
     .type = SettingType::Custom,
     .parse = parseMacAddress<&WirePortSettings::partnerAddress, true>,
     .docType = "string",
     .docDefault = "`\"02:00:00:00:00:02\"`",
     .help = "the scripted partner's own station address, the source of its echoes and answers (a unicast "
             "address)"},
    {.key = "partner_drop_k",
     .store = Into<&WirePortSettings::partnerDropK>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help =
         "the echoing partner leaves the first k of every `partner_drop_n` frames it receives unanswered"},
    {.key = "partner_drop_n",
     .store = Into<&WirePortSettings::partnerDropN>,
     .def = 1,
     .min = 1,
     .max = kU32,
     .help = "the group size of `partner_drop_k`"},
    {.key = "partner_corrupt_every",
     .store = Into<&WirePortSettings::partnerCorruptEvery>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the echo of every N-th frame comes back with byte 44 inverted (the last byte of a shorter "
             "frame) and a good check sequence; 0: never"},
    {.key = "partner_foreign_every",
     .store = Into<&WirePortSettings::partnerForeignEvery>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "before the echo of every N-th frame the partner sends a frame that is not for the port: the "
             "echo addressed to `partner_foreign_address`, its bytes after the addresses inverted; 0: never"},
    {.key = "partner_foreign_address",
     .type = SettingType::Custom,
     .parse = parseMacAddress<&WirePortSettings::partnerForeignAddress, false>,
     .docType = "string",
     .docDefault = "`\"02:00:00:00:00:01\"`",
     .help = "the destination of the partner's foreign frames (the port takes a unicast one in only when "
             "promiscuous)"},
    // The scripted partner as a responder of the diagnostics.
    {.key = "partner_commands",
     .type = SettingType::Boolean,
     .store = Into<&WirePortSettings::partnerCommands>,
     .def = 0,
     .help =
         "the echoing partner obeys the diagnostics' command frames (\"TEVO COMMAND\" at byte 14) instead "
         "of echoing them: 1 reset (numbering and counts start again, echoing resumes), 3 stop (no more "
         "echoes), 4 clear statistics, 6 get statistics (answered to the sender with a command-6 frame "
         "whose first u64 is the good frames received, the request not counted); other commands are "
         "echoed"},
    // Link flops and a bridge on the far end.
    {.key = "wire_link_flops",
     .store = Into<&WirePortSettings::linkFlops>,
     .def = 0,
     .min = 0,
     .max = kU32,
     .help = "the next N times the port's link comes up it drops again: `wire_link_flop_after_ms` later the "
             "line goes dead (no partner for the port nor for the other end of its cable, frames lost) for "
             "`wire_link_flop_down_ms`, then the link negotiates again"},
    {.key = "wire_link_flop_after_ms",
     .store = Into<&WirePortSettings::linkFlopAfterNs>,
     .def = 1000,
     .min = 0,
     .max = 3600000,
     .scale = 1000000,
     .help = "how long a link that is to flop stays up"},
    {.key = "wire_link_flop_down_ms",
     .store = Into<&WirePortSettings::linkFlopDownNs>,
     .def = 100,
     .min = 0,
     .max = 3600000,
     .scale = 1000000,
     .help = "how long the line stays dead in a link flop"},
    {.key = "partner_bpdu_ms",
     .store = Into<&WirePortSettings::partnerBpduNs>,
     .def = 0,
     .min = 0,
     .max = 3600000,
     .scale = 1000000,
     .help =
         "with `wire = \"partner\"`: the partner is a bridge that sends a spanning-tree configuration BPDU "
         "(to 01:80:C2:00:00:00, from 02:00:00:B2:1D:6E) every N ms while the port's link is up, the "
         "first N ms after the link came up; 0: none"},
};

} // namespace

std::span<const Setting<WirePortSettings>> WireSettingRows() {
    return kWireSettings;
}

std::uint32_t EthernetCrc32(std::span<const std::uint8_t> bytes) {
    return hwabase::Crc32(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> WithFcs(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame;
    // Room for the payload and the four check bytes, so AppendFcs() does not need to reallocate.
    frame.reserve(payload.size() + 4);
    frame.assign(payload.begin(), payload.end());
    AppendFcs(frame);
    return frame;
}

// The sum covers the frame as it is on entry and is appended low byte first: 0x11223344 goes out
// as 44 33 22 11. FcsGood() compares in the same order. A second call would add another four
// bytes.
void AppendFcs(std::vector<std::uint8_t>& frame) {
    const std::uint32_t fcs = EthernetCrc32(frame);
    for (int i = 0; i < 4; ++i)
        frame.push_back(std::uint8_t(fcs >> (8 * i)));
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

// Unlike ends_[bdf], this does not create an end for an unknown address; callers must handle null.
EthernetWire::End* EthernetWire::find(Bdf bdf) {
    auto it = ends_.find(bdf);
    return it == ends_.end() ? nullptr : &it->second;
}

const EthernetWire::End* EthernetWire::find(Bdf bdf) const {
    auto it = ends_.find(bdf);
    return it == ends_.end() ? nullptr : &it->second;
}

// Makes a cable two-sided even if just one port names the other, whichever of the two is attached
// first. Only a port still in Partner mode is drawn in. One that was set to something else keeps
// its setting, and check() reports the mismatch.
void EthernetWire::attach(Bdf bdf, EthernetPort* port, const WirePortSettings& settings) {
    End& e = ends_[bdf];
    e.port = port;
    e.settings = settings;
    // A port that names this one as its cable's other end has this one's cable too.
    for (auto& [other, end] : ends_)
        if (other != bdf && end.settings.mode == WireMode::Cable && end.settings.peer == bdf &&
            e.settings.mode == WireMode::Partner) {
            // From here on the mode is no longer Partner, so the loop's condition fails for later
            // ends and the first port that names this one gets the cable.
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
    // Only the port pointer goes. Settings, captured frames and counts stay readable, and frames
    // that still arrive are counted as lost.
    End* e = find(bdf);
    if (!e)
        return;
    // The other end is not told: ports go when their machine does.
    e->port = nullptr;
}

// Call it after every port is attached, since a peer that is yet to come would be reported as
// missing. *line is also written for cables that turn out fine, so it has a meaning only when the
// result is not empty.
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
        // Both ends must name each other. If A names B while B names C, B is not free for A.
        if (p->settings.mode != WireMode::Cable || p->settings.peer != bdf)
            return "bad value for 'pci.wire': " + peer.toString() + " is not free for a cable to " +
                   bdf.toString();
    }
    return {};
}

// Replugs a port at run time and keeps cables two-sided. With A-B and C-D cabled, connecting A to
// C unplugs B and D, joins A and C, and tells all four ports.
void EthernetWire::connect(Bdf bdf, WireMode mode, std::optional<Bdf> peer) {
    End& e = ends_[bdf];
    // Copied before the settings change, because the old peer is needed again at the end to tell
    // its port.
    std::optional<Bdf> oldPeer = e.settings.mode == WireMode::Cable ? e.settings.peer : std::nullopt;
    if (oldPeer) {
        // The old peer is unplugged only if it still points back here; otherwise it belongs to
        // another cable by now.
        if (End* o = find(*oldPeer); o && o->settings.mode == WireMode::Cable && o->settings.peer == bdf) {
            o->settings.mode = WireMode::Unplugged;
            o->settings.peer.reset();
        }
    }
    e.settings.mode = mode;
    e.settings.peer = mode == WireMode::Cable ? peer : std::nullopt;
    if (mode == WireMode::Cable && peer) {
        End& p = ends_[*peer];
        // The new peer may hold another cable. That cable's far end is unplugged and told before
        // p.settings.peer is overwritten, as its address is stored nowhere else.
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
    // Told once both ends are in their new state, so a port that asks for its mode or partner from
    // wireChanged() gets the new answer. This reaches the new peer as well.
    changed(bdf);
    // If the old peer is also the new one, changed(bdf) has already told it.
    if (oldPeer && oldPeer != peer)
        changed(*oldPeer);
}

// Tells the port and, over a cable, the port at the far end. An end without a port is skipped.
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

// Tells the far end alone; the restarted port itself gets no call, unlike in changed().
void EthernetWire::restarted(Bdf bdf) {
    const End* e = find(bdf);
    if (!e || e->settings.mode != WireMode::Cable || !e->settings.peer || *e->settings.peer == bdf)
        return;
    if (End* p = find(*e->settings.peer); p && p->port)
        p->port->wireChanged();
}

// A cable is dead when either end is in a flop, so one port's flop takes the link from both.
bool EthernetWire::lineDead(const End& e) const {
    if (e.dead)
        return true;
    if (e.settings.mode != WireMode::Cable || !e.settings.peer)
        return false;
    const End* p = find(*e.settings.peer);
    return p && p->dead;
}

void EthernetWire::linkChanged(Bdf bdf, bool up) {
    End* e = find(bdf);
    // Repeated reports of the same state are ignored, so one link-up uses at most one flop.
    if (!e || e->linkUp == up)
        return;
    e->linkUp = up;
    if (!up)
        return;
    WirePortSettings& s = e->settings;
    // A flop is used up when it is scheduled, not when it happens. The two flags keep a link that
    // comes up again in the meantime from using another. With the default times a link up at 0 ms
    // goes dead at 1000 ms and the line returns at 1100 ms.
    if (s.linkFlops != 0 && !e->flopPending && !e->dead) {
        --s.linkFlops;
        e->flopPending = true;
        // The callback holds the address, not the End pointer, and looks the end up again when it
        // runs.
        clock_.schedule(clock_.nowNs() + s.linkFlopAfterNs, [this, bdf] { flop(bdf); });
    }
    // bpduRunning allows one chain of timed sends per port. If the link drops and returns before
    // the next send, the pending event simply carries on; without the flag a second chain would
    // double the rate.
    if (s.mode == WireMode::Partner && s.partnerBpduNs != 0 && !e->bpduRunning) {
        e->bpduRunning = true;
        clock_.schedule(clock_.nowNs() + s.partnerBpduNs, [this, bdf] { sendBpdu(bdf); });
    }
}

void EthernetWire::flop(Bdf bdf) {
    End* e = find(bdf);
    if (!e)
        return;
    e->flopPending = false;
    // Set before changed(), so that a port asking partnerAbilities() in response already sees 0.
    e->dead = true;
    ++e->flopsDone;
    changed(bdf);
    // After the down time the line is alive again and the ports are told, which gives them the
    // occasion to negotiate anew.
    clock_.schedule(clock_.nowNs() + e->settings.linkFlopDownNs, [this, bdf] {
        if (End* end = find(bdf)) {
            end->dead = false;
            changed(bdf);
        }
    });
}

// One step of a chain that schedules itself. The conditions are checked at each step, so the chain
// ends at the first step that finds the link down, the port gone or the wire replugged.
void EthernetWire::sendBpdu(Bdf bdf) {
    End* e = find(bdf);
    if (!e)
        return;
    const WirePortSettings& s = e->settings;
    // The bridge stops with the link and starts again with the next link.
    if (!e->port || !e->linkUp || s.mode != WireMode::Partner || s.partnerBpduNs == 0) {
        e->bpduRunning = false;
        return;
    }
    // While the line is dead the frame is left out but the timer goes on.
    if (!e->dead) {
        using namespace partner_bpdu;
        // 60 bytes plus the 4 check bytes make the smallest Ethernet frame, 64. The zero fill
        // supplies the padding and the fields that are 0.
        std::vector<std::uint8_t> frame(60, 0);
        std::copy(kBridgeGroupAddress.begin(), kBridgeGroupAddress.end(), frame.begin());
        std::copy(kBridgeAddress.begin(), kBridgeAddress.end(), frame.begin() + 6);
        frame[12] = 0;
        frame[13] = std::uint8_t(kLength);
        const std::uint8_t llc[] = {0x42, 0x42, 0x03};
        std::copy(std::begin(llc), std::end(llc), frame.begin() + 14);
        // Protocol 0, version 0, type 0 (configuration), flags 0; root and bridge identifiers (priority
        // 0x8000 and the bridge's address), root path cost 0, port 0x8001, message age 0, maximum age
        // 20 s, hello time 2 s, forward delay 15 s (in 1/256 s).
        std::size_t at = 22;
        // After the three bytes at 14, five zero bytes (17 to 21) hold protocol, version, type and
        // flags. The root identifier takes 22 to 29, the path cost 30 to 33 and the bridge
        // identifier 34 to 41, so `tail` starts at 42.
        for (int id = 0; id < 2; ++id) {
            frame[at] = 0x80;
            std::copy(kBridgeAddress.begin(), kBridgeAddress.end(), frame.begin() + std::ptrdiff_t(at + 2));
            at += 8;
            if (id == 0)
                at += 4; // root path cost
        }
        const std::uint8_t tail[] = {0x80, 0x01, 0x00, 0x00, 0x14, 0x00, 0x02, 0x00, 0x0F, 0x00};
        std::copy(std::begin(tail), std::end(tail), frame.begin() + std::ptrdiff_t(at));
        ++e->bpdus;
        deliver(bdf, WithFcs(frame));
    }
    // The interval is read afresh at each step, so a changed partnerBpduNs takes effect from the
    // next one.
    clock_.schedule(clock_.nowNs() + s.partnerBpduNs, [this, bdf] { sendBpdu(bdf); });
}

std::uint64_t EthernetWire::linkFlopsDone(Bdf bdf) const {
    const End* e = find(bdf);
    return e ? e->flopsDone : 0;
}

std::uint64_t EthernetWire::bpdusSent(Bdf bdf) const {
    const End* e = find(bdf);
    return e ? e->bpdus : 0;
}

WireMode EthernetWire::mode(Bdf bdf) const {
    const End* e = find(bdf);
    // An address that was never attached or connected counts as having the ordinary partner.
    return e ? e->settings.mode : WireMode::Partner;
}

// No value means that the wire has nothing to say and the port's own settings describe the
// partner; 0 means that nobody is there. Callers must keep the two apart.
std::optional<std::uint32_t> EthernetWire::partnerAbilities(Bdf bdf) const {
    const End* e = find(bdf);
    if (!e)
        return std::nullopt;
    // Comes before the Partner test, so that a flop also hides a partner that is described by
    // settings.
    if (lineDead(*e))
        return 0;
    if (e->settings.mode == WireMode::Partner)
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

// Takes a frame with its check sequence already appended. The steps run in a fixed order: capture,
// dead line, destination, drop, corrupt, duplicate, delay.
void EthernetWire::send(Bdf from, std::vector<std::uint8_t> frame) {
    End* e = find(from);
    if (!e)
        return;
    ++counts_.sent;
    // Captured before any knob acts, so the record shows what the port sent, including frames that
    // are then lost or damaged. Beyond kCaptureLimit the oldest goes.
    e->captured.push_back(Captured{frame, clock_.nowNs()});
    if (e->captured.size() > kCaptureLimit)
        e->captured.pop_front();
    WirePortSettings& s = e->settings;
    // Returns ahead of the knobs, so a frame lost on a dead line does not use up a drop,
    // corruption or duplicate. The same holds for a frame without a receiver.
    if (lineDead(*e)) {
        ++counts_.lost;
        return;
    }
    std::optional<Bdf> to;
    if (s.mode == WireMode::Loopback)
        to = from;
    else if (s.mode == WireMode::Cable)
        to = s.peer;
    const bool scripted = !to && s.mode == WireMode::Partner && s.partnerEcho;
    if (!to && !scripted) {
        ++counts_.lost;
        return;
    }
    // A dropped frame ends here and leaves the other counters alone. With drop, corrupt and
    // duplicate all at 1, the first frame is lost and the second arrives damaged, twice.
    if (s.dropNext) {
        --s.dropNext;
        ++counts_.dropped;
        return;
    }
    if (s.corruptNext && frame.size() > 4) {
        --s.corruptNext;
        ++counts_.corrupted;
        // In a 64-byte frame this is byte (64 - 4) / 2 = 30. Frames of four bytes or fewer have no
        // payload to damage and leave the counter for a later one.
        frame[(frame.size() - 4) / 2] ^= 0x10; // a payload bit: the check sequence no longer matches
    }
    unsigned copies = 1;
    if (s.duplicateNext) {
        --s.duplicateNext;
        ++counts_.duplicated;
        copies = 2;
    }
    for (unsigned i = 0; i < copies; ++i) {
        // The last copy takes over the buffer and an earlier one duplicates it. Both carry the
        // flipped bit, since corruption came first.
        std::vector<std::uint8_t> copy = i + 1 < copies ? frame : std::move(frame);
        if (scripted) {
            if (s.delayNs == 0)
                partnerReceive(from, std::move(copy));
            else
                clock_.schedule(clock_.nowNs() + s.delayNs, [this, from, f = std::move(copy)]() mutable {
                    partnerReceive(from, std::move(f));
                });
        } else if (s.delayNs == 0) {
            // Without a delay the receiver's frameArrived() runs before send() returns; with a
            // loopback plug that is the sending port itself.
            deliver(*to, std::move(copy));
        } else {
            // The destination is fixed when the frame is sent. Replugging during the delay does
            // not redirect it.
            const Bdf dest = *to;
            clock_.schedule(clock_.nowNs() + s.delayNs,
                            [this, dest, f = std::move(copy)]() mutable { deliver(dest, std::move(f)); });
        }
    }
}

void EthernetWire::partnerReceive(Bdf port, std::vector<std::uint8_t> frame) {
    End* e = find(port);
    // The port may have been replugged while the frame was on its way.
    if (!e || e->settings.mode != WireMode::Partner || !e->settings.partnerEcho) {
        ++counts_.lost;
        return;
    }
    const WirePortSettings& s = e->settings;
    // Two addresses and the check sequence take 16 bytes, so the echo below has at least 12 and
    // both address copies fit.
    if (frame.size() < 16 || !FcsGood(frame)) {
        ++counts_.partnerBad;
        return;
    }
    ++e->partnerGood;
    // Commands are looked at before the stopped state, otherwise a reset could not wake a stopped
    // partner. They also take no number in partnerFrames.
    if (s.partnerCommands && partnerCommand(port, *e, frame))
        return;
    if (e->partnerStopped) {
        ++counts_.partnerDropped;
        return;
    }
    const std::uint64_t n = ++e->partnerFrames;
    // Numbers start at 1. With partnerDropN 4 and partnerDropK 1, frames 1, 5 and 9 go unanswered;
    // with K at or above N, none is answered.
    if (s.partnerDropN != 0 && (n - 1) % s.partnerDropN < s.partnerDropK) {
        ++counts_.partnerDropped;
        return;
    }
    // The echo goes back to the frame's sender, from the partner's own address: a broadcast or multicast
    // frame is answered from a station, not from the group it was sent to.
    std::vector<std::uint8_t> echo(frame.begin(), frame.end() - 4);
    std::copy(frame.begin() + 6, frame.begin() + 12, echo.begin());
    std::copy(s.partnerAddress.begin(), s.partnerAddress.end(), echo.begin() + 6);
    // Built from the echo before any corruption, and delivered ahead of it. With a value of 3 this
    // happens at frames 3, 6 and 9.
    if (s.partnerForeignEvery != 0 && n % s.partnerForeignEvery == 0) {
        std::vector<std::uint8_t> foreign = echo;
        std::copy(s.partnerForeignAddress.begin(), s.partnerForeignAddress.end(), foreign.begin());
        for (std::size_t i = 12; i < foreign.size(); ++i)
            foreign[i] = std::uint8_t(~foreign[i]);
        ++counts_.foreign;
        deliver(port, WithFcs(foreign));
    }
    if (s.partnerCorruptEvery != 0 && n % s.partnerCorruptEvery == 0) {
        const std::size_t at = echo.size() > kPartnerCorruptOffset ? kPartnerCorruptOffset : echo.size() - 1;
        // WithFcs() computes the sum afterwards, so the port sees a valid frame and only a
        // comparison of the contents finds the damage.
        echo[at] = std::uint8_t(~echo[at]);
        ++counts_.partnerCorrupted;
    }
    ++counts_.echoed;
    deliver(port, WithFcs(echo));
}

// True means that the frame was a command and is finished; false sends it on to the normal
// numbering and echo, which includes commands not known here.
bool EthernetWire::partnerCommand(Bdf port, End& e, const std::vector<std::uint8_t>& frame) {
    using namespace partner_command;
    // The 4 stands for the check sequence, which is still attached to the frame.
    if (frame.size() < kDataOffset + 4 || !std::equal(kTag, kTag + kTagLength, frame.begin() + kTagOffset))
        return false;
    std::uint32_t command = 0;
    // Assembled low byte first: bytes 06 00 00 00 give 6.
    for (std::size_t i = 0; i < 4; ++i)
        command |= std::uint32_t(frame[kCommandOffset + i]) << (8 * i);
    switch (command) {
    case kReset:
        e.partnerFrames = 0;
        e.partnerGood = 0;
        e.partnerStopped = false;
        break;
    case kStop:
        e.partnerStopped = true;
        break;
    case kClearStats:
        // Clears the count but not the numbering, so the every-N-th knobs keep their rhythm; a
        // reset starts both again.
        e.partnerGood = 0;
        break;
    case kGetStats: {
        std::vector<std::uint8_t> answer(kFrameLength, 0);
        std::copy(frame.begin() + 6, frame.begin() + 12, answer.begin());
        std::copy(e.settings.partnerAddress.begin(), e.settings.partnerAddress.end(), answer.begin() + 6);
        answer[12] = std::uint8_t(kFrameLength);
        std::copy(kTag, kTag + kTagLength, answer.begin() + kTagOffset);
        answer[kCommandOffset] = std::uint8_t(kGetStats);
        // partnerReceive() has already counted this request, so the count is at least 1 and the
        // subtraction cannot wrap. After a clear and five good frames the answer is 5.
        const std::uint64_t good = e.partnerGood - 1;
        for (std::size_t i = 0; i < 8; ++i)
            answer[kDataOffset + i] = std::uint8_t(good >> (8 * i));
        ++counts_.commands;
        deliver(port, WithFcs(answer));
        return true;
    }
    default:
        return false;
    }
    ++counts_.commands;
    return true;
}

void EthernetWire::deliver(Bdf to, std::vector<std::uint8_t> frame) {
    End* e = find(to);
    // Tested on arrival as well as in send(), so a delayed frame is lost if the line has gone dead
    // or the port has been detached meanwhile.
    if (!e || !e->port || lineDead(*e)) {
        ++counts_.lost;
        return;
    }
    ++counts_.delivered;
    e->port->frameArrived(frame);
}

// Goes straight to the port, past the capture, the knobs and the count of sent frames. Without
// `addFcs` the bytes must already end in a check sequence, which lets a caller send a bad one on
// purpose.
void EthernetWire::inject(Bdf to, std::span<const std::uint8_t> frame, bool addFcs) {
    if (addFcs)
        deliver(to, WithFcs(frame));
    else
        deliver(to, std::vector<std::uint8_t>(frame.begin(), frame.end()));
}

// Gives access to the live settings, so new knob values count from the next frame. The ports are
// not told of such a change; plugging goes through connect(), which tells them and keeps both ends
// in step.
WirePortSettings* EthernetWire::settings(Bdf bdf) {
    End* e = find(bdf);
    return e ? &e->settings : nullptr;
}

// Refers to the live record, which grows with send() and empties with clearCaptured(). An unknown
// address gets a shared empty one.
const std::deque<EthernetWire::Captured>& EthernetWire::captured(Bdf bdf) const {
    static const std::deque<Captured> kNone;
    const End* e = find(bdf);
    return e ? e->captured : kNone;
}

void EthernetWire::clearCaptured(Bdf bdf) {
    if (End* e = find(bdf))
        e->captured.clear();
}

std::uint64_t EthernetWire::partnerFrames(Bdf bdf) const {
    const End* e = find(bdf);
    return e ? e->partnerFrames : 0;
}

// Has the effect of the reset command without a frame: numbering and count start again and a
// stopped partner echoes again. The count of commands is not touched.
void EthernetWire::restartPartner(Bdf bdf) {
    if (End* e = find(bdf)) {
        e->partnerFrames = 0;
        e->partnerGood = 0;
        e->partnerStopped = false;
    }
}

} // namespace hwasim
