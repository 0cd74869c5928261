// The 100-gigabit shared code's NVM access: the shadow-RAM geometry read at bring-up, the firmware's NVM
// resource and word reads of the shadow RAM through the NVM read command.
#pragma once
#include "lorvo_type.h"

#define LORVO_AQC_OPC_NVM_READ 0x0701u

#define LORVO_NVM_RES_ID 1u
#define LORVO_NVM_TIMEOUT_MS 360000u
#define LORVO_SR_SECTOR_WORDS 2048u
#define LORVO_SR_MODULE_ID 0u
#define LORVO_AQ_NVM_LAST_CMD 0x01u
#define LORVO_AQ_NVM_OFFSET_MAX 0xFFFFFFu // the command carries 24 offset bits
#define LORVO_SR_BASE_WORDS 512u

// Reads the shadow-RAM size and the programming mode; -53 in blank mode.
lorvo_status lorvo_init_nvm(lorvo_hw* hw);
// Access: 1 read, 2 write. Nothing is sent in blank mode.
lorvo_status lorvo_acquire_nvm(lorvo_hw* hw, u16 access);
void lorvo_release_nvm(lorvo_hw* hw);
lorvo_status lorvo_aq_read_nvm(lorvo_hw* hw, u16 module_typeid, u32 offset, u16 length, void* data,
                               BOOLEAN last_command, lorvo_aq_cmd_details* cd);
// 0 when `words` words from `offset` lie in the shadow RAM, within one sector and one command.
lorvo_status lorvo_check_sr_access(lorvo_hw* hw, u32 offset, u16 words);
lorvo_status lorvo_read_sr_aq(lorvo_hw* hw, u32 offset, u16 words, u16* data, BOOLEAN last_command);
lorvo_status lorvo_read_sr_word_aq(lorvo_hw* hw, u16 offset, u16* data);
// One shadow-RAM word with the NVM resource held for the read.
lorvo_status lorvo_read_sr_word(lorvo_hw* hw, u16 offset, u16* data);
