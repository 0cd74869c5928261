// The receive filters against the xgbe model: capacities, five-tuple filters (the default list programs
// nothing), EtherType queue filters with the BCN extras, FCoE filtering and the Streamsort filter set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwastatus.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_filters.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

// A global, because the function table slot takes a plain function pointer, which cannot carry a
// captured value. It outlives a single test, so a test that depends on the count sets it first.
u32 g_queueCount = 128;
u32 QueueCount(HWA_ADAPTER_HANDLE) {
    return g_queueCount;
}

class TundroFilters : public TundroTest {
  protected:
    // Diagnostics are switched on after the opening, for the tests that look for diagnostic text
    // in Messages(). A failed ASSERT here leaves only this helper; the failure is recorded, but
    // the calling test goes on.
    void OpenChip(const std::string& chip = "t102") {
        Boot(chip);
        ASSERT_EQ(Open(), 0u);
        _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS);
        (void)Messages();
    }
    u32 Reg(u32 offset) const { return Model().registerValue(offset); }
    // Writes straight into the model's registers, past the adapter functions, to plant values
    // whose survival or clearing a test can then observe.
    void Poke(u32 offset, u32 value) const { Model().registers().poke(offset, value); }
    // The frame's EtherType and, for FCoE, the exchange id at its place after the FCoE header.
    static std::vector<std::uint8_t> Frame(u16 etherType, u16 oxId = 0) {
        // Both fields are stored high byte first, as on the wire. The exchange id lies at 44: 14
        // bytes of Ethernet header, 14 of FCoE header, and 16 into the Fibre Channel header.
        std::vector<std::uint8_t> frame(64, 0);
        frame[12] = u8(etherType >> 8);
        frame[13] = u8(etherType);
        frame[44] = u8(oxId >> 8);
        frame[45] = u8(oxId);
        return frame;
    }
};

TEST_F(TundroFilters, Capacities) {
    OpenChip("t101");
    for (u32 type = 0; type < 4; type++)
        EXPECT_EQ(HwaGetMaxFilterCount(handle_, type), 0u);
    OpenChip("t105");
    // The counts for types 1 and 2, 128 and 8191, are also the table lengths used by the
    // five-tuple and Streamsort tests below.
    EXPECT_EQ(HwaGetMaxFilterCount(handle_, 0), 8u);
    EXPECT_EQ(HwaGetMaxFilterCount(handle_, 1), 128u);
    EXPECT_EQ(HwaGetMaxFilterCount(handle_, 2), 8191u);
    EXPECT_EQ(HwaGetMaxFilterCount(handle_, 3), 0u);
}

TEST_F(TundroFilters, FiveTupleFiltersProgramSkipAndClear) {
    OpenChip();
    EXPECT_EQ(_HwaTundroSetupTupleFilters(handle_, 1), HWA_INITIALIZATION_FAILED) << "no table yet";

    // As long as the filter capacity. The entries not filled below are all zero, so like entry 1
    // they have a zero source address and a zero last field.
    std::vector<HWA_TUPLE_FILTER> table(128);
    table[0] = {0x0A000001u, 0xC0A80102u, 0x1234, 0x0050, 2, 99, 0x1F, 5, 1, 0};
    table[1] = {0, 0x11111111u, 1, 2, 1, 3, 0, 0, 0, 0};           // tuple word 0 of 0: left alone
    table[2] = {0x22222222u, 0x22222222u, 1, 2, 1, 3, 0, 0, 0, 1}; // removed
    table[3] = {0x33333333u, 0, 0, 0, 0, 0, 0, 0, 0, 7};           // neither: left alone
    HWA_FIVE_TUPLE_FILTER_CONFIG config{};
    config.Table = table.data();
    ASSERT_EQ(HwaSetFiveTupleFilters(handle_, &config, TRUE), 0u);
    // Planted values in slots 1 to 3 tell a register that was left alone from one that was written
    // with 0.
    for (u32 i = 1; i < 4; i++) {
        Poke(TUNDRO_SAQF(i), 0xAA);
        Poke(TUNDRO_FTQF(i), 0xBB);
        Poke(TUNDRO_L34TIMIR(i), 0xFFFFFFFFu);
    }
    // All bits outside 27:21 are set and the queue field is empty, so both a lost neighbour bit
    // and a wrong queue would show. Queue 99 shifted by 21 is 0x0C600000, which makes the expected
    // value 0xFC7FFFFF.
    Poke(TUNDRO_L34TIMIR(0), 0xF01FFFFFu);
    ASSERT_EQ(_HwaTundroSetupTupleFilters(handle_, 1), 0u);
    // Addresses and ports arrive in the register with their bytes reversed: 0x0A000001 becomes
    // 0x0100000A, and port 0x0050 becomes 0x5000 in the upper half of SDPQF.
    EXPECT_EQ(Reg(TUNDRO_SAQF(0)), 0x0100000Au);
    EXPECT_EQ(Reg(TUNDRO_DAQF(0)), 0x0201A8C0u);
    EXPECT_EQ(Reg(TUNDRO_SDPQF(0)), 0x5000u << 16 | 0x3412u);
    // Adds up to 0xFE000016: 2 in the low bits, 5 shifted by 2, the five mask bits at 29:25, and
    // the two top bits.
    EXPECT_EQ(Reg(TUNDRO_FTQF(0)), 2u | 5u << 2 | 0x1Fu << 25 | 0x40000000u | 0x80000000u);
    EXPECT_EQ(Reg(TUNDRO_L34TIMIR(0)), 0xF01FFFFFu | (99u << 21)) << "queue in bits 27:21, the rest kept";
    EXPECT_EQ(Reg(TUNDRO_SAQF(1)), 0xAAu);
    EXPECT_EQ(Reg(TUNDRO_FTQF(3)), 0xBBu);
    EXPECT_EQ(Reg(TUNDRO_SAQF(2)), 0u);
    EXPECT_EQ(Reg(TUNDRO_FTQF(2)), 0u);
    // Removing a filter clears only the queue field of this register. The rest of the planted ones
    // stays.
    EXPECT_EQ(Reg(TUNDRO_L34TIMIR(2)), ~0x0FE00000u);

    // A filter past the last one is ignored: its registers would be filter 0's queue and others.
    _HwaTundroClearFiveTupleFilter(handle_, 128);
    EXPECT_EQ(Reg(TUNDRO_L34TIMIR(0)), 0xF01FFFFFu | (99u << 21));

    // Argument 0 clears the slots whatever the table says, including 1 and 3, which the enabling
    // run left alone.
    ASSERT_EQ(_HwaTundroSetupTupleFilters(handle_, 0), 0u);
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(Reg(TUNDRO_SAQF(i)) | Reg(TUNDRO_FTQF(i)) | Reg(TUNDRO_SDPQF(i)), 0u) << i;
    }
}

TEST_F(TundroFilters, TheDefaultFiveTupleListProgramsNothing) {
    OpenChip();
    ASSERT_EQ(_HwaTundroSetDefaultFiveTupleFilters(handle_), 0u);
    const HWA_FIVE_TUPLE_FILTER_CONFIG& config = Adapter()->FiveTupleConfig;
    ASSERT_NE(config.Table, nullptr);
    EXPECT_EQ(config.ClearAllFilters, 1);
    const auto* entry = static_cast<const HWA_TUPLE_FILTER*>(config.Table);
    // The entry has a source address other than 0 but is marked disabled, so it takes the removal
    // path and not the one that skips an entry.
    EXPECT_EQ(entry[0].SourceAddress, 20u);
    EXPECT_EQ(entry[0].Disabled, 1);
    // The first slot, one in the middle and the last of the 128 are planted, so that the zeros
    // expected below must come from the setup call.
    for (const u32 i : {0u, 64u, 127u}) {
        Poke(TUNDRO_SAQF(i), 0x5A5A5A5Au);
        Poke(TUNDRO_FTQF(i), 0x40000000u);
    }
    ASSERT_EQ(_HwaTundroSetupTupleFilters(handle_, 1), 0u);
    for (const u32 i : {0u, 64u, 127u}) {
        EXPECT_EQ(Reg(TUNDRO_SAQF(i)), 0u) << i;
        EXPECT_EQ(Reg(TUNDRO_FTQF(i)), 0u) << i;
    }
}

// Queue and filter numbers wrap at their counts: with 128 queues, queue 200 becomes 72, and filter
// 9 of 8 becomes 1. The EtherType argument does not choose what is matched; it decides whether the
// BCN registers are programmed too.
TEST_F(TundroFilters, EtherTypeQueueFilterWrapsQueueAndFilterAndSteers) {
    OpenChip();
    // Replaces the entry after the opening, so the wrap depends on the count set here and not on
    // what the adapter reports.
    Adapter()->Functions.GetReceiveQueueCount = QueueCount;
    g_queueCount = 128;
    Poke(TUNDRO_ETQS(1), 0x0400FFFFu);
    Poke(TUNDRO_BCN_CTRL, 0x80001234u);
    ASSERT_EQ(HwaSetEtherTypeQueueFilter(handle_, 200, 9, 0x0800, 1), 0u);
    EXPECT_EQ(Reg(TUNDRO_ETQF(1)), 0x80008886u) << "always EtherType 0x8886";
    // Equals 0x8448FFFF: 72 is 0x48 in the field at bit 16, the top bit is added, and the planted
    // bits are kept.
    EXPECT_EQ(Reg(TUNDRO_ETQS(1)), 0x8400FFFFu | 72u << 16);
    EXPECT_EQ(Reg(TUNDRO_BCN_CTRL), 0x80001234u) << "no BCN extras";
    EXPECT_EQ(Model().steerQueue(Frame(0x8886)), 72);
    EXPECT_EQ(Model().steerQueue(Frame(0x0800)), -1);

    // 0x8886 brings in the BCN extras: one more bit in ETQF, the EtherType in the upper half of
    // BCN_ETYPE, and a control word that goes from 0x80001234 to 0x000012FF. Its top bit is
    // dropped and its low byte filled.
    ASSERT_EQ(HwaSetEtherTypeQueueFilter(handle_, 3, 4, 0x8886, 1), 0u);
    EXPECT_EQ(Reg(TUNDRO_ETQF(4)), 0x90008886u);
    EXPECT_EQ(Reg(TUNDRO_BCN_ETYPE), 0x88860000u);
    EXPECT_EQ(Reg(TUNDRO_BCN_CTRL), 0x000012FFu);
    EXPECT_TRUE(Contains(Messages(), "Queue 3 and filter 4 for BCN"));

    // Removal wraps filter 9 to 1 in the same way, so it hits the slot set first and not filter 4.
    ASSERT_EQ(HwaSetEtherTypeQueueFilter(handle_, 200, 9, 0x8886, 0), 0u);
    EXPECT_EQ(Reg(TUNDRO_ETQF(1)), 0u);
    EXPECT_EQ(Reg(TUNDRO_ETQS(1)), 0x0400FFFFu) << "the queue steering goes with the filter, the rest stays";
    EXPECT_EQ(Reg(TUNDRO_BCN_ETYPE), 0u);
    // The whole control word goes to 0 here, whereas _HwaTundroConfigureBcn with 0 clears just the
    // low byte, as the Bcn test shows.
    EXPECT_EQ(Reg(TUNDRO_BCN_CTRL), 0u);
    EXPECT_EQ(Model().steerQueue(Frame(0x8886)), 3) << "filter 4 still steers";

    // With a count of 0 there is nothing to wrap the queue number by, and the call is refused.
    g_queueCount = 0;
    EXPECT_EQ(HwaSetEtherTypeQueueFilter(handle_, 1, 1, 0x8886, 1), HWA_NOT_IMPLEMENTED);
    OpenChip("t101");
    EXPECT_EQ(_HwaTundroSetEtherTypeQueueFilter(handle_, 1, 1, 0x8886, 1), HWA_NOT_IMPLEMENTED);
}

TEST_F(TundroFilters, Bcn) {
    OpenChip("t101");
    EXPECT_EQ(_HwaTundroConfigureBcn(handle_, 1), HWA_FEATURE_NOT_SUPPORTED);
    // Switching BCN off succeeds even on the chip that refuses to switch it on, so a caller may
    // turn it off without asking for the chip first.
    EXPECT_EQ(_HwaTundroConfigureBcn(handle_, 0), 0u);
    OpenChip("t104");
    // The top bit and the middle byte are planted. Enabling drops the former, keeps 0x56 and sets
    // the low byte to 0xFF; disabling then takes back the low byte alone.
    Poke(TUNDRO_BCN_CTRL, 0x80005600u);
    ASSERT_EQ(_HwaTundroConfigureBcn(handle_, 1), 0u);
    EXPECT_EQ(Reg(TUNDRO_BCN_CTRL), 0x000056FFu);
    EXPECT_EQ(Reg(TUNDRO_BCN_ETYPE), 0x88860000u);
    ASSERT_EQ(_HwaTundroConfigureBcn(handle_, 0), 0u);
    EXPECT_EQ(Reg(TUNDRO_BCN_CTRL), 0x00005600u);
}

TEST_F(TundroFilters, FcoeRedirectionSteersByExchangeId) {
    struct Case {
        const char* chip;
        u32 entries;
    } const cases[] = {{"t104", 8}, {"t105", 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        OpenChip(c.chip);
        ASSERT_NE(Adapter()->Functions.EnableRxFcoeFiltering, nullptr);
        // All ones, so the expected 0x7BFFFFFF shows exactly which bits enabling takes away: 31
        // and 26.
        Poke(TUNDRO_ETQS(2), 0xFFFFFFFFu);
        Poke(TUNDRO_FCRETA(c.entries), 0x77u);
        // The larger table ends where the Streamsort registers begin: neither switching touches them.
        const u32 streamsort[] = {0x4A067F33u, 0x3DAD14E2u, 0x174D3614u, 0x0000BEEFu};
        for (u32 i = 0; i < 4; i++) {
            Poke(TUNDRO_STSRCTRL + 4 * i, streamsort[i]);
        }
        ASSERT_EQ(Adapter()->Functions.EnableRxFcoeFiltering(handle_, TRUE), 0u);
        // The table repeats queues 0 to 7, so entry 13 of the longer table holds 5.
        for (u32 i = 0; i < c.entries; i++)
            EXPECT_EQ(Reg(TUNDRO_FCRETA(i)), i & 7) << i;
        // Checked for the short table only. With 60 entries the next register already belongs to
        // Streamsort and was overwritten by the loop above; the comparison at the end of the row
        // covers it.
        if (c.entries == 8) {
            EXPECT_EQ(Reg(TUNDRO_FCRETA(8)), 0x77u) << "past the table";
        }
        EXPECT_EQ(Reg(TUNDRO_ETQF(2)), 0x88008906u);
        EXPECT_EQ(Reg(TUNDRO_ETQS(2)), 0x7BFFFFFFu);
        EXPECT_EQ(Reg(TUNDRO_FCRECTL), 1u);
        EXPECT_TRUE(Contains(Messages(), "Entering HwaTundroEnableRxFcoeFiltering"));
        // Exchange id 13 gives 13 & 7 = 5, while 6 gives 6: frames of one EtherType are spread by
        // the id alone.
        EXPECT_EQ(Model().steerQueue(Frame(0x8906, 13)), 5);
        EXPECT_EQ(Model().steerQueue(Frame(0x8906, 6)), 6);

        ASSERT_EQ(Adapter()->Functions.EnableRxFcoeFiltering(handle_, FALSE), 0u);
        EXPECT_EQ(Reg(TUNDRO_FCRETA(3)), 0u);
        // The mask is the exact complement of 0x88008906, so the expected value is 0.
        EXPECT_EQ(Reg(TUNDRO_ETQF(2)), 0x88008906u & 0x77FF76F9u);
        EXPECT_EQ(Reg(TUNDRO_FCRECTL), 0u);
        EXPECT_EQ(Model().steerQueue(Frame(0x8906, 13)), -1);
        for (u32 i = 0; i < 4; i++) {
            EXPECT_EQ(Model().registers().peek(TUNDRO_STSRCTRL + 4 * i), streamsort[i]) << i;
        }
    }
    EXPECT_EQ(HwaTundroEnableRxFcoeFiltering(nullptr, TRUE), 1u);
}

TEST_F(TundroFilters, FcoeLegacyMode) {
    OpenChip();
    ASSERT_EQ(Adapter()->Functions.SetFcoeLegacyMode(handle_, TRUE), 0u);
    // Legacy mode is bit 1. Bit 0 is set along with it and stays set when the mode is switched
    // off, which leaves 1 and not 0.
    EXPECT_EQ(Reg(TUNDRO_FCRECTL), 3u);
    EXPECT_TRUE(Contains(Messages(), "Testing FCoE in LEGACY mode."));
    ASSERT_EQ(Adapter()->Functions.SetFcoeLegacyMode(handle_, FALSE), 0u);
    EXPECT_EQ(Reg(TUNDRO_FCRECTL), 1u);
    OpenChip("t101");
    // The slot is null on this chip, so a caller has to test it before calling.
    EXPECT_EQ(Adapter()->Functions.SetFcoeLegacyMode, nullptr);
}

// Hands Streamsort tables to the adapter for the tests below. In an entry, remove 0 adds the
// filter, 1 removes it, and 2 is neither, which lets a test work with a few entries of a full-size
// table.
class TundroStreamsortSetup : public TundroFilters {
  protected:
    // A table whose entries are all skipped but those the test fills.
    void SetTable(std::vector<HWA_TUNDRO_STREAMSORT_FILTER>& table, u8 perfect, u8 reinit = 0) {
        // This structure is gone when the helper returns. The table it points to belongs to the
        // test and lives on through the setup calls that follow.
        HWA_STREAMSORT_FILTER_CONFIG config{};
        config.Table = table.data();
        config.PerfectFilters = perfect;
        config.ReinitTables = reinit;
        ASSERT_EQ(HwaSetStreamsortFilters(handle_, &config, TRUE), 0u);
    }
    static std::vector<HWA_TUNDRO_STREAMSORT_FILTER> Skipped() {
        std::vector<HWA_TUNDRO_STREAMSORT_FILTER> table(8191);
        for (auto& e : table)
            e.remove = 2;
        return table;
    }
};

TEST_F(TundroStreamsortSetup, PerfectFiltersAddAndRemove) {
    OpenChip();
    EXPECT_EQ(_HwaTundroSetupStreamsortFilters(handle_, 1), HWA_INITIALIZATION_FAILED);
    std::vector<HWA_TUNDRO_STREAMSORT_FILTER> table = Skipped();
    // Resetting the entry also takes remove from 2 back to 0, which turns it into a filter to add.
    table[0] = {};
    table[0].match_word_a = 0xC0A80102u;
    table[0].match_word_b = 0x0A000001u;
    table[0].match_port_a = 0x1234;
    table[0].match_port_b = 80;
    table[0].flow_type_code = 1;
    table[0].rx_queue = 5;
    SetTable(table, 1);
    ASSERT_EQ(_HwaTundroSetupStreamsortFilters(handle_, 1), 0u);
    // The INIT_DONE bit is masked out, so only the configured bits are compared.
    EXPECT_EQ(Reg(TUNDRO_STSRCTRL) & ~TUNDRO_STSRCTRL_INIT_DONE, 0x4A067F33u);
    // ASSERT, because the next line dereferences the first element and must not run on an empty
    // container.
    ASSERT_EQ(Model().stsrEntries().size(), 1u);
    const auto& [key, entry] = *Model().stsrEntries().begin();
    EXPECT_EQ(key >> 16, 0u) << "soft id = the entry's index";
    // Equals 0x00058829: flow type 1 at bit 5 and queue 5 at bit 16.
    EXPECT_EQ(entry.command, 0x8809u | 1u << 5 | 5u << 16);
    EXPECT_EQ(entry.addrA, 0x0201A8C0u);
    // Unlike the addresses, the ports are not byte-reversed here: 80 in the upper half and 0x1234
    // in the lower give 0x00501234.
    EXPECT_EQ(entry.ports, 80u << 16 | 0x1234u);
    EXPECT_EQ(Reg(TUNDRO_STSRM), 0x24u | 0x03u | 0x10u) << "pool, VLAN and flexible bytes not compared";

    // Everything but remove stays the same, since the filter is found by a hash of its contents; a
    // changed address or port would lead to another key.
    table[0].remove = 1;
    SetTable(table, 1);
    ASSERT_EQ(_HwaTundroSetupStreamsortFilters(handle_, 1), 0u);
    EXPECT_TRUE(Model().stsrEntries().empty()) << "found again by its hash";
}

TEST_F(TundroStreamsortSetup, FlowType13MatchesWithoutPorts) {
    OpenChip();
    std::vector<HWA_TUNDRO_STREAMSORT_FILTER> table = Skipped();
    table[7] = {};
    table[7].match_word_a = 0x01020304u;
    table[7].flow_type_code = 13;
    table[7].rx_queue = 9;
    SetTable(table, 1);
    ASSERT_EQ(_HwaTundroSetupStreamsortFilters(handle_, 1), 0u);
    ASSERT_EQ(Model().stsrEntries().size(), 1u);
    // Flow type 16: kind 0 with the flag, which the command carries in its own bit (the flow-type mask 4
    // leaves it out of the hash only).
    EXPECT_EQ(Model().stsrEntries().begin()->second.command, 0x8809u | 0x800000u | 9u << 16);
    // A set mask bit means that the bit is not compared. Ports and address B are masked out in
    // full, while address A, the one value given, has mask 0 and must match completely.
    EXPECT_EQ(Reg(TUNDRO_STSRM) & TUNDRO_STSRM_L4P, TUNDRO_STSRM_L4P);
    EXPECT_EQ(Reg(TUNDRO_STSRPORTMASK), 0xFFFFFFFFu);
    EXPECT_EQ(Reg(TUNDRO_STSRADDRBMASK), 0xFFFFFFFFu) << "address B is 0: not compared";
    EXPECT_EQ(Reg(TUNDRO_STSRADDRAMASK), 0u);
}

TEST_F(TundroStreamsortSetup, SignatureFiltersTunnelModeAndDisable) {
    OpenChip();
    std::vector<HWA_TUNDRO_STREAMSORT_FILTER> table = Skipped();
    table[0] = {};
    table[0].match_word_a = 0x0A000001u;
    table[0].flow_type_code = 2;
    table[0].rx_queue = 4;
    // Zero perfect filters selects signature mode, where the control word ends in 0x0003 instead
    // of 0x7F33 and the key is the hash alone, without a soft id above it.
    SetTable(table, 0);
    ASSERT_EQ(_HwaTundroSetupStreamsortFilters(handle_, 1), 0u);
    EXPECT_EQ(Reg(TUNDRO_STSRCTRL) & ~TUNDRO_STSRCTRL_INIT_DONE, 0x4A060003u);
    ASSERT_EQ(Model().stsrEntries().size(), 1u);
    const u32 key = Model().stsrEntries().begin()->first;
    // Flow type code 2 becomes 3 in the command, which gives 0x00048869 with queue 4. The same 3
    // goes into the hash input below.
    EXPECT_EQ(Model().stsrEntries().begin()->second.command, 0x8809u | 3u << 5 | 4u << 16);
    // The hash of the flow: type 3 in the first dword, address A alone in the common word.
    EXPECT_EQ(key, tundro_stsr_compute_signature_hash_t102(0x0300, 0x0100000Au));

    table[0].remove = 1;
    SetTable(table, 0);
    ASSERT_EQ(_HwaTundroSetupStreamsortFilters(handle_, 1), 0u);
    EXPECT_TRUE(Model().stsrEntries().empty());

    // Tunnel mode from the first entry's mode word; disabling re-initialises the tables.
    table[0].remove = 0;
    table[0].mode_word = HWA_TUNDRO_STREAMSORT_TUNNEL_MODE;
    table[0].tunnel_kind = 0x0800;
    // The tables pass from signature to perfect filters here, and the last argument asks for them
    // to be initialised again.
    SetTable(table, 1, 1);
    ASSERT_EQ(_HwaTundroSetupStreamsortFilters(handle_, 1), 0u);
    EXPECT_EQ(Reg(TUNDRO_STSRCTRL) & TUNDRO_STSRCTRL_TUNNEL, TUNDRO_STSRCTRL_TUNNEL);
    EXPECT_EQ(Reg(TUNDRO_STSRTUNNEL), TUNDRO_STSRTUNNEL_TYPE_SET);
    EXPECT_EQ(Model().stsrEntries().size(), 1u);
    // Empty tables alone could also come from removing the one filter. The count taken before
    // disabling shows that a further initialisation took place.
    const unsigned inits = Model().stsrInitialisations();
    ASSERT_EQ(_HwaTundroSetupStreamsortFilters(handle_, 0), 0u);
    EXPECT_TRUE(Model().stsrEntries().empty());
    EXPECT_GT(Model().stsrInitialisations(), inits);
}

} // namespace
