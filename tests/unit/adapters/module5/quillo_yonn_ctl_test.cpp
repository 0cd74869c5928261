// The Yonn PHY's temperature sensor, loopbacks, per-lane FEC, counters and lane status, driven through the
// library against the board's Yonn PHY model.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/yonn_phy.h"
#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_loopback.h"
#include "module5/quillo_yonn_ctl.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_phy.h"
#include "quillo_open_fixture.h"

namespace {

using quillotest::QuilloOpenAdapterTest;

constexpr u16 kSetPhyDebug = 0x0622;
// The Yonn board's PHYs: port 0's at 16.
constexpr const char* kYonnKeys = "mdio_port = 0\nphy_ports = 0x3\nphy_addresses = [16, 17, 0, 0]\n";
constexpr u32 kPhy = 16;

class QuilloYonnCtl : public QuilloOpenAdapterTest {
  protected:
    QuilloYonnCtl()
        : QuilloOpenAdapterTest(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE | HWA_DEBUG_FUNCTION_ENTRY |
                                HWA_DEBUG_PACKET_DUMP) {}
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(OpenYonn()); }
    void OpenYonn(const std::string& keys = "") {
        Open(std::string(kYonnKeys) + keys, {}, QUILLO_DEV_ID_YONN_PHY_A,
             kToolFlags | HWA_INIT_FLAG_EXCLUSIVE);
    }

    static hwasim::common::YonnPhy& Phy() { return *Model().yonnPhy(); }
    static u16& Reg(u32 device, u32 reg) { return Model().phyRegister45(kPhy, device, reg); }
    static u64 NowMs() { return hwahost::sim::CurrentMachine().clock().nowNs() / 1000000; }

    // The PHY register writes (device, register, value) and PHY debug flags the firmware took, in order.
    struct Event {
        u16 opcode;
        u32 device;
        u32 reg;
        u32 value;
        bool operator==(const Event&) const = default;
    };
    static std::vector<Event> Events() {
        std::vector<Event> out;
        for (const auto& c : Model().commands()) {
            if (c.opcode == QUILLO_AQC_SET_PHY_REGISTER) {
                out.push_back({c.opcode, c.descriptor[17], Get32(c, 20), Get32(c, 24)});
            } else if (c.opcode == kSetPhyDebug) {
                out.push_back({c.opcode, 0, 0, c.descriptor[16]});
            }
        }
        return out;
    }
    static bool In(const std::vector<std::string>& lines, const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    static size_t PhyAccesses() {
        return CommandsOf(QUILLO_AQC_SET_PHY_REGISTER).size() +
               CommandsOf(QUILLO_AQC_GET_PHY_REGISTER).size() + Model().mdioFrames().size();
    }
};

// The sensor's bytes are the value + 75: 0x48 is -3, and a threshold of -3 is stored as 0x48 beside the
// temperature byte, which stays. The thermal data record gets both in bytes 1 and 2 of its first entry.
TEST_F(QuilloYonnCtl, TemperatureAndThreshold) {
    struct Case {
        int celsius;
        u8 raw;
    };
    for (const Case c : {Case{-3, 0x48}, Case{0, 0x4B}, Case{52, 0x7F}, Case{-75, 0x00}}) {
        SCOPED_TRACE(c.celsius);
        Phy().setTemperature(c.celsius);
        Reg(31, 0xF706) = 0x1234;
        const u64 before = NowMs();
        s8 temperature = 99;
        ASSERT_EQ(_HwaQuilloYonnGetPhyTemperature(handle_, &temperature), HWA_SUCCESS);
        EXPECT_EQ(temperature, c.celsius);
        EXPECT_EQ(Reg(31, 0xF707) & 0xFF, c.raw);
        EXPECT_GE(NowMs() - before, 50u);   // the trigger pulse
        EXPECT_EQ(Reg(31, 0xF706), 0x1234); // the sensor's mode is put back
        EXPECT_EQ(Reg(31, 0xF705) & 0x20, 0);
        EXPECT_NE(Reg(31, 0xF006) & 0x8000, 0);
    }

    Reg(31, 0xF707) = 0x9948;
    ASSERT_EQ(_HwaQuilloYonnSetPhyTemperatureThreshold(handle_, -3), HWA_SUCCESS);
    EXPECT_EQ(Reg(31, 0xF707), 0x4848);
    ASSERT_EQ(_HwaQuilloYonnSetPhyTemperatureThreshold(handle_, 100), HWA_SUCCESS);
    EXPECT_EQ(Reg(31, 0xF707), 0xAF48);
    s8 threshold = 0;
    ASSERT_EQ(_HwaQuilloYonnGetPhyTemperatureThreshold(handle_, &threshold), HWA_SUCCESS);
    EXPECT_EQ(threshold, 100);

    Phy().setTemperature(-3);
    u8 record[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    ASSERT_EQ(HwaReadThermalData(handle_, record), HWA_SUCCESS);
    EXPECT_EQ(record[1], 0xFD);
    EXPECT_EQ(record[2], 100);
    for (int i : {0, 3, 4, 5, 6, 7}) {
        EXPECT_EQ(record[i], 0xAA) << i;
    }
}

TEST_F(QuilloYonnCtl, SensorFailures) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn("aq_fault = \"retval\"\naq_fault_opcode = 0x0629"));
    u8 record[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(HwaReadThermalData(handle_, record), HWA_INVALID_PHY_REGISTER);
    EXPECT_EQ(record[1], 0xAA);
    const std::vector<std::string> said = Messages();
    EXPECT_TRUE(In(said, "Can't read temperature configuration register."));
    EXPECT_TRUE(In(said, "Can't read temperature for thermal data."));
    s8 threshold = 7;
    EXPECT_EQ(_HwaQuilloYonnGetPhyTemperatureThreshold(handle_, &threshold), HWA_INVALID_PHY_REGISTER);
    EXPECT_EQ(threshold, 7);
    EXPECT_TRUE(Said("Can't read threshold."));
}

// A measurement that fails after the sensor was switched to measuring (here the temperature read, the
// fourth register read) puts the sensor's mode back.
TEST_F(QuilloYonnCtl, FailedMeasurementRestoresTheSensorMode) {
    ASSERT_NO_FATAL_FAILURE(
        OpenYonn("aq_fault = \"retval\"\naq_fault_opcode = 0x0629\naq_fault_after = 3\naq_fault_count = 1"));
    Reg(31, 0xF706) = 0x1234;
    s8 temperature = 99;
    EXPECT_EQ(_HwaQuilloYonnGetPhyTemperature(handle_, &temperature), HWA_INVALID_PHY_REGISTER);
    EXPECT_TRUE(Said("Can't read temperature."));
    EXPECT_EQ(temperature, 99);
    EXPECT_EQ(Reg(31, 0xF706), 0x1234);
}

TEST_F(QuilloYonnCtl, LineLoopback) {
    Reg(3, 0xF010) = 0x0ABC;
    ASSERT_EQ(HwaYonnSetLineLoopback(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(Reg(3, 0xF010), 0xFABC);
    EXPECT_TRUE(Phy().lineLoopback());
    ASSERT_EQ(HwaYonnSetLineLoopback(handle_, FALSE), HWA_SUCCESS);
    EXPECT_EQ(Reg(3, 0xF010), 0x0ABC);
    EXPECT_FALSE(Phy().lineLoopback());
}

// Mode bits: 0 C bit 2 (FEC on), 1 C bit 0, 2 C bit 1 clear, 3 B bit 0, 4 B bit 1 (B bits only where A has
// them). D bit 0 is cleared before B, then C, are written.
TEST_F(QuilloYonnCtl, FecModePerLane) {
    struct Case {
        u8 lane;
        u8 secondSet;
        u16 a;
        u32 mode;
        u16 b;
        u16 c;
        u32 readBack;
    };
    const Case cases[] = {
        {0, 0, 0x3, 0x00, 0x0, 0x0, 0x00}, {0, 0, 0x3, 0x01, 0x0, 0x6, 0x01},
        {1, 0, 0x3, 0x07, 0x0, 0x5, 0x07}, {2, 1, 0x3, 0x19, 0x3, 0x6, 0x19},
        {4, 1, 0x1, 0x19, 0x1, 0x6, 0x09}, {3, 0, 0x0, 0x18, 0x0, 0x0, 0x00},
        {4, 0, 0x3, 0x10, 0x0, 0x0, 0x00}, // B bit 1 only with B bit 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "lane " << int(c.lane) << " set " << int(c.secondSet) << " mode " << c.mode);
        const u32 set = c.secondSet ? 0x1000 : 0;
        const u32 a = 0xAA + c.lane * 0x2000u + set;
        const u32 b = 0xAB + c.lane * 0x2000u + set;
        const u32 cr = 0xC8 + c.lane * 0x2000u + set;
        const u32 d = 0xC100 + c.lane * 0x200u + set;
        Reg(1, a) = c.a;
        Reg(1, b) = 0xFFFF;
        Reg(1, cr) = 0xFFFF;
        Reg(1, d) = 0x00F1;
        Model().clearCommands();
        ASSERT_EQ(HwaSetYonnFecMode(handle_, c.lane, c.secondSet, c.mode), HWA_SUCCESS);
        EXPECT_EQ(Reg(1, b), c.b);
        EXPECT_EQ(Reg(1, cr), c.c);
        EXPECT_EQ(Reg(1, d), 0x00F0);
        const std::vector<Event> order = Events();
        ASSERT_EQ(order.size(), 3u);
        EXPECT_EQ(order[0].reg, d);
        EXPECT_EQ(order[1].reg, b);
        EXPECT_EQ(order[2].reg, cr);
        u32 mode = 0xFF;
        ASSERT_EQ(HwaGetYonnFecMode(handle_, c.lane, c.secondSet, &mode), HWA_SUCCESS);
        EXPECT_EQ(mode, c.readBack);
    }
    // A lane above 4 is refused before the PHY is touched.
    const size_t before = PhyAccesses();
    u32 mode = 0xFF;
    EXPECT_EQ(HwaGetYonnFecMode(handle_, 5, 0, &mode), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaSetYonnFecMode(handle_, 5, 0, 0), HWA_PARAMETER_INVALID);
    EXPECT_EQ(mode, 0xFFu);
    EXPECT_EQ(PhyAccesses(), before);
}

// The PMA loopback waits for the MAC-PHY link the PHY closes after its loopback bits are set; switching
// it off gives the link back to the firmware.
TEST_F(QuilloYonnCtl, PmaLoopbackWaitsForTheLink) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn("yonn_pma_link_ms = 1500\n"));
    Model().setPartner(false); // only the loopback closes the MAC's link
    Reg(4, 0xF085) = 0xFFFF;
    Reg(31, 0xF003) = 0xFFFF;
    Reg(3, 0x2000) = 0x0800;
    const u64 before = NowMs();
    ASSERT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_PHY));
    const u64 waited = NowMs() - before;
    EXPECT_GE(waited, 1500u);
    EXPECT_LT(waited, 1500u + 200u + 50u); // asked every 200 ms
    EXPECT_TRUE(Phy().pmaLoopback());
    EXPECT_TRUE(Phy().linkUp());
    // The preparation.
    EXPECT_EQ(Reg(4, 0xF085), 0x7FFF);
    EXPECT_EQ(Reg(31, 0xF003), 0xBFBF);
    EXPECT_EQ(Reg(3, 0x2000), 0x0000);
    EXPECT_EQ(Reg(3, 0xF000), 0x8024);
    EXPECT_EQ(Reg(7, 0x1011), 0x0100);
    EXPECT_EQ(Reg(7, 0x1000), 0x1200);
    u32 mac = 0;
    ASSERT_EQ(HwaReadMacRegister32(handle_, 0x8C260, &mac), HWA_SUCCESS);
    EXPECT_EQ(mac & 0xA0BF0003u, 0xA0080002u);
    EXPECT_EQ(CommandsOf(kSetPhyDebug).back().descriptor[16], 0x10);
    u32 mode = 0;
    ASSERT_EQ(_HwaQuilloGetLoopbackMode(handle_, &mode), HWA_SUCCESS);
    EXPECT_EQ(mode, HWA_LOOPBACK_PHY);

    Model().clearCommands();
    ASSERT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_NONE));
    EXPECT_FALSE(Phy().pmaLoopback());
    EXPECT_EQ(CommandsOf(kSetPhyDebug).back().descriptor[16], 0x00);
}

// 200 questions, 200 ms apart.
TEST_F(QuilloYonnCtl, PmaLoopbackWithoutLinkGivesUp) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn("yonn_pma_link_ms = 600000\n"));
    Model().setPartner(false);
    const u64 before = NowMs();
    EXPECT_FALSE(_HwaQuilloYonnSetPmaLoopback(handle_, 1));
    const u64 waited = NowMs() - before;
    EXPECT_GE(waited, 199u * 200u);
    EXPECT_LT(waited, 200u * 200u + 1000u);
    EXPECT_TRUE(Said("Link between MAC and PHY not estabilished."));
    // Nothing records a loopback that never came up: it is switched off again and the firmware gets the
    // link back.
    EXPECT_FALSE(Phy().pmaLoopback());
    EXPECT_EQ(CommandsOf(kSetPhyDebug).back().descriptor[16], 0x00);
}

// The PCS loopback does not wait; switching it off clears bit 14 of all ten PCS registers before the
// firmware gets the link back.
TEST_F(QuilloYonnCtl, PcsLoopbackOnAndOff) {
    const u32 pcs[] = {0x0000, 0x1000, 0x2000, 0x2200, 0x2400, 0x2600, 0x3000, 0x3200, 0x3400, 0x3600};
    for (u32 r : pcs) {
        Reg(3, r) = 0x0001;
    }
    ASSERT_TRUE(_HwaQuilloSetLoopbackMode(handle_, 7));
    for (u32 r : pcs) {
        EXPECT_EQ(Reg(3, r), 0x4001) << std::hex << r;
    }
    EXPECT_TRUE(Phy().pcsLoopback());
    u32 mode = 0;
    ASSERT_EQ(_HwaQuilloGetLoopbackMode(handle_, &mode), HWA_SUCCESS);
    EXPECT_EQ(mode, 7u);

    Model().clearCommands();
    ASSERT_TRUE(_HwaQuilloSetLoopbackMode(handle_, HWA_LOOPBACK_NONE));
    std::vector<Event> cleared;
    for (u32 r : pcs) {
        EXPECT_EQ(Reg(3, r), 0x0001) << std::hex << r;
        cleared.push_back({QUILLO_AQC_SET_PHY_REGISTER, 3, r, 0x0001});
    }
    cleared.push_back({kSetPhyDebug, 0, 0, 0x00});
    std::vector<Event> events = Events();
    ASSERT_GE(events.size(), cleared.size());
    events.resize(cleared.size());
    EXPECT_EQ(events, cleared);
}

TEST_F(QuilloYonnCtl, LoopbackPreparationFailureLeavesTheBitsAlone) {
    ASSERT_NO_FATAL_FAILURE(OpenYonn("aq_fault = \"retval\"\naq_fault_opcode = 0x0628"));
    EXPECT_FALSE(_HwaQuilloYonnSetPcsLoopback(handle_, 1));
    EXPECT_FALSE(_HwaQuilloYonnSetPmaLoopback(handle_, 1));
    EXPECT_FALSE(Phy().pcsLoopback());
    EXPECT_FALSE(Phy().pmaLoopback());
    EXPECT_EQ(CommandsOf(kSetPhyDebug).back().descriptor[16], 0x00) << "the firmware has the link back";
}

// Counters are three registers, low word first; the read-out adds them to the adapter's counts, copies
// the error values times 16 and the sums, and the clear resets the banks and zeroes the counts.
TEST_F(QuilloYonnCtl, CountersAddUpAndClear) {
    u64 value = 0;
    Phy().setCounter48(4, 0x9021, 0x123456789ABCull);
    ASSERT_EQ(_HwaQuilloYonnReadCounter48(handle_, 0x9021, 1, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x123456789ABCull);

    // Without a link the register speed is none of the named ones: PHY XS bank 0x9010, PCS bank 0xA010.
    Reg(4, 0x9010) = 0x0002; // held: the read-out makes it count
    Phy().setCounter48(4, 0x9010 + 0x11, 5);
    Phy().setCounter48(4, 0x9010 + 0x14, 6);
    Phy().setCounter48(3, 0xA010 + 0x11, 7);
    Phy().setCounter48(3, 0xA010 + 0x14, 8);
    Phy().setCounter48(3, 0xA010 + 0x17, 0x100000000ull);
    Reg(31, 0xF60A) = 1;
    Reg(31, 0xF603) = 2;
    Reg(31, 0xF604) = 3;
    Reg(31, 0xF607) = 0x1001;
    Reg(31, 0xF646) = 0x77;
    Reg(31, 0xF644) = 0xFFFF;
    Reg(31, 0xF645) = 0x0002;
    Reg(31, 0xF60B) = 4;
    Reg(31, 0xF605) = 5;
    Reg(31, 0xF684) = 10;
    Reg(31, 0xF685) = 20;
    ASSERT_EQ(_HwaQuilloYonnGetTxRxStatistics(handle_, 1, 1), HWA_SUCCESS);
    ASSERT_EQ(_HwaQuilloYonnGetTxRxStatistics(handle_, 1, 0), HWA_SUCCESS);
    EXPECT_EQ(Reg(4, 0x9010), 0x0001);
    const HWA_QUILLO_YONN_STATISTICS& s = Interface()->YonnStatistics;
    EXPECT_EQ(s.FirstCount1, 10u);
    EXPECT_EQ(s.FirstCount2, 12u);
    EXPECT_EQ(s.SecondCount1, 7u);
    EXPECT_EQ(s.SecondCount2, 8u);
    EXPECT_EQ(s.SecondCount3, 0x100000000ull);
    EXPECT_EQ(s.FirstValues[0], 16);
    EXPECT_EQ(s.FirstValues[1], 32);
    EXPECT_EQ(s.FirstValues[2], 48);
    EXPECT_EQ(s.FirstValues[3], 0x0010); // kept in 16 bits
    EXPECT_EQ(s.FirstValue, 0x77);
    EXPECT_EQ(s.FirstSum, 0x10001u);
    EXPECT_EQ(s.SecondValues[0], 64);
    EXPECT_EQ(s.SecondValues[1], 80);
    EXPECT_EQ(s.SecondSum, 30u);

    Phy().setCounter48(3, 0x8100 + 0x11, 9);
    Phy().setCounter48(3, 0xB610 + 0x11, 9);
    ASSERT_EQ(_HwaQuilloYonnClearStatiscs(handle_), HWA_SUCCESS);
    EXPECT_EQ(s.FirstCount1 | s.FirstCount2 | s.SecondCount1 | s.SecondCount2 | s.SecondCount3, 0u);
    for (u32 r : {0xF644u, 0xF645u, 0xF646u, 0xF684u, 0xF685u}) {
        EXPECT_EQ(Reg(31, r), 0) << std::hex << r;
    }
    for (u32 r : {0x8100u + 0x11, 0xA010u + 0x11, 0xB610u + 0x11}) {
        ASSERT_EQ(_HwaQuilloYonnReadCounter48(handle_, r, 0, &value), HWA_SUCCESS);
        EXPECT_EQ(value, 0u) << std::hex << r;
    }

    Phy().counterBankStuck = true;
    EXPECT_EQ(_HwaQuilloYonnClearStatiscs(handle_), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(_HwaQuilloYonnResetStatiscs(handle_, 0xA010), HWA_TIMEOUT_ERROR);
}

TEST_F(QuilloYonnCtl, LaneStatusBits) {
    Reg(1, 0x0008) = 0x0800; // k = 0: bit 0
    Reg(3, 0x8001) = 0x0400; // k = 1: bit 3
    Reg(3, 0xA602) = 0x0C00; // k = 18: bits 36 and 37
    Reg(3, 0x9002) = 0xF3FF; // k = 5: neither
    u64 bits = 0;
    ASSERT_EQ(_HwaQuilloYonnGetLaneStatus(handle_, &bits), HWA_SUCCESS);
    EXPECT_EQ(bits, 1ull << 0 | 1ull << 3 | 1ull << 36 | 1ull << 37);

    ASSERT_NO_FATAL_FAILURE(OpenYonn("aq_fault = \"retval\"\naq_fault_opcode = 0x0629"));
    bits = 99;
    EXPECT_EQ(_HwaQuilloYonnGetLaneStatus(handle_, &bits), HWA_INVALID_PHY_REGISTER);
    EXPECT_EQ(bits, 0u);
}

// Every word of the record comes from the lane's SerDes (receiver lane + 1) for its selector; words 0 and
// 12 stay as they were, and a value that fails the exchange's check is still taken.
TEST_F(QuilloYonnCtl, KrTrainingLogs) {
    std::vector<std::pair<u32, u16>> selectors = {{1, 0xD003}};
    for (u16 i = 0; i < 8; i++) {
        selectors.push_back({2u + i, (u16)(0xD300 + i)});
    }
    selectors.insert(selectors.end(), {{10, 0xD002}, {11, 0xD006}});
    u32 word = 13;
    for (u16 base : {0xD00A, 0xD00B, 0xD00F, 0xD00E}) {
        for (u16 k = 0; k < 3; k++) {
            selectors.push_back({word++, (u16)(base | k << 8)});
        }
    }
    selectors.insert(selectors.end(), {{25, 0xD005}, {26, 0xD004}});
    word = 27;
    for (u16 base : {0xD008, 0xD009, 0xD00D, 0xD00C}) {
        for (u16 k = 0; k < 3; k++) {
            selectors.push_back({word++, (u16)(base | k << 8)});
        }
    }
    ASSERT_EQ(selectors.size(), 37u);

    Phy().setKrLog(2, 0xD005, 0x1234); // low byte not 0x3D: the exchange fails its check
    QUILLO_YONN_KR_TRAINING_LOG log;
    for (u16& w : log.Words) {
        w = 0xBEEF;
    }
    EXPECT_EQ(_HwaQuilloYonnGetKrTrainingLogs(handle_, 2, &log), HWA_SUCCESS);
    EXPECT_EQ(log.Words[0], 0xBEEF);
    EXPECT_EQ(log.Words[12], 0xBEEF);
    for (const auto& [index, selector] : selectors) {
        EXPECT_EQ(log.Words[index], Phy().krLogValue(2, selector)) << index;
    }
    EXPECT_EQ(log.Words[25], 0x1234);
}

} // namespace
