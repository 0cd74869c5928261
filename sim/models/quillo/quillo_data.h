// The "quillo" controller's data path: the transmit and receive engines on the LAN queues, where a frame
// goes (the switch, the MAC, the PHY, the wire), the port's and the VSIs' statistics, the time-sync clock
// and its timestamps, wake-up and the FCoE receive filter registers.
//
// Transmit. A write of a transmit tail (0x108000 + 4q) rings the doorbell: the engine fetches the 16-byte
// descriptors of the queue's ring (from the context in the LAN cache; it reads the context again at each
// doorbell, so a queue programmed anew while it runs takes its new ring) from its head up to the tail.
// q1 (bytes 8-15) bits 3:0 say what a descriptor is: 1 a context descriptor, kept for the frame that
// follows and carrying no data; 0 a data descriptor: bytes 0-7 the data's address, q1 bits 47:34 its
// length, bit 4 the frame's last piece, bit 5 report status (the engine then writes 0xF into bits 3:0 of
// that descriptor when it is done with it), bit 6 append the check sequence, bit 7 insert the 802.1Q tag
// of bits 63:48. The head is reported in 0xE4000 + 4q and, when the context enables it, written as a
// 32-bit word to the context's head write-back address after each pass. Frames shorter than 60 bytes are
// padded. Checksum insertion and segmentation follow the data descriptor's commands (bits 9-10 the IP
// checksum, 12-13 the layer-4 checksum, header lengths from bit 16: MAC / 2, from 23: IP / 4, bits 33:30
// layer 4 / 4) and the segmentation context descriptor (q1 bit 4, bits 47:30 the payload length, bits
// 63:50 the segment size).
//
// Where a frame goes. The sending VSI (the PF's main VSI) with a VEB above it and the loopback flag
// (properties bytes 2-3 bit 14) gets back what its own filters accept, in the switch (broadcast and
// multicast frames go on to the port as well); a VSI whose VLAN flags (properties byte 12) have bit 2
// inserts its port VLAN (bytes 8-9) into untagged frames and takes that tag off again, without a trace,
// from the frames it receives (unless its tag mode, bits 4:3, is 0x18: every tag stays in the frame). A
// cloud filter or a MAC/VLAN filter with the to-queue flag steers what the VSI takes to its own queue
// (quillo_steer.cpp). At the port a frame comes back into the receiver
// in MAC loopback (0x1E2000 + 4 × port bit 15, 0x1E3050 + 4 × port bit 0, or loopback 1 of command
// 0x0618), PHY loopback (0x0618 loopback 3 or 4; on a board with an external PHY its register 4.0xC444
// bit 11) or external loopback (0x0618 loopback 8; the external PHY's 1.0xE400 bit 15); otherwise it goes
// onto the machine's wire (hwasim/wire.h) while the link is up, and is dropped (0x348000 + 8 × port) while
// it is down.
//
// Receive. A frame from the port is checked (a bad check sequence counts a CRC error and is dropped unless
// store-bad-packet, 0x256BE0 bit 31, is on; runts and frames above the MAC's maximum frame size are
// counted and dropped) and offered to the main VSI, which takes it when its MAC/VLAN table has the
// destination (with the frame's VLAN, or any VLAN), the destination is one of the port's own addresses
// (untagged), or its promiscuous bits (for all VLANs or the frame's) take unicast (0x1), multicast (0x2)
// or broadcast (0x4). The VSI's frames go to PF receive queue 0 (or the queue a test steers to). The
// engine fills the armed descriptors from its head up to the tail (tail = the first descriptor not given
// to it), a buffer of the context's size each, the last with end of packet; a frame above the context's
// largest frame is dropped, as is one that finds too few descriptors (0x310000 + 8 × VSI). Write-back
// (16 or 32 bytes as the context says):
//   bytes 0-7     bits 31:16 the first tag (the stripped 802.1Q tag); bytes 4-7 the hash (below)
//   q1            bit 0 done, bit 1 end of packet, bit 2 first tag present, bits 13:12 both set with a
//                 hash, bits 26:19 errors (bit 19 bad check sequence, 22 IPv4 header checksum, 23
//                 layer-4 checksum, and the knobs'), bits 37:30 the packet type, bits 63:38 the length
//   bytes 16-31   (32-byte descriptors) byte 16 bit 0 second tag present, bytes 22-23 the second tag
// Receive-side scaling: an IP frame whose kind (TCP, UDP, SCTP or other over IPv4 or IPv6) has its bit in
// the hash-enable words (reg::kHash*) is hashed: the Toeplitz hash (common/rx_checks.h) under the key the
// firmware set for the VSI (0x0B02), else the PF's key registers (0x244800 + 0x80 i, byte 4 i + k in bits
// 8k+7:8k), over its addresses and, for TCP and UDP, its ports. Unless a filter above steered the frame,
// the hash picks its queue: the entry (hash mod the table's size) of the VSI's table the firmware set
// (0x0B03), else of the PF's table (0x240000 + 0x80 i, four entries a register). A frame that is not IP
// reports `rx_hash` while 0x245900 bit 31 is set.
// A VSI whose VLAN flags bits 4:3 are 0 strips the tag into the write-back (with 32-byte descriptors a
// double-tagged frame's outer tag goes into the second tag, its inner one into the first); with 0x18 the
// tags stay in the frame.
//
// Statistics count the frames as the hardware's counters do: per port at register + 8 × port, per VSI at
// register + 8 × VSI number, 48-bit counters as a pair (the high 16 bits at register + 4), never cleared
// by a read (software keeps baselines).
//
// Time sync. SYSTIME (0x1E4100 low, 0x1E4120 high) counts nanoseconds: each 3.2 ns of virtual time adds
// the increment (0x1E4040, 0x1E4060 bits 5:0) in units of 2^-32 ns, so 0x333333333 runs at the
// clock's own pace and 0 (the power-on value) stands still. A read of the low word latches the high
// word; writing the low and then the high word sets the time; 0x1E4280 adds (bit 31 clear) or subtracts
// bits 30:0. While time sync is on (0x1E4200 bit 31) a PTP frame (EtherType 0x88F7) sent latches SYSTIME
// in the transmit timestamp (0x1E41C0, 0x1E41E0; 0x1E4220 bit 4) when it is free; while receive
// timestamping is on (0x85020 bit 31) a PTP frame received latches it in the first free of four receive
// registers (0x850C0 / 0x85040 + 32i; 0x85140 bit i). A read of a timestamp's high word frees it.
//
// Wake-up. While the PF's wake-up is enabled (0xB8080 + 4 × PF bit 0) and its filter word (0x6B400 +
// 4 × PF) has the bit, a magic packet received (bit 1: six 0xFF bytes, then the port's address 16 times)
// or a change of the link (bit 0) sets that bit and bit 2 in the wake-up status (0x6B600 + 4 × PF;
// written ones clear it). 0xB8080, 0x6B200 and 0x6C800 keep what the host writes; so do the FCoE receive
// filter registers (0x245700, 0x269BA4, 0x206000 + 4 × VSI).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/descriptor_read_ahead.h"
#include "common/lan_descriptors.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"
#include "hwasim/wire.h"
#include "quillo/quillo_lan.h"

namespace hwasim::quillo {
class QuilloModel;
struct VsiState;
} // namespace hwasim::quillo

namespace hwasim::quillo::data {

constexpr std::uint16_t kVlanEtherType = 0x8100; // the 802.1Q tag the receive path strips and checks behind

namespace reg {
constexpr std::uint32_t kStoreBadPacket = 0x256BE0;
constexpr std::uint32_t kStoreBadPacketOn = 1u << 31;
constexpr std::uint32_t kHashControl = 0x245900; // a receive-control register: bit 31 hashing on
constexpr std::uint32_t kHashOn = 1u << 31;
// The two hash-enable words (0x245900 bits 31:0, 0x245980 bits 63:32): one bit per kind of IP frame.
constexpr std::uint32_t kHashEnable1 = 0x245980;
constexpr unsigned kHashTcpIpv4 = 31, kHashUdpIpv4 = 33, kHashSctpIpv4 = 35, kHashOtherIpv4 = 36;
constexpr unsigned kHashTcpIpv6 = 41, kHashUdpIpv6 = 43, kHashSctpIpv6 = 45, kHashOtherIpv6 = 46;
// The PF's lookup table: 512 entries while the filter control's selector bit is set, else 128; an entry's
// low 6 bits are the queue.
constexpr std::uint32_t kLutSelector512 = 1u << 16;
constexpr std::uint32_t kLutEntries512 = 512, kLutEntries128 = 128, kLutEntryMask = 0x3F;

// Port counters (+ 8 × port), in the order the statistics table lists them.
constexpr std::uint32_t kPortRxOctets = 0x300000;   // 48
constexpr std::uint32_t kPortRxUnicast = 0x3005A0;  // 48; multicast + 0x20, broadcast + 0x40
constexpr std::uint32_t kPortRxDiscards = 0x300600; // no descriptor for a frame
constexpr std::uint32_t kPortTxOctets = 0x300680;   // 48
constexpr std::uint32_t kPortTxUnicast = 0x3009C0;  // 48; multicast + 0x20, broadcast + 0x40
constexpr std::uint32_t kPortTxLinkDown = 0x348000; // frames dropped with the link down
constexpr std::uint32_t kPortCrcErrors = 0x300080;
constexpr std::uint32_t kPortIllegalBytes = 0x3000E0;
constexpr std::uint32_t kPortErrorBytes = 0x3000C0;
constexpr std::uint32_t kPortLocalFaults = 0x300020;
constexpr std::uint32_t kPortRemoteFaults = 0x300040;
constexpr std::uint32_t kPortLengthErrors = 0x3000A0;
constexpr std::uint32_t kPortRxXon = 0x300140, kPortRxXoff = 0x300160;
constexpr std::uint32_t kPortRxPriorityXon = 0x300180, kPortRxPriorityXoff = 0x300280; // 8, 0x20 apart
constexpr std::uint32_t kPortTxXon = 0x300980, kPortTxXoff = 0x3009A0;
constexpr std::uint32_t kPortTxPriorityXon = 0x300780, kPortTxPriorityXoff = 0x300880; // 8, 0x20 apart
constexpr std::uint32_t kPortRxPriorityXonToXoff = 0x300380;                           // 8, 0x20 apart
constexpr std::uint32_t kPortRxSize64 = 0x300480;   // 48; 65-127, 128-255, 256-511, 512-1023 0x20 apart
constexpr std::uint32_t kPortRxSize1522 = 0x300520; // 48: 1024-1522
constexpr std::uint32_t kPortRxUndersize = 0x300100, kPortRxFragments = 0x300560;
constexpr std::uint32_t kPortRxOversize = 0x300120, kPortRxJabber = 0x300580;
constexpr std::uint32_t kPortTxSize64 = 0x3006A0;   // 48, as the receive bins
constexpr std::uint32_t kPortTxSize1522 = 0x300740; // 48
constexpr std::uint32_t kPortShortDiscards = 0x300060;
constexpr std::uint32_t kPortStride = 8;
constexpr unsigned kPorts = 4;
constexpr std::uint32_t kBinStride = 0x20;
constexpr unsigned kPriorities = 8;
// VSI counters (+ 8 × VSI number).
constexpr std::uint32_t kVsiRxOctets = 0x358000;  // 48
constexpr std::uint32_t kVsiRxUnicast = 0x36C000; // 48; multicast + 0xC00, broadcast + 0x1800
constexpr std::uint32_t kVsiRxDiscards = 0x310000;
constexpr std::uint32_t kVsiRxUnknownProtocol = 0x36E400;
constexpr std::uint32_t kVsiTxOctets = 0x328000;  // 48
constexpr std::uint32_t kVsiTxUnicast = 0x33C000; // 48; as for receive
constexpr std::uint32_t kVsiTxErrors = 0x344000;
constexpr std::uint32_t kVsiCastStride = 0xC00;
constexpr std::uint32_t kVsiStride = 8;
constexpr unsigned kVsis = 384;

// Time sync.
constexpr std::uint32_t kTimesyncControl = 0x1E4200;
constexpr std::uint32_t kTimesyncRxControl = 0x85020;
constexpr std::uint32_t kTimesyncOn = 1u << 31;
constexpr std::uint32_t kSystimeLow = 0x1E4100, kSystimeHigh = 0x1E4120;
constexpr std::uint32_t kTimeAdjust = 0x1E4280;
constexpr std::uint32_t kAdjustSubtract = 1u << 31;
constexpr Field kAdjustMagnitude{0, 31};
constexpr std::uint32_t kIncrementLow = 0x1E4040, kIncrementHigh = 0x1E4060;
constexpr Field kIncrementHighBits{0, 6};
constexpr std::uint32_t kTxStampStatus = 0x1E4220;
constexpr std::uint32_t kTxStampLatched = 1u << 4;
constexpr std::uint32_t kTxStampLow = 0x1E41C0, kTxStampHigh = 0x1E41E0;
constexpr std::uint32_t kRxStampStatus = 0x85140; // bits 3:0
constexpr std::uint32_t kRxStampLow = 0x850C0, kRxStampHigh = 0x85040;
constexpr std::uint32_t kRxStampStride = 32;
constexpr unsigned kRxStamps = 4;

// Wake-up (+ 4 × PF where said).
constexpr std::uint32_t kWakeEnable = 0xB8080;  // + PF: bit 0 the PF's wake-up enabled
constexpr std::uint32_t kWakeControl = 0x6B200; // + PF
constexpr std::uint32_t kWakeGlobal = 0x6C800;
constexpr std::uint32_t kWakeFilter = 0x6B400; // + PF
constexpr std::uint32_t kWakeStatus = 0x6B600; // + PF
constexpr std::uint32_t kWakeOn = 1u << 0;
constexpr std::uint32_t kWakeLinkChange = 1u << 0, kWakeMagic = 1u << 1, kWakeSeen = 1u << 2;
constexpr unsigned kPfs = 16;

// FCoE receive filtering.
constexpr std::uint32_t kFcoeRxControl = 0x245700;
constexpr std::uint32_t kFcoeDrop = 0x269BA4;
constexpr std::uint32_t kFcoeVsiControl = 0x206000; // + 4 × VSI number
} // namespace reg

// The transmit descriptor's q1 (bytes 8-15): the type, end of packet, report status and the length are
// the LAN descriptor's (common/lan_descriptors.h); these bits are this engine's.
namespace txd {
constexpr std::uint64_t kInsertFcs = 1u << 6;
constexpr std::uint64_t kInsertTag = 1u << 7;
constexpr unsigned kIpChecksumShift = 9;  // 2 bits: 1 IPv6, 2 IPv4 without, 3 IPv4 with checksum
constexpr unsigned kL4ChecksumShift = 12; // 2 bits: 1 TCP, 2 SCTP, 3 UDP
constexpr unsigned kMacLengthShift = 16;  // 7 bits, 2-byte units
constexpr unsigned kIpLengthShift = 23;   // 7 bits, 4-byte units
constexpr unsigned kL4LengthShift = 30;   // 4 bits, 4-byte units
constexpr unsigned kTagShift = 48;
// The segmentation context descriptor.
constexpr std::uint64_t kContextSegment = 1u << 4;
constexpr unsigned kSegmentLengthShift = 30; // 18 bits
constexpr unsigned kSegmentSizeShift = 50;   // 14 bits
} // namespace txd

// The receive write-back beyond the LAN descriptor's (common/lan_descriptors.h).
namespace rxd {
constexpr std::uint64_t kHashValid = 3u << 12;
constexpr std::uint32_t kErrorCheckSequence = 1u << 0, kErrorIpChecksum = 1u << 3, kErrorL4Checksum = 1u << 4;
constexpr unsigned kPacketTypeShift = 30; // 8 bits
// Packet types.
constexpr std::uint8_t kTypeL2 = 1, kTypeIpv4 = 23, kTypeIpv4Udp = 24, kTypeIpv4Tcp = 26, kTypeIpv4Sctp = 27,
                       kTypeIpv6 = 89, kTypeIpv6Udp = 90, kTypeIpv6Tcp = 92, kTypeIpv6Sctp = 93;
} // namespace rxd

// The VSI properties the data path reads (bytes 2-3 switch flags, 8-9 port VLAN, 12 VLAN flags).
namespace vsi {
constexpr std::size_t kSwitchFlagsByte = 2, kPortVlanByte = 8, kVlanFlagsByte = 12;
constexpr std::uint16_t kAllowLoopback = 0x4000;
constexpr std::uint8_t kInsertPortVlan = 0x04;
constexpr std::uint8_t kTagModeMask = 0x18; // 0: strip into the write-back; 0x18: leave in the frame
} // namespace vsi

// The keys of the data path (rows in quillo_data.cpp). Tests may change them at any time.
struct DataKnobs {
    std::uint32_t rxHash = 0;        // the hash a frame that is not IP reports while hashing is on
    std::uint32_t rxErrorFrames = 0; // the next N frames received carry `rxErrorBits`
    std::uint32_t rxErrorBits = 0;   // errors (bits 7:0 of the write-back's error field)
    std::uint32_t txBadFcsEvery = 0; // every N-th frame sent leaves with a bad check sequence (0: none)
    std::uint32_t rxAlterFrame = 0;  // the N-th frame written into a receive ring has its last byte inverted
};

// Where the frames went (for tests).
struct DataCounts {
    std::uint64_t txFrames = 0;       // frames the transmit engine finished (segments counted each)
    std::uint64_t switched = 0;       // delivered back through the VEB
    std::uint64_t looped = 0;         // came back at the port (MAC, PHY or external loopback)
    std::uint64_t onWire = 0;         // put on the wire
    std::uint64_t linkDown = 0;       // dropped: the link was down
    std::uint64_t rxFrames = 0;       // written into a receive ring
    std::uint64_t rxFiltered = 0;     // no VSI took them
    std::uint64_t rxNoDescriptor = 0; // the ring had too few armed descriptors, or the queue was down
    std::uint64_t rxBad = 0;          // bad check sequence, runt or too long
    std::uint64_t txStopped = 0;      // a descriptor pass stopped at a descriptor it could not use
};

// Transmit descriptors read in one block ahead of their use while a transmit pass runs
// (common/descriptor_read_ahead.h).
using TxReadAhead = common::DescriptorReadAhead<common::landesc::kTxBytes>;

// The loopback in effect at the port.
enum class PortLoop : std::uint8_t { None, Mac, Phy, External };

class DataPath final : public EthernetPort, public lan::QueueListener {
  public:
    explicit DataPath(QuilloModel& model);
    ~DataPath() override;
    DataPath(const DataPath&) = delete;
    DataPath& operator=(const DataPath&) = delete;

    void describe(ModelParams& params);
    static std::vector<SettingsDoc> Documents();
    void attach(FunctionContext& ctx);
    // Power-on: the clock, the latches and wake-up start again (the registers are the file's).
    void powerOn();

    // ---- For tests ----
    DataKnobs& knobs() { return knobs_; }
    WirePortSettings& wireSettings() { return wireSettings_; }
    const DataCounts& counts() const { return counts_; }
    PortLoop portLoop();
    // The receive queue the main VSI's frames go to (PF queue; 0 unless a test steers).
    void steerReceive(std::uint32_t queue) { rxQueue_ = queue; }
    // A counter's value: `offset` its (low) register, `index` the port or VSI number, `wide` a 48-bit pair.
    std::uint64_t counter(std::uint32_t offset, unsigned index, bool wide) const;
    // Sets what the statistics register at `offset` reads (either word of a pair), as if the hardware had
    // counted so far; false, and nothing set, for an offset that is no statistics register.
    bool setCounterWord(std::uint32_t offset, std::uint32_t value);
    // The system time now, in nanoseconds (with the fraction in the low 32 bits of `fraction`).
    std::uint64_t systime(std::uint32_t* fraction = nullptr);
    // The main VSI's seid (the PF element's uplink, else the first VSI) and its number; 0 without one.
    std::uint16_t mainVsi();
    // A frame enters the port's receiver from outside, as a wire peer's would (with its check sequence).
    void frameArrived(std::span<const std::uint8_t> frame) override;

    // EthernetPort
    void wireChanged() override {}
    std::uint32_t abilities() const override;
    // QueueListener
    void tailWritten(lan::Direction d, std::uint32_t queue) override;
    void queueChanged(lan::Direction d, std::uint32_t queue, bool up) override;
    void lanReset() override;
    // The link went up or down (a wake-up event).
    void linkChanged();

  private:
    struct Ring : common::landesc::DescriptorRing {
        bool loaded = false;
        bool headWriteBack = false; // transmit
        std::uint64_t headWriteBackAddress = 0;
        std::uint32_t maxFrame = 0; // receive
    };
    struct TxFrame {
        // The pieces gathered so far are its first `gathered` bytes; the storage keeps the size an earlier
        // frame left it with, so a piece read into it is not zero-filled first.
        std::vector<std::uint8_t> bytes;
        std::size_t gathered = 0;
        bool started = false;
        std::uint64_t first = 0;   // q1 of the frame's first data descriptor
        std::uint64_t context = 0; // q1 of the last context descriptor, 0 after it was used
        std::uint64_t contextLow = 0;
    };

    static std::span<const Register<DataPath>> registerRows();
    std::uint64_t now() const;
    RegisterFile& regs() const;

    // The main VSI as a frame finds it, looked up once per frame and handed along its path: nothing a
    // frame does on its way changes the switch.
    struct FrameVsi {
        std::uint16_t seid = 0; // 0: the function has no VSI
        VsiState* state = nullptr;
        unsigned number = 0; // its statistics index
    };
    FrameVsi frameVsi();

    // Transmit (quillo_data_tx.cpp).
    bool loadRing(lan::Direction d, std::uint32_t q);
    void transmit(std::uint32_t q);
    // The descriptor at `at` into `d`, reading up to `run` descriptors from there ahead; false when bus
    // mastering is off, as a single read is.
    bool readTxDescriptor(std::uint64_t at, std::uint32_t run, std::uint8_t* d);
    void finishFrame(std::uint32_t q, TxFrame& f);
    void sendFromVsi(std::vector<std::uint8_t>& frame, bool insertFcs);
    // `vsi`: the sender's, which a frame looped back at the port finds again.
    void sendAtPort(std::vector<std::uint8_t>& frame, bool insertFcs, const FrameVsi& vsi);

    // Receive (quillo_data_rx.cpp).
    // A frame (without its check sequence) enters the port's receiver; `fcsGood` false: its check
    // sequence did not hold; `vsi` the main VSI when the caller has it already.
    void receiveAtPort(std::span<const std::uint8_t> frame, bool fcsGood, const FrameVsi* vsi = nullptr);
    bool accepts(const VsiState* v, std::span<const std::uint8_t> frame);
    bool deliver(const FrameVsi& vsi, std::span<const std::uint8_t> frame, bool fcsGood, bool fromPort);
    // The receive queue of a frame the VSI took (quillo_steer.cpp): a cloud filter's for a tunnelled frame,
    // a MAC/VLAN filter's that steers to a queue, else the PF queue the VSI's frames go to.
    // The queue a filter steers the frame to, else the hash's (`hashed`), else the VSI's.
    std::uint32_t steeredQueue(const VsiState* v, std::span<const std::uint8_t> frame,
                               std::optional<std::uint32_t> hashed) const;
    // Receive-side scaling of a frame the VSI took: its hash and the queue the hash picks, when the frame
    // is hashed.
    struct RssPick {
        std::uint32_t hash = 0;
        std::uint32_t queue = 0;
    };
    std::optional<RssPick> rssPick(unsigned vsiNumber, std::span<const std::uint8_t> frame) const;
    // The queue of the VSI's first cloud filter that takes the tunnelled frame; none when no filter does.
    std::optional<std::uint32_t> cloudQueue(const VsiState* v, std::span<const std::uint8_t> frame) const;
    // Where the inner Ethernet frame of an NVGRE frame, or of a VXLAN frame to a port of the firmware's UDP
    // tunnel table, starts (quillo_steer.cpp); none for a frame that is not tunnelled.
    std::optional<std::size_t> tunnelInner(std::span<const std::uint8_t> frame) const;
    bool writeBack(std::uint32_t q, std::span<const std::uint8_t> frame, std::uint64_t q0, std::uint64_t q1,
                   std::optional<std::uint16_t> secondTag, std::uint32_t errors);

    // Statistics (quillo_data.cpp).
    void count(std::uint32_t offset, unsigned index, bool wide, std::uint64_t n = 1);
    void bump(std::size_t slot, bool wide, std::uint64_t n = 1);
    void countPort(bool transmit, std::span<const std::uint8_t> frame);
    void countVsi(bool transmit, unsigned number, std::span<const std::uint8_t> frame);
    unsigned vsiNumberOf(std::uint16_t seid) const;
    std::uint32_t counterRead(RegisterAccess& a);

    // Time sync and wake-up (quillo_timesync.cpp).
    void settleClock(std::uint64_t increment);
    std::uint64_t increment() const;
    std::uint32_t systimeLowRead(RegisterAccess& a);
    std::uint32_t systimeHighRead(RegisterAccess& a);
    void systimeLowWritten(RegisterAccess& a, std::uint32_t old);
    void systimeHighWritten(RegisterAccess& a, std::uint32_t old);
    void timeAdjustWritten(RegisterAccess& a, std::uint32_t old);
    void incrementLowWritten(RegisterAccess& a, std::uint32_t old);
    void incrementHighWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t txStampHighRead(RegisterAccess& a);
    std::uint32_t rxStampHighRead(RegisterAccess& a);
    void stamp(bool transmit, std::span<const std::uint8_t> frame);
    void wakeEvent(std::uint32_t bit);
    void checkMagic(std::span<const std::uint8_t> frame);

    QuilloModel& model_;
    FunctionContext* ctx_ = nullptr;
    EthernetWire* wire_ = nullptr;
    DataKnobs knobs_;
    WirePortSettings wireSettings_;
    DataCounts counts_;
    std::vector<std::uint64_t> counters_; // the statistics registers' counters, by slot (quillo_data.cpp)
    std::vector<Ring> txRings_ = std::vector<Ring>(lan::reg::kQueues);
    std::vector<Ring> rxRings_ = std::vector<Ring>(lan::reg::kQueues);
    std::vector<TxFrame> txFrames_ = std::vector<TxFrame>(lan::reg::kQueues);
    TxReadAhead txAhead_;
    std::vector<std::uint8_t> spare_;    // a frame's storage kept for the next one
    std::vector<std::uint8_t> received_; // the frame being received from the wire
    std::vector<std::uint8_t> stripped_; // a received frame with its tags taken out
    std::uint32_t rxQueue_ = 0;
    bool busy_ = false;
    std::uint64_t framesSent_ = 0;
    // The clock: SYSTIME in units of 2^-32 ns at `clockAtNs_` of virtual time.
    unsigned __int128 clock_ = 0;
    std::uint64_t clockAtNs_ = 0;
    std::uint32_t latchedHigh_ = 0, writtenLow_ = 0;
};

} // namespace hwasim::quillo::data
