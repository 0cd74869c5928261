// The shadow RAM as the adapter's EEPROM (quillo_eeprom.h).
#include "quillo_eeprom.h"

#include "quillo_blank_flash.h"

#include <cstring>

#include "device_api.h"
#include "device_adapter_i.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorcore/lor_eeprom.h"
#include "lorcore/lor_nvm.h"
#include "quillo_flash_layout.h"
#include "quillo_i.h"
#include "quillo_nvm_own.h"
#include "quillo_nvm_verify.h"
#include "shared/quillo_adminq.h"
#include "shared/quillo_aq_nvm.h"
#include "shared/quillo_nvm.h"
#include "shared/quillo_regs.h"
#include "winlibraryos_i.h"

namespace {

// Entry prints of the size, word, buffer and checksum operations.
constexpr HWA_DEBUG_MASK kEntryMask = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_EEPROM;
// A failed completion wait is an error of the NVM update it belongs to.
constexpr HWA_DEBUG_MASK kCompletionErrorMask = HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH;

// How long the firmware may take to answer an NVM update with its completion event.
constexpr u64 kCompletionWaitMs = 80000;
// Used in place of the shorter limit when the hardware structure says it runs on an emulation
// platform; _HwaQuilloWaitForUpdateNvmCompletion makes the choice on each call.
constexpr u64 kCompletionWaitEmulationMs = 200000;
// The library module number whose completion carries the post-update reset level (byte 16 of the event).
constexpr u32 kResetLevelModule = 14;
// The two values of the reset level byte that _HwaQuilloUpdateResetLevel tells apart; any other
// value there means that no reset is needed.
constexpr u8 kEventPowerCycle = 0;
constexpr u8 kEventReboot = 1;
// Bytes of the 0x0703 completion event.
constexpr unsigned kEventResetLevelByte = 16;
// The module pointer is a single byte, the length takes bytes 18 and 19, and the offset takes
// bytes 20 to 23, low byte first. Together they name the place that was written, which the
// completion wait compares with the place it was asked about.
constexpr unsigned kEventModulePointerByte = 17;
constexpr unsigned kEventLengthByte = 18;
constexpr unsigned kEventOffsetByte = 20;

// The SR control register in blank mode: polled every 10 µs, 5 ms for each phase.
constexpr u32 kSrctlPollUs = 10;
// Must stay a multiple of the poll interval: SrctlDone subtracts the interval from an unsigned
// budget until it is exactly 0, and a remainder would wrap it round to a huge value. With 5000 and
// 10 a phase makes 500 reads, so a word write, with its two phases, delays about 10 ms at most.
constexpr u32 kSrctlBudgetUs = 5000;

// The shared code counts the words of a buffer read in 16 bits.
constexpr u32 kReadChunkWords = 0x8000;

// The firmware's answer to a write of a read-only SR word.
constexpr u32 kFirmwareNotPermitted = 1;

// The wait for the base driver: polled every 100 ms for at most 180 s.
constexpr u32 kBaseDriverWaitUs = HWA_QUILLO_BASE_DRIVER_RETRY_MS * 1000;
// Requests of the base driver's EEPROM and flash interface.
constexpr u32 kDriverEepromWrite = 3;
// The two requests of a checksum update, in the order they are sent: the start goes out as an
// EEPROM write, the chunk request as a flash write.
constexpr u32 kDriverChecksumStart = 1;
constexpr u32 kDriverChunkChecksum = 4;

// The value GetValue reports.
constexpr u32 kPrivateValue = 52;

// SR words that hold pointers, by MAC type: the second generation lacks word 0x03.
constexpr u16 kPointerWords[] = {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                                 0x0E, 0x0F, 0x16, 0x17, 0x27, 0x28, 0x2F, 0x30, 0x31, 0x37, 0x38,
                                 0x3A, 0x3B, 0x3C, 0x40, 0x46, 0x44, 0x42, 0x48, 0x49, 0x4D, 0x4E};
// _HwaQuilloIsShadowRamPointerWord skips this entry of the table above on the second generation.
constexpr u16 kFirstGenerationOnlyPointer = 0x03;

// Gives a pointer into the adapter's own head, not a copy, so a field such as the last admin queue
// status can be read through it right after a command. NULL when the handle has no head.
quillo_hw* HwOf(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    return head != NULL ? &head->hw : NULL;
}

// Mode 1 means no firmware keeps the shadow RAM: words are then written through the SR control
// registers and read straight from the flash bank. Any other mode takes the firmware path.
bool Blank(HWA_ADAPTER_HANDLE handle) {
    return _HwaQuilloGetNvmProgrammingMode(handle) == 1;
}

// Takes the completion event of the NVM update just sent out of the way of the next one.
void DiscardPendingEvents(HWA_ADAPTER_HANDLE handle) {
    (void)_HwaQuilloWaitForAqEvent(handle, 0, 0, NULL, 0);
}

// Put together byte by byte, low byte first, so the result depends neither on alignment nor on the
// host's byte order: bytes 0x34, 0x12 give 0x1234.
u16 EventGet16(const u8* event, unsigned byte) {
    return (u16)(event[byte] | event[byte + 1] << 8);
}
// The upper half is widened to 32 bits before the shift; shifted as an int, a half of 0x8000 or
// more would run into the sign bit.
u32 EventGet32(const u8* event, unsigned byte) {
    return (u32)EventGet16(event, byte) | (u32)EventGet16(event, byte + 2) << 16;
}

// Polls the SR control register until its done bit is set: TRUE, with the value read; FALSE after 5 ms.
bool SrctlDone(HWA_ADAPTER_HANDLE handle, u32* control) {
    // Reads first and delays afterwards, so a register that is already done costs no delay.
    for (u32 budget = kSrctlBudgetUs; budget > 0; budget -= kSrctlPollUs) {
        *control = _HwaReadMacReg(handle, QUILLO_GLNVM_SRCTL);
        if ((*control & QUILLO_SRCTL_DONE) != 0) {
            return true;
        }
        // Reached only while the done bit is clear; the last pass delays too, which makes the
        // whole budget elapse before the timeout is reported.
        HwaDelayMicroseconds(kSrctlPollUs);
    }
    // On a timeout `control` still holds the last value read.
    return false;
}

// One word through the SR control registers (blank mode): the control value read comes back with the word
// number in place of its own and the write started. The register has room for 15 bits of word number: a
// word beyond them (an SR the size register makes larger than that) would land on another word, and is
// refused with nothing written.
HWA_STATUS SrctlWriteWord(HWA_ADAPTER_HANDLE handle, const char* name, u32 word, u16 value) {
    if (word > QUILLO_SRCTL_MAX_WORD) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s: Failed to write the Shadow RAM word 0x%x\n", name, word);
        return HWA_EEPROM_WRITE_FAILURE;
    }
    // Filled by the first wait and then used as the base of the value that starts the write, so
    // the register's other bits go back as they were read.
    u32 control = 0;
    // An earlier operation must have finished before the data and control registers are written
    // for this one.
    if (!SrctlDone(handle, &control)) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s: Failed to write the Shadow RAM word (timeout) 0x%x\n",
                            name, word);
        return HWA_EEPROM_WRITE_FAILURE;
    }
    // The data must be in its register before the control write below, because that write carries
    // the start bit.
    _HwaWriteMacReg(handle, QUILLO_SR_DATA, value);
    // The old word number is masked out before the new one is put in; merely OR-ing them would mix
    // the two and address a third word.
    _HwaWriteMacReg(handle, QUILLO_GLNVM_SRCTL,
                    (control & ~QUILLO_SRCTL_ADDR_MASK) |
                        ((word << QUILLO_SRCTL_ADDR_SHIFT) & QUILLO_SRCTL_ADDR_MASK) | QUILLO_SRCTL_START |
                        QUILLO_SRCTL_WRITE);
    // The start bit only launches the write. Without this second wait the function would report
    // success for a word that may not have been written, and a caller looping over words would
    // learn of a timeout one word too late.
    if (!SrctlDone(handle, &control)) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s: Failed to write the Shadow RAM word (timeout) 0x%x\n",
                            name, word);
        return HWA_EEPROM_WRITE_FAILURE;
    }
    return HWA_SUCCESS;
}

// Hands the status through unchanged, so that a return statement can log it and give it back in
// one step.
HWA_STATUS ExitStatus(const char* name, HWA_STATUS status) {
    HwaMaskedDebugPrint(kEntryMask, "Exiting %s - status 0x%08X\n", name, status);
    return status;
}

// Writes word 0x3F with the last-command flag and waits for its completion; `failed` and `waitFailed`
// are the messages of the two failures.
HWA_STATUS WriteChecksumWord(HWA_ADAPTER_HANDLE handle, u16 checksum, const char* failed,
                             const char* waitFailed) {
    // The caller must already hold write ownership, since nothing here takes or releases it. Old
    // events go first: the wait below compares the event's place with this write's, so a leftover
    // completion of another write would make this one look failed.
    DiscardPendingEvents(handle);
    if (quillo_write_nvm_aq(HwOf(handle), 0, QUILLO_SR_SW_CHECKSUM_WORD, 1, &checksum, TRUE) !=
        QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s", failed);
        return HWA_EEPROM_WRITE_FAILURE;
    }
    // The command counts in words, but its completion event names bytes: word 0x3F is awaited as
    // offset 0x7E with length 2.
    const HWA_STATUS status =
        _HwaQuilloWaitForUpdateNvmCompletion(handle, 0, 0, QUILLO_SR_SW_CHECKSUM_WORD * 2, sizeof(u16));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s", waitFailed);
    }
    return status;
}

// `work` under read ownership; a failed acquire is the result.
template <class Work> HWA_STATUS UnderReadOwnership(HWA_ADAPTER_HANDLE handle, Work work) {
    // FALSE asks for read ownership, where the writers pass TRUE. `work` does not run when the
    // acquire fails, so it may take ownership as given.
    HWA_STATUS status = HwaAcquireFlashOwnership(handle, FALSE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The result of `work` is what the caller gets; the outcome of the release that follows is
    // dropped so that it cannot hide it.
    status = work();
    (void)HwaReleaseFlashOwnership(handle);
    return status;
}

// "M.mm MAPM.mm" from the NVM version word and the map version word, as `read` gives them.
template <class Read> HWA_STATUS VersionText(char* text, Read read) {
    // `text` must have room for HWA_QUILLO_NVM_VERSION_TEXT characters, the limit given to the
    // formatter. It is left untouched when a read fails.
    if (text == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The top four bits are the major number and the low byte the minor one, both printed in hex,
    // while bits 8 to 11 are not shown. Version 0x7123 with map 0x2004 prints as "7.23 MAP2.04".
    u16 version = 0;
    u16 map = 0;
    HWA_STATUS status = read(QUILLO_SR_NVM_DEV_STARTER_VERSION, &version);
    if (status == HWA_SUCCESS) {
        status = read(HWA_QUILLO_SR_NVM_MAP_VERSION, &map);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    (void)HwaPrintStringFormattedSafe(text, HWA_QUILLO_NVM_VERSION_TEXT, "%.1x.%02x MAP%.1x.%02x",
                                      version >> 12, version & 0xFF, map >> 12, map & 0xFF);
    return HWA_SUCCESS;
}

// The valid bank of a blank flash.
HWA_STATUS BlankFlashBank(HWA_ADAPTER_HANDLE handle, u32* bank) {
    return _HwaQuilloBlankFlashGetShadowRamPointer(handle, bank);
}

// The two times have different units: the limit is in milliseconds and the poll interval in
// microseconds.
HWA_STATUS BaseDriverWait(HWA_ADAPTER_HANDLE handle) {
    return _HwaQuilloBaseDriverWaitForDriver(handle, HWA_QUILLO_BASE_DRIVER_RETRY_LIMIT_MS,
                                             kBaseDriverWaitUs);
}

// The base driver's view of the SR size; 0 when it is known.
HWA_STATUS BaseDriverSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    // Whatever error the size query gives, the caller sees the one code for a bad size, as in
    // _HwaQuilloCheckShadowRamWriteRange.
    if (HwaGetEepromSize(handle, size) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Can not retrieve Eeprom size.\n");
        return HWA_EEPROM_SIZE_INCORRECT;
    }
    return HWA_SUCCESS;
}

} // namespace

// ---- size and words ----

HWA_STATUS _HwaQuilloGetShadowRamSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    const quillo_hw* hw = HwOf(handle);
    // Both are checked here, so a caller that gets success from this function can use HwOf on the
    // same handle without a check of its own.
    if (adapter == NULL || hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Without the EEPROM init level the answer is success with a size of 0. The word functions
    // that ask for the size here then refuse each word as out of range, so a zero size is the sign
    // of the missing init level rather than of an error code.
    if ((adapter->InitFlags & HWA_INIT_FLAG_EEPROM) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM,
                            "_HwaQuilloGetShadowRamSize: Access to the Shadow RAM (aka EEPROM) was not "
                            "initialized. Use the proper init level.\n");
        *size = 0;
        return HWA_SUCCESS;
    }
    *size = hw->nvm.sr_size;
    // The size counts 16-bit words, not bytes; the range checks compare word numbers with it
    // directly. It is also recorded in the adapter, together with its kind.
    _HwaNoteEepromSize(adapter, *size, HWA_EEPROM_KIND_FLASH);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloReadShadowRam16(HWA_ADAPTER_HANDLE handle, u32 word, u16* value) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    u32 size = 0;
    // Asked before the pointer is checked: a bad handle is reported ahead of a NULL `value`.
    HWA_STATUS status = _HwaQuilloGetShadowRamSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // This bound also keeps the cast to 16 bits below from cutting the word number, as long as the
    // shadow RAM has no more than 65536 words.
    if (word >= size) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s: Offset is beyond Shadow RAM limit.\n", __func__);
        return HWA_PARAMETER_INVALID;
    }
    // From here on there is a single way out, so ownership is given back whether or not the read
    // succeeds.
    status = HwaAcquireFlashOwnership(handle, FALSE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "_HwaQuilloReadShadowRam16: Failed to acquire NVM ownership\n");
        return status;
    }
    if (__quillo_read_nvm_word(HwOf(handle), (u16)word, value) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM,
                            "_HwaQuilloReadShadowRam16: Failed to read the Shadow RAM word 0x%x\n", word);
        status = HWA_EEPROM_READ_FAILED;
    }
    (void)HwaReleaseFlashOwnership(handle);
    return status;
}

HWA_STATUS _HwaQuilloReadShadowRamBuffer16(HWA_ADAPTER_HANDLE handle, u32 first, u32 count, u16* buffer) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    u32 size = 0;
    HWA_STATUS status = HwaGetEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Counted wide, so that a first word near the top of the range cannot wrap back into the SR.
    if (buffer == NULL || count == 0 || (u64)first + count > size) {
        return HWA_PARAMETER_INVALID;
    }
    status = HwaAcquireFlashOwnership(handle, FALSE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    quillo_hw* hw = HwOf(handle);
    // The shared code counts in 16 bits: an SR of 65536 words is read in two halves.
    for (u32 done = 0; done < count && status == HWA_SUCCESS;) {
        // A count of 65536 cast to 16 bits would become 0. Split at 0x8000 it becomes two passes
        // of 32768 words, the first from `first` and the second from `first` + 32768.
        const u32 left = count - done;
        const u16 wanted = (u16)(left > kReadChunkWords ? kReadChunkWords : left);
        // A separate variable because the shared code takes the count by address and can change
        // it; comparing it with `wanted` afterwards turns a short read into a failure.
        u16 words = wanted;
        const quillo_status_code result =
            __quillo_read_nvm_buffer(hw, (u16)(first + done), &words, buffer + done);
        // Kept apart from the other failures so that the caller can tell a read that is not
        // available from one that went wrong.
        if (result == QUILLO_STATUS_NOT_ALLOWED) {
            status = HWA_NOT_IMPLEMENTED;
        } else if (result != QUILLO_STATUS_OK || words != wanted) {
            status = HWA_EEPROM_READ_FAILED;
        }
        // Advances after a failed pass too, which does no harm because the loop condition then
        // ends on the status. The buffer may be partly filled in that case.
        done += wanted;
    }
    (void)HwaReleaseFlashOwnership(handle);
    return status;
}

HWA_STATUS _HwaQuilloWriteShadowRam16(HWA_ADAPTER_HANDLE handle, u32 word, u16 value) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    u32 size = 0;
    HWA_STATUS status = _HwaQuilloGetShadowRamSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (word >= size) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s: word offset \n", __func__);
        return HWA_PARAMETER_INVALID;
    }
    // The blank path takes no flash ownership and waits for no completion event; the control
    // register's done bit takes the place of both the firmware's answer and its event.
    if (Blank(handle)) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s: working in the blank NVM programming mode\n", __func__);
        return SrctlWriteWord(handle, __func__, word, value);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s: working in the normal NVM programming mode\n", __func__);
    status = HwaAcquireFlashOwnership(handle, TRUE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s: Failed to aquire NVM ownership\n", __func__);
        return status;
    }
    // Must come before the command is sent: done later, it could throw away the very event that
    // the wait below needs.
    DiscardPendingEvents(handle);
    // Kept for the failure branch, which reads the last admin queue status from it to tell a
    // read-only word from other failures. No other command may be sent between the write and that
    // check.
    quillo_hw* hw = HwOf(handle);
    // OK here means that the command was accepted. Whether the word was written is decided by the
    // completion wait.
    if (__quillo_write_nvm_word(hw, word, &value) == QUILLO_STATUS_OK) {
        status = _HwaQuilloWaitForUpdateNvmCompletion(handle, 0, 0, word * 2, sizeof(u16));
    } else if (hw->aq.asq_last_status == kFirmwareNotPermitted) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s: Failed to write the Shadow RAM RO word 0x%x\n", __func__,
                            word);
        // A code of its own, because _HwaQuilloWriteShadowRamPiece passes over read-only words and
        // must be able to recognise them.
        status = HWA_READ_ONLY_WORD_WRITE_FAILED;
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s: Failed to write the Shadow RAM word 0x%x\n", __func__,
                            word);
        status = HWA_EEPROM_WRITE_FAILURE;
    }
    // The outcome goes through the helper that gives the write ownership back, and the helper's
    // answer is the result, unlike on the read paths, where the release status is dropped.
    return _HwaQuilloGiveBackAfterWrite(handle, status);
}

HWA_STATUS _HwaQuilloWriteShadowRamBuffer16(HWA_ADAPTER_HANDLE handle, u32 first, u32 count, u16* buffer) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    // A count of 0 inside the range passes this check; the loop below then does nothing and the
    // result is success.
    HWA_STATUS status = _HwaQuilloCheckShadowRamWriteRange(handle, first, count, buffer);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // One sector's worth of words, allocated once and reused by each piece.
    u16* staging =
        static_cast<u16*>(HwaAllocateMemory(QUILLO_SR_SECTOR_WORDS * sizeof(u16), __FILE__, __LINE__));
    if (staging == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    for (u32 done = 0; done < count && status == HWA_SUCCESS;) {
        // The last piece takes what is left: a count of one sector plus 10 words gives a full
        // piece and then a piece of 10.
        const u32 words = count - done < QUILLO_SR_SECTOR_WORDS ? count - done : QUILLO_SR_SECTOR_WORDS;
        BOOLEAN ownershipFailed = FALSE;
        // NULL and 0 say that the present contents of the shadow RAM are not known, so if a piece
        // has to be written word by word, none of its words is skipped as unchanged. Pieces
        // already written stay written when a later one fails.
        status = _HwaQuilloWriteShadowRamPiece(handle, first + done, words, buffer + done, staging, NULL, 0,
                                               &ownershipFailed);
        // The status alone does not say whether the acquire or the write failed, which is why the
        // piece reports it separately.
        if (ownershipFailed) {
            HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s: Failed to acquire NVM ownership\n", __func__);
        }
        done += words;
    }
    HwaFreeMemory(staging, __FILE__, __LINE__);
    return ExitStatus(__func__, status);
}

HWA_STATUS _HwaQuilloSrRegWriteShadowRamBuffer16(HWA_ADAPTER_HANDLE handle, u32 first, u32 count,
                                                 u16* buffer) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    HWA_STATUS status = _HwaQuilloCheckShadowRamWriteRange(handle, first, count, buffer);
    // A failing word ends the loop and the words before it stay written. The range was checked as
    // a whole, but SrctlWriteWord still applies its own limit on the word number, so a range
    // inside a very large shadow RAM can fail part way.
    for (u32 i = 0; status == HWA_SUCCESS && i < count; i++) {
        status = SrctlWriteWord(handle, __func__, first + i, buffer[i]);
    }
    return ExitStatus(__func__, status);
}

// ---- checksum ----

HWA_STATUS _HwaQuilloUpdateShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    // Write ownership is held across both sums and both writes; each early return below has to
    // give it back itself.
    HWA_STATUS status = HwaAcquireFlashOwnership(handle, TRUE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    quillo_hw* hw = HwOf(handle);
    u16 written = 0;
    // The sum is taken only once ownership is held, and a failure here leaves the stored checksum
    // as it was.
    if (quillo_calc_nvm_checksum(hw, &written) != QUILLO_STATUS_OK) {
        (void)HwaReleaseFlashOwnership(handle);
        return HWA_EEPROM_WRITE_FAILURE;
    }
    status = WriteChecksumWord(handle, written, "ERROR: Failed to update checksum\n",
                               "ERROR: Failed to update completion checksum\n");
    if (status != HWA_SUCCESS) {
        (void)HwaReleaseFlashOwnership(handle);
        return status;
    }
    // The SR may have changed while the firmware committed it: the sum is taken again and, when it moved,
    // written once more.
    u16 again = 0;
    if (quillo_calc_nvm_checksum(hw, &again) != QUILLO_STATUS_OK) {
        (void)HwaReleaseFlashOwnership(handle);
        return HWA_EEPROM_WRITE_FAILURE;
    }
    // When the two sums agree, nothing more is sent and the success of the first write stands.
    // Otherwise the second write's status replaces it.
    if (again != written) {
        status = WriteChecksumWord(handle, again, "ERROR: Failed to update recalculated checksum\n",
                                   "ERROR: Failed to update completion recalculate checksum\n");
    }
    return _HwaQuilloGiveBackAfterWrite(handle, status);
}

HWA_STATUS _HwaQuilloCalculateShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    if (checksum == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Any failure of the shared calculation becomes one code, while a failed acquire keeps its
    // own.
    return UnderReadOwnership(handle, [&] {
        return quillo_calc_nvm_checksum(HwOf(handle), checksum) == QUILLO_STATUS_OK
                   ? HWA_SUCCESS
                   : HWA_MNG_CRC_CALCULATION_FAILED;
    });
}

HWA_STATUS _HwaQuilloVerifyShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    // Only the verdict is wanted, so NULL is passed in place of a variable for the computed sum.
    return UnderReadOwnership(handle, [&] {
        return quillo_validate_nvm_checksum(HwOf(handle), NULL) == QUILLO_STATUS_OK
                   ? HWA_SUCCESS
                   : HWA_MNG_CRC_CALCULATION_FAILED;
    });
}

// ---- versions, ZIzare id, pointer words ----

HWA_STATUS _HwaQuilloGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text) {
    // Reads both words through the general EEPROM read, without the blank-flash case or the image
    // that the map version form below can handle.
    return VersionText(text, [&](u32 word, u16* value) { return HwaReadEeprom16(handle, word, value); });
}

// With an image both words come from it and `words` bounds them; with a NULL image they come from
// the device through _HwaQuilloReadNvmWord.
HWA_STATUS _HwaQuilloGetNvmMapVersionString(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, char* text) {
    return VersionText(
        text, [&](u32 word, u16* value) { return _HwaQuilloReadNvmWord(handle, word, value, image, words); });
}

// The ZIzare id lies in the shadow-RAM words the 100-gigabit families keep it in; their read and write
// serve this family too.
static_assert(QUILLO_SR_NVM_EETRACK_LO == LOR_SR_ZIZARE_ID_LOW &&
                  QUILLO_SR_NVM_EETRACK_HI == LOR_SR_ZIZARE_ID_HIGH,
              "the ZIzare id's words");

HWA_STATUS _HwaQuilloReadZIzareId(HWA_ADAPTER_HANDLE handle, u32* id) {
    return lor_read_zizare_id(handle, id);
}

HWA_STATUS _HwaQuilloWriteZIzareId(HWA_ADAPTER_HANDLE handle, u32 id) {
    return lor_write_zizare_id(handle, id);
}

BOOLEAN _HwaQuilloIsShadowRamPointerWord(HWA_ADAPTER_HANDLE handle, u32 word) {
    const bool secondGeneration = HwaGetMacType(handle) == HWA_QUILLO_MAC_G2;
    // The table is not in ascending order (0x46, 0x44, 0x42), so it has to be searched from end to
    // end. On the second generation word 0x03 therefore answers FALSE although the table lists it.
    for (u16 pointer : kPointerWords) {
        if (secondGeneration && pointer == kFirstGenerationOnlyPointer) {
            continue;
        }
        if (pointer == word) {
            return TRUE;
        }
    }
    return FALSE;
}

// The answer is a constant and needs no adapter.
HWA_STATUS _HwaQuilloPrivGetValue(u32* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *value = kPrivateValue;
    return HWA_SUCCESS;
}

// ---- routines shared with the NVM code ----

HWA_STATUS _HwaQuilloReadNvmWord(HWA_ADAPTER_HANDLE handle, u32 word, u16* value, const u16* image,
                                 u32 imageWords) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // An image takes precedence over the device: when one is given, the hardware is not touched,
    // and a word past its end is an error rather than a reason to read the device.
    if (image != NULL) {
        if (word >= imageWords) {
            return HWA_EEPROM_INDEX_BAD;
        }
        *value = image[word];
        return HWA_SUCCESS;
    }
    if (Blank(handle)) {
        // A word past the bank would come from the other bank or from whatever follows it in the flash.
        if (word >= QUILLO_NVM_BANK_BYTES / 2) {
            return HWA_EEPROM_INDEX_BAD;
        }
        u32 bank = 0;
        // The bank is looked up again for each word and not remembered, because a committed change
        // makes the other bank the valid one. With both or neither bank marked valid the read
        // fails here.
        const HWA_STATUS status = BlankFlashBank(handle, &bank);
        if (status != HWA_SUCCESS) {
            return status;
        }
        // The flash is addressed in bytes: word 0x2B of a bank at 0x10000 is read at 0x10000 +
        // 0x56 = 0x10056.
        return HwaReadFlash16(handle, bank + word * 2, value);
    }
    return HwaReadEeprom16(handle, word, value);
}

HWA_STATUS _HwaQuilloGetNvmMapVersion(HWA_ADAPTER_HANDLE handle, u16* mapVersion, u16* layoutWord,
                                      const u16* image, u32 imageWords) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s.\n", __func__);
    // Either pointer may be NULL when the caller wants just the other value; a call that asks for
    // neither is refused.
    if (mapVersion == NULL && layoutWord == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR %s: invalid input parameter\n", __func__);
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (mapVersion != NULL) {
        status = _HwaQuilloReadNvmWord(handle, HWA_QUILLO_SR_NVM_MAP_VERSION, mapVersion, image, imageWords);
        // The unreadable value is an error for the map version but not for the layout word below,
        // so a caller asking for both gets no layout word when the map version is unreadable.
        if (status == HWA_SUCCESS && *mapVersion == HWA_QUILLO_SR_WORD_UNREADABLE) {
            status = HWA_FLASH_INDEX_BAD;
        }
    }
    if (layoutWord != NULL && status == HWA_SUCCESS) {
        status = _HwaQuilloReadNvmWord(handle, HWA_QUILLO_SR_LAYOUT_VERSION_2, layoutWord, image, imageWords);
        // An unreadable layout word is reported as 0 with success. Comparisons of the form "at
        // least this layout" then come out false: the blank-flash code, for example, takes 0 as
        // below 0x4000 and treats the immediate fields as absent.
        if (status == HWA_SUCCESS && *layoutWord == HWA_QUILLO_SR_WORD_UNREADABLE) {
            *layoutWord = 0;
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to read recognize NVM map version\n");
    }
    return status;
}

HWA_STATUS _HwaQuilloWaitForUpdateNvmCompletion(HWA_ADAPTER_HANDLE handle, u32 module, u8 modulePointer,
                                                u32 byteOffset, u16 byteLength) {
    // Waits for the firmware's event and checks that it belongs to the caller's update. Callers
    // discard older events before sending their command, and pass the offset and length in bytes
    // exactly as the command had them.
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u64 timeout = iface->head.hw.emulation_platform ? kCompletionWaitEmulationMs : kCompletionWaitMs;
    // Zeroed and as large as one admin queue descriptor, which covers the bytes up to 23 that are
    // read below.
    u8 event[QUILLO_AQ_DESC_SIZE] = {};
    HWA_STATUS status =
        _HwaQuilloWaitForAqEvent(handle, QUILLO_AQC_NVM_UPDATE, timeout, event, sizeof(event));
    // The event answers the update only when it names the same place: another's completion proves nothing.
    if (status == HWA_SUCCESS && (event[kEventModulePointerByte] != modulePointer ||
                                  EventGet16(event, kEventLengthByte) != byteLength ||
                                  EventGet32(event, kEventOffsetByte) != byteOffset)) {
        // For a write of word 0x3F the event must carry offset 0x7E and length 2; any difference
        // turns a wait that succeeded into a failed command.
        status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    // Only a verified completion of this module changes the stored level. Updates of other modules
    // and failed ones leave the earlier value for _HwaQuilloGetPostUpdateResetLevel to report.
    if (status == HWA_SUCCESS && module == kResetLevelModule) {
        iface->PostUpdateResetLevel = _HwaQuilloUpdateResetLevel(event);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kCompletionErrorMask, "Function %s returned error 0x%X - %s\n", __func__, status,
                            HwaGetStatusText(status));
    }
    return status;
}

// Needs a descriptor of at least 17 bytes, as it reads byte 16 without a length to check against.
u32 _HwaQuilloUpdateResetLevel(const u8* descriptor) {
    const u8 level = descriptor[kEventResetLevelByte];
    return level == kEventPowerCycle ? HWA_QUILLO_RESET_POWER_CYCLE
           : level == kEventReboot   ? HWA_QUILLO_RESET_REBOOT
                                     : HWA_QUILLO_RESET_NONE;
}

u32 _HwaQuilloGetPostUpdateResetLevel(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    // A handle without an interface answers "no reset" instead of an error, since the return type
    // has no room for a status.
    return iface != NULL ? iface->PostUpdateResetLevel : HWA_QUILLO_RESET_NONE;
}

// ---- base-driver forms ----

HWA_STATUS _HwaQuilloBaseDriverReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16* value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s.\n", __func__);
    if (value == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Invalid parameter.\n");
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    HWA_STATUS status = BaseDriverSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (word >= size) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Offset is beyond Eeprom/Shadow RAM limit.\n");
        return HWA_PARAMETER_INVALID;
    }
    // The request is passed as a lambda so that the retry helper can issue it again; the driver
    // interface is looked up anew inside it on each try.
    return _HwaQuilloBaseDriverRetry(
        [&] { return _HwaQuilloBaseDriverOf(handle)->ReadEeprom16(handle, word, value); });
}

HWA_STATUS _HwaQuilloBaseDriverReadEepromBuffer16(HWA_ADAPTER_HANDLE handle, u32 first, u32 count,
                                                  u16* buffer) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    // Checked before the size is asked for; a count of 0 is refused here, whereas the buffer
    // writes accept it.
    if (buffer == NULL || count == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Invalid parameter.\n");
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    const HWA_STATUS status = BaseDriverSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Added in 64 bits, so that a large first word plus the count cannot wrap to a small sum and
    // pass.
    if ((u64)first + count > size) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Offset is beyond Eeprom limit.\n");
        return HWA_PARAMETER_INVALID;
    }
    // The shadow RAM is read as a flash module, which is addressed in bytes: words 0x10 to 0x17
    // become offset 0x20 and length 0x10.
    return _HwaQuilloBaseDriverReadFlashModule(handle, QUILLO_MODULE_SHADOW_RAM, first * 2,
                                               reinterpret_cast<u8*>(buffer), count * 2);
}

HWA_STATUS _HwaQuilloBaseDriverWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16 value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s.\n", __func__);
    u32 size = 0;
    const HWA_STATUS sized = BaseDriverSize(handle, &size);
    if (sized != HWA_SUCCESS) {
        return sized;
    }
    if (word >= size) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Offset is beyond Eeprom limit.\n");
        return HWA_PARAMETER_INVALID;
    }
    // The result is kept rather than returned at once, because the wait below runs even after a
    // failed request.
    const HWA_STATUS status = _HwaQuilloBaseDriverRetry([&] {
        return _HwaQuilloBaseDriverOf(handle)->WriteEeprom16(handle, kDriverEepromWrite, word, &value);
    });
    // Runs in both cases, but its status counts only when the request itself succeeded; otherwise
    // the request's error is the more telling one.
    const HWA_STATUS waited = BaseDriverWait(handle);
    // A word the driver took but never finished writing is not written.
    return status != HWA_SUCCESS ? status : waited;
}

HWA_STATUS _HwaQuilloBaseDriverUpdateSRChecksum(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s.\n", __func__);
    // No sum is computed in this function. It sends this base value with both requests, and
    // _HwaQuilloBaseDriverUpdateEepromChecksum afterwards checks what the shadow RAM really holds.
    u16 start = QUILLO_SR_CHECKSUM_BASE;
    HWA_STATUS status = _HwaQuilloBaseDriverRetry([&] {
        return _HwaQuilloBaseDriverOf(handle)->WriteEeprom16(handle, kDriverChecksumStart,
                                                             QUILLO_SR_SW_CHECKSUM_WORD, &start);
    });
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Timeout while sending IOCLT.\n");
        return status;
    }
    // The two requests must not overlap: the second goes out only once the driver has finished the
    // first.
    status = BaseDriverWait(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Waiting for completion timeout.\n");
        return status;
    }
    // The second step, sent as a flash write with the chunk checksum code; the arguments between
    // that code and the data are all 0.
    status = _HwaQuilloBaseDriverRetry([&] {
        return _HwaQuilloBaseDriverOf(handle)->WriteFlash(handle, kDriverChunkChecksum, 0, 0, 0, &start, 1);
    });
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Can't update EEPROM checksum.\n");
        return status;
    }
    // Success of the request means only that the driver took it, so this last wait decides the
    // result.
    status = BaseDriverWait(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Waiting for checksum update completion timeout.\n");
    }
    return status;
}

HWA_STATUS _HwaQuilloBaseDriverVerifyShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s.\n", __func__);
    u32 size = 0;
    HWA_STATUS status = HwaGetEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // A size query can succeed with 0, as it does in _HwaQuilloGetShadowRamSize without the EEPROM
    // init level. Stopping here avoids an empty allocation and a verdict about no words at all.
    if (size == 0) {
        return HWA_EEPROM_SIZE_INCORRECT;
    }
    // The size is in words, so the whole shadow RAM takes twice as many bytes: 65536 words need
    // 131072.
    u16* words = static_cast<u16*>(HwaAllocateMemory(size * sizeof(u16), __FILE__, __LINE__));
    if (words == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY | HWA_DEBUG_EEPROM,
                            "Can't allocate memory for Shadoe RAM module\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // The checksum found in the shadow RAM, then the pointers to the VPD and PCIe ALT areas, the
    // two that the blank-flash checksum leaves out as well.
    u16 stored = 0;
    u16 areaA = 0;
    u16 areaB = 0;
    status = HwaReadEeprom16(handle, QUILLO_SR_SW_CHECKSUM_WORD, &stored);
    // Each read runs only if those before it succeeded, so the first error survives to the end and
    // the buffer is freed in one place.
    if (status == HWA_SUCCESS) {
        status = HwaReadEeprom16(handle, QUILLO_SR_VPD_PTR, &areaA);
    }
    if (status == HWA_SUCCESS) {
        status = HwaReadEeprom16(handle, QUILLO_SR_PCIE_ALT_AUTO_LOAD_PTR, &areaB);
    }
    if (status == HWA_SUCCESS) {
        status = HwaReadEepromBuffer16(handle, 0, size, words);
    }
    if (status == HWA_SUCCESS) {
        // The sum is made over the copy in memory, with the two area pointers, and is compared
        // only after all four reads have succeeded. A mismatch changes nothing on the device.
        if (quillo_checksum_of_words(words, size, areaA, areaB) != stored) {
            status = HWA_MNG_CRC_CALCULATION_FAILED;
        }
    }
    HwaFreeMemory(words, __FILE__, __LINE__);
    return status;
}

HWA_STATUS _HwaQuilloBaseDriverUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s.\n", __func__);
    HWA_STATUS status = _HwaQuilloBaseDriverUpdateSRChecksum(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: EEPROM checksum update.\n");
        return status;
    }
    // Any failure of this check leads to the second update, whether the sum was wrong or the words
    // could not be read or stored; its status is not kept.
    if (_HwaQuilloBaseDriverVerifyShadowRamSwChecksum(handle) == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "EEPROM checksum updated.\n");
        return HWA_SUCCESS;
    }
    // The second update counts only when the checksum then verifies: an SR that does not is no success.
    status = _HwaQuilloBaseDriverUpdateSRChecksum(handle);
    // The check is skipped when the second update failed, so that the update's own error is
    // returned.
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloBaseDriverVerifyShadowRamSwChecksum(handle);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: EEPROM checksum update again.\n");
    }
    return status;
}

// ---- what the buffer and image writes share ----

HWA_STATUS _HwaQuilloCheckShadowRamWriteRange(HWA_ADAPTER_HANDLE handle, u32 first, u32 count,
                                              const u16* buffer) {
    u32 size = 0;
    if (HwaGetEepromSize(handle, &size) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Can not retrieve Eeprom size.\n");
        return HWA_EEPROM_SIZE_INCORRECT;
    }
    // The error code tells the two range faults apart. With a size of 32768, a count of 40000 is
    // an invalid parameter wherever it starts, while first 32760 with count 16 ends at 32776 and
    // is a bad index.
    if (count > size) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Buffer to write is bigger than Shadow RAM size.\n");
        return HWA_PARAMETER_INVALID;
    }
    // The first test matters for an empty write: with a count of 0 the sum alone would let a start
    // exactly at the end of the shadow RAM through.
    if (first >= size || (u64)first + count > size) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Offset is beyond Eeprom limit.\n");
        return HWA_EEPROM_INDEX_BAD;
    }
    // A NULL buffer is accepted for an empty write, which reads nothing from it.
    if (buffer == NULL && count != 0) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_SUCCESS;
}

// Takes and gives back write ownership itself, so each piece is a complete update. `staging` must
// hold `words` words, and `words` must be small enough for its byte count to fit in 16 bits; a
// sector at a time meets both. `current` may be NULL, otherwise it is indexed by shadow RAM word
// number and holds `currentWords` words.
HWA_STATUS _HwaQuilloWriteShadowRamPiece(HWA_ADAPTER_HANDLE handle, u32 first, u32 words, const u16* source,
                                         u16* staging, const u16* current, u32 currentWords,
                                         BOOLEAN* ownershipFailed) {
    *ownershipFailed = FALSE;
    // The command works on the copy, so `source` stays as the caller gave it and can still be
    // compared and written word by word if the command is refused.
    std::memcpy(staging, source, words * sizeof(u16));
    HWA_STATUS status = HwaAcquireFlashOwnership(handle, TRUE);
    if (status != HWA_SUCCESS) {
        *ownershipFailed = TRUE;
        return status;
    }
    // Done once per piece: the wait at the end checks offset and length, and would reject an event
    // left over from an earlier piece.
    DiscardPendingEvents(handle);
    if (quillo_aq_update_nvm(HwOf(handle), 0, first * 2, (u16)(words * 2), staging, FALSE, 0, NULL) !=
        QUILLO_STATUS_OK) {
        (void)HwaReleaseFlashOwnership(handle);
        // A read-only word refuses the whole piece: the others are written one by one around it, those the
        // SR already holds left out.
        for (u32 i = 0; i < words; i++) {
            // `current` covers the shadow RAM from word 0, while `source` starts at this piece,
            // hence the two different indexes. With first 0x100 and i 2, source[2] is compared
            // with current[0x102].
            const u32 word = first + i;
            // A word beyond the known contents is written, since there is nothing to compare it
            // with.
            if (current != NULL && word < currentWords && current[word] == source[i]) {
                continue;
            }
            status = HwaWriteEeprom16(handle, word, source[i]);
            // A read-only word keeps its old value and the piece still succeeds; the caller is not
            // told which words were left out. Other failures end the piece, with the words before
            // them already written.
            if (status == HWA_READ_ONLY_WORD_WRITE_FAILED) {
                status = HWA_SUCCESS;
            }
            if (status != HWA_SUCCESS) {
                return status;
            }
        }
        return HWA_SUCCESS;
    }
    // The same bytes as in the command: first 0x100 with 0x80 words is awaited as offset 0x200 and
    // length 0x100.
    status = _HwaQuilloWaitForUpdateNvmCompletion(handle, 0, 0, first * 2, (u16)(words * 2));
    return _HwaQuilloGiveBackAfterWrite(handle, status);
}

HWA_STATUS _HwaQuilloBaseDriverWriteFlashWhileBusy(HWA_ADAPTER_HANDLE handle, u32 chunkCode,
                                                   u32 preservationLevel, u8 modulePointer, u32 offset,
                                                   const void* data, u32 length) {
    // Returns once the driver has taken the request or the retries have ended. It does not wait
    // for the write to complete, unlike _HwaQuilloBaseDriverWriteEeprom16, so the caller has to do
    // that before relying on the data.
    return _HwaQuilloBaseDriverRetry([&] {
        return _HwaQuilloBaseDriverOf(handle)->WriteFlash(handle, chunkCode, preservationLevel, modulePointer,
                                                          offset, data, length);
    });
}
