// The gigabit family's NVM tests: the EEPROM test (test 1) with its signature checks by controller, the
// flash-EEPROM configuration check of the g111/g112, the write test and flash-controller check of the
// platform-hub parts (the latter reads the platform SPI controller's VSCC registers through the
// platform's LPC bridge), and the shadow-RAM commit test of the g129/g131 (test 49).
//
// Diagnostics-layer code, bound by its fill rows (_TevoKeltoNvmFill). The write and commit tests change
// the NVM; each puts the earlier word back and commits it again before it returns, also after a failure.
#pragma once
#include "hwatypes.h"
#include "kelto_d_port.h"
#include "tevoapi.h"

// The platform hub's LPC bridge: vendor and device ids (fourteen single ids and one range).
#define TEVO_KELTO_LPC_VENDOR_ID 0x6E2Bu
#define TEVO_KELTO_LPC_RANGE_FIRST 0x0D40u
#define TEVO_KELTO_LPC_RANGE_COUNT 32u
// Configuration dword of the LPC bridge that holds the root-complex block address (bit 0: enable).
#define TEVO_KELTO_LPC_RCBA_DWORD 60u
#define TEVO_KELTO_LPC_RCBA_ENABLE 0x00000001u
// The part of the root-complex block that is mapped, and the SPI controller's registers in it.
#define TEVO_KELTO_RCBA_WINDOW_BYTES 0x4000u
#define TEVO_KELTO_RCBA_VSCC 0x30E0u  // g116: the value shifted right by 8 is used
#define TEVO_KELTO_RCBA_LVSCC 0x38C4u // g117, g118
#define TEVO_KELTO_RCBA_UVSCC 0x38C8u
// In the VSCC value used: bits 15:8 the erase opcode the platform programmed, bit 3 the write-status bit.
#define TEVO_KELTO_VSCC_ERASE_OPCODE_SHIFT 8
#define TEVO_KELTO_VSCC_WRITE_STATUS 0x00000008u
// The VSCC reader's answer when it cannot read one.
#define TEVO_KELTO_VSCC_UNREADABLE 0xFFFFFFFFu

// TRUE for a device id of the platform hub's LPC bridge.
BOOLEAN _TevoKeltoIsLpcBridgeDevice(u16 deviceId);

// Slot TestEeprom: the NVM checksum, the size word, the signature word by controller (the g111/g112 flash
// EEPROM configuration in its place), EEC bit 8; on the hub parts the write test. 0, 0x486B7019 (the NVM
// is readable but not configured) or 0xC86B8006. On the hub parts the first failure is kept and a failed
// checksum skips the write test (it would commit a fresh checksum over a bad NVM).
HWA_STATUS _TevoKeltoTestEeprom(TEVO_ADAPTER_NODE* node);
// The g111/g112 flash EEPROM configuration: word 0x12's flash signature, opcode loading, word 0x11's
// sector-erase opcode and the sector size against the bound flash part. 0 or 0x486B7019.
HWA_STATUS _TevoKeltoTestFlashEepromConfiguration(TEVO_ADAPTER_NODE* node);
// The hub parts' NVM write test on word 0x30: writes 0xDEAD, commits, reads back, then restores the saved
// word and commits again whatever happened. 0 or 0xC86B8006.
HWA_STATUS _TevoKeltoTestEepromWrite(TEVO_ADAPTER_NODE* node);
// The platform SPI controller's VSCC (g116, shifted right by 8) or LVSCC (g117, g118);
// TEVO_KELTO_VSCC_UNREADABLE when it cannot be read (no LPC bridge, no root-complex block, another part).
u32 _TevoKeltoReadHubraVscc(TEVO_ADAPTER_NODE* node);
// The hub flash controller against the platform's VSCC and the flash part: 0 when it matches or cannot be
// checked, 0xC86B701E when the platform's flash configuration is wrong.
HWA_STATUS _TevoKeltoTestHubraFlashConfiguration(TEVO_ADAPTER_NODE* node);
// Slot TestShadowRam (g129, g131): word 0 complemented, committed to the flash (the active sector must
// change and hold it) and loaded by a device reset into RAL0; word 0 is then restored and committed. 0 or
// 0xC86B8023.
HWA_STATUS _TevoG129TestShadowRam(TEVO_ADAPTER_NODE* node);

// The fill rows of the NVM tests: TestEeprom always, TestShadowRam on the g129 and g131.
extern const TEVO_FILL _TevoKeltoNvmFill;
