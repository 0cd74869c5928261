// NVM access of the simulated 100-gigabit shared code: the NVM resource, the NVM commands (read 0x0701,
// erase 0x0702, update 0x0703, configuration read and write 0x0704 and 0x0705, checksum 0x0706), the
// NVM information read at bring-up, the shadow-RAM reads and writes split at sectors, and the software
// checksum.
#pragma once
#include "lorcore/lor_nvm.h"
#include "lorvex_type.h"

#define LORVEX_AQC_OPC_NVM_READ 0x0701u
#define LORVEX_AQC_OPC_NVM_ERASE 0x0702u
#define LORVEX_AQC_OPC_NVM_UPDATE 0x0703u
#define LORVEX_AQC_OPC_NVM_CFG_READ 0x0704u
#define LORVEX_AQC_OPC_NVM_CFG_WRITE 0x0705u
#define LORVEX_AQC_OPC_NVM_CHECKSUM 0x0706u

// The read, erase and update parameters (descriptor bytes 16-23): flags, module, length, byte offset.
#define LORVEX_NVM_CMD_FLAGS_AT 0u
#define LORVEX_NVM_CMD_MODULE_AT 1u
#define LORVEX_NVM_CMD_LENGTH_AT 2u
#define LORVEX_NVM_CMD_OFFSET_AT 4u
#define LORVEX_AQ_NVM_LAST_CMD 0x01u
#define LORVEX_NVM_OFFSET_REFUSED 0xFF000000u // offset bits the command cannot carry
#define LORVEX_NVM_ERASE_LENGTH 0xFFFFu       // an erase takes the whole module
// The checksum command: its action and the word the firmware answers.
#define LORVEX_AQC_NVM_CHECKSUM_VERIFY 1u
#define LORVEX_AQC_NVM_CHECKSUM_RECALC 2u
#define LORVEX_AQC_NVM_CHECKSUM_CORRECT 0xBABAu

#define LORVEX_NVM_RES_ID 1u
#define LORVEX_NVM_READ 1u
#define LORVEX_NVM_WRITE 2u
#define LORVEX_SR_MODULE_ID 0u
#define LORVEX_SR_BASE_WORDS 512u
#define LORVEX_SR_SECTOR_WORDS LOR_SR_SECTOR_WORDS

// Shadow-RAM words.
#define LORVEX_SR_PBA_FLAGS 0x15u
#define LORVEX_SR_BOOT_CONFIG_PTR 0x17u
#define LORVEX_SR_DEV_STARTER_VER 0x18u
#define LORVEX_SR_NVM_MAP_VER 0x29u
#define LORVEX_SR_NVM_IMAGE_VER 0x2Au
#define LORVEX_SR_ZIZARE_LO LOR_SR_ZIZARE_ID_LOW
#define LORVEX_SR_ZIZARE_HI LOR_SR_ZIZARE_ID_HIGH
#define LORVEX_SR_VPD_PTR LOR_SR_VPD_PTR
#define LORVEX_SR_PCIE_ALT_AUTO_LOAD_PTR LOR_SR_PCIE_ALT_AUTO_LOAD_PTR
#define LORVEX_SR_SW_CHECKSUM_WORD LOR_SR_SW_CHECKSUM_WORD
#define LORVEX_SR_EXCLUDED_AREA_WORDS LOR_SR_EXCLUDED_AREA_WORDS
#define LORVEX_SR_SW_CHECKSUM_BASE LOR_SR_SW_CHECKSUM_BASE
#define LORVEX_OEM_VER_HI_OFFSET 131u // from the boot-configuration pointer
#define LORVEX_OEM_VER_LO_OFFSET 132u
#define LORVEX_SR_POINTER_ERASED 0xFFFFu // a pointer word of an erased or unset block

lorvex_status lorvex_acquire_nvm(lorvex_hw* hw, u16 access);
lorvex_status lorvex_release_nvm(lorvex_hw* hw);
lorvex_status lorvex_aq_read_nvm(lorvex_hw* hw, u8 module_typeid, u32 offset, u16 length, void* data,
                                 BOOLEAN last_command, lorvex_aq_cmd_details* cd);
lorvex_status lorvex_aq_update_nvm(lorvex_hw* hw, u8 module_typeid, u32 offset, u16 length, void* data,
                                   BOOLEAN last_command, lorvex_aq_cmd_details* cd);
lorvex_status lorvex_aq_erase_nvm(lorvex_hw* hw, u8 module_typeid, lorvex_aq_cmd_details* cd);
lorvex_status lorvex_aq_read_nvm_cfg(lorvex_hw* hw, u8 cmd_flags, u16 field_id, void* data, u16 buf_size,
                                     u16* elem_count, lorvex_aq_cmd_details* cd);
lorvex_status lorvex_aq_write_nvm_cfg(lorvex_hw* hw, u8 cmd_flags, void* data, u16 buf_size, u16 elem_count,
                                      lorvex_aq_cmd_details* cd);
// After a successful send, an answer other than 0xBABA is -51 for verify and recalculation alike.
lorvex_status lorvex_aq_nvm_checksum(lorvex_hw* hw, BOOLEAN recalculate, lorvex_aq_cmd_details* cd);
lorvex_status lorvex_nvm_validate_checksum(lorvex_hw* hw);

lorvex_status lorvex_init_nvm(lorvex_hw* hw);
lorvex_status lorvex_check_sr_access(lorvex_hw* hw, u32 offset, u16 words);
lorvex_status lorvex_read_sr_aq(lorvex_hw* hw, u32 offset, u16 words, u16* data, BOOLEAN last_command);
lorvex_status lorvex_read_sr_word_aq(lorvex_hw* hw, u16 offset, u16* data);
lorvex_status lorvex_write_sr_aq(lorvex_hw* hw, u32 offset, u16 words, const u16* data, BOOLEAN last_command);
lorvex_status lorvex_read_sr_buf_aq(lorvex_hw* hw, u16 offset, u16* words, u16* data);
// With the NVM resource taken for read around the read.
lorvex_status lorvex_read_sr_word(lorvex_hw* hw, u16 offset, u16* data);
lorvex_status lorvex_read_sr_buf(lorvex_hw* hw, u16 offset, u16* words, u16* data);
// Without the resource (the caller holds it).
lorvex_status __lorvex_read_sr_word(lorvex_hw* hw, u16 offset, u16* data);
lorvex_status __lorvex_read_sr_buf(lorvex_hw* hw, u16 offset, u16* words, u16* data);
lorvex_status __lorvex_write_sr_word(lorvex_hw* hw, u32 offset, const u16* data);
lorvex_status lorvex_calc_sr_checksum(lorvex_hw* hw, u16* checksum);
lorvex_status lorvex_update_sr_checksum(lorvex_hw* hw);
lorvex_status lorvex_validate_sr_checksum(lorvex_hw* hw, u16* checksum);
