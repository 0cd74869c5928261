// The NVM configuration commands: read (0x0704) and write (0x0705) the firmware's configuration fields.
#pragma once
#include "lorvo_type.h"

#define LORVO_AQC_OPC_NVM_CFG_READ 0x0704u
#define LORVO_AQC_OPC_NVM_CFG_WRITE 0x0705u
// Command flags the callers give: every field (read with field id 0) and the extended form.
#define LORVO_AQC_NVM_CFG_ALL 0x01u
#define LORVO_AQC_NVM_CFG_EXT 0x02u

// The send status; on success the element count the firmware returns is stored when `elem_count` is given.
lorvo_status lorvo_aq_read_nvm_cfg(lorvo_hw* hw, u8 cmd_flags, u16 field_id, void* data, u16 buf_size,
                                   u16* elem_count, lorvo_aq_cmd_details* details);
lorvo_status lorvo_aq_write_nvm_cfg(lorvo_hw* hw, u8 cmd_flags, void* data, u16 buf_size, u16 elem_count,
                                    lorvo_aq_cmd_details* details);
