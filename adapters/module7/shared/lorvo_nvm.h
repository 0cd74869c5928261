// The 100-gigabit shared code's NVM access: the firmware's NVM commands (read, erase, update, checksum,
// write activate, factory settings, firmware log) under the firmware's NVM resource, the shadow-RAM
// geometry read at bring-up, word and buffer access to the shadow RAM within its bounds and the
// shadow-RAM checksum computed in software.
//
// Offsets and lengths of the lorvo_aq_ commands are in bytes; those of the shadow-RAM functions in 16-bit
// words. Word buffers hold the shadow RAM's little-endian bytes as they stand.
#pragma once
#include "lorcore/lor_nvm.h"
#include "lorvo_type.h"

#define LORVO_AQC_OPC_NVM_READ 0x0701u
#define LORVO_AQC_OPC_NVM_ERASE 0x0702u
#define LORVO_AQC_OPC_NVM_UPDATE 0x0703u
#define LORVO_AQC_OPC_NVM_CHECKSUM 0x0706u
#define LORVO_AQC_OPC_NVM_WRITE_ACTIVATE 0x0707u
#define LORVO_AQC_OPC_NVM_SAVE_FACTORY_SETTINGS 0x0708u
#define LORVO_AQC_OPC_FW_LOG_READ 0xFF11u

// Error prints of the NVM code.
#define LORVO_DBG_NVM 0x80u

#define LORVO_NVM_RES_ID 1u
#define LORVO_NVM_TIMEOUT_MS 360000u
#define LORVO_NVM_READ 1u  // access type of the NVM resource: read
#define LORVO_NVM_WRITE 2u // access type of the NVM resource: write

#define LORVO_SR_SECTOR_WORDS LOR_SR_SECTOR_WORDS
#define LORVO_SR_MODULE_ID 0u
#define LORVO_AQ_NVM_OFFSET_MAX 0xFFFFFFu // the command carries 24 offset bits
#define LORVO_SR_BASE_WORDS 512u

// The command flag byte (descriptor byte 19) of read, update and write activate.
#define LORVO_AQ_NVM_LAST_CMD 0x01u
#define LORVO_AQ_NVM_PRESERVATION_MASK 0x06u
#define LORVO_AQ_NVM_PRESERVE_ALL 0x02u
#define LORVO_AQ_NVM_PRESERVE_SELECTED 0x06u
#define LORVO_AQ_NVM_ACTIV_SEL_NVM 0x08u   // activate the main NVM module (module 14)
#define LORVO_AQ_NVM_ACTIV_SEL_OROM 0x10u  // activate the option ROM (module 7)
#define LORVO_AQ_NVM_ACTIV_SEL_MOD13 0x20u // activate module 13
#define LORVO_AQ_NVM_SPECIAL_UPDATE 0x40u  // the minimum-security-revision field only

// The checksum command's action (byte 16) and the word the firmware answers for a correct checksum.
#define LORVO_AQC_NVM_CHECKSUM_VERIFY 1u
#define LORVO_AQC_NVM_CHECKSUM_RECALC 2u
#define LORVO_AQC_NVM_CHECKSUM_CORRECT 0xBABAu

// Shadow-RAM words of the checksum: the pointers to the two 512-word areas left out of it, and the
// checksum word, which makes the counted words add up to LORVO_SR_SW_CHECKSUM_BASE.
#define LORVO_SR_VPD_PTR LOR_SR_VPD_PTR
#define LORVO_SR_PCIE_ALT_AUTO_LOAD_PTR LOR_SR_PCIE_ALT_AUTO_LOAD_PTR
#define LORVO_SR_SW_CHECKSUM_WORD LOR_SR_SW_CHECKSUM_WORD
#define LORVO_SR_EXCLUDED_AREA_WORDS LOR_SR_EXCLUDED_AREA_WORDS
#define LORVO_SR_SW_CHECKSUM_BASE LOR_SR_SW_CHECKSUM_BASE

// The NVM module that saving the factory settings erases first.
#define LORVO_NVM_FACTORY_MODULE 0x61u

// ---- NVM resource ----------------------------------------------------------------------------------------
// Access: LORVO_NVM_READ or LORVO_NVM_WRITE. 0 at once in blank mode; else lorvo_acquire_res's status.
lorvo_status lorvo_acquire_nvm(lorvo_hw* hw, u16 access);
// Nothing is sent in blank mode (0); else the status of the release command.
lorvo_status lorvo_release_nvm(lorvo_hw* hw);

// ---- NVM commands ----------------------------------------------------------------------------------------
// -1 with nothing sent for an offset beyond 24 bits; else the send status. `data` receives the bytes.
lorvo_status lorvo_aq_read_nvm(lorvo_hw* hw, u16 module_typeid, u32 offset, u16 length, void* data,
                               BOOLEAN last_command, lorvo_aq_cmd_details* cd);
// As the read; `command_flags` (preservation, activation bits) is ORed into the flag byte before the
// last-command and special-update bits. The firmware reads `data`.
lorvo_status lorvo_aq_update_nvm(lorvo_hw* hw, u16 module_typeid, u32 offset, u16 length, void* data,
                                 BOOLEAN last_command, BOOLEAN special_update, u8 command_flags,
                                 lorvo_aq_cmd_details* cd);
// Erases a module whose length the shadow RAM's word module + 1 holds.
lorvo_status lorvo_aq_erase_nvm(lorvo_hw* hw, u16 module_typeid, lorvo_aq_cmd_details* cd);
// Verify (recalculate FALSE) or recalculate the shadow-RAM checksum in firmware: -51 when the firmware
// answers a nonzero return value or, for verify, anything but 0xBABA.
lorvo_status lorvo_aq_nvm_checksum(lorvo_hw* hw, BOOLEAN recalculate, lorvo_aq_cmd_details* cd);
// The firmware's checksum verify under the NVM resource (read).
lorvo_status lorvo_nvm_validate_checksum(lorvo_hw* hw);
// Commits the shadow RAM (and the modules the flag byte selects) to the flash.
lorvo_status lorvo_nvm_write_activate(lorvo_hw* hw, u8 command_flags);
// Erases module 0x61 and saves the factory settings under the NVM resource (write).
lorvo_status lorvo_nvm_save_factory_settings(lorvo_hw* hw);
lorvo_status lorvo_aq_get_fw_log(lorvo_hw* hw, u16 buf_size, void* buf, lorvo_aq_cmd_details* cd);

// ---- shadow RAM ------------------------------------------------------------------------------------------
// Reads the shadow-RAM size and the programming mode; -53 in blank mode.
lorvo_status lorvo_init_nvm(lorvo_hw* hw);
// 0 when `words` words from `offset` lie in the shadow RAM, within one sector and one command; else -1.
lorvo_status lorvo_check_sr_access(lorvo_hw* hw, u32 offset, u16 words);
lorvo_status lorvo_read_sr_aq(lorvo_hw* hw, u32 offset, u16 words, u16* data, BOOLEAN last_command);
lorvo_status lorvo_write_sr_aq(lorvo_hw* hw, u32 offset, u16 words, const u16* data, BOOLEAN last_command);
lorvo_status lorvo_read_sr_word_aq(lorvo_hw* hw, u16 offset, u16* data);
// Reads *words words in pieces that never cross a sector; *words is left at the words actually read.
lorvo_status lorvo_read_sr_buf_aq(lorvo_hw* hw, u16 offset, u16* words, u16* data);
// The caller holds the NVM resource.
lorvo_status __lorvo_read_sr_word(lorvo_hw* hw, u16 offset, u16* data);
lorvo_status __lorvo_read_sr_buf(lorvo_hw* hw, u16 offset, u16* words, u16* data);
// The NVM resource (read) is taken around the read.
lorvo_status lorvo_read_sr_word(lorvo_hw* hw, u16 offset, u16* data);
lorvo_status lorvo_read_sr_buf(lorvo_hw* hw, u16 offset, u16* words, u16* data);
// Update commands into the shadow RAM, not the last of their sequence; the caller holds the NVM resource.
// The buffer write stays in one sector and -11 when its staging buffer cannot be had.
lorvo_status __lorvo_write_sr_word(lorvo_hw* hw, u32 offset, const u16* data);
lorvo_status __lorvo_write_sr_buf(lorvo_hw* hw, u32 offset, u16 words, const u16* data);
// Whether word `index` counts in the checksum: every word but the checksum word and the two 512-word areas
// from `area1` and `area2` (the words 0x2F and 0x3E hold). An image's checksum is counted by the same rule.
BOOLEAN lorvo_sr_word_counted(u32 index, u32 area1, u32 area2);
// The software checksum (0xBABA minus the counted words); the caller holds the NVM resource.
lorvo_status lorvo_calc_sr_checksum(lorvo_hw* hw, u16* checksum);
// Writes the software checksum into word 0x3F as the last command; the caller holds the NVM resource.
lorvo_status lorvo_update_sr_checksum(lorvo_hw* hw);
// 0, or -51 when word 0x3F differs from the software checksum, which is stored in `checksum` (may be NULL)
// whenever it could be computed. Takes the NVM resource itself.
lorvo_status lorvo_validate_sr_checksum(lorvo_hw* hw, u16* checksum);
