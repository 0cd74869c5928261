// The remaining commands: 0x01xx and 0xFF08, 0x03xx, the 0x04xx element buffers, UDP tunnels, the RSS key
// and table, and the profile commands; their layouts on the wire, their refusals, and their results.
#include "module5/shared/quillo_aq_misc.h"
#include "module5/shared/quillo_ovex.h"
#include "quillo_wire.h"

namespace {

using namespace quillotest;

// Checks the remaining commands on three levels: the descriptor that reaches the wire, the refusal
// that leaves the wire empty, and the results handed back to the caller. Tests that send commands
// begin with StartWithQueue, whose settings text can choose the firmware API or inject a failing
// opcode. The LED test only reads registers and uses the plain Start. Some tests also look into
// the model's own state, such as its tunnel slots and RSS data, to confirm what a command did
// there.
class QuilloMiscCommands : public QuilloTest {};

// Shared by the rows and the later tests. Its 1024 bytes match the longest length passed below,
// that of the get rss lut row.
std::vector<u8> g_miscBuffer(1024, 0x5A);

TEST_F(QuilloMiscCommands, CommandsOnTheWire) {
    // The default start must provide a device and firmware that allow 0x0303, since two rows
    // expect it to be sent.
    StartWithQueue();
    // Many functions here take no length, so the row pins the size they choose themselves, such as
    // 20 for 0104 or 68 for 0419. The flags follow the direction: 0406 sends its 64 bytes with
    // 0x3400, while 0408 fetches 64 bytes with 0x3000. A command without a buffer has 0x2000 and
    // length 0. For 0303, enabling sets the bytes at 16 and 17 to 1, and the disable row checks
    // both at once as one two-byte zero.
    const std::vector<WireRow> rows = {
        {"0104",
         [](quillo_hw* h) { return quillo_aq_cmd_0104(h, g_miscBuffer.data(), NULL); },
         0x0104,
         0x3400,
         20,
         {}},
        {"0105",
         [](quillo_hw* h) { return quillo_aq_cmd_0105(h, g_miscBuffer.data(), NULL); },
         0x0105,
         0x3400,
         60,
         {}},
        {"0120 all flags",
         [](quillo_hw* h) {
             // The four switches together give 0xE000 at offset 18 and 0xC000 at offset 20. The
             // next row turns on only the third one and expects 0x8000 at offset 20, which ties
             // that switch to the top bit there. Index 7 is the highest accepted, since 8 is
             // refused below.
             return quillo_aq_cmd_0120(h, 7, g_miscBuffer.data(), TRUE, TRUE, TRUE, TRUE, NULL);
         },
         0x0120,
         0x3400,
         144,
         {{16, 2, 7}, {18, 2, 0xE000}, {20, 2, 0xC000}}},
        {"0120 without a buffer",
         [](quillo_hw* h) { return quillo_aq_cmd_0120(h, 0, NULL, FALSE, FALSE, TRUE, FALSE, NULL); },
         0x0120,
         0x2000,
         0,
         {{16, 2, 0}, {18, 2, 0}, {20, 2, 0x8000}}},
        {"0121", [](quillo_hw* h) { return quillo_aq_cmd_0121(h, NULL, NULL); }, 0x0121, 0x2000, 0, {}},
        {"ff08",
         [](quillo_hw* h) {
             // A length of exactly 512 must leave the large-buffer flag 0x0200 clear. The result
             // pointers are NULL, which the call has to accept.
             return quillo_aq_cmd_ff08(h, 0x12, 0x34, 0xA1B2C3D4, 512, g_miscBuffer.data(), NULL, NULL, NULL,
                                       NULL);
         },
         0xFF08,
         0x3000,
         512,
         {{16, 1, 0x12}, {17, 1, 0x34}, {20, 4, 0xA1B2C3D4}}},
        {"ff08 large",
         [](quillo_hw* h) {
             // One byte more than the row before, which turns 0x3000 into 0x3200. Only the flags
             // and the length matter here, so no fields are listed.
             return quillo_aq_cmd_ff08(h, 0, 0, 0, 513, g_miscBuffer.data(), NULL, NULL, NULL, NULL);
         },
         0xFF08,
         0x3200,
         513,
         {}},
        {"0301",
         [](quillo_hw* h) { return quillo_aq_cmd_0301(h, 0x55, TRUE, NULL, NULL); },
         0x0301,
         0x2000,
         0,
         {{16, 1, 0x55}, {17, 1, 0x80}}},
        {"0302", [](quillo_hw* h) { return quillo_aq_cmd_0302(h, NULL); }, 0x0302, 0x2000, 0, {}},
        {"0303 enable",
         [](quillo_hw* h) { return quillo_aq_cmd_0303(h, TRUE, NULL); },
         0x0303,
         0x2000,
         0,
         {{16, 1, 1}, {17, 1, 1}}},
        {"0303 disable",
         [](quillo_hw* h) { return quillo_aq_cmd_0303(h, FALSE, NULL); },
         0x0303,
         0x2000,
         0,
         {{16, 2, 0}}},
        {"0400",
         [](quillo_hw* h) { return quillo_aq_cmd_0400(h, 0x1111, 0x2222, 0x33, NULL); },
         0x0400,
         0x2000,
         0,
         {{16, 2, 0x1111}, {20, 2, 0x2222}, {24, 1, 0x33}}},
        {"0410",
         [](quillo_hw* h) { return quillo_aq_cmd_0410(h, 1, 2, 3, NULL); },
         0x0410,
         0x2000,
         0,
         {{16, 2, 1}, {20, 2, 2}, {24, 1, 3}}},
        {"0406",
         [](quillo_hw* h) { return quillo_aq_cmd_0406(h, 0x0101, g_miscBuffer.data(), NULL); },
         0x0406,
         0x3400,
         64,
         {{16, 2, 0x0101}}},
        {"0407",
         [](quillo_hw* h) { return quillo_aq_cmd_0407(h, 2, g_miscBuffer.data(), NULL); },
         0x0407,
         0x3400,
         32,
         {{16, 2, 2}}},
        {"0408",
         [](quillo_hw* h) { return quillo_aq_cmd_0408(h, 3, g_miscBuffer.data(), NULL); },
         0x0408,
         0x3000,
         64,
         {{16, 2, 3}}},
        {"040a",
         [](quillo_hw* h) { return quillo_aq_cmd_040a(h, 4, g_miscBuffer.data(), NULL); },
         0x040A,
         0x3000,
         32,
         {{16, 2, 4}}},
        {"0416",
         [](quillo_hw* h) { return quillo_aq_cmd_0416(h, 5, g_miscBuffer.data(), NULL); },
         0x0416,
         0x3400,
         64,
         {{16, 2, 5}}},
        {"0418",
         [](quillo_hw* h) { return quillo_aq_cmd_0418(h, 6, g_miscBuffer.data(), NULL); },
         0x0418,
         0x3000,
         64,
         {{16, 2, 6}}},
        {"0419",
         [](quillo_hw* h) { return quillo_aq_cmd_0419(h, 7, g_miscBuffer.data(), NULL); },
         0x0419,
         0x3000,
         68,
         {{16, 2, 7}}},
        {"041a",
         [](quillo_hw* h) { return quillo_aq_cmd_041a(h, 8, g_miscBuffer.data(), NULL); },
         0x041A,
         0x3000,
         32,
         {{16, 2, 8}}},
        {"0413 through the buffer sender, large",
         [](quillo_hw* h) {
             // Calls the sender directly because the functions for single 04xx opcodes take no
             // length, and only a length above 512 brings in the large-buffer flag.
             return quillo_aq_send_04xx_buffer(h, 9, g_miscBuffer.data(), 600, 0x0413, NULL);
         },
         0x0413,
         0x3600,
         600,
         {{16, 2, 9}}},
        {"041c", [](quillo_hw* h) { return quillo_aq_cmd_041c(h, NULL); }, 0x041C, 0x2000, 0, {}},
        {"041d",
         [](quillo_hw* h) { return quillo_aq_cmd_041d(h, g_miscBuffer.data(), NULL); },
         0x041D,
         0x3400,
         34,
         {}},
        {"add udp tunnel",
         [](quillo_hw* h) { return quillo_aq_add_udp_tunnel(h, 4789, 2, NULL, NULL); },
         0x0B00,
         0x2000,
         0,
         {{16, 2, 4789}, {18, 1, 0}, {21, 1, 2}}},
        {"del udp tunnel",
         [](quillo_hw* h) { return quillo_aq_del_udp_tunnel(h, 5, NULL); },
         0x0B01,
         0x2000,
         0,
         {{18, 1, 5}}},
        {"set rss key",
         [](quillo_hw* h) { return quillo_aq_set_rss_key(h, 0x7FF, g_miscBuffer.data()); },
         0x0B02,
         0x3400,
         52,
         {{16, 2, 0x83FF}}},
        {"get rss key",
         [](quillo_hw* h) { return quillo_aq_get_rss_key(h, 3, g_miscBuffer.data()); },
         0x0B04,
         0x3400,
         52,
         {{16, 2, 0x8003}}},
        {"set rss lut, 512 bytes, PF table",
         [](quillo_hw* h) { return quillo_aq_set_rss_lut(h, 3, TRUE, g_miscBuffer.data(), 512); },
         0x0B03,
         0x3400,
         512,
         {{16, 2, 0x8003}, {18, 2, 1}}},
        {"set rss lut, 64 bytes",
         [](quillo_hw* h) { return quillo_aq_set_rss_lut(h, 3, FALSE, g_miscBuffer.data(), 64); },
         0x0B03,
         0x3400,
         64,
         {{18, 2, 0}}},
        {"get rss lut, never large",
         [](quillo_hw* h) { return quillo_aq_get_rss_lut(h, 3, TRUE, g_miscBuffer.data(), 1024); },
         0x0B05,
         0x3400,
         1024,
         {{16, 2, 0x8003}, {18, 2, 1}}},
        {"write profile",
         [](quillo_hw* h) {
             // The 600 bytes are sent as a large buffer, with the number 0xC0FFEE at offset 20. In
             // the RSS rows before this one, the id is cut to ten bits and joined with 0x8000:
             // 0x7FF becomes 0x3FF and then 0x83FF. The RSS get rows expect 0x0400 just as the set
             // rows do, and the table commands put 1 at offset 18 for the PF table and 0
             // otherwise.
             return quillo_aq_send_ovex_section(h, g_miscBuffer.data(), 600, 0xC0FFEE, NULL, NULL, NULL);
         },
         0x0270,
         0x3600,
         600,
         {{20, 4, 0xC0FFEE}}},
        {"read applied profiles",
         [](quillo_hw* h) { return quillo_aq_read_applied_profiles(h, g_miscBuffer.data(), 128, 0x3, NULL); },
         0x0271,
         0x3000,
         128,
         {{16, 1, 3}}},
    };
    ExpectRows(rows, hw());
}

TEST_F(QuilloMiscCommands, RefusalsSendNothing) {
    StartWithQueue();
    u8* buf = g_miscBuffer.data();
    struct Case {
        const char* name;
        std::function<quillo_status_code()> send;
        quillo_status_code status;
    };
    // One argument is wrong in each case. The shared 04xx sender accepts only certain opcodes:
    // 0409 and 0400 are refused although their id, buffer and length would do for another opcode.
    // A missing buffer is legal for 0120 when its first switch is off, as the wire row shows, but
    // not when it is on.
    const Case cases[] = {
        {"04xx opcode 0409", [&] { return quillo_aq_send_04xx_buffer(hw(), 1, buf, 32, 0x0409, NULL); },
         QUILLO_STATUS_BAD_PARAMETER},
        {"04xx opcode 0400", [&] { return quillo_aq_send_04xx_buffer(hw(), 1, buf, 32, 0x0400, NULL); },
         QUILLO_STATUS_BAD_PARAMETER},
        {"04xx without data", [&] { return quillo_aq_cmd_0408(hw(), 1, NULL, NULL); },
         QUILLO_STATUS_BAD_PARAMETER},
        {"0120 index 8", [&] { return quillo_aq_cmd_0120(hw(), 8, buf, FALSE, FALSE, FALSE, FALSE, NULL); },
         QUILLO_STATUS_BAD_PARAMETER},
        {"0120 enable without a buffer",
         [&] { return quillo_aq_cmd_0120(hw(), 0, NULL, TRUE, FALSE, FALSE, FALSE, NULL); },
         QUILLO_STATUS_BAD_PARAMETER},
        {"0104 without a buffer", [&] { return quillo_aq_cmd_0104(hw(), NULL, NULL); },
         QUILLO_STATUS_BAD_PARAMETER},
        {"0105 without a buffer", [&] { return quillo_aq_cmd_0105(hw(), NULL, NULL); },
         QUILLO_STATUS_BAD_PARAMETER},
        {"041d without a buffer", [&] { return quillo_aq_cmd_041d(hw(), NULL, NULL); },
         QUILLO_STATUS_BAD_PARAMETER},
        {"ff08 length 0", [&] { return quillo_aq_cmd_ff08(hw(), 0, 0, 0, 0, buf, NULL, NULL, NULL, NULL); },
         QUILLO_STATUS_BAD_PARAMETER},
        {"ff08 without a buffer",
         [&] { return quillo_aq_cmd_ff08(hw(), 0, 0, 0, 8, NULL, NULL, NULL, NULL, NULL); },
         QUILLO_STATUS_BAD_PARAMETER},
        {"rss key missing", [&] { return quillo_aq_set_rss_key(hw(), 0, NULL); },
         QUILLO_STATUS_BAD_PARAMETER},
        {"rss lut size 0", [&] { return quillo_aq_get_rss_lut(hw(), 0, FALSE, buf, 0); },
         QUILLO_STATUS_BAD_PARAMETER},
        {"profile write without a buffer",
         [&] { return quillo_aq_send_ovex_section(hw(), NULL, 8, 1, NULL, NULL, NULL); },
         QUILLO_STATUS_BAD_PARAMETER},
        {"applied profiles length 0", [&] { return quillo_aq_read_applied_profiles(hw(), buf, 0, 0, NULL); },
         QUILLO_STATUS_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        // Without this, a command that one case let through would also fail the cases that follow.
        Model().clearCommands();
        EXPECT_EQ(c.send(), c.status) << c.name;
        EXPECT_TRUE(Commands().empty()) << c.name;
    }
}

// 0x0303 only where the MAC type and firmware API allow it.
TEST_F(QuilloMiscCommands, Command0303NeedsItsFlag) {
    // Both the device and the API version are set here, because the permission for 0x0303 depends
    // on the two together.
    StartWithQueue("api_version = \"1.5\"", QUILLO_DEV_ID_G2_QSFP);
    EXPECT_EQ(quillo_aq_cmd_0303(hw(), TRUE, NULL), QUILLO_STATUS_DEVICE_UNSUPPORTED);
    // The record is not cleared first, so this also relies on StartWithQueue leaving no commands
    // in it.
    EXPECT_TRUE(Commands().empty());
}

// Results are taken on success only; a failed command leaves the caller's outputs alone.
TEST_F(QuilloMiscCommands, ResultsOnlyOnSuccess) {
    // Return value 5 for 0xFF08 makes the command fail after it was sent, unlike the refusals
    // above, which stop before the queue.
    StartWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0xFF08\naq_fault_retval = 5");
    // The outputs start with marker values in their own widths, so a write of zero or of response
    // data would show.
    u16 returned = 0xEEEE;
    u8 byte = 0xEE;
    u32 value = 0xEEEEEEEE;
    EXPECT_EQ(quillo_aq_cmd_ff08(hw(), 1, 2, 3, 16, g_miscBuffer.data(), &returned, &byte, &value, NULL),
              QUILLO_STATUS_AQ_ERROR);
    EXPECT_EQ(returned, 0xEEEE);
    EXPECT_EQ(byte, 0xEE);
    EXPECT_EQ(value, 0xEEEEEEEEu);
}

// The firmware's error offset and information of a profile write come back also when it fails: the
// caller prints them.
TEST_F(QuilloMiscCommands, ProfileWriteErrorsComeBack) {
    StartWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0x0270\naq_fault_retval = 5");
    u32 offset = 0xEEEEEEEE;
    u32 info = 0xEEEEEEEE;
    // Info is expected to return the 0x77 passed in, the number that the wire row places at offset
    // 20. Offset is expected to be 0. Both differ from the 0xEEEEEEEE they start with, so the
    // check proves that the outputs were written despite the error.
    EXPECT_EQ(quillo_aq_send_ovex_section(hw(), g_miscBuffer.data(), 32, 0x77, &offset, &info, NULL),
              QUILLO_STATUS_AQ_ERROR);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(info, 0x77u);
}

// A GPIO pin's register serves as this port's LED only when the capabilities list the pin and the register
// is an output of this port.
TEST_F(QuilloMiscCommands, PortLedGpio) {
    // No queue is needed, since the lookup works from the capabilities and a register.
    Start("port = 1");
    ASSERT_NE(hw(), nullptr);
    // Set directly so that the expected results below hold for port 1.
    hw()->port = 1;
    struct Case {
        const char* name;
        u32 pin;
        bool listed;
        u32 value;
        u32 result;
    };
    // The accepted value 0x7841 comes back whole, not as a yes or no. 0x7842 differs in its low
    // bits, 2 instead of 1, and no longer matches port 1. 0x7849 keeps the low 1 but adds 0x8,
    // which is enough to give 0. Different pins are used so that no case depends on what an
    // earlier one left behind.
    const Case cases[] = {
        {"listed, this port", 25, true, 0x7841, 0x7841},
        {"listed, another port", 26, true, 0x7842, 0},
        {"listed, an input", 27, true, 0x7849, 0},
        {"not listed", 28, false, 0x7841, 0},
        {"beyond the capability pins", QUILLO_CAPABILITY_PINS, true, 0x7841, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pin registers are four bytes apart. The register gets an acceptable value even for
        // the unlisted pin and the one past the end, so only the capability check can turn those
        // down.
        Model().registers().poke(QUILLO_GPIO_CTL + 4 * c.pin, c.value);
        // The first pin past the capability pins has no entry in led, so writing one would run
        // outside the array. For that case the listed field has no effect.
        if (c.pin < QUILLO_CAPABILITY_PINS) {
            hw()->func_caps.led[c.pin] = c.listed ? 1 : 0;
        }
        EXPECT_EQ(quillo_get_port_led_gpio(hw(), c.pin), c.result);
    }
}

// A tunnel added answers its filter index, which removes it again; a port the firmware already has is a
// failure that leaves the caller's index alone.
TEST_F(QuilloMiscCommands, UdpTunnels) {
    StartWithQueue();
    u8 first = 0xEE;
    u8 second = 0xEE;
    ASSERT_EQ(quillo_aq_add_udp_tunnel(hw(), 4789, 0, &first, NULL), QUILLO_STATUS_OK);
    ASSERT_EQ(quillo_aq_add_udp_tunnel(hw(), 6081, 2, &second, NULL), QUILLO_STATUS_OK);
    EXPECT_NE(first, second);
    // Guards the index used on the next line. The slot must hold both the port and the type that
    // were passed.
    ASSERT_LT(second, Model().udpTunnels().size());
    EXPECT_EQ(Model().udpTunnels()[second], (QuilloModel::UdpTunnel{6081, 2}));
    u8 again = 0xEE;
    // Port 4789 is still present from the first call, so the firmware rejects it. The marker 0xEE
    // in again must survive.
    EXPECT_EQ(quillo_aq_add_udp_tunnel(hw(), 4789, 0, &again, NULL), QUILLO_STATUS_AQ_ERROR);
    EXPECT_EQ(again, 0xEE);
    // Removal goes by the index that the add returned, not by the port number. Only that slot may
    // become empty; the one for 6081 has to stay.
    ASSERT_EQ(quillo_aq_del_udp_tunnel(hw(), first, NULL), QUILLO_STATUS_OK);
    EXPECT_FALSE(Model().udpTunnels()[first].has_value());
    EXPECT_TRUE(Model().udpTunnels()[second].has_value());
}

// The key and the PF table go to the firmware and come back the same way.
TEST_F(QuilloMiscCommands, RssKeyAndTableRoundTrip) {
    StartWithQueue();
    // The same id is used for the set calls, the model lookup and the get calls, so they address
    // the same entry.
    const u16 vsi = hw()->pf_id;
    std::vector<u8> key(QUILLO_RSS_KEY_BYTES);
    std::vector<u8> lut(512);
    for (size_t i = 0; i < key.size(); i++) {
        // Multiplying by 7 gives different bytes along the key, for example 1, 8, 15, so shifted
        // or swapped bytes are noticed. The cast wraps values above 255.
        key[i] = (u8)(i * 7 + 1);
    }
    for (size_t i = 0; i < lut.size(); i++) {
        // Entries repeat 0 to 7, which stay clear of the 0xEE used to fill the read buffer below.
        lut[i] = (u8)(i % 8);
    }
    ASSERT_EQ(quillo_aq_set_rss_key(hw(), vsi, key.data()), QUILLO_STATUS_OK);
    ASSERT_EQ(quillo_aq_set_rss_lut(hw(), vsi, TRUE, lut.data(), (u16)lut.size()), QUILLO_STATUS_OK);
    ASSERT_NE(Model().rss(vsi), nullptr);
    // The key is compared inside the model as well, so that an error made the same way in set and
    // get cannot hide. The table is checked only by reading it back.
    EXPECT_EQ(Model().rss(vsi)->key, key);
    std::vector<u8> keyBack(QUILLO_RSS_KEY_BYTES, 0);
    // Prefilled with a value the table never contains, so a get that succeeds without writing
    // would fail the comparison.
    std::vector<u8> lutBack(512, 0xEE);
    ASSERT_EQ(quillo_aq_get_rss_key(hw(), vsi, keyBack.data()), QUILLO_STATUS_OK);
    // TRUE selects the PF table again, as the set call did, with the same 512 bytes.
    ASSERT_EQ(quillo_aq_get_rss_lut(hw(), vsi, TRUE, lutBack.data(), (u16)lutBack.size()), QUILLO_STATUS_OK);
    EXPECT_EQ(keyBack, key);
    EXPECT_EQ(lutBack, lut);
}

} // namespace
