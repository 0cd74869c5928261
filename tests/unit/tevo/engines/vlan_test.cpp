// The per-frame choices of the transmit engines: the security association of the next frame, the VLAN
// id walk and the check of a received frame against the VLAN id sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_api2.h"
#include "devicegen_i.h"
#include "diag_nodes.h"
#include "hwadebug.h"
#include "prim_fixture.h"

namespace {

using namespace primtest;

// Opens the node with a chosen offload mode and a small set of associations, then reads back which
// one is current. The choice is observed through the adapter, not through what `_TevoLsetIpSec`
// returns.
class VlanSaTest : public PrimNodeTest {
  protected:
    // The associations and the offload mode are filled in before `Open()`, so the node comes up
    // with them. The salts 0x100 to 0x103 make the four entries distinct.
    void OpenWithAssociations(u32 offloads) {
        ipSecAssociations.resize(4);
        for (u32 i = 0; i < 4; i++) {
            ipSecAssociations[i].Salt = 0x100 + i;
        }
        offloadMode = offloads;
        Open();
    }
    // The index of the current association is the return value; the association copied into `sa`
    // is not looked at.
    u8 CurrentSa() {
        HWA_IPSEC_SA sa{};
        return HwaGetCurrentIpSecSa(node->AdapterHandle, &sa);
    }
};
class VlanTagTest : public PrimNodeTest {};

TEST_F(VlanSaTest, WithoutTheIpSecOffloadNothingChanges) {
    OpenWithAssociations(HWA_OFFLOAD_TSO);
    // Three associations in use and counter 5 would pick 5 % 3 = 2, so a current index still at 0
    // shows that the selection was skipped. The offload mode of the adapter decides this, even
    // though `EnableOffloads` asks for IPsec.
    g_primFake.usedSaCount = 3;
    params.EnableOffloads = HWA_OFFLOAD_IPSEC;
    const u64 format = params.PacketFormat;
    EXPECT_EQ(_TevoLsetIpSec(node, &params, 5), 0u);
    EXPECT_EQ(CurrentSa(), 0);
    EXPECT_EQ(params.PacketFormat, format);
}

TEST_F(VlanSaTest, TheCounterPicksAnAssociationAndTheFormatTurnsToIpSec) {
    OpenWithAssociations(HWA_OFFLOAD_IPSEC | HWA_OFFLOAD_TSO);
    g_primFake.usedSaCount = 3;
    params.PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, 0x0005);
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS);
    // The counter is reduced modulo the associations in use: 7 % 3 = 1.
    EXPECT_EQ(_TevoLsetIpSec(node, &params, 7), 0u);
    EXPECT_EQ(CurrentSa(), 1);
    EXPECT_EQ(DebugBodies(), (std::vector<std::string>{"UsedSaCount in _TevoLsetIpSec = 3\n",
                                                        "Set Current IpSec Sa to 1 in _TevoLsetIpSec = 0\n"}));
    // Only EnableOffloads asks for IPsec frames.
    EXPECT_EQ(params.PacketFormat, TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, 0x0005));
    params.EnableOffloads = HWA_OFFLOAD_IPSEC;
    // 11 % 3 = 2, an index different from the previous one, so a selection that stayed put would
    // show.
    EXPECT_EQ(_TevoLsetIpSec(node, &params, 11), 0u);
    EXPECT_EQ(CurrentSa(), 2);
    // Only the packet type changes, to 0x21; the payload part 0x0005 in the low 16 bits survives.
    EXPECT_EQ(params.PacketFormat, 0xFFFFFFFFFF210005ull);

    // No association in use: the current one stays, the format still follows EnableOffloads.
    g_primFake.usedSaCount = 0;
    // The previous call left the format at IPsec, so it is set back to diagnostic. Payload 2
    // instead of 5 keeps the expected value apart from the earlier result.
    params.PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, 0x0002);
    EXPECT_EQ(_TevoLsetIpSec(node, &params, 1), 0u);
    // Still 2 from the call with counter 11: with a count of zero there is nothing to reduce the
    // counter by.
    EXPECT_EQ(CurrentSa(), 2);
    EXPECT_EQ(params.PacketFormat, 0xFFFFFFFFFF210002ull);
}

// `id` is both input and output: each call starts from the id the previous one left, so the walk
// is 4093, 4094, 0, 1 and 4095 is never handed out.
TEST_F(VlanTagTest, StrippingWalksConsecutiveIdsAndWrapsFrom4094To0) {
    Open();
    params.VlanStrippingEnabled = 1;
    u32 id = 4093;
    // The upper half starts with a stale tag, 0xABCD, which each call must replace rather than OR
    // into. The low option bits 0x0013 stay and gain 0x4, giving 0x0017.
    HWA_TRANSMIT_OPTIONS word = 0xABCD0013u;
    const u32 expectedIds[] = {4094, 0, 1};
    for (u32 expectedId : expectedIds) {
        EXPECT_EQ(_TevoGetNextVlanTag(node, &params, &word, &id), 0u);
        EXPECT_EQ(id, expectedId);
        EXPECT_EQ(word, expectedId << 16 | 0x0017u);
    }
    // Stripping alone counts upwards without asking the adapter about its filter.
    EXPECT_EQ(g_primFake.vlanQueries, 0u);
}

TEST_F(VlanTagTest, FilteringTakesTheNextEnabledIdOrZeroWhenNoneIs) {
    Open();
    params.VlanFilteringEnabled = 1;
    // Stripping alone would turn 5 into 6; the expected 4000 shows that the filter takes
    // precedence.
    params.VlanStrippingEnabled = 1; // filtering decides the id
    g_primFake.vlanFilter = {5, 4000};
    u32 id = 5;
    HWA_TRANSMIT_OPTIONS word = HWA_TX_OPTION_LAST_BUFFER;
    EXPECT_EQ(_TevoGetNextVlanTag(node, &params, &word, &id), 0u);
    EXPECT_EQ(id, 4000u);
    EXPECT_EQ(_TevoGetNextVlanTag(node, &params, &word, &id), 0u);
    EXPECT_EQ(id, 5u); // over the wrap
    EXPECT_EQ(word, 5u << 16 | HWA_TX_OPTION_INSERT_VLAN | HWA_TX_OPTION_LAST_BUFFER);

    g_primFake.vlanFilter.clear();
    // Reset so that the count below covers only the search through an empty filter.
    g_primFake.vlanQueries = 0;
    EXPECT_EQ(_TevoGetNextVlanTag(node, &params, &word, &id), 0u);
    EXPECT_EQ(id, 0u);
    // The search is bounded: after 4096 queries without a passed id it gives up and settles on 0.
    // The frame is still marked for tag insertion, with tag 0.
    EXPECT_EQ(g_primFake.vlanQueries, 4096u);
    EXPECT_EQ(word, HWA_TX_OPTION_INSERT_VLAN | HWA_TX_OPTION_LAST_BUFFER);
}

TEST_F(VlanTagTest, WithoutVlanOptionsNothingChanges) {
    Open();
    // The id and the tag in the word agree (17 is 0x11), so either one moving on would show.
    u32 id = 17;
    HWA_TRANSMIT_OPTIONS word = 0x00110001u;
    EXPECT_EQ(_TevoGetNextVlanTag(node, &params, &word, &id), 0u);
    EXPECT_EQ(id, 17u);
    EXPECT_EQ(word, 0x00110001u);
}

// With filtering on, a refused id inverts the verdict: a missing frame is success and an arriving
// one is the VLAN failure. Any other receive error passes through unchanged. The stripped tag is
// compared only when stripping is on and a frame was received.
TEST_F(VlanTagTest, ReceivedFramesAreJudgedAgainstTheIdSent) {
    Open();
    // Only id 100 passes, so id 7 in the table is a refused one wherever filtering is on.
    g_primFake.vlanFilter = {100};
    const HWA_STATUS missing = TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED;
    const HWA_STATUS vlanFailed = TEVO_STATUS_PACKET_FAILED_VLAN_VALIDATION;
    const struct {
        const char* what;
        bool filtering;
        bool stripping;
        u32 id;
        u32 strippedTag;
        HWA_STATUS receiveStatus;
        HWA_STATUS result;
    } cases[] = {
        {"a filtered id whose frame was dropped", true, false, 7, 0, missing, 0},
        {"a filtered id whose frame was dropped, stripping on", true, true, 7, 0, missing, 0},
        {"a filtered id whose frame arrived", true, false, 7, 7, 0, vlanFailed},
        {"a filtered id whose frame arrived, stripping on", true, true, 7, 7, 0, vlanFailed},
        {"a passed id whose frame is missing", true, false, 100, 0, missing, missing},
        {"a passed id stripped", true, true, 100, 100, 0, 0},
        {"a passed id stripped wrongly", true, true, 100, 101, 0, vlanFailed},
        {"stripping alone, tag right", false, true, 7, 7, 0, 0},
        {"stripping alone, tag wrong", false, true, 7, 0, 0, vlanFailed},
        {"a filtered id, other receive failure", true, false, 7, 0, TEVO_STATUS_PACKET_FAILED_VALIDATION,
         TEVO_STATUS_PACKET_FAILED_VALIDATION},
        {"no VLAN options", false, false, 7, 9, missing, missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TEVO_TXRX_PARAMETERS p{};
        p.VlanFilteringEnabled = c.filtering ? 1 : 0;
        p.VlanStrippingEnabled = c.stripping ? 1 : 0;
        const HWA_TRANSMIT_OPTIONS sent = c.id << 16 | HWA_TX_OPTION_INSERT_VLAN | HWA_TX_OPTION_LAST_BUFFER;
        // The stripped tag sits in the upper 16 bits. The low bits 0x3 are set so that a
        // comparison of the whole word would fail: tag 7 gives 0x00070003.
        const u32 statusWord = c.strippedTag << 16 | 0x3;
        EXPECT_EQ(_TevoCheckReceivedVlanTag(node, &p, sent, statusWord, c.id, c.receiveStatus), c.result);
    }
}

TEST_F(VlanTagTest, VlanCheckMessages) {
    Open();
    TEVO_TXRX_PARAMETERS p{};
    p.VlanFilteringEnabled = 1;
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS | HWA_DEBUG_PACKET_DUMP);
    // No id has been enabled yet, so id 7 is refused, and receive status 0 says its frame arrived
    // anyway.
    EXPECT_EQ(_TevoCheckReceivedVlanTag(node, &p, 7u << 16, 0, 7, 0), TEVO_STATUS_PACKET_FAILED_VLAN_VALIDATION);
    EXPECT_EQ(DebugBodies(), std::vector<std::string>{"Received VLAN packet with disabled VLAN ID\n"});
    // The id now passes, so the verdict moves on to the stripped tag: first a mismatch, 0x124
    // against 0x123, then a match.
    g_primFake.vlanFilter = {0x123};
    p.VlanStrippingEnabled = 1;
    EXPECT_EQ(_TevoCheckReceivedVlanTag(node, &p, 0x123u << 16, 0x124u << 16, 0x123, 0),
              TEVO_STATUS_PACKET_FAILED_VLAN_VALIDATION);
    EXPECT_EQ(_TevoCheckReceivedVlanTag(node, &p, 0x123u << 16, 0x123u << 16, 0x123, 0), 0u);
    EXPECT_EQ(DebugBodies(),
              (std::vector<std::string>{
                  "Error in expected VLAN tag in received packet.  Expected = 0x0123, Received = 0x0124\n",
                  "Received packet and stripped VLAN tag: 0x0123\n"}));
    EXPECT_STREQ(TevoGetStatusText(TEVO_STATUS_PACKET_FAILED_VLAN_VALIDATION, nullptr),
                 "Packet failed validation with VLAN tag");
}

// ---- on a gigabit port in MAC loopback -------------------------------------------------------------------------

// With filtering on, the controller refuses ids 32 to 63 and the even ids from 4064, and strips the tag.
TEST(VlanGigabit, TheWalkFindsThePassedIdsAndTheirFramesComeBackStripped) {
    kestrup_test::DiagNodes nodes = kestrup_test::DiagNodes::Looped();
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    // The adapter's own filter is switched on here; the flags in `params` only tell the helpers
    // which checks to apply.
    ASSERT_EQ(HwaEnableVlanFiltering(node->AdapterHandle, TRUE), 0u);
    TEVO_TXRX_PARAMETERS params{};
    params.VlanFilteringEnabled = 1;
    params.VlanStrippingEnabled = 1;
    params.PacketFormat = TevoMakePacketFormat(TEVO_PACKET_DIAGNOSTIC, TEVO_PAYLOAD_INCREMENTING);
    params.PacketSize = 200;
    std::vector<u8> frame(16384 + 8);
    std::vector<u8> buffer(16384);
    s32 stop = 0;

    // 4093 is odd and passes, 4094 is even and above 4063, and the walk then wraps to 0.
    u32 id = 4092;
    const u32 expectedIds[] = {4093, 0, 1}; // 4094 is refused
    for (u32 expectedId : expectedIds) {
        SCOPED_TRACE("VLAN id " + std::to_string(expectedId));
        // The word is built afresh for each frame, while `id` carries the walk from one round to
        // the next.
        HWA_TRANSMIT_OPTIONS word = HWA_TX_OPTION_LAST_BUFFER;
        ASSERT_EQ(_TevoGetNextVlanTag(node, &params, &word, &id), 0u);
        ASSERT_EQ(id, expectedId);
        const u16 length = _TevoBuildPacket(node, &params, node->MacAddress, 0, nullptr, frame.data());
        ASSERT_EQ(_TevoSendOnePacket(node, &params, 0, frame.data(), length, &word), 0u);
        // Passed by pointer, so the full buffer size is set again before each receive.
        u32 received = 16384;
        u32 statusWord = 0;
        const HWA_STATUS status =
            _TevoPollForAndReceivePacket(node, &params, 0, buffer.data(), &received, &stop, &statusWord);
        ASSERT_EQ(status, 0u);
        EXPECT_EQ(statusWord >> 16, expectedId);
        EXPECT_EQ(_TevoCheckReceivedVlanTag(node, &params, word, statusWord, id, status), 0u);
    }

    // A frame tagged with an id the filter does not pass never arrives, as it must.
    const u32 filtered = 40;
    // 40 lies in the refused range 32 to 63. Without this precondition a lost frame would prove
    // nothing about the filter.
    ASSERT_EQ(HwaIsVlanFilterEnabled(node->AdapterHandle, filtered), FALSE);
    // The word is put together by hand because the walk skips refused ids and would never produce
    // 40.
    HWA_TRANSMIT_OPTIONS word = filtered << 16 | HWA_TX_OPTION_INSERT_VLAN | HWA_TX_OPTION_LAST_BUFFER;
    const u16 length = _TevoBuildPacket(node, &params, node->MacAddress, 0, nullptr, frame.data());
    ASSERT_EQ(_TevoSendOnePacket(node, &params, 0, frame.data(), length, &word), 0u);
    u32 received = 16384;
    u32 statusWord = 0;
    const HWA_STATUS status =
        _TevoPollForAndReceivePacket(node, &params, 0, buffer.data(), &received, &stop, &statusWord);
    EXPECT_EQ(status, TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED);
    // The same missing-packet status that would fail a passed id is turned into success here,
    // because the filter refuses id 40.
    EXPECT_EQ(_TevoCheckReceivedVlanTag(node, &params, word, statusWord, filtered, status), 0u);
}

} // namespace
