// The 100-gigabit PF VSI: promiscuous mode, the default link settings, the VSI set-up's limits and the
// statistics counters.
#include "lorvo_fixture.h"

#include <cstring>
#include <map>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "module7/lorvo_link.h"
#include "module7/lorvo_pf_vsi.h"
#include "module7/shared/lorvo_devids.h"
#include "module7/shared/lorvo_switch_rules.h"

namespace lorvotest {
namespace {

constexpr u32 kTxRx = HWA_INIT_FLAG_TXRX;
constexpr u16 kOpGetPhyAbilities = 0x0600;
constexpr u16 kOpAddRules = 0x02A0;
constexpr u16 kOpRemoveRules = 0x02A2;
constexpr u16 kRecipePromisc = 3;

class LorvoPfVsiTest : public LorvoTest {
  protected:
    void OpenStarted(const std::string& keys = "queues = 4") {
        Boot(keys);
        ASSERT_EQ(Open(kTxRx), HWA_SUCCESS);
        ASSERT_EQ(Interface()->Started, 1u);
    }
    u8 PromiscMask() const {
        u8 mask = 0;
        u16 vid = 0;
        EXPECT_EQ(lorvo_get_vsi_promisc(Hw(), Hw()->pf_vsi_num, &mask, &vid), LORVO_SUCCESS);
        return mask;
    }
    // The promiscuous rules in the switch, by firmware index.
    static std::vector<u16> PromiscRuleIds() {
        std::vector<u16> out;
        for (const auto& [id, rule] : Model().switchRules()) {
            if (rule.recipe == kRecipePromisc) {
                out.push_back(id);
            }
        }
        return out;
    }
    static std::vector<u64> Statistics(HWA_ADAPTER_HANDLE handle) {
        std::vector<u64> out(HWA_LORVO_STATISTICS_COUNTERS);
        EXPECT_EQ(HwaGetAdapterStatistics(handle, out.data(), HWA_LORVO_STATISTICS_BYTES), HWA_SUCCESS);
        return out;
    }
};

// The mode is brought to what is asked by removing the classes not wanted and adding those missing: the
// rules of a class that stays are not touched.
TEST_F(LorvoPfVsiTest, PromiscuousModeChangesOnlyTheDifference) {
    OpenStarted();
    const u8 all = LORVO_PROMISC_UCAST_RX | LORVO_PROMISC_UCAST_TX | LORVO_PROMISC_MCAST_RX |
                   LORVO_PROMISC_MCAST_TX | LORVO_PROMISC_BCAST_RX | LORVO_PROMISC_BCAST_TX;
    EXPECT_EQ(PromiscMask(), all); // the start asked for 7

    ASSERT_EQ(HwaSetPromiscuousMode(handle_, HWA_LORVO_PROMISCUOUS_UNICAST), HWA_SUCCESS);
    EXPECT_EQ(PromiscMask(), LORVO_PROMISC_UCAST_RX | LORVO_PROMISC_UCAST_TX);
    const std::vector<u16> unicast = PromiscRuleIds();
    ASSERT_FALSE(unicast.empty());

    const std::size_t removals = Logged(kOpRemoveRules).size();
    ASSERT_EQ(HwaSetPromiscuousMode(handle_, HWA_LORVO_PROMISCUOUS_ALL), HWA_SUCCESS);
    EXPECT_EQ(PromiscMask(), all);
    EXPECT_EQ(Logged(kOpRemoveRules).size(), removals); // nothing taken away
    std::vector<u16> now = PromiscRuleIds();
    for (u16 id : unicast) {
        EXPECT_NE(std::find(now.begin(), now.end(), id), now.end()) << id; // the unicast rules kept
    }
    EXPECT_GT(now.size(), unicast.size());

    // The same mode again sends nothing; mode 0 removes every class and adds none.
    const std::size_t adds = Logged(kOpAddRules).size();
    ASSERT_EQ(HwaSetPromiscuousMode(handle_, HWA_LORVO_PROMISCUOUS_ALL), HWA_SUCCESS);
    EXPECT_EQ(Logged(kOpAddRules).size(), adds);
    ASSERT_EQ(HwaSetPromiscuousMode(handle_, 0), HWA_SUCCESS);
    EXPECT_EQ(PromiscMask(), 0u);
    EXPECT_TRUE(PromiscRuleIds().empty());
    EXPECT_EQ(Logged(kOpAddRules).size(), adds);
}

TEST_F(LorvoPfVsiTest, PromiscuousFailuresAndTheStoppedAdapter) {
    OpenStarted();
    Knobs().swRuleFailOpcode = kOpRemoveRules;
    Knobs().swRuleFailCount = 1;
    EXPECT_EQ(HwaSetPromiscuousMode(handle_, HWA_LORVO_PROMISCUOUS_UNICAST), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Said(Messages(), "ERROR: Could not clear promiscuous mode - HW Status"));
    Knobs().swRuleFailOpcode = kOpAddRules;
    Knobs().swRuleFailCount = 1;
    ASSERT_EQ(HwaSetPromiscuousMode(handle_, 0), HWA_SUCCESS);
    EXPECT_EQ(HwaSetPromiscuousMode(handle_, HWA_LORVO_PROMISCUOUS_BROADCAST),
              HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Said(Messages(), "ERROR: Could not set promiscuous mode - HW Status"));

    // Stopped, the PF VSI is not in the table and no rule is sent for it.
    ASSERT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
    const std::size_t before = AllCommands();
    EXPECT_EQ(HwaSetPromiscuousMode(handle_, HWA_LORVO_PROMISCUOUS_ALL), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(AllCommands(), before);
}

// The VSI handle is the firmware's VSI number: one the 768-entry table cannot hold is never used as an
// index, and nothing is sent for it.
TEST_F(LorvoPfVsiTest, PfVsiNumberBeyondTheTableIsRefused) {
    OpenStarted();
    ASSERT_EQ(HwaStopAdapter(handle_), HWA_SUCCESS);
    const std::size_t before = AllCommands();
    for (u16 number : {u16{LORVO_MAX_VSI}, u16{0xFFFF}, u16{LORVO_INVAL_VSI}}) {
        Hw()->pf_vsi_num = number;
        EXPECT_EQ(_HwaLorvoSetDefaultVsiContext(handle_), HWA_RESOURCE_UNAVAILABLE) << number;
    }
    EXPECT_EQ(AllCommands(), before);
}

TEST_F(LorvoPfVsiTest, DefaultLinkSettings) {
    // Auto-negotiation as the PHY's abilities say, every speed the link offers advertised and forced.
    OpenStarted("queues = 4\nphy_caps = 0x10");
    u32 capabilities = 0;
    ASSERT_EQ(HwaGetLinkCapabilities(handle_, &capabilities), HWA_SUCCESS);
    HWA_LINK_SETTINGS settings{};
    ASSERT_EQ(_HwaLorvoSetDefaultLinkSettings(handle_, &settings), HWA_SUCCESS);
    EXPECT_EQ(settings.Size, 36u);
    EXPECT_EQ(settings.AutoNegEnabled, 1u);
    EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, capabilities);
    EXPECT_EQ(settings.ForcedSpeedDuplex, capabilities);
    EXPECT_EQ(settings.AutoNegAdvertisedFlowControl, 0u);
    EXPECT_EQ(settings.Flag, 1u);
    EXPECT_TRUE(Said(Messages(), "_HwaLorvoSetDefaultLinkSettings - link settings:"));

    Knobs().phyCaps = 0;
    ASSERT_EQ(_HwaLorvoSetDefaultLinkSettings(handle_, &settings), HWA_SUCCESS);
    EXPECT_EQ(settings.AutoNegEnabled, 0u);

    Knobs().fwReturnCode = 14;
    Knobs().fwReturnOpcode = kOpGetPhyAbilities;
    EXPECT_EQ(_HwaLorvoSetDefaultLinkSettings(handle_, &settings), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Said(Messages(), "ERROR: Cannot get PHY abilities - AQ cmd failed"));
    EXPECT_EQ(settings.Size, 36u); // what was filled stays
    EXPECT_EQ(settings.AutoNegEnabled, 1u);
}

TEST_F(LorvoPfVsiTest, FpgaPlatformAdvertisesOneSpeedWithoutAskingTheHardware) {
    Boot("queues = 4", 2, LORVO_DEV_ID_L53_BACKPLANE);
    ASSERT_EQ(Open(kTxRx), HWA_SUCCESS);
    ASSERT_EQ(Interface()->FpgaPlatform, 1u);
    const std::size_t abilities = Logged(kOpGetPhyAbilities).size();
    HWA_LINK_SETTINGS settings{};
    ASSERT_EQ(_HwaLorvoSetDefaultLinkSettings(handle_, &settings), HWA_SUCCESS);
    EXPECT_EQ(settings.AutoNegAdvertisedSpeedDuplex, 0x20u);
    EXPECT_EQ(settings.ForcedSpeedDuplex, 0x80u);
    EXPECT_EQ(settings.AutoNegEnabled, 1u);
    EXPECT_EQ(Logged(kOpGetPhyAbilities).size(), abilities);
}

TEST_F(LorvoPfVsiTest, MaxPacketSize) {
    OpenStarted();
    Adapter()->MaxPacketSize = 0;
    EXPECT_EQ(_HwaLorvoUpdateMaxPacketSize(handle_), HWA_LORVO_MAX_PACKET_SIZE);
    EXPECT_EQ(Adapter()->MaxPacketSize, HWA_LORVO_MAX_PACKET_SIZE);
}

// Which register each counter comes from, its width and which refresh reads it.
TEST_F(LorvoPfVsiTest, StatisticsCountersFromTheirRegisters) {
    OpenStarted("queues = 4\npf_number = 1\nports = 2");
    const u32 port = 1, vsi = 1;
    ASSERT_EQ(HwaClearAdapterStatistics(handle_), HWA_SUCCESS);
    const struct {
        u32 index;
        u32 offset;
        bool pair;
        bool transmit, receive; // refreshed by the packet-count update of that side
    } rows[] = {
        {0, 0x380000 + 8 * port, true, false, true},
        {3, 0x381300 + 8 * port + 0x80, true, false, true},
        {6, 0x380B40 + 8 * port, true, true, false},
        {8, 0x3811C0 + 8 * port + 0x40, true, true, false},
        {14, 0x3801C0 + 8 * port, false, false, false},
        {30, 0x380300 + 8 * port + 0x1C0, false, false, false},
        {69, 0x380900 + 8 * port + 0x180, true, false, true},
        {80, 0x380B80 + 8 * port + 0x180, true, true, false},
        {81, 0x3800C0 + 8 * port, false, false, false},
        {88, 0x3B0000 + 8 * vsi + 0x6000, true, false, true},
        {89, 0x294C04 + 4 * vsi, false, false, true},
        {94, 0x30A000 + 8 * vsi + 0x4000, true, true, false},
        {96, 0x312000 + 4 * vsi, false, true, false},
    };
    for (const auto& row : rows) {
        const u64 base = Model().statCounter(row.offset, row.pair);
        const u64 step = row.pair ? 0x100000007ull : 0x7ull; // a pair's high half counts as well
        Model().setStatCounter(row.offset, base + step, row.pair);

        ASSERT_EQ(HwaUpdateTotalPacketCounts(handle_, TRUE, FALSE), HWA_SUCCESS);
        EXPECT_EQ(Interface()->Statistics[0].Counters[row.index], row.transmit ? step : 0) << row.index;
        ASSERT_EQ(HwaUpdateTotalPacketCounts(handle_, FALSE, TRUE), HWA_SUCCESS);
        EXPECT_EQ(Interface()->Statistics[0].Counters[row.index], row.transmit || row.receive ? step : 0)
            << row.index;
        EXPECT_EQ(Statistics(handle_)[row.index], step) << row.index;
        ASSERT_EQ(HwaClearAdapterStatistics(handle_), HWA_SUCCESS);
    }
    // Counters that are never read stay 0 whatever the port block holds.
    for (u32 index : {4u, 5u, 10u, 12u, 82u, 84u, 90u, 95u}) {
        EXPECT_EQ(Statistics(handle_)[index], 0u) << index;
    }
}

// Clear then read gives zero though the hardware counters run on; a 32-bit counter that wrapped since the
// clear counts on across the wrap.
TEST_F(LorvoPfVsiTest, ClearThenReadIsZeroAndWrappedCountersCountOn) {
    OpenStarted();
    Model().setStatCounter(0x380000, 0x123456789ull, true);
    Model().setStatCounter(0x380100, 0xFFFFFFF0u, false);
    ASSERT_EQ(HwaClearAdapterStatistics(handle_), HWA_SUCCESS);
    for (u64 value : Statistics(handle_)) {
        EXPECT_EQ(value, 0u);
    }
    Model().setStatCounter(0x380100, 0x10u, false);
    EXPECT_EQ(Statistics(handle_)[13], 0x20u);
}

// The started adapter's VSI is the port's default VSI: with MAC loopback what it sends comes back to it, and
// the counters see it by class on the port and the VSI.
TEST_F(LorvoPfVsiTest, LoopbackTrafficReachesThePfVsiAndIsCounted) {
    OpenStarted();
    ASSERT_EQ(_HwaLorvoSetMacLoopback(handle_, 1), HWA_SUCCESS);
    ASSERT_EQ(HwaClearAdapterStatistics(handle_), HWA_SUCCESS);
    std::vector<u8> unicast(100, 0x5A);
    const u8 header[14] = {0x00, 0xAA, 0x00, 0xD1, 0x20, 0x02, 0x00,
                           0xAA, 0x00, 0xD1, 0x20, 0x01, 0x08, 0x00};
    std::memcpy(unicast.data(), header, sizeof(header));
    std::vector<u8> broadcast = unicast;
    std::memset(broadcast.data(), 0xFF, 6);
    for (const std::vector<u8>* frame : {&unicast, &unicast, &unicast, &broadcast}) {
        ASSERT_EQ(HwaTransmitDataOnQueueAndConfirm(handle_, 0, const_cast<u8*>(frame->data()),
                                                   static_cast<u32>(frame->size()), 0, nullptr),
                  HWA_SUCCESS);
        std::vector<u8> received(2048);
        u32 length = static_cast<u32>(received.size());
        ASSERT_EQ(HwaReceiveDataOnQueue(handle_, 0, received.data(), &length, nullptr), HWA_SUCCESS);
        received.resize(length);
        EXPECT_EQ(received, *frame);
    }
    ASSERT_EQ(HwaUpdateTotalPacketCounts(handle_, TRUE, TRUE), HWA_SUCCESS);
    const HWA_LORVO_STATISTICS& counted = Interface()->Statistics[0];
    EXPECT_EQ(counted.Counters[HWA_LORVO_STAT_TX_UNICAST], 3u);
    EXPECT_EQ(counted.Counters[HWA_LORVO_STAT_TX_BROADCAST], 1u);
    EXPECT_EQ(counted.Counters[HWA_LORVO_STAT_RX_UNICAST], 3u);
    EXPECT_EQ(counted.Counters[HWA_LORVO_STAT_RX_BROADCAST], 1u);
    EXPECT_EQ(counted.Counters[HWA_LORVO_STAT_TX_BYTES],
              4u * (100 + 4)); // the port counts the check sequence
    EXPECT_EQ(counted.Counters[HWA_LORVO_STAT_VSI_TX_BYTES], 4u * 100);
    EXPECT_EQ(counted.Counters[HWA_LORVO_STAT_VSI_RX_BYTES + 1], 3u); // the VSI's unicast
    EXPECT_EQ(counted.Counters[HWA_LORVO_STAT_TX_SIZE_64 + 1], 4u);   // 65-127 bytes
}

TEST_F(LorvoPfVsiTest, StatisticsRecordChecks) {
    OpenStarted();
    std::vector<u8> record(HWA_LORVO_STATISTICS_BYTES, 0xAB);
    EXPECT_EQ(HwaGetAdapterStatistics(handle_, record.data(), HWA_LORVO_STATISTICS_BYTES - 1),
              HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(record[0], 0xAB);
    EXPECT_EQ(_HwaLorvoGetAdapterStatistics(handle_, nullptr, HWA_LORVO_STATISTICS_BYTES),
              HWA_PARAMETER_INVALID);
    // A handle that is not open reads nothing and answers 0.
    EXPECT_EQ(_HwaLorvoGetAdapterStatistics(nullptr, record.data(), HWA_LORVO_STATISTICS_BYTES), HWA_SUCCESS);
    EXPECT_EQ(record[0], 0xAB);
}

} // namespace
} // namespace lorvotest
