// Shadow RAM access and the NVM checksum (quillo_nvm.h).
#include "quillo_nvm.h"

#include <bit>
#include <cstring>

#include "../quillo_osdep.h"
#include "device_i.h"
#include "devicegen_i.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "quillo_aq_cmd.h"
#include "quillo_aq_nvm.h"
#include "quillo_regs.h"

// Word buffers are handed to the firmware as they lie in memory, which is its little-endian order.
static_assert(std::endian::native == std::endian::little, "the shadow RAM's words are little-endian");

namespace {

// Microseconds a busy NVM resource is waited for, and the 10 ms steps that wait takes at most (the step
// count bounds the wait even when the timer register does not move).
constexpr u32 kAcquireWaitUs = QUILLO_NVM_TIMEOUT_MS * 1000u;
// With the 18 s wait this comes to 18000 / 10 = 1800 steps.
constexpr u32 kAcquireSteps = QUILLO_NVM_TIMEOUT_MS / QUILLO_NVM_ACQUIRE_STEP_MS;

// Callers treat the count as microseconds and take differences between two readings, so only the
// distance matters, not the absolute value.
u32 Timer(quillo_hw* hw) {
    return _HwaReadMacReg(hw->back, QUILLO_FREE_RUNNING_TIMER);
}

// `timeLeft` comes back in milliseconds; the callers multiply it by 1000 before adding it to a
// timer reading.
quillo_status_code RequestNvm(quillo_hw* hw, u16 access, u64* timeLeft) {
    return quillo_aq_request_resource(hw, QUILLO_NVM_RESOURCE_ID, access, 0, timeLeft, NULL);
}

// Words 0 to 2047 give sector 0 and word 2048 gives sector 1. The argument is 64 bits wide so that
// callers can pass the last word of a range without an overflow.
u32 SectorOf(u64 word) {
    return (u32)(word / QUILLO_SR_SECTOR_WORDS);
}

} // namespace

// The area ends are computed in 32 bits, so an area starting near 0xFFFF does not wrap round to
// the low words. An area at 0x1000 leaves out words 0x1000 to 0x11FF; the two areas may overlap,
// since a word is simply in or out.
BOOLEAN quillo_checksum_skips(u32 word, u16 areaA, u16 areaB) {
    return word == QUILLO_SR_SW_CHECKSUM_WORD ||
                   (word >= areaA && word < (u32)areaA + QUILLO_SR_EXCLUDED_AREA_WORDS) ||
                   (word >= areaB && word < (u32)areaB + QUILLO_SR_EXCLUDED_AREA_WORDS)
               ? TRUE
               : FALSE;
}

// The sum wraps at 16 bits by intent, so that the sum of the counted words plus the checksum gives
// 0xBABA again. Counted words adding up to 0x0001 give 0xBAB9. `words` must start at word 0,
// because the index is also the word number the skip rule tests.
u16 quillo_checksum_of_words(const u16* words, u32 count, u16 areaA, u16 areaB) {
    u16 sum = 0;
    for (u32 i = 0; i < count; i++) {
        if (!quillo_checksum_skips(i, areaA, areaB)) {
            sum = (u16)(sum + words[i]);
        }
    }
    return (u16)(QUILLO_SR_CHECKSUM_BASE - sum);
}

// Has to run before the other functions here: they take their bounds from `sr_size` and their
// resource handling from `blank_nvm_mode`. The size is set even when blank mode is reported; an
// exponent of 6 gives 512 << 6 = 32768 words.
quillo_status_code quillo_init_nvm(quillo_hw* hw) {
    QUILLO_ENTER();
    const u32 general = _HwaReadMacReg(hw->back, QUILLO_GLNVM_GENERAL);
    hw->nvm.sr_size = QUILLO_SR_BASE_WORDS
                      << ((general >> QUILLO_GLNVM_SR_SIZE_SHIFT) & QUILLO_GLNVM_SR_SIZE_MASK);
    if ((_HwaReadMacReg(hw->back, QUILLO_FLASH_ACCESS) & QUILLO_FLASH_ACCESS_VALID_IMAGE) != 0) {
        hw->nvm.timeout = QUILLO_NVM_TIMEOUT_MS;
        hw->nvm.blank_nvm_mode = FALSE;
        return QUILLO_STATUS_OK;
    }
    // From here on acquiring and releasing succeed without sending a command, so callers need no
    // blank-mode case of their own.
    hw->nvm.blank_nvm_mode = TRUE;
    quillo_debug_print(hw, QUILLO_DEBUG_NVM, "NVM init error: unsupported blank mode.\n");
    return QUILLO_STATUS_NVM_BLANK_MODE;
}

// Asks once, recovers from a grant already held, then polls while another owner has the resource.
// A caller that gets OK must pair it with quillo_release_nvm.
quillo_status_code quillo_acquire_nvm(quillo_hw* hw, u16 access) {
    if (hw->nvm.blank_nvm_mode) {
        return QUILLO_STATUS_OK;
    }
    u64 timeLeft = 0;
    quillo_status_code status = RequestNvm(hw, access, &timeLeft);
    u32 then = Timer(hw);
    // The deadline is in timer units: 3000 ms left at a timer reading of 5000000 gives 8000000.
    hw->nvm.hw_semaphore_timeout = timeLeft * 1000 + then;
    if (status == QUILLO_STATUS_RESOURCE_HELD) {
        // We hold it already (a grant that outlived its user): give it back and ask afresh.
        (void)quillo_aq_release_resource(hw, QUILLO_NVM_RESOURCE_ID, 0, NULL);
        // The release's result is ignored; the pause and the second request decide whether the
        // recovery worked.
        HwaDelayMilliseconds(QUILLO_NVM_ACQUIRE_STEP_MS);
        status = RequestNvm(hw, access, &timeLeft);
        then = Timer(hw);
        hw->nvm.hw_semaphore_timeout = timeLeft * 1000 + then;
    }
    if (status != QUILLO_STATUS_OK) {
        quillo_debug_print(hw, QUILLO_DEBUG_NVM,
                           "NVM acquire type %d failed time_left=%llu ret=%d aq_err=%d\n", access,
                           (unsigned long long)timeLeft, status, (int)hw->aq.asq_last_status);
    }
    // A failure with no time left names no owner to wait for, so it is returned at once instead of
    // being polled.
    if (status == QUILLO_STATUS_OK || timeLeft == 0) {
        return status;
    }

    u32 waited = 0;
    // Three things end the wait: the step count, the time measured by the timer, and a request
    // that reports no time left. The last is tested on the value the latest request left in
    // `timeLeft`.
    for (u32 step = 0; step < kAcquireSteps && waited < kAcquireWaitUs && timeLeft != 0; step++) {
        HwaDelayMilliseconds(QUILLO_NVM_ACQUIRE_STEP_MS);
        const u32 now = Timer(hw);
        // Unsigned subtraction keeps the difference right across a wrap: from 0xFFFFFFF0 to 0x10
        // it is 0x20.
        waited += now - then; // the counter wraps at 32 bits
        then = now;
        status = RequestNvm(hw, access, &timeLeft);
        if (status == QUILLO_STATUS_OK) {
            // The timer is read again because `now` was taken before the request, which itself
            // takes time.
            hw->nvm.hw_semaphore_timeout = timeLeft * 1000 + Timer(hw);
            break;
        }
    }
    if (status != QUILLO_STATUS_OK) {
        // No grant is held, so the deadline computed from the first answer must not remain.
        hw->nvm.hw_semaphore_timeout = 0;
        quillo_debug_print(hw, QUILLO_DEBUG_NVM,
                           "NVM acquire timed out, wait %llu ms before trying again. status=%d aq_err=%d\n",
                           (unsigned long long)timeLeft, status, (int)hw->aq.asq_last_status);
    }
    return status;
}

// Only a timeout is sent again, after 1 ms; another error is returned at once. With ten retries
// the command goes out at most eleven times.
quillo_status_code quillo_release_nvm(quillo_hw* hw) {
    if (hw->nvm.blank_nvm_mode) {
        return QUILLO_STATUS_OK;
    }
    quillo_status_code status = quillo_aq_release_resource(hw, QUILLO_NVM_RESOURCE_ID, 0, NULL);
    for (u32 retry = 0; status == QUILLO_STATUS_AQ_TIMEOUT && retry < QUILLO_NVM_RELEASE_RETRIES; retry++) {
        HwaDelayMilliseconds(1);
        status = quillo_aq_release_resource(hw, QUILLO_NVM_RESOURCE_ID, 0, NULL);
    }
    return status;
}

// ---- reading ----

quillo_status_code quillo_read_nvm_word(quillo_hw* hw, u16 offset, u16* data) {
    return __quillo_read_nvm_word(hw, offset, data);
}

// The flag chooses the path per device. Neither path takes the NVM resource, so a caller on the
// admin-queue path holds it already.
quillo_status_code __quillo_read_nvm_word(quillo_hw* hw, u16 offset, u16* data) {
    if ((hw->flags & QUILLO_FLAG_SR_READ_BY_AQ) != 0) {
        return quillo_read_nvm_word_aq(hw, offset, data);
    }
    return quillo_read_nvm_word_srctl(hw, offset, data);
}

// `words` is the number wanted on entry and the number read on return, on a failure too.
quillo_status_code __quillo_read_nvm_buffer(quillo_hw* hw, u16 offset, u16* words, u16* data) {
    if ((hw->flags & QUILLO_FLAG_SR_READ_BY_AQ) != 0) {
        return quillo_read_nvm_buffer_aq(hw, offset, words, data);
    }
    return quillo_read_nvm_buffer_srctl(hw, offset, words, data);
}

// Must not be called with the NVM resource already held on the admin-queue path: acquiring treats
// a held grant as stale, and the release at the end would drop the caller's own.
quillo_status_code quillo_read_nvm_buffer(quillo_hw* hw, u16 offset, u16* words, u16* data) {
    if ((hw->flags & QUILLO_FLAG_SR_READ_BY_AQ) == 0) {
        return quillo_read_nvm_buffer_srctl(hw, offset, words, data);
    }
    quillo_status_code status = quillo_acquire_nvm(hw, QUILLO_RESOURCE_READ);
    if (status != QUILLO_STATUS_OK) {
        *words = 0;
        return status;
    }
    status = quillo_read_nvm_buffer_aq(hw, offset, words, data);
    // The result of the release is dropped; the caller gets the status of the read.
    quillo_release_nvm(hw);
    return status;
}

namespace {

// A device that stopped decoding reads all ones, the control register's done bit and a data word of 0xFFFF
// among them: all ones is no answer unless the device still answers.
bool SrctlNoAnswer(quillo_hw* hw, u32 value) {
    // The extra question to the device is asked only for an all-ones value, so ordinary reads cost
    // nothing more.
    if (value != HWA_PCI_NO_ANSWER_DWORD || _HwaDeviceAnswers(hw->back) == HWA_SUCCESS) {
        return false;
    }
    quillo_debug_print(hw, QUILLO_DEBUG_NVM, "GLNVM_SRCTL does not answer: the device is gone\n");
    return true;
}

} // namespace

// Waits for at most 100000 polls of 5 microseconds, about half a second plus the register reads. A
// device that is gone ends it early with a failure rather than a timeout.
quillo_status_code quillo_poll_sr_srctl_done_bit(quillo_hw* hw) {
    for (u32 poll = 0; poll < QUILLO_SRCTL_POLLS; poll++) {
        const u32 control = _HwaReadMacReg(hw->back, QUILLO_GLNVM_SRCTL);
        // This test has to come before the done test, which an all-ones value would pass.
        if (SrctlNoAnswer(hw, control)) {
            return QUILLO_STATUS_FAILURE;
        }
        if ((control & QUILLO_SRCTL_DONE) != 0) {
            return QUILLO_STATUS_OK;
        }
        HwaDelayMicroseconds(QUILLO_SRCTL_POLL_US);
    }
    quillo_debug_print(hw, QUILLO_DEBUG_NVM, "Done bit in GLNVM_SRCTL not set");
    return QUILLO_STATUS_TIMEOUT;
}

quillo_status_code quillo_read_nvm_word_srctl(quillo_hw* hw, u16 offset, u16* data) {
    // The control register's address field reaches word 0x7FFF. A larger shadow RAM (65536 words) is not
    // reachable this way beyond it: the next address bit is the register's write bit, so such a read would
    // store the data register into a low word instead.
    const u32 limit =
        hw->nvm.sr_size < QUILLO_SRCTL_MAX_WORD + 1u ? hw->nvm.sr_size : QUILLO_SRCTL_MAX_WORD + 1u;
    // A shadow RAM of 65536 words is cut to 32768 here, so 0x7FFF is the last word readable and
    // 0x8000 is refused.
    if (offset >= limit) {
        quillo_debug_print(hw, QUILLO_DEBUG_NVM, "NVM read error: Offset %d beyond Shadow RAM limit %d\n",
                           offset, (int)limit);
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // The first poll lets an earlier operation finish before the address is replaced; the second,
    // after the start, waits for this read. `data` is written only when both succeed.
    quillo_status_code status = quillo_poll_sr_srctl_done_bit(hw);
    if (status == QUILLO_STATUS_OK) {
        _HwaWriteMacReg(hw->back, QUILLO_GLNVM_SRCTL,
                        (u32)offset << QUILLO_SRCTL_ADDR_SHIFT | QUILLO_SRCTL_START);
        status = quillo_poll_sr_srctl_done_bit(hw);
        if (status == QUILLO_STATUS_OK) {
            const u32 answer = _HwaReadMacReg(hw->back, QUILLO_SR_DATA);
            // The device can disappear after the done bit was seen; without this test its 0xFFFF
            // would be handed out as a real word.
            if (SrctlNoAnswer(hw, answer)) {
                status = QUILLO_STATUS_FAILURE;
            } else {
                *data = (u16)(answer >> QUILLO_SR_DATA_SHIFT);
            }
        }
    }
    if (status != QUILLO_STATUS_OK) {
        quillo_debug_print(hw, QUILLO_DEBUG_NVM, "NVM read error: Couldn't access Shadow RAM address: 0x%x\n",
                           offset);
    }
    return status;
}

// Reads word by word and stops at the first failure, with `words` set to those read before it.
// Four words from 0x7FFE of a large shadow RAM store two, then return the bad-parameter status.
// That limit also stops the loop before the 16-bit offset could wrap to word 0.
quillo_status_code quillo_read_nvm_buffer_srctl(quillo_hw* hw, u16 offset, u16* words, u16* data) {
    quillo_status_code status = QUILLO_STATUS_OK;
    u16 read = 0;
    for (; read < *words; read++) {
        status = quillo_read_nvm_word_srctl(hw, (u16)(offset + read), &data[read]);
        if (status != QUILLO_STATUS_OK) {
            break;
        }
    }
    *words = read;
    return status;
}

quillo_status_code quillo_read_nvm_aq(quillo_hw* hw, u8 module, u32 offset, u16 words, void* data,
                                      BOOLEAN last) {
    // The sum is 64 bits wide, so a large `offset` cannot wrap below the size limit.
    const u64 end = (u64)offset + words;
    if (end > hw->nvm.sr_size) {
        quillo_debug_print(hw, QUILLO_DEBUG_NVM,
                           "NVM read error: offset %u and %u words beyond Shadow RAM limit %u\n", offset,
                           words, hw->nvm.sr_size);
        return QUILLO_STATUS_FAILURE;
    }
    if (words > QUILLO_SR_SECTOR_WORDS) {
        quillo_debug_print(hw, QUILLO_DEBUG_NVM,
                           "NVM read fail error: cannot read more than 4KB at once: offset %u, %u words\n",
                           offset, words);
        return QUILLO_STATUS_FAILURE;
    }
    // `end - 1` is the last word read: 8 words from 2040 end at 2047 and pass, 9 words reach 2048
    // in the next sector and are refused.
    if (SectorOf(offset) != SectorOf(end - 1)) {
        quillo_debug_print(hw, QUILLO_DEBUG_NVM,
                           "NVM read error: cannot spread over two sectors: offset %u, %u words\n", offset,
                           words);
        return QUILLO_STATUS_FAILURE;
    }
    quillo_asq_cmd_details details;
    std::memset(&details, 0, sizeof(details));
    // The firmware command counts bytes, hence the doubling. The sector limit keeps the length at
    // 4096 or less, which fits its 16 bits.
    return quillo_aq_read_nvm(hw, module, 2 * offset, (u16)(2 * words), data, last, &details);
}

quillo_status_code quillo_read_nvm_word_aq(quillo_hw* hw, u16 offset, u16* data) {
    return quillo_read_nvm_aq(hw, 0, offset, 1, data, TRUE);
}

// Splits a range of any alignment at the sector borders, since one command may not cross them.
// 3000 words from 2000 go out as 48, 2048 and 904.
quillo_status_code quillo_read_nvm_buffer_aq(quillo_hw* hw, u16 offset, u16* words, u16* data) {
    quillo_status_code status = QUILLO_STATUS_OK;
    u32 read = 0;
    const u32 wanted = *words;
    while (read < wanted) {
        // Each command stays inside one 2048-word sector.
        const u32 at = (u32)offset + read;
        u32 chunk = QUILLO_SR_SECTOR_WORDS - at % QUILLO_SR_SECTOR_WORDS;
        if (chunk > wanted - read) {
            chunk = wanted - read;
        }
        // Only the final piece is marked last, so the firmware sees the pieces as one sequence.
        const BOOLEAN last = read + chunk == wanted ? TRUE : FALSE;
        status = quillo_read_nvm_aq(hw, 0, at, (u16)chunk, data + read, last);
        // A failed piece is not counted, though its part of `data` may have been touched; `words`
        // covers completed pieces only.
        if (status != QUILLO_STATUS_OK) {
            break;
        }
        read += chunk;
    }
    *words = (u16)read;
    return status;
}

// ---- writing ----

quillo_status_code quillo_write_nvm_aq(quillo_hw* hw, u8 module, u32 offset, u16 words, void* data,
                                       BOOLEAN last) {
    // The same three limits as for reading, but the caller does the splitting: a range crossing a
    // sector border is refused, not divided.
    const u64 end = (u64)offset + words;
    if (end > hw->nvm.sr_size) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: NVM write error: offset beyond Shadow RAM limit.\n",
                            __func__);
        return QUILLO_STATUS_FAILURE;
    }
    if (words > QUILLO_SR_SECTOR_WORDS) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE,
                            "%s: NVM write fail error: cannot write more than 4KB in a single write.\n",
                            __func__);
        return QUILLO_STATUS_FAILURE;
    }
    if (SectorOf(offset) != SectorOf(end - 1)) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE,
                            "%s: NVM write error: cannot spread over two sectors in a single write.\n",
                            __func__);
        return QUILLO_STATUS_FAILURE;
    }
    quillo_asq_cmd_details details;
    std::memset(&details, 0, sizeof(details));
    return quillo_aq_update_nvm(hw, module, 2 * offset, (u16)(2 * words), data, last, 0, &details);
}

// Not marked as the last command, so further writes may follow. The stored checksum is not
// adjusted here; quillo_update_nvm_checksum does that and sends the last mark.
quillo_status_code __quillo_write_nvm_word(quillo_hw* hw, u32 offset, void* data) {
    return quillo_write_nvm_aq(hw, 0, offset, 1, data, FALSE);
}

quillo_status_code __quillo_write_nvm_buffer(quillo_hw* hw, u8 module, u32 offset, u16 words, void* data) {
    return quillo_write_nvm_aq(hw, module, offset, words, data, FALSE);
}

// ---- checksum ----

quillo_status_code quillo_calc_nvm_checksum(quillo_hw* hw, u16* checksum) {
    quillo_virt_mem work;
    std::memset(&work, 0, sizeof(work));
    // One sector, 4096 bytes, is held at a time. A failed allocation returns its own status,
    // unlike the read failures further down.
    quillo_status_code status = quillo_allocate_virt_mem(hw, &work, QUILLO_SR_SECTOR_WORDS * sizeof(u16));
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    u16* data = static_cast<u16*>(work.va);
    u16 areaA = 0;
    u16 areaB = 0;
    u16 sum = 0;
    // Both area pointers must be known before the first word is summed, as either area may start
    // in the first sector.
    status = __quillo_read_nvm_word(hw, QUILLO_SR_VPD_PTR, &areaA);
    if (status == QUILLO_STATUS_OK) {
        status = __quillo_read_nvm_word(hw, QUILLO_SR_PCIE_ALT_AUTO_LOAD_PTR, &areaB);
    }
    for (u32 i = 0; status == QUILLO_STATUS_OK && i < hw->nvm.sr_size; i++) {
        // Refills the buffer at words 0, 2048, 4096 and so on. In a shadow RAM of 65536 words the
        // last refill is at 63488, which still fits the 16-bit offset.
        if (i % QUILLO_SR_SECTOR_WORDS == 0) {
            // The last step of a shadow RAM smaller than a sector, or not a multiple of one, reads what is
            // left.
            const u32 left = hw->nvm.sr_size - i;
            const u16 wanted = (u16)(left < QUILLO_SR_SECTOR_WORDS ? left : QUILLO_SR_SECTOR_WORDS);
            u16 words = wanted;
            status = __quillo_read_nvm_buffer(hw, (u16)i, &words, data);
            // A short read would leave words of the previous sector in the buffer and in the sum,
            // so it counts as a failure.
            if (status == QUILLO_STATUS_OK && words != wanted) {
                status = QUILLO_STATUS_FAILURE;
            }
            if (status != QUILLO_STATUS_OK) {
                break;
            }
        }
        if (!quillo_checksum_skips(i, areaA, areaB)) {
            sum = (u16)(sum + data[i % QUILLO_SR_SECTOR_WORDS]);
        }
    }
    if (status == QUILLO_STATUS_OK) {
        *checksum = (u16)(QUILLO_SR_CHECKSUM_BASE - sum);
    } else {
        // Read failures of every kind reach the caller as the checksum status; `checksum` stays
        // untouched.
        status = QUILLO_STATUS_NVM_CHECKSUM;
    }
    (void)quillo_free_virt_mem(hw, &work);
    return status;
}

// The word written is one the sum leaves out, so the old value has no influence and a repeated
// call gives the same result. The write uses the admin queue whichever path the reads took.
quillo_status_code quillo_update_nvm_checksum(quillo_hw* hw) {
    u16 checksum = 0;
    const quillo_status_code status = quillo_calc_nvm_checksum(hw, &checksum);
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    return quillo_write_nvm_aq(hw, 0, QUILLO_SR_SW_CHECKSUM_WORD, 1, &checksum, TRUE);
}

// `checksum` may be NULL; otherwise it receives the computed value on a mismatch too, so the
// caller can report it.
quillo_status_code quillo_validate_nvm_checksum(quillo_hw* hw, u16* checksum) {
    u16 computed = 0;
    u16 stored = 0;
    const quillo_status_code status = quillo_calc_nvm_checksum(hw, &computed);
    const quillo_status_code read = quillo_read_nvm_word(hw, QUILLO_SR_SW_CHECKSUM_WORD, &stored);
    // A failed calculation takes precedence over the result of reading the stored word.
    if (status != QUILLO_STATUS_OK) {
        return status;
    }
    if (checksum != NULL) {
        *checksum = computed;
    }
    // A stored checksum that cannot be read cannot match.
    return read == QUILLO_STATUS_OK && stored == computed ? QUILLO_STATUS_OK : QUILLO_STATUS_NVM_CHECKSUM;
}
