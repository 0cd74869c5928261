// MAC control frames: PAUSE, priority PAUSE and the congestion-notification tagged frame.
#include "packet_fixture.h"

namespace {

using namespace packettest;

TEST(FlowControlFrame, Pause) {
    BareNode node;
    u8 frame[64];
    // Filling the buffer first proves that the builder itself writes the zero padding and stops
    // after 60 bytes, the minimum Ethernet frame of 64 without its FCS.
    std::memset(frame, 0xEE, sizeof frame);
    const u16 values[] = {0x1234};
    EXPECT_EQ(_TevoBuildFlowControlFrame(node.get(), nullptr, TEVO_FLOW_CONTROL_PAUSE, values, frame), 60u);
    for (u32 i = 0; i < 6; i++) {
        EXPECT_EQ(frame[i], 0xFF);
        EXPECT_EQ(frame[6 + i], kNodeMac[i]);
    }
    // 0x8808 is the MAC control EtherType; the opcode 1 for PAUSE and the pause time follow, each
    // high byte first.
    EXPECT_EQ(Wire16(frame + 12), 0x8808);
    EXPECT_EQ(Wire16(frame + 14), 0x0001);
    EXPECT_EQ(Wire16(frame + 16), 0x1234);
    for (u32 i = 18; i < 60; i++) {
        EXPECT_EQ(frame[i], 0) << i;
    }
    EXPECT_EQ(frame[60], 0xEE) << "the caller appends the FCS";

    // Any other kind is a PAUSE with pause time 0.
    u8 other[60];
    const u8 destination[6] = {1, 2, 3, 4, 5, 6};
    // The kind 7 is not rejected. The values are passed but not used, so the pause time is 0 and
    // not 0x1234.
    EXPECT_EQ(_TevoBuildFlowControlFrame(node.get(), destination, 7, values, other), 60u);
    EXPECT_EQ(0, std::memcmp(other, destination, 6));
    EXPECT_EQ(Wire16(other + 14), 0x0001);
    EXPECT_EQ(Wire16(other + 16), 0);
}

TEST(FlowControlFrame, PriorityPause) {
    BareNode node;
    u8 frame[60];
    EXPECT_EQ(_TevoBuildFlowControlFrame(node.get(), nullptr, TEVO_FLOW_CONTROL_PRIORITY_PAUSE, nullptr, frame), 60u);
    EXPECT_EQ(Wire16(frame + 12), 0x8808);
    EXPECT_EQ(Wire16(frame + 14), 0x0101);
    for (u32 i = 16; i < 60; i++) {
        EXPECT_EQ(frame[i], 0) << "no values: vector and pause times 0";
    }
    // The first entry is the vector that says which priorities are meant; the eight after it are
    // their pause times, written even where the vector bit is clear.
    const u16 values[9] = {0x00A5, 1, 2, 3, 4, 5, 6, 7, 0xFFFF};
    EXPECT_EQ(_TevoBuildFlowControlFrame(node.get(), nullptr, TEVO_FLOW_CONTROL_PRIORITY_PAUSE, values, frame), 60u);
    EXPECT_EQ(Wire16(frame + 16), 0x00A5);
    // The times occupy bytes 18 to 33, so byte 34 is the first byte of padding.
    for (u32 k = 0; k < 8; k++) {
        EXPECT_EQ(Wire16(frame + 18 + 2 * k), values[1 + k]);
    }
    EXPECT_EQ(frame[34], 0);
}

TEST(FlowControlFrame, CongestionTag) {
    BareNode node;
    u8 frame[60];
    EXPECT_EQ(_TevoBuildFlowControlFrame(node.get(), nullptr, TEVO_FLOW_CONTROL_CONGESTION_TAG, nullptr, frame), 60u);
    // An 802.1Q tag with a value of 0 comes first, so the frame's own type moves from byte 12 to
    // 16.
    EXPECT_EQ(Wire16(frame + 12), 0x8100);
    EXPECT_EQ(Wire16(frame + 14), 0);
    EXPECT_EQ(Wire16(frame + 16), 0x8886);
    for (u32 i = 18; i < 32; i++) {
        EXPECT_EQ(frame[i], 0);
    }
    EXPECT_EQ(Wire32(frame + 32), 0x88860000u);
    for (u32 i = 36; i < 60; i++) {
        EXPECT_EQ(frame[i], 0);
    }
    // Without a node or an output buffer nothing is built and the length is 0; a null destination
    // or null values are accepted.
    EXPECT_EQ(_TevoBuildFlowControlFrame(nullptr, nullptr, 0, nullptr, frame), 0u);
    EXPECT_EQ(_TevoBuildFlowControlFrame(node.get(), nullptr, 0, nullptr, nullptr), 0u);
}

} // namespace
