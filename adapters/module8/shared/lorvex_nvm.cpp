// NVM access of the simulated 100-gigabit shared code.
#include "lorvex_nvm.h"

#include <cstring>

#include "hwaprim.h"
#include "lorvex_common.h"
#include "lorvex_regs.h"

// Each NVM function prints its bare name on entry.
#define LORVEX_NVM_ENTER(hw) lorvex_debug((hw), LORVEX_DBG_TRACE, "%s", __func__)

namespace {

// Configuration commands: flags, element count and field id in the parameters.
constexpr u32 kCfgFlagsAt = 0u;
constexpr u32 kCfgCountAt = 2u;
constexpr u32 kCfgFieldAt = 4u;
// The checksum command: the action, and the checksum word the firmware answers.
constexpr u32 kChecksumFlagsAt = 0u;
constexpr u32 kChecksumAt = 2u;

// Fills the first eight parameter bytes shared by read, update and erase; the rest stay as
// lorvex_fill_cmd_desc left them. Module 0, offset 0x200, length 128 and flags 1 come out as 01 00
// 80 00 00 02 00 00. Read and update refuse offsets above 0xFFFFFF beforehand, so the last of
// these bytes is 0.
void PutNvmParams(lorvex_aq_desc* desc, u8 module, u32 offset, u16 length, u8 flags) {
    u8* p = desc->params.raw;
    p[LORVEX_NVM_CMD_FLAGS_AT] = flags;
    p[LORVEX_NVM_CMD_MODULE_AT] = module;
    lorvex_put16(p + LORVEX_NVM_CMD_LENGTH_AT, length);
    lorvex_put32(p + LORVEX_NVM_CMD_OFFSET_AT, offset);
}

// Runs body with the NVM resource held for read. If the resource is not had, body never runs and
// its outputs stay untouched. Body must use calls that do not take the resource themselves, or it
// would be taken twice.
template <typename Body> lorvex_status UnderNvmRead(lorvex_hw* hw, Body body) {
    lorvex_status status = lorvex_acquire_nvm(hw, LORVEX_NVM_READ);
    if (status != LORVEX_SUCCESS) {
        return status;
    }
    // The body's status is kept across the release, so a failed read still gives the resource back
    // and still reports its own error.
    status = body();
    (void)lorvex_release_nvm(hw);
    return status;
}

} // namespace

// ---- NVM resource --------------------------------------------------------------------------------------

lorvex_status lorvex_acquire_nvm(lorvex_hw* hw, u16 access) {
    LORVEX_NVM_ENTER(hw);
    // In blank mode no resource is requested and success is answered. lorvex_release_nvm tests the
    // same flag, so the flag must not change between the two calls or the pair no longer balances.
    if (hw->blank_nvm_mode) {
        return LORVEX_SUCCESS;
    }
    return lorvex_acquire_res(hw, LORVEX_NVM_RES_ID, access);
}

lorvex_status lorvex_release_nvm(lorvex_hw* hw) {
    LORVEX_NVM_ENTER(hw);
    if (!hw->blank_nvm_mode) {
        lorvex_release_res(hw, LORVEX_NVM_RES_ID);
    }
    return LORVEX_SUCCESS;
}

// ---- NVM commands --------------------------------------------------------------------------------------

lorvex_status lorvex_aq_read_nvm(lorvex_hw* hw, u8 module_typeid, u32 offset, u16 length, void* data,
                                 BOOLEAN last_command, lorvex_aq_cmd_details* cd) {
    LORVEX_NVM_ENTER(hw);
    // Offsets are in bytes here and must fit in 24 bits: 0xFFFFFF passes, 0x01000000 is refused
    // before anything is sent.
    if ((offset & LORVEX_NVM_OFFSET_REFUSED) != 0) {
        return LORVEX_ERR_PARAM;
    }
    lorvex_aq_desc desc;
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_NVM_READ);
    PutNvmParams(&desc, module_typeid, offset, length, last_command ? LORVEX_AQ_NVM_LAST_CMD : 0u);
    // With no buffer or no length there is nothing to copy back, so the arguments go to the send
    // as they are and no memory is allocated.
    if (data == NULL || length == 0) {
        return lorvex_aq_send_cmd(hw, &desc, data, length, cd);
    }
    // The reply lands in a copy first: a read the firmware refused hands the caller no bytes.
    void* reply = HwaAllocateMemory(length, __FILE__, __LINE__);
    if (reply == NULL) {
        return LORVEX_ERR_NO_MEMORY;
    }
    const lorvex_status status = lorvex_aq_send_cmd(hw, &desc, reply, length, cd);
    if (status == LORVEX_SUCCESS) {
        // The send updates desc in place, so datalen is now the reply's length. The smaller of the
        // two bounds the copy: 40 answered bytes for a length of 64 copy 40 and leave the caller's
        // last 24 as they were.
        std::memcpy(data, reply, desc.datalen < length ? desc.datalen : length);
    }
    HwaFreeMemory(reply, __FILE__, __LINE__);
    return status;
}

// Same parameters and offset limit as the read, but data travels towards the firmware, so the
// caller's buffer is passed directly with no intermediate copy.
lorvex_status lorvex_aq_update_nvm(lorvex_hw* hw, u8 module_typeid, u32 offset, u16 length, void* data,
                                   BOOLEAN last_command, lorvex_aq_cmd_details* cd) {
    LORVEX_NVM_ENTER(hw);
    if ((offset & LORVEX_NVM_OFFSET_REFUSED) != 0) {
        return LORVEX_ERR_PARAM;
    }
    lorvex_aq_desc desc;
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_NVM_UPDATE);
    PutNvmParams(&desc, module_typeid, offset, length, last_command ? LORVEX_AQ_NVM_LAST_CMD : 0u);
    // Has to be set before the send: it marks the buffer as one the firmware reads, which
    // lorvex_write_sr_aq relies on when it casts const away.
    desc.flags |= LORVEX_AQ_FLAG_RD;
    return lorvex_aq_send_cmd(hw, &desc, data, length, cd);
}

lorvex_status lorvex_aq_erase_nvm(lorvex_hw* hw, u8 module_typeid, lorvex_aq_cmd_details* cd) {
    LORVEX_NVM_ENTER(hw);
    lorvex_aq_desc desc;
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_NVM_ERASE);
    // The module alone selects what is erased: the offset is 0, the length is the fixed
    // whole-module value, and no buffer goes along.
    PutNvmParams(&desc, module_typeid, 0, LORVEX_NVM_ERASE_LENGTH, 0);
    return lorvex_aq_send_cmd(hw, &desc, NULL, 0, cd);
}

lorvex_status lorvex_aq_read_nvm_cfg(lorvex_hw* hw, u8 cmd_flags, u16 field_id, void* data, u16 buf_size,
                                     u16* elem_count, lorvex_aq_cmd_details* cd) {
    LORVEX_NVM_ENTER(hw);
    lorvex_aq_desc desc;
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_NVM_CFG_READ);
    desc.params.raw[kCfgFlagsAt] = cmd_flags;
    lorvex_put16(desc.params.raw + kCfgFieldAt, field_id);
    const lorvex_status status = lorvex_aq_send_cmd(hw, &desc, data, buf_size, cd);
    // The count comes from the answered descriptor, in the same parameter word where the write
    // command sends its count. It is stored on success only, and a caller that does not need it
    // may pass NULL.
    if (status == LORVEX_SUCCESS && elem_count != NULL) {
        *elem_count = lorvex_get16(desc.params.raw + kCfgCountAt);
    }
    return status;
}

lorvex_status lorvex_aq_write_nvm_cfg(lorvex_hw* hw, u8 cmd_flags, void* data, u16 buf_size, u16 elem_count,
                                      lorvex_aq_cmd_details* cd) {
    LORVEX_NVM_ENTER(hw);
    lorvex_aq_desc desc;
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_NVM_CFG_WRITE);
    desc.flags |= LORVEX_AQ_FLAG_RD;
    desc.params.raw[kCfgFlagsAt] = cmd_flags;
    lorvex_put16(desc.params.raw + kCfgCountAt, elem_count);
    return lorvex_aq_send_cmd(hw, &desc, data, buf_size, cd);
}

// Carries no buffer: the action goes out in the parameters and the answer returns in them, so the
// descriptor is read again after the send. A failed send returns its own status, which keeps a
// transport error apart from a checksum mismatch.
lorvex_status lorvex_aq_nvm_checksum(lorvex_hw* hw, BOOLEAN recalculate, lorvex_aq_cmd_details* cd) {
    LORVEX_NVM_ENTER(hw);
    lorvex_aq_desc desc;
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_NVM_CHECKSUM);
    desc.params.raw[kChecksumFlagsAt] =
        static_cast<u8>(recalculate ? LORVEX_AQC_NVM_CHECKSUM_RECALC : LORVEX_AQC_NVM_CHECKSUM_VERIFY);
    const lorvex_status status = lorvex_aq_send_cmd(hw, &desc, NULL, 0, cd);
    if (status != LORVEX_SUCCESS) {
        return status;
    }
    if (lorvex_get16(desc.params.raw + kChecksumAt) != LORVEX_AQC_NVM_CHECKSUM_CORRECT) {
        return LORVEX_ERR_NVM_CHECKSUM;
    }
    return LORVEX_SUCCESS;
}

lorvex_status lorvex_nvm_validate_checksum(lorvex_hw* hw) {
    LORVEX_NVM_ENTER(hw);
    // FALSE asks the firmware to verify only; nothing is recalculated, so holding the resource for
    // read is enough.
    return UnderNvmRead(hw, [&] { return lorvex_aq_nvm_checksum(hw, FALSE, NULL); });
}

// ---- shadow RAM ----------------------------------------------------------------------------------------

lorvex_status lorvex_init_nvm(lorvex_hw* hw) {
    LORVEX_NVM_ENTER(hw);
    const u32 gens = lorvex_rd32(hw, LORVEX_GLNVM_GENS);
    const u32 exponent = (gens >> LORVEX_GLNVM_GENS_SR_SIZE_SHIFT) & LORVEX_GLNVM_GENS_SR_SIZE_MASK;
    // The register holds a power of two in units of 512 words: an exponent of 3 gives 8 * 512 =
    // 4096 words. This must be set before the reads below, because lorvex_check_sr_access and the
    // OEM pointer test both measure against it.
    hw->sr_words = (1u << exponent) * LORVEX_SR_BASE_WORDS;
    if ((lorvex_rd32(hw, LORVEX_GLNVM_FLA) & LORVEX_GLNVM_FLA_VALID_IMAGE) == 0) {
        hw->blank_nvm_mode = 1;
        lorvex_debug(hw, LORVEX_DBG_NVM, "NVM init error: unsupported blank mode.\n");
        return LORVEX_ERR_NVM_BLANK_MODE;
    }
    // Cleared before the first word is read, since a leftover 1 would make lorvex_acquire_nvm skip
    // the resource.
    hw->blank_nvm_mode = 0;
    struct Step {
        u16 word;
        const char* failure;
    };
    u16 words[6] = {};
    // The order matters: words[i] receives step i, and step 3 must come before steps 4 and 5,
    // whose word numbers are relative to the pointer it reads. A pointer of 0x1000 puts the OEM
    // words at 4096 + 131 = 4227 and 4228.
    const Step steps[] = {
        {LORVEX_SR_DEV_STARTER_VER, "Failed to read DEV starter version.\n"},
        {LORVEX_SR_ZIZARE_LO, "Failed to read EZIZARE lo.\n"},
        {LORVEX_SR_ZIZARE_HI, "Failed to read EZIZARE hi.\n"},
        {LORVEX_SR_BOOT_CONFIG_PTR, "Failed to read BOOT_CONFIG_PTR.\n"},
        {LORVEX_OEM_VER_HI_OFFSET, "Failed to read OEM_VER hi.\n"},
        {LORVEX_OEM_VER_LO_OFFSET, "Failed to read OEM_VER lo.\n"},
    };
    for (u32 i = 0; i < 6; i++) {
        // The OEM version lies after the boot-configuration block's start. The pointer is the device's
        // word: taken in 32 bits, an erased (all ones) pointer or one whose words lie past the shadow RAM
        // names no block, rather than wrapping round to words near the start.
        const u32 word = i < 4 ? steps[i].word : static_cast<u32>(words[3]) + steps[i].word;
        // This status stands when the read is skipped, so a pointer that names no block fails the
        // bring-up just as a failed read does.
        lorvex_status status = LORVEX_ERR_PARAM;
        if (i < 4 || (words[3] != LORVEX_SR_POINTER_ERASED && word < hw->sr_words)) {
            status = lorvex_read_sr_word(hw, static_cast<u16>(word), &words[i]);
        }
        if (status != LORVEX_SUCCESS) {
            lorvex_debug(hw, LORVEX_DBG_INIT, "%s", steps[i].failure);
            return status;
        }
    }
    // Reached only when all six reads succeeded, so a failure leaves these fields as they were.
    // The low half comes first in words for the zizare id and second for the OEM version: OEM
    // words 0x0001 and 0x0203 give 0x00010203.
    hw->dev_starter_ver = words[0];
    hw->zizare_id = static_cast<u32>(words[2]) << 16 | words[1];
    hw->oem_ver = static_cast<u32>(words[4]) << 16 | words[5];
    return LORVEX_SUCCESS;
}

// Works from hw->sr_words, so lorvex_init_nvm has to run first.
lorvex_status lorvex_check_sr_access(lorvex_hw* hw, u32 offset, u16 words) {
    return lor_sr_access_ok(hw->sr_words, offset, words) ? LORVEX_SUCCESS : LORVEX_ERR_PARAM;
}

lorvex_status lorvex_read_sr_aq(lorvex_hw* hw, u32 offset, u16 words, u16* data, BOOLEAN last_command) {
    LORVEX_NVM_ENTER(hw);
    const lorvex_status status = lorvex_check_sr_access(hw, offset, words);
    if (status != LORVEX_SUCCESS) {
        return status;
    }
    // Callers count in 16-bit words, the command in bytes, so both values double: word 0x100 with
    // 64 words becomes byte 0x200 with length 128.
    return lorvex_aq_read_nvm(hw, LORVEX_SR_MODULE_ID, offset * 2u, static_cast<u16>(words * 2u), data,
                              last_command, NULL);
}

lorvex_status lorvex_write_sr_aq(lorvex_hw* hw, u32 offset, u16 words, const u16* data,
                                 BOOLEAN last_command) {
    LORVEX_NVM_ENTER(hw);
    const lorvex_status status = lorvex_check_sr_access(hw, offset, words);
    if (status != LORVEX_SUCCESS) {
        return status;
    }
    // The firmware only reads the buffer (the update carries flag 0x0400).
    return lorvex_aq_update_nvm(hw, LORVEX_SR_MODULE_ID, offset * 2u, static_cast<u16>(words * 2u),
                                const_cast<u16*>(data), last_command, NULL);
}

lorvex_status lorvex_read_sr_word_aq(lorvex_hw* hw, u16 offset, u16* data) {
    LORVEX_NVM_ENTER(hw);
    // One word is a whole transfer, so it is marked as the last command.
    return lorvex_read_sr_aq(hw, offset, 1, data, TRUE);
}

lorvex_status lorvex_read_sr_buf_aq(lorvex_hw* hw, u16 offset, u16* words, u16* data) {
    LORVEX_NVM_ENTER(hw);
    // The shared walk chooses each piece and says which is the last; the lambda only turns a piece
    // into one checked read command.
    return lor_read_sr_sectors(offset, words, data, [hw](u32 at, u16 count, u16* into, BOOLEAN last) {
        return lorvex_read_sr_aq(hw, at, count, into, last);
    });
}

lorvex_status __lorvex_read_sr_word(lorvex_hw* hw, u16 offset, u16* data) {
    return lorvex_read_sr_word_aq(hw, offset, data);
}

lorvex_status __lorvex_read_sr_buf(lorvex_hw* hw, u16 offset, u16* words, u16* data) {
    return lorvex_read_sr_buf_aq(hw, offset, words, data);
}

// Takes and releases the resource around one word. Code that already holds it uses
// __lorvex_read_sr_word instead.
lorvex_status lorvex_read_sr_word(lorvex_hw* hw, u16 offset, u16* data) {
    return UnderNvmRead(hw, [&] { return lorvex_read_sr_word_aq(hw, offset, data); });
}

lorvex_status lorvex_read_sr_buf(lorvex_hw* hw, u16 offset, u16* words, u16* data) {
    // words is both the request and the result, so the request is saved here and put back only
    // once the resource is held.
    const u16 wanted = *words;
    *words = 0; // nothing read unless the resource is had
    return UnderNvmRead(hw, [&] {
        *words = wanted;
        return lorvex_read_sr_buf_aq(hw, offset, words, data);
    });
}

lorvex_status __lorvex_write_sr_word(lorvex_hw* hw, u32 offset, const u16* data) {
    LORVEX_NVM_ENTER(hw);
    // FALSE leaves the last-command flag off this update; lorvex_update_sr_checksum sends its own
    // write with the flag set.
    return lorvex_write_sr_aq(hw, offset, 1, data, FALSE);
}

lorvex_status lorvex_calc_sr_checksum(lorvex_hw* hw, u16* checksum) {
    LORVEX_NVM_ENTER(hw);
    // Both readers are the variants that leave the resource alone, so the caller can hold it once
    // over the whole walk.
    return lor_calc_sr_checksum(
        hw->sr_words, checksum, LORVEX_ERR_NO_MEMORY,
        [hw](u16 offset, u16* value) { return __lorvex_read_sr_word(hw, offset, value); },
        [hw](u16 offset, u16* words, u16* into) { return __lorvex_read_sr_buf(hw, offset, words, into); });
}

lorvex_status lorvex_update_sr_checksum(lorvex_hw* hw) {
    LORVEX_NVM_ENTER(hw);
    u16 checksum = 0;
    // The sum is finished before anything is written, so a failed read leaves the stored checksum
    // unchanged. The caller holds the resource across both steps.
    const lorvex_status status = lorvex_calc_sr_checksum(hw, &checksum);
    if (status != LORVEX_SUCCESS) {
        return status;
    }
    u16 stored = 0;
    // Stores the low byte first whatever the host's byte order: 0x1234 goes out as 34 12.
    lorvex_put16(reinterpret_cast<u8*>(&stored), checksum);
    return lorvex_write_sr_aq(hw, LORVEX_SR_SW_CHECKSUM_WORD, 1, &stored, TRUE);
}

lorvex_status lorvex_validate_sr_checksum(lorvex_hw* hw, u16* checksum) {
    LORVEX_NVM_ENTER(hw);
    u16 computed = 0;
    // The resource is released when this returns, which is why the stored word below can be
    // fetched with lorvex_read_sr_word, which takes it again.
    lorvex_status status = UnderNvmRead(hw, [&] { return lorvex_calc_sr_checksum(hw, &computed); });
    if (status != LORVEX_SUCCESS) {
        return status;
    }
    // Handed out before the comparison, so the caller gets the computed value even when the result
    // is a mismatch.
    if (checksum != NULL) {
        *checksum = computed;
    }
    u16 stored = 0;
    status = lorvex_read_sr_word(hw, LORVEX_SR_SW_CHECKSUM_WORD, &stored);
    if (status != LORVEX_SUCCESS) {
        return status;
    }
    return lor_sr_word_value(&stored) != computed ? LORVEX_ERR_NVM_CHECKSUM : LORVEX_SUCCESS;
}
