// The "lorvo" model's LLDP agent and DCB commands: the MIBs as LLDP frames, the CEE record by DCBX mode,
// the local MIB the host stores, and the refusals of what the commands cannot take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lorvo/lorvo.h"
#include "lorvo_rig.h"

namespace lorvotest {
namespace {

// The buffer goes in filled with 0xAA, so a zero found past the End TLV must have been written by
// the model and cannot be left over from the request.
Answer ReadMib(Rig& rig, std::uint8_t type, std::size_t bytes = kLldpFrameBytes) {
    Desc d = BufferCommand(kOpLldpGetMib, bytes, false);
    d[16] = type;
    return rig.Exchange(kAq, d, std::vector<std::uint8_t>(bytes, 0xAA));
}

// The TLV types of a frame, from after its header up to and including the End TLV.
std::vector<unsigned> TlvTypes(const std::vector<std::uint8_t>& f, std::size_t* end = nullptr) {
    std::vector<unsigned> types;
    std::size_t at = kLldpHeaderBytes;
    // Two bytes must remain for a TLV header. A frame without an End TLV therefore stops the walk
    // at the buffer's end instead of reading past it.
    while (at + 2 <= f.size()) {
        // The header is big-endian, the type in the upper 7 bits and the length in the lower 9:
        // 0xFE06 gives type 127 and length 6, so the walk moves on 8 bytes.
        const unsigned header = unsigned(f[at] << 8 | f[at + 1]);
        types.push_back(header >> 9);
        at += 2 + (header & 0x1FF);
        // The End TLV's own two bytes are already counted here, so end is the offset of the first
        // byte after it.
        if (header >> 9 == 0)
            break;
    }
    if (end)
        *end = at;
    return types;
}

TEST(LorvoDcb, MibsAreLldpFramesOfTheAgentAndThePartner) {
    Rig rig("dcbx_cee = true");
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    const Answer local = ReadMib(rig, 0);
    ASSERT_EQ(local.retval(), kRetOk);
    const std::vector<std::uint8_t> multicast{0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    EXPECT_EQ(std::vector<std::uint8_t>(local.buffer.begin(), local.buffer.begin() + 6), multicast);
    EXPECT_EQ(local.buffer[12] << 8 | local.buffer[13], 0x88CC);
    std::size_t end = 0;
    // Types 1, 2 and 3 are the mandatory chassis ID, port ID and time-to-live; 127 is an
    // organizationally specific TLV.
    EXPECT_EQ(TlvTypes(local.buffer, &end), (std::vector<unsigned>{1, 2, 3, 127, 127, 127, 127, 0}));
    // The reported length counts from the start of the frame, Ethernet header included, as end
    // does. The local MIB's length is at 18, the partner's at 20.
    EXPECT_EQ(DescGet16(local.desc, 18), end);
    EXPECT_EQ(local.buffer[end], 0) << "zeros after the End TLV, to the buffer's end";
    EXPECT_EQ(local.buffer.back(), 0);

    const Answer remote = ReadMib(rig, 1);
    ASSERT_EQ(remote.retval(), kRetOk);
    EXPECT_EQ(TlvTypes(remote.buffer, &end), (std::vector<unsigned>{1, 2, 3, 127, 127, 127, 127, 127, 0}));
    EXPECT_EQ(DescGet16(remote.desc, 20), end);
    EXPECT_EQ(ReadMib(rig, 2).retval(), kRetInvalidArgument);

    Desc cee = BufferCommand(kOpCeeDcbConfig, kCeeRecordBytes, false);
    const Answer record = rig.Exchange(kAq, cee, std::vector<std::uint8_t>(kCeeRecordBytes));
    ASSERT_EQ(record.retval(), kRetOk);
    EXPECT_EQ(record.buffer[0], 4) << "TCs";
    EXPECT_EQ(Le32(record.buffer, 16), 0x00033B1Bu);

    // IEEE mode and no partner: "no such element" for the CEE record and the remote MIB.
    rig.model().knobs().dcbxCee = false;
    // The knobs change on the running model, and the next command must already answer by them.
    rig.model().knobs().lldpPeer = false;
    EXPECT_EQ(rig.Exchange(kAq, cee, std::vector<std::uint8_t>(kCeeRecordBytes)).retval(), kRetNoElement);
    EXPECT_EQ(ReadMib(rig, 1).retval(), kRetNoElement);
}

TEST(LorvoDcb, TheLocalMibTheHostStoresIsServed) {
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    rig.StartQueue(kAq);
    // One complete TLV: header 0xFE06, then 6 bytes of value, 8 bytes in all.
    const std::vector<std::uint8_t> tlvs{0xFE, 0x06, 0x00, 0x80, 0xC2, 0x0B, 0x08, 0x0F};
    // The length claimed in the descriptor and the real buffer size are separate, so that the two
    // can disagree.
    auto store = [&](std::uint16_t length, std::size_t bytes) {
        Desc d = BufferCommand(kOpLldpSetLocalMib, bytes, true);
        d[16] = 2;
        DescPut16(d, 18, length);
        std::vector<std::uint8_t> buf(bytes, 0);
        std::copy_n(tlvs.begin(), std::min(bytes, tlvs.size()), buf.begin());
        return rig.Exchange(kAq, d, buf).retval();
    };
    EXPECT_EQ(store(9, 8), kRetInvalidArgument) << "longer than the buffer";
    EXPECT_EQ(store(0, 8), kRetInvalidArgument);
    // A refused store must leave no partial MIB behind.
    EXPECT_TRUE(rig.model().localMib().empty());
    ASSERT_EQ(store(8, 8), kRetOk);
    EXPECT_EQ(rig.model().localMib(), tlvs);
    EXPECT_EQ(rig.model().localMibType(), 2);
    const Answer local = ReadMib(rig, 0);
    // The stored TLV takes the place of the agent's own type 127 ones, while the mandatory TLVs
    // and the End TLV, which the host did not store, still frame it.
    EXPECT_EQ(TlvTypes(local.buffer), (std::vector<unsigned>{1, 2, 3, 127, 0}));

    Desc mode = Command(kOpSetDcbMode);
    mode[16] = 3;
    EXPECT_EQ(DescGet16(rig.Send(kAq, mode), 6), kRetInvalidArgument);
    mode[16] = 1;
    EXPECT_EQ(DescGet16(rig.Send(kAq, mode), 6), kRetOk);
    EXPECT_EQ(rig.Send(kAq, Command(kOpGetDcbMode))[16], 1);
}

} // namespace
} // namespace lorvotest
