// NVM access of the 100-gigabit shared code.
#include "lorvo_nvm.h"

#include "hwaprim.h"
#include "lorvo_bringup.h"
#include "lorvo_cmd.h"
#include "lorvo_regs.h"

namespace {

// Parameter bytes of the read, erase and update commands (from the descriptor's parameter area).
constexpr u32 kNvmOffsetLowAt = 0;
constexpr u32 kNvmOffsetHighAt = 2;
// The parameter area starts at descriptor byte 16, so this is descriptor byte 19, the flag byte.
constexpr u32 kNvmFlagsAt = 3;
constexpr u32 kNvmModuleAt = 4;
constexpr u32 kNvmLengthAt = 6;
// The checksum command: the action, and the checksum word the firmware answers.
constexpr u32 kChecksumFlagsAt = 0;
constexpr u32 kChecksumAt = 2;

// Fills the parameters shared by the read, erase and update commands.
void PutNvmParams(lorvo_aq_desc* desc, u16 module_typeid, u32 offset, u16 length, u8 flags) {
    u8* p = desc->params.raw;
    // The 24-bit offset is split into a 16-bit word and one byte: 0x012345 puts 0x2345 at byte 0
    // and 0x01 at byte 2. Bits above 23 would be dropped silently, so read and update reject
    // larger offsets before they get here; erase passes 0.
    lorvo_buf_put16(p + kNvmOffsetLowAt, static_cast<u16>(offset));
    p[kNvmOffsetHighAt] = static_cast<u8>(offset >> 16);
    p[kNvmFlagsAt] = flags;
    lorvo_buf_put16(p + kNvmModuleAt, module_typeid);
    lorvo_buf_put16(p + kNvmLengthAt, length);
}

// Sends an NVM command whose only parameter is the flag byte, or none.
lorvo_status SendNoBuffer(lorvo_hw* hw, u16 opcode, u8 flags) {
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, opcode);
    // The flag byte sits where PutNvmParams puts it. Callers with no flags pass 0, which leaves
    // the command without parameters.
    desc.params.raw[kNvmFlagsAt] = flags;
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, NULL);
}

// Runs `body` with the NVM resource held for read: the acquire's failure, else the body's status.
template <typename Body> lorvo_status UnderNvmRead(lorvo_hw* hw, Body body) {
    lorvo_status status = lorvo_acquire_nvm(hw, LORVO_NVM_READ);
    // When the acquire fails, `body` never runs and nothing is released, so each release matches
    // an acquire that succeeded.
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // The release comes after the body on success and on failure alike. Its own status is dropped
    // so that it cannot hide the result of the body.
    status = body();
    (void)lorvo_release_nvm(hw);
    return status;
}

} // namespace

BOOLEAN lorvo_sr_word_counted(u32 index, u32 area1, u32 area2) {
    return lor_sr_word_counted(index, area1, area2);
}

// ---- NVM resource ----------------------------------------------------------------------------------------

lorvo_status lorvo_acquire_nvm(lorvo_hw* hw, u16 access) {
    LORVO_TRACE(hw);
    // Blank mode is the state lorvo_init_nvm records in the hardware structure, so that function
    // has to run before this flag means anything. Release tests the same flag, which keeps the
    // pair matched: neither sends a command in blank mode.
    if (hw->blank_nvm_mode) {
        return LORVO_SUCCESS;
    }
    // The last argument is the resource timeout, 360000 ms or six minutes.
    return lorvo_acquire_res(hw, LORVO_NVM_RES_ID, access, LORVO_NVM_TIMEOUT_MS);
}

lorvo_status lorvo_release_nvm(lorvo_hw* hw) {
    LORVO_TRACE(hw);
    if (hw->blank_nvm_mode) {
        return LORVO_SUCCESS;
    }
    return lorvo_release_res(hw, LORVO_NVM_RES_ID);
}

// ---- NVM commands ----------------------------------------------------------------------------------------

lorvo_status lorvo_aq_read_nvm(lorvo_hw* hw, u16 module_typeid, u32 offset, u16 length, void* data,
                               BOOLEAN last_command, lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    // Checked before the descriptor is built, because the parameter area has room for only three
    // offset bytes and a larger value would address a different place.
    if (offset > LORVO_AQ_NVM_OFFSET_MAX) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_NVM_READ);
    PutNvmParams(&desc, module_typeid, offset, length, last_command ? LORVO_AQ_NVM_LAST_CMD : 0u);
    // Only the buffer flag is set here: the firmware fills the buffer. The update command adds
    // LORVO_AQ_FLAG_RD because there the firmware reads it.
    desc.flags |= LORVO_AQ_FLAG_BUF;
    return lorvo_aq_send_cmd(hw, &desc, data, length, cd);
}

lorvo_status lorvo_aq_update_nvm(lorvo_hw* hw, u16 module_typeid, u32 offset, u16 length, void* data,
                                 BOOLEAN last_command, BOOLEAN special_update, u8 command_flags,
                                 lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    if (offset > LORVO_AQ_NVM_OFFSET_MAX) {
        return LORVO_ERR_PARAM;
    }
    // The caller's bits are the starting value and the two booleans only add to them, so a bit
    // already set in `command_flags` stays set even when its boolean is FALSE.
    u8 flags = command_flags;
    if (last_command) {
        flags |= LORVO_AQ_NVM_LAST_CMD;
    }
    if (special_update) {
        flags |= LORVO_AQ_NVM_SPECIAL_UPDATE;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_NVM_UPDATE);
    PutNvmParams(&desc, module_typeid, offset, length, flags);
    desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    return lorvo_aq_send_cmd(hw, &desc, data, length, cd);
}

lorvo_status lorvo_aq_erase_nvm(lorvo_hw* hw, u16 module_typeid, lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    // The module's length is the shadow-RAM word after its id.
    u8 length[2] = {0, 0};
    // The read takes a byte offset, so the word index is doubled: module 0x61 has its length in
    // word 0x62, which is byte offset 196.
    const u32 sizeWordOffset = (static_cast<u32>(module_typeid) + 1u) * 2u;
    // This function does not take the NVM resource, and it sends two commands, this read and then
    // the erase. lorvo_nvm_save_factory_settings holds the resource across both.
    const lorvo_status status =
        lorvo_aq_read_nvm(hw, LORVO_SR_MODULE_ID, sizeWordOffset, sizeof(length), length, TRUE, NULL);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_NVM_ERASE);
    // The erase covers the module from offset 0, with the length exactly as the shadow RAM gave
    // it, decoded from its two bytes.
    PutNvmParams(&desc, module_typeid, 0, lorvo_buf_get16(length), 0);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, cd);
}

lorvo_status lorvo_aq_nvm_checksum(lorvo_hw* hw, BOOLEAN recalculate, lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_NVM_CHECKSUM);
    desc.params.raw[kChecksumFlagsAt] =
        static_cast<u8>(recalculate ? LORVO_AQC_NVM_CHECKSUM_RECALC : LORVO_AQC_NVM_CHECKSUM_VERIFY);
    // The firmware answers in the same descriptor, so `retval` and the checksum word below may be
    // read only after the send has succeeded.
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, NULL, 0, cd);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    if (desc.retval != 0) {
        return LORVO_ERR_NVM_CHECKSUM;
    }
    // A recalculation has no verdict to compare, so only the verify action looks at the answered
    // word.
    if (!recalculate && lorvo_buf_get16(desc.params.raw + kChecksumAt) != LORVO_AQC_NVM_CHECKSUM_CORRECT) {
        return LORVO_ERR_NVM_CHECKSUM;
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_nvm_validate_checksum(lorvo_hw* hw) {
    LORVO_TRACE(hw);
    return UnderNvmRead(hw, [&] { return lorvo_aq_nvm_checksum(hw, FALSE, NULL); });
}

lorvo_status lorvo_nvm_write_activate(lorvo_hw* hw, u8 command_flags) {
    LORVO_TRACE(hw);
    // A zero flag byte only adds the trace line; the command is sent either way.
    if (command_flags == 0) {
        lorvo_debug(hw, LORVO_DBG_TRACE, "dump Shadow RAM \n");
    }
    return SendNoBuffer(hw, LORVO_AQC_OPC_NVM_WRITE_ACTIVATE, command_flags);
}

lorvo_status lorvo_nvm_save_factory_settings(lorvo_hw* hw) {
    LORVO_TRACE(hw);
    lorvo_status status = lorvo_acquire_nvm(hw, LORVO_NVM_WRITE);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // The erase must come first, and the save is sent only when it succeeded. Both paths then
    // reach the release, and the first failure is what the caller gets.
    status = lorvo_aq_erase_nvm(hw, LORVO_NVM_FACTORY_MODULE, NULL);
    if (status == LORVO_SUCCESS) {
        status = SendNoBuffer(hw, LORVO_AQC_OPC_NVM_SAVE_FACTORY_SETTINGS, 0);
    }
    (void)lorvo_release_nvm(hw);
    return status;
}

lorvo_status lorvo_aq_get_fw_log(lorvo_hw* hw, u16 buf_size, void* buf, lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_FW_LOG_READ);
    desc.flags |= LORVO_AQ_FLAG_BUF;
    return lorvo_aq_send_cmd(hw, &desc, buf, buf_size, cd);
}

// ---- shadow RAM ------------------------------------------------------------------------------------------

lorvo_status lorvo_init_nvm(lorvo_hw* hw) {
    LORVO_TRACE(hw);
    const u32 status = lorvo_rd32(hw, LORVO_FLASH_STATUS);
    const u32 exponent = (status >> LORVO_FLASH_STATUS_SR_SIZE_SHIFT) & LORVO_FLASH_STATUS_SR_SIZE_MASK;
    // The register field is a power-of-two exponent over a base of 512 words: an exponent of 6
    // gives 64 * 512 = 32768 words. Every later bounds check uses this value, and it is set even
    // when blank mode is reported below.
    hw->sr_words = (1u << exponent) * LORVO_SR_BASE_WORDS;
    if ((lorvo_rd32(hw, LORVO_FLASH_ACCESS) & LORVO_FLASH_ACCESS_VALID_IMAGE) != 0) {
        hw->blank_nvm_mode = 0;
        return LORVO_SUCCESS;
    }
    // From here on lorvo_acquire_nvm and lorvo_release_nvm return success without sending
    // anything.
    hw->blank_nvm_mode = 1;
    lorvo_debug(hw, LORVO_DBG_NVM, "NVM init error: unsupported blank mode.\n");
    return LORVO_ERR_NVM_BLANK_MODE;
}

lorvo_status lorvo_check_sr_access(lorvo_hw* hw, u32 offset, u16 words) {
    return lor_sr_access_ok(hw->sr_words, offset, words) ? LORVO_SUCCESS : LORVO_ERR_PARAM;
}

lorvo_status lorvo_read_sr_aq(lorvo_hw* hw, u32 offset, u16 words, u16* data, BOOLEAN last_command) {
    LORVO_TRACE(hw);
    const lorvo_status status = lorvo_check_sr_access(hw, offset, words);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // Words become bytes for the command: word 0x3F, one word long, is byte offset 126 and length
    // 2. The access check above has already limited `words`, so the doubled length is not cut by
    // the cast.
    return lorvo_aq_read_nvm(hw, LORVO_SR_MODULE_ID, offset * 2u, static_cast<u16>(words * 2u), data,
                             last_command, NULL);
}

lorvo_status lorvo_write_sr_aq(lorvo_hw* hw, u32 offset, u16 words, const u16* data, BOOLEAN last_command) {
    LORVO_TRACE(hw);
    const lorvo_status status = lorvo_check_sr_access(hw, offset, words);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // The firmware only reads the buffer (the update carries flag 0x0400).
    return lorvo_aq_update_nvm(hw, LORVO_SR_MODULE_ID, offset * 2u, static_cast<u16>(words * 2u),
                               const_cast<u16*>(data), last_command, FALSE, 0, NULL);
}

lorvo_status lorvo_read_sr_word_aq(lorvo_hw* hw, u16 offset, u16* data) {
    LORVO_TRACE(hw);
    // A single word is a complete sequence, so it is sent as the last command.
    return lorvo_read_sr_aq(hw, offset, 1, data, TRUE);
}

lorvo_status lorvo_read_sr_buf_aq(lorvo_hw* hw, u16 offset, u16* words, u16* data) {
    LORVO_TRACE(hw);
    // The shared helper chooses the pieces and says which one is last; the lambda turns each piece
    // into one bounds-checked read command.
    return lor_read_sr_sectors(offset, words, data, [hw](u32 at, u16 count, u16* into, BOOLEAN last) {
        return lorvo_read_sr_aq(hw, at, count, into, last);
    });
}

lorvo_status __lorvo_read_sr_word(lorvo_hw* hw, u16 offset, u16* data) {
    return lorvo_read_sr_word_aq(hw, offset, data);
}

lorvo_status __lorvo_read_sr_buf(lorvo_hw* hw, u16 offset, u16* words, u16* data) {
    return lorvo_read_sr_buf_aq(hw, offset, words, data);
}

lorvo_status lorvo_read_sr_word(lorvo_hw* hw, u16 offset, u16* data) {
    return UnderNvmRead(hw, [&] { return lorvo_read_sr_word_aq(hw, offset, data); });
}

lorvo_status lorvo_read_sr_buf(lorvo_hw* hw, u16 offset, u16* words, u16* data) {
    // `words` is both input and output, so the request is saved before the count is cleared and
    // put back once the resource is held.
    const u16 wanted = *words;
    *words = 0; // nothing read unless the resource is had
    return UnderNvmRead(hw, [&] {
        *words = wanted;
        return lorvo_read_sr_buf_aq(hw, offset, words, data);
    });
}

lorvo_status __lorvo_write_sr_word(lorvo_hw* hw, u32 offset, const u16* data) {
    LORVO_TRACE(hw);
    // Sent as not the last command, so the caller has to end the sequence, as
    // lorvo_update_sr_checksum does with its write.
    return lorvo_write_sr_aq(hw, offset, 1, data, FALSE);
}

lorvo_status __lorvo_write_sr_buf(lorvo_hw* hw, u32 offset, u16 words, const u16* data) {
    LORVO_TRACE(hw);
    const u32 bytes = static_cast<u32>(words) * 2u;
    // A count of 0 still allocates 2 bytes, so a NULL result means only that memory ran out. The
    // bounds check comes later, inside lorvo_write_sr_aq, so `data` must be readable for the full
    // count even when the write is then refused.
    auto* staging = static_cast<u16*>(HwaAllocateMemory(bytes != 0 ? bytes : 2u, __FILE__, __LINE__));
    if (staging == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    lorvo_memcpy(staging, data, bytes, LORVO_NONDMA_TO_NONDMA);
    const lorvo_status status = lorvo_write_sr_aq(hw, offset, words, staging, FALSE);
    HwaFreeMemory(staging, __FILE__, __LINE__);
    return status;
}

lorvo_status lorvo_calc_sr_checksum(lorvo_hw* hw, u16* checksum) {
    LORVO_TRACE(hw);
    // The callbacks are the readers that do not take the NVM resource, since the caller already
    // holds it for the whole calculation. If the counted words add up to 0x1000, the result is
    // 0xBABA - 0x1000 = 0xAABA.
    return lor_calc_sr_checksum(
        hw->sr_words, checksum, LORVO_ERR_NO_MEMORY,
        [hw](u16 offset, u16* value) { return __lorvo_read_sr_word(hw, offset, value); },
        [hw](u16 offset, u16* words, u16* into) { return __lorvo_read_sr_buf(hw, offset, words, into); });
}

lorvo_status lorvo_update_sr_checksum(lorvo_hw* hw) {
    LORVO_TRACE(hw);
    u16 checksum = 0;
    // Any other shadow-RAM writes must be done before this call, because the sum is taken over
    // what the shadow RAM holds now.
    lorvo_status status = lorvo_calc_sr_checksum(hw, &checksum);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    u8 word[2];
    // Word buffers carry little-endian bytes, so the value goes through a byte array: 0x1234 is
    // stored as 0x34, 0x12 whatever the host's byte order.
    lorvo_buf_put16(word, checksum);
    u16 stored = 0;
    lorvo_memcpy(&stored, word, sizeof(word), LORVO_NONDMA_TO_NONDMA);
    return lorvo_write_sr_aq(hw, LORVO_SR_SW_CHECKSUM_WORD, 1, &stored, TRUE);
}

lorvo_status lorvo_validate_sr_checksum(lorvo_hw* hw, u16* checksum) {
    LORVO_TRACE(hw);
    u16 computed = 0;
    // The resource is taken twice, once for the calculation and again inside lorvo_read_sr_word
    // for the stored word, so the caller must not wrap this function in its own acquire.
    lorvo_status status = UnderNvmRead(hw, [&] { return lorvo_calc_sr_checksum(hw, &computed); });
    if (status != LORVO_SUCCESS) {
        return status;
    }
    if (checksum != NULL) {
        *checksum = computed;
    }
    u16 stored = 0;
    status = lorvo_read_sr_word(hw, LORVO_SR_SW_CHECKSUM_WORD, &stored);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    // `stored` still holds the raw shadow-RAM bytes and is converted to a number before it is
    // compared with the computed one.
    return lor_sr_word_value(&stored) != computed ? LORVO_ERR_NVM_CHECKSUM : LORVO_SUCCESS;
}
