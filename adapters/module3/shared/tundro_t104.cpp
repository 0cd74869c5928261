// The third-generation controller (t104).
#include "tundro_t104.h"

#include <cstring>

#include "hwaprim.h"
#include "tundro_api.h"
#include "tundro_blocks.h"
#include "tundro_bypass_sdp.h"
#include "tundro_common.h"
#include "tundro_hic.h"
#include "tundro_mbx.h"
#include "tundro_phy.h"
#include "tundro_regs.h"
#include "tundro_t102.h"

namespace {

// Polls and pauses.
constexpr u32 kRegisterSemaphorePolls = 10000;
// Each of the two semaphore waits can last 10000 x 50 us = 500 ms before it gives up.
constexpr u32 kRegisterSemaphorePollUs = 50;
constexpr u32 kSwfwAttemptsT104 = 200;
// With the 5 ms pause, 200 attempts add up to 1 s of pauses and 1000 attempts to 5 s, on top of
// the time spent waiting for the semaphores.
constexpr u32 kSwfwAttemptsLater = 1000;
constexpr u32 kSwfwAttemptPauseMs = 5;
constexpr u32 kFlashDonePolls = 20000;
constexpr u32 kFlashDonePollMs = 5;
// The poll count stays at 20000, so the longest wait grows from 100 s at 5 ms to 3000 s at 150 ms.
constexpr u32 kFlashDonePollLimitedMs = 150;
constexpr u32 kResetPolls = 10;
constexpr u32 kResetSettleMs = 100;
constexpr u32 kLimitedPlatformResetMs = 1000;
constexpr u32 kEepromSemaphoreDelayMs = 10;
constexpr u32 kLedCount = 4;
constexpr u32 kRarCount = 128;

// The register offset comes from the per-controller table hw->mvals, which must be set before any
// NVM function here runs.
u32 Eec(tundro_hw* hw) {
    return hw->mvals->nvm_ctrl;
}

} // namespace

// ---- NVM ------------------------------------------------------------------------------------------------

s32 tundro_init_eeprom_params_t104(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The type field doubles as the "already done" mark, so repeated calls neither read the
    // register again nor change the size.
    if (hw->eeprom.type != tundro_eeprom_uninitialized)
        return TUNDRO_SUCCESS;
    hw->eeprom.semaphore_delay = kEepromSemaphoreDelayMs;
    hw->eeprom.type = tundro_flash;
    const u32 eec = tundro_read_reg(hw, Eec(hw));
    hw->eeprom.word_size = tundro_eeprom_words_from_eec(eec);
    TUNDRO_MSG("Eeprom params: type = %d, size = %d\n", int(hw->eeprom.type), int(hw->eeprom.word_size));
    return TUNDRO_SUCCESS;
}

namespace {

// One shadow-RAM operation under the NVM resource.
template <class Op> s32 UnderNvm(tundro_hw* hw, Op op) {
    // A missing acquire slot is reported like a busy resource, and op does not run in either case.
    // On success op() is evaluated as an argument, so it has finished before the resource is given
    // back. Don't use this from code that already holds the NVM resource: the second acquisition
    // would see the caller's own bit, use up all its attempts, fail, and end by breaking that
    // lock.
    if (hw->mac.ops.acquire_swfw_sync == NULL || hw->mac.ops.acquire_swfw_sync(hw, TUNDRO_SWFW_EEPROM) != 0)
        return TUNDRO_ERR_SWFW_SYNC;
    return tundro_give_back_swfw_sync(hw, TUNDRO_SWFW_EEPROM, op());
}

} // namespace

s32 tundro_read_eerd_t104(tundro_hw* hw, u16 offset, u16* data) {
    TUNDRO_ENTER();
    return UnderNvm(hw, [&] { return tundro_read_eerd_generic(hw, offset, data); });
}

s32 tundro_read_eerd_buffer_t104(tundro_hw* hw, u16 offset, u16 words, u16* data) {
    TUNDRO_ENTER();
    // The resource is held over the whole run of words, so no agent that honours it can change the
    // NVM between two words.
    return UnderNvm(hw, [&] { return tundro_read_eerd_buffer_generic(hw, offset, words, data); });
}

s32 tundro_write_eewr_t104(tundro_hw* hw, u16 offset, u16 data) {
    TUNDRO_ENTER();
    return UnderNvm(hw, [&] { return tundro_write_eewr_generic(hw, offset, data); });
}

s32 tundro_write_eewr_buffer_t104(tundro_hw* hw, u16 offset, u16 words, u16* data) {
    TUNDRO_ENTER();
    return UnderNvm(hw, [&] { return tundro_write_eewr_buffer_generic(hw, offset, words, data); });
}

s32 tundro_calc_eeprom_checksum_t104(tundro_hw* hw) {
    TUNDRO_ENTER();
    // This takes no lock itself and reads through the generic function, because the checksum
    // operations below call it with the NVM resource already held. Passing tundro_read_eerd_t104
    // here would try to take the resource a second time.
    return tundro_calc_checksum_sections(hw, tundro_read_eerd_generic, NULL, 0, true, __func__);
}

namespace {

// Word 0 through the read operation: proves the NVM readable before a checksum run. A failure is
// reported under the checksum operation that asked.
s32 ReadFirstWord(tundro_hw* hw, const char* caller) {
    u16 word = 0;
    // The read slot takes and releases the NVM resource itself, so this must run before the caller
    // acquires it.
    const s32 status =
        hw->eeprom.ops.read != NULL ? hw->eeprom.ops.read(hw, 0, &word) : TUNDRO_NOT_IMPLEMENTED;
    if (status != TUNDRO_SUCCESS)
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: EEPROM read failed\n", caller);
    return status;
}

// One s32 carries two meanings: 0 to 0xFFFF is the checksum itself, anything else is a status.
// Callers must test the range before they narrow it to 16 bits.
s32 CalcChecksum(tundro_hw* hw) {
    return hw->eeprom.ops.calc_checksum != NULL ? hw->eeprom.ops.calc_checksum(hw) : TUNDRO_NOT_IMPLEMENTED;
}

} // namespace

s32 tundro_validate_eeprom_checksum_t104(tundro_hw* hw, u16* checksum) {
    TUNDRO_ENTER();
    // The order matters: this read locks on its own, so it comes before the acquisition that
    // covers the calculation and the read of the stored word.
    s32 status = ReadFirstWord(hw, __func__);
    if (status != TUNDRO_SUCCESS)
        return status;
    if (hw->mac.ops.acquire_swfw_sync(hw, TUNDRO_SWFW_EEPROM) != TUNDRO_SUCCESS)
        return TUNDRO_ERR_SWFW_SYNC;
    status = CalcChecksum(hw);
    // For example, 0x1234 is taken as a checksum and goes on to the comparison, while a negative
    // value skips the block and is returned as the error after the release.
    if (status >= 0 && status <= 0xFFFF) {
        const u16 calculated = u16(status);
        u16 stored = 0;
        // From here status holds the outcome of the read and no longer the checksum, so a valid
        // NVM returns TUNDRO_SUCCESS and not the sum.
        status = tundro_read_eerd_generic(hw, TUNDRO_EEPROM_CHECKSUM_WORD, &stored);
        if (status == TUNDRO_SUCCESS) {
            if (stored != calculated) {
                TUNDRO_MSG("Invalid EEPROM checksum\n");
                status = TUNDRO_ERR_EEPROM_CHECKSUM;
            }
            // The calculated value is handed out on a mismatch too, so the caller can report it.
            // It is left untouched when the calculation or the read of the stored word failed.
            if (checksum != NULL)
                *checksum = calculated;
        }
    }
    hw->mac.ops.release_swfw_sync(hw, TUNDRO_SWFW_EEPROM);
    return status;
}

s32 tundro_update_eeprom_checksum_t104(tundro_hw* hw) {
    TUNDRO_ENTER();
    s32 status = ReadFirstWord(hw, __func__);
    if (status != TUNDRO_SUCCESS)
        return status;
    if (hw->mac.ops.acquire_swfw_sync(hw, TUNDRO_SWFW_EEPROM) != TUNDRO_SUCCESS)
        return TUNDRO_ERR_SWFW_SYNC;
    status = CalcChecksum(hw);
    if (status >= 0 && status <= 0xFFFF) {
        const u16 checksum = u16(status);
        // The generic write is used because the NVM resource is already held; the t104 write would
        // try to acquire it again.
        status = tundro_write_eewr_generic(hw, TUNDRO_EEPROM_CHECKSUM_WORD, checksum);
        // EEWR cannot say a write was not taken: the shadow RAM goes into the flash only once the checksum
        // reads back, never with a checksum that does not hold.
        u16 back = 0;
        if (status == TUNDRO_SUCCESS &&
            (tundro_read_eerd_generic(hw, TUNDRO_EEPROM_CHECKSUM_WORD, &back) != TUNDRO_SUCCESS || back != checksum))
            status = TUNDRO_ERR_EEPROM;
        // The flash copy runs with the NVM resource still held, since tundro_update_flash_t104
        // doesn't take it itself. Other users of the NVM are kept out until the copy ends or times
        // out.
        if (status == TUNDRO_SUCCESS)
            status = tundro_update_flash_t104(hw);
    }
    hw->mac.ops.release_swfw_sync(hw, TUNDRO_SWFW_EEPROM);
    return status;
}

s32 tundro_poll_flash_update_done_t104(tundro_hw* hw) {
    TUNDRO_ENTER();
    const u32 pause = hw->mac.limited_platform ? kFlashDonePollLimitedMs : kFlashDonePollMs;
    for (u32 i = 0; i < kFlashDonePolls; ++i) {
        // The bit is tested before the first pause, so an idle flash costs one register read and
        // no delay.
        if (tundro_read_reg(hw, Eec(hw)) & TUNDRO_EEC_FLUDONE)
            return TUNDRO_SUCCESS;
        HwaDelayMilliseconds(pause);
    }
    TUNDRO_MSG("Flash update status polling timed out\n");
    return TUNDRO_ERR_EEPROM;
}

namespace {

s32 WaitFlashUpdate(tundro_hw* hw) {
    const s32 status = tundro_poll_flash_update_done_t104(hw);
    if (status == TUNDRO_SUCCESS)
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Flash update complete\n", "tundro_update_flash_t104");
    else
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Flash update time out\n", "tundro_update_flash_t104");
    return status;
}

} // namespace

s32 tundro_update_flash_t104(tundro_hw* hw) {
    TUNDRO_ENTER();
    // An earlier copy must have finished before a new one is requested. If it doesn't finish, FLUP
    // is never written.
    if (tundro_poll_flash_update_done_t104(hw) != TUNDRO_SUCCESS) {
        TUNDRO_MSG("Flash update time out\n");
        return TUNDRO_ERR_EEPROM;
    }
    tundro_write_reg(hw, Eec(hw), tundro_read_reg(hw, Eec(hw)) | TUNDRO_EEC_FLUP);
    s32 status = WaitFlashUpdate(hw);
    // The control register is read afresh for this case, so SEC1VAL is judged as it stands after
    // the first copy.
    if (hw->mac.type == tundro_mac_t104 && hw->revision_id == 0) {
        // The first silicon copies into the bank that is not valid: a second copy fills the other.
        const u32 eec = tundro_read_reg(hw, Eec(hw));
        if (eec & TUNDRO_EEC_SEC1VAL)
            tundro_write_reg(hw, Eec(hw), eec | TUNDRO_EEC_FLUP);
        status = WaitFlashUpdate(hw);
    }
    return status;
}

// ---- software/firmware semaphore -------------------------------------------------------------------------

s32 tundro_get_swfw_sync_semaphore(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Two locks are taken in a fixed order: SMBI first, then REGSMP. Reading a register while its
    // bit is clear is what takes the lock, so there is no write to claim it. Controllers with
    // reg_5010_writable set skip SMBI here, and also when giving back.
    if (!hw->mac.reg_5010_writable) {
        u32 i = 0;
        for (; i < kRegisterSemaphorePolls; ++i) {
            if ((tundro_read_reg(hw, hw->mvals->sw_semaphore) & TUNDRO_SWSM_SMBI) == 0)
                break;
            HwaDelayMicroseconds(kRegisterSemaphorePollUs);
        }
        // i reaches the limit only when no read found SMBI clear. Nothing is held at that point,
        // so the function returns without a release.
        if (i == kRegisterSemaphorePolls) {
            TUNDRO_MSG("Software semaphore SMBI between device drivers not granted.\n\n");
            return TUNDRO_ERR_EEPROM;
        }
    }
    for (u32 i = 0; i < kRegisterSemaphorePolls; ++i) {
        // This read has a side effect: when it finds REGSMP clear, the semaphore is now ours and
        // must be given back with tundro_release_swfw_sync_semaphore.
        if ((tundro_read_reg(hw, hw->mvals->swfw_sync) & TUNDRO_SWFW_REGSMP) == 0)
            return TUNDRO_SUCCESS;
        HwaDelayMicroseconds(kRegisterSemaphorePollUs);
    }
    TUNDRO_MSG("REGSMP Software NVM semaphore not granted.\n\n");
    // REGSMP is another agent's: only the SMBI taken above is given back.
    if (!hw->mac.reg_5010_writable)
        tundro_write_reg(hw, hw->mvals->sw_semaphore,
                         tundro_read_reg(hw, hw->mvals->sw_semaphore) & ~TUNDRO_SWSM_SMBI);
    tundro_write_flush(hw);
    return TUNDRO_ERR_EEPROM;
}

void tundro_release_swfw_sync_semaphore(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The locks are given back in the reverse order of taking, REGSMP before SMBI. The other bits
    // of the register are written back as read, so resource locks of other agents survive.
    tundro_write_reg(hw, hw->mvals->swfw_sync,
                     tundro_read_reg(hw, hw->mvals->swfw_sync) & ~TUNDRO_SWFW_REGSMP);
    if (!hw->mac.reg_5010_writable)
        tundro_write_reg(hw, hw->mvals->sw_semaphore,
                         tundro_read_reg(hw, hw->mvals->sw_semaphore) & ~TUNDRO_SWSM_SMBI);
    // The flush pushes the posted writes out, so the semaphores are really free before the caller
    // goes on or starts a delay.
    tundro_write_flush(hw);
}

u32 tundro_swfw_software_bits(u32 mask) {
    return mask & TUNDRO_SWFW_SW_MASK;
}

u32 tundro_swfw_firmware_bits(u32 mask) {
    // The firmware has its own copy of each software bit. The low four move up by
    // TUNDRO_SWFW_FW_SHIFT and the I2C bits by two places; a mask of 0x3, for example, gives 0x3
    // << TUNDRO_SWFW_FW_SHIFT.
    return ((mask & 0xFu) << TUNDRO_SWFW_FW_SHIFT) | ((mask & TUNDRO_SWFW_I2C_MASK) << 2);
}

u32 tundro_swfw_hardware_bits(u32 mask) {
    // The NVM is the one resource with a hardware bit here; for the others the result is 0 and
    // adds nothing to the busy test.
    return (mask & TUNDRO_SWFW_EEPROM) != 0 ? TUNDRO_SWFW_HW_NVM : 0;
}

// The lock has two levels. The semaphores are held just long enough to inspect and change the sync
// register, and the software bits set in it are the lock that lasts until
// tundro_release_swfw_sync_t104. On any error none of the requested bits has been set for the
// caller.
s32 tundro_acquire_swfw_sync_t104(tundro_hw* hw, u32 mask) {
    TUNDRO_ENTER();
    const u32 sw = tundro_swfw_software_bits(mask);
    const u32 fw = tundro_swfw_firmware_bits(mask);
    const u32 hwb = tundro_swfw_hardware_bits(mask);
    const u32 attempts = hw->mac.type < tundro_mac_t105 ? kSwfwAttemptsT104 : kSwfwAttemptsLater;
    const u32 reg = hw->mvals->swfw_sync;
    for (u32 i = 0; i < attempts; ++i) {
        // A semaphore that isn't granted ends the acquisition at once. The attempts are meant for
        // a busy resource, not for a blocked register.
        if (tundro_get_swfw_sync_semaphore(hw) != TUNDRO_SUCCESS) {
            TUNDRO_MSG("Failed to get NVM access and register semaphore, returning TUNDRO_ERR_SWFW_SYNC\n");
            return TUNDRO_ERR_SWFW_SYNC;
        }
        const u32 sync = tundro_read_reg(hw, reg);
        // It is all or nothing: when the mask names two resources and one is busy, neither is
        // taken.
        if ((sync & (sw | fw | hwb)) == 0) {
            tundro_write_reg(hw, reg, sync | sw);
            tundro_release_swfw_sync_semaphore(hw);
            return TUNDRO_SUCCESS;
        }
        // The semaphores must be free during the pause, because the present holder needs them to
        // clear its own bits.
        tundro_release_swfw_sync_semaphore(hw);
        HwaDelayMilliseconds(kSwfwAttemptPauseMs);
    }
    // All attempts are used up. One last look under the semaphores decides who is blocking and
    // whether the lock may be broken.
    if (tundro_get_swfw_sync_semaphore(hw) != TUNDRO_SUCCESS) {
        TUNDRO_MSG("Failed to get NVM sempahore and register semaphore while forcefully ignoring FW "
                   "sempahore bit(s) and setting SW semaphore bit(s), returning TUNDRO_ERR_SWFW_SYNC\n");
        return TUNDRO_ERR_SWFW_SYNC;
    }
    const u32 sync = tundro_read_reg(hw, reg);
    if ((sync & (fw | hwb)) != 0) {
        // The firmware or the hardware is still using the resource: taking it from them would let two
        // agents write the NVM or the PHY at once, so the caller is told it is busy.
        tundro_release_swfw_sync_semaphore(hw);
        TUNDRO_MSG("Returning error TUNDRO_ERR_SWFW_SYNC\n");
        return TUNDRO_ERR_SWFW_SYNC;
    }
    if ((sync & sw) != 0) {
        // Another software agent left its bits: break its lock so that the next acquisition finds the
        // resource free.
        const u32 clear =
            TUNDRO_SWFW_STALE_SW_CLEAR | ((sw & TUNDRO_SWFW_I2C_MASK) != 0 ? TUNDRO_SWFW_I2C_MASK : 0);
        // The clear mask is wider than the request: it covers all of TUNDRO_SWFW_STALE_SW_CLEAR,
        // and the I2C bits only when the caller asked for one of them. The caller still gets an
        // error and has to acquire again.
        tundro_write_reg(hw, reg, sync & ~clear);
        tundro_release_swfw_sync_semaphore(hw);
        TUNDRO_MSG("Resource not released by other SW, returning TUNDRO_ERR_SWFW_SYNC\n");
        return TUNDRO_ERR_SWFW_SYNC;
    }
    // This is reached when the resource came free after the last attempt. It isn't taken here, so
    // the caller may simply try again.
    tundro_release_swfw_sync_semaphore(hw);
    TUNDRO_MSG("Returning error TUNDRO_ERR_SWFW_SYNC\n");
    return TUNDRO_ERR_SWFW_SYNC;
}

void tundro_release_swfw_sync_t104(tundro_hw* hw, u32 mask) {
    TUNDRO_ENTER();
    // The semaphores are given back only when they were ours to give. Without them our bits are still
    // cleared when the read finds REGSMP free (the read hands it to us, and the write gives it back);
    // found held, the register is another agent's to write at that moment and our bits stay for the
    // acquisition's stale-bit rule.
    const bool held = tundro_get_swfw_sync_semaphore(hw) == TUNDRO_SUCCESS;
    const u32 reg = hw->mvals->swfw_sync;
    const u32 sync = tundro_read_reg(hw, reg);
    // Only the software bits of this mask are cleared; other resources held at the same time stay
    // locked.
    if (held || (sync & TUNDRO_SWFW_REGSMP) == 0)
        tundro_write_reg(hw, reg, sync & ~tundro_swfw_software_bits(mask));
    if (held)
        tundro_release_swfw_sync_semaphore(hw);
}

u32 tundro_read_swfw_sync_bits(tundro_hw* hw) {
    // The fixed offset serves callers that run before the register table is set.
    const u32 reg = hw->mvals != NULL ? hw->mvals->swfw_sync : TUNDRO_SW_FW_SYNC;
    const u32 sync = tundro_read_reg(hw, reg);
    // From the t104 on, reading the register with REGSMP clear takes the semaphore, so the same
    // value is written back to free it. With REGSMP set it belongs to someone else and nothing is
    // written.
    if (hw->mac.type >= tundro_mac_t104 && (sync & TUNDRO_SWFW_REGSMP) == 0)
        tundro_write_reg(hw, reg, sync);
    return sync;
}

void tundro_init_swfw_sync_t104(tundro_hw* hw) {
    TUNDRO_ENTER();
    (void)tundro_get_swfw_sync_semaphore(hw);
    // The release follows whether or not the semaphores were granted, which clears any that
    // earlier software left set.
    tundro_release_swfw_sync_semaphore(hw);
    // Asking for all software bits also cleans up old resource locks: if some were left behind,
    // the acquisition fails but breaks them on its way out. If it succeeds, everything is given
    // straight back.
    if (hw->mac.ops.acquire_swfw_sync(hw, TUNDRO_SWFW_SW_MASK) == TUNDRO_SUCCESS)
        hw->mac.ops.release_swfw_sync(hw, TUNDRO_SWFW_SW_MASK);
}

// ---- reset, start, link
// ------------------------------------------------------------------------------------

s32 tundro_reset_hw_t104(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Traffic must be stopped before the reset; if that fails, the controller isn't reset at all.
    s32 status = tundro_stop_adapter(hw);
    if (status != TUNDRO_SUCCESS)
        return status;
    tundro_clear_tx_pending(hw);
    s32 result = TUNDRO_SUCCESS;
    // The loop normally runs once. A pending double reset sends it round a second time, and since
    // the flag is cleared first there is no third pass.
    for (;;) {
        // Holding the PHY resource keeps its other users off the PHY at the moment of the reset.
        // It is given back right after the write, before the polling.
        status = hw->mac.ops.acquire_swfw_sync(hw, hw->phy.phy_semaphore_mask);
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("semaphore failed with %d\n", status);
            return TUNDRO_ERR_SWFW_SYNC;
        }
        tundro_write_reg(hw, TUNDRO_CTRL, tundro_read_reg(hw, TUNDRO_CTRL) | TUNDRO_CTRL_RST);
        tundro_write_flush(hw);
        hw->mac.ops.release_swfw_sync(hw, hw->phy.phy_semaphore_mask);
        u32 ctrl = 0;
        for (u32 i = 0; i < kResetPolls; ++i) {
            HwaDelayMicroseconds(1);
            ctrl = tundro_read_reg(hw, TUNDRO_CTRL);
            if ((ctrl & (TUNDRO_CTRL_RST | TUNDRO_CTRL_LNK_RST)) == 0)
                break;
        }
        if (hw->mac.limited_platform)
            HwaDelayMilliseconds(kLimitedPlatformResetMs);
        if ((ctrl & (TUNDRO_CTRL_RST | TUNDRO_CTRL_LNK_RST)) != 0) {
            // The failure is only noted: the settling time and the set-up below still run, and the
            // error is returned at the end.
            result = TUNDRO_ERR_RESET_FAILED;
            TUNDRO_MSG("Reset polling failed to complete.\n\n");
        }
        HwaDelayMilliseconds(kResetSettleMs);
        if ((hw->mac.flags & TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED) == 0)
            break;
        hw->mac.flags &= u8(~TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED);
    }
    tundro_write_reg(hw, TUNDRO_RXPB(0), TUNDRO_RXPBSIZE_T104);

    (void)tundro_get_mac_addr(hw, hw->mac.perm_addr);
    // The count is put back to 128 before the addresses are set up, because an earlier reset may
    // have lowered it to 127.
    hw->mac.num_rar_entries = kRarCount;
    (void)tundro_init_rx_addrs(hw);
    (void)tundro_get_san_mac_addr(hw, hw->mac.san_addr);
    if (tundro_validate_mac_addr(hw->mac.san_addr) == TUNDRO_SUCCESS) {
        // A valid SAN address gets the last entry: with 128 entries its index is 127. The count
        // then drops to 127, so that ordinary addresses can't overwrite it.
        hw->mac.san_mac_rar_index = u8(hw->mac.num_rar_entries - 1);
        (void)tundro_set_rar(hw, hw->mac.san_mac_rar_index, hw->mac.san_addr, 0, 0x80000000u);
        (void)tundro_clear_vqpool(hw, hw->mac.san_mac_rar_index, 0xFFFFFFFFu);
        hw->mac.num_rar_entries -= 1;
    }
    u16 wwnn = 0;
    u16 wwpn = 0;
    (void)tundro_get_wwn_prefix(hw, &wwnn, &wwpn);
    if (tundro_read_reg(hw, hw->mvals->fw_status) & TUNDRO_FWSM_TS_ENABLED)
        hw->mac.thermal_sensor_enabled = true;
    return result;
}

s32 tundro_start_hw_t104(tundro_hw* hw) {
    TUNDRO_ENTER();
    (void)tundro_set_phy_power(hw, true);
    s32 status = tundro_start_hw_generic(hw);
    // The second stage runs only when the generic start succeeded. The result of powering the PHY
    // is ignored, so it doesn't stop the start.
    if (status == TUNDRO_SUCCESS)
        status = tundro_start_hw_gen2(hw);
    return status;
}

u32 tundro_get_media_type_t104(tundro_hw* hw) {
    TUNDRO_ENTER();
    (void)hw;
    return TUNDRO_MEDIA_TYPE_COPPER_T104;
}

u64 tundro_get_supported_physical_layer_t104(tundro_hw* hw) {
    TUNDRO_ENTER();
    u16 ability = 0;
    (void)tundro_read_phy_reg(hw, TUNDRO_MDIO_PHY_EXT_ABILITY, TUNDRO_MDIO_MMD_PMA_PMD, &ability);
    // ability stays 0 if the PHY read fails, so the result then lacks the 10G, 1G and 100M layers
    // instead of reporting an error.
    u64 layer = 0;
    if (ability & TUNDRO_MDIO_PHY_10GBASET_ABILITY)
        layer |= TUNDRO_PHYSICAL_LAYER_10GBASE_T;
    if (ability & TUNDRO_MDIO_PHY_1000BASET_ABILITY)
        layer |= TUNDRO_PHYSICAL_LAYER_1000BASE_T;
    if (ability & TUNDRO_MDIO_PHY_100BASETX_ABILITY)
        layer |= TUNDRO_PHYSICAL_LAYER_100BASE_TX;
    // The 2.5G and 5G layers follow from the controller type and not from the ability register.
    if (hw->mac.type == tundro_mac_t105)
        layer |= TUNDRO_PHYSICAL_LAYER_2500_5000BASE_T;
    return layer;
}

s32 tundro_get_link_capabilities_t104(tundro_hw* hw, u32* speed, bool* autoneg) {
    TUNDRO_ENTER();
    // The limited platform has a fixed 1G link without negotiation, which fits the empty
    // setup_link slot chosen in tundro_init_ops_t104.
    if (hw->mac.limited_platform) {
        *speed = TUNDRO_LINK_SPEED_1GB_FULL;
        *autoneg = false;
        return TUNDRO_SUCCESS;
    }
    (void)tundro_get_copper_link_capabilities_generic(hw, speed, autoneg);
    return TUNDRO_SUCCESS;
}

s32 tundro_setup_mac_link_t104(tundro_hw* hw, u32 speed, bool autoneg_wait) {
    TUNDRO_ENTER();
    return tundro_setup_phy_link_speed(hw, speed, autoneg_wait);
}

// ---- LEDs and the thermal sensor
// ----------------------------------------------------------------------------

s32 tundro_blink_led_start_t104(tundro_hw* hw, u32 index) {
    TUNDRO_ENTER();
    if (index >= kLedCount)
        return TUNDRO_ERR_PARAM;
    u32 speed = 0;
    bool up = false;
    (void)tundro_check_link(hw, &speed, &up, false);
    if (!up) {
        // Without link the LED is not driven: force the link up while it blinks.
        tundro_write_reg(hw, TUNDRO_MACC, tundro_read_reg(hw, TUNDRO_MACC) | TUNDRO_MACC_FLU_BLINK);
    }
    u32 led = tundro_read_reg(hw, TUNDRO_LEDCTL);
    // Just this LED's mode field is cleared before its blink bit is set; the fields of the other
    // LEDs share the register and must be kept.
    led &= ~(TUNDRO_LED_MODE_MASK << TUNDRO_LED_SHIFT(index));
    led |= TUNDRO_LED_BLINK << TUNDRO_LED_SHIFT(index);
    tundro_write_reg(hw, TUNDRO_LEDCTL, led);
    tundro_write_flush(hw);
    return TUNDRO_SUCCESS;
}

s32 tundro_blink_led_stop_t104(tundro_hw* hw, u32 index) {
    TUNDRO_ENTER();
    if (index >= kLedCount)
        return TUNDRO_ERR_PARAM;
    u32 led = tundro_read_reg(hw, TUNDRO_LEDCTL);
    led &= ~((TUNDRO_LED_MODE_MASK | TUNDRO_LED_BLINK) << TUNDRO_LED_SHIFT(index));
    led |= TUNDRO_LED_LINK_ACTIVE << TUNDRO_LED_SHIFT(index);
    tundro_write_reg(hw, TUNDRO_LEDCTL, led);
    // The forced link is dropped without checking whether the start had set it; clearing a clear
    // bit does no harm.
    tundro_write_reg(hw, TUNDRO_MACC, tundro_read_reg(hw, TUNDRO_MACC) & ~TUNDRO_MACC_FLU_BLINK);
    tundro_write_flush(hw);
    return TUNDRO_SUCCESS;
}

namespace {

// The sensor is on the first port's copper PHY, read once the firmware allows it.
s32 ThermalGate(tundro_hw* hw) {
    // The two refusals differ: an older controller or the second port gives
    // TUNDRO_NOT_IMPLEMENTED, while a suitable port whose firmware hasn't enabled the sensor gives
    // TUNDRO_ERR_NOT_SUPPORTED.
    if (hw->mac.type < tundro_mac_t104 || (tundro_read_reg(hw, TUNDRO_STATUS) & TUNDRO_STATUS_LAN_ID_1) != 0)
        return TUNDRO_NOT_IMPLEMENTED;
    if (!hw->mac.thermal_sensor_enabled)
        return TUNDRO_ERR_NOT_SUPPORTED;
    return TUNDRO_SUCCESS;
}

} // namespace

s32 tundro_get_thermal_sensor_data_t104(tundro_hw* hw) {
    TUNDRO_ENTER();
    s32 status = ThermalGate(hw);
    if (status != TUNDRO_SUCCESS)
        return status;
    u16 value = 0;
    status = tundro_read_phy_reg(hw, TUNDRO_PHY_TEMP, TUNDRO_MDIO_MMD_VENDOR, &value);
    if (status != TUNDRO_SUCCESS)
        return status;
    // The temperature is the high byte of the register: 0x3C80 gives 0x3C, or 60. On a failed read
    // the previous value stays.
    hw->mac.thermal[0].temp = u8(value >> 8);
    return TUNDRO_SUCCESS;
}

s32 tundro_init_thermal_sensor_thresh_t104(tundro_hw* hw) {
    TUNDRO_ENTER();
    s32 status = ThermalGate(hw);
    if (status != TUNDRO_SUCCESS)
        return status;
    // Clearing comes before the reads, so a failed read leaves zero thresholds and not old ones.
    std::memset(hw->mac.thermal, 0, sizeof(hw->mac.thermal));
    u16 caution = 0;
    u16 maximum = 0;
    status = tundro_read_phy_reg(hw, TUNDRO_PHY_TEMP_CAUTION, TUNDRO_MDIO_MMD_VENDOR, &caution);
    if (status == TUNDRO_SUCCESS)
        status = tundro_read_phy_reg(hw, TUNDRO_PHY_TEMP_MAX, TUNDRO_MDIO_MMD_VENDOR, &maximum);
    if (status != TUNDRO_SUCCESS)
        return status;
    hw->mac.thermal[0].location = 1;
    // As with the temperature, the high byte counts: 0x5A00 gives a threshold of 90.
    hw->mac.thermal[0].caution_thresh = u8(caution >> 8);
    hw->mac.thermal[0].max_op_thresh = u8(maximum >> 8);
    return TUNDRO_SUCCESS;
}

// ---- the operation tables
// ------------------------------------------------------------------------------------

static_assert(TUNDRO_T104_PROTECTED_BLOCKS <= TUNDRO_PROTECTED_BLOCK_ROWS_MAX);
// The array bound is the same macro that is passed on as the row count. An extra row fails to
// compile, but a missing one leaves a zero-filled row that is still counted, so change both
// together.
const tundro_protected_block tundro_t104_protected_blocks[TUNDRO_T104_PROTECTED_BLOCKS] = {
    {0x07, 0x8, 1, 1, 1, 0x0100, NULL},     {0x08, 0x8, 1, 1, 1, 0x0100, NULL},
    {0x09, 0x1, 1, 1, 3, 0xFFFF, NULL},     {0x0A, 0x1, 1, 1, 3, 0xFFFF, NULL},
    {0x09, 0x200, 1, 0, 0, 0xFFFF, NULL},   {0x0A, 0x200, 1, 0, 0, 0xFFFF, NULL},
    {0x17, 0x80, 1, 0, 0, 0xFFFF, NULL},    {0x28, 0x800, 1, 0, 6, 0xFFFF, NULL},
    {0x27, 0x400, 1, 0, 8, 0xFFFF, NULL},   {0x30, 0x40, 0, 0, 2, 0xFFFF, NULL},
    {0x33, 0x40, 0, 0, 3, 0xFFFF, NULL},    {0x37, 0x2, 1, 0, 6, 0xFFFF, NULL},
    {0x38, 0x20, 0, 0, 1, 0x0003, NULL},    {0x06, 0x100, 1, 7, 1, 0x2000, NULL},
    {0x00, 0x100, 0, 0, 1, 0x0700, NULL},   {0x04, 0x10, 0, 0, 1, 0xFFFF, NULL},
    {0x0F, 0x10, 0, 0, 1, 0xFFFF, NULL},    {0x05, 0x10, 0, 0, 1, 0xFFFF, NULL},
    {0x06, 0x20, 1, 0x11, 3, 0xFFFF, NULL}, {0x20, 0x1000, 1, 0, 0, 0xFFFF, NULL},
};

s32 tundro_get_protected_blocks_t104(tundro_hw* hw, tundro_protected_block* blocks, u16* count,
                                     u32 category_mask, u16* image, u32 image_words) {
    TUNDRO_ENTER();
    return tundro_get_protected_blocks_of_table(hw, tundro_t104_protected_blocks,
                                                u16(TUNDRO_T104_PROTECTED_BLOCKS), blocks, count,
                                                category_mask, image, image_words);
}

namespace {

// The t104's own PHY slots over the generic ones.
void SetPhyChoicesT104(tundro_hw* hw) {
    tundro_phy_ops* phy = &hw->phy.ops;
    // The init slot points back at the t104 function, so a later call through the slot applies
    // these choices again.
    phy->init = tundro_init_phy_ops_t104;
    phy->reset = NULL;
    phy->set_phy_power = tundro_set_copper_phy_power;
}

} // namespace

s32 tundro_init_phy_ops_t104(tundro_hw* hw) {
    TUNDRO_ENTER();
    (void)tundro_init_phy_ops_generic(hw);
    // This must follow the generic set-up, which would otherwise replace these slots.
    SetPhyChoicesT104(hw);
    return TUNDRO_SUCCESS;
}

s32 tundro_init_ops_t104(tundro_hw* hw) {
    TUNDRO_ENTER();
    (void)tundro_init_phy_ops_generic(hw);
    // The generic status is kept and returned at the end; the slots below are filled even when it
    // is an error.
    const s32 status = tundro_init_ops_generic(hw);
    tundro_init_ops_gen2(hw);
    // The flag has to be set before the MAC table is filled, because the choice of setup_link
    // below depends on it.
    if (hw->device_id == TUNDRO_DEV_ID_T104_5)
        hw->mac.limited_platform = true;

    tundro_eeprom_ops* eeprom = &hw->eeprom.ops;
    eeprom->init_params = tundro_init_eeprom_params_t104;
    eeprom->read = tundro_read_eerd_t104;
    eeprom->read_buffer = tundro_read_eerd_buffer_t104;
    eeprom->write = tundro_write_eewr_t104;
    eeprom->write_buffer = tundro_write_eewr_buffer_t104;
    eeprom->update_checksum = tundro_update_eeprom_checksum_t104;
    eeprom->validate_checksum = tundro_validate_eeprom_checksum_t104;
    eeprom->calc_checksum = tundro_calc_eeprom_checksum_t104;
    eeprom->get_protected_blocks = tundro_get_protected_blocks_t104;

    SetPhyChoicesT104(hw);

    tundro_mac_ops* mac = &hw->mac.ops;
    mac->reset_hw = tundro_reset_hw_t104;
    mac->get_media_type = tundro_get_media_type_t104;
    mac->get_supported_physical_layer = tundro_get_supported_physical_layer_t104;
    mac->read_analog_reg8 = NULL;
    mac->write_analog_reg8 = NULL;
    mac->start_hw = tundro_start_hw_t104;
    mac->acquire_swfw_sync = tundro_acquire_swfw_sync_t104;
    mac->release_swfw_sync = tundro_release_swfw_sync_t104;
    mac->init_swfw_sync = tundro_init_swfw_sync_t104;
    hw->mac.rar_used_count = 1;
    mac->get_link_capabilities = tundro_get_link_capabilities_t104;
    mac->setup_link = hw->mac.limited_platform ? NULL : tundro_setup_mac_link_t104;
    mac->get_thermal_sensor_data = tundro_get_thermal_sensor_data_t104;
    mac->init_thermal_sensor_thresh = tundro_init_thermal_sensor_thresh_t104;
    mac->bypass_rw = tundro_bypass_rw_generic;
    mac->bypass_valid_rd = tundro_bypass_valid_rd_generic;
    mac->bypass_set = tundro_bypass_set_generic;
    mac->bypass_rd_eep = tundro_bypass_rd_eep_generic;

    // 128 receive addresses, 128 queues each way, a 384 KB receive packet buffer.
    tundro_set_mac_info(hw, 128, 128, 128, 384);
    hw->mac.max_msix_vectors = tundro_get_pcie_msix_count_generic(hw);
    // Any non-zero firmware mode counts as management firmware being present. This reads a
    // register through hw->mvals, so the table must be set by now.
    hw->mac.mng_fw_present = (tundro_read_reg(hw, hw->mvals->fw_status) & TUNDRO_FWSM_MODE_MASK) != 0;

    hw->mbx.ops.init_params = tundro_init_mbx_params_pf;
    mac->blink_led_start = tundro_blink_led_start_t104;
    mac->blink_led_stop = tundro_blink_led_stop_t104;
    mac->set_fw_drv_ver = tundro_set_fw_drv_ver_generic;
    mac->get_user_priority_map = tundro_get_user_priority_map_generic;
    return status;
}
