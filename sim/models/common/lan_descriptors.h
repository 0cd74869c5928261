// The LAN queue descriptors the 40-gigabit and 100-gigabit controllers share, and the receive engine's
// ring walk over them.
//
// Transmit (16 bytes): quadword 0 the data's address; quadword 1 bits 3:0 the type (0 data, 1 context,
// written 0xF by the engine when done), bit 4 the frame's last piece, bit 5 report status, bits 47:34 the
// data's length. What the other bits of quadword 1 and a context descriptor mean is each controller's own.
//
// Receive (16 or 32 bytes): read, quadword 0 the buffer's address (quadword 1 the header buffer); written
// back, quadword 0 bits 31:16 the first (stripped) VLAN tag, quadword 1 bit 0 done, bit 1 end of packet,
// bit 2 first tag present, bits 26:19 the errors, bits 63:38 the length; in the 32-byte form byte 16 bit 0
// second tag present and bytes 22-23 the second tag. The rest of the write-back is each controller's own.
//
// The engine owns the descriptors from its head up to the one before the tail. A frame takes one
// descriptor a buffer's worth of bytes (at least one), each written back done with its piece's length,
// the last with end of packet.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "hwasim/model.h"

namespace hwasim::common::landesc {

// Transmit, quadword 1.
constexpr std::size_t kTxBytes = 16;
constexpr std::uint64_t kTxTypeMask = 0xF;
constexpr std::uint64_t kTxTypeData = 0x0, kTxTypeContext = 0x1, kTxTypeDone = 0xF;
constexpr std::uint64_t kTxEndOfPacket = 1u << 4;
constexpr std::uint64_t kTxReportStatus = 1u << 5;
constexpr unsigned kTxLengthShift = 34;
constexpr std::uint64_t kTxLengthMask = 0x3FFF;

// The data length a transmit descriptor's quadword 1 gives.
constexpr std::size_t TxDataLength(std::uint64_t qw1) {
    return std::size_t((qw1 >> kTxLengthShift) & kTxLengthMask);
}
// Quadword 1 as the engine writes it back when done with the descriptor.
constexpr std::uint64_t TxDoneWord(std::uint64_t qw1) {
    return (qw1 & ~kTxTypeMask) | kTxTypeDone;
}

// Receive write-back.
constexpr std::size_t kRxBytes = 16, kRx32Bytes = 32;
constexpr std::uint64_t kRxDone = 1u << 0;
constexpr std::uint64_t kRxEndOfPacket = 1u << 1;
constexpr std::uint64_t kRxFirstTag = 1u << 2;
constexpr unsigned kRxFirstTagShift = 16; // quadword 0
constexpr unsigned kRxErrorShift = 19;    // 8 bits
constexpr std::uint64_t kRxErrorMask = 0xFF;
constexpr unsigned kRxLengthShift = 38;
constexpr std::size_t kRxSecondTagFlagByte = 16; // bit 0
constexpr std::size_t kRxSecondTagByte = 22;     // 2 bytes, little-endian

// A descriptor ring as the engine holds it (from the queue's context; the buffer size and the
// descriptor size are the receive side's).
struct DescriptorRing {
    std::uint64_t base = 0;
    std::uint32_t length = 0;      // descriptors
    std::uint32_t head = 0;        // the next descriptor the engine fills
    std::uint32_t bufferBytes = 0; // each descriptor's buffer
    bool descriptors32 = false;
};

// The descriptors a frame of `bytes` takes on `ring` whose tail register holds `tail`; 0 when the ring
// cannot take it: no descriptors or no buffer size, a tail outside the ring, or fewer descriptors armed.
std::size_t RxDescriptorsFor(const DescriptorRing& ring, std::uint32_t tail, std::size_t bytes);

// What a piece's write-back carries beside done, end of packet and its length.
struct RxWriteBack {
    std::uint64_t qw0 = 0, qw1 = 0;
    std::optional<std::uint16_t> secondTag; // 32-byte descriptors only
};

// Writes `frame` into `pieces` descriptors (RxDescriptorsFor) from the ring's head on, moving the head:
// each piece into the buffer its descriptor names, then the write-back, `each` for all pieces but the
// last, `last` (with end of packet) for the last. False when a descriptor could not be read (the bus
// master is off): the frame is not received and the head stays at that descriptor.
bool WriteRxFrame(FunctionContext& ctx, DescriptorRing& ring, std::span<const std::uint8_t> frame,
                  std::size_t pieces, const RxWriteBack& each, const RxWriteBack& last);

// The VLAN tags at the front of a frame (after the addresses) a receive engine takes out into the
// write-back: the outer one, of any EtherType `isTag` accepts, and on 32-byte descriptors an 802.1Q tag
// right behind it. `bytes` what they take in the frame.
struct LeadingTags {
    std::uint16_t outer = 0;
    std::optional<std::uint16_t> inner;
    std::size_t bytes = 0;
};
std::optional<LeadingTags> LeadingTagsOf(std::span<const std::uint8_t> frame, bool (*isTag)(std::uint16_t),
                                         bool descriptors32);

} // namespace hwasim::common::landesc
