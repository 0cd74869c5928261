// g124-class bit-banged I2C against the model's bus and thermal monitor: byte reads and writes, a slave
// that never acknowledges, clock stretching, the firmware holding the I2C bit; the g127's thermal data
// and thresholds from the NVM's configuration section.
#include <gtest/gtest.h>

#include "g124_fixture.h"

namespace {

using g124test::G124Test;

constexpr u8 kMonitor = 0xF8;

TEST_F(G124Test, I2cByteReadAndWriteReachTheMonitor) {
    ASSERT_EQ(StartChip("chip = \"g127\""), VESK_OK);
    u8 value = 0;
    EXPECT_EQ(hw()->phy.ops.read_i2c_byte(hw(), 0x23, kMonitor, &value), VESK_OK);
    EXPECT_EQ(value, 50);
    EXPECT_EQ(hw()->phy.ops.write_i2c_byte(hw(), 0x1A, kMonitor, 0x5C), VESK_OK);
    EXPECT_EQ(G124().monitorRegister(0x1A), 0x5C);
    EXPECT_EQ(hw()->phy.ops.read_i2c_byte(hw(), 0x1A, kMonitor, &value), VESK_OK);
    EXPECT_EQ(value, 0x5C);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
    const std::vector<u32> sync = WritesTo(VESK_SW_FW_SYNC);
    ASSERT_EQ(sync.size(), 6u);
    EXPECT_EQ(sync[0], VESK_SWFW_PHY0);
}

TEST_F(G124Test, I2cReadOfASilentDeviceRetriesNineTimes) {
    ASSERT_EQ(StartChip("monitor_nack = true"), VESK_OK);
    u8 value = 0xA5;
    const u64 before = NowUs();
    EXPECT_EQ(vesk_read_i2c_byte_generic(hw(), 0x00, kMonitor, &value), VESK_I2C_FAILED);
    EXPECT_GE(NowUs() - before, 900000u);
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(Count(lines, "vesk_read_i2c_byte_generic: I2C byte read error - Retrying."), 8);
    EXPECT_EQ(Count(lines, "vesk_read_i2c_byte_generic: I2C byte read error."), 1);
    EXPECT_EQ(Count(lines, "vesk_get_i2c_ack: I2C ack was not received."), 9);
    EXPECT_EQ(lines.back(), "vesk_read_i2c_byte_generic: I2C byte read error.");
    // Each attempt: its start and the two of the bus clear.
    EXPECT_EQ(G124().i2cStarts(), 27u);
    EXPECT_EQ(G124().i2cNacks(), 9u);
    EXPECT_EQ(WritesTo(VESK_SW_FW_SYNC).size(), 18u);
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
}

TEST_F(G124Test, I2cWriteToASilentDeviceFailsOnce) {
    ASSERT_EQ(StartChip("thermal_monitor = false"), VESK_OK);
    EXPECT_EQ(vesk_write_i2c_byte_generic(hw(), 0x20, kMonitor, 0x50), VESK_I2C_FAILED);
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(Count(lines, "vesk_write_i2c_byte_generic: I2C byte write error."), 1);
    EXPECT_EQ(G124().i2cStarts(), 3u); // the transfer and one bus clear
    EXPECT_EQ(Peek(VESK_SW_FW_SYNC) & 0xFFFF, 0u);
}

TEST_F(G124Test, I2cBitHeldByTheFirmware) {
    ASSERT_EQ(StartChip(""), VESK_OK);
    G124().g124Knobs().fwSync = VESK_SWFW_PHY0;
    u8 value = 0;
    EXPECT_EQ(vesk_read_i2c_byte_generic(hw(), 0x00, kMonitor, &value), 13);
    EXPECT_EQ(vesk_write_i2c_byte_generic(hw(), 0x00, kMonitor, 0), 13);
    EXPECT_EQ(G124().i2cStarts(), 0u);
    EXPECT_TRUE(WritesTo(VESK_I2C_PARAMS).empty());
}

TEST_F(G124Test, I2cClockStretching) {
    // A short stretch is waited out within the acknowledge window.
    ASSERT_EQ(StartChip("i2c_stretch_us = 5"), VESK_OK);
    u8 value = 0;
    EXPECT_EQ(vesk_read_i2c_byte_generic(hw(), 0x01, kMonitor, &value), VESK_OK);
    EXPECT_EQ(value, 45);
    // A clock held low for the whole window fails without the "ack" message.
    ASSERT_EQ(StartChip("i2c_stretch_us = 1000"), VESK_OK);
    EXPECT_EQ(vesk_read_i2c_byte_generic(hw(), 0x01, kMonitor, &value), VESK_I2C_FAILED);
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(Count(lines, "vesk_get_i2c_ack: I2C ack was not received."), 0);
    EXPECT_EQ(Count(lines, "vesk_read_i2c_byte_generic: I2C byte read error - Retrying."), 8);
}

TEST_F(G124Test, I2cDataLineHeldLowIsReported) {
    ASSERT_EQ(StartChip(""), VESK_OK);
    // After its address the monitor pulls the data line low for the acknowledge: the master cannot
    // raise it then.
    vesk_i2c_start(hw());
    EXPECT_EQ(vesk_clock_out_i2c_byte(hw(), kMonitor), VESK_OK);
    (void)Messages();
    EXPECT_EQ(vesk_clock_out_i2c_bit(hw(), true), VESK_I2C_FAILED);
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(Count(lines, "vesk_set_i2c_data: Error - I2C data was not set to 1."), 1);
    EXPECT_EQ(Count(lines, "vesk_clock_out_i2c_bit: I2C data was not set to 1"), 1);
}

TEST_F(G124Test, BitBangEnable) {
    ASSERT_EQ(StartChip(""), VESK_OK);
    EXPECT_EQ(vesk_set_i2c_bb(hw()), VESK_OK);
    EXPECT_EQ(vesk_read_reg(hw(), VESK_I2C_PARAMS) & 0x2900u, 0x2900u);
    EXPECT_NE(vesk_read_reg(hw(), VESK_CTRL_EXT) & VESK_CTRL_EXT_I2C_ENABLE, 0u);
}

// The thermal configuration: pointer 0x200, five sensors, low-threshold delta 3.
std::vector<u16> ThermalImage(u16 header = 0x00C5) {
    return G124Test::SectionImage(1024, {{0x3E, 0x200},
                                         {0x200, header},
                                         {0x201, 0x095A},   // limit 90, index 1, location 2
                                         {0x202, 0x0250},   // limit 80, index 2, no sensor
                                         {0x203, 0x0F46},   // limit 70, index 3, location 3
                                         {0x204, 0x043C},   // limit 60, index 0, location 1
                                         {0x205, 0x0532}}); // limit 50, index 1, location 1
}

TEST_F(G124Test, ThermalThresholdsFromTheNvm) {
    const std::vector<u16> image = ThermalImage();
    ASSERT_EQ(StartChip("chip = \"g127\"\nthermal_caution = 98\nthermal_max_op = 105", 0, &image), VESK_OK);
    EXPECT_EQ(hw()->mac.ops.init_thermal_sensor_thresh(hw()), VESK_OK);
    const vesk_thermal_reading* e = hw()->mac.thermal_readings;
    EXPECT_EQ(e[0].location, 1);
    EXPECT_EQ(e[0].caution_limit, 98);
    EXPECT_EQ(e[0].max_operating_limit, 105);
    EXPECT_EQ(e[1].location, 2);
    EXPECT_EQ(e[1].caution_limit, 90);
    EXPECT_EQ(e[1].max_operating_limit, 87);
    // Word 2 names no sensor: its limit still reaches the monitor, the entry stays zero.
    EXPECT_EQ(e[2].location, 0);
    EXPECT_EQ(e[2].caution_limit, 0);
    // Words 1 to 5 all wrote their limits (word 5 after word 1 on the same register).
    EXPECT_EQ(G124().monitorRegister(0x19), 50);
    EXPECT_EQ(G124().monitorRegister(0x1A), 80);
    EXPECT_EQ(G124().monitorRegister(0x30), 70);
    EXPECT_EQ(G124().monitorRegister(0x20), 60);
}

TEST_F(G124Test, ThermalDataReadsTheFirstTwoSensorWords) {
    const std::vector<u16> image = ThermalImage();
    ASSERT_EQ(StartChip("chip = \"g127\"\ntemperature = 61", 0, &image), VESK_OK);
    G124().setMonitorRegister(0x01, 47);
    G124().setMonitorRegister(0x2A, 99);
    hw()->mac.thermal_readings[2].temperature = 7;
    EXPECT_EQ(hw()->mac.ops.get_thermal_sensor_data(hw()), VESK_OK);
    EXPECT_EQ(hw()->mac.thermal_readings[0].temperature, 61);
    EXPECT_EQ(hw()->mac.thermal_readings[1].temperature, 47);
    EXPECT_EQ(hw()->mac.thermal_readings[2].temperature, 7); // word 2 has no sensor
}

TEST_F(G124Test, ThermalOperationsOnlyOnPortZeroOfTheG127) {
    const std::vector<u16> image = ThermalImage();
    struct Case {
        const char* chip;
        unsigned function;
    };
    for (const Case& c : {Case{"g127", 1}, Case{"g126", 0}, Case{"g128", 0}}) {
        SCOPED_TRACE(std::string(c.chip) + " port " + std::to_string(c.function));
        ASSERT_EQ(StartChip(std::string("chip = \"") + c.chip + "\"", c.function, &image), VESK_OK);
        hw()->mac.thermal_readings[0].location = 9;
        EXPECT_EQ(hw()->mac.ops.get_thermal_sensor_data(hw()), 14);
        EXPECT_EQ(hw()->mac.ops.init_thermal_sensor_thresh(hw()), 14);
        EXPECT_EQ(hw()->mac.thermal_readings[0].location, 9);
        EXPECT_EQ(G124().i2cStarts(), 0u);
    }
}

TEST_F(G124Test, ThermalConfigurationAbsentOrOfAnotherType) {
    std::vector<u16> none = SectionImage(1024);
    ASSERT_EQ(StartChip("chip = \"g127\"", 0, &none), VESK_OK);
    EXPECT_EQ(hw()->mac.ops.init_thermal_sensor_thresh(hw()), VESK_OK);
    EXPECT_EQ(hw()->mac.thermal_readings[0].location, 1);
    EXPECT_EQ(G124().i2cStarts(), 0u);
    const std::vector<u16> other = ThermalImage(0x00CD); // sensor type 1
    ASSERT_EQ(StartChip("chip = \"g127\"", 0, &other), VESK_OK);
    EXPECT_EQ(hw()->mac.ops.init_thermal_sensor_thresh(hw()), 14);
    EXPECT_EQ(hw()->mac.ops.get_thermal_sensor_data(hw()), 14);
}

} // namespace
