// The t102's external thermal sensor: limit registers and records from the NVM's ETS section on the
// xgbe model's NVM, the temperatures read back, and the gate of the second function. The sensor chip is
// the common model part; the controller's I2C byte access to it is a small stand-in in most tests, and the
// board's bit-banged I2C bus with the chip on it in the last.
#include <gtest/gtest.h>

#include <cstring>

#include "../tundro_fixture.h"
#include "common/ets_sensor.h"
#include "device_api2.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_i2c.h"
#include "module3/shared/tundro_thermal.h"

namespace {

using tundrotest::TundroTest;

hwasim::common::EtsSensor& Sensor() {
    static hwasim::common::EtsSensor sensor;
    return sensor;
}

s32 ReadI2c(tundro_hw*, u8 offset, u8 device, u8* value) {
    return Sensor().readByte(device, offset, value) ? TUNDRO_SUCCESS : TUNDRO_ERR_I2C;
}
s32 WriteI2c(tundro_hw*, u8 offset, u8 device, u8 value) {
    return Sensor().writeByte(device, offset, value) ? TUNDRO_SUCCESS : TUNDRO_ERR_I2C;
}

constexpr u16 kSection = 0x100;

u16 SensorWord(u16 location, u16 index, u16 caution) {
    return u16(location << TUNDRO_ETS_DATA_LOC_SHIFT | index << TUNDRO_ETS_DATA_INDEX_SHIFT | caution);
}

class TundroThermal : public TundroTest {
  protected:
    // A board of `chip` at `function` whose NVM describes `words` sensor words after `header`.
    void OpenBoard(const std::string& chip, unsigned function, u16 header, const std::vector<u16>& words) {
        Boot(chip, "", function);
        ASSERT_EQ(Open(), 0u);
        Model().nvm().setWord(TUNDRO_ETS_CFG, kSection);
        Model().nvm().setWord(kSection, header);
        for (std::size_t i = 0; i < words.size(); i++)
            Model().nvm().setWord(kSection + 1 + i, words[i]);
        Sensor() = hwasim::common::EtsSensor{};
        Hw()->phy.ops.read_i2c_byte = ReadI2c;
        Hw()->phy.ops.write_i2c_byte = WriteI2c;
        std::memset(Hw()->mac.thermal, 0xEE, sizeof(Hw()->mac.thermal));
    }
    static u16 Header(u16 delta, u16 type, u16 count) { return u16(delta << 6 | type << 3 | count); }
    // Four sensor words: the second at location 0.
    const std::vector<u16> kWords = {SensorWord(1, 0, 90), SensorWord(0, 1, 80), SensorWord(3, 2, 100),
                                     SensorWord(2, 3, 70)};
};

// The lower threshold is the caution threshold less the section's delta, never below 0.
TEST_F(TundroThermal, LowerThresholdDoesNotWrapBelowZero) {
    OpenBoard("t102", 0, Header(20, 0, 2), {SensorWord(1, 0, 10), SensorWord(2, 1, 20)});
    ASSERT_EQ(tundro_init_thermal_sensor_thresh_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->mac.thermal[0].max_op_thresh, 0);
    EXPECT_EQ(Hw()->mac.thermal[1].max_op_thresh, 0);
    EXPECT_EQ(Hw()->mac.thermal[1].caution_thresh, 20);
}

TEST_F(TundroThermal, ThresholdsProgramEveryWordAndFillThreeRecords) {
    OpenBoard("t102", 0, Header(5, 0, 4), kWords);
    ASSERT_EQ(tundro_init_thermal_sensor_thresh_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Sensor().writes, (std::vector<u8>{0x20, 0x19, 0x1A, 0x30}));
    EXPECT_EQ(Sensor().limit(0), 90);
    EXPECT_EQ(Sensor().limit(1), 80) << "a word at location 0 is programmed all the same";
    EXPECT_EQ(Sensor().limit(3), 70);
    const tundro_thermal_sensor* t = Hw()->mac.thermal;
    EXPECT_EQ(std::vector<u8>({t[0].location, t[0].temp, t[0].caution_thresh, t[0].max_op_thresh}),
              (std::vector<u8>{1, 0, 90, 85}));
    EXPECT_EQ(std::vector<u8>({t[1].location, t[1].temp, t[1].caution_thresh, t[1].max_op_thresh}),
              (std::vector<u8>{0, 0, 0, 0}))
        << "its record stays empty";
    EXPECT_EQ(std::vector<u8>({t[2].location, t[2].caution_thresh, t[2].max_op_thresh}),
              (std::vector<u8>{3, 100, 95}));

    // The temperatures of the first three words; the fourth sensor is not read.
    for (unsigned i = 0; i < 4; i++)
        Sensor().setTemperature(i, u8(40 + i));
    ASSERT_EQ(tundro_get_thermal_sensor_data_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Sensor().reads, (std::vector<u8>{0x00, 0x23}));
    EXPECT_EQ(t[0].temp, 40);
    EXPECT_EQ(t[1].temp, 0);
    EXPECT_EQ(t[2].temp, 42);

    // The library's thermal data through the t102's own operation: the records as the shared code
    // holds them, location first, after a fresh read of the sensor.
    Sensor().setTemperature(0, 41);
    u8 data[12] = {};
    ASSERT_EQ(HwaReadThermalData(handle_, data), 0u);
    const u8 expected[12] = {1, 41, 90, 85, 0, 0, 0, 0, 3, 42, 100, 95};
    EXPECT_EQ(std::memcmp(data, expected, sizeof(data)), 0);
}

TEST_F(TundroThermal, OnlyTheFirstFunctionOfAT102ReachesTheSensor) {
    struct Case {
        std::string chip;
        unsigned function;
        u16 header;
    };
    for (const Case& c : {Case{"t102", 1, Header(5, 0, 4)}, Case{"t104", 0, Header(5, 0, 4)},
                          Case{"t102", 0, Header(5, 1, 4)}}) {
        OpenBoard(c.chip, c.function, c.header, kWords);
        EXPECT_EQ(tundro_init_thermal_sensor_thresh_generic(Hw()), TUNDRO_NOT_IMPLEMENTED) << c.chip;
        const u8 zero[12] = {};
        EXPECT_EQ(std::memcmp(Hw()->mac.thermal, zero, sizeof(zero)), 0) << "cleared all the same";
        EXPECT_EQ(tundro_get_thermal_sensor_data_generic(Hw()), TUNDRO_NOT_IMPLEMENTED);
        EXPECT_TRUE(Sensor().writes.empty());
        EXPECT_TRUE(Sensor().reads.empty());
    }
    OpenBoard("t102", 0, Header(5, 0, 2), kWords);
    Model().nvm().setWord(TUNDRO_ETS_CFG, 0xFFFF);
    EXPECT_EQ(tundro_init_thermal_sensor_thresh_generic(Hw()), TUNDRO_NOT_IMPLEMENTED) << "no section";
    EXPECT_EQ(tundro_get_thermal_sensor_data_generic(Hw()), TUNDRO_NOT_IMPLEMENTED);
}

TEST_F(TundroThermal, AnUnreachableSensorFailsOnlyTheRead) {
    OpenBoard("t102", 0, Header(5, 0, 3), kWords);
    Hw()->phy.ops.read_i2c_byte = [](tundro_hw*, u8, u8, u8*) -> s32 { return TUNDRO_ERR_I2C; };
    Hw()->phy.ops.write_i2c_byte = [](tundro_hw*, u8, u8, u8) -> s32 { return TUNDRO_ERR_I2C; };
    EXPECT_EQ(tundro_init_thermal_sensor_thresh_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->mac.thermal[0].location, 1);
    EXPECT_EQ(tundro_get_thermal_sensor_data_generic(Hw()), TUNDRO_ERR_I2C);
}

// Without the stand-in: the sensor chip on the board's I2C bus answers the library's reads. A read that
// sets the register and reads it after a repeated start gets that register; with a stop in between the
// chip starts over at register 0.
TEST_F(TundroThermal, TemperaturesComeFromTheChipOnTheBoardsBus) {
    Boot("t102", "ets_sensor = true\nets_temperature = 57\n");
    ASSERT_EQ(Open(), 0u);
    Model().nvm().setWord(TUNDRO_ETS_CFG, kSection);
    Model().nvm().setWord(kSection, Header(0, 0, 2));
    Model().nvm().setWord(kSection + 1, SensorWord(1, 0, 90));
    Model().nvm().setWord(kSection + 2, SensorWord(2, 2, 95));
    hwasim::common::EtsSensor& chip = Model().etsSensor();
    chip.setTemperature(2, 71);
    ASSERT_EQ(tundro_get_thermal_sensor_data_generic(Hw()), TUNDRO_SUCCESS);
    EXPECT_EQ(Hw()->mac.thermal[0].temp, 57);
    EXPECT_EQ(Hw()->mac.thermal[1].temp, 71);
    EXPECT_EQ(chip.reads, (std::vector<std::uint8_t>{0x00, 0x23}));

    tundro_hw* hw = Hw();
    tundro_i2c_start(hw);
    ASSERT_EQ(tundro_i2c_write_byte_with_ack(hw, TUNDRO_ETS_I2C_ADDRESS), TUNDRO_SUCCESS);
    ASSERT_EQ(tundro_i2c_write_byte_with_ack(hw, 0x23), TUNDRO_SUCCESS);
    tundro_i2c_stop(hw);
    tundro_i2c_start(hw);
    ASSERT_EQ(tundro_i2c_write_byte_with_ack(hw, TUNDRO_ETS_I2C_ADDRESS | 1), TUNDRO_SUCCESS);
    u8 value = 0;
    (void)tundro_clock_in_i2c_byte(hw, &value);
    (void)tundro_clock_out_i2c_bit(hw, true);
    tundro_i2c_stop(hw);
    EXPECT_EQ(value, 57) << "a stop in between starts over at register 0";
}

} // namespace
