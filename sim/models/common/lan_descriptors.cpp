/*
 * Places a received frame in a descriptor ring and finds the VLAN tags at a frame's front.
 * RxDescriptorsFor gives the piece count that WriteRxFrame is then handed; a count of 0 means the
 * ring cannot take the frame, and must be checked first, since WriteRxFrame would return true with
 * nothing written.
 */
#include "common/lan_descriptors.h"

#include <algorithm>
#include <array>

namespace hwasim::common::landesc {

namespace {

constexpr std::uint16_t kDot1qTag = 0x8100;

std::uint16_t Be16(std::span<const std::uint8_t> f, std::size_t at) {
    return std::uint16_t(f[at] << 8 | f[at + 1]);
}

void PutLe64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

} // namespace

std::size_t RxDescriptorsFor(const DescriptorRing& ring, std::uint32_t tail, std::size_t bytes) {
    if (ring.length == 0 || ring.bufferBytes == 0 || tail >= ring.length)
        return 0;
    // Rounds up: 3000 bytes in 2048-byte buffers take 2 descriptors, and an empty frame still
    // takes 1.
    const std::size_t needed = std::max<std::size_t>(1, (bytes + ring.bufferBytes - 1) / ring.bufferBytes);
    // With length 8, head 6 and tail 2 this gives (2 + 8 - 6) % 8 = 4: descriptors 6, 7, 0 and 1.
    // Head equal to tail means none armed.
    const std::uint32_t armed = (tail + ring.length - ring.head % ring.length) % ring.length;
    return needed <= armed ? needed : 0;
}

bool WriteRxFrame(FunctionContext& ctx, DescriptorRing& ring, std::span<const std::uint8_t> frame,
                  std::size_t pieces, const RxWriteBack& each, const RxWriteBack& last) {
    const std::size_t descriptorBytes = ring.descriptors32 ? kRx32Bytes : kRxBytes;
    std::size_t done = 0;
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        const std::uint64_t at = ring.base + std::uint64_t(descriptorBytes) * ring.head;
        // Read before the write-back, which overwrites the buffer address in these same bytes. If
        // the read fails, earlier pieces stay written back and the head stays past them.
        std::array<std::uint8_t, 8> read{};
        if (!ctx.dmaRead(at, read.data(), read.size()))
            return false;
        std::uint64_t buffer = 0;
        for (int i = 7; i >= 0; --i)
            buffer = buffer << 8 | read[std::size_t(i)];
        const std::size_t length = std::min<std::size_t>(ring.bufferBytes, frame.size() - done);
        if (length != 0)
            (void)ctx.dmaWrite(buffer, frame.data() + done, length);
        done += length;
        const bool isLast = piece + 1 == pieces;
        const RxWriteBack& words = isLast ? last : each;
        std::array<std::uint8_t, kRx32Bytes> wb{};
        PutLe64(wb.data(), words.qw0);
        PutLe64(wb.data() + 8, words.qw1 | kRxDone | std::uint64_t(length) << kRxLengthShift |
                                   (isLast ? kRxEndOfPacket : 0));
        if (words.secondTag && ring.descriptors32) {
            wb[kRxSecondTagFlagByte] = 1;
            wb[kRxSecondTagByte] = std::uint8_t(*words.secondTag);
            wb[kRxSecondTagByte + 1] = std::uint8_t(*words.secondTag >> 8);
        }
        (void)ctx.dmaWrite(at, wb.data(), descriptorBytes);
        ring.head = ring.head + 1 >= ring.length ? 0 : ring.head + 1;
    }
    return true;
}

std::optional<LeadingTags> LeadingTagsOf(std::span<const std::uint8_t> frame, bool (*isTag)(std::uint16_t),
                                         bool descriptors32) {
    // 18 bytes cover the two addresses, one tag and the EtherType after it; a second tag needs 22.
    if (frame.size() < 18 || !isTag(Be16(frame, 12)))
        return std::nullopt;
    LeadingTags t;
    t.outer = Be16(frame, 14);
    t.bytes = 4;
    if (descriptors32 && frame.size() >= 22 && Be16(frame, 16) == kDot1qTag) {
        t.inner = Be16(frame, 18);
        t.bytes = 8;
    }
    return t;
}

} // namespace hwasim::common::landesc
