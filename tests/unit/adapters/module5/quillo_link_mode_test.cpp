// The 40-gigabit link modes and FEC, against the simulated controller's link firmware: the mode of the
// current PHY type, the PHY types a mode asks for, the modes the PHY offers, and the FEC read from and
// requested in the PHY configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/quillo_i.h"
#include "module5/quillo_link_mode.h"
#include "module5/shared/quillo_devids.h"
#include "quillo/quillo.h"
#include "quillo_open_fixture.h"

// Named, so that its constants do not meet those of the other sources of a unity batch.
namespace quillo_link_mode_test {
namespace {

using hwasim::quillo::CommandRecord;

constexpr u16 kSetPhyConfig = 0x0601;
constexpr u32 kExclusive = HWA_INIT_FLAG_EXCLUSIVE;

class QuilloLinkMode : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloLinkMode() : QuilloOpenAdapterTest(HWA_DEBUG_LINK | HWA_DEBUG_FUNCTION_ENTRY) {}

    static CommandRecord SentConfig() {
        const std::vector<CommandRecord> sent = CommandsOf(kSetPhyConfig);
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? CommandRecord{} : sent.back();
    }
    // Every text among the messages said since the last look.
    static bool SaidAll(std::initializer_list<const char*> texts) {
        const std::vector<std::string> lines = Messages();
        return std::all_of(texts.begin(), texts.end(), [&](const char* text) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        });
    }
    static std::string NameOf(u32 code) {
        const char* name = HwaGetLinkModeName(code);
        return name != nullptr ? name : "(none)";
    }
};

// The current PHY type names the mode; an unreadable one is "Unknown".
TEST_F(QuilloLinkMode, LinkModeOfTheCurrentPhyType) {
    struct Case {
        std::string keys;
        u32 flags;
        u32 code;
        const char* name;
    };
    const Case cases[] = {
        {"phy_type = 0x16", kExclusive, 31, "CR1 10gb"},
        {"phy_type = 0x18", kExclusive, 32, "CR4 40gb"},
        {"phy_type = 0x30", kExclusive, 2, "Copper"},
        {"phy_type = 0x1F", kExclusive, 37, "KR 25gb"},
        {"phy_type = 0x23", kExclusive, 41, "AOC 25gb"},
        {"phy_type = 0x1B", kExclusive, 0, "Unknown"},
        {"aq_fault = \"retval\"\naq_fault_opcode = 0x0607", kExclusive, 0, "Unknown"},
        // The Tools queue another agent holds.
        {"tools_owner = \"other\"", HWA_INIT_FLAGS_UPDATE_TOOL, 0, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys, {}, QUILLO_DEV_ID_NVM_CONFIG_A, c.flags));
        const u32 code = _HwaQuilloGetLinkMode(handle_);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(NameOf(code), c.name);
    }
}

// The PHY types a mode asks for; the cables and unknown codes ask for none (the family's operation: the
// device layer passes on only the modes the PHY lists).
TEST_F(QuilloLinkMode, SetLinkModeAsksForTheModesPhyTypes) {
    struct Case {
        u32 code;
        u32 types;
        u8 typesExt;
    };
    const Case cases[] = {
        {3, 0x00000001, 0},  {32, 0x01000400, 0}, {31, 0x00C00800, 0}, {2, 0x000E0000, 0xC0},
        {27, 0x40000000, 0}, {37, 0, 0x01},       {38, 0, 0x02},       {40, 0, 0x08},
        {41, 0, 0},          {42, 0, 0},          {1000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_NO_FATAL_FAILURE(Open("phy_type = 0x19\nlink_speeds = 0x1C\nfec_abilities = 0x17", {},
                                     QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
        ASSERT_EQ(_HwaQuilloSetLinkMode(handle_, c.code), HWA_SUCCESS);
        const CommandRecord sent = SentConfig();
        EXPECT_EQ(Get32(sent, 16), c.types);
        EXPECT_EQ(sent.descriptor[29], c.typesExt);
        EXPECT_EQ(sent.descriptor[20], 0x1C) << "a fiber port keeps 1000 Mb/s";
        EXPECT_EQ(sent.descriptor[21], 0x23) << "restarted, without autonegotiation on firmware 6.1";
        EXPECT_EQ(sent.descriptor[30], 0) << "no FEC";
    }
    EXPECT_EQ(NameOf(40), "LR 25gb") << "the compared modes are registered";
}

// Direct attach drops 1000 Mb/s; Flex10 mode and a refusing firmware are errors.
TEST_F(QuilloLinkMode, SetLinkModeByPortAndMode) {
    ASSERT_NO_FATAL_FAILURE(Open("link_speeds = 0x1C", {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
    ASSERT_EQ(_HwaQuilloSetLinkMode(handle_, 32), HWA_SUCCESS);
    EXPECT_EQ(SentConfig().descriptor[20], 0x18);

    struct Case {
        const char* name;
        const char* keys;
        HWA_STATUS status;
        const char* said;
    };
    const Case cases[] = {
        {"Flex10", "device_caps = [[241, 1, 0, 0]]", HWA_NOT_SUPPORTED_IN_CURRENT_MODE,
         "Speed & duplex settings are not available in current mode"},
        {"capabilities refused", "phy_caps_refused = true", HWA_ADMIN_QUEUE_COMMAND_FAILED,
         "ERROR: Failed to get PHY capabilities"},
        {"configuration refused", "aq_fault = \"retval\"\naq_fault_opcode = 0x0601",
         HWA_ADMIN_QUEUE_COMMAND_FAILED, "ERROR: AQ set link settings failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys, {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
        EXPECT_EQ(_HwaQuilloSetLinkMode(handle_, 32), c.status);
        EXPECT_TRUE(Said(c.said));
    }
}

// The modes the PHY offers, each once, in the table's order (the family's operation: the device layer
// asks it with room for the whole registry).
TEST_F(QuilloLinkMode, SupportedLinkModes) {
    struct Case {
        const char* types;
        std::vector<u32> modes;
    };
    const Case cases[] = {
        {"0x1000400", {32}},
        {"0x8000020000", {2}},
        {"0x3C0E0003", {3, 13, 2, 34}},
        {"0xFFFFFFFFFF",
         {3, 13, 12, 17, 28, 6, 18, 16, 29, 30, 32, 31, 2, 35, 33, 36, 34, 27, 37, 38, 39, 40}},
        {"0x0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.types);
        ASSERT_NO_FATAL_FAILURE(
            Open(std::string("phy_types = ") + c.types, {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
        std::vector<u32> modes(HWA_QUILLO_SUPPORTED_LINK_MODES, 0xDEAD);
        u32 count = 99;
        ASSERT_EQ(_HwaQuilloGetSupportedLinkMode(handle_, modes.data(), &count), HWA_SUCCESS);
        ASSERT_EQ(count, c.modes.size());
        modes.resize(count);
        EXPECT_EQ(modes, c.modes);
    }
    ASSERT_NO_FATAL_FAILURE(Open("phy_caps_refused = true", {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
    u32 modes[HWA_QUILLO_SUPPORTED_LINK_MODES] = {};
    u32 count = 99;
    EXPECT_EQ(_HwaQuilloGetSupportedLinkMode(handle_, modes, &count), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(count, 99u);
}

// FEC is read from the configuration in effect; the FEC operations are the Yonn boards'.
TEST_F(QuilloLinkMode, FecCapabilitiesAndMode) {
    struct Case {
        u32 fecByte; // the PHY's abilities and its configuration's requests at power-on
        u32 capabilities;
        u32 mode;
    };
    const Case cases[] = {
        {0x14, 0x1, 0x2}, {0x1C, 0x1, 0x2}, {0x0D, 0x5, 0x4},
        {0x0A, 0x9, 0x8}, {0x03, 0xD, 0x1}, {0x00, 0x1, 0x1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fecByte);
        ASSERT_NO_FATAL_FAILURE(
            Open("fec_abilities = " + std::to_string(c.fecByte), {}, QUILLO_DEV_ID_YONN_PHY_A, kExclusive));
        u32 capabilities = 0;
        u32 mode = 0;
        EXPECT_EQ(HwaGetFecCapabilities(handle_, &capabilities), HWA_SUCCESS);
        EXPECT_EQ(HwaGetFecMode(handle_, &mode), HWA_SUCCESS);
        EXPECT_EQ(capabilities, c.capabilities);
        EXPECT_EQ(mode, c.mode);
    }
    EXPECT_TRUE(SaidAll({"Entering _HwaQuilloGetFecMode.", "Leaving _HwaQuilloGetFecMode with status 0x0."}));

    ASSERT_NO_FATAL_FAILURE(Open("phy_caps_refused = true", {}, QUILLO_DEV_ID_YONN_PHY_A, kExclusive));
    u32 mode = 77;
    EXPECT_EQ(HwaGetFecMode(handle_, &mode), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(mode, 77u);
    EXPECT_TRUE(Said("_HwaQuilloGetFecMode: ERROR: Failed to get PHY capabilities"));

    ASSERT_NO_FATAL_FAILURE(Open("", {}, QUILLO_DEV_ID_NVM_CONFIG_A, kExclusive));
    EXPECT_EQ(HwaGetFecMode(handle_, &mode), HWA_NOT_IMPLEMENTED) << "other boards have no FEC operations";
}

// SetFecMode asks for the FEC of a set and keeps the rest of the configuration; the cached settings take
// the set only once the firmware took it.
TEST_F(QuilloLinkMode, SetFecMode) {
    struct Case {
        u32 modes;
        u8 fecByte;
    };
    // The PHY can do both kinds and its configuration asks for KR at power-on (0x07).
    const Case cases[] = {{0xC, 0x13}, {0x2, 0x13}, {0x4, 0x07}, {0x8, 0x0B}, {0x1, 0x03}, {0xE, 0x13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modes);
        ASSERT_NO_FATAL_FAILURE(Open("fec_abilities = 0x07", {}, QUILLO_DEV_ID_YONN_PHY_A, kExclusive));
        EXPECT_EQ(HwaSetFecMode(handle_, c.modes), HWA_SUCCESS);
        const CommandRecord sent = SentConfig();
        EXPECT_EQ(sent.descriptor[30], c.fecByte);
        EXPECT_EQ(sent.descriptor[21], 0x03)
            << "the pause bits kept, autonegotiation cleared on firmware 6.1";
        HWA_LINK_SETTINGS cached{};
        ASSERT_EQ(HwaGetLinkSettings(handle_, &cached), HWA_SUCCESS);
        EXPECT_EQ(cached.FecMode, c.modes);
        u32 mode = 0;
        ASSERT_EQ(HwaGetFecMode(handle_, &mode), HWA_SUCCESS);
        EXPECT_EQ(mode, c.modes == 0x1 ? 0x1u : c.modes == 0x4 ? 0x4u : c.modes == 0x8 ? 0x8u : 0x2u);
    }
}

// A refused request leaves the cached FEC mode the port still runs.
TEST_F(QuilloLinkMode, RefusedFecRequestKeepsTheCachedMode) {
    ASSERT_NO_FATAL_FAILURE(
        Open("aq_fault = \"retval\"\naq_fault_opcode = 0x0601", {}, QUILLO_DEV_ID_YONN_PHY_A, kExclusive));
    HWA_LINK_SETTINGS before{};
    ASSERT_EQ(HwaGetLinkSettings(handle_, &before), HWA_SUCCESS);
    EXPECT_EQ(HwaSetFecMode(handle_, 0x8), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(SaidAll({"_HwaQuilloSetFecMode: AQ ERROR: Can't set FEC setiings.",
                         "Leaving _HwaQuilloSetFecMode with status 0xC86A0A02."}));
    HWA_LINK_SETTINGS after{};
    ASSERT_EQ(HwaGetLinkSettings(handle_, &after), HWA_SUCCESS);
    EXPECT_EQ(after.FecMode, before.FecMode);
}

} // namespace
} // namespace quillo_link_mode_test
