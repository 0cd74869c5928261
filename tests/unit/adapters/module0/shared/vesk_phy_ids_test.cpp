// The PHY identifiers: the library's id-to-type table checked against itself, and the library's names
// (vesk_phy_regs.h) against the simulated PHYs' (gbe_phy_ids.h). The two sides may not include each
// other, so they name the same documented values twice; this is where they are held together.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "gbe/gbe_phy.h"
#include "gbe/gbe_phy_ids.h"
#include "module0/shared/vesk_phy.h"
#include "module0/shared/vesk_phy_regs.h"

namespace {

namespace phyid = hwasim::gbe::phyid;

TEST(VeskPhyIds, TableHoldsThirtyTwoDistinctIds) {
    ASSERT_EQ(vesk_phy_id_table_rows, 32u);
    std::set<u32> ids;
    for (u32 i = 0; i < vesk_phy_id_table_rows; i++) {
        const vesk_phy_id_entry& row = vesk_phy_id_table[i];
        EXPECT_TRUE(ids.insert(row.id).second) << std::hex << row.id << " occurs twice";
        if (row.id != VESK_QOX_PHY_ID_B1) { // read by an identifier routine that keeps bits 3:0
            EXPECT_EQ(row.id & VESK_PHY_ID2_REVISION_MASK, 0u) << std::hex << row.id;
        }
        EXPECT_NE(row.type, vesk_phy_unknown);
        EXPECT_EQ(vesk_get_phy_type_from_id(row.id), row.type);
    }
    EXPECT_EQ(vesk_get_phy_type_from_id(VESK_QOX_PHY_ID_B1), vesk_phy_qox);
    EXPECT_EQ(vesk_get_phy_type_from_id(VESK_QOX_PHY_ID_B1 + 1), vesk_phy_unknown);
    EXPECT_EQ(vesk_get_phy_type_from_id(0), vesk_phy_unknown);
    EXPECT_EQ(vesk_get_phy_type_from_id(VESK_PHY_ID_ABSENT), vesk_phy_unknown);

    // The sets the library names as runs: four consecutive G137 ids, three consecutive G138 ids and one
    // more, four QEF ids.
    const u32 g137[] = {VESK_G137_PHY_IDS};
    for (u32 i = 1; i < 4; i++) {
        EXPECT_EQ(g137[i], g137[0] + 0x10 * i);
    }
    const u32 g138[] = {VESK_G138_PHY_IDS};
    EXPECT_EQ(g138[1], g138[0] + 0x10);
    EXPECT_EQ(g138[2], g138[0] + 0x20);
    EXPECT_NE(g138[3], g138[0] + 0x30);
    const u32 qef[] = {VESK_QEF_PHY_IDS};
    EXPECT_EQ(std::set<u32>(std::begin(qef), std::end(qef)).size(), 4u);
}

TEST(VeskPhyIds, LibraryAndSimulatedPhysNameTheSameValues) {
    EXPECT_EQ(VESK_QEP2_PHY_ID, phyid::kQep2);
    EXPECT_EQ(VESK_QEP3_PHY_ID, phyid::kQep3);
    const u32 qef[] = {VESK_QEF_PHY_IDS};
    const u32 g138[] = {VESK_G138_PHY_IDS};
    const u32 g137[] = {VESK_G137_PHY_IDS};
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(qef[i], phyid::kQef[i]) << i;
        EXPECT_EQ(g138[i], phyid::kG138[i]) << i;
        EXPECT_EQ(g137[i], phyid::kG137[i]) << i;
    }
    EXPECT_EQ(VESK_G139_PHY_ID, phyid::kG139);
    EXPECT_EQ(VESK_G132_PHY_ID, phyid::kG132);
    EXPECT_EQ(VESK_G126_PHY_ID, phyid::kG126);
    EXPECT_EQ(VESK_QMO_PHY_ID, phyid::kQmo);
    EXPECT_EQ(VESK_G129_PHY_ID, phyid::kG129);
    EXPECT_EQ(VESK_M88_PHY_ID_0C50, phyid::kM88);
    EXPECT_EQ(VESK_M88_PHY_ID_0DD0, phyid::kM88Gen2);
    EXPECT_EQ(VESK_QNV_PHY_ID, phyid::kQnv);
    EXPECT_EQ(VESK_QOX_PHY_ID, phyid::kQox);

    // Every simulated chip is the PHY type the library makes of its id.
    const std::map<std::string, vesk_phy_type> expected = {
        {"m88", vesk_phy_m88},    {"m88-gen2", vesk_phy_m88}, {"qnv", vesk_phy_qnv},
        {"g129", vesk_phy_g129},  {"qox", vesk_phy_qox},      {"qep2", vesk_phy_qep_2},
        {"qep3", vesk_phy_qep_3}, {"qef", vesk_phy_qef},      {"g138", vesk_phy_g138},
        {"g137", vesk_phy_g137},  {"g139", vesk_phy_g139},    {"g132", vesk_phy_g132},
        {"g126", vesk_phy_g126},  {"qmo", vesk_phy_qmo},
    };
    std::set<std::string> seen;
    for (const hwasim::gbe::PhyChip& chip : hwasim::gbe::PhyChips()) {
        if (chip.name == "none") {
            continue;
        }
        const std::string name(chip.name);
        seen.insert(name);
        ASSERT_TRUE(expected.count(name)) << name;
        EXPECT_EQ(vesk_get_phy_type_from_id(chip.id), expected.at(name)) << name;
    }
    EXPECT_EQ(seen.size(), expected.size());
}

} // namespace
