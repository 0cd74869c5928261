// The g104-g106 chip file against the "gbe-legacy" model.
#include "legacy_fixture.h"
#include "module0/shared/vesk_g104.h"

namespace legacytest {
namespace {

struct Mdio {
    // For a read, `data` is not part of the comparison, so expected lists write 0 there.
    unsigned reg;
    bool write;
    u16 data;
    // A read matches on register and direction alone: {29, false, 0} equals a logged read of
    // register 29 that returned 3. For a write the data has to match as well.
    bool operator==(const Mdio& o) const {
        return reg == o.reg && write == o.write && (!write || data == o.data);
    }
};

// GoogleTest finds this function through the namespace of Mdio and uses it when two command lists
// differ. Without it a failure would show raw bytes.
void PrintTo(const Mdio& m, std::ostream* os) {
    *os << (m.write ? "W" : "R") << m.reg << (m.write ? "=" : "") << std::hex << (m.write ? m.data : 0);
}

class G104Test : public LegacyTest {
  protected:
    // Each call returns the commands since the previous one. The copy is made before the logs are
    // cleared, so a second call with no PHY access in between gives an empty list.
    static std::vector<Mdio> Commands() {
        std::vector<Mdio> out;
        for (const auto& c : Legacy().phyPorts().mdioLog()) {
            out.push_back(Mdio{c.reg, c.write, c.data});
        }
        Legacy().phyPorts().clearLogs();
        return out;
    }
};

TEST_F(G104Test, MediaByDeviceId) {
    struct Case {
        const char* chip;
        u16 device;
        vesk_media_type media;
    };
    const Case cases[] = {
        {"g104", 0x1011, vesk_media_type_fiber},
        {"g104", 0xB1B5, vesk_media_type_copper},
        {"g105", 0x1028, vesk_media_type_internal_serdes},
        {"g105-rev3", 0x107A, vesk_media_type_fiber},
        {"g106", 0x1099, vesk_media_type_copper},
        {"g106", 0x109B, vesk_media_type_fiber},
        {"g106-rev3", 0x107B, vesk_media_type_internal_serdes},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(StartChip(c.chip, "", nullptr, true, c.device), VESK_OK) << std::hex << c.device;
        EXPECT_EQ(hw()->phy.media_type, c.media) << std::hex << c.device;
        // The PHY ID is the same in every row, so unlike the g103's fibre part these chips
        // identify a PHY whatever the medium is.
        EXPECT_EQ(hw()->phy.id, VESK_M88_PHY_ID_0C20);
    }
    EXPECT_EQ(StartChip("g104", "phy_id = 0x01410C50"), VESK_E_PHY);
}

TEST_F(G104Test, MicrowireSizeFromEecdOrTheOverride) {
    struct Case {
        const char* keys;
        u32 override;
        u16 words;
        u16 bits;
    };
    // The word count is two to the power of the address bits: 8 bits give 256 words, 6 give 64. An
    // override of 0 leaves the choice to EECD; 3 and 4 win over it, as the last two rows show by
    // asking for the opposite of what EECD says.
    const Case cases[] = {
        {"address_bits = 8", 0, 256, 8}, {"", 0, 64, 6}, {"", 4, 256, 8}, {"address_bits = 8", 3, 64, 6}};
    for (const Case& c : cases) {
        ASSERT_EQ(StartChip("g104", c.keys), VESK_OK);
        // Set after the start, so the parameters have to be initialised once more for the override
        // to count.
        hw()->nvm.geometry_override = c.override;
        ASSERT_EQ(vesk_init_nvm_params(hw()), VESK_OK);
        EXPECT_EQ(hw()->nvm.size_words, c.words) << c.keys << " " << c.override;
        EXPECT_EQ(hw()->nvm.address_bits, c.bits);
        EXPECT_EQ(hw()->nvm.type, vesk_nvm_eeprom_microwire);
    }
    ASSERT_EQ(StartChip("g104", "address_bits = 8"), VESK_OK);
    EXPECT_EQ(vesk_validate_nvm_checksum(hw()), VESK_OK) << "the 256-word part is read with its grant";
}

TEST_F(G104Test, SecondPortFlipsTheLastAddressBit) {
    ASSERT_EQ(StartChip("g106"), VESK_OK);
    hw()->bus.function = 1;
    ASSERT_EQ(vesk_read_mac_addr(hw()), VESK_OK);
    // The last byte in the NVM is 0x01, and flipping its lowest bit for function 1 gives 0x00. The
    // permanent address is changed in the same way.
    const u8 second[6] = {0x00, 0xAA, 0x00, 0xF0, 0xE0, 0x00};
    EXPECT_EQ(std::memcmp(hw()->mac.addr, second, 6), 0);
    EXPECT_EQ(std::memcmp(hw()->mac.permanent_addr, second, 6), 0);
    // Back on the first port the address is read from the NVM again, so the flip does not add up
    // over repeated calls.
    hw()->bus.function = 0;
    ASSERT_EQ(vesk_read_mac_addr(hw()), VESK_OK);
    EXPECT_EQ(hw()->mac.addr[5], 0x01);
}

TEST_F(G104Test, ResetsTakeTheChipsRoute) {
    struct Case {
        const char* chip;
        bool duplicate;
    };
    // The two revision-3 parts take the reset through the duplicate register, the other three
    // through the I/O window. Exactly one route may be used, and a reset the chip ignores counts
    // as a failure.
    for (const Case& c : {Case{"g104", false}, Case{"g105", false}, Case{"g105-rev3", true},
                          Case{"g106", false}, Case{"g106-rev3", true}}) {
        ASSERT_EQ(StartChip(c.chip, "manc = 0x2001"), VESK_OK);
        ASSERT_EQ(vesk_reset_hw(hw()), VESK_OK);
        const auto& counts = Legacy().resetCounts();
        EXPECT_EQ(counts.duplicate, c.duplicate ? 1u : 0u) << c.chip;
        EXPECT_EQ(counts.io, c.duplicate ? 0u : 1u) << c.chip;
        EXPECT_EQ(counts.ignored, 0u) << c.chip;
        EXPECT_EQ(Legacy().resetCount(), 1u);
        // 0x2001 has bits 13 and 0 set. Only bit 13 may go, so 0x0001 is left.
        EXPECT_EQ(Peek(VESK_MNG_CTRL), 0x0001u) << "bit 13 cleared after the reset";
        EXPECT_TRUE(Has(Messages(), "vesk_reset_hw_g104: Issuing a global reset to g104/g105/g106 MAC"));

        // Without an I/O window the chips that take the reset only there are not reset: that is a failure.
        ASSERT_EQ(StartChip(c.chip, "manc = 0x2001"), VESK_OK);
        adapter_->IoBase = 0;
        // The duplicate register needs no I/O window, so the revision-3 parts are still reset and
        // return VESK_OK.
        EXPECT_EQ(vesk_reset_hw(hw()), c.duplicate ? VESK_OK : VESK_E_CONFIG) << c.chip;
        EXPECT_EQ(Legacy().resetCount(), c.duplicate ? 1u : 0u) << c.chip;
        EXPECT_EQ(Has(Messages(), "vesk_reset_hw_g104: Global reset through the I/O window failed"), !c.duplicate);
    }
}

TEST_F(G104Test, RevisionThreeSerdesSetsAmplitudeAndVcoSpeed) {
    std::vector<u16> image = vesktest::ChecksummedImage(64, {{VESK_G104_NVM_SERDES_AMPLITUDE, 0xFFF5}});
    ASSERT_EQ(StartChip("g106-rev3", "", &image, true, 0x107B), VESK_OK);
    // Register 29 holds 3, which has to be back at the end. Register 30 starts with bit 8 set, so
    // that clearing it is visible.
    Legacy().phy().poke(0, 29, 0x0003);
    Legacy().phy().poke(0, 30, 0x0100);
    ASSERT_EQ(vesk_setup_fiber_serdes_link_g104(hw()), VESK_OK);
    // The amplitude word 0xFFF5 reaches register 26 as 0x0005, without its upper twelve bits.
    // Register 29 is then read to save it. With 5 in it, register 30 loses bit 8 (0x0100 to
    // 0x0000); with 4 in it, register 30 gains bit 11 (0x0800). The last write puts the saved 3
    // back.
    const std::vector<Mdio> expected = {
        {26, true, 0x0005}, {29, false, 0}, {29, true, 5},      {30, false, 0}, {30, true, 0x0000},
        {29, true, 4},      {30, false, 0}, {30, true, 0x0800}, {29, true, 3},
    };
    EXPECT_EQ(Commands(), expected);

    ASSERT_EQ(StartChip("g106", "", &image, true, 0x109B), VESK_OK);
    ASSERT_EQ(vesk_setup_fiber_serdes_link_g104(hw()), VESK_OK);
    EXPECT_TRUE(Commands().empty()) << "only the revision-3 parts";

    // 0xFFFF marks a word that was not programmed, so register 26 keeps its value instead of
    // taking 0xF from it.
    image = vesktest::ChecksummedImage(64, {{VESK_G104_NVM_SERDES_AMPLITUDE, 0xFFFF}});
    ASSERT_EQ(StartChip("g106-rev3", "", &image, true, 0x107B), VESK_OK);
    ASSERT_EQ(vesk_adjust_serdes_amplitude_g104(hw()), VESK_OK);
    EXPECT_TRUE(Commands().empty()) << "word 6 not set";
}

TEST_F(G104Test, ClassAPhyModeOnlyOnTheRevisionThreeG105) {
    std::vector<u16> image = vesktest::ChecksummedImage(64, {{VESK_G104_NVM_PHY_CLASS, 0x8000}});
    ASSERT_EQ(StartChip("g105-rev3", "", &image), VESK_OK);
    // Set by hand, so that the call's clearing of the flag can be seen here, and its leaving the
    // flag alone on the g106 below.
    hw()->phy.reset_blocked = true;
    ASSERT_EQ(vesk_set_phy_mode_g104(hw()), VESK_OK);
    EXPECT_EQ(Commands(), (std::vector<Mdio>{{29, true, 0x000B}, {30, true, 0x8104}}));
    EXPECT_FALSE(hw()->phy.reset_blocked);

    ASSERT_EQ(StartChip("g106-rev3", "", &image), VESK_OK);
    hw()->phy.reset_blocked = true;
    ASSERT_EQ(vesk_set_phy_mode_g104(hw()), VESK_OK);
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(hw()->phy.reset_blocked);

    ASSERT_EQ(StartChip("g105-rev3", "", &image), VESK_OK);
    // The valid words are now 0 to 3. The read error is passed on before a PHY register is
    // written.
    hw()->nvm.size_words = 4; // word 7 cannot be read
    EXPECT_EQ(vesk_set_phy_mode_g104(hw()), VESK_E_NVM);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(G104Test, CopperSetUpOfTheRevisionThreePartsSetsRegister16Bit3) {
    ASSERT_EQ(StartChip("g106-rev3", "autoneg_ms = 0"), VESK_OK);
    // Auto-negotiation has to be on: the MAC then follows the PHY, which is why both force bits
    // are expected clear below.
    hw()->mac.autoneg = true;
    hw()->phy.autoneg_advertised = VESK_ADVERTISE_ALL_BUT_1000_HALF;
    (void)vesk_setup_copper_link_g104(hw());
    EXPECT_NE(Legacy().phy().peek(0, 16) & VESK_G104_PHY_SPEC_CTRL_BIT3, 0);
    // The mask includes the two force bits, so the comparison proves that link-up is set and that
    // neither speed nor duplex is forced.
    EXPECT_EQ(Peek(VESK_CTRL) & (VESK_CTRL_SET_LINK_UP | VESK_CTRL_FORCE_SPEED | VESK_CTRL_FORCE_DUPLEX),
              VESK_CTRL_SET_LINK_UP);
}

TEST_F(G104Test, InitialisationSetsTheQueueControlAndCtrlExtBit17) {
    ASSERT_EQ(StartChip("g106", "", nullptr, true, 0x1099), VESK_OK);
    Poke(VESK_TX_DESC_CTRL, 0xFFFFFFFF);
    EXPECT_EQ(vesk_init_hw(hw()), VESK_OK);
    // With all bits set beforehand, the result shows which ones the driver owns: bits 17 to 21 are
    // cleared, bit 16 stays set, and the rest of the register is preserved.
    EXPECT_EQ(Peek(VESK_TX_DESC_CTRL), 0xFFC1FFFFu);
    EXPECT_NE(Peek(VESK_CTRL_EXT) & VESK_CTRL_EXT_BIT17, 0u);
    EXPECT_FALSE(Wrote(VESK_VLAN_ETHER_TYPE)) << "only the g104 and g105 clear 0x0038";

    ASSERT_EQ(StartChip("g104"), VESK_OK);
    EXPECT_EQ(vesk_init_hw(hw()), VESK_OK);
    EXPECT_EQ(Peek(VESK_CTRL_EXT) & VESK_CTRL_EXT_BIT17, 0u);
    EXPECT_TRUE(Wrote(VESK_VLAN_ETHER_TYPE));
}

TEST_F(G104Test, PowerDownLeavesThePhyToManageability) {
    ASSERT_EQ(StartChip("g104", "manc = 0x0001"), VESK_OK);
    vesk_power_down_phy(hw());
    // The function returns nothing, so whether it acted is read from the PHY's control register.
    // With manageability on, the PHY has to stay powered.
    EXPECT_EQ(Legacy().phy().peek(0, 0) & VESK_PHY_CONTROL_POWER_DOWN, 0);
    Poke(VESK_MNG_CTRL, 0);
    vesk_power_down_phy(hw());
    EXPECT_NE(Legacy().phy().peek(0, 0) & VESK_PHY_CONTROL_POWER_DOWN, 0);
}

} // namespace
} // namespace legacytest
