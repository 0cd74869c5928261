// The external thermal sensor of t102 boards: limit registers from the NVM's ETS section, temperatures
// into the hardware record.
#include "tundro_thermal.h"

#include <cstring>

#include "hwadebug.h"
#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_regs.h"

namespace {

// The chip's temperature and limit registers by sensor index.
constexpr u8 kTemperatureRegister[4] = {0x00, 0x01, 0x23, 0x2A};
// Indexed by the same sensor number as the temperature table, so both rows must keep the same
// order: sensor 2 has its temperature at 0x23 and its limit at 0x1A.
constexpr u8 kLimitRegister[4] = {0x20, 0x19, 0x1A, 0x30};

// Only the first function of a t102 reaches the sensor.
bool SensorReachable(tundro_hw* hw) {
    // The MAC type is tested first, so the status register is read only on a t102.
    return hw->mac.type == tundro_mac_t102 &&
           (tundro_read_reg(hw, TUNDRO_STATUS) & TUNDRO_STATUS_LAN_ID_1) == 0;
}

u32 SensorType(u16 header) {
    return (header & TUNDRO_ETS_TYPE_MASK) >> 3;
}

u32 SensorIndex(u16 word) {
    // The result indexes the two four-entry register tables directly, so it must stay within 0 to
    // 3.
    return (word & TUNDRO_ETS_DATA_INDEX_MASK) >> TUNDRO_ETS_DATA_INDEX_SHIFT;
}

u8 SensorLocation(u16 word) {
    return (u8)((word & TUNDRO_ETS_DATA_LOC_MASK) >> TUNDRO_ETS_DATA_LOC_SHIFT);
}

} // namespace

// Any NVM failure up to the section header is reported as not implemented, whereas the data read
// returns the actual error code.
s32 tundro_init_thermal_sensor_thresh_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    std::memset(hw->mac.thermal, 0, sizeof(hw->mac.thermal));
    if (!SensorReachable(hw)) {
        return TUNDRO_NOT_IMPLEMENTED;
    }
    u16 section = 0;
    if (tundro_read_eeprom(hw, TUNDRO_ETS_CFG, &section) != TUNDRO_SUCCESS) {
        TUNDRO_MSG("eeprom read at offset %d failed\n", (int)TUNDRO_ETS_CFG);
        return TUNDRO_NOT_IMPLEMENTED;
    }
    if (section == 0 || section == 0xFFFF) {
        return TUNDRO_NOT_IMPLEMENTED;
    }
    u16 header = 0;
    if (tundro_read_eeprom(hw, section, &header) != TUNDRO_SUCCESS) {
        TUNDRO_MSG("eeprom read at offset %d failed\n", (int)section);
        return TUNDRO_NOT_IMPLEMENTED;
    }
    if (SensorType(header) != 0) {
        return TUNDRO_NOT_IMPLEMENTED;
    }
    // One delta from the header applies to all sensor words: with a delta of 10, a caution
    // threshold of 100 gives a max_op_thresh of 90, and a threshold of 5 gives 0.
    const u8 delta = (u8)((header & TUNDRO_ETS_LTHRES_DELTA_MASK) >> TUNDRO_ETS_LTHRES_DELTA_SHIFT);
    // The count is not capped here, because words beyond the record's slots still program their
    // limit registers; the test on i below protects the array.
    const u32 words = header & TUNDRO_ETS_NUM_SENSORS_MASK;
    for (u32 i = 0; i < words; i++) {
        const u16 offset = (u16)(section + 1 + i);
        u16 word = 0;
        if (tundro_read_eeprom(hw, offset, &word) != TUNDRO_SUCCESS) {
            TUNDRO_MSG("eeprom read at offset %d failed\n", (int)offset);
            // The slot keeps the zeros from the memset, and location 0 means no sensor.
            continue;
        }
        // The limit is written before the location is looked at, so a word with location 0 still
        // programs its register. A failed write does not stop the walk.
        const u8 caution = (u8)(word & TUNDRO_ETS_DATA_HTHRESH_MASK);
        (void)tundro_write_i2c_byte(hw, kLimitRegister[SensorIndex(word)], TUNDRO_ETS_I2C_ADDRESS, caution);
        const u8 location = SensorLocation(word);
        if (i < TUNDRO_MAX_SENSORS && location != 0) {
            tundro_thermal_sensor& sensor = hw->mac.thermal[i];
            sensor.location = location;
            sensor.caution_thresh = caution;
            // A delta above the caution threshold leaves no room below it: 0, never a wrapped-around limit
            // above the caution threshold.
            sensor.max_op_thresh = (u8)(caution > delta ? caution - delta : 0);
        }
    }
    return TUNDRO_SUCCESS;
}

// Walks the section afresh on each call. The first failure ends the walk: earlier slots then hold
// new temperatures and later ones their previous values.
s32 tundro_get_thermal_sensor_data_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (!SensorReachable(hw)) {
        return TUNDRO_NOT_IMPLEMENTED;
    }
    u16 section = 0;
    s32 status = tundro_read_eeprom(hw, TUNDRO_ETS_CFG, &section);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if (section == 0 || section == 0xFFFF) {
        return TUNDRO_NOT_IMPLEMENTED;
    }
    u16 header = 0;
    status = tundro_read_eeprom(hw, section, &header);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if (SensorType(header) != 0) {
        return TUNDRO_NOT_IMPLEMENTED;
    }
    u32 sensors = header & TUNDRO_ETS_NUM_SENSORS_MASK;
    // Here i indexes the record for each located sensor, so the count itself is capped.
    if (sensors > TUNDRO_MAX_SENSORS) {
        sensors = TUNDRO_MAX_SENSORS;
    }
    for (u32 i = 0; i < sensors; i++) {
        u16 word = 0;
        status = tundro_read_eeprom(hw, (u16)(section + 1 + i), &word);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
        // A skipped word leaves its slot unused instead of moving later sensors down, so slot i
        // matches word i as in the threshold set-up.
        if (SensorLocation(word) == 0) {
            continue;
        }
        status = tundro_read_i2c_byte(hw, kTemperatureRegister[SensorIndex(word)], TUNDRO_ETS_I2C_ADDRESS,
                                      &hw->mac.thermal[i].temp);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
    }
    return TUNDRO_SUCCESS;
}
