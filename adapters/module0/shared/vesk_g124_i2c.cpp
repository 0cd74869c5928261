// g124-class bit-banged I2C master and the g127's thermal sensors.
//
// Software drives the I2C clock and data lines through the I2C parameter register. Each entry point reads
// the register once into a copy, changes bits in the copy, writes it and flushes; after driving the data
// line it reads the register back to see whether the line followed. The byte operations hold the I2C
// interface's SW/FW bit (the port 0 PHY bit) for the whole transfer.
#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_g124.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

namespace {

// Returned by both byte operations when the SW/FW bit cannot be taken. It ends the call at once,
// so a lock failure is not retried the way a bus error is in the read.
constexpr s32 kI2cSyncFailed = -VESK_E_SYNC_TIMEOUT; // 13
// A read is tried up to nine times and each failed try is followed by a 100 ms wait, so a device
// that keeps failing holds the caller for about 900 ms plus the transfers.
constexpr u32 kReadAttempts = 9;
constexpr u32 kRetryWaitMs = 100;
constexpr u32 kAckPolls = 10;
// Nine clocks cover eight data bits and the acknowledge, enough for a slave stuck in the middle of
// a byte to finish it and let go of the data line.
constexpr u32 kBusClearClocks = 9;
// The waits below add up to the bus speed. An outgoing bit takes 3 us to settle, 1 + 4 us high and
// 1 + 5 us low, 14 us in all or about 71 kHz; an incoming bit has no settle time and takes 11 us,
// about 90 kHz. Both stay under the 100 kHz of standard-mode I2C, and shortening a wait raises the
// rate.
constexpr u32 kDataSettleUs = 3;
constexpr u32 kLineEdgeUs = 1;
constexpr u32 kClockHighUs = 4;
constexpr u32 kClockLowUs = 5;
constexpr u32 kStartHoldUs = 4;
constexpr u32 kStartSetupUs = 5;
constexpr u32 kStopSetupUs = 4;
constexpr u32 kStopHoldUs = 5;
constexpr u8 kI2cReadBit = 0x01;

// The external thermal monitor and its registers per sensor index.
constexpr u8 kThermalMonitorAddress = 0xF8;
// Both tables are indexed by the two-bit sensor index of an NVM sensor word. The mask limits it to
// 0 to 3, which is why the lookups have no bounds check; a wider mask would need longer tables.
constexpr u8 kThermalTemperatureRegister[4] = {0x00, 0x01, 0x23, 0x2A};
constexpr u8 kThermalLimitRegister[4] = {0x20, 0x19, 0x1A, 0x30};
constexpr u32 kThermalEntries = 3;
// The configuration section in the NVM: word 0 header, then one word per sensor.
constexpr u16 kSensorCountMask = 0x0007;
// A header of 0x0143, for example, gives a count of 3, type bits of 0 and a low threshold delta of
// 0x0140 >> 6 = 5. Both thermal entry points refuse a section whose type bits are not zero.
constexpr u16 kSensorTypeMask = 0x0038;
constexpr u16 kLowThresholdDeltaMask = 0x07C0;
constexpr u32 kLowThresholdDeltaShift = 6;
// A sensor word of 0x0969, for example, gives limit 0x69 (105), index 1 and location 0x0800 >> 10
// = 2.
constexpr u16 kSensorLimitMask = 0x00FF;
constexpr u16 kSensorIndexMask = 0x0300;
constexpr u32 kSensorIndexShift = 8;
constexpr u16 kSensorLocationMask = 0x3C00;
constexpr u32 kSensorLocationShift = 10;
constexpr u8 kInternalSensorLocation = 1;

u32 ReadParams(vesk_hw* hw) {
    return vesk_read_reg(hw, VESK_I2C_PARAMS);
}

// The flush pushes the write out before the caller starts its delay; without it the delay could
// elapse before the line changes.
void WriteParams(vesk_hw* hw, u32 value) {
    vesk_write_reg(hw, VESK_I2C_PARAMS, value);
    vesk_write_flush(hw);
}

bool ThermalSupported(const vesk_hw* hw) {
    return hw->mac.type == vesk_g127 && hw->bus.function == 0;
}

// A word of the thermal configuration. A pointer or header that cannot be read counts as no
// configuration; a sensor word that cannot be read is skipped.
bool ThermalWord(vesk_hw* hw, u32 offset, u16* word) {
    // Callers compute the offset in 32 bits, so a section close to the end of the address space is
    // caught here: 0xFFFE + 2 gives 0x10000 and is refused, where the cast alone would wrap to
    // word 0.
    return offset <= 0xFFFF && vesk_read_nvm(hw, static_cast<u16>(offset), 1, word) == VESK_OK;
}

// The section's start and its header word; false when the NVM has no thermal configuration.
bool ThermalSection(vesk_hw* hw, u16* section, u16* header) {
    // 0x0000 and 0xFFFF both count as an unset pointer, the latter being what erased memory reads
    // as.
    if (!ThermalWord(hw, VESK_NVM_THERMAL_PTR, section) || *section == 0x0000 || *section == 0xFFFF) {
        return false;
    }
    return ThermalWord(hw, *section, header);
}

} // namespace

// ---- line primitives -------------------------------------------------------------------------------------

void vesk_raise_i2c_clk(vesk_hw* hw, u32* copy) {
    VESK_ENTER();
    *copy = (*copy | VESK_I2C_PARAMS_CLK_OUT) & ~VESK_I2C_PARAMS_CLK_OE_N;
    // The output-enable bit is active low, so clearing it makes the controller drive the clock.
    // The data bits of the copy are written back as they stand, so a data line released earlier
    // stays released.
    WriteParams(hw, *copy);
    HwaDelayMicroseconds(kLineEdgeUs);
}

void vesk_lower_i2c_clk(vesk_hw* hw, u32* copy) {
    VESK_ENTER();
    *copy &= ~(VESK_I2C_PARAMS_CLK_OUT | VESK_I2C_PARAMS_CLK_OE_N);
    WriteParams(hw, *copy);
    HwaDelayMicroseconds(kLineEdgeUs);
}

// Drives the data line to the level and turns the clock driver off in the same write; the next
// raise or lower of the clock turns it on again. The copy is then replaced by a fresh read so that
// the input bit shows the real line. A mismatch, such as a 1 driven while a slave holds the line
// low, gives VESK_I2C_FAILED.
s32 vesk_set_i2c_data(vesk_hw* hw, u32* copy, bool level) {
    VESK_ENTER();
    if (level) {
        *copy |= VESK_I2C_PARAMS_DATA_OUT;
    } else {
        *copy &= ~VESK_I2C_PARAMS_DATA_OUT;
    }
    *copy &= ~VESK_I2C_PARAMS_DATA_OE_N;
    *copy |= VESK_I2C_PARAMS_CLK_OE_N;
    WriteParams(hw, *copy);
    HwaDelayMicroseconds(kDataSettleUs);
    *copy = ReadParams(hw);
    if (vesk_get_i2c_data(copy) != level) {
        VESK_MSG("Error - I2C data was not set to %X.\n", static_cast<unsigned>(level));
        return VESK_I2C_FAILED;
    }
    return VESK_OK;
}

// Looks only at the copy and does not touch the register, so the caller must have read the copy
// after the line settled.
bool vesk_get_i2c_data(u32* copy) {
    VESK_ENTER();
    return (*copy & VESK_I2C_PARAMS_DATA_IN) != 0;
}

// ---- conditions, bits and bytes ----------------------------------------------------------------------

void vesk_i2c_start(vesk_hw* hw) {
    VESK_ENTER();
    // A start is a falling data line while the clock is high. Data goes high first, so the same
    // sequence also works as the repeated start in the middle of a read, where the last bit may
    // have left data low. The clock ends low, ready for the first bit.
    u32 copy = ReadParams(hw);
    (void)vesk_set_i2c_data(hw, &copy, true);
    vesk_raise_i2c_clk(hw, &copy);
    HwaDelayMicroseconds(kStartSetupUs);
    (void)vesk_set_i2c_data(hw, &copy, false);
    HwaDelayMicroseconds(kStartHoldUs);
    vesk_lower_i2c_clk(hw, &copy);
    HwaDelayMicroseconds(kClockLowUs);
}

void vesk_i2c_stop(vesk_hw* hw) {
    VESK_ENTER();
    // A stop is a rising data line while the clock is high, so data must be pulled low before the
    // clock goes up. The clock is not lowered afterwards, which leaves the bus idle.
    u32 copy = ReadParams(hw);
    (void)vesk_set_i2c_data(hw, &copy, false);
    vesk_raise_i2c_clk(hw, &copy);
    HwaDelayMicroseconds(kStopSetupUs);
    (void)vesk_set_i2c_data(hw, &copy, true);
    HwaDelayMicroseconds(kStopHoldUs);
}

void vesk_clock_in_i2c_bit(vesk_hw* hw, bool* bit) {
    VESK_ENTER();
    u32 copy = ReadParams(hw);
    vesk_raise_i2c_clk(hw, &copy);
    HwaDelayMicroseconds(kClockHighUs);
    // The sample is taken late in the high phase, when the slave must hold the data steady. The
    // data line has to be released already; in a read, the byte sent before it has done that.
    copy = ReadParams(hw);
    *bit = vesk_get_i2c_data(&copy);
    vesk_lower_i2c_clk(hw, &copy);
    HwaDelayMicroseconds(kClockLowUs);
}

s32 vesk_clock_out_i2c_bit(vesk_hw* hw, bool bit) {
    VESK_ENTER();
    u32 copy = ReadParams(hw);
    // Data changes before the clock rises, since a change during the high phase would look like a
    // start or stop. If the line does not follow, the bit is given up without a clock pulse.
    if (vesk_set_i2c_data(hw, &copy, bit) != VESK_OK) {
        VESK_MSG("I2C data was not set to %X\n", static_cast<unsigned>(bit));
        return VESK_I2C_FAILED;
    }
    vesk_raise_i2c_clk(hw, &copy);
    HwaDelayMicroseconds(kClockHighUs);
    vesk_lower_i2c_clk(hw, &copy);
    HwaDelayMicroseconds(kClockLowUs);
    return VESK_OK;
}

s32 vesk_clock_out_i2c_byte(vesk_hw* hw, u8 byte) {
    VESK_ENTER();
    s32 status = VESK_OK;
    // The most significant bit goes first: 0xA5 is sent as 1, 0, 1, 0, 0, 1, 0, 1. A failed bit
    // leaves the loop instead of returning, so the data line is released on that path too.
    for (int i = 7; i >= 0; i--) {
        status = vesk_clock_out_i2c_bit(hw, ((byte >> i) & 1) != 0);
        if (status != VESK_OK) {
            break;
        }
    }
    // Release the data line for the acknowledge.
    WriteParams(hw, ReadParams(hw) | VESK_I2C_PARAMS_DATA_OE_N);
    return status;
}

void vesk_clock_in_i2c_byte(vesk_hw* hw, u8* byte) {
    VESK_ENTER();
    u8 value = 0;
    for (int i = 7; i >= 0; i--) {
        bool bit = false;
        vesk_clock_in_i2c_bit(hw, &bit);
        value = static_cast<u8>(value | (bit ? 1u : 0u) << i);
    }
    *byte = value;
}

s32 vesk_get_i2c_ack(vesk_hw* hw) {
    VESK_ENTER();
    u32 copy = ReadParams(hw);
    vesk_raise_i2c_clk(hw, &copy);
    HwaDelayMicroseconds(kClockHighUs);
    // The slave may stretch the clock; wait for the line to go high.
    bool clock_high = false;
    // Up to ten polls 1 us apart come on top of the high time already waited. The copy from the
    // poll that sees the clock high is also the one tested for the acknowledge, where a low data
    // line means acknowledged.
    for (u32 i = 0; i < kAckPolls; i++) {
        HwaDelayMicroseconds(1);
        copy = ReadParams(hw);
        if ((copy & VESK_I2C_PARAMS_CLK_IN) != 0) {
            clock_high = true;
            break;
        }
    }
    if (!clock_high) {
        return VESK_I2C_FAILED;
    }
    s32 status = VESK_OK;
    if ((copy & VESK_I2C_PARAMS_DATA_IN) != 0) {
        VESK_MSG("I2C ack was not received.\n");
        status = VESK_I2C_FAILED;
    }
    vesk_lower_i2c_clk(hw, &copy);
    HwaDelayMicroseconds(kClockLowUs);
    return status;
}

void vesk_i2c_bus_clear(vesk_hw* hw) {
    VESK_ENTER();
    (void)ReadParams(hw);
    // Start, nine clocks with data high, then start and stop again, which returns the slaves to
    // idle whatever state they were in.
    vesk_i2c_start(hw);
    u32 copy = ReadParams(hw);
    (void)vesk_set_i2c_data(hw, &copy, true);
    for (u32 i = 0; i < kBusClearClocks; i++) {
        vesk_raise_i2c_clk(hw, &copy);
        HwaDelayMicroseconds(kClockHighUs);
        vesk_lower_i2c_clk(hw, &copy);
        HwaDelayMicroseconds(kClockLowUs);
    }
    vesk_i2c_start(hw);
    vesk_i2c_stop(hw);
}

// ---- byte operations ---------------------------------------------------------------------------------

s32 vesk_read_i2c_byte_generic(vesk_hw* hw, u8 byte_offset, u8 device_address, u8* data) {
    VESK_ENTER();
    if (hw->mac.ops.acquire_swfw_sync == nullptr || hw->mac.ops.release_swfw_sync == nullptr) {
        return VESK_E_CONFIG;
    }
    s32 status = VESK_OK;
    // Each attempt takes and releases the SW/FW bit itself, so other users can get in during the
    // retry wait. When all attempts fail, the status of the last one is returned.
    for (u32 attempt = 1; attempt <= kReadAttempts; attempt++) {
        if (hw->mac.ops.acquire_swfw_sync(hw, VESK_SWFW_PHY0) != VESK_OK) {
            return kI2cSyncFailed;
        }
        vesk_i2c_start(hw);
        status = vesk_clock_out_i2c_byte(hw, device_address);
        if (status == VESK_OK) {
            status = vesk_get_i2c_ack(hw);
        }
        if (status == VESK_OK) {
            status = vesk_clock_out_i2c_byte(hw, byte_offset);
        }
        if (status == VESK_OK) {
            status = vesk_get_i2c_ack(hw);
        }
        if (status == VESK_OK) {
            // The register offset has been written, so a repeated start turns the bus round
            // without a stop in between. The address goes out again with bit 0 set: 0xF8 becomes
            // 0xF9.
            vesk_i2c_start(hw);
            status = vesk_clock_out_i2c_byte(hw, static_cast<u8>(device_address | kI2cReadBit));
        }
        if (status == VESK_OK) {
            status = vesk_get_i2c_ack(hw);
        }
        if (status == VESK_OK) {
            // The byte is stored before the closing bit is sent, so data may have been changed
            // even when the call returns a failure.
            vesk_clock_in_i2c_byte(hw, data);
            status = vesk_clock_out_i2c_bit(hw, true); // no acknowledge: the last byte
        }
        if (status == VESK_OK) {
            vesk_i2c_stop(hw);
            hw->mac.ops.release_swfw_sync(hw, VESK_SWFW_PHY0);
            return VESK_OK;
        }
        hw->mac.ops.release_swfw_sync(hw, VESK_SWFW_PHY0);
        HwaDelayMilliseconds(kRetryWaitMs);
        vesk_i2c_bus_clear(hw);
        if (attempt < kReadAttempts) {
            VESK_MSG("I2C byte read error - Retrying.\n");
        } else {
            VESK_MSG("I2C byte read error.\n");
        }
    }
    return status;
}

s32 vesk_write_i2c_byte_generic(vesk_hw* hw, u8 byte_offset, u8 device_address, u8 data) {
    VESK_ENTER();
    if (hw->mac.ops.acquire_swfw_sync == nullptr || hw->mac.ops.release_swfw_sync == nullptr) {
        return VESK_E_CONFIG;
    }
    // A write gets one attempt only; repeating it is left to the caller. The bus is cleared on
    // failure before the SW/FW bit is released.
    if (hw->mac.ops.acquire_swfw_sync(hw, VESK_SWFW_PHY0) != VESK_OK) {
        return kI2cSyncFailed;
    }
    vesk_i2c_start(hw);
    s32 status = vesk_clock_out_i2c_byte(hw, device_address);
    if (status == VESK_OK) {
        status = vesk_get_i2c_ack(hw);
    }
    if (status == VESK_OK) {
        status = vesk_clock_out_i2c_byte(hw, byte_offset);
    }
    if (status == VESK_OK) {
        status = vesk_get_i2c_ack(hw);
    }
    if (status == VESK_OK) {
        status = vesk_clock_out_i2c_byte(hw, data);
    }
    if (status == VESK_OK) {
        status = vesk_get_i2c_ack(hw);
    }
    if (status == VESK_OK) {
        vesk_i2c_stop(hw);
    } else {
        vesk_i2c_bus_clear(hw);
        VESK_MSG("I2C byte write error.\n");
    }
    hw->mac.ops.release_swfw_sync(hw, VESK_SWFW_PHY0);
    return status;
}

s32 vesk_set_i2c_bb(vesk_hw* hw) {
    VESK_ENTER();
    vesk_write_reg(hw, VESK_CTRL_EXT, vesk_read_reg(hw, VESK_CTRL_EXT) | VESK_CTRL_EXT_I2C_ENABLE);
    vesk_write_flush(hw);
    // Both lines start out released, so switching to software control does not pull either of them
    // low.
    WriteParams(hw, ReadParams(hw) | VESK_I2C_PARAMS_BB_EN | VESK_I2C_PARAMS_DATA_OE_N | VESK_I2C_PARAMS_CLK_OE_N);
    return VESK_OK;
}

// ---- thermal sensors ---------------------------------------------------------------------------------

s32 vesk_get_thermal_sensor_data_generic(vesk_hw* hw) {
    VESK_ENTER();
    if (!ThermalSupported(hw)) {
        return -VESK_NOT_SUPPORTED;
    }
    vesk_thermal_reading* entries = hw->mac.thermal_readings;
    // The internal sensor is read before the NVM is consulted, so entry 0 is up to date even when
    // the call stops early for a missing section or a foreign sensor type.
    entries[0].temperature = static_cast<u8>(vesk_read_reg(hw, VESK_THERMAL_TEMP) & VESK_THERMAL_MASK);
    u16 section = 0;
    u16 header = 0;
    if (!ThermalSection(hw, &section, &header)) {
        return VESK_OK;
    }
    if ((header & kSensorTypeMask) != 0) {
        return -VESK_NOT_SUPPORTED;
    }
    u32 sensors = header & kSensorCountMask;
    // The count field can hold up to 7, but only kThermalEntries readings are kept.
    if (sensors > kThermalEntries) {
        sensors = kThermalEntries;
    }
    for (u32 i = 1; i < sensors; i++) {
        u16 word = 0;
        if (!ThermalWord(hw, section + i, &word)) {
            continue;
        }
        const u32 location = (word & kSensorLocationMask) >> kSensorLocationShift;
        // Location 0 marks a sensor that is not fitted. A skipped sensor, like a failed read, is
        // not reported and may leave its old temperature in the entry.
        if (location == 0 || hw->phy.ops.read_i2c_byte == nullptr) {
            continue;
        }
        const u32 index = (word & kSensorIndexMask) >> kSensorIndexShift;
        (void)hw->phy.ops.read_i2c_byte(hw, kThermalTemperatureRegister[index], kThermalMonitorAddress,
                                        &entries[i].temperature);
    }
    return VESK_OK;
}

s32 vesk_init_thermal_sensor_thresh_generic(vesk_hw* hw) {
    VESK_ENTER();
    if (!ThermalSupported(hw)) {
        return -VESK_NOT_SUPPORTED;
    }
    vesk_thermal_reading* entries = hw->mac.thermal_readings;
    // Clearing first keeps limits from an earlier call out of entries that the NVM does not list
    // or whose word cannot be read.
    for (u32 i = 0; i < kThermalEntries; i++) {
        entries[i] = vesk_thermal_reading{};
    }
    entries[0].location = kInternalSensorLocation;
    entries[0].caution_limit = static_cast<u8>(vesk_read_reg(hw, VESK_THERMAL_CAUTION) & VESK_THERMAL_MASK);
    entries[0].max_operating_limit = static_cast<u8>(vesk_read_reg(hw, VESK_THERMAL_MAX_OP) & VESK_THERMAL_MASK);
    u16 section = 0;
    u16 header = 0;
    if (!ThermalSection(hw, &section, &header)) {
        return VESK_OK;
    }
    if ((header & kSensorTypeMask) != 0) {
        return -VESK_NOT_SUPPORTED;
    }
    const u8 delta = static_cast<u8>((header & kLowThresholdDeltaMask) >> kLowThresholdDeltaShift);
    const u32 sensors = header & kSensorCountMask;
    for (u32 i = 1; i <= sensors; i++) {
        u16 word = 0;
        if (!ThermalWord(hw, section + i, &word)) {
            continue;
        }
        const u8 limit = static_cast<u8>(word & kSensorLimitMask);
        const u32 index = (word & kSensorIndexMask) >> kSensorIndexShift;
        const u8 location = static_cast<u8>((word & kSensorLocationMask) >> kSensorLocationShift);
        // The limit is programmed into the monitor whatever the location says, and a failed write
        // is ignored; the recorded entries do not depend on it.
        if (hw->phy.ops.write_i2c_byte != nullptr) {
            (void)hw->phy.ops.write_i2c_byte(hw, kThermalLimitRegister[index], kThermalMonitorAddress, limit);
        }
        // The count may exceed the entries, so only indexes below kThermalEntries are recorded.
        // With a limit of 105 and a delta of 5, the caution limit is 105 and the operating limit
        // 100.
        if (i < kThermalEntries && location != 0) {
            entries[i].location = location;
            entries[i].caution_limit = limit;
            entries[i].max_operating_limit = static_cast<u8>(limit - delta);
        }
    }
    return VESK_OK;
}
