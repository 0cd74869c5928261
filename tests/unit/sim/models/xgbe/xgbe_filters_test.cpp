// The 10-gigabit model's receive filters driven through BAR 0: what the receive path passes by the
// filter control, the address entries, the multicast hash table and the VLAN tables, and the bits the
// filter registers do not keep.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "hwasim/machine.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace {

using hwasim::Bdf;
using hwasim::xgbe::XgbeModel;
using Mac = std::array<std::uint8_t, 6>;

struct FilterRig {
    explicit FilterRig(const std::string& chip)
        : board(kestrup_test::Board{
              "xgbe",
              "",
              {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", "chip = \"" + chip + "\"\n")}}),
          bdf(*Bdf::parse("0000:03:00.0")) {}
    XgbeModel& model() { return dynamic_cast<XgbeModel&>(*board.machine().model(bdf)); }
    std::uint32_t rd(std::uint32_t offset) {
        return std::uint32_t(board.machine().physRead(board.barBase(0, 0) + offset, 4));
    }
    void wr(std::uint32_t offset, std::uint32_t value) {
        board.machine().physWrite(board.barBase(0, 0) + offset, 4, value);
    }
    bool passes(const Mac& a) { return model().acceptsAddress(a.data()); }
    kestrup_test::BoardMachine board;
    Bdf bdf;
};

constexpr std::uint32_t kFilterFctrl = 0x5080;
constexpr std::uint32_t kFilterMcstctrl = 0x5090;
constexpr std::uint32_t kFilterVtCtl = 0x51B0;

TEST(XgbeFilters, FilterControlAndEntriesDecide) {
    FilterRig rig("t102");
    const Mac station = {0x02, 0x6E, 0x2B, 0x1A, 0x00, 0x00};
    const Mac other = {0x02, 0x6E, 0x2B, 0x1A, 0x00, 0x07};
    const Mac broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Mac group = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    EXPECT_EQ(rig.model().addressEntry(station.data()), 0) << "entry 0 from the NVM";
    EXPECT_TRUE(rig.passes(station));
    EXPECT_FALSE(rig.passes(other));
    EXPECT_FALSE(rig.passes(broadcast));
    EXPECT_FALSE(rig.passes(group));

    rig.wr(kFilterFctrl, 1u << 10);
    EXPECT_TRUE(rig.passes(broadcast));
    EXPECT_FALSE(rig.passes(group)) << "broadcast is not multicast promiscuous";
    rig.wr(kFilterFctrl, 1u << 8);
    EXPECT_TRUE(rig.passes(group));
    EXPECT_FALSE(rig.passes(broadcast));
    rig.wr(kFilterFctrl, 1u << 9);
    EXPECT_TRUE(rig.passes(other));
    rig.wr(kFilterFctrl, 0);

    // Entry 20 lies in the second bank; an entry without the valid bit holds nothing.
    rig.wr(0xA200 + 8 * 20, 0x1A2B6E02);
    rig.wr(0xA204 + 8 * 20, 0x0700);
    EXPECT_FALSE(rig.passes(other));
    rig.wr(0xA204 + 8 * 20, 0x80000700u);
    EXPECT_EQ(rig.model().addressEntry(other.data()), 20);
    rig.wr(0xA600 + 8 * 20, 0x10);
    rig.wr(0xA604 + 8 * 20, 0x1);
    EXPECT_EQ(rig.model().addressPools(other.data()), 0x100000010ull);

    // An entry holds a group address as well: it passes with the multicast table off.
    rig.wr(0x5400 + 8 * 3, 0x005E0001);
    rig.wr(0x5404 + 8 * 3, 0x8000FB00u);
    EXPECT_TRUE(rig.passes(group)) << "a group address held in an entry";
    rig.wr(0x5404 + 8 * 3, 0xFB00);
    EXPECT_FALSE(rig.passes(group));

    // Multicast by the hash of filter type 3 (bits 43:32: 0xB00 -> word 0x58, bit 0).
    rig.wr(0x5200 + 4 * 0x58, 1);
    rig.wr(kFilterMcstctrl, 0xFFFFFFFFu);
    EXPECT_EQ(rig.rd(kFilterMcstctrl), 0x7u) << "only the type and the enable are kept";
    EXPECT_TRUE(rig.passes(group));
    rig.wr(kFilterMcstctrl, 3);
    EXPECT_FALSE(rig.passes(group)) << "the table is off without the enable";
}

TEST(XgbeFilters, VlanTablesAndSlots) {
    FilterRig rig("t104");
    rig.wr(0xA000 + 4 * 3, 1u << 4); // VLAN 100
    EXPECT_TRUE(rig.model().acceptsVlan(100));
    EXPECT_FALSE(rig.model().acceptsVlan(101));
    EXPECT_FALSE(rig.model().acceptsVlan(4096));

    rig.wr(0xF100 + 4 * 9, 0xFFFFF064u);
    EXPECT_EQ(rig.rd(0xF100 + 4 * 9), 0x80000064u) << "bits 30:12 are not kept";
    rig.wr(0xF200 + 8 * 9, 0x8);
    rig.wr(0xF204 + 8 * 9, 0x100);
    EXPECT_EQ(rig.model().vlanPools(100), 0u) << "without virtualisation no pool filter";
    rig.wr(kFilterVtCtl, 1);
    EXPECT_EQ(rig.model().vlanPools(100), 0x10000000008ull);
    rig.wr(0xF100 + 4 * 9, 0x64);
    EXPECT_EQ(rig.model().vlanPools(100), 0u) << "a slot not in use";
}

} // namespace
