// PHY identification and the generic PHY operations on the xgbe model's MDIO master and PHY: the id
// table, the address scan, resets and their refusals, copper advertisement and speeds, the MDI timeout,
// the `nl` PHY's init script and the module init-sequence lookup.
#include <map>

#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_common.h"
#include "module3/shared/tundro_phy.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_sfp.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

// Base for the tests that need a booted adapter. Tests drive the driver through Hw() and set up or
// inspect the other end through Model(), so what a driver call returns is checked separately from
// what reached the PHY.
class TundroPhy : public TundroTest {
  protected:
    // Boots and opens an adapter, then swaps in the generic PHY operations, so tests call those
    // whatever operations the chip's own init had chosen. The order matters: opening runs the PHY
    // init, which would overwrite operations installed before it. An ASSERT that fails in here
    // leaves only this helper, not the calling test.
    void BootPhy(const std::string& chip, const std::string& keys,
                 std::optional<u16> deviceId = std::nullopt) {
        Boot(chip, keys, 0, deviceId);
        ASSERT_EQ(Open(), 0u);
        // Turned on after opening, with the pending messages dropped, so a test's message checks
        // concern its own calls and not the boot.
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
        (void)Messages();
        tundro_init_phy_ops_generic(Hw());
        // A nonzero type counts as already identified and suppresses the scan, so type and id are
        // cleared to make the next tundro_identify_phy_generic start from nothing.
        Hw()->phy.type = 0;
        Hw()->phy.id = 0;
    }
    // A PHY register as the model's PHY holds it.
    u16 PhyReg(u32 mmd, u16 reg) { return Model().phy().read(mmd, reg); }
};

// The t104's PHY init runs at opening and again whenever the PHY is identified: it keeps the chip's own
// choices (no PHY reset, the copper PHY's power switch, the init itself).
TEST_F(TundroPhy, TheT104PhyInitKeepsTheChipsChoices) {
    for (const char* chip : {"t104", "t105"}) {
        SCOPED_TRACE(chip);
        Boot(chip);
        ASSERT_EQ(Open(), 0u);
        // The first pass checks what opening left behind and then calls init again; the second
        // pass checks that this repeated init changed none of the choices.
        for (int run = 0; run < 2; run++) {
            const tundro_phy_ops& ops = Hw()->phy.ops;
            ASSERT_NE(ops.init, nullptr) << run;
            EXPECT_EQ(ops.reset, nullptr) << run;
            EXPECT_EQ(ops.set_phy_power, tundro_set_copper_phy_power) << run;
            EXPECT_EQ(ops.read_reg, tundro_read_phy_reg_generic) << run;
            EXPECT_EQ(ops.init(Hw()), TUNDRO_SUCCESS);
        }
    }
}

// A plain TEST, since the lookup is a pure function of the id and needs no adapter.
TEST(TundroPhyIds, TypeTable) {
    // The last hex digit matters for some ids: 0x01540223 is copper_int while 0x01540222 is
    // unknown, so the lookup cannot simply mask that digit off. The ranges next to accepted ids
    // are listed as unknown to pin down their edges.
    const std::map<u32, u32> cases = {
        {0x00A19410, tundro_phy_tn},         {0x01540200, tundro_phy_copper_int},
        {0x01540223, tundro_phy_copper_int}, {0x03A1B420, tundro_phy_copper_int},
        {0x01540222, tundro_phy_unknown},    {0x0154023F, tundro_phy_unknown},
        {0x01540240, tundro_phy_t110},       {0x01540242, tundro_phy_t110},
        {0x01540243, tundro_phy_unknown},    {0x01540250, tundro_phy_t110},
        {0x01540252, tundro_phy_t110},       {0x01540253, tundro_phy_unknown},
        {0x01410DD0, tundro_phy_m88},        {0x01410EA0, tundro_phy_m88},
        {0x0043A400, tundro_phy_0043a400},   {0x03429050, tundro_phy_nl},
        {0x12345670, tundro_phy_unknown},
    };
    for (const auto& [id, type] : cases)
        EXPECT_EQ(tundro_get_phy_type_from_id(id), type) << std::hex << id;
}

// The id the PHY reports is split in two: the low four bits become the revision and the rest the
// id, so 0x00A1941C gives 0x00A19410 and 0xC. The type is then looked up from the id without the
// revision.
TEST_F(TundroPhy, ScanFindsThePhyAndSecondIdentificationChangesNothing) {
    BootPhy("t102", "phy_id = 0x00A1941C\nphy_address = 7\n");
    ASSERT_EQ(tundro_identify_phy_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->phy.addr, 7u);
    EXPECT_EQ(Hw()->phy.id, 0x00A19410u);
    EXPECT_EQ(Hw()->phy.revision, 0xCu);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_tn));
    EXPECT_EQ(Hw()->phy.phy_semaphore_mask, TUNDRO_SWFW_PHY0);
    EXPECT_EQ(Hw()->phy.sfp_type, TUNDRO_SFP_TYPE_UNKNOWN);

    // Each MDIO command goes through a write to TUNDRO_MSCA, so an unchanged count of those writes
    // proves that the second call used the stored result.
    const std::size_t before = kestrup_test::RegisterWritesTo(TUNDRO_MSCA).size();
    ASSERT_EQ(tundro_identify_phy_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_MSCA).size(), before) << "no MDIO traffic once known";
    EXPECT_EQ(Hw()->phy.addr, 7u);
}

TEST_F(TundroPhy, FixedAddressProbesOnlyThatAddress) {
    BootPhy("t102", "phy_id = 0x01540200\nphy_address = 3\n");
    // The fixed address sits in this word from bit 3 upwards. A nonzero field replaces the scan,
    // so the PHY at address 3 is not found while the field says 4.
    Hw()->phy.nw_mng_if_sel = 4u << 3;
    EXPECT_EQ(tundro_identify_phy_generic(Hw()), TUNDRO_ERR_PHY_ADDR_INVALID) << "address 4 does not answer";
    EXPECT_EQ(Hw()->phy.addr, 0u);
    // The value is 0x1F: address 3 with the three bits below the field set, which must not disturb
    // the address. The failed attempt left the type at 0, so this call probes again.
    Hw()->phy.nw_mng_if_sel = 3u << 3 | 0x7;
    EXPECT_EQ(tundro_identify_phy_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_copper_int));
}

TEST_F(TundroPhy, NoPhyAnswers) {
    BootPhy("t102", "");
    EXPECT_EQ(tundro_identify_phy_generic(Hw()), TUNDRO_ERR_PHY_ADDR_INVALID);
    EXPECT_EQ(Hw()->phy.addr, 0u);
    EXPECT_EQ(Hw()->phy.type, 0u);

    // The t105 assumes its usual PHY at address 0.
    BootPhy("t105", "");
    // Unlike the t102, a failed scan is no error here: the default id is filled in and then typed
    // like one that was read, which gives copper_int.
    EXPECT_EQ(tundro_identify_phy_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->phy.id, TUNDRO_PHY_ID_T105_DEFAULT);
    EXPECT_EQ(Hw()->phy.addr, 0u);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_copper_int));
    EXPECT_TRUE(Contains(Messages(), "Unable to read PHY dev ID from HW, assuming default."));
}

// The id 0x12345670 has no entry in the type table, so identification falls back on the ability
// register: either 0x0004 or 0x0020 is enough for generic copper, and neither gives plain generic.
TEST_F(TundroPhy, UnknownIdIsTypedByItsExtendedAbility) {
    for (const auto& [ability, type] :
         {std::pair{0x0004u, u32(tundro_phy_generic_copper)},
          std::pair{0x0020u, u32(tundro_phy_generic_copper)}, std::pair{0x0000u, u32(tundro_phy_generic)}}) {
        // The ability goes into the key in decimal, so 0x0020 is written as 32.
        BootPhy("t102", "phy_id = 0x12345670\nphy_ext_ability = " + std::to_string(ability) + "\n");
        ASSERT_EQ(tundro_identify_phy_generic(Hw()), TUNDRO_SUCCESS);
        EXPECT_EQ(Hw()->phy.type, type) << ability;
    }
}

TEST_F(TundroPhy, SemaphoreBitFollowsThePortAndIsRequired) {
    // Booted directly because BootPhy always uses port 0. Identification derives the semaphore
    // mask from the port, so port 1 must get TUNDRO_SWFW_PHY1.
    Boot("t102", "phy_id = 0x00A19410\n", 1);
    ASSERT_EQ(Open(), 0u);
    tundro_init_phy_ops_generic(Hw());
    Hw()->phy.type = 0;
    ASSERT_EQ(tundro_identify_phy_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->phy.phy_semaphore_mask, TUNDRO_SWFW_PHY1);

    BootPhy("t102", "phy_id = 0x00A19410\nswfw_firmware = 0x40\n"); // the firmware holds port 0's PHY
    u16 value = 0;
    // Set by hand because identification, which normally fills the mask in, has not run since this
    // boot; the generic reads and writes below take the semaphore this mask names.
    Hw()->phy.phy_semaphore_mask = TUNDRO_SWFW_PHY0;
    EXPECT_EQ(tundro_read_phy_reg_generic(Hw(), 2, 1, &value), TUNDRO_ERR_SWFW_SYNC);
    EXPECT_EQ(tundro_write_phy_reg_generic(Hw(), 0x20, 7, 1), TUNDRO_ERR_SWFW_SYNC);
    // PhyReg takes the device first, while the driver's calls take the register first: this is the
    // register 0x20 of device 7 just aimed at. It still reads 0, so the refused write never
    // reached the PHY.
    EXPECT_EQ(PhyReg(7, 0x20), 0u);
}

// A register, device or PHY address wider than its field of the MDI command is refused before the
// master is touched: it would spill into the next field or the operation bits.
TEST_F(TundroPhy, MdiFieldsThatDoNotFitAreRefused) {
    BootPhy("t102", "phy_id = 0x00A19410\n");
    // This register is where the oversized values below would land if they were merely cut to
    // their field width: 0x10020 becomes 0x20, device 0x21 becomes 1 and address 32 becomes 0. A
    // write that slipped through would replace 0x1234 with 0.
    Model().phy().write(1, 0x20, 0x1234);
    const std::size_t before = kestrup_test::RegisterWritesTo(TUNDRO_MSCA).size();
    struct Case {
        u32 reg, device, addr;
    };
    for (const Case& c :
         {Case{0x04000020u, 1, 0}, Case{0x10020u, 1, 0}, Case{0x20, 0x21, 0}, Case{0x20, 1, 32}}) {
        Hw()->phy.addr = c.addr;
        // A marker value: a refused read must leave the caller's variable as it was.
        u16 value = 0x5555;
        EXPECT_EQ(tundro_read_phy_reg_mdi(Hw(), c.reg, c.device, &value), TUNDRO_ERR_INVALID_ARGUMENT)
            << c.reg;
        EXPECT_EQ(value, 0x5555u);
        EXPECT_EQ(tundro_write_phy_reg_mdi(Hw(), c.reg, c.device, 0), TUNDRO_ERR_INVALID_ARGUMENT) << c.reg;
    }
    EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_MSCA).size(), before);
    EXPECT_EQ(PhyReg(1, 0x20), 0x1234u);
    // The last case left address 32 behind, which would make the next read fail for the wrong
    // reason.
    Hw()->phy.addr = 0;
    u16 value = 0;
    EXPECT_EQ(tundro_read_phy_reg_mdi(Hw(), 0xFFFF, 31, &value), TUNDRO_SUCCESS)
        << "the widest fitting fields";
}

// Both directions give up with TUNDRO_ERR_PHY, and a read that gives up leaves its output alone.
TEST_F(TundroPhy, MdiCommandThatNeverCompletes) {
    BootPhy("t102", "phy_id = 0x00A19410\nmdio_never_completes = true\n");
    u16 value = 0x5555;
    EXPECT_EQ(tundro_read_phy_reg_mdi(Hw(), 2, 1, &value), TUNDRO_ERR_PHY);
    EXPECT_EQ(value, 0x5555u);
    EXPECT_EQ(tundro_write_phy_reg_mdi(Hw(), 2, 1, 0), TUNDRO_ERR_PHY);
    // Fetched once and kept, because both messages are looked for in the same batch.
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "PHY address command did not complete, returning TUNDRO_ERR_PHY"));
    EXPECT_TRUE(Contains(lines, "PHY address cmd didn't complete"));
    // The scan takes a failed read as an address that does not answer, so a dead MDIO master shows
    // up as no PHY found rather than as TUNDRO_ERR_PHY.
    EXPECT_EQ(tundro_identify_phy_generic(Hw()), TUNDRO_ERR_PHY_ADDR_INVALID);
}

TEST_F(TundroPhy, ResetCompletesOrFails) {
    BootPhy("t102", "phy_id = 0x00A19410\n");
    // BootPhy left the type at 0, so the reset has to identify the PHY before it can act on it.
    EXPECT_EQ(tundro_reset_phy_generic(Hw()), TUNDRO_SUCCESS) << "identifies on the way";
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_tn));
    EXPECT_EQ(Model().phy().resets(), 1u);

    BootPhy("t102", "phy_id = 0x00A19410\nphy_reset_stuck = true\n");
    // Time is taken from the model's clock: 30 polls of 100 ms make 3,000,000,000 ns, the least
    // that must pass before the reset is given up.
    const u64 start = Machine().clock().nowNs();
    EXPECT_EQ(tundro_reset_phy_generic(Hw()), TUNDRO_ERR_RESET_FAILED);
    EXPECT_GE(Machine().clock().nowNs() - start, 3000000000ull) << "30 passes of 100 ms";
    EXPECT_TRUE(Contains(Messages(), "PHY reset polling failed to complete."));

    // A t110 that never reports the reset done has not finished it, even though its status word's
    // bit 15 reads clear.
    BootPhy("t102", "phy_id = 0x01540240\nphy_reset_stuck = true\n");
    EXPECT_EQ(tundro_reset_phy_generic(Hw()), TUNDRO_ERR_RESET_FAILED);
    BootPhy("t102", "phy_id = 0x01540240\n");
    EXPECT_EQ(tundro_reset_phy_generic(Hw()), TUNDRO_SUCCESS);
}

// A refused reset still returns TUNDRO_SUCCESS, so the status alone cannot tell it from a
// completed one. The model's reset count and the message do.
TEST_F(TundroPhy, ResetRefusals) {
    // The firmware's veto.
    BootPhy("t102", "phy_id = 0x00A19410\n");
    Model().registers().poke(TUNDRO_MMNGC, TUNDRO_MMNGC_MNG_VETO);
    EXPECT_EQ(tundro_reset_phy_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Model().phy().resets(), 0u);
    EXPECT_TRUE(Contains(Messages(), "MNG_VETO bit detected."));
    // The veto bit is still set in the register; only the MAC type changes, which shows that the
    // check looks at the type as well.
    Hw()->mac.type = tundro_mac_t101;
    EXPECT_FALSE(tundro_check_reset_blocked(Hw())) << "the t101 has no veto";

    // A hot PHY on the device that reports it.
    BootPhy("t102", "phy_id = 0x00A19410\n", TUNDRO_DEV_ID_T102_11);
    // Makes the PHY report over-temperature. The check applies to this device id, which is why it
    // is passed to BootPhy.
    Model().phy().write(1, 0x9005, 0x0008);
    EXPECT_EQ(tundro_reset_phy_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Model().phy().resets(), 0u);
    EXPECT_TRUE(Contains(Messages(), "Device over temperature"));
    // The flag overrides the temperature refusal while the PHY still reports hot, so the count
    // moves from 0 to 1.
    Hw()->phy.reset_if_overtemp = true;
    EXPECT_EQ(tundro_reset_phy_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Model().phy().resets(), 1u);
}

TEST_F(TundroPhy, CopperAdvertisementAndSpeeds) {
    // One request and its outcome: the speeds asked for, the expected values of registers 0x20
    // (10G), 0xC400 (1G, 5G and 2.5G) and 0x10 (100M) of device 7, and the speeds the chip is said
    // to support.
    struct Case {
        const char* chip;
        u32 advertise;
        u16 reg20, regC400, reg10;
        u32 supported;
    };
    // Only the t105 owns the 5G and 2.5G bits of the provisioning register; the others leave them.
    constexpr u32 k10G = TUNDRO_LINK_SPEED_10GB_FULL, k1G = TUNDRO_LINK_SPEED_1GB_FULL,
                  k100 = TUNDRO_LINK_SPEED_100_FULL, k5G = TUNDRO_LINK_SPEED_5GB_FULL,
                  k2G5 = TUNDRO_LINK_SPEED_2_5GB_FULL;
    for (const Case& c :
         {Case{"t102", k10G | k1G | k100 | k5G, 0x1000, 0x8C00, 0x0100, k10G | k1G | k100},
          Case{"t102", k100, 0x0000, 0x0C00, 0x0100, k10G | k1G | k100},
          Case{"t105", k10G | k5G | k2G5, 0x1000, 0x0C00, 0x0000, k10G | k1G | k100 | k5G | k2G5},
          Case{"t106_x", k100 | k1G, 0x0000, 0x8C00, 0x0000, k10G | k1G}}) {
        BootPhy(c.chip, "phy_id = 0x01540200\n");
        // The speed bits start out set, so a speed that is not requested has to be cleared
        // visibly. In register 0x10 both 0x0080 and 0x0100 are cleared and only 0x0100 comes back
        // for 100M: 0x0180 becomes 0x0100, or 0 without it.
        Model().phy().write(7, 0x10, 0x0180);
        Model().phy().write(7, 0x20, 0x1000);
        Model().phy().write(7, 0xC400, 0x8C00);
        ASSERT_EQ(tundro_identify_phy_generic(Hw()), TUNDRO_SUCCESS);
        // The extra bit 0 is not one of the speeds and must be filtered out, as the next check
        // shows.
        ASSERT_EQ(tundro_setup_phy_link_speed_generic(Hw(), c.advertise | 0x1, false), TUNDRO_SUCCESS);
        // The stored request is not cut down to what the chip supports: the first case keeps 5G on
        // a t102, and the t106_x keeps 100M although register 0x10 ends up 0.
        EXPECT_EQ(Hw()->phy.autoneg_advertised, c.advertise) << c.chip;
        EXPECT_EQ(Hw()->phy.speeds_supported, c.supported) << c.chip;
        EXPECT_EQ(PhyReg(7, 0x20), c.reg20) << c.chip;
        // The mask limits the comparison to the three speed bits. On the t102, asking for 100M
        // alone turns 0x8C00 into 0x0C00: the 1G bit goes and the two bits it does not own stay.
        EXPECT_EQ(PhyReg(7, 0xC400) & 0x8C00, c.regC400) << c.chip;
        EXPECT_EQ(PhyReg(7, 0x10), c.reg10) << c.chip;
        EXPECT_EQ(PhyReg(7, 0), 0x0200u) << "auto-negotiation restarted";
    }
}

TEST_F(TundroPhy, CapabilitiesReportAutonegWhenTheReadFails) {
    BootPhy("t102", "phy_id = 0x01540200\nmdio_never_completes = true\n");
    // Both outputs start at the opposite of what is expected, so the checks prove that the failing
    // call wrote them.
    u32 speeds = 0xFF;
    bool autoneg = false;
    EXPECT_EQ(tundro_get_copper_link_capabilities_generic(Hw(), &speeds, &autoneg), TUNDRO_ERR_PHY);
    EXPECT_TRUE(autoneg);
    EXPECT_EQ(speeds, 0u);
}

TEST_F(TundroPhy, TnLinkVersionsAndPower) {
    BootPhy("t102", "phy_id = 0x00A19410\n");
    ASSERT_EQ(tundro_identify_phy_generic(Hw()), TUNDRO_SUCCESS);
    u32 speed = 0;
    bool up = true;
    // The speed is filled in even without a link, as 10G; up starts as true to show that it is
    // overwritten.
    EXPECT_EQ(tundro_check_phy_link_tnx(Hw(), &speed, &up), TUNDRO_SUCCESS);
    EXPECT_FALSE(up);
    EXPECT_EQ(speed, TUNDRO_LINK_SPEED_10GB_FULL);
    // This status value both raises the link and selects 1G.
    Model().phy().write(30, 1, 0x0018);
    EXPECT_EQ(tundro_check_phy_link_tnx(Hw(), &speed, &up), TUNDRO_SUCCESS);
    EXPECT_TRUE(up);
    EXPECT_EQ(speed, TUNDRO_LINK_SPEED_1GB_FULL);

    // The two version readers use different registers of device 30: the tnx one reads 0x0B and the
    // generic one 0x20. Distinct values show which was read.
    Model().phy().write(30, 0x0B, 0x0102);
    Model().phy().write(30, 0x20, 0x0304);
    u16 version = 0;
    EXPECT_EQ(tundro_get_phy_firmware_version_tnx(Hw(), &version), TUNDRO_SUCCESS);
    EXPECT_EQ(version, 0x0102u);
    EXPECT_EQ(tundro_get_phy_firmware_version_generic(Hw(), &version), TUNDRO_SUCCESS);
    EXPECT_EQ(version, 0x0304u);

    // The tn advertisement touches only bit 8 of the 100M register.
    Model().phy().write(7, 0x10, 0x0080);
    // With 1G alone, 0x17 gains 0x4000 and 0x20 stays 0. The 0x0080 in 0x10 survives here, whereas
    // the generic setup clears it.
    Hw()->phy.autoneg_advertised = TUNDRO_LINK_SPEED_1GB_FULL;
    EXPECT_EQ(tundro_setup_phy_link_tnx(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(PhyReg(7, 0x10), 0x0080u);
    EXPECT_EQ(PhyReg(7, 0x17), 0x4000u);
    EXPECT_EQ(PhyReg(7, 0x20), 0x0000u);

    // Powering down sets 0x0800 in register 0 of device 30 and powering up clears it.
    EXPECT_EQ(tundro_set_copper_phy_power(Hw(), false), TUNDRO_SUCCESS);
    EXPECT_EQ(PhyReg(30, 0), 0x0800u);
    EXPECT_EQ(tundro_set_copper_phy_power(Hw(), true), TUNDRO_SUCCESS);
    EXPECT_EQ(PhyReg(30, 0), 0x0000u);
    // With management firmware present, a power-down request still returns success but leaves the
    // register unchanged.
    Model().registers().poke(TUNDRO_FWSM, TUNDRO_FWSM_MNG_PRESENT);
    EXPECT_EQ(tundro_set_copper_phy_power(Hw(), false), TUNDRO_SUCCESS);
    EXPECT_EQ(PhyReg(30, 0), 0x0000u) << "the management firmware keeps the PHY powered";
}

// ---- the nl PHY's script and the init-sequence list ------------------------------------------------------

std::map<u16, u16> g_nvm;
// Stands in for the EEPROM read operation and serves words from g_nvm. An offset without an entry
// fails and leaves the output alone, so a test can break a read by leaving a word out. The map
// outlives a test, so each user assigns it afresh.
s32 ReadNvm(tundro_hw*, u16 offset, u16* data) {
    const auto it = g_nvm.find(offset);
    if (it == g_nvm.end())
        return TUNDRO_ERR_EEPROM;
    *data = it->second;
    return TUNDRO_SUCCESS;
}

// Covers the whole path: word 0x2B leads to the module list, the list to the script, and the reset
// runs that script into the PHY.
TEST_F(TundroPhy, NlResetRunsTheScriptOfTheModule) {
    BootPhy("t102", "phy_id = 0x03429050\n");
    ASSERT_EQ(tundro_identify_phy_generic(Hw()), TUNDRO_SUCCESS);
    Hw()->eeprom.ops.read = ReadNvm;
    // The list at 0x100: kinds 6 and 5 with their blocks; kind 13 folds onto 5.
    g_nvm = {{0x2B, 0x100},
             {0x101, 6},
             {0x102, 0x300},
             {0x103, 5},
             {0x104, 0x200},
             {0x105, 0xFFFF},
             // header, SOL, delay 0, data count 0 at 0xC000, delay 2, data 2 words at 0xC010, EOL
             {0x200, 0xABCD},
             {0x201, 0xF000},
             {0x202, 0x0000},
             {0x203, 0x1000},
             {0x204, 0xC000},
             {0x205, 0x0002},
             {0x206, 0x1002},
             {0x207, 0xC010},
             {0x208, 0x1111},
             {0x209, 0x2222},
             {0x20A, 0xFFFF}};
    // The lookup follows 0x2B to 0x100 and starts at the word after it. The pair at 0x101 is kind
    // 6, no match; the pair at 0x103 is kind 5, which 13 folds onto. The results are the offset of
    // the word holding the block address, 0x104, and the block itself, 0x200.
    Hw()->phy.sfp_type = 13;
    u16 list = 0, data = 0;
    ASSERT_EQ(tundro_get_sfp_init_sequence_offsets(Hw(), &list, &data), TUNDRO_SUCCESS);
    EXPECT_EQ(list, 0x104u);
    EXPECT_EQ(data, 0x200u);

    // In a script word the top four bits give the type and the low twelve the value: 0x1002 is a
    // data entry of two words, followed by its address 0xC010 and the values for 0xC010 and
    // 0xC011. The count of 0 at 0x203 still has an address word, which must be skipped.
    EXPECT_EQ(tundro_reset_phy_nl(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Model().phy().resets(), 1u);
    EXPECT_EQ(PhyReg(1, 0xC010), 0x1111u);
    EXPECT_EQ(PhyReg(1, 0xC011), 0x2222u);
    const std::vector<std::string> script = Messages();
    EXPECT_TRUE(Contains(script, "Wrote 2222 to c011"));
    EXPECT_TRUE(Contains(script, "DELAY: 2 MS"));
    EXPECT_TRUE(Contains(script, "EOL"));

    for (const auto& [word, message] :
         {std::pair{u16(0xF001), "Bad control value"}, std::pair{u16(0x2000), "Bad control type"}}) {
        // Replaces the first data entry. 0xF001 is a control word that is neither start 0xF000 nor
        // end 0xFFFF, and 0x2000 has a type the script does not know; each ends the script with
        // its own message.
        g_nvm[0x203] = word;
        EXPECT_EQ(tundro_reset_phy_nl(Hw()), TUNDRO_ERR_PHY) << std::hex << word;
        EXPECT_TRUE(Contains(Messages(), message)) << message;
    }
    // Without this word the read itself fails. The message gives the offset in decimal: 0x203 is
    // 515.
    g_nvm.erase(0x203);
    EXPECT_EQ(tundro_reset_phy_nl(Hw()), TUNDRO_ERR_PHY) << "a script cut short";
    EXPECT_TRUE(Contains(Messages(), "eeprom read at offset 515 failed"));
}

// A script's delays are board data: the waits they add up to are bounded, and a script that asks for
// more fails at the delay that would pass the bound, without waiting it.
TEST_F(TundroPhy, NlScriptDelaysAreBounded) {
    BootPhy("t102", "phy_id = 0x03429050\n");
    Hw()->eeprom.ops.read = ReadNvm;
    struct Case {
        std::vector<u16> delays; // ms, each a delay word of the script
        s32 status;
        u64 waitedMs;
    };
    // Exactly 1000 ms is allowed, and one more millisecond is not. A single 0xFFF, 4095 ms, fails
    // before any waiting. Of forty delays of 100 ms, ten are waited and the eleventh is refused.
    for (const Case& c :
         {Case{{500, 500}, TUNDRO_SUCCESS, 1000}, Case{{500, 500, 1}, TUNDRO_ERR_PHY, 1000},
          Case{{0xFFF}, TUNDRO_ERR_PHY, 0}, Case{std::vector<u16>(40, 100), TUNDRO_ERR_PHY, 1000}}) {
        g_nvm = {{0x300, 0xABCD}, {0x301, 0xF000}};
        // The delays follow the header word and the start marker. They are all below 0x1000, so
        // their type bits are 0 without any further encoding.
        u16 at = 0x302;
        for (u16 ms : c.delays)
            g_nvm[at++] = ms; // type 0: delay
        g_nvm[at] = 0xFFFF;
        const u64 start = Machine().clock().nowNs();
        EXPECT_EQ(tundro_run_nl_init_script(Hw(), 0x300), c.status) << c.delays.size() << " delays";
        const u64 waitedMs = (Machine().clock().nowNs() - start) / 1000000;
        // The lower bound shows that the accepted delays were really waited; the upper one leaves
        // a few milliseconds for the other work of the run.
        EXPECT_GE(waitedMs, c.waitedMs);
        EXPECT_LT(waitedMs, c.waitedMs + 5) << "waited past the bound";
        if (c.status != TUNDRO_SUCCESS) {
            EXPECT_TRUE(Contains(Messages(), "Script delays exceed 1000 MS"));
        }
    }
}

TEST_F(TundroPhy, InitSequenceLookupRefusals) {
    BootPhy("t102", "");
    Hw()->eeprom.ops.read = ReadNvm;
    g_nvm = {{0x2B, 0x100}, {0x101, 6}, {0x102, 0}, {0x103, 0xFFFF}};
    struct Case {
        u32 kind;
        s32 status;
    };
    // Messages are fetched after every case, so they are gathered here and checked together after
    // the loop.
    std::vector<std::string> lines;
    for (const Case& c : {Case{TUNDRO_SFP_TYPE_UNKNOWN, TUNDRO_ERR_SFP_NOT_SUPPORTED},
                          Case{TUNDRO_SFP_TYPE_NOT_PRESENT, TUNDRO_ERR_SFP_NOT_PRESENT},
                          Case{14, TUNDRO_ERR_SFP_NOT_SUPPORTED},   // folds onto 6, whose block is 0
                          Case{5, TUNDRO_ERR_SFP_NOT_SUPPORTED}}) { // not in the list
        Hw()->phy.sfp_type = c.kind;
        u16 list = 0, data = 0;
        EXPECT_EQ(tundro_get_sfp_init_sequence_offsets(Hw(), &list, &data), c.status) << c.kind;
        for (const std::string& line : Messages())
            lines.push_back(line);
    }
    EXPECT_TRUE(Contains(lines, "SFP+ module not supported"));
    EXPECT_TRUE(Contains(lines, "No matching SFP+ module found"));
    // A list pointer of 0xFFFF means there is no list at all, which has its own error, distinct
    // from a module missing from the list.
    g_nvm[0x2B] = 0xFFFF;
    u16 list = 0, data = 0;
    EXPECT_EQ(tundro_get_sfp_init_sequence_offsets(Hw(), &list, &data), TUNDRO_ERR_SFP_NO_INIT_SEQ_PRESENT);
}

// A list without its end marker in a word space that answers everywhere: the walk stops at the top of
// the word space instead of wrapping round and walking again.
std::vector<u16> g_list_reads;
// Records every offset read, so the test can examine the path of the walk. The pointer at 0x2B
// sends it to a list at 0x8000.
s32 ReadEndlessList(tundro_hw*, u16 offset, u16* data) {
    if (g_list_reads.size() > 0x10000)
        return TUNDRO_ERR_EEPROM; // keeps a walk that never ends finite
    g_list_reads.push_back(offset);
    *data = offset == 0x2B ? 0x8000 : 1; // every id is 1, which no kind folds onto
    return TUNDRO_SUCCESS;
}

// The same recording for scripts: each word is a valid control word that does not end the script,
// so only the top of the word space can stop it.
s32 ReadEndlessScript(tundro_hw*, u16 offset, u16* data) {
    if (g_list_reads.size() > 0x10000)
        return TUNDRO_ERR_EEPROM; // keeps a walk that never ends finite
    g_list_reads.push_back(offset);
    *data = 0xF000; // start of list, over and over
    return TUNDRO_SUCCESS;
}

TEST_F(TundroPhy, NlScriptWithoutItsEnd) {
    BootPhy("t102", "phy_id = 0x03429050\n");
    Hw()->eeprom.ops.read = ReadEndlessScript;
    // The record is shared between the tests and also feeds the readers' cut-off, so it must start
    // empty.
    g_list_reads.clear();
    // From 0xFF00 to 0xFFFF there are 0x100 words, each read once. The next offset, 65536, does
    // not fit in 16 bits and must fail before the read operation is called; otherwise it would
    // wrap to 0.
    EXPECT_EQ(tundro_run_nl_init_script(Hw(), 0xFF00), TUNDRO_ERR_PHY);
    EXPECT_TRUE(Contains(Messages(), "eeprom read at offset 65536 failed"));
    ASSERT_FALSE(g_list_reads.empty());
    EXPECT_EQ(g_list_reads.back(), 0xFFFFu);
    EXPECT_EQ(g_list_reads.size(), 0x100u) << "the script went round";
}

TEST_F(TundroPhy, InitSequenceListWithoutItsEnd) {
    BootPhy("t102", "");
    Hw()->eeprom.ops.read = ReadEndlessList;
    Hw()->phy.sfp_type = tundro_sfp_optical_port0;
    g_list_reads.clear();
    u16 list = 0, data = 0;
    // Identifiers sit at every second word from 0x8001, so the last one read is at 0xFFFF and the
    // next would be at 0x10001, the 65537 in the message.
    EXPECT_EQ(tundro_get_sfp_init_sequence_offsets(Hw(), &list, &data), TUNDRO_ERR_PHY);
    EXPECT_TRUE(Contains(Messages(), "eeprom read at offset 65537 failed"));
    ASSERT_GE(g_list_reads.size(), 2u);
    EXPECT_EQ(g_list_reads.back(), 0xFFFFu);
    // Entry 0 is the read of the pointer at 0x2B, so the comparison starts with the first two list
    // identifiers. Offsets that keep rising prove the walk never wrapped.
    for (std::size_t i = 2; i < g_list_reads.size(); i++)
        ASSERT_GT(g_list_reads[i], g_list_reads[i - 1]) << "the walk went round at read " << i;
}

} // namespace
