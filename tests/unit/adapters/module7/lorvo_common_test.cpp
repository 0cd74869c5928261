// The capability parse and the common admin commands: what each wrapper puts where, what it refuses
// before sending, and what it keeps of the firmware's answers.
#include <cstring>
#include <memory>

#include "hwaprim.h"
#include "lorvo_fixture.h"
#include "module7/shared/lorvo_common.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::Transport;

lorvo_aqc_list_caps_elem Cap(u16 id, u32 number, u32 logical = 0, u32 physical = 0) {
    lorvo_aqc_list_caps_elem e{};
    e.cap = id;
    e.number = number;
    e.logical_id = logical;
    e.phys_id = physical;
    return e;
}

class LorvoCommonTest : public LorvoTest {
  protected:
    // An adapter on the ring transport with the AdminQ up on the PF registers and one port record.
    void BootWithAdminQ(const std::string& keys = "", u16 device = 0) {
        ShutdownQueues();
        Boot(keys, 0, device);
        ASSERT_EQ(Open(0), HWA_SUCCESS);
        ASSERT_EQ(lorvo_init_ctrlq(Hw(), LORVO_CTL_Q_ADMIN_PF), LORVO_SUCCESS);
        // The release gives the records back, as it does those of the bring-up.
        Hw()->port_info = static_cast<lorvo_port_info*>(
            HwaAllocateMemory(kPorts * sizeof(lorvo_port_info), __FILE__, __LINE__));
        ASSERT_NE(Hw()->port_info, nullptr);
        for (u32 i = 0; i < kPorts; i++) {
            Port(i)->hw = Hw();
            Port(i)->virt_port = static_cast<u8>(i);
        }
        Hw()->num_ports = 1;
    }
    static constexpr u32 kPorts = 4;
    lorvo_port_info* Port(u32 i = 0) { return &Hw()->port_info[i]; }
    static const hwasim::lorvo::LoggedCommand& LastSent() {
        return Model().commands(Transport::PfAdminq).back();
    }
};

// ---- capabilities ---------------------------------------------------------------------------------------

TEST_F(LorvoCommonTest, CapabilityParseFillsBothRecords) {
    BootOpen(); // for the library's messages
    auto hw = std::make_unique<lorvo_hw>();
    const lorvo_aqc_list_caps_elem device[] = {
        Cap(LORVO_CAPS_VALID_FUNCTIONS, 0x10F), // bit 8 is no PCI function
        Cap(LORVO_CAPS_VSI, 512),
        Cap(LORVO_CAPS_DCB, 2, 0x0F, 8),
        Cap(LORVO_CAPS_LED, 0, 0, 3),
        Cap(LORVO_CAPS_LED, 0, 0, 12),
        Cap(LORVO_CAPS_SDP, 0, 0, 8),
        Cap(LORVO_CAPS_NUM_ENABLED_PORTS, 0x103),
        Cap(LORVO_CAPS_WR_CSR_PROT, 0x89ABCDEF, 0x01234567),
        Cap(LORVO_CAPS_1588, (1u << 24) | (1u << 3) | 0x5 | (0x3 << 4), 7, 9),
        Cap(LORVO_CAPS_EXT_FLAGS, 0x2),
        Cap(LORVO_CAPS_EXT_FLAGS, 0x1),
        Cap(999, 1),
    };
    lorvo_store_caps(hw.get(), device, sizeof(device) / sizeof(device[0]), LORVO_AQC_OPC_LIST_DEV_CAPS);
    const lorvo_hw_dev_caps& d = hw->dev_caps;
    EXPECT_EQ(d.num_vsi, 512u);
    EXPECT_EQ(d.common.dcb, 0u) << "DCB only for number 1";
    EXPECT_EQ(d.common.active_tc_bitmap, 0x0Fu);
    EXPECT_EQ(d.common.maxtc, 8u);
    EXPECT_EQ(d.common.led[3], 1u);
    for (u8 pin : d.common.sdp) {
        EXPECT_EQ(pin, 0u);
    }
    EXPECT_EQ(hw->num_enabled_ports, 3u) << "the number's low byte";
    EXPECT_EQ(d.common.wr_csr_prot, 0x0123456789ABCDEFull);
    EXPECT_EQ(d.common.ieee_1588, 1u);
    EXPECT_EQ(d.ts_words[0], 7u);
    EXPECT_EQ(d.ts_words[1], 9u);
    EXPECT_EQ(d.ts_words[2], 5u);
    EXPECT_EQ(d.ts_words[3], 3u);
    EXPECT_EQ(d.ts_flags[0], 1u);
    EXPECT_EQ(d.common.cap128_flags[0], 1u);
    EXPECT_EQ(d.common.cap128_flags[1], 1u) << "set by the first element, never cleared";
    const auto lines = Messages();
    auto said = [&](const std::string& text) { return Said(lines, text); };
    EXPECT_TRUE(said("HW caps: LED - PIN 12")) << "printed though no pin byte is set";
    EXPECT_TRUE(said("HW caps: Unknown capability[11]: 0x3e7"));
    EXPECT_TRUE(said("HW caps: wr_csr_prot = 0x123456789ABCDEF"));

    // The function's VSI share follows the device's valid functions among PCI functions 0-7.
    const struct {
        u32 valid;
        u32 share;
    } shares[] = {{0x0F, 192}, {0x10F, 192}, {0x01, 768}, {0xFF, 96}, {0x100, 0}, {0, 0}};
    for (const auto& row : shares) {
        SCOPED_TRACE(row.valid);
        hw->dev_caps.common.valid_functions = row.valid;
        const lorvo_aqc_list_caps_elem function[] = {Cap(LORVO_CAPS_VSI, 64),
                                                     Cap(LORVO_CAPS_1588, 0x1 | 1u << 20)};
        lorvo_store_caps(hw.get(), function, 2, LORVO_AQC_OPC_LIST_FUNC_CAPS);
        EXPECT_EQ(hw->func_caps.guar_num_vsi, row.share);
        EXPECT_EQ(hw->func_caps.common.ieee_1588, 1u);
        EXPECT_EQ(hw->func_caps.ts_words[2], 1u);
    }

    // Another opcode changes nothing.
    const lorvo_hw_dev_caps before = hw->dev_caps;
    const lorvo_aqc_list_caps_elem other[] = {Cap(LORVO_CAPS_VSI, 1)};
    lorvo_store_caps(hw.get(), other, 1, 0x000C);
    EXPECT_EQ(std::memcmp(&before, &hw->dev_caps, sizeof(before)), 0);
    EXPECT_EQ(lorvo_aq_get_caps_list(hw.get(), nullptr, 0, nullptr, 0x000C, nullptr), LORVO_ERR_PARAM);
}

// ---- common commands --------------------------------------------------------------------------------------

TEST_F(LorvoCommonTest, ParameterErrorsSendNothing) {
    BootWithAdminQ();
    Model().clearCommands();
    std::vector<u8> caps(LORVO_PHY_CAPS_BYTES);
    const u8 address[6] = {};
    u8 data[8] = {};
    for (u8 mode : {0x01, 0x08, 0x10, 0x80}) {
        EXPECT_EQ(lorvo_aq_get_phy_abilities(Port(), FALSE, mode, caps.data(), nullptr), LORVO_ERR_PARAM)
            << +mode;
    }
    EXPECT_EQ(lorvo_aq_get_phy_abilities(Port(), FALSE, LORVO_PHY_REPORT_SW_CFG, nullptr, nullptr),
              LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_aq_apply_mac_config(Hw(), 0, nullptr), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_aq_phy_reg_read(Hw(), address, 0x10, 0x08, data, nullptr), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_aq_phy_reg_write(Hw(), address, 0x10, 0x0F, data, nullptr), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_aq_altram_read(Hw(), 0, nullptr, 0, nullptr), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_aq_debug_data_read(Hw(), 0, 0, 0, data, 0, nullptr, nullptr, nullptr, nullptr),
              LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_aq_report_driver_version(Hw(), nullptr, nullptr), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_apply_flow_control(Port(), nullptr, FALSE), LORVO_ERR_PARAM);
    BOOLEAN up = FALSE;
    EXPECT_EQ(lorvo_link_is_up(nullptr, &up), LORVO_ERR_PARAM);
    std::vector<u8> macs(168);
    Hw()->mac_type_2_dev = 1;
    EXPECT_EQ(lorvo_aq_fetch_mac_addrs(Hw(), macs.data(), 160, nullptr), LORVO_ERR_BUF_TOO_SHORT);
    Hw()->mac_type_2_dev = 0;
    EXPECT_EQ(lorvo_aq_fetch_mac_addrs(Hw(), macs.data(), 7, nullptr), LORVO_ERR_BUF_TOO_SHORT);
    lorvo_port_info* records = Hw()->port_info;
    Hw()->port_info = nullptr;
    EXPECT_EQ(lorvo_aq_fetch_mac_addrs(Hw(), macs.data(), 8, nullptr), LORVO_ERR_NOT_READY);
    Hw()->port_info = records;
    EXPECT_EQ(AllCommands(), 0u);
}

TEST_F(LorvoCommonTest, PhyConfigurationIsNotSentOnTheFirstGroup) {
    BootWithAdminQ("", 0xD100);
    ASSERT_TRUE(Hw()->group1_dev);
    Model().clearCommands();
    lorvo_aqc_set_phy_cfg_data cfg{};
    EXPECT_EQ(lorvo_aq_apply_phy_config(Hw(), 0, &cfg, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(AllCommands(), 0u);
}

TEST_F(LorvoCommonTest, MacAddressesReadIntoThePortRecords) {
    BootWithAdminQ();
    std::vector<u8> buffer(8);
    ASSERT_EQ(lorvo_aq_fetch_mac_addrs(Hw(), buffer.data(), 8, nullptr), LORVO_SUCCESS);
    const auto lan = Model().lanAddress(0);
    EXPECT_EQ(std::memcmp(Port()->mac_addr, lan.data(), 6), 0);
    EXPECT_EQ(std::memcmp(Port()->perm_addr, lan.data(), 6), 0);
    EXPECT_EQ(LastSent().request[19], 0u) << "the PF's own port only";

    // The switch-mode device asks for every port and files each entry by its logical port.
    BootWithAdminQ("ports = 3", 0xD110);
    ASSERT_TRUE(Hw()->mac_type_2_dev);
    Hw()->num_ports = 3;
    Port(1)->virt_port = 2;
    Port(2)->virt_port = 1;
    buffer.assign(168, 0);
    ASSERT_EQ(lorvo_aq_fetch_mac_addrs(Hw(), buffer.data(), 168, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(LastSent().request[18], 0xFFu);
    EXPECT_EQ(LastSent().request[19], 1u);
    for (u32 i = 0; i < 3; i++) {
        const auto lan3 = Model().lanAddress(Port(i)->virt_port);
        EXPECT_EQ(std::memcmp(Port(i)->mac_addr, lan3.data(), 6), 0) << i;
    }
}

TEST_F(LorvoCommonTest, MacAddressIsStoredAsTwoWordsHighByteFirst) {
    BootWithAdminQ();
    const u8 mac[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
    (void)lorvo_aq_store_mac_addr(Hw(), mac, 5, 0x40, nullptr);
    const auto& sent = LastSent();
    EXPECT_EQ(sent.opcode(), LORVO_AQC_OPC_MANAGE_MAC_WRITE);
    EXPECT_EQ(sent.request[16], 0u) << "the port byte only on the switch-mode device";
    EXPECT_EQ(sent.request[17], 0x40u);
    EXPECT_EQ(hwasim::lorvo::DescGet16(sent.request, 18), 0xDEADu);
    EXPECT_EQ(hwasim::lorvo::DescGet32(sent.request, 20), 0xBEEF0001u);

    Hw()->mac_type_2_dev = 1;
    (void)lorvo_aq_store_mac_addr(Hw(), mac, 5, 0x40, nullptr);
    EXPECT_EQ(LastSent().request[16], 5u);
    EXPECT_EQ(LastSent().request[17], 0x44u);
}

TEST_F(LorvoCommonTest, DriverNameEndsAtAZeroOrAHighByte) {
    BootWithAdminQ();
    lorvo_driver_ver dv{};
    dv.major_ver = 1;
    dv.subbuild_ver = 4;
    std::memcpy(dv.driver_string, "kestrup\x80tail", 12);
    ASSERT_EQ(lorvo_aq_report_driver_version(Hw(), &dv, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(Model().driverName(), "kestrup");
    EXPECT_EQ(LastSent().request[16], 1u);
    EXPECT_EQ(LastSent().request[19], 4u);
    std::memset(dv.driver_string, 'x', sizeof(dv.driver_string));
    ASSERT_EQ(lorvo_aq_report_driver_version(Hw(), &dv, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(LastSent().datalen(), LORVO_DRIVER_NAME_MAX) << "never past the name field";
}

TEST(LorvoLinkState, MediaTypeFromThePhyTypes) {
    const struct {
        u64 low;
        u64 high;
        u32 media;
    } rows[] = {
        {1ull << 0, 0, LORVO_MEDIA_BASET},     {1ull << 19, 0, LORVO_MEDIA_BASET},
        {1ull << 3, 0, LORVO_MEDIA_FIBER},     {1ull << 63, 0, LORVO_MEDIA_FIBER},
        {1ull << 5, 0, LORVO_MEDIA_BACKPLANE}, {1ull << 60, 0, LORVO_MEDIA_BACKPLANE},
        {1ull << 13, 0, LORVO_MEDIA_DA},       {1ull << 61, 0, LORVO_MEDIA_DA},
        {1ull << 1, 0, LORVO_MEDIA_UNKNOWN},   {(1ull << 3) | 1, 0, LORVO_MEDIA_UNKNOWN},
        {0, 1, LORVO_MEDIA_BACKPLANE},         {0, 2, LORVO_MEDIA_UNKNOWN},
        {1ull << 3, 1, LORVO_MEDIA_UNKNOWN},   {0, 0, LORVO_MEDIA_UNKNOWN},
    };
    lorvo_port_info port{};
    for (const auto& row : rows) {
        port.link_info.phy_type_low = row.low;
        port.link_info.phy_type_high = row.high;
        EXPECT_EQ(lorvo_get_media_type(&port), row.media) << std::hex << row.low << " " << row.high;
    }
}

TEST(LorvoLinkState, PhyTypesForASpeedSet) {
    const struct {
        u16 speeds;
        u64 low;
        u64 high;
    } rows[] = {
        {0x0002, 0x3, 0},
        {0x0004 | 0x0010, 0x7Cull | 0xC00ull, 0},
        {0x0400, ~0ull << 51, 0x1F},
        {0x8000, 0, 0xFFFE0ull},
        {0x0001, 0, 0},
    };
    for (const auto& row : rows) {
        u64 low = 1;
        u64 high = 1;
        lorvo_phy_types_for_speeds(row.speeds, &low, &high);
        EXPECT_EQ(low, row.low) << std::hex << row.speeds;
        EXPECT_EQ(high, row.high) << std::hex << row.speeds;
    }
}

TEST_F(LorvoCommonTest, CountersWrapAtTheirWidth) {
    BootWithAdminQ();
    constexpr u32 kLow = 0x380000;
    constexpr u32 kHigh = 0x380004;
    u64 base = 0;
    u64 value = 0;
    Model().poke(kLow, 0xFFFFFFF0u);
    Model().poke(kHigh, 0xABCD00FFu); // bits 16-31 are not the counter's
    lorvo_stat_update40(Hw(), kHigh, kLow, FALSE, &base, &value);
    EXPECT_EQ(base, 0xFFFFFFFFF0ull);
    EXPECT_EQ(value, 0u);
    Model().poke(kLow, 0x10);
    Model().poke(kHigh, 0);
    lorvo_stat_update40(Hw(), kHigh, kLow, TRUE, &base, &value);
    EXPECT_EQ(value, 0x20u);

    Model().poke(kLow, 0xFFFFFFFEu);
    lorvo_stat_update32(Hw(), kLow, FALSE, &base, &value);
    Model().poke(kLow, 0x3);
    lorvo_stat_update32(Hw(), kLow, TRUE, &base, &value);
    EXPECT_EQ(value, 5u);
}

} // namespace
} // namespace lorvotest
