// PHY register access of the gigabit shared code on the simulated PHY: the MDI control primitive and its
// failures, the default table, the paged access of each PHY family (what reaches the MDIO bus, in
// order), ownership, the wake-up window and the QRD debug registers, and the MMD, Duvlink, QZR, I2C and
// SFP paths.
#include <algorithm>

#include "phy_fixture.h"

namespace {

using phytest::Cmd;
using phytest::PhyTest;
using phytest::R;
using phytest::W;

using Cmds = std::vector<Cmd>;

// ---- MDI control ------------------------------------------------------------------------------------------

TEST_F(PhyTest, MdicReadsAndWritesThePhyAtItsAddress) {
    // Mdio() hands back the bus commands logged since it was last called. The peeks in between
    // leave no entry in that log, as the final list of two reads and one write shows.
    StartPhy("phy = \"m88\"");
    u16 data = 0;
    ASSERT_EQ(vesk_read_phy_reg_mdic(hw(), VESK_PHY_ID1, &data), VESK_OK);
    EXPECT_EQ(data, VESK_M88_PHY_ID_0C50 >> 16);
    ASSERT_EQ(vesk_write_phy_reg_mdic(hw(), VESK_PHY_AUTONEG_ADV, 0x0061), VESK_OK);
    EXPECT_EQ(Phy().peek(0, VESK_PHY_AUTONEG_ADV), 0x0061u);
    // An address without a PHY is not an error for the primitive: the read answers VESK_OK with
    // every data bit set, so a caller that probes addresses must judge the value and not the
    // status.
    hw()->phy.addr = 5;
    ASSERT_EQ(vesk_read_phy_reg_mdic(hw(), VESK_PHY_ID1, &data), VESK_OK);
    EXPECT_EQ(data, 0xFFFFu) << "nothing answers at address 5";
    EXPECT_EQ(Mdio(), (Cmds{R(1, 2), W(1, 4, 0x0061), R(5, 2)}));
    EXPECT_EQ(acquires, 0) << "the primitive takes no ownership";
}

// Entry traces: the generic routines print theirs, the forwarding wrappers and look-ups none.
TEST_F(PhyTest, EntryTracesOfTheGenericRoutinesOnly) {
    StartPhy("phy = \"g137\"", nullptr, nullptr, vesk_g124, "gbe-hub");
    _HwaSetDebugMask(HWA_DEBUG_FUNCTION_ENTRY);
    u16 data = 0;
    // Offset 5 is page 0, register 5, which needs no page select, so a single MDIC trace follows
    // the trace of the inner routine. The public wrapper and the two look-ups called next must add
    // nothing to the list.
    ASSERT_EQ(vesk_read_phy_reg_qrd(hw(), 5, &data), VESK_OK);
    (void)vesk_get_phy_addr_for_qrd_page(5);
    (void)vesk_get_phy_type_from_id(VESK_G137_PHY_ID_0);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Entering __vesk_read_phy_reg_qrd",
                                                    "Entering vesk_read_phy_reg_mdic"}));
}

// Runs one read and one write under each fault. The preset 0xBEEF shows that a failed read does
// not store a partial or foreign value in the caller's variable.
TEST_F(PhyTest, MdicFailuresReturnPhyErrorAndLeaveTheDataUntouched) {
    const struct {
        // The fault hook takes the knobs by reference and runs after StartPhy. An error count of 2
        // covers exactly the read and the write that follow; the other two faults are flags that
        // stay set for both.
        const char* name;
        void (*fault)(hwasim::gbe::PhyKnobs&);
        const char* readMessage;
        const char* writeMessage;
    } cases[] = {
        {"wrong register", [](hwasim::gbe::PhyKnobs& k) { k.mdicWrongRegister = true; },
         "vesk_read_phy_reg_mdic: MDI Read offset error - requested 2, returned 3",
         "vesk_write_phy_reg_mdic: MDI Write offset error - requested 4, returned 5"},
        {"error bit", [](hwasim::gbe::PhyKnobs& k) { k.mdicErrorNext = 2; },
         "vesk_read_phy_reg_mdic: MDI Error", "vesk_write_phy_reg_mdic: MDI Error"},
        {"never ready", [](hwasim::gbe::PhyKnobs& k) { k.mdicNeverReady = true; },
         "vesk_read_phy_reg_mdic: MDI Read did not complete",
         "vesk_write_phy_reg_mdic: MDI Write did not complete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartPhy("phy = \"m88\"");
        c.fault(Knobs());
        u16 data = 0xBEEF;
        const u64 before = NowUs();
        EXPECT_EQ(vesk_read_phy_reg_mdic(hw(), VESK_PHY_ID1, &data), VESK_E_PHY);
        EXPECT_EQ(data, 0xBEEFu);
        EXPECT_EQ(vesk_write_phy_reg_mdic(hw(), VESK_PHY_AUTONEG_ADV, 0x0061), VESK_E_PHY);
        EXPECT_EQ(Messages(), (std::vector<std::string>{c.readMessage, c.writeMessage}));
        if (Knobs().mdicNeverReady) {
            // Two accesses time out here, the read and the write, so the clock must advance by at
            // least 2 * 1920 * 50 = 192000 microseconds.
            EXPECT_GE(NowUs() - before, 2u * 1920 * 50) << "1920 polls of 50 microseconds each";
        }
    }
}

TEST_F(PhyTest, MdicRefusesARegisterOrAddressWiderThanItsField) {
    StartPhy("phy = \"m88\"");
    // Kept so that the end of the test can show that the refused write left the register as it
    // was.
    const u16 before = static_cast<u16>(Phy().peek(0, VESK_PHY_AUTONEG_ADV));
    u16 data = 0xBEEF;
    // Register 0x400 would set the write opcode bit of a read command; address 0x20 the register field.
    EXPECT_EQ(vesk_read_phy_reg_mdic(hw(), 0x404, &data), VESK_E_PARAM);
    // 32 is the first value that no longer fits a five-bit register number; 31 is still valid and
    // serves as the page register in the paging cases below.
    EXPECT_EQ(vesk_write_phy_reg_mdic(hw(), 32, 0x0061), VESK_E_PARAM);
    // The register is valid in this call, so the refusal can come only from the PHY address, 0x21,
    // which is also wider than five bits.
    hw()->phy.addr = 0x21;
    EXPECT_EQ(vesk_read_phy_reg_mdic(hw(), VESK_PHY_ID1, &data), VESK_E_PARAM);
    EXPECT_EQ(data, 0xBEEFu);
    EXPECT_TRUE(Mdio().empty()) << "nothing reaches the bus";
    EXPECT_EQ(Phy().peek(0, VESK_PHY_AUTONEG_ADV), before);
    // Three refused calls, one message each.
    EXPECT_EQ(Messages().size(), 3u);
}

TEST_F(PhyTest, MdicWaitsOfTheSlowPhyAndTheG120) {
    const struct {
        vesk_mac_type mac;
        vesk_phy_type phy;
        u8 revision;
        // Bounds on the additional wait alone. The checks add 50 microseconds for one poll to the
        // lower bound and 200 of slack to the upper one, so the first case must take from 10050 up
        // to but not including 11200 microseconds.
        u64 atLeastUs;
        u64 below;
    } cases[] = {
        {vesk_g124, vesk_phy_g137, 2, 10000, 11000}, // 10 ms before polling
        {vesk_g124, vesk_phy_g137, 3, 0, 1000},
        {vesk_g120, vesk_phy_g138, 3, 100, 1000}, // 100 microseconds after the access
    };
    for (const auto& c : cases) {
        StartPhy("phy = \"m88\"", nullptr, nullptr, c.mac);
        // The simulated PHY stays an m88. Type and revision are overwritten in the hw structure
        // after the start because the primitive picks its waits from there, not from what answers
        // on the bus.
        hw()->phy.type = c.phy;
        // This is the revision of the MAC device. The G138 power-down test further down sets
        // phy.revision, a different field.
        hw()->revision_id = c.revision;
        for (bool read : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << c.mac << " rev " << int(c.revision) << (read ? " read" : " write"));
            u16 data = 0;
            const u64 before = NowUs();
            ASSERT_EQ(read ? vesk_read_phy_reg_mdic(hw(), 2, &data) : vesk_write_phy_reg_mdic(hw(), 4, 0x61),
                      VESK_OK);
            const u64 took = NowUs() - before;
            // The lower bound proves that the wait takes place. The upper bound proves that a
            // combination without the long wait, such as g137 at revision 3, does not pay for it.
            EXPECT_GE(took, c.atLeastUs + 50);
            EXPECT_LT(took, c.below + 200);
        }
    }
}

// With only the default fill, every PHY operation answers 0 and nothing reaches the PHY.
TEST_F(PhyTest, DefaultTableTouchesNothing) {
    StartPhy("phy = \"m88\"");
    // Must follow StartPhy, so that the default fill replaces whatever operations the start
    // installed.
    vesk_init_phy_ops_generic(hw());
    vesk_phy_ops& ops = hw()->phy.ops;
    vesk_hw* h = hw();
    u16 data = 0xBEEF;
    u8 byte = 0x5A;
    EXPECT_EQ(ops.init_params(h), 0);
    EXPECT_EQ(ops.acquire(h), 0);
    EXPECT_EQ(ops.cfg_on_link_up(h), 0);
    EXPECT_EQ(ops.check_polarity(h), 0);
    EXPECT_EQ(ops.check_reset_block(h), 0);
    EXPECT_EQ(ops.sw_reset(h), 0);
    EXPECT_EQ(ops.force_speed_duplex(h), 0);
    EXPECT_EQ(ops.get_cfg_done(h), 0);
    EXPECT_EQ(ops.get_cable_length(h), 0);
    EXPECT_EQ(ops.get_info(h), 0);
    EXPECT_EQ(ops.set_page(h, 0x20), 0);
    // A status of 0 from a default read says nothing about the data: the variable keeps its
    // 0xBEEF, which is checked at the end.
    EXPECT_EQ(ops.read_reg(h, 2, &data), 0);
    EXPECT_EQ(ops.read_reg_locked(h, 2, &data), 0);
    EXPECT_EQ(ops.read_reg_page(h, 2, &data), 0);
    // release, power_up and power_down give no status to check, so for them the empty bus log and
    // the reset counters are the evidence.
    ops.release(h);
    EXPECT_EQ(ops.hw_reset(h), 0);
    EXPECT_EQ(ops.set_d0_lplu_state(h, true), 0);
    EXPECT_EQ(ops.set_d3_lplu_state(h, true), 0);
    // Bit 15 of register 0 is the standard reset bit. Had this write reached the PHY, softResets()
    // would no longer be 0.
    EXPECT_EQ(ops.write_reg(h, 0, 0x8000), 0);
    EXPECT_EQ(ops.write_reg_locked(h, 0, 0x8000), 0);
    EXPECT_EQ(ops.write_reg_page(h, 0, 0x8000), 0);
    ops.power_up(h);
    ops.power_down(h);
    EXPECT_EQ(ops.read_i2c_byte(h, 0, 0xA0, &byte), 0);
    EXPECT_EQ(ops.write_i2c_byte(h, 0, 0xA0, 1), 0);
    EXPECT_EQ(data, 0xBEEFu);
    EXPECT_EQ(byte, 0x5Au);
    EXPECT_TRUE(Mdio().empty());
    EXPECT_EQ(Phy().softResets(), 0u);
    EXPECT_EQ(Phy().hardwareResets(), 0u);
}

TEST_F(PhyTest, ResetBlockFollowsManageabilityControl) {
    // 0x40000 is bit 18 alone and 0xFFFBFFFF is every bit except 18, so the pair shows that this
    // one bit decides and that the other bits do not matter.
    StartPhy("manc = 0x40000");
    // The blocked answer is a positive number, unlike an error code that a caller finds by testing
    // for a negative status. Such a test alone would take a blocked reset for success.
    EXPECT_EQ(vesk_check_reset_block_generic(hw()), VESK_PHY_RESET_BLOCKED) << "positive 12";
    StartPhy("manc = 0xFFFBFFFF");
    EXPECT_EQ(vesk_check_reset_block_generic(hw()), VESK_OK);
    const u64 before = NowUs();
    EXPECT_EQ(vesk_get_cfg_done_generic(hw()), VESK_OK);
    // The generic routine does not look for a completion flag in this test's setup; what is
    // checked is that it lets at least 10 milliseconds pass.
    EXPECT_GE(NowUs() - before, 10000u);
}

// ---- paged access -----------------------------------------------------------------------------------------

struct PagingCase {
    const char* name;
    const char* keys;
    phytest::ReadOp read;
    phytest::WriteOp write;
    // Chooses which of the two operations runs. Both are filled in for each case, but the other
    // one is not called.
    bool isWrite;
    // For most families the low five bits are the register and the page starts at bit 5: 0x74 = 3
    // * 32 + 20 is page 3, register 20. The Qwk case differs and carries its page from bit 16 up:
    // 0x70010 is page 7, register 16.
    u32 offset;
    // The full bus traffic in order, page selects included, written as PHY address, register and,
    // for writes, value. An additional or missing select fails the case.
    Cmds expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PagingCase. Without it the parameter would be printed as raw bytes, pointers included.
void PrintTo(const PagingCase& c, std::ostream* os) {
    *os << c.name;
}

// PhyTest is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class PhyPaging : public PhyTest, public testing::WithParamInterface<PagingCase> {};

TEST_P(PhyPaging, ReachesThePageAndRegister) {
    const PagingCase& c = GetParam();
    StartPhy(c.keys, nullptr, nullptr, vesk_g124, "gbe-hub");
    // Only g138 is told apart, because its debug registers sit behind registers 29 and 30 where
    // the other QRD case uses 16 and 17. The g137 cases run with the unknown type.
    hw()->phy.type = std::string(c.keys).find("g138") != std::string::npos ? vesk_phy_g138 : vesk_phy_unknown;
    u16 data = 0x1234;
    // A write sends the literal 0x1234, which is the value seen in the expected write commands.
    // What a read returns is not compared here; the traffic is the subject.
    const s32 status = c.isWrite ? c.write(hw(), c.offset, 0x1234) : c.read(hw(), c.offset, &data);
    EXPECT_EQ(status, VESK_OK);
    EXPECT_EQ(Mdio(), c.expected);
    // One acquire and one release enclose the whole access, however many commands it takes. If the
    // page select and the data access were owned separately, another owner could change the page
    // in between.
    EXPECT_EQ(acquires, 1);
    EXPECT_EQ(releases, 1);
}

constexpr const char* kQep = "phy = \"qep2\"\nphy_addr = 1";
constexpr const char* kM88 = "phy = \"m88\"";
// The QOX cases move between two PHY addresses. Page 3 is selected through register 22 at address
// 2, page 770 through register 31 at address 1. Registers 25 and 31 of page 0 are also reached at
// address 1, while register 5 goes straight to address 2.
constexpr const char* kQox = "phy = \"qox\"";
// In the QRD cases pages from 768 up are reached at address 1 and lower pages at address 2. Page
// 768 is selected with the value 0, and page 5 is a debug page that goes through an address and
// data register pair.
constexpr const char* kG137 = "phy = \"g137\"";
constexpr const char* kG138 = "phy = \"g138\"";

// Some values worked through. QEP writes the whole offset to register 31 and uses its low five
// bits as register: 0x11B1 & 0x1F = 17; offset 15 needs no select, 16 does. M88 drops the page:
// 0x74 becomes register 20. QRD debug page 5, register 3 is addressed as 0x20 | 3 = 0x23. In
// QrdUpperRegisterBits bit 21 belongs to the register number, so it must not show up in the page
// select, which stays 769 << 5.
INSTANTIATE_TEST_SUITE_P(
    Families, PhyPaging,
    testing::Values(
        PagingCase{"QepOffset15", kQep, vesk_read_phy_reg_qep, vesk_write_phy_reg_qep, false, 15, {R(1, 15)}},
        PagingCase{"QepOffset16",
                   kQep,
                   vesk_read_phy_reg_qep,
                   vesk_write_phy_reg_qep,
                   false,
                   16,
                   {W(1, 31, 16), R(1, 16)}},
        PagingCase{"QepPagedWrite",
                   kQep,
                   vesk_read_phy_reg_qep,
                   vesk_write_phy_reg_qep,
                   true,
                   0x11B1,
                   {W(1, 31, 0x11B1), W(1, 17, 0x1234)}},
        PagingCase{
            "M88NoPaging", kM88, vesk_read_phy_reg_m88, vesk_write_phy_reg_m88, false, 0x74, {R(1, 20)}},
        PagingCase{"QoxPage0Reg25",
                   kQox,
                   vesk_read_phy_reg_qox,
                   vesk_write_phy_reg_qox,
                   false,
                   25,
                   {W(1, 31, 0), R(1, 25)}},
        PagingCase{"QoxReg31",
                   kQox,
                   vesk_read_phy_reg_qox,
                   vesk_write_phy_reg_qox,
                   false,
                   31,
                   {W(1, 31, 0), R(1, 31)}},
        PagingCase{"QoxPage3Address2",
                   kQox,
                   vesk_read_phy_reg_qox,
                   vesk_write_phy_reg_qox,
                   true,
                   0x74,
                   {W(2, 22, 3), W(2, 20, 0x1234)}},
        PagingCase{
            "QoxLowRegister", kQox, vesk_read_phy_reg_qox, vesk_write_phy_reg_qox, false, 5, {R(2, 5)}},
        PagingCase{"QoxUpperPage",
                   kQox,
                   vesk_read_phy_reg_qox,
                   vesk_write_phy_reg_qox,
                   false,
                   (770u << 5) | 18,
                   {W(1, 31, 770 << 5), R(1, 18)}},
        PagingCase{"Qox2",
                   kQox,
                   vesk_read_phy_reg_qox2,
                   vesk_write_phy_reg_qox2,
                   false,
                   0x74,
                   {W(1, 22, 3), R(1, 20)}},
        PagingCase{"QrdPage768",
                   kG137,
                   vesk_read_phy_reg_qrd,
                   vesk_write_phy_reg_qrd,
                   false,
                   (768u << 5) | 20,
                   {W(1, 31, 0), R(1, 20)}},
        PagingCase{"QrdPage0High",
                   kG137,
                   vesk_read_phy_reg_qrd,
                   vesk_write_phy_reg_qrd,
                   false,
                   20,
                   {W(1, 31, 0), R(2, 20)}},
        PagingCase{"QrdPage0Low", kG137, vesk_read_phy_reg_qrd, vesk_write_phy_reg_qrd, false, 5, {R(2, 5)}},
        PagingCase{"QrdDebug",
                   kG137,
                   vesk_read_phy_reg_qrd,
                   vesk_write_phy_reg_qrd,
                   false,
                   (5u << 5) | 3,
                   {W(2, 16, 0x23), R(2, 17)}},
        PagingCase{"QrdDebugG138",
                   kG138,
                   vesk_read_phy_reg_qrd,
                   vesk_write_phy_reg_qrd,
                   true,
                   (5u << 5) | 3,
                   {W(2, 29, 0x23), W(2, 30, 0x1234)}},
        PagingCase{"QrdUpperRegisterBits",
                   kG137,
                   vesk_read_phy_reg_qrd,
                   vesk_write_phy_reg_qrd,
                   false,
                   (769u << 5) | (1u << 21) | 1,
                   {W(1, 31, 769 << 5), R(1, 1)}},
        PagingCase{"Qwk",
                   kM88,
                   vesk_read_phy_reg_qwk,
                   vesk_write_phy_reg_qwk,
                   false,
                   0x70010,
                   {W(1, 22, 7), R(1, 16)}},
        PagingCase{"QmoClause22",
                   "phy = \"qmo\"",
                   vesk_read_phy_reg_qmo,
                   vesk_write_phy_reg_qmo,
                   false,
                   2,
                   {R(1, 2)}}),
    [](const testing::TestParamInfo<PagingCase>& info) { return std::string(info.param.name); });

// Complements the traffic checks above: the value is looked up in the PHY model by page and
// register, so a select that looks plausible but reaches another page would be noticed.
TEST_F(PhyTest, PagedWritesLandWhereThePhyKeepsThem) {
    StartPhy("phy = \"qep2\"");
    ASSERT_EQ(vesk_write_phy_reg_qep(hw(), (6u << 5) | 20, 0x0A0A), VESK_OK);
    EXPECT_EQ(Phy().peek(6, 20), 0x0A0Au);
    StartPhy("phy = \"qox\"");
    ASSERT_EQ(vesk_write_phy_reg_qox(hw(), (3u << 5) | 20, 0x0B0B), VESK_OK);
    ASSERT_EQ(vesk_write_phy_reg_qox(hw(), (770u << 5) | 20, 0x0C0C), VESK_OK);
    EXPECT_EQ(Phy().peek(3, 20), 0x0B0Bu);
    EXPECT_EQ(Phy().peek(770, 20), 0x0C0Cu);
    u16 data = 0;
    // The write before this one used page 770 at address 1, so this read succeeds only if the
    // routine picks the address and selects page 3 again.
    ASSERT_EQ(vesk_read_phy_reg_qox(hw(), (3u << 5) | 20, &data), VESK_OK);
    EXPECT_EQ(data, 0x0B0Bu);
    // The QOX routines store the address they choose in phy.addr, here 2 from the page 3 read.
    // Code that runs after them cannot count on the address it set earlier.
    EXPECT_EQ(hw()->phy.addr, 2u) << "the chosen address stays";
}

// QEP and M88 accesses return 0 without an acquire operation; the others need one and, missing it,
// answer the configuration error. Either way nothing reaches the PHY.
TEST_F(PhyTest, OwnershipAroundEveryUnlockedAccess) {
    const struct {
        phytest::ReadOp read;
        // The status expected when the acquire pointer is null. With VESK_OK the caller gets no
        // sign that its data was not filled.
        s32 withoutAcquire;
    } cases[] = {
        {vesk_read_phy_reg_qep, VESK_OK},       {vesk_read_phy_reg_m88, VESK_OK},
        {vesk_read_phy_reg_qox, VESK_E_CONFIG}, {vesk_read_phy_reg_qox2, VESK_E_CONFIG},
        {vesk_read_phy_reg_qrd, VESK_E_CONFIG}, {vesk_read_phy_reg_qwk, VESK_E_CONFIG},
        {vesk_read_phy_reg_qmo, VESK_E_CONFIG},
    };
    for (const auto& c : cases) {
        // StartPhy also resets the ownership counters and the acquire answer; the checks after
        // this loop rely on that, since the last round leaves a failing answer behind.
        StartPhy("phy = \"m88\"");
        u16 data = 0xBEEF;
        hw()->phy.ops.acquire = nullptr;
        EXPECT_EQ(c.read(hw(), 20, &data), c.withoutAcquire);
        EXPECT_EQ(data, 0xBEEFu);
        EXPECT_TRUE(Mdio().empty());

        hw()->phy.ops.acquire = CountingAcquire;
        acquireAnswer = VESK_E_PHY;
        EXPECT_EQ(c.read(hw(), 20, &data), VESK_E_PHY) << "the acquire error is returned";
        EXPECT_TRUE(Mdio().empty());
        // Ownership that was refused must not be released, as that could free it under its real
        // holder.
        EXPECT_EQ(releases, 0);
    }

    // The locked variants take no ownership; a failed access still gives ownership back.
    StartPhy("phy = \"g137\"", nullptr, nullptr, vesk_g124, "gbe-hub");
    u16 data = 0;
    EXPECT_EQ(vesk_read_phy_reg_qep_locked(hw(), 2, &data), VESK_OK);
    EXPECT_EQ(vesk_read_phy_reg_qrd_locked(hw(), 2, &data), VESK_OK);
    EXPECT_EQ(acquires, 0);
    // Offset 20 lies above register 15, so its first command is the page select, and that is the
    // one the single injected error hits. The error must not skip the release.
    Knobs().mdicErrorNext = 1;
    EXPECT_EQ(vesk_read_phy_reg_qrd(hw(), 20, &data), VESK_E_PHY) << "the page select fails";
    EXPECT_EQ(acquires, 1);
    EXPECT_EQ(releases, 1);
}

TEST_F(PhyTest, G138PowerDownWriteSetsTheDebugRegisterFirstFromRevisionOne) {
    // Revisions 0 and 1 are the two sides of the limit.
    for (u32 revision : {0u, 1u}) {
        SCOPED_TRACE(revision);
        StartPhy("phy = \"g138\"", nullptr, nullptr, vesk_g124, "gbe-hub");
        hw()->phy.type = vesk_phy_g138;
        hw()->phy.revision = revision;
        // 0x0800 is bit 11, the power-down bit of the standard control register.
        ASSERT_EQ(vesk_write_phy_reg_qrd(hw(), VESK_PHY_CONTROL, 0x0800), VESK_OK);
        if (revision == 0) {
            EXPECT_EQ(Mdio(), (Cmds{W(2, 0, 0x0800)}));
        } else {
            // Register 29 takes the debug register number and register 30 its value. Both must
            // come before the control write, which powers the PHY down.
            EXPECT_EQ(Mdio(), (Cmds{W(2, 29, 3), W(2, 30, 0x7EFF), W(2, 0, 0x0800)}));
            EXPECT_EQ(Phy().debugRegister(3), 0x7EFFu);
        }
        ASSERT_EQ(vesk_write_phy_reg_qrd(hw(), VESK_PHY_CONTROL, 0x1140), VESK_OK);
        EXPECT_EQ(Mdio(), (Cmds{W(2, 0, 0x1140)})) << "without the power-down bit: no debug write";
    }
}

TEST_F(PhyTest, WakeupWindowOpensAroundTheAccessAndRestoresPortControl) {
    StartPhy("phy = \"g137\"", nullptr, nullptr, vesk_g119, "gbe-hub");
    // Bits 0, 4 and 5 are set beforehand so that both the change on opening and the restored value
    // can be seen.
    Phy().poke(769, 17, 0x0031);
    // The low five bits give 0x1F and the bits from 21 up, shifted down by 16, give 0x0120;
    // together they make 0x13F. Bits 5 to 20 still hold page 800, since 0x0120 has none of its low
    // five bits set.
    const u32 offset = (800u << 5) | 0x1F | (0x0120u << 16); // register 0x13F of page 800
    ASSERT_EQ(vesk_write_phy_reg_qrd(hw(), offset, 0xA5A5), VESK_OK);
    EXPECT_EQ(Phy().wakeupRegister(0x013F), 0xA5A5u);
    EXPECT_EQ(Phy().peek(769, 17), 0x0031u) << "port control restored";
    // Opening turns 0x0031 into 0x0005: bits 4 and 5 go, bit 2 comes, bit 0 stays. On page 800
    // register 17 takes the address and register 18 the data. Page 769 must be selected again
    // before the restore, otherwise 0x0031 would land in the address register of page 800.
    EXPECT_EQ(Mdio(), (Cmds{W(1, 31, 769 << 5), R(1, 17), W(1, 17, 0x0005), W(1, 31, 800 << 5),
                            W(1, 17, 0x013F), W(1, 18, 0xA5A5), W(1, 31, 769 << 5), W(1, 17, 0x0031)}));
    const std::vector<std::string> messages = Messages();
    // The message is a notice only; the write above still succeeded. It is searched for rather
    // than compared as a whole list, so other messages may surround it.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "vesk_access_phy_wakeup_reg_qox: Attempting to access page 800 while gig enabled."),
              messages.end())
        << "gigabit is enabled (PHY_CTRL bit 6 clear) on the g119";

    // With the page already set the caller's window is used as it is: no open, no close.
    u16 saved = 0;
    // Opens the window by hand. The old port control value goes to saved, which the matching
    // disable call needs, and page 800 is left selected for the accesses that follow.
    ASSERT_EQ(vesk_enable_phy_wakeup_reg_access_qox(hw(), &saved), VESK_OK);
    (void)Mdio();
    u16 data = 0;
    ASSERT_EQ(vesk_read_phy_reg_page_qrd(hw(), offset, &data), VESK_OK);
    EXPECT_EQ(data, 0xA5A5u);
    EXPECT_EQ(Mdio(), (Cmds{W(1, 17, 0x013F), R(1, 18)}));
    EXPECT_EQ(acquires, 1) << "only the first access took ownership";
    ASSERT_EQ(vesk_disable_phy_wakeup_reg_access_qox(hw(), &saved), VESK_OK);
    EXPECT_EQ(Phy().peek(769, 17), 0x0031u);
    // Without a place for the old port control value the window could not be closed correctly, so
    // both calls refuse a null pointer.
    EXPECT_EQ(vesk_enable_phy_wakeup_reg_access_qox(hw(), nullptr), VESK_E_PARAM);
    EXPECT_EQ(vesk_disable_phy_wakeup_reg_access_qox(hw(), nullptr), VESK_E_PARAM);

    // A failure inside the window returns at once and leaves it open.
    Mac().poke(VESK_PHY_CTRL, VESK_PHY_CTRL_GBE_DISABLE);
    // With port control at zero, the enable bit found at the end of the test can come only from
    // the call that opened the window.
    Phy().poke(769, 17, 0x0000);
    ASSERT_EQ(vesk_enable_phy_wakeup_reg_access_qox(hw(), &saved), VESK_OK);
    (void)Messages();
    // The first command inside an open window is the write of the register address, so this is the
    // one that fails.
    Knobs().mdicErrorNext = 1;
    u16 value = 1;
    EXPECT_EQ(vesk_access_phy_wakeup_reg_qox(hw(), offset, &value, false, true), VESK_E_PHY);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"vesk_access_phy_wakeup_reg_qox: Accessing PHY page 800 reg 0x13f",
                                        "vesk_write_phy_reg_mdic: MDI Error",
                                        "vesk_access_phy_wakeup_reg_qox: Could not write address "
                                        "opcode to page 800"}));
    EXPECT_EQ(Phy().peek(769, 17) & VESK_PHY_PORT_CTRL_WAKEUP_ENABLE, VESK_PHY_PORT_CTRL_WAKEUP_ENABLE);
}

// ---- MMD, Duvlink, QZR, I2C, SFP --------------------------------------------------------------------------

TEST_F(PhyTest, MmdThroughRegisters13And14) {
    StartPhy("phy = \"qmo\"");
    // The MMD routines send their steps through the operation table, so it must point at the QMO
    // accessors. The same route lets the test swap in a failing write later on.
    hw()->phy.ops.read_reg = vesk_read_phy_reg_qmo;
    hw()->phy.ops.write_reg = vesk_write_phy_reg_qmo;
    ASSERT_EQ(vesk_write_phy_reg_qmo(hw(), VESK_QMO_AN_2500_OFFSET, 0x0080), VESK_OK);
    EXPECT_EQ(Phy().mmdRegister(7, 0x20), 0x0080u);
    // Register 13 first names device 7, then register 14 takes the register address 0x20. 0x4007
    // switches register 14 to data for the same device, the value follows, and the last write
    // returns register 13 to 0.
    EXPECT_EQ(Mdio(), (Cmds{W(1, 13, 7), W(1, 14, 0x20), W(1, 13, 0x4007), W(1, 14, 0x0080), W(1, 13, 0)}));
    EXPECT_EQ(acquires, 5) << "each clause-22 step takes ownership itself";
    u16 data = 0;
    // The argument order is register address, then device: 0x20 in device 7.
    ASSERT_EQ(vesk_read_xmdio_reg(hw(), 0x20, 7, &data), VESK_OK);
    EXPECT_EQ(data, 0x0080u);

    // A failed step ends the sequence: register 13 still names the device.
    Knobs().mdicErrorNext = 0;
    (void)Mdio();
    // Fails just the step that switches register 14 from address to data. The lambda captures
    // nothing, so it can be stored as a plain function pointer.
    hw()->phy.ops.write_reg = [](vesk_hw* h, u32 offset, u16 value) -> s32 {
        return offset == VESK_PHY_MMD_CTRL && (value & VESK_PHY_MMD_CTRL_DATA)
                   ? VESK_E_PHY
                   : vesk_write_phy_reg_qmo(h, offset, value);
    };
    EXPECT_EQ(vesk_read_xmdio_reg(hw(), 0x20, 7, &data), VESK_E_PHY);
    // Neither the data read nor the closing write of 0 to register 13 follows the failed step.
    EXPECT_EQ(Mdio(), (Cmds{W(1, 13, 7), W(1, 14, 0x20)}));
}

TEST_F(PhyTest, DuvlinkRegistersAndTheirOffsetRange) {
    StartPhy("");
    ASSERT_EQ(vesk_write_dvlk_reg(hw(), 0x1F, 0xABCD), VESK_OK);
    EXPECT_EQ(Ports().duvlinkRegister(0x1F), 0xABCDu);
    u16 data = 0;
    ASSERT_EQ(vesk_read_dvlk_reg(hw(), 0x1F, &data), VESK_OK);
    EXPECT_EQ(data, 0xABCDu);
    EXPECT_EQ(acquires, 2);
    EXPECT_EQ(releases, 2);
    // The locked variant expects its caller to hold ownership, so the count stays at 2.
    ASSERT_EQ(vesk_read_dvlk_reg_locked(hw(), 0x1F, &data), VESK_OK);
    EXPECT_EQ(acquires, 2);

    // Only five bits of an offset reach the interconnect: 0x22 would read register 2. It is refused.
    Ports().setDuvlinkRegister(2, 0x2222);
    (void)Messages();
    // Emptied here so that the later check covers the refused calls alone.
    vesktest::RegisterWrites().clear();
    data = 0xBEEF;
    EXPECT_EQ(vesk_read_dvlk_reg(hw(), 0x22, &data), VESK_E_PARAM);
    EXPECT_EQ(vesk_write_dvlk_reg(hw(), 0x22, 0x1111), VESK_E_PARAM);
    EXPECT_EQ(data, 0xBEEFu);
    EXPECT_EQ(Ports().duvlinkRegister(2), 0x2222u);
    EXPECT_TRUE(vesktest::RegisterWrites().empty());
    // The range is checked before ownership is asked for, so a refused offset does not touch the
    // counters.
    EXPECT_EQ(acquires, 2);
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "__vesk_read_dvlk_reg: Duvlink register offset 0x22 is out of range",
                              "__vesk_write_dvlk_reg: Duvlink register offset 0x22 is out of range"}));

    hw()->phy.ops.acquire = nullptr;
    // VESK_OK here does not mean that the value was written; the register still reads 0.
    EXPECT_EQ(vesk_write_dvlk_reg(hw(), 1, 0x1111), VESK_OK);
    EXPECT_EQ(Ports().duvlinkRegister(1), 0u) << "no acquire operation: nothing is done";
}

TEST_F(PhyTest, QzrAccessOpensAndEndsClosed) {
    // Whatever state the access path starts in, it must be closed afterwards, even if it was open
    // before.
    for (const char* keys : {"qzr_closed = true", "qzr_closed = false"}) {
        SCOPED_TRACE(keys);
        StartPhy(keys);
        Ports().setQzrRegister(0x0042, 0x11223344);
        u32 data = 0;
        ASSERT_EQ(vesk_read_phy_reg_qzr(hw(), 0x10042, &data), VESK_OK) << "only the low 16 bits name it";
        EXPECT_EQ(data, 0x11223344u);
        ASSERT_EQ(vesk_write_phy_reg_qzr(hw(), 0x0043, 0xCAFEF00D, true), VESK_OK);
        ASSERT_EQ(vesk_write_phy_reg_qzr(hw(), 0x0044, 0x1, false), VESK_OK);
        EXPECT_EQ(Ports().qzrRegister(0x0043), 0xCAFEF00Du);
        // One log entry per access in call order: the read, the write with the line override, the
        // write without it.
        ASSERT_EQ(Ports().qzrLog().size(), 3u);
        EXPECT_TRUE(Ports().qzrLog()[1].lineOverride);
        EXPECT_FALSE(Ports().qzrLog()[2].lineOverride);
        EXPECT_FALSE(Ports().qzrOpen());
        // The closing command has to be the very last register write, after the data of the
        // access.
        EXPECT_EQ(vesktest::RegisterWrites().back(), (std::pair<u32, u32>{VESK_QZR_ADDR_CTRL, 0x80000000u}));
    }
    // A negative busy time keeps the interface from becoming ready, so the access gives up with an
    // error and leaves the data alone.
    StartPhy("qzr_busy_us = -1");
    u32 data = 0x5A5A5A5A;
    EXPECT_EQ(vesk_read_phy_reg_qzr(hw(), 0x42, &data), VESK_E_PHY);
    EXPECT_EQ(data, 0x5A5A5A5Au);
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "vesk_is_qzr_ready: ERROR READING qZR control register, phy is busy."}));
    StartPhy("qzr_busy_us = 10");
    EXPECT_EQ(vesk_write_phy_reg_qzr(hw(), 0x42, 7, false), VESK_OK);
    EXPECT_EQ(vesk_read_phy_reg_qzr(hw(), 0x42, &data), VESK_OK) << "a short busy spell is waited out";
    EXPECT_EQ(data, 7u);
}

TEST_F(PhyTest, I2cPhyRegistersTravelByteSwapped) {
    StartPhy("phy = \"m88\"\ni2c = \"phy\"");
    ASSERT_EQ(vesk_write_phy_reg_i2c(hw(), VESK_PHY_AUTONEG_ADV, 0x1234), VESK_OK);
    EXPECT_EQ(Phy().peek(0, VESK_PHY_AUTONEG_ADV), 0x1234u);
    // The command register holds the bytes swapped, 0x1234 as 0x3412. The read below swaps them
    // back, so callers see the normal order in both directions.
    EXPECT_EQ(Mac().peek(VESK_I2CCMD) & 0xFFFF, 0x3412u) << "high byte first on the wire";
    u16 data = 0;
    ASSERT_EQ(vesk_read_phy_reg_i2c(hw(), VESK_PHY_AUTONEG_ADV, &data), VESK_OK);
    EXPECT_EQ(data, 0x1234u);
    EXPECT_EQ(Mac().peek(VESK_I2CCMD) & 0xFFFF, 0x3412u);

    // Taken after the valid traffic; the refused calls below must leave this count as it is.
    const unsigned before = Ports().i2cCommands();
    for (u32 address : {0u, 8u}) {
        hw()->phy.addr = address;
        EXPECT_EQ(vesk_write_phy_reg_i2c(hw(), 4, 0x0001), VESK_E_CONFIG);
        EXPECT_EQ(Messages(), (std::vector<std::string>{"vesk_write_phy_reg_i2c: PHY I2C Address " +
                                                        std::to_string(address) + " is out of range."}));
    }
    // Register 0x801 would land in the opcode bit: the write would go out as a read of register 1.
    hw()->phy.addr = 1;
    // The PHY address is valid again, so the call gets past the address check, which answers
    // VESK_E_CONFIG, and reaches the register check, which answers VESK_E_PARAM.
    EXPECT_EQ(vesk_write_phy_reg_i2c(hw(), 0x801, 0x0001), VESK_E_PARAM);
    // 0x100 is the first register number that needs more than eight bits.
    EXPECT_EQ(vesk_read_phy_reg_i2c(hw(), 0x100, &data), VESK_E_PARAM);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"vesk_write_phy_reg_i2c: I2C PHY register 0x801 is out of range",
                                                    "vesk_read_phy_reg_i2c: I2C PHY register 0x100 is out of range"}));
    EXPECT_EQ(Ports().i2cCommands(), before) << "refused writes send nothing";
    hw()->phy.addr = 0;
    data = 0xBEEF;
    // The command does go out to address 0, and the failure is found from the error bit of the
    // finished command.
    EXPECT_EQ(vesk_read_phy_reg_i2c(hw(), 4, &data), VESK_E_PHY) << "reads do not check the address";
    EXPECT_EQ(data, 0xBEEFu);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"vesk_read_phy_reg_i2c: I2CCMD Error bit set"}));
}

TEST_F(PhyTest, SfpBytesUpToTheEepromEnd) {
    StartPhy("i2c = \"sfp\"");
    Ports().setSfpByte(0x1FF, 0x5A);
    u8 byte = 0;
    ASSERT_EQ(vesk_read_sfp_data_byte(hw(), 0x1FF, &byte), VESK_OK);
    EXPECT_EQ(byte, 0x5Au);
    const unsigned before = Ports().i2cCommands();
    // An offset past the end gives VESK_E_PHY, the same status as a failed transfer; the message
    // and the unchanged command count tell the two apart.
    EXPECT_EQ(vesk_read_sfp_data_byte(hw(), 0x200, &byte), VESK_E_PHY);
    EXPECT_EQ(vesk_write_sfp_data_byte(hw(), 0x200, 1), VESK_E_PHY);
    EXPECT_EQ(Ports().i2cCommands(), before) << "no command beyond 0x1FF";
    EXPECT_EQ(byte, 0x5Au);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"vesk_read_sfp_data_byte: I2CCMD command address exceeds upper limit",
                                        "vesk_write_sfp_data_byte: I2CCMD command address exceeds upper "
                                        "limit"}));

    // A byte write keeps the other byte of its word.
    Ports().setSfpByte(0x10, 0x11);
    // The two bytes get different values so that a swapped or lost neighbour shows up in the word
    // checked below.
    Ports().setSfpByte(0x11, 0x22);
    ASSERT_EQ(vesk_write_sfp_data_byte(hw(), 0x10, 0x99), VESK_OK);
    EXPECT_EQ(Ports().sfpByte(0x10), 0x99u);
    EXPECT_EQ(Ports().sfpByte(0x11), 0x22u);
    // The command carries a whole word: 0x22, read back from offset 0x11, in the high byte and the
    // new 0x99 in the low byte.
    EXPECT_EQ(Mac().peek(VESK_I2CCMD) & 0xFFFF, 0x2299u);
    // The last valid offset. The word that starts here reaches past the end, yet the byte write
    // must still succeed.
    ASSERT_EQ(vesk_write_sfp_data_byte(hw(), 0x1FF, 0x77), VESK_OK);
    EXPECT_EQ(Ports().sfpByte(0x1FF), 0x77u);

    // A read of the word that ends with the error bit stops the write: its data is not the other byte.
    const unsigned sent = Ports().i2cCommands();
    // Hits the read that fetches the neighbouring byte, the first of the two commands of a byte
    // write.
    Knobs().i2cErrorNext = 1;
    EXPECT_EQ(vesk_write_sfp_data_byte(hw(), 0x10, 0x44), VESK_E_PHY);
    EXPECT_EQ(Ports().i2cCommands(), sent + 1) << "the read only";
    EXPECT_EQ(Ports().sfpByte(0x10), 0x99u);
    EXPECT_EQ(Ports().sfpByte(0x11), 0x22u);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"vesk_write_sfp_data_byte: I2CCMD Error bit set"}));

    // A command slower than the 200 polls does not complete in time.
    StartPhy("i2c = \"sfp\"\ni2c_us = 20000");
    // The 20000 microseconds per command outlast the polling, so the call ends with the timeout
    // message rather than the error bit message.
    EXPECT_EQ(vesk_read_sfp_data_byte(hw(), 0, &byte), VESK_E_PHY);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"vesk_read_sfp_data_byte: I2CCMD Read did not complete"}));
}

} // namespace
