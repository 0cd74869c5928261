// The hub chip file's install and MAC parameters: what the target gets through the dispatch, and
// what changes by MAC type across the hub parts.
#include <gtest/gtest.h>

#include "hub_fixture.h"

using namespace hubtest;

namespace {

// Boots the hub model and checks the record the shared code fills in, first as the boot leaves it,
// then after direct calls of vesk_init_mac_params_g116. Those later calls reuse the one booted
// record and change only its MAC type or device id, so no new model is started per case. Since the
// record carries state from one call to the next, each case first resets the fields it is about to
// check.
class HubSetupTest : public HubTest {};

TEST_F(HubSetupTest, TargetGetsTheHubInstallAndPlatformHubMacParameters) {
    Boot({}, "revision = 0xA3");
    const vesk_hw& h = *hw();
    EXPECT_EQ(h.mac.ops.init_params, vesk_init_mac_params_g116);
    EXPECT_EQ(h.nvm.ops.init_params, vesk_init_nvm_params_g116);
    EXPECT_EQ(h.phy.media_type, vesk_media_type_copper);
    EXPECT_EQ(h.mac.mta_size, 32);
    EXPECT_EQ(h.mac.rar_count, 12);
    EXPECT_TRUE(h.mac.asf_fw_present);
    EXPECT_TRUE(h.mac.fw_semaphore_present);
    EXPECT_FALSE(h.mac.mng_fw_valid);
    EXPECT_TRUE(h.mac.ifs_allowed);
    EXPECT_FALSE(h.mac.test_device);
    EXPECT_FALSE(h.chip_data.g116.lock_loss_workaround_active);
    EXPECT_EQ(h.revision_id, 0xA3) << "all eight bits of the revision from MAC type 25 on";
    EXPECT_EQ(h.mac.ops.set_lan_id, vesk_set_lan_id_single_port);
    EXPECT_EQ(h.mac.ops.update_mc_addr_list, vesk_update_mc_addr_list_g120);
    EXPECT_EQ(h.mac.ops.setup_media_link, vesk_setup_copper_link_g121);
    EXPECT_EQ(h.mac.ops.check_for_link, vesk_check_for_copper_link_g116);
    EXPECT_EQ(h.mac.ops.set_obff_timer, vesk_set_obff_timer_g121);
}

TEST_F(HubSetupTest, MacParametersByHubType) {
    struct Case {
        vesk_mac_type type;
        u16 rarCount;
        // 0x03 equals the low four bits of 0xA3, and 0x00 is the value the loop presets before the
        // call.
        u8 revision; // from a configuration revision of 0xA3
        bool lockLoss;
        bool genericLeds;
        bool phyMulticastCopy; // the multicast table also goes to the PHY's wake-up page
        bool newCopperSetUp;   // the copper set-up of MAC types 24 to 27, with the OBFF timer
    };
    const Case cases[] = {
        {vesk_g116, 6, 0x00, true, true, false, false},    {vesk_g118, 7, 0x00, false, true, false, false},
        {vesk_g119, 7, 0x03, false, false, false, false},  {vesk_g120, 5, 0x03, false, false, true, false},
        {vesk_g121, 12, 0x03, false, false, true, true},   {vesk_g122, 12, 0xA3, false, false, true, true},
        {vesk_hubrix_next, 12, 0xA3, false, false, true, true},
    };
    Boot({}, "revision = 0xA3");
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        vesk_hw& h = *hw();
        // The boot left 0xA3 here, which would fail the first row's 0x00 if the call does not
        // store a revision.
        h.revision_id = 0;
        // The first row expects true, so a flag left set could spill into the second row, which
        // expects false.
        h.chip_data.g116.lock_loss_workaround_active = false;
        // Drops the pointers of the boot or the previous row, so that a leftover cannot pass for
        // this type's choice.
        h.mac.ops = vesk_mac_ops{};
        vesk_init_mac_ops_generic(&h);
        h.mac.type = c.type;
        ASSERT_EQ(vesk_init_mac_params_g116(&h), VESK_OK);
        EXPECT_EQ(h.mac.rar_count, c.rarCount);
        EXPECT_EQ(h.revision_id, c.revision);
        EXPECT_EQ(h.chip_data.g116.lock_loss_workaround_active, c.lockLoss);
        // Compares two truth values: a false row proves only that another pointer is installed,
        // not which one.
        EXPECT_EQ(h.mac.ops.blink_led == vesk_blink_led_generic, c.genericLeds);
        EXPECT_EQ(h.mac.ops.id_led_init == vesk_id_led_init_generic, c.genericLeds);
        EXPECT_EQ(h.mac.ops.update_mc_addr_list == vesk_update_mc_addr_list_g120, c.phyMulticastCopy);
        EXPECT_EQ(h.mac.ops.setup_media_link,
                  c.newCopperSetUp ? vesk_setup_copper_link_g121 : vesk_setup_copper_link_g116);
        EXPECT_EQ(h.mac.ops.set_obff_timer == vesk_set_obff_timer_g121, c.newCopperSetUp);
        EXPECT_EQ(h.mac.ops.setup_link, vesk_setup_link_g116);
    }
}

TEST_F(HubSetupTest, LibraryTestIdsMarkTheRecordAsATestDevice) {
    Boot();
    for (const u16 id : {u16{0xF0FC}, u16{0xF0FD}, u16{0xF0FE}}) {
        SCOPED_TRACE(id);
        // Cleared each time because 0xF0FE comes after two ids that set the flag and must itself
        // leave it false.
        hw()->mac.test_device = false;
        hw()->device_id = id;
        ASSERT_EQ(vesk_init_mac_params_g116(hw()), VESK_OK);
        EXPECT_EQ(hw()->mac.test_device, id != 0xF0FE);
    }
}

} // namespace
