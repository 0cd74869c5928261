// Statistics, packet-buffer split, maximum packet size and FIFO word access of the gigabit adapter, on
// the target board's model with a register tap (counter values and the registers of other family
// members read as the test sets them).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "txrx_fixture.h"

namespace {

using txrxtest::Tap;

// Each test makes the library believe it drives another family member by switching the MAC type,
// places register values in the tap's overlay, calls an operation and then compares its result,
// the logged messages and the tap's record of reads and writes. The record grows until a test
// clears it, so a check on accesses needs a clear just before the call it is about. Some calls go
// through the public entry points and others straight to the _HwaKelto functions, since the two
// layers treat a missing buffer differently. Settings persist within a test, so later steps build
// on the type and overlay left by earlier ones.
class KeltoStatsTest : public txrxtest::TxRxTest {
  protected:
    // The adapter is opened first and the tap goes in afterwards, so accesses made while opening
    // are not redirected by it.
    void SetUp() override {
        OpenTxRx(keltotest::kUpdateToolFlags);
        InstallTap();
    }
    // Gives the running 64-bit total kept in the interface structure, not a register value; the
    // totals can therefore be checked without causing another hardware read.
    u64 Counter(u32 i) { return Interface()->Statistics[i]; }
};

TEST_F(KeltoStatsTest, StatisticsAccumulateWhateverTheBufferAndCopyExactly672Bytes) {
    // Overlay values stay in place after a read, so each accumulating call adds the same amounts
    // again: 5 to counter 26 and 0x1FFFFFFFF to counter 30. The low half is all ones so that
    // summing must carry past 32 bits.
    Tap().overlay[0x4074] = 5;           // good packets received (counter 26)
    Tap().overlay[0x4088] = 0xFFFFFFFFu; // good octets received, low (counter 30)
    Tap().overlay[0x408C] = 1;           //   high
    // (The device layer refuses a missing buffer itself; the operation still accumulates.)
    EXPECT_EQ(HwaGetAdapterStatistics(handle_, nullptr, 0), 1u);
    // Still 0, because the refused call did not reach the operation. The next call bypasses the
    // device layer: it also answers 1 for the missing buffer, but it is the first of the three
    // that count.
    EXPECT_EQ(Counter(26), 0u);
    EXPECT_EQ(_HwaKeltoGetAdapterStatistics(handle_, nullptr, 0), 1u);
    // One byte short of the 672 needed. The call must fail and leave the 0xAB fill intact, yet it
    // still adds to the totals as the second accumulation.
    std::vector<u8> small(671, 0xAB);
    EXPECT_EQ(HwaGetAdapterStatistics(handle_, small.data(), 671), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(small, std::vector<u8>(671, 0xAB)) << "nothing copied";
    std::vector<u8> big(700, 0xAB);
    ASSERT_EQ(HwaGetAdapterStatistics(handle_, big.data(), 700), 0u);
    EXPECT_EQ(Counter(26), 15u) << "three reads accumulated";
    EXPECT_EQ(Counter(30), 3 * 0x1FFFFFFFFull) << "low, then high x 2^32";
    // 84 counters of 8 bytes each make the 672 bytes. Copying them into a u64 array avoids reading
    // 64-bit values through the byte buffer.
    u64 copied[84];
    std::memcpy(copied, big.data(), sizeof(copied));
    EXPECT_EQ(copied[26], 15u);
    EXPECT_EQ(big[672], 0xAB) << "exactly 672 bytes";

    // The pair is read low register first.
    std::vector<u32> reads = Reads();
    // Finds the first read of the low half; the very next entry in the record must be the high
    // half, with no other register read in between.
    const auto low = std::find(reads.begin(), reads.end(), 0x4088u);
    ASSERT_NE(low, reads.end());
    EXPECT_EQ(*(low + 1), 0x408Cu);

    EXPECT_EQ(HwaClearAdapterStatistics(handle_), 0u);
    for (u32 i = 0; i < 84; i++) {
        ASSERT_EQ(Counter(i), 0u) << i;
    }
}

TEST_F(KeltoStatsTest, CountersReadDependOnTheLibraryMacType) {
    struct Case {
        u32 mac;
        std::vector<u32> absent;
        std::vector<u32> present;
    };
    // The register sets differ by type in both directions, so each row names some registers that
    // must be skipped and some that must be read. For example 0x402C is skipped for G101, G103 and
    // G123 but read for G129, while 0x4034 is read for G103 and skipped for G129.
    const Case cases[] = {
        {HWA_KELTO_MAC_G101,
         {0x4004, 0x400C, 0x4034, 0x403C, 0x40F8, 0x40FC, 0x40B4, 0x402C},
         {0x4000, 0x4074}},
        {HWA_KELTO_MAC_G103, {0x40B4, 0x40BC, 0x402C}, {0x4004, 0x4034, 0x403C, 0x40FC}},
        {HWA_KELTO_MAC_G123, {0x402C, 0x4138}, {0x40B4, 0x403C}},
        {HWA_KELTO_MAC_G129, {0x4034}, {0x402C, 0x4138}},
    };
    for (const Case& c : cases) {
        SetLibraryMac(c.mac);
        // Without this, reads made for the previous type would satisfy the present list or break
        // the absent list of this one.
        Tap().log.clear();
        ASSERT_EQ(_HwaKeltoGetAdapterStatistics(handle_, nullptr, 0), 1u);
        for (u32 r : c.absent) {
            EXPECT_FALSE(WasRead(r)) << c.mac << " " << std::hex << r;
        }
        for (u32 r : c.present) {
            EXPECT_TRUE(WasRead(r)) << c.mac << " " << std::hex << r;
        }
    }
    // 60 and above: 0x40FC for counter 53 and again for counter 66.
    SetLibraryMac(HWA_KELTO_MAC_G124);
    Tap().log.clear();
    ASSERT_EQ(_HwaKeltoGetAdapterStatistics(handle_, nullptr, 0), 1u);
    const std::vector<u32> reads = Reads();
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 0x40FCu), 2);
}

TEST_F(KeltoStatsTest, PacketBufferSplitByMacType) {
    // pba lists the writes expected to the PBA register in order, and an empty list means that it
    // must not be written. A null message means that neither kind of PBA text may appear.
    struct Case {
        u32 mac;
        s32 mode;
        std::vector<u32> pba;
        const char* message;
    };
    // Mode 0 takes a fixed receive size per type, while modes 1 and 2 work from the 8 KB minimum.
    // In mode 1 receive gets 8. In mode 2 transmit keeps 8 and receive gets the rest: the overlay
    // gives 32 + 32 = 64 KB, and 64 - 8 = 56 = 0x38.
    const Case cases[] = {
        {HWA_KELTO_MAC_G123, 0, {19}, "Setting PBA to 19k Rx, 13k TX."},
        {HWA_KELTO_MAC_G112, 0, {20}, "Setting PBA to 20k Rx, 20k TX."},
        {HWA_KELTO_MAC_G103, 0, {40}, "Setting PBA to 40k Rx, 24k TX."},
        {HWA_KELTO_MAC_G116, 0, {10}, "Setting PBA to 10k Rx, 10k TX - enabling ERT @ 2k segments"},
        {HWA_KELTO_MAC_G119, 0, {}, "PBA no match for mactype, leaving at default."},
        {HWA_KELTO_MAC_G105, 0, {}, nullptr}, // no I/O port base: nothing written, nothing said
        {HWA_KELTO_MAC_G125, 0, {}, nullptr},
        {HWA_KELTO_MAC_G123, 1, {8}, "Setting PBA to 0x00000008 RX Min"},
        {HWA_KELTO_MAC_G123, 2, {56}, "Setting PBA to 0x00000038 RX Max"},
    };
    for (const Case& c : cases) {
        SetLibraryMac(c.mac);
        // Cleared on each pass because the G105 row depends on it: with no port base the type is
        // left alone, while the same type gets 40 once a base is set further down.
        Adapter()->IoBase = 0;
        Tap().overlay[VESK_PBA] = 0x00200020u; // 32 KB + 32 KB
        Tap().log.clear();
        _HwaSetDebugMask(HWA_DEBUG_INIT);
        ASSERT_EQ(_HwaKeltoSetPacketBufferAllocation(handle_, c.mode), 0u);
        EXPECT_EQ(WritesTo(VESK_PBA), c.pba) << c.mac << " mode " << c.mode;
        const std::vector<std::string> lines = Messages();
        if (c.message != nullptr) {
            EXPECT_TRUE(Contains(lines, c.message)) << c.message;
        } else {
            // Earlier rows logged both of these texts, so these checks hold only if Messages()
            // returns the lines of the current pass alone.
            EXPECT_FALSE(Contains(lines, "Setting PBA")) << c.mac;
            EXPECT_FALSE(Contains(lines, "no match")) << c.mac;
        }
        // The refresh is expected even for rows that write nothing, such as G119 and G105. From
        // G125 on the message is not demanded; the packet size test below shows that PBA sets no
        // bound there.
        EXPECT_TRUE(Contains(lines, "RxPba is") || c.mac >= HWA_KELTO_MAC_G125)
            << "the maximum size is refreshed";
    }
    // g117: 0x2008 first, then 6; g105 with an I/O port base gets 40.
    SetLibraryMac(HWA_KELTO_MAC_G117);
    Tap().overlay[VESK_HUB_PBS] = 0;
    Tap().log.clear();
    ASSERT_EQ(_HwaKeltoSetPacketBufferAllocation(handle_, 0), 0u);
    EXPECT_EQ(WritesTo(VESK_HUB_PBS), std::vector<u32>{0x100u});
    EXPECT_EQ(WritesTo(VESK_PBA), std::vector<u32>{6u});
    SetLibraryMac(HWA_KELTO_MAC_G105);
    Adapter()->IoBase = 0xE000;
    Tap().log.clear();
    ASSERT_EQ(_HwaKeltoSetPacketBufferAllocation(handle_, 0), 0u);
    EXPECT_EQ(WritesTo(VESK_PBA), std::vector<u32>{40u});

    // A FIFO size of 0 in mode 2 leaves PBA alone.
    SetLibraryMac(HWA_KELTO_MAC_G123);
    // Both halves are 0, so the total is 0 and there is nothing to split.
    Tap().overlay[VESK_PBA] = 0;
    Tap().log.clear();
    ASSERT_EQ(_HwaKeltoSetPacketBufferAllocation(handle_, 2), 0u);
    EXPECT_TRUE(WritesTo(VESK_PBA).empty());
    EXPECT_TRUE(Contains(Messages(), "ERROR: FIFO Size not set in _HwaKeltoGetFifoSize, not changing PBA"));

    // So does a size read from the hardware that cannot be split: below the 8 KB transmit minimum (the
    // receive part would wrap below zero), or so large that the receive part overflows its field.
    for (const u32 pba : {0x00020004u, 0x00000007u, 0xFFFFFFFFu}) {
        Tap().overlay[VESK_PBA] = pba;
        Tap().log.clear();
        ASSERT_EQ(_HwaKeltoSetPacketBufferAllocation(handle_, 2), 0u);
        EXPECT_TRUE(WritesTo(VESK_PBA).empty()) << std::hex << pba;
        EXPECT_TRUE(Contains(Messages(), "does not fit a PBA split, not changing PBA")) << std::hex << pba;
    }
    // 8 KB exactly leaves the receive part empty; the largest receive field still fits.
    for (const auto& [pba, written] : {std::pair<u32, u32>{0x00040004u, 0u}, {0x000803FFu, 0x3FFu}}) {
        Tap().overlay[VESK_PBA] = pba;
        Tap().log.clear();
        ASSERT_EQ(_HwaKeltoSetPacketBufferAllocation(handle_, 2), 0u);
        EXPECT_EQ(WritesTo(VESK_PBA), std::vector<u32>{written}) << std::hex << pba;
    }
}

TEST_F(KeltoStatsTest, MaximumPacketSizeBounds) {
    struct Case {
        u32 mac;
        u32 pba;
        u32 hubSize; // 0x2008
        vesk_phy_type phy;
        u32 expected;
    };
    // The low half of pba is the receive size and the high half the transmit size, in KB. The
    // smaller one less 17 bytes is the bound, and it counts only when it is below the type's own
    // limit, 9216 or 16367. With 24 KB receive and 12 KB transmit the result is 12288 - 17 =
    // 12271; with 32 KB transmit alone, 32751 exceeds 9216 and the limit stands.
    const Case cases[] = {
        {HWA_KELTO_MAC_G123, 0x000D0008u, 0, vesk_phy_g138, 8 * 1024 - 17}, // min(8 KB, 13 KB)
        {HWA_KELTO_MAC_G123, 0x00200004u, 0x10, vesk_phy_g138, 9216},       // transmit-only: 32 KB
        {HWA_KELTO_MAC_G123, 0x00200004u, 0, vesk_phy_g138, 4 * 1024 - 17},
        {HWA_KELTO_MAC_G123, 0x00200020u, 0, vesk_phy_qef, 1500},
        {HWA_KELTO_MAC_G108, 0x000C0018u, 0, vesk_phy_m88, 12 * 1024 - 17},
        {HWA_KELTO_MAC_G108, 0x00400040u, 0, vesk_phy_m88, 16367}, // 64 KB reads as 0: no bound
        {HWA_KELTO_MAC_G108, 0x00000018u, 0, vesk_phy_m88, 16367}, // transmit field 0: no bound
        {HWA_KELTO_MAC_G123, 0x00000013u, 0, vesk_phy_g138, 9216},
        {HWA_KELTO_MAC_G125, 0x00000001u, 0, vesk_phy_g138, 9216}, // no PBA bound on 62
    };
    for (const Case& c : cases) {
        SetLibraryMac(c.mac);
        Tap().overlay[VESK_PBA] = c.pba;
        Tap().overlay[VESK_HUB_PBS] = c.hubSize;
        Hw()->phy.type = c.phy;
        // The return value is the same 16367 in every row, whatever the bound; the computed size
        // is found in MaxPacketSize and through the public getter.
        EXPECT_EQ(_HwaKeltoUpdateMaxPacketSize(handle_), 16367u);
        EXPECT_EQ(Adapter()->MaxPacketSize, c.expected) << c.mac << " pba " << std::hex << c.pba;
        u32 size = 0;
        EXPECT_EQ(HwaGetMaxPacketSize(handle_, &size), 0u);
        EXPECT_EQ(size, c.expected);
    }
}

TEST_F(KeltoStatsTest, FifoWordAccessBelow64) {
    // Boundaries are counted in 32-bit words, 256 to a KB. Region 0 is receive, words 0 to 4863,
    // and region 1 is transmit, 4864 to 8191; each end is exclusive and equals the start of the
    // next region.
    Tap().overlay[VESK_PBA] = 0x000D0013u; // 19 KB + 13 KB
    EXPECT_EQ(HwaGetFifoSize(handle_), 32u * 1024u);
    u32 first = 0;
    u32 end = 0;
    EXPECT_EQ(HwaGetFifoBoundaries(handle_, 0, &first, &end), 0u);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(end, 19u * 256u);
    EXPECT_EQ(HwaGetFifoBoundaries(handle_, 1, &first, &end), 0u);
    EXPECT_EQ(first, 19u * 256u);
    EXPECT_EQ(end, 32u * 256u);

    // Word 3 lies at 0x10000 + 3 * 4 = 0x1000C.
    Tap().overlay[0x1000C] = 0x12345678u;
    Tap().log.clear();
    u32 value = 0;
    EXPECT_EQ(HwaReadFifo32(handle_, 3, &value), 0u);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(HwaWriteFifo32(handle_, 3, 0xCAFEF00Du), 0u);
    EXPECT_EQ(WritesTo(0x1000C), std::vector<u32>{0xCAFEF00Du}) << "a single write";
    EXPECT_EQ(Writes().size(), 1u);
    Tap().log.clear();
    // 8192 words are exactly the 32 KB, so this index is the first one outside; both directions
    // must refuse it before any register is written.
    EXPECT_EQ(HwaReadFifo32(handle_, 8192, &value), 1u) << "index = size / 4";
    EXPECT_EQ(HwaWriteFifo32(handle_, 8192, 0), 1u);
    EXPECT_TRUE(Writes().empty());

    // g117 never answers more than 0x5800.
    Hw()->mac.type = vesk_g117;
    // PBA still describes 32 KB, or 0x8000, so it is the cap that decides the answer.
    EXPECT_EQ(HwaGetFifoSize(handle_), 0x5800u);

    // g124: a 4 KB page through 0x3400; a write rewrites the whole line.
    SetLibraryMac(HWA_KELTO_MAC_G124);
    Hw()->mac.type = vesk_g124;
    Tap().log.clear();
    // Word 1024 is byte 4096, the first byte of the second 4 KB page.
    EXPECT_EQ(HwaReadFifo32(handle_, 1024, &value), 0u);
    EXPECT_EQ(Reads(), (std::vector<u32>{VESK_PBA, 0x10000u})) << "the size check, then page 1 at offset 0";
    EXPECT_EQ(Writes(), (std::vector<std::pair<u32, u32>>{{VESK_FIFO_PAGE_G124, 1}}));
    // Four distinct values show that each neighbour goes back to its own place. 0x102 is missing
    // from the expected writes because the new word replaces it.
    for (u32 i = 0; i < 4; i++) {
        Tap().overlay[0x10020 + 4 * i] = 0x100 + i;
    }
    Tap().log.clear();
    EXPECT_EQ(HwaWriteFifo32(handle_, 1024 + 10, 0xAAu), 0u); // page 1, offset 0x28
    // The word being replaced, at 0x10028, is not read. The page is selected first and then all
    // four words of the 16-byte line are written in ascending order.
    EXPECT_EQ(Reads(), (std::vector<u32>{VESK_PBA, 0x10020, 0x10024, 0x1002C}));
    EXPECT_EQ(Writes(), (std::vector<std::pair<u32, u32>>{{VESK_FIFO_PAGE_G124, 1},
                                                          {0x10020, 0x100},
                                                          {0x10024, 0x101},
                                                          {0x10028, 0xAA},
                                                          {0x1002C, 0x103}}));
}

TEST_F(KeltoStatsTest, FifoWordAccessOnTheG125) {
    SetLibraryMac(HWA_KELTO_MAC_G125);
    Hw()->mac.type = vesk_g125;
    HWA_ADAPTER_FUNCTIONS& f = Adapter()->Functions;
    // The register functions are set after this installation, since any entry it fills would
    // otherwise bypass the tap.
    _HwaKeltoInstallTxRxOperations(&f, HWA_KELTO_MAC_G125);
    f.ReadMacRegister32 = txrxtest::TapRead; // the tap stays in front
    f.WriteMacRegister32 = txrxtest::TapWrite;
    Tap().overlay[VESK_RXPBS_G125] = 0x00100010u; // 16 + 16 KB
    Tap().overlay[VESK_TXPBS_G125] = 0x00080008u; // 8 + 8 KB
    Tap().overlay[VESK_PBS3_G125] = 0x00020002u;  // 2 + 2 KB
    Tap().overlay[VESK_FIFO_CTRL_G125] = 0;
    // Each register holds two sizes, added up per region: 32 KB receive, 16 KB transmit and 4 KB
    // for the third, 52 KB together. The regions follow one another, so the third starts at 48 KB.
    EXPECT_EQ(HwaGetFifoSize(handle_), 52u * 1024u);
    u32 first = 0;
    u32 end = 0;
    EXPECT_EQ(HwaGetFifoBoundaries(handle_, 2, &first, &end), 0u);
    EXPECT_EQ(first, 48u * 256u);
    EXPECT_EQ(end, 52u * 256u);
    EXPECT_EQ(HwaGetFifoBoundaries(handle_, 1, &first, &end), 0u);
    EXPECT_EQ(first, 32u * 256u);

    struct Case {
        u32 index;
        u32 control;
        u32 data;
    };
    // The index is taken relative to its region, and the region number goes into the control word
    // from bit 19. Word 7 of the third region is byte 0x1C: its line is 0x10, its control word
    // 0x40100010, and as the last word of the line it uses data register 0x311C.
    const Case cases[] = {
        {5, 0x40000010u, 0x3114u},                           // receive region, line 0x10
        {32u * 256u + 6, (1u << 19) | 0x40000010u, 0x3118u}, // transmit region
        {48u * 256u + 7, (2u << 19) | 0x40000010u, 0x311Cu}, // third region, line rounded down
    };
    for (const Case& c : cases) {
        Tap().overlay[c.data] = 0x55AA0000u | c.index;
        Tap().log.clear();
        u32 value = 0;
        EXPECT_EQ(HwaReadFifo32(handle_, c.index, &value), 0u);
        EXPECT_EQ(value, 0x55AA0000u | c.index);
        EXPECT_EQ(WritesTo(VESK_FIFO_CTRL_G125), std::vector<u32>{c.control}) << c.index;
        Tap().log.clear();
        EXPECT_EQ(HwaWriteFifo32(handle_, c.index, 0x77u), 0u);
        // A write first fetches the line with bit 30 set, replaces one data word and then stores
        // the line with bit 31 in place of bit 30. This order keeps the other three words of the
        // line. For index 5 the control words are 0x40000010 and 0x80000010.
        EXPECT_EQ(Writes(), (std::vector<std::pair<u32, u32>>{
                                {VESK_FIFO_CTRL_G125, c.control},
                                {c.data, 0x77u},
                                {VESK_FIFO_CTRL_G125, (c.control & ~0x40000000u) | 0x80000000u}}));
    }
    u32 value = 0;
    // The first word after the third region, 13312, is refused just as in the flat layout.
    EXPECT_EQ(HwaReadFifo32(handle_, 52u * 256u, &value), 1u);
}

} // namespace
