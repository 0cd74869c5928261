// The admin-queue commands as the firmware takes them: one row per wrapper call with the descriptor's
// flags and the bytes it must carry, then the wrappers whose results or refusals have rules of their own.
#include "module5/shared/quillo_aq_lldp.h"
#include "module5/shared/quillo_aq_misc.h"
#include "module5/shared/quillo_caps.h"
#include "quillo_wire.h"

namespace {

using namespace quillotest;

// Calls the admin-queue wrappers on a simulated device and compares what arrives there with what
// each command must carry. Two tests feed tables of rows to ExpectRows, which gets the hardware
// record to send them with; the others look at refusals, text lengths and returned values through
// Commands() and Model(). Each test starts its queue before it sends anything, and a test that
// needs other firmware answers or another device starts it again with new keys. Commands pile up
// in the record, so loops that count them clear it in every round.
class QuilloCommands : public QuilloTest {};

// One buffer serves several tests and is the target of reads as well as the source of writes, so
// no check may rely on its contents. It must not be resized while rows hold its data pointer. The
// largest transfer that is really sent is 516 bytes.
std::vector<u8> g_buffer(4096, 0x11);

TEST_F(QuilloCommands, GenericCommandsOnTheWire) {
    StartWithQueue();
    // The record and the address are static so that lambdas without a capture can name them; the
    // buffer pointer is an ordinary local and has to be captured.
    static quillo_driver_version record{1, 2, 3, 4, {}};
    // The length of 5 copies the zero in the middle too. The text ends at that zero, so the row
    // expects 2 data bytes and not 5.
    std::memcpy(record.driver_string, "ab\0cd", 5);
    static const u8 mac[6] = {0x00, 0xAA, 0x01, 0x02, 0x03, 0x04};
    u8* buf = g_buffer.data();
    // A row gives the name, the call, the opcode, the descriptor's flags, the data length and the
    // fields to check, each as byte offset, width and value. Flags are 0x2000 without a buffer and
    // gain 0x1000 with one. 0x0200 is added only above 512 bytes, which is why 512 and 513 stand
    // side by side: 0x3400 and 0x3600. The MAC address travels in network order, its first two
    // bytes as 0x00AA at 18 and the other four as 0x01020304 at 20.
    const std::vector<WireRow> rows = {
        {"version",
         [](quillo_hw* h) { return quillo_aq_get_firmware_version(h, NULL, NULL, NULL, NULL, NULL, NULL); },
         0x0001,
         0x2000,
         0,
         {}},
        {"driver version",
         [](quillo_hw* h) { return quillo_aq_send_version_record(h, &record, NULL); },
         0x0002,
         0x3400,
         2,
         {{16, 1, 1}, {17, 1, 2}, {18, 1, 3}, {19, 1, 4}}},
        {"queue shutdown",
         [](quillo_hw* h) { return quillo_aq_queue_shutdown(h, TRUE); },
         0x0003,
         0x2000,
         0,
         {{16, 4, 1}}},
        {"PF context",
         [](quillo_hw* h) { return quillo_aq_set_pf_context(h, 5, NULL); },
         0x0004,
         0x2000,
         0,
         {{16, 1, 5}}},
        {"request resource",
         [](quillo_hw* h) { return quillo_aq_request_resource(h, 1, 2, 7, NULL, NULL); },
         0x0008,
         0x2000,
         0,
         {{16, 2, 1}, {18, 2, 2}, {24, 4, 7}}},
        {"release resource",
         [](quillo_hw* h) { return quillo_aq_release_resource(h, 1, 7, NULL); },
         0x0009,
         0x2000,
         0,
         {{16, 2, 1}, {24, 4, 7}}},
        {"MAC address read",
         [buf](quillo_hw* h) { return quillo_aq_mac_address_read(h, NULL, buf, NULL); },
         0x0107,
         0x3000,
         24,
         {}},
        {"MAC address write",
         [](quillo_hw* h) { return quillo_aq_mac_address_write(h, 0xC000, mac, NULL); },
         0x0108,
         0x2000,
         0,
         {{16, 2, 0xC000}, {18, 2, 0x00AA}, {20, 4, 0x01020304}}},
        {"clear PXE",
         [](quillo_hw* h) { return quillo_aq_clear_pxe_mode(h, NULL); },
         0x0110,
         0x2000,
         0,
         {{16, 1, 2}}},
        {"rx ctl read",
         [](quillo_hw* h) {
             // The output has to exist even though its value is not checked, because the wrapper
             // refuses a null one without sending.
             u32 v = 0;
             return quillo_aq_rx_ctl_read(h, 0x246280, &v, NULL);
         },
         0x0206,
         0x2000,
         0,
         {{20, 4, 0x246280}}},
        {"rx ctl write",
         [](quillo_hw* h) { return quillo_aq_rx_ctl_write(h, 0x246280, 0xDEADBEEF, NULL); },
         0x0207,
         0x2000,
         0,
         {{20, 4, 0x246280}, {28, 4, 0xDEADBEEF}}},
        {"0x0802 direct",
         [](quillo_hw* h) { return quillo_aq_cmd_0802(h, 0xBEEF, 0x11, 0x22, NULL, 0, NULL); },
         0x0802,
         0x2000,
         0,
         {{16, 4, 0xBEEF}, {8, 4, 0x11}, {12, 4, 0x22}}},
        {"0x0802 512 bytes",
         [buf](quillo_hw* h) { return quillo_aq_cmd_0802(h, 1, 0, 0, buf, 512, NULL); },
         0x0802,
         0x3400,
         512,
         {{16, 4, 1}}},
        {"0x0802 513 bytes",
         [buf](quillo_hw* h) { return quillo_aq_cmd_0802(h, 1, 0, 0, buf, 513, NULL); },
         0x0802,
         0x3600,
         513,
         {{16, 4, 1}}},
        {"debug read",
         [](quillo_hw* h) {
             u64 v = 0;
             return quillo_aq_debug_read_register(h, 0xB8180, &v, NULL);
         },
         0xFF03,
         0x2000,
         0,
         {{16, 4, 0xB8180}}},
        {"debug write",
         [](quillo_hw* h) {
             // The address is 0x88100 + 88 = 0x88158. The 64-bit value is split with its upper
             // half first: 0x11223344 at offset 24 and 0x55667788 at 28.
             return quillo_aq_debug_write_register(h, 0x88100 + 4 * 22, 0x1122334455667788ull, NULL);
         },
         0xFF04,
         0x2000,
         0,
         {{16, 4, 0x88100 + 4 * 22}, {24, 4, 0x11223344}, {28, 4, 0x55667788}}},
        {"0xFF07",
         [](quillo_hw* h) { return quillo_aq_cmd_ff07(h, 1, 2, 3, NULL, NULL); },
         0xFF07,
         0x2000,
         0,
         {{16, 4, 1}, {24, 4, 2}, {28, 4, 3}}},
    };
    ExpectRows(rows, hw());
    // These two checks look past the descriptor at what the commands left behind, so they must
    // follow the rows. The second register shows the lower half of the 64-bit value sent to it.
    EXPECT_EQ(Model().peek(QUILLO_GLLAN_RCTL_0) & 1, 1u) << "the PXE mode register after 0x0110";
    EXPECT_EQ(Model().peek(0x88100 + 4 * 22), 0x55667788u) << "the firmware wrote the register";
}

TEST_F(QuilloCommands, NvmAndAlternateRamCommandsOnTheWire) {
    // The update rows with a preservation mode need a second-generation device, as the first
    // generation sends other flags for the same arguments.
    StartWithQueue("", QUILLO_DEV_ID_G2_QSFP);
    u8* buf = g_buffer.data();
    // Byte 16 of an update combines two arguments: the last-command flag gives 0x01 and
    // preservation 1 gives 0x06, together 0x07, while preservation 2 without the flag gives 0x02.
    // The rearrange call keeps only the bits 0x60 of its argument, so 0xFF becomes 0x60. A
    // configuration read sends the upper half of the id, 0x1234, only when its flag 0x02 is set;
    // otherwise bytes 22 and 23 stay zero.
    const std::vector<WireRow> rows = {
        {"read 512",
         [buf](quillo_hw* h) { return quillo_aq_read_nvm(h, 0, 0x10, 512, buf, TRUE, NULL); },
         0x0701,
         0x3000,
         512,
         {{16, 1, 1}, {17, 1, 0}, {18, 2, 512}, {20, 4, 0x10}}},
        {"read 513",
         [buf](quillo_hw* h) { return quillo_aq_read_nvm(h, 0x48, 0x56, 513, buf, FALSE, NULL); },
         0x0701,
         0x3200,
         513,
         {{16, 1, 0}, {17, 1, 0x48}, {18, 2, 513}, {20, 4, 0x56}}},
        {"read at the last offset",
         [buf](quillo_hw* h) { return quillo_aq_read_nvm(h, 0, 0xFFFFFF, 2, buf, FALSE, NULL); },
         0x0701,
         0x3000,
         2,
         {{20, 4, 0xFFFFFF}}},
        {"erase",
         [](quillo_hw* h) { return quillo_aq_erase_nvm(h, 0x0D, 0x1000, 0x800, TRUE, NULL); },
         0x0702,
         0x2000,
         0,
         {{16, 1, 1}, {17, 1, 0x0D}, {18, 2, 0x800}, {20, 4, 0x1000}}},
        {"update, preservation 1, last",
         [buf](quillo_hw* h) { return quillo_aq_update_nvm(h, 0, 0x7E, 2, buf, TRUE, 1, NULL); },
         0x0703,
         0x3400,
         2,
         {{16, 1, 0x07}, {17, 1, 0}, {18, 2, 2}, {20, 4, 0x7E}}},
        {"update, preservation 2",
         [buf](quillo_hw* h) { return quillo_aq_update_nvm(h, 0, 0x7E, 2, buf, FALSE, 2, NULL); },
         0x0703,
         0x3400,
         2,
         {{16, 1, 0x02}}},
        {"rearrange",
         [](quillo_hw* h) { return quillo_aq_rearrange_nvm(h, 0xFF, NULL); },
         0x0703,
         0x2000,
         0,
         {{16, 1, 0x60}}},
        {"config read, extended id",
         [buf](quillo_hw* h) { return quillo_aq_read_nvm_config(h, 0x02, 0x12345678, buf, 64, NULL, NULL); },
         0x0704,
         0x3000,
         64,
         {{16, 2, 0x02}, {20, 2, 0x5678}, {22, 2, 0x1234}}},
        {"config read",
         [buf](quillo_hw* h) { return quillo_aq_read_nvm_config(h, 0x00, 0x12345678, buf, 64, NULL, NULL); },
         0x0704,
         0x3000,
         64,
         {{16, 2, 0}, {20, 2, 0x5678}, {22, 2, 0}}},
        {"config write",
         [buf](quillo_hw* h) { return quillo_aq_write_nvm_config(h, 0x01, buf, 12, 2, NULL); },
         0x0705,
         0x3400,
         12,
         {{16, 2, 1}, {18, 2, 2}}},
        {"progress",
         [](quillo_hw* h) { return quillo_aq_nvm_progress(h, NULL, NULL); },
         0x0706,
         0x2000,
         0,
         {}},
        {"post update",
         [](quillo_hw* h) { return quillo_aq_oem_post_update(h, NULL); },
         0x0720,
         0x2000,
         0,
         {}},
        {"alt write",
         [](quillo_hw* h) { return quillo_aq_alternate_write(h, 1, 2, 3, 4); },
         0x0900,
         0x2000,
         0,
         {{16, 4, 1}, {20, 4, 2}, {24, 4, 3}, {28, 4, 4}}},
        {"alt write indirect 128",
         [buf](quillo_hw* h) { return quillo_aq_alternate_write_indirect(h, 0x40, 128, buf); },
         0x0901,
         0x3400,
         512,
         {{16, 4, 0x40}, {20, 4, 128}}},
        {"alt read",
         [](quillo_hw* h) {
             // Only the first value output is required. The second is null here and the command
             // still goes out, whereas a null first output is refused.
             u32 v = 0;
             return quillo_aq_alternate_read(h, 14, &v, 15, NULL);
         },
         0x0902,
         0x2000,
         0,
         {{16, 4, 14}, {24, 4, 15}}},
        {"alt read indirect 128",
         [buf](quillo_hw* h) { return quillo_aq_alternate_read_indirect(h, 0x40, 128, buf); },
         0x0903,
         0x3400,
         512,
         {{16, 4, 0x40}, {20, 4, 128}}},
        {"alt read indirect 129",
         [buf](quillo_hw* h) { return quillo_aq_alternate_read_indirect(h, 0x40, 129, buf); },
         0x0903,
         0x3600,
         516,
         {{20, 4, 129}}},
        {"alt write done",
         [](quillo_hw* h) {
             BOOLEAN reset = FALSE;
             return quillo_aq_alternate_write_done(h, 1, &reset);
         },
         0x0904,
         0x2000,
         0,
         {{16, 2, 1}}},
        {"0x0905",
         [](quillo_hw* h) { return quillo_aq_cmd_0905(h, 0x7F); },
         0x0905,
         0x2000,
         0,
         {{16, 2, 0x7F}}},
        {"0x0906", [](quillo_hw* h) { return quillo_aq_cmd_0906(h); }, 0x0906, 0x2000, 0, {}},
    };
    // The indirect alternate-RAM rows count in dwords but send a byte length: 128 gives 512 and
    // keeps flags 0x3400, while 129 gives 516 and needs 0x3600. The read at 0xFFFFFF is the
    // highest offset that still passes, one below the refused 0x1000000.
    ExpectRows(rows, hw());

    // Preservation is the second generation's only.
    StartWithQueue("", QUILLO_DEV_ID_NVM_CONFIG_A);
    // The arguments are those of the 0x07 row above, but only the last-command flag is left in
    // byte 16. The row is sent with a fresh hw(), since the queue was started again for the other
    // device.
    ExpectRows({{"update on the first generation",
                 [buf](quillo_hw* h) { return quillo_aq_update_nvm(h, 0, 0x7E, 2, buf, TRUE, 1, NULL); },
                 0x0703,
                 0x3400,
                 2,
                 {{16, 1, 0x01}}}},
               hw());
}

TEST_F(QuilloCommands, RefusalsSendNothing) {
    StartWithQueue();
    u8* buf = g_buffer.data();
    // Serves as the second output of the alternate read, so that the missing first output alone
    // causes the refusal.
    u32 value = 0;
    struct Case {
        const char* name;
        std::function<quillo_status_code()> send;
    };
    // The rearrange argument 0x9F is the complement of 0x60: every bit is set except the two that
    // the command takes, so nothing remains to be requested. The cases at 0x1000000 are the first
    // offset that no longer fits in 24 bits.
    const Case cases[] = {
        {"read beyond 24 bits", [&] { return quillo_aq_read_nvm(hw(), 0, 0x1000000, 2, buf, FALSE, NULL); }},
        {"erase beyond 24 bits", [&] { return quillo_aq_erase_nvm(hw(), 0, 0x1000000, 2, FALSE, NULL); }},
        {"update beyond 24 bits",
         [&] { return quillo_aq_update_nvm(hw(), 0, 0x1000000, 2, buf, FALSE, 0, NULL); }},
        {"rearrange without a request", [&] { return quillo_aq_rearrange_nvm(hw(), 0x9F, NULL); }},
        {"version record", [&] { return quillo_aq_send_version_record(hw(), NULL, NULL); }},
        {"alt read without output", [&] { return quillo_aq_alternate_read(hw(), 1, NULL, 2, &value); }},
        {"alt write done without output", [&] { return quillo_aq_alternate_write_done(hw(), 0, NULL); }},
        {"alt indirect without data", [&] { return quillo_aq_alternate_write_indirect(hw(), 0, 4, NULL); }},
        // 16384 dwords would send a byte length of 0 in 16 bits.
        {"alt indirect beyond 16 bits",
         [&] { return quillo_aq_alternate_read_indirect(hw(), 0, 16384, buf); }},
        {"debug read without output", [&] { return quillo_aq_debug_read_register(hw(), 0, NULL, NULL); }},
        {"rx ctl read without output", [&] { return quillo_aq_rx_ctl_read(hw(), 0, NULL, NULL); }},
        // Nowhere to take the records to: a success would leave the capabilities unread.
        {"capabilities without a buffer",
         [&] { return quillo_aq_discover_capabilities(hw(), NULL, 1536, NULL, 0x000A, NULL); }},
    };
    for (const Case& c : cases) {
        // Clearing in every round ties a command that slipped out to the case that sent it, and
        // not to those after it.
        Model().clearCommands();
        EXPECT_EQ(c.send(), QUILLO_STATUS_BAD_PARAMETER) << c.name;
        EXPECT_TRUE(Commands().empty()) << c.name;
    }
}

// Without its record a wrapper has no queue to send on: it refuses, also where it would look at the record's
// flags or version first, or touch a register after the command.
TEST_F(QuilloCommands, EveryGroupRefusesAMissingRecord) {
    // A running queue is needed although no call is given its record: a command sent by mistake
    // would then show up in the model.
    StartWithQueue();
    // The buffer and the state byte are real, so these calls can be refused only for the missing
    // record and not for a missing argument.
    u8* buf = g_buffer.data();
    u64 timeout = 0;
    u8 state = 0;
    const std::function<quillo_status_code()> sends[] = {
        [] { return quillo_aq_get_firmware_version(NULL, NULL, NULL, NULL, NULL, NULL, NULL); },
        [] { return quillo_aq_queue_shutdown(NULL, TRUE); },
        [&] { return quillo_aq_request_resource(NULL, 1, 1, 0, &timeout, NULL); },
        [] { return quillo_aq_clear_pxe_mode(NULL, NULL); },
        [&] { return quillo_aq_mac_address_read(NULL, NULL, buf, NULL); },
        [&] { return quillo_aq_read_nvm(NULL, 0, 0, 2, buf, FALSE, NULL); },
        [&] { return quillo_aq_update_nvm(NULL, 0, 0, 2, buf, TRUE, 1, NULL); },
        [] { return quillo_aq_alternate_write(NULL, 1, 2, 3, 4); },
        [] { return quillo_aq_stop_lldp(NULL, TRUE, TRUE, NULL); },
        [] { return quillo_aq_start_lldp(NULL, TRUE, NULL); },
        [&] { return quillo_aq_restore_lldp(NULL, &state, TRUE, NULL); },
        [] { return quillo_aq_cmd_0303(NULL, TRUE, NULL); },
        [&] { return quillo_aq_cmd_0104(NULL, buf, NULL); },
        [] { return quillo_aq_add_udp_tunnel(NULL, 4789, 0, NULL, NULL); },
        [&] { return quillo_aq_set_rss_key(NULL, 0, buf); },
    };
    for (size_t i = 0; i < std::size(sends); i++) {
        EXPECT_EQ(sends[i](), QUILLO_STATUS_BAD_PARAMETER) << "call " << i;
    }
    EXPECT_TRUE(Commands().empty());
    // A refused request must not hand out a grant time, so the output keeps its initial zero.
    EXPECT_EQ(timeout, 0u);
    // The remaining three functions return no status. Without a record the queue counts as not
    // alive and the LED value is 0; the last call has nothing to compare and passes by returning.
    EXPECT_FALSE(quillo_check_asq_alive(NULL));
    EXPECT_EQ(quillo_led_get(NULL), 0u);
    quillo_led_set(NULL, 1, TRUE);
}

TEST_F(QuilloCommands, VersionRecordTextLengths) {
    StartWithQueue();
    struct Case {
        std::string text;
        std::size_t sent;
    };
    // The text ends at the first zero, at the first byte above 0x7F or after 32 bytes, whichever
    // comes first. The 40 characters fill the field without a terminator, so the scan must stop at
    // its end by itself. An empty text still sends the command, with a data length of 0. The
    // explicit 5 keeps the zero inside the first string, where a plain literal would be cut.
    const Case cases[] = {
        {std::string("ab\0cd", 5), 2}, {std::string(40, 'x'), 32}, {"ok\x81zz", 2}, {"", 0}};
    for (const Case& c : cases) {
        // The empty braces zero the text field, so a text shorter than the field is followed by a
        // terminator.
        quillo_driver_version record{9, 8, 7, 6, {}};
        std::memcpy(record.driver_string, c.text.data(), std::min<std::size_t>(c.text.size(), 32));
        Model().clearCommands();
        EXPECT_EQ(quillo_aq_send_version_record(hw(), &record, NULL), QUILLO_STATUS_OK);
        ASSERT_EQ(Commands().size(), 1u);
        EXPECT_EQ(Commands()[0].dataLength, c.sent) << c.text.size();
        const std::vector<u8>& seen = Model().driverVersion();
        // The model returns the four version bytes followed by the text it received, so four bytes
        // must exist before the ranges below are formed.
        ASSERT_GE(seen.size(), 4u);
        EXPECT_EQ(std::vector<u8>(seen.begin(), seen.begin() + 4), (std::vector<u8>{9, 8, 7, 6}));
        EXPECT_EQ(std::string(seen.begin() + 4, seen.end()), std::string(c.text.data(), c.sent));
    }
}

TEST_F(QuilloCommands, FirmwareVersionAndTheApiMinorRule) {
    struct Case {
        const char* keys;
        bool allOutputs;
        u16 apiMinor;
    };
    // API 1.1 is reported as 1.2 when the firmware is newer than 4.1: 4.1 stays at 1, while 4.2
    // and 5.0 give 2. The correction needs the firmware's minor output; with that pointer null,
    // 5.0 still reports 1. A minor version of 3 passes through unchanged, so the rule does not
    // force it to 2.
    const Case cases[] = {
        {"api_version = \"1.1\"\nfirmware_version = \"4.1\"", true, 1},
        {"api_version = \"1.1\"\nfirmware_version = \"4.2\"", true, 2},
        {"api_version = \"1.1\"\nfirmware_version = \"5.0\"", true, 2},
        {"api_version = \"1.1\"\nfirmware_version = \"5.0\"", false, 1},
        {"api_version = \"1.3\"\nfirmware_version = \"5.0\"", true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        StartWithQueue(c.keys);
        u16 fwMajor = 0, fwMinor = 0, apiMajor = 0, apiMinor = 0;
        u32 build = 0;
        ASSERT_EQ(quillo_aq_get_firmware_version(hw(), &fwMajor, c.allOutputs ? &fwMinor : NULL, &build,
                                                 &apiMajor, &apiMinor, NULL),
                  QUILLO_STATUS_OK);
        EXPECT_EQ(apiMajor, 1u);
        EXPECT_EQ(apiMinor, c.apiMinor);
        // No row sets a build number, so the model's own value has to come back in each of them,
        // whatever the versions are.
        EXPECT_EQ(build, 0xB2F1u);
    }
}

TEST_F(QuilloCommands, ResourceAnswers) {
    StartWithQueue("nvm_grant_ms = 5000");
    // Free: granted, with the grant's time.
    u64 timeLeft = 0;
    EXPECT_EQ(quillo_aq_request_resource(hw(), 1, 2, 0, &timeLeft, NULL), QUILLO_STATUS_OK);
    EXPECT_EQ(timeLeft, 5000u);
    // This queue holds it already: code 10, -67, the time output untouched.
    timeLeft = 12345;
    EXPECT_EQ(quillo_aq_request_resource(hw(), 1, 1, 0, &timeLeft, NULL), QUILLO_STATUS_RESOURCE_HELD);
    EXPECT_EQ(hw()->aq.asq_last_status, 10u);
    EXPECT_EQ(timeLeft, 12345u);
    // The release has to come before the next step; otherwise the request there would again meet
    // this queue's own hold instead of the other agent's.
    EXPECT_EQ(quillo_aq_release_resource(hw(), 1, 0, NULL), QUILLO_STATUS_OK);

    // Another agent holds it: busy, with its remaining time stored.
    Model().holdNvmByOtherAgent(3000);
    // Starting from zero proves that the busy answer stored a time. The checks allow a range up to
    // 3000 because the other agent's time may already have run down a little.
    timeLeft = 0;
    EXPECT_EQ(quillo_aq_request_resource(hw(), 1, 1, 0, &timeLeft, NULL), QUILLO_STATUS_BUSY);
    EXPECT_GT(timeLeft, 0u);
    EXPECT_LE(timeLeft, 3000u);
}

TEST_F(QuilloCommands, ResultsAndTheirRules) {
    StartWithQueue();
    // MAC addresses: the flags whatever the status.
    u8 addresses[24] = {};
    u16 flags = 0;
    EXPECT_EQ(quillo_aq_mac_address_read(hw(), &flags, addresses, NULL), QUILLO_STATUS_OK);
    EXPECT_NE(flags & QUILLO_MAC_ADDRESS_LAN_VALID, 0u);
    // A register through the firmware.
    u64 value = 0;
    EXPECT_EQ(quillo_aq_debug_read_register(hw(), QUILLO_RESET_CONTROL, &value, NULL), QUILLO_STATUS_OK);
    // The output is 64 bits wide and the model's register narrower, so the cast makes the
    // comparison cover the upper half too, which must be zero.
    EXPECT_EQ(value, (u64)Model().peek(QUILLO_RESET_CONTROL));
    // The post-update step the firmware does not implement.
    EXPECT_EQ(quillo_aq_oem_post_update(hw(), NULL), QUILLO_STATUS_NOT_IMPLEMENTED);
    // The progress byte is stored whatever the status.
    u8 progress = 0xEE;
    (void)quillo_aq_nvm_progress(hw(), &progress, NULL);
    // 0xEE is only a marker set before the call; any other value shows that the byte was written,
    // which is why the status is ignored.
    EXPECT_NE(progress, 0xEE);
}

} // namespace
