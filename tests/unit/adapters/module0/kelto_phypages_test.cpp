// Paged PHY access per PHY family (the Marvell page registers of the g128's PHY, the qox PHY's wake-up
// pages on a hub part, the wide pages of the g129 and qmo PHYs, the device layer's paged access
// otherwise), and the g128's qzr PHY: register access, the NVM configuration list and its pending-state
// rules, the two fixed mode sequences and the media detection of the Marvell PHY with a mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "gbe/gbe_g124_model.h"
#include "hwastatus.h"
#include "kelto_fixture.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"

namespace {

using hwasim::gbe::GbeMacModel;
using hwasim::gbe::GbePhyPorts;
using keltotest::KeltoTest;

constexpr u32 kTxRxFlags = 0xE0000000u;
constexpr u16 kListAt = 0x200; // where the tests put the qzr list

class KeltoPhyPagesTest : public KeltoTest {
  protected:
    // A g124-class controller (library MAC 67 for "g128") or a "gbe-g129" one, with extra model keys.
    void BootModel(const std::string& model, const std::string& chip, const std::string& keys = "") {
        Connect("pages", TargetPort(model, "chip = \"" + chip + "\"\n" + keys));
    }
    // Opens the adapter and makes sure the PHY is known (the paged access decides by the PHY's type).
    void OpenWithPhy(u32 flags = keltotest::kUpdateToolFlags) {
        ASSERT_EQ(Open(flags), 0u);
        u32 id = 0;
        ASSERT_EQ(HwaGetPhyId(handle_, &id), 0u);
        Ports().clearLogs();
        hwahost::sim::ClearTrace();
        (void)Messages();
    }
    static GbeMacModel& MacModel() { return dynamic_cast<GbeMacModel&>(*Machine().model(keltotest::kBdf)); }
    static GbePhyPorts& Ports() { return MacModel().phyPorts(); }
    static hwasim::gbe::GbePhy& Phy() { return MacModel().phy(); }
    static hwasim::gbe::GbeG124Model& G124() {
        return dynamic_cast<hwasim::gbe::GbeG124Model&>(*Machine().model(keltotest::kBdf));
    }

    // MDIO commands since the last clear: (register, written value or -1 for a read).
    static std::vector<std::pair<unsigned, int>> Mdio() {
        std::vector<std::pair<unsigned, int>> out;
        for (const auto& c : Ports().mdioLog()) {
            out.emplace_back(c.reg, c.write ? static_cast<int>(c.data) : -1);
        }
        return out;
    }

    // Puts a qzr list at kListAt: entries of (register number, value); `length` overrides the length word.
    static void WriteList(const std::vector<std::pair<u16, u32>>& entries, int length = -1) {
        G124().setWord(VESK_NVM_QZR_LIST_PTR, kListAt);
        G124().setWord(kListAt, static_cast<u16>(length >= 0 ? length : static_cast<int>(entries.size() * 3)));
        u16 at = kListAt + 2;
        for (const auto& [reg, value] : entries) {
            G124().setWord(at++, reg);
            G124().setWord(at++, static_cast<u16>(value & 0xFFFF));
            G124().setWord(at++, static_cast<u16>(value >> 16));
        }
    }
    static std::vector<GbePhyPorts::QzrAccess> QzrWrites() {
        std::vector<GbePhyPorts::QzrAccess> out;
        for (const auto& a : Ports().qzrLog()) {
            if (a.write) {
                out.push_back(a);
            }
        }
        return out;
    }
};

constexpr int R = -1;

// ---- the Marvell page registers (g128, PHY 0x01410DD0) --------------------------------------------------

TEST_F(KeltoPhyPagesTest, MarvellPagesSelectRestoreAndMaskThePage) {
    BootModel("gbe-g124", "g128");
    OpenWithPhy();
    ASSERT_EQ(Hw()->phy.type, vesk_phy_m88);
    ASSERT_EQ(Hw()->phy.id, VESK_M88_PHY_ID_0DD0);
    ASSERT_EQ(HwaWritePhyRegister16(handle_, VESK_M88_PAGE_SELECT, 5), 0u);
    Phy().poke(3, 16, 0xBEEF);
    Ports().clearLogs();

    u16 value = 0;
    ASSERT_EQ(HwaReadPhyRegister16Ex(handle_, 3, 16, &value), 0u);
    EXPECT_EQ(value, 0xBEEF);
    EXPECT_EQ(Mdio(), (std::vector<std::pair<unsigned, int>>{{22, R}, {22, 3}, {16, R}, {22, 5}}));

    // Writes land on the page asked for; the page register is put back.
    Ports().clearLogs();
    ASSERT_EQ(HwaWritePhyRegister16Ex(handle_, 2, 18, 0x1234), 0u);
    EXPECT_EQ(Phy().peek(2, 18), 0x1234);
    EXPECT_EQ(Mdio(), (std::vector<std::pair<unsigned, int>>{{22, R}, {22, 2}, {18, 0x1234}, {22, 5}}));

    // Which page register an offset uses, and how many page bits reach it.
    struct Case {
        u32 page;
        u32 offset;
        unsigned pageReg;
        int pageValue;
    };
    for (const Case c : {Case{0x1FF, 5, 22, 0xFF}, Case{7, 28, 22, 7}, Case{0x1C5, 29, 29, 0x05},
                         Case{0x47, 30, 29, 0x07}, Case{0x3F, 31, 29, 0x3F}}) {
        u16 saved = 0;
        ASSERT_EQ(HwaReadPhyRegister16(handle_, c.pageReg, &saved), 0u);
        Ports().clearLogs();
        ASSERT_EQ(HwaReadPhyRegister16Ex(handle_, c.page, c.offset, &value), 0u) << c.offset;
        EXPECT_EQ(Mdio(), (std::vector<std::pair<unsigned, int>>{
                              {c.pageReg, R}, {c.pageReg, c.pageValue}, {c.offset, R}, {c.pageReg, saved}}))
            << "page 0x" << std::hex << c.page << " offset " << std::dec << c.offset;
    }

    // On the page-register scheme the low registers are paged too and 29/30 are the debug port: the values
    // land where the paged access aims.
    Phy().poke(6, 5, 0x0606);
    ASSERT_EQ(HwaReadPhyRegister16Ex(handle_, 6, 5, &value), 0u);
    EXPECT_EQ(value, 0x0606);
    EXPECT_NE(Phy().peek(0, 5), 0x0606);
    ASSERT_EQ(HwaWritePhyRegister16Ex(handle_, 0x47, 30, 0xCAFE), 0u);
    EXPECT_EQ(Phy().debugRegister(7), 0xCAFEu);
    ASSERT_EQ(HwaReadPhyRegister16Ex(handle_, 7, 30, &value), 0u);
    EXPECT_EQ(value, 0xCAFE);

    // Offsets of 32 and above are refused without touching the PHY.
    Ports().clearLogs();
    EXPECT_EQ(HwaReadPhyRegister16Ex(handle_, 1, 32, &value), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaWritePhyRegister16Ex(handle_, 1, 40, 0), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Mdio().empty());
}

TEST_F(KeltoPhyPagesTest, MarvellFailedPageSelectionIsReturnedWithoutRestore) {
    BootModel("gbe-g124", "g128");
    OpenWithPhy();
    // The read of the page register and the page write fail; nothing follows the failed write.
    MacModel().phyKnobs().mdicErrorNext = 2;
    u16 value = 0;
    EXPECT_EQ(HwaReadPhyRegister16Ex(handle_, 3, 16, &value), HWA_HARDWARE_FAILURE);
    EXPECT_EQ(Mdio(), (std::vector<std::pair<unsigned, int>>{{22, R}, {22, 3}}));
}

// ---- the qox PHY's wake-up pages (hub part) ------------------------------------------------------------------

TEST_F(KeltoPhyPagesTest, QoxWakeupPagesGoThroughThePortControlPage) {
    Boot({}, "phy = \"qox\"");
    OpenWithPhy();
    ASSERT_EQ(Hw()->phy.type, vesk_phy_qox);
    Phy().poke(VESK_PHY_PORT_CTRL_PAGE, VESK_PHY_PORT_CTRL_REG, 0x0031);
    Hw()->phy.addr = 2;
    Ports().clearLogs();

    ASSERT_EQ(HwaWritePhyRegister16Ex(handle_, 800, 0x41, 0xCAFE), 0u);
    EXPECT_EQ(Phy().wakeupRegister(0x41), 0xCAFE);
    EXPECT_EQ(Hw()->phy.addr, 1u) << "the wake-up access leaves the upper pages' address";
    EXPECT_EQ(Phy().peek(VESK_PHY_PORT_CTRL_PAGE, VESK_PHY_PORT_CTRL_REG), 0x0031) << "port control restored";
    EXPECT_EQ(Mdio(), (std::vector<std::pair<unsigned, int>>{{31, 0x6020},
                                                             {17, R},
                                                             {17, 0x0001},
                                                             {17, 0x0005},
                                                             {31, 800 << 5},
                                                             {17, 0x41},
                                                             {18, 0xCAFE},
                                                             {31, 0x6020},
                                                             {17, 0x0031}}));
    for (const auto& c : Ports().mdioLog()) {
        EXPECT_EQ(c.address, 1u);
    }

    u16 value = 0;
    ASSERT_EQ(HwaReadPhyRegister16Ex(handle_, 800, 0x41, &value), 0u);
    EXPECT_EQ(value, 0xCAFE);
    // A register address past 16 bits would reach another wake-up register: refused.
    EXPECT_EQ(HwaWritePhyRegister16Ex(handle_, 800, 0x10041, 0x1111), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Phy().wakeupRegister(0x41), 0xCAFE);

    // Page 801 is the second window; page 802 is an ordinary page.
    Phy().setSecondWakeupRegister(0x41, 0x5A5A);
    ASSERT_EQ(HwaReadPhyRegister16Ex(handle_, 801, 0x41, &value), 0u);
    EXPECT_EQ(value, 0x5A5A);
    ASSERT_EQ(HwaWritePhyRegister16Ex(handle_, 801, 0x42, 0x0102), 0u);
    EXPECT_EQ(Phy().secondWakeupRegister(0x42), 0x0102);
    EXPECT_EQ(Phy().wakeupRegister(0x42), 0) << "page 801 does not reach page 800";

    Phy().poke(802, 20, 0x7777);
    Ports().clearLogs();
    ASSERT_EQ(HwaReadPhyRegister16Ex(handle_, 802, 20, &value), 0u);
    EXPECT_EQ(value, 0x7777);
    for (const auto& c : Ports().mdioLog()) {
        EXPECT_FALSE(c.write && c.reg == 31 && c.data == 0x6020) << "no port control page on page 802";
    }
}

TEST_F(KeltoPhyPagesTest, QoxWakeupFailureEndsTheSequenceAndSaysWhere) {
    Boot({}, "phy = \"qox\"");
    OpenWithPhy();
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE | HWA_DEBUG_PHY_READ);
    // The page-769 selection (not examined) and the port control read fail.
    MacModel().phyKnobs().mdicErrorNext = 2;
    u16 value = 0;
    EXPECT_NE(HwaReadPhyRegister16Ex(handle_, 800, 3, &value), 0u);
    const auto lines = Messages();
    EXPECT_TRUE(Contains(lines, "Couldnt read PHY page 769"));
    EXPECT_TRUE(Contains(lines, "FAILED to read PHY Register Page 800, offset 0x00000003"));
    EXPECT_EQ(Mdio(), (std::vector<std::pair<unsigned, int>>{{31, 0x6020}, {17, R}}));
    // The PHY was released: the next access works.
    ASSERT_EQ(HwaWritePhyRegister16Ex(handle_, 800, 3, 9), 0u);
    EXPECT_EQ(Phy().wakeupRegister(3), 9);

    // A failure once the window is open (the address opcode here) still puts the port control register
    // back as it was read.
    Phy().poke(VESK_PHY_PORT_CTRL_PAGE, VESK_PHY_PORT_CTRL_REG, 0x0031);
    Ports().clearLogs();
    (void)Messages();
    MacModel().phyKnobs().mdicErrorAfter = 5;
    MacModel().phyKnobs().mdicErrorNext = 1;
    EXPECT_NE(HwaWritePhyRegister16Ex(handle_, 800, 3, 10), 0u);
    EXPECT_TRUE(Contains(Messages(), "Couldnt write address opcode to page 800"));
    EXPECT_EQ(Phy().wakeupRegister(3), 9) << "the data step did not run";
    EXPECT_EQ(Phy().peek(VESK_PHY_PORT_CTRL_PAGE, VESK_PHY_PORT_CTRL_REG), 0x0031);
}

// ---- the wide pages of the g129 and qmo PHYs, and the device layer's paging -----------------------------

TEST_F(KeltoPhyPagesTest, WidePagesOfTheG129AndQmoPhys) {
    BootModel("gbe-g129", "g129");
    OpenWithPhy();
    ASSERT_EQ(Hw()->phy.type, vesk_phy_g129);
    Phy().poke(5, 17, 0xABCD);
    u16 value = 0;
    ASSERT_EQ(HwaReadPhyRegister16Ex(handle_, 5, 17, &value), 0u);
    EXPECT_EQ(value, 0xABCD);
    ASSERT_EQ(HwaWritePhyRegister16Ex(handle_, 6, 18, 0x0F0F), 0u);
    EXPECT_EQ(Phy().peek(6, 18), 0x0F0F);
    // A register or a page past 16 bits would be cut down to another register: refused.
    EXPECT_EQ(HwaWritePhyRegister16Ex(handle_, 6, 0x10000 | 18, 0x1111), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaReadPhyRegister16Ex(handle_, 0x10005, 17, &value), HWA_PARAMETER_INVALID);
    EXPECT_EQ(Phy().peek(6, 18), 0x0F0F);

    BootModel("gbe-g129", "g131", "phy = \"qmo\"");
    OpenWithPhy();
    ASSERT_EQ(Hw()->phy.type, vesk_phy_qmo);
    // The page is the MMD device.
    ASSERT_EQ(HwaWritePhyRegister16Ex(handle_, VESK_QMO_AN_MMD, VESK_QMO_AN_2500_REG, VESK_QMO_AN_2500_FULL), 0u);
    EXPECT_EQ(Phy().mmdRegister(VESK_QMO_AN_MMD, VESK_QMO_AN_2500_REG), VESK_QMO_AN_2500_FULL);
}

TEST_F(KeltoPhyPagesTest, OtherPhysUseTheDeviceLayersPaging) {
    Boot(); // the hub's g138 PHY
    OpenWithPhy();
    ASSERT_EQ(Hw()->phy.type, vesk_phy_g138);
    ASSERT_EQ(HwaWritePhyRegister16Ex(handle_, 770, 16, 0x2468), 0u);
    EXPECT_EQ(Phy().peek(770, 16), 0x2468);
    u16 value = 0;
    ASSERT_EQ(HwaReadPhyRegister16Ex(handle_, 770, 16, &value), 0u);
    EXPECT_EQ(value, 0x2468);
    // No qzr operations outside the g128.
    u32 word = 0;
    EXPECT_EQ(HwaReadQzrRegister(handle_, 0x40000015u, &word), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaSetQzrGbeMode(handle_), HWA_NOT_IMPLEMENTED);
}

// ---- the qzr PHY (g128) -----------------------------------------------------------------------------------

TEST_F(KeltoPhyPagesTest, QzrListPendingStateRules) {
    struct Case {
        const char* name;
        std::vector<std::pair<u16, u32>> entries;
        std::vector<std::pair<u16, u32>> writes; // (qzr address, value)
        std::vector<bool> lineOverride;
    };
    const Case cases[] = {
        {"address then data", {{9, 0x40000015u}, {900, 0x13061A20u}}, {{0x0015, 0x13061A20u}}, {true}},
        {"data without an address", {{900, 0x11111111u}, {9, 0x40000015u}}, {}, {}},
        {"address, address, data", {{9, 0x40000001u}, {9, 0x40000002u}, {900, 0x22222222u}}, {}, {}},
        {"another register consumes the address", {{9, 0x40000001u}, {5, 0}, {900, 0x3u}}, {}, {}},
        {"bits 15:14 both set", {{9, 0x4000C015u}, {900, 0x5u}}, {{0x0015, 0x5u}}, {false}},
        {"bit 15 alone", {{9, 0x40008015u}, {900, 0x6u}}, {{0x8015, 0x6u}}, {true}},
        {"two pairs", {{9, 0x1u}, {900, 0xAu}, {7, 0}, {9, 0x2u}, {900, 0xBu}}, {{1, 0xA}, {2, 0xB}}, {true, true}},
    };
    BootModel("gbe-g124", "g128", "qzr_closed = false");
    OpenWithPhy();
    for (const Case& c : cases) {
        WriteList(c.entries);
        Ports().clearLogs();
        EXPECT_EQ(HwaLoadQzrConfiguration(handle_), 0u) << c.name;
        const auto writes = QzrWrites();
        ASSERT_EQ(writes.size(), c.writes.size()) << c.name;
        for (std::size_t i = 0; i < writes.size(); i++) {
            EXPECT_EQ(writes[i].address, c.writes[i].first) << c.name;
            EXPECT_EQ(writes[i].value, c.writes[i].second) << c.name;
            EXPECT_EQ(writes[i].lineOverride, c.lineOverride[i]) << c.name;
        }
    }

    // No list: nothing is read past the pointer, nothing written.
    for (const u16 pointer : {u16{0}, u16{0xFFFF}}) {
        G124().setWord(VESK_NVM_QZR_LIST_PTR, pointer);
        Ports().clearLogs();
        EXPECT_EQ(HwaLoadQzrConfiguration(handle_), 0u);
        EXPECT_TRUE(Ports().qzrLog().empty());
    }

    // The length word bounds the walk: a pair beyond it is not applied.
    WriteList({{9, 0x1u}, {900, 0xAu}, {9, 0x2u}, {900, 0xBu}}, 6);
    Ports().clearLogs();
    EXPECT_EQ(HwaLoadQzrConfiguration(handle_), 0u);
    EXPECT_EQ(QzrWrites().size(), 1u);

    // The address 0x50000000 also goes straight to QZR_ADDR_CTRL.
    WriteList({{9, VESK_QZR_GBE_MODE_COMMIT}, {900, 0x7u}});
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaLoadQzrConfiguration(handle_), 0u);
    const auto ctrl = RegisterWritesTo(VESK_QZR_ADDR_CTRL);
    ASSERT_FALSE(ctrl.empty());
    EXPECT_EQ(ctrl.front(), VESK_QZR_GBE_MODE_COMMIT);
}

u32 failingWord = 0;
HWA_STATUS (*nvmRead)(HWA_ADAPTER_HANDLE, u32, u16*) = nullptr;
HWA_STATUS ReadFailingAt(HWA_ADAPTER_HANDLE handle, u32 word, u16* value) {
    return word == failingWord ? HWA_EEPROM_READ_FAILED : nvmRead(handle, word, value);
}

TEST_F(KeltoPhyPagesTest, QzrListEntryReadOnlyInPartIsNotApplied) {
    BootModel("gbe-g124", "g128", "qzr_closed = false");
    OpenWithPhy();
    WriteList({{9, 0x1u}, {900, 0xAu}, {9, 0x2u}, {900, 0xBu}});
    // The second pair's data entry: its register number reads, its value's high half does not.
    failingWord = kListAt + 2 + 3 * 3 + 2;
    nvmRead = Adapter()->Functions.ReadEeprom16;
    Adapter()->Functions.ReadEeprom16 = ReadFailingAt;
    Ports().clearLogs();
    EXPECT_EQ(HwaLoadQzrConfiguration(handle_), HWA_EEPROM_READ_FAILED);
    Adapter()->Functions.ReadEeprom16 = nvmRead;
    const auto writes = QzrWrites();
    ASSERT_EQ(writes.size(), 1u) << "only the pair read whole is written";
    EXPECT_EQ(writes[0].value, 0xAu);
}

TEST_F(KeltoPhyPagesTest, QzrFailuresAreReportedAndEndTheList) {
    BootModel("gbe-g124", "g128", "qzr_busy_us = -1");
    OpenWithPhy();
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE | HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE);
    u32 value = 0;
    EXPECT_EQ(HwaReadQzrRegister(handle_, 0x40000015u, &value), HWA_QZR_READ_FAILED);
    EXPECT_EQ(HwaWriteQzrRegister(handle_, 0x40000015u, 1, 0), HWA_QZR_WRITE_FAILED);
    const auto lines = Messages();
    EXPECT_TRUE(Contains(lines, "Could not read qzr data"));
    EXPECT_TRUE(Contains(lines, "Could not write qzr data"));

    WriteList({{9, 0x1u}, {900, 0xAu}, {9, VESK_QZR_GBE_MODE_COMMIT}, {900, 0xBu}});
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaLoadQzrConfiguration(handle_), HWA_QZR_WRITE_FAILED);
    for (const u32 v : RegisterWritesTo(VESK_QZR_ADDR_CTRL)) {
        EXPECT_NE(v, VESK_QZR_GBE_MODE_COMMIT) << "the walk ended at the first failed write";
    }
    hwahost::sim::ClearTrace();
    EXPECT_EQ(HwaSetQzrGbeModeEx(handle_), HWA_QZR_WRITE_FAILED);
    EXPECT_TRUE(RegisterWritesTo(VESK_QZR_ADDR_CTRL).empty() ||
                RegisterWritesTo(VESK_QZR_ADDR_CTRL).back() != VESK_QZR_GBE_MODE_COMMIT);
}

TEST_F(KeltoPhyPagesTest, QzrRegistersAndTheFixedModeSequences) {
    BootModel("gbe-g124", "g128");
    OpenWithPhy();
    Ports().setQzrRegister(0x0015, 0x89ABCDEFu);
    u32 value = 0;
    ASSERT_EQ(HwaReadQzrRegister(handle_, 0x40000015u, &value), 0u);
    EXPECT_EQ(value, 0x89ABCDEFu);
    ASSERT_EQ(HwaWriteQzrRegister(handle_, 0x40000016u, 0x0BADF00Du, 1), 0u);
    EXPECT_EQ(Ports().qzrRegister(0x0016), 0x0BADF00Du);
    ASSERT_FALSE(Ports().qzrLog().empty());
    EXPECT_TRUE(Ports().qzrLog().back().lineOverride);

    Ports().clearLogs();
    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaSetQzrGbeModeEx(handle_), 0u);
    const auto writes = QzrWrites();
    ASSERT_EQ(writes.size(), 3u);
    const std::pair<u16, u32> expected[] = {{0x15, 0x13061A20u}, {0x24, 0x1E00001Cu}, {0x04, 0x00600770u}};
    for (std::size_t i = 0; i < 3; i++) {
        EXPECT_EQ(writes[i].address, expected[i].first);
        EXPECT_EQ(writes[i].value, expected[i].second);
        EXPECT_FALSE(writes[i].lineOverride);
    }
    u32 commits = 0;
    for (const u32 v : RegisterWritesTo(VESK_QZR_ADDR_CTRL)) {
        commits += v == VESK_QZR_GBE_MODE_COMMIT ? 1u : 0u;
    }
    EXPECT_EQ(commits, 2u) << "once after the mode's two writes, once after the extra one";
}

// The g128's initialisation for transmit and receive applies the NVM's qzr list, then takes the PHY out of
// power-down (page 0 register 0 bit 11); other uses leave both alone.
TEST_F(KeltoPhyPagesTest, G128InitialisationAppliesTheQzrListThenEndsPhyPowerDown) {
    for (const bool txrx : {true, false}) {
        SCOPED_TRACE(txrx ? "transmit/receive" : "update tool");
        BootModel("gbe-g124", "g128", "qzr_closed = false");
        WriteList({{9, 0x40000015u}, {900, 0x13061A20u}});
        const u16 control = Phy().peek(0, VESK_PHY_CONTROL);
        Phy().poke(0, VESK_PHY_CONTROL, static_cast<u16>(control | VESK_PHY_CONTROL_POWER_DOWN));
        Ports().clearLogs();
        hwahost::sim::ClearTrace();
        ASSERT_EQ(Open(txrx ? kTxRxFlags : keltotest::kUpdateToolFlags), 0u);
        const auto writes = QzrWrites();
        EXPECT_EQ((Phy().peek(0, VESK_PHY_CONTROL) & VESK_PHY_CONTROL_POWER_DOWN) == 0, txrx);
        if (!txrx) {
            EXPECT_TRUE(writes.empty());
            continue;
        }
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].address, 0x0015u);
        EXPECT_EQ(writes[0].value, 0x13061A20u);
        // The order: the qzr data write comes before the MDI command that clears the power-down bit.
        const std::vector<u32> dataWrites = RegisterWritesTo(VESK_QZR_DATA);
        ASSERT_EQ(dataWrites.size(), 1u);
        std::ptrdiff_t dataAt = -1;
        std::ptrdiff_t powerUpAt = -1;
        std::ptrdiff_t at = 0;
        for (const kestrup_test::TraceAccess& a : kestrup_test::TraceAccesses()) {
            if (a.space == hwasim::Space::Memory && a.write() && a.bar == 0 && a.width == 4) {
                if (a.offset == VESK_QZR_DATA) {
                    dataAt = at;
                }
                if (a.offset == VESK_MDI_CTRL) {
                    const u32 command = static_cast<u32>(a.value);
                    const bool write = ((command >> 26) & 3u) == 1u;
                    if (write && ((command >> 16) & 0x1Fu) == VESK_PHY_CONTROL &&
                        (command & VESK_PHY_CONTROL_POWER_DOWN) == 0) {
                        powerUpAt = at;
                    }
                }
            }
            at++;
        }
        ASSERT_GE(dataAt, 0);
        EXPECT_GT(powerUpAt, dataAt);
    }
}

// ---- media detection of the Marvell PHY with a mode ------------------------------------------------------

TEST_F(KeltoPhyPagesTest, MediaDetectionByMode) {
    BootModel("gbe-g124", "g128", "phy_id = 0x01410C90");
    OpenWithPhy();
    ASSERT_EQ(Hw()->phy.id, VESK_M88_PHY_ID_0C90);
    Phy().poke(VESK_M88_MEDIA_PAGE, VESK_M88_MEDIA_REG_MODE3, VESK_M88_MEDIA_FIBRE_MODE3);
    ASSERT_EQ(_HwaKeltoDetectPhyMediaType(handle_, 3), 0u);
    EXPECT_EQ(Hw()->phy.media_type, vesk_media_type_fiber);
    Phy().poke(VESK_M88_MEDIA_PAGE, VESK_M88_MEDIA_REG_MODE3, 0);
    ASSERT_EQ(_HwaKeltoDetectPhyMediaType(handle_, 3), 0u);
    EXPECT_EQ(Hw()->phy.media_type, vesk_media_type_copper);

    // Mode 2 (copper/SGMII) reads page 1 register 5, the fibre page's own register of that number.
    Phy().poke(VESK_M88_MEDIA_PAGE, VESK_M88_MEDIA_REG_MODE2, VESK_M88_MEDIA_FIBRE_MODE2);
    ASSERT_EQ(_HwaKeltoDetectPhyMediaType(handle_, 2), 0u);
    EXPECT_EQ(Hw()->phy.media_type, vesk_media_type_fiber);
    Phy().poke(VESK_M88_MEDIA_PAGE, VESK_M88_MEDIA_REG_MODE2, 0);
    ASSERT_EQ(_HwaKeltoDetectPhyMediaType(handle_, 2), 0u);
    EXPECT_EQ(Hw()->phy.media_type, vesk_media_type_copper);

    // A failed read counts as 0: copper.
    Hw()->phy.media_type = vesk_media_type_fiber;
    MacModel().phyKnobs().mdicErrorNext = 2;
    ASSERT_EQ(_HwaKeltoDetectPhyMediaType(handle_, 3), 0u);
    EXPECT_EQ(Hw()->phy.media_type, vesk_media_type_copper);

    _HwaSetDebugMask(HWA_DEBUG_MEDIA);
    EXPECT_EQ(_HwaKeltoDetectPhyMediaType(handle_, 4), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Contains(Messages(), "Incorrect PHY mode."));
}

// An open for transmit and receive that ends on the unsupported PHY mode has started nothing: the
// device keeps its reset state and the driver-loaded bit another driver holds.
TEST_F(KeltoPhyPagesTest, AnOpenRefusedForThePhyModeLeavesTheDeviceAsItWas) {
    BootModel("gbe-g124", "g128", "phy_id = 0x01410C90");
    Phy().poke(VESK_M88_MODE_PAGE, VESK_M88_MODE_REG,
               static_cast<u16>(VESK_M88_MODE_UNSUPPORTED << VESK_M88_MODE_SHIFT));
    MacModel().poke(VESK_CTRL_EXT, MacModel().peek(VESK_CTRL_EXT) | VESK_CTRL_EXT_DRV_LOAD);
    const unsigned resets = MacModel().resetCount();

    EXPECT_EQ(Open(kTxRxFlags), HWA_PHY_MODE_NOT_SUPPORTED);
    EXPECT_EQ(MacModel().resetCount(), resets);
    EXPECT_NE(MacModel().peek(VESK_CTRL_EXT) & VESK_CTRL_EXT_DRV_LOAD, 0u);
}

} // namespace
