// NVM access of the 100-gigabit shared code.
#include "lorvo_nvm.h"

#include "lorvo_bringup.h"
#include "lorvo_cmd.h"
#include "lorvo_regs.h"

namespace {

constexpr u32 kNvmErrorMask = 0x80u;
constexpr u16 kReadAccess = 1u;

} // namespace

lorvo_status lorvo_init_nvm(lorvo_hw* hw) {
    LORVO_TRACE(hw);
    const u32 status = lorvo_rd32(hw, LORVO_FLASH_STATUS);
    const u32 exponent = (status >> LORVO_FLASH_STATUS_SR_SIZE_SHIFT) & LORVO_FLASH_STATUS_SR_SIZE_MASK;
    hw->sr_words = (1u << exponent) * LORVO_SR_BASE_WORDS;
    if ((lorvo_rd32(hw, LORVO_FLASH_ACCESS) & LORVO_FLASH_ACCESS_VALID_IMAGE) != 0) {
        hw->blank_nvm_mode = 0;
        return LORVO_SUCCESS;
    }
    hw->blank_nvm_mode = 1;
    lorvo_debug(hw, kNvmErrorMask, "NVM init error: unsupported blank mode.\n");
    return LORVO_ERR_NVM_BLANK_MODE;
}

lorvo_status lorvo_acquire_nvm(lorvo_hw* hw, u16 access) {
    LORVO_TRACE(hw);
    if (hw->blank_nvm_mode) {
        return LORVO_SUCCESS;
    }
    return lorvo_acquire_res(hw, LORVO_NVM_RES_ID, access, LORVO_NVM_TIMEOUT_MS);
}

lorvo_status lorvo_release_nvm(lorvo_hw* hw) {
    LORVO_TRACE(hw);
    if (hw->blank_nvm_mode) {
        return LORVO_SUCCESS;
    }
    return lorvo_release_res(hw, LORVO_NVM_RES_ID);
}

lorvo_status lorvo_aq_read_nvm(lorvo_hw* hw, u16 module_typeid, u32 offset, u16 length, void* data,
                               BOOLEAN last_command, lorvo_aq_cmd_details* cd) {
    LORVO_TRACE(hw);
    if (offset > LORVO_AQ_NVM_OFFSET_MAX) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, LORVO_AQC_OPC_NVM_READ);
    u8* p = desc.params.raw;
    lorvo_buf_put16(p, static_cast<u16>(offset));
    p[2] = static_cast<u8>(offset >> 16);
    p[3] = last_command ? LORVO_AQ_NVM_LAST_CMD : 0u;
    lorvo_buf_put16(p + 4, module_typeid);
    lorvo_buf_put16(p + 6, length);
    desc.flags |= LORVO_AQ_FLAG_BUF;
    return lorvo_aq_send_cmd(hw, &desc, data, length, cd);
}

lorvo_status lorvo_check_sr_access(lorvo_hw* hw, u32 offset, u16 words) {
    // Compared without the sum, which a 32-bit offset could wrap.
    if (offset > hw->sr_words || words > hw->sr_words - offset) {
        lorvo_debug(hw, kNvmErrorMask, "NVM error: offset beyond SR lmt.\n");
        return LORVO_ERR_PARAM;
    }
    if (words > LORVO_SR_SECTOR_WORDS) {
        lorvo_debug(hw, kNvmErrorMask, "NVM error: tried to access %d words, limit is %d.\n", words,
                    LORVO_SR_SECTOR_WORDS);
        return LORVO_ERR_PARAM;
    }
    const u32 last = offset + words - (words != 0 ? 1u : 0u);
    if (last / LORVO_SR_SECTOR_WORDS != offset / LORVO_SR_SECTOR_WORDS) {
        lorvo_debug(hw, kNvmErrorMask, "NVM error: cannot spread over two sectors.\n");
        return LORVO_ERR_PARAM;
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_read_sr_aq(lorvo_hw* hw, u32 offset, u16 words, u16* data, BOOLEAN last_command) {
    LORVO_TRACE(hw);
    const lorvo_status status = lorvo_check_sr_access(hw, offset, words);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    return lorvo_aq_read_nvm(hw, LORVO_SR_MODULE_ID, offset * 2u, static_cast<u16>(words * 2u), data,
                             last_command, NULL);
}

lorvo_status lorvo_read_sr_word_aq(lorvo_hw* hw, u16 offset, u16* data) {
    LORVO_TRACE(hw);
    return lorvo_read_sr_aq(hw, offset, 1, data, TRUE);
}

lorvo_status lorvo_read_sr_word(lorvo_hw* hw, u16 offset, u16* data) {
    lorvo_status status = lorvo_acquire_nvm(hw, kReadAccess);
    if (status == LORVO_SUCCESS) {
        status = lorvo_read_sr_word_aq(hw, offset, data);
        lorvo_release_nvm(hw);
    }
    return status;
}
