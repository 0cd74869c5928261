// The link as the shared code keeps it, against the model's firmware: the refresh and what it asks for, the
// link speed, the media class, the LAN and port MAC addresses, the part-number string and the EEE option.
#include "module5/shared/quillo_aq_phy.h"
#include "module5/shared/quillo_link.h"
#include "quillo_fixture.h"

namespace {

using namespace quillotest;

class QuilloLink : public QuilloTest {
  protected:
    // Writes one shadow-RAM word through the SR control register, as the hardware takes it.
    void WriteSrWord(u32 word, u16 value) {
        _HwaWriteMacReg(adapter_, 0xB6114, value);
        _HwaWriteMacReg(adapter_, 0xB6110, 0x40000000u | 0x20000000u | word << 14);
        for (int i = 0; i < 1000 && (_HwaReadMacReg(adapter_, 0xB6110) & 0x80000000u) == 0; i++) {
            HwaDelayMicroseconds(5);
        }
        ASSERT_EQ(Model().srWord(word), value) << word;
    }
    // A part-number block at `pointer`: its length word, then the text two characters a word.
    void WritePba(u16 flags, u16 pointer, u16 lengthWord, const std::string& text) {
        WriteSrWord(QUILLO_SR_PBA_FLAGS, flags);
        WriteSrWord(QUILLO_SR_PBA_BLOCK_PTR, pointer);
        WriteSrWord(pointer, lengthWord);
        for (size_t i = 0; i < text.size(); i += 2) {
            const u8 high = (u8)text[i];
            const u8 low = i + 1 < text.size() ? (u8)text[i + 1] : 0;
            WriteSrWord(pointer + 1 + (u32)i / 2, (u16)(high << 8 | low));
        }
    }
};

TEST_F(QuilloLink, LinkStatusRefreshesOnlyWhileAsked) {
    StartWithQueue("fec_abilities = 0x1F\nmodule_type = 0x030201");
    // With the refresh flag clear nothing is sent: the cached bit is the answer.
    hw()->get_link_info = FALSE;
    for (const u8 cached : {u8{0x41}, u8{0x40}}) {
        hw()->link_info.link_info = cached;
        u8 up = 0xFF;
        EXPECT_EQ(quillo_get_link_status(hw(), &up), QUILLO_STATUS_OK);
        EXPECT_EQ(up, cached & 1);
    }
    EXPECT_TRUE(Commands().empty());

    // With it set: the link information with events on, then the capabilities in effect.
    hw()->get_link_info = TRUE;
    u8 up = 0;
    EXPECT_EQ(quillo_get_link_status(hw(), &up), QUILLO_STATUS_OK);
    EXPECT_EQ(up, 1);
    ASSERT_EQ(Commands().size(), 2u);
    EXPECT_EQ(Commands()[0].opcode, 0x0607);
    EXPECT_EQ(Get16(Commands()[0], 16), 3);
    EXPECT_EQ(Commands()[1].opcode, 0x0600);
    EXPECT_EQ(Get32(Commands()[1], 16), 0u);
    EXPECT_EQ(hw()->link_info.req_fec_info, 0x0C);
    EXPECT_EQ(hw()->link_info.module_type[0], 0x01);
    EXPECT_EQ(hw()->link_info.module_type[1], 0x02);
    EXPECT_EQ(hw()->link_info.module_type[2], 0x03);
    EXPECT_FALSE(hw()->get_link_info);

    // A refresh that fails is reported, and is no link: the cached bit tells of an earlier answer.
    StartWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0x0607\naq_fault_retval = 14");
    hw()->get_link_info = TRUE;
    hw()->link_info.link_info = 0x41;
    up = 1;
    EXPECT_EQ(quillo_get_link_status(hw(), &up), QUILLO_STATUS_AQ_ERROR);
    EXPECT_EQ(up, 0);
    EXPECT_TRUE(Said(Messages(), "get link failed: status -53"));
}

TEST_F(QuilloLink, TheCapabilitiesAreAskedOnlyWithMediaAndNoFreshLoss) {
    struct Row {
        const char* keys;
        bool dropPartner; // the link goes down between a first and the checked refresh
        bool asksCapabilities;
    };
    const Row rows[] = {
        {"", false, true},
        {"media_present = false", false, false},
        {"", true, false},                            // the link just went down
        {"link_up_at_power_on = false", false, true}, // down, and it was down before
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.keys) + (row.dropPartner ? " partner lost" : ""));
        StartWithQueue(std::string("module_type = 0x030201\n") + row.keys);
        ASSERT_EQ(quillo_update_link_info(hw()), QUILLO_STATUS_OK);
        hw()->link_info.module_type[0] = 0x77; // what an earlier refresh left
        if (row.dropPartner) {
            Model().setPartner(false);
        }
        Model().clearCommands();
        ASSERT_EQ(quillo_update_link_info(hw()), QUILLO_STATUS_OK);
        EXPECT_EQ(CommandsOf(0x0607).size(), 1u);
        EXPECT_EQ(CommandsOf(0x0600).size(), row.asksCapabilities ? 1u : 0u);
        EXPECT_EQ(hw()->link_info.module_type[0], row.asksCapabilities ? 0x01 : 0x77);
    }
}

TEST_F(QuilloLink, LinkSpeed) {
    StartWithQueue();
    hw()->get_link_info = FALSE;
    hw()->link_info.link_speed = 0x42;
    EXPECT_EQ(quillo_get_link_speed(hw()), 0x42u);
    EXPECT_TRUE(Commands().empty());
    hw()->get_link_info = TRUE;
    EXPECT_EQ(quillo_get_link_speed(hw()), (u32)Model().link().speed);
    EXPECT_NE(Model().link().speed, 0);
    EXPECT_EQ(CommandsOf(0x0607).size(), 1u);

    StartWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0x0607\naq_fault_retval = 14");
    hw()->get_link_info = TRUE;
    hw()->link_info.link_speed = 0x42;
    EXPECT_EQ(quillo_get_link_speed(hw()), 0u);
}

TEST_F(QuilloLink, MediaClasses) {
    StartWithQueue();
    struct Row {
        u32 phyType;
        u64 phyTypes;
        u32 media;
    };
    const Row rows[] = {
        {1, 0, 3},
        {4, 0, 3},
        {30, 0, 3},
        {31, 0, 3},
        {10, 0, 5},
        {13, 0, 5},
        {22, 0, 5},
        {24, 0, 5},
        {32, 0, 5},
        {35, 0, 5},
        {36, 0, 5},
        {17, 0, 2},
        {19, 0, 2},
        {48, 0, 2},
        {49, 0, 2},
        {20, 0, 1},
        {21, 0, 1},
        {25, 0, 1},
        {28, 0, 1},
        {33, 0, 1},
        {34, 0, 1},
        // A type without a class leaves it to the set.
        {5, 0, 0},
        {29, 0x100000, 1},
        {0, 0x100000, 1},
        {0, 0x100001, 0},
        {0, 0x0C00000000, 1},
        {0, 0x20000, 2},
        {0, 0xC000000000, 2},
        {0, 0x400, 5},
        {0, 0x3200000000, 5},
        {0, 0x2, 3},
        {0, 0x0140000000, 3},
        // The first group that matches decides, and the set must lie in it.
        {0, 0x100000 | 0x20000, 0},
        {0, 0x400 | 0x2, 0},
        {0, 0x8000000000000000, 0},
        // A type with a class wins over the set.
        {17, 0x100000, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.phyType << " set 0x" << std::hex << row.phyTypes);
        hw()->link_info.phy_type = row.phyType;
        hw()->phy_types = row.phyTypes;
        EXPECT_EQ(quillo_get_media_type(hw()), row.media);
    }
}

TEST_F(QuilloLink, MacAddresses) {
    struct Row {
        const char* keys;
        quillo_status_code lanStatus;
        bool lanCopied;
        quillo_status_code portStatus;
    };
    const Row rows[] = {
        {"pf_id = 2", QUILLO_STATUS_OK, true, QUILLO_STATUS_OK},
        {"pf_id = 2\nport_address_valid = false", QUILLO_STATUS_OK, true, QUILLO_STATUS_BAD_MAC_ADDRESS},
        // Without the LAN flag the command still succeeds and the caller's bytes stay as they were.
        {"pf_id = 2\nlan_address_valid = false", QUILLO_STATUS_OK, false, QUILLO_STATUS_OK},
        {"pf_id = 2\naq_fault = \"retval\"\naq_fault_opcode = 0x0107\naq_fault_retval = 14",
         QUILLO_STATUS_AQ_ERROR, false, QUILLO_STATUS_AQ_ERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keys);
        StartWithQueue(row.keys);
        const std::array<u8, 6> mac = Model().knobs().mac;
        u8 lan[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(quillo_get_mac_addr(hw(), lan), row.lanStatus);
        if (row.lanCopied) {
            EXPECT_EQ(std::memcmp(lan, mac.data(), 6), 0);
        } else {
            EXPECT_EQ(lan[0], 0xEE);
            EXPECT_EQ(lan[5], 0xEE);
        }
        u8 port[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(quillo_get_port_mac_addr(hw(), port), row.portStatus);
        if (row.portStatus == QUILLO_STATUS_OK) {
            EXPECT_EQ(std::memcmp(port, mac.data(), 5), 0);
            EXPECT_EQ(port[5], (u8)(mac[5] + 2)) << "the port address is the board's for this PF";
        } else {
            EXPECT_EQ(port[0], 0xEE);
        }
        const std::vector<CommandRecord> reads = CommandsOf(0x0107);
        ASSERT_EQ(reads.size(), 2u);
        EXPECT_EQ(reads[0].flags, 0x3000);
        EXPECT_EQ(reads[0].dataLength, 24);
    }
}

TEST_F(QuilloLink, PartNumberString) {
    StartWithQueue();
    WritePba(0xFAFA, 0x100, 6, "K12345-678");
    // A block of 6 words holds 10 characters: 11 bytes with the terminator.
    u8 text[16];
    std::memset(text, 0xEE, sizeof(text));
    EXPECT_EQ(quillo_read_pba_string(hw(), text, 11), QUILLO_STATUS_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "K12345-678");
    EXPECT_EQ(text[11], 0xEE);

    std::memset(text, 0xEE, sizeof(text));
    EXPECT_EQ(quillo_read_pba_string(hw(), text, 10), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(text[0], 0xEE);
    EXPECT_TRUE(Said(Messages(), "quillo_read_pba_string: Buffer to small for PBA data."));

    // A block of one word is an empty string.
    WriteSrWord(0x100, 1);
    EXPECT_EQ(quillo_read_pba_string(hw(), text, 1), QUILLO_STATUS_OK);
    EXPECT_EQ(text[0], 0);

    // A block that claims no words at all is no block: nothing is written before or after the buffer.
    WriteSrWord(0x100, 0);
    std::memset(text, 0xEE, sizeof(text));
    EXPECT_EQ(quillo_read_pba_string(hw(), text + 4, 8), QUILLO_STATUS_FAILURE);
    for (const u8 b : text) {
        EXPECT_EQ(b, 0xEE);
    }

    // A flag word other than 0xFAFA.
    WriteSrWord(QUILLO_SR_PBA_FLAGS, 0xFAFB);
    (void)Messages();
    EXPECT_EQ(quillo_read_pba_string(hw(), text, 16), QUILLO_STATUS_FAILURE);
    EXPECT_TRUE(Said(Messages(), "quillo_read_pba_string: Failed to read PBA flags or flag is invalid."));

    // A block running off the end of the shadow RAM: the characters read so far stay, unterminated.
    const u32 last = (u32)Model().shadowRam().size() - 1;
    WriteSrWord(QUILLO_SR_PBA_FLAGS, 0xFAFA);
    WriteSrWord(QUILLO_SR_PBA_BLOCK_PTR, (u16)(last - 1));
    WriteSrWord(last - 1, 4);
    WriteSrWord(last, 0x4142);
    std::memset(text, 0xEE, sizeof(text));
    (void)Messages();
    EXPECT_NE(quillo_read_pba_string(hw(), text, 16), QUILLO_STATUS_OK);
    EXPECT_EQ(text[0], 'A');
    EXPECT_EQ(text[1], 'B');
    EXPECT_EQ(text[2], 0xEE);
    EXPECT_TRUE(Said(Messages(), "quillo_read_pba_string: Failed to read PBA Block word 1."));
}

TEST_F(QuilloLink, EeeOptionToggle) {
    // Without an EEE capability there is nothing to switch.
    StartWithQueue("eee_caps = 0");
    EXPECT_EQ(quillo_toggle_phy_config_option(hw(), TRUE), QUILLO_STATUS_CONFIG_ERROR);
    EXPECT_EQ(CommandsOf(0x0600).size(), 1u);
    EXPECT_TRUE(CommandsOf(0x0601).empty());

    for (const BOOLEAN on : {TRUE, FALSE}) {
        SCOPED_TRACE(on ? "on" : "off");
        StartWithQueue("eee_caps = 6\nphy_types = 0xAB00400000\nfec_abilities = 0x1F\napi_version = \"1.6\"");
        Model().link().config.eeeControl = on ? 0x00000005 : 0x00010005;
        ASSERT_EQ(quillo_toggle_phy_config_option(hw(), on), QUILLO_STATUS_OK);
        const std::vector<CommandRecord> asks = CommandsOf(0x0600);
        ASSERT_EQ(asks.size(), 2u);
        EXPECT_EQ(Get32(asks[0], 16), 2u) << "the PHY's view first";
        EXPECT_EQ(Get32(asks[1], 16), 0u);
        const std::vector<CommandRecord> configs = CommandsOf(0x0601);
        ASSERT_EQ(configs.size(), 1u);
        const CommandRecord& c = configs[0];
        EXPECT_EQ(Get16(c, 22), on ? 6 : 0);
        EXPECT_EQ(Get32(c, 24), on ? 0x00010005u : 0x00000005u);
        EXPECT_EQ(c.descriptor[21] & 0x20, 0x20) << "the link restarts with it";
        EXPECT_EQ(Get32(c, 16), 0x00400000u);
        EXPECT_EQ(c.descriptor[29], 0xAB) << "the upper PHY types stay configured";
        EXPECT_EQ(c.descriptor[30] & ~0x1F, 0);
    }
}

} // namespace
