// The capability parse and the common admin commands: what each wrapper puts where, what it refuses
// before sending, and what it keeps of the firmware's answers.
#include <cstring>
#include <memory>

#include "hwaprim.h"
#include "lorvo_fixture.h"
#include "module7/shared/lorvo_cmd.h"
#include "module7/shared/lorvo_common.h"
#include "module7/shared/lorvo_bringup.h"
#include "module7/shared/lorvo_nvm_cfg.h"
#include "module7/shared/lorvo_switch_rules.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::Transport;

// The element is value-initialised first, so a field not passed here, logical and physical id
// included, reaches the parser as zero.
lorvo_aqc_list_caps_elem Cap(u16 id, u32 number, u32 logical = 0, u32 physical = 0) {
    lorvo_aqc_list_caps_elem e{};
    e.cap = id;
    e.number = number;
    e.logical_id = logical;
    e.phys_id = physical;
    return e;
}

// Tests that send commands call BootWithAdminQ first; Port and LastSent lean on it, since Port
// indexes Hw()->port_info with no null or range check. Parse-only tests can do with BootOpen and a
// record of their own.
class LorvoCommonTest : public LorvoTest {
  protected:
    // An adapter on the ring transport with the AdminQ up on the PF registers and one port record.
    void BootWithAdminQ(const std::string& keys = "", u16 device = 0) {
        // A test may boot more than once, as the MAC address tests do with another device or other
        // keys, so queues still up from the earlier boot go down before the next one.
        ShutdownQueues();
        Boot(keys, 0, device);
        // A fatal assertion in this helper ends the helper and not the test that called it, so
        // after a failed boot the test still runs on.
        ASSERT_EQ(Open(0), HWA_SUCCESS);
        ASSERT_EQ(lorvo_init_ctrlq(Hw(), LORVO_CTL_Q_ADMIN_PF), LORVO_SUCCESS);
        // The release gives the records back, as it does those of the bring-up.
        Hw()->port_info = static_cast<lorvo_port_info*>(
            HwaAllocateMemory(kPorts * sizeof(lorvo_port_info), __FILE__, __LINE__));
        ASSERT_NE(Hw()->port_info, nullptr);
        // Calls that take a port get just this record, so each needs its way back to the hw.
        // Record i answers to logical port i until a test changes virt_port.
        for (u32 i = 0; i < kPorts; i++) {
            Port(i)->hw = Hw();
            Port(i)->virt_port = static_cast<u8>(i);
        }
        Hw()->port_info_count = kPorts;
    }
    // One record more than the three ports that the "ports = 3" tests configure.
    static constexpr u32 kPorts = 4;
    lorvo_port_info* Port(u32 i = 0) { return &Hw()->port_info[i]; }
    // At least one command must have gone out since the log was last cleared, because back() on an
    // empty log is undefined. The reference points into the log, so read it before sending the
    // next command.
    static const hwasim::lorvo::LoggedCommand& LastSent() {
        return Model().commands(Transport::PfAdminq).back();
    }
};

// ---- capabilities ---------------------------------------------------------------------------------------

TEST_F(LorvoCommonTest, CapabilityParseFillsBothRecords) {
    BootOpen(); // for the library's messages
    // This is a zeroed record apart from the fixture's Hw(), so a zero found after the parse means
    // the element did not set the field.
    auto hw = std::make_unique<lorvo_hw>();
    // The order counts: the message about an unknown capability prints the element's index, and id
    // 999 (0x3e7) sits at index 11. An element follows it to show that the parse goes on.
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
        Cap(LORVO_CAPS_MAX_MTU, 9728),
    };
    lorvo_store_caps(hw.get(), device, sizeof(device) / sizeof(device[0]), LORVO_AQC_OPC_LIST_DEV_CAPS);
    const lorvo_hw_dev_caps& d = hw->dev_caps;
    EXPECT_EQ(d.num_vsi, 512u);
    EXPECT_EQ(d.common.dcb, 0u) << "DCB only for number 1";
    // The DCB element's number of 2 turns down just the dcb flag. The bitmap still comes from its
    // logical id (0x0F) and maxtc from its physical id (8).
    EXPECT_EQ(d.common.active_tc_bitmap, 0x0Fu);
    EXPECT_EQ(d.common.maxtc, 8u);
    // The pin is the element's physical id, and the byte becomes 1 although the element's number
    // is 0.
    EXPECT_EQ(d.common.led[3], 1u);
    // The SDP element names pin 8, which must leave all of these bytes at zero.
    for (u8 pin : d.common.sdp) {
        EXPECT_EQ(pin, 0u);
    }
    EXPECT_EQ(hw->num_enabled_ports, 3u) << "the number's low byte";
    // The logical id gives the upper 32 bits and the number the lower 32. The message checked
    // below prints the same value without its leading zero.
    EXPECT_EQ(d.common.wr_csr_prot, 0x0123456789ABCDEFull);
    EXPECT_EQ(d.common.ieee_1588, 1u);
    EXPECT_EQ(d.ts_words[0], 7u);
    EXPECT_EQ(d.ts_words[1], 9u);
    // The number is 0x0100003D. Its low three bits give 5 and bits 4-5 give 3; bit 3 lies between
    // the two fields, and taking it into the first would make this 13.
    EXPECT_EQ(d.ts_words[2], 5u);
    EXPECT_EQ(d.ts_words[3], 3u);
    EXPECT_EQ(d.ts_flags[0], 1u);
    // The elements come as 0x2 and then 0x1: the first sets entry 1, the second entry 0.
    EXPECT_EQ(d.common.cap128_flags[0], 1u);
    EXPECT_EQ(d.common.cap128_flags[1], 1u) << "set by the first element, never cleared";
    const auto lines = Messages();
    auto said = [&](const std::string& text) { return Said(lines, text); };
    EXPECT_TRUE(said("HW caps: LED - PIN 12")) << "printed though no pin byte is set";
    EXPECT_TRUE(said("HW caps: Unknown capability[11]: 0x3e7"));
    EXPECT_TRUE(said("HW caps: wr_csr_prot = 0x123456789ABCDEF"));
    // This element comes after the unknown one, so an unknown id is reported and skipped and does
    // not end the parse.
    EXPECT_EQ(d.common.max_mtu, 9728u);
    EXPECT_TRUE(said("HW caps: Dev.MaxMTU = 9728"));

    // The function's VSI share follows the device's valid functions among PCI functions 0-7.
    const struct {
        u32 valid;
        u32 share;
    } shares[] = {{0x0F, 192}, {0x10F, 192}, {0x01, 768}, {0xFF, 96}, {0x100, 0}, {0, 0}};
    // The share is 768 divided by the number of bits set in the low byte. 0x0F and 0x10F both have
    // four there, giving 192, and 0xFF has eight, giving 96. 0x100 has none there and must give 0,
    // with no division by zero.
    for (const auto& row : shares) {
        SCOPED_TRACE(row.valid);
        // The function parse reads this field of the device record, so the device list has to be
        // parsed before the function list. Here the test sets it by hand.
        hw->dev_caps.common.valid_functions = row.valid;
        const lorvo_aqc_list_caps_elem function[] = {Cap(LORVO_CAPS_VSI, 64),
                                                     Cap(LORVO_CAPS_1588, 0x1 | 1u << 20)};
        lorvo_store_caps(hw.get(), function, 2, LORVO_AQC_OPC_LIST_FUNC_CAPS);
        // The element's own number, 64, is not used. As one hw serves all rows, the step from 96
        // to 0 also shows that the old share is overwritten.
        EXPECT_EQ(hw->func_caps.guar_num_vsi, row.share);
        EXPECT_EQ(hw->func_caps.common.ieee_1588, 1u);
        EXPECT_EQ(hw->func_caps.ts_words[2], 1u);
    }

    // Another opcode changes nothing.
    const lorvo_hw_dev_caps before = hw->dev_caps;
    const lorvo_aqc_list_caps_elem other[] = {Cap(LORVO_CAPS_VSI, 1)};
    lorvo_store_caps(hw.get(), other, 1, 0x000C);
    EXPECT_EQ(std::memcmp(&before, &hw->dev_caps, sizeof(before)), 0);
    // The bare hw has no queue up, and buffer and count are null, so the opcode has to be refused
    // before they are used.
    EXPECT_EQ(lorvo_aq_get_caps_list(hw.get(), nullptr, 0, nullptr, 0x000C, nullptr), LORVO_ERR_PARAM);
}

// ---- common commands --------------------------------------------------------------------------------------

TEST_F(LorvoCommonTest, ParameterErrorsSendNothing) {
    BootWithAdminQ();
    // The boot's own commands are dropped here, so the zero at the end of the test speaks for the
    // calls below alone.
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
    // The number before the data is held to a limit: 7 passes in SingleCommandsReachTheFirmware
    // and moves seven bytes, while 0x08 and 0x0F are refused here.
    EXPECT_EQ(lorvo_aq_phy_reg_read(Hw(), address, 0x10, 0x08, data, nullptr), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_aq_phy_reg_write(Hw(), address, 0x10, 0x0F, data, nullptr), LORVO_ERR_PARAM);
    // The first value pointer is required. The second may be null, which reads a single word, as
    // SingleCommandsReachTheFirmware does.
    EXPECT_EQ(lorvo_aq_altram_read(Hw(), 0, nullptr, 0, nullptr), LORVO_ERR_PARAM);
    // The buffer is valid here and its length of zero is what gets refused.
    EXPECT_EQ(lorvo_aq_debug_data_read(Hw(), 0, 0, 0, data, 0, nullptr, nullptr, nullptr, nullptr),
              LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_aq_report_driver_version(Hw(), nullptr, nullptr), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_apply_flow_control(Port(), nullptr, FALSE), LORVO_ERR_PARAM);
    BOOLEAN up = FALSE;
    EXPECT_EQ(lorvo_link_is_up(nullptr, &up), LORVO_ERR_PARAM);
    std::vector<u8> macs(168);
    // The flag is set by hand to reach the switch-mode length check without booting that device.
    // There 160 bytes are too few, while the read in MacAddressesReadIntoThePortRecords passes
    // with 168; without the flag 8 are enough and 7 are not.
    Hw()->mac_type_2_dev = 1;
    EXPECT_EQ(lorvo_aq_fetch_mac_addrs(Hw(), macs.data(), 160, nullptr), LORVO_ERR_BUF_TOO_SHORT);
    Hw()->mac_type_2_dev = 0;
    EXPECT_EQ(lorvo_aq_fetch_mac_addrs(Hw(), macs.data(), 7, nullptr), LORVO_ERR_BUF_TOO_SHORT);
    // The pointer is put back afterwards because the release frees the records through it. The
    // buffer length is valid here, so the missing records are what stops the call.
    lorvo_port_info* records = Hw()->port_info;
    Hw()->port_info = nullptr;
    EXPECT_EQ(lorvo_aq_fetch_mac_addrs(Hw(), macs.data(), 8, nullptr), LORVO_ERR_NOT_READY);
    Hw()->port_info = records;
    EXPECT_EQ(AllCommands(), 0u);
}

// The call answers success without sending anything, so on this device group a caller can't tell
// from the status that no configuration was applied.
TEST_F(LorvoCommonTest, PhyConfigurationIsNotSentOnTheFirstGroup) {
    BootWithAdminQ("", 0xD100);
    // Without this check a device id that stopped selecting the group would make the test fail for
    // a reason hard to see.
    ASSERT_TRUE(Hw()->group1_dev);
    Model().clearCommands();
    lorvo_aqc_set_phy_cfg_data cfg{};
    EXPECT_EQ(lorvo_aq_apply_phy_config(Hw(), 0, &cfg, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(AllCommands(), 0u);
}

// Three cases share one buffer: a single port, three ports whose records are out of order, and the
// records that a full bring-up makes itself.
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
    // The two virt_port values set next are swapped, so record 1 stands for logical port 2 and
    // record 2 for port 1. Filing the answer by record index would exchange their addresses and
    // fail the loop below.
    ASSERT_TRUE(Hw()->mac_type_2_dev);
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

    // On the records the bring-up made, each port's placeholder address gives way to the firmware's.
    Boot("ports = 3", 2, 0xD110);
    ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
    // Three records, not the fixture's four, show that these come from the bring-up.
    ASSERT_EQ(Hw()->port_info_count, 3u);
    ASSERT_EQ(lorvo_aq_fetch_mac_addrs(Hw(), buffer.data(), 168, nullptr), LORVO_SUCCESS);
    for (u32 i = 0; i < 3; i++) {
        const auto lan3 = Model().lanAddress(Port(i)->virt_port);
        EXPECT_EQ(std::memcmp(Port(i)->mac_addr, lan3.data(), 6), 0) << i;
        EXPECT_EQ(std::memcmp(Port(i)->perm_addr, lan3.data(), 6), 0) << i;
    }
}

TEST_F(LorvoCommonTest, MacAddressIsStoredAsTwoWordsHighByteFirst) {
    BootWithAdminQ();
    // Six different bytes show up any swap: DE AD becomes the 16-bit word 0xDEAD, and BE EF 00 01
    // the 32-bit word 0xBEEF0001.
    const u8 mac[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};
    (void)lorvo_aq_store_mac_addr(Hw(), mac, 5, 0x40, nullptr);
    // The status of the call is dropped on purpose in the code above, as this test judges the
    // descriptor alone.
    const auto& sent = LastSent();
    EXPECT_EQ(sent.opcode(), LORVO_AQC_OPC_MANAGE_MAC_WRITE);
    EXPECT_EQ(sent.request[16], 0u) << "the port byte only on the switch-mode device";
    EXPECT_EQ(sent.request[17], 0x40u);
    EXPECT_EQ(hwasim::lorvo::DescGet16(sent.request, 18), 0xDEADu);
    EXPECT_EQ(hwasim::lorvo::DescGet32(sent.request, 20), 0xBEEF0001u);

    // With the flag set, port 5 goes into byte 16 and the caller's flags gain bit 0x04, so 0x40 is
    // sent as 0x44.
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
    // The twelve bytes are seven letters, the byte 0x80 and "tail". The name ends before 0x80, and
    // the seven letters are what the firmware gets.
    std::memcpy(dv.driver_string, "kestrup\x80tail", 12);
    ASSERT_EQ(lorvo_aq_report_driver_version(Hw(), &dv, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(Model().driverName(), "kestrup");
    EXPECT_EQ(LastSent().request[16], 1u);
    EXPECT_EQ(LastSent().request[19], 4u);
    // The whole field is filled and holds no zero, so the length can stop only at the field's
    // size.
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
    // The media type is worked out from the two PHY type words, with no adapter behind it. Exactly
    // one bit may be set across both: bit 3 alone is fiber, but with bit 0 beside it, or with a
    // bit in the high word, the answer is unknown.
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
    // The types of several speeds are ORed: 0x0004 and 0x0010 together give bits 2-6 and 10-11. A
    // speed can also span both words, as 0x0400 does with low bits 51-63 and high bits 0-4.
    for (const auto& row : rows) {
        // Both words start at 1, so a row that expects 0 passes only if the function overwrites
        // its outputs instead of adding to them.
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
    // FALSE says there is no earlier reading: the current one becomes the base and the value is 0.
    // The upper register gives just its low byte, 0xFF, on top of 0xFFFFFFF0.
    lorvo_stat_update40(Hw(), kHigh, kLow, FALSE, &base, &value);
    EXPECT_EQ(base, 0xFFFFFFFFF0ull);
    EXPECT_EQ(value, 0u);
    Model().poke(kLow, 0x10);
    Model().poke(kHigh, 0);
    // The new reading, 0x10, is below the base, so the counter has wrapped once: 0x10 + 2^40 -
    // 0xFFFFFFFFF0 = 0x20.
    lorvo_stat_update40(Hw(), kHigh, kLow, TRUE, &base, &value);
    EXPECT_EQ(value, 0x20u);

    Model().poke(kLow, 0xFFFFFFFEu);
    // FALSE again replaces the base, which still holds the 40-bit reading. The next read then
    // wraps at 32 bits: 3 + 2^32 - 0xFFFFFFFE = 5.
    lorvo_stat_update32(Hw(), kLow, FALSE, &base, &value);
    Model().poke(kLow, 0x3);
    lorvo_stat_update32(Hw(), kLow, TRUE, &base, &value);
    EXPECT_EQ(value, 5u);
}

} // namespace
} // namespace lorvotest

namespace lorvotest {
namespace {

TEST_F(LorvoCommonTest, MacAddressAnswersTheLibraryDoesNotTrust) {
    // Without the valid bit nothing is taken.
    BootWithAdminQ("mac_lan_invalid = true");
    std::vector<u8> buffer(8);
    EXPECT_EQ(lorvo_aq_fetch_mac_addrs(Hw(), buffer.data(), 8, nullptr), LORVO_ERR_CFG);
    // BootWithAdminQ writes no address, so comparing with zeros relies on the allocated records
    // starting out zeroed.
    const u8 none[6] = {};
    EXPECT_EQ(std::memcmp(Port()->mac_addr, none, 6), 0);
    EXPECT_EQ(std::memcmp(Port()->perm_addr, none, 6), 0);
    EXPECT_TRUE(Said(Messages(), "got invalid MAC address"));

    // A count beyond the entries written: the buffer past them is not read as entries (an entry of zeros
    // would name port 0 with a zero address).
    BootWithAdminQ("ports = 3\nmac_count_beyond = 5", 0xD110);
    buffer.assign(168, 0);
    ASSERT_EQ(lorvo_aq_fetch_mac_addrs(Hw(), buffer.data(), 168, nullptr), LORVO_SUCCESS);
    // Record 0 is the one an entry of zeros would overwrite. virt_port still equals the index
    // here, so the address can be looked up by i.
    for (u32 i = 0; i < 3; i++) {
        const auto lan = Model().lanAddress(i);
        EXPECT_EQ(std::memcmp(Port(i)->mac_addr, lan.data(), 6), 0) << i;
    }
}

TEST_F(LorvoCommonTest, LinkStatusAndFlowControl) {
    BootWithAdminQ();
    lorvo_link_status copy{};
    // Nonzero marks the stored link state as stale. A read that succeeds clears it, and
    // lorvo_link_is_up relies on that further down.
    Port()->get_link_info = 1;
    // TRUE also turns on link events, seen below as 3 in the command, lse_ena in the answer and
    // events in the model.
    ASSERT_EQ(lorvo_aq_read_link_status(Port(), TRUE, &copy, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(Port()->get_link_info, 0u);
    EXPECT_EQ(copy.link_info & 0x01u, 1u);
    EXPECT_EQ(copy.lse_ena, 1u);
    EXPECT_EQ(copy.max_frame_size, Model().macFrameSize());
    EXPECT_EQ(Port()->fc_current_mode, LORVO_FC_FULL) << "both pause bits";
    EXPECT_TRUE(Model().portLink(0).events);
    EXPECT_EQ(hwasim::lorvo::DescGet16(LastSent().request, 18), 3u);
    EXPECT_NE(Port()->media_type, LORVO_MEDIA_UNKNOWN);

    // Pause already as asked: only the capabilities are read.
    Port()->fc_req_mode = LORVO_FC_FULL;
    // The stage starts at a value the call does not return here, so the 0 below shows that it was
    // written on success too.
    u8 stage = 9;
    Model().clearCommands();
    ASSERT_EQ(lorvo_apply_flow_control(Port(), &stage, FALSE), LORVO_SUCCESS);
    EXPECT_EQ(stage, 0u);
    EXPECT_EQ(Commands(Transport::PfAdminq), 1u);
    EXPECT_FALSE(Model().portLink(0).configured);

    // Transmit pause only: the configuration is set and the link refreshed, module bytes and all.
    Port()->fc_req_mode = LORVO_FC_TX_PAUSE;
    // TRUE asks for the automatic restart, which appears in the configuration byte. The mask 0x23
    // also covers bit 0x02, so a configuration with that bit left set would give 0x23 and fail.
    ASSERT_EQ(lorvo_apply_flow_control(Port(), &stage, TRUE), LORVO_SUCCESS);
    EXPECT_EQ(stage, 0u);
    ASSERT_TRUE(Model().portLink(0).configured);
    EXPECT_EQ(Model().portLink(0).config[16] & 0x23u, 0x21u) << "transmit pause with the automatic restart";
    EXPECT_EQ(Port()->fc_current_mode, LORVO_FC_TX_PAUSE);
    std::vector<u8> caps(LORVO_PHY_CAPS_BYTES);
    // The capabilities are read again so that the three module bytes at offset 36 can be compared
    // with what the link refresh stored.
    ASSERT_EQ(lorvo_aq_get_phy_abilities(Port(), FALSE, LORVO_PHY_REPORT_SW_CFG, caps.data(), nullptr),
              LORVO_SUCCESS);
    EXPECT_EQ(std::memcmp(Port()->link_info.module_type, caps.data() + 36, 3), 0);

    // A failing capabilities read is stage 1.
    Port()->fc_req_mode = LORVO_FC_NONE;
    // The return code stays in force for the rest of the test; just the opcode it applies to is
    // changed later.
    Knobs().fwReturnCode = 5;
    Knobs().fwReturnOpcode = LORVO_AQC_OPC_GET_PHY_CAPS;
    EXPECT_EQ(lorvo_apply_flow_control(Port(), &stage, FALSE), LORVO_ERR_AQ_ERROR);
    EXPECT_EQ(stage, 1u);
    // The link state is refreshed only when it is stale.
    Knobs().fwReturnOpcode = LORVO_AQC_OPC_GET_LINK_STATUS;
    BOOLEAN up = FALSE;
    // The stored state is fresh after the last refresh, so this succeeds without asking the
    // firmware, which would refuse the command.
    ASSERT_EQ(lorvo_link_is_up(Port(), &up), LORVO_SUCCESS);
    EXPECT_TRUE(up);
    Port()->get_link_info = 1;
    EXPECT_EQ(lorvo_link_is_up(Port(), &up), LORVO_ERR_AQ_ERROR);
    EXPECT_TRUE(Said(Messages(), "get link status error, status = -100"));
}

TEST_F(LorvoCommonTest, SingleCommandsReachTheFirmware) {
    BootWithAdminQ();
    std::vector<u8> caps(LORVO_PHY_CAPS_BYTES);
    ASSERT_EQ(lorvo_aq_get_phy_abilities(Port(), TRUE, LORVO_PHY_REPORT_TOPO_CAP, caps.data(), nullptr),
              LORVO_SUCCESS);
    EXPECT_EQ(LastSent().request[18], 0x03u);
    EXPECT_NE(Port()->phy_type_low, 0u) << "report mode 2 keeps the PHY types";
    // The PHY types are the first eight bytes of the answer, and the port record must hold the
    // same value.
    EXPECT_EQ(Port()->phy_type_low, lorvo_buf_get64(caps.data()));

    ASSERT_EQ(lorvo_aq_apply_mac_config(Hw(), 9728, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(Model().macFrameSize(), 9728u);
    ASSERT_EQ(lorvo_aq_mac_loopback(Hw(), TRUE, nullptr), LORVO_SUCCESS);
    EXPECT_TRUE(Model().macLoopback());
    // The argument reads the other way round: FALSE starts the identify light and TRUE ends it.
    ASSERT_EQ(lorvo_aq_identify_led(Port(), FALSE, nullptr), LORVO_SUCCESS);
    EXPECT_TRUE(Model().identifyLed());
    ASSERT_EQ(lorvo_aq_identify_led(Port(), TRUE, nullptr), LORVO_SUCCESS);
    EXPECT_FALSE(Model().identifyLed());
    // MAC loopback holds the link up whatever the PHY side does: off first.
    ASSERT_EQ(lorvo_aq_mac_loopback(Hw(), FALSE, nullptr), LORVO_SUCCESS);
    // FALSE restarts without enabling, so the link is down afterwards.
    ASSERT_EQ(lorvo_aq_restart_link(Port(), FALSE, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(LastSent().request[18], 0x02u);
    EXPECT_FALSE(Model().linkUp(0));

    const u8 address[6] = {1, 2, 3, 4, 5, 6};
    const u8 written[7] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    u8 read[7] = {};
    ASSERT_EQ(lorvo_aq_phy_reg_write(Hw(), address, 0x1E, 0x07, written, nullptr), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_aq_phy_reg_read(Hw(), address, 0x1E, 0x07, read, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(std::memcmp(read, written, 7), 0);

    u32 v0 = 0;
    u32 v1 = 0;
    ASSERT_EQ(lorvo_aq_altram_write(Hw(), 0x10, 0x1111, 0x20, 0x2222), LORVO_SUCCESS);
    // The addresses are given in the opposite order to the write, which shows that each value
    // follows its address and not its place in the call.
    ASSERT_EQ(lorvo_aq_altram_read(Hw(), 0x20, &v0, 0x10, &v1), LORVO_SUCCESS);
    EXPECT_EQ(v0, 0x2222u);
    EXPECT_EQ(v1, 0x1111u);
    ASSERT_EQ(lorvo_aq_altram_read(Hw(), 0x10, &v0, 0x20, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(v0, 0x1111u);

    u8 block[32] = {};
    u16 length = 0;
    u16 next = 0;
    // The outputs start at values other than the expected ones (0, 0 and 1 against 16, 0xFFFF and
    // 0), so each check shows that the call wrote them.
    u32 position = 1;
    ASSERT_EQ(
        lorvo_aq_debug_data_read(Hw(), 7, 0, 0, block, sizeof(block), &length, &next, &position, nullptr),
        LORVO_SUCCESS);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(block[0], 7u);
    EXPECT_EQ(next, 0xFFFFu);
    EXPECT_EQ(position, 0u);

    // A scheduling element by its node id; one the firmware does not give back whole is no element.
    u8 element[24] = {};
    ASSERT_EQ(lorvo_sched_query_element(Hw(), 0x0002, element), LORVO_SUCCESS);
    EXPECT_EQ(hwasim::lorvo::DescGet16(LastSent().request, 16), 1u);
    EXPECT_EQ(LastSent().flags() & (LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD),
              LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD);
    EXPECT_EQ(lorvo_buf_get32(element), 1u) << "the parent's id";
    EXPECT_EQ(lorvo_buf_get32(element + 4), 0x0002u);
    EXPECT_EQ(element[8], 2u);
    // The strings are not parsed as keys here; they label the trace and pick the case. The empty
    // one asks for id 0x1234 and gets no element, the other asks for the id that worked above but
    // with the knob shortening the count.
    for (const char* keys : {"", "sched_count_short = true"}) {
        SCOPED_TRACE(keys);
        Knobs().schedCountShort = *keys != 0;
        const u32 teid = *keys != 0 ? 0x0002 : 0x1234;
        // The fill pattern would be lost if a failed query copied anything to the start of the
        // buffer.
        std::memset(element, 0x5A, sizeof(element));
        EXPECT_NE(lorvo_sched_query_element(Hw(), teid, element), LORVO_SUCCESS);
        EXPECT_EQ(element[0], 0x5Au) << "nothing copied out";
        EXPECT_TRUE(Said(Messages(), "query element failed"));
    }
}

TEST_F(LorvoCommonTest, SidebandRegistersBehindTheirGate) {
    BootWithAdminQ();
    // BootWithAdminQ brings up the AdminQ alone, so the sideband queue needs its own start.
    ASSERT_EQ(lorvo_init_ctrlq(Hw(), LORVO_CTL_Q_SB), LORVO_SUCCESS);
    // The register address splits into halves: 0x12345678 is looked up as low word 0x5678 and high
    // word 0x1234. The write further down splits 0x00010002 the same way.
    Model().setSidebandRegister(3, 0x5678, 0x1234, 0xCAFEF00D);
    u32 value = 0;
    ASSERT_EQ(_HwaLorvoReadSbOcfabRegister(handle_, 0x12345678, 3, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0xCAFEF00Du);
    EXPECT_EQ(Model().reg(LORVO_SB_OCFAB_GATE) & 0xFFu, 0xFFu) << "the gate was opened";
    ASSERT_EQ(_HwaLorvoWriteSbOcfabRegister(handle_, 0x00010002, 15, 0x600DD00D), HWA_SUCCESS);
    EXPECT_EQ(Model().sidebandRegister(15, 0x0002, 0x0001), 0x600DD00Du);
    const auto& sent = Model().commands(Transport::Sideband).back();
    EXPECT_EQ(sent.opcode(), LORVO_AQC_OPC_SB_REG_ACCESS);
    EXPECT_EQ(sent.flags(), LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD);
    EXPECT_EQ(hwasim::lorvo::DescGet16(sent.request, 16), 16u);

    // A gate that does not open: nothing is sent.
    Model().poke(LORVO_SB_OCFAB_GATE, 0);
    Knobs().sidebandGateStuck = true;
    Model().clearCommands();
    EXPECT_EQ(_HwaLorvoReadSbOcfabRegister(handle_, 0x12345678, 3, &value), HWA_OCFAB_ACCESS_FAILED);
    EXPECT_TRUE(Said(Messages(), "Could not enable RW to SB_OCFAB targets!"));
    EXPECT_EQ(AllCommands(), 0u);
    // No sideband queue (the mailbox transport has none): the read fails and says so.
    Knobs().sidebandGateStuck = false;
    // The gate can open again by now, so the failure comes from the missing queue, and its message
    // differs from the gate's.
    lorvo_shutdown_ctrlq(Hw(), LORVO_CTL_Q_SB);
    EXPECT_EQ(_HwaLorvoReadSbOcfabRegister(handle_, 0x12345678, 3, &value), HWA_OCFAB_ACCESS_FAILED);
    EXPECT_TRUE(Said(Messages(), "Error reading from SB OCFAB"));
}

TEST_F(LorvoCommonTest, NvmConfigurationUnderFlashOwnership) {
    BootWithAdminQ();
    Adapter()->InitFlags = 0x70000000;
    // Flash ownership cannot be had yet (no flash operations in the table): nothing is sent.
    u8 fields[8] = {0x07, 0x00, 0x02, 0x00, 0xAB, 0xCD};
    // The six bytes above are one field: id 7, length 2 and the data AB CD, low byte first in id
    // and length.
    u16 count = 0;
    EXPECT_NE(_HwaLorvoWriteNvmConfigEx(handle_, fields, 6, 1), HWA_SUCCESS);
    EXPECT_TRUE(Said(Messages(), "ERROR: Failed to acquire flash ownership"));
    // Ownership still can't be had at this point, yet null arguments are answered as invalid
    // parameters, so a caller can tell the two failures apart.
    EXPECT_EQ(_HwaLorvoWriteNvmConfig(handle_, nullptr, 6, 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaLorvoReadNvmConfig(handle_, 7, fields, 8, nullptr), HWA_PARAMETER_INVALID);

    // Marking ownership as held by hand lets the calls go on without the flash operations that
    // would acquire it.
    Interface()->FlashOwnershipHeld = 1;
    Model().clearCommands();
    ASSERT_EQ(_HwaLorvoWriteNvmConfigEx(handle_, fields, 6, 1), HWA_SUCCESS);
    EXPECT_EQ(LastSent().request[16], LORVO_AQC_NVM_CFG_EXT);
    EXPECT_EQ(hwasim::lorvo::DescGet16(LastSent().request, 18), 1u);
    EXPECT_EQ(Model().nvmConfig().at(7), (std::vector<u8>{0xAB, 0xCD}));

    u8 back[8] = {};
    ASSERT_EQ(_HwaLorvoReadNvmConfig(handle_, 7, back, sizeof(back), &count), HWA_SUCCESS);
    EXPECT_EQ(LastSent().request[16], 0u);
    EXPECT_EQ(hwasim::lorvo::DescGet16(LastSent().request, 20), 7u);
    EXPECT_EQ(count, 1u);
    // The data starts at byte 4, behind the two bytes of id and the two of length.
    EXPECT_EQ(back[4], 0xABu);
    ASSERT_EQ(_HwaLorvoReadNvmConfigEx(handle_, 0, back, sizeof(back), &count), HWA_SUCCESS);
    EXPECT_EQ(LastSent().request[16], LORVO_AQC_NVM_CFG_EXT | LORVO_AQC_NVM_CFG_ALL)
        << "field 0: every field";
    // Field 9 was never written, so the firmware refuses the read.
    EXPECT_EQ(_HwaLorvoReadNvmConfig(handle_, 9, back, sizeof(back), &count), HWA_ADMIN_QUEUE_COMMAND_FAILED);
}

// Replay after a reset that took the firmware's rules: VSI by VSI from handle 0 and the finish, each VSI's
// rules are back in the firmware and in the host's lists, the replay lists are empty again, and a handle
// with no VSI is refused.
TEST_F(LorvoTest, ReplayAfterAResetBringsEveryVsisRulesBack) {
    Boot();
    ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
    constexpr u16 kVsis = 2;
    lorvo_sw_filter_item items[kVsis] = {};
    lorvo_list_entry list;
    lorvo_list_init_head(&list);
    for (u16 h = 0; h < kVsis; h++) {
        lorvo_vsi_ctx ctx{};
        ctx.alloc_from_pool = 1;
        // The VSI has to exist before the filters are added, since each filter names it by handle.
        ASSERT_EQ(lorvo_add_vsi(Hw(), h, &ctx, NULL), LORVO_SUCCESS);
        lorvo_sw_filter& f = items[h].fltr_info;
        f.lkup_type = LORVO_SW_LKUP_MAC;
        f.fltr_act = LORVO_FWD_TO_VSI;
        f.src_id = LORVO_SRC_ID_VSI;
        f.flag = LORVO_FLTR_TX;
        f.vsi_handle = h;
        // The last byte differs per VSI, so the two filters are distinct rules and not one rule
        // with two VSIs.
        const u8 mac[6] = {0x00, 0xAA, 0x00, 0x00, 0x00, static_cast<u8>(h + 1)};
        std::memcpy(f.l_data.mac_vlan.mac_addr, mac, sizeof(mac));
        lorvo_list_add_tail(&items[h].list_entry, &list);
    }
    ASSERT_EQ(lorvo_add_mac_filters(Hw(), &list), LORVO_SUCCESS);
    ASSERT_EQ(Model().switchRules().size(), kVsis);
    ASSERT_EQ(lorvo_reset_pf(Hw()), LORVO_SUCCESS);
    // The firmware has lost its rules here, so the count after the replay can't come from rules
    // that survived the reset.
    ASSERT_TRUE(Model().switchRules().empty());

    for (u16 h = 0; h < kVsis; h++) {
        EXPECT_EQ(lorvo_restore_vsi_config(Hw(), h), LORVO_SUCCESS) << h;
    }
    // The finish comes once, after the last VSI, as the replay lists serve all VSIs until then.
    EXPECT_EQ(lorvo_finish_restore(Hw()), LORVO_SUCCESS);
    EXPECT_EQ(Model().switchRules().size(), kVsis);
    const lorvo_sw_recipe& recp = Hw()->switch_info->recp_list[LORVO_SW_LKUP_MAC];
    std::size_t entries = 0;
    // The list is circular and its head is no entry, so the walk ends on coming back to it. A
    // replay that kept the old entries beside the new ones would count four here.
    for (const lorvo_list_entry* n = recp.filt_rules.next; n != &recp.filt_rules; n = n->next) {
        entries++;
    }
    EXPECT_EQ(entries, kVsis);
    EXPECT_TRUE(lorvo_list_empty(&recp.filt_replay_rules));

    // Handle 7 was never given a VSI.
    EXPECT_EQ(lorvo_restore_vsi_config(Hw(), kVsis + 5), LORVO_ERR_PARAM);
}

} // namespace
} // namespace lorvotest
