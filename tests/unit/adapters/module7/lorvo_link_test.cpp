// The 100-gigabit link operations against the simulated controller: what each one asks of the firmware,
// what it makes of the answers, and what it refuses before sending anything.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_nvm.h"
#include "device_api_testcfg.h"
#include "lorvo_fixture.h"
#include "module7/lorvo_link.h"
#include "module7/shared/lorvo_common.h"
#include "module7/shared/lorvo_devids.h"

namespace lorvotest {
namespace {

using hwasim::lorvo::LoggedCommand;

// These opcodes serve two purposes: they pick commands out of the model's log through Logged(),
// and some are set as Knobs().fwReturnOpcode so that one chosen command is refused while the
// others still go through.
constexpr u16 kOpGetVersion = 0x0001;
constexpr u16 kOpPhyCaps = 0x0600;
constexpr u16 kOpSetPhyConfig = 0x0601;
constexpr u16 kOpRestartLink = 0x0605;
constexpr u16 kOpLinkStatus = 0x0607;
constexpr u16 kOpMacLoopback = 0x0620;
constexpr u16 kOpPhyRegRead = 0x06E2;
constexpr u16 kOpPhyRegWrite = 0x06E3;
constexpr u16 kOpIdentifyLed = 0x06E9;
constexpr u16 kOpAltRamWrite = 0x0900;
constexpr u16 kOpAltRamRead = 0x0902;

// The 24-byte PHY configuration a 0x0601 carried.
struct SentConfig {
    // Bytes 0-7 and 8-15 of the buffer, two 64-bit masks with one bit per PHY type. The SR4 100gb
    // type, for example, is bit 52 of low, 0x10000000000000.
    u64 low = 0;
    u64 high = 0;
    u8 caps = 0;
    u8 fec = 0;
};
// Returns a value, so it cannot use the ASSERT macros, which need a void function. A short buffer
// therefore records a failure through EXPECT_GE and yields an all-zero record, and the if keeps
// the copies from reading past the end.
SentConfig ConfigOf(const LoggedCommand& c) {
    SentConfig s;
    EXPECT_GE(c.buffer.size(), LORVO_PHY_CFG_BYTES);
    if (c.buffer.size() >= LORVO_PHY_CFG_BYTES) {
        std::memcpy(&s.low, c.buffer.data(), 8);
        std::memcpy(&s.high, c.buffer.data() + 8, 8);
        // Byte 16 holds the capability bits the tests look at: 0x08 link enabled, 0x20 automatic
        // restart, 0x80 automatic FEC. Byte 22 holds the FEC options, with request bits 1 to 4
        // under the mask 0x1E.
        s.caps = c.buffer[16];
        s.fec = c.buffer[22];
    }
    return s;
}

// Tests choose their path by how they open the adapter. ToolOpen brings up the tools queue so that
// operations go through firmware commands, while the inherited BootOpen starts no queue and shows
// what each operation does without firmware.
class LorvoLinkTest : public LorvoTest {
  protected:
    // The update tool's open: the firmware reached through the tools queue.
    void ToolOpen(const std::string& keys = "", u8 revision = 2, u16 device = 0) {
        // The revision decides the transport of the tools queue: 0 gives the rings, and the
        // default 2 gives the register mailbox. Tests that depend on receive events must therefore
        // pass 0.
        Boot(keys, revision, device);
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        // Opening may itself send commands. Dropping them here lets a test count from zero, so
        // that an expected size of 1 means the one operation under test.
        Model().clearCommands();
    }
    // This is the simulated machine's clock, so waits of seconds, or of weeks in the blink test,
    // are measured without spending that time for real.
    static u64 NowNs() { return hwahost::sim::CurrentMachine().clock().nowNs(); }
    // A reference into the adapter, so writing through it plants state without sending a command.
    // Tests that want to pass altered settings to a reset take a copy first, which leaves the
    // cache as it was.
    HWA_LINK_SETTINGS& Cached() { return Adapter()->LinkSettings; }
};

// ---- firmware version and status ------------------------------------------------------------------------

TEST_F(LorvoLinkTest, FirmwareVersionText) {
    // The third number of each version is left out of the text: 1.7.0 becomes 1.7. Without debug
    // firmware the text still ends in the space that would precede DBG, and the comparison is
    // exact, so that space is part of the expected result.
    const struct {
        const char* keys;
        const char* text;
    } rows[] = {
        {"fw_version = \"1.7.0\"\nfw_api = \"1.3.0\"\ndebug_firmware = true", "FW:1.7 API:1.3 DBG"},
        {"fw_version = \"4.2.0\"\nfw_api = \"1.5.0\"", "FW:4.2 API:1.5 "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        ToolOpen(row.keys);
        char text[HWA_LORVO_FW_VERSION_TEXT_SIZE];
        // Filling the buffer with a visible character makes a missing terminator show up as a
        // mismatch in the comparison below.
        std::memset(text, 'x', sizeof(text));
        ASSERT_EQ(HwaGetFirmwareVersion(handle_, text), HWA_SUCCESS);
        EXPECT_STREQ(text, row.text);
        EXPECT_EQ(Logged(kOpGetVersion).size(), 1u);
    }

    // A firmware that refuses the version command leaves an empty text.
    ToolOpen();
    Knobs().fwReturnCode = 2;
    // Limits the refusal to the version command, so that opening and any other traffic are not
    // what fails.
    Knobs().fwReturnOpcode = kOpGetVersion;
    char text[HWA_LORVO_FW_VERSION_TEXT_SIZE] = "stale";
    EXPECT_EQ(HwaGetFirmwareVersion(handle_, text), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_STREQ(text, "");
    EXPECT_TRUE(Said(Messages(), "Failed to fetch firmware version"));

    // Another program holds the register mailbox: nothing is asked.
    ToolOpen();
    Knobs().csrBusy = true;
    // The text tells two failures apart: a refused command empties the caller's buffer, whereas an
    // unavailable mailbox returns before touching it.
    std::strcpy(text, "kept");
    EXPECT_EQ(HwaGetFirmwareVersion(handle_, text), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_STREQ(text, "kept");
    EXPECT_EQ(AllCommands(), 0u);
}

TEST_F(LorvoLinkTest, FirmwareStatusFollowsTheControlQueues) {
    // Starts at a value that neither case returns, so a call that succeeds without writing the
    // status would be caught. The answers are 0 with the queues up and 1 without them.
    u32 status = 7;
    ToolOpen();
    EXPECT_EQ(HwaGetFirmwareStatus(handle_, &status), HWA_SUCCESS);
    EXPECT_EQ(status, 0u);
    BootOpen(); // init flags 0: no queue was started
    EXPECT_EQ(HwaGetFirmwareStatus(handle_, &status), HWA_SUCCESS);
    EXPECT_EQ(status, 1u);
}

// ---- ALT RAM, PHY registers, I2C, LED -------------------------------------------------------------------

TEST_F(LorvoLinkTest, AltRamReadsAndWritesInsideItsSize) {
    ToolOpen();
    u32 size = 0;
    ASSERT_EQ(HwaGetAltRamSize(handle_, &size), HWA_SUCCESS);
    EXPECT_EQ(size, 2048u);
    // The size is 2048, so 2047 is the last valid address. Using the edge rather than a middle
    // address catches a bound that is off by one, together with the refusal of 2048 below.
    ASSERT_EQ(HwaWriteAltRam32(handle_, 2047, 0xA5A51234), HWA_SUCCESS);
    u32 value = 0;
    ASSERT_EQ(HwaReadAltRam32(handle_, 2047, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0xA5A51234u);
    const auto reads = Logged(kOpAltRamRead);
    ASSERT_EQ(reads.size(), 1u);
    // The address travels as two 16-bit halves, the low half at parameter byte 0 and the high half
    // at byte 2. For 2047 that is 0x07FF and 0. The second address sits at bytes 8 and 10 in the
    // same form.
    EXPECT_EQ(Param16(reads[0], 0) | static_cast<u32>(Param16(reads[0], 2)) << 16, 2047u);
    EXPECT_EQ(Param16(reads[0], 8) | static_cast<u32>(Param16(reads[0], 10)) << 16, 0xFFFFFFFFu)
        << "no second address";

    // At and past the size: refused before anything is sent (the device layer checks the size first too).
    Model().clearCommands();
    EXPECT_EQ(HwaReadAltRam32(handle_, 2048, &value), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaLorvoReadAltRam32(handle_, 2048, &value), HWA_ALTRAM_READ_FAILED);
    EXPECT_EQ(_HwaLorvoWriteAltRam32(handle_, 0xFFFFFFFF, 1), HWA_ALTRAM_WRITE_FAILED);
    EXPECT_EQ(AllCommands(), 0u);
    // The message prints the address in hexadecimal without a prefix, so 2048 appears as 800.
    EXPECT_TRUE(Said(Messages(), "_HwaLorvoReadAltRam32: address: 800 is beyond AltRAM size"));

    // A refused command.
    Knobs().fwReturnCode = 2;
    // Address 4 is well inside the size, so these failures come from the firmware's refusal and
    // not from the bound check. No opcode is singled out, so the same code refuses both the read
    // and the write.
    EXPECT_EQ(HwaReadAltRam32(handle_, 4, &value), HWA_ALTRAM_READ_FAILED);
    EXPECT_EQ(HwaWriteAltRam32(handle_, 4, 1), HWA_ALTRAM_WRITE_FAILED);
    EXPECT_TRUE(Said(Messages(), "_HwaLorvoWriteAltRam32: write failed at address: 4"));
}

TEST_F(LorvoLinkTest, PhyRegistersAreNotReachable) {
    BootOpen();
    u16 value = 0x1234;
    EXPECT_EQ(HwaReadPhyRegister16(handle_, 1, &value), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaReadPhyRegister16Ex(handle_, 1, 2, &value), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaWritePhyRegister16(handle_, 1, 2), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaWritePhyRegister16Ex(handle_, 1, 2, 3), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(value, 0x1234);
    const auto lines = Messages();
    // Each of the four calls must log the line once. The count catches an entry point that returns
    // the status without saying why, which a plain search for the text would miss.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("Cannot access PHY, function is not implemented") !=
                                       std::string::npos;
                            }),
              4);
}

TEST_F(LorvoLinkTest, I2cReachesTheModuleEepromOnly) {
    ToolOpen();
    u8 value = 0x77;
    // Only the module's EEPROM address is served; nothing is sent for another.
    EXPECT_EQ(HwaReadI2CByte(handle_, 0x10, 0xA2, &value), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaWriteI2CByte(handle_, 0x10, 0xA2, 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(AllCommands(), 0u);

    ASSERT_EQ(HwaReadI2CByte(handle_, 0, 0xA0, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x0D) << "the QSFP module's identifier";
    Model().clearCommands();
    // Writes a byte and reads it back at the same offset, so the value 0x5C can only match if both
    // directions address the same place in the module. The log was cleared just before, leaving
    // one write and one read to inspect.
    ASSERT_EQ(HwaWriteI2CByte(handle_, 0x7F, 0xA0, 0x5C), HWA_SUCCESS);
    ASSERT_EQ(HwaReadI2CByte(handle_, 0x7F, 0xA0, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x5C);
    for (u16 opcode : {kOpPhyRegWrite, kOpPhyRegRead}) {
        const auto sent = Logged(opcode);
        ASSERT_EQ(sent.size(), 1u) << opcode;
        // Both directions carry the same first six bytes, beginning with the port's own number
        // from the shared code, followed by the module offset at bytes 6 and 7. Only byte 8 tells
        // them apart here: 0xA1 for the read and 0x01 for the write.
        const u8 topology[6] = {Hw()->port_info[0].virt_port, 1, 6, 0, 0, 0};
        for (u32 i = 0; i < 6; i++) {
            EXPECT_EQ(Param8(sent[0], i), topology[i]) << opcode << " byte " << i;
        }
        EXPECT_EQ(Param16(sent[0], 6), 0x7F);
        EXPECT_EQ(Param8(sent[0], 8), opcode == kOpPhyRegRead ? 0xA1 : 0x01);
    }

    Knobs().fwReturnCode = 5;
    EXPECT_EQ(HwaReadI2CByte(handle_, 0x7F, 0xA0, &value), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(HwaWriteI2CByte(handle_, 0x7F, 0xA0, 1), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "ERROR: can't read PHY register via AQ command."));
    EXPECT_TRUE(Said(lines, "ERROR: can't write PHY register via AQ command."));
}

TEST_F(LorvoLinkTest, BlinkLightsTheLedForTheSecondsAndRestoresIt) {
    ToolOpen();
    const u64 before = NowNs();
    // The first number is the duration in seconds. The checks below measure the gap between the on
    // command and the restore command, and then the whole call, so the LED must stay lit for the
    // full time before the function returns.
    ASSERT_EQ(HwaBlinkAdapterLedsEx(handle_, 3, 500), HWA_SUCCESS);
    const auto sent = Logged(kOpIdentifyLed);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Param8(sent[0], 2), 1) << "on";
    EXPECT_EQ(Param8(sent[1], 2), 0) << "restored";
    EXPECT_GE(sent[1].atNs - sent[0].atNs, 3'000'000'000ull);
    EXPECT_GE(NowNs() - before, 3'000'000'000ull);

    // Seconds whose milliseconds pass 32 bits are waited whole.
    constexpr u32 kLongBlink = 4'294'968; // one second more than 0xFFFFFFFF ms hold
    Model().clearCommands();
    ASSERT_EQ(HwaBlinkAdapterLeds(handle_, kLongBlink, 0), HWA_SUCCESS);
    const auto longSent = Logged(kOpIdentifyLed);
    ASSERT_EQ(longSent.size(), 2u);
    // 4294968 seconds are 4294968000 ms, which is 704 more than 2^32. A 32-bit product would wrap
    // and wait only 704 ms. The ull literal keeps the expected nanoseconds in 64 bits here as
    // well.
    EXPECT_GE(longSent[1].atNs - longSent[0].atNs, kLongBlink * 1'000'000'000ull);

    Knobs().fwReturnCode = 1;
    // The blink reports a refused command as a send failure, unlike the I2C calls, which return
    // HWA_ADMIN_QUEUE_COMMAND_FAILED for the same kind of refusal.
    EXPECT_EQ(HwaBlinkAdapterLeds(handle_, 1, 0), HWA_ADMIN_QUEUE_SEND_FAILED);

    // Without the shared code's port records (no firmware brought up) there is nothing to address.
    BootOpen();
    EXPECT_EQ(HwaBlinkAdapterLeds(handle_, 1, 0), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_TRUE(Said(Messages(), "Cannot access shared structures."));
}

// ---- loopback -----------------------------------------------------------------------------------------

TEST_F(LorvoLinkTest, LoopbackModeSendsOnlyWhatChangesTheMac) {
    // A command goes out only when the MAC loop is entered or left. Going from PHY or default
    // loopback to none just rewrites the cache, asking for the mode already cached sends nothing,
    // and a request for PHY loopback is refused with the cache unchanged.
    const struct {
        u32 cached;
        u32 mode;
        BOOLEAN result;
        u32 cachedAfter;
        int sent; // -1 nothing, else the enable byte of the MAC loopback command
    } rows[] = {
        {HWA_LOOPBACK_NONE, HWA_LOOPBACK_MAC, TRUE, HWA_LOOPBACK_MAC, 1},
        {HWA_LOOPBACK_MAC, HWA_LOOPBACK_NONE, TRUE, HWA_LOOPBACK_NONE, 0},
        {HWA_LOOPBACK_PHY, HWA_LOOPBACK_NONE, TRUE, HWA_LOOPBACK_NONE, -1},
        {HWA_LINK_DEFAULT_LOOPBACK, HWA_LOOPBACK_NONE, TRUE, HWA_LOOPBACK_NONE, -1},
        {HWA_LOOPBACK_MAC, HWA_LOOPBACK_MAC, TRUE, HWA_LOOPBACK_MAC, -1},
        {HWA_LOOPBACK_NONE, HWA_LOOPBACK_PHY, FALSE, HWA_LOOPBACK_NONE, -1},
    };
    ToolOpen();
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.cached << " -> " << row.mode);
        Model().clearCommands();
        // Planting the old mode directly makes each row independent of the row before it and sends
        // no command that the count below would include.
        Cached().LoopbackMode = row.cached;
        EXPECT_EQ(_HwaLorvoSetLoopbackMode(handle_, row.mode), row.result);
        EXPECT_EQ(Cached().LoopbackMode, row.cachedAfter);
        const auto sent = Logged(kOpMacLoopback);
        if (row.sent < 0) {
            EXPECT_EQ(sent.size(), 0u);
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(Param8(sent[0], 0), row.sent);
        }
    }
    // A refused command changes neither the MAC nor the cache.
    Cached().LoopbackMode = HWA_LOOPBACK_NONE;
    // Code 1 is what the message further down spells out as "Operation not permitted", so a
    // different code here needs a different expected text.
    Knobs().fwReturnCode = 1;
    EXPECT_FALSE(_HwaLorvoSetLoopbackMode(handle_, HWA_LOOPBACK_MAC));
    EXPECT_EQ(Cached().LoopbackMode, HWA_LOOPBACK_NONE);
    EXPECT_TRUE(Said(Messages(),
                     "Cannot set MAC loopback - AQ command failed: Admin Queue error (Operation not "
                     "permitted)"));
    EXPECT_EQ(_HwaLorvoSetMacLoopback(nullptr, 1), HWA_PARAMETER_INVALID);
    EXPECT_FALSE(_HwaLorvoSetLoopbackMode(nullptr, HWA_LOOPBACK_MAC));
}

// ---- link state ----------------------------------------------------------------------------------------

TEST_F(LorvoLinkTest, LinkStateFromTheFirmware) {
    // The firmware's pause bits and the reported flow control have their two low values swapped:
    // link_pause 1 is reported as 2 and link_pause 2 as 1, while 3 and 0 stay the same. Rows with
    // a single pause bit are needed to notice a missing swap.
    const struct {
        const char* keys;
        u32 up;
        u32 speed;
        u32 flowControl;
    } rows[] = {
        {"link_speed = 10\nlink_pause = 3", 1, HWA_LINK_100G_FULL, 3},
        {"link_speed = 7\nlink_pause = 1", 1, HWA_LINK_25G_FULL, 2}, // transmit pause only
        {"link_speed = 5\nlink_pause = 2", 1, HWA_LINK_10G_FULL, 1},
        {"link_speed = -1\nlink_pause = 0", 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        ToolOpen(row.keys);
        HWA_LINK_STATE state;
        // The pattern makes any field the call forgets to fill stand out, including those expected
        // to be 0, such as the loopback mode.
        std::memset(&state, 0xEE, sizeof(state));
        ASSERT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
        EXPECT_EQ(state.Size, 36u);
        EXPECT_EQ(state.LinkEstablished, row.up);
        EXPECT_EQ(state.LinkSpeedDuplex, row.speed);
        EXPECT_EQ(state.LinkFlowControl, row.flowControl);
        // Expected in every row, the one without link included: on the firmware path a module
        // counts as present whether or not the link is up.
        EXPECT_EQ(state.MediaPresent, 1u);
        EXPECT_EQ(state.MediaType, HWA_MEDIA_FIBER);
        EXPECT_EQ(state.LoopbackMode, 0u);
        EXPECT_TRUE(Said(Messages(), std::string("Link status: ") + (row.up ? "UP" : "DOWN")));
    }
}

TEST_F(LorvoLinkTest, CachedMacLoopbackReportsLinkWhateverTheFirmwareSays) {
    ToolOpen("link_speed = -1\nlink_pause = 0");
    // The simulated port has no link and no pause, so the 100G speed and flow control 3 expected
    // below can only come from the cached loopback mode.
    Cached().LoopbackMode = HWA_LOOPBACK_MAC;
    HWA_LINK_STATE state;
    ASSERT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
    EXPECT_EQ(state.LinkEstablished, 1u);
    EXPECT_EQ(state.LinkSpeedDuplex, HWA_LINK_100G_FULL);
    EXPECT_EQ(state.LinkFlowControl, 3u);
    EXPECT_EQ(state.LoopbackMode, HWA_LOOPBACK_MAC);
}

TEST_F(LorvoLinkTest, LinkStateWithoutFirmwareReadsTheMacRegister) {
    const struct {
        const char* keys;
        u32 up;
        u32 speed;
    } rows[] = {
        {"link_speed = 7", 1, HWA_LINK_25G_FULL},
        {"link_speed = 10", 1, HWA_LINK_100G_FULL},
        {"link_speed = -1", 0, HWA_LINK_10_FULL}, // no link: the speed field reads index 0
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        // No queue is started here, so the state has to be read from a register, and the check for
        // zero commands at the end of the loop confirms that path was taken.
        BootOpen(row.keys);
        HWA_LINK_STATE state;
        ASSERT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
        EXPECT_EQ(state.Size, 36u);
        EXPECT_EQ(state.LinkEstablished, row.up);
        // Without firmware, media presence follows the link. This differs from the firmware path,
        // where a module is reported present even when the link is down.
        EXPECT_EQ(state.MediaPresent, row.up);
        if (row.up != 0) {
            EXPECT_EQ(state.LinkSpeedDuplex, row.speed);
        }
        EXPECT_EQ(AllCommands(), 0u);
    }
}

TEST_F(LorvoLinkTest, LinkStateIsRefusedWhileAnotherProgramHoldsTheMailbox) {
    ToolOpen();
    Knobs().csrBusy = true;
    HWA_LINK_STATE state;
    std::memset(&state, 0xEE, sizeof(state));
    // The structure was filled with 0xEE, so the zeros expected below prove that a refused call
    // still clears it. A caller that ignores the status then sees no link rather than leftovers.
    EXPECT_EQ(HwaGetLinkState(handle_, &state), HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(state.LinkEstablished, 0u);
    EXPECT_EQ(state.LinkSpeedDuplex, 0u);
    EXPECT_EQ(AllCommands(), 0u);
}

TEST_F(LorvoLinkTest, LinkSettingsAreTheCachedOnes) {
    ToolOpen();
    // Changing the cache first shows that the call copies the live settings and not a set of
    // defaults.
    Cached().FecMode = HWA_FEC_RS;
    HWA_LINK_SETTINGS copy{};
    ASSERT_EQ(HwaGetLinkSettings(handle_, &copy), HWA_SUCCESS);
    EXPECT_EQ(std::memcmp(&copy, &Cached(), sizeof(copy)), 0);
    EXPECT_EQ(_HwaLorvoGetLinkSettings(handle_, nullptr), HWA_PARAMETER_INVALID);
}

// ---- media type, link mode, capabilities, events ----------------------------------------------------------

TEST_F(LorvoLinkTest, MediaModeAndCapabilitiesOfThePhyType) {
    // A single PHY type gives one mode, but modes are not unique: bits 0 and 3 both give mode 2
    // while their media differ. Capabilities are merged over all types, so 0x10000000800003, with
    // bits 0, 1, 23 and 52 set, yields three speeds. A lone type can still have an unknown medium,
    // as high bit 4 shows.
    const struct {
        const char* keys;
        u32 media;
        u32 mode;
        const char* name;
        u32 capabilities;
    } rows[] = {
        {"phy_types_low = 0x1", HWA_MEDIA_COPPER, 2, "Copper", HWA_LINK_100_FULL},
        {"phy_types_low = 0x8", HWA_MEDIA_FIBER, 2, "Copper", HWA_LINK_1000_FULL},
        {"phy_types_low = 0x20", HWA_MEDIA_BACKPLANE, 13, "KX 1gb", HWA_LINK_1000_FULL},
        {"phy_types_low = 0x2000", HWA_MEDIA_DIRECT_ATTACH, 16, "SFI 10gb Serial No Backplane AN",
         HWA_LINK_10G_FULL},
        {"phy_types_low = 0x100000000", HWA_MEDIA_FIBER, 34, "LR4 40gb", HWA_LINK_40G_FULL},
        {"phy_types_low = 0x10000000000000", HWA_MEDIA_FIBER, 49, "SR4 100gb", HWA_LINK_100G_FULL},
        {"phy_types_low = 0\nphy_types_high = 0x10", HWA_MEDIA_UNKNOWN, 53, "100gb Backplane",
         HWA_LINK_100G_FULL},
        {"phy_types_low = 0\nphy_types_high = 0x1", HWA_MEDIA_BACKPLANE, 57, "KR2 100gb", HWA_LINK_100G_FULL},
        // Two types at once name no single mode and no single medium.
        {"phy_types_low = 0x1800000", HWA_MEDIA_UNKNOWN, 0, "Unknown", HWA_LINK_25G_FULL},
        {"phy_types_low = 0x10000000800003", HWA_MEDIA_UNKNOWN, 0, "Unknown",
         HWA_LINK_100_FULL | HWA_LINK_25G_FULL | HWA_LINK_100G_FULL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        ToolOpen(row.keys);
        EXPECT_EQ(_HwaLorvoGetMediaType(handle_), row.media);
        const u32 mode = _HwaLorvoGetLinkMode(handle_);
        EXPECT_EQ(mode, row.mode);
        ASSERT_NE(HwaGetLinkModeName(mode), nullptr);
        EXPECT_STREQ(HwaGetLinkModeName(mode), row.name);
        u32 capabilities = 0;
        ASSERT_EQ(_HwaLorvoGetLinkCapabilities(handle_, &capabilities), HWA_SUCCESS);
        EXPECT_EQ(capabilities, row.capabilities);
    }
    EXPECT_TRUE(Said(Messages(), "\tphy_type_low: 0x10000000800003"));

    Knobs().fwReturnCode = 1;
    u32 capabilities = 0;
    // The media and mode calls return no status, so a refused query gives the same values as two
    // types at once: unknown and 0. Only the capabilities call lets the caller recognise the
    // failure.
    EXPECT_EQ(_HwaLorvoGetMediaType(handle_), HWA_MEDIA_UNKNOWN);
    EXPECT_EQ(_HwaLorvoGetLinkMode(handle_), 0u);
    EXPECT_EQ(_HwaLorvoGetLinkCapabilities(handle_, &capabilities), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Said(Messages(), "Couldn't get link info."));
}

TEST_F(LorvoLinkTest, FpgaPlatformForcesTheLinkUp) {
    ToolOpen("", 2, LORVO_DEV_ID_L54_SFP28);
    ASSERT_EQ(Interface()->FpgaPlatform, 1u);
    u32 capabilities = 0;
    ASSERT_EQ(_HwaLorvoGetLinkCapabilities(handle_, &capabilities), HWA_SUCCESS);
    EXPECT_EQ(capabilities, 0x28u) << "the two slow speeds";
    // On this platform the capabilities are fixed values, so the PHY is not asked at all.
    EXPECT_EQ(Logged(kOpPhyCaps).size(), 0u);
    HWA_LINK_STATE state;
    ASSERT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
    EXPECT_EQ(state.LinkEstablished, 1u);
    EXPECT_TRUE(Said(
        Messages(), "Link not detected, but as FPGA has been detected, forcing link UP state as workaround"));

    // Same revision, other device ID: the flag has to follow the device ID, and it must be 0 here
    // or real ports would have their link forced up.
    ToolOpen("", 2, LORVO_DEV_ID_L52_DUAL_QSFP28);
    EXPECT_EQ(Interface()->FpgaPlatform, 0u);
}

TEST_F(LorvoLinkTest, LinkEventsAreTakenFromTheAdminQueue) {
    ToolOpen("", 0); // rings
    // The link-status read with events enabled turns the port's events on.
    HWA_LINK_STATE state;
    ASSERT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
    // Baseline before the change: turning the events on must not itself count as a change.
    EXPECT_FALSE(_HwaLorvoHasLinkStatusChanged(handle_));
    // Changing the simulated speed is what posts the event. The next call both reports and
    // consumes it, so asking again later must give false.
    Model().setLinkSpeed(-1);
    EXPECT_TRUE(_HwaLorvoHasLinkStatusChanged(handle_));
    // Between operations the tools queue's receive ring is not ours: a receive takes the queue for its
    // question and finds nothing, where the ring's slots would read as events nobody posted.
    for (u32 take = 0; take < 2; take++) {
        lorvo_aq_desc desc{};
        // A count no answer would give, so the later comparison with 0 proves that the call wrote
        // it even though nothing was pending. Two passes also check that the first one hands the
        // queue back in a state the second can use.
        u16 pending = 99;
        EXPECT_EQ(HwaReceiveAdminQCmd(handle_, &desc, sizeof(desc), nullptr, 0, &pending),
                  HWA_NO_RECEIVE_PENDING);
        EXPECT_EQ(pending, 0u);
        EXPECT_EQ(HwaReceiveControlQCmd(handle_, 1, &desc, sizeof(desc), nullptr, 0, &pending),
                  HWA_NO_RECEIVE_PENDING);
    }
    EXPECT_EQ(Interface()->ToolsQueueRefCount, 0);
    EXPECT_EQ(Model().reg(LORVO_TOOLS_ATQLEN) & LORVO_TOOLS_ATQLEN_IN_USE, 0u);
    EXPECT_FALSE(_HwaLorvoHasLinkStatusChanged(handle_)) << "the event was taken";

    // On the register mailbox there is no receive ring to ask.
    ToolOpen();
    ASSERT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
    Model().setLinkSpeed(-1);
    // The state read above sends commands of its own. Clearing them makes the zero below apply to
    // the change check alone.
    Model().clearCommands();
    EXPECT_FALSE(_HwaLorvoHasLinkStatusChanged(handle_));
    EXPECT_EQ(AllCommands(), 0u);
}

// Every link operation reaches the same answer through either transport of the tools queue, and leaves
// the queue to other programs afterwards: the rings' registers cleared, the mailbox's owner word free.
TEST_F(LorvoLinkTest, EachOperationAnswersAlikeOnRingsAndOnTheMailbox) {
    // Answers are kept in call order and compared as whole vectors, so both transports must run
    // the same sequence. Some entries are also checked by index at the end, so adding a value in
    // the middle shifts those indices.
    struct Answers {
        std::vector<HWA_STATUS> statuses;
        std::vector<u32> values;
        std::string version;
    };
    Answers answers[2];
    const u8 revisions[2] = {0, 2};
    for (u32 t = 0; t < 2; t++) {
        SCOPED_TRACE(revisions[t] == 0 ? "rings" : "mailbox");
        ToolOpen("", revisions[t]);
        Answers& a = answers[t];
        // Run after each group of operations and not just at the end, so that a queue left taken
        // is reported against the operation that kept it.
        const auto queueIsFree = [&](const char* after) {
            EXPECT_EQ(Interface()->ToolsQueueRefCount, 0) << after;
            EXPECT_EQ(Model().reg(LORVO_TOOLS_ATQLEN) & LORVO_CQ_LEN_ENABLE, 0u) << after;
            // The owner field is the upper 16 bits of the command register. Both 0 and 0xFFFF
            // count as free, so the check accepts either.
            const u32 owner = Model().reg(LORVO_CSR_CMD) >> 16;
            EXPECT_TRUE(owner == 0 || owner == 0xFFFF) << after;
        };
        char text[HWA_LORVO_FW_VERSION_TEXT_SIZE] = {};
        a.statuses.push_back(HwaGetFirmwareVersion(handle_, text));
        a.version = text;
        queueIsFree("firmware version");
        HWA_LINK_STATE state{};
        a.statuses.push_back(HwaGetLinkState(handle_, &state));
        a.values.insert(a.values.end(), {state.LinkEstablished, state.LinkSpeedDuplex, state.LinkFlowControl,
                                         state.MediaPresent, state.MediaType});
        queueIsFree("link state");
        a.values.push_back(_HwaLorvoGetMediaType(handle_));
        queueIsFree("media type");
        a.values.push_back(_HwaLorvoGetLinkMode(handle_));
        queueIsFree("link mode");
        u32 capabilities = 0;
        a.statuses.push_back(_HwaLorvoGetLinkCapabilities(handle_, &capabilities));
        a.values.push_back(capabilities);
        queueIsFree("link capabilities");
        u32 fec = 0;
        a.statuses.push_back(HwaGetFecCapabilities(handle_, &fec));
        a.values.push_back(fec);
        a.statuses.push_back(HwaSetFecMode(handle_, HWA_FEC_RS));
        a.statuses.push_back(HwaGetFecMode(handle_, &fec));
        a.values.push_back(fec);
        queueIsFree("FEC");
        u8 byte = 0;
        a.statuses.push_back(HwaReadI2CByte(handle_, 0, HWA_LORVO_I2C_MODULE_ADDRESS, &byte));
        a.values.push_back(byte);
        queueIsFree("I2C");
        u32 word = 0;
        a.statuses.push_back(HwaWriteAltRam32(handle_, 16, 0x5EED0001u));
        a.statuses.push_back(HwaReadAltRam32(handle_, 16, &word));
        a.values.push_back(word);
        queueIsFree("ALT RAM");
        a.statuses.push_back(HwaBlinkAdapterLeds(handle_, 1, 0));
        queueIsFree("LED");
        a.statuses.push_back(_HwaLorvoSetLinkStatus(handle_, 1));
        a.statuses.push_back(HwaResetLink(handle_, nullptr, &state));
        a.values.insert(a.values.end(), {state.LinkEstablished, state.LinkSpeedDuplex});
        queueIsFree("link reset");
        a.statuses.push_back(_HwaLorvoSetMacLoopback(handle_, 1));
        a.statuses.push_back(_HwaLorvoSetMacLoopback(handle_, 0));
        queueIsFree("MAC loopback");
        // Equal answers are not enough, because both transports could fail in the same way. Each
        // status must therefore also be success.
        for (HWA_STATUS status : a.statuses) {
            EXPECT_EQ(status, HWA_SUCCESS);
        }
    }
    EXPECT_EQ(answers[0].statuses, answers[1].statuses);
    EXPECT_EQ(answers[0].values, answers[1].values);
    EXPECT_EQ(answers[0].version, answers[1].version);
    // Index 1 is the link speed, after LinkEstablished. Five link state values, media type, mode,
    // link capabilities and FEC capabilities fill 0 to 8, which puts the FEC mode at 9, the I2C
    // byte at 10 and the ALT RAM word at 11.
    EXPECT_EQ(answers[0].values[1], HWA_LINK_100G_FULL);
    EXPECT_EQ(answers[0].values[9], HWA_FEC_RS);
    EXPECT_EQ(answers[0].values[11], 0x5EED0001u);
}

// ---- link reset ------------------------------------------------------------------------------------------

TEST_F(LorvoLinkTest, ResetWithTheCachedSettingsConfiguresEveryPhyType) {
    ToolOpen("link_speed = 10");
    HWA_LINK_STATE state{};
    ASSERT_EQ(HwaResetLink(handle_, nullptr, &state), HWA_SUCCESS);
    EXPECT_EQ(state.LinkEstablished, 1u);
    EXPECT_EQ(state.LinkSpeedDuplex, HWA_LINK_100G_FULL);
    const auto configs = Logged(kOpSetPhyConfig);
    ASSERT_EQ(configs.size(), 1u);
    const SentConfig cfg = ConfigOf(configs[0]);
    EXPECT_EQ(cfg.low, 1ull << 52) << "the default speeds name every type the port reports";
    EXPECT_EQ(cfg.high, 0u);
    EXPECT_EQ(cfg.caps & 0x08, 0x08) << "media present: link enabled";
    EXPECT_EQ(cfg.caps & 0x20, 0) << "no automatic restart";
    const auto restarts = Logged(kOpRestartLink);
    ASSERT_EQ(restarts.size(), 1u);
    // The value combines 0x02, which is sent in every reset here, with 0x04 for an enabled link.
    // The tests with an empty cage or a MAC loop expect 0x02 alone.
    EXPECT_EQ(Param8(restarts[0], 2), 0x06) << "restart with the link enabled";
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "Forced link reset"));
    EXPECT_TRUE(Said(lines, "Forcing (AutoNeg) an unsupported speed"));
}

TEST_F(LorvoLinkTest, ResetConfiguresTheSpeedsPhyTypesThePortOffers) {
    // The requested speed selects among the types the port reports: 25G on a port with bits 23 and
    // 52 keeps bit 23, giving 0x800000. A value such as 0x8000 or a half duplex speed selects
    // nothing by speed, so all reported types are configured and the message appears. 100G on a
    // 25G port also logs it but configures none.
    const struct {
        const char* keys;
        u32 speeds; // advertised
        u64 low;
        u64 high;
        bool unsupported;
        HWA_STATUS status;
    } rows[] = {
        // A 100G request on a 25G-only port leaves no PHY type: no link.
        {"phy_types_low = 0x800000", HWA_LINK_100G_FULL, 0, 0, true, HWA_ADAPTER_NO_LINK},
        {"phy_types_low = 0x10000000800000", HWA_LINK_25G_FULL, 0x800000, 0, false, HWA_SUCCESS},
        {"phy_types_low = 0x10000000800000", 0x8000, 0x10000000800000, 0, true, HWA_SUCCESS},
        {"phy_types_low = 0x3", HWA_LINK_100_HALF, 0x3, 0, true, HWA_SUCCESS},
        {"phy_types_low = 0\nphy_types_high = 0x3", HWA_LINK_100G_FULL, 0, 0x3, false, HWA_SUCCESS},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.keys << " speeds " << std::hex << row.speeds);
        ToolOpen(row.keys);
        // A copy, so the advertised speed changed below reaches the reset only through its
        // argument and not through the cache.
        HWA_LINK_SETTINGS settings = Cached();
        settings.AutoNegEnabled = 1;
        settings.AutoNegAdvertisedSpeedDuplex = row.speeds;
        EXPECT_EQ(HwaResetLink(handle_, &settings, nullptr), row.status);
        const auto configs = Logged(kOpSetPhyConfig);
        ASSERT_EQ(configs.size(), 1u);
        const SentConfig cfg = ConfigOf(configs[0]);
        EXPECT_EQ(cfg.low, row.low);
        EXPECT_EQ(cfg.high, row.high);
        EXPECT_EQ(Said(Messages(), "AutoNeg an unsupported speed"), row.unsupported);
    }
}

TEST_F(LorvoLinkTest, ResetThatEndsWithoutLinkSaysSo) {
    ToolOpen("link_speed = -1");
    HWA_LINK_SETTINGS settings = Cached();
    settings.AutoNegEnabled = 1;
    settings.AutoNegAdvertisedSpeedDuplex = HWA_LINK_100G_FULL;
    HWA_LINK_STATE state{};
    // The requested speed is supported and no command is refused, so the only reason for the
    // failing status is that no link came up afterwards.
    EXPECT_EQ(HwaResetLink(handle_, &settings, &state), HWA_ADAPTER_NO_LINK);
    EXPECT_EQ(state.LinkEstablished, 0u);
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "Autoneg link reset"));
    EXPECT_FALSE(Said(lines, "AutoNeg an unsupported speed"));
    EXPECT_TRUE(Said(lines, "Reseting the link has been finished with success, but there is no link"));

    // An empty cage: the configuration keeps the link disabled.
    ToolOpen("module = \"none\"");
    EXPECT_EQ(HwaResetLink(handle_, nullptr, nullptr), HWA_ADAPTER_NO_LINK);
    const auto configs = Logged(kOpSetPhyConfig);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(ConfigOf(configs[0]).caps & 0x08, 0);
    EXPECT_EQ(Param8(Logged(kOpRestartLink).at(0), 2), 0x02);
}

TEST_F(LorvoLinkTest, ResetIntoMacLoopbackKeepsThePhyLinkOff) {
    ToolOpen("link_speed = -1");
    HWA_LINK_SETTINGS settings = Cached();
    settings.LoopbackMode = HWA_LOOPBACK_MAC;
    HWA_LINK_STATE state{};
    // The port is set to have no link, so success here depends on the loop being counted as one.
    // The PHY configuration must leave the link bit clear and the restart must carry 0x02,
    // otherwise the port would also try to link outwards.
    ASSERT_EQ(HwaResetLink(handle_, &settings, &state), HWA_SUCCESS) << "the MAC loop is the link";
    EXPECT_EQ(state.LoopbackMode, HWA_LOOPBACK_MAC);
    // The settings passed in were a copy, so the mode found here was stored by the reset itself.
    EXPECT_EQ(Cached().LoopbackMode, HWA_LOOPBACK_MAC);
    const auto configs = Logged(kOpSetPhyConfig);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(ConfigOf(configs[0]).caps & 0x08, 0);
    const auto loopback = Logged(kOpMacLoopback);
    ASSERT_EQ(loopback.size(), 1u);
    EXPECT_EQ(Param8(loopback[0], 0), 1);
    const auto restarts = Logged(kOpRestartLink);
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(Param8(restarts[0], 2), 0x02) << "restart with the link disabled";
}

TEST_F(LorvoLinkTest, ResetStopsAtTheFirstRefusedStep) {
    const struct {
        u16 opcode;
        const char* message;
    } rows[] = {
        {kOpPhyCaps, "ERROR: Failed to get link capabilities"},
        {kOpLinkStatus, "Could not get link info: "},
        {kOpSetPhyConfig, "Cannot set PHY configuration: "},
        {kOpMacLoopback, "ERROR: Failed to set Loopback mode = 0x1"},
        {kOpRestartLink, "Could not restart the link, error: 0x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.opcode);
        ToolOpen();
        HWA_LINK_SETTINGS settings = Cached();
        // With the default mode no MAC loopback command would be sent, and the row that refuses it
        // would never reach its failure. The message's 0x1 is this mode.
        settings.LoopbackMode = HWA_LOOPBACK_MAC;
        Knobs().fwReturnCode = 1;
        Knobs().fwReturnOpcode = row.opcode;
        EXPECT_EQ(HwaResetLink(handle_, &settings, nullptr), HWA_ADMIN_QUEUE_COMMAND_FAILED);
        EXPECT_TRUE(Said(Messages(), row.message));
        // The restart is the last step: it is logged only when it is itself the refused one, and a
        // refusal of any other step must leave the link without a restart.
        EXPECT_EQ(Logged(kOpRestartLink).size(), row.opcode == kOpRestartLink ? 1u : 0u);
    }
    BootOpen();
    EXPECT_EQ(_HwaLorvoResetLink(nullptr, nullptr, nullptr), HWA_ADAPTER_HANDLE_INVALID);
}

// ---- FEC and link enable ---------------------------------------------------------------------------------

TEST_F(LorvoLinkTest, FecRequestsGoIntoThePhyConfiguration) {
    // A single type sets two option bits: BASE-R gives 0x0A, bits 1 and 3, and RS gives 0x14, bits
    // 2 and 4. Asking for both sets neither pair and turns on the automatic bit instead.
    const struct {
        u32 mode;
        u8 autoFec; // capability bit 7
        u8 options; // FEC option bits 1..4
    } rows[] = {
        {HWA_FEC_AUTO, 0x80, 0x00},   {HWA_FEC_BASE_R | HWA_FEC_RS, 0x80, 0x00}, // both: automatic
        {HWA_FEC_BASE_R, 0x00, 0x0A}, {HWA_FEC_RS, 0x00, 0x14},
        {HWA_FEC_NONE, 0x00, 0x00},
    };
    // Opened once for all rows on purpose, so each request has to undo what the previous one left
    // in the PHY configuration.
    ToolOpen();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        Model().clearCommands();
        ASSERT_EQ(HwaSetFecMode(handle_, row.mode), HWA_SUCCESS);
        EXPECT_EQ(Cached().FecMode, row.mode);
        const auto configs = Logged(kOpSetPhyConfig);
        ASSERT_EQ(configs.size(), 1u);
        const SentConfig cfg = ConfigOf(configs[0]);
        EXPECT_EQ(cfg.fec & 0x1E, row.options);
        // Rows follow one another: automatic FEC from the row before does not stay on.
        EXPECT_EQ(cfg.caps & 0x80, row.autoFec);
        u32 mode = 0;
        ASSERT_EQ(HwaGetFecMode(handle_, &mode), HWA_SUCCESS);
        // Setting the mode may query the PHY as well, so the last query is the one taken: it
        // belongs to the mode read just above.
        EXPECT_EQ(Logged(kOpPhyCaps).back().request[18], 0x02) << "report mode 2";
        // Worked out from the bits sent and not from the requested mode, because a request for
        // both types reads back as automatic and not as the pair.
        const u32 expected = row.autoFec != 0      ? HWA_FEC_AUTO
                             : row.options == 0x0A ? HWA_FEC_BASE_R
                             : row.options == 0x14 ? HWA_FEC_RS
                                                   : HWA_FEC_NONE;
        EXPECT_EQ(mode, expected);
    }
    u32 capabilities = 0;
    ASSERT_EQ(HwaGetFecCapabilities(handle_, &capabilities), HWA_SUCCESS);
    EXPECT_EQ(capabilities, HWA_FEC_NONE) << "the PHY offers no FEC option";
    const auto lines = Messages();
    EXPECT_TRUE(Said(lines, "Entering _HwaLorvoSetFecMode."));
    EXPECT_TRUE(Said(lines, "Leaving _HwaLorvoGetFecCapabilities with status 0x0."));

    // A refused configuration keeps the cached code.
    Cached().FecMode = HWA_FEC_RS;
    Knobs().fwReturnCode = 1;
    Knobs().fwReturnOpcode = kOpSetPhyConfig;
    EXPECT_EQ(HwaSetFecMode(handle_, HWA_FEC_AUTO), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(Cached().FecMode, HWA_FEC_RS);
    Knobs().fwReturnOpcode = kOpPhyCaps;
    u32 mode = 0;
    EXPECT_EQ(HwaGetFecMode(handle_, &mode), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Said(Messages(), "_HwaLorvoGetFecMode: ERROR: Failed to get PHY capabilities"));
}

TEST_F(LorvoLinkTest, FecCapabilitiesAndModeOfThePhy) {
    // Abilities and requests use different bits. 0x01 and 0x80 offer BASE-R and 0x40 offers RS,
    // and these change only the capabilities. 0x08 and 0x04 are requests and change only the mode.
    // HWA_FEC_NONE is part of every capability answer, and capability bit 0x80 gives the automatic
    // mode.
    const struct {
        const char* keys;
        u32 capabilities;
        u32 mode;
    } rows[] = {
        {"fec_options = 0", HWA_FEC_NONE, HWA_FEC_NONE},
        {"fec_options = 0x01", HWA_FEC_NONE | HWA_FEC_BASE_R, HWA_FEC_NONE},
        {"fec_options = 0x80", HWA_FEC_NONE | HWA_FEC_BASE_R, HWA_FEC_NONE},
        {"fec_options = 0x40", HWA_FEC_NONE | HWA_FEC_RS, HWA_FEC_NONE},
        {"fec_options = 0xC1\nphy_caps = 0x80", HWA_FEC_NONE | HWA_FEC_BASE_R | HWA_FEC_RS, HWA_FEC_AUTO},
        {"fec_options = 0x08", HWA_FEC_NONE, HWA_FEC_BASE_R},
        {"fec_options = 0x04", HWA_FEC_NONE, HWA_FEC_RS},
        {"fec_options = 0x06", HWA_FEC_NONE, HWA_FEC_BASE_R}, // BASE-R's request bit wins
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        ToolOpen(row.keys);
        u32 capabilities = 0;
        u32 mode = 0;
        ASSERT_EQ(HwaGetFecCapabilities(handle_, &capabilities), HWA_SUCCESS);
        ASSERT_EQ(HwaGetFecMode(handle_, &mode), HWA_SUCCESS);
        EXPECT_EQ(capabilities, row.capabilities);
        EXPECT_EQ(mode, row.mode);
    }
    // A request for one type keeps the PHY's ability bits (0, 5, 6, 7) and replaces its request bits.
    ToolOpen("fec_options = 0xFF\nphy_caps = 0x80");
    ASSERT_EQ(HwaSetFecMode(handle_, HWA_FEC_RS), HWA_SUCCESS);
    const SentConfig cfg = ConfigOf(Logged(kOpSetPhyConfig).at(0));
    // Starting from 0xFF, the mask 0xE1 drops bits 1 to 4 and the RS request adds bits 2 and 4
    // back, giving 0xF5. Bits 1 and 3, the BASE-R request, must be gone.
    EXPECT_EQ(cfg.fec, 0xE1 | 0x14);
    EXPECT_EQ(cfg.caps & 0x80, 0) << "automatic FEC off";
}

TEST_F(LorvoLinkTest, LinkEnableSetsTheCapabilityBit) {
    ToolOpen();
    // Only the value 1 enables the link; 2 is treated like 0. Enabling comes first, so the next
    // row has to clear the bit again.
    for (u32 enable : {1u, 0u, 2u}) {
        SCOPED_TRACE(enable);
        Model().clearCommands();
        ASSERT_EQ(_HwaLorvoSetLinkStatus(handle_, enable), HWA_SUCCESS);
        EXPECT_EQ(Logged(kOpPhyCaps).at(0).request[18], 0x04) << "report mode 4";
        const auto configs = Logged(kOpSetPhyConfig);
        ASSERT_EQ(configs.size(), 1u);
        EXPECT_EQ(ConfigOf(configs[0]).caps & 0x08, enable == 1 ? 0x08 : 0);
    }
    Knobs().fwReturnCode = 1;
    Knobs().fwReturnOpcode = kOpPhyCaps;
    // The step that fails decides the status: a refused capability query gives an initialisation
    // failure, while a refused configuration, checked next, gives a command failure.
    EXPECT_EQ(_HwaLorvoSetLinkStatus(handle_, 1), HWA_ADAPTER_INIT_FAILED);
    Knobs().fwReturnOpcode = kOpSetPhyConfig;
    EXPECT_EQ(_HwaLorvoSetLinkStatus(handle_, 1), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(_HwaLorvoSetLinkStatus(nullptr, 1), HWA_ADAPTER_HANDLE_INVALID);
}

// ---- PF, global reset
// --------------------------------------------------------------------------------------

TEST_F(LorvoLinkTest, PfPortNumberComesFromThePfsRegister) {
    // Function 3 on a two-port adapter answers with port 1, so the two getters must return
    // different numbers and cannot stand in for each other.
    BootOpen("ports = 2\npf_number = 3");
    EXPECT_EQ(_HwaLorvoGetPfId(handle_), 3u);
    EXPECT_EQ(_HwaLorvoGetPfPortNumber(handle_), 1u);
}

TEST_F(LorvoLinkTest, GlobalResetWaitsForEveryUnitWithinABound) {
    BootOpen();
    // Success is expected even though the message below says the reset failed: that line is logged
    // while polling, before the units are up, so its presence does not decide the result.
    ASSERT_EQ(_HwaLorvoGlobalReset(handle_), HWA_SUCCESS);
    EXPECT_TRUE(
        Said(Messages(), "Reset adapter failed because at least one of modules did not get up: 0x7E7"))
        << "the units were still coming up while it polled";

    BootOpen("reset_hangs = true");
    const u64 before = NowNs();
    EXPECT_EQ(_HwaLorvoGlobalReset(handle_), HWA_ADAPTER_RESET_FAILED);
    // With units that stay down, only a limit on the polling lets the call return. The bound is 11
    // seconds of simulated time.
    EXPECT_LE(NowNs() - before, 11'000'000'000ull) << "the poll ends";
}

} // namespace
} // namespace lorvotest
