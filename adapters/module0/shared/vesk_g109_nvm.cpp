// The g109-g113 semaphores and NVM: the SMBI/SWESMBI pair in the software semaphore register and the
// software ownership bit of EXTCNF_CTRL, the NVM parameters (SPI EEPROM or on-chip flash), the bits
// forced into certain NVM words on every write, the EEWR write, the checksum update with the flash
// commit, the checksum fix of the flash parts and the LED default.
#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_g109.h"
#include "vesk_mac.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

namespace {

// With the comparison `timeouts > 2`, the first three time-outs each cost the full wait; from the
// fourth attempt on SMBI gets one poll.
constexpr u32 kSmbiTimeoutsBeforeShortWait = 2; // above this count the SMBI wait polls once
// Ten tries with a 2 ms pause bound the ownership wait to about 20 ms.
constexpr u32 kOwnershipTries = 10;
constexpr u32 kOwnershipPauseMs = 2;
constexpr u32 kFlashIdlePolls = 2000;
constexpr u32 kFlashIdlePauseMs = 1;

// True for types that can carry on-chip flash, not proof that they do: such a part may still run
// from an SPI EEPROM, so code that depends on flash also checks `nvm.type`.
bool IsFlashType(const vesk_hw* hw) {
    return hw->mac.type == vesk_g111 || hw->mac.type == vesk_g112 || hw->mac.type == vesk_g113;
}

bool IsG112Class(const vesk_hw* hw) {
    return hw->mac.type == vesk_g112 || hw->mac.type == vesk_g113;
}

// Waits until the flash commit bit (EECD bit 19) reads clear: up to 2000 polls 1 ms apart.
s32 WaitFlashIdle(vesk_hw* hw) {
    // The pause comes before each read, so even an idle flash costs 1 ms; the upper bound is about
    // two seconds.
    for (u32 i = 0; i < kFlashIdlePolls; i++) {
        HwaDelayMilliseconds(kFlashIdlePauseMs);
        if ((vesk_read_reg(hw, VESK_EEC) & VESK_G109_EECD_FLASH_UPDATE) == 0) {
            return VESK_OK;
        }
    }
    return VESK_E_NVM;
}

// A missing read slot is an error here, unlike a missing acquire slot below, because the caller
// would otherwise go on with a word that was never filled.
s32 ReadWord(vesk_hw* hw, u16 offset, u16* word) {
    return hw->nvm.ops.read != nullptr ? hw->nvm.ops.read(hw, offset, 1, word) : VESK_E_CONFIG;
}

// The NVM semaphore the firmware shares with us (SWESMBI, or the EXTCNF_CTRL ownership on the g112 and
// g113): held for the time of one write or one commit, so that neither runs while the firmware works on
// the NVM. A record without the slots has no firmware to share with.
s32 AcquireNvm(vesk_hw* hw) {
    return hw->nvm.ops.acquire != nullptr ? hw->nvm.ops.acquire(hw) : VESK_OK;
}

// Call only after AcquireNvm returned VESK_OK; a failed acquire has already given back what it
// took.
void ReleaseNvm(vesk_hw* hw) {
    if (hw->nvm.ops.release != nullptr) {
        hw->nvm.ops.release(hw);
    }
}

// The caller holds the semaphore and has checked the range; nothing here stops a write past the
// end. A failure part way leaves the earlier words written.
s32 WriteEewrWords(vesk_hw* hw, u16 offset, u16 words, const u16* data) {
    for (u32 i = 0; i < words; i++) {
        // EEWR takes one word at a time, so a write still running must end before the register is
        // loaded again.
        s32 status = vesk_poll_eerd_eewr_done(hw, 1);
        if (status != VESK_OK) {
            return status;
        }
        // One register write carries data, word address and start bit together. The address is
        // summed in 32 bits, so it cannot wrap at 16.
        const u32 eewr = static_cast<u32>(data[i]) << VESK_NVM_RW_REG_DATA_SHIFT |
                         (static_cast<u32>(offset) + i) << VESK_NVM_RW_ADDR_SHIFT | VESK_NVM_RW_REG_START;
        vesk_write_reg(hw, VESK_EEWR, eewr);
        // Waiting after the write as well reports a failure for the word it belongs to, and keeps
        // the last word from still being in progress when the caller releases the semaphore.
        status = vesk_poll_eerd_eewr_done(hw, 1);
        if (status != VESK_OK) {
            return status;
        }
    }
    return VESK_OK;
}

// Starts the flash commit (EECD bit 19) and waits for it to end.
s32 CommitFlash(vesk_hw* hw) {
    // A commit already running must finish first; the same bit both starts a commit and shows that
    // one is busy.
    if (WaitFlashIdle(hw) != VESK_OK) {
        return VESK_E_NVM;
    }
    // Parts with this sector-erase opcode need the manageability firmware out of the way first.
    const u32 flop = vesk_read_reg(hw, VESK_FLOP);
    if (((flop & VESK_G109_FLOP_SECTOR_ERASE_MASK) >> VESK_FLOP_SECTOR_ERASE_SHIFT) ==
        VESK_G109_FLOP_NUMONYX_SECTOR_ERASE) {
        // The order matters: arm, then fire. The flush pushes the first write out to the device
        // before the second is issued.
        vesk_write_reg(hw, VESK_HICR, VESK_G109_HICR_COMMIT_ARM);
        vesk_write_flush(hw);
        vesk_write_reg(hw, VESK_HICR, VESK_G109_HICR_COMMIT_FIRE);
    }
    const u32 eecd = vesk_read_reg(hw, VESK_EEC);
    // The other EECD bits are written back as read, so only the commit bit changes.
    vesk_write_reg(hw, VESK_EEC, eecd | VESK_G109_EECD_FLASH_UPDATE);
    return WaitFlashIdle(hw);
}

} // namespace

// ---- SMBI/SWESMBI
// ------------------------------------------------------------------------------------------

s32 vesk_get_hw_semaphore_g109(vesk_hw* hw) {
    VESK_ENTER();
    // A reference into the per-device state, so the count lasts across calls. Nothing in this
    // function resets it: once past the limit, later calls keep the single poll.
    u32& timeouts = hw->chip_data.g109.smbi_timeout_count;
    // The wait grows with the NVM size: 2048 words give 2049 polls. The added one keeps at least
    // one poll while `size_words` is still 0, as before the NVM parameters are set.
    const u32 n = static_cast<u32>(hw->nvm.size_words) + 1;

    // Another driver may hold SMBI; after repeated time-outs a single look is enough.
    if (!vesk_take_smbi(hw, timeouts > kSmbiTimeoutsBeforeShortWait ? 1 : n)) {
        VESK_MSG("Driver can't access device - SMBI bit is set.\n");
        // A time-out on SMBI does not end the call; it only shortens later waits.
        timeouts++;
    }

    // The firmware semaphore decides.
    if (vesk_latch_swesmbi(hw, n)) {
        return VESK_OK;
    }
    // SMBI may have been taken above even though SWESMBI was not, so the failure path gives both
    // back.
    vesk_put_hw_semaphore_g109(hw);
    VESK_MSG("Driver can't access the NVM\n");
    return VESK_E_NVM;
}

void vesk_put_hw_semaphore_g109(vesk_hw* hw) {
    VESK_ENTER();
    vesk_put_hw_semaphore_generic(hw);
}

// ---- EXTCNF_CTRL ownership
// -----------------------------------------------------------------------------------

s32 vesk_get_hw_semaphore_g111(vesk_hw* hw) {
    VESK_ENTER();
    u32 extcnf = vesk_read_reg(hw, VESK_EXT_CONFIG_CTRL);
    for (u32 i = 0; i < kOwnershipTries; i++) {
        // The bit is set again on each try because `extcnf` now holds the value read back, in
        // which a refused request shows as clear.
        extcnf |= VESK_EXT_CONFIG_CTRL_SWFLAG;
        vesk_write_reg(hw, VESK_EXT_CONFIG_CTRL, extcnf);
        // Writing the bit is only a request; ownership is ours when it reads back set.
        extcnf = vesk_read_reg(hw, VESK_EXT_CONFIG_CTRL);
        if ((extcnf & VESK_EXT_CONFIG_CTRL_SWFLAG) != 0) {
            return VESK_OK;
        }
        HwaDelayMilliseconds(kOwnershipPauseMs);
    }
    // Withdraws the request, so that ownership is not granted later to a caller that has already
    // given up.
    vesk_put_hw_semaphore_g111(hw);
    VESK_MSG("Driver can't access the PHY\n");
    return VESK_E_PHY;
}

void vesk_put_hw_semaphore_g111(vesk_hw* hw) {
    VESK_ENTER();
    const u32 extcnf = vesk_read_reg(hw, VESK_EXT_CONFIG_CTRL);
    vesk_write_reg(hw, VESK_EXT_CONFIG_CTRL, extcnf & ~VESK_EXT_CONFIG_CTRL_SWFLAG);
}

// The mutex messages are only debug output and no lock is taken for them; the exclusion comes from
// the EXTCNF_CTRL bit. This pair also serves as the NVM acquire and release of the g112 and g113.
s32 vesk_get_hw_semaphore_g112(vesk_hw* hw) {
    VESK_ENTER();
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Shared code requesting mutex acquire, we ignore");
    const s32 status = vesk_get_hw_semaphore_g111(hw);
    if (status != VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Shared code requesting mutex release, we ignore");
    }
    return status;
}

void vesk_put_hw_semaphore_g112(vesk_hw* hw) {
    VESK_ENTER();
    vesk_put_hw_semaphore_g111(hw);
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Shared code requesting mutex release, we ignore");
}

// ---- NVM access grant
// ------------------------------------------------------------------------------------------

s32 vesk_acquire_nvm_g109(vesk_hw* hw) {
    VESK_ENTER();
    s32 status = vesk_get_hw_semaphore_g109(hw);
    if (status != VESK_OK) {
        return status;
    }
    // The g111 stops at the semaphore, as its writes go through EEWR; the g109 and g110, written
    // over SPI, need the generic access grant too. If that grant fails, the semaphore is returned,
    // so a failed acquire holds nothing.
    if (hw->mac.type != vesk_g111) {
        status = vesk_acquire_nvm_generic(hw);
        if (status != VESK_OK) {
            vesk_put_hw_semaphore_g109(hw);
            return status;
        }
    }
    return VESK_OK;
}

void vesk_release_nvm_g109(vesk_hw* hw) {
    VESK_ENTER();
    // Reverse order of the acquire: the access grant goes back while the semaphore is still held.
    vesk_release_nvm_generic(hw);
    vesk_put_hw_semaphore_g109(hw);
}

// ---- parameters
// ----------------------------------------------------------------------------------------------

s32 vesk_init_nvm_params_g109(vesk_hw* hw) {
    VESK_ENTER();
    vesk_nvm_state& nvm = hw->nvm;
    u32 eecd = vesk_read_reg(hw, VESK_EEC);

    nvm.opcode_bits = 8;
    nvm.clock_delay_us = 1;
    bool wide = (eecd & VESK_EECD_SPI_WIDE) != 0;
    // Override 1 forces the small geometry (8-byte page, 8 address bits) and 2 the large one (32
    // and 16); any other value keeps what EECD reports.
    if (nvm.geometry_override == 1) {
        wide = false;
    } else if (nvm.geometry_override == 2) {
        wide = true;
    }
    nvm.page_size = wide ? 32 : 8;
    nvm.address_bits = wide ? 16 : 8;

    // Both bits must be set: with only 0x00010000 present the part is handled as an SPI EEPROM.
    if (IsFlashType(hw) && (eecd & VESK_G109_EECD_FLASH_PRESENT) == VESK_G109_EECD_FLASH_PRESENT) {
        nvm.type = vesk_nvm_flash_hw;
        nvm.size_words = VESK_G109_FLASH_WORDS;
        eecd &= ~VESK_G109_EECD_BIT20;
        vesk_write_reg(hw, VESK_EEC, eecd);
    } else {
        nvm.type = vesk_nvm_eeprom_spi;
        u32 exponent =
            ((eecd & VESK_G109_EECD_SIZE_MASK) >> VESK_G109_EECD_SIZE_SHIFT) + VESK_G109_EECD_SIZE_BASE;
        // A size field of 2 gives exponent 8, or 256 words. A field of 15 would give 21, and 1 <<
        // 21 cut to 16 bits is 0; the cap holds the size at 16384 words.
        if (exponent > VESK_G109_EECD_MAX_SIZE_EXPONENT) {
            exponent = VESK_G109_EECD_MAX_SIZE_EXPONENT;
        }
        nvm.size_words = static_cast<u16>(1u << exponent);
    }

    if (IsG112Class(hw)) {
        nvm.ops.acquire = vesk_get_hw_semaphore_g112;
        nvm.ops.release = vesk_put_hw_semaphore_g112;
    } else {
        nvm.ops.acquire = vesk_acquire_nvm_g109;
        nvm.ops.release = vesk_release_nvm_g109;
    }
    nvm.ops.read = vesk_read_nvm_eerd;
    nvm.ops.write = vesk_write_nvm_g109;
    nvm.ops.update = vesk_update_nvm_checksum_g109;
    nvm.ops.validate = vesk_validate_nvm_checksum_g109;
    nvm.ops.valid_led_default = vesk_valid_led_default_g109;
    return VESK_OK;
}

// ---- writes
// ---------------------------------------------------------------------------------------------------

s32 vesk_validate_nvm_bits_g109(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    if (data == nullptr) {
        return VESK_OK;
    }
    const vesk_mac_type type = hw->mac.type;
    for (u32 i = 0; i < words; i++) {
        // The test is made per word, so a block write is covered too: offset 0x18 with 4 words
        // reaches word 0x19 at i = 1 and word 0x1B at i = 3.
        const u32 word = static_cast<u32>(offset) + i;
        u16& value = data[i];
        if (word == VESK_G109_NVM_WORD_19) {
            value = static_cast<u16>(value | VESK_G109_NVM_WORD_19_SET);
        } else if (word == VESK_G109_NVM_WORD_1B) {
            // A value of 0xFFFF becomes 0xFFBF on the g112 and 0xFC3F on the other types.
            value &= type == vesk_g112 ? VESK_G109_NVM_WORD_1B_G112_MASK : VESK_G109_NVM_WORD_1B_MASK;
        } else if (word == VESK_G109_NVM_WORD_4A && IsFlashType(hw) && hw->nvm.type == vesk_nvm_flash_hw) {
            value &= VESK_G109_NVM_WORD_4A_MASK;
        }
    }
    return VESK_OK;
}

s32 vesk_write_nvm_g109(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    (void)vesk_validate_nvm_bits_g109(hw, offset, words, data);
    switch (hw->mac.type) {
    case vesk_g109:
    case vesk_g110:
        // The SPI path is handed the bare semaphore pair instead of the `acquire` and `release`
        // slots, which would also take the access grant.
        return vesk_write_nvm_spi_held(hw, offset, words, data, vesk_get_hw_semaphore_g109,
                                       vesk_put_hw_semaphore_g109);
    case vesk_g111:
    case vesk_g112:
    case vesk_g113:
        return vesk_write_nvm_eewr_g109(hw, offset, words, data);
    default:
        return VESK_E_NVM;
    }
}

// Takes and releases the semaphore itself, so do not call it with the semaphore held: on the g112
// and g113 the release here would clear the caller's ownership bit as well.
s32 vesk_write_nvm_eewr_g109(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    const u32 size = hw->nvm.size_words;
    // The order of the tests matters: `size - offset` is evaluated only once offset is below size,
    // so it cannot go negative. With 2048 words and offset 2040, 8 words pass and 9 are refused.
    if (offset >= size || words > size - offset || words == 0) {
        VESK_MSG("nvm parameter(s) out of bounds\n");
        return VESK_E_NVM;
    }
    s32 status = AcquireNvm(hw);
    if (status != VESK_OK) {
        return status;
    }
    status = WriteEewrWords(hw, offset, words, data);
    ReleaseNvm(hw);
    return status;
}

// ---- checksum
// ------------------------------------------------------------------------------------------------

s32 vesk_update_nvm_checksum_g109(vesk_hw* hw) {
    VESK_ENTER();
    s32 status = vesk_update_nvm_checksum_generic(hw);
    if (status != VESK_OK) {
        return status;
    }
    if (hw->nvm.type != vesk_nvm_flash_hw) {
        return VESK_OK;
    }
    // The semaphore is taken only after the generic update has returned, and is held through the
    // whole commit, including the wait for its end.
    status = AcquireNvm(hw);
    if (status != VESK_OK) {
        return status;
    }
    status = CommitFlash(hw);
    ReleaseNvm(hw);
    return status;
}

// On flash parts this check can itself write to the NVM, through the fix.
s32 vesk_validate_nvm_checksum_g109(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->nvm.type != vesk_nvm_flash_hw) {
        return vesk_validate_nvm_checksum_generic(hw);
    }
    // The fix writes a new checksum: a damaged image is reported as it stands, never made to pass.
    const s32 status = vesk_validate_nvm_checksum_generic(hw);
    if (status != VESK_OK) {
        return status;
    }
    (void)vesk_fix_nvm_checksum_g109(hw);
    // The result of the fix is dropped on purpose: this second check decides, and it catches an
    // image left inconsistent by a fix that stopped half way.
    return vesk_validate_nvm_checksum_generic(hw);
}

s32 vesk_fix_nvm_checksum_g109(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->nvm.type != vesk_nvm_flash_hw) {
        return VESK_OK;
    }
    u16 word = 0;
    s32 status = ReadWord(hw, VESK_G109_NVM_FIX_FLAG, &word);
    if (status != VESK_OK) {
        return status;
    }
    if ((word & VESK_G109_NVM_FIX_FLAG_BIT) != 0) {
        return VESK_OK;
    }
    status = ReadWord(hw, VESK_G109_NVM_FIX_WORD, &word);
    if (status != VESK_OK) {
        return status;
    }
    if ((word & VESK_G109_NVM_FIX_WORD_BIT) != 0) {
        return VESK_OK;
    }
    // Only an image that verifies gets the fix: the checksum it writes would hide any damage.
    status = vesk_validate_nvm_checksum_generic(hw);
    if (status != VESK_OK) {
        return status;
    }
    // The bit doubles as the marker that ends later runs early: 0x0123 is stored as 0x8123.
    word = static_cast<u16>(word | VESK_G109_NVM_FIX_WORD_BIT);
    status = hw->nvm.ops.write != nullptr ? hw->nvm.ops.write(hw, VESK_G109_NVM_FIX_WORD, 1, &word)
                                          : VESK_E_CONFIG;
    if (status != VESK_OK) {
        return status;
    }
    // Changing word 0x23 makes the stored checksum stale, so the update must follow; it also
    // commits the flash.
    return hw->nvm.ops.update != nullptr ? hw->nvm.ops.update(hw) : VESK_E_CONFIG;
}

s32 vesk_valid_led_default_g109(vesk_hw* hw, u16* data) {
    VESK_ENTER();
    // A failed read is not reported: it counts as 0xFFFF, which the g109 and g110 replace by the
    // default, while the flash types pass it on and replace only 0xF746.
    if (ReadWord(hw, VESK_NVM_ID_LED_SETTINGS, data) != VESK_OK) {
        *data = 0xFFFF;
    }
    switch (hw->mac.type) {
    case vesk_g109:
    case vesk_g110:
        if (*data == 0x0000 || *data == 0xFFFF) {
            *data = VESK_NVM_LED_DEFAULT;
        }
        break;
    case vesk_g111:
    case vesk_g112:
    case vesk_g113:
        if (*data == VESK_G109_LED_INVALID_G111) {
            *data = VESK_G109_LED_DEFAULT_G111;
        }
        break;
    default:
        break;
    }
    return VESK_OK;
}
