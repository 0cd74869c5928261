// Receive steering of the gigabit DMA engine: which receive queue a frame goes to, and the RSS hash and
// type the extended and advanced write-back report. The registers are rows of the MAC's register file
// (GbeSteer::registerRows, gbe_steer.cpp); each model says which of the mechanisms its chip has
// (SteerFeatures, set in describe()).
//
// A frame's queue is chosen in this order, the first that applies:
//  1. EtherType queue filters ETQF 0x5CB0 + 4 n (n < 8): bits 15:0 the EtherType (after one VLAN tag),
//     bit 26 filter enable, bit 31 queue enable, bits 18:16 the queue. Bit 28 makes it a BCN filter,
//     which matches only while BCN reception is on: 0xB200 bit 0, with the BCN EtherType in bits 31:16
//     equal to the filter's. The lowest matching filter wins; one without bit 31 keeps the frame on
//     the next rule.
//  2. Five-tuple filters of IPv4 frames, n < 8, three registers each:
//       0x59E0 + 4 n  bits 7:0 the IP protocol, bit 28 the protocol is not compared, bits 18:16 the queue
//       0x5A80 + 4 n  bits 15:0 the destination port as the frame's two bytes (the first in bits 7:0),
//                     bit 17 the port is not compared, bits 31:29 priority
//       0x5AA0 + 4 n  bits 11:0 a size threshold (the frame, without the check sequence, must be
//                     shorter), bit 12 the size is not compared, bits 18:13 TCP control bits (URG, ACK,
//                     PSH, RST, SYN, FIN from bit 18 down; a TCP frame with any of them), bit 19 the
//                     control bits are not compared
//     A cleared filter (threshold 0, size compared) matches nothing. Among matching filters the highest
//     priority wins, the lowest index among equals. Bit 8 of the control register (time stamp) is not
//     modelled here.
//  3. Receive-side scaling while MRQC (0x5818) bits 1:0 are 10b: the Toeplitz hash over the 40-byte key
//     RSSRK 0x5C80 (byte 4 i + k in bits 8k+7:8k of register i) of the source and destination
//     addresses and, for TCP and UDP, the source and destination ports, all in the order of the frame.
//     MRQC bits say which frames are hashed: 16 TCP/IPv4, 17 IPv4, 20 IPv6, 21 TCP/IPv6, 22 UDP/IPv4,
//     23 UDP/IPv6 (fragments and IPv6 frames with extension headers hash as plain IP). The hash's low
//     7 bits index the redirection table RETA 0x5C00 (entry 4 i + k in bits 8k+3:8k of register i),
//     whose entry is the queue. With RXCSUM (0x5000) bit 13 the extended and advanced write-back
//     carry the RSS type in word 0 bits 3:0 (1 TCP/IPv4, 2 IPv4, 3 TCP/IPv6, 5 IPv6, 7 UDP/IPv4,
//     8 UDP/IPv6; 0 not hashed) and the hash in word 1.
//  4. Otherwise queue 0.
// On the chips with BCN (the g125) a frame an EtherType filter steered reports the filter in the
// extended and advanced write-back: word 0 bit 15 set, bits 6:4 the filter's index.
//
// BCN transmit (the g125): while 0x35A4 (BCN transmit control) bits 1:0 are both set, a frame whose
// first data descriptor is advanced with word 3 bit 7 gets the 4-byte congestion-management tag of
// common/tx_offload.h with the EtherType 0x8886: after its 802.1Q tag (after the source address when it
// has none), 0x88 0x86 0x00 and the ones' complement of the transmit queue's low byte. The knob
// `bcn_tag_fault` puts the queue number itself there.
//
// Fault knobs of the steering (SteerKnobs, the "gbe-steer" settings rows; tests may change them at any
// time): a redirection table that loses bit 0 of every entry written, RSS steering to the entry after
// the one the hash selects, TCP frames reported with the plain IP type, a reported hash with bit 31
// inverted (the queue still comes from the right one), and an EtherType filter write-back that names
// the next filter.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "common/rx_checks.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

struct RxWriteback;

namespace reg {
constexpr std::uint32_t kRxChecksumRssHash = 1u << 13;
constexpr std::uint32_t kMrqc = 0x5818;
constexpr Field kMrqcMode{0, 2};
constexpr std::uint32_t kMrqcModeRss = 2;
constexpr std::uint32_t kMrqcTcpIpv4 = 1u << 16;
constexpr std::uint32_t kMrqcIpv4 = 1u << 17;
constexpr std::uint32_t kMrqcIpv6 = 1u << 20;
constexpr std::uint32_t kMrqcTcpIpv6 = 1u << 21;
constexpr std::uint32_t kMrqcUdpIpv4 = 1u << 22;
constexpr std::uint32_t kMrqcUdpIpv6 = 1u << 23;
constexpr std::uint32_t kReta = 0x5C00;
constexpr unsigned kRetaRegisters = 32;
constexpr std::uint32_t kRssKey = 0x5C80;
constexpr unsigned kRssKeyRegisters = 10;
constexpr std::uint32_t kEtqf = 0x5CB0;
constexpr unsigned kEtqfCount = 8;
constexpr Field kEtqfEtherType{0, 16};
constexpr Field kEtqfQueue{16, 3};
constexpr std::uint32_t kEtqfFilterEnable = 1u << 26;
constexpr std::uint32_t kEtqfBcn = 1u << 28;
constexpr std::uint32_t kEtqfTimeStamp = 1u << 30; // frames it matches are time-stamped (gbe_tsync)
constexpr std::uint32_t kEtqfQueueEnable = 1u << 31;
constexpr std::uint32_t kBcnTxControl = 0x35A4;
constexpr std::uint32_t kBcnEtherType = 0xB200;
constexpr std::uint32_t kBcnReceive = 1u << 0;
constexpr Field kBcnType{16, 16};
// BCN transmit: control bits 1:0 both set turn it on; advanced data word 3 bit 7 asks for the CM tag.
constexpr std::uint32_t kBcnTxOn = 3u;
constexpr std::uint32_t kBcnTxRequest = 1u << 7;
constexpr std::uint16_t kBcnCmEtherType = 0x8886;
// The write-back of a frame an EtherType filter steered (chips with BCN): word 0 bit 15, bits 6:4.
constexpr std::uint32_t kWbFilterValid = 1u << 15;
constexpr Field kWbFilterIndex{4, 3};
constexpr std::uint32_t kTupleControl = 0x59E0;
constexpr std::uint32_t kTuplePort = 0x5A80;
constexpr std::uint32_t kTupleExtension = 0x5AA0;
constexpr unsigned kTupleCount = 8;
constexpr Field kTupleProtocol{0, 8};
constexpr Field kTupleQueue{16, 3};
constexpr std::uint32_t kTupleNoProtocol = 1u << 28;
constexpr Field kTuplePortNumber{0, 16};
constexpr std::uint32_t kTupleNoPort = 1u << 17;
constexpr Field kTuplePriority{29, 3};
constexpr Field kTupleSizeThreshold{0, 12};
constexpr std::uint32_t kTupleNoSize = 1u << 12;
constexpr Field kTupleTcpFlags{13, 6};
constexpr std::uint32_t kTupleNoTcpFlags = 1u << 19;
} // namespace reg

// The RSS types of the write-back (word 0 bits 3:0).
using RssType = common::RssType;

// Which steering a chip has.
struct SteerFeatures {
    bool etherTypeFilters = false;
    bool bcn = false;
    bool fiveTuple = false;
    bool rss = false;
};

// The steering's fault knobs (defaults: the settings table, gbe_steer.cpp).
struct SteerKnobs {
    bool retaFault = false;      // RETA writes lose bit 0 of each entry
    bool rssQueueFault = false;  // RSS steers to the entry after the one the hash selects
    bool rssTypeFault = false;   // TCP/IPv4 and TCP/IPv6 reported as IPv4 and IPv6
    bool rssHashFault = false;   // the reported hash has bit 31 inverted
    bool etqfIndexFault = false; // the write-back names filter index + 1 (mod 8)
};

std::span<const Setting<SteerKnobs>> SteerSettingRows();

class GbeSteer {
  public:
    explicit GbeSteer(RegisterFile& regs) : regs_(regs) {}
    static std::span<const Register<GbeSteer>> registerRows();

    SteerFeatures& features() { return features_; }
    SteerKnobs& knobs() { return knobs_; }

    // Chooses the queue of a received frame (as it came in: without the check sequence, any VLAN tag
    // still in it) and fills the RSS fields of its write-back.
    void steer(std::span<const std::uint8_t> frame, RxWriteback& wb) const;

    // BCN transmit: inserts the CM tag into a frame leaving transmit queue `queue` (any VLAN tag already
    // in it) when BCN transmit is on and the frame's first data descriptor (advanced, word 3 `word3`)
    // asks for it. `fault`: the tag carries the queue number instead of its ones' complement.
    void insertCmTag(std::vector<std::uint8_t>& bytes, unsigned queue, bool advanced, std::uint32_t word3,
                     bool fault) const;

  private:
    std::uint32_t peek(std::uint32_t offset) const { return regs_.peek(offset); }
    void retaWritten(RegisterAccess& a, std::uint32_t old);

    RegisterFile& regs_;
    SteerFeatures features_;
    SteerKnobs knobs_;
};

} // namespace hwasim::gbe
