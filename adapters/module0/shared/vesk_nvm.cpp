// NVM layer of the gigabit shared code.
#include "vesk_nvm.h"

#include "devicegen_i.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

namespace {

// Serial EEPROM opcodes.
constexpr u16 kSpiRead = 0x03;
constexpr u16 kSpiWrite = 0x02;
constexpr u16 kSpiWriteEnable = 0x06;
constexpr u16 kSpiReadStatus = 0x05;
// Added to the read or write opcode when the part takes 8 address bits and the word lies at 128 or
// above. Read then becomes 0x03 | 0x08 = 0x0B, which supplies the ninth byte-address bit.
constexpr u16 kSpiAddressBit8 = 0x08;
constexpr u16 kSpiStatusBusy = 0x01;
// Microwire opcodes include the leading start bit: 0x06 is binary 110, start bit then 10 for read,
// and 0x05 is 101.
constexpr u16 kMicrowireRead = 0x06;
constexpr u16 kMicrowireWrite = 0x05;
// The enable and disable commands are two bits longer than a read or write opcode: 0x13 is binary
// 10011 and 0x10 is 10000. The two extra bits take the place of the top two address bits, so
// vesk_write_nvm_microwire sends opcode_bits + 2 and then address_bits - 2.
constexpr u16 kMicrowireEraseWriteEnable = 0x13;
constexpr u16 kMicrowireEraseWriteDisable = 0x10;

// Poll budgets, to be read with the delay in the loop that uses them: 100000 polls of 5 us give a
// register access at least 0.5 s, and 1000 polls of 5 us give the grant at least 5 ms.
constexpr u32 kEerdPolls = 100000;
constexpr u32 kGrantPolls = 1000;
constexpr u32 kSpiReadyPolls = 5000;
// At 50 us a poll this gives each microwire word at least 10 ms to finish programming.
constexpr u32 kMicrowireWritePolls = 200;
// The checksum word itself is part of the validated sum, hence the + 1;
// vesk_update_nvm_checksum_generic stops one word earlier because it computes that word.
constexpr u16 kChecksummedWords = VESK_NVM_CHECKSUM_REG + 1;
// Ten visible characters plus the terminating NUL.
constexpr u32 kPbaStringLength = 11;
// First word expected in a section whose length sits in the high header bits;
// vesk_validate_protected_block skips a section that starts with anything else.
constexpr u16 kProtectedSectionSignature = 0x4C56;
constexpr u32 kClassLengthInBytes = 0x80;      // section header word is a byte count
constexpr u32 kClassLengthInHighBits = 0x1000; // section header word carries the length in bits 15:9

// Testing the offset first keeps size - offset from wrapping. With 64 words, offset 60 accepts 4
// words and refuses 5. A count of 0 is refused too, so callers that may hold an empty range must
// skip it themselves, and a size_words of 0 refuses every access.
bool OutOfBounds(const vesk_hw* hw, u16 offset, u16 words) {
    const u32 size = hw->nvm.size_words;
    return offset >= size || words > size - offset || words == 0;
}

// An empty slot counts as success, so a chip that needs no arbitration can leave it null. Each
// successful call must be paired with Release on every path out.
s32 Acquire(vesk_hw* hw) {
    return hw->nvm.ops.acquire != nullptr ? hw->nvm.ops.acquire(hw) : VESK_OK;
}

void Release(vesk_hw* hw) {
    if (hw->nvm.ops.release != nullptr) {
        hw->nvm.ops.release(hw);
    }
}

void WriteEec(vesk_hw* hw, u32 eec) {
    vesk_write_reg(hw, VESK_EEC, eec);
}

// The flush pushes the register write out to the device before the delay starts. Without it the
// write could still be in flight while the delay runs, and the clock or select pulse seen by the
// EEPROM would be too short.
void WriteEecFlushWait(vesk_hw* hw, u32 eec) {
    vesk_write_reg(hw, VESK_EEC, eec);
    vesk_write_flush(hw);
    HwaDelayMicroseconds(hw->nvm.clock_delay_us);
}

// SPI parts send the byte at the lower address first while NVM words are stored low byte first:
// bytes 34 12 shift in as 0x3412 and become 0x1234 here. The same swap is applied before shifting
// out.
u16 Swap16(u16 value) {
    return static_cast<u16>((value >> 8) | (value << 8));
}

// One word through the read slot, its status ignored (the word stays 0 when nothing is read).
u16 ReadWordIgnoringStatus(vesk_hw* hw, u16 offset) {
    // Starting from 0 matters beyond a missing slot: vesk_null_read_nvm reports success without
    // writing the buffer, and this makes that case read as 0 as well.
    u16 word = 0;
    if (hw->nvm.ops.read != nullptr) {
        (void)hw->nvm.ops.read(hw, offset, 1, &word);
    }
    return word;
}

// The word at `offset`, from the image when one is given (VESK_E_ARGUMENT when outside it) or from
// the NVM.
s32 ReadImageOrNvm(vesk_hw* hw, const u16* image, u32 image_words, u32 offset, u16* word) {
    if (image != nullptr) {
        if (offset >= image_words) {
            return VESK_E_ARGUMENT;
        }
        *word = image[offset];
        return VESK_OK;
    }
    // The offset is narrowed to 16 bits on the NVM path. Callers keep to that range: they mask or
    // cast the word number, or add 1 to a pointer already known not to be 0xFFFF.
    return vesk_read_nvm(hw, static_cast<u16>(offset), 1, word);
}

} // namespace

// ---- default table and null operations --------------------------------------------------------------------

void vesk_init_nvm_ops_generic(vesk_hw* hw) {
    // Run this before installing chip-specific functions, since it overwrites these slots. The
    // null functions report success without touching the hardware or the caller's buffer, so a
    // slot left at its default looks like a working access that returned nothing.
    vesk_nvm_ops& ops = hw->nvm.ops;
    ops.init_params = vesk_null_ops_generic;
    ops.acquire = vesk_null_ops_generic;
    ops.read = vesk_null_read_nvm;
    ops.release = vesk_null_nvm_generic;
    ops.reload = vesk_reload_nvm_generic;
    ops.update = vesk_null_ops_generic;
    ops.valid_led_default = vesk_null_led_default;
    ops.validate = vesk_null_ops_generic;
    ops.write = vesk_null_write_nvm;
    ops.get_protected_block_size = vesk_get_protected_block_size_generic;
    ops.read_protected_blocks = vesk_read_protected_blocks_generic;
    ops.write_protected_blocks = vesk_write_protected_blocks_generic;
}

// The data buffer is left as the caller set it although the result is VESK_OK, so a caller must
// initialize it to get a defined value.
s32 vesk_null_read_nvm(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    (void)hw;
    (void)offset;
    (void)words;
    (void)data;
    VESK_ENTER();
    return VESK_OK;
}

void vesk_null_nvm_generic(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
}

// As with the null read, *data is not written.
s32 vesk_null_led_default(vesk_hw* hw, u16* data) {
    (void)hw;
    (void)data;
    VESK_ENTER();
    return VESK_OK;
}

s32 vesk_null_write_nvm(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    (void)hw;
    (void)offset;
    (void)words;
    (void)data;
    VESK_ENTER();
    return VESK_OK;
}

// ---- access grant -----------------------------------------------------------------------------------------

s32 vesk_acquire_nvm_generic(vesk_hw* hw) {
    VESK_ENTER();
    u32 eec = vesk_read_reg(hw, VESK_EEC);
    // The request bit is raised first and the hardware answers with the grant bit; EEPROM pins may
    // be driven after that. The bit stays set on success until vesk_release_nvm_generic clears it.
    vesk_write_reg(hw, VESK_EEC, eec | VESK_EEC_REQ);
    for (u32 i = 0; i < kGrantPolls; i++) {
        eec = vesk_read_reg(hw, VESK_EEC);
        if ((eec & VESK_EEC_GNT) != 0) {
            return VESK_OK;
        }
        HwaDelayMicroseconds(5);
    }
    // On a timeout the request is withdrawn, so a grant arriving later is not left held by a
    // caller that has already given up. The register is read again to keep its other bits current.
    eec = vesk_read_reg(hw, VESK_EEC);
    vesk_write_reg(hw, VESK_EEC, eec & ~VESK_EEC_REQ);
    VESK_MSG("Could not acquire NVM grant\n");
    return VESK_E_NVM;
}

void vesk_release_nvm_generic(vesk_hw* hw) {
    VESK_ENTER();
    // The EEPROM is deselected while the interface is still granted. Clearing the request first
    // would mean driving the pins without the grant.
    vesk_stop_nvm(hw);
    const u32 eec = vesk_read_reg(hw, VESK_EEC);
    vesk_write_reg(hw, VESK_EEC, eec & ~VESK_EEC_REQ);
}

// ---- register-driven read ---------------------------------------------------------------------------------

s32 vesk_poll_eerd_eewr_done(vesk_hw* hw, int which) {
    VESK_ENTER();
    // 0 selects the read register, any other value the write register.
    const u32 reg = which == 0 ? VESK_EERD : VESK_EEWR;
    for (u32 i = 0; i < kEerdPolls; i++) {
        const u32 value = vesk_read_reg(hw, reg);
        // All ones carries the done bit, but on a device that stopped decoding it is no answer at all
        // (STATUS never reads all ones on a live one).
        if (value == HWA_PCI_NO_ANSWER_DWORD &&
            _HwaCheckRegisterAnswer(VESK_STATUS, vesk_read_reg(hw, VESK_STATUS), 32) != HWA_SUCCESS) {
            return VESK_E_NVM;
        }
        // An all-ones value from a device whose STATUS still answers gets past the check above and
        // counts as done, since the done bit is set in it.
        if ((value & VESK_NVM_RW_REG_DONE) != 0) {
            return VESK_OK;
        }
        HwaDelayMicroseconds(5);
    }
    // The poll budget ran out without the done bit.
    return VESK_E_NVM;
}

// Reads through the EERD register, one word per request, with no bit-banging and no call to the
// acquire slot. When a word fails, the words before it are already in data and the rest are
// untouched.
s32 vesk_read_nvm_eerd(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    if (OutOfBounds(hw, offset, words)) {
        VESK_MSG("nvm parameter(s) out of bounds\n");
        return VESK_E_NVM;
    }
    for (u32 i = 0; i < words; i++) {
        // The sum is formed in 32 bits before the shift, so the address is not cut to 16 bits on
        // its way into the address field. The start bit in the same write launches the read.
        const u32 eerd = ((static_cast<u32>(offset) + i) << VESK_NVM_RW_ADDR_SHIFT) | VESK_NVM_RW_REG_START;
        vesk_write_reg(hw, VESK_EERD, eerd);
        const s32 status = vesk_poll_eerd_eewr_done(hw, 0);
        if (status != VESK_OK) {
            VESK_MSG("NVM read error: %d\n", status);
            return status;
        }
        // The data comes back in the upper part of the same register that held the request, so it
        // must be taken before the next request overwrites it.
        data[i] = static_cast<u16>(vesk_read_reg(hw, VESK_EERD) >> VESK_NVM_RW_REG_DATA_SHIFT);
    }
    return VESK_OK;
}

// ---- bit-bang primitives ----------------------------------------------------------------------------------

void vesk_raise_eec_clk(vesk_hw* hw, u32* eec) {
    *eec |= VESK_EEC_SK;
    // *eec is the caller's working copy of the register. Updating it along with the hardware lets
    // the next edge keep the select and data bits as they were.
    WriteEecFlushWait(hw, *eec);
}

void vesk_lower_eec_clk(vesk_hw* hw, u32* eec) {
    *eec &= ~VESK_EEC_SK;
    WriteEecFlushWait(hw, *eec);
}

// Sends the low `count` bits of data, highest first: 0x05 with a count of 3 goes out as 1, 0, 1.
// Select must already be set up by vesk_ready_nvm_eeprom or vesk_standby_nvm, because this leaves
// it as it finds it.
void vesk_shift_out_eec_bits(vesk_hw* hw, u16 data, u16 count) {
    u32 eec = vesk_read_reg(hw, VESK_EEC);
    if (hw->nvm.type == vesk_nvm_eeprom_microwire) {
        eec &= ~VESK_EEC_DO;
    } else if (hw->nvm.type == vesk_nvm_eeprom_spi) {
        eec |= VESK_EEC_DO;
    }
    for (u32 bit = count; bit > 0; bit--) {
        if ((data >> (bit - 1)) & 1u) {
            eec |= VESK_EEC_DI;
        } else {
            eec &= ~VESK_EEC_DI;
        }
        // The data bit is put on the line and given its settling delay before the clock rises, as
        // the EEPROM samples it on that edge. Merging these writes would let data and clock change
        // together.
        WriteEecFlushWait(hw, eec);
        vesk_raise_eec_clk(hw, &eec);
        vesk_lower_eec_clk(hw, &eec);
    }
    // The data line is left low so that the last bit sent does not linger on it during the read
    // phase that may follow.
    eec &= ~VESK_EEC_DI;
    WriteEec(hw, eec);
}

// Collects `count` bits, highest first, into a 16-bit value; with a larger count the earliest bits
// would be shifted out at the top.
u16 vesk_shift_in_eec_bits(vesk_hw* hw, u16 count) {
    u32 eec = vesk_read_reg(hw, VESK_EEC);
    eec &= ~(VESK_EEC_DO | VESK_EEC_DI);
    u16 data = 0;
    for (u32 i = 0; i < count; i++) {
        data = static_cast<u16>(data << 1);
        vesk_raise_eec_clk(hw, &eec);
        // The data bit is sampled from a fresh register read while the clock is high. The working
        // copy in eec does not hold it, since it carries just what was last driven.
        const u32 seen = vesk_read_reg(hw, VESK_EEC);
        eec &= ~VESK_EEC_DI;
        if ((seen & VESK_EEC_DO) != 0) {
            data |= 1;
        }
        vesk_lower_eec_clk(hw, &eec);
    }
    return data;
}

// Ends the current command and leaves the EEPROM selected for the next one, by dropping and
// restoring select. The two types use opposite polarity: microwire is selected with CS set, SPI
// with CS clear. For any other type nothing is driven.
void vesk_standby_nvm(vesk_hw* hw) {
    u32 eec = vesk_read_reg(hw, VESK_EEC);
    if (hw->nvm.type == vesk_nvm_eeprom_microwire) {
        eec &= ~(VESK_EEC_CS | VESK_EEC_SK);
        WriteEecFlushWait(hw, eec);
        // Microwire parts get one clock pulse around the return of select: the clock rises while
        // deselected and falls once CS is set again.
        vesk_raise_eec_clk(hw, &eec);
        eec |= VESK_EEC_CS;
        WriteEecFlushWait(hw, eec);
        vesk_lower_eec_clk(hw, &eec);
    } else if (hw->nvm.type == vesk_nvm_eeprom_spi) {
        eec |= VESK_EEC_CS;
        WriteEecFlushWait(hw, eec);
        eec &= ~VESK_EEC_CS;
        WriteEecFlushWait(hw, eec);
    }
}

// Selects the EEPROM and, for SPI, waits until it has finished an earlier write. Call it after the
// interface is acquired and before the first opcode. Types other than microwire and SPI return
// success without any pin being driven.
s32 vesk_ready_nvm_eeprom(vesk_hw* hw) {
    u32 eec = vesk_read_reg(hw, VESK_EEC);
    if (hw->nvm.type == vesk_nvm_eeprom_microwire) {
        eec &= ~(VESK_EEC_SK | VESK_EEC_DI);
        WriteEec(hw, eec);
        eec |= VESK_EEC_CS;
        WriteEec(hw, eec);
        return VESK_OK;
    }
    if (hw->nvm.type != vesk_nvm_eeprom_spi) {
        return VESK_OK;
    }
    eec &= ~(VESK_EEC_SK | VESK_EEC_CS);
    vesk_write_reg(hw, VESK_EEC, eec);
    vesk_write_flush(hw);
    HwaDelayMicroseconds(1);
    for (u32 i = 0; i < kSpiReadyPolls; i++) {
        // Each poll is a complete status command: opcode out, 8 bits in. The busy bit is bit 0, so
        // a status of 0x03 means still busy and 0x02 means ready.
        vesk_shift_out_eec_bits(hw, kSpiReadStatus, hw->nvm.opcode_bits);
        const u16 status = vesk_shift_in_eec_bits(hw, 8);
        if ((status & kSpiStatusBusy) == 0) {
            // The chip is still selected inside the status command here, which is why the SPI read
            // and write paths call vesk_standby_nvm before sending their own opcode.
            return VESK_OK;
        }
        HwaDelayMicroseconds(5);
        // Ends this status command so that the next opcode is taken as a new one.
        vesk_standby_nvm(hw);
    }
    VESK_MSG("SPI NVM Status error\n");
    return VESK_E_NVM;
}

// Deselects the EEPROM and leaves its clock low. vesk_release_nvm_generic depends on this being
// done before it gives up the request bit.
void vesk_stop_nvm(vesk_hw* hw) {
    u32 eec = vesk_read_reg(hw, VESK_EEC);
    if (hw->nvm.type == vesk_nvm_eeprom_spi) {
        eec |= VESK_EEC_CS;
        // This call also writes the CS bit set just above; no separate write is needed.
        vesk_lower_eec_clk(hw, &eec);
    } else if (hw->nvm.type == vesk_nvm_eeprom_microwire) {
        eec &= ~(VESK_EEC_CS | VESK_EEC_DI);
        WriteEec(hw, eec);
        // One full clock pulse after deselecting completes the microwire cycle.
        vesk_raise_eec_clk(hw, &eec);
        vesk_lower_eec_clk(hw, &eec);
    }
}

// ---- serial EEPROM reads and writes -----------------------------------------------------------------------

s32 vesk_read_nvm_spi(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    if (OutOfBounds(hw, offset, words)) {
        VESK_MSG("nvm parameter(s) out of bounds\n");
        return VESK_E_NVM;
    }
    // Every path after this point reaches Release, including a part that never becomes ready.
    s32 status = Acquire(hw);
    if (status != VESK_OK) {
        return status;
    }
    status = vesk_ready_nvm_eeprom(hw);
    if (status == VESK_OK) {
        vesk_standby_nvm(hw);
        u16 opcode = kSpiRead;
        // An 8-bit address reaches 256 bytes, or 128 words. Word 200 is byte 400 (0x190): the
        // address field carries 0x90 and the opcode bit carries the missing 0x100.
        if (hw->nvm.address_bits == 8 && offset >= 128) {
            opcode |= kSpiAddressBit8;
        }
        vesk_shift_out_eec_bits(hw, opcode, hw->nvm.opcode_bits);
        // SPI parts are addressed by byte, so the word offset is doubled.
        vesk_shift_out_eec_bits(hw, static_cast<u16>(offset * 2), hw->nvm.address_bits);
        for (u32 i = 0; i < words; i++) {
            // One read command covers the whole range: the SPI part advances its address by itself
            // as long as it stays selected, so no standby may be put inside this loop.
            data[i] = Swap16(vesk_shift_in_eec_bits(hw, 16));
        }
    }
    Release(hw);
    return status;
}

// Microwire parts are addressed by word and their data needs no byte swap, unlike the SPI path.
// Here each word is a separate command.
s32 vesk_read_nvm_microwire(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    if (OutOfBounds(hw, offset, words)) {
        VESK_MSG("nvm parameter(s) out of bounds\n");
        return VESK_E_NVM;
    }
    s32 status = Acquire(hw);
    if (status != VESK_OK) {
        return status;
    }
    status = vesk_ready_nvm_eeprom(hw);
    if (status == VESK_OK) {
        for (u32 i = 0; i < words; i++) {
            vesk_shift_out_eec_bits(hw, kMicrowireRead, hw->nvm.opcode_bits);
            vesk_shift_out_eec_bits(hw, static_cast<u16>(offset + i), hw->nvm.address_bits);
            data[i] = vesk_shift_in_eec_bits(hw, 16);
            // Ends this word's command so that the opcode of the next loop round is recognized.
            vesk_standby_nvm(hw);
        }
    }
    Release(hw);
    return status;
}

// Writes in bursts that end at page boundaries, because an SPI part wraps inside its page when a
// burst runs past the end. The interface is acquired and released once per burst, which lets
// others in between pages; vesk_write_nvm_spi_held exists for callers that can't allow that. A
// failure leaves the earlier bursts written.
s32 vesk_write_nvm_spi(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    if (OutOfBounds(hw, offset, words)) {
        VESK_MSG("nvm parameter(s) out of bounds\n");
        return VESK_E_NVM;
    }
    s32 status = VESK_OK;
    u32 written = 0;
    while (written < words) {
        status = Acquire(hw);
        if (status != VESK_OK) {
            return status;
        }
        // On later rounds this also waits for the previous page: the part reports busy until its
        // internal write cycle has ended.
        status = vesk_ready_nvm_eeprom(hw);
        if (status != VESK_OK) {
            Release(hw);
            return status;
        }
        vesk_standby_nvm(hw);
        // Write enable must be a command of its own, closed by dropping select, or the part
        // ignores the write that follows. It is sent again for every burst because the part clears
        // it after each write cycle.
        vesk_shift_out_eec_bits(hw, kSpiWriteEnable, hw->nvm.opcode_bits);
        vesk_standby_nvm(hw);

        // Parts with 8 address bits take address bit 8 in the opcode. Each burst stays inside one page,
        // so the bit is chosen from the burst's own first word: a write that crosses word 128 sends its
        // later bursts to the upper half, not back to the start of the part.
        const u32 burstStart = static_cast<u32>(offset) + written;
        u16 opcode = kSpiWrite;
        if (hw->nvm.address_bits == 8 && burstStart >= 128) {
            opcode |= kSpiAddressBit8;
        }
        vesk_shift_out_eec_bits(hw, opcode, hw->nvm.opcode_bits);
        vesk_shift_out_eec_bits(hw, static_cast<u16>(burstStart * 2), hw->nvm.address_bits);

        while (written < words) {
            vesk_shift_out_eec_bits(hw, Swap16(data[written]), 16);
            written++;
            // With 32-byte pages, 10 words from word 10 start at byte 20. After 6 words nextByte
            // is 32 and the burst ends; the remaining 4 words go in a second burst from word 16. A
            // page_size of 0 gives one word per burst.
            const u32 nextByte = (static_cast<u32>(offset) + written) * 2;
            if (hw->nvm.page_size == 0 || nextByte % hw->nvm.page_size == 0) {
                // Dropping select is what starts the part's internal programming of the page.
                vesk_standby_nvm(hw);
                break;
            }
        }
        // Waits for the page to be programmed before the interface is given back.
        HwaDelayMilliseconds(hw->nvm.page_write_wait_ms);
        Release(hw);
    }
    return status;
}

// Given back between pages, the semaphore would let the firmware in halfway: a write it then refuses would
// leave the first pages written and the rest not, an NVM that no longer verifies. So the semaphore is
// taken once for the write and each page requests only the EEPROM interface.
s32 vesk_write_nvm_spi_held(vesk_hw* hw, u16 offset, u16 words, u16* data, s32 (*take)(vesk_hw*),
                            void (*give)(vesk_hw*)) {
    VESK_ENTER();
    if (OutOfBounds(hw, offset, words)) {
        return vesk_write_nvm_spi(hw, offset, words, data); // refused there, before the semaphore
    }
    s32 status = take(hw);
    if (status != VESK_OK) {
        return status;
    }
    vesk_nvm_ops& ops = hw->nvm.ops;
    // vesk_write_nvm_spi takes the interface through the ops table, so the table is switched for
    // the duration of the write. Nothing else may use this hw's acquire and release slots until
    // they are restored.
    const auto acquire = ops.acquire;
    const auto release = ops.release;
    ops.acquire = vesk_acquire_nvm_generic;
    ops.release = vesk_release_nvm_generic;
    status = vesk_write_nvm_spi(hw, offset, words, data);
    // Restored whether the write succeeded or not, and before the semaphore is given back, so the
    // next holder finds the usual pair in place.
    ops.acquire = acquire;
    ops.release = release;
    give(hw);
    return status;
}

// Writes one word per command between an erase/write enable and a disable. The interface is held
// for the whole range, unlike in the SPI path.
s32 vesk_write_nvm_microwire(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    if (OutOfBounds(hw, offset, words)) {
        VESK_MSG("nvm parameter(s) out of bounds\n");
        return VESK_E_NVM;
    }
    s32 status = Acquire(hw);
    if (status != VESK_OK) {
        return status;
    }
    status = vesk_ready_nvm_eeprom(hw);
    if (status == VESK_OK) {
        const u16 opcodeBits = hw->nvm.opcode_bits;
        const u16 addressBits = hw->nvm.address_bits;
        vesk_shift_out_eec_bits(hw, kMicrowireEraseWriteEnable, static_cast<u16>(opcodeBits + 2));
        // The remaining address bits are filler, sent so that the command has the full length the
        // part expects.
        vesk_shift_out_eec_bits(hw, 0, static_cast<u16>(addressBits - 2));
        // Also the loop condition: the first word that times out ends the write, with the words
        // before it already stored.
        bool completed = true;
        for (u32 i = 0; i < words && completed; i++) {
            vesk_standby_nvm(hw);
            vesk_shift_out_eec_bits(hw, kMicrowireWrite, opcodeBits);
            vesk_shift_out_eec_bits(hw, static_cast<u16>(offset + i), addressBits);
            vesk_shift_out_eec_bits(hw, data[i], 16);
            // Dropping select starts programming, and selecting again makes the part show its
            // state on the data line: low while busy, high when done. The poll below reads that
            // line without any clocking.
            vesk_standby_nvm(hw);
            completed = false;
            for (u32 poll = 0; poll < kMicrowireWritePolls; poll++) {
                if ((vesk_read_reg(hw, VESK_EEC) & VESK_EEC_DO) != 0) {
                    completed = true;
                    break;
                }
                HwaDelayMicroseconds(50);
            }
            if (!completed) {
                VESK_MSG("NVM Write did not complete\n");
                status = VESK_E_NVM;
            }
        }
        // The disable command guards the contents against stray writes after this call. It follows
        // a write whose last word was confirmed.
        if (completed) {
            vesk_standby_nvm(hw);
            vesk_shift_out_eec_bits(hw, kMicrowireEraseWriteDisable, static_cast<u16>(opcodeBits + 2));
            vesk_shift_out_eec_bits(hw, 0, static_cast<u16>(addressBits - 2));
        }
    }
    Release(hw);
    return status;
}

// ---- checksum, reload, MAC address ------------------------------------------------------------------------

s32 vesk_validate_nvm_checksum_generic(vesk_hw* hw) {
    VESK_ENTER();
    u16 sum = 0;
    // Words 0 up to and including the checksum word are added modulo 65536, and the result must
    // equal VESK_NVM_SUM.
    for (u16 i = 0; i < kChecksummedWords; i++) {
        u16 word = 0;
        const s32 status = vesk_read_nvm(hw, i, 1, &word);
        if (status != VESK_OK) {
            VESK_MSG("NVM Read Error\n");
            return status;
        }
        sum = static_cast<u16>(sum + word);
    }
    if (sum != VESK_NVM_SUM) {
        VESK_MSG("NVM Checksum Invalid\n");
        return VESK_E_NVM;
    }
    return VESK_OK;
}

// Recomputes the checksum word from what the NVM holds now, so it belongs after the last change to
// the words it covers. If any read fails, nothing is written.
s32 vesk_update_nvm_checksum_generic(vesk_hw* hw) {
    VESK_ENTER();
    u16 sum = 0;
    for (u16 i = 0; i < VESK_NVM_CHECKSUM_REG; i++) {
        u16 word = 0;
        const s32 status = vesk_read_nvm(hw, i, 1, &word);
        if (status != VESK_OK) {
            VESK_MSG("NVM Read Error while updating checksum.\n");
            return status;
        }
        sum = static_cast<u16>(sum + word);
    }
    // Unsigned wrap-around is intended: if the other words already sum to more than VESK_NVM_SUM,
    // the difference modulo 65536 still brings the total back to it.
    u16 checksum = static_cast<u16>(VESK_NVM_SUM - sum);
    const s32 status = vesk_write_nvm(hw, VESK_NVM_CHECKSUM_REG, 1, &checksum);
    if (status != VESK_OK) {
        VESK_MSG("NVM Write Error while updating checksum.\n");
    }
    return status;
}

// Asks the hardware to load its settings from the NVM again. The flush pushes the request out; the
// function does not wait for the reload to finish.
void vesk_reload_nvm_generic(vesk_hw* hw) {
    VESK_ENTER();
    HwaDelayMicroseconds(10);
    const u32 ctrlExt = vesk_read_reg(hw, VESK_CTRL_EXT);
    vesk_write_reg(hw, VESK_CTRL_EXT, ctrlExt | VESK_CTRL_EXT_EE_RST);
    vesk_write_flush(hw);
}

// Takes the address from the first receive-address register pair rather than from the NVM, so it
// reflects what those registers hold at the time of the call.
s32 vesk_read_mac_addr_generic(vesk_hw* hw) {
    VESK_ENTER();
    const u32 lowOffset = vesk_register_offset(hw, VESK_RX_ADDR_LOW0);
    // The high half is the next 32-bit register, 4 bytes after the low one.
    const u32 high = vesk_read_reg_at(hw, lowOffset + 4);
    const u32 low = vesk_read_reg_at(hw, lowOffset);
    for (u32 i = 0; i < 4; i++) {
        // Byte 0 is the lowest byte: low 0x33221100 with high 0x5544 in its lower 16 bits gives
        // 00:11:22:33:44:55. The upper 16 bits of the high register are dropped.
        hw->mac.permanent_addr[i] = static_cast<u8>(low >> (8 * i));
    }
    hw->mac.permanent_addr[4] = static_cast<u8>(high);
    hw->mac.permanent_addr[5] = static_cast<u8>(high >> 8);
    for (u32 i = 0; i < 6; i++) {
        // The address in use is reset to the permanent one, which discards any override stored in
        // addr before.
        hw->mac.addr[i] = hw->mac.permanent_addr[i];
    }
    return VESK_OK;
}

// ---- part number ------------------------------------------------------------------------------------------

namespace {

// One word of the part-number area; a failed read is reported under the caller's name.
s32 ReadPbaWord(vesk_hw* hw, const char* caller, u16 offset, u16* word) {
    const s32 status = vesk_read_nvm(hw, offset, 1, word);
    if (status != VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: NVM Read Error\n", caller);
    }
    return status;
}

// The two part-number words: the number itself, or the guard and the pointer to the string section.
s32 ReadPbaWords(vesk_hw* hw, const char* caller, u16* word0, u16* word1) {
    const s32 status = ReadPbaWord(hw, caller, VESK_NVM_PBA_OFFSET_0, word0);
    if (status != VESK_OK) {
        return status;
    }
    return ReadPbaWord(hw, caller, VESK_NVM_PBA_OFFSET_1, word1);
}

// The length word of the string section (it counts itself); 0 and 0xFFFF mark a broken section.
s32 ReadPbaSectionLength(vesk_hw* hw, const char* caller, u16 pointer, u16* length) {
    const s32 status = ReadPbaWord(hw, caller, pointer, length);
    if (status != VESK_OK) {
        return status;
    }
    if (*length == 0 || *length == 0xFFFF) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: NVM PBA number section invalid length\n", caller);
        return VESK_E_PBA_LAYOUT;
    }
    return VESK_OK;
}

} // namespace

// Returns the part number as one 32-bit value: words 0x1234 and 0x5678 give 0x12345678. *pba is
// written on success alone.
s32 vesk_read_pba_num_generic(vesk_hw* hw, u32* pba) {
    VESK_ENTER();
    u16 word0 = 0;
    u16 word1 = 0;
    s32 status = ReadPbaWord(hw, __func__, VESK_NVM_PBA_OFFSET_0, &word0);
    if (status != VESK_OK) {
        return status;
    }
    // The guard means that the second word is a pointer to a string, which has no 32-bit form.
    if (word0 == VESK_NVM_PBA_PTR_GUARD) {
        VESK_MSG("NVM Not Supported\n");
        return VESK_NOT_SUPPORTED;
    }
    status = ReadPbaWord(hw, __func__, VESK_NVM_PBA_OFFSET_1, &word1);
    if (status != VESK_OK) {
        return status;
    }
    *pba = (static_cast<u32>(word0) << 16) | word1;
    return VESK_OK;
}

// Produces a NUL-terminated string from either storage form. The flash check comes before the
// buffer check, so a flashless part reports the layout error even with a null buffer. On a failed
// read the buffer may be partly filled and unterminated.
s32 vesk_read_pba_string_generic(vesk_hw* hw, u8* text, u32 size) {
    VESK_ENTER();
    if ((hw->mac.type == vesk_g129 || hw->mac.type == vesk_g130) && !vesk_get_flash_presence_g129(hw)) {
        VESK_MSG("Flashless no PBA string\n");
        return VESK_E_PBA_LAYOUT;
    }
    if (text == nullptr) {
        VESK_MSG("PBA string buffer was null\n");
        return VESK_E_ARGUMENT;
    }
    u16 word0 = 0;
    u16 word1 = 0;
    s32 status = ReadPbaWords(hw, __func__, &word0, &word1);
    if (status != VESK_OK) {
        return status;
    }

    if (word0 != VESK_NVM_PBA_PTR_GUARD) {
        VESK_MSG("NVM PBA number is not stored as string\n");
        if (size < kPbaStringLength) {
            VESK_MSG("PBA string buffer too small\n");
            return VESK_E_NO_ROOM;
        }
        // Six digits, '-', the digit 0 and two more digits: "123456-078".
        text[0] = static_cast<u8>((word0 >> 12) & 0xF);
        // These ten positions first receive raw nibble values; the loop below turns them into
        // characters.
        text[1] = static_cast<u8>((word0 >> 8) & 0xF);
        text[2] = static_cast<u8>((word0 >> 4) & 0xF);
        text[3] = static_cast<u8>(word0 & 0xF);
        text[4] = static_cast<u8>((word1 >> 12) & 0xF);
        text[5] = static_cast<u8>((word1 >> 8) & 0xF);
        text[6] = '-';
        text[7] = 0;
        text[8] = static_cast<u8>((word1 >> 4) & 0xF);
        text[9] = static_cast<u8>(word1 & 0xF);
        text[10] = '\0';
        for (u32 i = 0; i < 10; i++) {
            // Values 0 to 9 become digits and 0xA to 0xF letters. The '-' at index 6 is 0x2D and
            // falls through both tests unchanged, while the 0 at index 7 becomes '0'. The
            // terminator at index 10 lies outside the loop.
            if (text[i] < 0xA) {
                text[i] = static_cast<u8>(text[i] + '0');
            } else if (text[i] < 0x10) {
                text[i] = static_cast<u8>(text[i] + 'A' - 0xA);
            }
        }
        return VESK_OK;
    }

    u16 length = 0;
    status = ReadPbaSectionLength(hw, __func__, word1, &length);
    if (status != VESK_OK) {
        return status;
    }
    // A length of 6 means 5 words of text: 10 characters plus the NUL, or 6 * 2 - 1 = 11 bytes.
    // ReadPbaSectionLength has already refused 0, which would make this expression wrap.
    if (size < static_cast<u32>(length) * 2 - 1) {
        VESK_MSG("PBA string buffer too small\n");
        return VESK_E_NO_ROOM;
    }
    // The length counts itself: length - 1 words of two characters each, high byte first.
    const u32 textWords = static_cast<u32>(length) - 1;
    for (u32 i = 0; i < textWords; i++) {
        u16 word = 0;
        status = ReadPbaWord(hw, __func__, static_cast<u16>(word1 + 1 + i), &word);
        if (status != VESK_OK) {
            return status;
        }
        text[2 * i] = static_cast<u8>(word >> 8);
        text[2 * i + 1] = static_cast<u8>(word);
    }
    text[2 * textWords] = '\0';
    return VESK_OK;
}

// Gives the buffer size that vesk_read_pba_string_generic demands, with the terminating NUL
// included, in bytes.
s32 vesk_read_pba_length_generic(vesk_hw* hw, u32* size) {
    VESK_ENTER();
    if (size == nullptr) {
        VESK_MSG("PBA buffer size was null\n");
        return VESK_E_ARGUMENT;
    }
    u16 word0 = 0;
    u16 word1 = 0;
    s32 status = ReadPbaWords(hw, __func__, &word0, &word1);
    if (status != VESK_OK) {
        return status;
    }
    if (word0 != VESK_NVM_PBA_PTR_GUARD) {
        *size = kPbaStringLength;
        return VESK_OK;
    }
    u16 length = 0;
    status = ReadPbaSectionLength(hw, __func__, word1, &length);
    if (status != VESK_OK) {
        return status;
    }
    *size = static_cast<u32>(length) * 2 - 1;
    return VESK_OK;
}

// Reports the length of the string section in words, counting the length word itself, or 0 when
// the number is stored directly. A null size turns the call into a plain check of the section.
s32 vesk_get_pba_block_size(vesk_hw* hw, const u16* image, u32 image_words, u16* size) {
    VESK_ENTER();
    u16 words[2] = {0, 0};
    if (image != nullptr) {
        // Both part-number words must lie inside the image before they are indexed.
        if (image_words < VESK_NVM_PBA_OFFSET_1 + 1) {
            return VESK_E_PARAM;
        }
        words[0] = image[VESK_NVM_PBA_OFFSET_0];
        words[1] = image[VESK_NVM_PBA_OFFSET_1];
    } else {
        const s32 status = vesk_read_nvm(hw, VESK_NVM_PBA_OFFSET_0, 2, words);
        if (status != VESK_OK) {
            return status;
        }
    }
    u16 length = 0;
    if (words[0] == VESK_NVM_PBA_PTR_GUARD) {
        if (image != nullptr) {
            // The pointer comes from the image's own contents, so it is bounded before being used
            // as an index.
            if (words[1] >= image_words) {
                return VESK_E_PARAM;
            }
            length = image[words[1]];
        } else {
            const s32 status = vesk_read_nvm(hw, words[1], 1, &length);
            if (status != VESK_OK) {
                return status;
            }
        }
        if (length == 0 || length == 0xFFFF) {
            return VESK_E_PBA_LAYOUT;
        }
    }
    if (size != nullptr) {
        *size = length;
    }
    return VESK_OK;
}

// Copies the record unconverted: the two words and, for the string form, the whole section with
// its length word. max_block_words is the room in pba->block. The two words are already filled in
// when a later step fails.
s32 vesk_read_pba_raw(vesk_hw* hw, const u16* image, u32 image_words, u16 max_block_words,
                      vesk_pba_record* pba) {
    VESK_ENTER();
    if (pba == nullptr) {
        return VESK_E_PARAM;
    }
    if (image != nullptr) {
        if (image_words < VESK_NVM_PBA_OFFSET_1 + 1) {
            return VESK_E_PARAM;
        }
        pba->word[0] = image[VESK_NVM_PBA_OFFSET_0];
        pba->word[1] = image[VESK_NVM_PBA_OFFSET_1];
    } else {
        const s32 status = vesk_read_nvm(hw, VESK_NVM_PBA_OFFSET_0, 2, pba->word);
        if (status != VESK_OK) {
            return status;
        }
    }
    // A directly stored number has no section, so block may be null in this case and is left
    // alone.
    if (pba->word[0] != VESK_NVM_PBA_PTR_GUARD) {
        return VESK_OK;
    }
    if (pba->block == nullptr) {
        return VESK_E_PARAM;
    }
    u16 blockWords = 0;
    s32 status = vesk_get_pba_block_size(hw, image, image_words, &blockWords);
    if (status != VESK_OK) {
        return status;
    }
    // The length comes from the NVM or image, so it is held against the caller's buffer before any
    // copying.
    if (blockWords > max_block_words) {
        return VESK_E_PARAM;
    }
    if (image != nullptr) {
        if (static_cast<u32>(pba->word[1]) + blockWords >= image_words) {
            return VESK_E_PARAM;
        }
        for (u32 i = 0; i < blockWords; i++) {
            pba->block[i] = image[pba->word[1] + i];
        }
        return VESK_OK;
    }
    return vesk_read_nvm(hw, pba->word[1], blockWords, pba->block);
}

s32 vesk_write_pba_raw(vesk_hw* hw, u16* image, u32 image_words, const vesk_pba_record* pba) {
    VESK_ENTER();
    if (pba == nullptr) {
        return VESK_E_PARAM;
    }
    // The record is const while the helper gets a writable array, hence the local copy.
    u16 words[2] = {pba->word[0], pba->word[1]};
    return _HwaWritePartNumberRecord(
        image, image_words, words, pba->block, VESK_NVM_PBA_PTR_GUARD, VESK_NVM_PBA_OFFSET_0, VESK_OK,
        VESK_E_PARAM,
        [hw](u16 offset, u16 count, u16* data) { return vesk_write_nvm(hw, offset, count, data); });
}

// ---- version record ---------------------------------------------------------------------------------------

namespace {

// Word 5 with the minor number stored as two decimal digits.
void DecodeDecimalVersion(u16 word, vesk_nvm_version_info* info) {
    // 0x3250 has a nonzero second nibble, so the minor digits are taken from bits 11:4: 0x25 gives
    // version 3.25. In 0x1063 that nibble is 0, so the low byte 0x63 is used and the version is
    // 1.63.
    info->nvm_major = static_cast<u16>(word >> 12);
    const u16 t = (word & 0x0F00) != 0 ? static_cast<u16>((word >> 4) & 0xFF) : static_cast<u16>(word & 0xFF);
    info->nvm_minor = static_cast<u16>((t / 16) * 10 + (t % 16));
    info->nvm_build = 0;
}

} // namespace

// Fills what the chip type provides and leaves the other fields at 0. No status is returned: a
// word that can't be read usually shows up as 0.
void vesk_read_nvm_version(vesk_hw* hw, vesk_nvm_version_info* info) {
    VESK_ENTER();
    *info = vesk_nvm_version_info{};
    const u32 type = hw->mac.type;

    // Parts without flash keep this information in another memory, read by a different routine;
    // the word layout below does not apply to them.
    if (type == vesk_g130 || (type == vesk_g129 && !vesk_get_flash_presence_g129(hw))) {
        (void)vesk_read_invm_version(hw, info);
        return;
    }

    u16 etrackHigh = 0;
    if (type == vesk_g127 || type == vesk_g131 || type == vesk_g129) {
        etrackHigh = ReadWordIgnoringStatus(hw, VESK_NVM_ETRACK_HIGH);
        const u16 pointer = ReadWordIgnoringStatus(hw, VESK_NVM_COMB_VER_PTR);
        // 0 and 0xFFFF both mean that there is no such section; the same two values in either
        // version word mean that it holds no version.
        if (pointer != 0 && pointer != 0xFFFF) {
            const u16 a = ReadWordIgnoringStatus(hw, static_cast<u16>(pointer + 0x84));
            const u16 b = ReadWordIgnoringStatus(hw, static_cast<u16>(pointer + 0x83));
            if (a != 0 && a != 0xFFFF && b != 0 && b != 0xFFFF) {
                info->orom_present = true;
                info->orom_major = static_cast<u16>(b >> 8);
                // The build number straddles the two words: b = 0x0105 and a = 0x0203 give major
                // 1, build 0x0502 and patch 3.
                info->orom_build = static_cast<u16>((b << 8) | (a >> 8));
                info->orom_patch = static_cast<u16>(a & 0xFF);
            }
        }
        DecodeDecimalVersion(ReadWordIgnoringStatus(hw, VESK_NVM_VERSION), info);
    } else if (type == vesk_g124 || type == vesk_g125 || type == vesk_g126 || type == vesk_g128) {
        etrackHigh = ReadWordIgnoringStatus(hw, VESK_NVM_ETRACK_HIGH);
        // The top nibble of this word also selects the version layout: 8 means decimal digits,
        // anything else the plain fields below.
        if ((etrackHigh >> 12) == 0x8) {
            DecodeDecimalVersion(ReadWordIgnoringStatus(hw, VESK_NVM_VERSION), info);
        } else {
            const u16 word = ReadWordIgnoringStatus(hw, VESK_NVM_VERSION);
            // 0x1234 gives major 1, minor 0x23 (35) and build 4.
            info->nvm_major = static_cast<u16>(word >> 12);
            info->nvm_minor = static_cast<u16>((word >> 4) & 0xFF);
            info->nvm_build = static_cast<u16>(word & 0xF);
        }
    } else {
        (void)ReadWordIgnoringStatus(hw, VESK_NVM_ETRACK_HIGH);
        // For other types the record stays all zero.
        return;
    }

    // E-track identifier: the top nibble of word 0x43 tells the order of the two halves.
    if ((etrackHigh >> 12) == 0x8) {
        const u16 etrackLow = ReadWordIgnoringStatus(hw, VESK_NVM_ETRACK_LOW);
        // The marker nibble stays in the identifier: 0x8000 and 0x0ABC give 0x80000ABC.
        info->zizare_id = (static_cast<u32>(etrackHigh) << 16) | etrackLow;
    } else if ((etrackHigh & 0x8000) == 0) {
        const u16 etrackLow = ReadWordIgnoringStatus(hw, VESK_NVM_ETRACK_LOW);
        // Here the halves trade places: the word read first becomes the low half. With a top
        // nibble of 9 to 0xF, as in an erased 0xFFFF, neither branch runs and the identifier stays
        // 0.
        info->zizare_id = (static_cast<u32>(etrackLow) << 16) | etrackHigh;
    }
}

// ---- protected blocks -------------------------------------------------------------------------------------

s32 vesk_get_protected_block_size_generic(vesk_hw* hw, vesk_protected_block* block, const u16* image,
                                          u32 image_words) {
    VESK_ENTER();
    if (block == nullptr) {
        return VESK_E_ARGUMENT;
    }
    if (block->words != 0 || !block->pointer) {
        // Direct rows carry their length in every chip table.
        return VESK_OK;
    }
    u16 pointer = 0;
    s32 status = ReadImageOrNvm(hw, image, image_words, static_cast<u16>(block->word), &pointer);
    if (status != VESK_OK) {
        return status;
    }
    // An absent section is a success with zero words; the read routine skips such a block later.
    if (pointer == 0xFFFF) {
        block->words = 0;
        return VESK_OK;
    }
    // Exactly one of the two classes must be set, as it decides how the header word is decoded.
    // The test comes after the absent case, so a row of another class passes when its section is
    // missing.
    if (block->class_bit != kClassLengthInBytes && block->class_bit != kClassLengthInHighBits) {
        return VESK_E_ARGUMENT;
    }
    // The header is the word after the one pointed to, so pointer + 1 must still be a valid index.
    if (image != nullptr && image_words < static_cast<u32>(pointer) + 2) {
        return VESK_E_ARGUMENT;
    }
    u16 header = 0;
    status = ReadImageOrNvm(hw, image, image_words, static_cast<u32>(pointer) + 1, &header);
    if (status != VESK_OK) {
        return status;
    }
    // A header of 0x0040 is 64 bytes, so 32 words. In the other class 0x1234 >> 9 gives 9 words,
    // the lower nine bits being ignored.
    block->words = block->class_bit == kClassLengthInBytes ? (header >> 1) : (header >> 9);
    return VESK_OK;
}

namespace {

// A count of 0 passes as long as the array itself exists. The data pointer is demanded of every
// block, even one whose section turns out to be absent.
bool BlocksUsable(const vesk_protected_block* blocks, u16 count) {
    if (blocks == nullptr) {
        return false;
    }
    for (u16 i = 0; i < count; i++) {
        if (blocks[i].data == nullptr) {
            return false;
        }
    }
    return true;
}

// Where a block's words start: its pointer word plus the offset, or its own word. *absent is set for a
// pointer of 0xFFFF (the section is not in this NVM).
s32 BlockStart(vesk_hw* hw, const vesk_protected_block& block, const u16* image, u32 image_words, u32* start,
               bool* absent) {
    *absent = false;
    // A direct row's offset field is not used; its own word number is the start.
    if (!block.pointer) {
        *start = block.word & 0xFFFF;
        return VESK_OK;
    }
    u16 pointer = 0;
    const s32 status = ReadImageOrNvm(hw, image, image_words, block.word & 0xFFFF, &pointer);
    if (status != VESK_OK) {
        return status;
    }
    *absent = pointer == 0xFFFF;
    *start = static_cast<u32>(pointer) + block.offset;
    return VESK_OK;
}

// The span of a block's words, checked before any of them is touched: inside the image when one is given,
// else inside the NVM. A pointer word near the top would otherwise carry the span past the last word and
// wrap the 16-bit offset round to the first words of the part.
bool BlockSpanFits(const vesk_hw* hw, const vesk_protected_block& block, const u16* image, u32 image_words,
                   u32 start) {
    // start + words is formed in 64 bits so that a large length can't wrap to a small end and
    // pass. An end equal to the size is accepted, since it is one past the last word.
    const u64 end = static_cast<u64>(start) + block.words;
    return end <= (image != nullptr ? image_words : static_cast<u32>(hw->nvm.size_words));
}

} // namespace

// Fills each block's data buffer, which must have room for block.words words. A failure stops at
// that block and leaves the earlier ones filled.
s32 vesk_read_protected_blocks_generic(vesk_hw* hw, vesk_protected_block* blocks, u16 count, const u16* image,
                                       u32 image_words) {
    VESK_ENTER();
    if (!BlocksUsable(blocks, count)) {
        return VESK_E_ARGUMENT;
    }
    for (u16 i = 0; i < count; i++) {
        vesk_protected_block& block = blocks[i];
        u32 start = 0;
        bool absent = false;
        s32 status = BlockStart(hw, block, image, image_words, &start, &absent);
        if (status != VESK_OK) {
            return status;
        }
        // Zero-length blocks are skipped before the read because the NVM readers refuse a count of
        // 0.
        if (absent || block.words == 0) {
            continue; // an absent section has nothing to keep
        }
        if (!BlockSpanFits(hw, block, image, image_words, start)) {
            return VESK_E_ARGUMENT;
        }
        if (image != nullptr) {
            for (u32 j = 0; j < block.words; j++) {
                block.data[j] = image[start + j];
            }
            continue;
        }
        status = vesk_read_nvm(hw, static_cast<u16>(start), static_cast<u16>(block.words), block.data);
        if (status != VESK_OK) {
            return status;
        }
    }
    return VESK_OK;
}

// Merges saved blocks back, under their masks, in two passes: check everything, then write. An
// absent section is an error here, while the read skips it, because the saved words would have
// nowhere to go. The checksum is not recomputed here.
s32 vesk_write_protected_blocks_generic(vesk_hw* hw, vesk_protected_block* blocks, u16 count, u16* image,
                                        u32 image_words) {
    VESK_ENTER();
    if (!BlocksUsable(blocks, count)) {
        return VESK_E_ARGUMENT;
    }
    // Every record is placed and bounded before the first word is merged, so a refused record leaves the
    // image or the NVM as it was instead of half merged.
    for (u16 i = 0; i < count; i++) {
        const vesk_protected_block& block = blocks[i];
        u32 start = 0;
        bool absent = false;
        const s32 status = BlockStart(hw, block, image, image_words, &start, &absent);
        if (status != VESK_OK) {
            return status;
        }
        if (absent) {
            VESK_MSG("Error. Cannot merge record %d", static_cast<int>(block.word));
            return VESK_E_NVM;
        }
        if (!BlockSpanFits(hw, block, image, image_words, start)) {
            return VESK_E_ARGUMENT;
        }
    }
    for (u16 i = 0; i < count; i++) {
        const vesk_protected_block& block = blocks[i];
        u32 start = 0;
        bool absent = false;
        // Start is looked up again because the first pass keeps no results, and an earlier record
        // in this pass may have rewritten a pointer word.
        s32 status = BlockStart(hw, block, image, image_words, &start, &absent);
        if (status != VESK_OK) {
            return status;
        }
        if (absent || !BlockSpanFits(hw, block, image, image_words, start)) {
            return VESK_E_NVM; // the pointer word changed under us since the check above
        }
        for (u32 j = 0; j < block.words; j++) {
            u16 current = 0;
            if (image != nullptr) {
                current = image[start + j];
            } else {
                status = vesk_read_nvm(hw, static_cast<u16>(start + j), 1, &current);
                if (status != VESK_OK) {
                    return status;
                }
            }
            // Bits set in the mask come from the saved data, the others from the target: current
            // 0xAB12, data 0xCD34 and mask 0x00FF give 0xAB34.
            u16 merged = static_cast<u16>((current & ~block.mask) | (block.data[j] & block.mask));
            if (image != nullptr) {
                image[start + j] = merged;
            } else {
                status = vesk_write_nvm(hw, static_cast<u16>(start + j), 1, &merged);
                if (status != VESK_OK) {
                    return status;
                }
            }
        }
    }
    return VESK_OK;
}

// Sets *skip for a section that does not begin with the expected signature. Rows of other classes
// pass unchecked.
s32 vesk_validate_protected_block(vesk_hw* hw, const vesk_protected_block* block, const u16* image,
                                  u32 image_words, bool* skip) {
    VESK_ENTER();
    *skip = false;
    if (block->class_bit != kClassLengthInHighBits) {
        return VESK_OK;
    }
    u16 first = 0;
    // A one-word copy of the row is read through the ordinary block reader, which reuses its
    // pointer and bounds handling and leaves the caller's row unchanged. If that reader skips an
    // absent section, first stays 0, which is not the signature, so the row is skipped.
    vesk_protected_block probe = *block;
    probe.data = &first;
    probe.words = 1;
    const s32 status = vesk_read_protected_blocks(hw, &probe, 1, image, image_words);
    if (status != VESK_OK) {
        return status;
    }
    *skip = first != kProtectedSectionSignature;
    return VESK_OK;
}

// Meant to be called twice: with null blocks it stores the number of matching rows in *count; with
// an array, *count is its capacity on entry and is not changed. Both calls need the same mask and
// image, or the numbers may differ.
s32 vesk_get_protected_blocks_from_table(vesk_hw* hw, const vesk_protected_block* table, u16 rows,
                                         vesk_protected_block* blocks, u16* count, u32 class_mask,
                                         const u16* image, u32 image_words) {
    VESK_ENTER();
    if (table == nullptr || count == nullptr) {
        return VESK_E_ARGUMENT;
    }
    u16 taken = 0;
    for (u16 i = 0; i < rows; i++) {
        const vesk_protected_block& row = table[i];
        // Any shared bit is enough for a row to match.
        if ((row.class_bit & class_mask) == 0) {
            continue;
        }
        if (row.pointer) {
            // The pointer of the image being written decides, not the NVM's: a section the new image
            // adds or drops must be kept or skipped by what the image will hold.
            u16 pointer = 0;
            const s32 status = ReadImageOrNvm(hw, image, image_words, row.word & 0xFFFF, &pointer);
            if (status != VESK_OK) {
                return status;
            }
            if (pointer == 0xFFFF) {
                continue;
            }
        }
        bool skip = false;
        s32 status = vesk_validate_protected_block(hw, &row, image, image_words, &skip);
        if (status != VESK_OK) {
            return status;
        }
        if (skip) {
            continue;
        }
        if (blocks != nullptr) {
            // Checked before the copy, so the array is not overrun when the capacity is too small;
            // the rows copied so far remain in it.
            if (taken >= *count) {
                return VESK_E_NO_ROOM;
            }
            // The row's data pointer is copied as it stands. vesk_read_protected_blocks_generic
            // needs a non-null one in every block, with room for the length worked out next.
            blocks[taken] = row;
            // Lengths are resolved in the filling call alone, so a section with a bad header is
            // counted by the first call and reported by the second.
            status = vesk_get_protected_block_size(hw, &blocks[taken], image, image_words);
            if (status != VESK_OK) {
                return status;
            }
        }
        taken++;
    }
    if (blocks == nullptr) {
        *count = taken;
    }
    return VESK_OK;
}
