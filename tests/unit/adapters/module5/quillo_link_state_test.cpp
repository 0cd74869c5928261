// The 40-gigabit link state, media type and physical layer, against the simulated controller: the
// register-only state of an adapter not opened for exclusive use, the firmware's full state, the media type
// with its waits, the Yonn PHY's autonegotiation mode and the physical layers of the PHY types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "module5/quillo_link_state.h"
#include "module5/shared/quillo_devids.h"
#include "quillo/quillo.h"
#include "quillo_open_fixture.h"

// Named, so that its constants do not meet those of the other sources of a unity batch.
namespace quillo_link_state_test {
namespace {

using hwasim::quillo::CommandRecord;

constexpr u16 kLinkInfo = 0x0607;
constexpr u32 kExclusive = HWA_INIT_FLAG_EXCLUSIVE;
// The Yonn PHY's autonegotiation registers (MMD 7).
constexpr u32 kAnDevice = 7;

class QuilloLinkState : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloLinkState() : QuilloOpenAdapterTest(HWA_DEBUG_LINK | HWA_DEBUG_MEDIA) {}
};

// Opened as the update tool opens it, the adapter reads link, media presence and speed from the MAC's link
// register, by generation, and leaves the size 0.
TEST_F(QuilloLinkState, NotExclusiveReadsTheMacRegister) {
    struct Case {
        u16 device;
        const char* speeds; // the PHY's speeds: the link runs at the fastest
        u32 speed;
    };
    const Case cases[] = {
        {QUILLO_DEV_ID_NVM_CONFIG_A, "0x02", 0x8},   {QUILLO_DEV_ID_NVM_CONFIG_A, "0x04", 0x20},
        {QUILLO_DEV_ID_NVM_CONFIG_A, "0x08", 0x80},  {QUILLO_DEV_ID_NVM_CONFIG_A, "0x18", 0x200},
        {QUILLO_DEV_ID_NVM_CONFIG_A, "0x20", 0x100}, {QUILLO_DEV_ID_G2_QSFP, "0x08", 0x400},
        {QUILLO_DEV_ID_G2_QSFP, "0x18", 0x800},      {QUILLO_DEV_ID_G2_QSFP, "0x20", 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.speeds) + " on " + std::to_string(c.device));
        ASSERT_NO_FATAL_FAILURE(Open(std::string("link_speeds = ") + c.speeds, {}, c.device));
        HWA_LINK_STATE state;
        std::memset(&state, 0xA5, sizeof(state));
        ASSERT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
        EXPECT_EQ(state.Size, 0u);
        EXPECT_EQ(state.LinkEstablished, 1u);
        EXPECT_EQ(state.MediaPresent, 1u);
        EXPECT_EQ(state.LinkSpeedDuplex, c.speed);
        EXPECT_EQ(state.LoopbackMode, HWA_LOOPBACK_NONE);
        EXPECT_EQ(state.MediaType, 0u) << "the rest of the record is cleared";
    }
    // The MAC loopback bit shows as the loopback mode.
    ASSERT_NO_FATAL_FAILURE(Open());
    Model().registers().poke(0x1E2000 + 4 * Interface()->head.hw.port, 0x8000);
    HWA_LINK_STATE state{};
    ASSERT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
    EXPECT_EQ(state.LoopbackMode, HWA_LOOPBACK_MAC);
}

// Exclusive use: the firmware's link state, with the media type, flow control and size.
TEST_F(QuilloLinkState, ExclusiveReadsTheFirmwaresState) {
    ASSERT_NO_FATAL_FAILURE(Open("pause = 2\npartner_pause = 3", {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
    HWA_LINK_STATE state{};
    ASSERT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
    EXPECT_EQ(state.Size, sizeof(HWA_LINK_STATE));
    EXPECT_EQ(state.LinkEstablished, 1u);
    EXPECT_EQ(state.MediaPresent, 1u);
    EXPECT_EQ(state.LinkSpeedDuplex, 0x200u);
    EXPECT_EQ(state.MediaType, HWA_MEDIA_DIRECT_ATTACH);
    EXPECT_EQ(state.LinkFlowControl, 1u) << "receive pause only";
    EXPECT_EQ(state.LoopbackMode, HWA_LOOPBACK_NONE);
    EXPECT_EQ(state.AutoNegotiationMode, 0u);
    EXPECT_TRUE(Said("Link status: UP, speed: 0x200, loopback: 0x0"));

    // A partner gone: the link is down, the media still there.
    Model().setPartner(false);
    ASSERT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
    EXPECT_EQ(state.LinkEstablished, 0u);
    EXPECT_EQ(state.MediaPresent, 1u);
    EXPECT_EQ(state.LinkSpeedDuplex, 0u);
    EXPECT_TRUE(Said("Link status: DOWN, speed: 0x0, loopback: 0x0"));
}

// A function whose BARs were cleared reads all ones: neither the MAC's link register nor the firmware's
// link information it held from before is a link. Both ways the query fails and reports the link down.
TEST_F(QuilloLinkState, ADeadFunctionHasNoLink) {
    for (const u32 flags : {kToolFlags, kToolFlags | kExclusive}) {
        SCOPED_TRACE(flags);
        ASSERT_NO_FATAL_FAILURE(Open("", {}, QUILLO_DEV_ID_NVM_CONFIG_A, flags));
        HWA_LINK_STATE state{};
        ASSERT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
        ASSERT_EQ(state.LinkEstablished, 1u);
        kestrup_test::ClearBars(Port().bus, Port().device, Port().function);
        const u64 before = kestrup_test::VirtualNowUs();
        EXPECT_NE(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
        EXPECT_EQ(state.LinkEstablished, 0u);
        EXPECT_EQ(state.MediaPresent, 0u);
        EXPECT_LT(kestrup_test::VirtualNowUs() - before, 5'000'000u);
    }
}

// The firmware's link-speed code is one speed bit; anything else is no speed.
TEST_F(QuilloLinkState, LinkSpeedCodes) {
    const std::pair<u32, u32> codes[] = {{1, 0x400},  {2, 0x8},    {4, 0x20},    {8, 0x80},
                                         {16, 0x200}, {32, 0x100}, {64, 0x1000}, {128, 0x800},
                                         {3, 0},      {0, 0},      {256, 0}};
    for (const auto& [code, speed] : codes) {
        EXPECT_EQ(_HwaQuilloLinkSpeedOfCode(code), speed) << code;
    }
}

// The firmware's media types; the ports with an external copper PHY are copper without waiting, a port
// with media but no type yet is asked ten times, 100 ms apart.
TEST_F(QuilloLinkState, MediaType) {
    constexpr const char* kNoType = "phy_type = 0\nphy_types = 0x100001";
    struct Case {
        const char* name;
        std::string keys;
        u16 device;
        u32 media;
        size_t asks;
        const char* said;
    };
    const Case cases[] = {
        {"direct attach", "", QUILLO_DEV_ID_NVM_CONFIG_A, HWA_MEDIA_DIRECT_ATTACH, 1,
         "Media type is Direct Attach."},
        {"fiber", "phy_type = 0x19", QUILLO_DEV_ID_NVM_CONFIG_A, HWA_MEDIA_FIBER, 1, "Media type is fiber."},
        {"copper", "phy_type = 0x11", QUILLO_DEV_ID_NVM_CONFIG_A, HWA_MEDIA_COPPER, 1,
         "Media type is copper."},
        {"backplane", "phy_type = 0x03", QUILLO_DEV_ID_NVM_CONFIG_A, HWA_MEDIA_BACKPLANE, 1,
         "Media type is backplane."},
        {"Birrel copper", kNoType, QUILLO_DEV_ID_BIRREL_PHY_B, HWA_MEDIA_COPPER, 1, "Media type is copper."},
        {"no type yet", kNoType, QUILLO_DEV_ID_NVM_CONFIG_A, HWA_MEDIA_UNKNOWN, 10, "Media type unknown."},
        {"no media", std::string(kNoType) + "\nmedia_present = false", QUILLO_DEV_ID_NVM_CONFIG_A,
         HWA_MEDIA_UNKNOWN, 1, "Media type unknown."},
        {"refused", "aq_fault = \"retval\"\naq_fault_opcode = 0x0607", QUILLO_DEV_ID_NVM_CONFIG_A,
         HWA_MEDIA_UNKNOWN, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys, {}, c.device, kExclusive));
        EXPECT_EQ(HwaGetMediaType(handle_), c.media);
        const std::vector<CommandRecord> asks = CommandsOf(kLinkInfo);
        ASSERT_EQ(asks.size(), c.asks);
        EXPECT_GE(asks.back().atNs - asks.front().atNs, (c.asks - 1) * 100000000ull);
        if (c.said != nullptr) {
            EXPECT_TRUE(Said(c.said));
        } else {
            EXPECT_FALSE(Said("Media type")) << "nothing is said without an answer";
        }
    }
}

// The Yonn PHY's autonegotiation registers give the mode; other boards report 0 without reading.
TEST_F(QuilloLinkState, YonnAutonegotiationMode) {
    struct Case {
        u16 advertisement; // MMD 7 register 0x11
        u16 control;       // MMD 7 register 0x8014
        u32 mode;
    };
    const Case cases[] = {
        {0xFFE5, 0x0337, 5}, {0x00A0, 0x0000, 0}, {0x001F, 0x0000, 4}, {0x0000, 0x0010, 2},
        {0x0020, 0x0000, 1}, {0x0040, 0x0100, 3}, {0x00A0, 0x0020, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.advertisement);
        ASSERT_NO_FATAL_FAILURE(Open("", {}, QUILLO_DEV_ID_YONN_PHY_A, kExclusive));
        Model().phyRegister45(0, kAnDevice, 0x11) = c.advertisement;
        Model().phyRegister45(0, kAnDevice, 0x8014) = c.control;
        u32 mode = 99;
        EXPECT_EQ(_HwaQuilloGetAutonegMode(handle_, &mode), HWA_SUCCESS);
        EXPECT_EQ(mode, c.mode);
        HWA_LINK_STATE state{};
        ASSERT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
        EXPECT_EQ(state.AutoNegotiationMode, c.mode);
    }
    // A PHY the firmware cannot read: the state is still given, without the mode.
    ASSERT_NO_FATAL_FAILURE(
        Open("aq_fault = \"retval\"\naq_fault_opcode = 0x0629", {}, QUILLO_DEV_ID_YONN_PHY_A, kExclusive));
    HWA_LINK_STATE state{};
    EXPECT_EQ(HwaGetLinkState(handle_, &state), HWA_SUCCESS);
    EXPECT_EQ(state.Size, sizeof(HWA_LINK_STATE));
    EXPECT_TRUE(Said("Can't read AutoNegotiation mode."));

    ASSERT_NO_FATAL_FAILURE(Open("", {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
    Model().phyRegister45(0, kAnDevice, 0x11) = 0xFFE5;
    Model().phyRegister45(0, kAnDevice, 0x8014) = 0x0337;
    u32 mode = 99;
    EXPECT_EQ(_HwaQuilloGetAutonegMode(handle_, &mode), HWA_SUCCESS);
    EXPECT_EQ(mode, 0u);
    EXPECT_TRUE(CommandsOf(0x0629).empty());
}

// The physical layers of the PHY's types; two types of one layer give it once.
TEST_F(QuilloLinkState, PhysicalLayer) {
    struct Case {
        const char* name;
        std::string keys;
        u16 device;
        HWA_STATUS status;
        u64 layers;
    };
    const Case cases[] = {
        {"CR4 twice", "phy_types = 0x1000400", QUILLO_DEV_ID_NVM_CONFIG_A, HWA_SUCCESS, 0x8000},
        {"SGMII, KR4, SR4, LR4", "phy_types = 0x6000011", QUILLO_DEV_ID_NVM_CONFIG_A, HWA_SUCCESS, 0x164000},
        {"copper and 25G", "phy_types = 0xCF000E0000", QUILLO_DEV_ID_NVM_CONFIG_A, HWA_SUCCESS, 0x31E000007},
        {"bits without a layer", "phy_types = 0x30B801F000", QUILLO_DEV_ID_NVM_CONFIG_A, HWA_SUCCESS, 0},
        {"refused", "phy_caps_refused = true", QUILLO_DEV_ID_NVM_CONFIG_A, HWA_ADMIN_QUEUE_COMMAND_FAILED, 0},
        {"first-generation emulation", "", QUILLO_DEV_ID_G1_EMU_PF, HWA_NOT_IMPLEMENTED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys, {}, c.device, kExclusive));
        u64 layers = 0xFFFF;
        EXPECT_EQ(HwaGetPhysicalLayer(handle_, &layers), c.status);
        EXPECT_EQ(layers, c.layers);
    }
}

} // namespace
} // namespace quillo_link_state_test
