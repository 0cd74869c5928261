// The 10-gigabit shared code's bring-up and its entry points, on records of its own (no device): the
// device-id table with each class's MAC type, register-table row and filler, the refusals, and what an
// entry point answers for an empty slot.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_regs.h"
#include "test_machine.h"

namespace {

// A zeroed record with PCI ids.
std::unique_ptr<tundro_hw> Record(u16 vendor, u16 device) {
    auto hw = std::make_unique<tundro_hw>();
    std::memset(static_cast<void*>(hw.get()), 0, sizeof(tundro_hw));
    hw->vendor_id = vendor;
    hw->device_id = device;
    return hw;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(TundroSharedCode, EveryClassHasItsMacTypeRowAndFiller) {
    struct Case {
        u16 device;
        u32 mac;
        u32 nvmCtrl;  // row by its first entry
        u32 i2cCtrl;  // and its last
        u32 txQueues; // what the class's filler set
        bool limited;
    };
    const Case cases[] = {
        {TUNDRO_DEV_ID_T101_1, tundro_mac_t101, 0x10010, 0x28, 32, false},
        {TUNDRO_DEV_ID_T101_12, tundro_mac_t101, 0x10010, 0x28, 32, false},
        {TUNDRO_DEV_ID_T102_6, tundro_mac_t102, 0x10010, 0x28, 128, false},
        {TUNDRO_DEV_ID_T102_19, tundro_mac_t102, 0x10010, 0x28, 128, true},
        {TUNDRO_DEV_ID_T102_VF_2, tundro_mac_t102_vf, 0x10010, 0x28, 1, true},
        {TUNDRO_DEV_ID_T104_1, tundro_mac_t104, 0x10010, 0x28, 128, false},
        {TUNDRO_DEV_ID_T104_5, tundro_mac_t104, 0x10010, 0x28, 128, true},
        {TUNDRO_DEV_ID_T104_VF_1, tundro_mac_t104_vf, 0x10010, 0x28, 1, true},
        {TUNDRO_DEV_ID_T105_2, tundro_mac_t105, 0x10010, 0x15F5C, 128, false},
        {TUNDRO_DEV_ID_T105_4, tundro_mac_t105, 0x10010, 0x15F5C, 128, true},
        {TUNDRO_DEV_ID_T105_VF_1, tundro_mac_t105_vf, 0x10010, 0x15F5C, 1, true},
        {TUNDRO_DEV_ID_T106_X_4, tundro_mac_t106_x, 0x10010, 0x15F5C, 128, false},
        {TUNDRO_DEV_ID_T106_X_8, tundro_mac_t106_x, 0x10010, 0x15F5C, 128, true},
        {TUNDRO_DEV_ID_T106_X_VF_2, tundro_mac_t106_x_vf, 0x10010, 0x15F5C, 1, true},
        {TUNDRO_DEV_ID_T106_A_1, tundro_mac_t106_a, 0x15FF8, 0x15F5C, 128, false},
        {TUNDRO_DEV_ID_T106_A_14, tundro_mac_t106_a, 0x15FF8, 0x15F5C, 128, true},
        {TUNDRO_DEV_ID_T106_A_VF_1, tundro_mac_t106_a_vf, 0x15FF8, 0x15F5C, 1, true},
        {TUNDRO_DEV_ID_T106_A_VF_2, tundro_mac_t106_a_vf, 0x15FF8, 0x15F5C, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device);
        auto hw = Record(TUNDRO_VENDOR_ID, c.device);
        EXPECT_EQ(tundro_init_shared_code(hw.get()), TUNDRO_SUCCESS);
        EXPECT_EQ(hw->mac.type, c.mac);
        ASSERT_NE(hw->mvals, nullptr);
        EXPECT_EQ(hw->mvals->nvm_ctrl, c.nvmCtrl);
        EXPECT_EQ(hw->mvals->i2c_ctrl, c.i2cCtrl);
        EXPECT_EQ(hw->mac.max_tx_queues, c.txQueues);
        EXPECT_EQ(tundro_get_num_of_tx_queues(hw.get()), c.txQueues);
        EXPECT_EQ(hw->mac.limited_platform, c.limited);
        EXPECT_EQ(hw->mac.max_link_up_time, 90u);
    }
}

TEST(TundroSharedCode, RowsDifferWhereTheGenerationsDo) {
    // Rows A and B differ in the masks, B and C in the I2C lines, D is C, E moves the registers.
    const tundro_mvals* a = tundro_mvals_of(tundro_mac_t101);
    const tundro_mvals* b = tundro_mvals_of(tundro_mac_t104);
    const tundro_mvals* c = tundro_mvals_of(tundro_mac_t105_vf);
    const tundro_mvals* d = tundro_mvals_of(tundro_mac_t106_x);
    const tundro_mvals* e = tundro_mvals_of(tundro_mac_t106_a_vf);
    EXPECT_EQ(a->unused_mask_8, 0x1u);
    EXPECT_EQ(b->unused_mask_8, 0x2u);
    EXPECT_EQ(b->unused_reg_14, 0x11088u);
    EXPECT_EQ(c->unused_reg_14, 0x11508u);
    EXPECT_EQ(b->i2c_data_release, 0u);
    EXPECT_EQ(c->i2c_data_release, 0x800u);
    EXPECT_EQ(c->i2c_bitbang_enable, 0x100u);
    EXPECT_EQ(c->i2c_clk_release, 0x2000u);
    EXPECT_EQ(std::memcmp(c, d, sizeof(tundro_mvals)), 0);
    EXPECT_EQ(e->swfw_sync, 0x15F78u);
    EXPECT_EQ(e->fw_status, 0x15F74u);
    EXPECT_EQ(e->func_ctrl, 0x15FECu);
    EXPECT_EQ(d->swfw_sync, 0x10160u);
    EXPECT_EQ(tundro_mvals_of(tundro_mac_unknown), a);
}

TEST(TundroSharedCode, AnotherVendorIsRefusedAndTheRecordLeftAsItWas) {
    kestrup_test::DebugCapture capture(0x10040);
    auto hw = Record(0x5A17, TUNDRO_DEV_ID_T102_1);
    hw->mac.type = 0;
    hw->mvals = nullptr;
    EXPECT_EQ(tundro_set_mac_type(hw.get()), TUNDRO_ERR_DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(hw->mvals, nullptr);
    EXPECT_EQ(hw->mac.type, 0u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(HasLine(lines, "Entering tundro_set_mac_type"));
    EXPECT_TRUE(HasLine(lines, "tundro_set_mac_type: Unsupported vendor id: 5a17"));
    EXPECT_FALSE(HasLine(lines, "found mac"));

    // The bring-up then finds no MAC type: -11, nothing installed, the link wait set all the same.
    EXPECT_EQ(tundro_init_shared_code(hw.get()), TUNDRO_ERR_DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(hw->mac.max_link_up_time, 90u);
    EXPECT_EQ(hw->mac.max_tx_queues, 0u);
}

TEST(TundroSharedCode, AnUnknownDeviceGetsTheFirstRowAndTheSummaryLine) {
    kestrup_test::DebugCapture capture(0x40);
    auto hw = Record(TUNDRO_VENDOR_ID, 0x1234);
    EXPECT_EQ(tundro_init_shared_code(hw.get()), TUNDRO_ERR_DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(hw->mvals, tundro_mvals_of(tundro_mac_t101));
    EXPECT_EQ(hw->mac.type, 0u);
    EXPECT_EQ(hw->mac.max_link_up_time, 90u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(HasLine(lines, "tundro_set_mac_type: Unsupported device id: 1234"));
    EXPECT_TRUE(HasLine(lines, "tundro_set_mac_type: tundro_set_mac_type found mac: 0, returns: -11"));

    // A known device keeps a MAC type set before when a later device id is refused.
    hw->device_id = TUNDRO_DEV_ID_T104_2;
    ASSERT_EQ(tundro_set_mac_type(hw.get()), TUNDRO_SUCCESS);
    hw->device_id = 0x1234;
    EXPECT_EQ(tundro_set_mac_type(hw.get()), TUNDRO_ERR_DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(hw->mac.type, static_cast<u32>(tundro_mac_t104));
    EXPECT_EQ(hw->mvals, tundro_mvals_of(tundro_mac_t101));
}

TEST(TundroSharedCode, TheIdTableHas72IdsOfTheElevenTypes) {
    std::vector<u32> perType(tundro_num_macs, 0);
    u32 ids = 0;
    for (u32 device = 0; device <= 0xFFFF; device++) {
        const u32 type = tundro_mac_type_of_device(static_cast<u16>(device));
        ASSERT_LT(type, static_cast<u32>(tundro_num_macs));
        if (type != tundro_mac_unknown) {
            ids++;
            perType[type]++;
        }
    }
    EXPECT_EQ(ids, 72u);
    EXPECT_EQ(perType, (std::vector<u32>{0, 12, 19, 2, 5, 2, 4, 8, 14, 2, 2, 2}));
}

// ---- entry points on empty slots ----

struct Counters {
    int identify = 0;
    int reset = 0;
    int read = 0;
    s32 identifyResult = TUNDRO_SUCCESS;
};
Counters g_counters;

s32 CountIdentify(tundro_hw* hw) {
    g_counters.identify++;
    if (g_counters.identifyResult == TUNDRO_SUCCESS) {
        hw->phy.type = 1;
    }
    return g_counters.identifyResult;
}
s32 CountReset(tundro_hw*) {
    g_counters.reset++;
    return TUNDRO_SUCCESS;
}
s32 CountRead(tundro_hw*, u32, u32, u16* value) {
    g_counters.read++;
    *value = 0x1234;
    return TUNDRO_SUCCESS;
}

class TundroEntryPoints : public testing::Test {
  protected:
    void SetUp() override {
        g_counters = {};
        hw_ = Record(TUNDRO_VENDOR_ID, 0);
    }
    std::unique_ptr<tundro_hw> hw_;
};

TEST_F(TundroEntryPoints, EmptySlotsAnswerNotImplementedOrTheirFixedAnswer) {
    tundro_hw* hw = hw_.get();
    u16 word = 0;
    u32 speed = 0;
    bool flag = false;
    u8 byte = 0;
    u8 address[6] = {};
    // The plain rule, a sample of each table.
    const std::vector<s32> plain = {
        tundro_init_hw(hw),
        tundro_reset_hw(hw),
        tundro_start_hw(hw),
        tundro_get_mac_addr(hw, address),
        tundro_setup_link(hw, 0x80, false),
        tundro_check_link(hw, &speed, &flag, false),
        tundro_get_link_capabilities(hw, &speed, &flag),
        tundro_read_eeprom(hw, 0, &word),
        tundro_write_eeprom(hw, 0, 0),
        tundro_update_eeprom_checksum(hw),
        tundro_acquire_swfw_semaphore(hw, 1),
        tundro_set_phy_power(hw, true),
        tundro_read_i2c_byte(hw, 0, 0xA0, &byte),
        tundro_read_link(hw, 0xBE, 0, &word),
        tundro_write_link_unlocked(hw, 0xBE, 0, 0),
        tundro_bypass_rw(hw, 0, &speed),
        tundro_get_protected_block_size(hw, nullptr, nullptr, 0),
        tundro_identify_phy(hw),
        tundro_read_phy_reg(hw, 0, 0, &word),
        tundro_enter_lplu(hw),
    };
    for (std::size_t i = 0; i < plain.size(); i++) {
        EXPECT_EQ(plain[i], TUNDRO_NOT_IMPLEMENTED) << "call " << i;
    }
    // The four with an answer of their own.
    EXPECT_EQ(tundro_get_media_type(hw), 0u);
    EXPECT_EQ(tundro_get_supported_physical_layer(hw), 0u);
    EXPECT_EQ(tundro_setup_internal_phy_link(hw), TUNDRO_SUCCESS);
    EXPECT_FALSE(tundro_bypass_valid_rd(hw, 1, 1));
    // No identify operation: the identify entry's answer is not 0, so the reset is refused.
    EXPECT_EQ(tundro_reset_phy(hw), TUNDRO_ERR_PHY);
    // Slots without a result: nothing happens, the record stays zero.
    tundro_disable_rx(hw);
    tundro_enable_rx(hw);
    tundro_release_swfw_semaphore(hw, 1);
    tundro_init_swfw_semaphore(hw);
    tundro_disable_tx_laser(hw);
    tundro_set_rate_select_speed(hw, 0x80);
    tundro_mdd_event(hw, &speed);
    auto zero = Record(TUNDRO_VENDOR_ID, 0);
    EXPECT_EQ(std::memcmp(hw, zero.get(), sizeof(tundro_hw)), 0);
    // Counts and sizes from the record.
    hw->mac.max_tx_queues = 3;
    hw->mac.max_rx_queues = 5;
    hw->mac.num_rar_entries = 7;
    EXPECT_EQ(tundro_get_num_of_tx_queues(hw), 3u);
    EXPECT_EQ(tundro_get_num_of_rx_queues(hw), 5u);
    EXPECT_EQ(tundro_get_num_rx_addrs(hw), 7u);
    // The part-number readers go through the EEPROM read slot.
    u32 pba = 0;
    EXPECT_EQ(tundro_read_pba_num(hw, &pba), TUNDRO_NOT_IMPLEMENTED);
}

TEST_F(TundroEntryPoints, PhyEntriesIdentifyFirstAndOnlyOnce) {
    tundro_hw* hw = hw_.get();
    hw->phy.ops.identify = CountIdentify;
    hw->phy.ops.reset = CountReset;
    hw->phy.ops.read_reg = CountRead;

    // A failed identification refuses the reset; a register read goes ahead all the same.
    g_counters.identifyResult = TUNDRO_ERR_PHY_ADDR_INVALID;
    EXPECT_EQ(tundro_reset_phy(hw), TUNDRO_ERR_PHY);
    EXPECT_EQ(g_counters.reset, 0);
    u16 value = 0;
    EXPECT_EQ(tundro_read_phy_reg(hw, 1, 2, &value), TUNDRO_SUCCESS);
    EXPECT_EQ(value, 0x1234);
    EXPECT_EQ(g_counters.identify, 2);

    // Identified: the type is set, the id still 0; neither the reset nor the read identifies again.
    g_counters.identifyResult = TUNDRO_SUCCESS;
    EXPECT_EQ(tundro_identify_phy(hw), TUNDRO_SUCCESS);
    EXPECT_EQ(g_counters.identify, 3);
    EXPECT_EQ(tundro_identify_phy(hw), TUNDRO_SUCCESS);
    EXPECT_EQ(tundro_reset_phy(hw), TUNDRO_SUCCESS);
    EXPECT_EQ(g_counters.reset, 1);
    EXPECT_EQ(tundro_read_phy_reg(hw, 1, 2, &value), TUNDRO_SUCCESS);
    EXPECT_EQ(g_counters.identify, 3);
}

} // namespace
