// Test records kept in the adapter object: the IP-security configuration and its default test
// association, offload test data, time-sync settings and clock arithmetic, the flow filters with their
// derived test flows, and the link-mode name registry.
#include <cstring>
#include <string>
#include <vector>

#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "family_fixture.h"

namespace {

using familytest::FamilyAdapterTest;
using H = HWA_ADAPTER_HANDLE;

// The family slots are lambdas without captures, so they cannot reach the fixture. They read these
// globals instead, which lets a test change an answer while the adapter is open.
u32 g_saCount = 0;
u32 g_filterCount = 0;

class TestRecordsTest : public FamilyAdapterTest {
  protected:
    // The globals are set again for each test because a test may leave them changed. The hook has
    // to be in place before Open(), since opening creates the adapter whose slots it fills.
    void SetUp() override {
        FamilyAdapterTest::SetUp();
        g_saCount = 256;
        g_filterCount = 4;
        family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* a) {
            a->Functions.GetIpSecSaCount = [](H) -> u32 { return g_saCount; };
            a->Functions.GetMaxFilterCount = [](H, u32) -> u32 { return g_filterCount; };
        };
        Open();
    }
    // The test key is a library setting that takes no handle, so it would outlive the adapter. It
    // is cleared here so that a key set by one test does not reach the next.
    void TearDown() override {
        (void)HwaSetIpSecTestKey(nullptr);
        FamilyAdapterTest::TearDown();
    }
};

// ---- IP security ----

TEST_F(TestRecordsTest, TheDefaultAssociationUsesTheTestKeySetting) {
    HWA_IPSEC_TEST_KEY key{};
    ASSERT_EQ(HwaGetIpSecTestKey(&key), 0u);
    // The default key is one word four times.
    EXPECT_EQ(key.Key[0], key.Key[1]);
    EXPECT_EQ(key.Key[0], key.Key[3]);

    ASSERT_EQ(_HwaSetDefaultIpSecConfiguration(handle_), 0u);
    HWA_IPSEC_SA association{};
    // The return value is the index of the current association and not a status, so 0 means the
    // first entry.
    EXPECT_EQ(HwaGetCurrentIpSecSa(handle_, &association), 0);
    EXPECT_EQ(std::memcmp(association.Key, key.Key, sizeof(key.Key)), 0);
    EXPECT_EQ(association.Salt, key.Salt);
    EXPECT_EQ(association.IpAddress[2], 0u);
    EXPECT_EQ(association.IpAddress[3], 0xFFFFFFFFu);
    EXPECT_EQ(association.Spi, 1u);
    EXPECT_EQ(association.Mode, 0u);
    const HWA_IPSEC_CONFIG& config = adapter_->IpSecConfig;
    // One association is configured and it is the current one; index 0 is the only one below a
    // count of 1.
    EXPECT_EQ(config.SaCount, 1);
    EXPECT_EQ(config.CurrentSa, 0);
    EXPECT_EQ((std::vector<u8>(config.Mode, config.Mode + 4)), (std::vector<u8>{1, 1, 0, 0}));

    // Another key set as the library setting is what the next default association carries.
    const HWA_IPSEC_TEST_KEY other{{1, 2, 3, 4}, 5};
    ASSERT_EQ(HwaSetIpSecTestKey(&other), 0u);
    // The default configuration is made again because it takes the key from the library setting at
    // that moment.
    ASSERT_EQ(_HwaSetDefaultIpSecConfiguration(handle_), 0u);
    (void)HwaGetCurrentIpSecSa(handle_, &association);
    EXPECT_EQ(association.Key[3], 4u);
    EXPECT_EQ(association.Salt, 5u);
    EXPECT_EQ(HwaGetIpSecTestKey(nullptr), 1u);

    // The TSO default and an adapter without associations.
    u32 mss = 0;
    ASSERT_EQ(_HwaSetDefaultTsoMss(handle_), 0u);
    ASSERT_EQ(HwaGetTsoMss(handle_, &mss), 0u);
    EXPECT_EQ(mss, 560u);
}

TEST_F(TestRecordsTest, TheCurrentAssociationIsOneTheAdapterHolds) {
    HWA_IPSEC_SA association{};
    // Nothing configured yet.
    EXPECT_EQ(HwaSetCurrentIpSecSa(handle_, 0, &association), 1u);
    ASSERT_EQ(_HwaSetDefaultIpSecConfiguration(handle_), 0u);

    // The table has the full 256 entries that the count slot reports, although the header below
    // declares only 8 of them.
    std::vector<HWA_IPSEC_SA> mine(256);
    mine[7].Spi = 0x777;
    // The header declares 8 associations with entry 0 current, which makes entry 7 the last one it
    // covers.
    HWA_IPSEC_CONFIG config{mine.data(), 8, 0, {1, 1, 0, 0}};
    ASSERT_EQ(HwaSetIpSecConfiguration(handle_, &config), 0u);
    EXPECT_NE(adapter_->IpSecConfig.SaTable, mine.data()); // the adapter keeps its own copy
    EXPECT_EQ(HwaSetCurrentIpSecSa(handle_, 7, &association), 0u);
    EXPECT_EQ(association.Spi, 0x777u);
    // Cleared so that the value below must come from the getter and not from the call that
    // selected the entry.
    association = {};
    EXPECT_EQ(HwaGetCurrentIpSecSa(handle_, &association), 7);
    EXPECT_EQ(association.Spi, 0x777u);
    EXPECT_EQ(HwaSetCurrentIpSecSa(handle_, 7, nullptr), 1u);
    EXPECT_EQ(HwaSetCurrentIpSecSa(Foreign(), 7, &association), HWA_ADAPTER_HANDLE_INVALID);
    // The getter returns an index and has no status to report, so a foreign handle yields 0, while
    // the setter above can name the error.
    EXPECT_EQ(HwaGetCurrentIpSecSa(Foreign(), &association), 0);

    // An index past a shorter table is refused.
    g_saCount = 4;
    // Index 5 still lies within the 8 configured associations; it is the adapter's count, now 4,
    // that refuses it. The limit is therefore taken from the slot at the time of the call.
    EXPECT_EQ(HwaSetCurrentIpSecSa(handle_, 5, &association), 1u);

    // Getting copies the header and the associations into the caller's table.
    g_saCount = 256;
    std::vector<HWA_IPSEC_SA> copy(256);
    HWA_IPSEC_CONFIG out{copy.data(), 0, 0, {}};
    ASSERT_EQ(HwaGetIpSecConfiguration(handle_, &out), 0u);
    // The header is copied out, but its table pointer must stay the caller's. Handing out the
    // adapter's own pointer would expose memory the caller does not own.
    EXPECT_EQ(out.SaTable, copy.data());
    EXPECT_EQ(out.SaCount, 8);
    EXPECT_EQ(copy[7].Spi, 0x777u);
    EXPECT_EQ(HwaSetIpSecConfiguration(Foreign(), &config), 1u);

    // An adapter without associations keeps no table.
    g_saCount = 0;
    EXPECT_EQ(_HwaSetDefaultIpSecConfiguration(handle_), 0u);
}

TEST_F(TestRecordsTest, DerivedMacAddressesAndSmallRecords) {
    u8 derived[6] = {};
    const u8 base[6] = {0x02, 0, 0, 0, 0, 0x01};
    // The offset is added to the third byte only: 0x00 + 5 gives 0x05 and the other five bytes are
    // copied unchanged.
    EXPECT_EQ(HwaDeriveMacAddress(base, 5, derived), 0u);
    EXPECT_EQ((std::vector<u8>(derived, derived + 6)), (std::vector<u8>{0x02, 0, 0x05, 0, 0, 0x01}));
    const u8 wrap[6] = {0x02, 0, 0xFE, 0, 0, 0x01};
    EXPECT_EQ(HwaDeriveMacAddress(wrap, 3, derived), 0u);
    // The addition wraps within one byte: 0xFE + 3 is 0x101, of which 0x01 remains.
    EXPECT_EQ(derived[2], 0x01);
    EXPECT_EQ(HwaDeriveMacAddress(base, 255, derived), 1u);
    EXPECT_EQ(HwaDeriveMacAddress(base, 1, nullptr), 1u);

    u8 data[220];
    for (u32 i = 0; i < sizeof(data); i++) {
        // Each byte holds its own position, and 220 positions fit in a byte without repeating, so
        // a shifted or shortened copy would not compare equal.
        data[i] = static_cast<u8>(i);
    }
    u8 back[220] = {};
    EXPECT_EQ(HwaSetOffloadTestData(handle_, data), 0u);
    EXPECT_EQ(HwaGetOffloadTestData(handle_, back), 0u);
    EXPECT_EQ(std::memcmp(data, back, sizeof(data)), 0);
    EXPECT_EQ(HwaSetOffloadTestData(Foreign(), data), 1u);

    HWA_TX_OFFLOAD_CONTEXT context{};
    // Written straight into the adapter, so the getter is tested without a setter in between.
    adapter_->TxOffloadContext.Mss = 1448;
    EXPECT_EQ(HwaGetTransmitOffloadContext(handle_, &context), 0u);
    EXPECT_EQ(context.Mss, 1448u);
    EXPECT_EQ(HwaGetTransmitOffloadContext(Foreign(), &context), HWA_ADAPTER_HANDLE_INVALID);

    HWA_VQPOOL_CONFIG pools{1, 8, 2};
    EXPECT_EQ(HwaSetVqpoolConfiguration(handle_, &pools), 0u);
    EXPECT_EQ(adapter_->VqpoolConfig.PoolCount, 8u);

    // Starts at a value other than the one being set, so the check shows that the getter wrote it.
    u32 mode = 9;
    EXPECT_EQ(HwaSetTimesyncMode(handle_, 3), 0u);
    EXPECT_EQ(HwaGetTimesyncMode(handle_, &mode), 0u);
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(HwaGetTimesyncMode(handle_, nullptr), 1u);
    EXPECT_EQ(HwaGetTimesyncClockPeriod(handle_, nullptr), 1u);
    EXPECT_EQ(HwaSetTimesyncMode(Foreign(), 3), 1u);
}

// ---- time values and the clock output ----

TEST(TimeValues, AlignInvertAndDivide) {
    struct InvertCase {
        HWA_TIME_VALUE in;
        HWA_TIME_VALUE out;
        HWA_STATUS status;
    };
    // The rows follow one million divided by the value, moved up one unit when whole thousands
    // remain. 2 gives 500000 and so {500, 1}; 3 gives 333333, which does not divide evenly and
    // stays; 8000 gives 125 and keeps its unit. Zero has no inverse and returns status 1.
    for (const InvertCase& c : std::vector<InvertCase>{{{2, 0}, {500, 1}, 0},
                                                       {{4, 0}, {250, 1}, 0},
                                                       {{3, 0}, {333333, 0}, 0},
                                                       {{8000, 2}, {125, 2}, 0},
                                                       {{0, 0}, {0, 1}, 1}}) {
        // Filled with 99 so that the failing row also proves a write: the output becomes {0, 1}
        // even though the status is 1.
        HWA_TIME_VALUE out{99, 99};
        EXPECT_EQ(HwaInvertTimeValue(&c.in, &out), c.status);
        EXPECT_EQ(out.Value, c.out.Value) << c.in.Value;
        EXPECT_EQ(out.Unit, c.out.Unit) << c.in.Value;
    }
    HWA_TIME_VALUE a{16, 2}, b{1, 0};
    EXPECT_EQ(HwaAlignTimeValues(&a, &b), 0u);
    // One unit step is a factor of 1000, and the value with the larger unit is brought down to the
    // smaller: 16 two steps down is 16 * 1000 * 1000.
    EXPECT_EQ(a.Value, 16000000u);
    EXPECT_EQ(a.Unit, 0);
    EXPECT_EQ(HwaAlignTimeValues(&a, nullptr), 1u);

    const HWA_TIME_VALUE divisor{8, 0}, dividend{2, 1}, zero{0, 0};
    // The divisor comes first. The dividend {2, 1} is 2000 in unit 0, and 2000 / 8 is 250.
    EXPECT_EQ(HwaDivideTimeValues(&divisor, &dividend), 250u);
    // A zero divisor yields 0 instead of a division fault.
    EXPECT_EQ(HwaDivideTimeValues(&zero, &dividend), 0u);
    // Units far apart end at once: the value is gone long before the last step.
    const HWA_TIME_VALUE far{5, -2000000000}, near{5, 2000000000};
    // The units lie 4000000000 steps apart, more than a signed 32-bit difference can hold, so the
    // distance must not be computed in that width.
    EXPECT_EQ(HwaDivideTimeValues(&near, &far), 0u);
    HWA_TIME_VALUE big{7, 2000000000}, small{1, -2000000000};
    EXPECT_EQ(HwaAlignTimeValues(&big, &small), 0u);
    // Only the unit is checked: after so many factors of 1000 no meaningful value is left.
    EXPECT_EQ(big.Unit, -2000000000);
}

TEST_F(TestRecordsTest, TheClockOutputHalfPeriodCountsClockPeriods) {
    const HWA_TIME_VALUE period{8, 0};
    ASSERT_EQ(HwaSetTimesyncClockPeriod(handle_, &period), 0u);
    // The delay line appears only with this debug class enabled; the output collected so far is
    // then thrown away so that the searches below see new text only.
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS);
    (void)hwahost::sim::TakeDebugOutput();
    // The inverse of {4, 1} is {250, 2}, which is {250000000, 0} in the clock period's unit.
    const HWA_TIME_VALUE frequency{4, 1};
    EXPECT_EQ(HwaSetTimesyncClockOutput(handle_, &frequency, 0x55), 0u);
    // A reference to the live record, so the checks after the second call see its changes without
    // fetching it again.
    const HWA_TIMESYNC_CONFIG& config = adapter_->TimesyncConfig;
    EXPECT_EQ(config.OutputPeriod.Value, 250000000u);
    EXPECT_EQ(config.OutputPeriod.Unit, 0);
    // 250000000 / 8 makes 31250000 clock periods for a whole output period, and half of that is
    // 15625000.
    EXPECT_EQ(config.HalfPeriod, 15625000);
    EXPECT_EQ(config.OutputValue, 0x55u);
    EXPECT_EQ(config.ClockPeriod.Value, 8u); // the clock period itself is not rescaled
    EXPECT_NE(hwahost::sim::TakeDebugOutput().find("Sdp Delay = 15625000"), std::string::npos);

    // An output period below the clock period ({1000, -1} against {8000, -1}) clears the output.
    const HWA_TIME_VALUE tooFast{1, -2};
    // In whole numbers 1000 / 8000 is 0 clock periods, which cannot drive an output. The call
    // fails and also clears the values left by the earlier success.
    EXPECT_EQ(HwaSetTimesyncClockOutput(handle_, &tooFast, 0x55), 1u);
    EXPECT_EQ(config.HalfPeriod, 0);
    EXPECT_EQ(config.OutputValue, 0u);
    EXPECT_EQ(HwaSetTimesyncClockOutput(Foreign(), &frequency, 0x55), 1u);
    EXPECT_NE(hwahost::sim::TakeDebugOutput().find("Sdp Delay = 0"), std::string::npos);
}

// ---- flow filters and their derived test flows ----

struct Flow {
    u32 a, b;
    u8 selector;
    // The defaulted comparison covers all three members, which lets whole vectors of flows be
    // compared in one check.
    bool operator==(const Flow&) const = default;
};

std::vector<Flow> FiveTupleFlows(const HWA_FIVE_TUPLE_FILTER_CONFIG& config) {
    std::vector<Flow> out;
    for (const auto& raw : config.DerivedFlows) {
        HWA_FIVE_TUPLE_FILTER f;
        // The derived flows are stored as raw rows, so each is copied into a typed filter before
        // its fields are read.
        std::memcpy(&f, raw, sizeof(f));
        // Address and port of each side carry the same number, so a Flow needs only one number per
        // side.
        EXPECT_EQ(f.SourceAddress, f.SourcePort);
        EXPECT_EQ(f.DestinationAddress, f.DestinationPort);
        out.push_back(Flow{f.SourceAddress, f.DestinationAddress, f.Selector});
    }
    return out;
}

TEST_F(TestRecordsTest, TenTestFlowsAvoidEveryFilterOfTheTable) {
    std::vector<HWA_FIVE_TUPLE_FILTER> table(4);
    HWA_FIVE_TUPLE_FILTER_CONFIG config{};
    config.Table = table.data();
    config.SelectedIndex = 0x42;
    // A library MAC type below 64 takes the selectors in turn.
    adapter_->MacType = 3;
    ASSERT_EQ(HwaSetFiveTupleFilters(handle_, &config, TRUE), 0u);
    // The table holds only zeroed filters, so no candidate collides and the pairs are taken from
    // the start. The selector is the flow's position modulo 3: flow 4 has 1 and flow 9 has 0.
    EXPECT_EQ(FiveTupleFlows(adapter_->FiveTupleConfig),
              (std::vector<Flow>{{31, 37, 0},
                                 {67, 71, 1},
                                 {101, 103, 2},
                                 {133, 137, 0},
                                 {167, 169, 1},
                                 {199, 203, 2},
                                 {233, 239, 0},
                                 {269, 241, 1},
                                 {271, 277, 2},
                                 {307, 311, 0}}));
    EXPECT_EQ(adapter_->FiveTupleConfig.SelectedIndex, 0x42);
    EXPECT_NE(adapter_->FiveTupleConfig.Table, table.data());

    // A filter whose source port is 31 moves the first flow on; from type 64 on every selector is 0.
    table[2].SourcePort = 31;
    adapter_->MacType = 64;
    ASSERT_EQ(HwaSetFiveTupleFilters(handle_, &config, TRUE), 0u);
    const std::vector<Flow> flows = FiveTupleFlows(adapter_->FiveTupleConfig);
    // The pair 31 and 37 is dropped as a whole because its source number is in use, and the list
    // begins with the next pair.
    EXPECT_EQ(flows.front(), (Flow{67, 71, 0}));
    for (const Flow& f : flows) {
        EXPECT_EQ(f.selector, 0);
    }

    // Getting copies the table into the caller's.
    std::vector<HWA_FIVE_TUPLE_FILTER> copy(4);
    HWA_FIVE_TUPLE_FILTER_CONFIG out{};
    out.Table = copy.data();
    ASSERT_EQ(HwaGetFiveTupleFilters(handle_, &out), 0u);
    EXPECT_EQ(out.Table, copy.data());
    EXPECT_EQ(copy[2].SourcePort, 31);
    // The derived flows lie inside the record itself and are copied along with the header, unlike
    // the table, which is reached through a pointer.
    EXPECT_EQ(std::memcmp(out.DerivedFlows, adapter_->FiveTupleConfig.DerivedFlows, sizeof(out.DerivedFlows)), 0);
}

TEST_F(TestRecordsTest, FilterTablesAreMadeOnlyByTheFirstSetThatAsks) {
    HWA_FIVE_TUPLE_FILTER_CONFIG config{};
    // No table exists yet and FALSE does not ask for one, so there is nowhere to store filters.
    EXPECT_EQ(HwaSetFiveTupleFilters(handle_, &config, FALSE), HWA_RESOURCE_ALLOCATION_FAILED);
    // Flag 1 without a caller table: the settings are stored all the same.
    config.SelectionMode = 7;
    // The missing caller table gives status 1, but the adapter's table is made and the mode stored
    // before the call returns.
    EXPECT_EQ(HwaSetFiveTupleFilters(handle_, &config, TRUE), 1u);
    EXPECT_EQ(adapter_->FiveTupleConfig.SelectionMode, 7u);
    EXPECT_NE(adapter_->FiveTupleConfig.Table, nullptr);
    config.SelectionMode = 8;
    // The same FALSE that failed at first now succeeds, because the table made by the previous
    // call is still there.
    EXPECT_EQ(HwaSetFiveTupleFilters(handle_, &config, FALSE), 0u);
    EXPECT_EQ(adapter_->FiveTupleConfig.SelectionMode, 8u);
    EXPECT_EQ(HwaSetFiveTupleFilters(Foreign(), &config, TRUE), 1u);
    EXPECT_EQ(HwaSetFiveTupleFilters(handle_, nullptr, TRUE), 1u);
}

TEST_F(TestRecordsTest, StreamsortFlowsCarryTheirKindAndEtherType) {
    std::vector<HWA_STREAMSORT_FILTER> table(4);
    // The collision check must look at every address word: the derived flow puts its number in
    // word 3, while the number to avoid is here in word 0.
    table[0].SourceAddress[0] = 31; // the first candidate's source collides with the first address word
    HWA_STREAMSORT_FILTER_CONFIG config{};
    config.Table = table.data();
    ASSERT_EQ(HwaSetStreamsortFilters(handle_, &config, TRUE), 0u);
    HWA_STREAMSORT_FILTER first;
    std::memcpy(&first, adapter_->StreamsortConfig.DerivedFlows[0], sizeof(first));
    EXPECT_EQ(first.Kind, 1);
    EXPECT_EQ(first.SourceAddress[3], 67u);
    EXPECT_EQ(first.DestinationAddress[3], 71u);
    EXPECT_EQ(first.SourcePort, 67);
    // 0x0800 is the EtherType of IPv4.
    EXPECT_EQ(first.EtherType, 0x0800);
    EXPECT_EQ(first.Selector, 0);
    HWA_STREAMSORT_FILTER tenth;
    std::memcpy(&tenth, adapter_->StreamsortConfig.DerivedFlows[9], sizeof(tenth));
    EXPECT_EQ(tenth.Selector, 0); // flow 9: 9 mod 3
    // Skipping the first candidate shifts the whole sequence by one, so the tenth flow takes the
    // eleventh candidate.
    EXPECT_EQ(tenth.SourcePort, 341);
}

// ---- link modes ----

u32 g_linkMode = 0;
// The link-mode slots read these globals for the same reason as the counts above; g_setModes
// records which modes reached the family.
u32 g_mediaType = 0;
std::vector<u32> g_supported;
std::vector<u32> g_setModes;

class LinkModeTest : public FamilyAdapterTest {
  protected:
    void SetUp() override {
        FamilyAdapterTest::SetUp();
        g_linkMode = 0;
        g_mediaType = 3;
        g_supported = {2, 5, 9};
        g_setModes.clear();
        family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* a) {
            a->Functions.GetMediaType = [](H) -> u32 { return g_mediaType; };
            a->Functions.GetSupportedLinkMode = [](H, u32* modes, u32* count) -> HWA_STATUS {
                // The slot writes all its modes without looking at the array's size, so the room
                // has to be checked before the family is called.
                for (u32 i = 0; i < g_supported.size(); i++) {
                    modes[i] = g_supported[i];
                }
                *count = static_cast<u32>(g_supported.size());
                return 0;
            };
            a->Functions.SetLinkMode = [](H, u32 mode) -> HWA_STATUS {
                // The mode is only recorded, not made current, so the current mode keeps coming
                // from the media type.
                g_setModes.push_back(mode);
                return 0;
            };
        };
        Open();
    }
};

TEST_F(LinkModeTest, WithoutTheFamilysModeTheMediaTypeNamesIt) {
    // Media type 3 maps to mode 4 and 0 maps to mode 2; a type without a mapping, such as 7, gives
    // 0, whose name is "Unknown".
    EXPECT_EQ(HwaGetLinkMode(handle_), 4u);
    EXPECT_STREQ(HwaGetLinkModeName(4), "SerDes");
    EXPECT_STREQ(HwaGetLinkModeName(0), "Unknown");
    g_mediaType = 0;
    EXPECT_EQ(HwaGetLinkMode(handle_), 2u);
    EXPECT_STREQ(HwaGetLinkModeName(2), "Copper");
    g_mediaType = 7;
    EXPECT_EQ(HwaGetLinkMode(handle_), 0u);
    EXPECT_EQ(HwaGetLinkMode(Foreign()), 0u);
    // Once the family supplies a mode of its own, that is returned unchanged and the media type no
    // longer matters.
    ops_->GetLinkMode = [](H) -> u32 { return 0x1234; };
    EXPECT_EQ(HwaGetLinkMode(handle_), 0x1234u);
}

TEST_F(LinkModeTest, SupportedModesAreListedIntoAnArrayOfExactlyTheirCount) {
    u32 count = 0;
    // A null array serves as the size query: the call reports too little space but still writes
    // the count to allocate.
    EXPECT_EQ(HwaGetSupportedLinkMode(handle_, nullptr, &count), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 3u);
    std::vector<u32> modes(3);
    EXPECT_EQ(HwaGetSupportedLinkMode(handle_, modes.data(), &count), 0u);
    EXPECT_EQ(modes, g_supported);
    count = 5;
    // An array larger than needed is refused as well; the count has to match exactly and is
    // corrected to 3 for the next try.
    EXPECT_EQ(HwaGetSupportedLinkMode(handle_, modes.data(), &count), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(HwaGetSupportedLinkMode(handle_, modes.data(), nullptr), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(HwaGetSupportedLinkMode(Foreign(), modes.data(), &count), HWA_ADAPTER_HANDLE_INVALID);

    // Setting: the current mode and an unsupported one do not reach the family.
    g_mediaType = 0; // current mode 2
    EXPECT_EQ(HwaSetLinkMode(handle_, 2), 0u);
    // Mode 7 is not in the supported list, yet the status is 0. A caller cannot tell from it
    // whether the family was reached, so the recorded list is checked instead.
    EXPECT_EQ(HwaSetLinkMode(handle_, 7), 0u);
    EXPECT_TRUE(g_setModes.empty());
    EXPECT_EQ(HwaSetLinkMode(handle_, 9), 0u);
    EXPECT_EQ(g_setModes, (std::vector<u32>{9}));
    ops_->GetSupportedLinkMode = nullptr;
    // Setting a mode needs the supported list first, so without that function it is refused even
    // for a mode that worked a moment ago.
    EXPECT_EQ(HwaSetLinkMode(handle_, 9), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaGetSupportedLinkMode(handle_, nullptr, &count), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(count, 0u);
}

TEST(LinkModeRegistry, ARowPerCodeAndNoneOnceFull) {
    // Codes from far above anything the other tests register; the registry lives with the library.
    const u32 base = 0x7F000000;
    EXPECT_EQ(HwaRegisterLinkMode(base, "first name"), base);
    // Registering a known code again succeeds but keeps the first name and takes no second row.
    EXPECT_EQ(HwaRegisterLinkMode(base, "second name"), base);
    EXPECT_STREQ(HwaGetLinkModeName(base), "first name");
    const std::string longName(200, 'x');
    EXPECT_EQ(HwaRegisterLinkMode(base + 1, longName.c_str()), base + 1);
    // A name of 200 characters is cut to 127, which together with the terminator makes 128 bytes.
    EXPECT_EQ(std::string(HwaGetLinkModeName(base + 1)), std::string(127, 'x'));
    // The loop ends at base + 128, which makes 129 codes with the two above: one more than there
    // are rows, even if this test were the first to register any.
    for (u32 i = 2; i < HWA_LINK_MODE_REGISTRY_SIZE + 1; i++) {
        // The code is returned even when no row is left, so the return value does not show whether
        // the name was stored.
        EXPECT_EQ(HwaRegisterLinkMode(base + i, "mode"), base + i);
    }
    // Whatever the other rows hold, the 128 rows are full now: the 129th code is returned unnamed.
    EXPECT_EQ(HwaGetLinkModeName(base + HWA_LINK_MODE_REGISTRY_SIZE), nullptr);
    EXPECT_EQ(HwaGetLinkModeName(base + HWA_LINK_MODE_REGISTRY_SIZE + 5), nullptr);
}

} // namespace
