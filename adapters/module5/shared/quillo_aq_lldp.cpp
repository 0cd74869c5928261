// The firmware's LLDP agent commands (quillo_aq_lldp.h).
#include "quillo_aq_lldp.h"

#include "../quillo_osdep.h"
#include "quillo_adminq.h"
#include "quillo_aq_cmd.h"

namespace {

// The mask comes before the shift, so a selector above 3 loses its upper bits instead of spilling
// into the rest of byte 16: 2 gives 0x08, and 7 is cut to 3 and gives 0x0C. Bits 1:0 of the result
// stay clear, which lets quillo_aq_cmd_0a00 OR its second selector in.
u8 Selector(u8 selector) {
    return (u8)((selector & QUILLO_LLDP_SELECTOR_MASK) << QUILLO_LLDP_SELECTOR_SHIFT);
}

// Reads hw->flags without a null test, so a caller has to rule out a NULL hw first, as stop, start
// and restore do.
BOOLEAN HasPersistentControl(const quillo_hw* hw) {
    return (hw->flags & QUILLO_FLAG_LLDP_PERSISTENT_CONTROL) != 0 ? TRUE : FALSE;
}

// 0x0A02 to 0x0A04: the selector, `size` bytes to the firmware and the returned length.
quillo_status_code SendSelectorBuffer(quillo_hw* hw, quillo_aq_desc* desc, u8 selector, void* buffer,
                                      u16 size, u16* length, quillo_asq_cmd_details* details) {
    // Expects a descriptor that was already filled for its opcode and carries the caller's words
    // at bytes 18 to 23; this helper adds the buffer flags and byte 16 and then sends. Size and
    // buffer are not checked here, because the three callers have refused a zero size and a NULL
    // buffer by then.
    desc->flags |= quillo_aq_buffer_flags(size, TRUE);
    quillo_desc_put8(desc, 16, Selector(selector));
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, desc, buffer, size, details);
    // The send leaves the answer in the same descriptor, so the length has to be read after it. On
    // a failed send *length keeps whatever the caller had in it.
    if (status == QUILLO_STATUS_OK && length != NULL) {
        *length = quillo_desc_get16(desc, 4);
    }
    return status;
}

// 0x0A01 and 0x0A09: one byte.
quillo_status_code SendByte(quillo_hw* hw, u16 opcode, u8 value, quillo_asq_cmd_details* details) {
    // The descriptor is local and its answer is not read back, so the status is all that a caller
    // of this helper learns.
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, opcode);
    quillo_desc_put8(&desc, 16, value);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
}

} // namespace

quillo_status_code quillo_aq_cmd_0a00(quillo_hw* hw, u8 selectorA, u8 selectorB, void* buffer, u16 size,
                                      u16* out1, u16* out2, quillo_asq_cmd_details* details) {
    if (size == 0 || buffer == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0A00);
    desc.flags |= quillo_aq_buffer_flags(size, FALSE);
    // Both selectors share byte 16. With selectorA 2 and selectorB 1 the byte is 0x08 | 0x01 =
    // 0x09. The second selector is masked too, since a value such as 4 would otherwise land in the
    // first one's bits.
    quillo_desc_put8(&desc, 16, (u8)(Selector(selectorA) | (selectorB & QUILLO_LLDP_SELECTOR_MASK)));
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, buffer, size, details);
    // Returning here leaves both outputs untouched, so a caller must not read them after a
    // failure.
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    if (out1 != NULL) {
        *out1 = quillo_desc_get16(&desc, 18);
    }
    if (out2 != NULL) {
        *out2 = quillo_desc_get16(&desc, 20);
    }
    return status;
}

quillo_status_code quillo_aq_cmd_0a01(quillo_hw* hw, BOOLEAN enable, quillo_asq_cmd_details* details) {
    // The sense is inverted: TRUE sends 0 and FALSE sends 1. quillo_aq_cmd_0a09 uses the opposite
    // mapping, so the two must not be merged or made alike.
    return SendByte(hw, QUILLO_AQC_CMD_0A01, enable ? 0 : 1, details);
}

quillo_status_code quillo_aq_cmd_0a02(quillo_hw* hw, u8 selector, void* buffer, u16 size, u16 value,
                                      u16* length, quillo_asq_cmd_details* details) {
    if (size == 0 || buffer == NULL || value == 0) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0A02);
    // Has to be stored before SendSelectorBuffer is called, because that helper also sends the
    // descriptor.
    quillo_desc_put16(&desc, 18, value);
    return SendSelectorBuffer(hw, &desc, selector, buffer, size, length, details);
}

quillo_status_code quillo_aq_cmd_0a03(quillo_hw* hw, u8 selector, void* buffer, u16 size, u16 first,
                                      u16 second, u16 third, u16* length, quillo_asq_cmd_details* details) {
    if (size == 0 || buffer == NULL || first == 0 || second == 0 || third == 0) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0A03);
    quillo_desc_put16(&desc, 18, first);
    // The offsets do not follow the parameter order: second goes to byte 22 and third to byte 20.
    // With first 1, second 2 and third 3, the words at bytes 18, 20 and 22 read 1, 3, 2.
    quillo_desc_put16(&desc, 22, second);
    quillo_desc_put16(&desc, 20, third);
    return SendSelectorBuffer(hw, &desc, selector, buffer, size, length, details);
}

quillo_status_code quillo_aq_cmd_0a04(quillo_hw* hw, u8 selector, void* buffer, u16 size, u16 value,
                                      u16* length, quillo_asq_cmd_details* details) {
    if (size == 0 || buffer == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0A04);
    quillo_desc_put16(&desc, 18, value);
    return SendSelectorBuffer(hw, &desc, selector, buffer, size, length, details);
}

quillo_status_code quillo_aq_stop_lldp(quillo_hw* hw, BOOLEAN shutdownAgent, BOOLEAN persistent,
                                       quillo_asq_cmd_details* details) {
    // Needed before HasPersistentControl, which dereferences hw.
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // The two options are independent bits: both give 0x03, and neither gives 0, in which case the
    // command is still sent.
    u8 command = 0;
    if (shutdownAgent) {
        command |= QUILLO_STOP_LLDP_SHUTDOWN_AGENT;
    }
    // A persistent request that the firmware cannot honour is downgraded, not refused. An OK
    // status therefore does not prove that the stop is persistent; a caller that depends on it has
    // to test the flag itself.
    if (persistent) {
        if (HasPersistentControl(hw)) {
            command |= QUILLO_STOP_LLDP_PERSISTENT;
        } else {
            quillo_debug_print(hw, QUILLO_DEBUG_CAPABILITIES,
                               "Persistent Stop LLDP not supported by current FW version.\n");
        }
    }
    return SendByte(hw, QUILLO_AQC_STOP_LLDP, command, details);
}

quillo_status_code quillo_aq_start_lldp(quillo_hw* hw, BOOLEAN persistent, quillo_asq_cmd_details* details) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // The start bit is set in all cases, so the byte is 0x01, or 0x03 when persistence is both
    // asked for and supported.
    u8 command = QUILLO_START_LLDP_START;
    if (persistent) {
        if (HasPersistentControl(hw)) {
            command |= QUILLO_START_LLDP_PERSISTENT;
        } else {
            quillo_debug_print(hw, QUILLO_DEBUG_CAPABILITIES,
                               "Persistent Start LLDP not supported by current FW version.\n");
        }
    }
    return SendByte(hw, QUILLO_AQC_START_LLDP, command, details);
}

quillo_status_code quillo_aq_cmd_0a07(quillo_hw* hw, void* buffer, u16 size,
                                      quillo_asq_cmd_details* details) {
    if (size == 0 || buffer == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0A07);
    // The firmware takes this one without the large-buffer flag whatever its size.
    desc.flags |= QUILLO_AQ_FLAG_INDIRECT;
    return quillo_aq_send_with_recovery(hw, &desc, buffer, size, details);
}

quillo_status_code quillo_aq_cmd_0a08(quillo_hw* hw, u8 value, void* buffer, u16 size,
                                      quillo_asq_cmd_details* details) {
    if (size == 0 || buffer == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0A08);
    desc.flags |= quillo_aq_buffer_flags(size, TRUE);
    quillo_desc_put8(&desc, 16, value);
    // The size travels twice, here and as the send's own buffer size, and both must come from the
    // same variable to agree.
    quillo_desc_put16(&desc, 18, size);
    return quillo_aq_send_with_recovery(hw, &desc, buffer, size, details);
}

quillo_status_code quillo_aq_cmd_0a09(quillo_hw* hw, BOOLEAN enable, quillo_asq_cmd_details* details) {
    return SendByte(hw, QUILLO_AQC_CMD_0A09, enable ? 1 : 0, details);
}

quillo_status_code quillo_aq_restore_lldp(quillo_hw* hw, u8* state, BOOLEAN restore,
                                          quillo_asq_cmd_details* details) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // Unlike stop and start, which fall back to the plain command, a restore has no lesser form to
    // send. *state is not written on this path.
    if (!HasPersistentControl(hw)) {
        quillo_debug_print(hw, QUILLO_DEBUG_CAPABILITIES,
                           "Restore LLDP not supported by current FW version.\n");
        return QUILLO_STATUS_DEVICE_UNSUPPORTED;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_RESTORE_LLDP);
    // With restore FALSE the command still goes out with a 0 byte, and bit 0 of the answer is
    // still reported through state.
    quillo_desc_put8(&desc, 16, restore ? QUILLO_RESTORE_LLDP_RESTORE : 0);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
    // Not tied to the status, unlike the outputs of the other commands here. Byte 16 also carried
    // the request, so after a failed send the bit may not be an answer at all. The mask limits
    // *state to 0 or 1.
    if (state != NULL) {
        *state = quillo_desc_get8(&desc, 16) & QUILLO_RESTORE_LLDP_RESTORE;
    }
    return status;
}
