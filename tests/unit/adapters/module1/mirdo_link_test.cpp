// The 10/100 configure byte map, link and PHY against the model's PHY and configure command: the default
// map and pause time, forced speed and duplex, the fibre board, the loopback modes, flow control, the LED
// values and an MDI transaction that never completes.
#include <cstring>
#include <vector>

#include "mirdo_fixture.h"

namespace mirdotest {
namespace {

// The request the tests hand to the link calls. The advertised value 15 offers four speed and
// duplex bits; the tests below show 2 as 10 full, 4 as 100 half and 8 as 100 full.
HWA_LINK_SETTINGS Settings(u32 autoNeg, u32 forced, u32 loopback, u32 flow = 0) {
    HWA_LINK_SETTINGS s{};
    s.Size = HWA_LINK_SETTINGS_SIZE;
    s.AutoNegEnabled = autoNeg;
    s.AutoNegAdvertisedSpeedDuplex = 15;
    s.AutoNegAdvertisedFlowControl = flow;
    s.ForcedSpeedDuplex = forced;
    s.LoopbackMode = loopback;
    return s;
}

class MirdoLinkTest : public MirdoTest {
  protected:
    // Open has to come before the start, which needs its handle. The ASSERTs return only from this
    // helper, so a failure here is recorded but does not end the calling test by itself.
    void Start(const BoardSpec& spec = {}) {
        Boot(spec);
        ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
        ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    }
    // The size goes in as the buffer's capacity. The check is an EXPECT because a fatal ASSERT
    // cannot be used in a function that returns a value.
    std::vector<u8> Map() {
        std::vector<u8> map(32);
        u32 size = 32;
        EXPECT_EQ(HwaGetConfigurationByteMap(handle_, map.data(), &size), HWA_SUCCESS);
        return map;
    }
};

TEST_F(MirdoLinkTest, DefaultMapByMacTypeAndThePauseTimeItSends) {
    struct Case {
        u16 device;
        u8 revision;
        u8 byte0;
    };
    // Byte 0 changes with the controller's age: revision 5 gets 0x16, revisions 8 and 0x10 get
    // 0x18. Bytes 16 and 17 carry the pause time low byte first, so 0x00 and 0x40 read back as
    // 0x4000.
    for (const Case& c : {Case{0x7A00, 0x05, 0x16}, Case{0x7A00, 0x08, 0x18}, Case{0x7A1C, 0x10, 0x18}}) {
        SCOPED_TRACE(c.revision);
        Start({.device = c.device, .revision = c.revision});
        const std::vector<u8> map = Map();
        EXPECT_EQ(map[0], c.byte0);
        EXPECT_EQ(map[1], 0x08);
        EXPECT_EQ(map[16], 0x00);
        EXPECT_EQ(map[17], 0x40);
        EXPECT_EQ(Model().configureBytes()[0], c.byte0); // what the configure command carried
        u32 pause = 0;
        EXPECT_EQ(HwaGetFlowControlPauseTime(handle_, &pause), HWA_SUCCESS);
        EXPECT_EQ(pause, 0x4000u);
    }
    // A capacity of 0 is refused, but the call still writes the needed size, 32, so a caller can
    // ask first and allocate afterwards.
    u32 size = 0;
    u8 buffer[32];
    EXPECT_EQ(HwaGetConfigurationByteMap(handle_, buffer, &size), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(size, 32u);
}

TEST_F(MirdoLinkTest, RequestedPauseTimeGoesOutWithTheNextConfigure) {
    Start();
    ASSERT_EQ(HwaSetFlowControlPauseTime(handle_, 0x1234), HWA_SUCCESS);
    u8 map[32];
    u32 size = 32;
    // The map is fetched after the pause time is set and sent back unedited, so the 0x1234 the
    // model ends with comes from the setter and not from a byte the test wrote.
    ASSERT_EQ(HwaGetConfigurationByteMap(handle_, map, &size), HWA_SUCCESS);
    ASSERT_EQ(_HwaMirdoSetConfigurationByteMap(handle_, map, &size), HWA_SUCCESS);
    EXPECT_EQ(Model().pauseTime(), 0x1234);
    u32 pause = 0;
    EXPECT_EQ(HwaGetFlowControlPauseTime(handle_, &pause), HWA_SUCCESS);
    EXPECT_EQ(pause, 0x1234u);
}

// A time set before the start is the one the start's configure command sends, and the one reported.
TEST_F(MirdoLinkTest, APauseTimeSetBeforeTheStartIsTheOneItRunsWith) {
    Boot();
    ASSERT_EQ(Open(kTxRxFlags), HWA_SUCCESS);
    ASSERT_EQ(HwaSetFlowControlPauseTime(handle_, 0x1234), HWA_SUCCESS);
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    EXPECT_EQ(Model().pauseTime(), 0x1234);
    // Low byte first: 0x1234 is 0x34 in byte 16 and 0x12 in byte 17.
    EXPECT_EQ(Map()[16], 0x34);
    EXPECT_EQ(Map()[17], 0x12);
    u32 pause = 0;
    EXPECT_EQ(HwaGetFlowControlPauseTime(handle_, &pause), HWA_SUCCESS);
    EXPECT_EQ(pause, 0x1234u);
}

TEST_F(MirdoLinkTest, ForcedOneHundredHalfOnCopper) {
    Start();
    HWA_LINK_SETTINGS s = Settings(0, 4, 0xFFFF);
    HWA_LINK_STATE state{};
    state.Size = sizeof(state);
    EXPECT_EQ(HwaResetLink(handle_, &s, &state), HWA_SUCCESS);
    // Register 0 is the MII control register: 0x2000 selects 100 Mbit/s, 0x0100 full duplex,
    // 0x1000 autonegotiation and 0x4000 loopback. Forced 100 half therefore needs the first set
    // and the other three clear.
    const u16 control = Model().phy().peek(0);
    EXPECT_EQ(control & 0x2000, 0x2000);
    EXPECT_EQ(control & (0x0100 | 0x1000 | 0x4000), 0);
    EXPECT_EQ(Model().configureBytes()[19] & 0x40, 0);
    EXPECT_FALSE(Model().fullDuplex());
    // Just the low byte is compared, so the upper bits of the field do not affect the result.
    EXPECT_EQ(state.LinkEstablished & 0xFF, 1u);
    EXPECT_EQ(state.LinkSpeedDuplex, 4u);
    // The forced value becomes the cached advertised one.
    HWA_LINK_SETTINGS cached{};
    EXPECT_EQ(HwaGetLinkSettings(handle_, &cached), HWA_SUCCESS);
    EXPECT_EQ(cached.AutoNegAdvertisedSpeedDuplex, 4u);
}

TEST_F(MirdoLinkTest, AutonegotiationResolvesWithThePartnerForEveryFlowSetting) {
    for (u32 flow : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(flow);
        // The partner offers bits 1 and 2, the request offers 15. The common set is 15 & 3 = 3,
        // whose best member is 2.
        Start({.keys = "link_partner = 0x03"});
        HWA_LINK_SETTINGS s = Settings(1, 0xFFFF, 0xFFFF, flow);
        s.Flag = 1; // wait for autonegotiation
        HWA_LINK_STATE state{};
        state.Size = sizeof(state);
        EXPECT_EQ(HwaResetLink(handle_, &s, &state), HWA_SUCCESS);
        EXPECT_EQ(state.LinkSpeedDuplex, 2u); // the partner's best: 10 full
        // Bit 0x0400 of the advertisement register is the MII pause bit. It is clear for flow
        // setting 0 and set alike for 1, 2 and 3.
        EXPECT_EQ(Model().phy().peek(4) & 0x0400, flow == 0 ? 0 : 0x0400);
        // Settings 1 to 3 go on to (re)start autonegotiation like setting 0.
        EXPECT_EQ(Model().phy().peek(0) & 0x1000, 0x1000);
    }
    // With a partner that offers nothing the reset ends without a link. The null state pointer
    // means the status alone carries the answer.
    Start({.keys = "link_partner = 0"});
    HWA_LINK_SETTINGS s = Settings(1, 0xFFFF, 0xFFFF);
    EXPECT_EQ(HwaResetLink(handle_, &s, nullptr), HWA_ADAPTER_NO_LINK);
}

TEST_F(MirdoLinkTest, FibreBoardForcesOneHundredFull) {
    Start({.subsystemVendor = 0x0E11, .subsystem = 0xB0E1, .keys = "phy = \"fiber\""});
    // The request asks for autonegotiation, which this board does not run: the reset rewrites the
    // caller's structure to forced 8, 100 full. A structure that has been through a reset may thus
    // differ from what was filled in.
    HWA_LINK_SETTINGS s = Settings(1, 0xFFFF, 0xFFFF);
    EXPECT_EQ(HwaResetLink(handle_, &s, nullptr), HWA_SUCCESS);
    EXPECT_EQ(s.AutoNegEnabled, 0u);
    EXPECT_EQ(s.ForcedSpeedDuplex, 8u);
    u32 caps = 0;
    EXPECT_EQ(HwaGetLinkCapabilities(handle_, &caps), HWA_SUCCESS);
    EXPECT_EQ(caps, 8u);
    EXPECT_EQ(HwaGetPhyAddress(handle_), 0u);
    EXPECT_EQ(HwaGetMediaType(handle_), 1u);
}

TEST_F(MirdoLinkTest, LoopbackModesSetTheMapAndThePhy) {
    struct Case {
        u32 mode;
        u8 byte10Field;
        bool phyLoopback;
        HWA_STATUS stateStatus;
    };
    // One started adapter runs all three rows, so their order matters: mode 0 comes last and must
    // clear the map bits and the PHY loopback that mode 2 left set.
    const Case cases[] = {
        {1, 0x40, false, HWA_ADAPTER_NO_LINK}, // MAC loopback in the map; the link state is unknown
        {2, 0xC0, true, HWA_ADAPTER_NO_LINK},
        {0, 0x00, false, HWA_SUCCESS},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        HWA_LINK_SETTINGS s = Settings(1, 0xFFFF, c.mode);
        (void)HwaResetLink(handle_, &s, nullptr);
        EXPECT_EQ(Model().configureBytes()[10] & 0xC0, c.byte10Field);
        EXPECT_EQ(Model().phy().loopback(), c.phyLoopback);
        HWA_LINK_STATE state{};
        state.Size = sizeof(state);
        EXPECT_EQ(HwaGetLinkState(handle_, &state), c.stateStatus);
        if (c.mode != 0) {
            // What goes out comes back.
            ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), HWA_SUCCESS);
            // The fill differs by mode, 0x71 for mode 1 and 0x72 for mode 2, so a frame left over
            // from the earlier pass would not match.
            const std::vector<u8> frame = Frame(60, u8(0x70 + c.mode));
            ASSERT_EQ(_HwaMirdoTransmitData(handle_, 0, (void*)frame.data(), 60, nullptr), HWA_SUCCESS);
            std::vector<u8> got(2048);
            u32 length = 2048;
            ASSERT_EQ(_HwaMirdoReceiveDataOnQueue(handle_, 0, got.data(), &length, nullptr), HWA_SUCCESS);
            // The length went in as the capacity, 2048, and comes back as the bytes received.
            // Cutting the buffer to it makes the comparison check length as well as content.
            got.resize(length);
            EXPECT_EQ(got, frame);
            ASSERT_EQ(HwaSetReceiveUnit(handle_, FALSE), HWA_SUCCESS);
        }
    }
    EXPECT_EQ(Model().configureBytes()[19] & 0x40, 0);
}

TEST_F(MirdoLinkTest, ExternalLoopbackWaitsForTheLinkThroughAPlug) {
    Start();
    Machine().wire().connect(kBdf, hwasim::WireMode::Loopback);
    HWA_LINK_SETTINGS s = Settings(1, 0xFFFF, 4);
    EXPECT_EQ(_HwaMirdoSetLoopbackMode(handle_, &s), HWA_SUCCESS);
    EXPECT_EQ(Record()->LoopbackMode, 4u);
    EXPECT_EQ(Model().phy().peek(0) & 0x5000, 0x1000); // autonegotiation on, PHY loopback off
    // The same request on an unplugged wire must fail, which shows that the success above depended
    // on the plug.
    Machine().wire().connect(kBdf, hwasim::WireMode::Unplugged);
    EXPECT_EQ(_HwaMirdoSetLoopbackMode(handle_, &s), HWA_ADAPTER_NO_LINK);
}

TEST_F(MirdoLinkTest, LedValuesByPhyGroupAndControllerAge) {
    struct Case {
        u16 device;
        u8 revision;
        const char* phy;
        BOOLEAN on;
        u32 reg;
        u16 value;
    };
    // PHY "b" takes its LED value in register 27, where off is 7 on the older controller and 5 on
    // the newer one. PHY "a" uses register 25, with 0x55 for on and 0 for off.
    const Case cases[] = {
        {0x7A00, 0x04, "b", FALSE, 27, 7}, {0x7A1C, 0x10, "b", FALSE, 27, 5},
        {0x7A1C, 0x10, "b", TRUE, 27, 4},  {0x7A1C, 0x10, "a", TRUE, 25, 0x55},
        {0x7A1C, 0x10, "a", FALSE, 25, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.phy) + " " + std::to_string(c.revision));
        Boot({.device = c.device, .revision = c.revision, .keys = std::string("phy = \"") + c.phy + "\""});
        ASSERT_EQ(Open(), HWA_SUCCESS);
        // A value no row expects is planted first, so a match proves that the LED call wrote the
        // register, including the row that expects 0.
        ASSERT_EQ(HwaWritePhyRegister16(handle_, c.reg, 0xBEEF), HWA_SUCCESS);
        EXPECT_EQ(HwaSetAdapterLed(handle_, c.on), HWA_SUCCESS);
        EXPECT_EQ(Model().phy().peek(c.reg), c.value);
    }
}

TEST_F(MirdoLinkTest, LinkChangeIsReportedOnceAndMdiTimeoutsAreErrors) {
    Start();
    EXPECT_FALSE(HwaHasLinkStatusChanged(handle_));
    // The partner goes away: the PHY loses its link and the controller notes the change.
    Model().phy().setPartner(0);
    u16 value = 0;
    ASSERT_EQ(HwaReadPhyRegister16(handle_, 1, &value), HWA_SUCCESS);
    HWA_LINK_SETTINGS s = Settings(1, 0xFFFF, 0xFFFF);
    EXPECT_EQ(HwaResetLink(handle_, &s, nullptr), HWA_ADAPTER_NO_LINK);
    // Asking consumes the noted change: the first call reports it and the second finds nothing
    // new.
    EXPECT_TRUE(HwaHasLinkStatusChanged(handle_));
    EXPECT_FALSE(HwaHasLinkStatusChanged(handle_));

    // From here no MDI transaction completes, so reads and writes must both give up with a timeout
    // instead of waiting forever. The knob stays set, so working PHY calls belong above this line.
    Model().knobs().mdiNeverReady = true;
    EXPECT_EQ(HwaReadPhyRegister16(handle_, 2, &value), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(HwaWritePhyRegister16(handle_, 4, 0x01E1), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(Contains(Messages(), "_HwaMirdoMdioCtrl: PHY operation timed out!!!"));
}

// An MII PHY has 32 registers; a larger number (what a paged request becomes) must not spill into the PHY
// address or opcode bits of the transaction and reach another register.
TEST_F(MirdoLinkTest, RegisterNumbersBeyondTheMiiFieldAreRefused) {
    Start();
    // Register 4 gets a known value because 36, 0x404 and 0x804 all have 4 in their low five bits.
    // A number merely masked to the field would let the writes of 0 below land here.
    ASSERT_EQ(HwaWritePhyRegister16(handle_, 4, 0x01E1), HWA_SUCCESS);
    for (u32 reg : {32u, 36u, 0x404u, 0x804u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(reg);
        // The marker shows that a refused read leaves the caller's variable untouched.
        u16 value = 0x5A5A;
        EXPECT_EQ(HwaReadPhyRegister16(handle_, reg, &value), HWA_PARAMETER_INVALID);
        EXPECT_EQ(value, 0x5A5A);
        EXPECT_EQ(HwaWritePhyRegister16(handle_, reg, 0x0000), HWA_PARAMETER_INVALID);
        EXPECT_EQ(Model().phy().peek(4), 0x01E1);
    }
    u16 value = 0;
    // The page comes before the register: page 1 is refused, while page 0 reads the same register
    // 4 as the plain call.
    EXPECT_EQ(HwaReadPhyRegister16Ex(handle_, 1, 4, &value), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaReadPhyRegister16Ex(handle_, 0, 4, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x01E1);
}

} // namespace
} // namespace mirdotest
