// The 40-gigabit IEEE test modes on the family's test board: the SerDes window and its retries, the
// link-mode programs, the serial pattern programs per mode, the copper PHY modes under the firmware's
// link management, and a firmware that refuses to hand the PHY over.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../../adapters/module5/diag/quillo_d_fixture.h"
#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "device_i.h"
#include "hwastatus.h"
#include "ieee.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "tevoapi.h"
#include "tevodiag.h"

namespace {

using quillodiagtest::QuilloDiagTest;

// The Aquantia-type copper board: its PHY (high word 0x03A1) is under the firmware's link management.
const kestrup_test::QuilloBoardRow& kAqBoard = kestrup_test::kQuilloPhyBoards[1];
const std::string kAqPhy = kAqBoard.keys;
// The firmware refuses every PHY debug command.
const std::string kDebugRefused = "\naq_fault = \"retval\"\naq_fault_opcode = 0x0622";

class IeeeQuilloTest : public QuilloDiagTest {
  protected:
    // A fresh board of the fixture's own device, or of `device`.
    TEVO_ADAPTER_NODE* Open(const std::string& keys = "", u16 device = 0) {
        node_ = device != 0 ? Node(keys, device) : Node(keys);
        return node_;
    }
    u32 Serdes(u32 address) { return Model().serdes(address); }
    void SetSerdes(u32 address, u32 value) { Model().setSerdes(address, value); }
    void Poke(u32 offset, u32 value) { Model().registers().poke(offset, value); }
    u16 Phy(u32 device, u32 reg) {
        u16 value = 0;
        EXPECT_EQ(HwaReadPhyRegister16Ex(handle_, device, reg, &value), HWA_SUCCESS);
        return value;
    }
    void SetPhy(u32 device, u32 reg, u16 value) {
        EXPECT_EQ(HwaWritePhyRegister16Ex(handle_, device, reg, value), HWA_SUCCESS);
    }

    TEVO_ADAPTER_NODE* node_ = nullptr;
};

TEST_F(IeeeQuilloTest, SerdesFieldsRetryUntilTheWindowReadsItsAddressBack) {
    struct Case {
        u32 misses; // reads of the address register that miss
        HWA_STATUS read;
    } const cases[] = {{0, HWA_SUCCESS}, {9, HWA_SUCCESS}, {10, HWA_IO_FAILURE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.misses);
        ASSERT_NE(Open("serdes_address_misses = " + std::to_string(c.misses)), nullptr);
        SetSerdes(0x9838, 0xA5A5F0F0);
        SetSerdes(0x9840, 0x12345678);
        u32 value = 0;
        EXPECT_EQ(_IeeeReadSerdesRegisterField(handle_, 0x9838, 7, 4, &value), c.read);
        if (c.read == HWA_SUCCESS) {
            EXPECT_EQ(value, 0xFu);
        }
        // A field write reads the register first: a window that never settles writes nothing.
        EXPECT_EQ(_IeeeWriteSerdesRegisterField(handle_, 0x9840, 15, 8, 0x1AB), HWA_SUCCESS)
            << "the misses are used up by now";
        EXPECT_EQ(Serdes(0x9840), 0x1234AB78u) << "the value is cut to its field";
    }

    ASSERT_NE(Open("serdes_address_misses = 20"), nullptr);
    SetSerdes(0x9840, 0x12345678);
    EXPECT_EQ(_IeeeWriteSerdesRegisterField(handle_, 0x9840, 15, 8, 0xAB), HWA_IO_FAILURE);
    EXPECT_EQ(Serdes(0x9840), 0x12345678u) << "nothing written after a failed read";
    EXPECT_EQ(_IeeeWriteSerdesRegisterField(handle_, 0x9840, 31, 0, 0xCAFEF00D), HWA_SUCCESS)
        << "a whole register is written without reading it";
    EXPECT_EQ(Serdes(0x9840), 0xCAFEF00Du);
    u32 value = 0;
    EXPECT_EQ(_IeeeReadSerdesRegisterField(handle_, 0x9840, 8, 9, &value), HWA_PARAMETER_INVALID);

    // The firmware refuses the address write: the word must not go to the register named before.
    ASSERT_NE(Open("aq_fault = \"retval\"\naq_fault_opcode = 0xFF04\naq_fault_count = 1"), nullptr);
    EXPECT_NE(_IeeeWriteSerdesRegisterField(handle_, 0x9840, 31, 0, 0xCAFEF00D), HWA_SUCCESS);
    EXPECT_TRUE(Model().serdesWrites().empty());
}

TEST_F(IeeeQuilloTest, LinkModeTableWritesTheLinkRegisterAndEveryLane) {
    struct Case {
        u32 code;
        const char* name;
        u32 link;     // the link register from all ones
        u32 laneWord; // every lane's link-mode word
        bool reset;   // the lane reset bits cleared
    } const cases[] = {
        {17, "KR 10gb Serial No Backplane AN", ~0x23BB230Cu | 0xC4040400u, 0x00000484, true},
        {18, "XFI 10gb Serial No Backplane AN", ~0x27BF2308u | 0xC0000404u, 0x00001484, false},
        {6, "XAUI 10gb No AN", ~0x27BF2430u | 0xC0000300u, 0x00000248, false},
        {14, "SFI 1gb", ~0x27BF2540u | 0xC0001200u, 0x00000020, false},
        {29, "XLAUI", ~0x27BF2203u | 0xC0000500u, 0x00000D90, true},
        {28, "KR4 40gb Serial No Backplane AN", ~0x27B72201u | 0xC0080502u, 0x00020910, false},
        {32, "CR4 40gb", ~0x27AF2200u | 0xC0100503u, 0x00020B50, false},
    };
    ASSERT_NE(Open(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Poke(IEEE_QUILLO_LINK_REGISTER, 0xFFFFFFFF);
        SetSerdes(IEEE_QUILLO_LANE_RESET_LOW, 0xFF);
        SetSerdes(IEEE_QUILLO_LANE_RESET_HIGH, 0xFF);
        EXPECT_EQ(_IeeeSetLinkMode(handle_, c.code, 0), HWA_SUCCESS);
        EXPECT_EQ(Reg(IEEE_QUILLO_LINK_REGISTER), c.link);
        for (u32 lane = 0; lane < IEEE_QUILLO_LANES; lane++) {
            EXPECT_EQ(Serdes(IEEE_QUILLO_LANE_ENABLE + IEEE_QUILLO_LANE_STEP * lane) & 1u, 1u) << lane;
            EXPECT_EQ(Serdes(IEEE_QUILLO_LANE_MODE + IEEE_QUILLO_LANE_STEP * lane), c.laneWord) << lane;
        }
        EXPECT_EQ(Serdes(IEEE_QUILLO_LANE_RESET_LOW), c.reset ? 0xF0u : 0xFFu);
        EXPECT_EQ(Serdes(IEEE_QUILLO_LANE_RESET_HIGH), c.reset ? 0xF0u : 0xFFu);
        EXPECT_STREQ(HwaGetLinkModeName(c.code), c.name);
    }

    // BX has a name but no program; an unknown code neither: the port stays as it was.
    const size_t written = Model().serdesWrites().size();
    for (u32 code : {10u, 99u, 0u}) {
        SCOPED_TRACE(code);
        Poke(IEEE_QUILLO_LINK_REGISTER, 0x12345678);
        EXPECT_EQ(_IeeeSetLinkMode(handle_, code, 0), code == 0 ? HWA_SUCCESS : HWA_NOT_IMPLEMENTED);
        EXPECT_EQ(Reg(IEEE_QUILLO_LINK_REGISTER), 0x12345678u);
        EXPECT_EQ(Model().serdesWrites().size(), written) << "no lane touched";
    }
    EXPECT_STREQ(HwaGetLinkModeName(10), "BX 1gb");

    // A port beyond the PCI functions names no link register of a port.
    Poke(IEEE_QUILLO_LINK_REGISTER + 4 * IEEE_QUILLO_PORTS, 0x12345678);
    EXPECT_EQ(_IeeeSetLinkMode(handle_, 17, IEEE_QUILLO_PORTS), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Reg(IEEE_QUILLO_LINK_REGISTER + 4 * IEEE_QUILLO_PORTS), 0x12345678u);
    EXPECT_EQ(Model().serdesWrites().size(), written) << "no lane touched";
}

TEST_F(IeeeQuilloTest, SerialModesProgramThePatternGenerator) {
    constexpr u32 kOnes = 0xFFFFFFFF;
    struct Case {
        u32 mode;
        u8 customCount;
        u32 count;              // 0x989C bits 15-12
        std::vector<u32> words; // 0x980C onwards (six)
        u32 control;            // 0x9838
        u32 update;             // 0x98A0
        u32 lanes;              // 0x9808
    } const cases[] = {
        {55, 0, 5, {0x07C1F07C, 0x1F07C1F0, 0x7C1F07C1, 0xF07C1F07, 0xC1F07C1F, 0}, 0x40, 0x1, 0xFF},
        {57, 0, 2, {0xFF00FF00, 0xFF00FF00, 0, 0, 0, 0}, 0x40, 0x1, 0xFF},
        {73, 0, 8, {kOnes, kOnes, kOnes, kOnes, 0, 0}, 0x40, 0x1, 0xFF},
        {72, 0, 4, {kOnes, kOnes, 0, 0, 0, 0}, 0x40, 0x1, 0xFF},
        // A PRBS keeps bits 2-1 of the update register.
        {58, 0, 0, {0, 0, 0, 0, 0, 0}, 0x40 | 7 << 2 | 1, 0x7, 0xFF},
        {62, 0, 0, {0, 0, 0, 0, 0, 0}, 0x40 | 3 << 2 | 1, 0x7, 0xFF},
        // The custom words: none with a count of 0, six at most.
        {68, 0, 0, {0, 0, 0, 0, 0, 0}, 0, 0x6, 0},
        {68, 9, 6, {1, 2, 3, 4, 5, 6}, 0x40, 0x1, 0xFF},
        {70, 0, 0, {0, 0, 0, 0, 0, 0}, 0, 0x6, 0},
    };
    ASSERT_NE(Open(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetSerdes(IEEE_QUILLO_GEN_UPDATE, 0x6);
        SetSerdes(IEEE_QUILLO_GEN_CONTROL, 0);          // the stop leaves a former PRBS selector
        SetSerdes(IEEE_QUILLO_GEN_WORDS + 4 * 9, 0x55); // the tenth word is cleared too
        IEEE_TEST_RECORD record{};
        record.TrafficKind = IEEE_TRAFFIC_FRAMES;
        record.CustomWordCount = c.customCount;
        for (u32 i = 0; i < IEEE_CUSTOM_WORDS; i++) {
            record.CustomWords[i] = i + 1;
        }
        EXPECT_EQ(_IeeeQuilloSetupTest(node_, c.mode, &record), HWA_SUCCESS);
        EXPECT_EQ(record.TrafficKind, 0u);
        EXPECT_EQ(record.TestMode, c.mode);
        EXPECT_EQ(Serdes(IEEE_QUILLO_GEN_LENGTH) >> 12 & 0xF, c.count);
        for (u32 i = 0; i < 6; i++) {
            EXPECT_EQ(Serdes(IEEE_QUILLO_GEN_WORDS + 4 * i), c.words[i]) << i;
        }
        EXPECT_EQ(Serdes(IEEE_QUILLO_GEN_WORDS + 4 * 9), 0u);
        // 58 and 62 run a PRBS: kind 2 in bits 7-5 (bit 6), which a fixed pattern sets alone.
        EXPECT_EQ(Serdes(IEEE_QUILLO_GEN_CONTROL), c.control);
        EXPECT_EQ(Serdes(IEEE_QUILLO_GEN_UPDATE), c.update);
        EXPECT_EQ(Serdes(IEEE_QUILLO_GEN_LANES), c.lanes);
    }
}

TEST_F(IeeeQuilloTest, PortTestModesAndTheXauiLanes) {
    struct Case {
        u32 mode;
        u32 portTest;
    } const cases[] = {{53, 0xE0000000u}, {54, 0xC0000000u}};
    ASSERT_NE(Open(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetSerdes(IEEE_QUILLO_PORT_TEST, 0x1100001F); // bit 24 clears, bits 28-0 otherwise stay
        IEEE_TEST_RECORD record{};
        EXPECT_EQ(_IeeeQuilloSetupTest(node_, c.mode, &record), HWA_SUCCESS);
        EXPECT_EQ(Serdes(IEEE_QUILLO_PORT_TEST), c.portTest | 0x1000001Fu);
    }

    // The XAUI link mode takes its lanes in bits 15-8.
    ASSERT_NE(Open("phy_type = 5"), nullptr);
    ASSERT_EQ(HwaGetLinkMode(handle_), IEEE_LINK_MODE_XAUI);
    IEEE_TEST_RECORD record{};
    record.LinkMode = IEEE_LINK_MODE_XAUI; // the run's own link mode: nothing to switch
    EXPECT_EQ(_IeeeQuilloSetupTest(node_, 56, &record), HWA_SUCCESS);
    EXPECT_EQ(Serdes(IEEE_QUILLO_GEN_LANES), 0xFF00u);

    // The stop takes the generator and the lanes down.
    SetSerdes(IEEE_QUILLO_LANE_MODE + IEEE_QUILLO_LANE_STEP * 3, 0xFFFFFFFF);
    EXPECT_EQ(_IeeeQuilloStopTest(node_), HWA_SUCCESS);
    EXPECT_EQ(Serdes(IEEE_QUILLO_GEN_LANES), 0u);
    EXPECT_EQ(Serdes(IEEE_QUILLO_GEN_CONTROL), 0u);
    EXPECT_EQ(Serdes(IEEE_QUILLO_GEN_LENGTH), 0u);
    EXPECT_EQ(Serdes(IEEE_QUILLO_LANE_MODE + IEEE_QUILLO_LANE_STEP * 3), 0xFFF80000u);
}

TEST_F(IeeeQuilloTest, CopperModesOfTheFirmwareManagedPhy) {
    struct Case {
        u32 mode;
        u32 device, reg;
        u16 before, after;
        HWA_STATUS status;
    } const cases[] = {
        // The set-up's own stop clears the former test bits (29.C501 13-15 and 0-1, 1.0084 10-15) first.
        {16, 29, 0xC501, 0xE105, 0x2104, HWA_SUCCESS},
        {19, 29, 0xC501, 0x0105, 0x8104, HWA_SUCCESS},
        {15, 29, 0xC501, 0xE105, 0x0104, HWA_SUCCESS},
        {23, 1, 0x0084, 0x0003, 0x8403, HWA_SUCCESS},
        {30, 1, 0x0084, 0xFC03, 0xE003, HWA_SUCCESS},
        {34, 1, 0x0084, 0x8403, 0x0003, HWA_SUCCESS}, // only the first group has a program here
        {10, 29, 0xC501, 0x1000, 0x1003, HWA_SUCCESS},
        {12, 29, 0xC501, 0x1001, 0x1002, HWA_SUCCESS},
        {5, 29, 0xC501, 0x1001, 0x1001, TEVO_STATUS_TEST_MODE_NOT_SUPPORTED},
    };
    ASSERT_NE(Open(kAqPhy, kAqBoard.deviceId), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        IEEE_TEST_RECORD record{};
        SetPhy(c.device, c.reg, c.before);
        EXPECT_EQ(_IeeeQuilloSetupTest(node_, c.mode, &record), c.status);
        if (c.status == HWA_SUCCESS) {
            EXPECT_EQ(Phy(c.device, c.reg), c.after);
            EXPECT_TRUE(Model().phyOwnedByHost()) << "the PHY stays out of the firmware's hands";
        }
        EXPECT_EQ(_IeeeQuilloStopTest(node_), HWA_SUCCESS);
        EXPECT_FALSE(Model().phyOwnedByHost()) << "the stop gives the PHY back last";
        EXPECT_EQ(Phy(29, 0xC501) & 0xE003, 0);
        EXPECT_EQ(Phy(1, 0x0084) & 0xFC00, 0);
    }
}

// The integrated-LAN Marvell PHYs end their 1000BASE-T program by taking the PHY from the firmware's link
// management on this adapter; the stop gives it back.
TEST_F(IeeeQuilloTest, MarvellGigabitModesTakeThePhyFromTheFirmware) {
    const std::string keys =
        "mdio_port = 0\nphy_ports = 0x3\nphy_addresses = [1, 2, 0, 0]\nphy_id = 0x01410EA0";
    ASSERT_NE(Open(keys, kestrup_test::kQuilloPhyBoards[4].deviceId), nullptr);
    u32 id = 0;
    ASSERT_EQ(HwaGetPhyId(handle_, &id), HWA_SUCCESS);
    ASSERT_EQ(id, 0x01410EA0u);
    IEEE_TEST_RECORD record{};
    record.TestMode = 16;
    u8 handled = 0;
    (void)_IeeeM88PhyTestMode(node_, &record, &handled);
    EXPECT_TRUE(Model().phyOwnedByHost());
    EXPECT_EQ(_HwaAdapterOf(handle_)->PhyInterfaceOwnershipHeld, 1);
    EXPECT_EQ(_IeeeQuilloStopTest(node_), HWA_SUCCESS);
    EXPECT_FALSE(Model().phyOwnedByHost());
}

TEST_F(IeeeQuilloTest, RefusedPhyDebugModeEndsTheRunWithTheRefusal) {
    ASSERT_NE(Open(kAqPhy + kDebugRefused, kAqBoard.deviceId), nullptr);
    s32 stop = 1;
    EXPECT_EQ(IeeeRunTestWithoutTraffic(node_, 23, 0, 0, &stop), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    IEEE_TEST_RECORD record{};
    EXPECT_EQ(_IeeeQuilloSetupTest(node_, 16, &record), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(_IeeeQuilloStopTest(node_), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_FALSE(Model().phyOwnedByHost());
}

} // namespace
