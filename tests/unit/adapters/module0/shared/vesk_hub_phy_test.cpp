// The hub parts' PHY access and reset against the hub model: the software flag, the PHY bring-up with
// and without the LANPHYPC power cycle, the global reset with and without a PHY reset, the LCD
// configuration from the NVM, the OEM bits and SMBus address, configuration done and PHY-reset blocking.
#include <gtest/gtest.h>

#include <regex>

#include <string>
#include <tuple>
#include <vector>

#include "hub_fixture.h"
#include "module0/shared/vesk_hub.h"
#include "module0/shared/vesk_phy.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"

namespace {

using hubtest::BankState;
using hubtest::HubImageSpec;

class HubPhyTest : public hubtest::HubTest {
  protected:
    // Boots the hub and runs the PHY parameter set-up as the module does with the transmit/receive flag.
    s32 BootWithPhy(const HubImageSpec& spec = {}, const std::string& keys = "",
                    vesk_mac_type type = vesk_g123) {
        Boot(spec, keys, type);
        const s32 status = vesk_init_phy_params(hw());
        vesktest::RegisterWrites().clear();
        (void)Messages();
        return status;
    }

    static hwasim::gbe::GbePhy& Phy() { return Hub().phy(); }

    // The platform-hub PHY operations the bring-up uses, without running the PHY set-up itself.
    void InstallHubPhyOps() {
        vesk_phy_ops& ops = hw()->phy.ops;
        ops.acquire = vesk_acquire_swflag_g116;
        ops.release = vesk_release_swflag_g116;
        ops.check_reset_block = vesk_check_reset_block_g116;
        ops.get_cfg_done = vesk_get_cfg_done_g116;
        ops.read_reg = vesk_read_phy_reg_qrd;
        ops.write_reg = vesk_write_phy_reg_qrd;
        ops.read_reg_locked = vesk_read_phy_reg_qrd_locked;
        ops.write_reg_locked = vesk_write_phy_reg_qrd_locked;
        ops.set_page = vesk_set_page_qep;
        hw()->phy.reset_hold_us = 100;
    }

    // The flag's "mutex" notes end without a line break, so the next message shares their line: look for
    // texts inside lines.
    static bool Has(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& l : lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    static std::string Joined(const std::vector<std::string>& lines) {
        std::string all;
        for (const std::string& l : lines) {
            all += l + "\n";
        }
        return all;
    }

    static bool AnyWriteWith(u32 reg, u32 bits) {
        for (const u32 v : WritesTo(reg)) {
            if ((v & bits) == bits) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(HubPhyTest, SoftwareFlagBusyOrNotGrantedFailsWithItsMessages) {
    Boot();
    ASSERT_EQ(vesk_acquire_swflag_g116(hw()), VESK_OK);
    EXPECT_EQ(Hub().peek(VESK_EXT_CONFIG_CTRL) & VESK_EXT_CONFIG_CTRL_SWFLAG, VESK_EXT_CONFIG_CTRL_SWFLAG);
    vesk_release_swflag_g116(hw());
    EXPECT_EQ(Hub().peek(VESK_EXT_CONFIG_CTRL) & VESK_EXT_CONFIG_CTRL_SWFLAG, 0u);
    (void)Messages();

    // Another owner holds it for more than 100 ms.
    vesk_write_reg(hw(), VESK_EXT_CONFIG_CTRL, VESK_EXT_CONFIG_CTRL_SWFLAG);
    u64 before = NowUs();
    EXPECT_EQ(vesk_acquire_swflag_g116(hw()), VESK_E_CONFIG);
    EXPECT_GE(NowUs() - before, 100000u);
    // The note has no line end, so the next line's mask and time prefix run onto it; the time is the
    // process's debug clock, which depends on what ran before in this program.
    EXPECT_EQ(std::regex_replace(Joined(Messages()), std::regex("00000040:[0-9]+:"), "00000040:T:"),
              "Shared code requesting mutex acquire, we ignore"
              "00000040:T: vesk_acquire_swflag_g116: SW has already locked the resource.\n"
              "Shared code requesting mutex release, we ignore\n");

    // Firmware keeps the written bit from sticking: 1000 ms of read-backs, then bit 5 is written cleared.
    Boot({}, "fw_holds_swflag = true\nfwsm = 0x8040");
    vesktest::RegisterWrites().clear();
    before = NowUs();
    EXPECT_EQ(vesk_acquire_swflag_g116(hw()), VESK_E_CONFIG);
    EXPECT_GE(NowUs() - before, 1000000u);
    const std::vector<u32> writes = WritesTo(VESK_EXT_CONFIG_CTRL);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_NE(writes[0] & VESK_EXT_CONFIG_CTRL_SWFLAG, 0u);
    EXPECT_EQ(writes[1] & VESK_EXT_CONFIG_CTRL_SWFLAG, 0u);
    const std::vector<std::string> lines = Messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(Has(lines, "vesk_acquire_swflag_g116: Failed to acquire the semaphore, FW or HW has it: "
                           "FWSM=0x00008040 EXTCNF_CTRL=0x00000000)"));
    EXPECT_EQ(lines[1], "Shared code requesting mutex release, we ignore");

    // Releasing a flag nobody holds writes nothing.
    vesktest::RegisterWrites().clear();
    vesk_release_swflag_g116(hw());
    EXPECT_TRUE(WritesTo(VESK_EXT_CONFIG_CTRL).empty());
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"vesk_release_swflag_g116: Semaphore unexpectedly released by "
                                        "sw/fw/hw",
                                        "Shared code requesting mutex release, we ignore"}));
}

TEST_F(HubPhyTest, PhySetUpOfTheTargetFindsAReachablePhyWithoutForcingSmbusOrPowerCycling) {
    Boot();
    vesktest::RegisterWrites().clear();
    ASSERT_EQ(vesk_init_phy_params(hw()), VESK_OK);
    EXPECT_EQ(hw()->phy.type, vesk_phy_g138);
    EXPECT_EQ(hw()->phy.id, VESK_G138_PHY_ID_0);
    EXPECT_EQ(hw()->phy.ops.acquire, &vesk_acquire_swflag_g116)
        << "the chip's own flag until the module swaps it";
    EXPECT_FALSE(AnyWriteWith(VESK_CTRL_EXT, VESK_CTRL_EXT_FORCE_SMBUS));
    EXPECT_EQ(Hub().phyPowerCycles(), 0u);
    EXPECT_EQ(Phy().hardwareResets(), 1u) << "the bring-up resets the PHY once";
    // The flag was given back after every sequence.
    EXPECT_EQ(Hub().peek(VESK_EXT_CONFIG_CTRL) & VESK_EXT_CONFIG_CTRL_SWFLAG, 0u);
}

TEST_F(HubPhyTest, UnreachablePhyIsPowerCycledOrReportedByType) {
    struct Case {
        const char* keys;
        vesk_mac_type type;
        s32 status;
        unsigned cycles;
        const char* message; // expected among the messages, or ""
    };
    const Case cases[] = {
        {"phy_unreachable = true", vesk_g123, VESK_OK, 1, ""},
        {"phy_unreachable = true\nphy_power_cycle_fails = true", vesk_g123, VESK_E_PHY, 1, ""},
        {"phy_unreachable = true\nfwsm = 0", vesk_g123, VESK_E_PHY, 0,
         "vesk_init_phy_workarounds_g119: Required LANPHYPC toggle blocked by Vigil"},
        // MAC type 22 with valid firmware leaves the PHY to it: no power cycle and no error.
        {"phy_unreachable = true\nfwsm = 0x8040", vesk_g119, VESK_OK, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Boot({}, c.keys, c.type);
        InstallHubPhyOps();
        vesktest::RegisterWrites().clear();
        const s32 status = vesk_init_phy_workarounds_g119(hw());
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(Hub().phyPowerCycles(), c.cycles);
        if (c.type >= vesk_g121) {
            EXPECT_TRUE(AnyWriteWith(VESK_CTRL_EXT, VESK_CTRL_EXT_FORCE_SMBUS)) << "SMBus forced first";
        }
        if (c.status == VESK_OK && c.cycles == 1) {
            EXPECT_EQ(hw()->phy.id, VESK_G138_PHY_ID_0) << "the identifier read once the PHY came back";
        }
        if (*c.message != '\0') {
            EXPECT_TRUE(Has(Messages(), c.message));
        }
    }
}

// A PHY whose identifier registers read all ones without an access error is not answering: it is not
// reachable, whatever generation asks, and the bring-up power-cycles it as it would a silent one.
TEST_F(HubPhyTest, AllOnesIdentifierIsNotAReachablePhy) {
    for (const vesk_mac_type type : {vesk_g120, vesk_g123}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(BootWithPhy({}, "", type), VESK_OK);
        for (const u32 knownId : {hw()->phy.id, 0u}) {
            SCOPED_TRACE(knownId);
            hw()->phy.id = knownId;
            Phy().poke(0, 2, 0xFFFF);
            Phy().poke(0, 3, 0xFFFF);
            ASSERT_EQ(vesk_acquire_swflag_g116(hw()), VESK_OK);
            EXPECT_FALSE(vesk_phy_is_accessible_g119(hw()));
            vesk_release_swflag_g116(hw());
            EXPECT_EQ(hw()->phy.id, knownId) << "nothing learnt from all ones";
        }
    }
    // The bring-up makes it answer again with a LANPHYPC power cycle.
    ASSERT_EQ(BootWithPhy({}, "", vesk_g123), VESK_OK);
    Phy().poke(0, 2, 0xFFFF);
    Phy().poke(0, 3, 0xFFFF);
    const unsigned cycles = Hub().phyPowerCycles();
    EXPECT_EQ(vesk_init_phy_workarounds_g119(hw()), VESK_OK);
    EXPECT_EQ(Hub().phyPowerCycles(), cycles + 1);
}

// Another owner takes the software flag as soon as the bring-up lets go of it.
bool g_flagReleased = false;
bool g_flagStolen = false;
s32 AcquireAfterOtherOwner(vesk_hw* hw) {
    if (g_flagReleased && !g_flagStolen) {
        g_flagStolen = true;
        vesk_write_reg(hw, VESK_EXT_CONFIG_CTRL,
                       vesk_read_reg(hw, VESK_EXT_CONFIG_CTRL) | VESK_EXT_CONFIG_CTRL_SWFLAG);
    }
    return vesk_acquire_swflag_g116(hw);
}
void ReleaseAndNote(vesk_hw* hw) {
    g_flagReleased = true;
    vesk_release_swflag_g116(hw);
}

// On MAC type 23 the reachability check lets go of the flag to read the identifier slowly; when it cannot
// take the flag back, the bring-up fails with that and leaves the other owner's flag alone.
TEST_F(HubPhyTest, BringUpThatLosesTheFlagToAnotherOwnerLeavesItsFlagAlone) {
    Boot({}, "phy_unreachable = true", vesk_g120);
    InstallHubPhyOps();
    hw()->phy.ops.acquire = AcquireAfterOtherOwner;
    hw()->phy.ops.release = ReleaseAndNote;
    g_flagReleased = false;
    g_flagStolen = false;
    const unsigned phyResets = Phy().hardwareResets();
    EXPECT_EQ(vesk_init_phy_workarounds_g119(hw()), VESK_E_CONFIG);
    EXPECT_TRUE(g_flagStolen);
    EXPECT_NE(Hub().peek(VESK_EXT_CONFIG_CTRL) & VESK_EXT_CONFIG_CTRL_SWFLAG, 0u) << "the other owner's flag";
    EXPECT_EQ(Phy().hardwareResets(), phyResets) << "no PHY reset without the flag";
}

TEST_F(HubPhyTest, GlobalResetResetsThePhyOnlyWhenTheFirmwareAllowsIt) {
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        ASSERT_EQ(BootWithPhy({}, allowed ? "" : "fwsm = 0"), VESK_OK);
        hw()->phy.type = vesk_phy_g138;
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE | HWA_DEBUG_FUNCTION_ENTRY);
        const unsigned resets = Hub().resetCount();
        const unsigned phyResets = Phy().hardwareResets();
        EXPECT_EQ(vesk_reset_hw(hw()), VESK_OK);
        EXPECT_EQ(Hub().resetCount(), resets + 1);

        const std::vector<u32> ctrl = WritesTo(VESK_CTRL);
        ASSERT_FALSE(ctrl.empty());
        const u32 reset = ctrl.back();
        EXPECT_NE(reset & VESK_CTRL_DEVICE_RESET, 0u);
        EXPECT_EQ((reset & VESK_CTRL_PHY_RESET) != 0, allowed);
        EXPECT_EQ(Phy().hardwareResets(), phyResets + (allowed ? 1u : 0u));
        const std::vector<std::string> lines = Messages();
        EXPECT_EQ(Has(lines, "Entering vesk_get_cfg_done_g116"), allowed);
        EXPECT_EQ(Has(lines, "Entering vesk_post_phy_reset_g116"), allowed);
        EXPECT_TRUE(Has(lines, "vesk_reset_hw_g116: Masking off all interrupts"));
        EXPECT_TRUE(Has(lines, "vesk_reset_hw_g116: Issuing a global reset to g116"));
        EXPECT_FALSE(Has(lines, "vesk_get_cfg_done_g116: PHY Reset Asserted not set - needs delay"));
        // The reset's own end: interrupts masked again, bits 16 and 18 of 0x3004.
        EXPECT_EQ(Hub().peek(VESK_HUB_REG_3004) & VESK_HUB_REG_3004_BITS, VESK_HUB_REG_3004_BITS);
    }
}

TEST_F(HubPhyTest, LcdConfigurationFromTheNvmFollowsPageWords) {
    // Configuration base 0x100 (pairs from word 0x200), software configuration on, three pairs: a page word
    // 0x6400 (page 800, the wake-up page), then a register 17 of that page, then register 0x10 of page 0
    // after a page word 0.
    HubImageSpec spec;
    spec.words = {{0x14, 0x8100},  {0x15, 0x0004},  {0x200, 0x6400}, {0x201, 0x001F}, {0x202, 0x1234},
                  {0x203, 0x0011}, {0x204, 0x0000}, {0x205, 0x001F}, {0x206, 0x0123}, {0x207, 0x0004}};
    ASSERT_EQ(BootWithPhy(spec, "smbus_address = 0x64"), VESK_OK);
    ASSERT_EQ(vesk_phy_hw_reset(hw()), VESK_OK);
    EXPECT_EQ(Phy().wakeupRegister(17), 0x1234) << "the pair after page word 0x6400 lands on page 800";
    EXPECT_EQ(Phy().peek(0, 4), 0x0123);
    // The SMBus address from the strap with bits 7 and 9; the LED configuration from LEDCTL.
    EXPECT_EQ(Phy().peek(768, 26), 0x0064 | 0x0080 | 0x0200);
    EXPECT_EQ(Phy().peek(768, 30), static_cast<u16>(Hub().peek(VESK_LED_CTRL)));
    // OEM bits in D0 with the restart bit (reset allowed).
    EXPECT_NE(Phy().peek(768, 25) & VESK_HUB_OEM_RESTART_AN, 0);

    // Without the software-configuration bit nothing is loaded.
    spec.words[0] = {0x14, 0x0100};
    spec.words[3] = {0x203, 0x0012};
    ASSERT_EQ(BootWithPhy(spec), VESK_OK);
    ASSERT_EQ(vesk_phy_hw_reset(hw()), VESK_OK);
    EXPECT_EQ(Phy().wakeupRegister(18), 0);
    EXPECT_EQ(Phy().peek(768, 26), 0);
}

TEST_F(HubPhyTest, SmbusFrequencyOfG132AndOemBitsOutsideD0) {
    struct Case {
        unsigned frequency;
        u16 expected;
        bool message;
    };
    for (const Case& c : {Case{0, 0x0064 | 0x0280, true}, Case{1, 0x0064 | 0x0280, false},
                          Case{2, 0x0064 | 0x0380, false}, Case{3, 0x0064 | 0x1280, false}}) {
        SCOPED_TRACE(c.frequency);
        ASSERT_EQ(BootWithPhy({}, "phy = \"g132\"\nsmbus_address = 0x64\nsmbus_frequency = " +
                                      std::to_string(c.frequency)),
                  VESK_OK);
        ASSERT_EQ(hw()->phy.type, vesk_phy_g132);
        ASSERT_EQ(vesk_acquire_swflag_g116(hw()), VESK_OK);
        EXPECT_EQ(vesk_write_smbus_addr(hw()), VESK_OK);
        vesk_release_swflag_g116(hw());
        EXPECT_EQ(Phy().peek(768, 26), c.expected);
        EXPECT_EQ(Has(Messages(), "vesk_write_smbus_addr: Unsupported SMB frequency in PHY"), c.message);
    }

    // MAC type 22 outside D0 never sets the restart bit; PHY control bits 3 and 2 map to 6 and 2.
    HubImageSpec spec;
    spec.words = {{0x14, 0x8000}};
    Boot(spec, "", vesk_g119);
    InstallHubPhyOps();
    vesk_write_reg(hw(), VESK_PHY_CTRL, VESK_PHY_CTRL_NON_D0_GBE_DISABLE | VESK_PHY_CTRL_NON_D0_LPLU);
    Phy().poke(768, 25, 0);
    EXPECT_EQ(vesk_oem_bits_config_g116(hw(), false), VESK_OK);
    EXPECT_EQ(Phy().peek(768, 25), VESK_HUB_OEM_GBE_DISABLE | VESK_HUB_OEM_LPLU);
    Phy().poke(768, 25, 0);
    EXPECT_EQ(vesk_oem_bits_config_g116(hw(), true), VESK_OK);
    EXPECT_EQ(Phy().peek(768, 25), VESK_HUB_OEM_RESTART_AN) << "D0 ignores the non-D0 bits";
}

TEST_F(HubPhyTest, ConfigurationDoneWaitsForLanInitAndNeedsAValidBank) {
    Boot({}, "lan_init_us = 2000");
    vesk_write_reg(hw(), VESK_CTRL, VESK_CTRL_DEVICE_RESET | VESK_CTRL_PHY_RESET);
    u64 before = NowUs();
    EXPECT_EQ(vesk_get_cfg_done_g116(hw()), VESK_OK);
    EXPECT_GE(NowUs() - before, 10000u) << "the generic 10 ms";
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Hub().peek(VESK_STATUS) & (VESK_STATUS_LAN_INIT_DONE | VESK_STATUS_PHY_RESET_ASSERTED), 0u)
        << "both hand-shake bits are cleared";

    // No LAN init and no PHY reset since the power-on: both messages; the wait is 1500 polls of 100 us.
    Boot({}, "lan_init_done = false");
    before = NowUs();
    EXPECT_EQ(vesk_get_cfg_done_g116(hw()), VESK_OK);
    EXPECT_GE(NowUs() - before, 160000u);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"vesk_lan_init_done_g116: LAN_INIT_DONE not set, increase timeout",
                                        "vesk_get_cfg_done_g116: PHY Reset Asserted not set - needs delay"}));

    // No valid bank.
    HubImageSpec spec;
    spec.bank0 = BankState::Retired;
    Boot(spec);
    EXPECT_EQ(vesk_get_cfg_done_g116(hw()), VESK_E_CONFIG);
    EXPECT_TRUE(Has(Messages(), "vesk_get_cfg_done_g116: EEPROM not present"));
}

TEST_F(HubPhyTest, ResetBlockAndManageabilityModeFollowFwsm) {
    Boot({}, "fwsm = 0");
    u64 before = NowUs();
    EXPECT_EQ(vesk_check_reset_block_g116(hw()), VESK_PHY_RESET_BLOCKED);
    EXPECT_GE(NowUs() - before, 310000u);
    EXPECT_LT(NowUs() - before, 320000u);
    Hub().poke(VESK_FWSM, VESK_FWSM_PHY_RESET_ALLOWED);
    EXPECT_EQ(vesk_check_reset_block_g116(hw()), VESK_OK);
    hw()->phy.reset_blocked = true;
    EXPECT_EQ(vesk_check_reset_block_g116(hw()), VESK_PHY_RESET_BLOCKED);

    for (const auto& [fwsm, g116, g119] : {std::tuple<u32, bool, bool>{0x8004, true, true},
                                           {0x8006, false, true},
                                           {0x0004, false, false},
                                           {0x8000, false, false}}) {
        Hub().poke(VESK_FWSM, fwsm);
        EXPECT_EQ(vesk_check_mng_mode_g116(hw()), g116) << std::hex << fwsm;
        EXPECT_EQ(vesk_check_mng_mode_g119(hw()), g119) << std::hex << fwsm;
    }
    hw()->bus.width = vesk_bus_width_unknown;
    EXPECT_EQ(vesk_get_bus_info_g116(hw()), VESK_OK);
    EXPECT_EQ(hw()->bus.width, vesk_bus_width_pcie_x1);
}

TEST_F(HubPhyTest, InitHardwareSetsTheHubBitsAndClearsTheMulticastTable) {
    ASSERT_EQ(BootWithPhy(), VESK_OK);
    vesk_write_reg_array(hw(), VESK_MCAST_TABLE, 5, 0xDEAD);
    (void)vesk_init_hw(hw());
    EXPECT_EQ(Hub().peek(VESK_MCAST_TABLE + 5 * 4), 0u);
    EXPECT_EQ(Hub().peek(VESK_TX_DESC_CTRL) & 0x013F003Fu, 0x0101001Fu);
    EXPECT_NE(Hub().peek(VESK_CTRL_EXT) &
                  (VESK_CTRL_EXT_HUB_BIT22 | VESK_CTRL_EXT_HUB_BIT20 | VESK_CTRL_EXT_BIT17),
              0u);
    EXPECT_EQ(Hub().peek(VESK_TARC0) & 0x0D800000u, 0x0D800000u);
    EXPECT_EQ(Hub().peek(VESK_RFCTL) & 0xC0u, 0xC0u);
    EXPECT_NE(Hub().peek(VESK_CTRL) & VESK_CTRL_HUB_BIT19, 0u) << "MAC type 24 on";
}

// Queue 1's arbitration bit 28 is the opposite of transmit control bit 28; bits 24, 26 and 30 are set.
TEST_F(HubPhyTest, HardwareBitsSetQueue1ArbitrationFromTransmitControl) {
    ASSERT_EQ(BootWithPhy(), VESK_OK);
    for (const bool tctl28 : {false, true}) {
        SCOPED_TRACE(tctl28);
        const u32 tctl = Hub().peek(VESK_TX_CTRL);
        Hub().poke(VESK_TX_CTRL, tctl28 ? tctl | VESK_TX_CTRL_BIT28 : tctl & ~VESK_TX_CTRL_BIT28);
        Hub().poke(VESK_TARC1, tctl28 ? VESK_TARC_BIT28 : 0);
        vesk_initialize_hw_bits_g116(hw());
        EXPECT_EQ(Hub().peek(VESK_TARC1), 0x45000000u | (tctl28 ? 0 : VESK_TARC_BIT28));
    }
}

} // namespace
