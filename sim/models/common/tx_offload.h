// Transmit checksum insertion and TCP segmentation as the controllers' DMA engines run them on a frame
// (the gigabit and 10-gigabit models share it): where the IPv4 header and the layer-4 header lie, what
// to insert, and how a segmentation request is cut.
//
// The IPv4 header checksum is computed over the header with its checksum field taken as 0 (the header its
// IHL gives, when the plan's IP length also takes in an AH or ESP header behind it). A TCP or UDP checksum
// is the one's complement of the sum from the layer-4 start to the end, the checksum field included:
// software seeds it with the pseudo-header sum (with the length; for segmentation without it, the engine
// adds each segment's length). A UDP result of 0 is sent as 0xFFFF. The SCTP CRC-32C runs over the SCTP
// header (its checksum field taken as 0) and the rest of the frame and is stored least significant byte
// first.
//
// Segmentation copies the headers into every segment, each carrying at most MSS bytes of what follows
// them; per segment the IPv4 total length (or IPv6 payload length), the IPv4 identification (+1 per
// segment), the TCP sequence number (+ the bytes before it) and the flags (FIN and PSH only in the last
// segment, CWR only in the first) are set and the checksums inserted as asked. A request without a usable
// plan (no MSS, headers longer than the frame) gives no segment: the frame is dropped.
//
// BCN transmit marks a frame with a 4-byte congestion-management (CM) tag: the CM EtherType, 0x00 and
// the ones' complement of the transmit queue's low byte, right after the frame's 802.1Q tag, or right
// after the addresses when it has none. Which frames get one, and the EtherType, is each MAC's own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hwasim::common {

enum class TxL4 : std::uint8_t { Udp, Tcp, Sctp };

// What a frame's context and data descriptor ask of it, as offsets into the frame.
struct TxOffloadPlan {
    bool ipv4 = false;
    TxL4 l4 = TxL4::Udp;
    std::size_t ipStart = 0, ipChecksum = 0, ipEnd = 0; // ipEnd inclusive
    std::size_t l4Start = 0, l4Checksum = 0, l4End = 0; // l4End inclusive, 0: the end of the frame
    std::size_t headers = 0;                            // all headers (segmentation)
    std::uint32_t mss = 0;
    bool insertIp = false, insertL4 = false, segment = false;
    bool wrong = false; // a fault knob asks for wrong checksums
};

// The plan of an advanced data descriptor (word 2 bit 31 segmentation; word 3 bit 8 the IPv4 header
// checksum, bit 9 the layer-4 checksum) with its advanced context (word 0 bits 8:0 IP header length,
// bits 15:9 MAC header length; word 2 bit 10 IPv4, bits 12:11 layer 4: 00 UDP, 01 TCP, 10 SCTP; word 3
// bits 15:8 TCP header length, bits 31:16 MSS); `extraHeader` bytes (a tunnel) sit between the MAC header
// and the IP header. Nothing without an IP header length.
std::optional<TxOffloadPlan> AdvancedTxPlan(const std::uint32_t* context, std::uint32_t dataWord2,
                                            std::uint32_t dataWord3, std::size_t extraHeader = 0);

// The Internet checksum's 16-bit one's-complement sum of `bytes` (big-endian words, an odd last byte as
// the high half) added to `sum`, not folded; and a sum folded to 16 bits.
std::uint32_t InternetSum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);
std::uint16_t FoldSum(std::uint32_t sum);

void InsertIpChecksum(std::vector<std::uint8_t>& frame, const TxOffloadPlan& plan);
// `extra` joins the sum (the segment length that segmentation adds to the seed).
void InsertL4Checksum(std::vector<std::uint8_t>& frame, const TxOffloadPlan& plan, std::uint32_t extra);
std::vector<std::vector<std::uint8_t>> SegmentTcp(const std::vector<std::uint8_t>& frame, const TxOffloadPlan& plan);
// Checksums inserted, or a segmentation request cut into segments, as the plan asks.
std::vector<std::vector<std::uint8_t>> ApplyTxOffloads(std::vector<std::uint8_t> frame, const TxOffloadPlan& plan,
                                                       bool segmentationOn = true);

// Inserts the CM tag with `cmEtherType` into a frame leaving transmit queue `txQueue`; the frame's
// 802.1Q tag is the EtherType `vlanEtherType` after the addresses. `queueFault`: the tag's last byte is
// the queue number itself instead of its complement (a fault knob). A frame too short for its EtherType
// (14 bytes) stays as it is.
void InsertCmTag(std::vector<std::uint8_t>& frame, std::uint16_t cmEtherType, unsigned txQueue,
                 std::uint16_t vlanEtherType, bool queueFault = false);

} // namespace hwasim::common
