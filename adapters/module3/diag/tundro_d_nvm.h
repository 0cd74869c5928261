// The 10-gigabit family's EEPROM test: checksum, size word, signature, the EEC presence bit and, on an
// EEPROM emulated in flash, a write test of the PXE word.
//
// Diagnostics-layer code (tundro_d.h binds it to TestEeprom).
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// NVM word 0 bits 7:6 must read 01b: the EEPROM signature.
#define TEVO_TUNDRO_EEPROM_SIGNATURE_MASK 0x00C0u
#define TEVO_TUNDRO_EEPROM_SIGNATURE 0x0040u
// EEC bit 8: the EEPROM is present and valid.
#define TEVO_TUNDRO_EEC_PRESENT 0x00000100u
// The wait before EEC is read a second time (another port may be autoloading the EEPROM).
#define TEVO_TUNDRO_EEC_REREAD_US 100u
// The EEPROM kind whose contents sit in flash: the write test runs on it.
#define TEVO_TUNDRO_EEPROM_KIND_WRITE_TEST 2u
// The word the write test changes and puts back, the value it writes and its wait after each commit.
#define TEVO_TUNDRO_EEPROM_WRITE_TEST_WORD 0x30u
#define TEVO_TUNDRO_EEPROM_WRITE_TEST_VALUE 0xDEADu
#define TEVO_TUNDRO_EEPROM_WRITE_TEST_WAIT_MS 100u

// 0, 0xC86B8006 "EEPROM test failed" (checksum, EEC bit 8 clear twice, no EEPROM information, write
// test), 0x486B7019 "EEPROM is unconfigured" (size word or signature); 1 without a 10-gigabit adapter.
HWA_STATUS _TevoTundroTestEeprom(TEVO_ADAPTER_NODE* node);
// Writes 0xDEAD to word 0x30 and reads it back, then always puts the saved word back, each with a
// checksum update. 0 or 0xC86B8006.
HWA_STATUS _TevoTundroTestEepromWrite(TEVO_ADAPTER_NODE* node);
