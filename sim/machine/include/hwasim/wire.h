// The machine's Ethernet wire: what each network port of a device model is connected to.
//
// A port is in one of four states:
//   partner    (the default) a link partner that the model's own knobs describe (the PHY's
//              `link_partner`, the serdes partner); frames sent to it are captured and dropped (or
//              answered by the scripted partner below), tests inject frames from it
//   unplugged  no cable: no link, frames sent are lost
//   loopback   a loopback plug: the port sees itself as its partner and receives what it sends
//   cable      cabled to another port of the machine (named by its PCI address): each end sees the
//              other's abilities as its partner's, and receives what the other sends
//
// Frames travel as the MAC puts them on the line: destination address first, at least 60 bytes, then
// the 4-byte frame check sequence (CRC-32, least significant byte first). Every frame a port sends is
// captured (the last `kCaptureLimit` per port) before the knobs of the sending port act on it: the
// next N frames can be dropped, corrupted (one bit of the payload flipped, so the check sequence no
// longer matches), duplicated, and every frame can be delayed on the virtual clock.
//
// A port in partner mode may have a scripted partner instead of one that drops what it gets (the
// `partner_` keys): the partner numbers the good frames it receives from 1 and sends each back to the
// frame's source from its own unicast address (`partner_address`, a fresh check sequence), as a station
// answering a frame would, except the first k of every n; every N-th echo can come back altered (one data
// byte inverted, the check sequence made good, so only a comparison of the data sees it), and before every
// N-th echo the partner can send a frame that is not for the port. Frames with a bad check sequence are not
// echoed. The echo arrives after the sending port's delay; the wire's own knobs act on the frame before the
// partner sees it.
//
// The line of a port can flop: the port's model tells the wire when its link comes up or goes down
// (linkChanged), and while `wire_link_flops` remain the line goes dead a while after the link came up
// and comes back, so that the link drops and negotiates again. A partner can be a bridge that sends
// spanning-tree configuration BPDUs to the bridge group address while the port's link is up.
//
// The machine-file keys are rows of a settings table (WireSettingRows) that a model with a port
// reads with its own keys and documents as the table "wire".
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hwasim/clock.h"
#include "hwasim/settings.h"
#include "hwasim/types.h"

namespace hwasim {

// Link abilities, as a PHY advertises them.
namespace wire_ability {
constexpr std::uint32_t k10Half = 0x01;
constexpr std::uint32_t k10Full = 0x02;
constexpr std::uint32_t k100Half = 0x04;
constexpr std::uint32_t k100Full = 0x08;
constexpr std::uint32_t k1000Half = 0x10;
constexpr std::uint32_t k1000Full = 0x20;
constexpr std::uint32_t k2500Full = 0x80;
constexpr std::uint32_t k5000Full = 0x100;
constexpr std::uint32_t k10000Full = 0x200;
} // namespace wire_ability

enum class WireMode : std::uint8_t { Partner, Unplugged, Loopback, Cable };

// The wire settings of one port: where it is connected and the knobs acting on the frames it sends.
// Tests may change the knobs at any time; a change of `mode` or `peer` goes through
// EthernetWire::connect, which tells both ends.
struct WirePortSettings {
    WireMode mode = WireMode::Partner;
    std::optional<Bdf> peer; // cable: the other end
    int line = 0;            // the `wire` key's line in the description (0: not from a file)
    std::uint32_t dropNext = 0;
    std::uint32_t corruptNext = 0;
    std::uint32_t duplicateNext = 0;
    std::uint64_t delayNs = 0;

    // The scripted partner (partner mode only).
    bool partnerEcho = false;
    std::uint32_t partnerDropK = 0;        // of every partnerDropN frames the partner receives, the first k
    std::uint32_t partnerDropN = 1;        // are not echoed
    std::uint32_t partnerCorruptEvery = 0; // every N-th frame received comes back altered (0: none)
    std::uint32_t partnerForeignEvery = 0; // before the echo of every N-th frame, a foreign frame (0: none)
    std::array<std::uint8_t, 6> partnerForeignAddress = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    // The partner's own station address: the source of everything it sends back (always unicast).
    std::array<std::uint8_t, 6> partnerAddress = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

    // The scripted partner as a responder: it obeys the diagnostics' command frames instead of echoing
    // them (see EthernetWire::partnerCommand).
    bool partnerCommands = false;

    // Link flops and a bridge on the far end (see EthernetWire::linkChanged).
    std::uint32_t linkFlops = 0;       // the next N times the port's link comes up it drops again
    std::uint64_t linkFlopAfterNs = 0; // ... this long after it came up
    std::uint64_t linkFlopDownNs = 0;  // ... and the line stays dead this long
    std::uint64_t partnerBpduNs = 0;   // partner mode: a spanning-tree BPDU this often while linked (0: none)
};

// The spanning-tree frames of a bridge partner: configuration BPDUs to the bridge group address, from the
// bridge's own address, in an 802.3 frame with LLC 0x42 0x42 0x03.
namespace partner_bpdu {
constexpr std::array<std::uint8_t, 6> kBridgeGroupAddress = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
constexpr std::array<std::uint8_t, 6> kBridgeAddress = {0x02, 0x00, 0x00, 0xB2, 0x1D, 0x6E};
constexpr std::size_t kLength = 38; // the 802.3 length field: LLC header and a 35-byte configuration BPDU
} // namespace partner_bpdu

// The diagnostics' command frame as the scripted partner reads it: the tag at byte 14, the command as a
// little-endian u32 at byte 26, its data from byte 30; an answer is 100 bytes.
namespace partner_command {
constexpr std::size_t kTagOffset = 14;
constexpr char kTag[] = "TEVO COMMAND";
constexpr std::size_t kTagLength = 12;
constexpr std::size_t kCommandOffset = 26;
constexpr std::size_t kDataOffset = 30;
constexpr std::size_t kFrameLength = 100;
constexpr std::uint32_t kReset = 1;      // numbering and counts start again; echoing resumes
constexpr std::uint32_t kStop = 3;       // no more echoes until a reset (or restartPartner)
constexpr std::uint32_t kClearStats = 4; // the good-frame count starts again
constexpr std::uint32_t kGetStats = 6;   // answered with six u64 counters: good frames less the request
} // namespace partner_command

// The byte of an echoed frame the partner inverts (the first byte the diagnostics compare), or the
// last byte before the check sequence of a shorter frame.
constexpr std::size_t kPartnerCorruptOffset = 44;

std::span<const Setting<WirePortSettings>> WireSettingRows();

// The CRC-32 of Ethernet's frame check sequence.
std::uint32_t EthernetCrc32(std::span<const std::uint8_t> bytes);
// `payload` with its check sequence appended.
std::vector<std::uint8_t> WithFcs(std::span<const std::uint8_t> payload);
// The same in place: the check sequence of the bytes `frame` holds appended to them.
void AppendFcs(std::vector<std::uint8_t>& frame);
// True when the last four bytes are the check sequence of the bytes before them.
bool FcsGood(std::span<const std::uint8_t> frame);

// What a device model implements for each of its ports.
class EthernetPort {
  public:
    virtual ~EthernetPort() = default;
    // A frame arrives from the wire (with its check sequence).
    virtual void frameArrived(std::span<const std::uint8_t> frame) = 0;
    // The other end changed (plugged, unplugged, its abilities): the port renegotiates its link.
    virtual void wireChanged() = 0;
    // The abilities the port offers its partner now (wire_ability bits; 0 for none).
    virtual std::uint32_t abilities() const = 0;
};

class EthernetWire {
  public:
    static constexpr std::size_t kCaptureLimit = 1024;

    struct Captured {
        std::vector<std::uint8_t> bytes; // as sent, with the check sequence
        std::uint64_t atNs = 0;
    };
    struct Counts {
        std::uint64_t sent = 0, delivered = 0, dropped = 0, corrupted = 0, duplicated = 0, lost = 0;
        // The scripted partners: frames echoed, not echoed (dropped by the script, or with a bad check
        // sequence), echoes altered, foreign frames sent.
        std::uint64_t echoed = 0, partnerDropped = 0, partnerBad = 0, partnerCorrupted = 0, foreign = 0;
        // Command frames the scripted partners obeyed.
        std::uint64_t commands = 0;
    };

    explicit EthernetWire(VirtualClock& clock) : clock_(clock) {}
    EthernetWire(const EthernetWire&) = delete;
    EthernetWire& operator=(const EthernetWire&) = delete;

    // A model's port comes and goes (attach, teardown). Attaching tells the port and its peer.
    void attach(Bdf bdf, EthernetPort* port, const WirePortSettings& settings);
    void detach(Bdf bdf);
    // Every cable names a port that exists and that names no other cable. "" or what is wrong, with
    // the line of the `wire` key at fault in *line.
    std::string check(int* line) const;

    // Reconnects a port (tests): its old peer is unplugged, a new peer is cabled back to it. Both
    // ends (old and new) are told.
    void connect(Bdf bdf, WireMode mode, std::optional<Bdf> peer = std::nullopt);
    WireMode mode(Bdf bdf) const;
    // The abilities of the port's partner: none for partner mode (the model's knobs decide), 0 when
    // unplugged or the cable's other end is missing, the port's own through a loopback plug, the
    // other end's through a cable.
    std::optional<std::uint32_t> partnerAbilities(Bdf bdf) const;

    // A port started a link cycle of its own (new abilities, a restart): the other end of its cable
    // negotiates again.
    void restarted(Bdf bdf);
    // The port's link went up or down (its model says so). While `wire_link_flops` remain, a link that
    // came up drops again: `wire_link_flop_after_ms` later the line goes dead for `wire_link_flop_down_ms`
    // (the port and the other end of its cable see no partner, frames are lost) and then comes back, so
    // the link negotiates again. A bridge partner (`partner_bpdu_ms`) sends its BPDUs while the link is up.
    void linkChanged(Bdf bdf, bool up);
    // A port sends a frame (with its check sequence).
    void send(Bdf from, std::vector<std::uint8_t> frame);
    // A frame arrives at the port as from its partner. `addFcs`: append the check sequence first.
    void inject(Bdf to, std::span<const std::uint8_t> frame, bool addFcs = true);

    // ---- For tests ----------------------------------------------------------------------------
    WirePortSettings* settings(Bdf bdf);
    const std::deque<Captured>& captured(Bdf bdf) const;
    void clearCaptured(Bdf bdf);
    // The frames the port's scripted partner has received (the numbering its k-of-n and every-N
    // knobs count with); restartPartner starts the numbering again at 1 (and, as a reset command does,
    // the good-frame count, and ends a stop).
    std::uint64_t partnerFrames(Bdf bdf) const;
    void restartPartner(Bdf bdf);
    const Counts& counts() const { return counts_; }
    // Link flops that happened on the port's line, and BPDUs its bridge partner sent.
    std::uint64_t linkFlopsDone(Bdf bdf) const;
    std::uint64_t bpdusSent(Bdf bdf) const;

  private:
    struct End {
        EthernetPort* port = nullptr;
        WirePortSettings settings;
        std::deque<Captured> captured;
        std::uint64_t partnerFrames = 0;
        std::uint64_t partnerGood = 0; // good frames since the last reset or clear-statistics command
        bool partnerStopped = false;   // a stop command came
        bool linkUp = false;           // as the port's model last said
        bool dead = false;             // a link flop holds the line dead
        bool flopPending = false;      // a flop is scheduled
        bool bpduRunning = false;      // the bridge partner's timer runs
        std::uint64_t flopsDone = 0;
        std::uint64_t bpdus = 0;
    };
    void deliver(Bdf to, std::vector<std::uint8_t> frame);
    // The scripted partner of a port in partner mode receives a frame the port sent.
    void partnerReceive(Bdf port, std::vector<std::uint8_t> frame);
    // With partner_commands: carries out the command frame (without its check sequence); false when the
    // frame is no command frame or its command is not one the partner knows (it is then echoed).
    bool partnerCommand(Bdf port, End& e, const std::vector<std::uint8_t>& frame);
    void changed(Bdf bdf);
    // The line of the port is dead (its own flop, or the flop of the other end of its cable).
    bool lineDead(const End& e) const;
    void flop(Bdf bdf);
    void sendBpdu(Bdf bdf);
    End* find(Bdf bdf);
    const End* find(Bdf bdf) const;

    VirtualClock& clock_;
    std::map<Bdf, End> ends_;
    Counts counts_;
};

} // namespace hwasim
