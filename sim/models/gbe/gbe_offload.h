// The gigabit DMA engine's checksum and segmentation offloads.
//
// Transmit. Context descriptors load the offload context store of their queue: an advanced context
// (word 2 & 0x20F00000 = 0x20200000) goes to the slot its word 3 bits 6:4 name (eight per queue), an
// extended one (0x20000000) to the queue's single extended slot. A frame takes the context its first
// data descriptor selects (advanced: word 3 bits 6:4; extended: the extended slot) and its offload
// commands from that descriptor:
//   advanced data   word 2 bit 31 TCP segmentation; word 3 bit 8 insert the IPv4 header checksum,
//                   bit 9 insert the layer-4 checksum
//   advanced ctx    word 0 bits 8:0 IP header length, bits 15:9 MAC header length; word 2 bit 10 IPv4
//                   (else IPv6), bits 12:11 layer 4 (00 UDP, 01 TCP, 10 SCTP); word 3 bits 15:8 TCP
//                   header length, bits 31:16 the segment size (MSS)
//   extended data   word 2 bit 26 TCP segmentation; word 3 bits 8 and 9 as above
//   extended ctx    word 0 bits 7:0 IP checksum start, 15:8 its offset, 31:16 its end (inclusive);
//                   word 1 bits 7:0 layer-4 checksum start, 15:8 its offset, 31:16 its end (0: the end
//                   of the frame); word 2 bit 24 TCP (else UDP), bit 25 IPv4; word 3 bits 15:8 the
//                   length of all headers, bits 31:16 the MSS
// The IPv4 header checksum is computed over the header with its checksum field taken as 0 (the header
// its IHL gives, when the context's IP length also takes in an AH or ESP header behind it). A TCP or
// UDP checksum is the one's complement of the sum from the layer-4 start to the end, the checksum field
// included: software seeds it with the pseudo-header sum (with the length; for segmentation without
// it, the engine adds each segment's length). A UDP result of 0 is sent as 0xFFFF. The SCTP CRC-32C
// runs over the SCTP header (its checksum field taken as 0) and the rest of the frame and is stored
// least significant byte first.
//
// Segmentation (TCTL bit 3 on; without it the frame goes out whole): the headers are copied into every
// segment, each carries at most MSS bytes of what follows them; per segment the IPv4 total length (or
// IPv6 payload length), the IPv4 identification (+1 per segment), the TCP sequence number (+ the bytes
// before it) and the flags (FIN and PSH only in the last segment, CWR only in the first) are set and
// the checksums inserted as asked. A segmentation request without a usable context (no MSS, headers
// longer than the frame) drops the frame.
//
// Receive (RXCSUM 0x5000, bits 8 and 9 set at reset): bit 8 checks the IPv4 header checksum (status bit 6, error bit 6), bit 9
// the TCP (status bit 5) and UDP (status bit 4; a zero UDP checksum is not checked) checksums over IPv4
// (error bit 5), bit 10 the same over IPv6, bit 11 the SCTP CRC-32C (status bit 5, error bit 5). The
// status and error bits are those of the legacy status and error bytes (the extended write-back moves
// the errors to word 2 bits 31:24). With advanced descriptors write-back word 0 carries the packet type:
// bit 4 IPv4, bit 6 IPv6, bit 8 TCP, bit 9 UDP, bit 10 SCTP. The checks themselves are the ones the
// 10-gigabit model runs too (common/rx_checks.h).
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "hwasim/regfile.h"
#include "hwasim/settings.h"

namespace hwasim::gbe {

struct TxFrame;
struct RxWriteback;

namespace reg {
constexpr std::uint32_t kRxcsum = 0x5000;
constexpr std::uint32_t kRxcsumIp = 1u << 8;
constexpr std::uint32_t kRxcsumTcpUdp = 1u << 9;
constexpr std::uint32_t kRxcsumIpv6 = 1u << 10;
constexpr std::uint32_t kRxcsumSctp = 1u << 11;
constexpr std::uint32_t kTctlSegmentation = 1u << 3;
} // namespace reg

// The Internet checksum's 16-bit one's-complement sum of `bytes` (big-endian words, an odd last byte
// as the high half) added to `sum`, not folded.
std::uint32_t InternetSum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);
// `sum` folded to 16 bits.
std::uint16_t FoldSum(std::uint32_t sum);

// Fault knobs of the offloads (defaults: the settings table, gbe_offload.cpp). Tests may change them at
// any time.
struct OffloadKnobs {
    std::uint32_t badChecksumNext = 0;      // the next N frames with inserted checksums carry wrong ones
    std::uint32_t misreportedChecksums = 0; // the next N checked frames get the opposite verdict
    std::uint32_t unreportedChecksums = 0;  // the next N checked frames are reported as not checked
};

std::span<const Setting<OffloadKnobs>> OffloadSettingRows();

class GbeOffload {
  public:
    static constexpr unsigned kQueues = 16;
    static constexpr unsigned kAdvancedSlots = 8;

    explicit GbeOffload(RegisterFile& regs) : regs_(regs) {}
    static std::span<const Register<GbeOffload>> registerRows();

    // The MAC went back to power-on values: the context store is emptied.
    void reset();
    // A context descriptor taken off transmit queue `queue`.
    void loadContext(unsigned queue, const std::array<std::uint32_t, 4>& words);
    // The context the first data descriptor of a frame selects (zero words when none was loaded).
    std::array<std::uint32_t, 4> contextFor(unsigned queue, std::uint32_t word2, std::uint32_t word3) const;
    // A gathered frame as it leaves: checksums inserted, a segmentation request cut into segments
    // (none when it must be dropped).
    std::vector<std::vector<std::uint8_t>> transmit(std::vector<std::uint8_t> frame, const TxFrame& meta);
    // The checks of a received frame (without its check sequence, tag still in place): status and error
    // bits, and with `advanced` the packet type in write-back word 0.
    void receive(std::span<const std::uint8_t> frame, std::uint16_t vlanEthertype, bool advanced,
                 RxWriteback& wb);
    OffloadKnobs& knobs() { return knobs_; }

  private:
    struct Slot {
        bool loaded = false;
        std::array<std::uint32_t, 4> words{};
    };

    // The checks of a received frame as the hardware runs them, without the fault knobs.
    void check(std::span<const std::uint8_t> frame, std::uint16_t vlanEthertype, bool advanced,
               RxWriteback& wb) const;

    RegisterFile& regs_;
    OffloadKnobs knobs_;
    Slot advanced_[kQueues][kAdvancedSlots];
    Slot extended_[kQueues];
};

} // namespace hwasim::gbe
