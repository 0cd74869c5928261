// The preconfigured tests: the presets the family's tests receive, the capability checks before the
// adapter is touched, the offload cycles, the loopback kind chosen by the node, the BCN receive-filter
// cycles with the link's loopback mode put back, and the alarm tests.
#include <algorithm>

#include "diag_nodes.h"
#include "dispatch_fixture.h"

namespace {

using namespace tevotest;
using kestrup_test::DiagLinkSettings;

// The tests that need a node: each fills the function-table slots it wants, sets the adapter's
// capabilities, runs an entry and then reads g_dispatch.calls for what reached the family and the
// adapter. The record tests further down use no fixture, as they only fill a parameter struct.
class PresetTest : public DispatchNodeTest {
  protected:
    void SetUp() override {
        DispatchNodeTest::SetUp();
        // The tests compare announcement lines, so diagnostic output has to be on. What the
        // fixture's own set-up printed is taken and dropped next, or it would turn up among a
        // test's lines.
        _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS);
        (void)hwahost::sim::TakeDebugOutput();
    }
    // The family tests that were called, in call order. Adapter calls such as "reset", "offload"
    // or "link" are recorded in the same list and are left out here; tests that care about them
    // use Names() or walk the list. "ExtendedLoopback" has neither prefix and is not returned
    // either.
    static std::vector<std::string> FamilyNames() {
        std::vector<std::string> names;
        for (const DispatchCall& call : g_dispatch.calls) {
            // 13 is the length of "Preconfigured". A name shorter than the prefix is harmless:
            // compare clamps the count to the name's length and reports a difference.
            if (call.name.compare(0, 4, "Test") == 0 || call.name.compare(0, 13, "Preconfigured") == 0) {
                names.push_back(call.name);
            }
        }
        return names;
    }
};

// A record as the presets are described: zeroed, then the fields set.
TEVO_TXRX_PARAMETERS PresetStandard() {
    TEVO_TXRX_PARAMETERS p;
    // Clearing the whole object, padding included, matters because PresetSame compares bytes.
    // Unset fields stay 0, among them PacketsToSend, PacketFormat, MaxRandomPacketSize and
    // EnableOffloads, and the rows add what they need.
    std::memset(&p, 0, sizeof(p));
    p.PacketSize = 1008;
    p.MinRandomPacketSize = 64;
    p.PacketVerifyPercentage = 100;
    p.ClearStatsCounts = TRUE;
    p.VerifyReceiveData = TRUE;
    p.GenerateRandomPacketData = TRUE;
    p.GenerateRandomPayloadData = TRUE;
    p.GenerateRandomPacketSize = TRUE;
    p.ConfirmEveryTransmit = TRUE;
    return p;
}
TEVO_TXRX_PARAMETERS PresetLoopback() {
    // Starts from the standard record, so PacketSize 1008, the 100 percent verification and the
    // random-data flags carry over. MinRandomPacketSize is the one nonzero standard value
    // replaced, 64 by 100.
    TEVO_TXRX_PARAMETERS p = PresetStandard();
    p.PacketsToSend = 50000;
    p.PacketFormat = 0xFFFFFFFFFF020001ull;
    p.MinRandomPacketSize = 100;
    p.MaxRandomPacketSize = 1024;
    p.ContinueOnMissingPacket = TRUE;
    p.StopOnHwStatError = TRUE;
    p.StopOnDescWbError = TRUE;
    p.HwStatErrorThreshold = 1;
    return p;
}

// Compares every byte, so a field no test names still counts. Both records have to start from
// zeroed memory, otherwise padding could differ. The comparison also covers fields PresetDescribe
// does not print, so a failure may show two equal descriptions.
bool PresetSame(const TEVO_TXRX_PARAMETERS& a, const TEVO_TXRX_PARAMETERS& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// The fields a failing comparison shows.
std::string PresetDescribe(const TEVO_TXRX_PARAMETERS& p) {
    char text[400];
    // The number after "reset" is DontResetAdapter, so "reset 1" means that the adapter is not
    // reset. The casts match the 64-bit values to the llu and llx conversions. A field added to
    // the format needs its argument at the same place in the list.
    std::snprintf(text, sizeof text,
                  "send %llu size %u min %u max %u verify %u format %llx offloads %x bcast %u verifyData %u "
                  "reset %u continue %u thr %u",
                  (unsigned long long)p.PacketsToSend, p.PacketSize, p.MinRandomPacketSize,
                  p.MaxRandomPacketSize, p.PacketVerifyPercentage, (unsigned long long)p.PacketFormat,
                  p.EnableOffloads, p.AcceptBroadcastPackets, p.VerifyReceiveData, p.DontResetAdapter,
                  p.ContinueOnMissingPacket, p.HwStatErrorThreshold);
    return text;
}

TEST(PresetRecords, StandardAndLoopbackFieldValues) {
    TEVO_TXRX_PARAMETERS p;
    std::memset(&p, 0xA5, sizeof(p)); // whatever was there before is overwritten
    // With every byte at 0xA5 beforehand, a field the preset function fails to write differs from
    // the expected record. A zeroed buffer would hide this for all the fields whose preset value
    // is 0.
    _TevoPresetStandard(&p);
    EXPECT_TRUE(PresetSame(p, PresetStandard())) << PresetDescribe(p);
    // The byte comparison already covers these three. They spell out values that PresetStandard
    // only implies by not setting them.
    EXPECT_EQ(p.PacketsToSend, 0u);
    EXPECT_EQ(p.PacketFormat, 0u);
    EXPECT_EQ(p.DontResetAdapter, FALSE);
    // Filled again so that nothing of the standard preset remains. Otherwise a loopback preset
    // that wrote only its own fields would still compare equal.
    std::memset(&p, 0xA5, sizeof(p));
    _TevoPresetLoopback(&p);
    EXPECT_TRUE(PresetSame(p, PresetLoopback())) << PresetDescribe(p);
}

// A family's loopback preset: the standard one with the loopback settings and the family's row.
TEST(PresetRecords, AFamilyLoopbackRowChangesTheLoopbackPresetOnlyWhereItSays) {
    // Each value differs from what the loopback preset has, so a row field that is not applied
    // shows up: 500 against 50000 packets, 64 against 100 for the smallest size, 1500 against 1024
    // for the largest.
    const TEVO_LOOPBACK_PRESET row = {.PacketsToSend = 500,
                                      .MinRandomPacketSize = 64,
                                      .MaxRandomPacketSize = 1500,
                                      .MaxMissingPackets = 10,
                                      .ContinueOnMissingPacket = FALSE,
                                      .AcceptBroadcastPackets = TRUE};
    TEVO_TXRX_PARAMETERS expected = PresetLoopback();
    expected.PacketsToSend = 500;
    expected.MinRandomPacketSize = 64;
    expected.MaxRandomPacketSize = 1500;
    // The row calls this MaxMissingPackets; in the record it lands in DiagTestMaxMissingPackets.
    expected.DiagTestMaxMissingPackets = 10;
    // The loopback preset has TRUE here. A FALSE in the row must overwrite it, so zero in a row is
    // a value and not "keep the preset".
    expected.ContinueOnMissingPacket = FALSE;
    expected.AcceptBroadcastPackets = TRUE;
    TEVO_TXRX_PARAMETERS p;
    std::memset(&p, 0xA5, sizeof(p));
    _TevoPresetLoopbackRow(&p, &row);
    EXPECT_TRUE(PresetSame(p, expected)) << PresetDescribe(p);
}

// One feature test: how to fill its slot, how to call it, the capability it needs and the record its
// family test must receive.
struct PresetRow {
    // Only labels the row in failure messages; nothing is looked up by it.
    const char* name;
    void (*fill)(TEVO_FUNCTION_TABLE&);
    // Gives entries with different parameters one signature. The wrappers pass null link settings,
    // or port 0 for the port VLAN test, and hand on the stop flag.
    HWA_STATUS (*run)(TEVO_ADAPTER_NODE*, s32*);
    // All the bits given here are required together. Rows with 0 are skipped by the
    // missing-capability test.
    u32 needs; // 0: none
    // Compared byte by byte with what the family receives, so it must be built from zeroed memory
    // like the preset functions above.
    TEVO_TXRX_PARAMETERS expected;
};

constexpr u32 kPresetMax = 1522; // the fixture adapter's largest frame

// Takes the record by value, edits that copy and returns it. This lets a table row state its
// record as one expression: a base preset and the fields that differ.
template <typename F> TEVO_TXRX_PARAMETERS PresetWith(TEVO_TXRX_PARAMETERS p, F change) {
    change(p);
    return p;
}

// The table is built on the first call and kept, so the reference stays valid and both row tests
// walk the same rows. The lambdas in the first three columns capture nothing, which is what lets
// them convert to plain function pointers.
const std::vector<PresetRow>& PresetRows() {
    static const std::vector<PresetRow> rows = {
        {"22 VLAN", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestVlan); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestVlan(n, nullptr, s); }, 0,
         PresetWith(PresetLoopback(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        // Puts back 0 where the loopback preset has 50000.
                        p.PacketsToSend = 0;
                        p.MinRandomPacketSize = 64;
                        // 1522 - 4 = 1518: a VLAN tag takes four bytes, so the largest frame still
                        // fits the adapter once it is tagged.
                        p.MaxRandomPacketSize = kPresetMax - 4;
                    })},
        {"66 port VLAN", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestPortVlan); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestPortVlan(n, 0, s); }, 0,
         PresetWith(PresetLoopback(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        // The same record as the VLAN row; the two entries differ only in the slot
                        // they reach.
                        p.PacketsToSend = 0;
                        p.MinRandomPacketSize = 64;
                        p.MaxRandomPacketSize = kPresetMax - 4;
                    })},
        {"23 Vqpool", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestVqpool); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestVqpool(n, nullptr, s); }, 0,
         PresetWith(PresetStandard(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        p.PacketFormat = 0xFFFFFFFFFF190001ull;
                        p.MaxRandomPacketSize = 4096;
                    })},
        {"24 NFS", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestNfs); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestNfs(n, nullptr, s); }, 0,
         PresetWith(PresetStandard(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        // Raises the standard minimum of 64. PacketFormat stays 0 here, unlike in
                        // the Vqpool row.
                        p.MinRandomPacketSize = 512;
                        p.MaxRandomPacketSize = 4096;
                    })},
        {"25 DCE", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestDce); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestDce(n, nullptr, s); }, 0,
         PresetWith(PresetStandard(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        p.PacketFormat = 0xFFFFFFFFFF030001ull;
                        p.MaxRandomPacketSize = 4096;
                    })},
        {"26 Rx queues", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestRxQueues); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestRxQueues(n, nullptr, s); }, 0,
         PresetWith(PresetStandard(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        p.PacketFormat = 0xFFFFFFFFFF030001ull;
                        p.MaxRandomPacketSize = 4096;
                    })},
        {"27 Lanseal", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestLanseal); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestLanseal(n, nullptr, s); }, 0x4000,
         PresetWith(PresetStandard(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        p.MaxRandomPacketSize = 1842;
                        p.PacketFormat = 0xFFFFFFFFFF060001ull;
                    })},
        {"28 IPSec", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestIpSec); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestIpSec(n, nullptr, s); }, 0x8000,
         PresetWith(PresetStandard(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        // Replaces the minimum of 64, while PacketFormat and EnableOffloads stay
                        // 0. The needed capability is checked by the entry but not copied into the
                        // record.
                        p.MinRandomPacketSize = 91;
                        p.MaxRandomPacketSize = 1842;
                    })},
        {"29 IPSec with TSO", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestIpSecWithTso); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestIpSecWithTso(n, nullptr, s); }, 0xA000,
         PresetWith(PresetStandard(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        // The record equals that of plain IPSec. What differs is the need: 0xA000
                        // is 0x8000 and 0x2000 together, so one of the two is not enough.
                        p.MinRandomPacketSize = 91;
                        p.MaxRandomPacketSize = 1842;
                    })},
        {"30 time sync", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestTimeSync); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestTimeSync(n, nullptr, s); }, 0x10000,
         PresetWith(PresetStandard(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        p.MaxRandomPacketSize = 1400;
                        // The same bit as the needed capability. The BCN tx, RSC, FCoE and
                        // Streamsort rows do this too; the Lanseal and IPSec rows leave
                        // EnableOffloads at 0.
                        p.EnableOffloads = 0x10000;
                    })},
        {"34 BCN tx", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestBcnTx); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestBcnTx(n, nullptr, s); }, 0x80000,
         PresetWith(PresetStandard(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        p.MaxRandomPacketSize = 1842;
                        p.EnableOffloads = 0x80000;
                    })},
        {"37 RSC", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestRscOffload); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestRscOffload(n, nullptr, s); }, 0x20000,
         PresetWith(TEVO_TXRX_PARAMETERS{},
                    [](TEVO_TXRX_PARAMETERS& p) {
                        // This row does not build on the standard preset, so receive verification,
                        // the verify percentage and the random sizes stay 0. The braces on the
                        // argument do not promise cleared padding, and the byte comparison needs
                        // it, hence the memset.
                        std::memset(&p, 0, sizeof(p));
                        p.PacketSize = 1800;
                        p.ClearStatsCounts = TRUE;
                        p.GenerateRandomPacketData = TRUE;
                        p.GenerateRandomPayloadData = TRUE;
                        p.ConfirmEveryTransmit = TRUE;
                        // Goes with RscResetsFirst below: the entry resets the adapter itself
                        // before it calls the family, and the record asks for no further reset.
                        p.DontResetAdapter = TRUE;
                        p.ContinueOnMissingPacket = TRUE;
                        p.StopOnHwStatError = TRUE;
                        p.StopOnDescWbError = TRUE;
                        p.HwStatErrorThreshold = 1;
                        p.PacketFormat = 0xFFFFFFFFFF060001ull;
                        p.EnableOffloads = 0x20000;
                    })},
        {"39 FCoE", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestFcoeTxRxFeatures); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestFcoeTxRxFeatures(n, nullptr, s); }, 0x800000,
         PresetWith(PresetStandard(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        // The largest random size equals the standard PacketSize of 1008, not the
                        // adapter's largest frame.
                        p.MaxRandomPacketSize = 1008;
                        p.EnableOffloads = 0x800000;
                        p.AcceptBroadcastPackets = TRUE;
                    })},
        {"45 Streamsort", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestStreamsortFilters); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestStreamsortFilters(n, nullptr, s); }, 0x2000000,
         PresetWith(PresetStandard(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        p.MinRandomPacketSize = 74;
                        // Follows the adapter's largest frame, so the expected value is 1522 with
                        // this fixture, where other rows have fixed sizes such as 1842 or 4096.
                        p.MaxRandomPacketSize = kPresetMax;
                        p.AcceptBroadcastPackets = TRUE;
                        p.EnableOffloads = 0x2000000;
                    })},
        {"46 wake-up", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestWakeUpFilters); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestWakeUpFiltersPreset(n, s); }, 0,
         PresetWith(TEVO_TXRX_PARAMETERS{},
                    [](TEVO_TXRX_PARAMETERS& p) {
                        // Starts from zero and not from the standard preset: only the four fields
                        // below are set, and the random data, the random sizes, the verification
                        // and the transmit confirmation stay off.
                        std::memset(&p, 0, sizeof(p));
                        p.PacketSize = 1008;
                        p.ClearStatsCounts = TRUE;
                        p.AcceptBroadcastPackets = TRUE;
                    })},
        // The tunnel tests' frames keep the header defaults: zeroed custom fields would address no tunnel.
        {"57 NVGRE filtering", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestNvgreFiltering); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestNvgreFiltering(n, nullptr, s); }, 0,
         PresetWith(PresetStandard(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        p.MinRandomPacketSize = 74;
                        p.MaxRandomPacketSize = kPresetMax;
                        p.AcceptBroadcastPackets = TRUE;
                        p.KeepDefaultProtocolFields = TRUE;
                    })},
        {"59 VXLAN filtering", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestVxlanFiltering); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestVxlanFiltering(n, nullptr, s); }, 0,
         PresetWith(PresetStandard(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        p.MinRandomPacketSize = 74;
                        p.MaxRandomPacketSize = kPresetMax;
                        p.AcceptBroadcastPackets = TRUE;
                        p.KeepDefaultProtocolFields = TRUE;
                    })},
        {"58 NVGRE offload", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestNvgreOffload); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestNvgreOffload(n, nullptr, s); }, 0,
         PresetWith(PresetStandard(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        // The two offload rows differ from the filtering rows in three ways: they
                        // send 15000 packets instead of 0, keep the standard minimum of 64 instead
                        // of 74, and leave broadcast acceptance off.
                        p.PacketsToSend = 15000;
                        p.MaxRandomPacketSize = kPresetMax;
                        p.KeepDefaultProtocolFields = TRUE;
                    })},
        {"60 VXLAN offload", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestVxlanOffload); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestVxlanOffload(n, nullptr, s); }, 0,
         PresetWith(PresetStandard(),
                    [](TEVO_TXRX_PARAMETERS& p) {
                        p.PacketsToSend = 15000;
                        p.MaxRandomPacketSize = kPresetMax;
                        p.KeepDefaultProtocolFields = TRUE;
                    })},
        {"56 switch loopback", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestSwitchLoopback); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestPreconfiguredSwitchLoopback(n, s); }, 0,
         PresetLoopback()},
        {"65 PCS PHY loopback", [](TEVO_FUNCTION_TABLE& t) { DISPATCH_FILL(t, TestPcsPhyLoopback); },
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestPreconfiguredPcsPhyLoopback(n, s); }, 0,
         PresetLoopback()},
    };
    return rows;
}

// Runs each row with exactly the capability bits it needs. Clear comes first and the slot is
// filled after it, so a family call recorded in one round cannot be taken for the next one's.
TEST_F(PresetTest, FeatureTestsHandTheirPresetToTheFamily) {
    for (const PresetRow& row : PresetRows()) {
        Clear();
        adapter_->OffloadCapabilities = row.needs;
        row.fill(node_->FunctionTable);
        EXPECT_EQ(row.run(node_, &stop_), 0u) << row.name;
        const std::vector<std::string> names = FamilyNames();
        // Must be an ASSERT because names[0] is read next. It also shows that the entry calls its
        // family test once and touches no second one.
        ASSERT_EQ(names.size(), 1u) << row.name;
        const DispatchCall call = CallsOf(names[0])[0];
        // Without a recorded record there is nothing meaningful in call.params to compare.
        ASSERT_TRUE(call.hasParams) << row.name;
        EXPECT_TRUE(PresetSame(call.params, row.expected))
            << row.name << "\n got      " << PresetDescribe(call.params) << "\n expected "
            << PresetDescribe(row.expected);
    }
}

// Tells three refusals apart by their status: a missing capability, an empty slot and a null node.
// The first two must also leave the call list empty, so not even a reset is allowed before the
// checks.
TEST_F(PresetTest, MissingCapabilityOrSlotLeavesTheAdapterAlone) {
    for (const PresetRow& row : PresetRows()) {
        if (row.needs == 0) {
            continue;
        }
        // One needed bit short.
        Clear();
        // Clears the lowest set bit. For 0x4000 this leaves 0; for 0xA000 it leaves 0x8000, so
        // IPSec with TSO is refused although the IPSec bit alone is present. The slot is filled,
        // so the refusal can only come from the capability.
        adapter_->OffloadCapabilities = row.needs & (row.needs - 1);
        row.fill(node_->FunctionTable);
        EXPECT_EQ(row.run(node_, &stop_), 0xC86B8014u) << row.name;
        EXPECT_TRUE(g_dispatch.calls.empty()) << row.name;
        // The capability, but no family test.
        Clear();
        // The slot is not filled again after Clear, which is what makes the answer
        // HWA_NOT_IMPLEMENTED here.
        adapter_->OffloadCapabilities = row.needs;
        EXPECT_EQ(row.run(node_, &stop_), HWA_NOT_IMPLEMENTED) << row.name;
        EXPECT_TRUE(g_dispatch.calls.empty()) << row.name;
        EXPECT_EQ(row.run(nullptr, &stop_), 1u) << row.name;
    }
}

TEST_F(PresetTest, FiveTupleTakesEitherFilterAndDefaultsToTheNodeLoopback) {
    // Sets the two auto-negotiation fields and leaves LoopbackMode alone. The 0x2F seen later
    // therefore shows that this function was asked, and the loopback mode must come from the node.
    const auto defaults = [](TEVO_NODE, HWA_LINK_SETTINGS* s) -> HWA_STATUS {
        s->AutoNegEnabled = TRUE;
        s->AutoNegAdvertisedSpeedDuplex = 0x2F;
        return 0;
    };
    DISPATCH_FILL(node_->FunctionTable, TestFiveTupleFilters);
    node_->DefaultLoopbackMode = HWA_LOOPBACK_PHY;
    // The slot is filled, so the refusal below comes from the capabilities alone.
    adapter_->OffloadCapabilities = 0;
    EXPECT_EQ(TevoTestFiveTupleFilters(node_, nullptr, &stop_), 0xC86B8014u);
    // One bit at a time: each of the two is enough without the other.
    for (u32 caps : {0x40000u, 0x4000000u}) {
        Clear();
        DISPATCH_FILL(node_->FunctionTable, TestFiveTupleFilters);
        node_->FunctionTable.GetDefaultLinkSettings = defaults;
        adapter_->OffloadCapabilities = caps;
        // This entry without the final "s" and the plural one used above and below both lead to
        // the slot TestFiveTupleFilters.
        EXPECT_EQ(TevoTestFiveTupleFilter(node_, nullptr, &stop_), 0u);
        const DispatchCall call = CallsOf("TestFiveTupleFilters").at(0);
        EXPECT_TRUE(PresetSame(call.params, PresetWith(PresetStandard(), [](TEVO_TXRX_PARAMETERS& p) {
                                   p.MinRandomPacketSize = 74;
                                   p.MaxRandomPacketSize = kPresetMax;
                                   // The same in both rounds, even when the adapter offers only
                                   // 0x40000: the record does not follow the bit that was found.
                                   p.EnableOffloads = 0x4000000;
                               })));
        ASSERT_TRUE(call.hasLink);
        EXPECT_EQ(call.link.LoopbackMode, HWA_LOOPBACK_PHY);
        EXPECT_EQ(call.link.AutoNegAdvertisedSpeedDuplex, 0x2Fu);
    }
    // The caller's link settings go through as they are.
    Clear();
    // Only the slot is filled again. The capability set in the last round, 0x4000000, is still in
    // place and lets the entry through.
    DISPATCH_FILL(node_->FunctionTable, TestFiveTupleFilters);
    // MAC differs from the node's default PHY, so settings replaced by the node's would be
    // noticed.
    HWA_LINK_SETTINGS mine = DiagLinkSettings(HWA_LOOPBACK_MAC);
    EXPECT_EQ(TevoTestFiveTupleFilters(node_, &mine, &stop_), 0u);
    EXPECT_EQ(CallsOf("TestFiveTupleFilters").at(0).link.LoopbackMode, HWA_LOOPBACK_MAC);
}

TEST_F(PresetTest, RscResetsFirst) {
    DISPATCH_FILL(node_->FunctionTable, TestRscOffload);
    adapter_->OffloadCapabilities = 0x20000;
    // The entry gets null link settings, so the mode the family sees has to be this default,
    // checked at the end.
    node_->DefaultLoopbackMode = HWA_LOOPBACK_MAC;
    EXPECT_EQ(TevoTestRscOffload(node_, nullptr, &stop_), 0u);
    // Names() includes the adapter calls, so this checks the order and that there is one reset and
    // no more.
    EXPECT_EQ(Names(), (std::vector<std::string>{"reset", "TestRscOffload"}));
    EXPECT_EQ(CallsOf("TestRscOffload")[0].link.LoopbackMode, HWA_LOOPBACK_MAC);
}

// ---- offload cycles ----

TEST_F(PresetTest, TxChecksumRunsFourTaggedCyclesOrOnePlain) {
    adapter_->OffloadCapabilities = 0x7000000Du; // the three tags and the checksum insertions
    // The mode to be found again afterwards. The hook below sets a different one during each
    // family call, so the check at the end passes only if the entry really restores it.
    adapter_->OffloadMode = HWA_OFFLOAD_TCP_CHECKSUM;
    DISPATCH_FILL(node_->FunctionTable, TestTxChecksumOffload);
    // The family's test leaves another offload mode behind.
    g_dispatch.during = [](TEVO_ADAPTER_NODE* n) {
        (void)HwaSetOffloadMode(n->AdapterHandle, HWA_OFFLOAD_UDP_CHECKSUM);
    };
    EXPECT_EQ(TevoTestTxChecksumOffload(node_, nullptr, &stop_), 0u);
    std::vector<u32> offloads;
    for (const DispatchCall& call : CallsOf("TestTxChecksumOffload")) {
        offloads.push_back(call.params.EnableOffloads);
        EXPECT_EQ(call.params.PacketsToSend, 3500u);
        EXPECT_EQ(call.params.MaxRandomPacketSize, kPresetMax);
    }
    // The tagged cycles carry the tag's bit alone and not the plain cycle's 0x1 as well. The RSS
    // and SCTP cycles below do combine the two.
    EXPECT_EQ(offloads, (std::vector<u32>{0x1, 0x10000000, 0x20000000, 0x40000000}));
    EXPECT_EQ(adapter_->OffloadMode, HWA_OFFLOAD_TCP_CHECKSUM);
    EXPECT_EQ(DebugBodies(),
              (std::vector<std::string>{"Testing IPV4/TCP/UDP TX checksum offload.....\n",
                                        "Testing Vaxt2 IPV4/TCP/UDP TX checksum offload.....\n",
                                        "Testing Vaxt3 IPV4/TCP/UDP TX checksum offload.....\n",
                                        "Testing Ploe IPV4/TCP/UDP TX checksum offload.....\n"}));

    // The first failing cycle ends the test; the mode is restored all the same.
    Clear();
    DISPATCH_FILL(node_->FunctionTable, TestTxChecksumOffload);
    // The index counts family calls from 0, so this fails the second cycle. Two recorded calls
    // then mean that the third and fourth never ran.
    g_dispatch.answer = [](std::size_t call) { return call == 1 ? 0xC86B7014u : 0u; };
    EXPECT_EQ(TevoTestTxChecksumOffload(node_, nullptr, &stop_), 0xC86B7014u);
    EXPECT_EQ(CallsOf("TestTxChecksumOffload").size(), 2u);
    EXPECT_EQ(adapter_->OffloadMode, HWA_OFFLOAD_TCP_CHECKSUM);

    // Without all three tags: one cycle of 15000.
    Clear();
    DISPATCH_FILL(node_->FunctionTable, TestTxChecksumOffload);
    g_dispatch.answer = nullptr;
    // Lacks only 0x40000000. Two of the three tags do not give a shorter series; the entry falls
    // back to the single plain cycle.
    adapter_->OffloadCapabilities = 0x3000000Du;
    EXPECT_EQ(TevoTestTxChecksumOffload(node_, nullptr, &stop_), 0u);
    const std::vector<DispatchCall> calls = CallsOf("TestTxChecksumOffload");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params.PacketsToSend, 15000u);
    EXPECT_EQ(calls[0].params.EnableOffloads, 1u);
}

TEST_F(PresetTest, RxChecksumCyclesSetTheirPacketFormats) {
    // Only the three tag bits are set. The plain cycle with 0x10 runs all the same, so the entry
    // does not ask for that bit.
    adapter_->OffloadCapabilities = 0x70000000u;
    DISPATCH_FILL(node_->FunctionTable, TestRxChecksumOffload);
    EXPECT_EQ(TevoTestRxChecksumOffload(node_, nullptr, &stop_), 0u);
    // Pairs of offload and packet format, because each cycle has to change both together; a format
    // left over from the previous cycle would show here.
    std::vector<std::pair<u32, u64>> cycles;
    for (const DispatchCall& call : CallsOf("TestRxChecksumOffload")) {
        cycles.emplace_back(call.params.EnableOffloads, call.params.PacketFormat);
    }
    EXPECT_EQ(cycles, (std::vector<std::pair<u32, u64>>{{0x10, 0xFFFFFFFFFF1F0001ull},
                                                        {0x10000000, 0xFFFFFFFFFF2D0001ull},
                                                        {0x20000000, 0xFFFFFFFFFF2E0001ull},
                                                        {0x40000000, 0xFFFFFFFFFF2F0001ull}}));
}

TEST_F(PresetTest, SctpCyclesNeedBothTagsAndAnswerNotImplementedForWhatIsMissing) {
    // The offloads expected in each cycle, in order. Empty lists mean that the entry answers
    // HWA_NOT_IMPLEMENTED without calling the family.
    struct Case {
        u32 caps;
        std::vector<u32> tx;
        std::vector<u32> rx;
    };
    // 0x200000 is the transmit capability and 0x400000 the receive one, so 0x600000 has both. With
    // one tag only the plain cycle runs. With both, 0x50000000, two more follow, each with tag and
    // capability combined: 0x10000000 + 0x200000 = 0x10200000.
    const Case cases[] = {
        {0x10000000u, {}, {}}, // neither SCTP capability
        {0x10600000u, {0x200000}, {0x400000}},
        {0x40600000u, {0x200000}, {0x400000}},
        {0x50600000u, {0x200000, 0x10200000, 0x40200000}, {0x400000, 0x10400000, 0x40400000}},
    };
    for (const Case& c : cases) {
        Clear();
        adapter_->OffloadCapabilities = c.caps;
        DISPATCH_FILL(node_->FunctionTable, TestSctpTxCrcOffload);
        DISPATCH_FILL(node_->FunctionTable, TestSctpRxCrcOffload);
        // One value serves both directions, because in each case the two lists are either both
        // empty or both filled.
        const HWA_STATUS expected = c.tx.empty() ? HWA_NOT_IMPLEMENTED : 0u;
        EXPECT_EQ(TevoTestSctpTxCrcOffload(node_, nullptr, &stop_), expected) << std::hex << c.caps;
        EXPECT_EQ(TevoTestSctpRxCrcOffload(node_, nullptr, &stop_), expected) << std::hex << c.caps;
        std::vector<u32> tx;
        std::vector<u32> rx;
        // Splits the one call list by name. A call with any other name falls into rx, so an
        // unexpected adapter call would break the rx comparison.
        for (const DispatchCall& call : g_dispatch.calls) {
            (call.name == "TestSctpTxCrcOffload" ? tx : rx).push_back(call.params.EnableOffloads);
            EXPECT_EQ(call.params.MaxRandomPacketSize, 1008u);
            EXPECT_EQ(call.params.AcceptBroadcastPackets, TRUE);
        }
        EXPECT_EQ(tx, c.tx) << std::hex << c.caps;
        EXPECT_EQ(rx, c.rx) << std::hex << c.caps;
    }
    // The third transmit cycle is not announced.
    const std::vector<std::string> lines = DebugBodies();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Testing Vaxt2 SCTP IPV4 Tx checksum offload.....\n"),
              1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Testing Ploe SCTP IPV4 RX checksum offload.....\n"), 1);
    // The last case runs three transmit and three receive cycles; one of the six has no
    // announcement, which leaves five.
    EXPECT_EQ(lines.size(), 5u) << "announcements of the last case";

    // Missing node or stop flag, or a stop flag already set: "Not Implemented", not 1.
    s32 set = 1;
    EXPECT_EQ(TevoTestSctpTxCrcOffload(nullptr, nullptr, &stop_), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(TevoTestSctpTxCrcOffload(node_, nullptr, nullptr), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(TevoTestSctpRxCrcOffload(node_, nullptr, &set), HWA_NOT_IMPLEMENTED);
}

TEST_F(PresetTest, RssRunsTheTaggedCyclesItsAdapterCanDo) {
    DISPATCH_FILL(node_->FunctionTable, TestRssOffload);
    // RSS with just one of the tags. The cycle of a missing tag is skipped and the others still
    // run, unlike the checksum cycles, which want all three tags.
    adapter_->OffloadCapabilities = 0x1000000u | 0x20000000u;
    EXPECT_EQ(TevoTestRssOffload(node_, nullptr, &stop_), 0u);
    std::vector<u32> offloads;
    for (const DispatchCall& call : CallsOf("TestRssOffload")) {
        offloads.push_back(call.params.EnableOffloads);
        EXPECT_EQ(call.params.MinRandomPacketSize, 74u);
        EXPECT_EQ(call.params.MaxRandomPacketSize, kPresetMax);
    }
    // Tag and RSS bit together: 0x20000000 + 0x1000000 = 0x21000000.
    EXPECT_EQ(offloads, (std::vector<u32>{0x1000000, 0x21000000}));
    EXPECT_EQ(DebugBodies(),
              (std::vector<std::string>{"Testing RSS offload.....\n", "Testing Vaxt3 RSS offload.....\n"}));
    Clear();
    // A tag without RSS itself. The slot is not filled again either, yet the answer is the
    // capability status, so that check comes before the look at the slot.
    adapter_->OffloadCapabilities = 0x20000000u;
    EXPECT_EQ(TevoTestRssOffload(node_, nullptr, &stop_), 0xC86B8014u);
}

TEST_F(PresetTest, TsoRunsTheLoopbackWithTsoAndRestoresTheMode) {
    adapter_->OffloadCapabilities = HWA_OFFLOAD_TSO | HWA_OFFLOAD_IPV4_CHECKSUM;
    // Differs from TSO, so both the switch to TSO and the way back are visible.
    adapter_->OffloadMode = HWA_OFFLOAD_IPV4_CHECKSUM;
    node_->DefaultLoopbackMode = HWA_LOOPBACK_MAC;
    DISPATCH_FILL(node_->FunctionTable, TestLoopback);
    EXPECT_EQ(TevoTestTso(node_, &stop_), 0u);
    // One reset, before the mode changes; the loopback frame does not reset again.
    EXPECT_EQ(Names(), (std::vector<std::string>{"reset", "offload", "txdesc", "TestLoopback", "offload"}));
    // Indexes into the sequence just compared: call 1 is the first "offload", call 2 is "txdesc".
    // The final "offload" is the restoring one.
    EXPECT_EQ(g_dispatch.calls[1].values, std::vector<u64>{HWA_OFFLOAD_TSO});
    EXPECT_EQ(g_dispatch.calls[2].values, std::vector<u64>{1});
    const DispatchCall loop = CallsOf("TestLoopback")[0];
    // The mode as recorded while the family test ran; the mode read after the entry has returned
    // cannot show this.
    EXPECT_EQ(loop.offloadMode, HWA_OFFLOAD_TSO);
    EXPECT_EQ(loop.values, std::vector<u64>{HWA_LOOPBACK_MAC});
    EXPECT_TRUE(PresetSame(loop.params, PresetWith(PresetLoopback(),
                                                   [](TEVO_TXRX_PARAMETERS& p) {
                                                       // Turns the verify percentage from 100 to 0, while
                                                       // VerifyReceiveData stays TRUE from the standard
                                                       // preset.
                                                       p.PacketVerifyPercentage = 0;
                                                       p.PacketFormat = 0xFFFFFFFFFF060001ull;
                                                       p.MinRandomPacketSize = 64;
                                                       p.MaxRandomPacketSize = kPresetMax;
                                                       // Needed because the entry has already reset the
                                                       // adapter and then set the TSO mode; this is what
                                                       // keeps the sequence above to a single reset.
                                                       p.DontResetAdapter = TRUE;
                                                       p.EnableOffloads = HWA_OFFLOAD_TSO;
                                                   })))
        << PresetDescribe(loop.params);
    EXPECT_EQ(adapter_->OffloadMode, HWA_OFFLOAD_IPV4_CHECKSUM);
    // The stop flag is required and must not already ask for the end.
    Clear();
    DISPATCH_FILL(node_->FunctionTable, TestLoopback);
    // The entry tests the value as well as the pointer: a nonzero flag and a null one both give 1,
    // and neither may cause an adapter call.
    s32 set = 1;
    EXPECT_EQ(TevoTestTso(node_, &set), 1u);
    EXPECT_EQ(TevoTestTso(node_, nullptr), 1u);
    EXPECT_TRUE(g_dispatch.calls.empty());
}

// ---- loopback kinds ----

TEST_F(PresetTest, PreconfiguredLoopbackAsksTheFamilyFirst) {
    DISPATCH_FILL(node_->FunctionTable, PreconfiguredLoopbackTest);
    DISPATCH_FILL(node_->FunctionTable, TestMacLoopback);
    // A failure from the family's own test is the final answer. The generic slot is filled as
    // well, to show that it is not tried after a real failure.
    g_dispatch.answer = [](std::size_t) { return 0xC86B7015u; };
    EXPECT_EQ(TevoTestPreconfiguredMacLoopback(node_, &stop_), 0xC86B7015u);
    EXPECT_EQ(FamilyNames(), std::vector<std::string>{"PreconfiguredLoopbackTest"});
    // The family has no preconfigured test of its own: the generic MAC loopback with the loopback preset.
    Clear();
    DISPATCH_FILL(node_->FunctionTable, PreconfiguredLoopbackTest);
    DISPATCH_FILL(node_->FunctionTable, TestMacLoopback);
    // Call 0 is the family's preconfigured test, call 1 the generic one. Only HWA_NOT_IMPLEMENTED
    // from the first sends the entry on to the second.
    g_dispatch.answer = [](std::size_t call) { return call == 0 ? HWA_NOT_IMPLEMENTED : 0u; };
    EXPECT_EQ(TevoTestPreconfiguredMacLoopback(node_, &stop_), 0u);
    EXPECT_EQ(FamilyNames(), (std::vector<std::string>{"PreconfiguredLoopbackTest", "TestMacLoopback"}));
    EXPECT_TRUE(PresetSame(CallsOf("TestMacLoopback")[0].params, PresetLoopback()));
    // The generic route passes no link settings of its own to the family.
    EXPECT_FALSE(CallsOf("TestMacLoopback")[0].hasLink);
    const std::vector<std::string> lines = DebugBodies();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Using generic preconfigured MAC loopback\n");
    // Stop flag required, and not already set.
    s32 set = 1;
    EXPECT_EQ(TevoTestPreconfiguredMacLoopback(node_, &set), 1u);
    EXPECT_EQ(TevoTestPreconfiguredPhyLoopback(node_, nullptr), 1u);
}

TEST_F(PresetTest, GenericPhyLoopbackByMedia) {
    struct Case {
        u32 media;
        const char* slot;
    };
    const Case cases[] = {{HWA_MEDIA_COPPER, "TestPhyLoopback"},
                          {HWA_MEDIA_FIBER, "TestTcvrLoopback"},
                          {HWA_MEDIA_SERDES, "TestTcvrLoopback"}};
    // Both slots are filled in each round, so the choice depends on the media type and not on
    // which test exists. PreconfiguredLoopbackTest stays empty, which leads to the generic route.
    for (const Case& c : cases) {
        Clear();
        g_dispatch.mediaType = c.media;
        DISPATCH_FILL(node_->FunctionTable, TestPhyLoopback);
        DISPATCH_FILL(node_->FunctionTable, TestTcvrLoopback);
        EXPECT_EQ(TevoTestPreconfiguredPhyLoopback(node_, &stop_), 0u);
        EXPECT_EQ(FamilyNames(), std::vector<std::string>{c.slot}) << c.media;
        EXPECT_TRUE(PresetSame(CallsOf(c.slot)[0].params, PresetLoopback()));
    }
}

TEST_F(PresetTest, LoopbackByModeFollowsTheNodeKind) {
    // One node kind with the test numbers the family lists; slots and values are the family call
    // expected and its recorded argument.
    struct Case {
        u32 kind;
        std::vector<u32> supported;
        HWA_STATUS result;
        std::vector<std::string> slots;
        std::vector<u64> values;
    };
    // Kind 6 goes to the switch test. Kinds 0 and 1 need test 5 in the supported list and pass 0
    // to the family; with {1, 3} the answer is HWA_NOT_IMPLEMENTED. Kinds 2 and 3 run with an
    // empty list and pass 1.
    const Case cases[] = {
        {6, {}, 0, {"TestSwitchLoopback"}, {}},
        {0, {1, 3}, HWA_NOT_IMPLEMENTED, {}, {}},
        {0, {1, 5}, 0, {"PreconfiguredLoopbackTest"}, {0}},
        {1, {5}, 0, {"PreconfiguredLoopbackTest"}, {0}},
        {2, {}, 0, {"PreconfiguredLoopbackTest"}, {1}},
        {3, {}, 0, {"PreconfiguredLoopbackTest"}, {1}},
    };
    for (const Case& c : cases) {
        Clear();
        node_->DefaultLoopbackMode = c.kind;
        g_dispatch.supported = c.supported;
        node_->FunctionTable.GetSupportedTests = DispatchSupportedTests;
        DISPATCH_FILL(node_->FunctionTable, PreconfiguredLoopbackTest);
        DISPATCH_FILL(node_->FunctionTable, TestSwitchLoopback);
        // Goes through the dispatcher with test number 17, so the route from number to loopback is
        // covered too. The last part of this test calls TevoTestLoopbackByMode directly.
        EXPECT_EQ(TevoPerformDiagnosticTest(node_, nullptr, 0, 17, &stop_, nullptr, nullptr), c.result)
            << c.kind;
        EXPECT_EQ(FamilyNames(), c.slots) << c.kind;
        // The switch case has no value to compare, and the refused case has no slot, so slots[0]
        // must not be read there.
        if (!c.values.empty()) {
            EXPECT_EQ(CallsOf(c.slots[0])[0].values, c.values) << c.kind;
        }
    }
    // The switch run announces itself and gets the loopback preset.
    Clear();
    node_->DefaultLoopbackMode = 6;
    DISPATCH_FILL(node_->FunctionTable, TestSwitchLoopback);
    EXPECT_EQ(TevoTestLoopbackByMode(node_, &stop_), 0u);
    const std::vector<std::string> lines = DebugBodies();
    // Guards the two index reads below. The second line is the one the preconfigured switch
    // loopback prints itself, which shows the way the call took.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "And here comes the Switch loopback test...\n");
    EXPECT_EQ(lines[1], "Using generic preconfigured Switch loopback\n");
    EXPECT_TRUE(PresetSame(CallsOf("TestSwitchLoopback")[0].params, PresetLoopback()));
}

TEST_F(PresetTest, ExtendedLoopbackByKind) {
    node_->FunctionTable.GetSupportedTests = DispatchSupportedTests;
    DISPATCH_FILL(node_->FunctionTable, ExtendedLoopback);
    // This kind runs although test 5 is not listed; the MAC kind below is refused until it is.
    node_->DefaultLoopbackMode = HWA_LOOPBACK_TRANSCEIVER;
    EXPECT_EQ(TevoTestExtendedLoopback(node_, &stop_), 0u);
    node_->DefaultLoopbackMode = HWA_LOOPBACK_MAC;
    EXPECT_EQ(TevoTestExtendedLoopback(node_, &stop_), HWA_NOT_IMPLEMENTED); // 5 not listed
    g_dispatch.supported = {5};
    EXPECT_EQ(TevoTestExtendedLoopback(node_, &stop_), 0u);
    const std::vector<DispatchCall> calls = CallsOf("ExtendedLoopback");
    // Three runs but two calls: the refused one in the middle never reached the family. The
    // recorded values are 1 for the transceiver and 0 for MAC.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].values, std::vector<u64>{1});
    EXPECT_EQ(calls[1].values, std::vector<u64>{0});
}

// ---- BCN receive filters ----

TEST_F(PresetTest, BcnFullRunsEightCyclesRestoringTheLoopbackMode) {
    DISPATCH_FILL(node_->FunctionTable, TestBcnRxFilters);
    node_->DefaultLoopbackMode = HWA_LOOPBACK_MAC;
    // The mode the link reports before the test, and so the one to be put back. It differs from
    // the node's MAC mode, which the cycles set; without that difference a missing restore would
    // not show.
    g_dispatch.reportedLink = DiagLinkSettings(HWA_LOOPBACK_NONE);
    // Cycle 2 fails; the cycles go on, and the last one's result counts.
    g_dispatch.answer = [](std::size_t call) { return call == 2 ? 0xC86B7014u : 0u; };
    EXPECT_EQ(TevoPerformDiagnosticTest(node_, nullptr, 0, 36, &stop_, nullptr, nullptr), 0u);
    std::vector<u64> cycles;
    std::vector<std::string> sequence;
    // Boils the calls down to a sequence of short tokens: "T" for a family cycle, "L" and the mode
    // for a link change. Calls of other kinds, such as a reset, are passed over, so the comparison
    // does not depend on them.
    for (const DispatchCall& call : g_dispatch.calls) {
        if (call.name == "TestBcnRxFilters") {
            cycles.push_back(call.values.at(0));
            // The node's TestState must be 1 while the family runs; after the entry has returned
            // it has to be 0 again.
            EXPECT_EQ(call.testState, 1);
            EXPECT_EQ(call.params.PacketSize, 60u);
            EXPECT_EQ(call.params.PacketsToSend, 1u);
            EXPECT_EQ(call.params.PacketCountLimit, 100u);
            sequence.push_back("T");
        } else if (call.name == "link") {
            sequence.push_back("L" + std::to_string(call.link.LoopbackMode));
        } else if (call.name == "stop" || call.name == "ethertype") {
            sequence.push_back(call.name);
        }
    }
    EXPECT_EQ(cycles, (std::vector<u64>{0, 1, 2, 3, 4, 5, 6, 7}));
    std::vector<std::string> expected = {"ethertype"};
    // Each cycle sets MAC loopback (L1), runs and puts back the reported mode (L0). With the
    // filter call first and the stop last this makes 1 + 8 * 3 + 1 = 26 tokens. The failing cycle
    // 2 is restored like the others.
    for (int i = 0; i < 8; i++) {
        expected.insert(expected.end(), {"L1", "T", "L0"});
    }
    expected.push_back("stop");
    EXPECT_EQ(sequence, expected);
    EXPECT_EQ(node_->TestState, 0);

    // The short run: one cycle, number 4; the last cycle failing fails the test.
    Clear();
    DISPATCH_FILL(node_->FunctionTable, TestBcnRxFilters);
    g_dispatch.answer = [](std::size_t) { return 0xC86B7014u; };
    EXPECT_EQ(TevoTestBcnRxFilters(node_, nullptr, TEVO_BCN_RX_FILTERS_SHORT, &stop_), 0xC86B7014u);
    // The failure is reported by the status alone; the caller's stop flag is not set by it.
    EXPECT_EQ(stop_, 0);
    const std::vector<DispatchCall> shortRun = CallsOf("TestBcnRxFilters");
    ASSERT_EQ(shortRun.size(), 1u);
    // The value is the cycle's number and not a count: the short run picks cycle 4 out of 0 to 7.
    EXPECT_EQ(shortRun[0].values, std::vector<u64>{4});
}

TEST_F(PresetTest, BcnWithCallerLinkSettingsLeavesTheLinkAlone) {
    DISPATCH_FILL(node_->FunctionTable, TestBcnRxFilters);
    // PHY differs from the MAC mode the cycles set in the test above, so a link change made by the
    // entry itself would be seen in the loop below.
    HWA_LINK_SETTINGS mine = DiagLinkSettings(HWA_LOOPBACK_PHY);
    EXPECT_EQ(TevoTestBcnRxFilters(node_, &mine, TEVO_BCN_RX_FILTERS_FULL, &stop_), 0u);
    EXPECT_EQ(CallsOf("TestBcnRxFilters").size(), 8u);
    // The adapter start applies the caller's settings; nothing else changes the loopback mode.
    for (const DispatchCall& call : CallsOf("link")) {
        EXPECT_EQ(call.link.LoopbackMode, HWA_LOOPBACK_PHY);
    }
}

TEST_F(PresetTest, BcnWithoutEtherTypeFilterEndsAtOnce) {
    // The family's slot is filled, so the refusal is due to the missing adapter function. The
    // empty call list shows that it is noticed before the adapter is started or the link changed.
    adapter_->Functions.SetEtherTypeQueueFilter = nullptr;
    DISPATCH_FILL(node_->FunctionTable, TestBcnRxFilters);
    EXPECT_EQ(TevoTestBcnRxFilters(node_, nullptr, TEVO_BCN_RX_FILTERS_FULL, &stop_), HWA_NOT_IMPLEMENTED);
    EXPECT_TRUE(g_dispatch.calls.empty());
    EXPECT_EQ(TevoTestBcnRxFilters(nullptr, nullptr, TEVO_BCN_RX_FILTERS_FULL, &stop_), 1u);
}

// ---- alarms ----

TEST_F(PresetTest, HwAlarmsCountAMissingTestAsPassed) {
    // Both slots are empty at this point, and the result is 0 and not HWA_NOT_IMPLEMENTED as for
    // the other tests.
    EXPECT_EQ(TevoPerformDiagnosticTest(node_, nullptr, 0, 47, &stop_, nullptr, nullptr), 0u);
    struct Case {
        bool fan;
        bool heat;
        std::vector<HWA_STATUS> answers; // of the filled slots, in order
        HWA_STATUS result;
    };
    // With one slot filled, that test's failure is the result. When both fail, the fan's status is
    // returned, 0xC86B8002. In the last case the tests exist but answer HWA_NOT_IMPLEMENTED, which
    // counts as passed like an empty slot.
    const Case cases[] = {
        {true, true, {0, 0}, 0},
        {true, false, {0xC86B8002u}, 0xC86B8002u},
        {false, true, {0xC86B8001u}, 0xC86B8001u},
        {true, true, {0xC86B8002u, 0xC86B8001u}, 0xC86B8002u},
        {true, true, {HWA_NOT_IMPLEMENTED, HWA_NOT_IMPLEMENTED}, 0},
    };
    for (const Case& c : cases) {
        Clear();
        if (c.fan) {
            DISPATCH_FILL(node_->FunctionTable, TestFanFailure);
        }
        if (c.heat) {
            DISPATCH_FILL(node_->FunctionTable, TestOverheatingAlarms);
        }
        // The lambda gets its own copy, because g_dispatch is global and keeps the hook after this
        // loop and its cases are gone. at() throws if more calls arrive than answers are listed,
        // so a surplus call does not pass unnoticed.
        const std::vector<HWA_STATUS> answers = c.answers;
        g_dispatch.answer = [answers](std::size_t call) { return answers.at(call); };
        EXPECT_EQ(TevoTestHwAlarms(node_), c.result);
    }
    EXPECT_EQ(TevoTestHwAlarms(nullptr), 1u);
}

} // namespace

namespace {

TEST_F(PresetTest, EntriesAnnounceThemselves) {
    // The line has to match in full, newline included. Functions that already have the signature
    // go into the table as they are; the others are wrapped.
    struct Case {
        const char* line;
        HWA_STATUS (*run)(TEVO_ADAPTER_NODE*, s32*);
    };
    const Case cases[] = {
        {"Entering: TevoTestVlan\n",
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestVlan(n, nullptr, s); }},
        {"Entering: TevoTestPortVlan\n",
         [](TEVO_ADAPTER_NODE* n, s32* s) { return TevoTestPortVlan(n, 0, s); }},
        {"Using generic preconfigured PHY loopback\n", TevoTestPreconfiguredPhyLoopback},
        {"Using generic preconfigured Switch loopback\n", TevoTestPreconfiguredSwitchLoopback},
        {"Using generic preconfigured PHY PCS loopback\n", TevoTestPreconfiguredPcsPhyLoopback},
        {"Calling Preconfigured Tso Test\n",
         [](TEVO_ADAPTER_NODE* n, s32* s) {
             // The announcement is checked through the dispatcher with test number 19, not through
             // a direct call of TevoTestTso.
             return TevoPerformDiagnosticTest(n, nullptr, 0, 19, s, nullptr, nullptr);
         }},
    };
    // Replaces the mask from SetUp with one that also lets the function-entry messages through,
    // for the "Entering:" lines.
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_FUNCTION_ENTRY);
    for (const Case& c : cases) {
        // No slot is filled after this, and the status is ignored: the announcement must appear
        // even when there is no family test to run.
        Clear();
        (void)c.run(node_, &stop_);
        const std::vector<std::string> lines = DebugBodies();
        // Looks for the line anywhere in the output, since with the wider mask other messages may
        // come before or after it.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line;
    }
}

} // namespace
