// The EEPROM half of the Plenk shared code: the 64-word Microwire EEPROM of the first 10-gigabit
// controllers, driven by hand through the four lines of PLENK_EEPROM_FLASH_CONTROL, and the copy of the
// whole image that plenk_hw keeps (member eeprom).
//
// Layout: words 0 to 2 the station address (byte 0 the low byte of word 0), word 10 the initialisation
// control word whose bits 15:14 read 01 (the signature), word 13 the controller's device id, word 15 bits
// 10:9 the flash size, word 63 the checksum: all 64 words sum to 0xBABA (modulo 65536).
//
// The cached image counts as valid while its word 10 carries the signature; a checksum failure zeroes the
// cached word 10, and so does every word write, so that the image is read again before its next use.
// Word reads and writes always reach the device; only the station address and the field accessors use the
// cache. Every line change is followed by a busy wait of 50 us.
#pragma once
#include "hwatypes.h"
#include "plenk_hw.h"

#define PLENK_EE_CHECKSUM_WORD 63u
#define PLENK_EE_CHECKSUM_SUM 0xBABAu
#define PLENK_EE_INIT_CONTROL_WORD 10u
#define PLENK_EE_DEVICE_ID_WORD 13u
#define PLENK_EE_FLASH_SIZE_WORD 15u
#define PLENK_EE_SIGNATURE_MASK 0xC000u
#define PLENK_EE_SIGNATURE 0x4000u // bits 15:14 = 01
// Word 15 bits 10:9: the flash window the glue maps (64 KB << the field).
#define PLENK_EE_FLASH_SIZE_SHIFT 9u
#define PLENK_EE_FLASH_SIZE_MASK 0x0600u
#define PLENK_EE_ADDRESS_BITS 6u

// Microwire commands: start bit and opcode, with the bit counts they are sent in.
#define PLENK_MW_READ_OPCODE 0x6u // 110
#define PLENK_MW_READ_OPCODE_BITS 3u
#define PLENK_MW_WRITE_OPCODE 0x5u // 101
#define PLENK_MW_WRITE_OPCODE_BITS 3u
#define PLENK_MW_EWEN_OPCODE 0x13u // 10011: write enable
#define PLENK_MW_EWDS_OPCODE 0x10u // 10000: write disable
#define PLENK_MW_EWEN_EWDS_BITS 5u
#define PLENK_MW_EWEN_EWDS_FILL_BITS 4u // the rest of the address field, all zeros
#define PLENK_MW_DATA_BITS 16u
#define PLENK_MW_DELAY_US 50u
#define PLENK_MW_READY_POLLS 200u

// Reads all 64 words into the cache; TRUE when they sum to 0xBABA and word 10 carries the signature.
BOOLEAN plenk_get_eeprom_data(plenk_hw* hw);
// TRUE when the cache is valid, after reading the image again when it was not.
BOOLEAN plenk_ee_image_valid(plenk_hw* hw);
// Copies the station address of a valid image into `mac_addr` (6 bytes); leaves it untouched otherwise.
void plenk_get_ee_mac_addr(plenk_hw* hw, u8* mac_addr);

// Fields of the cached image; 0 when the image is not valid.
u16 plenk_ee_get_device_id(plenk_hw* hw);
u16 plenk_ee_get_word3(plenk_hw* hw);
u16 plenk_ee_get_word11(plenk_hw* hw);
u16 plenk_ee_get_word12(plenk_hw* hw);
u16 plenk_ee_get_word14(plenk_hw* hw);
u16 plenk_ee_get_word15(plenk_hw* hw);
u16 plenk_ee_get_word32(plenk_hw* hw);
u16 plenk_ee_get_init_control(plenk_hw* hw);
u32 plenk_ee_get_word8_9(plenk_hw* hw);
u8 plenk_ee_get_word34_low(plenk_hw* hw);
u8 plenk_ee_get_word34_high(plenk_hw* hw);
// The cached word at `index` (below 64) of a valid image, else 0.
u16 plenk_ee_get_cached_word(plenk_hw* hw, u16 index);

// One word from or to the device (only the low 6 address bits are sent). A write invalidates the cache;
// it answers whether the part reported ready after the program cycle started.
u16 plenk_ee_read_word(plenk_hw* hw, u16 address);
BOOLEAN plenk_ee_write_word(plenk_hw* hw, u16 address, u16 value);
// TRUE when the 64 device words sum to 0xBABA.
BOOLEAN plenk_ee_verify_checksum(plenk_hw* hw);
// Writes word 63 so that the device words sum to 0xBABA; answers the write's ready result.
BOOLEAN plenk_ee_update_checksum(plenk_hw* hw);

// The Microwire steps. The clock steps work on the caller's copy of the control register.
void plenk_mw_select(plenk_hw* hw);
void plenk_mw_standby(plenk_hw* hw);
void plenk_mw_release(plenk_hw* hw);
void plenk_mw_clock_pulse(plenk_hw* hw);
void plenk_mw_raise_clock(plenk_hw* hw, u32* eecd);
void plenk_mw_lower_clock(plenk_hw* hw, u32* eecd);
void plenk_mw_shift_out(plenk_hw* hw, u16 data, u16 count);
u16 plenk_mw_shift_in(plenk_hw* hw);
// Standby, then up to 200 polls of the data-out line 50 us apart: TRUE once the part shows ready.
BOOLEAN plenk_mw_wait_ready(plenk_hw* hw);
