// The copper PHY test modes on the gigabit test board: the 1000BASE-T sequence of a Marvell PHY, the
// refusal of an unknown integrated-LAN PHY and of an unsupported 10BASE-T mode, and the run through the
// frame. PHY writes are read from the MAC's MDI control register as the board logged them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "diag_nodes.h"
#include "gbe/gbe_phy_ports.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "ieee.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "trace_query.h"

namespace {

using kestrup_test::DiagNodes;
using PhyWrite = std::pair<u32, u16>; // register, value

// The PHY register writes since the trace was cleared, as the board's MDI control register took them.
std::vector<PhyWrite> PhyWrites() {
    namespace reg = hwasim::gbe::reg;
    // The MDI control register takes PHY reads as well as writes, told apart by the opcode field.
    // Without this filter a read command would be listed as a register write.
    constexpr u32 kOpcodeWrite = 1;
    std::vector<PhyWrite> writes;
    for (u32 value : kestrup_test::RegisterWritesTo(reg::kMdic)) {
        if (reg::kMdicOpcode.get(value) == kOpcodeWrite) {
            writes.emplace_back(reg::kMdicRegister.get(value), static_cast<u16>(reg::kMdicData.get(value)));
        }
    }
    return writes;
}

// Keeps the order and the repeats, so a caller can take back() as the last value written and
// size() - 2 as the one before it.
std::vector<u16> WritesTo(const std::vector<PhyWrite>& writes, u32 reg) {
    std::vector<u16> values;
    for (const PhyWrite& w : writes) {
        if (w.first == reg) {
            values.push_back(w.second);
        }
    }
    return values;
}

TEST(IeeeCopper, MarvellGigabitModeRunsTheSequenceThenRestartsTheLink) {
    DiagNodes nodes = DiagNodes::Looped("phy = \"m88\"\nphy_id = 0x01410CA0\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    u32 id = 0;
    ASSERT_EQ(HwaGetPhyId(node->AdapterHandle, &id), HWA_SUCCESS);
    ASSERT_EQ(id, 0x01410CA0u);
    struct Case {
        u32 mode;
        // The top three bits are the 1000BASE-T test mode number: 0x3B00 starts with 001, 0x5B00
        // with 010, 0x7300 with 011 and 0x9B00 with 100, so modes 16 to 19 select test modes 1 to
        // 4.
        u16 gigabitBits; // register 9 bits 15:8 of the mode
    } const cases[] = {{16, 0x3B00}, {17, 0x5B00}, {18, 0x7300}, {19, 0x9B00}};
    // The modes follow each other on one node with no stop between them, so each set-up has to
    // clear what the last one left in register 9.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        hwahost::sim::ClearTrace();
        IEEE_TEST_RECORD record{};
        // Starts as the frames kind so that the zero expected below must come from the set-up.
        record.TrafficKind = IEEE_TRAFFIC_FRAMES;
        EXPECT_EQ(_IeeeKeltoSetupTest(node, c.mode, &record), HWA_SUCCESS);
        EXPECT_EQ(record.TrafficKind, 0u) << "the 1000BASE-T modes send no frames";
        const std::vector<PhyWrite> writes = PhyWrites();
        const std::vector<u16> r9 = WritesTo(writes, 9);
        // Guards the size() - 2 index below, which would wrap round with fewer than two writes.
        ASSERT_GE(r9.size(), 2u);
        EXPECT_EQ(r9[r9.size() - 2] & 0xFF00u, 0u) << "the abilities are cleared first";
        EXPECT_EQ(r9.back() & 0xFF00u, c.gigabitBits);
        ASSERT_FALSE(writes.empty());
        // In the PHY's control register, 0x9140 sets reset (bit 15), auto-negotiation enable (bit
        // 12), full duplex (bit 8) and the gigabit speed bit (bit 6).
        EXPECT_EQ(writes.back(), PhyWrite(0, 0x9140)) << "the PHY's link restart comes last";
    }
    // The stop takes the test mode out of register 9.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(_IeeeKeltoStopTest(node), HWA_SUCCESS);
    const std::vector<u16> r9 = WritesTo(PhyWrites(), 9);
    ASSERT_FALSE(r9.empty());
    // The mode left running is 19, with 0x9B00 in register 9. The mask covers the test mode bits
    // 15:13, and the very first write of the stop must already have them clear.
    EXPECT_EQ(r9.front() & 0xE000u, 0u);
}

TEST(IeeeCopper, UnknownIntegratedLanPhyIsRefusedBeforeAnyWrite) {
    DiagNodes nodes = DiagNodes::Looped("phy = \"g137\"\nphy_id = 0x0B3D0070\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    for (u32 mode : {3u, 12u}) {
        SCOPED_TRACE(mode);
        // Drops the writes made while the node was opened, so that the empty list below speaks for
        // the set-up alone.
        hwahost::sim::ClearTrace();
        IEEE_TEST_RECORD record{};
        EXPECT_EQ(_IeeeKeltoSetupTest(node, mode, &record), HWA_NOT_IMPLEMENTED);
        EXPECT_TRUE(PhyWrites().empty());
    }
}

TEST(IeeeCopper, G138Mode7WritesTheDebugRegisterAndIsRefused) {
    DiagNodes nodes = DiagNodes::Looped("phy = \"g138\"\nphy_id = 0x0E520390\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    u16 high = 0;
    ASSERT_EQ(HwaGetPhyIdHighWord(node->AdapterHandle, &high), HWA_SUCCESS);
    ASSERT_EQ(high, 0x0E52u);
    hwahost::sim::ClearTrace();
    IEEE_TEST_RECORD record{};
    EXPECT_EQ(_IeeeKeltoSetupTest(node, 7, &record), HWA_NOT_IMPLEMENTED);
    const std::vector<PhyWrite> writes = PhyWrites();
    // Here the refusal comes after PHY writes, unlike the unknown PHY above. The last two must
    // select through register 29 and then write register 30, whose value is left open.
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], PhyWrite(29, 0x12));
    EXPECT_EQ(writes.back().first, 30u);
}

TEST(IeeeCopper, RunThroughTheFrameSetsUpAndStops) {
    DiagNodes nodes = DiagNodes::Looped("phy = \"m88\"\nphy_id = 0x01410CA0\n");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Node(0);
    // The stop flag is up before the run starts, so the run goes from set-up to stop without
    // waiting for anyone to raise it.
    s32 stop = 1;
    hwahost::sim::ClearTrace();
    EXPECT_EQ(TevoIeeeRunTest(node, 16, &stop, 0), HWA_SUCCESS);
    const std::vector<u16> r9 = WritesTo(PhyWrites(), 9);
    ASSERT_GE(r9.size(), 2u);
    // Finding the set-up's value second to last also means that the stop writes register 9 exactly
    // once.
    EXPECT_EQ(r9[r9.size() - 2] & 0xFF00u, 0x3B00u) << "set up";
    EXPECT_EQ(r9.back() & 0xE000u, 0u) << "then stopped";
}

} // namespace
