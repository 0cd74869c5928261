// SFP+ and QSFP+ module identification against the xgbe model's cage: the module kind and PHY type of
// each module class and vendor, acceptance and refusal, the set-up flag, unreadable modules and the
// physical layers a module gives.
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_i2c.h"
#include "module3/shared/tundro_phy.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_sfp.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

u32 g_media = tundro_media_type_fiber;
u16 g_caps = 0;
u32 MediaOfTest(tundro_hw*) {
    return g_media;
}
s32 CapsOfTest(tundro_hw*, u16* caps) {
    *caps = g_caps;
    return TUNDRO_SUCCESS;
}

class TundroSfp : public TundroTest {
  protected:
    // A board with `module` in the cage; the media and device capabilities come from the test.
    void BootCage(const std::string& chip, const std::string& module, u32 oui, u32 media, unsigned port = 0) {
        Boot(chip, "module = \"" + module + "\"\nmodule_oui = " + std::to_string(oui) + "\n", port);
        ASSERT_EQ(Open(), 0u);
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
        (void)Messages();
        g_media = media;
        g_caps = 0;
        Hw()->mac.ops.get_media_type = MediaOfTest;
        Hw()->mac.ops.get_device_caps = CapsOfTest;
        Hw()->phy.phy_semaphore_mask = port == 0 ? TUNDRO_SWFW_PHY0 : TUNDRO_SWFW_PHY1;
        Hw()->phy.type = tundro_phy_unknown;
        Hw()->phy.sfp_type = TUNDRO_SFP_TYPE_UNKNOWN;
        // The t101 reads its module through its `nl` PHY (tundro_t101_test.cpp); the identification
        // reads it over the lines here.
        Hw()->phy.ops.read_i2c_eeprom = tundro_read_i2c_eeprom_generic;
        Hw()->phy.ops.read_i2c_sff8472 = tundro_read_i2c_sff8472_generic;
        // The module opens adapters with unsupported modules let through; the refusals need it off.
        EXPECT_TRUE(Hw()->allow_unsupported_sfp);
        Hw()->allow_unsupported_sfp = false;
    }
};

constexpr u32 kOwn = 0x006A9D;
constexpr u32 kOther = 0x123456;

TEST_F(TundroSfp, SfpClassesVendorsAndAcceptance) {
    struct Case {
        const char* chip;
        const char* module;
        u32 oui;
        unsigned port;
        s32 status;
        u32 kind;
        u32 type;
        bool multispeed;
    };
    const Case cases[] = {
        {"t102", "sfp_sr", kOwn, 0, 0, 5, tundro_phy_sfp_own, false},
        {"t102", "sfp_dual_sr", kOwn, 0, 0, 5, tundro_phy_sfp_own, true},
        {"t102", "sfp_dual_lr", kOwn, 1, 0, 6, tundro_phy_sfp_own, true},
        {"t102", "sfp_lr", kOther, 0, TUNDRO_ERR_SFP_NOT_SUPPORTED, 5, tundro_phy_sfp_unsupported, false},
        {"t102", "sfp_sr", 0x009065, 0, TUNDRO_ERR_SFP_NOT_SUPPORTED, 5, tundro_phy_sfp_unsupported, false},
        {"t102", "sfp_sr", 0x00176A, 0, TUNDRO_ERR_SFP_NOT_SUPPORTED, 5, tundro_phy_sfp_unsupported, false},
        {"t102", "sfp_passive", kOther, 0, 0, 3, tundro_phy_sfp_passive_unknown, false},
        {"t102", "sfp_passive", 0x004076, 1, 0, 4, tundro_phy_sfp_passive_004076, false},
        {"t102", "sfp_active", kOther, 0, 0, 7, tundro_phy_sfp_active_unknown, false},
        {"t102", "sfp_active", 0x009065, 0, 0, 7, tundro_phy_sfp_009065_active, false},
        {"t102", "sfp_1g_t", kOther, 0, 0, 9, tundro_phy_sfp_unknown, false},
        {"t102", "sfp_1g_sx", 0x009065, 0, 0, 11, tundro_phy_sfp_009065, false},
        {"t102", "sfp_1g_lx", kOther, 0, 0, 13, tundro_phy_sfp_unknown, false},
        {"t102", "sfp_1g_lx", 0x00176A, 1, 0, 14, tundro_phy_sfp_00176a, false},
        {"t105", "sfp_er", kOther, 0, 0, 15, tundro_phy_sfp_unknown, false},
        // The t101 has its own three kinds and takes every module of identifier 3.
        {"t101", "sfp_passive", kOther, 0, 0, 0, tundro_phy_sfp_passive_unknown, false},
        {"t101", "sfp_lr", kOther, 0, 0, 2, tundro_phy_sfp_unknown, false},
        {"t101", "sfp_er", kOther, 0, 0, TUNDRO_SFP_TYPE_UNKNOWN, tundro_phy_sfp_unknown, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.module + " port " + std::to_string(c.port));
        BootCage(c.chip, c.module, c.oui, tundro_media_type_fiber, c.port);
        EXPECT_EQ(tundro_identify_module_generic(Hw()), c.status);
        EXPECT_EQ(Hw()->phy.sfp_type, c.kind);
        EXPECT_EQ(Hw()->phy.type, c.type);
        EXPECT_EQ(Hw()->phy.id, 3u);
        EXPECT_EQ(Hw()->phy.multispeed_fiber, c.multispeed);
        EXPECT_EQ(Hw()->bus.lan_id, c.port) << "the lan id is read on the way";
        EXPECT_EQ(Contains(Messages(), "SFP+ module not supported"), c.status != 0);
    }
}

TEST_F(TundroSfp, RefusedModuleIsLetThrough) {
    // By the board's capabilities, silently ...
    BootCage("t102", "sfp_lr", kOther, tundro_media_type_fiber);
    g_caps = TUNDRO_NVM_DEVICE_CAPS_ALLOW_ANY_SFP;
    EXPECT_EQ(tundro_identify_sfp_module_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_sfp_unknown));
    EXPECT_FALSE(Contains(Messages(), "WARNING"));
    // ... or by the module's policy, with the warning.
    BootCage("t102", "sfp_lr", kOther, tundro_media_type_fiber);
    Hw()->allow_unsupported_sfp = true;
    EXPECT_EQ(tundro_identify_sfp_module_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_sfp_unknown));
    EXPECT_TRUE(Contains(Messages(),
                         "tundro_identify_sfp_module_generic: WARNING: Orvane (R) Network Connections "
                         "are quality tested using Orvane (R) Ethernet Optics."));
}

TEST_F(TundroSfp, VendorAndTypeRulesAcrossIdentifications) {
    // OUI 00:40:76 on anything but a passive cable leaves the PHY type as it was.
    BootCage("t102", "sfp_1g_sx", 0x004076, tundro_media_type_fiber);
    Hw()->phy.type = tundro_phy_sfp_00176a;
    EXPECT_EQ(tundro_identify_sfp_module_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_sfp_00176a));

    // The set-up flag rises when the kind changes, not on a second reading of the same module.
    BootCage("t102", "sfp_sr", kOwn, tundro_media_type_fiber);
    EXPECT_EQ(tundro_identify_sfp_module_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_TRUE(Hw()->phy.sfp_setup_needed);
    Hw()->phy.sfp_setup_needed = false;
    EXPECT_EQ(tundro_identify_sfp_module_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_FALSE(Hw()->phy.sfp_setup_needed);

    // A wrong identifier: refused, the kind kept.
    Model().module().setByte(0xA0, 0, 0x0D);
    EXPECT_EQ(tundro_identify_sfp_module_generic(Hw()), TUNDRO_ERR_SFP_NOT_SUPPORTED);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_sfp_unsupported));
    EXPECT_EQ(Hw()->phy.sfp_type, u32(tundro_sfp_optical_port0));

    // The `nl` PHY carrying the cage keeps its id and type, also when the module goes.
    BootCage("t101", "sfp_sr", kOther, tundro_media_type_fiber);
    Hw()->phy.type = tundro_phy_nl;
    Hw()->phy.id = 0x03429050;
    EXPECT_EQ(tundro_identify_sfp_module_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_nl));
    EXPECT_EQ(Hw()->phy.id, 0x03429050u);
    EXPECT_EQ(Hw()->phy.sfp_type, u32(tundro_sfp_optical_sr));
    Model().module().setRefusing(true);
    EXPECT_EQ(tundro_identify_sfp_module_generic(Hw()), TUNDRO_ERR_SFP_NOT_PRESENT);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_nl));
    EXPECT_EQ(Hw()->phy.sfp_type, TUNDRO_SFP_TYPE_NOT_PRESENT);
}

TEST_F(TundroSfp, NoModuleOrNoCage) {
    BootCage("t102", "none", kOwn, tundro_media_type_fiber);
    Hw()->phy.type = tundro_phy_sfp_own;
    Hw()->phy.id = 3;
    EXPECT_EQ(tundro_identify_module_generic(Hw()), TUNDRO_ERR_SFP_NOT_PRESENT);
    EXPECT_EQ(Hw()->phy.sfp_type, TUNDRO_SFP_TYPE_NOT_PRESENT);
    EXPECT_EQ(Hw()->phy.type, 0u);
    EXPECT_EQ(Hw()->phy.id, 0u);

    for (u32 media : {u32(tundro_media_type_copper), u32(tundro_media_type_backplane), 0u}) {
        BootCage("t102", "sfp_sr", kOwn, media);
        const std::size_t before = kestrup_test::RegisterWritesTo(TUNDRO_I2CCTL).size();
        EXPECT_EQ(tundro_identify_module_generic(Hw()), TUNDRO_ERR_SFP_NOT_PRESENT) << media;
        EXPECT_EQ(Hw()->phy.sfp_type, TUNDRO_SFP_TYPE_NOT_PRESENT);
        EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_I2CCTL).size(), before) << "no module read";
    }
    // The SFP+ identification on a QSFP+ cage and the other way round.
    BootCage("t102", "sfp_sr", kOwn, tundro_media_type_fiber_qsfp);
    EXPECT_EQ(tundro_identify_sfp_module_generic(Hw()), TUNDRO_ERR_SFP_NOT_PRESENT);
    g_media = tundro_media_type_fiber;
    EXPECT_EQ(tundro_identify_qsfp_module_generic(Hw()), TUNDRO_ERR_SFP_NOT_PRESENT);
}

TEST_F(TundroSfp, QsfpClassesAndAcceptance) {
    struct Case {
        const char* module;
        u32 oui;
        s32 status;
        u32 kind;
        u32 type;
    };
    const Case cases[] = {
        {"qsfp_passive", kOther, 0, 3, tundro_phy_qsfp_passive_unknown},
        {"qsfp_active", kOther, 0, 7, tundro_phy_qsfp_active_unknown},
        {"qsfp_sr", kOwn, 0, 5, tundro_phy_qsfp_own},
        {"qsfp_lr", kOther, TUNDRO_ERR_SFP_NOT_SUPPORTED, 5, tundro_phy_sfp_unsupported},
        {"sfp_sr", kOwn, TUNDRO_ERR_SFP_NOT_SUPPORTED, TUNDRO_SFP_TYPE_UNKNOWN, tundro_phy_sfp_unsupported},
        {"none", kOwn, TUNDRO_ERR_SFP_NOT_PRESENT, TUNDRO_SFP_TYPE_NOT_PRESENT, tundro_phy_unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        BootCage("t102", c.module, c.oui, tundro_media_type_fiber_qsfp);
        EXPECT_EQ(tundro_identify_module_generic(Hw()), c.status);
        EXPECT_EQ(Hw()->phy.sfp_type, c.kind);
        EXPECT_EQ(Hw()->phy.type, c.type);
    }

    // A cable assembly without the active-cable bit: no separable connector, a length, a copper-class
    // technology. Without those it is no module the port can use.
    BootCage("t102", "qsfp_active", kOther, tundro_media_type_fiber_qsfp);
    Model().module().setByte(0xA0, 131, 0);
    EXPECT_EQ(tundro_identify_qsfp_module_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_qsfp_active_unknown));
    Model().module().setByte(0xA0, 147, 0x10);
    Hw()->phy.sfp_type = TUNDRO_SFP_TYPE_UNKNOWN;
    EXPECT_EQ(tundro_identify_qsfp_module_generic(Hw()), TUNDRO_ERR_SFP_NOT_SUPPORTED);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_sfp_unsupported));
    EXPECT_EQ(Hw()->phy.sfp_type, TUNDRO_SFP_TYPE_UNKNOWN);

    // Other optics: the warning under the module policy, else the refusal.
    BootCage("t102", "qsfp_lr", kOther, tundro_media_type_fiber_qsfp);
    EXPECT_EQ(tundro_identify_qsfp_module_generic(Hw()), TUNDRO_ERR_SFP_NOT_SUPPORTED);
    EXPECT_TRUE(Contains(Messages(), "tundro_identify_qsfp_module_generic: QSFP module not supported"));
    Hw()->allow_unsupported_sfp = true;
    EXPECT_EQ(tundro_identify_qsfp_module_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->phy.type, u32(tundro_phy_qsfp_unknown));
    EXPECT_TRUE(Contains(Messages(), "tundro_identify_qsfp_module_generic: WARNING:"));
}

TEST_F(TundroSfp, PhysicalLayerOfTheModule) {
    struct Case {
        const char* module;
        u32 oui;
        u32 media;
        u64 layers;
    };
    // Cables of another vendor: a cable with the maker's OUI is typed by its vendor and read as optics.
    const Case cases[] = {
        {"sfp_passive", kOther, tundro_media_type_fiber, TUNDRO_PHYSICAL_LAYER_SFP_PLUS_CU},
        {"sfp_active", kOther, tundro_media_type_fiber, TUNDRO_PHYSICAL_LAYER_SFP_ACTIVE_DA},
        {"sfp_passive", kOwn, tundro_media_type_fiber, TUNDRO_PHYSICAL_LAYER_UNKNOWN},
        {"sfp_sr", kOwn, tundro_media_type_fiber, TUNDRO_PHYSICAL_LAYER_10GBASE_SR},
        {"sfp_lr", kOwn, tundro_media_type_fiber, TUNDRO_PHYSICAL_LAYER_10GBASE_LR},
        {"sfp_1g_t", kOwn, tundro_media_type_fiber, TUNDRO_PHYSICAL_LAYER_1000BASE_T},
        {"sfp_1g_sx", kOwn, tundro_media_type_fiber, TUNDRO_PHYSICAL_LAYER_1000BASE_SX},
        {"sfp_1g_lx", kOwn, tundro_media_type_fiber, TUNDRO_PHYSICAL_LAYER_UNKNOWN},
        {"none", kOwn, tundro_media_type_fiber, TUNDRO_PHYSICAL_LAYER_UNKNOWN},
        {"qsfp_passive", kOther, tundro_media_type_fiber_qsfp, TUNDRO_PHYSICAL_LAYER_SFP_PLUS_CU},
        {"qsfp_active", kOther, tundro_media_type_fiber_qsfp, TUNDRO_PHYSICAL_LAYER_SFP_ACTIVE_DA},
        {"qsfp_sr", kOwn, tundro_media_type_fiber_qsfp, TUNDRO_PHYSICAL_LAYER_10GBASE_SR},
        {"qsfp_lr", kOwn, tundro_media_type_fiber_qsfp, TUNDRO_PHYSICAL_LAYER_10GBASE_LR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        BootCage("t102", c.module, c.oui, c.media);
        EXPECT_EQ(tundro_get_supported_phy_sfp_layer_generic(Hw()), c.layers);
    }
}

} // namespace
