// The NVM configuration commands.
#include "lorvo_nvm_cfg.h"

#include "lorvo_bringup.h"
#include "lorvo_cmd.h"

// Builds the admin queue descriptors that read and write the firmware's configuration fields and
// sends each with the caller's buffer. Both use the 16-bit word at offset 2 of the parameters for
// the element count: a read takes it from the returned descriptor after success, a write fills it
// in.
lorvo_status lorvo_aq_read_nvm_cfg(lorvo_hw* hw, u8 cmd_flags, u16 field_id, void* data, u16 buf_size,
                                   u16* elem_count, lorvo_aq_cmd_details* details) {
    LORVO_TRACE(hw);
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_NVM_CFG_READ);
    desc.flags |= LORVO_AQ_FLAG_BUF;
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, cmd_flags);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 4, field_id);
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, data, buf_size, details);
    if (status == LORVO_SUCCESS && elem_count != NULL) {
        *elem_count = lorvo_cmd_get16(&desc, LORVO_AQ_PARAM0 + 2);
    }
    return status;
}

lorvo_status lorvo_aq_write_nvm_cfg(lorvo_hw* hw, u8 cmd_flags, void* data, u16 buf_size, u16 elem_count,
                                    lorvo_aq_cmd_details* details) {
    LORVO_TRACE(hw);
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_NVM_CFG_WRITE);
    // The extra LORVO_AQ_FLAG_RD sets the write apart: here the buffer carries data to the
    // firmware.
    desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, cmd_flags);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 2, elem_count);
    return lorvo_aq_send_cmd(hw, &desc, data, buf_size, details);
}
