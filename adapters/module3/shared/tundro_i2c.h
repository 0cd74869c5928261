// The bit-banged I2C master of the 10-gigabit shared code: the clock and data lines of the MAC's I2C
// control register (its offset and bits come from the record's `mvals` row), byte reads and writes with
// and without the port's software/firmware semaphore bit, the module EEPROM accessors (0xA0, 0xA2), the
// checksummed 16-bit combined transfers of the link devices, bus recovery, and the request/grant
// handshake of a module bus that both ports of a t102 board share.
//
// Every step is a bounded busy wait; status is 0, TUNDRO_ERR_SWFW_SYNC when the semaphore is not had
// (the bus is not touched) or TUNDRO_ERR_I2C.
#pragma once
#include "tundro_type.h"

// Device addresses of a module (8-bit write form; a read sets bit 0).
#define TUNDRO_I2C_EEPROM_DEV_ADDR 0xA0u
#define TUNDRO_I2C_EEPROM_DEV_ADDR2 0xA2u

// Attempts of a byte read: the first generations 10, the fourth 3; a module presence probe always 10.
#define TUNDRO_I2C_READ_RETRIES 10u
#define TUNDRO_I2C_READ_RETRIES_T105 3u
#define TUNDRO_I2C_COMBINED_RETRIES 3u
// Polls of a raised clock (a device may stretch it), of an acknowledge, and of the shared-bus grant.
#define TUNDRO_I2C_CLOCK_STRETCH_POLLS 500u
#define TUNDRO_I2C_ACK_POLLS 10u
#define TUNDRO_I2C_GRANT_POLLS 200u
#define TUNDRO_I2C_BUS_CLEAR_CLOCKS 9u

// ---- byte transfers (the PHY slots) ------------------------------------------------------------------
s32 tundro_read_i2c_byte_generic(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8* data);
s32 tundro_read_i2c_byte_generic_unlocked(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8* data);
s32 tundro_write_i2c_byte_generic(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8 data);
s32 tundro_write_i2c_byte_generic_unlocked(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8 data);
s32 tundro_read_i2c_byte_generic_int(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8* data, bool lock);
s32 tundro_write_i2c_byte_generic_int(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8 data, bool lock);
s32 tundro_read_i2c_eeprom_generic(tundro_hw* hw, u8 byte_offset, u8* data);
s32 tundro_write_i2c_eeprom_generic(tundro_hw* hw, u8 byte_offset, u8 data);
s32 tundro_read_i2c_sff8472_generic(tundro_hw* hw, u8 byte_offset, u8* data);
// The t102 board whose ports share one module bus (`phy.qsfp_shared_i2c_bus`) asks for the bus on SDP0
// and waits for the grant on SDP1 around the locked access; without the flag, the plain locked access.
s32 tundro_read_i2c_byte_t102(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8* data);
s32 tundro_write_i2c_byte_t102(tundro_hw* hw, u8 byte_offset, u8 dev_addr, u8 data);
// TRUE for the read that tells whether a module is plugged: byte 0 of 0xA0 while no module is known.
bool tundro_is_sfp_presence_probe(tundro_hw* hw, u8 byte_offset, u8 dev_addr);

// ---- the checksummed 16-bit transfers of the link devices ---------------------------------------------
s32 tundro_read_i2c_combined_generic_int(tundro_hw* hw, u8 addr, u16 reg, u16* val, bool lock);
s32 tundro_write_i2c_combined_generic_int(tundro_hw* hw, u8 addr, u16 reg, u16 val, bool lock);
// An 8-bit ones'-complement addition (the carry goes round).
u8 tundro_ones_comp_byte_add(u8 add1, u8 add2);

// ---- bus recovery and the line primitives ---------------------------------------------------------------
void tundro_i2c_bus_clear(tundro_hw* hw);
void tundro_i2c_start(tundro_hw* hw);
void tundro_i2c_stop(tundro_hw* hw);
s32 tundro_clock_in_i2c_byte(tundro_hw* hw, u8* data);
s32 tundro_clock_out_i2c_byte(tundro_hw* hw, u8 data);
s32 tundro_get_i2c_ack(tundro_hw* hw);
s32 tundro_clock_in_i2c_bit(tundro_hw* hw, bool* data);
s32 tundro_clock_out_i2c_bit(tundro_hw* hw, bool data);
void tundro_raise_i2c_clk(tundro_hw* hw, u32* i2cctl);
void tundro_lower_i2c_clk(tundro_hw* hw, u32* i2cctl);
s32 tundro_set_i2c_data(tundro_hw* hw, u32* i2cctl, bool data);
bool tundro_get_i2c_data(tundro_hw* hw, u32* i2cctl);
s32 tundro_i2c_write_byte_with_ack(tundro_hw* hw, u8 data);
s32 tundro_i2c_read_byte_with_ack(tundro_hw* hw, u8* data);
