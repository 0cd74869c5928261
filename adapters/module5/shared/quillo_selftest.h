// The shared code's self tests for the family diagnostics: a register test that writes patterns into a
// table of device registers and checks that the writable bits hold them, and an NVM test of the
// shadow-RAM control word and the checksum; a loopback set-up and an empty test beside them. Each returns
// 0 or -62 (QUILLO_STATUS_DIAG_FAILED), the NVM test also the checksum validation's failure.
#pragma once
#include "quillo_type.h"

// The patterns each register is tested with, in order.
#define QUILLO_DIAG_PATTERNS 4u
extern const u32 quillo_diag_patterns[QUILLO_DIAG_PATTERNS];
// The table's row of the three interrupt throttling registers 0 (QUILLO_PFINT_ITR0 on): their writable
// bits, how many and how far apart. The diagnostics also test them through the admin queue.
#define QUILLO_DIAG_ITR0_MASK 0x00000FFFu
#define QUILLO_DIAG_ITR0_COUNT 3u
#define QUILLO_DIAG_ITR0_STRIDE 0x80u

// Every register of the built-in table, row by row (counts from the PF capabilities where the row says
// so, cut to the row's register array); the first failing register ends the walk.
quillo_status_code quillo_diag_reg_test(quillo_hw* hw);
// Writes each pattern ANDed with `mask` and reads it back; -62 at once on a difference (the register is
// then left as it is). Afterwards the saved value is written back and must read back whole.
quillo_status_code quillo_diag_reg_pattern_test(quillo_hw* hw, u32 reg, u32 mask);
// The control word's bits 7:6 (a failed read or another value: -62), then the checksum validation's
// status unchanged (-2 for a bad checksum).
quillo_status_code quillo_diag_eeprom_test(quillo_hw* hw);
// The loopback modes of the set-up, and the third selector it always sends.
#define QUILLO_DIAG_LOOPBACK_OFF 0u
#define QUILLO_DIAG_LOOPBACK_EXTERNAL 1u
#define QUILLO_DIAG_LOOPBACK_INTERNAL 3u
#define QUILLO_DIAG_LOOPBACK_THIRD 2u
// The loopback command for kind HWA_LOOPBACK_MAC or _PHY (mode 3, the PHY kind with the second selector
// 1), _EXTERNAL (mode 1) or anything else (mode 0). -62 on failure.
quillo_status_code quillo_diag_set_loopback(quillo_hw* hw, u32 kind);
// Always 0.
quillo_status_code quillo_diag_empty_test(quillo_hw* hw);
