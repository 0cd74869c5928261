// The PHY loopback set-ups of the newer PHYs on the simulated parts: each brings its PHY into loopback and a
// frame sent through the rings comes back through the DMA engine; the g131's speed table and the 2500 Mb/s
// bit of its PHY; the g129 set-up's unknown speed; and the line loopback's refusals.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwastatus.h"
#include "module0/shared/vesk_phy.h"
#include "module0/shared/vesk_phy_regs.h"
#include "txrx_fixture.h"

namespace {

using SetUpRoutine = BOOLEAN (*)(HWA_ADAPTER_HANDLE, u16);

class KeltoPhyLoopTest : public txrxtest::TxRxTest {
  protected:
    // A hub part with the given PHY, opened for transmit and receive and started.
    void StartHub(const std::string& phy) {
        Boot({}, "phy = \"" + phy + "\"");
        ASSERT_EQ(Open(txrxtest::kTxRxFlags), 0u);
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    }
    // A g129-class part ("g129" or "g131") with its internal PHY, opened and started.
    void StartG129(const std::string& chip, const std::string& phy) {
        Connect("g129", TargetPort("gbe-g129", "chip = \"" + chip + "\"\nphy = \"" + phy + "\""));
        ASSERT_EQ(Open(txrxtest::kTxRxFlags), 0u);
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    }
    // A g112 (library MAC 31) with its qox PHY, opened and started.
    void StartG112() {
        Connect("g112", TargetPort("gbe-g109", "chip = \"g112\""));
        ASSERT_EQ(Open(txrxtest::kTxRxFlags), 0u);
        ASSERT_EQ(HwaStartAdapter(handle_), 0u);
    }
    // PHY writes to one register number since the last log clear (any address, any page), as (data).
    static std::vector<u16> PhyWritesTo(unsigned reg) {
        std::vector<u16> out;
        for (const auto& command : Mac().phyPorts().mdioLog()) {
            if (command.write && command.reg == reg) {
                out.push_back(command.data);
            }
        }
        return out;
    }
    void Units() {
        ASSERT_EQ(HwaSetReceiveUnit(handle_, TRUE), 0u);
        ASSERT_EQ(HwaSetTransmitUnit(handle_, TRUE), 0u);
    }
    // Sends one broadcast frame and tells whether it came back byte for byte.
    bool FrameComesBack(u8 seed) {
        std::vector<u8> frame(128);
        for (u32 i = 0; i < frame.size(); i++) {
            frame[i] = i < 6 ? 0xFF : static_cast<u8>(seed + 7 * i);
        }
        frame[12] = 0x08;
        frame[13] = 0x00;
        if (HwaTransmitDataOnQueueAndConfirm(handle_, 0, frame.data(), static_cast<u32>(frame.size()), 0, nullptr) !=
            0u) {
            return false;
        }
        std::vector<u8> received(2048);
        u32 got = 2048;
        if (HwaReceiveDataOnQueue(handle_, 0, received.data(), &got, nullptr) != 0u) {
            return false;
        }
        received.resize(got);
        return received == frame;
    }
    static hwasim::gbe::GbePhy& Phy() { return Mac().phy(); }
};

TEST_F(KeltoPhyLoopTest, EachSetUpLoopsAFrameBackThroughItsPhy) {
    struct Case {
        const char* name;
        bool g129Class;
        const char* chip; // g129-class chip, or the hub's PHY
        const char* phy;
        SetUpRoutine setUp;
        u16 speed;
        u16 control; // register 0 afterwards
    };
    const Case cases[] = {
        {"Mardle on a g137", false, "", "g137", _HwaKeltoSetMardlePhyLoopback, 100, 0x6100},
        {"Mardle on a g139", false, "", "g139", _HwaKeltoSetMardlePhyLoopback, 10, 0x4100},
        {"Mardle on a g132", false, "", "g132", _HwaKeltoSetMardlePhyLoopback, 1000, 0x4140},
        {"Ath on a g138", false, "", "g138", _HwaKeltoSetAthPhyLoopback, 1000, 0x4140},
        {"g129 internal PHY", true, "g129", "g129", _HwaKeltoSetG129PhyLoopback, 1000, 0x4140},
        {"g129 internal PHY at 100", true, "g129", "g129", _HwaKeltoSetG129PhyLoopback, 100, 0x6100},
        {"g131 at 2500", true, "g131", "qmo", _HwaKeltoSetG131PhyLoopback, 2500, 0x6140},
        {"g131 at 10", true, "g131", "qmo", _HwaKeltoSetG131PhyLoopback, 10, 0x4100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.g129Class) {
            StartG129(c.chip, c.phy);
        } else {
            StartHub(c.phy);
        }
        if (HasFatalFailure()) {
            return;
        }
        Units();
        EXPECT_FALSE(FrameComesBack(1)) << "no loopback yet: the frame leaves on the wire";
        ASSERT_TRUE(c.setUp(handle_, c.speed));
        EXPECT_EQ(Phy().peek(0, 0), c.control);
        EXPECT_TRUE(FrameComesBack(2));
        EXPECT_TRUE(FrameComesBack(3));
    }
}

TEST_F(KeltoPhyLoopTest, MardleSpecialStepsOnlyOnTheG139AndUnknownSpeedsAsGigabit) {
    StartHub("g139");
    Phy().poke(0, 21, 0x00FF);
    _HwaSetDebugMask(HWA_DEBUG_LINK);
    (void)Messages();
    ASSERT_TRUE(_HwaKeltoSetMardlePhyLoopback(handle_, 2500));
    EXPECT_TRUE(Contains(Messages(), "Entering Mardle special PHY setup"));
    EXPECT_EQ(Phy().peek(0, 0), 0x4140u) << "2500 is written as 1000";
    EXPECT_EQ(Phy().peek(0, 21), 0x00F7u) << "bit 3 cleared";
    EXPECT_EQ(Phy().peek(776, 18) & 0x1u, 0x1u);
    EXPECT_EQ(Phy().peek(0, 19), 0x8001u);

    // A read-modify-write whose read fails writes nothing back (a value never read would overwrite the
    // register's other bits). Each PHY access selects its page first: register 21 is read by the second
    // MDI command, the voltage regulator control (776, 18) by the sixth.
    struct ReadFails {
        u32 page;
        u32 reg;
        u32 commandsBefore;
    };
    for (const ReadFails c : {ReadFails{0, 21, 1}, ReadFails{776, 18, 5}}) {
        Phy().poke(c.page, c.reg, 0x0200);
        Mac().phyKnobs().mdicErrorAfter = c.commandsBefore;
        Mac().phyKnobs().mdicErrorNext = 1;
        ASSERT_TRUE(_HwaKeltoSetMardlePhyLoopback(handle_, 1000));
        EXPECT_EQ(Phy().peek(c.page, c.reg), 0x0200u) << c.page << "/" << c.reg;
        EXPECT_EQ(Phy().peek(0, 0), 0x4140u) << "the set-up goes on";
    }

    StartHub("g137");
    Phy().poke(0, 21, 0x00FF);
    _HwaSetDebugMask(HWA_DEBUG_LINK);
    (void)Messages();
    ASSERT_TRUE(_HwaKeltoSetMardlePhyLoopback(handle_, 100));
    EXPECT_FALSE(Contains(Messages(), "Mardle special"));
    EXPECT_EQ(Phy().peek(0, 21), 0x00FFu);
    EXPECT_NE(Phy().peek(0, 19), 0x8001u);
}

TEST_F(KeltoPhyLoopTest, AthWritesRegister20OnlyAboveHundred) {
    for (const u16 speed : {u16{10}, u16{100}, u16{1000}, u16{2500}}) {
        SCOPED_TRACE(speed);
        StartHub("g138");
        Phy().poke(0, 20, 0x1234);
        ASSERT_TRUE(_HwaKeltoSetAthPhyLoopback(handle_, speed));
        EXPECT_EQ(Phy().peek(0, 20), speed > 100 ? 0x002Cu : 0x1234u);
        EXPECT_EQ(Phy().peek(769, 16), 0x21C0u);
        EXPECT_EQ(Phy().peek(776, 16), 0x0440u);
        EXPECT_EQ(Phy().peek(776, 18), 0x0101u);
    }
}

TEST_F(KeltoPhyLoopTest, G129SetUpProgramsTheMacAndRefusesUnknownSpeeds) {
    StartG129("g129", "g129");
    Phy().poke(2, 21, 0x0003);
    InstallTap();
    _HwaSetDebugMask(HWA_DEBUG_LINK);
    (void)Messages();
    const u64 before = NowUs();
    EXPECT_FALSE(_HwaKeltoSetG129PhyLoopback(handle_, 2500));
    EXPECT_GE(NowUs() - before, 500u) << "the closing wait still runs";
    EXPECT_TRUE(Writes().empty()) << "nothing written (no MAC register, no MDI command) for an unknown speed";
    EXPECT_TRUE(Messages().empty());

    Mac().phyPorts().clearLogs();
    ASSERT_TRUE(_HwaKeltoSetG129PhyLoopback(handle_, 100));
    EXPECT_TRUE(Contains(Messages(), "Setting G129 PHY into loopback at 100 Mbps"));
    u32 ctrl = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_CTRL, &ctrl), 0u);
    EXPECT_EQ(ctrl & 0x1B01u, 0x1901u) << "forced 100 Mb/s full duplex";
    u32 ctrlExt = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_CTRL_EXT, &ctrlExt), 0u);
    EXPECT_EQ(ctrlExt & 0x00C00000u, 0u);
    // Through the module's own paged access: page 2 register 21 gets speed code 5 over bits 2:0, page 0
    // register 0 the reset word, then the control word.
    EXPECT_EQ(Phy().peek(2, 21), 0x4005u);
    EXPECT_EQ(PhyWritesTo(21), std::vector<u16>{0x4005});
    EXPECT_EQ(PhyWritesTo(0), (std::vector<u16>{0xE100, 0x6100}));
    EXPECT_EQ(Phy().peek(0, 0), 0x6100u);
}

TEST_F(KeltoPhyLoopTest, G131SpeedTableAndTheTwoAndAHalfGigabitBit) {
    StartG129("g131", "qmo");
    struct Row {
        u16 speed;
        u16 control;
        bool bit13;
        const char* message;
    };
    // 2500 first, so that the rows after it show the bit cleared again.
    const Row rows[] = {
        {2500, 0x6140, true, "Setting G131 PHY into loopback at 2500 Mbps"},
        {1000, 0x4140, false, "Setting G131 PHY into loopback at 1000 Mbps"},
        {2500, 0x6140, true, "Setting G131 PHY into loopback at 2500 Mbps"},
        {100, 0x6100, false, "Setting G131 PHY into loopback at 100 Mbps"},
        {10, 0x4100, false, "Setting G131 PHY into loopback at 10 Mbps"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.speed);
        (void)HwaWriteMacRegister32(handle_, VESK_RCTL, 0x40u); // MAC loopback bits, cleared by the set-up
        _HwaSetDebugMask(HWA_DEBUG_LINK);
        (void)Messages();
        Mac().phyPorts().clearLogs();
        ASSERT_TRUE(_HwaKeltoSetG131PhyLoopback(handle_, r.speed));
        EXPECT_TRUE(Contains(Messages(), r.message));
        EXPECT_EQ(Phy().peek(0, 0), r.control);
        EXPECT_EQ((Phy().mmdRegister(1, 4) & 0x2000u) != 0, r.bit13);
        u32 value = 0;
        ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_RCTL, &value), 0u);
        EXPECT_EQ(value & 0xC0u, 0u);
        ASSERT_EQ(HwaReadMacRegister32(handle_, VESK_MDICNFG, &value), 0u);
        EXPECT_EQ(value, 0u) << "the MDI address is given back";
        // Register 31 and the two words went to the device at address 31, not to the PHY.
        std::vector<std::pair<unsigned, u16>> at31;
        for (const auto& command : Mac().phyPorts().mdioLog()) {
            if (command.write && command.address == 31) {
                at31.emplace_back(command.reg, command.data);
            }
        }
        ASSERT_EQ(at31.size(), 3u);
        EXPECT_EQ(at31[0], (std::pair<unsigned, u16>{31, 0xB001}));
        EXPECT_EQ(at31[1].first, 0u);
        EXPECT_EQ(at31[2].second, static_cast<u16>(at31[1].second + 0x10));
        EXPECT_EQ(at31[1].second & 0x0Fu, 0x0Cu);
    }
    // A PMA control read that fails (the fourth MDI command: three to address the register, then the
    // read) leaves the register as it was.
    ASSERT_EQ(vesk_write_phy_reg_qmo(Hw(), 0x10004, 0x0040), VESK_OK);
    Mac().phyKnobs().mdicErrorAfter = 3;
    Mac().phyKnobs().mdicErrorNext = 1;
    ASSERT_TRUE(_HwaKeltoSetG131PhyLoopback(handle_, 2500));
    EXPECT_EQ(Phy().mmdRegister(1, 4), 0x0040u);
    EXPECT_EQ(Phy().peek(0, 0), 0x6140u) << "the set-up goes on";

    // A speed outside the table: nothing is touched.
    InstallTap();
    Mac().phyPorts().clearLogs();
    EXPECT_FALSE(_HwaKeltoSetG131PhyLoopback(handle_, 1234));
    EXPECT_TRUE(txrxtest::Tap().log.empty());
    EXPECT_TRUE(Mac().phyPorts().mdioLog().empty());
}

TEST_F(KeltoPhyLoopTest, LineLoopback) {
    // The target board's PHY is neither qnv nor qox, nor the g111's m88.
    StartHub("g138");
    EXPECT_EQ(HwaYonnSetLineLoopback(handle_, TRUE), HWA_NOT_IMPLEMENTED);

    // The qox as the g112 carries it (its shared code reaches the qox's pages).
    StartG112();
    ASSERT_EQ(Hw()->phy.type, vesk_phy_qox);
    ASSERT_EQ(HwaYonnSetLineLoopback(handle_, TRUE), 0u);
    EXPECT_EQ(Phy().peek(2, 21) & 0x4000u, 0x4000u);
    ASSERT_EQ(HwaYonnSetLineLoopback(handle_, FALSE), 0u);
    EXPECT_EQ(Phy().peek(2, 21) & 0x4000u, 0u);

    // Enabling while another loopback mode is in force is refused and writes nothing; disabling still writes.
    Interface()->LoopbackMode = 2;
    Phy().poke(2, 21, 0x0001);
    Mac().phyPorts().clearLogs();
    EXPECT_EQ(HwaYonnSetLineLoopback(handle_, TRUE), HWA_NOT_IMPLEMENTED);
    EXPECT_TRUE(PhyWritesTo(21).empty());
    Phy().poke(2, 21, 0x4001);
    EXPECT_EQ(HwaYonnSetLineLoopback(handle_, FALSE), 0u);
    EXPECT_EQ(Phy().peek(2, 21), 0x0001u);
    Interface()->LoopbackMode = 0;

    // A paged read that fails leaves the register alone: nothing is written from a value never read.
    // (The link state takes three MDI commands and the page selection one; the read of register 21 fails.)
    for (const auto& [enable, held] : {std::pair<BOOLEAN, u16>{TRUE, 0x0001}, {FALSE, 0x4001}}) {
        Phy().poke(2, 21, held);
        Mac().phyKnobs().mdicErrorAfter = 4;
        Mac().phyKnobs().mdicErrorNext = 1;
        EXPECT_NE(HwaYonnSetLineLoopback(handle_, enable), 0u) << static_cast<int>(enable);
        EXPECT_EQ(Phy().peek(2, 21), held) << static_cast<int>(enable);
    }
    Mac().phyKnobs().mdicErrorNext = 0;
    Mac().phyKnobs().mdicErrorAfter = 0;

    // On a fibre port (the same PHY, the media as the shared code would have found a fibre port).
    for (const vesk_media_type media : {vesk_media_type_fiber, vesk_media_type_internal_serdes}) {
        Hw()->phy.media_type = media;
        Mac().phyPorts().clearLogs();
        EXPECT_EQ(HwaYonnSetLineLoopback(handle_, TRUE), HWA_NOT_IMPLEMENTED);
        EXPECT_TRUE(PhyWritesTo(21).empty());
    }
}

} // namespace
