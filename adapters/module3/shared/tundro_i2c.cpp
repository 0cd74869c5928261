// The bit-banged I2C master of the 10-gigabit shared code.
#include "tundro_i2c.h"

#include "hwaprim.h"
#include "tundro_common.h"
#include "tundro_regs.h"

namespace {

// Waits between line changes. Sending one bit takes at least 3 us of data setup, 1 us after the
// clock rises, 4 us high, 1 us after it falls and 5 us low, 14 us in all, which keeps the clock
// below 100 kHz even before register access time.
constexpr u32 kStartHoldUs = 5;
constexpr u32 kStartSetupUs = 4;
constexpr u32 kClockHighUs = 4;
constexpr u32 kClockLowUs = 5;
constexpr u32 kStopSetupUs = 4;
constexpr u32 kStopHoldUs = 5;
constexpr u32 kDataSetupUs = 3;
constexpr u32 kLineSettleUs = 1;
// Milliseconds, unlike the line timings above: the pause after a failed locked byte read, and the
// step between two looks at the shared-bus grant.
constexpr u32 kLockedRetryPauseMs = 100;
constexpr u32 kGrantPollMs = 5;

u32 I2cReg(const tundro_hw* hw) {
    return hw->mvals->i2c_ctrl;
}

// The port's semaphore bit around a locked transfer: false when it could not be had.
bool TakeBus(tundro_hw* hw) {
    // A MAC without an acquire operation counts as a semaphore that was not had, so locked
    // transfers fail with TUNDRO_ERR_SWFW_SYNC before any line moves.
    return hw->mac.ops.acquire_swfw_sync != NULL &&
           hw->mac.ops.acquire_swfw_sync(hw, hw->phy.phy_semaphore_mask) == TUNDRO_SUCCESS;
}

// Used after a failed attempt that already has its own error, so the release result is not looked
// at. Paths that return the transfer's outcome go through tundro_give_back_swfw_sync instead,
// whose result becomes the caller's status.
void GiveBus(tundro_hw* hw) {
    if (hw->mac.ops.release_swfw_sync != NULL) {
        hw->mac.ops.release_swfw_sync(hw, hw->phy.phy_semaphore_mask);
    }
}

} // namespace

// ---- line primitives ----------------------------------------------------------------------------------

void tundro_raise_i2c_clk(tundro_hw* hw, u32* i2cctl) {
    // `i2cctl` is the caller's working copy of the control register and is updated in place, so
    // the next primitive builds on the same pin state. The wait ends at the first poll that sees
    // the clock high; 500 polls of 1 us bound it to about half a millisecond plus register access.
    TUNDRO_ENTER();
    const tundro_mvals* mv = hw->mvals;
    // Rows with a release bit let go of the clock line first, so that a device can still hold it
    // low. A zero mask means that this MAC has no such bit.
    if (mv->i2c_clk_release != 0) {
        *i2cctl |= mv->i2c_clk_release;
        tundro_write_reg(hw, I2cReg(hw), *i2cctl);
    }
    // A device may hold the clock low (stretching); give it a bounded time and go on regardless.
    for (u32 i = 0; i < TUNDRO_I2C_CLOCK_STRETCH_POLLS; i++) {
        *i2cctl |= mv->i2c_clk_out;
        tundro_write_reg(hw, I2cReg(hw), *i2cctl);
        tundro_write_flush(hw);
        HwaDelayMicroseconds(kLineSettleUs);
        if ((tundro_read_reg(hw, I2cReg(hw)) & mv->i2c_clk_in) != 0) {
            break;
        }
    }
}

// Clears the output bit and the release bit together, so the master itself holds the clock low.
// Nothing is read back, as a device cannot keep the line high against it.
void tundro_lower_i2c_clk(tundro_hw* hw, u32* i2cctl) {
    TUNDRO_ENTER();
    *i2cctl &= ~(hw->mvals->i2c_clk_out | hw->mvals->i2c_clk_release);
    tundro_write_reg(hw, I2cReg(hw), *i2cctl);
    tundro_write_flush(hw);
    HwaDelayMicroseconds(kLineSettleUs);
}

// Tests the data bit in the caller's copy, not in a fresh read: the caller must have read the
// register just before, or the answer describes an older line state.
bool tundro_get_i2c_data(tundro_hw* hw, u32* i2cctl) {
    TUNDRO_ENTER();
    const tundro_mvals* mv = hw->mvals;
    if (mv->i2c_data_release != 0) {
        *i2cctl |= mv->i2c_data_release;
        tundro_write_reg(hw, I2cReg(hw), *i2cctl);
        tundro_write_flush(hw);
        HwaDelayMicroseconds(kLineSettleUs);
    }
    return (*i2cctl & mv->i2c_data_in) != 0;
}

// Changes the data line and, for a high level, checks that it really rose. Outside a start or stop
// condition the clock must be low here, because a data edge under a high clock is itself a start
// or a stop.
s32 tundro_set_i2c_data(tundro_hw* hw, u32* i2cctl, bool data) {
    TUNDRO_ENTER();
    const tundro_mvals* mv = hw->mvals;
    if (data) {
        *i2cctl |= mv->i2c_data_out;
    } else {
        *i2cctl &= ~mv->i2c_data_out;
    }
    *i2cctl &= ~mv->i2c_data_release;
    tundro_write_reg(hw, I2cReg(hw), *i2cctl);
    tundro_write_flush(hw);
    HwaDelayMicroseconds(kDataSetupUs);
    // A low level is driven by the master, so there is nothing to verify and the caller's copy
    // stays as written. Only the high path replaces that copy with a fresh register read.
    if (!data) {
        return TUNDRO_SUCCESS;
    }
    // A released line must read high; a device holding it low is an error.
    if (mv->i2c_data_release != 0) {
        *i2cctl |= mv->i2c_data_release;
        tundro_write_reg(hw, I2cReg(hw), *i2cctl);
        tundro_write_flush(hw);
    }
    *i2cctl = tundro_read_reg(hw, I2cReg(hw));
    if (tundro_get_i2c_data(hw, i2cctl) != data) {
        TUNDRO_MSG("Error - I2C data was not set to %X.\n\n", unsigned(data));
        return TUNDRO_ERR_I2C;
    }
    return TUNDRO_SUCCESS;
}

void tundro_i2c_start(tundro_hw* hw) {
    // Also serves as the repeated start in the middle of a transfer: data goes high while the
    // clock is still low from the previous bit, so no stop condition appears on the way. The clock
    // is left low, ready for the first bit.
    TUNDRO_ENTER();
    u32 i2cctl = tundro_read_reg(hw, I2cReg(hw));
    i2cctl |= hw->mvals->i2c_bitbang_enable;
    // Data high, clock high, then data low while the clock is high.
    (void)tundro_set_i2c_data(hw, &i2cctl, true);
    tundro_raise_i2c_clk(hw, &i2cctl);
    // This wait passes with both lines high, before data falls; the next one passes after the fall
    // and before the clock drops.
    HwaDelayMicroseconds(kStartHoldUs);
    (void)tundro_set_i2c_data(hw, &i2cctl, false);
    HwaDelayMicroseconds(kStartSetupUs);
    tundro_lower_i2c_clk(hw, &i2cctl);
    HwaDelayMicroseconds(kClockLowUs);
}

void tundro_i2c_stop(tundro_hw* hw) {
    TUNDRO_ENTER();
    const tundro_mvals* mv = hw->mvals;
    u32 i2cctl = tundro_read_reg(hw, I2cReg(hw));
    // Data low, clock high, then data high while the clock is high.
    (void)tundro_set_i2c_data(hw, &i2cctl, false);
    tundro_raise_i2c_clk(hw, &i2cctl);
    HwaDelayMicroseconds(kStopSetupUs);
    (void)tundro_set_i2c_data(hw, &i2cctl, true);
    HwaDelayMicroseconds(kStopHoldUs);
    // Rows where all three masks are zero have no pin drivers to switch off, and the write is
    // skipped.
    const u32 enables = mv->i2c_bitbang_enable | mv->i2c_data_release | mv->i2c_clk_release;
    if (enables != 0) {
        // Hand the pins back with both drivers off.
        i2cctl &= ~mv->i2c_bitbang_enable;
        i2cctl |= mv->i2c_data_release | mv->i2c_clk_release;
        tundro_write_reg(hw, I2cReg(hw), i2cctl);
        tundro_write_flush(hw);
    }
}

s32 tundro_clock_out_i2c_bit(tundro_hw* hw, bool data) {
    TUNDRO_ENTER();
    u32 i2cctl = tundro_read_reg(hw, I2cReg(hw));
    // The data line is set while the clock is low. If a high level does not appear, the function
    // returns without a clock pulse, so the device never samples the wrong bit.
    if (tundro_set_i2c_data(hw, &i2cctl, data) != TUNDRO_SUCCESS) {
        TUNDRO_MSG("I2C data was not set to %X\n\n", unsigned(data));
        return TUNDRO_ERR_I2C;
    }
    tundro_raise_i2c_clk(hw, &i2cctl);
    HwaDelayMicroseconds(kClockHighUs);
    tundro_lower_i2c_clk(hw, &i2cctl);
    HwaDelayMicroseconds(kClockLowUs);
    return TUNDRO_SUCCESS;
}

// Reads one bit that the device drives. The status is always success, since a missing device
// cannot be told from a one bit here; only the acknowledge shows that.
s32 tundro_clock_in_i2c_bit(tundro_hw* hw, bool* data) {
    TUNDRO_ENTER();
    const tundro_mvals* mv = hw->mvals;
    u32 i2cctl = tundro_read_reg(hw, I2cReg(hw));
    // The master must let go of the data line before the clock rises, or it would read back its
    // own level instead of the device's.
    if (mv->i2c_data_release != 0) {
        i2cctl |= mv->i2c_data_out | mv->i2c_data_release;
        tundro_write_reg(hw, I2cReg(hw), i2cctl);
        tundro_write_flush(hw);
    }
    tundro_raise_i2c_clk(hw, &i2cctl);
    HwaDelayMicroseconds(kClockHighUs);
    // Sampled while the clock is high, when the device keeps data stable. The fresh value is also
    // the base for lowering the clock.
    i2cctl = tundro_read_reg(hw, I2cReg(hw));
    *data = (i2cctl & mv->i2c_data_in) != 0;
    tundro_lower_i2c_clk(hw, &i2cctl);
    HwaDelayMicroseconds(kClockLowUs);
    return TUNDRO_SUCCESS;
}

s32 tundro_clock_out_i2c_byte(tundro_hw* hw, u8 data) {
    TUNDRO_ENTER();
    s32 status = TUNDRO_SUCCESS;
    // Most significant bit first: 0xA0 goes out as 1, 0, 1, 0, 0, 0, 0, 0. The first bit that
    // fails ends the byte.
    for (int i = 7; i >= 0; i--) {
        status = tundro_clock_out_i2c_bit(hw, ((data >> i) & 1) != 0);
        if (status != TUNDRO_SUCCESS) {
            break;
        }
    }
    // Release the data line for the acknowledge.
    u32 i2cctl = tundro_read_reg(hw, I2cReg(hw));
    // Done after a failed bit too, so the master does not keep holding the line. After a full byte
    // the device needs it free to pull it low in the ninth clock.
    i2cctl |= hw->mvals->i2c_data_out | hw->mvals->i2c_data_release;
    tundro_write_reg(hw, I2cReg(hw), i2cctl);
    tundro_write_flush(hw);
    return status;
}

s32 tundro_clock_in_i2c_byte(tundro_hw* hw, u8* data) {
    TUNDRO_ENTER();
    *data = 0;
    // The first bit received lands in bit 7, matching the order used when sending. The acknowledge
    // that follows is left to the caller, which decides whether more bytes are wanted.
    for (int i = 7; i >= 0; i--) {
        bool bit = false;
        (void)tundro_clock_in_i2c_bit(hw, &bit);
        *data = u8(*data | (bit ? 1u << i : 0u));
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_get_i2c_ack(tundro_hw* hw) {
    TUNDRO_ENTER();
    const tundro_mvals* mv = hw->mvals;
    s32 status = TUNDRO_SUCCESS;
    u32 i2cctl = tundro_read_reg(hw, I2cReg(hw));
    if (mv->i2c_data_release != 0) {
        i2cctl |= mv->i2c_data_out | mv->i2c_data_release;
        tundro_write_reg(hw, I2cReg(hw), i2cctl);
        tundro_write_flush(hw);
    }
    tundro_raise_i2c_clk(hw, &i2cctl);
    HwaDelayMicroseconds(kClockHighUs);
    bool high = true;
    // A low data line is the acknowledge. Up to 10 samples about 1 us apart give a slow device
    // time to pull it down, all within one high clock phase.
    for (u32 i = 0; i < TUNDRO_I2C_ACK_POLLS; i++) {
        i2cctl = tundro_read_reg(hw, I2cReg(hw));
        high = tundro_get_i2c_data(hw, &i2cctl);
        HwaDelayMicroseconds(kLineSettleUs);
        if (!high) {
            break;
        }
    }
    if (high) {
        TUNDRO_MSG("I2C ack was not received.\n");
        status = TUNDRO_ERR_I2C;
    }
    // The clock goes low whether or not the acknowledge came, so a repeated start or a bus clear
    // finds it in the state it expects.
    tundro_lower_i2c_clk(hw, &i2cctl);
    HwaDelayMicroseconds(kClockLowUs);
    return status;
}

s32 tundro_i2c_write_byte_with_ack(tundro_hw* hw, u8 data) {
    const s32 status = tundro_clock_out_i2c_byte(hw, data);
    return status != TUNDRO_SUCCESS ? status : tundro_get_i2c_ack(hw);
}

s32 tundro_i2c_read_byte_with_ack(tundro_hw* hw, u8* data) {
    (void)tundro_clock_in_i2c_byte(hw, data);
    // A low bit in the ninth clock acknowledges the byte and tells the device to go on with the
    // next one.
    return tundro_clock_out_i2c_bit(hw, false);
}

// Run after a failed transfer in place of the plain stop. It reports nothing: a bus that stays
// stuck shows up as a failure of the next transfer.
void tundro_i2c_bus_clear(tundro_hw* hw) {
    TUNDRO_ENTER();
    tundro_i2c_start(hw);
    u32 i2cctl = tundro_read_reg(hw, I2cReg(hw));
    (void)tundro_set_i2c_data(hw, &i2cctl, true);
    // Nine clocks let a device that is half-way through a byte finish it and let go of the data line.
    for (u32 i = 0; i < TUNDRO_I2C_BUS_CLEAR_CLOCKS; i++) {
        tundro_raise_i2c_clk(hw, &i2cctl);
        HwaDelayMicroseconds(kClockHighUs);
        tundro_lower_i2c_clk(hw, &i2cctl);
        HwaDelayMicroseconds(kClockLowUs);
    }
    // A start followed by a stop resets the devices' bus logic and leaves the bus idle.
    tundro_i2c_start(hw);
    tundro_i2c_stop(hw);
}

// ---- byte transfers ------------------------------------------------------------------------------------

bool tundro_is_sfp_presence_probe(tundro_hw* hw, u8 byte_offset, u8 dev_addr) {
    return dev_addr == TUNDRO_I2C_EEPROM_DEV_ADDR && byte_offset == 0 &&
           hw->phy.sfp_type == TUNDRO_SFP_TYPE_NOT_PRESENT;
}

s32 tundro_read_i2c_byte_generic_int(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8* data, bool lock) {
    TUNDRO_ENTER();
    u32 max_retry = hw->mac.type >= tundro_mac_t105 ? TUNDRO_I2C_READ_RETRIES_T105 : TUNDRO_I2C_READ_RETRIES;
    if (tundro_is_sfp_presence_probe(hw, byte_offset, dev_addr)) {
        // The probe gets the full 10 attempts on every MAC, where other reads from t105 on get 3.
        max_retry = TUNDRO_I2C_READ_RETRIES;
    }
    *data = 0;
    s32 status = TUNDRO_ERR_I2C;
    // The semaphore is taken anew for each attempt, so failing to get it ends the read at once,
    // even after earlier tries. A locked read whose 10 attempts all fail spends about one second
    // in pauses alone, as the pause also follows the last attempt.
    for (u32 retry = 0; retry < max_retry;) {
        if (lock && !TakeBus(hw)) {
            return TUNDRO_ERR_SWFW_SYNC;
        }
        tundro_i2c_start(hw);
        status = tundro_i2c_write_byte_with_ack(hw, dev_addr);
        if (status == TUNDRO_SUCCESS) {
            status = tundro_i2c_write_byte_with_ack(hw, byte_offset);
        }
        if (status == TUNDRO_SUCCESS) {
            // A repeated start, without a stop, turns the transfer round while the device keeps
            // the offset just written. Setting bit 0 makes the address a read: 0xA0 becomes 0xA1.
            tundro_i2c_start(hw);
            status = tundro_i2c_write_byte_with_ack(hw, u8(dev_addr | 0x1));
        }
        if (status == TUNDRO_SUCCESS) {
            (void)tundro_clock_in_i2c_byte(hw, data);
            status = tundro_clock_out_i2c_bit(hw, true); // no acknowledge: one byte only
        }
        if (status == TUNDRO_SUCCESS) {
            tundro_i2c_stop(hw);
            return lock ? tundro_give_back_swfw_sync(hw, hw->phy.phy_semaphore_mask, status) : status;
        }
        // The bus is cleared while the semaphore is still held, so the next holder does not find a
        // device stuck half-way. The pause then comes after the release, which gives other users
        // of the bus a turn.
        tundro_i2c_bus_clear(hw);
        if (lock) {
            GiveBus(hw);
            HwaDelayMilliseconds(kLockedRetryPauseMs);
        }
        retry++;
        if (retry < max_retry) {
            TUNDRO_MSG("I2C byte read error - Retrying.\n");
        } else {
            TUNDRO_MSG("I2C byte read error.\n");
        }
    }
    return status;
}

s32 tundro_write_i2c_byte_generic_int(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8 data, bool lock) {
    TUNDRO_ENTER();
    if (lock && !TakeBus(hw)) {
        return TUNDRO_ERR_SWFW_SYNC;
    }
    // One attempt: a write that failed half-way is not repeated.
    tundro_i2c_start(hw);
    s32 status = tundro_i2c_write_byte_with_ack(hw, dev_addr);
    if (status == TUNDRO_SUCCESS) {
        status = tundro_i2c_write_byte_with_ack(hw, byte_offset);
    }
    if (status == TUNDRO_SUCCESS) {
        status = tundro_i2c_write_byte_with_ack(hw, data);
    }
    if (status == TUNDRO_SUCCESS) {
        tundro_i2c_stop(hw);
    } else {
        tundro_i2c_bus_clear(hw);
        TUNDRO_MSG("I2C byte write error.\n");
    }
    // Both outcomes pass through here, so the semaphore goes back after a failed write as well.
    return lock ? tundro_give_back_swfw_sync(hw, hw->phy.phy_semaphore_mask, status) : status;
}

s32 tundro_read_i2c_byte_generic(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8* data) {
    return tundro_read_i2c_byte_generic_int(hw, byte_offset, dev_addr, data, true);
}

// Takes no semaphore, so the caller must hold the port's bit already if others may use the bus.
s32 tundro_read_i2c_byte_generic_unlocked(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8* data) {
    return tundro_read_i2c_byte_generic_int(hw, byte_offset, dev_addr, data, false);
}

s32 tundro_write_i2c_byte_generic(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8 data) {
    return tundro_write_i2c_byte_generic_int(hw, byte_offset, dev_addr, data, true);
}

s32 tundro_write_i2c_byte_generic_unlocked(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8 data) {
    return tundro_write_i2c_byte_generic_int(hw, byte_offset, dev_addr, data, false);
}

s32 tundro_read_i2c_eeprom_generic(tundro_hw* hw, u8 byte_offset, u8* data) {
    TUNDRO_ENTER();
    if (hw->phy.ops.read_i2c_byte == NULL) {
        return TUNDRO_NOT_IMPLEMENTED;
    }
    // Goes through the PHY's operation table rather than the generic function, so a board-specific
    // byte read, with its own bus handshake, applies here too.
    return hw->phy.ops.read_i2c_byte(hw, byte_offset, TUNDRO_I2C_EEPROM_DEV_ADDR, data);
}

s32 tundro_write_i2c_eeprom_generic(tundro_hw* hw, u8 byte_offset, u8 data) {
    TUNDRO_ENTER();
    if (hw->phy.ops.write_i2c_byte == NULL) {
        return TUNDRO_NOT_IMPLEMENTED;
    }
    return hw->phy.ops.write_i2c_byte(hw, byte_offset, TUNDRO_I2C_EEPROM_DEV_ADDR, data);
}

s32 tundro_read_i2c_sff8472_generic(tundro_hw* hw, u8 byte_offset, u8* data) {
    if (hw->phy.ops.read_i2c_byte == NULL) {
        return TUNDRO_NOT_IMPLEMENTED;
    }
    return hw->phy.ops.read_i2c_byte(hw, byte_offset, TUNDRO_I2C_EEPROM_DEV_ADDR2, data);
}

// ---- the shared module bus of a t102 board ----------------------------------------------------------------

namespace {

// Asks for the bus on SDP0 and waits for the grant on SDP1.
bool RequestSharedBus(tundro_hw* hw) {
    // On a timeout the request stays raised, so the caller must call ReleaseSharedBus whatever the
    // result. The wait is bounded to 200 polls of 5 ms, about one second.
    tundro_write_reg(hw, TUNDRO_ESDP, tundro_read_reg(hw, TUNDRO_ESDP) | TUNDRO_ESDP_SDP0);
    tundro_write_flush(hw);
    for (u32 i = 0; i < TUNDRO_I2C_GRANT_POLLS; i++) {
        if ((tundro_read_reg(hw, TUNDRO_ESDP) & TUNDRO_ESDP_SDP1) != 0) {
            return true;
        }
        HwaDelayMilliseconds(kGrantPollMs);
    }
    return false;
}

void ReleaseSharedBus(tundro_hw* hw) {
    tundro_write_reg(hw, TUNDRO_ESDP, tundro_read_reg(hw, TUNDRO_ESDP) & ~TUNDRO_ESDP_SDP0);
    tundro_write_flush(hw);
}

} // namespace

s32 tundro_read_i2c_byte_t102(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8* data) {
    TUNDRO_ENTER();
    if (!hw->phy.qsfp_shared_i2c_bus) {
        return tundro_read_i2c_byte_generic(hw, byte_offset, dev_addr, data);
    }
    // The result if the grant never comes; `data` is then left untouched. The board handshake is
    // the outer lock and the port's semaphore, taken inside the generic read, the inner one.
    s32 status = TUNDRO_ERR_I2C;
    if (RequestSharedBus(hw)) {
        status = tundro_read_i2c_byte_generic(hw, byte_offset, dev_addr, data);
    } else {
        TUNDRO_MSG("Driver can't access resource, acquiring I2C bus timeout.\n");
    }
    // Also reached without a grant, to withdraw a request that would otherwise stay pending
    // against the other port.
    ReleaseSharedBus(hw);
    return status;
}

s32 tundro_write_i2c_byte_t102(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8 data) {
    TUNDRO_ENTER();
    if (!hw->phy.qsfp_shared_i2c_bus) {
        return tundro_write_i2c_byte_generic(hw, byte_offset, dev_addr, data);
    }
    s32 status = TUNDRO_ERR_I2C;
    if (RequestSharedBus(hw)) {
        status = tundro_write_i2c_byte_generic(hw, byte_offset, dev_addr, data);
    } else {
        TUNDRO_MSG("Driver can't access resource, acquiring I2C bus timeout.\n");
    }
    // As in the read, the request is withdrawn on both paths.
    ReleaseSharedBus(hw);
    return status;
}

// ---- combined 16-bit transfers --------------------------------------------------------------------------

u8 tundro_ones_comp_byte_add(u8 add1, u8 add2) {
    // Example: 0xF0 + 0x20 = 0x110, which folds to 0x10 + 1 = 0x11. One fold is enough, as the
    // largest sum, 0x1FE, gives 0xFF.
    const u16 sum = u16(add1 + add2);
    return u8((sum & 0xFF) + (sum >> 8));
}

// Writes the register number with its checksum, then after a repeated start reads the value, high
// byte first. `val` is written only on full success. Up to three attempts are made, with no pause
// between them, unlike the byte read.
s32 tundro_read_i2c_combined_generic_int(tundro_hw* hw, u8 addr, u16 reg, u16* val, bool lock) {
    // Register bits 14:8 move up by one to make room for the flag in bit 0; bit 15 does not fit
    // and is dropped. Example: reg 0x1234 gives 0x25 and 0x34, their sum is 0x59, and the checksum
    // is its complement, 0xA6.
    const u8 reg_high = u8(((reg >> 7) & 0xFE) | 1); // the read flag
    const u8 reg_low = u8(reg & 0xFF);
    const u8 csum = u8(~tundro_ones_comp_byte_add(reg_high, reg_low));
    for (u32 retry = 0; retry < TUNDRO_I2C_COMBINED_RETRIES;) {
        if (lock && !TakeBus(hw)) {
            return TUNDRO_ERR_SWFW_SYNC;
        }
        tundro_i2c_start(hw);
        s32 status = tundro_i2c_write_byte_with_ack(hw, addr);
        const u8 request[] = {reg_high, reg_low, csum};
        // After the first byte that is not acknowledged the rest are skipped, and the status falls
        // through to the recovery below.
        for (u8 byte : request) {
            if (status == TUNDRO_SUCCESS) {
                status = tundro_i2c_write_byte_with_ack(hw, byte);
            }
        }
        if (status == TUNDRO_SUCCESS) {
            tundro_i2c_start(hw);
            status = tundro_i2c_write_byte_with_ack(hw, u8(addr | 1));
        }
        u8 high = 0;
        u8 low = 0;
        u8 reply_csum = 0;
        if (status == TUNDRO_SUCCESS) {
            status = tundro_i2c_read_byte_with_ack(hw, &high);
        }
        if (status == TUNDRO_SUCCESS) {
            status = tundro_i2c_read_byte_with_ack(hw, &low);
        }
        if (status == TUNDRO_SUCCESS) {
            (void)tundro_clock_in_i2c_byte(hw, &reply_csum);
            status = tundro_clock_out_i2c_bit(hw, false);
        }
        if (status == TUNDRO_SUCCESS) {
            tundro_i2c_stop(hw);
            // A device gone before its semaphore went back fails the read: nothing it gave counts.
            status = lock ? tundro_give_back_swfw_sync(hw, hw->phy.phy_semaphore_mask, status) : status;
            if (status == TUNDRO_SUCCESS) {
                *val = u16(high << 8 | low);
            }
            return status;
        }
        tundro_i2c_bus_clear(hw);
        if (lock) {
            GiveBus(hw);
        }
        retry++;
        if (retry < TUNDRO_I2C_COMBINED_RETRIES) {
            TUNDRO_MSG("I2C byte read combined error - Retrying.\n");
        } else {
            TUNDRO_MSG("I2C byte read combined error.\n");
        }
    }
    return TUNDRO_ERR_I2C;
}

s32 tundro_write_i2c_combined_generic_int(tundro_hw* hw, u8 addr, u16 reg, u16 val, bool lock) {
    // Same layout as in the read, but bit 0 stays clear to mark a write.
    const u8 reg_high = u8((reg >> 7) & 0xFE);
    const u8 reg_low = u8(reg & 0xFF);
    const u8 val_high = u8(val >> 8);
    const u8 val_low = u8(val & 0xFF);
    // The checksum covers the register and value bytes but not the device address. Example: reg
    // 0x1234 and val 0xABCD give 0x24 + 0x34 = 0x58, then 0x58 + 0xAB folds to 0x04, 0x04 + 0xCD =
    // 0xD1, and the complement is 0x2E.
    u8 csum = tundro_ones_comp_byte_add(reg_high, reg_low);
    csum = tundro_ones_comp_byte_add(csum, val_high);
    csum = u8(~tundro_ones_comp_byte_add(csum, val_low));
    // The semaphore is taken once, as a write gets a single attempt.
    if (lock && !TakeBus(hw)) {
        return TUNDRO_ERR_SWFW_SYNC;
    }
    tundro_i2c_start(hw);
    s32 status = TUNDRO_SUCCESS;
    const u8 bytes[] = {addr, reg_high, reg_low, val_high, val_low, csum};
    for (u8 byte : bytes) {
        if (status == TUNDRO_SUCCESS) {
            status = tundro_i2c_write_byte_with_ack(hw, byte);
        }
    }
    if (status == TUNDRO_SUCCESS) {
        tundro_i2c_stop(hw);
        return lock ? tundro_give_back_swfw_sync(hw, hw->phy.phy_semaphore_mask, status) : status;
    }
    // Recovery comes before the semaphore is released, for the same reason as in the reads.
    tundro_i2c_bus_clear(hw);
    if (lock) {
        GiveBus(hw);
    }
    TUNDRO_MSG("I2C byte write combined error.\n");
    return TUNDRO_ERR_I2C;
}
