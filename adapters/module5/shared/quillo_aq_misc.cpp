// The remaining admin-queue commands (quillo_aq_misc.h).
#include "quillo_aq_misc.h"

#include "quillo_adminq.h"
#include "quillo_aq_cmd.h"

namespace {

// A command with nothing but its opcode.
quillo_status_code SendDirect(quillo_hw* hw, u16 opcode, quillo_asq_cmd_details* details) {
    // Sends no buffer and reads nothing back from the local descriptor, so callers get the status
    // alone.
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, opcode);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
}

// A command whose only content is a buffer of a fixed size to the firmware.
quillo_status_code SendBufferToFirmware(quillo_hw* hw, u16 opcode, void* buffer, u16 size,
                                        quillo_asq_cmd_details* details) {
    // Size needs no test because the callers pass non-zero constants. The buffer must hold at
    // least that many bytes, since its real extent is not known here.
    if (buffer == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, opcode);
    desc.flags |= quillo_aq_buffer_flags(size, TRUE);
    return quillo_aq_send_with_recovery(hw, &desc, buffer, size, details);
}

// 0x0400 and 0x0410 share their layout.
quillo_status_code SendThreeValues(quillo_hw* hw, u16 opcode, u16 a, u16 b, u8 c,
                                   quillo_asq_cmd_details* details) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, opcode);
    // The values sit at bytes 16-17, 20-21 and 24, not side by side; the bytes between them stay
    // as the default fill left them. No argument is checked on this path.
    quillo_desc_put16(&desc, 16, a);
    quillo_desc_put16(&desc, 20, b);
    quillo_desc_put8(&desc, 24, c);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
}

// Which way the 0x04xx element buffers travel: 1 to the firmware, 0 from it, -1 not a buffer command.
int BufferDirection04xx(u16 opcode) {
    // This switch is also the list of opcodes that quillo_aq_send_04xx_buffer accepts. A new
    // buffer command has to be added under the right direction, or the sender refuses it with
    // BAD_PARAMETER.
    switch (opcode) {
    case QUILLO_AQC_CMD_0406:
    case QUILLO_AQC_CMD_0407:
    case QUILLO_AQC_CMD_0413:
    case QUILLO_AQC_CMD_0414:
    case QUILLO_AQC_CMD_0415:
    case QUILLO_AQC_CMD_0416:
    case QUILLO_AQC_CMD_0417:
        return 1;
    case QUILLO_AQC_CMD_0408:
    case QUILLO_AQC_CMD_040A:
    case QUILLO_AQC_CMD_0418:
    case QUILLO_AQC_CMD_0419:
    case QUILLO_AQC_CMD_041A:
        return 0;
    // The refusal has to be negative, because 0 already means a buffer filled by the firmware.
    default:
        return -1;
    }
}

u16 RssVsiWord(u16 vsiId) {
    // The valid bit is added on top of the masked id: 5 becomes 0x8005. An id above 1023 loses its
    // upper bits, so 0x0405 also becomes 0x8005 and addresses the same VSI as 5.
    return (u16)((vsiId & QUILLO_RSS_VSI_ID_MASK) | QUILLO_RSS_VSI_ID_VALID);
}

// The RSS buffers go with the to-firmware flags in both directions and never as large buffers: the
// firmware takes the key and table that way whatever their size.
quillo_status_code SendRss(quillo_hw* hw, u16 opcode, u16 vsiId, u16 lutFlags, u8* buffer, u16 size) {
    // Serves tables and keys alike. For a key the size is a fixed 52, so the NULL test is the one
    // that matters there.
    if (buffer == NULL || size == 0) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, opcode);
    desc.flags |= QUILLO_AQ_FLAG_INDIRECT | QUILLO_AQ_FLAG_BUFFER_IN;
    quillo_desc_put16(&desc, 16, RssVsiWord(vsiId));
    // Key transfers pass 0 here; a table transfer passes the PF-table selector or 0.
    quillo_desc_put16(&desc, 18, lutFlags);
    return quillo_aq_send_with_recovery(hw, &desc, buffer, size, NULL);
}

} // namespace

// ---- 0x01xx and 0xFF08 ----

quillo_status_code quillo_aq_cmd_0104(quillo_hw* hw, void* buffer, quillo_asq_cmd_details* details) {
    return SendBufferToFirmware(hw, QUILLO_AQC_CMD_0104, buffer, QUILLO_CMD_0104_BYTES, details);
}

quillo_status_code quillo_aq_cmd_0105(quillo_hw* hw, void* buffer, quillo_asq_cmd_details* details) {
    return SendBufferToFirmware(hw, QUILLO_AQC_CMD_0105, buffer, QUILLO_CMD_0105_BYTES, details);
}

quillo_status_code quillo_aq_cmd_0120(quillo_hw* hw, u16 index, void* buffer, BOOLEAN enable, BOOLEAN second,
                                      BOOLEAN third, BOOLEAN fourth, quillo_asq_cmd_details* details) {
    // A missing buffer is refused only together with enable, so a call with enable FALSE may come
    // without one. The index is unsigned, which makes the upper bound sufficient: 7 passes and 8
    // does not.
    if (index >= QUILLO_CMD_0120_INDEXES || (enable && buffer == NULL)) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0120);
    quillo_desc_put16(&desc, 16, index);
    // The enable constant holds two bits, 0xA000. With second also set the word at byte 18 is
    // 0xE000; with second alone it is 0x4000.
    u16 flags = enable ? QUILLO_CMD_0120_ENABLE : 0;
    if (second) {
        flags |= QUILLO_CMD_0120_SECOND;
    }
    quillo_desc_put16(&desc, 18, flags);
    // A plain assignment, which drops the bits of the first word before the variable is reused for
    // bytes 20-21. SECOND and FOURTH have the same value, 0x4000, and differ only in the word they
    // go into, so mixing up the two words would change the meaning without any error. Third and
    // fourth together give 0xC000.
    flags = third ? QUILLO_CMD_0120_THIRD : 0;
    if (fourth) {
        flags |= QUILLO_CMD_0120_FOURTH;
    }
    quillo_desc_put16(&desc, 20, flags);
    // The indirect path depends on the buffer and not on enable: a buffer passed with enable FALSE
    // is still sent, all 144 bytes of it. The buffer flags are added after this test so that a
    // command without a buffer does not claim to have one.
    if (buffer == NULL) {
        return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
    }
    desc.flags |= quillo_aq_buffer_flags(QUILLO_CMD_0120_BYTES, TRUE);
    return quillo_aq_send_with_recovery(hw, &desc, buffer, QUILLO_CMD_0120_BYTES, details);
}

quillo_status_code quillo_aq_cmd_0121(quillo_hw* hw, u16* value, quillo_asq_cmd_details* details) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0121);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
    // Without a value pointer the command is still sent, and the caller gets the status only.
    if (status == QUILLO_STATUS_OK && value != NULL) {
        *value = quillo_desc_get16(&desc, 18);
    }
    return status;
}

quillo_status_code quillo_aq_cmd_ff08(quillo_hw* hw, u8 first, u8 second, u32 value, u16 length, void* buffer,
                                      u16* returnedLength, u8* outByte, u32* outValue,
                                      quillo_asq_cmd_details* details) {
    if (length == 0 || buffer == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_FF08);
    // FALSE marks the buffer as one the firmware fills, so it must be writable for the full
    // length.
    desc.flags |= quillo_aq_buffer_flags(length, FALSE);
    quillo_desc_put8(&desc, 16, first);
    quillo_desc_put8(&desc, 17, second);
    quillo_desc_put32(&desc, 20, value);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, buffer, length, details);
    // Byte 17 and bytes 20-23 carry second and value on the way out and the results on the way
    // back. Leaving here on failure keeps the request's own values from being handed out as
    // results, and leaves all three outputs as they were.
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    if (returnedLength != NULL) {
        *returnedLength = quillo_desc_get16(&desc, 4);
    }
    if (outByte != NULL) {
        *outByte = quillo_desc_get8(&desc, 17);
    }
    if (outValue != NULL) {
        *outValue = quillo_desc_get32(&desc, 20);
    }
    return status;
}

// ---- 0x03xx ----

quillo_status_code quillo_aq_cmd_0301(quillo_hw* hw, u8 value, BOOLEAN flag, u8* out,
                                      quillo_asq_cmd_details* details) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0301);
    quillo_desc_put8(&desc, 16, value);
    quillo_desc_put8(&desc, 17, flag ? QUILLO_CMD_0301_FLAG : 0);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
    // Byte 16 held the request's value before the send, so it counts as a result only once the
    // status is OK.
    if (status == QUILLO_STATUS_OK && out != NULL) {
        *out = quillo_desc_get8(&desc, 16);
    }
    return status;
}

quillo_status_code quillo_aq_cmd_0302(quillo_hw* hw, quillo_asq_cmd_details* details) {
    return SendDirect(hw, QUILLO_AQC_CMD_0302, details);
}

quillo_status_code quillo_aq_cmd_0303(quillo_hw* hw, BOOLEAN enable, quillo_asq_cmd_details* details) {
    // hw is read right below for its flags, before anything reaches the send.
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    if ((hw->flags & QUILLO_FLAG_CMD_0303_ALLOWED) == 0) {
        return QUILLO_STATUS_DEVICE_UNSUPPORTED;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0303);
    // Bytes 16 and 17 are set together. For a disable neither is written, and both keep what
    // quillo_fill_default_direct_cmd_desc put there.
    if (enable) {
        quillo_desc_put8(&desc, 16, 1);
        quillo_desc_put8(&desc, 17, 1);
    }
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
}

// ---- 0x04xx ----

quillo_status_code quillo_aq_send_04xx_buffer(quillo_hw* hw, u16 seid, void* buffer, u16 length, u16 opcode,
                                              quillo_asq_cmd_details* details) {
    // The direction is worked out from the opcode, so a caller cannot pass one that contradicts
    // it. An unknown opcode and a NULL buffer give the same status and cannot be told apart by the
    // caller.
    const int direction = BufferDirection04xx(opcode);
    if (direction < 0 || buffer == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, opcode);
    // The length is used as given. The wrappers below pass the constant for their opcode; whoever
    // calls this sender directly has to supply a length that matches both the opcode and the
    // buffer.
    desc.flags |= quillo_aq_buffer_flags(length, direction == 1 ? TRUE : FALSE);
    quillo_desc_put16(&desc, 16, seid);
    return quillo_aq_send_with_recovery(hw, &desc, buffer, length, details);
}

quillo_status_code quillo_aq_cmd_0400(quillo_hw* hw, u16 a, u16 b, u8 c, quillo_asq_cmd_details* details) {
    return SendThreeValues(hw, QUILLO_AQC_CMD_0400, a, b, c, details);
}

quillo_status_code quillo_aq_cmd_0410(quillo_hw* hw, u16 a, u16 b, u8 c, quillo_asq_cmd_details* details) {
    return SendThreeValues(hw, QUILLO_AQC_CMD_0410, a, b, c, details);
}

quillo_status_code quillo_aq_cmd_0406(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details) {
    // The value lands in the sender's seid argument and so in bytes 16-17, as in the other
    // wrappers of this group. A NULL data is caught by the sender.
    return quillo_aq_send_04xx_buffer(hw, value, data, QUILLO_CMD_04XX_LONG_BYTES, QUILLO_AQC_CMD_0406,
                                      details);
}

quillo_status_code quillo_aq_cmd_0407(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details) {
    return quillo_aq_send_04xx_buffer(hw, value, data, QUILLO_CMD_04XX_SHORT_BYTES, QUILLO_AQC_CMD_0407,
                                      details);
}

quillo_status_code quillo_aq_cmd_0408(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details) {
    // Same 64 bytes as 0x0406 but in the other direction: the opcode makes the firmware fill data,
    // so its old contents are not preserved.
    return quillo_aq_send_04xx_buffer(hw, value, data, QUILLO_CMD_04XX_LONG_BYTES, QUILLO_AQC_CMD_0408,
                                      details);
}

quillo_status_code quillo_aq_cmd_040a(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details) {
    // The firmware fills 32 bytes here, the size that 0x0407 sends.
    return quillo_aq_send_04xx_buffer(hw, value, data, QUILLO_CMD_04XX_SHORT_BYTES, QUILLO_AQC_CMD_040A,
                                      details);
}

quillo_status_code quillo_aq_cmd_0416(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details) {
    return quillo_aq_send_04xx_buffer(hw, value, data, QUILLO_CMD_04XX_LONG_BYTES, QUILLO_AQC_CMD_0416,
                                      details);
}

quillo_status_code quillo_aq_cmd_0418(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details) {
    return quillo_aq_send_04xx_buffer(hw, value, data, QUILLO_CMD_04XX_LONG_BYTES, QUILLO_AQC_CMD_0418,
                                      details);
}

quillo_status_code quillo_aq_cmd_0419(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details) {
    // This answer is 68 bytes, 4 more than the LONG size, so a buffer sized for 0x0418 is too
    // small here.
    return quillo_aq_send_04xx_buffer(hw, value, data, QUILLO_CMD_0419_BYTES, QUILLO_AQC_CMD_0419, details);
}

quillo_status_code quillo_aq_cmd_041a(quillo_hw* hw, u16 value, void* data, quillo_asq_cmd_details* details) {
    return quillo_aq_send_04xx_buffer(hw, value, data, QUILLO_CMD_04XX_SHORT_BYTES, QUILLO_AQC_CMD_041A,
                                      details);
}

quillo_status_code quillo_aq_cmd_041c(quillo_hw* hw, quillo_asq_cmd_details* details) {
    return SendDirect(hw, QUILLO_AQC_CMD_041C, details);
}

quillo_status_code quillo_aq_cmd_041d(quillo_hw* hw, void* buffer, quillo_asq_cmd_details* details) {
    return SendBufferToFirmware(hw, QUILLO_AQC_CMD_041D, buffer, QUILLO_CMD_041D_BYTES, details);
}

// ---- UDP tunnels ----

quillo_status_code quillo_aq_add_udp_tunnel(quillo_hw* hw, u16 udpPort, u8 protocolIndex, u8* filterIndex,
                                            quillo_asq_cmd_details* details) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_ADD_UDP_TUNNEL);
    // The port is stored as given, without a byte swap in this method. The protocol index goes to
    // byte 21, not right after the port.
    quillo_desc_put16(&desc, 16, udpPort);
    quillo_desc_put8(&desc, 21, protocolIndex);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
    // The caller should keep this index: quillo_aq_del_udp_tunnel identifies the tunnel by it and
    // takes no port. A caller that passes NULL here gives up the value that the delete needs.
    if (status == QUILLO_STATUS_OK && filterIndex != NULL) {
        *filterIndex = quillo_desc_get8(&desc, 18);
    }
    return status;
}

quillo_status_code quillo_aq_del_udp_tunnel(quillo_hw* hw, u8 filterIndex, quillo_asq_cmd_details* details) {
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_DEL_UDP_TUNNEL);
    // Goes to byte 18, the same place where the add command returned it.
    quillo_desc_put8(&desc, 18, filterIndex);
    return quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
}

// ---- RSS ----

quillo_status_code quillo_aq_rss_lut_transfer(quillo_hw* hw, u16 vsiId, BOOLEAN pfTable, u8* lut, u16 size,
                                              BOOLEAN set) {
    // Set changes nothing but the opcode; descriptor layout and flags are the same both ways. On a
    // get the firmware writes into lut, which must have room for size bytes. The VSI id is sent
    // even when the PF table is selected.
    return SendRss(hw, set ? QUILLO_AQC_SET_RSS_LUT : QUILLO_AQC_GET_RSS_LUT, vsiId,
                   pfTable ? QUILLO_RSS_LUT_PF_TABLE : 0, lut, size);
}

quillo_status_code quillo_aq_rss_key_transfer(quillo_hw* hw, u16 vsiId, u8* key, BOOLEAN set) {
    // The size is not a parameter, so key must span 52 bytes in both directions: a shorter array
    // would be read past its end on a set and written past it on a get.
    return SendRss(hw, set ? QUILLO_AQC_SET_RSS_KEY : QUILLO_AQC_GET_RSS_KEY, vsiId, 0, key,
                   QUILLO_RSS_KEY_BYTES);
}

quillo_status_code quillo_aq_set_rss_key(quillo_hw* hw, u16 vsiId, u8* key) {
    // The key is not const although a set only supplies it, because both directions share one
    // transfer that takes a writable pointer.
    return quillo_aq_rss_key_transfer(hw, vsiId, key, TRUE);
}

quillo_status_code quillo_aq_get_rss_key(quillo_hw* hw, u16 vsiId, u8* key) {
    // On failure the contents of key should not be used, as nothing here clears or restores them.
    return quillo_aq_rss_key_transfer(hw, vsiId, key, FALSE);
}

quillo_status_code quillo_aq_set_rss_lut(quillo_hw* hw, u16 vsiId, BOOLEAN pfTable, u8* lut, u16 size) {
    return quillo_aq_rss_lut_transfer(hw, vsiId, pfTable, lut, size, TRUE);
}

quillo_status_code quillo_aq_get_rss_lut(quillo_hw* hw, u16 vsiId, BOOLEAN pfTable, u8* lut, u16 size) {
    // The status is the sole result: the returned length is not read back, so a caller cannot
    // learn from this call how many bytes of lut were filled.
    return quillo_aq_rss_lut_transfer(hw, vsiId, pfTable, lut, size, FALSE);
}
