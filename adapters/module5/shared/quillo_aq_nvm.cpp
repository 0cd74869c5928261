// Admin-queue NVM and alternate-RAM commands (quillo_aq_nvm.h).
#include "quillo_aq_nvm.h"

#include "../quillo_osdep.h"
#include "quillo_adminq.h"
#include "quillo_aq_cmd.h"

namespace {

// The direct part shared by read, erase and update: flags, module, length, offset.
void PutNvmAddress(quillo_aq_desc* desc, u8 flags, u8 module, u32 offset, u16 length) {
    // The length goes in before the offset in the descriptor, the reverse of the parameter order.
    // The four fields fill bytes 16 to 23 and nothing past them is touched, so the caller must
    // have filled in the descriptor's defaults first.
    quillo_desc_put8(desc, 16, flags);
    quillo_desc_put8(desc, 17, module);
    quillo_desc_put16(desc, 18, length);
    quillo_desc_put32(desc, 20, offset);
}

// The flags of an indirect alternate-RAM transfer: always to the firmware's side, large above 128 dwords.
u16 AlternateIndirectFlags(u32 count) {
    u16 flags = QUILLO_AQ_FLAG_INDIRECT | QUILLO_AQ_FLAG_BUFFER_IN;
    // 128 dwords are 512 bytes: a count of 128 still goes without the large-buffer flag, and 129
    // is the first count that sets it.
    if (count > QUILLO_ALT_INDIRECT_LARGE_DWORDS) {
        flags |= QUILLO_AQ_FLAG_LARGE_BUFFER;
    }
    return flags;
}

// Common body of the indirect write and the indirect read, which differ only in their opcode. The
// count is in dwords in the descriptor but becomes a byte length for the send. A refused parameter
// returns before anything is sent.
quillo_status_code AlternateIndirect(quillo_hw* hw, u16 opcode, u32 address, u32 count, void* data) {
    // The byte length travels in 16 bits: a larger count would send a wrapped length.
    if (data == NULL || count > QUILLO_ALT_INDIRECT_MAX_DWORDS) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, opcode);
    desc.flags |= AlternateIndirectFlags(count);
    quillo_desc_put32(&desc, 16, address);
    quillo_desc_put32(&desc, 20, count);
    // The cast loses nothing because of the limit checked above: 16383 dwords give 65532 bytes,
    // while 16384 would give 65536 and become 0 in 16 bits.
    return quillo_aq_send_with_recovery(hw, &desc, data, (u16)(count * 4), NULL);
}

} // namespace

// Sends one read of a module, with the firmware's data landing in the caller's buffer, which must
// hold length bytes. A longer transfer takes several calls, with last set on the final one.
quillo_status_code quillo_aq_read_nvm(quillo_hw* hw, u8 module, u32 offset, u16 length, void* data,
                                      BOOLEAN last, quillo_asq_cmd_details* details) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "quillo_aq_read_nvm");
    // The offset has to fit in 24 bits: 0xFFFFFF is the highest start accepted and 0x1000000 is
    // refused.
    if (offset >= QUILLO_NVM_OFFSET_LIMIT || data == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_NVM_READ);
    // FALSE marks a buffer that the firmware fills; the commands that hand data to the firmware
    // pass TRUE.
    desc.flags |= quillo_aq_buffer_flags(length, FALSE);
    PutNvmAddress(&desc, last ? QUILLO_NVM_LAST_CMD : 0, module, offset, length);
    return quillo_aq_send_with_recovery(hw, &desc, data, length, details);
}

// Erase uses the same address layout as read and update but carries no data, so it goes out as a
// direct command without buffer flags, and length only describes the range to erase.
quillo_status_code quillo_aq_erase_nvm(quillo_hw* hw, u8 module, u32 offset, u16 length, BOOLEAN last,
                                       quillo_asq_cmd_details* details) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "quillo_aq_erase_nvm");
    if (offset >= QUILLO_NVM_OFFSET_LIMIT) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_NVM_ERASE);
    PutNvmAddress(&desc, last ? QUILLO_NVM_LAST_CMD : 0, module, offset, length);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
}

// Sends one piece of an update from the caller's buffer. Unlike read and erase it checks hw
// itself, because it reads the MAC type before the send.
quillo_status_code quillo_aq_update_nvm(quillo_hw* hw, u8 module, u32 offset, u16 length, void* data,
                                        BOOLEAN last, u8 preservation, quillo_asq_cmd_details* details) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "quillo_aq_update_nvm");
    if (hw == NULL || offset >= QUILLO_NVM_OFFSET_LIMIT || data == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    u8 flags = last ? QUILLO_NVM_LAST_CMD : 0;
    // Other MAC types never get preservation bits, whatever the caller asked for. On this one a
    // type other than 1 or 2 also adds nothing, and the command goes out with the last-command
    // flag alone.
    if (hw->mac_type == QUILLO_MAC_G2) {
        if (preservation == 1) {
            // The two types overlap in bit 1: type 1 sets 0x06 and type 2 sets 0x02. With last
            // set, the flag byte becomes 0x07 or 0x03.
            flags |= QUILLO_NVM_PRESERVE_ALL;
        } else if (preservation == 2) {
            flags |= QUILLO_NVM_PRESERVE_SELECTED;
        }
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_NVM_UPDATE);
    desc.flags |= quillo_aq_buffer_flags(length, TRUE);
    PutNvmAddress(&desc, flags, module, offset, length);
    return quillo_aq_send_with_recovery(hw, &desc, data, length, details);
}

// Rearranging has no opcode of its own: it is an update command with no module, offset, length or
// buffer, told apart by the rearrange bits in its flag byte.
quillo_status_code quillo_aq_rearrange_nvm(quillo_hw* hw, u8 change, quillo_asq_cmd_details* details) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "quillo_aq_rearrange_nvm");
    // Bits outside the mask are dropped, so that a stray one cannot turn into another update flag
    // such as last-command: a change of 0x21 is sent as 0x20, and 0x01 is refused.
    const u8 request = change & QUILLO_NVM_REARRANGE_MASK;
    if (request == 0) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_NVM_UPDATE);
    quillo_desc_put8(&desc, 16, request);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
}

// Reads configuration elements into the caller's buffer. The element count comes back in the
// descriptor, not in the buffer, and count may be NULL when the caller does not need it.
quillo_status_code quillo_aq_read_nvm_config(quillo_hw* hw, u8 flags, u32 elementId, void* buffer, u16 size,
                                             u16* count, quillo_asq_cmd_details* details) {
    if (buffer == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_NVM_CONFIG_READ);
    desc.flags |= quillo_aq_buffer_flags(size, FALSE);
    quillo_desc_put16(&desc, 16, flags);
    // The low half of the id is sent in every case. For id 0x00120034 bytes 20-21 get 0x0034, and
    // with the extended flag bytes 22-23 get 0x0012.
    quillo_desc_put16(&desc, 20, (u16)elementId);
    if ((flags & QUILLO_NVM_CONFIG_FLAG_EXTENDED_ID) != 0) {
        quillo_desc_put16(&desc, 22, (u16)(elementId >> 16));
    }
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, buffer, size, details);
    // The answer's count sits in bytes 18-19 and is stored only on success, so a failed read
    // leaves the caller's variable as it was.
    if (status == QUILLO_STATUS_OK && count != NULL) {
        *count = quillo_desc_get16(&desc, 18);
    }
    return status;
}

// The counterpart of the configuration read: here the caller supplies the element count, in the
// same bytes 18-19 where the read finds it. The size is in bytes and is passed separately from the
// count.
quillo_status_code quillo_aq_write_nvm_config(quillo_hw* hw, u8 flags, void* buffer, u16 size, u16 count,
                                              quillo_asq_cmd_details* details) {
    if (buffer == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_NVM_CONFIG_WRITE);
    desc.flags |= quillo_aq_buffer_flags(size, TRUE);
    quillo_desc_put16(&desc, 16, flags);
    quillo_desc_put16(&desc, 18, count);
    return quillo_aq_send_with_recovery(hw, &desc, buffer, size, details);
}

quillo_status_code quillo_aq_nvm_progress(quillo_hw* hw, u8* progress, quillo_asq_cmd_details* details) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "quillo_aq_nvm_progress");
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_NVM_PROGRESS);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
    // The caller may pass NULL to learn only the status. Since the byte is stored on failure too,
    // the status has to be checked before the progress is believed.
    if (progress != NULL) {
        *progress = quillo_desc_get8(&desc, 16);
    }
    return status;
}

quillo_status_code quillo_aq_oem_post_update(quillo_hw* hw, quillo_asq_cmd_details* details) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_OEM_POST_UPDATE);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
    // Bytes 6-7 of the returned descriptor hold the firmware's return code. They are looked at
    // only after a failed send, and failures with another code keep their original status.
    if (status != QUILLO_STATUS_OK && quillo_desc_get16(&desc, 6) == QUILLO_AQ_RC_ENOSYS) {
        return QUILLO_STATUS_NOT_IMPLEMENTED;
    }
    return status;
}

// Writes two address and value pairs in one direct command: the first pair in bytes 16 to 23, the
// second in bytes 24 to 31. Both pairs are always sent.
quillo_status_code quillo_aq_alternate_write(quillo_hw* hw, u32 address1, u32 value1, u32 address2,
                                             u32 value2) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_ALTERNATE_WRITE);
    quillo_desc_put32(&desc, 16, address1);
    quillo_desc_put32(&desc, 20, value1);
    quillo_desc_put32(&desc, 24, address2);
    quillo_desc_put32(&desc, 28, value2);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, NULL);
}

quillo_status_code quillo_aq_alternate_write_indirect(quillo_hw* hw, u32 address, u32 count, void* data) {
    return AlternateIndirect(hw, QUILLO_AQC_ALTERNATE_WRITE_INDIRECT, address, count, data);
}

// Reads up to two words with the same layout as the direct write: the addresses go out in bytes 16
// and 24, and the values come back beside them in bytes 20 and 28.
quillo_status_code quillo_aq_alternate_read(quillo_hw* hw, u32 address1, u32* value1, u32 address2,
                                            u32* value2) {
    if (value1 == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_ALTERNATE_READ);
    quillo_desc_put32(&desc, 16, address1);
    // The second address is sent even when value2 is NULL; in that case its answer is simply not
    // stored.
    quillo_desc_put32(&desc, 24, address2);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, NULL);
    if (status == QUILLO_STATUS_OK) {
        *value1 = quillo_desc_get32(&desc, 20);
        if (value2 != NULL) {
            *value2 = quillo_desc_get32(&desc, 28);
        }
    }
    return status;
}

quillo_status_code quillo_aq_alternate_read_indirect(quillo_hw* hw, u32 address, u32 count, void* buffer) {
    return AlternateIndirect(hw, QUILLO_AQC_ALTERNATE_READ_INDIRECT, address, count, buffer);
}

// Ends a series of alternate-RAM writes and reports whether the firmware wants a reset. The result
// is stored only on success, so the caller must check the status before reading it.
quillo_status_code quillo_aq_alternate_write_done(quillo_hw* hw, u8 biosMode, BOOLEAN* resetNeeded) {
    if (resetNeeded == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_ALTERNATE_WRITE_DONE);
    // The mode is widened to fill bytes 16-17. The answer comes back in those same two bytes,
    // which is why the flag is read from offset 16 below.
    quillo_desc_put16(&desc, 16, biosMode);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, NULL);
    if (status == QUILLO_STATUS_OK) {
        *resetNeeded =
            (quillo_desc_get16(&desc, 16) & QUILLO_ALT_WRITE_DONE_RESET_NEEDED) != 0 ? TRUE : FALSE;
    }
    return status;
}

quillo_status_code quillo_aq_cmd_0905(quillo_hw* hw, u8 value) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0905);
    // The 8-bit value is sent as a 16-bit field, so byte 17 is written as zero.
    quillo_desc_put16(&desc, 16, value);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, NULL);
}

quillo_status_code quillo_aq_cmd_0906(quillo_hw* hw) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0906);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, NULL);
}
