// The hub model's reset and PHY hand-shakes, driven through its registers as the hardware description
// has them: LAN-init-done and PHY-reset-asserted in STATUS, the global reset reloading the LCD
// configuration from the NVM, the FWSM power-on value, the LANPHYPC power cycle of an unreachable PHY,
// the strap's SMBus fields and the EMI window of the qrd PHYs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gbe/gbe_hub_model.h"
#include "gbe/gbe_image.h"
#include "gbe/gbe_phy_ids.h"
#include "gbe_fixture.h"
#include "hwasim/machine.h"

namespace {

namespace fs = std::filesystem;
using hwasim::Machine;
using hwasim::gbe::GbeHubModel;

constexpr std::uint64_t kHubResetBar0 = 0xF7C00000;

constexpr std::uint32_t kCtrl = 0x0000;
constexpr std::uint32_t kStatus = 0x0008;
constexpr std::uint32_t kStrap = 0x000C;
constexpr std::uint32_t kCtrlExt = 0x0018;
constexpr std::uint32_t kMdic = 0x0020;
constexpr std::uint32_t kConfigBits = 0x0028;
constexpr std::uint32_t kExtCnfCtrl = 0x0F00;
constexpr std::uint32_t kExtCnfSize = 0x0F08;
constexpr std::uint32_t kFwsm = 0x5B54;
constexpr std::uint32_t kLanInitDone = 1u << 9;
constexpr std::uint32_t kPhyResetAsserted = 1u << 10;
constexpr std::uint32_t kMdicRead = 2u << 26;
constexpr std::uint32_t kMdicWrite = 1u << 26;
constexpr std::uint32_t kMdicError = 1u << 30;

struct HubBoard : gbetest::GbeMachine {
    explicit HubBoard(const std::string& keys, const hwasim::gbe::HubImageSpec& spec = {})
        : GbeMachine(Hub(keys, hwasim::gbe::BuildHubImage(spec))) {}
    static kestrup_test::Board Hub(const std::string& keys, const std::vector<std::uint8_t>& image) {
        kestrup_test::Board board = gbetest::GbeBoard("gbe-hub", keys, &image);
        board.functions[0].bars = kestrup_test::GbeBars(kHubResetBar0, 0);
        return board;
    }
    std::uint32_t mdic(std::uint32_t command) {
        wr(kMdic, command);
        advanceUs(50);
        return rd(kMdic);
    }
};

TEST(GbeHubReset, StatusHandShakeBitsAfterPowerOnGlobalResetAndPhyReset) {
    HubBoard b("lan_init_us = 800");
    EXPECT_EQ(b.rd(kStatus) & (kLanInitDone | kPhyResetAsserted), 0u) << "nothing after a power-on";
    b.wr(kCtrl, 1u << 31);
    b.wr(kCtrl, 0);
    EXPECT_EQ(b.rd(kStatus) & (kLanInitDone | kPhyResetAsserted), kPhyResetAsserted);
    b.advanceUs(800);
    EXPECT_NE(b.rd(kStatus) & kLanInitDone, 0u);

    // Writing the register back with bit 9 clear keeps it (write one to clear) and clears bit 10.
    const std::uint32_t status = b.rd(kStatus);
    b.wr(kStatus, status & ~kLanInitDone & ~kPhyResetAsserted);
    EXPECT_EQ(b.rd(kStatus) & (kLanInitDone | kPhyResetAsserted), kLanInitDone);
    b.wr(kStatus, kLanInitDone);
    EXPECT_EQ(b.rd(kStatus) & kLanInitDone, 0u);

    // A global reset without the PHY: LAN init again, no PHY reset.
    const unsigned phyResets = b.hub().phy().hardwareResets();
    b.wr(kCtrl, 1u << 26);
    EXPECT_EQ(b.rd(kStatus) & (kLanInitDone | kPhyResetAsserted), 0u);
    b.advanceUs(800);
    EXPECT_EQ(b.rd(kStatus) & (kLanInitDone | kPhyResetAsserted), kLanInitDone);
    EXPECT_EQ(b.hub().phy().hardwareResets(), phyResets);

    // With bit 31 the PHY goes through a reset too.
    b.wr(kCtrl, (1u << 26) | (1u << 31));
    EXPECT_NE(b.rd(kStatus) & kPhyResetAsserted, 0u);
    EXPECT_EQ(b.hub().phy().hardwareResets(), phyResets + 1);

    HubBoard never("lan_init_done = false");
    never.wr(kCtrl, 1u << 26);
    never.advanceUs(100000);
    EXPECT_EQ(never.rd(kStatus) & kLanInitDone, 0u);
}

TEST(GbeHubReset, LcdConfigurationAndFwsmComeBackWithEachReset) {
    hwasim::gbe::HubImageSpec spec;
    spec.words = {{0x14, 0x8123}, {0x15, 0x0005}};
    HubBoard b("", spec);
    EXPECT_EQ((b.rd(kExtCnfCtrl) >> 16) & 0xFFFu, 0x123u);
    EXPECT_EQ(b.rd(kExtCnfSize), 5u << 16);
    EXPECT_EQ(b.rd(kConfigBits), 1u << 27);
    EXPECT_EQ(b.rd(kFwsm), 1u << 6) << "PHY reset allowed";

    b.wr(kExtCnfCtrl, 0);
    b.wr(kExtCnfSize, 0);
    b.wr(kConfigBits, 0);
    b.wr(kCtrl, 1u << 26);
    EXPECT_EQ((b.rd(kExtCnfCtrl) >> 16) & 0xFFFu, 0x123u) << "the global reset reloads from the NVM";
    EXPECT_EQ(b.rd(kExtCnfSize), 5u << 16);
    EXPECT_EQ(b.rd(kConfigBits), 1u << 27);

    // Erased words load nothing; `fwsm` replaces the power-on value.
    HubBoard plain("fwsm = 0x8000\nsmbus_address = 0x12\nsmbus_frequency = 3");
    EXPECT_EQ(plain.rd(kExtCnfCtrl), 0u);
    EXPECT_EQ(plain.rd(kExtCnfSize), 0u);
    EXPECT_EQ(plain.rd(kConfigBits), 0u);
    EXPECT_EQ(plain.rd(kFwsm), 0x8000u);
    EXPECT_EQ(plain.rd(kStrap) & 0x00FE3000u, (0x12u << 17) | (3u << 12));
}

TEST(GbeHubReset, LanPhyPcPowerCyclesAnUnreachablePhy) {
    const std::uint32_t readId = kMdicRead | 2u << 21 | 2u << 16;
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        HubBoard b(std::string("ctrl = 0\nphy_unreachable = true\nphy_power_cycle_fails = ") +
                   (fails ? "true" : "false"));
        EXPECT_NE(b.mdic(readId) & kMdicError, 0u) << "a powered-off PHY fails every command";
        b.wr(kCtrl, 1u << 16); // override on, value 0
        b.advanceUs(1000);
        b.wr(kCtrl, 0); // override off: the power cycle
        EXPECT_EQ(b.hub().phyPowerCycles(), 1u);
        EXPECT_NE(b.rd(kCtrlExt) & (1u << 2), 0u) << "LANPHYPC done";
        const std::uint32_t after = b.mdic(readId);
        EXPECT_EQ((after & kMdicError) != 0, fails);
        if (!fails) {
            EXPECT_EQ(after & 0xFFFFu, hwasim::gbe::phyid::kG138[0] >> 16);
        }
    }

    // A reachable PHY goes away while the override drives 0, and comes back fresh.
    HubBoard b("ctrl = 0");
    b.mdic(kMdicWrite | 2u << 21 | 4u << 16 | 0x0061);
    b.wr(kCtrl, 1u << 16);
    EXPECT_NE(b.mdic(readId) & kMdicError, 0u);
    b.wr(kCtrl, 0);
    EXPECT_EQ(b.mdic(readId) & kMdicError, 0u);
    EXPECT_NE(b.hub().phy().peek(0, 4), 0x0061) << "the power cycle put the registers back";
}

TEST(GbeHubReset, EmiWindowOfTheQrdPhys) {
    HubBoard b("phy = \"g137\"");
    b.mdic(kMdicWrite | 2u << 21 | 16u << 16 | 0x4805);
    b.mdic(kMdicWrite | 2u << 21 | 17u << 16 | 0x1387);
    EXPECT_EQ(b.hub().phy().emiRegister(0x4805), 0x1387);
    b.mdic(kMdicWrite | 2u << 21 | 16u << 16 | 0x0003);
    b.mdic(kMdicWrite | 2u << 21 | 17u << 16 | 0x00AB);
    EXPECT_EQ(b.hub().phy().debugRegister(3), 0x00AB) << "the low EMI addresses are the debug registers";
    b.mdic(kMdicWrite | 2u << 21 | 16u << 16 | 0x4805);
    EXPECT_EQ(b.mdic(kMdicRead | 2u << 21 | 17u << 16) & 0xFFFFu, 0x1387u);
}

} // namespace
