// The IEEE test modes of the platform-integrated ports on the 40-gigabit test board: the fabric register
// set and fabric port chosen by PCI function, the mode programs of both fabric set-ups, fabric port 2's
// generator, the search for the external PHY and its pattern sequences, and the frame's run on a platform
// port with and without that PHY.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../adapters/module3/tundro_d_fixture.h"
#include "../../adapters/module5/diag/quillo_d_fixture.h"
#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwahost/sim.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "ieee.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace {

using quillodiagtest::QuilloDiagTest;

// A second-generation platform port (library MAC type 0x50003, with the side-band fabric).
constexpr u16 kPlatformPort = 0xC962;

using ExternalPhyWrites = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
const ExternalPhyWrites kExternalPattern = {
    {0x12B4, 0x0259}, {0x1298, 0x0B84}, {0x1298, 0x0B04}, {0x1892, 0x0022}, {0x1896, 0x2000},
    {0x1898, 0xFF00}, {0x1899, 0xFF00}, {0x189A, 0x0000}, {0x189B, 0x0000}, {0x189C, 0x0001},
    {0x1896, 0x2002}, {0x188E, 0x0018}, {0x188E, 0x0019}, {0x1892, 0x0022},
};

class IeeePlatformTest : public QuilloDiagTest {
  protected:
    // The four functions of one board of `device`; the node opens at `function`.
    TEVO_ADAPTER_NODE* Open(u32 function, u16 device, const std::string& keys = "") {
        Close();
        std::vector<kestrup_test::BoardFunction> ports;
        for (u32 f = 0; f < 4; f++) {
            kestrup_test::BoardFunction port =
                kestrup_test::QuilloPort("quillo", keys, "0000:03:00." + std::to_string(f));
            port.deviceId = device;
            for (kestrup_test::BoardBar& bar : port.bars) {
                bar.base += 0x4000000ull * f;
            }
            ports.push_back(port);
        }
        EXPECT_TRUE(session_.Install(kestrup_test::Board{"quillo", "", ports})) << session_.error();
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, 3, 0, function);
        node_ = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, quillodiagtest::kDiagFlags);
        handle_ = node_ != nullptr ? node_->AdapterHandle : nullptr;
        function_ = function;
        return node_;
    }
    hwasim::quillo::QuilloModel& Function() {
        return dynamic_cast<hwasim::quillo::QuilloModel&>(*hwahost::sim::CurrentMachine().model(
            hwasim::Bdf{0, 3, 0, static_cast<std::uint8_t>(function_)}));
    }
    // The fabric registers of the node's function, by fabric port and offset.
    std::map<std::uint32_t, std::uint32_t>& Fabric() { return Function().sidebandRegisters(); }
    u32 FabricAt(u32 port, u32 reg) {
        const auto it = Fabric().find(port << 16 | reg);
        return it != Fabric().end() ? it->second : 0;
    }

    TEVO_ADAPTER_NODE* node_ = nullptr;
    u32 function_ = 0;
};

// The port registers of the two sets, as (first set, second set).
struct FabricSetReg {
    u32 first, second;
};
constexpr FabricSetReg kRegC = {0x4E08, 0x8E08}, kRegD = {0x4E3C, 0x8E3C}, kRegG = {0x4E50, 0x8E50},
                       kRegW = {0x4EA8, 0x8EA8}, kRegK = {0x420C, 0x820C}, kRegL = {0x4224, 0x8224},
                       kRegM = {0x4264, 0x8264}, kRegN = {0x4294, 0x8294};

TEST_F(IeeePlatformTest, FabricSetAndPortFollowTheFunction) {
    struct Case {
        u32 function;
        bool secondSet;
        u32 pelmarkPort; // the crandle set-up always uses fabric port 0
    } const cases[] = {{0, false, 0}, {1, true, 0}, {2, false, 1}, {3, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        ASSERT_NE(Open(c.function, kPlatformPort), nullptr);
        auto reg = [&](FabricSetReg r, bool second) { return second ? r.second : r.first; };

        IEEE_TEST_RECORD record{};
        EXPECT_EQ(_IeeePelmarkPavikxSetupTest(node_, 56, &record), HWA_SUCCESS);
        EXPECT_EQ(FabricAt(c.pelmarkPort, reg(kRegW, c.secondSet)), 0xAAAAAAAAu);
        EXPECT_EQ(FabricAt(c.pelmarkPort, reg(kRegK, c.secondSet)), 0x40048400u);
        EXPECT_EQ(FabricAt(c.pelmarkPort, reg(kRegK, !c.secondSet)), 0u) << "the other set is left alone";
        EXPECT_EQ(FabricAt(c.pelmarkPort ^ 1, reg(kRegK, c.secondSet)), 0u) << "and the other fabric port";

        // The crandle set-up: the second set for function 1 only, fabric port 0 always.
        Fabric().clear();
        const bool crandleSecond = c.function == 1;
        EXPECT_EQ(_IeeeCrandlePavikSetupTest(node_, 56, &record), HWA_SUCCESS);
        EXPECT_EQ(FabricAt(0, reg(kRegW, crandleSecond)), 0xAAAAAAAAu);
        EXPECT_EQ(FabricAt(0, reg(kRegW, !crandleSecond)), 0u);
        EXPECT_EQ(FabricAt(1, reg(kRegW, crandleSecond)), 0u);
    }
}

TEST_F(IeeePlatformTest, FabricModePrograms) {
    ASSERT_NE(Open(0, kPlatformPort), nullptr);
    struct Case {
        bool crandle;
        u32 mode;
        u32 linkMode;
        std::map<u32, u32> expected; // first-set offset -> value on fabric port 0
    } const cases[] = {
        // G starts at 0x2917: the set-ups clear 0x114 of it, and the PRBS modes the selector bits 2-0.
        {false,
         55,
         0,
         {{kRegG.first, 0x2903},
          {kRegW.first, 0x07C1F07C},
          {kRegW.first + 16, 0xC1F07C1F},
          {kRegW.first + 20, 0},
          {kRegK.first, 0x40048400},
          {kRegL.first, 0x00400000}}},
        {false, 57, 0, {{kRegC.first, 0x01000000}, {kRegD.first, 8}, {kRegG.first, 0x2803}}},
        {false, 59, 0, {{kRegG.first, 0x2810}, {kRegC.first, 0}}},
        {false, 60, 0, {{kRegG.first, 0x2811}, {kRegC.first, 0}}},
        {false, 62, 0, {{kRegG.first, 0x2813}}},
        {false, 61, 0, {{kRegG.first, 0x2803}, {kRegD.first, 0x80}}},
        {true, 55, 0, {{kRegG.first, 0x2903}, {kRegW.first + 4, 0x1F07C1F0}, {kRegL.first, 0x00200000}}},
        {true, 57, 0, {{kRegC.first, 0x01000000}, {kRegD.first, 8}}},
        {true, 60, 0, {{kRegM.first, 0x100}, {kRegN.first, 0x00120100}, {kRegG.first, 0x2811}}},
        {true, 62, 0, {{kRegG.first, 0x2813}}},
        // The KR link mode brings the lanes through reset first.
        {true,
         59,
         IEEE_LINK_MODE_KR,
         {{kRegK.first, 0xC0000400}, {kRegL.first, 0x00600000}, {kRegG.first, 0x2810}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.crandle ? "crandle " : "pelmark ") + std::to_string(c.mode));
        Fabric().clear();
        // What a former mode left: the generator's bits, a pattern word, the amplitude bits of D.
        Fabric()[kRegG.first] = 0x2917;
        Fabric()[kRegW.first + 40] = 0x12345678;
        Fabric()[kRegD.first] = 0xFF;
        Fabric()[kRegC.first] = 0x01000000;
        IEEE_TEST_RECORD record{};
        record.LinkMode = c.linkMode;
        const HWA_STATUS status = c.crandle ? _IeeeCrandlePavikSetupTest(node_, c.mode, &record)
                                            : _IeeePelmarkPavikxSetupTest(node_, c.mode, &record);
        EXPECT_EQ(status, HWA_SUCCESS);
        EXPECT_EQ(FabricAt(0, kRegW.first + 40), 0u) << "all eleven words are cleared";
        for (const auto& [reg, value] : c.expected) {
            EXPECT_EQ(FabricAt(0, reg), value) << std::hex << reg;
        }
    }
}

TEST_F(IeeePlatformTest, FabricPort2GeneratorAndItsStop) {
    ASSERT_NE(Open(0, kPlatformPort), nullptr);
    struct Case {
        u32 mode;
        std::map<u32, u32> expected; // fabric port 2
    } const cases[] = {
        {53, {{0x6C, 1}, {0x100, 0xBF000000}, {0x104, 0x8F000800}, {0x10C, 0xF00003FF}}},
        {54, {{0x100, 0xAF000000}, {0x104, 0x8F000800}}},
        {55, {{0x100, 0x8F000000}, {0x110, 0x3E0F83E0}, {0x114, 0x3E0}, {0x10C, 0xF00003FF}}},
        {56, {{0x110, 0x2AAAAAAA}, {0x114, 0x2AA}}},
        {60, {{0x100, 0x8F000000}, {0x104, 0x8F000800}, {0x10C, 0xF003F0AA}}},
        {59, {{0x6C, 1}, {0x100, 0}, {0x104, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Fabric().clear();
        EXPECT_EQ(_IeeeCrandlePavikPort2SetupTest(node_, c.mode), HWA_SUCCESS);
        for (const auto& [reg, value] : c.expected) {
            EXPECT_EQ(FabricAt(2, reg), value) << std::hex << reg;
        }
        EXPECT_EQ(_IeeeCrandlePavikStopTest(node_), HWA_SUCCESS);
        for (u32 reg : {0x6Cu, 0x100u, 0x104u, 0x10Cu}) {
            EXPECT_EQ(FabricAt(2, reg), 0u) << std::hex << reg;
        }
    }
}

TEST_F(IeeePlatformTest, ExternalPhyIsLookedForAt0xBEFirst) {
    struct Case {
        const char* where;
        HWA_STATUS status;
        u8 address;
    } const cases[] = {
        {"none", HWA_NOT_IMPLEMENTED, 0},
        {"b0", HWA_SUCCESS, 0xB0},
        {"be", HWA_SUCCESS, 0xBE},
        {"both", HWA_SUCCESS, 0xBE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_NE(Open(0, kPlatformPort, std::string("external_phy_i2c = \"") + c.where + "\""), nullptr);
        u8 address = 0;
        EXPECT_EQ(_IeeeFindInphiPhy(node_, &address), c.status);
        EXPECT_EQ(address, c.address);
        EXPECT_FALSE(Function().phyOwnedByHost()) << "the search gives the PHY interface back";
    }
}

TEST_F(IeeePlatformTest, ExternalPhySequencesByMode) {
    ASSERT_NE(Open(0, kPlatformPort, "external_phy_i2c = \"both\""), nullptr);
    hwasim::common::CortinaPhy* phy = Function().ieeeExternalPhy(0xBE);
    hwasim::common::CortinaPhy* other = Function().ieeeExternalPhy(0xB0);
    ASSERT_NE(phy, nullptr);
    ASSERT_NE(other, nullptr);
    const ExternalPhyWrites prbs = {
        {0x12B4, 0x0259}, {0x1298, 0x0B84}, {0x1298, 0x0B04}, {0x1892, 0x0022}, {0x1896, 0x2040},
        {0x1896, 0x2041}, {0x188E, 0x0018}, {0x188E, 0x0019}, {0x1892, 0x0022},
    };
    struct Case {
        u32 mode;
        ExternalPhyWrites writes;
    } const cases[] = {{57, kExternalPattern}, {70, kExternalPattern}, {59, prbs}, {61, {}}, {55, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        phy->registerWrites.clear();
        IEEE_TEST_RECORD record{};
        record.ExternalPhyAddress = 0xBE;
        EXPECT_EQ(_IeeeInPhiSetupTest(node_, c.mode, &record), HWA_SUCCESS);
        EXPECT_EQ(phy->registerWrites, c.writes);
        EXPECT_TRUE(Function().phyOwnedByHost()) << "the PHY stays the host's while the pattern runs";
    }
    EXPECT_TRUE(other->registerWrites.empty());
}

TEST_F(IeeePlatformTest, RunsOnPlatformPortsWithAndWithoutTheExternalPhy) {
    // With the PHY: its pattern, then the stop's reload key, and the PHY goes back to the firmware.
    ASSERT_NE(Open(0, kPlatformPort, "external_phy_i2c = \"be\""), nullptr);
    hwasim::common::CortinaPhy* phy = Function().ieeeExternalPhy(0xBE);
    ASSERT_NE(phy, nullptr);
    IEEE_TEST_RECORD record{};
    EXPECT_EQ(IeeeSetupTest(node_, 57, &record), HWA_SUCCESS);
    EXPECT_EQ(record.ExternalPhyAddress, 0xBE);
    EXPECT_EQ(phy->registerWrites, kExternalPattern);
    EXPECT_TRUE(Fabric().empty()) << "the fabric is not programmed behind an external PHY";
    EXPECT_EQ(IeeeStopTest(node_), HWA_SUCCESS);
    EXPECT_EQ(phy->reloads(), 1u);
    EXPECT_FALSE(Function().phyOwnedByHost());
    EXPECT_EQ(_HwaAdapterOf(handle_)->PhyInterfaceOwnershipHeld, 0);

    // Without it: the fabric set-up, and the stop still takes the port's own generator down and gives the
    // PHY back.
    ASSERT_NE(Open(0, kPlatformPort), nullptr);
    s32 stop = 1;
    EXPECT_EQ(IeeeRunTestWithoutTraffic(node_, 56, 0, 0, &stop), HWA_SUCCESS);
    EXPECT_EQ(FabricAt(0, kRegW.first), 0xAAAAAAAAu);
    EXPECT_FALSE(Function().phyOwnedByHost());
}

TEST_F(IeeePlatformTest, RefusedPhyDebugModeStopsTheFabricSetUp) {
    ASSERT_NE(Open(0, kPlatformPort, "aq_fault = \"retval\"\naq_fault_opcode = 0x0622"), nullptr);
    IEEE_TEST_RECORD record{};
    EXPECT_EQ(_IeeePelmarkPavikxSetupTest(node_, 56, &record), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_EQ(_IeeeCrandlePavikSetupTest(node_, 56, &record), HWA_ADMIN_QUEUE_COMMAND_FAILED);
    EXPECT_TRUE(Fabric().empty()) << "nothing programmed";
}

// The 10-gigabit platform ports: their firmware has no PHY debug switch, so the set-ups skip it and
// program the fabric all the same.
class IeeeTundroPlatformTest : public tundrotest::TundroDiagFixture {};

TEST_F(IeeeTundroPlatformTest, FabricSetUpsRunWithoutTheFirmwareSwitch) {
    struct Case {
        const char* chip;
        u32 k; // K of the first set: only the second fabric set-up writes it without the KR link mode
    } const cases[] = {{"t106_x", 0}, {"t106_a", 0x40048400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        TEVO_ADAPTER_NODE* node = Node(c.chip);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(_IeeeSetFirmwarePhyControl(node->AdapterHandle, 0), HWA_NOT_IMPLEMENTED);
        IEEE_TEST_RECORD record{};
        EXPECT_EQ(IeeeSetupTest(node, 56, &record), HWA_SUCCESS);
        EXPECT_EQ(Model().sideBand(kRegW.first), 0xAAAAAAAAu);
        EXPECT_EQ(Model().sideBand(kRegK.first), c.k);
    }
}

} // namespace
