// Admin-queue NVM and alternate-RAM commands: reading, erasing and updating the flash by module and byte
// offset, the NVM configuration elements, the progress of a long NVM operation, the post-update step, and
// the alternate RAM the firmware keeps for settings that take effect at the next reset.
#pragma once
#include "quillo_type.h"

#define QUILLO_AQC_NVM_READ 0x0701u
#define QUILLO_AQC_NVM_CONFIG_READ 0x0704u
#define QUILLO_AQC_NVM_CONFIG_WRITE 0x0705u
#define QUILLO_AQC_NVM_PROGRESS 0x0706u
#define QUILLO_AQC_OEM_POST_UPDATE 0x0720u
#define QUILLO_AQC_ALTERNATE_WRITE 0x0900u
#define QUILLO_AQC_ALTERNATE_WRITE_INDIRECT 0x0901u
#define QUILLO_AQC_ALTERNATE_READ 0x0902u
#define QUILLO_AQC_ALTERNATE_READ_INDIRECT 0x0903u
#define QUILLO_AQC_ALTERNATE_WRITE_DONE 0x0904u
#define QUILLO_AQC_CMD_0905 0x0905u
#define QUILLO_AQC_CMD_0906 0x0906u

// Byte offsets inside an NVM module are 24 bits.
#define QUILLO_NVM_OFFSET_LIMIT 0x1000000u
// Command flags (byte 16 of 0x0701 to 0x0703).
#define QUILLO_NVM_LAST_CMD 0x01u
#define QUILLO_NVM_PRESERVE_ALL 0x06u      // preservation type 1 (second generation)
#define QUILLO_NVM_PRESERVE_SELECTED 0x02u // preservation type 2 (second generation)
#define QUILLO_NVM_REARRANGE_MASK 0x60u
// NVM configuration read: the element id's upper half is sent only with this flag.
#define QUILLO_NVM_CONFIG_FLAG_EXTENDED_ID 0x02u
// Alternate write done: bit 1 of the answer asks for a reset.
#define QUILLO_ALT_WRITE_DONE_RESET_NEEDED 0x0002u
// Indirect alternate-RAM transfers: the byte length is 16 bits, and above 128 dwords the buffer is large.
#define QUILLO_ALT_INDIRECT_MAX_DWORDS 16383u
#define QUILLO_ALT_INDIRECT_LARGE_DWORDS 128u

quillo_status_code quillo_aq_read_nvm(quillo_hw* hw, u8 module, u32 offset, u16 length, void* data,
                                      BOOLEAN last, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_erase_nvm(quillo_hw* hw, u8 module, u32 offset, u16 length, BOOLEAN last,
                                       quillo_asq_cmd_details* details);
// Preservation type 1 or 2 is sent on the second generation only.
quillo_status_code quillo_aq_update_nvm(quillo_hw* hw, u8 module, u32 offset, u16 length, void* data,
                                        BOOLEAN last, u8 preservation, quillo_asq_cmd_details* details);
// -5 with nothing sent when the change has neither rearrange bit.
quillo_status_code quillo_aq_rearrange_nvm(quillo_hw* hw, u8 change, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_read_nvm_config(quillo_hw* hw, u8 flags, u32 elementId, void* buffer, u16 size,
                                             u16* count, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_write_nvm_config(quillo_hw* hw, u8 flags, void* buffer, u16 size, u16 count,
                                              quillo_asq_cmd_details* details);
// The progress byte is stored whatever the status.
quillo_status_code quillo_aq_nvm_progress(quillo_hw* hw, u8* progress, quillo_asq_cmd_details* details);
// -60 when the firmware does not implement the step (return code 3).
quillo_status_code quillo_aq_oem_post_update(quillo_hw* hw, quillo_asq_cmd_details* details);

quillo_status_code quillo_aq_alternate_write(quillo_hw* hw, u32 address1, u32 value1, u32 address2,
                                             u32 value2);
quillo_status_code quillo_aq_alternate_write_indirect(quillo_hw* hw, u32 address, u32 count, void* data);
// The first value is mandatory, the second optional.
quillo_status_code quillo_aq_alternate_read(quillo_hw* hw, u32 address1, u32* value1, u32 address2,
                                            u32* value2);
quillo_status_code quillo_aq_alternate_read_indirect(quillo_hw* hw, u32 address, u32 count, void* buffer);
quillo_status_code quillo_aq_alternate_write_done(quillo_hw* hw, u8 biosMode, BOOLEAN* resetNeeded);
quillo_status_code quillo_aq_cmd_0905(quillo_hw* hw, u8 value);
quillo_status_code quillo_aq_cmd_0906(quillo_hw* hw);
