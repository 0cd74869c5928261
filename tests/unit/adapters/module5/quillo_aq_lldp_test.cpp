// The LLDP agent commands: their layouts on the wire (selectors, values, buffer directions and the
// large-buffer flag), the refusals that send nothing, and the persistent bits that only firmware with
// persistent LLDP control gets.
#include "module5/shared/quillo_aq_lldp.h"
#include "quillo_wire.h"

namespace {

using namespace quillotest;

// Runs the LLDP command functions against a started queue and compares what was recorded on the
// wire with the expected descriptors. The tests begin with StartWithQueue, which can take settings
// text for the firmware side, then issue commands and read them back through Commands or
// CommandsOf. The refusal test needs the running queue too: without it an empty record would not
// show that the argument check stopped the command.
class QuilloLldp : public QuilloTest {};

// At namespace scope so that the captureless lambdas in the rows can reach it. Its 1024 bytes
// cover the longest length used below, the 0a07 row.
std::vector<u8> g_lldpBuffer(1024, 0x5A);

TEST_F(QuilloLldp, CommandsOnTheWire) {
    // The plain start has to give firmware that accepts restore, because the last row expects
    // 0x0A0A on the wire and API 1.7 would refuse it.
    StartWithQueue();
    // After the name and the call, a row gives the opcode, the flags, the buffer length and
    // descriptor fields as offset, width and value. In the flags 0x1000 goes with a buffer, 0x0400
    // with data sent to the firmware and 0x0200 with a length above 512, so 512 gives 0x3400 and
    // 600 gives 0x3600. Enabling 0a01 writes 0 and disabling it writes 1.
    const std::vector<WireRow> rows = {
        {"0a00 selectors A 1, B 2",
         [](quillo_hw* h) { return quillo_aq_cmd_0a00(h, 1, 2, g_lldpBuffer.data(), 64, NULL, NULL, NULL); },
         0x0A00,
         0x3000,
         64,
         {{16, 1, 0x06}}},
        {"0a00 selectors cut to two bits, large",
         [](quillo_hw* h) {
             // The first selector lands in bits 2 and 3, the second in bits 0 and 1. Here 0xFF is
             // cut to 3 and 0xFD to 1, so the byte is 3 * 4 + 1 = 0x0D.
             return quillo_aq_cmd_0a00(h, 0xFF, 0xFD, g_lldpBuffer.data(), 513, NULL, NULL, NULL);
         },
         0x0A00,
         0x3200,
         513,
         {{16, 1, 0x0D}}},
        {"0a01 enable",
         [](quillo_hw* h) { return quillo_aq_cmd_0a01(h, TRUE, NULL); },
         0x0A01,
         0x2000,
         0,
         {{16, 1, 0}}},
        {"0a01 disable",
         [](quillo_hw* h) { return quillo_aq_cmd_0a01(h, FALSE, NULL); },
         0x0A01,
         0x2000,
         0,
         {{16, 1, 1}}},
        {"0a02",
         [](quillo_hw* h) { return quillo_aq_cmd_0a02(h, 3, g_lldpBuffer.data(), 512, 0x1234, NULL, NULL); },
         0x0A02,
         0x3400,
         512,
         {{16, 1, 0x0C}, {18, 2, 0x1234}}},
        {"0a03",
         [](quillo_hw* h) {
             // The second and third values are not stored in argument order: 0x22 goes to offset
             // 22 and 0x33 to offset 20.
             return quillo_aq_cmd_0a03(h, 1, g_lldpBuffer.data(), 600, 0x11, 0x22, 0x33, NULL, NULL);
         },
         0x0A03,
         0x3600,
         600,
         {{16, 1, 0x04}, {18, 2, 0x11}, {22, 2, 0x22}, {20, 2, 0x33}}},
        {"0a04 with a zero value",
         [](quillo_hw* h) { return quillo_aq_cmd_0a04(h, 2, g_lldpBuffer.data(), 16, 0, NULL, NULL); },
         0x0A04,
         0x3400,
         16,
         {{16, 1, 0x08}, {18, 2, 0}}},
        {"0a07 never large",
         [](quillo_hw* h) { return quillo_aq_cmd_0a07(h, g_lldpBuffer.data(), 1024, NULL); },
         0x0A07,
         0x3000,
         1024,
         {}},
        {"0a08",
         [](quillo_hw* h) { return quillo_aq_cmd_0a08(h, 0x42, g_lldpBuffer.data(), 700, NULL); },
         0x0A08,
         0x3600,
         700,
         {{16, 1, 0x42}, {18, 2, 700}}},
        {"0a09",
         [](quillo_hw* h) { return quillo_aq_cmd_0a09(h, TRUE, NULL); },
         0x0A09,
         0x2000,
         0,
         {{16, 1, 1}}},
        {"stop, agent only",
         [](quillo_hw* h) { return quillo_aq_stop_lldp(h, TRUE, FALSE, NULL); },
         0x0A05,
         0x2000,
         0,
         {{16, 1, 0x01}}},
        {"start",
         [](quillo_hw* h) { return quillo_aq_start_lldp(h, FALSE, NULL); },
         0x0A06,
         0x2000,
         0,
         {{16, 1, 0x01}}},
        {"restore",
         [](quillo_hw* h) { return quillo_aq_restore_lldp(h, NULL, TRUE, NULL); },
         0x0A0A,
         0x2000,
         0,
         {{16, 1, 0x01}}},
    };
    ExpectRows(rows, hw());
}

TEST_F(QuilloLldp, RefusalsSendNothing) {
    StartWithQueue();
    u8* buf = g_lldpBuffer.data();
    struct Case {
        const char* name;
        std::function<quillo_status_code()> send;
    };
    // Each case breaks one argument and keeps the others valid, so the refusal can only come from
    // that one. A zero value is refused by 0a02 but is legal for 0a04, as the wire row above
    // shows.
    const Case cases[] = {
        {"0a00 size 0", [&] { return quillo_aq_cmd_0a00(hw(), 0, 0, buf, 0, NULL, NULL, NULL); }},
        {"0a00 no buffer", [&] { return quillo_aq_cmd_0a00(hw(), 0, 0, NULL, 8, NULL, NULL, NULL); }},
        {"0a02 value 0", [&] { return quillo_aq_cmd_0a02(hw(), 0, buf, 8, 0, NULL, NULL); }},
        {"0a02 no buffer", [&] { return quillo_aq_cmd_0a02(hw(), 0, NULL, 8, 1, NULL, NULL); }},
        {"0a03 first 0", [&] { return quillo_aq_cmd_0a03(hw(), 0, buf, 8, 0, 1, 1, NULL, NULL); }},
        {"0a03 second 0", [&] { return quillo_aq_cmd_0a03(hw(), 0, buf, 8, 1, 0, 1, NULL, NULL); }},
        {"0a03 third 0", [&] { return quillo_aq_cmd_0a03(hw(), 0, buf, 8, 1, 1, 0, NULL, NULL); }},
        {"0a04 size 0", [&] { return quillo_aq_cmd_0a04(hw(), 0, buf, 0, 1, NULL, NULL); }},
        {"0a07 no buffer", [&] { return quillo_aq_cmd_0a07(hw(), NULL, 8, NULL); }},
        {"0a08 size 0", [&] { return quillo_aq_cmd_0a08(hw(), 0, buf, 0, NULL); }},
    };
    for (const Case& c : cases) {
        // Keeps a command sent by one case from failing the cases after it.
        Model().clearCommands();
        EXPECT_EQ(c.send(), QUILLO_STATUS_BAD_PARAMETER) << c.name;
        EXPECT_TRUE(Commands().empty()) << c.name;
    }
}

// Persistent stop and start only with firmware API 1.8 and later; older firmware gets the command without
// the persistent bit and a notice, and no restore at all.
TEST_F(QuilloLldp, PersistentControlByApiVersion) {
    struct Case {
        const char* api;
        bool persistent;
    };
    for (const Case& c : {Case{"1.7", false}, Case{"1.8", true}}) {
        SCOPED_TRACE(c.api);
        StartWithQueue(std::string("api_version = \"") + c.api + "\"");
        ASSERT_EQ(quillo_aq_stop_lldp(hw(), TRUE, TRUE, NULL), QUILLO_STATUS_OK);
        ASSERT_EQ(quillo_aq_start_lldp(hw(), TRUE, NULL), QUILLO_STATUS_OK);
        const std::vector<CommandRecord> stop = CommandsOf(0x0A05);
        const std::vector<CommandRecord> start = CommandsOf(0x0A06);
        // Exactly one command each, which also makes the [0] accesses below valid.
        ASSERT_EQ(stop.size(), 1u);
        ASSERT_EQ(start.size(), 1u);
        // Both calls ask for persistence. With 1.8 the byte is 0x01 | 0x02 = 0x03; with 1.7 the
        // call still succeeds but the 0x02 bit is dropped.
        EXPECT_EQ(stop[0].descriptor[16], c.persistent ? 0x03 : 0x01);
        EXPECT_EQ(start[0].descriptor[16], c.persistent ? 0x03 : 0x01);
        const std::vector<std::string> said = Messages();
        EXPECT_EQ(Said(said, "Persistent Stop LLDP not supported by current FW version."), !c.persistent);
        EXPECT_EQ(Said(said, "Persistent Start LLDP not supported by current FW version."), !c.persistent);

        // Removes the stop and start from the record, since the 1.7 branch expects it to be empty
        // after the refused restore.
        Model().clearCommands();
        u8 state = 0xEE;
        const quillo_status_code restored = quillo_aq_restore_lldp(hw(), &state, TRUE, NULL);
        if (c.persistent) {
            EXPECT_EQ(CommandsOf(0x0A0A).size(), 1u);
            // The state bit comes back whatever the firmware answered.
            EXPECT_EQ(state, 1u) << "status " << restored;
        } else {
            EXPECT_EQ(restored, QUILLO_STATUS_DEVICE_UNSUPPORTED);
            EXPECT_TRUE(Commands().empty());
            EXPECT_EQ(state, 0xEE);
            EXPECT_TRUE(Said(Messages(), "Restore LLDP not supported by current FW version."));
        }
    }
}

TEST_F(QuilloLldp, ResultsOnlyOnSuccess) {
    // Makes the firmware side answer opcode 0x0A00 with return value 5, so the command is sent but
    // fails.
    StartWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0x0A00\naq_fault_retval = 5");
    // A marker value that shows whether a failed call wrote to the outputs.
    u16 out1 = 0xEEEE;
    u16 out2 = 0xEEEE;
    EXPECT_EQ(quillo_aq_cmd_0a00(hw(), 0, 0, g_lldpBuffer.data(), 32, &out1, &out2, NULL),
              QUILLO_STATUS_AQ_ERROR);
    EXPECT_EQ(out1, 0xEEEE);
    EXPECT_EQ(out2, 0xEEEE);
}

} // namespace
