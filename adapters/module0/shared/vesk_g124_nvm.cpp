// g124-class NVM: one 0xBABA checksum per port section on the multi-port g126, g127 and g128, the NVM
// areas an image write carries over from the adapter (protected blocks), and the LED default word.
//
// The four port sections are 64 words each and start at 0x000, 0x080, 0x0C0 and 0x100; words 0x040 to
// 0x07F belong to none of them.
#include "vesk_g124.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

namespace {

// Sizes the SectionSum arrays and the section loops; the g126 validation narrows the count to 1
// when the compatibility bit is clear.
constexpr u32 kPorts = 4;
// The checksum sits in the last word of a section. With 64 words per section its index is 63,
// which puts the checksum of port 0 at 0x03F and that of port 1 at 0x0BF.
constexpr u16 kSectionChecksumWord = VESK_NVM_SECTION_WORDS - 1;

// A missing read operation yields VESK_E_CONFIG, so callers handle an incomplete set-up on the
// same path as a failed read. In that case *word keeps the value the caller gave it.
s32 ReadWord(vesk_hw* hw, u16 offset, u16* word) {
    return hw->nvm.ops.read != nullptr ? hw->nvm.ops.read(hw, offset, 1, word) : VESK_E_CONFIG;
}

s32 WriteWord(vesk_hw* hw, u16 offset, u16 word) {
    return hw->nvm.ops.write != nullptr ? hw->nvm.ops.write(hw, offset, 1, &word) : VESK_E_CONFIG;
}

// Stops at the first section that cannot be read or does not add up and returns that status, so
// the later sections are not looked at. The callers pass 1 or kPorts; the start address
// calculation has no upper bound of its own.
s32 ValidateSections(vesk_hw* hw, u32 sections) {
    for (u32 port = 0; port < sections; port++) {
        const s32 status = vesk_validate_nvm_checksum_with_offset(hw, vesk_nvm_section_start_g124(port));
        if (status != VESK_OK) {
            return status;
        }
    }
    return VESK_OK;
}

// The sum of the words a section's checksum covers (all but the checksum word) and the checksum word as
// stored.
struct SectionSum {
    u16 sum;
    u16 stored;
};

// On failure *out may be unset or hold a sum without its stored word, so a caller must drop the
// whole set when this returns an error.
s32 SumSection(vesk_hw* hw, u16 section_start, SectionSum* out) {
    u16 sum = 0;
    for (u16 i = 0; i < kSectionChecksumWord; i++) {
        u16 word = 0;
        const s32 status = ReadWord(hw, static_cast<u16>(section_start + i), &word);
        if (status != VESK_OK) {
            return status;
        }
        // The addition is done in int and cut back to 16 bits, since the checksum is defined
        // modulo 0x10000: 0xFFFF + 0x0002 gives 0x0001.
        sum = static_cast<u16>(sum + word);
    }
    out->sum = sum;
    return ReadWord(hw, static_cast<u16>(section_start + kSectionChecksumWord), &out->stored);
}

// Sums every section before anything is written, so that a read that fails changes nothing.
s32 SumSections(vesk_hw* hw, SectionSum (&sums)[kPorts]) {
    for (u32 port = 0; port < kPorts; port++) {
        const s32 status = SumSection(hw, vesk_nvm_section_start_g124(port), &sums[port]);
        if (status != VESK_OK) {
            return status;
        }
    }
    return VESK_OK;
}

// Writes a section's checksum, unless the word already holds it: a section the caller did not change
// costs no write cycle and is never left mid-write.
s32 WriteSectionChecksum(vesk_hw* hw, u32 port, const SectionSum& s) {
    // The checksum is whatever brings the total to 0xBABA modulo 0x10000. A sum of 0xC000 needs
    // 0xFABA, because 0xC000 + 0xFABA is 0x1BABA and the carry is dropped.
    const u16 checksum = static_cast<u16>(VESK_NVM_SUM - s.sum);
    if (checksum == s.stored) {
        return VESK_OK;
    }
    return WriteWord(hw, static_cast<u16>(vesk_nvm_section_start_g124(port) + kSectionChecksumWord),
                     checksum);
}

// Ends at the first failed write; sections handled before it keep their new checksums. The
// caller's name is only used in the debug message.
s32 WriteSections(vesk_hw* hw, const SectionSum (&sums)[kPorts], const char* caller) {
    for (u32 port = 0; port < kPorts; port++) {
        const s32 status = WriteSectionChecksum(hw, port, sums[port]);
        if (status != VESK_OK) {
            HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: NVM Write Error while updating checksum.\n",
                                caller);
            return status;
        }
    }
    return VESK_OK;
}

// Fills the constant part of a table row. The offset and data members start as 0 and null, so a
// row by itself carries no NVM contents.
constexpr vesk_protected_block Row(u32 word, u32 class_bit, bool pointer, u32 words, u16 mask) {
    return vesk_protected_block{.word = word,
                                .class_bit = class_bit,
                                .pointer = pointer,
                                .offset = 0,
                                .words = words,
                                .mask = mask,
                                .data = nullptr};
}

} // namespace

// Section 0 starts at 0, and the others skip the 64 words after it: port 1 gives 64 * 1 + 64 =
// 0x080 and port 3 gives 64 * 3 + 64 = 0x100. The port is not range checked.
u16 vesk_nvm_section_start_g124(u32 port) {
    return port == 0 ? 0 : static_cast<u16>(VESK_NVM_SECTION_WORDS * port + VESK_NVM_SECTION_WORDS);
}

// ---- checksums -----------------------------------------------------------------------------------------

s32 vesk_validate_nvm_checksum_with_offset(vesk_hw* hw, u16 section_start) {
    VESK_ENTER();
    u16 sum = 0;
    // Runs over the full section, checksum word included, so a valid section adds up to
    // VESK_NVM_SUM exactly and the stored checksum needs no separate comparison.
    for (u16 i = 0; i < VESK_NVM_SECTION_WORDS; i++) {
        u16 word = 0;
        const s32 status = ReadWord(hw, static_cast<u16>(section_start + i), &word);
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

// Recomputes one section from the NVM and writes its checksum without comparing it to the stored
// one, so a successful call costs a write even when nothing changed. All reads come before that
// write.
s32 vesk_update_nvm_checksum_with_offset(vesk_hw* hw, u16 section_start) {
    VESK_ENTER();
    u16 sum = 0;
    for (u16 i = 0; i < kSectionChecksumWord; i++) {
        u16 word = 0;
        const s32 status = ReadWord(hw, static_cast<u16>(section_start + i), &word);
        if (status != VESK_OK) {
            VESK_MSG("NVM Read Error while updating checksum.\n");
            return status;
        }
        sum = static_cast<u16>(sum + word);
    }
    const s32 status = WriteWord(hw, static_cast<u16>(section_start + kSectionChecksumWord),
                                 static_cast<u16>(VESK_NVM_SUM - sum));
    if (status != VESK_OK) {
        VESK_MSG("NVM Write Error while updating checksum.\n");
    }
    return status;
}

s32 vesk_validate_nvm_checksum_g126(vesk_hw* hw) {
    VESK_ENTER();
    u16 compat = 0;
    // The layout is decided by this word, so a failed read ends the validation instead of assuming
    // either layout.
    const s32 status = ReadWord(hw, VESK_NVM_COMPAT, &compat);
    if (status != VESK_OK) {
        VESK_MSG("NVM Read Error\n");
        return status;
    }
    // Without the compatibility bit the NVM has the single-section layout of the older parts.
    return ValidateSections(hw, (compat & VESK_NVM_COMPAT_SECTIONS) != 0 ? kPorts : 1);
}

s32 vesk_update_nvm_checksum_g126(vesk_hw* hw) {
    VESK_ENTER();
    u16 compat = 0;
    s32 status = ReadWord(hw, VESK_NVM_COMPAT, &compat);
    if (status != VESK_OK) {
        VESK_MSG("NVM Read Error while updating checksum compatibility bit.\n");
        return status;
    }
    SectionSum sums[kPorts] = {};
    // The sums of all four sections are taken even while the bit is still clear, because setting
    // it makes sections 1 to 3 count as well.
    status = SumSections(hw, sums);
    if (status != VESK_OK) {
        VESK_MSG("NVM Read Error while updating checksum.\n");
        return status;
    }
    // The NVM already has four sections, so the compatibility word stays as it is and the
    // checksums can be written in plain order.
    if ((compat & VESK_NVM_COMPAT_SECTIONS) != 0) {
        return WriteSections(hw, sums, __func__);
    }

    // The NVM verifies by section 0 alone until the bit is set: sections 1 to 3 are made valid first, then
    // the bit and the checksum of section 0 that covers it. If that checksum cannot be written, the bit
    // goes back, and section 0 is as it was.
    for (u32 port = 1; port < kPorts; port++) {
        status = WriteSectionChecksum(hw, port, sums[port]);
        if (status != VESK_OK) {
            VESK_MSG("NVM Write Error while updating checksum.\n");
            return status;
        }
    }
    const u16 with_bit = static_cast<u16>(compat | VESK_NVM_COMPAT_SECTIONS);
    status = WriteWord(hw, VESK_NVM_COMPAT, with_bit);
    if (status != VESK_OK) {
        VESK_MSG("NVM Write Error while updating checksum compatibility bit.\n");
        return status;
    }
    // The sum was taken with the old compatibility word, so that word is swapped for the new one
    // instead of reading section 0 again. As the bit was clear, the sum grows by the value of the
    // bit, modulo 0x10000.
    sums[0].sum = static_cast<u16>(sums[0].sum - compat + with_bit);
    // The stored member still holds the checksum read at the start, so a checksum that was right
    // for the old word differs from the new one and does get written.
    status = WriteSectionChecksum(hw, 0, sums[0]);
    // The result of putting the word back is dropped; the caller gets the status of the checksum
    // write that failed.
    if (status != VESK_OK) {
        VESK_MSG("NVM Write Error while updating checksum.\n");
        (void)WriteWord(hw, VESK_NVM_COMPAT, compat);
    }
    return status;
}

// These parts have four sections in every case, so no compatibility word is consulted, unlike on
// the g126.
s32 vesk_validate_nvm_checksum_g127(vesk_hw* hw) {
    VESK_ENTER();
    return ValidateSections(hw, kPorts);
}

s32 vesk_update_nvm_checksum_g127(vesk_hw* hw) {
    VESK_ENTER();
    SectionSum sums[kPorts] = {};
    const s32 status = SumSections(hw, sums);
    if (status != VESK_OK) {
        VESK_MSG("NVM Read Error while updating checksum.\n");
        return status;
    }
    return WriteSections(hw, sums, __func__);
}

// ---- protected blocks ------------------------------------------------------------------------------------

const vesk_protected_block vesk_protected_blocks_g125[] = {
    Row(0x0000, 0x0001, false, 3, 0xFFFF), Row(0x0014, 0x0008, false, 1, 0x0480),
    Row(0x0024, 0x0008, false, 1, 0x0480), Row(0x0030, 0x0040, false, 7, 0xFFFF),
    Row(0x0038, 0x0040, false, 4, 0xFFFF), Row(0x0037, 0x0002, true, 3, 0xFFFF),
    Row(0x003D, 0x0080, true, 0, 0xFFFF),  Row(0x0014, 0x0100, false, 1, 0x2000),
    Row(0x0024, 0x0100, false, 1, 0x2000), Row(0x000F, 0x0100, false, 1, 0x0700),
    Row(0x003C, 0x1000, true, 0, 0xFFFF),
};
// The table's length for code that sees only its declaration. It is computed from the array, so
// adding a row needs a change only in the assertion below.
const u16 vesk_protected_blocks_g125_rows =
    sizeof(vesk_protected_blocks_g125) / sizeof(vesk_protected_blocks_g125[0]);
static_assert(sizeof(vesk_protected_blocks_g125) / sizeof(vesk_protected_blocks_g125[0]) == 11, "11 rows");

// The first four rows name the same three words at the start of each port section, and the next
// four repeat word 0x24 in each, for instance 0x080 + 0x24 = 0x0A4. Class 0x0040 is split into two
// rows around word 0x37, which has a pointer row of its own: 0x30 plus 7 words ends at 0x36, and
// 0x38 plus 4 words ends at 0x3B. A mask other than 0xFFFF selects single bits of a word.
const vesk_protected_block vesk_protected_blocks_g126[] = {
    Row(0x0000, 0x0001, false, 3, 0xFFFF), Row(0x0080, 0x0001, false, 3, 0xFFFF),
    Row(0x00C0, 0x0001, false, 3, 0xFFFF), Row(0x0100, 0x0001, false, 3, 0xFFFF),
    Row(0x0024, 0x0008, false, 1, 0x0480), Row(0x00A4, 0x0008, false, 1, 0x0480),
    Row(0x00E4, 0x0008, false, 1, 0x0480), Row(0x0124, 0x0008, false, 1, 0x0480),
    Row(0x0030, 0x0040, false, 7, 0xFFFF), Row(0x0038, 0x0040, false, 4, 0xFFFF),
    Row(0x0037, 0x0002, true, 12, 0xFFFF), Row(0x003D, 0x0080, true, 0, 0xFFFF),
    Row(0x000F, 0x0100, false, 1, 0x0720), Row(0x003C, 0x1000, true, 0, 0xFFFF),
};
const u16 vesk_protected_blocks_g126_rows =
    sizeof(vesk_protected_blocks_g126) / sizeof(vesk_protected_blocks_g126[0]);
static_assert(sizeof(vesk_protected_blocks_g126) / sizeof(vesk_protected_blocks_g126[0]) == 14, "14 rows");

s32 vesk_get_protected_blocks_g125(vesk_hw* hw, vesk_protected_block* blocks, u16* count, u32 class_mask,
                                   const u16* image, u32 image_words) {
    VESK_ENTER();
    // Only count is checked here; the other pointers and the image size go to the table walk as
    // the caller gave them.
    if (count == nullptr) {
        return VESK_E_ARGUMENT;
    }
    return vesk_get_protected_blocks_from_table(hw, vesk_protected_blocks_g125,
                                                vesk_protected_blocks_g125_rows, blocks, count, class_mask,
                                                image, image_words);
}

// Differs from the g125 function only in the table it passes on.
s32 vesk_get_protected_blocks_g126(vesk_hw* hw, vesk_protected_block* blocks, u16* count, u32 class_mask,
                                   const u16* image, u32 image_words) {
    VESK_ENTER();
    if (count == nullptr) {
        return VESK_E_ARGUMENT;
    }
    return vesk_get_protected_blocks_from_table(hw, vesk_protected_blocks_g126,
                                                vesk_protected_blocks_g126_rows, blocks, count, class_mask,
                                                image, image_words);
}

// ---- LED default ---------------------------------------------------------------------------------------

s32 vesk_valid_led_default_g124(vesk_hw* hw, u16* data) {
    VESK_ENTER();
    // A failed read is turned into 0xFFFF, which the test below replaces with a default. The
    // caller thus has a usable LED word along with the error status.
    const s32 status = ReadWord(hw, VESK_NVM_ID_LED_SETTINGS, data);
    if (status != VESK_OK) {
        *data = 0xFFFF;
    }
    // Both all zeros and all ones count as a word that was not programmed; any other value is
    // returned as read.
    if (*data == 0x0000 || *data == 0xFFFF) {
        *data = hw->phy.media_type == vesk_media_type_internal_serdes ? VESK_NVM_LED_DEFAULT_SERDES
                                                                      : VESK_NVM_LED_DEFAULT;
    }
    return status;
}
