// The Plenk EEPROM: the Microwire protocol on PLENK_EEPROM_FLASH_CONTROL and the cached 64-word image.
#include "plenk_ee.h"

#include "plenk_osdep.h"
#include "plenk_regs.h"

namespace {

// Drives the serial EEPROM by switching its clock, select and data lines in one control register,
// and serves fields from the copy of its 64 words in hw->eeprom. A word access is a chain of
// steps: select, shift opcode and address out, shift data in or out, then standby or release. The
// steps share only the state of the lines, so their order is the protocol. Field accessors first
// go through plenk_ee_image_valid, which reloads the copy when its control word lacks the
// signature. Nothing here takes a lock, so two word accesses on one adapter must not interleave.
u32 ReadLines(plenk_hw* hw) {
    return plenk_read_reg(hw, PLENK_EEPROM_FLASH_CONTROL);
}

void WriteLines(plenk_hw* hw, u32 eecd) {
    plenk_write_reg(hw, PLENK_EEPROM_FLASH_CONTROL, eecd);
}

void Settle() {
    HwaDelayMicroseconds(PLENK_MW_DELAY_US);
}

bool CacheValid(const plenk_hw* hw) {
    return (hw->eeprom[PLENK_EE_INIT_CONTROL_WORD] & PLENK_EE_SIGNATURE_MASK) == PLENK_EE_SIGNATURE;
}

// The cached word of a valid image (read again when the cache is not), else 0.
u16 CachedWord(plenk_hw* hw, u32 index) {
    return plenk_ee_image_valid(hw) ? hw->eeprom[index] : 0;
}

} // namespace

// ---- the Microwire steps
// -----------------------------------------------------------------------------------

void plenk_mw_select(plenk_hw* hw) {
    u32 eecd = ReadLines(hw);
    // Clock and data go low in a write of their own, before select rises; otherwise the part could
    // see a clock edge or a stray start bit as it is selected.
    eecd &= ~(PLENK_EEC_SK | PLENK_EEC_DI);
    WriteLines(hw, eecd);
    eecd |= PLENK_EEC_CS;
    WriteLines(hw, eecd);
}

void plenk_mw_raise_clock(plenk_hw* hw, u32* eecd) {
    *eecd |= PLENK_EEC_SK;
    WriteLines(hw, *eecd);
    Settle();
}

void plenk_mw_lower_clock(plenk_hw* hw, u32* eecd) {
    *eecd &= ~PLENK_EEC_SK;
    WriteLines(hw, *eecd);
    Settle();
}

void plenk_mw_clock_pulse(plenk_hw* hw) {
    const u32 eecd = ReadLines(hw);
    WriteLines(hw, eecd | PLENK_EEC_SK);
    Settle();
    WriteLines(hw, eecd & ~PLENK_EEC_SK);
    Settle();
}

// Sends the low `count` bits, highest first: 0x13 in 5 bits goes out as 1, 0, 0, 1, 1. A count of
// 0 sends nothing, and the test for it keeps the shift from going negative.
void plenk_mw_shift_out(plenk_hw* hw, u16 data, u16 count) {
    u32 eecd = ReadLines(hw) & ~(PLENK_EEC_DO | PLENK_EEC_DI);
    for (u32 mask = count != 0 ? 1u << (count - 1) : 0; mask != 0; mask >>= 1) {
        if ((data & mask) != 0) {
            eecd |= PLENK_EEC_DI;
        } else {
            eecd &= ~PLENK_EEC_DI;
        }
        // The data line settles before the clock rises, because the part samples it on the rising
        // edge.
        WriteLines(hw, eecd);
        Settle();
        plenk_mw_raise_clock(hw, &eecd);
        plenk_mw_lower_clock(hw, &eecd);
    }
    eecd &= ~PLENK_EEC_DI;
    WriteLines(hw, eecd);
}

u16 plenk_mw_shift_in(plenk_hw* hw) {
    u32 eecd = ReadLines(hw) & ~(PLENK_EEC_DO | PLENK_EEC_DI);
    u16 data = 0;
    for (u32 i = 0; i < PLENK_MW_DATA_BITS; i++) {
        data = (u16)(data << 1);
        plenk_mw_raise_clock(hw, &eecd);
        // The fresh read replaces the copy while the clock is high; lowering the clock then works
        // from it.
        eecd = ReadLines(hw) & ~PLENK_EEC_DI;
        if ((eecd & PLENK_EEC_DO) != 0) {
            data |= 1;
        }
        plenk_mw_lower_clock(hw, &eecd);
    }
    return data;
}

// Ends a command by dropping select, clocks once across the change, and leaves the part selected
// with the clock low. The next command can therefore be shifted out without another select.
void plenk_mw_standby(plenk_hw* hw) {
    u32 eecd = ReadLines(hw);
    eecd &= ~(PLENK_EEC_CS | PLENK_EEC_SK);
    WriteLines(hw, eecd);
    Settle();
    eecd |= PLENK_EEC_SK;
    WriteLines(hw, eecd);
    Settle();
    eecd |= PLENK_EEC_CS;
    WriteLines(hw, eecd);
    Settle();
    eecd &= ~PLENK_EEC_SK;
    WriteLines(hw, eecd);
    Settle();
}

// The standby's drop and rise of select makes the part show its busy state on data out. 200 polls
// of 50 us give a write about 10 ms to finish.
BOOLEAN plenk_mw_wait_ready(plenk_hw* hw) {
    plenk_mw_standby(hw);
    for (u32 i = 0; i < PLENK_MW_READY_POLLS; i++) {
        // Ready is data out high, which a device that no longer answers shows at once.
        if ((ReadLines(hw) & PLENK_EEC_DO) != 0) {
            return plenk_device_answers(hw);
        }
        Settle();
    }
    return FALSE;
}

void plenk_mw_release(plenk_hw* hw) {
    const u32 eecd = ReadLines(hw) & ~(PLENK_EEC_CS | PLENK_EEC_DI);
    WriteLines(hw, eecd);
    plenk_mw_clock_pulse(hw);
}

// ---- words
// -------------------------------------------------------------------------------------------------

u16 plenk_ee_read_word(plenk_hw* hw, u16 address) {
    plenk_mw_select(hw);
    plenk_mw_shift_out(hw, PLENK_MW_READ_OPCODE, PLENK_MW_READ_OPCODE_BITS);
    // Only bits 5 to 0 are sent, so address 64 would read word 0.
    plenk_mw_shift_out(hw, address, PLENK_EE_ADDRESS_BITS);
    const u16 data = plenk_mw_shift_in(hw);
    // The part stays selected: the next command's select starts from here.
    plenk_mw_standby(hw);
    return data;
}

// Runs write enable, write and write disable as three commands, so the part is left protected
// again whether or not it became ready.
BOOLEAN plenk_ee_write_word(plenk_hw* hw, u16 address, u16 value) {
    plenk_mw_select(hw);
    plenk_mw_shift_out(hw, PLENK_MW_EWEN_OPCODE, PLENK_MW_EWEN_EWDS_BITS);
    plenk_mw_shift_out(hw, 0, PLENK_MW_EWEN_EWDS_FILL_BITS);
    plenk_mw_standby(hw);

    plenk_mw_shift_out(hw, PLENK_MW_WRITE_OPCODE, PLENK_MW_WRITE_OPCODE_BITS);
    plenk_mw_shift_out(hw, address, PLENK_EE_ADDRESS_BITS);
    plenk_mw_shift_out(hw, value, PLENK_MW_DATA_BITS);
    // A part that never shows ready still gets the standby and the write disable.
    const BOOLEAN ready = plenk_mw_wait_ready(hw);
    plenk_mw_standby(hw);

    plenk_mw_shift_out(hw, PLENK_MW_EWDS_OPCODE, PLENK_MW_EWEN_EWDS_BITS);
    plenk_mw_shift_out(hw, 0, PLENK_MW_EWEN_EWDS_FILL_BITS);
    plenk_mw_release(hw);

    // Done even without a ready answer, since the part's content may have changed.
    hw->eeprom[PLENK_EE_INIT_CONTROL_WORD] = 0;
    return ready;
}

BOOLEAN plenk_ee_update_checksum(plenk_hw* hw) {
    u16 sum = 0;
    for (u16 i = 0; i < PLENK_EE_CHECKSUM_WORD; i++) {
        sum = (u16)(sum + plenk_ee_read_word(hw, i));
    }
    // The subtraction wraps modulo 65536: a sum of 0x1234 stores 0xA886, and 0xC000 stores 0xFABA.
    return plenk_ee_write_word(hw, PLENK_EE_CHECKSUM_WORD, (u16)(PLENK_EE_CHECKSUM_SUM - sum));
}

BOOLEAN plenk_ee_verify_checksum(plenk_hw* hw) {
    u16 sum = 0;
    for (u16 i = 0; i < PLENK_EEPROM_WORDS; i++) {
        sum = (u16)(sum + plenk_ee_read_word(hw, i));
    }
    return sum == PLENK_EE_CHECKSUM_SUM ? TRUE : FALSE;
}

// ---- the cached image
// ----------------------------------------------------------------------------------------

BOOLEAN plenk_get_eeprom_data(plenk_hw* hw) {
    // Slow: each word costs 63 waits of 50 us, so the whole image takes about 0.2 s. While the
    // image stays invalid, every field accessor pays this again.
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    HwaMaskedDebugPrint(PLENK_DEBUG, "%s: plenk_ee: Reading eeprom data\n", __func__);
    u16 sum = 0;
    for (u16 i = 0; i < PLENK_EEPROM_WORDS; i++) {
        hw->eeprom[i] = plenk_ee_read_word(hw, i);
        sum = (u16)(sum + hw->eeprom[i]);
    }
    if (sum != PLENK_EE_CHECKSUM_SUM) {
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: plenk_ee: Checksum invalid.\n", __func__);
        // The signature may be intact although the sum is wrong, so it has to be wiped for later
        // calls to see the copy as invalid. The signature failure below needs no wipe.
        hw->eeprom[PLENK_EE_INIT_CONTROL_WORD] = 0;
        return FALSE;
    }
    if (!CacheValid(hw)) {
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: plenk_ee: Signature invalid.\n", __func__);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN plenk_ee_image_valid(plenk_hw* hw) {
    return CacheValid(hw) ? TRUE : plenk_get_eeprom_data(hw);
}

void plenk_get_ee_mac_addr(plenk_hw* hw, u8* mac_addr) {
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    if (!plenk_ee_image_valid(hw)) {
        return;
    }
    for (u32 i = 0; i < 6; i++) {
        const u16 word = hw->eeprom[i / 2];
        // Even bytes are the low half of a word: word 0 of 0x1100 gives the bytes 00 and 11.
        mac_addr[i] = (u8)((i % 2) == 0 ? word : word >> 8);
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: mac(%d) = %.2X\n", __func__, (int)i, mac_addr[i]);
    }
}

u16 plenk_ee_get_device_id(plenk_hw* hw) {
    return CachedWord(hw, PLENK_EE_DEVICE_ID_WORD);
}

u16 plenk_ee_get_word3(plenk_hw* hw) {
    return CachedWord(hw, 3);
}

u16 plenk_ee_get_word11(plenk_hw* hw) {
    return CachedWord(hw, 11);
}

u16 plenk_ee_get_word12(plenk_hw* hw) {
    return CachedWord(hw, 12);
}

u16 plenk_ee_get_word14(plenk_hw* hw) {
    return CachedWord(hw, 14);
}

u16 plenk_ee_get_word15(plenk_hw* hw) {
    return CachedWord(hw, PLENK_EE_FLASH_SIZE_WORD);
}

u16 plenk_ee_get_word32(plenk_hw* hw) {
    return CachedWord(hw, 32);
}

u16 plenk_ee_get_init_control(plenk_hw* hw) {
    return CachedWord(hw, PLENK_EE_INIT_CONTROL_WORD);
}

u32 plenk_ee_get_word8_9(plenk_hw* hw) {
    if (!plenk_ee_image_valid(hw)) {
        return 0;
    }
    // Word 8 is the low half: 0x5678 and 0x1234 give 0x12345678.
    return (u32)hw->eeprom[8] | (u32)hw->eeprom[9] << 16;
}

u8 plenk_ee_get_word34_low(plenk_hw* hw) {
    return (u8)CachedWord(hw, 34);
}

u8 plenk_ee_get_word34_high(plenk_hw* hw) {
    return (u8)(CachedWord(hw, 34) >> 8);
}

u16 plenk_ee_get_cached_word(plenk_hw* hw, u16 index) {
    // CachedWord indexes the array unchecked, so the bound is kept here.
    if (index >= PLENK_EEPROM_WORDS) {
        return 0;
    }
    return CachedWord(hw, index);
}
