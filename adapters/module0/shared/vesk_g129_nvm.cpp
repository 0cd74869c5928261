// g129-class NVM: the shadow RAM (read through EERD, written through SRWR, committed to the flash by a
// flash update), the hardware semaphore and SW_FW_SYNC that guard it against the manageability firmware,
// and the iNVM of the flash-less parts. The g129 and g131 files are one design; the few places where
// they differ take the variant below, and every message carries the name of the routine that prints it.
#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_g124.h"
#include "vesk_g129.h"
#include "vesk_mac.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

// Prefixes the message with the routine name the caller passes in, so shared helpers report under
// the public g129 or g131 entry that was called. `fmt` has to be a string literal because it is
// pasted onto "%s: ", and __VA_OPT__ drops the comma when there are no further arguments.
#define G129_MSG(name, fmt, ...) HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: " fmt, name __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Selects message wording only: GetHwSemaphore and UpdateChecksum split some messages into two
// prints for the g131. No register access depends on it.
enum class Chip { g129, g131 };

constexpr u32 kSyncAttempts = 200;
// With the 5 us wait below, a single shadow RAM word gets about 500 ms (100000 x 5 us) before the
// write is given up.
constexpr u32 kSrwrPolls = 100000;
constexpr u32 kSrwrWaitUs = 5;
// 20000 polls of 5 us give each wait for the flash about 100 ms.
constexpr u32 kFlashUpdatePolls = 20000;
constexpr u32 kFlashUpdateWaitUs = 5;
// Largest run of words moved under one NVM acquisition. A longer transfer gives the semaphore up
// between chunks, so another owner can get in.
constexpr u16 kChunkWords = 512;
constexpr u16 kChecksumWord = 0x3F;
// Words 0x00 to 0x3F, the checksum word included, have to add up to this value modulo 65536.
constexpr u16 kChecksumTarget = 0xBABA;
constexpr u16 kLedDefaultWord = 0x04;
constexpr u16 kLedDefaultSerdes = 0x0118;
constexpr u16 kLedDefaultCopper = 0x0819;

// iNVM records: type in bits 2:0; a word record carries the address in 15:9 and the value in 31:16.
constexpr u32 kInvmTypeMask = 0x7;
constexpr u32 kInvmTypeEnd = 0;
constexpr u32 kInvmTypeWord = 1;
constexpr u32 kInvmTypeCsrAutoload = 2; // 2 dwords
constexpr u32 kInvmTypeRsaKey = 4;      // 9 dwords
constexpr u32 kInvmAddrShift = 9;
constexpr u32 kInvmAddrMask = 0x7F;

// Value reported for an iNVM word that has no record of its own. A programmed record takes
// precedence, see InvmAnswer.
struct InvmDefault {
    u16 word;
    u16 value;
};
constexpr InvmDefault kInvmDefaults[] = {
    {0x04, 0xFFFF}, {0x0F, 0x7243}, {0x13, 0x00C1}, {0x1C, 0x0184}, {0x1F, 0x200C},
};

// Length of a record in dwords, used to step to the next one. Types that are not listed count as
// one dword. Too short a length here would make the scan take payload dwords for record headers.
u32 InvmRecordDwords(u32 type) {
    switch (type) {
    case kInvmTypeCsrAutoload:
        return 2;
    case kInvmTypeRsaKey:
        return 9;
    default:
        return 1;
    }
}

// Takes the semaphore in two stages: SMBI first, then SWESMBI. Both must be held on return with
// VESK_OK. The number of tries grows with the NVM size, and the + 1 leaves at least one try while
// size_words is still 0.
s32 GetHwSemaphore(vesk_hw* hw, Chip chip, const char* name) {
    const u32 tries = static_cast<u32>(hw->nvm.size_words) + 1;
    if (!vesk_take_smbi(hw, tries)) {
        bool clear = false;
        if (hw->chip_data.g124.semaphore_reset_pending) {
            // The first semaphore of a fresh driver may be left over from a previous owner: clear it once.
            hw->chip_data.g124.semaphore_reset_pending = false;
            // The pending flag is already down at this point, so a later failure to get SMBI is
            // reported instead of forcing the semaphore free again.
            vesk_put_hw_semaphore_generic(hw);
            clear = vesk_take_smbi(hw, tries);
        }
        if (!clear) {
            if (chip == Chip::g131) {
                G129_MSG(name, "Driver can't access device -\n");
                G129_MSG(name, "SMBI bit is set.\n");
            } else {
                G129_MSG(name, "Driver can't access device - SMBI bit is set.\n");
            }
            return VESK_E_NVM;
        }
    }
    if (vesk_latch_swesmbi(hw, tries)) {
        return VESK_OK;
    }
    // SMBI is held here although SWESMBI could not be latched. It has to be handed back, or the
    // next attempt would find the semaphore taken by this driver itself.
    vesk_put_hw_semaphore_generic(hw);
    G129_MSG(name, "Driver can't access the NVM\n");
    return VESK_E_NVM;
}

// Bounds check for shadow RAM writes. Testing offset first keeps size - offset from wrapping. With
// 64 words, offset 60 accepts 4 words (4 <= 4) and refuses 5. A count of zero is refused as well.
bool SrwrRequestFits(const vesk_hw* hw, u16 offset, u16 words) {
    const u32 size = hw->nvm.size_words;
    return offset < size && words <= size - offset && words != 0;
}

// Writes words one at a time through SRWR without taking the semaphore, so the caller must hold
// the NVM. It changes the shadow RAM only. On a timeout at word i the words before it stay
// written, as nothing is rolled back.
s32 WriteSrwr(vesk_hw* hw, u16 offset, u16 words, const u16* data, const char* name) {
    if (!SrwrRequestFits(hw, offset, words)) {
        G129_MSG(name, "nvm parameter(s) out of bounds\n");
        return VESK_E_NVM;
    }
    for (u32 i = 0; i < words; i++) {
        // Address, data and the start bit go out in one register write, so each word is a single
        // command. The next one may only be issued after the done bit has shown up.
        const u32 command = (static_cast<u32>(offset + i) << VESK_SRWR_ADDR_SHIFT) |
                            (static_cast<u32>(data[i]) << VESK_SRWR_DATA_SHIFT) | VESK_SRWR_START;
        vesk_write_reg(hw, VESK_SRWR, command);
        bool done = false;
        for (u32 poll = 0; poll < kSrwrPolls; poll++) {
            if ((vesk_read_reg(hw, VESK_SRWR) & VESK_SRWR_DONE) != 0) {
                done = true;
                break;
            }
            HwaDelayMicroseconds(kSrwrWaitUs);
        }
        if (!done) {
            G129_MSG(name, "Shadow RAM write EEWR timed out\n");
            return VESK_E_NVM;
        }
    }
    return VESK_OK;
}

// Splits a shadow-RAM read or write into chunks of 512 words, each under its own NVM acquisition. A write
// is bounds-checked whole before its first chunk, so a request that runs past the end changes no word.
template <typename Access>
s32 Chunked(vesk_hw* hw, u16 offset, u16 words, u16* data, Access access) {
    // 1200 words go out as chunks of 512, 512 and 176. A count of zero skips the loop and returns
    // VESK_OK without touching the semaphore.
    for (u32 done = 0; done < words; done += kChunkWords) {
        const u16 count = static_cast<u16>(words - done < kChunkWords ? words - done : kChunkWords);
        // The acquisition goes through the ops slot, so a caller must not already hold the NVM
        // semaphore. A missing acquire slot counts as a failure, because the access would
        // otherwise run unguarded.
        if (hw->nvm.ops.acquire == nullptr || hw->nvm.ops.acquire(hw) != VESK_OK) {
            return -VESK_E_SYNC_TIMEOUT;
        }
        const s32 status = access(hw, static_cast<u16>(offset + done), count, data + done);
        // Released before the status is looked at, so a failed chunk does not leave the semaphore
        // held.
        if (hw->nvm.ops.release != nullptr) {
            hw->nvm.ops.release(hw);
        }
        if (status != VESK_OK) {
            return status;
        }
    }
    return VESK_OK;
}

// Waits for the done bit in EEC. It is used both to see that no earlier update is still running
// and to see that a new one has finished.
s32 PollFlashUpdateDone(vesk_hw* hw) {
    for (u32 i = 0; i < kFlashUpdatePolls; i++) {
        if ((vesk_read_reg(hw, VESK_EEC) & VESK_EEC_FLASH_UPDATE_DONE) != 0) {
            return VESK_OK;
        }
        HwaDelayMicroseconds(kFlashUpdateWaitUs);
    }
    return VESK_E_NVM;
}

// Commits the shadow RAM to the flash. The first poll lets an earlier update finish before a new
// one is requested, the second waits for the new one. In the worst case this takes about 200 ms of
// waiting.
s32 UpdateFlash(vesk_hw* hw, const char* name) {
    if (PollFlashUpdateDone(hw) != VESK_OK) {
        G129_MSG(name, "Flash update time out\n");
        return VESK_E_NVM;
    }
    // Read-modify-write, so the other EEC bits keep their values while the update is requested.
    vesk_write_reg(hw, VESK_EEC, vesk_read_reg(hw, VESK_EEC) | VESK_EEC_FLASH_UPDATE);
    if (PollFlashUpdateDone(hw) != VESK_OK) {
        G129_MSG(name, "Flash update time out\n");
        return VESK_E_NVM;
    }
    G129_MSG(name, "Flash update complete\n");
    return VESK_OK;
}

// Recomputes the checksum word in the shadow RAM and then commits the whole shadow RAM to the
// flash. `acquire` and `release` bracket the sum and the write. `writer` must be the plain SRWR
// routine, since the ops.write version would try to take the semaphore a second time.
s32 UpdateChecksum(vesk_hw* hw, Chip chip, s32 (*acquire)(vesk_hw*), void (*release)(vesk_hw*),
                   s32 (*writer)(vesk_hw*, u16, u16, u16*), s32 (*update)(vesk_hw*), const char* name) {
    u16 word = 0;
    // Probe read of word 0: if the NVM cannot be read at all, the routine ends here before it
    // takes the semaphore.
    s32 status = vesk_read_nvm_eerd(hw, 0, 1, &word);
    if (status != VESK_OK) {
        G129_MSG(name, "EEPROM read failed\n");
        return status;
    }
    if (acquire(hw) != VESK_OK) {
        return -VESK_E_SYNC_TIMEOUT;
    }
    u16 sum = 0;
    // Sums words 0x00 to 0x3E. The checksum word itself is left out because it is about to be
    // replaced.
    for (u16 i = 0; i < kChecksumWord; i++) {
        status = vesk_read_nvm_eerd(hw, i, 1, &word);
        if (status != VESK_OK) {
            release(hw);
            if (chip == Chip::g131) {
                G129_MSG(name, "NVM Read Error while updating\n");
                G129_MSG(name, "checksum.\n");
            } else {
                G129_MSG(name, "NVM Read Error while updating checksum.\n");
            }
            return status;
        }
        sum = static_cast<u16>(sum + word);
    }
    // The u16 arithmetic wraps on purpose. A sum of 0x1234 gives 0xBABA - 0x1234 = 0xA886, and a
    // sum of 0xC000 gives 0xFABA, which still adds up to 0xBABA modulo 65536.
    u16 checksum = static_cast<u16>(kChecksumTarget - sum);
    status = writer(hw, kChecksumWord, 1, &checksum);
    if (status != VESK_OK) {
        release(hw);
        G129_MSG(name, "NVM Write Error while updating checksum.\n");
        return status;
    }
    // The semaphore goes back before the commit, so the long flash polls in UpdateFlash do not
    // keep other owners out.
    release(hw);
    return update(hw);
}

// Checks the checksum under a single acquisition by pointing ops.read at the plain EERD read for a
// moment. With the usual read slot, Chunked would try to acquire the semaphore that is already
// held here.
s32 ValidateChecksum(vesk_hw* hw, s32 (*acquire)(vesk_hw*), void (*release)(vesk_hw*)) {
    if (acquire(hw) != VESK_OK) {
        return -VESK_E_SYNC_TIMEOUT;
    }
    // The generic validation reads through the slot; the semaphore is already held, so it reads the
    // shadow RAM directly for the duration.
    const auto previous = hw->nvm.ops.read;
    hw->nvm.ops.read = vesk_read_nvm_eerd;
    const s32 status = vesk_validate_nvm_checksum_generic(hw);
    // Restored whether or not the checksum matched. Otherwise later reads through the slot would
    // run without taking the semaphore.
    hw->nvm.ops.read = previous;
    release(hw);
    return status;
}

// Fetches the LED default word and replaces an unusable one. A missing read slot or a failed read
// is turned into 0xFFFF, so it takes the same path as a blank word, and the caller gets VESK_OK in
// every case.
s32 ValidLedDefault(vesk_hw* hw, u16* data) {
    if (hw->nvm.ops.read == nullptr || hw->nvm.ops.read(hw, kLedDefaultWord, 1, data) != VESK_OK) {
        *data = 0xFFFF;
    }
    // On a flash-less part without a record for word 0x04, InvmAnswer supplies 0xFFFF, which ends
    // here as 0x0118 for internal SerDes and as 0x0819 for other media.
    if (*data == 0 || *data == 0xFFFF) {
        *data = hw->phy.media_type == vesk_media_type_internal_serdes ? kLedDefaultSerdes : kLedDefaultCopper;
    }
    return VESK_OK;
}

// Walks the records from dword 0 and returns the first word record with the wanted address. The
// record 0x72431E01, for example, has type 1, address 0x1E01 >> 9 = 0x0F and value 0x7243. If no
// record matches, `value` is left untouched.
s32 ReadInvmWord(vesk_hw* hw, u8 word, u16* value, const char* name) {
    for (u32 i = 0; i < VESK_INVM_DWORDS;) {
        const u32 record = vesk_read_reg(hw, VESK_INVM_DATA + 4 * i);
        const u32 type = record & kInvmTypeMask;
        // A dword with type 0 ends the list, so nothing behind it is searched.
        if (type == kInvmTypeEnd) {
            break;
        }
        if (type == kInvmTypeWord && ((record >> kInvmAddrShift) & kInvmAddrMask) == word) {
            *value = static_cast<u16>(record >> 16);
            G129_MSG(name, "Read INVM Word 0x%02x = %x", word, *value);
            return VESK_OK;
        }
        // Steps over whole records. A 9-dword record near the end may push the index past the
        // array, in which case the loop ends without another read.
        i += InvmRecordDwords(type);
    }
    G129_MSG(name, "Requested word 0x%02x not found in OTP\n", word);
    return VESK_E_OTP_WORD_MISSING;
}

// One NVM word of a flash-less part, as the table of iNVM words and PCI identity answers it. Only the
// MAC address words can fail.
s32 InvmAnswer(vesk_hw* hw, u16 word, u16* value, s32 (*reader)(vesk_hw*, u8, u16*), const char* name) {
    // The MAC address words have no fallback, so the reader's error goes back to the caller. The
    // four identity words come from the fields in `hw` and need no iNVM access.
    switch (word) {
    case 0x00:
    case 0x01:
    case 0x02:
        return reader(hw, static_cast<u8>(word), value);
    case 0x0B:
        *value = hw->subsystem_device_id;
        return VESK_OK;
    case 0x0C:
        *value = hw->subsystem_vendor_id;
        return VESK_OK;
    case 0x0D:
        *value = hw->device_id;
        return VESK_OK;
    case 0x0E:
        *value = hw->vendor_id;
        return VESK_OK;
    default:
        break;
    }
    for (const InvmDefault& d : kInvmDefaults) {
        if (d.word == word) {
            // These words may be programmed, but need not be: a missing record yields the table
            // default and still counts as success.
            if (reader(hw, static_cast<u8>(word), value) != VESK_OK) {
                *value = d.value;
            }
            return VESK_OK;
        }
    }
    // Any other word reads as 0xFFFF with VESK_OK, so callers cannot tell from the status that it
    // is not backed by the iNVM.
    G129_MSG(name, "NVM word 0x%02x is not mapped.\n", word);
    *value = 0xFFFF;
    return VESK_OK;
}

// Acquire, Validate and Update share one signature, as do Read, Write and ReadInvm. Swapped
// arguments would therefore compile without complaint, so keep the order when adding a chip.
template <s32 (*Acquire)(vesk_hw*), void (*Release)(vesk_hw*), s32 (*Read)(vesk_hw*, u16, u16, u16*),
          s32 (*Write)(vesk_hw*, u16, u16, u16*), s32 (*Validate)(vesk_hw*), s32 (*Update)(vesk_hw*),
          s32 (*ReadInvm)(vesk_hw*, u16, u16, u16*), s32 (*Led)(vesk_hw*, u16*), bool (*Flash)(vesk_hw*)>
s32 InitNvmParams(vesk_hw* hw) {
    // Must run first, because the slots set below replace what the g124 routine installed. Its
    // status is returned at the end, but the slots are filled even when it fails.
    const s32 status = vesk_init_nvm_params_g124(hw);
    vesk_nvm_ops& ops = hw->nvm.ops;
    ops.acquire = Acquire;
    ops.release = Release;
    ops.valid_led_default = Led;
    // The flash bit decides the whole set of data routines. Without flash, reads are answered from
    // the iNVM, while writing, validation and update go to the null routines, so callers can use
    // the same slots on either kind of part.
    if (Flash(hw)) {
        hw->nvm.type = vesk_nvm_flash_hw;
        ops.read = Read;
        ops.write = Write;
        ops.validate = Validate;
        ops.update = Update;
    } else {
        hw->nvm.type = vesk_nvm_invm;
        ops.read = ReadInvm;
        ops.write = vesk_null_write_nvm;
        ops.validate = vesk_null_ops_generic;
        ops.update = vesk_null_ops_generic;
    }
    return status;
}

} // namespace

// ---- install --------------------------------------------------------------------------------------------

void vesk_init_function_pointers_g129(vesk_hw* hw) {
    VESK_ENTER();
    // The g124 install comes first, since it would otherwise overwrite the init_params slot set
    // next. That slot is what later brings in the g129 NVM routines.
    vesk_init_function_pointers_g124(hw);
    hw->nvm.ops.init_params = vesk_init_nvm_params_g129;
}

void vesk_init_function_pointers_g131(vesk_hw* hw) {
    VESK_ENTER();
    vesk_init_function_pointers_g124(hw);
    hw->nvm.ops.init_params = vesk_init_nvm_params_g131;
}

s32 vesk_init_nvm_params_g129(vesk_hw* hw) {
    VESK_ENTER();
    return InitNvmParams<vesk_acquire_nvm_g129, vesk_release_nvm_g129, vesk_read_nvm_srrd_g129,
                         vesk_write_nvm_srwr_g129, vesk_validate_nvm_checksum_g129, vesk_update_nvm_checksum_g129,
                         vesk_read_invm_g129, vesk_valid_led_default_g129, vesk_get_flash_presence_g129>(hw);
}

s32 vesk_init_nvm_params_g131(vesk_hw* hw) {
    VESK_ENTER();
    return InitNvmParams<vesk_acquire_nvm_g131, vesk_release_nvm_g131, vesk_read_nvm_srrd_g131,
                         vesk_write_nvm_srwr_g131, vesk_validate_nvm_checksum_g131, vesk_update_nvm_checksum_g131,
                         vesk_read_invm_g131, vesk_valid_led_default_g131, vesk_get_flash_presence_g131>(hw);
}

// ---- flash presence, semaphores -------------------------------------------------------------------------

bool vesk_get_flash_presence_g129(vesk_hw* hw) {
    VESK_ENTER();
    // Reads the register on every call and caches nothing. The same answer selects the NVM
    // routines in InitNvmParams and the PHY start-up in vesk_init_hw_g129, so both follow one
    // criterion.
    return (vesk_read_reg(hw, VESK_EEC) & VESK_EEC_FLASH_DETECTED) != 0;
}

bool vesk_get_flash_presence_g131(vesk_hw* hw) {
    VESK_ENTER();
    return (vesk_read_reg(hw, VESK_EEC) & VESK_EEC_FLASH_DETECTED) != 0;
}

s32 vesk_get_hw_semaphore_g129(vesk_hw* hw) { return GetHwSemaphore(hw, Chip::g129, __func__); }
s32 vesk_get_hw_semaphore_g131(vesk_hw* hw) { return GetHwSemaphore(hw, Chip::g131, __func__); }

// Claims the resource bits in `mask` with up to 200 attempts. The hardware semaphore routine is
// handed over because it guards SW_FW_SYNC itself, while ownership of the resource is recorded in
// that register's bits.
s32 vesk_acquire_swfw_sync_g129(vesk_hw* hw, u16 mask) {
    VESK_ENTER();
    return vesk_claim_swfw_sync(hw, mask, kSyncAttempts, vesk_get_hw_semaphore_g129, __func__);
}
void vesk_release_swfw_sync_g129(vesk_hw* hw, u16 mask) {
    VESK_ENTER();
    vesk_drop_swfw_sync(hw, mask, vesk_get_hw_semaphore_g129, __func__);
}
s32 vesk_acquire_swfw_sync_g131(vesk_hw* hw, u16 mask) {
    VESK_ENTER();
    return vesk_claim_swfw_sync(hw, mask, kSyncAttempts, vesk_get_hw_semaphore_g131, __func__);
}
void vesk_release_swfw_sync_g131(vesk_hw* hw, u16 mask) {
    VESK_ENTER();
    vesk_drop_swfw_sync(hw, mask, vesk_get_hw_semaphore_g131, __func__);
}

// NVM ownership is the SW_FW_SYNC claim with the NVM bit. Each successful acquire needs its
// matching release from the same chip's pair.
s32 vesk_acquire_nvm_g129(vesk_hw* hw) { return vesk_acquire_swfw_sync_g129(hw, VESK_SWFW_NVM); }
void vesk_release_nvm_g129(vesk_hw* hw) { vesk_release_swfw_sync_g129(hw, VESK_SWFW_NVM); }
s32 vesk_acquire_nvm_g131(vesk_hw* hw) { return vesk_acquire_swfw_sync_g131(hw, VESK_SWFW_NVM); }
void vesk_release_nvm_g131(vesk_hw* hw) { vesk_release_swfw_sync_g131(hw, VESK_SWFW_NVM); }

// ---- shadow RAM -----------------------------------------------------------------------------------------

s32 vesk_write_nvm_srwr(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    return WriteSrwr(hw, offset, words, data, __func__);
}
s32 __vesk_write_nvm_srwr(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    return WriteSrwr(hw, offset, words, data, __func__);
}

// Takes and releases the semaphore itself for each chunk, so it must not be called with the NVM
// already held. Code that holds it reads with vesk_read_nvm_eerd, as the checksum routines do.
s32 vesk_read_nvm_srrd_g129(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    return Chunked(hw, offset, words, data, vesk_read_nvm_eerd);
}
s32 vesk_read_nvm_srrd_g131(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    return Chunked(hw, offset, words, data, vesk_read_nvm_eerd);
}
// Changes the shadow RAM only. The new words reach the flash, with a matching checksum, once
// ops.update has run.
s32 vesk_write_nvm_srwr_g129(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    if (!SrwrRequestFits(hw, offset, words)) {
        return vesk_write_nvm_srwr(hw, offset, words, data); // the bounds message, nothing written
    }
    return Chunked(hw, offset, words, data, vesk_write_nvm_srwr);
}
s32 vesk_write_nvm_srwr_g131(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    if (!SrwrRequestFits(hw, offset, words)) {
        return __vesk_write_nvm_srwr(hw, offset, words, data);
    }
    return Chunked(hw, offset, words, data, __vesk_write_nvm_srwr);
}

// ---- checksum and flash update --------------------------------------------------------------------------

s32 vesk_pool_flash_update_done_g129(vesk_hw* hw) { return PollFlashUpdateDone(hw); }
s32 vesk_pool_flash_update_done_g131(vesk_hw* hw) { return PollFlashUpdateDone(hw); }
s32 vesk_update_flash_g129(vesk_hw* hw) { return UpdateFlash(hw, __func__); }
s32 vesk_update_flash_g131(vesk_hw* hw) { return UpdateFlash(hw, __func__); }

s32 vesk_update_nvm_checksum_g129(vesk_hw* hw) {
    VESK_ENTER();
    return UpdateChecksum(hw, Chip::g129, vesk_acquire_nvm_g129, vesk_release_nvm_g129, vesk_write_nvm_srwr,
                          vesk_update_flash_g129, __func__);
}
s32 vesk_update_nvm_checksum_g131(vesk_hw* hw) {
    VESK_ENTER();
    return UpdateChecksum(hw, Chip::g131, vesk_acquire_nvm_g131, vesk_release_nvm_g131, __vesk_write_nvm_srwr,
                          vesk_update_flash_g131, __func__);
}

s32 vesk_validate_nvm_checksum_g129(vesk_hw* hw) {
    VESK_ENTER();
    return ValidateChecksum(hw, vesk_acquire_nvm_g129, vesk_release_nvm_g129);
}
s32 vesk_validate_nvm_checksum_g131(vesk_hw* hw) {
    VESK_ENTER();
    return ValidateChecksum(hw, vesk_acquire_nvm_g131, vesk_release_nvm_g131);
}

s32 vesk_valid_led_default_g129(vesk_hw* hw, u16* data) { return ValidLedDefault(hw, data); }
s32 vesk_valid_led_default_g131(vesk_hw* hw, u16* data) { return ValidLedDefault(hw, data); }

// ---- iNVM -----------------------------------------------------------------------------------------------

s32 vesk_read_invm_word_g129(vesk_hw* hw, u8 word, u16* value) { return ReadInvmWord(hw, word, value, __func__); }
s32 vesk_read_invm_word_g131(vesk_hw* hw, u8 word, u16* value) { return ReadInvmWord(hw, word, value, __func__); }

// Stops at the first MAC address word that is missing: the entries before it are filled, that one
// and the rest are not. The g131 version goes on instead.
s32 vesk_read_invm_g129(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    for (u32 i = 0; i < words; i++) {
        const u16 word = static_cast<u16>(offset + i);
        if (InvmAnswer(hw, word, &data[i], vesk_read_invm_word_g129, __func__) != VESK_OK) {
            VESK_MSG("MAC Addr not found in iNVM\n");
            return VESK_E_OTP_WORD_MISSING;
        }
    }
    return VESK_OK;
}

// Every requested word is answered, and only those: the caller's buffer holds `words` words, so a request
// for fewer than the three MAC address words never writes past it, and a longer one leaves no word unset.
// A missing MAC address word does not stop the others; the statuses are combined.
s32 vesk_read_invm_g131(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    s32 status = VESK_OK;
    for (u32 i = 0; i < words; i++) {
        // Combining with OR works because InvmAnswer can fail with one code only,
        // VESK_E_OTP_WORD_MISSING, so several failures still give that code.
        status |= InvmAnswer(hw, static_cast<u16>(offset + i), &data[i], vesk_read_invm_word_g131, __func__);
    }
    if (status != VESK_OK) {
        VESK_MSG("MAC Addr not found in iNVM\n");
    }
    return status;
}

// Finds the iNVM image version and image type. All dwords are copied first, then two independent
// scans run from d[61] down to d[1]. Each looks at a dword and the one above it and stops at its
// first match. A field whose scan finds nothing is left as the caller had it.
s32 vesk_read_invm_version(vesk_hw* hw, vesk_nvm_version_info* info) {
    VESK_ENTER();
    u32 d[VESK_INVM_DWORDS];
    for (u32 i = 0; i < VESK_INVM_DWORDS; i++) {
        d[i] = vesk_read_reg(hw, VESK_INVM_DATA + 4 * i);
    }
    constexpr u32 kVerLow = 0x1FF8;     // bits 12:3
    constexpr u32 kVerHigh = 0x7FE000;  // bits 22:13
    constexpr u32 kImageType = 0x1F800000; // bits 28:23
    constexpr u32 kInvalid = 0x3;
    s32 status = VESK_E_OTP_WORD_MISSING;
    for (u32 i = 1; i <= 61; i++) {
        const u32 rec = d[62 - i];
        const u32 next = d[63 - i];
        bool found = true;
        u32 version = 0;
        // The first pass (i = 1) looks at d[61]. An empty low field there means version 0, and an
        // empty high field means that the low field holds the version.
        if (i == 1 && (rec & kVerLow) == 0) {
            version = 0;
        } else if (i == 1 && (rec & kVerHigh) == 0) {
            version = (rec & kVerLow) >> 3;
        } else if (((rec & kVerLow) == 0 && (rec & kInvalid) == 0) || ((rec & kInvalid) != 0 && i != 1)) {
            // The version sits in the high field of the dword above. At i = 2, for example,
            // nonzero bits 1:0 in d[60] select bits 22:13 of d[61].
            version = (next & kVerHigh) >> 13;
        } else if ((rec & kVerHigh) == 0 && (rec & kInvalid) == 0) {
            version = (rec & kVerLow) >> 3;
        } else {
            found = false;
        }
        if (found) {
            status = VESK_OK;
            // The ten version bits split into six for the major and four for the minor number:
            // 0x123 gives major 0x12 and minor 3.
            info->otp_major = static_cast<u8>((version & 0x3F0) >> 4);
            info->otp_minor = static_cast<u8>(version & 0xF);
            break;
        }
    }
    for (u32 i = 1; i <= 61; i++) {
        const u32 rec = d[62 - i];
        const u32 next = d[63 - i];
        bool found = true;
        u32 type = 0;
        if (i == 1 && (rec & kImageType) == 0) {
            type = 0;
        } else if (((rec & kInvalid) == 0 && (rec & kImageType) == 0) || ((rec & kInvalid) != 0 && i != 1)) {
            type = (next & kImageType) >> 23;
        } else {
            found = false;
        }
        if (found) {
            // Either scan can set the status, so VESK_OK means that at least one of version and
            // image type was found, not necessarily both.
            status = VESK_OK;
            info->otp_image_type = static_cast<u8>(type);
            break;
        }
    }
    return status;
}
