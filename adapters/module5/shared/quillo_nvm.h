// The shadow RAM (SR) of the NVM: its size and whether the flash is blank, the firmware's NVM resource, word
// reads through the SR control register or NVM read commands, writes through NVM update commands, and the
// NVM checksum. None of these takes the NVM resource itself except quillo_read_nvm_buffer: the callers do.
// Words travel little-endian between the buffers and the firmware.
#pragma once
#include "quillo_type.h"

// SR words of the checksum rule: the checksum and the two 512-word areas it leaves out.
#define QUILLO_SR_SW_CHECKSUM_WORD 0x3Fu
#define QUILLO_SR_VPD_PTR 0x2Fu
#define QUILLO_SR_PCIE_ALT_AUTO_LOAD_PTR 0x3Eu
#define QUILLO_SR_EXCLUDED_AREA_WORDS 512u
#define QUILLO_SR_CHECKSUM_BASE 0xBABAu
// SR words the start-up reads: the NVM version, the track id, the OEM version behind its pointer.
#define QUILLO_SR_NVM_DEV_STARTER_VERSION 0x18u
#define QUILLO_SR_NVM_EETRACK_LO 0x2Du
#define QUILLO_SR_NVM_EETRACK_HI 0x2Eu
#define QUILLO_SR_BOOT_CONFIG_PTR 0x17u
#define QUILLO_NVM_OEM_VER_OFF 0x83u
// SR sectors: one command reads or writes at most this many words, inside one sector.
#define QUILLO_SR_SECTOR_WORDS 2048u
// The SR size: 512 << exponent words.
#define QUILLO_SR_BASE_WORDS 512u
// Waits of the resource and of the SR control register.
#define QUILLO_NVM_ACQUIRE_STEP_MS 10u
#define QUILLO_SRCTL_POLLS 100000u
#define QUILLO_SRCTL_POLL_US 5u
// Releases retried while the firmware does not answer in time.
#define QUILLO_NVM_RELEASE_RETRIES 10u

// The SR size and blank mode; -59 on blank flash.
quillo_status_code quillo_init_nvm(quillo_hw* hw);
// The NVM resource for reading (1) or writing (2), waited for up to 18 s in 10 ms steps.
quillo_status_code quillo_acquire_nvm(quillo_hw* hw, u16 access);
// Gives the resource back, sent again while the firmware does not answer in time: its last answer.
quillo_status_code quillo_release_nvm(quillo_hw* hw);

quillo_status_code quillo_read_nvm_word(quillo_hw* hw, u16 offset, u16* data);
quillo_status_code __quillo_read_nvm_word(quillo_hw* hw, u16 offset, u16* data);
quillo_status_code __quillo_read_nvm_buffer(quillo_hw* hw, u16 offset, u16* words, u16* data);
// As __quillo_read_nvm_buffer, the admin-queue path under the NVM resource.
quillo_status_code quillo_read_nvm_buffer(quillo_hw* hw, u16 offset, u16* words, u16* data);

quillo_status_code quillo_read_nvm_word_srctl(quillo_hw* hw, u16 offset, u16* data);
quillo_status_code quillo_read_nvm_buffer_srctl(quillo_hw* hw, u16 offset, u16* words, u16* data);
quillo_status_code quillo_poll_sr_srctl_done_bit(quillo_hw* hw);

quillo_status_code quillo_read_nvm_aq(quillo_hw* hw, u8 module, u32 offset, u16 words, void* data,
                                      BOOLEAN last);
quillo_status_code quillo_read_nvm_word_aq(quillo_hw* hw, u16 offset, u16* data);
quillo_status_code quillo_read_nvm_buffer_aq(quillo_hw* hw, u16 offset, u16* words, u16* data);

quillo_status_code quillo_write_nvm_aq(quillo_hw* hw, u8 module, u32 offset, u16 words, void* data,
                                       BOOLEAN last);
quillo_status_code __quillo_write_nvm_word(quillo_hw* hw, u32 offset, void* data);
quillo_status_code __quillo_write_nvm_buffer(quillo_hw* hw, u8 module, u32 offset, u16 words, void* data);

// The checksum rule: word 0x3F and the 512-word areas starting at the values of words 0x2F and 0x3E are
// left out of the sum; the checksum is 0xBABA minus the 16-bit sum of the rest.
BOOLEAN quillo_checksum_skips(u32 word, u16 areaA, u16 areaB);
// The checksum of a whole SR held in memory (`count` words from word 0).
u16 quillo_checksum_of_words(const u16* words, u32 count, u16 areaA, u16 areaB);
quillo_status_code quillo_calc_nvm_checksum(quillo_hw* hw, u16* checksum);
quillo_status_code quillo_update_nvm_checksum(quillo_hw* hw);
quillo_status_code quillo_validate_nvm_checksum(quillo_hw* hw, u16* checksum);
