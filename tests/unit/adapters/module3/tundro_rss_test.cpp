// Receive hashing, tag headers, interrupt throttling, station addresses, wake-up registers and the tunnel
// port of a 10-gigabit adapter on the xgbe model.
#include <cstdlib>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwahost/sim.h"
#include "module3/tundro_rss.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

// The tests call the hashing, tag header, throttling, address and wake-up functions through an
// open handle, then compare the registers the model holds with exact values. A test boots its chip
// first and may boot another later to compare chip families. Peek and Poke reach the model's
// registers directly, so a test can plant a starting value before a call and see which bits the
// call kept. Pool settings go in through SetPools and come back out as the queue numbers and
// capacities that the hashing functions report.
class TundroRss : public TundroTest {
  protected:
    // A fatal assertion in a void helper leaves the helper alone, so the calling test carries on
    // with its next line even when the boot or open failed here.
    void BootChip(const std::string& chip, const std::string& keys = "") {
        Boot(chip, keys);
        ASSERT_EQ(Open(), 0u);
    }
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
    void Poke(u32 offset, u32 value) { Model().registers().poke(offset, value); }
    // The pool setting is an input to both the redirection table and the reported capacities, so
    // it has to be in place before either is asked for. Setting it does not stand in for a refill:
    // a test that changes pools later fills the table again itself.
    void SetPools(u8 enable, u32 queuesPerPool) {
        const HWA_VQPOOL_CONFIG config{enable, queuesPerPool, 0};
        ASSERT_EQ(HwaSetVqpoolConfiguration(handle_, &config), 0u);
    }
    std::vector<unsigned> Queues(unsigned first, unsigned count) {
        std::vector<unsigned> queues;
        for (unsigned i = first; i < first + count; i++) {
            queues.push_back(Model().rssQueue(i));
        }
        return queues;
    }
};

TEST_F(TundroRss, HashingOnWritesKeyTableAndEnablesOffSwitchesBack) {
    BootChip("t102");
    // Bit 0 is planted so that the call has a foreign bit to preserve: 0x1 must become 0x2001 with
    // hashing on and return to 0x1 with hashing off.
    Poke(0x5000, 0x1);
    ASSERT_EQ(HwaSetupRss(handle_, TRUE), 0u);
    for (unsigned i = 0; i < HWA_RSS_KEY_BYTES; i++) {
        EXPECT_EQ(Model().rssKeyByte(i), HwaDefaultRssKey[i]) << "key byte " << i;
    }
    // Two literal bytes pin the ends of the 40-byte key. The loop above compares against the
    // driver's own table and would still pass if that table changed.
    EXPECT_EQ(Model().rssKeyByte(0), 0x6D);
    EXPECT_EQ(Model().rssKeyByte(39), 0xFA);
    EXPECT_EQ(Peek(0x5818), 0x00338001u);
    EXPECT_EQ(Peek(0x5000), 0x2001u) << "hashing marked, other bits kept";
    EXPECT_EQ(Queues(0, 4), (std::vector<unsigned>{0, 1, 2, 3}));
    // Entries take their index modulo the queue count: 17 mod 16 is 1, and 127 mod 16 is 15.
    EXPECT_EQ(Model().rssQueue(17), 1u) << "16 queues without pools";
    EXPECT_EQ(Model().rssQueue(127), 15u);
    EXPECT_EQ(Model().rssQueue(128), 0u) << "the t102 has 128 entries; the second bank stays untouched";
    EXPECT_EQ(HwaGetRssRedirectionTableEntry(handle_, 17), 1u);

    // Switching off clears the whole of 0x5818, but removes just the hashing mark from 0x5000.
    ASSERT_EQ(HwaSetupRss(handle_, FALSE), 0u);
    EXPECT_EQ(Peek(0x5818), 0u);
    EXPECT_EQ(Peek(0x5000), 0x1u);
}

TEST_F(TundroRss, PoolModesKeepTheirEnableAndTheTableFollowsThePools) {
    BootChip("t105");
    SetPools(1, 4);
    // The mode has to be in the register before the setup, which reads it to decide on the enable
    // bit. Setting bit 0 on mode 10 would turn it into 11, a different mode, so the result is
    // 0x00338000 with 0xA kept below it.
    Poke(0x5818, 10);
    ASSERT_EQ(HwaSetupRss(handle_, TRUE), 0u);
    EXPECT_EQ(Peek(0x5818), 0x0033800Au) << "mode 10 gets no enable bit";
    // With four queues per pool the pattern repeats after four entries, so entry 511 gets 511 mod
    // 4, which is 3.
    EXPECT_EQ(Queues(0, 8), (std::vector<unsigned>{0, 1, 2, 3, 0, 1, 2, 3}));
    EXPECT_EQ(Model().rssQueue(511), 3u) << "the t105 fills 512 entries, the last in the second bank";

    // A pool size the hashing cannot spread over: every entry on queue 0.
    SetPools(1, 8);
    // These last four entries held 0, 1, 2, 3 from the fill above, so zeros here prove that the
    // refill overwrote them, up to the end of the second bank.
    ASSERT_EQ(_HwaTundroFillRssRedirectionTable(handle_), 0u);
    EXPECT_EQ(Queues(508, 4), (std::vector<unsigned>{0, 0, 0, 0}));
}

TEST_F(TundroRss, HashingCapacities) {
    struct Case {
        const char* chip;
        u8 enable;
        u32 queuesPerPool;
        HWA_STATUS status;
        u32 queues;
        u32 table;
    };
    // Both outputs start from this marker, which separates a value that was written as 0 from one
    // that was never written. The t101 reports 0 queues and leaves the table size alone.
    constexpr u32 kUntouched = 0xDEAD;
    // The pool size counts only while pools are enabled: a size of 8 gives 16 queues with pools
    // off, but status 1 and 0 queues with pools on. An enabled size of 0 falls back to 16. The
    // failing case still reports its table size of 128.
    for (const Case& c :
         {Case{"t101", 0, 0, 0, 0, kUntouched}, Case{"t102", 0, 0, 0, 16, 128},
          Case{"t102", 0, 8, 0, 16, 128}, Case{"t104", 1, 2, 0, 2, 128}, Case{"t106_a", 1, 4, 0, 4, 128},
          Case{"t102", 1, 8, 1, 0, 128}, Case{"t102", 1, 0, 0, 16, 128}}) {
        BootChip(c.chip);
        SetPools(c.enable, c.queuesPerPool);
        u32 queues = kUntouched;
        u32 table = kUntouched;
        EXPECT_EQ(HwaGetRssHwSpecs(handle_, &queues, &table), c.status) << c.chip << " " << c.queuesPerPool;
        EXPECT_EQ(queues, c.queues) << c.chip << " " << c.queuesPerPool;
        EXPECT_EQ(table, c.table) << c.chip << " " << c.queuesPerPool;
    }
}

TEST_F(TundroRss, RedirectionEntryReadsOnlyTheFirstBank) {
    BootChip("t105");
    // One register holds four entries, lowest byte first. Register 5 covers entries 20 to 23, so
    // 21 reads 0x0C and 23 reads 0x0A.
    Poke(0x5C00 + 4 * 5, 0x0A0B0C0D);
    EXPECT_EQ(HwaGetRssRedirectionTableEntry(handle_, 21), 0xCu);
    EXPECT_EQ(HwaGetRssRedirectionTableEntry(handle_, 23), 0xAu);
    // The index is masked with 127: 149 becomes 21 and gives the same entry as above.
    EXPECT_EQ(HwaGetRssRedirectionTableEntry(handle_, 128 + 21), 0xCu) << "index bits above 127 ignored";
}

// The expected lengths are drawn in the very order in which the calls below will draw them.
// Adding, dropping or swapping a draw in the driver, or another use of rand in between, shifts the
// later values and breaks the test.
TEST_F(TundroRss, TagHeadersTakeLengthsFromTheSeededGenerator) {
    BootChip("t102");
    // The lengths the generator gives after a seed.
    std::srand(7);
    // The remainder plus offset sets the range: 2 to 31 for Vaxt2, 1 to 15 for Vaxt3 and 2 to 29
    // for Ploe, whose two flags take one random bit each.
    const u32 vaxt2First = u32(std::rand()) % 30 + 2;
    const u32 vaxt2Second = u32(std::rand()) % 30 + 2;
    const u32 vaxt3 = u32(std::rand()) % 15 + 1;
    const u32 ploeLength = u32(std::rand()) % 28 + 2;
    const u32 ploeA = u32(std::rand()) & 1;
    const u32 ploeB = u32(std::rand()) & 1;

    // The same seed restarts the sequence, so the driver now receives the numbers computed above.
    std::srand(7);
    // With both types requested, Vaxt2 alone is set up and just one number is used. Had Ploe drawn
    // too, the second Vaxt2 length below would not match.
    ASSERT_EQ(
        _HwaTundroConfigureTagHeaders(handle_, HWA_TUNDRO_OFFLOAD_VAXT2 | HWA_TUNDRO_OFFLOAD_PLOE, TRUE), 0u);
    EXPECT_EQ(Peek(0x5B80), vaxt2First << 18) << "Vaxt2 wins over Ploe";
    EXPECT_EQ(Peek(0x5B84), 0x80008909u);
    EXPECT_EQ(Peek(0x5B04), 0x7FFFFFFFu);
    ASSERT_EQ(_HwaTundroConfigureTagHeaders(handle_, HWA_TUNDRO_OFFLOAD_VAXT2, TRUE), 0u);
    EXPECT_EQ(Peek(0x5B80), vaxt2Second << 18) << "each enabling draws again";

    // Changing the type switches the previous one off by writing 0x7FFFFFFF, the value with bit 31
    // clear, to its control register.
    ASSERT_EQ(_HwaTundroConfigureTagHeaders(handle_, HWA_TUNDRO_OFFLOAD_VAXT3, TRUE), 0u);
    EXPECT_EQ(Peek(0x5B84), 0x7FFFFFFFu) << "the earlier type is off";
    EXPECT_EQ(Peek(0x5B88), 1u);
    EXPECT_EQ(Peek(0x5B8C), 0x80003263u | vaxt3 << 19);

    ASSERT_EQ(_HwaTundroConfigureTagHeaders(handle_, HWA_TUNDRO_OFFLOAD_PLOE, TRUE), 0u);
    // The draws land in a fixed order: length from bit 18, then the flag for bit 16, then the flag
    // for bit 17.
    EXPECT_EQ(Peek(0x5B00), ploeLength << 18 | ploeA << 16 | ploeB << 17);
    EXPECT_EQ(Peek(0x5B04), 0x80000000u);

    // The first two outputs return register contents, while the other three return bit positions.
    // For Ploe these are 18, 16 and 17, the same shifts used in the expected value above.
    u32 first = 0, second = 0, length = 0, flagA = 0, flagB = 0;
    ASSERT_EQ(
        HwaGetCtsTagSettings(handle_, HWA_TUNDRO_OFFLOAD_PLOE, &first, &second, &length, &flagA, &flagB), 0u);
    EXPECT_EQ(first, Peek(0x5B00));
    EXPECT_EQ(second, 0x80000000u);
    EXPECT_EQ(length, 18u);
    EXPECT_EQ(flagA, 16u);
    EXPECT_EQ(flagB, 17u);
    // The marker 99 shows which outputs a call leaves alone, as success is returned whether or not
    // a field exists for the type.
    flagA = flagB = 99;
    ASSERT_EQ(
        HwaGetCtsTagSettings(handle_, HWA_TUNDRO_OFFLOAD_VAXT3, &first, &second, &length, &flagA, &flagB),
        0u);
    EXPECT_EQ(second, Peek(0x5B8C));
    EXPECT_EQ(length, 19u);
    EXPECT_EQ(flagA, 99u) << "no flag fields in Vaxt3";
    length = 99;
    ASSERT_EQ(HwaGetCtsTagSettings(handle_, 0x1234, &first, &second, &length, nullptr, nullptr), 0u);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(length, 99u) << "an unknown type leaves the shifts";

    // Disabling one type turns off the control registers of the other two as well.
    ASSERT_EQ(_HwaTundroConfigureTagHeaders(handle_, HWA_TUNDRO_OFFLOAD_PLOE, FALSE), 0u);
    EXPECT_EQ(Peek(0x5B04), 0x7FFFFFFFu);
    EXPECT_EQ(Peek(0x5B84), 0x7FFFFFFFu);
    EXPECT_EQ(Peek(0x5B8C), 0x7FFFFFFFu);
}

TEST_F(TundroRss, TagModeAndSettingsWriteOnlyWhatChanges) {
    BootChip("t104");
    // The planted bit 0 must survive both switches: enabling adds bit 26 and gives 0x04000001,
    // disabling takes it away again.
    Poke(0x18, 0x1);
    ASSERT_EQ(HwaSetCtsTagMode(handle_, TRUE), 0u);
    EXPECT_EQ(Peek(0x4A80) & 0x8u, 0x8u);
    EXPECT_EQ(Peek(0x18), 0x04000001u);
    // Earlier writes are dropped from the trace, so the empty lists below speak for the second
    // call alone.
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaSetCtsTagMode(handle_, TRUE), 0u);
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(0x4A80).empty());
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(0x18).empty()) << "both bits already set: nothing written";
    Poke(0x18, 0x1); // one of the pair off: both are written
    ASSERT_EQ(HwaSetCtsTagMode(handle_, TRUE), 0u);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(0x4A80).size(), 1u);
    ASSERT_EQ(HwaSetCtsTagMode(handle_, FALSE), 0u);
    EXPECT_EQ(Peek(0x4A80) & 0x8u, 0u);
    EXPECT_EQ(Peek(0x18), 0x1u);

    // The first register already holds the requested value and is skipped. The second differs and
    // is written exactly once, which shows that the two are compared separately.
    Poke(0x5B00, 0x11);
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaSetCtsTagSettings(handle_, 0x11, 0x80000000u), 0u);
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(0x5B00).empty());
    EXPECT_EQ(kestrup_test::RegisterWritesTo(0x5B04), (std::vector<u32>{0x80000000u}));
}

TEST_F(TundroRss, InterruptThrottling) {
    BootChip("t102");
    // The interval is stored from bit 3 upward, and vector 3 sits at 0x820 plus 4 times 3, which
    // is 0x82C.
    ASSERT_EQ(HwaSetInterruptThrottling(handle_, 3, 200), 0u);
    EXPECT_EQ(Model().throttleInterval(3), 200u);
    EXPECT_EQ(Peek(0x82C), 200u << 3);
    ASSERT_EQ(HwaSetInterruptThrottling(handle_, 24, 0x1FF), 0u);
    EXPECT_EQ(Peek(0x12300), 0x1FFu << 3) << "vector 24 lives in the second bank";
    // 0x880 is where vector 24 would land if the first bank simply continued, so it must stay
    // zero.
    EXPECT_EQ(Peek(0x880), 0u);
    // The largest interval is 0x1FF. 0x200 shifted by three is 0x1000, which is bit 12 and gets
    // cleared, leaving an interval of 0 rather than a clamped one.
    ASSERT_EQ(HwaSetInterruptThrottling(handle_, 63, 0x200), 0u);
    EXPECT_EQ(Model().throttleInterval(63), 0u) << "bits 12-15 cleared";
    EXPECT_EQ(HwaSetInterruptThrottling(handle_, 64, 10), 1u) << "no such vector";

    // The limited t104 counts three times slower, at most 511.
    Hw()->mac.type = tundro_mac_t104;
    Hw()->mac.limited_platform = true;
    ASSERT_EQ(HwaSetInterruptThrottling(handle_, 1, 100), 0u);
    EXPECT_EQ(Model().throttleInterval(1), 300u);
    ASSERT_EQ(HwaSetInterruptThrottling(handle_, 1, 200), 0u);
    EXPECT_EQ(Model().throttleInterval(1), 511u);
    ASSERT_EQ(HwaSetInterruptThrottling(handle_, 1, 0x40000000u), 0u);
    EXPECT_EQ(Model().throttleInterval(1), 511u) << "no overflow of the multiplication";
}

TEST_F(TundroRss, StationAddressOfAnEntry) {
    BootChip("t102");
    u8 address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(HwaSetAdapterMacAddress(handle_, 3, address), 0u);
    EXPECT_EQ(Model().addressEntry(address), 3);
    // The result is a bitmap, not a pool number: bit 0 stands for pool 0.
    EXPECT_EQ(Model().addressPools(address), 1u) << "pool 0";
    // Valid entries run from 0 to the count minus one, so the count itself is the first index
    // refused.
    EXPECT_EQ(HwaSetAdapterMacAddress(handle_, Hw()->mac.num_rar_entries, address), 1u);
}

TEST_F(TundroRss, WakeUpRegistersAndTunnelPort) {
    BootChip("t105");
    ASSERT_EQ(HwaSetWakeUpFilters(handle_, 0x1F), 0u);
    EXPECT_EQ(Peek(0x5808), 0x1Fu);
    Poke(0x5810, 0x6);
    u32 status = 0;
    ASSERT_EQ(HwaGetWakeUpStatus(handle_, &status), 0u);
    EXPECT_EQ(status, 0x6u);
    // The inner function is called directly to check its own refusal of a null output.
    EXPECT_EQ(_HwaTundroGetWakeUpStatus(handle_, nullptr), 1u);
    ASSERT_EQ(HwaClearWakeUpStatus(handle_), 0u);
    EXPECT_EQ(Peek(0x5810), 0u);
    ASSERT_EQ(_HwaConfigureVxlanUdpPortHandle(handle_, 4789), 0u);
    EXPECT_EQ(Peek(0x507C), 4789u);

    BootChip("t102");
    EXPECT_EQ(_HwaConfigureVxlanUdpPortHandle(handle_, 4789), 0xC86A0003u) << "the t105 on";
    BootChip("t101");
    EXPECT_EQ(HwaSetWakeUpFilters(handle_, 1), 0xC86A0003u) << "the t102 on";
    // Count and failure share one return value. The outer call answers an unsuitable chip with a
    // status code and the inner one with 0, so a caller of the outer one must rule out the code
    // before using the number.
    EXPECT_EQ(HwaGetNumOfSupportedVfs(handle_), 0xC86A0003u);
    EXPECT_EQ(_HwaTundroGetNumOfSupportedVfs(handle_), 0u);
}

TEST_F(TundroRss, AnAddressServesOnlyTheQueuesOfItsOwnPool) {
    // Entry n: address, pool bits (t102: a bitmap; t101: the pool number), valid.
    const auto setEntry = [&](u32 n, const u8(&mac)[6], u32 pools, bool valid, bool t101) {
        Poke(0x5400 + 8 * n, u32(mac[0]) | u32(mac[1]) << 8 | u32(mac[2]) << 16 | u32(mac[3]) << 24);
        Poke(0x5404 + 8 * n,
             u32(mac[4]) | u32(mac[5]) << 8 | (t101 ? pools << 18 : 0u) | (valid ? 0x80000000u : 0u));
        if (!t101) {
            Poke(0xA600 + 8 * n, pools);
        }
    };
    const u8 a[6] = {0x02, 0, 0, 0, 0, 0xA};
    const u8 b[6] = {0x02, 0, 0, 0, 0, 0xB};
    const u8 x[6] = {0x02, 0, 0, 0, 0, 0xC};

    BootChip("t102"); // pools of two queues, a queue's pool is queue / 2
    setEntry(1, x, 1u << 0, true, false);
    setEntry(2, a, 1u << 1, true, false);
    setEntry(3, b, 1u << 0, false, false);
    // The casts are needed because the parameter is not const. The arrays themselves are const, so
    // this holds only as long as the function just reads them.
    EXPECT_FALSE(HwaIsReceiveAddressSet(handle_, const_cast<u8*>(a), 0)) << "entry 1 matched pool 0, not A";
    EXPECT_TRUE(HwaIsReceiveAddressSet(handle_, const_cast<u8*>(a), 2));
    EXPECT_TRUE(HwaIsReceiveAddressSet(handle_, const_cast<u8*>(a), 3));
    EXPECT_TRUE(HwaIsReceiveAddressSet(handle_, const_cast<u8*>(x), 1));
    EXPECT_FALSE(HwaIsReceiveAddressSet(handle_, const_cast<u8*>(b), 0)) << "not valid";
    // Pools 32 to 63 sit in the entry's high pool word: pool 40 is queues 80 and 81.
    Poke(0xA600 + 8 * 3, 0);
    // Pool 40 is bit 8 of the high word, since 40 minus 32 is 8. Queue 81 belongs to it, as 81 / 2
    // is 40. Queue 16 asks for pool 8, the same bit position in the low word, and must not match.
    Poke(0xA604 + 8 * 3, 1u << 8);
    Poke(0x5404 + 8 * 3, Peek(0x5404 + 8 * 3) | 0x80000000u);
    EXPECT_TRUE(HwaIsReceiveAddressSet(handle_, const_cast<u8*>(b), 81));
    EXPECT_FALSE(HwaIsReceiveAddressSet(handle_, const_cast<u8*>(b), 16)) << "pool 8 of the low word";

    BootChip("t101"); // pool number in the entry; queue or queue mod 8
    setEntry(1, a, 3, true, true);
    EXPECT_TRUE(HwaIsReceiveAddressSet(handle_, const_cast<u8*>(a), 3));
    // Queue 11 mod 8 is 3, the pool stored in the entry, while queue 4 matches neither way.
    EXPECT_TRUE(HwaIsReceiveAddressSet(handle_, const_cast<u8*>(a), 11));
    EXPECT_FALSE(HwaIsReceiveAddressSet(handle_, const_cast<u8*>(a), 4));
}

TEST_F(TundroRss, SupportedVfsFromTheCapability) {
    BootChip("t104");
    EXPECT_EQ(HwaGetNumOfSupportedVfs(handle_), 64u);
    // The extra key gives the device a total of 8, which shows that the answer is read from the
    // device and is not a constant of the chip.
    BootChip("t102", "sriov_total_vfs = 8\n");
    EXPECT_EQ(HwaGetNumOfSupportedVfs(handle_), 8u);
}

} // namespace
