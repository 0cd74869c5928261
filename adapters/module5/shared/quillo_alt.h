// The alternate structure of a multi-function (MFP Flex10) controller: two alternate-RAM words per PF
// that the firmware applies after a core reset, and the read of a PF's own words 15 and 14. The
// alternate RAM holds 64 words per PF (word 64 × PF + n); bit 31 of a word marks it valid.
#pragma once
#include "quillo_type.h"

// Words of each PF's block.
#define QUILLO_ALT_WORDS_PER_PF 64u
#define QUILLO_ALT_STRUCT_WORD_A 13u // (PF + 1), valid
#define QUILLO_ALT_STRUCT_WORD_B 12u // 0, valid
#define QUILLO_ALT_PF_WORD_15 15u
#define QUILLO_ALT_PF_WORD_14 14u
#define QUILLO_ALT_WORD_VALID 0x80000000u
// The only mode quillo_init_mfp_altram knows.
#define QUILLO_MFP_ALTRAM_MODE 1u

// On PF 0 with MFP Flex10 mode on: the alternate structure for every PF, then a core reset with the
// admin queue stopped and resumed around it. 0 at once on another PF or with the mode off; -4 for a mode
// other than 1; the structure's failure; -37 when the core does not come back in time; after a reset
// that ended, the resume's failure when the admin queue does not come back.
quillo_status_code quillo_init_mfp_altram(quillo_hw* hw, u32 mode);
// Words 64p + 13 and 64p + 12 of PFs 0 .. pfCount - 1, then the write-done. A failed write does not stop
// the others. The write-done's status; -5 (nothing sent) for more PFs than the device has.
quillo_status_code quillo_configure_alternate_structure(quillo_hw* hw, u32 pfCount);
// This PF's words 15 and 14 and their valid bits, in one read. The read's status; the outputs only on
// success. -5 when an output is missing.
quillo_status_code quillo_read_pf_alt_ram_words(quillo_hw* hw, u32* word15, u32* word14, BOOLEAN* word14Valid,
                                                BOOLEAN* word15Valid);
