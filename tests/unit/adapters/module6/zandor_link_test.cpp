// Register access through the two windows, link, loopback, offloads, the VLAN filter table and the PEP
// number read from VPD.
#include "zandor_fixture.h"

#include <cstring>

namespace zandortest {
namespace {

using ZandorRegisterTest = ZandorTest;

TEST_F(ZandorRegisterTest, IndexesAreHeldToTheirWindows) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    EXPECT_EQ(Adapter(pf_)->RegisterSpaceBytes, 0x400000u) << "the register set's size, stored at open";
    u32 value = 0;
    // Index 0xFFFFF is byte 0x3FFFFC, the last dword below the 0x400000 bytes of the window. The
    // next index, 0x100000, is the first one that must be refused.
    ASSERT_EQ(HwaWriteMacRegister32(pf_, 0xFFFFF, 0x5A5A1234), HWA_SUCCESS);
    ASSERT_EQ(HwaReadMacRegister32(pf_, 0xFFFFF, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x5A5A1234u) << "the last word of the register set";
    EXPECT_EQ(HwaReadMacRegister32(pf_, 0x100000, &value), HWA_INVALID_MAC_REGISTER);
    // An index whose byte offset wraps 32 bits names no register near the window's start.
    EXPECT_EQ(HwaReadMacRegister32(pf_, 0x40000001, &value), HWA_INVALID_MAC_REGISTER);
    // Four times this index is 0x100000004, of which 32 bits keep only 4. A bounds check made on
    // the wrapped offset would let the write through to byte 4, so the index has to be checked
    // before it is scaled.
    EXPECT_EQ(HwaWriteMacRegister32(pf_, 0x40000001, 1), HWA_INVALID_MAC_REGISTER);
    // The top bit selects the other window, and the index left, 0x1000000, lies beyond that
    // window's end. Each window needs its own limit.
    EXPECT_EQ(HwaReadMacRegister32(pf_, 0x81000000, &value), HWA_INVALID_MAC_REGISTER);
    EXPECT_EQ(_HwaZandorReadMacRegister32(pf_, 0, nullptr), HWA_PARAMETER_INVALID);

    hwahost::sim::ClearTrace();
    // With the window bit removed the index is 3, and 3 * 4 is byte 0xC. The trace was cleared
    // just before, so this write must be the only one found there.
    ASSERT_EQ(HwaWriteMacRegister32(pf_, 0x80000003, 0x0000ABCD), HWA_SUCCESS);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(0xC, 2), std::vector<u32>{0x0000ABCD}) << "byte 0xC of BAR4";
}

TEST_F(ZandorRegisterTest, PepNumberFromVpd) {
    struct Case {
        std::string keys;
        HWA_STATUS status;
        u8 pep;
    };
    // The digits are decimal, so "12" gives 12 and not 0x12. The two vpd_reads rows mark the
    // limit, with 10 still giving a number and 11 not. "/" is the character just before "0" in
    // ASCII, which catches a digit check without a lower bound, while "1A" catches parsing that
    // stops at the first letter and keeps the 1.
    const Case cases[] = {
        {"pep = \"12\"", HWA_SUCCESS, 12},
        {"pep = \"7\"", HWA_SUCCESS, 7},
        // The "VP" field's length byte at an address with (address AND 3) = 3.
        {"pep = \"42\"\nvpd_id_string = \"ABCDEFGHIJKLMNOPQRST\"", HWA_SUCCESS, 42},
        {"pep = \"5\"\nvpd_reads = 10", HWA_SUCCESS, 5},
        {"vpd_reads = 11", HWA_NOT_SUPPORTED_IN_CURRENT_MODE, 0xFF},
        {"vpd = false", HWA_NOT_SUPPORTED_IN_CURRENT_MODE, 0xFF},
        // A "VP" field that holds no number names no endpoint.
        {"pep = \"1A\"", HWA_NOT_SUPPORTED_IN_CURRENT_MODE, 0xFF},
        {"pep = \"/\"", HWA_NOT_SUPPORTED_IN_CURRENT_MODE, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Boot(c.keys);
        ASSERT_EQ(Open(), HWA_SUCCESS) << "a missing PEP number does not fail the open";
        // Failing rows expect 0xFF as well, so a failed call must not leave a half-parsed number
        // such as 1 from "1A" in the caller's variable.
        u8 pep = 0xFF;
        EXPECT_EQ(HwaGetPepNumber(pf_, &pep), c.status);
        EXPECT_EQ(pep, c.pep);
        u8 cached = 0;
        EXPECT_EQ(_HwaZandorGetCachedPepNumber(pf_, &cached), c.status);
        // The cached call has to report the same status, but its value is compared only on
        // success, so nothing is fixed here about what it leaves behind on failure.
        if (c.status == HWA_SUCCESS) {
            EXPECT_EQ(cached, c.pep);
        }
    }
}

TEST_F(ZandorRegisterTest, LinkFollowsThePcieLink) {
    struct Case {
        std::string keys;
        u32 capability;
        HWA_STATUS status;
    };
    // Speed and width together select one capability value. Speed 1 with width 16 has none, yet
    // the open and the link state query still succeed there, and the link is reported as down with
    // a speed of 0.
    const Case cases[] = {
        {"link_speed = 3\nlink_width = 8", 8192, HWA_SUCCESS},
        {"link_speed = 1\nlink_width = 8", 128, HWA_SUCCESS},
        {"link_speed = 2\nlink_width = 1", 1024, HWA_SUCCESS},
        {"link_speed = 1\nlink_width = 16", 0, HWA_PCI_CAPABILITY_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Boot(c.keys);
        ASSERT_EQ(Open(), HWA_SUCCESS);
        // The start value is neither 0 nor any expected result, so the row without a capability
        // proves that the call writes 0 when it fails.
        u32 capability = 0xDEAD;
        EXPECT_EQ(HwaGetLinkCapabilities(pf_, &capability), c.status);
        EXPECT_EQ(capability, c.capability);
        HWA_LINK_STATE state{};
        ASSERT_EQ(HwaGetLinkState(pf_, &state), HWA_SUCCESS);
        EXPECT_EQ(state.LinkEstablished, c.capability != 0 ? 1u : 0u);
        EXPECT_EQ(state.LinkSpeedDuplex, c.capability);
    }
}

TEST_F(ZandorRegisterTest, ResetLinkChecksTheSpeedAndSetsSwitchLoopback) {
    // Speed 1 with width 8 gives the capability 128, which is 0x80. Forcing 0x80 is therefore
    // accepted below, and 0x1000 is not. Another link here would need other forced values.
    Boot("link_speed = 1\nlink_width = 8");
    ASSERT_EQ(Open(), HWA_SUCCESS);
    HWA_LINK_SETTINGS settings{};
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    settings.ForcedSpeedDuplex = 0x80;
    (void)Messages();
    EXPECT_EQ(HwaResetLink(pf_, &settings, nullptr), HWA_SUCCESS);
    EXPECT_TRUE(Contains(Messages(), "Forced link reset"));

    settings.ForcedSpeedDuplex = 0x1000;
    // The internal function is called directly, and its refusal is the plain value 1. The loopback
    // bit must still be clear afterwards.
    EXPECT_EQ(_HwaZandorResetLink(pf_, &settings, nullptr), 1u);
    EXPECT_TRUE(Contains(Messages(), "Forcing an unsupported speed (0x1000)"));
    EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_CTRL_EXT) & ZANDOR_CTRL_EXT_SWITCH_LOOPBACK, 0u);
    HWA_LINK_SETTINGS cached{};
    cached.Size = HWA_LINK_SETTINGS_SIZE;
    ASSERT_EQ(HwaGetLinkSettings(pf_, &cached), HWA_SUCCESS);
    EXPECT_EQ(cached.ForcedSpeedDuplex, 0x80u) << "refused settings are not kept";
    // Null settings mean the stored ones, still 0x80 from the first reset. Had the refused 0x1000
    // been stored, this call would fail.
    EXPECT_EQ(HwaResetLink(pf_, nullptr, nullptr), HWA_SUCCESS) << "the settings in force still hold";

    // The forced speed is still the 0x1000 refused above, yet the call succeeds, so an unsupported
    // speed doesn't stop a reset into switch loopback.
    settings.LoopbackMode = HWA_ZANDOR_LOOPBACK_SWITCH;
    EXPECT_EQ(_HwaZandorResetLink(pf_, &settings, nullptr), HWA_SUCCESS);
    EXPECT_NE(_HwaReadMacReg(pf_, ZANDOR_CTRL_EXT) & ZANDOR_CTRL_EXT_SWITCH_LOOPBACK, 0u);
    HWA_LINK_STATE state{};
    ASSERT_EQ(HwaGetLinkState(pf_, &state), HWA_SUCCESS);
    EXPECT_EQ(state.LoopbackMode, HWA_ZANDOR_LOOPBACK_SWITCH);
    settings.LoopbackMode = HWA_ZANDOR_LOOPBACK_NONE;
    // The supported speed has to come back together with normal mode, because 0x1000 would be
    // refused again once loopback is off.
    settings.ForcedSpeedDuplex = 0x80;
    EXPECT_EQ(_HwaZandorResetLink(pf_, &settings, nullptr), HWA_SUCCESS);
    EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_CTRL_EXT) & ZANDOR_CTRL_EXT_SWITCH_LOOPBACK, 0u);
}

TEST_F(ZandorRegisterTest, OffloadModeChanges) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    HWA_ADAPTER_STRUCTURE* adapter = Adapter(pf_);
    struct Case {
        u32 current;
        u32 mode;
        HWA_STATUS status;
    };
    // What counts is the difference between the two modes: from 0x5 to 0x1 only 0x4 changes. The
    // RSS row has to stay last, since the register checks after the loop depend on the state it
    // leaves.
    const Case cases[] = {
        {0x5, 0x1, HWA_SUCCESS},                 // only 0x4 off
        {0x0, 0x100, HWA_FEATURE_NOT_SUPPORTED}, // nothing this family switches
        {0x0, 0x2000, HWA_SUCCESS},              // segmentation on
        {0x0, 0x1000000, HWA_SUCCESS},           // RSS on
    };
    for (const Case& c : cases) {
        // The current mode is set directly in the adapter, so each row starts from its own value
        // and not from the result of the row before.
        adapter->OffloadMode = c.current;
        EXPECT_EQ(_HwaZandorSetOffloadMode(pf_, c.mode), c.status)
            << std::hex << c.current << " -> " << c.mode;
    }
    EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_MRQC), ZANDOR_MRQC_ENABLE);
    EXPECT_EQ(HwaGetRssRedirectionTableEntry(pf_, 77), 77u);
    adapter->OffloadMode = 0x1000000;
    // Going from RSS alone to no offloads must also clear the register, not just the stored mode.
    EXPECT_EQ(_HwaZandorSetOffloadMode(pf_, 0), HWA_SUCCESS);
    EXPECT_EQ(_HwaReadMacReg(pf_, ZANDOR_MRQC), 0u);

    ASSERT_EQ(_HwaZandorUpdateOffloadCapabilities(pf_), HWA_SUCCESS);
    // The mask contains the bits the rows switch with success, 0x4, 0x2000 and 0x1000000, and
    // lacks 0x100, which was refused.
    EXPECT_EQ(adapter->OffloadCapabilities, 0x010020DDu);
    // Starting at 1 shows that the call itself writes the 0.
    u32 rsc = 1;
    EXPECT_EQ(_HwaZandorIsRscOffloadCapable(pf_, &rsc), 0u);
    EXPECT_EQ(rsc, 0u);
}

TEST_F(ZandorRegisterTest, TransmitOffloadPreparation) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    HWA_ADAPTER_STRUCTURE* adapter = Adapter(pf_);
    struct Case {
        u32 mode;
        u16 flags;
        u16 mac, ip, l4;
        u32 mss;
        HWA_STATUS status;
        u8 flagsByte, sizeLow, sizeHigh, headers;
    };
    // In the first row the headers add up to 14 + 20 + 20 = 54, and an MSS of 1460 is 0x5B4,
    // stored as 0xB4 and then 0x05. The second row fails on its headers and the third on an MSS of
    // 64. The fourth and fifth differ only in mode bit 0x1000000, which turns the refusal into a
    // success that leaves the descriptor bytes at zero.
    const Case cases[] = {
        {0x2000, 0x10, 14, 20, 20, 1460, HWA_SUCCESS, 0x0C, 0xB4, 0x05, 54},
        {0x2000, 0x10, 14, 20, 135, 1460, 1, 0, 0, 0, 0}, // headers of 169 bytes
        {0x2000, 0x10, 14, 20, 20, 64, 1, 0, 0, 0, 0},
        {0x8, 0x10, 14, 20, 20, 0, 1, 0, 0, 0, 0},
        {0x1000008, 0x10, 14, 20, 20, 0, HWA_SUCCESS, 0, 0, 0, 0},
        {0x8, 0x20, 14, 20, 20, 0, HWA_SUCCESS, 0x04, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.mode << "/" << c.flags << " " << std::dec << c.l4 << " " << c.mss);
        adapter->OffloadMode = c.mode;
        HWA_TX_OFFLOAD_CONTEXT context{};
        context.HeaderFlags = c.flags;
        context.MacHeaderLength = c.mac;
        context.IpHeaderLength = c.ip;
        context.L4HeaderLength = c.l4;
        context.Mss = c.mss;
        // Storing the context succeeds even with values that can't be sent. They are judged only
        // when the descriptor is prepared, so a caller must check that second status.
        ASSERT_EQ(_HwaZandorSetTransmitOffloadContext(pf_, &context), HWA_SUCCESS);
        // The descriptor starts zeroed, so the refused rows also prove that bytes 12 to 15 are
        // left untouched.
        u8 descriptor[16] = {};
        EXPECT_EQ(_HwaZandorPrepareTransmitOffload(pf_, descriptor), c.status);
        EXPECT_EQ(descriptor[15], c.flagsByte);
        EXPECT_EQ(descriptor[12], c.sizeLow);
        EXPECT_EQ(descriptor[13], c.sizeHigh);
        EXPECT_EQ(descriptor[14], c.headers);
    }
    EXPECT_EQ(_HwaZandorPrepareTransmitOffload(pf_, nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(ZandorRegisterTest, OffloadContextChangeIgnoresFlagsAndPayloadLength) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    HWA_TX_OFFLOAD_CONTEXT context{};
    context.Mss = 1000;
    ASSERT_EQ(_HwaZandorSetTransmitOffloadContext(pf_, &context), HWA_SUCCESS);
    EXPECT_EQ(Adapter(pf_)->TxOffloadContext.ContextChanged, 1);
    // Header flags and payload length can differ from packet to packet without a new context. The
    // flag is worked out anew on each call, so it drops back to 0 here and returns to 1 once a
    // header length changes.
    context.HeaderFlags = 0x30;
    context.PayloadLength = 99;
    ASSERT_EQ(_HwaZandorSetTransmitOffloadContext(pf_, &context), HWA_SUCCESS);
    EXPECT_EQ(Adapter(pf_)->TxOffloadContext.ContextChanged, 0);
    context.IpHeaderLength = 20;
    ASSERT_EQ(_HwaZandorSetTransmitOffloadContext(pf_, &context), HWA_SUCCESS);
    EXPECT_EQ(Adapter(pf_)->TxOffloadContext.ContextChanged, 1);
}

TEST_F(ZandorRegisterTest, VlanFilterTable) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    // Switching the filter off isn't offered, and the request is refused as a parameter error.
    EXPECT_EQ(HwaEnableVlanFiltering(pf_, FALSE), HWA_PARAMETER_INVALID);
    ASSERT_EQ(HwaEnableVlanFiltering(pf_, TRUE), HWA_SUCCESS);
    // Each table word covers 32 VLANs, and the samples sit at word edges. VLAN 4063 is the last
    // bit of word 126 (126 * 32 + 31) and passes, while 4064 begins word 127 and doesn't. In these
    // samples the even words pass and the odd ones are blocked.
    for (auto [vlan, passes] : {std::pair{0u, true},
                                {31u, true},
                                {32u, false},
                                {63u, false},
                                {64u, true},
                                {4063u, true},
                                {4064u, false},
                                {4095u, false}}) {
        EXPECT_EQ(HwaIsVlanFilterEnabled(pf_, vlan), passes ? TRUE : FALSE) << vlan;
    }
    // Beyond VLAN 4095 lies the next VSI's table, not this one's.
    ASSERT_EQ(HwaWriteMacRegister32(pf_, ZANDOR_VLAN_TABLE_VSI(1, 0), 0xFFFFFFFFu), HWA_SUCCESS);
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaIsVlanFilterEnabled(pf_, 4096), FALSE);
    EXPECT_EQ(HwaIsVlanFilterEnabled(pf_, 0xFFFFFFFFu), FALSE);
    // No read on BAR 0 may appear, so an id out of range has to be refused before the table is
    // touched, not masked down to a valid one.
    EXPECT_TRUE(kestrup_test::TraceAccesses({.direction = kestrup_test::Direction::Read, .bar = 0}).empty());
}

// Clearing the statistics of a function gone from the bus fails and keeps the counts: its all-ones reads
// are not taken as the counters' new bases.
TEST_F(ZandorRegisterTest, ClearStatisticsOffTheBusFailsAndKeepsTheCounts) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    zandor_hw_stats& stats = Interface(pf_)->HwStats;
    // Each byte gets a known non-zero value, so both a reset to zero and a partial update would
    // show. The next line takes a copy, because stats refers to the adapter's live counters.
    std::memset(&stats, 0x5A, sizeof(stats));
    const zandor_hw_stats kept = stats;
    kestrup_test::SilenceFunction(kPfBdf.bus, kPfBdf.device, kPfBdf.function);
    // Any error will do here. What the test fixes is that the failure is reported and the counts
    // stay as they were.
    EXPECT_NE(HwaClearAdapterStatistics(pf_), HWA_SUCCESS);
    EXPECT_EQ(std::memcmp(&stats, &kept, sizeof(stats)), 0);
}

TEST_F(ZandorRegisterTest, EmptyOperationsAnswerNotImplemented) {
    Boot();
    ASSERT_EQ(Open(), HWA_SUCCESS);
    u32 id = 0;
    EXPECT_EQ(HwaResetPhy(pf_), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaGetPhyId(pf_, &id), HWA_NOT_IMPLEMENTED);
    // Not every operation answers that it isn't implemented: this one reports success, so its
    // status doesn't tell a caller that a mode was changed.
    EXPECT_EQ(_HwaZandorSetPromiscuousMode(pf_, 1), HWA_SUCCESS);
    EXPECT_TRUE(Contains(Messages(), "Entering =EMPTY= _HwaZandorResetPhy"));
    EXPECT_EQ(HwaGetModuleNumber(pf_), 6u);
    u32 modes[4] = {};
    u32 count = 0;
    ASSERT_EQ(_HwaZandorGetSupportedLinkMode(pf_, modes, &count), HWA_SUCCESS);
    EXPECT_EQ(count, 1u);
    // The one mode the list returns must be accepted when set, while 7, which isn't in the list,
    // is refused.
    EXPECT_EQ(_HwaZandorSetLinkMode(pf_, modes[0]), HWA_SUCCESS);
    EXPECT_EQ(_HwaZandorSetLinkMode(pf_, 7), HWA_PARAMETER_INVALID);
}

} // namespace
} // namespace zandortest
