// The PHY and link commands against the model's firmware: their layouts on the wire, the capability
// retries, the link information taken into the record, flow control, the counter pair, the PHY's LED and
// the low-power-idle state.
#include "module5/shared/quillo_aq_phy.h"
#include "module5/shared/quillo_link.h"
#include "module5/shared/quillo_phy.h"
#include "quillo_wire.h"

namespace {

using namespace quillotest;

// The tests call the PHY and link functions on hw() and check both ends: the descriptors the
// simulated firmware recorded, and what the call left in the hardware record and the caller's
// outputs. StartWithQueue sets the scene from a string of model keys, and tables that vary those
// keys start again for each row, so one row's state does not leak into the next. Outputs are often
// seeded with odd values first, so that a store that is missing, or should not have happened,
// shows up. The second fixture does the same on a board whose PHY has LED registers, where the API
// version decides between MDIO and firmware commands.
class QuilloPhyLink : public QuilloTest {
  protected:
    static u64 CommandNs(const CommandRecord& c) { return c.atNs; }
};

TEST_F(QuilloPhyLink, CommandsOnTheWire) {
    StartWithQueue();
    // Static storage lets the lambdas in the table use these outputs without a capture.
    static quillo_phy_capabilities caps;
    static u64 value = 0;
    static u32 a = 0, b = 0, c = 0;
    // After the call come the opcode, the flags, the data length and a list of {byte offset,
    // width, value} in the descriptor. The two commands with a 536-byte buffer carry flags 0x3200,
    // the others 0x2000 and length 0. Byte 18 of the MAC config is packed: pacing 5 shifted left
    // by three is 0x28, and the CRC bit 0x04 makes 0x2C. Pacing 0x1F is cut to 0xF, giving 0x78,
    // and drop mode adds 0x80 for 0xF8.
    const std::vector<WireRow> rows = {
        {"capabilities in effect",
         [](quillo_hw* h) { return quillo_aq_get_phy_capabilities(h, FALSE, FALSE, &caps, NULL); },
         0x0600,
         0x3200,
         536,
         {{16, 4, 0}}},
        {"capabilities, both options",
         [](quillo_hw* h) {
             h->mac_type = QUILLO_MAC_G2; // no link refresh after the second view
             const quillo_status_code s = quillo_aq_get_phy_capabilities(h, TRUE, TRUE, &caps, NULL);
             // The rows share one hw(), so the type goes back before the result is returned;
             // otherwise the rows after this one would run as a second-generation part.
             h->mac_type = QUILLO_MAC_G1;
             return s;
         },
         0x0600,
         0x3200,
         536,
         {{16, 4, 3}}},
        {"configuration",
         [](quillo_hw* h) {
             // The nonzero fields have bytes of their own, so a field at the wrong offset, or a
             // multi-byte field in the wrong byte order, fails the row.
             const quillo_phy_config config{0x11223344, 0x10, 0x13, 0x5566, 0x778899AA, 0xBB, 0xCC, 0x1D, 0};
             return quillo_aq_set_phy_config(h, &config, NULL);
         },
         0x0601,
         0x2000,
         0,
         {{16, 4, 0x11223344},
          {20, 1, 0x10},
          {21, 1, 0x13},
          {22, 2, 0x5566},
          {24, 4, 0x778899AA},
          {28, 1, 0xBB},
          {29, 1, 0xCC},
          {30, 1, 0x1D},
          {31, 1, 0}}},
        {"MAC config",
         [](quillo_hw* h) { return quillo_aq_set_mac_config(h, 9728, TRUE, 5, FALSE, NULL); },
         0x0603,
         0x2000,
         0,
         {{16, 2, 9728}, {18, 1, 0x2C}, {19, 1, 0}, {20, 2, 0}, {22, 2, 0x7FFF}}},
        {"MAC config, pacing cut to four bits, no CRC, drop mode",
         [](quillo_hw* h) { return quillo_aq_set_mac_config(h, 1518, FALSE, 0x1F, TRUE, NULL); },
         0x0603,
         0x2000,
         0,
         {{16, 2, 1518}, {18, 1, 0xF8}, {22, 2, 0x7FFF}}},
        {"0605 on",
         [](quillo_hw* h) { return quillo_aq_cmd_0605(h, TRUE, NULL); },
         0x0605,
         0x2000,
         0,
         {{16, 4, 0x06}}},
        {"0605 off",
         [](quillo_hw* h) { return quillo_aq_cmd_0605(h, FALSE, NULL); },
         0x0605,
         0x2000,
         0,
         {{16, 4, 0x02}}},
        {"link info with events",
         [](quillo_hw* h) { return quillo_aq_get_link_info(h, TRUE, NULL, NULL); },
         0x0607,
         0x2000,
         0,
         {{16, 2, 3}}},
        {"link info without events",
         [](quillo_hw* h) { return quillo_aq_get_link_info(h, FALSE, NULL, NULL); },
         0x0607,
         0x2000,
         0,
         {{16, 2, 2}}},
        {"event mask",
         [](quillo_hw* h) { return quillo_aq_set_link_event_mask(h, 0x80, NULL); },
         0x0613,
         0x2000,
         0,
         {{16, 4, 0}, {24, 2, 0x80}}},
        {"0614",
         [](quillo_hw* h) { return quillo_aq_cmd_0614_get(h, &value, NULL); },
         0x0614,
         0x2000,
         0,
         {{16, 4, 0}}},
        {"0616",
         [](quillo_hw* h) { return quillo_aq_cmd_0616_get(h, &value, NULL); },
         0x0616,
         0x2000,
         0,
         {{16, 4, 0}}},
        {"loopback with a third selector",
         [](quillo_hw* h) { return quillo_aq_set_loopback_mode(h, 1, 2, 3, NULL); },
         0x0618,
         0x2000,
         0,
         {{16, 1, 1}, {17, 1, 2}, {18, 1, 3}, {19, 1, 1}}},
        {"loopback off",
         [](quillo_hw* h) { return quillo_aq_set_loopback_mode(h, 0, 0, 0, NULL); },
         0x0618,
         0x2000,
         0,
         {{16, 4, 0}}},
        {"PHY debug",
         [](quillo_hw* h) { return quillo_aq_set_phy_debug(h, 0x30, NULL); },
         0x0622,
         0x2000,
         0,
         {{16, 1, 0x30}}},
        {"0626",
         [](quillo_hw* h) { return quillo_aq_cmd_0626(h, 0x1234, 0xCAFE, &a, &b, &c, NULL); },
         0x0626,
         0x2000,
         0,
         {{16, 1, 0}, {17, 2, 0x1234}, {19, 1, 0}, {20, 4, 0xCAFE}}},
    };
    ExpectRows(rows, hw());
}

TEST_F(QuilloPhyLink, RefusalsSendNothing) {
    StartWithQueue();
    u32 x = 0;
    // One bad argument per call: a missing output or input structure, or a maximum frame size of
    // 0. The 0626 command has three outputs and is tried with each of them missing in turn, so a
    // check that covers just the first would be caught.
    const std::function<quillo_status_code()> calls[] = {
        [&] { return quillo_aq_get_phy_capabilities(hw(), FALSE, FALSE, NULL, NULL); },
        [&] { return quillo_aq_set_phy_config(hw(), NULL, NULL); },
        [&] { return quillo_aq_set_mac_config(hw(), 0, TRUE, 0, FALSE, NULL); },
        [&] { return quillo_aq_cmd_0614_get(hw(), NULL, NULL); },
        [&] { return quillo_aq_cmd_0616_get(hw(), NULL, NULL); },
        [&] { return quillo_aq_cmd_0626(hw(), 16, 0x801B, NULL, &x, &x, NULL); },
        [&] { return quillo_aq_cmd_0626(hw(), 16, 0x801B, &x, NULL, &x, NULL); },
        [&] { return quillo_aq_cmd_0626(hw(), 16, 0x801B, &x, &x, NULL, NULL); },
        [&] { return quillo_get_lpi_status(hw(), NULL); },
        [&] { return quillo_set_flow_control(hw(), NULL, FALSE); },
    };
    for (size_t i = 0; i < std::size(calls); i++) {
        SCOPED_TRACE(i);
        // Drops what the previous call may have sent, so the empty list below speaks for this call
        // alone.
        Model().clearCommands();
        EXPECT_EQ(calls[i](), QUILLO_STATUS_BAD_PARAMETER);
        EXPECT_TRUE(Commands().empty());
    }
}

TEST_F(QuilloPhyLink, DropModeOnlyWhereTheFirmwareTakesIt) {
    for (const char* api : {"1.7", "1.8"}) {
        SCOPED_TRACE(api);
        StartWithQueue(std::string("api_version = \"") + api + "\"");
        // The call succeeds on both versions. On 1.7 the drop request is left out with a message,
        // and the rest of the command still goes out, which is why the frame size of 9728 arrives
        // either way.
        ASSERT_EQ(quillo_aq_set_mac_config(hw(), 9728, TRUE, 0, TRUE, NULL), QUILLO_STATUS_OK);
        const bool taken = std::string(api) == "1.8";
        EXPECT_EQ(Model().link().macFlags & 0x80, taken ? 0x80 : 0);
        EXPECT_EQ(Said(Messages(), "This FW api version does not support drop mode."), !taken);
        EXPECT_EQ(Model().link().maxFrame, 9728);
    }
}

TEST_F(QuilloPhyLink, TheEmulationPlatformAsksNothing) {
    StartWithQueue();
    // Set after the queue is up, so the two calls below could send if they did not look at this
    // flag. Both must return OK without using the queue.
    hw()->emulation_platform = TRUE;
    const quillo_phy_config config{};
    EXPECT_EQ(quillo_aq_set_phy_config(hw(), &config, NULL), QUILLO_STATUS_OK);
    // The caller's copy is the state the platform stands for, not whatever it held before.
    quillo_link_status copy{};
    copy.phy_type = 0x0E;
    copy.link_speed = 0x20;
    EXPECT_EQ(quillo_aq_get_link_info(hw(), TRUE, &copy, NULL), QUILLO_STATUS_OK);
    // This covers both calls above. Nothing is cleared first, so it also relies on StartWithQueue
    // leaving the command list empty.
    EXPECT_TRUE(Commands().empty());
    // With nobody to ask, the function fills in a fixed link state: type 0x12, media class 2,
    // speed 4 and an_info 0x80. The record and the caller's copy must agree on it.
    EXPECT_EQ(hw()->link_info.phy_type, 0x12u);
    EXPECT_EQ(hw()->media_type, QUILLO_MEDIA_TYPE_CLASS_2);
    EXPECT_EQ(hw()->link_info.link_speed, 4u);
    EXPECT_EQ(hw()->link_info.an_info, 0x80);
    EXPECT_EQ(copy.phy_type, 0x12u);
    EXPECT_EQ(copy.link_speed, 4u);
    EXPECT_EQ(copy.an_info, 0x80);
}

TEST_F(QuilloPhyLink, CapabilityRetries) {
    struct Row {
        const char* keys;
        quillo_status_code status;
        size_t sends;
    };
    // The limit is 500 sends, the first included. Three busy answers mean 3 + 1 = 4 sends; 499
    // still succeed on the 500th; with 500 the call gives up with a timeout and sends no 501st. A
    // refusal, or another firmware error such as return value 14, is final after one send, since
    // the retry is for busy answers alone.
    const Row rows[] = {
        {"phy_caps_busy = 3", QUILLO_STATUS_OK, 4},
        {"phy_caps_busy = 499", QUILLO_STATUS_OK, 500},
        {"phy_caps_busy = 500", QUILLO_STATUS_TIMEOUT, 500},
        {"phy_caps_refused = true", QUILLO_STATUS_UNSUPPORTED_OPERATION, 1},
        {"aq_fault = \"retval\"\naq_fault_opcode = 0x0600\naq_fault_retval = 14", QUILLO_STATUS_AQ_ERROR, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keys);
        StartWithQueue(row.keys);
        quillo_phy_capabilities caps{};
        EXPECT_EQ(quillo_aq_get_phy_capabilities(hw(), FALSE, FALSE, &caps, NULL), row.status);
        const std::vector<CommandRecord> sent = CommandsOf(0x0600);
        ASSERT_EQ(sent.size(), row.sends);
        // A busy answer is asked again 1 ms later: the sends are at least that far apart, and not much more.
        for (size_t i = 1; i < sent.size(); i++) {
            // Measured between the times at which the model received the commands. The upper bound
            // of 1.5 ms catches a delay that grows from one retry to the next.
            const u64 gap = sent[i].atNs - sent[i - 1].atNs;
            ASSERT_GE(gap, 1000000u) << i;
            ASSERT_LT(gap, 1500000u) << i;
        }
    }
}

TEST_F(QuilloPhyLink, TheSecondViewCachesThePhyTypeSet) {
    struct Row {
        const char* api;
        bool refreshesLink;
    };
    // A first-generation PF from API 1.7 keeps the set with the link state instead.
    for (const Row& row : {Row{"1.6", false}, Row{"1.7", true}, Row{"1.9", true}}) {
        SCOPED_TRACE(row.api);
        // The set is wider than 32 bits and is split in the answer: the low 32 bits, 0x00400000,
        // go to phy_type, and the byte above them, 0xAB, to phy_type_ext. The cached phy_types
        // must hold both parts joined again.
        StartWithQueue(std::string("api_version = \"") + row.api + "\"\nphy_types = 0xAB00400000");
        quillo_phy_capabilities caps{};
        ASSERT_EQ(quillo_aq_get_phy_capabilities(hw(), FALSE, TRUE, &caps, NULL), QUILLO_STATUS_OK);
        // On 1.6 the set comes straight from the capabilities answer. From 1.7 the call makes one
        // link read of its own, so a caller on such firmware also gets the link record refreshed.
        // The cache ends with the same value on both paths.
        EXPECT_EQ(CommandsOf(0x0607).size(), row.refreshesLink ? 1u : 0u);
        EXPECT_EQ(hw()->phy_types, 0xAB00400000ull);
        EXPECT_EQ(caps.phy_type, 0x00400000u);
        EXPECT_EQ(caps.phy_type_ext, 0xAB);
    }
    // The current view leaves the cache alone.
    StartWithQueue("api_version = \"1.6\"\nphy_types = 0xAB00400000");
    quillo_phy_capabilities caps{};
    ASSERT_EQ(quillo_aq_get_phy_capabilities(hw(), FALSE, FALSE, &caps, NULL), QUILLO_STATUS_OK);
    // Zero is the value left by the fresh start, so this check needs the restart above: the rows
    // before it had already filled the cache.
    EXPECT_EQ(hw()->phy_types, 0u);
}

TEST_F(QuilloPhyLink, LinkInformationIsTakenIntoTheRecord) {
    struct Row {
        const char* keys;
        u32 phyType;
        u32 media;
        u8 anInfo;
        u32 flowControl;
    };
    // In an_info, 0x01 stays set in these rows while the pause bits vary: 0x40 for receive and
    // 0x20 for transmit. So 0x61 reads as full, 0x41 as receive, 0x21 as transmit and 0x01 as
    // none. The last two rows have type 0, so the class comes from the set: 0x100000 alone gives
    // class 1, but with bit 0 added the class is unknown.
    const Row rows[] = {
        {"", 0x16, QUILLO_MEDIA_TYPE_CLASS_5, 0x61, QUILLO_FC_FULL},
        {"pause = 2", 0x16, QUILLO_MEDIA_TYPE_CLASS_5, 0x41, QUILLO_FC_RX_PAUSE},
        {"pause = 1", 0x16, QUILLO_MEDIA_TYPE_CLASS_5, 0x21, QUILLO_FC_TX_PAUSE},
        {"pause = 0", 0x16, QUILLO_MEDIA_TYPE_CLASS_5, 0x01, QUILLO_FC_NONE},
        // Firmware before 4.40 numbers one PHY type 0x0E; the class follows the corrected type.
        {"firmware_version = \"4.33\"\nphy_type = 0x0E\nphy_types = 0x100000", 0x16,
         QUILLO_MEDIA_TYPE_CLASS_5, 0x61, QUILLO_FC_FULL},
        {"firmware_version = \"4.40\"\nphy_type = 0x0E\nphy_types = 0x100000", 0x0E,
         QUILLO_MEDIA_TYPE_CLASS_1, 0x61, QUILLO_FC_FULL},
        // The media class of the set, when the type gives none.
        {"phy_type = 0\nphy_types = 0x100000", 0, QUILLO_MEDIA_TYPE_CLASS_1, 0x61, QUILLO_FC_FULL},
        {"phy_type = 0\nphy_types = 0x100001", 0, QUILLO_MEDIA_TYPE_UNKNOWN, 0x61, QUILLO_FC_FULL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keys);
        StartWithQueue(row.keys);
        // A marker in the current state. The read must move it to link_info_old before storing the
        // new answer, which is checked further down.
        hw()->link_info.link_info = 0x5A; // the previous state
        // Raised by hand so that the test can see a successful read lower it.
        hw()->get_link_info = TRUE;
        quillo_link_status copy{};
        ASSERT_EQ(quillo_aq_get_link_info(hw(), TRUE, &copy, NULL), QUILLO_STATUS_OK);
        const quillo_link_status& now = hw()->link_info;
        EXPECT_EQ(now.phy_type, row.phyType);
        EXPECT_EQ(hw()->media_type, row.media);
        EXPECT_EQ(now.an_info, row.anInfo);
        EXPECT_EQ(hw()->fc_current, row.flowControl);
        EXPECT_EQ(now.link_info, QUILLO_LINK_INFO_LINK_UP | QUILLO_LINK_INFO_MEDIA_PRESENT);
        EXPECT_EQ(now.link_speed, Model().link().speed);
        EXPECT_EQ(now.max_frame_size, Model().link().maxFrame);
        EXPECT_EQ(now.lse_enable, 1);
        EXPECT_EQ(hw()->link_info_old.link_info, 0x5A);
        // Compares the structures byte for byte, padding included, so the caller has to receive a
        // copy of the whole record and not a selection of its fields.
        EXPECT_EQ(std::memcmp(&copy, &now, sizeof(copy)), 0);
        EXPECT_FALSE(hw()->get_link_info);
    }
    // A second-generation PF keeps the number whatever the firmware.
    StartWithQueue("firmware_version = \"4.33\"\nphy_type = 0x0E", QUILLO_DEV_ID_G2_QSFP);
    ASSERT_EQ(quillo_aq_get_link_info(hw(), FALSE, NULL, NULL), QUILLO_STATUS_OK);
    EXPECT_EQ(hw()->link_info.phy_type, 0x0Eu);
    // The field follows the call's second argument: FALSE here gives 0, while the rows above
    // passed TRUE and got 1.
    EXPECT_EQ(hw()->link_info.lse_enable, 0);
}

TEST_F(QuilloPhyLink, LinkInformationPrintsEachField) {
    StartWithQueue();
    ASSERT_EQ(quillo_aq_get_link_info(hw(), TRUE, NULL, NULL), QUILLO_STATUS_OK);
    const char* const names[] = {"phy_type", "media_type", "link_speed", "link_info", "an_info",
                                 "ext_info", "loopback",   "lse_enable", "max_frame", "pacing"};
    std::vector<std::string> printed;
    for (const std::string& line : Messages()) {
        // Keeps the lines with this function's own prefix, so messages from the start or from
        // other functions do not upset the count and order below.
        if (line.find("quillo_aq_get_link_info: ") != std::string::npos) {
            printed.push_back(line);
        }
    }
    // A fatal check, because the loop below indexes names by the number of printed lines and would
    // run past the array if there were more.
    ASSERT_EQ(printed.size(), std::size(names));
    for (size_t i = 0; i < printed.size(); i++) {
        EXPECT_NE(printed[i].find(std::string("quillo_aq_get_link_info: ") + names[i] + " = 0x"),
                  std::string::npos)
            << printed[i];
    }
    EXPECT_TRUE(Said(printed, "phy_type = 0x16"));
    EXPECT_TRUE(Said(printed, "lse_enable = 0x1"));
}

TEST_F(QuilloPhyLink, AFailedLinkReadChangesNothing) {
    StartWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0x0607\naq_fault_retval = 14");
    // Recognisable values in both records, the media type and the caller's copy. A failed command
    // must leave all of them alone, including the shift of the current state into link_info_old.
    hw()->link_info.phy_type = 0x33;
    hw()->link_info.link_info = 0x41;
    hw()->link_info_old.link_info = 0x40;
    hw()->media_type = 7;
    hw()->get_link_info = TRUE;
    const quillo_link_status before = hw()->link_info;
    const quillo_link_status beforeOld = hw()->link_info_old;
    quillo_link_status copy{};
    copy.phy_type = 0x99;
    EXPECT_EQ(quillo_aq_get_link_info(hw(), TRUE, &copy, NULL), QUILLO_STATUS_AQ_ERROR);
    EXPECT_EQ(std::memcmp(&before, &hw()->link_info, sizeof(before)), 0);
    EXPECT_EQ(std::memcmp(&beforeOld, &hw()->link_info_old, sizeof(beforeOld)), 0);
    EXPECT_EQ(copy.phy_type, 0x99u);
    EXPECT_EQ(hw()->media_type, 7u);
    // The request to read the link stays raised after a failure, whereas a successful read lowers
    // it.
    EXPECT_TRUE(hw()->get_link_info);
}

TEST_F(QuilloPhyLink, FlowControl) {
    struct Row {
        const char* keys;
        u32 requested;
        BOOLEAN restart;
        int abilitiesSent; // -1: no configuration sent
    };
    // The last column is the abilities byte of the 0x0601 command, or -1 when none may be sent.
    // Receive pause is 0x02, transmit pause 0x01 and restart 0x20, so receive with restart is
    // 0x22. Firmware 5.2 keeps the autonegotiation bit 0x10: the same request there gives 0x32,
    // and full pause without restart gives 0x10 + 0x03 = 0x13.
    const Row rows[] = {
        // Already in effect: only the refresh.
        {"pause = 3", QUILLO_FC_FULL, TRUE, -1},
        {"pause = 0", QUILLO_FC_NONE, TRUE, -1},
        // A change: the pause bits, the restart bit, and autonegotiation off on firmware 6 and later.
        {"pause = 3", QUILLO_FC_RX_PAUSE, TRUE, 0x22},
        {"pause = 3", QUILLO_FC_TX_PAUSE, FALSE, 0x01},
        {"pause = 3\nfirmware_version = \"5.2\"", QUILLO_FC_RX_PAUSE, TRUE, 0x32},
        {"pause = 0\nfirmware_version = \"5.2\"", QUILLO_FC_FULL, FALSE, 0x13},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.keys) + " requested " + std::to_string(row.requested));
        StartWithQueue(std::string(row.keys) +
                       "\nphy_types = 0xAB00400000\nfec_abilities = 0x1F\neee_caps = 6");
        hw()->fc_requested = row.requested;
        // Starts with all bits set, so the zero expected below shows that the function clears the
        // mask itself.
        u8 errors = 0xFF;
        EXPECT_EQ(quillo_set_flow_control(hw(), &errors, row.restart), QUILLO_STATUS_OK);
        EXPECT_EQ(errors, 0);
        const std::vector<CommandRecord> configs = CommandsOf(0x0601);
        if (row.abilitiesSent < 0) {
            EXPECT_TRUE(configs.empty());
        } else {
            ASSERT_EQ(configs.size(), 1u);
            const CommandRecord& c = configs[0];
            EXPECT_EQ(c.descriptor[21], row.abilitiesSent);
            // The command carries a whole configuration and not just the pause bits, so the rest
            // has to be taken over from the capabilities. The PHY type set 0xAB00400000 appears
            // split again: its low 32 bits at byte 16 and 0xAB at byte 29.
            EXPECT_EQ(Get32(c, 16), 0x00400000u);
            EXPECT_EQ(c.descriptor[29], 0xAB);
            EXPECT_EQ(c.descriptor[30] & ~0x1F, 0);
        }
        EXPECT_GE(CommandsOf(0x0607).size(), 1u) << "the link is refreshed in every case";
    }
}

TEST_F(QuilloPhyLink, FlowControlFailures) {
    {
        SCOPED_TRACE("capabilities refused");
        StartWithQueue("phy_caps_refused = true");
        // The model starts with full pause, so asking for none is a change that would need a
        // configuration command. Without the capabilities there is nothing to build it from, and
        // the function returns before the configuration and the link read.
        hw()->fc_requested = QUILLO_FC_NONE;
        u8 errors = 0;
        EXPECT_EQ(quillo_set_flow_control(hw(), &errors, TRUE), QUILLO_STATUS_UNSUPPORTED_OPERATION);
        EXPECT_EQ(errors, QUILLO_FC_ERR_GET_CAPABILITIES);
        EXPECT_TRUE(CommandsOf(0x0601).empty());
        EXPECT_TRUE(CommandsOf(0x0607).empty());
    }
    {
        SCOPED_TRACE("configuration refused: the link is still refreshed");
        StartWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0x0601\naq_fault_retval = 14");
        hw()->fc_requested = QUILLO_FC_NONE;
        u8 errors = 0;
        // The return value is OK although the new setting was refused, because it reports the
        // refresh that followed. A caller learns of the refusal from the error mask alone and has
        // to look at both.
        EXPECT_EQ(quillo_set_flow_control(hw(), &errors, TRUE), QUILLO_STATUS_OK);
        EXPECT_EQ(errors, QUILLO_FC_ERR_SET_CONFIG);
        EXPECT_EQ(CommandsOf(0x0607).size(), 1u);
    }
    {
        SCOPED_TRACE("refresh failing twice, a second apart");
        StartWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0x0607\naq_fault_retval = 14");
        // Full pause is already in effect, so no configuration is due and the refresh is the step
        // that fails.
        hw()->fc_requested = QUILLO_FC_FULL;
        u8 errors = 0;
        EXPECT_EQ(quillo_set_flow_control(hw(), &errors, TRUE), QUILLO_STATUS_AQ_ERROR);
        EXPECT_EQ(errors, QUILLO_FC_ERR_UPDATE_LINK);
        const std::vector<CommandRecord> reads = CommandsOf(0x0607);
        // One retry and no more. Refused commands are recorded too, so both attempts are counted
        // here.
        ASSERT_EQ(reads.size(), 2u);
        EXPECT_GE(reads[1].atNs - reads[0].atNs, 1000000000u);
    }
    {
        SCOPED_TRACE("refresh failing once");
        StartWithQueue(
            "aq_fault = \"retval\"\naq_fault_opcode = 0x0607\naq_fault_retval = 14\naq_fault_count = 1");
        // The fault is spent on the first read and the retry succeeds, so neither the status nor
        // the error mask keeps a trace of it.
        hw()->fc_requested = QUILLO_FC_FULL;
        u8 errors = 0;
        EXPECT_EQ(quillo_set_flow_control(hw(), &errors, TRUE), QUILLO_STATUS_OK);
        EXPECT_EQ(errors, 0);
    }
}

TEST_F(QuilloPhyLink, FirmwareCounterPair) {
    StartWithQueue();
    Model().link().counters = {100, 0xFFFFFFF0};
    u32 first = 0, second = 0;
    ASSERT_EQ(quillo_aq_get_fw_counter_pair(hw(), &first, &second), QUILLO_STATUS_OK);
    EXPECT_EQ(first, 100u);
    EXPECT_EQ(second, 0xFFFFFFF0u);
    const std::vector<CommandRecord> sent = CommandsOf(0x0626);
    ASSERT_EQ(sent.size(), 1u);
    // The 16-bit field starts at the odd byte 17, so it is read by byte offset and not as an
    // aligned word.
    EXPECT_EQ(Get16(sent[0], 17), 16);
    EXPECT_EQ(Get32(sent[0], 20), 0x801Bu);

    u64 firstBase = 7, firstDelta = 7, secondBase = 7, secondDelta = 7;
    // FALSE says that no base has been taken yet: the current counts become the bases and both
    // deltas are 0, whatever the variables held before.
    ASSERT_EQ(quillo_update_fw_counter_pair(hw(), FALSE, &firstBase, &firstDelta, &secondBase, &secondDelta),
              QUILLO_STATUS_OK);
    EXPECT_EQ(firstBase, 100u);
    EXPECT_EQ(secondBase, 0xFFFFFFF0u);
    EXPECT_EQ(firstDelta, 0u);
    EXPECT_EQ(secondDelta, 0u);
    // The counters move on, the second one wrapping.
    Model().link().counters = {150, 0x10};
    // With TRUE the bases stay and the deltas are measured from them: 150 - 100 = 50. The second
    // counter passed its 32-bit end, and 0x10 less 0xFFFFFFF0 modulo 2^32 is 0x20. A plain 64-bit
    // subtraction would give a huge number instead.
    ASSERT_EQ(quillo_update_fw_counter_pair(hw(), TRUE, &firstBase, &firstDelta, &secondBase, &secondDelta),
              QUILLO_STATUS_OK);
    EXPECT_EQ(firstBase, 100u);
    EXPECT_EQ(firstDelta, 50u);
    EXPECT_EQ(secondDelta, 0x20u);

    // An answer that is not the pair's, or a refused command, is an admin-queue error and stores nothing.
    for (const char* keys : {"fw_counter_width = 8", "aq_fault = \"retval\"\naq_fault_opcode = 0x0626"}) {
        SCOPED_TRACE(keys);
        StartWithQueue(keys);
        first = second = 0x55;
        EXPECT_EQ(quillo_aq_get_fw_counter_pair(hw(), &first, &second), QUILLO_STATUS_AQ_ERROR);
        EXPECT_EQ(first, 0x55u);
        EXPECT_EQ(second, 0x55u);
        // With FALSE a good read would overwrite this base, so the 3 that survives shows the
        // failure is noticed before the store.
        firstBase = 3;
        EXPECT_EQ(
            quillo_update_fw_counter_pair(hw(), FALSE, &firstBase, &firstDelta, &secondBase, &secondDelta),
            QUILLO_STATUS_AQ_ERROR);
        EXPECT_EQ(firstBase, 3u);
    }
}

TEST_F(QuilloPhyLink, LowPowerIdle) {
    struct Row {
        const char* name;
        u32 eeeControl;
        bool partner;
        u32 lpi;
    };
    // The port's EEE status register: idle while the link runs with EEE on.
    const Row rows[] = {
        {"EEE on", 0x10000, true, 1},
        {"EEE off", 0, true, 0},
        {"EEE on, link down", 0x10000, false, 0},
    };
    // Both directions come from one state here, so tx_lpi and rx_lpi agree in these rows. The 9s
    // put in beforehand show that both are written, and the empty command list shows that the
    // queue is not involved.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartWithQueue("eee_caps = 6");
        Model().link().config.eeeControl = row.eeeControl;
        Model().setPartner(row.partner);
        quillo_lpi_status lpi{9, 9};
        ASSERT_EQ(quillo_get_lpi_status(hw(), &lpi), QUILLO_STATUS_OK);
        EXPECT_EQ(lpi.tx_lpi, row.lpi);
        EXPECT_EQ(lpi.rx_lpi, row.lpi);
        EXPECT_TRUE(Commands().empty());
    }

    // The Broadcom board at its two lowest speeds reads the PHY's PCS status through the firmware.
    const kestrup_test::QuilloBoardRow* broadcom = nullptr;
    for (const kestrup_test::QuilloBoardRow& board : kestrup_test::kQuilloPhyBoards) {
        if (std::string(board.name) == "broadcom") {
            broadcom = &board;
        }
    }
    // The search leaves a null pointer if the board table has no such name; stopping here keeps
    // the lines below from following it.
    ASSERT_NE(broadcom, nullptr);
    StartWithQueue(std::string(broadcom->keys) + "\neee_caps = 6", broadcom->deviceId);
    Model().link().config.eeeControl = 0x10000;
    // The value is chosen to tell the two sources apart. The PHY register gives transmit 1 and
    // receive 0, while the port's own register, with EEE on and the link up, gives 1 for both.
    Model().phyRegister45(4, 3, 1) = 0x0200; // port 0's PHY: transmit LPI only
    for (const u32 speed : {0x01u, 0x80u, 0x10u}) {
        SCOPED_TRACE(speed);
        Model().clearCommands();
        // The function picks its source by the speed in the driver's record, so setting that field
        // is enough and the model's link is left as it is. Speeds 0x01 and 0x80 cost one 0x0629
        // read each, and 0x10 none.
        hw()->link_info.link_speed = speed;
        quillo_lpi_status lpi{9, 9};
        ASSERT_EQ(quillo_get_lpi_status(hw(), &lpi), QUILLO_STATUS_OK);
        const std::vector<CommandRecord> reads = CommandsOf(0x0629);
        if (speed == 0x10) {
            EXPECT_TRUE(reads.empty());
            EXPECT_EQ(lpi.tx_lpi, 1u);
            EXPECT_EQ(lpi.rx_lpi, 1u);
        } else {
            ASSERT_EQ(reads.size(), 1u);
            EXPECT_EQ(reads[0].descriptor[16], 1);
            EXPECT_EQ(reads[0].descriptor[17], 3);
            EXPECT_EQ(reads[0].descriptor[18], 0);
            EXPECT_EQ(Get32(reads[0], 20), 1u);
            EXPECT_EQ(lpi.tx_lpi, 1u);
            EXPECT_EQ(lpi.rx_lpi, 0u);
        }
    }
}

// The PHY's LED registers on the Aquantia-type board: over MDIO before API 1.7, through the firmware after.
class QuilloPhyLed : public QuilloTest {
  protected:
    // Starts the named board from the shared table, with the API version and then the extra keys
    // appended to its own. It must run before Led is used, and starting again gives a fresh model.
    // A fatal check in here ends this helper but not the test that called it.
    void StartLed(const char* api, const std::string& keys = "") {
        const kestrup_test::QuilloBoardRow* board = nullptr;
        for (const kestrup_test::QuilloBoardRow& row : kestrup_test::kQuilloPhyBoards) {
            if (std::string(row.name) == "aquantia") {
                board = &row;
            }
        }
        ASSERT_NE(board, nullptr);
        ASSERT_NO_FATAL_FAILURE(StartWithQueue(
            std::string(board->keys) + "\napi_version = \"" + api + "\"\n" + keys, board->deviceId));
        // Led addresses the PHY of port 0, so on another port the tests would set registers that
        // the driver does not read.
        ASSERT_EQ(hw()->port, 0);
    }
    // Port 0's PHY sits at MDIO address 0.
    static u16& Led(u32 reg) { return Model().phyRegister45(0, 30, reg); }
    static size_t WriteFrames() {
        size_t writes = 0;
        for (const auto& f : Model().mdioFrames()) {
            // The two bits under 0x0C000000 are the MDIO operation. In clause 45 framing 01 is a
            // write, so the address frames that precede each access and the reads are left out of
            // the count.
            writes += (f.command & 0x0C000000u) == 0x04000000u ? 1 : 0;
        }
        return writes;
    }
};

TEST_F(QuilloPhyLed, FindingTheLinkLed) {
    StartLed("1.6");
    struct Row {
        u16 c430, c431, c432;
        u32 reg;   // 0: left as it was
        u32 value; // the last register read
    };
    // The registers are tried in order, and the first with a bit of 0x00F0 set is the link LED. In
    // the third row 0x0100 and 0x000F lie outside that mask, so the search goes on to 0xC432. In
    // the last row nothing matches: the call still succeeds, leaves the register output alone and
    // returns the last value read, 0x07.
    const Row rows[] = {
        {0x0010, 0x0020, 0x0040, 0xC430, 0x10},
        {0x0000, 0x0020, 0x0040, 0xC431, 0x20},
        {0x0100, 0x000F, 0x0080, 0xC432, 0x80},
        {0x0000, 0x0000, 0x0007, 0, 0x07},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reg);
        Led(0xC430) = row.c430;
        Led(0xC431) = row.c431;
        Led(0xC432) = row.c432;
        u32 reg = 0x1234, value = 0;
        ASSERT_EQ(quillo_get_phy_led(hw(), &reg, &value), QUILLO_STATUS_OK);
        EXPECT_EQ(reg, row.reg == 0 ? 0x1234u : row.reg);
        EXPECT_EQ(value, row.value);
    }
    EXPECT_TRUE(Commands().empty()) << "over MDIO only";

    // Through the firmware: always 0xC430, the register output untouched.
    StartLed("1.9");
    Led(0xC430) = 0x0002;
    Led(0xC431) = 0x0020;
    u32 reg = 0x1234, value = 0;
    // Register 0xC431 holds a value that the MDIO search would have picked, and 0xC430 one that it
    // would have passed over. The firmware path returns the latter, because it does not search.
    ASSERT_EQ(quillo_get_phy_led(hw(), &reg, &value), QUILLO_STATUS_OK);
    EXPECT_EQ(reg, 0x1234u);
    EXPECT_EQ(value, 0x0002u);
    const std::vector<CommandRecord> reads = CommandsOf(0x0629);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].descriptor[16], 1);
    EXPECT_EQ(reads[0].descriptor[17], 30);
    EXPECT_EQ(reads[0].descriptor[18], 0) << "the LED commands keep the page";
    EXPECT_EQ(Get32(reads[0], 20), 0xC430u);
}

TEST_F(QuilloPhyLed, SwitchingTheLed) {
    struct Row {
        const char* api;
        BOOLEAN on;
        u32 restore;
        u16 after;
    };
    // On writes 0x0100 and off writes 0. Bit 31 of the restore value marks it as present and its
    // low 16 bits then win over the switch, so 0x8000FFF0 with off leaves 0xFFF0.
    const Row rows[] = {
        {"1.6", TRUE, 0, 0x0100},          {"1.6", FALSE, 0, 0x0000},
        {"1.6", TRUE, 0x80000020, 0x0020}, {"1.6", TRUE, 0x00000020, 0x0100}, // no restore without bit 31
        {"1.9", TRUE, 0, 0x0100},          {"1.9", FALSE, 0x8000FFF0, 0xFFF0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.api << (row.on ? " on" : " off") << " restore " << std::hex << row.restore);
        StartLed(row.api);
        Led(0xC430) = 0x0020;
        ASSERT_EQ(quillo_set_phy_led(hw(), row.on, 0xC430, row.restore), QUILLO_STATUS_OK);
        EXPECT_EQ(Led(0xC430), row.after);
    }

    // The switch itself refused (the firmware fails the second register write): the LED's own setting
    // goes back, and the caller is not told it was switched.
    StartLed("1.9", "aq_fault = \"retval\"\naq_fault_opcode = 0x0628\naq_fault_after = 1\n"
                    "aq_fault_count = 1\naq_fault_retval = 5");
    Led(0xC430) = 0x0020;
    // The fault hits one write, so the write that puts 0x0020 back gets through. That success must
    // not hide the earlier error.
    EXPECT_EQ(quillo_set_phy_led(hw(), TRUE, 0xC430, 0), QUILLO_STATUS_AQ_ERROR);
    EXPECT_EQ(Led(0xC430), 0x0020);
}

TEST_F(QuilloPhyLed, BlinkingTheLinkLed) {
    StartLed("1.9"); // the blink goes over MDIO whatever the firmware offers
    Led(0xC431) = 0x0020;
    const u64 start = NowUs();
    // The arguments are seconds and milliseconds: 1 s in steps of 250 ms makes 1000 / 250 = 4
    // toggles.
    ASSERT_EQ(quillo_blink_phy_link_led(hw(), 1, 250), QUILLO_STATUS_OK);
    EXPECT_GE(NowUs() - start, 1000000u);
    EXPECT_EQ(Led(0xC431), 0x0020) << "the LED's own setting back";
    EXPECT_EQ(WriteFrames(), 1u + 4u + 1u) << "off, four toggles, the setting back";
    EXPECT_TRUE(Commands().empty());

    // No time or no interval: off and back.
    StartLed("1.6");
    Led(0xC432) = 0x0040;
    ASSERT_EQ(quillo_blink_phy_link_led(hw(), 0, 250), QUILLO_STATUS_OK);
    EXPECT_EQ(WriteFrames(), 2u);
    EXPECT_EQ(Led(0xC432), 0x0040);

    // No link LED: nothing to blink and nothing written.
    StartLed("1.6");
    // Here a search that finds no link LED is an error, unlike in quillo_get_phy_led, which
    // returns OK. Without a register to restore, the function must stop before its first write.
    EXPECT_EQ(quillo_blink_phy_link_led(hw(), 1, 250), QUILLO_STATUS_UNSUPPORTED_OPERATION);
    EXPECT_EQ(WriteFrames(), 0u);
}

TEST_F(QuilloPhyLed, ABlinkThatFailsHalfWaySaysSo) {
    StartLed("1.6");
    Led(0xC430) = 0x0010;
    // Reads stop answering for a while in the middle of the blink; writes still go through.
    hwasim::VirtualClock& clock = hwahost::sim::CurrentMachine().clock();
    const u64 now = clock.nowNs();
    // The times count from after the start. At 100 ms a step, the search and the first toggles are
    // over by 150 ms, and a later read falls into the stuck period, well before the blink's full
    // second is up.
    clock.schedule(now + 150000000, [] { TheModel().knobs().mdioReadStuck = true; });
    clock.schedule(now + 400000000, [] { TheModel().knobs().mdioReadStuck = false; });
    // The timeout of the read has to survive the successful write that restores the setting.
    EXPECT_EQ(quillo_blink_phy_link_led(hw(), 1, 100), QUILLO_STATUS_TIMEOUT);
    EXPECT_EQ(Led(0xC430), 0x0010) << "the setting is back all the same";
}

} // namespace
