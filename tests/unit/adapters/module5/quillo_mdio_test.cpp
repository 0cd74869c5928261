// External PHY registers of the 40-gigabit family: MDIO frames on the controller's MDIO master, the
// firmware's PHY register commands, the PHY LED register, and the glue's MDIO routines on an opened adapter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "hwastatus.h"
#include "module5/quillo_access.h"
#include "module5/quillo_i.h"
#include "module5/shared/quillo_phy.h"
#include "quillo_fixture.h"

namespace {

using namespace quillotest;

// Command words as the frames are built (PHY address in bits 25:21, register or device in 20:16).
constexpr u32 MdioWord(u32 base, u32 regOrDevice, u32 phy) {
    // With device 1 and PHY 7 this adds 1 << 16 = 0x10000 and 7 << 21 = 0xE00000, so 0xE10000 on
    // top of the base. The low 16 bits stay clear, which lets a clause 45 address frame OR in its
    // register number, such as 0xC400.
    return base | regOrDevice << 16 | phy << 21;
}

// The tests count on a call returning what was said since the call before, so calling it and
// dropping the result discards the messages of the setup.
std::vector<std::string> MdioLines() {
    return kestrup_test::LibrarySession::Messages();
}
// Matches a part of a line, so a prefix the library puts before the text does not matter.
bool MdioSaid(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Calls the shared PHY functions directly on hw(), without an opened adapter, and checks them from
// the other side: the frames, polls and register values the model recorded.
class QuilloPhyTest : public QuilloTest {
  protected:
    // A port whose PF capabilities name MDIO port 1, with PHYs at 7, 9, 21 and 4 behind ports 0..3.
    void StartPhy(u16 device, const std::string& extra = "") {
        ASSERT_NO_FATAL_FAILURE(
            Start("mdio_port = 1\nphy_ports = 0xF\nphy_addresses = [7, 9, 21, 4]\n" + extra, device));
        // Set by hand after the start, because the access functions take the MDIO master from this
        // field. Frames() expects port 1 for the same reason.
        hw()->func_caps.mdio_port_num = 1;
    }
    // Returns the frames since the port was started, not since the last call, so a test that wants
    // one access must cut off those before it.
    static std::vector<u32> Frames() {
        std::vector<u32> out;
        for (const auto& f : Model().mdioFrames()) {
            EXPECT_EQ(f.port, 1u) << "the PF's MDIO port";
            out.push_back(f.command);
        }
        return out;
    }
};

// One read and one write per device id through the general functions. Clause 45 takes two frames,
// the address and then the data access; clause 22 names its register in a single frame.
TEST_F(QuilloPhyTest, TheDeviceIdChoosesTheFrames) {
    struct Case {
        u16 device;
        std::vector<u32> readFrames;
        std::vector<u32> writeFrames;
    };
    const Case cases[] = {
        {QUILLO_DEV_ID_AQUANTIA_PHY,
         {MdioWord(QUILLO_MDIO_CLAUSE45_ADDRESS, 1, 7) | 0xC400, MdioWord(QUILLO_MDIO_CLAUSE45_READ, 1, 7)},
         {MdioWord(QUILLO_MDIO_CLAUSE45_ADDRESS, 1, 7) | 0xC400, MdioWord(QUILLO_MDIO_CLAUSE45_WRITE, 1, 7)}},
        {QUILLO_DEV_ID_COPPER_PHY,
         {MdioWord(QUILLO_MDIO_CLAUSE22_READ, 4, 7)},
         {MdioWord(QUILLO_MDIO_CLAUSE22_WRITE, 4, 7)}},
        {QUILLO_DEV_ID_BCM_PHY,
         {MdioWord(QUILLO_MDIO_CLAUSE45_ADDRESS, 1, 7) | 0xC400, MdioWord(QUILLO_MDIO_CLAUSE45_READ, 1, 7)},
         {MdioWord(QUILLO_MDIO_CLAUSE45_ADDRESS, 1, 7) | 0xC400, MdioWord(QUILLO_MDIO_CLAUSE45_WRITE, 1, 7)}},
        // No MDIO method: nothing reaches the MDIO registers.
        {QUILLO_DEV_ID_CORTINA_PHY, {}, {}},
        {QUILLO_DEV_ID_NVM_CONFIG_A, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        ASSERT_NO_FATAL_FAILURE(StartPhy(c.device));
        // The length of the expected list tells the method: two frames mean clause 45, one means
        // clause 22, none means a device without an MDIO method.
        const bool clause45 = c.readFrames.size() == 2;
        const bool none = c.readFrames.empty();
        // Clause 22 has no device: register 4 of PHY 7 whatever the page.
        u16& stored = clause45 ? Model().phyRegister45(7, 1, 0xC400) : Model().phyRegister22(7, 4);
        // This is a reference into the model's PHY register, so the same variable later shows what
        // the write stored.
        stored = 0x1234;
        const u32 reg = clause45 ? 0xC400 : 4;

        // A starting value the PHY does not hold, to show that an unsupported device leaves the
        // output untouched.
        u16 value = 0xFFFF;
        EXPECT_EQ(quillo_read_phy_register(hw(), 1, reg, 7, &value),
                  none ? QUILLO_STATUS_UNSUPPORTED_OPERATION : QUILLO_STATUS_OK);
        EXPECT_EQ(value, none ? 0xFFFF : 0x1234);
        EXPECT_EQ(Frames(), c.readFrames);

        const std::vector<u32> before = Frames();
        EXPECT_EQ(quillo_write_phy_register(hw(), 1, reg, 7, 0xABCD),
                  none ? QUILLO_STATUS_UNSUPPORTED_OPERATION : QUILLO_STATUS_OK);
        const std::vector<u32> after = Frames();
        // The read's frames are still in the list. For clause 45 there are 2 before and 4 after
        // the write, so the last 2 are the write's own.
        const std::vector<u32> written(after.begin() + (long)before.size(), after.end());
        EXPECT_EQ(written, c.writeFrames);
        if (none) {
            // An empty frame list alone would not show a stray poll or a value left in the data
            // register of port 1, so both are checked as well.
            EXPECT_EQ(Model().mdioCommandReads(), 0u);
            EXPECT_EQ(Model().peek(QUILLO_MDIO_DATA + 4), 0u);
        } else {
            EXPECT_EQ(stored, 0xABCD);
        }
        Stop();
    }
}

TEST_F(QuilloPhyTest, AddressesAndArgumentsOutsideTheirFieldsSendNothing) {
    ASSERT_NO_FATAL_FAILURE(StartPhy(QUILLO_DEV_ID_AQUANTIA_PHY));
    // Port 2's PHY sits in bits 19:15 of the select register.
    EXPECT_EQ((_HwaReadMacReg(hw()->back, QUILLO_PHY_ADDRESS_SELECT + 4) >> 15) & 0x1F, 21u);
    // The helper has to agree with the raw register field read above.
    EXPECT_EQ(quillo_get_phy_address(hw(), 2), 21u);

    u16 value = 0;
    // Each of the values refused here is the first that no longer fits its field. Device 32
    // shifted by 16 would be 0x200000, which is the lowest bit of the PHY address, so an unchecked
    // call would reach a different PHY.
    EXPECT_EQ(quillo_read_phy_register(hw(), 1, 0x10000, 7, &value), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(quillo_read_phy_register(hw(), 32, 0, 7, &value), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(quillo_write_phy_register(hw(), 1, 0, 32, 1), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(quillo_read_phy_register_clause22(hw(), 32, 7, &value), QUILLO_STATUS_BAD_PARAMETER);
    EXPECT_EQ(quillo_read_phy_register(hw(), 1, 0, 7, NULL), QUILLO_STATUS_BAD_PARAMETER);
    // An MDIO port the firmware names beyond the four masters reaches no register.
    hw()->func_caps.mdio_port_num = 4;
    EXPECT_EQ(quillo_write_phy_register(hw(), 1, 0, 7, 1), QUILLO_STATUS_UNSUPPORTED_OPERATION);
    // The frame list runs from the start of the port, so this one check covers all the refused
    // calls above.
    EXPECT_TRUE(Model().mdioFrames().empty());
}

// The first key hangs every frame, the second the read frame alone. With the second, the address
// frame completes after 1 poll and the read frame uses up its 1000, hence 1001.
TEST_F(QuilloPhyTest, ABusyBitThatNeverClearsEndsTheAccessAfterAThousandPolls) {
    constexpr const char* kAll = "mdio_busy_stuck = true";
    constexpr const char* kRead = "mdio_read_stuck = true";
    constexpr const char* kCommand = "PHY: Can't write command to external PHY.";
    struct Case {
        const char* name;
        u16 device;
        bool read;
        const char* keys;
        u64 polls;           // command register reads: the hanging frame's 1000 and one per frame before it
        const char* message; // nullptr: a time-out without a message
    };
    const Case cases[] = {
        {"clause 45 read", QUILLO_DEV_ID_AQUANTIA_PHY, true, kAll, 1000, kCommand},
        {"clause 45 read frame", QUILLO_DEV_ID_AQUANTIA_PHY, true, kRead, 1001,
         "PHY: Can't read register value from external PHY."},
        {"clause 45 write", QUILLO_DEV_ID_AQUANTIA_PHY, false, kAll, 1000, kCommand},
        {"clause 22 read", QUILLO_DEV_ID_COPPER_PHY, true, kAll, 1000, kCommand},
        {"clause 22 write", QUILLO_DEV_ID_COPPER_PHY, false, kAll, 1000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartPhy(c.device, c.keys));
        // Taken after the start, so that time spent in setup does not count towards the wait.
        const u64 start = NowUs();
        u16 value = 0x5A5A;
        EXPECT_EQ(c.read ? quillo_read_phy_register(hw(), 1, 2, 7, &value)
                         : quillo_write_phy_register(hw(), 1, 2, 7, 0x1111),
                  QUILLO_STATUS_TIMEOUT);
        // A time-out must not overwrite the caller's value.
        EXPECT_EQ(value, 0x5A5A);
        EXPECT_EQ(Model().mdioCommandReads(), c.polls);
        // 1000 polls have 999 gaps between them, and 999 times 10 us is 9990 us.
        EXPECT_GE(NowUs() - start, 9990u) << "1000 polls 10 us apart";
        std::vector<std::string> said;
        for (const std::string& line : Messages()) {
            if (line.find("PHY: Can't") != std::string::npos) {
                said.push_back(line);
            }
        }
        // Exactly one message is expected: a failed address frame must end the read without a
        // second complaint about the data frame.
        EXPECT_EQ(said.size(), c.message != nullptr ? 1u : 0u);
        // The count above does not stop the test when it fails, so the list is checked again
        // before its first element is used.
        if (c.message != nullptr && !said.empty()) {
            EXPECT_NE(said[0].find(c.message), std::string::npos) << said[0];
        }
        Stop();
    }
}

// The options byte has bit 0 set when the page is not to be changed, bit 1 when an interface
// number is given, and the number from bit 2 up. Interface 2 gives 0x02 | 0x08 = 0x0A under API
// 1.9; under 1.8 both parts are dropped with a notice and the command is still sent.
TEST_F(QuilloPhyTest, PhyRegisterCommandsNameTheInterfaceOnlyWhereTheFirmwareTakesIt) {
    struct Case {
        const char* api;
        u8 select;
        BOOLEAN pageChange;
        u8 options;
        bool notice;
    };
    const Case cases[] = {
        {"1.9", 1, TRUE, 0x02 | 2 << 2, false},
        {"1.8", 1, TRUE, 0x00, true},
        {"1.8", 1, FALSE, 0x01, true},
        {"1.8", 0, TRUE, 0x00, false}, // only the external PHY has interfaces
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.api) + " select " + std::to_string(c.select));
        ASSERT_NO_FATAL_FAILURE(StartWithQueue("api_version = \"" + std::string(c.api) +
                                               "\"\nport = 1\nphy_addresses = [7, 9, 21, 4]"));
        // The adapter is port 1, so its PHY is the second address in the list, 9.
        Model().phyRegister45(9, 30, 0xC430) = 0x0F0F;
        u32 value = 0;
        const quillo_status_code read =
            quillo_aq_get_phy_register(hw(), c.select, 30, c.pageChange, TRUE, 2, 0xC430, &value, NULL);
        // The model refuses select 0, yet the command was sent, so its descriptor can be checked
        // below in both cases.
        EXPECT_EQ(read, c.select == 1 ? QUILLO_STATUS_OK : QUILLO_STATUS_AQ_ERROR);
        EXPECT_EQ(value, c.select == 1 ? 0x0F0Fu : 0u);
        EXPECT_EQ(Said(Messages(), "MDIO I/F number selection not supported by current FW version."),
                  c.notice);
        ASSERT_EQ(CommandsOf(QUILLO_AQC_GET_PHY_REGISTER).size(), 1u);
        const CommandRecord cmd = CommandsOf(QUILLO_AQC_GET_PHY_REGISTER)[0];
        EXPECT_EQ(cmd.descriptor[16], c.select);
        EXPECT_EQ(cmd.descriptor[17], 30);
        EXPECT_EQ(cmd.descriptor[18], c.options);
        EXPECT_EQ(Get32(cmd, 20), 0xC430u);

        // The write is tried where the read can succeed, and must carry the same options byte as
        // the read.
        if (c.select == 1) {
            EXPECT_EQ(quillo_aq_set_phy_register(hw(), 1, 30, c.pageChange, TRUE, 2, 0xC430, 0x1A2B, NULL),
                      QUILLO_STATUS_OK);
            EXPECT_EQ(Model().phyRegister45(9, 30, 0xC430), 0x1A2B);
            EXPECT_EQ(CommandsOf(QUILLO_AQC_SET_PHY_REGISTER)[0].descriptor[18], c.options);
            EXPECT_EQ(Get32(CommandsOf(QUILLO_AQC_SET_PHY_REGISTER)[0], 24), 0x1A2Bu);
        }
        Stop();
    }
}

TEST_F(QuilloPhyTest, TheLedRegisterGoesByFirmwareOrByClause45Frames) {
    // With PHY access by admin queue only 0xC430 is reached, whatever register is named.
    ASSERT_NO_FATAL_FAILURE(StartWithQueue("phy_addresses = [7, 9, 21, 4]\nmdio_port = 1"));
    // The first half depends on this flag being set by the start; without it the accesses would go
    // out as MDIO frames.
    ASSERT_NE(hw()->flags & QUILLO_FLAG_PHY_ACCESS_BY_AQ, 0u);
    Model().phyRegister45(7, 30, 0xC430) = 0x0003;
    u32 value = 99;
    EXPECT_EQ(quillo_read_phy_led_register(hw(), 0xC431, &value), QUILLO_STATUS_OK);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(quillo_write_phy_led_register(hw(), 0xC431, 0x0030), QUILLO_STATUS_OK);
    EXPECT_EQ(Model().phyRegister45(7, 30, 0xC430), 0x0030);
    EXPECT_EQ(Model().phyRegister45(7, 30, 0xC431), 0);
    EXPECT_TRUE(Model().mdioFrames().empty());

    // Without it: clause-45 frames on device 30 at this port's PHY, the register as named.
    hw()->flags &= ~QUILLO_FLAG_PHY_ACCESS_BY_AQ;
    hw()->func_caps.mdio_port_num = 1;
    // Port 2 moves the access to the third PHY address, 21, which shows that the address comes
    // from the current port.
    hw()->port = 2;
    // Drops the admin commands of the first half, so that the empty list checked below speaks for
    // the frame accesses alone.
    Model().clearCommands();
    Model().phyRegister45(21, 30, 0xC431) = 0x0044;
    EXPECT_EQ(quillo_read_phy_led_register(hw(), 0xC431, &value), QUILLO_STATUS_OK);
    EXPECT_EQ(value, 0x44u);
    EXPECT_EQ(quillo_write_phy_led_register(hw(), 0xC431, 0x0055), QUILLO_STATUS_OK);
    EXPECT_EQ(Model().phyRegister45(21, 30, 0xC431), 0x0055);
    EXPECT_TRUE(Commands().empty());

    // A failed read leaves the output zeroed.
    Model().knobs().mdioBusyStuck = true;
    value = 99;
    EXPECT_EQ(quillo_read_phy_led_register(hw(), 0xC431, &value), QUILLO_STATUS_TIMEOUT);
    // This differs from quillo_read_phy_register, which leaves the output as it was on a time-out.
    EXPECT_EQ(value, 0u);
}

// ---- the glue's MDIO routines on an opened adapter ----

constexpr u32 kMdioToolFlags = 0x60000000;

// Goes through the whole library: a board is installed, the adapter is opened at its location, and
// the glue's routines are called with the handle.
class QuilloMdioGlueTest : public testing::Test {
  protected:
    void TearDown() override { session_.End(); }

    void Open(u16 device, const std::string& keys) {
        // The device id has to be set before the port is moved into the board, and the location
        // below must name the same function as the string given here.
        kestrup_test::BoardFunction port = kestrup_test::QuilloPort("quillo", keys, kBdf.toString());
        port.deviceId = device;
        ASSERT_TRUE(session_.Install(kestrup_test::QuilloBoardOf(std::move(port)))) << session_.error();
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, kBdf.bus, kBdf.device, kBdf.function);
        ASSERT_EQ(HwaInitializeAdapter(location, nullptr, &handle_, kMdioToolFlags), HWA_SUCCESS);
        (void)MdioLines();
    }

    HWA_ADAPTER_HANDLE handle_ = nullptr;
    // The failure texts are debug messages, so these classes must be enabled for the tests to see
    // them.
    kestrup_test::LibrarySession session_{HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE | HWA_DEBUG_SHARED_CODE};
};

constexpr const char* kMdioPhyKeys = "mdio_port = 1\nphy_ports = 0xF\nphy_addresses = [3, 7, 17, 31]";

// The routines take no PHY address. They start at port 0's PHY, 3, and follow HwaSetPhyAddress,
// which is given the address 17 itself and not its place in the list.
TEST_F(QuilloMdioGlueTest, RoutinesReachThePhyOfTheCurrentIndex) {
    ASSERT_NO_FATAL_FAILURE(Open(QUILLO_DEV_ID_AQUANTIA_PHY, kMdioPhyKeys));
    EXPECT_EQ(_HwaQuilloWritePhyRegisterMdio(handle_, 1, 0xC400, 0xABCD), HWA_SUCCESS);
    EXPECT_EQ(TheModel().phyRegister45(3, 1, 0xC400), 0xABCD) << "port 0's PHY";
    u16 value = 0;
    EXPECT_EQ(_HwaQuilloReadPhyRegisterMdio(handle_, 1, 0xC400, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0xABCD);

    ASSERT_EQ(HwaSetPhyAddress(handle_, 17), HWA_SUCCESS);
    TheModel().phyRegister45(17, 7, 0x20) = 0x0777;
    EXPECT_EQ(_HwaQuilloReadPhyRegisterMdio(handle_, 7, 0x20, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x0777);
    EXPECT_EQ(_HwaQuilloReadPhyRegisterMdio(handle_, 7, 0x20, NULL), HWA_PARAMETER_INVALID);
    // Covers everything since the open, so the refused null pointer must not log an error either.
    EXPECT_FALSE(MdioSaid(MdioLines(), "ERROR"));
}

// An unsupported method and a time-out come back as the same status, so the message is what tells
// them apart.
TEST_F(QuilloMdioGlueTest, FailuresAreInvalidPhyRegisterWithTheirOwnTexts) {
    struct Case {
        u16 device;
        const char* keys;
        const char* readText;
        const char* writeText;
    };
    // Must outlive the table below, which keeps a bare pointer to its characters.
    const std::string stuck = std::string(kMdioPhyKeys) + "\nmdio_busy_stuck = true";
    const Case cases[] = {
        {QUILLO_DEV_ID_NVM_CONFIG_A, kMdioPhyKeys, "ERROR: unidentified phy access mode for read register.",
         "ERROR: unidentified phy access mode for write register."},
        {QUILLO_DEV_ID_AQUANTIA_PHY, stuck.c_str(), "ERROR: read PHY register failure.",
         "ERROR: write PHY register failure."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        ASSERT_NO_FATAL_FAILURE(Open(c.device, c.keys));
        u16 value = 0;
        EXPECT_EQ(_HwaQuilloReadPhyRegisterMdio(handle_, 1, 2, &value), HWA_INVALID_PHY_REGISTER);
        // Collected between the two calls, so that a text can be tied to the read or to the write.
        std::vector<std::string> lines = MdioLines();
        EXPECT_TRUE(MdioSaid(lines, c.readText));
        EXPECT_FALSE(MdioSaid(lines, c.writeText));
        EXPECT_EQ(_HwaQuilloWritePhyRegisterMdio(handle_, 1, 2, 0x1111), HWA_INVALID_PHY_REGISTER);
        lines = MdioLines();
        EXPECT_TRUE(MdioSaid(lines, c.writeText));
        EXPECT_FALSE(MdioSaid(lines, c.readText));
        // The session ends before the next case installs another board, and the handle is cleared
        // because it belonged to the ended session.
        session_.End();
        handle_ = nullptr;
    }
}

} // namespace
