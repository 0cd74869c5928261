// The t102's reset, start and PHY choice on the model: the link settings saved at the first reset and
// restored by later ones, the reset bit, the SAN address's entry, both start routines, identification
// with and without a PHY or module, the shared module bus, physical layers by link mode, the analog port,
// the EEPROM read dispatch, receive DMA and the user-priority map.
#include <gtest/gtest.h>

#include <vector>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_common.h"
#include "module3/shared/tundro_i2c.h"
#include "module3/shared/tundro_phy.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_sfp.h"
#include "module3/shared/tundro_t102.h"
#include "module3/shared/tundro_t102_link.h"

namespace tundro_t102_test {

using tundrotest::TundroTest;

class TundroT102 : public TundroTest {
  protected:
    void Start(const std::string& keys = "", u16 device = TUNDRO_DEV_ID_T102_1,
               std::optional<u8> revision = std::nullopt) {
        Boot("t102", keys, 0, device, revision);
        ASSERT_EQ(Open(), 0u);
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE | HWA_DEBUG_FUNCTION_ENTRY);
        (void)Messages();
    }
    void SetNvm(std::initializer_list<std::pair<u16, u16>> words) {
        for (auto [word, value] : words)
            Model().nvm().setWord(word, value);
    }
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
    void Poke(u32 offset, u32 value) { Model().registers().poke(offset, value); }
    static unsigned Count(const std::vector<std::string>& lines, const std::string& text) {
        unsigned n = 0;
        for (const std::string& l : lines)
            n += l.find(text) != std::string::npos ? 1u : 0u;
        return n;
    }
};

TEST_F(TundroT102, ResetSavesTheLinkSettingsOnceAndRestoresThem) {
    Start();
    Poke(TUNDRO_AUTOC, 0xC000 | TUNDRO_AUTOC_KX4_KX_KR_SUPP);
    Poke(TUNDRO_AUTOC2, 0x00010000 | TUNDRO_AUTOC2_LINK_DISABLE_ON_D3 | 0x12);
    ASSERT_EQ(tundro_reset_hw_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_TRUE(Hw()->mac.saved_link_settings_valid);
    EXPECT_EQ(Hw()->mac.saved_autoneg_ctrl, 0xC000u | TUNDRO_AUTOC_KX4_KX_KR_SUPP);
    EXPECT_EQ(Hw()->mac.saved_autoneg_ctrl2, 0x00010012u) << "saved without the D3 link-disable bits";
    EXPECT_EQ(Peek(TUNDRO_AUTOC2), 0x00010012u);

    // The link set-up changes the mode; the next reset puts the saved one back, and the saved upper
    // half of autoneg control 2 with the lower half as it is.
    Poke(TUNDRO_AUTOC, 0x2000);
    Poke(TUNDRO_AUTOC2, 0x00020034);
    ASSERT_EQ(tundro_reset_hw_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Peek(TUNDRO_AUTOC) & ~TUNDRO_AUTOC_AN_RESTART, 0xC000u | TUNDRO_AUTOC_KX4_KX_KR_SUPP);
    EXPECT_EQ(Peek(TUNDRO_AUTOC2), 0x00010034u);
    EXPECT_EQ(Hw()->mac.saved_autoneg_ctrl, 0xC000u | TUNDRO_AUTOC_KX4_KX_KR_SUPP) << "saved once";

    // A link kept in low power keeps the mode it runs in.
    Hw()->keep_link_in_low_power = true;
    Poke(TUNDRO_AUTOC, 0x6000 | TUNDRO_AUTOC_KX4_KX_KR_SUPP);
    ASSERT_EQ(tundro_reset_hw_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->mac.saved_autoneg_ctrl, 0x6000u | TUNDRO_AUTOC_KX4_KX_KR_SUPP);

    // A restore the firmware does not let through ends the reset with its status.
    Hw()->keep_link_in_low_power = false;
    Hw()->mac.saved_autoneg_ctrl = 0x2000;
    Hw()->mac.ops.write_autoneg_ctrl = [](tundro_hw*, u32, bool) -> s32 { return TUNDRO_ERR_SWFW_SYNC; };
    Hw()->mac.num_rar_entries = 5;
    EXPECT_EQ(tundro_reset_hw_t102(Hw()), TUNDRO_ERR_SWFW_SYNC);
    EXPECT_EQ(Hw()->mac.num_rar_entries, 5u) << "nothing after the restore ran";
}

TEST_F(TundroT102, TheResetBitAndItsFailure) {
    // With a link up and no full reset forced, the device reset (which also resets the registers).
    struct Case {
        bool force;
        bool deviceReset;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.force);
        Start("link_partner = \"kx4_kx_kr\"\n");
        Poke(TUNDRO_REG_2F08, 0x1234); // storage that only a device reset clears
        Hw()->force_full_reset = c.force;
        ASSERT_EQ(tundro_reset_hw_t102(Hw()), TUNDRO_SUCCESS);
        EXPECT_EQ(Peek(TUNDRO_REG_2F08), c.deviceReset ? 0u : 0x1234u);
    }
    // Without a link the link reset is used all the same.
    Start();
    Poke(TUNDRO_REG_2F08, 0x1234);
    Hw()->force_full_reset = false;
    ASSERT_EQ(tundro_reset_hw_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Peek(TUNDRO_REG_2F08), 0x1234u);

    // A reset bit that never clears: -15, and the rest of the reset runs.
    Start("ctrl_reset_stuck = true\n");
    Hw()->mac.num_rar_entries = 5;
    EXPECT_EQ(tundro_reset_hw_t102(Hw()), TUNDRO_ERR_RESET_FAILED);
    EXPECT_EQ(Count(Messages(), "tundro_reset_hw_t102: Reset polling failed to complete."), 1u);
    EXPECT_EQ(Hw()->mac.num_rar_entries, 128u);

    // A master disable that did not finish asks for the second pass, which clears the request.
    Start("master_stuck = true\n");
    ASSERT_EQ(tundro_reset_hw_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->mac.flags & TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED, 0u);

    // A stop that fails ends the reset at once.
    Start("master_stuck = true\ntransactions_pending = true\n");
    EXPECT_EQ(tundro_reset_hw_t102(Hw()), TUNDRO_ERR_MASTER_REQUESTS_PENDING);
    EXPECT_FALSE(Hw()->mac.saved_link_settings_valid);
}

TEST_F(TundroT102, TheSanAddressTakesTheLastReceiveAddress) {
    Start();
    // The SAN section (word 0x28) with port 0's address 02:11:22:33:44:55.
    SetNvm({{TUNDRO_NVM_SAN_MAC_PTR, 0x300}, {0x300, 0x1102}, {0x301, 0x3322}, {0x302, 0x5544}});
    ASSERT_EQ(tundro_reset_hw_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->mac.num_rar_entries, 127u);
    EXPECT_EQ(Hw()->mac.san_mac_rar_index, 127u);
    const u8 san[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::vector<u8>(Hw()->mac.san_addr, Hw()->mac.san_addr + 6), std::vector<u8>(san, san + 6));
    const u8 perm[6] = {0x02, 0x6E, 0x2B, 0x1A, 0x00, 0x00};
    EXPECT_EQ(std::vector<u8>(Hw()->mac.perm_addr, Hw()->mac.perm_addr + 6), std::vector<u8>(perm, perm + 6));

    // A multicast SAN address, or none at all, leaves every entry to the receive addresses.
    SetNvm({{0x300, 0x1101}});
    ASSERT_EQ(tundro_reset_hw_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->mac.num_rar_entries, 128u);
    SetNvm({{TUNDRO_NVM_SAN_MAC_PTR, 0xFFFF}});
    ASSERT_EQ(tundro_reset_hw_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->mac.num_rar_entries, 128u);
}

TEST_F(TundroT102, ResetKeepsTheWorldWideNamePrefixes) {
    Start();
    // The section at word 0x27 says the prefixes are there (bit 0) and holds them at +7 and +8.
    SetNvm({{TUNDRO_NVM_ALT_SAN_MAC_PTR, 0x320}, {0x320, 0x0001}, {0x327, 0x1234}, {0x328, 0x5678}});
    ASSERT_EQ(tundro_reset_hw_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->mac.wwnn_prefix, 0x1234u);
    EXPECT_EQ(Hw()->mac.wwpn_prefix, 0x5678u);
    SetNvm({{0x320, 0x0000}});
    ASSERT_EQ(tundro_reset_hw_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->mac.wwnn_prefix, 0xFFFFu) << "none in the NVM";
    EXPECT_EQ(Hw()->mac.wwpn_prefix, 0xFFFFu);
}

TEST_F(TundroT102, StartRoutinesByRevision) {
    Start("", TUNDRO_DEV_ID_T102_1, 0);
    Poke(TUNDRO_REG_2F08, 0x1234);
    Hw()->adapter_stopped = true;
    const u16 control = u16(Machine().configRead(Bdf(), TUNDRO_PCI_DEVICE_CONTROL2, 2));
    ASSERT_EQ(tundro_start_hw(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Peek(TUNDRO_REG_2F08), 0u);
    EXPECT_NE(Peek(TUNDRO_CTRL_EXT) & TUNDRO_CTRL_EXT_NS_DIS, 0u);
    EXPECT_EQ(Peek(TUNDRO_TXQSEL), 127u) << "every transmit queue's rate limiter is cleared";
    EXPECT_EQ(Machine().configRead(Bdf(), TUNDRO_PCI_DEVICE_CONTROL2, 2), u32(control | 0x5u));
    EXPECT_FALSE(Hw()->adapter_stopped);
    EXPECT_EQ(Hw()->phy.media_type, u32(tundro_media_type_backplane));
    EXPECT_FALSE(Hw()->mac.autotry_restart);

    Start("", TUNDRO_DEV_ID_T102_1, 1);
    Poke(TUNDRO_REG_2F08, 0x1234);
    ASSERT_EQ(tundro_start_hw(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Peek(TUNDRO_REG_2F08), 0x1234u) << "not the revision-0 start";
    EXPECT_TRUE(Hw()->mac.autotry_restart);
    EXPECT_FALSE(Hw()->adapter_stopped);
}

TEST_F(TundroT102, IdentificationWithAndWithoutAPhyOrModule) {
    // Neither PHY nor module: "none" and success.
    Start();
    Hw()->phy.type = tundro_phy_unknown;
    EXPECT_EQ(tundro_identify_phy_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_none));

    // A QSFP+ module in an SFP+ cage reads fine but is refused.
    Start("module = \"qsfp_sr\"\n", TUNDRO_DEV_ID_T102_6);
    Hw()->phy.type = tundro_phy_unknown;
    EXPECT_EQ(tundro_identify_phy_t102(Hw()), TUNDRO_ERR_SFP_NOT_SUPPORTED);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_sfp_unsupported));

    // A supported module.
    Start("module = \"sfp_sr\"\n", TUNDRO_DEV_ID_T102_6);
    Hw()->phy.type = tundro_phy_unknown;
    EXPECT_EQ(tundro_identify_phy_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->phy.sfp_type, u32(tundro_sfp_optical_port0));

    // A copper board without its PHY: the failure, no module search.
    Start("module = \"sfp_sr\"\n", TUNDRO_DEV_ID_T102_5);
    Hw()->phy.type = tundro_phy_unknown;
    EXPECT_EQ(tundro_identify_phy_t102(Hw()), TUNDRO_ERR_PHY_ADDR_INVALID);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_unknown));

    // The second port guards its PHY with its own semaphore bit from the first identification on.
    Boot("t102", "phy_id = 0x00A19410\n", 1, TUNDRO_DEV_ID_T102_5);
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(Hw()->phy.phy_semaphore_mask, TUNDRO_SWFW_PHY1);
}

TEST_F(TundroT102, PhyOperationsForTheBoard) {
    // The QSFP+ board whose ports share the module bus: SDP0 an output asking for the bus, SDP1 an
    // input, and every module access asks for the bus first.
    Start("module = \"qsfp_sr\"\nmodule_bus_shared = true\n", TUNDRO_DEV_ID_T102_17);
    EXPECT_TRUE(Hw()->phy.qsfp_shared_i2c_bus);
    EXPECT_EQ(Peek(TUNDRO_ESDP) & (TUNDRO_ESDP_SDP0_DIR | TUNDRO_ESDP_SDP1_DIR | TUNDRO_ESDP_SDP0_NATIVE |
                                   TUNDRO_ESDP_SDP1_NATIVE | TUNDRO_ESDP_SDP0),
              TUNDRO_ESDP_SDP0_DIR);
    EXPECT_EQ(Hw()->phy.sfp_type, u32(tundro_sfp_optical_port0)) << "identified over the shared bus";
    EXPECT_EQ(tundro_reset_phy(Hw()), TUNDRO_NOT_IMPLEMENTED) << "a module needs no PHY reset";
    Start("module = \"qsfp_sr\"\nmodule_bus_shared = true\ni2c_grant_withheld = true\n",
          TUNDRO_DEV_ID_T102_17);
    u8 byte = 0;
    (void)Messages();
    EXPECT_EQ(tundro_read_i2c_eeprom(Hw(), 0, &byte), TUNDRO_ERR_I2C);
    EXPECT_EQ(Count(Messages(), "Driver can't access resource, acquiring I2C bus timeout."), 1u);

    // Another port reads its module without asking.
    Start("module = \"sfp_sr\"\nmodule_bus_shared = true\ni2c_grant_withheld = true\n", TUNDRO_DEV_ID_T102_6);
    EXPECT_FALSE(Hw()->phy.qsfp_shared_i2c_bus);
    EXPECT_EQ(tundro_read_i2c_eeprom(Hw(), 0, &byte), TUNDRO_SUCCESS);
    EXPECT_EQ(byte, TUNDRO_SFF_IDENTIFIER_SFP);

    // A copper board with its PHY: the copper link and capabilities, the PHY's own link and version.
    Start("phy_id = 0x00A19410\n", TUNDRO_DEV_ID_T102_5);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_tn));
    const char* const expected[] = {
        "Entering tundro_setup_copper_link_t102", "Entering tundro_get_copper_link_capabilities_generic",
        "Entering tundro_setup_phy_link_tnx", "Entering tundro_check_phy_link_tnx",
        "Entering tundro_get_phy_firmware_version_tnx"};
    u32 speed = 0;
    bool flag = false;
    u16 version = 0;
    (void)Messages();
    (void)tundro_setup_link(Hw(), TUNDRO_LINK_SPEED_10GB_FULL, false);
    (void)tundro_get_link_capabilities(Hw(), &speed, &flag);
    (void)tundro_setup_phy_link(Hw());
    (void)tundro_check_phy_link(Hw(), &speed, &flag);
    (void)tundro_get_phy_firmware_version(Hw(), &version);
    const std::vector<std::string> lines = Messages();
    for (const char* line : expected)
        EXPECT_GE(Count(lines, line), 1u) << line;
    EXPECT_NE(tundro_reset_phy(Hw()), TUNDRO_NOT_IMPLEMENTED) << "a PHY keeps its reset";
}

TEST_F(TundroT102, PhysicalLayersByLinkMode) {
    Start();
    struct Case {
        const char* what;
        u32 autoc, autoc2;
        u64 layers;
    };
    const Case cases[] = {
        {"1G KX/BX", 0x0200, 0, TUNDRO_PHYSICAL_LAYER_1000BASE_KX | TUNDRO_PHYSICAL_LAYER_1000BASE_BX},
        {"1G negotiated KX/BX", 0x4200, 0,
         TUNDRO_PHYSICAL_LAYER_1000BASE_KX | TUNDRO_PHYSICAL_LAYER_1000BASE_BX},
        {"1G through an empty cage", 0x0000, 0, 0},
        {"10G CX4", 0x2100, 0, TUNDRO_PHYSICAL_LAYER_10GBASE_CX4},
        {"10G KX4", 0x2080, 0, TUNDRO_PHYSICAL_LAYER_10GBASE_KX4},
        {"10G XAUI", 0x2000, 0, TUNDRO_PHYSICAL_LAYER_10GBASE_XAUI},
        {"10G parallel reserved", 0x2180, 0, 0},
        {"10G KR", 0x6000, 0, TUNDRO_PHYSICAL_LAYER_10GBASE_KR},
        {"10G SFI through an empty cage", 0x6000, TUNDRO_AUTOC2_10G_SFI, 0},
        {"KX4/KX/KR", 0xC000 | TUNDRO_AUTOC_KX4_KX_KR_SUPP, 0,
         TUNDRO_PHYSICAL_LAYER_1000BASE_KX | TUNDRO_PHYSICAL_LAYER_10GBASE_KX4 |
             TUNDRO_PHYSICAL_LAYER_10GBASE_KR},
        {"KX4/KX with KX only", 0x8000 | TUNDRO_AUTOC_KX_SUPP, 0, TUNDRO_PHYSICAL_LAYER_1000BASE_KX},
        {"SGMII", 0xA000 | TUNDRO_AUTOC_KX4_KX_KR_SUPP, 0, 0},
        {"KX4/KX/KR with SGMII", 0xE000 | TUNDRO_AUTOC_KX4_KX_KR_SUPP, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Poke(TUNDRO_AUTOC, c.autoc);
        Poke(TUNDRO_AUTOC2, c.autoc2);
        EXPECT_EQ(tundro_get_supported_physical_layer_t102(Hw()), c.layers);
    }
    // A module in the cage answers for the module modes.
    Start("module = \"sfp_sr\"\n", TUNDRO_DEV_ID_T102_6);
    Poke(TUNDRO_AUTOC, 0x6000);
    Poke(TUNDRO_AUTOC2, TUNDRO_AUTOC2_10G_SFI);
    EXPECT_EQ(tundro_get_supported_physical_layer_t102(Hw()), TUNDRO_PHYSICAL_LAYER_10GBASE_SR);
    // A copper PHY answers from its ability register, whatever the mode.
    Start("phy_id = 0x00A19410\nphy_ext_ability = 0xA4\n", TUNDRO_DEV_ID_T102_5);
    Poke(TUNDRO_AUTOC, 0x2100);
    EXPECT_EQ(tundro_get_supported_physical_layer_t102(Hw()), TUNDRO_PHYSICAL_LAYER_10GBASE_T |
                                                                  TUNDRO_PHYSICAL_LAYER_1000BASE_T |
                                                                  TUNDRO_PHYSICAL_LAYER_100BASE_TX);
}

TEST_F(TundroT102, AnalogPortEepromDispatchReceiveDmaAndPriorities) {
    Start("eeprom_words = 32768\n");
    ASSERT_EQ(tundro_write_analog_reg8(Hw(), 0x24, 0x5A), TUNDRO_SUCCESS);
    EXPECT_EQ(Model().analog(0, 0x24), 0x5Au);
    Model().setAnalog(0, 0x30, 0xC3);
    u8 value = 0;
    ASSERT_EQ(tundro_read_analog_reg8(Hw(), 0x30, &value), TUNDRO_SUCCESS);
    EXPECT_EQ(value, 0xC3u);

    // Words up to 0x3FFF through the read register, beyond it over the lines.
    SetNvm({{0x3FFE, 0x0EEE}, {0x3FFF, 0x1111}, {0x4000, 0x2222}});
    struct Case {
        u16 offset, words;
        const char* path;
        const char* other;
        u16 first, second;
    };
    const Case cases[] = {
        {0x3FFF, 1, "tundro_read_eerd_generic", "tundro_read_eeprom_bit_bang_generic", 0x1111, 0},
        {0x4000, 1, "tundro_read_eeprom_bit_bang_generic", "tundro_read_eerd_generic", 0x2222, 0},
        {0x3FFE, 2, "tundro_read_eerd_buffer_generic", "tundro_read_eeprom_buffer_bit_bang_generic", 0x0EEE,
         0x1111},
        {0x3FFF, 2, "tundro_read_eeprom_buffer_bit_bang_generic", "tundro_read_eerd_buffer_generic", 0x1111,
         0x2222},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        (void)Messages();
        u16 data[2] = {};
        const s32 status = c.words == 1 ? tundro_read_eeprom_t102(Hw(), c.offset, data)
                                        : tundro_read_eeprom_buffer_t102(Hw(), c.offset, c.words, data);
        ASSERT_EQ(status, TUNDRO_SUCCESS);
        const std::vector<std::string> lines = Messages();
        EXPECT_GE(Count(lines, std::string("Entering ") + c.path), 1u);
        EXPECT_EQ(Count(lines, std::string("Entering ") + c.other), 0u);
        EXPECT_EQ(data[0], c.first);
        EXPECT_EQ(data[1], c.second);
    }

    ASSERT_EQ(tundro_enable_rx_dma_t102(Hw(), TUNDRO_RXCTRL_RXEN), TUNDRO_SUCCESS);
    EXPECT_NE(Peek(TUNDRO_RXCTRL) & TUNDRO_RXCTRL_RXEN, 0u);
    EXPECT_EQ(Peek(TUNDRO_SECRXCTRL) & TUNDRO_SECRXCTRL_RX_DIS, 0u) << "the security path is on again";
    ASSERT_EQ(tundro_enable_rx_dma_t102(Hw(), 0), TUNDRO_SUCCESS);
    EXPECT_EQ(Peek(TUNDRO_RXCTRL) & TUNDRO_RXCTRL_RXEN, 0u);

    Poke(TUNDRO_RTRUP2TC, 0x00FAC688); // user priority i in traffic class i
    u8 map[8] = {};
    tundro_get_user_priority_map_generic(Hw(), map);
    EXPECT_EQ(std::vector<u8>(map, map + 8), (std::vector<u8>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(TundroT102, TheFillerSizesAndFlags) {
    Start();
    EXPECT_EQ(Hw()->mac.num_rar_entries, 128u);
    EXPECT_EQ(Hw()->mac.mcast_table_size, 128u);
    EXPECT_EQ(Hw()->mac.vlan_table_size, 128u);
    EXPECT_EQ(Hw()->mac.max_tx_queues, 128u);
    EXPECT_EQ(Hw()->mac.rx_pb_size, 512u);
    EXPECT_EQ(Hw()->mac.max_msix_vectors, 64u);
    EXPECT_EQ(Hw()->mac.rar_used_count, 1u);
    EXPECT_FALSE(Hw()->mac.limited_platform);
    EXPECT_FALSE(Hw()->mac.mng_fw_present);
    (void)Messages();
    (void)tundro_setup_link(Hw(), TUNDRO_LINK_SPEED_10GB_FULL, false);
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(Count(lines, "Entering tundro_setup_mac_link_t102"), 1u);
    EXPECT_EQ(Count(lines, "Entering tundro_setup_mac_link_downgear"), 0u) << "the module sets Downgear off";
    Start("", TUNDRO_DEV_ID_T102_19);
    EXPECT_TRUE(Hw()->mac.limited_platform);
    u32 speeds = 0;
    bool autoneg = true;
    ASSERT_EQ(tundro_get_link_capabilities(Hw(), &speeds, &autoneg), TUNDRO_SUCCESS);
    EXPECT_EQ(speeds, TUNDRO_LINK_SPEED_1GB_FULL);
    Poke(TUNDRO_FWSM, TUNDRO_FWSM_MODE_PT);
    ASSERT_EQ(tundro_init_ops_t102(Hw()), TUNDRO_SUCCESS);
    EXPECT_TRUE(Hw()->mac.mng_fw_present);
}

} // namespace tundro_t102_test
