// The fourth-generation controller (t105), and the NVM through the firmware host interface.
#include "tundro_t105.h"

#include "tundro_api.h"
#include "tundro_blocks.h"
#include "tundro_common.h"
#include "tundro_hic.h"
#include "tundro_regs.h"
#include "tundro_t102.h"
#include "tundro_t104.h"
#include "tundro_t105_mac.h"

namespace {

constexpr u32 kEepromSemaphoreDelayMs = 10;
constexpr u32 kRecordDwords = 4; // the 16-byte read and write records

// A 32-bit value as the record carries it: most significant byte first.
u32 BigEndian32(u32 value) {
    // Byte address 0x200 (word 0x100) becomes 0x00020000. The first byte the firmware sees is then
    // the top byte of the address, on a little-endian dword.
    return (value >> 24 & 0xFFu) | (value >> 16 & 0xFFu) << 8 | (value >> 8 & 0xFFu) << 16 |
           (value & 0xFFu) << 24;
}
// Only the low 16 bits survive, so the argument has to fit in them. The largest read, 512 words or
// 0x400 bytes, gives 0x0004.
u32 BigEndian16(u32 value) {
    return (value >> 8 & 0xFFu) | (value & 0xFFu) << 8;
}

// Command 0x31 for `words` words from `offset`.
void ReadRecord(u32* record, u32 offset, u32 words) {
    // The swapped length fills bytes 1 and 2 of the dword: 6 becomes 0x0600 and, after the shift,
    // 0x060000, which leaves the high byte in byte 1 and the low byte in byte 2.
    record[0] = TUNDRO_HI_CMD_SHADOW_RAM_READ | BigEndian16(6) << 8 | TUNDRO_HI_CHECKSUM_UNUSED << 24;
    // Callers count in 16-bit words while the record counts in bytes, hence the doubling here and
    // in the length below. The offset is a u32, so doubling a word offset above 0x7FFF does not
    // lose its top bit.
    record[1] = BigEndian32(offset * 2);
    record[2] = BigEndian16(words * 2);
    record[3] = 0;
}

// A chip without an acquire routine counts as a failed acquisition, so no command is sent without
// the resource.
s32 Acquire(tundro_hw* hw, u32 mask) {
    return hw->mac.ops.acquire_swfw_sync != NULL ? hw->mac.ops.acquire_swfw_sync(hw, mask)
                                                 : TUNDRO_ERR_SWFW_SYNC;
}

// Takes the result of the work done under the lock, so that a routine which has acquired can end
// with a single return on success and failure alike. Each successful Acquire in this file is
// paired with one call of this.
s32 Release(tundro_hw* hw, u32 mask, s32 status) {
    return tundro_give_back_swfw_sync(hw, mask, status);
}

// A command whose reply carries only a status: the transport's failure, or the firmware's refusal.
s32 StatusCommand(tundro_hw* hw, u32* record, u32 length) {
    // The record is both command and reply buffer: after the call its first dword holds the reply,
    // whose third byte is the status tested below. A record therefore has to be built anew for
    // each command.
    const s32 status = tundro_host_interface_command(hw, record, length, TUNDRO_HI_NVM_TIMEOUT_MS, true);
    if (status != TUNDRO_SUCCESS)
        return status;
    // A firmware that refuses the word or the copy must not be taken for one that did it.
    return u8(record[0] >> 16) == TUNDRO_HI_STATUS_SUCCESS ? TUNDRO_SUCCESS
                                                           : TUNDRO_ERR_HOST_INTERFACE_COMMAND;
}

} // namespace

s32 tundro_init_eeprom_params_t105(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The type doubles as the "already done" mark, so repeated calls cost nothing and do not read
    // the register again. The checksum code relies on this and calls the init each time it needs
    // word_size.
    if (hw->eeprom.type != tundro_eeprom_uninitialized)
        return TUNDRO_SUCCESS;
    hw->eeprom.semaphore_delay = kEepromSemaphoreDelayMs;
    hw->eeprom.type = tundro_flash;
    const u32 eec = tundro_read_reg(hw, TUNDRO_EEC);
    hw->eeprom.word_size = tundro_eeprom_words_from_eec(eec);
    TUNDRO_MSG("Eeprom params: type = %d, size = %d\n", int(hw->eeprom.type), int(hw->eeprom.word_size));
    return TUNDRO_SUCCESS;
}

s32 tundro_read_ee_hostif_t105(tundro_hw* hw, u16 offset, u16* data) {
    TUNDRO_ENTER();
    if (data == NULL)
        return TUNDRO_ERR_INVALID_ARGUMENT;
    // The mask covers the management interface as well as the NVM because the reply stays in the
    // shared window after the command ends. Both are held until the data has been read out, or
    // another command could overwrite it.
    s32 status = Acquire(hw, TUNDRO_SWFW_NVM_THROUGH_FW);
    if (status != TUNDRO_SUCCESS)
        return status;
    u32 record[kRecordDwords];
    ReadRecord(record, offset, 1);
    status = tundro_hic_unlocked(hw, record, sizeof(record), TUNDRO_HI_NVM_TIMEOUT_MS);
    // The last argument is the expected data length in bytes, here one word.
    if (status == TUNDRO_SUCCESS)
        status = tundro_check_read_reply(hw, TUNDRO_HI_CMD_SHADOW_RAM_READ, 2);
    // The caller's word is written only after the reply has passed its check, and keeps its old
    // value on failure.
    if (status == TUNDRO_SUCCESS)
        *data = u16(tundro_read_reg(hw, TUNDRO_HI_WINDOW + TUNDRO_HI_READ_HEADER_BYTES));
    return Release(hw, TUNDRO_SWFW_NVM_THROUGH_FW, status);
}

// Reads any number of words under one acquisition, split into commands of at most 512 words. With
// zero words it sends no command, and data may then be NULL. On failure, the chunks read before it
// are already in data, so the contents count only when the result is success.
s32 tundro_read_ee_hostif_buffer_t105(tundro_hw* hw, u16 offset, u16 words, u16* data) {
    TUNDRO_ENTER();
    if (data == NULL && words != 0)
        return TUNDRO_ERR_INVALID_ARGUMENT;
    s32 status = Acquire(hw, TUNDRO_SWFW_NVM_THROUGH_FW);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("EEPROM read buffer - semaphore failed\n");
        return status;
    }
    u32 done = 0;
    while (done < words) {
        // 1200 words go out as commands of 512, 512 and 176.
        const u32 n =
            words - done < TUNDRO_HI_NVM_READ_MAX_WORDS ? words - done : TUNDRO_HI_NVM_READ_MAX_WORDS;
        u32 record[kRecordDwords];
        ReadRecord(record, offset + done, n);
        status = tundro_hic_unlocked(hw, record, sizeof(record), TUNDRO_HI_NVM_TIMEOUT_MS);
        if (status == TUNDRO_SUCCESS)
            status = tundro_check_read_reply(hw, TUNDRO_HI_CMD_SHADOW_RAM_READ, 2 * n);
        // Leaves the loop instead of returning, so that the resources are still given back below.
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("Host interface command failed\n");
            break;
        }
        // Each 32-bit register holds two words, the lower one in the low half, so word k sits at
        // byte 2 * k. For n = 3, k = 0 fills two entries and k = 2 fills one. The test on k + 1
        // drops the unused upper half, which would otherwise be written past the end of data.
        for (u32 k = 0; k < n; k += 2) {
            const u32 pair = tundro_read_reg(hw, TUNDRO_HI_WINDOW + TUNDRO_HI_READ_HEADER_BYTES + 2 * k);
            data[done + k] = u16(pair);
            if (k + 1 < n)
                data[done + k + 1] = u16(pair >> 16);
        }
        done += n;
    }
    return Release(hw, TUNDRO_SWFW_NVM_THROUGH_FW, status);
}

// Takes no lock itself, so that the single-word and the buffer write can each wrap it in their own
// acquisition.
s32 tundro_write_ee_hostif_data_t105(tundro_hw* hw, u16 offset, u16 data) {
    TUNDRO_ENTER();
    u32 record[kRecordDwords];
    record[0] = TUNDRO_HI_CMD_SHADOW_RAM_WRITE | BigEndian16(10) << 8 | TUNDRO_HI_CHECKSUM_UNUSED << 24;
    record[1] = BigEndian32(u32(offset) * 2);
    record[2] = BigEndian16(2);
    // The data word goes in unswapped, unlike the address and length, which matches the reads:
    // they take words from the window as they are.
    record[3] = data;
    return StatusCommand(hw, record, sizeof(record));
}

s32 tundro_write_ee_hostif_t105(tundro_hw* hw, u16 offset, u16 data) {
    TUNDRO_ENTER();
    // Every acquisition failure is reported as TUNDRO_ERR_SWFW_SYNC here, whereas the buffer write
    // passes on the code it got.
    if (Acquire(hw, TUNDRO_SWFW_EEPROM) != TUNDRO_SUCCESS) {
        TUNDRO_MSG("write ee hostif failed to get semaphore");
        return TUNDRO_ERR_SWFW_SYNC;
    }
    const s32 status = tundro_write_ee_hostif_data_t105(hw, offset, data);
    return Release(hw, TUNDRO_SWFW_EEPROM, status);
}

// Sends one command per word, all under one acquisition. It changes the shadow RAM only: the
// checksum word and the flash stay as they were until update_checksum runs. The address is cut to
// 16 bits, so callers must keep offset + words within 0x10000.
s32 tundro_write_ee_hostif_buffer_t105(tundro_hw* hw, u16 offset, u16 words, u16* data) {
    TUNDRO_ENTER();
    if (data == NULL && words != 0)
        return TUNDRO_ERR_INVALID_ARGUMENT;
    s32 status = Acquire(hw, TUNDRO_SWFW_EEPROM);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("EEPROM write buffer - semaphore failed\n");
        return status;
    }
    for (u32 i = 0; i < words; ++i) {
        status = tundro_write_ee_hostif_data_t105(hw, u16(offset + i), data[i]);
        // The first failure ends the run. Words before it stay written, as nothing is rolled back.
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("Eeprom buffered write failed\n");
            break;
        }
    }
    return Release(hw, TUNDRO_SWFW_EEPROM, status);
}

s32 tundro_update_flash_t105(tundro_hw* hw) {
    TUNDRO_ENTER();
    // One dword is enough: the command carries no parameters, and the reply status comes back in
    // the same dword.
    u32 record[1] = {TUNDRO_HI_CMD_SHADOW_RAM_DUMP | TUNDRO_HI_CHECKSUM_UNUSED << 24};
    return StatusCommand(hw, record, sizeof(record));
}

s32 tundro_checksum_ptr_t105(tundro_hw* hw, u16 pointer, u16 fixed_words, u16* sum, u16* image,
                             u32 image_words) {
    TUNDRO_ENTER();
    u16 local[TUNDRO_NVM_CHECKSUM_CHUNK_WORDS];
    // Words are indexed by NVM address minus base. For an image, base is 0 and the address indexes
    // it directly; for the NVM, base moves along with the chunk held in local. The summing loop
    // can so serve both sources.
    u32 base = pointer; // the word local[0] holds
    const u16* words = NULL;
    if (image != NULL) {
        // Checked before the length word is fetched from the image; the end of the section is
        // checked separately once it is known.
        if (pointer >= image_words)
            return TUNDRO_ERR_PARAM;
        words = image;
        base = 0;
    } else {
        const s32 status =
            tundro_read_ee_hostif_buffer_t105(hw, pointer, TUNDRO_NVM_CHECKSUM_CHUNK_WORDS, local);
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("Failed to read EEPROM image\n");
            return status;
        }
        words = local;
    }
    u32 first = pointer;
    u32 last = 0;
    // A fixed section starts at the pointer itself: pointer 0x100 with 8 words covers 0x100-0x107.
    // Otherwise the word at the pointer is a length that is not summed: pointer 0x200 with length
    // 0x10 covers 0x201-0x210.
    if (fixed_words != 0) {
        last = u32(pointer) + fixed_words - 1;
    } else {
        const u16 length = words[pointer - base];
        // An empty, erased or overlong section is skipped as a success and leaves the sum as it
        // was, so one unused area does not fail the whole checksum.
        if (length == 0 || length == 0xFFFF || u32(pointer) + length >= hw->eeprom.word_size)
            return TUNDRO_SUCCESS;
        first = pointer + 1u;
        last = u32(pointer) + length;
    }
    if (image != NULL && last >= image_words)
        return TUNDRO_ERR_PARAM;
    // For pointer 0x100 and length 0x150 the last word is 0x250. The first chunk covers
    // 0x100-0x1FF; at w = 0x200 the base moves there and 0x251 - 0x200 = 81 words are read.
    for (u32 w = first; w <= last; ++w) {
        if (image == NULL && w - base >= TUNDRO_NVM_CHECKSUM_CHUNK_WORDS) {
            // The next chunk: 256 words further, the last only as many as the section still has.
            base += TUNDRO_NVM_CHECKSUM_CHUNK_WORDS;
            const u32 left = last + 1 - base;
            const u16 n =
                u16(left < TUNDRO_NVM_CHECKSUM_CHUNK_WORDS ? left : TUNDRO_NVM_CHECKSUM_CHUNK_WORDS);
            const s32 status = tundro_read_ee_hostif_buffer_t105(hw, u16(base), n, local);
            // The sum may already hold part of the section at this point, so a caller must discard
            // it on failure.
            if (status != TUNDRO_SUCCESS) {
                TUNDRO_MSG("Failed to read EEPROM image\n");
                return status;
            }
        }
        *sum = u16(*sum + words[w - base]);
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_calc_checksum_t105(tundro_hw* hw, u16* image, u32 image_words) {
    // Adds up the header words and then each section the header points to, with 16-bit wraparound,
    // and returns what is missing to TUNDRO_EEPROM_SUM. The parameters are initialised first
    // because word_size bounds the pointers and section lengths below.
    TUNDRO_ENTER();
    (void)tundro_init_eeprom_params(hw);
    u16 header[TUNDRO_NVM_CHECKSUM_HEADER_WORDS];
    const u16* words = image;
    if (image != NULL) {
        if (image_words < TUNDRO_NVM_CHECKSUM_HEADER_WORDS)
            return TUNDRO_ERR_PARAM;
    } else {
        const s32 status = tundro_read_ee_hostif_buffer_t105(hw, 0, TUNDRO_NVM_CHECKSUM_HEADER_WORDS, header);
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("Failed to read EEPROM image\n");
            return status;
        }
        words = header;
    }
    u16 sum = 0;
    // The checksum word is left out, since it is the value being worked out; including it would
    // make the result depend on the old one.
    for (u32 i = 0; i < TUNDRO_NVM_CHECKSUM_HEADER_WORDS; ++i) {
        if (i != TUNDRO_EEPROM_CHECKSUM_WORD)
            sum = u16(sum + words[i]);
    }
    for (u32 i = 0x02; i <= TUNDRO_EEPROM_PTR_LAST; ++i) {
        // Words 4 and 5 point at the firmware modules, which have checksums of their own.
        if (i == 0x04 || i == 0x05)
            continue;
        const u16 pointer = words[i];
        // 0 and 0xFFFF mean that there is no section, and a pointer beyond the NVM is passed over
        // in the same way.
        if (pointer == 0 || pointer == 0xFFFF || pointer >= hw->eeprom.word_size)
            continue;
        // Sections 0x06, 0x07 and 0x08 have no length word, so their sizes are given here. The 0
        // for the others makes the section routine read the length from the section.
        const u16 fixed = i == 0x06 ? 36 : (i == 0x07 || i == 0x08) ? 8 : 0;
        const s32 status = tundro_checksum_ptr_t105(hw, pointer, fixed, &sum, image, image_words);
        if (status != TUNDRO_SUCCESS)
            return status;
    }
    // The cut to 16 bits keeps the result non-negative, which leaves negative values free for
    // error codes. A sum one above TUNDRO_EEPROM_SUM gives 0xFFFF.
    return s32(u16(TUNDRO_EEPROM_SUM - sum));
}

s32 tundro_calc_checksum_from_nvm_t105(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The NULL image selects reading from the NVM, and gives the function the signature the
    // calc_checksum slot needs.
    return tundro_calc_checksum_t105(hw, NULL, 0);
}

s32 tundro_validate_eeprom_checksum_t105(tundro_hw* hw, u16* checksum) {
    TUNDRO_ENTER();
    u16 word = 0;
    // Only the outcome of this read matters, not the word: an NVM that cannot be read fails here,
    // before the walk over all sections.
    s32 status = hw->eeprom.ops.read != NULL ? hw->eeprom.ops.read(hw, 0, &word) : TUNDRO_NOT_IMPLEMENTED;
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("EEPROM read failed\n");
        return status;
    }
    status = hw->eeprom.ops.calc_checksum != NULL ? hw->eeprom.ops.calc_checksum(hw) : TUNDRO_NOT_IMPLEMENTED;
    // The result is either a checksum or an error code, so it must pass this range test before it
    // is cut to 16 bits.
    if (status < 0 || status > 0xFFFF)
        return status;
    const u16 calculated = u16(status);
    u16 stored = 0;
    status = tundro_read_ee_hostif_t105(hw, TUNDRO_EEPROM_CHECKSUM_WORD, &stored);
    if (status != TUNDRO_SUCCESS)
        return status;
    // Stored before the comparison, so the caller gets the calculated value on a mismatch too.
    // After an earlier failure it is untouched.
    if (checksum != NULL)
        *checksum = calculated;
    if (stored != calculated) {
        TUNDRO_MSG("Invalid EEPROM checksum\n");
        return TUNDRO_ERR_EEPROM_CHECKSUM;
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_update_eeprom_checksum_t105(tundro_hw* hw) {
    TUNDRO_ENTER();
    u16 word = 0;
    s32 status = tundro_read_ee_hostif_t105(hw, 0, &word);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("EEPROM read failed\n");
        return status;
    }
    status = tundro_calc_checksum_from_nvm_t105(hw);
    if (status < 0 || status > 0xFFFF)
        return status;
    // The checksum has to be in the shadow RAM before the copy, or the flash would receive the old
    // one. If the write fails, the copy is not started; if the copy fails, the shadow RAM already
    // holds the new checksum.
    status = tundro_write_ee_hostif_t105(hw, TUNDRO_EEPROM_CHECKSUM_WORD, u16(status));
    if (status == TUNDRO_SUCCESS)
        status = tundro_update_flash_t105(hw);
    return status;
}

// ---- the operation table ---------------------------------------------------------------------------------

static_assert(TUNDRO_T105_PROTECTED_BLOCKS <= TUNDRO_PROTECTED_BLOCK_ROWS_MAX);
// The row count is fixed by the macro, so the two must change together: an extra row does not
// compile, while a missing one leaves a zeroed row at the end. The first value of a row is not
// unique; 0x06, for example, occurs with several masks and offsets.
const tundro_protected_block tundro_t105_protected_blocks[TUNDRO_T105_PROTECTED_BLOCKS] = {
    {0x09, 0x1, 1, 1, 3, 0xFFFF, NULL},      {0x0A, 0x1, 1, 1, 3, 0xFFFF, NULL},
    {0x17, 0x80, 1, 0, 0, 0xFFFF, NULL},     {0x28, 0x400, 1, 0, 6, 0xFFFF, NULL},
    {0x27, 0x800, 1, 0, 9, 0xFFFF, NULL},    {0x30, 0x40, 0, 0, 7, 0xFFFF, NULL},
    {0x37, 0x2, 1, 0, 6, 0xFFFF, NULL},      {0x38, 0x20, 0, 0, 1, 0x01EF, NULL},
    {0x20, 0x1000, 1, 0, 0, 0xFFFF, NULL},   {0x01, 0x20, 0, 0, 1, 0x8F0A, NULL},
    {0x06, 0x4000, 1, 4, 4, 0xFFFF, NULL},   {0x06, 0x20, 1, 0x10, 2, 0xFFFF, NULL},
    {0x06, 0x20, 1, 0x1C, 1, 0xFFFF, NULL},  {0x07, 0x8000, 1, 2, 1, 0x0008, NULL},
    {0x08, 0x8000, 1, 2, 1, 0x0008, NULL},   {0x09, 0x10000, 1, 4, 2, 0xFFFF, NULL},
    {0x0A, 0x10000, 1, 4, 2, 0xFFFF, NULL},  {0x09, 0x20000, 1, 6, 1, 0xFFFF, NULL},
    {0x0A, 0x20000, 1, 6, 1, 0xFFFF, NULL},  {0x10, 0x40000, 0, 0, 1, 0xFFFF, NULL},
    {0x2C, 0x80000, 0, 0, 1, 0xFFFF, NULL},  {0x2F, 0x100000, 1, 0, 0x200, 0xFFFF, NULL},
    {0x06, 0x200000, 1, 8, 1, 0x0001, NULL}, {0x06, 0x2000, 1, 0x0A, 1, 0x0020, NULL},
    {0x06, 0x20, 1, 2, 1, 0xFFFF, NULL},     {0x06, 0x20, 1, 0x20, 1, 0xFFFF, NULL},
    {0x07, 0x8000, 1, 0, 2, 0xFFFF, NULL},   {0x08, 0x8000, 1, 0, 2, 0xFFFF, NULL},
    {0x09, 0x20, 1, 0, 1, 0xFFFF, NULL},     {0x0A, 0x20, 1, 0, 1, 0xFFFF, NULL},
    {0x25, 0x20, 0, 0, 2, 0xFFFF, NULL},
};

s32 tundro_get_protected_blocks_t105(tundro_hw* hw, tundro_protected_block* blocks, u16* count,
                                     u32 category_mask, u16* image, u32 image_words) {
    TUNDRO_ENTER();
    return tundro_get_protected_blocks_of_table(hw, tundro_t105_protected_blocks,
                                                u16(TUNDRO_T105_PROTECTED_BLOCKS), blocks, count,
                                                category_mask, image, image_words);
}

void tundro_set_hostif_nvm_ops_t105(tundro_hw* hw) {
    // The init_params and get_protected_blocks slots are not touched here, so a chip's own setup
    // has to fill them.
    tundro_eeprom_ops* eeprom = &hw->eeprom.ops;
    eeprom->calc_checksum = tundro_calc_checksum_from_nvm_t105;
    eeprom->read = tundro_read_ee_hostif_t105;
    eeprom->read_buffer = tundro_read_ee_hostif_buffer_t105;
    eeprom->write = tundro_write_ee_hostif_t105;
    eeprom->write_buffer = tundro_write_ee_hostif_buffer_t105;
    eeprom->update_checksum = tundro_update_eeprom_checksum_t105;
    eeprom->validate_checksum = tundro_validate_eeprom_checksum_t105;
}

s32 tundro_init_ops_t105(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Runs first because the assignments below replace entries of the table it sets up; in the
    // other order they could be lost. Its result is only kept for the return, so the overrides are
    // made even when it fails.
    const s32 status = tundro_init_ops_t104(hw);
    if (hw->device_id == TUNDRO_DEV_ID_T105_4)
        hw->mac.limited_platform = true;
    tundro_mac_ops* mac = &hw->mac.ops;
    mac->dmac_config = tundro_dmac_config_t105;
    mac->dmac_config_tcs = tundro_dmac_config_tcs_t105;
    mac->dmac_update_tcs = tundro_dmac_update_tcs_t105;
    mac->setup_eee = tundro_setup_eee_t105;
    mac->set_source_address_pruning = tundro_set_source_address_pruning_t105;
    mac->set_ethertype_anti_spoofing = tundro_set_ethertype_anti_spoofing_t105;
    mac->get_user_priority_map = tundro_get_user_priority_map_generic;
    hw->eeprom.ops.init_params = tundro_init_eeprom_params_t105;
    tundro_set_hostif_nvm_ops_t105(hw);
    hw->eeprom.ops.get_protected_blocks = tundro_get_protected_blocks_t105;
    mac->disable_mdd = tundro_disable_mdd_t105;
    mac->enable_mdd = tundro_enable_mdd_t105;
    mac->mdd_event = tundro_mdd_event_t105;
    mac->restore_mdd_vf = tundro_restore_mdd_vf_t105;
    mac->disable_rx = tundro_disable_rx_t105;
    mac->set_fw_drv_ver = tundro_set_fw_drv_ver_t105;
    // This device gets no LED on and off routines, so code using these slots must test them for
    // NULL. Clearing them after the t104 setup makes sure that it cannot fill them again.
    if (hw->device_id == TUNDRO_DEV_ID_T106_X_6) {
        mac->led_on = NULL;
        mac->led_off = NULL;
    }
    return status;
}
