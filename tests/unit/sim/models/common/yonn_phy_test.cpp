// The Yonn PHY driven through its MMD 31 windows as a host would: the SBus bridge and its busy bits,
// burst uploads of SPICO microcode checked by the processors' CRC, the interrupt exchange, Kesh RAM with
// auto-increment, the EEPROM byte engine, the temperature measurement and alarm, the loopbacks and
// counters.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/power_cut.h"
#include "common/yonn_phy.h"
#include "phy_fw_image.h"

namespace {

using hwasim::common::YonnPhy;
using hwasim::common::YonnPhyConfig;
namespace phyfw = hwasim::phyfw;

constexpr std::uint32_t kV = 31; // the vendor device

struct YonnRig {
    std::uint64_t nowNs = 0;
    YonnPhy phy;
    explicit YonnRig(YonnPhyConfig config = {}) : phy(config, [this] { return nowNs; }) {}

    std::uint16_t rd(std::uint32_t mmd, std::uint16_t reg) { return phy.read(mmd, reg); }
    void wr(std::uint32_t mmd, std::uint16_t reg, std::uint16_t value) { phy.write(mmd, reg, value); }
    // One SBus command through the bridge; false when the execute stays busy.
    bool execute() {
        wr(kV, 0xF443, 1);
        return (rd(kV, 0xF443) & 3) == 0;
    }
    bool sbusWrite(std::uint8_t receiver, std::uint8_t reg, std::uint32_t value) {
        wr(kV, 0xF441, 0x21);
        wr(kV, 0xF442, std::uint16_t(receiver << 8 | reg));
        wr(kV, 0xF445, std::uint16_t(value >> 16));
        wr(kV, 0xF444, std::uint16_t(value));
        return execute();
    }
    std::uint32_t sbusRead(std::uint8_t receiver, std::uint8_t reg) {
        wr(kV, 0xF441, 0x22);
        wr(kV, 0xF442, std::uint16_t(receiver << 8 | reg));
        EXPECT_TRUE(execute());
        return std::uint32_t(rd(kV, 0xF449)) << 16 | rd(kV, 0xF448);
    }
    // SBus master interrupt: request register 2, run with register 7, result register 8.
    std::uint32_t masterInterrupt(std::uint16_t code, std::uint16_t data = 0) {
        sbusWrite(0xFD, 2, code | std::uint32_t(data) << 16);
        sbusWrite(0xFD, 7, 1);
        return sbusRead(0xFD, 8);
    }
    // SerDes interrupt on a lane's receiver: request register 3, result register 4.
    std::uint32_t serdesInterrupt(std::uint8_t receiver, std::uint16_t code, std::uint16_t data = 0) {
        sbusWrite(receiver, 3, std::uint32_t(code) << 16 | data);
        return sbusRead(receiver, 4);
    }
    // The burst upload sequences of both processors, the payload's units sent in one burst.
    void uploadMaster(const std::vector<std::uint32_t>& units) {
        sbusWrite(0xFD, 1, 0xC0);
        sbusWrite(0xFD, 1, 0x240);
        sbusWrite(0xFD, 3, 0x80000000);
        burst(0xFD14, units);
        sbusWrite(0xFD, 1, 0x40);
        sbusWrite(0xFD, 0x16, 0xC0000);
        sbusWrite(0xFD, 1, 0x140);
    }
    void uploadSerDes(const std::vector<std::uint32_t>& units) {
        sbusWrite(0xFF, 7, 0x11);
        sbusWrite(0xFF, 7, 0x10);
        sbusWrite(0xFF, 0, 0x40000000);
        burst(0xFF0A, units);
        sbusWrite(0xFF, 0, 0);
        sbusWrite(0xFF, 0x0B, 0xC0000);
        sbusWrite(0xFF, 7, 2);
        sbusWrite(0xFF, 8, 0);
    }
    void burst(std::uint16_t address, const std::vector<std::uint32_t>& units) {
        wr(kV, 0xF441, 0x21);
        wr(kV, 0xF442, address);
        for (std::uint32_t u : units) {
            wr(kV, 0xF445, std::uint16_t(u >> 16));
            wr(kV, 0xF444, std::uint16_t(u));
            ASSERT_TRUE(execute());
        }
    }
    // One EEPROM byte operation: address, data, command; then the result register after `waitNs`.
    std::uint16_t eeprom(bool read, std::uint16_t address, std::uint8_t value = 0,
                         std::uint64_t waitNs = 200'000) {
        wr(kV, 0xF849, address);
        wr(kV, 0xF84B, std::uint16_t(0xAB00 | value));
        wr(kV, 0xF848, read ? 0x0100 : 0x0000);
        nowNs += waitNs;
        return rd(kV, 0xF84A);
    }
};

TEST(YonnPhy, CrcsAreTheDocumentedOnes) {
    // "12345678" as two little-endian units: CRC-16 with polynomial 0x1021 and initial 0xFFFF.
    const std::vector<std::uint32_t> units{0x34333231, 0x38373635};
    EXPECT_EQ(YonnPhy::SpicoCrc(units), 0xA12B);
}

TEST(YonnPhy, SbusBridgeReadsAndWritesReceiverRegistersAndShowsBusy) {
    YonnRig rig;
    EXPECT_TRUE(rig.sbusWrite(0x05, 0x20, 0x12345678));
    EXPECT_EQ(rig.sbusRead(0x05, 0x20), 0x12345678u);
    EXPECT_EQ(rig.phy.sbusRegister(0x05, 0x20), 0x12345678u);
    ASSERT_EQ(rig.phy.sbusLog.size(), 2u);
    EXPECT_EQ(rig.phy.sbusLog[0].command, 0x21);
    EXPECT_EQ(rig.phy.sbusLog[0].address, 0x0520);

    rig.phy.sbusStuck = true;
    EXPECT_FALSE(rig.sbusWrite(0x05, 0x20, 0x1111));
    EXPECT_EQ(rig.phy.sbusRegister(0x05, 0x20), 0x12345678u) << "a stuck bridge runs nothing";
}

// Each processor checks the program it was given when it starts; its CRC interrupt answers the check
// (SBus master: 1 good; SerDes: low byte 0 good) and its version interrupts answer the program's unit 0.
TEST(YonnPhy, BurstUploadsAreCheckedByTheProcessorsCrc) {
    struct Case {
        const char* name;
        bool master;
        std::vector<std::uint32_t> program;
        bool good;
    };
    const Case cases[] = {
        {"master, good", true, phyfw::MakeSpicoProgram(0x0105, 0x0042, 300), true},
        {"master, bad CRC", true, phyfw::MakeBadSpicoProgram(0x0105, 0x0042, 300), false},
        {"master, one unit", true, {0x00420105}, false},
        {"SerDes, good", false, phyfw::MakeSpicoProgram(0x0207, 0x0099, 40), true},
        {"SerDes, bad CRC", false, phyfw::MakeBadSpicoProgram(0x0207, 0x0099, 40), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        YonnRig rig;
        if (c.master) {
            rig.uploadMaster(c.program);
            EXPECT_EQ(rig.phy.master().imem, c.program);
            EXPECT_EQ(rig.masterInterrupt(2), (c.good ? 1u : 0u) << 16) << "busy bit 15 clear, data 31:16";
            EXPECT_EQ(rig.masterInterrupt(0) >> 16, c.good ? 0x0105u : 0u);
            EXPECT_EQ(rig.masterInterrupt(1) >> 16, c.good ? 0x0042u : 0u);
            EXPECT_EQ(rig.serdesInterrupt(1, 0x00), 0x0202u) << "the SerDes keeps its firmware";
        } else {
            rig.uploadSerDes(c.program);
            EXPECT_EQ(rig.phy.serdes().imem, c.program);
            EXPECT_EQ(rig.serdesInterrupt(1, 0x3C), c.good ? 0u : 0xFFu);
            EXPECT_EQ(rig.serdesInterrupt(3, 0x00), c.good ? 0x0207u : 0u) << "every lane runs it";
            EXPECT_EQ(rig.serdesInterrupt(1, 0x3F), c.good ? 0x0099u : 0u);
            EXPECT_EQ(rig.masterInterrupt(0) >> 16, 0x0101u);
        }
    }
}

TEST(YonnPhy, BurstDataOutsideAnOpenImemIsNotLoaded) {
    YonnRig rig;
    // Without the burst bit (register 3) the master's data port loads nothing.
    rig.sbusWrite(0xFD, 1, 0xC0);
    rig.sbusWrite(0xFD, 1, 0x240);
    rig.burst(0xFD14, {1, 2, 3});
    rig.sbusWrite(0xFD, 1, 0x40);
    rig.sbusWrite(0xFD, 1, 0x140);
    EXPECT_TRUE(rig.phy.master().imem.empty());
    EXPECT_EQ(rig.masterInterrupt(2) >> 16, 0u) << "an empty program fails its check";
}

TEST(YonnPhy, InterruptsStayBusyWhileTheProcessorIsStoppedOrStuck) {
    YonnRig rig;
    EXPECT_EQ(rig.masterInterrupt(0), 0x0101u << 16) << "the power-on firmware answers";
    rig.sbusWrite(0xFD, 1, 0xC0); // SPICO in reset
    EXPECT_EQ(rig.masterInterrupt(0) & 0x8000, 0x8000u);
    rig.sbusWrite(0xFF, 7, 0x11);
    EXPECT_EQ(rig.serdesInterrupt(1, 0x00) & 0x10000, 0x10000u);

    YonnRig stuck;
    stuck.phy.interruptStuck = true;
    EXPECT_EQ(stuck.masterInterrupt(0) & 0x8000, 0x8000u);
    EXPECT_EQ(stuck.serdesInterrupt(2, 0x00) & 0x10000, 0x10000u);
}

TEST(YonnPhy, KrTrainingLogValuesPassTheirEntrysMaskTest) {
    YonnRig rig;
    for (std::uint16_t selector : {std::uint16_t(0xD003), std::uint16_t(0xD300), std::uint16_t(0xD20A)}) {
        const std::uint32_t lane1 = rig.serdesInterrupt(2, 0x3D, selector);
        EXPECT_EQ(lane1 & 0xFF, 0x3Du);
        EXPECT_EQ(lane1, rig.phy.krLogValue(1, selector));
        EXPECT_NE(lane1, rig.serdesInterrupt(1, 0x3D, selector)) << "each lane has its own values";
    }
    rig.phy.setKrLog(0, 0xD005, 0x773D);
    EXPECT_EQ(rig.serdesInterrupt(1, 0x3D, 0xD005), 0x773Du);
}

TEST(YonnPhy, KeshRamAutoIncrementsAndTheProgramStartsAtTheResetRelease) {
    YonnRig rig;
    EXPECT_EQ(rig.rd(kV, 0x0000), 0x0303) << "the power-on Kesh version";
    const std::vector<std::uint16_t> program = phyfw::MakeKeshProgram(0x0456, 5);
    rig.wr(kV, 0xF404, 0x6000);
    rig.wr(kV, 0xF844, rig.rd(kV, 0xF844) | 0x0002);
    rig.wr(kV, 0xF840, 0);
    for (std::uint16_t w : program) {
        rig.wr(kV, 0xF841, w);
        rig.wr(kV, 0xF843, 2);
        EXPECT_EQ(rig.rd(kV, 0xF843) & 0x0002, 0) << "done at once";
    }
    EXPECT_EQ(rig.rd(kV, 0xF840), 5) << "the address moved on with every write";
    EXPECT_EQ(rig.rd(kV, 0xF847), program.back());
    EXPECT_EQ(rig.rd(kV, 0x0000), 0x0303) << "held in reset, the old program's version stays";
    rig.wr(kV, 0xF404, 0);
    EXPECT_EQ(rig.rd(kV, 0x0000), 0x0456);
    EXPECT_EQ(rig.phy.resetLog, (std::vector<std::uint16_t>{0x6000, 0}));

    // Reads advance with bit 0 only.
    rig.wr(kV, 0xF844, 0x0001);
    rig.wr(kV, 0xF840, 1);
    for (std::size_t i = 1; i < program.size(); ++i) {
        rig.wr(kV, 0xF843, 1);
        EXPECT_EQ(rig.rd(kV, 0xF842), program[i]);
    }
    rig.wr(kV, 0xF844, 0);
    rig.wr(kV, 0xF843, 1);
    rig.wr(kV, 0xF843, 1);
    EXPECT_EQ(rig.rd(kV, 0xF840), 5) << "without auto-increment the address stays";

    rig.phy.keshStuck = true;
    rig.wr(kV, 0xF841, 0x9999);
    rig.wr(kV, 0xF843, 2);
    EXPECT_EQ(rig.rd(kV, 0xF843) & 0x0002, 0x0002);
    EXPECT_EQ(rig.phy.keshRam()[5], 0);
}

TEST(YonnPhy, EepromEngineNeedsTheHostsClaimAndTakesItsTime) {
    YonnRig rig;
    EXPECT_EQ(rig.rd(kV, 0xF428) & 0x0002, 0x0002) << "present";
    // While the firmware keeps the I2C controller every operation is refused (code 3).
    EXPECT_EQ(rig.eeprom(true, 0x10) >> 8 & 7, 3);

    rig.wr(kV, 0xF418, 0x0001);
    // Busy (code 2) while it runs, then a write reads 0 with the byte written, a read 1 with the byte.
    EXPECT_EQ(rig.eeprom(false, 0x1234, 0x5A, 100'000) >> 8 & 7, 2);
    rig.nowNs += 50'000;
    EXPECT_EQ(rig.rd(kV, 0xF84A), 0x005A);
    EXPECT_EQ(rig.phy.eeprom()[0x1234], 0x5A);
    EXPECT_EQ(rig.eeprom(true, 0x1234), 0x015A);
    EXPECT_EQ(rig.eeprom(true, 0x1235), 0x01FF) << "an erased byte";
    EXPECT_EQ(rig.phy.eepromWrites, (std::vector<std::uint32_t>{0x1234}));

    rig.phy.eepromStuckAt = 0x2000;
    EXPECT_EQ(rig.eeprom(true, 0x2000, 0, 1'000'000'000) >> 8 & 7, 2) << "never completes";

    YonnPhyConfig absent;
    absent.eepromPresent = false;
    YonnRig none(absent);
    none.wr(kV, 0xF418, 1);
    EXPECT_EQ(none.rd(kV, 0xF428) & 0x0002, 0);
    EXPECT_EQ(none.eeprom(true, 0) >> 8 & 7, 3);
}

TEST(YonnPhy, EepromWritesAfterAPowerCutChangeNothingAndReadBackTheOldByte) {
    YonnRig rig;
    hwasim::common::PowerCut cut;
    cut.arm(1);
    rig.phy.setPowerCut(&cut);
    std::vector<std::uint8_t> memory(YonnPhy::kEepromBytes, 0xFF);
    unsigned changes = 0;
    rig.phy.attachEeprom(memory, [&changes] { ++changes; });
    rig.wr(kV, 0xF418, 1);
    EXPECT_EQ(rig.eeprom(false, 0, 0x11), 0x0011);
    EXPECT_EQ(rig.eeprom(false, 1, 0x22), 0x00FF) << "the engine reads back what the part kept";
    EXPECT_EQ(memory[0], 0x11);
    EXPECT_EQ(memory[1], 0xFF);
    EXPECT_EQ(changes, 1u);

    // An owner whose file cannot take a change refuses the write before the part changes.
    YonnRig readOnly;
    readOnly.phy.attachEeprom(memory, {}, [] { return false; });
    readOnly.wr(kV, 0xF418, 1);
    EXPECT_EQ(readOnly.eeprom(false, 2, 0x33) >> 8 & 7, 3);
    EXPECT_EQ(memory[2], 0xFF);
    EXPECT_EQ(readOnly.eeprom(true, 0), 0x0111) << "reads still work";
}

// Measuring needs the sensor on (0xF006 bit 15) and the measuring mode (0xF706 bits 15:14 = 10b); a
// rising trigger bit takes the temperature into 0xF707's low byte as temperature + 75.
TEST(YonnPhy, TemperatureMeasurementAndThreshold) {
    YonnPhyConfig config;
    config.temperature = -3;
    config.threshold = 90;
    YonnRig rig(config);
    EXPECT_EQ(rig.rd(kV, 0xF707), (90 + 75) << 8) << "nothing measured yet";
    rig.wr(kV, 0xF705, 0x0020);
    rig.wr(kV, 0xF705, 0);
    EXPECT_EQ(rig.rd(kV, 0xF707) & 0xFF, 0) << "not without the sensor on and the mode set";
    rig.wr(kV, 0xF006, 0x8000);
    rig.wr(kV, 0xF706, 0x8123);
    rig.wr(kV, 0xF705, 0x0020);
    EXPECT_EQ(rig.rd(kV, 0xF707) & 0xFF, 0x48);
    rig.phy.setTemperature(60);
    rig.wr(kV, 0xF705, 0x0020);
    EXPECT_EQ(rig.rd(kV, 0xF707) & 0xFF, 0x48) << "a held trigger bit measures nothing more";
    rig.wr(kV, 0xF705, 0);
    rig.wr(kV, 0xF705, 0x0020);
    EXPECT_EQ(rig.rd(kV, 0xF707) & 0xFF, 60 + 75);
    EXPECT_FALSE(rig.phy.overTemperature());
    rig.wr(kV, 0xF707, std::uint16_t((60 + 75) << 8 | (rig.rd(kV, 0xF707) & 0xFF)));
    EXPECT_EQ(rig.phy.threshold(), 60);
    EXPECT_FALSE(rig.phy.overTemperature()) << "at the threshold is not above it";
    rig.wr(kV, 0xF707, std::uint16_t((59 + 75) << 8 | (rig.rd(kV, 0xF707) & 0xFF)));
    EXPECT_TRUE(rig.phy.overTemperature());
}

// The alarm (0xF705 bit 6) latches when a measurement or a threshold write finds the temperature above the
// threshold, survives the trigger's read-modify-write and clears on read; `alarmStuck` keeps it.
TEST(YonnPhy, TemperatureAlarmLatchesAndClearsOnRead) {
    YonnPhyConfig config;
    config.temperature = 50;
    config.threshold = 100;
    YonnRig rig(config);
    rig.wr(kV, 0xF006, 0x8000);
    rig.wr(kV, 0xF706, 0x8000);
    const auto measure = [&rig] {
        const std::uint16_t trigger = rig.rd(kV, 0xF705);
        rig.wr(kV, 0xF705, std::uint16_t(trigger | 0x20));
        rig.wr(kV, 0xF705, std::uint16_t(trigger & ~0x20));
    };
    const auto setThreshold = [&rig](int celsius) {
        rig.wr(kV, 0xF707, std::uint16_t((celsius + 75) << 8 | (rig.rd(kV, 0xF707) & 0xFF)));
    };
    measure();
    EXPECT_EQ(rig.rd(kV, 0xF705) & 0x40, 0) << "50 is not above 100";
    setThreshold(50);
    EXPECT_EQ(rig.rd(kV, 0xF705) & 0x40, 0) << "at the threshold is not above it";
    setThreshold(30);
    measure(); // its read clears the alarm the threshold write latched, its measurement latches it again
    EXPECT_EQ(rig.rd(kV, 0xF705) & 0x40, 0x40);
    EXPECT_EQ(rig.rd(kV, 0xF705) & 0x40, 0) << "cleared by the read before";
    setThreshold(100);
    measure();
    EXPECT_EQ(rig.rd(kV, 0xF705) & 0x40, 0) << "below the threshold again";

    rig.phy.monitor().alarmStuck = true;
    setThreshold(30);
    EXPECT_EQ(rig.rd(kV, 0xF705) & 0x40, 0x40);
    setThreshold(100);
    EXPECT_EQ(rig.rd(kV, 0xF705) & 0x40, 0x40) << "a stuck alarm survives its reads";
}

TEST(YonnPhy, PmaLoopbackClosesTheMacLinkAfterItsDelay) {
    YonnPhyConfig config;
    config.pmaLinkNs = 300'000'000;
    YonnRig rig(config);
    for (std::uint16_t r : {0x0000, 0x2000, 0x4000}) {
        rig.wr(1, r, 0x0001);
        rig.nowNs += 400'000'000;
    }
    EXPECT_FALSE(rig.phy.linkUp()) << "all four lanes must loop";
    rig.wr(1, 0x6000, 0x2041);
    EXPECT_TRUE(rig.phy.pmaLoopback());
    rig.nowNs += 299'000'000;
    EXPECT_FALSE(rig.phy.linkUp());
    rig.nowNs += 1'000'000;
    EXPECT_TRUE(rig.phy.linkUp());
    rig.wr(1, 0x2000, 0);
    EXPECT_FALSE(rig.phy.linkUp());

    // PCS loopback is bit 14 of ten PCS registers; line loopback bits 15:12 of 3.0xF010.
    for (std::uint16_t r : {0x0000, 0x1000, 0x2000, 0x2200, 0x2400, 0x2600, 0x3000, 0x3200, 0x3400})
        rig.wr(3, r, 0x4000);
    EXPECT_FALSE(rig.phy.pcsLoopback());
    rig.wr(3, 0x3600, 0x4000);
    EXPECT_TRUE(rig.phy.pcsLoopback());
    rig.wr(3, 0xF010, 0x7000);
    EXPECT_FALSE(rig.phy.lineLoopback());
    rig.wr(3, 0xF010, 0xF123);
    EXPECT_TRUE(rig.phy.lineLoopback());
}

TEST(YonnPhy, CounterBanksClearTheirCountersAndAnRestartClearsItself) {
    YonnRig rig;
    rig.phy.setCounter48(3, 0xA010 + 0x11, 0x123456789ABCull);
    EXPECT_EQ(rig.rd(3, 0xA021), 0x9ABC);
    EXPECT_EQ(rig.rd(3, 0xA023), 0x1234);
    rig.phy.setCounter48(3, 0xB010 + 0x11, 7);
    rig.wr(3, 0xA010, 0x4041);
    EXPECT_EQ(rig.rd(3, 0xA010), 0x4001) << "bit 6 clears when the bank is cleared";
    EXPECT_EQ(rig.rd(3, 0xA021), 0);
    EXPECT_EQ(rig.rd(3, 0xA023), 0);
    EXPECT_EQ(rig.rd(3, 0xB021), 7) << "another bank keeps its counts";
    rig.phy.counterBankStuck = true;
    rig.wr(3, 0xB010, 0x4040);
    EXPECT_EQ(rig.rd(3, 0xB010) & 0x0040, 0x0040);

    rig.wr(7, 0x0000, 0x1200);
    EXPECT_EQ(rig.rd(7, 0x0000), 0x1000);
    EXPECT_EQ(rig.rd(1, 0x00AA + 4 * 0x2000 + 0x1000), 0x0003) << "FEC abilities in register A";
}

TEST(YonnPhy, PowerOnForgetsUploadsButNotTheEeprom) {
    YonnRig rig;
    rig.wr(kV, 0xF418, 1);
    rig.eeprom(false, 7, 0x77);
    rig.uploadMaster(phyfw::MakeBadSpicoProgram(1, 2, 8));
    rig.phy.powerOn();
    EXPECT_EQ(rig.masterInterrupt(2) >> 16, 1u);
    EXPECT_EQ(rig.rd(kV, 0xF418), 0);
    EXPECT_EQ(rig.phy.eeprom()[7], 0x77);
}

} // namespace
