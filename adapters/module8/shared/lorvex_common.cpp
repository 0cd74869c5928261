// The simulated 100-gigabit shared code's common part.
#include "lorvex_common.h"

#include <cstring>

#include "../module8.h"
#include "lorcore/lor_resource.h"
#include "lorvex_nvm.h"
#include "lorvex_regs.h"

namespace {

// The one vendor whose device ids are interpreted here; the same 0xD1F0 under another vendor id is
// refused.
constexpr u16 kVendorId = 0x6E2B;
// The global reset's state read before each 100-ms wait, the reset-done bits and the PF reset bit every
// 10 ms.
constexpr lor_reset_pace kResetPace = {
    .wait_before_state_read = FALSE,
    .done_poll_ms = 10,
    .pf_poll_ms = 10,
    .print_done_bits_only = FALSE,
};

// Parameter bytes of the resource commands.
constexpr u32 kResIdAt = 0u;
// The offsets describe two 16-bit fields at 0 and 2, then two 32-bit fields at 4 and 8, which is
// why the writers mix lorvex_put16 and lorvex_put32.
constexpr u32 kResAccessAt = 2u;
// Used in both directions: the request writes 0 here, and the answer's time is read back from the
// same place.
constexpr u32 kResTimeoutAt = 4u;
constexpr u32 kResNumberAt = 8u;
constexpr u16 kResWrite = 2u;
// The part number: its flag word, the value that marks it, its block pointer.
constexpr u16 kPbaFlagsWord = 0x15u;
constexpr u16 kPbaFlagValid = 0xFAFAu;
constexpr u16 kPbaPointerWord = 0x16u;
// Must not exceed the size of driver_string in lorvex_driver_ver: it bounds both the scan of that
// array and the local copy.
constexpr u32 kDriverStringBytes = 32u;

} // namespace

// Success does not mean a known controller: vendor 0x6E2B with a device id other than 0xD1F0
// returns LORVEX_SUCCESS with LORVEX_MAC_UNKNOWN, so a caller that cares has to look at mac_type
// as well.
lorvex_status lorvex_set_mac_type(lorvex_hw* hw) {
    lorvex_debug(hw, LORVEX_DBG_TRACE, "lorvex_set_mac_type\n");
    lorvex_status status = LORVEX_SUCCESS;
    if (hw->vendor_id == kVendorId) {
        hw->mac_type =
            hw->device_id == HWA_LORVEX_DEV_ID_SIMULATED ? LORVEX_MAC_SIMULATED : LORVEX_MAC_UNKNOWN;
    } else {
        status = LORVEX_ERR_DEVICE_NOT_SUPPORTED;
    }
    lorvex_debug(hw, LORVEX_DBG_INIT, "found mac_type: %d, status: %d\n", hw->mac_type, status);
    return status;
}

// Classification comes first so that a foreign vendor's device is turned away before any AdminQ
// register is touched. The queue sizes in hw->aq must already be set, since lorvex_init_ctrlq
// rejects zeros.
lorvex_status lorvex_init_hw(lorvex_hw* hw) {
    LORVEX_ENTER(hw);
    const lorvex_status status = lorvex_set_mac_type(hw);
    if (status != LORVEX_SUCCESS) {
        return status;
    }
    return lorvex_init_ctrlq(hw, LORVEX_CTL_Q_ADMIN);
}

// The PF reset leaves at once through its own helper; the three wider kinds only pick a trigger
// bit and then share one register write and one wait. An unknown kind returns before any register
// is written.
lorvex_status lorvex_reset(lorvex_hw* hw, u32 kind) {
    u32 trigger = 0;
    switch (kind) {
    case LORVEX_RESET_PF:
        return lorvex_reset_pf(hw);
    case LORVEX_RESET_CORE:
        lorvex_debug(hw, LORVEX_DBG_INIT, "CoreR requested\n");
        trigger = LORVEX_GLGEN_RTRIG_CORER;
        break;
    case LORVEX_RESET_GLOBAL:
        lorvex_debug(hw, LORVEX_DBG_INIT, "GlobalR requested\n");
        trigger = LORVEX_GLGEN_RTRIG_GLOBR;
        break;
    case LORVEX_RESET_EMP:
        lorvex_debug(hw, LORVEX_DBG_INIT, "EMP Reset requested\n");
        trigger = LORVEX_GLGEN_RTRIG_EMPFWR;
        break;
    default:
        lorvex_debug(hw, LORVEX_DBG_INIT, "Unknown RESET type requested\n");
        return LORVEX_ERR_OUT_OF_RANGE;
    }
    // The trigger bit is ORed into the value just read, so the register's other bits are written
    // back as they were.
    lorvex_wr32(hw, LORVEX_GLGEN_RTRIG, lorvex_rd32(hw, LORVEX_GLGEN_RTRIG) | trigger);
    return lorvex_wait_global_reset(hw);
}

lorvex_status lorvex_wait_global_reset(lorvex_hw* hw) {
    return lor_wait_global_reset(hw->back, &kResetPace);
}

lorvex_status lorvex_reset_pf(lorvex_hw* hw) {
    return lor_reset_pf(hw->back, &kResetPace);
}

// ---- firmware resources --------------------------------------------------------------------------------

lorvex_status lorvex_aq_req_res(lorvex_hw* hw, u16 res, u16 access, u8 sdp_number, u32* timeout,
                                lorvex_aq_cmd_details* cd) {
    lorvex_debug(hw, LORVEX_DBG_TRACE, "lorvex_aq_req_res\n");
    lorvex_aq_desc desc;
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_REQ_RES);
    u8* p = desc.params.raw;
    lorvex_put16(p + kResIdAt, res);
    lorvex_put16(p + kResAccessAt, access);
    // The firmware is asked for no particular time.
    lorvex_put32(p + kResTimeoutAt, 0);
    lorvex_put32(p + kResNumberAt, sdp_number);
    const lorvex_status status = lorvex_aq_send_cmd(hw, &desc, NULL, 0, cd);
    // The time is also copied when the firmware says busy, because the polling in
    // lorvex_acquire_res needs it to judge how long to keep trying. After any other failure
    // *timeout keeps the caller's value, so it should be set beforehand.
    if (status == LORVEX_SUCCESS || hw->aq.sq_last_status == LORVEX_AQ_RC_EBUSY) {
        *timeout = lorvex_get32(p + kResTimeoutAt);
    }
    return status;
}

lorvex_status lorvex_aq_release_res(lorvex_hw* hw, u16 res, u8 sdp_number, lorvex_aq_cmd_details* cd) {
    lorvex_debug(hw, LORVEX_DBG_TRACE, "lorvex_aq_release_res\n");
    lorvex_aq_desc desc;
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_RELEASE_RES);
    lorvex_put16(desc.params.raw + kResIdAt, res);
    lorvex_put32(desc.params.raw + kResNumberAt, sdp_number);
    return lorvex_aq_send_cmd(hw, &desc, NULL, 0, cd);
}

// Each poll is one request command sent by the lambda. LORVEX_ERR_AQ_NO_WORK means the resource
// was not taken because the work is already done, so a caller should treat it apart from both
// success and real errors.
lorvex_status lorvex_acquire_res(lorvex_hw* hw, u16 res, u16 access) {
    lorvex_debug(hw, LORVEX_DBG_TRACE, "lorvex_acquire_res\n");
    return lor_acquire_res_polling(
        res, access, access == kResWrite ? TRUE : FALSE, LORVEX_ERR_AQ_NO_WORK, "LORVEX_ERR_AQ_NO_WORK", 0,
        [hw, res, access](u32* time_left) {
            lorvex_status s = lorvex_aq_req_res(hw, res, access, 0, time_left, NULL);
            // "Already done" from the firmware is no work for the caller.
            if (s != LORVEX_SUCCESS && hw->aq.sq_last_status == LORVEX_AQ_RC_EEXIST) {
                s = LORVEX_ERR_AQ_NO_WORK;
            }
            return s;
        });
}

// The retry helper is given the AdminQ time-out as its retry status. The final status is dropped,
// so the caller does not learn of a release that failed.
void lorvex_release_res(lorvex_hw* hw, u16 res) {
    lorvex_debug(hw, LORVEX_DBG_TRACE, "lorvex_release_res\n");
    (void)lor_release_res_retrying(LORVEX_ERR_AQ_TIMEOUT,
                                   [hw, res] { return lorvex_aq_release_res(hw, res, 0, NULL); });
}

lorvex_status lorvex_aq_send_driver_version(lorvex_hw* hw, const lorvex_driver_ver* dv,
                                            lorvex_aq_cmd_details* cd) {
    if (dv == NULL) {
        return LORVEX_ERR_PARAM;
    }
    lorvex_aq_desc desc;
    lorvex_fill_cmd_desc(&desc, LORVEX_AQC_OPC_DRIVER_VER);
    desc.params.raw[0] = dv->major_ver;
    desc.params.raw[1] = dv->minor_ver;
    desc.params.raw[2] = dv->build_ver;
    desc.params.raw[3] = dv->subbuild_ver;
    // Set before the string is measured, so a command without a string carries the flag too.
    desc.flags |= LORVEX_AQ_FLAG_RD;
    // The string up to its first zero or non-ASCII byte.
    u16 length = 0;
    while (length < kDriverStringBytes && dv->driver_string[length] != 0 &&
           dv->driver_string[length] < 0x80) {
        length++;
    }
    // The copy gives the send a writable buffer, as dv is const. It holds no terminating zero:
    // "Lor" goes out as 3 bytes, and a full array as 32. With length 0 the buffer is left unset
    // and NULL is sent in its place.
    u8 text[kDriverStringBytes];
    std::memcpy(text, dv->driver_string, length);
    return lorvex_aq_send_cmd(hw, &desc, length != 0 ? text : NULL, length, cd);
}

// ---- part number ---------------------------------------------------------------------------------------

lorvex_status lorvex_read_pba_string(lorvex_hw* hw, u8* pba_num, u32 pba_num_size) {
    if (pba_num == NULL) {
        return LORVEX_ERR_PARAM;
    }
    u16 flags = 0;
    // The flag word is checked before the pointer is read, because without the marker word 0x16
    // cannot be taken for a block address.
    lorvex_status status = lorvex_read_sr_word(hw, kPbaFlagsWord, &flags);
    if (status != LORVEX_SUCCESS || flags != kPbaFlagValid) {
        lorvex_debug(hw, LORVEX_DBG_INIT, "Failed to read PBA flags or flag is invalid.\n");
        // A flag word that reads but is wrong is no part number either.
        return status != LORVEX_SUCCESS ? status : LORVEX_ERR_CFG;
    }
    u16 pointer = 0;
    status = lorvex_read_sr_word(hw, kPbaPointerWord, &pointer);
    if (status != LORVEX_SUCCESS) {
        lorvex_debug(hw, LORVEX_DBG_INIT, "Failed to read PBA Block pointer.\n");
        return status;
    }
    u16 size = 0;
    status = lorvex_read_sr_word(hw, pointer, &size);
    if (status != LORVEX_SUCCESS) {
        lorvex_debug(hw, LORVEX_DBG_INIT, "Failed to read PBA Block size.\n");
        return status;
    }
    // The block's first word is its size: the string has one word fewer, two characters a word.
    const u32 words = size != 0 ? size - 1u : 0u;
    // The extra byte is for the terminator. A size word of 6 means 5 words, 10 characters and a
    // buffer of at least 11 bytes; a size of 0 or 1 gives an empty string, which still needs 1
    // byte.
    if (pba_num_size < words * 2u + 1u) {
        lorvex_debug(hw, LORVEX_DBG_INIT, "Buffer to small for PBA data.\n");
        return LORVEX_ERR_PARAM;
    }
    for (u32 i = 0; i < words; i++) {
        u16 word = 0;
        status = lorvex_read_sr_word(hw, static_cast<u16>(pointer + 1u + i), &word);
        // A failure here leaves the characters read so far in the buffer without a terminator, so
        // the buffer must not be used as a string unless the call succeeds.
        if (status != LORVEX_SUCCESS) {
            lorvex_debug(hw, LORVEX_DBG_INIT, "Failed to read PBA Block word %d.\n", i);
            return status;
        }
        // The high byte is the earlier character: a word of 0x4B31 becomes "K1".
        pba_num[2 * i] = static_cast<u8>(word >> 8);
        pba_num[2 * i + 1] = static_cast<u8>(word);
    }
    pba_num[words * 2u] = '\0';
    return LORVEX_SUCCESS;
}
