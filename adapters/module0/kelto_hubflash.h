// Flash access of the platform-hub parts (library MAC types 50 to 58): the flash operations that the
// operation-table fill installs, carried out by the hub chip file's hardware-sequenced flash cycles,
// and the software-sequencing engine that drives the hub flash controller's SPI command block
// directly (opcode menu, prefix opcodes, one composed command per cycle).
//
// Offsets of the installed operations are byte offsets in the LAN region; the 16- and 32-bit
// operations take even offsets (the shared code's word access addresses whole words). Offsets of the
// software-sequenced operations are addresses of the whole platform flash part.
#pragma once
#include "device_i.h"
#include "hwatypes.h"

// ---- operations installed for the hub parts ------------------------------------------------------------
// 1 for a handle that is not open, a NULL output or an odd offset of a 16- or 32-bit operation;
// 0xC86A2051 when a write fails, 0xC86A2052 when a read fails.
HWA_STATUS _HwaKeltoHubWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
HWA_STATUS _HwaKeltoHubWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
// Low half at the offset, high half at offset + 2; both are written, either failing fails it.
HWA_STATUS _HwaKeltoHubWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS _HwaKeltoHubReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaKeltoHubReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
// Both halves are read and (high << 16 | low) stored whatever happened; either failing fails it.
HWA_STATUS _HwaKeltoHubReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
// Erases NVM bank 0, then bank 1; 0xC86A2025 when an erase fails (bank 1 is then left alone).
HWA_STATUS _HwaKeltoHubEraseFlashImage(HWA_ADAPTER_HANDLE handle);
// Erases [offset, offset + length) widened to whole 4 KiB units; 1 when those end past the flash size,
// 0xC86A2025 when an erase fails or when the units are not whole erase blocks of the controller (the
// region is then left as it is: a larger block would take bytes outside it along).
HWA_STATUS _HwaKeltoHubEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length);

// ---- software-sequencing engine ------------------------------------------------------------------------
// Every routine but the descriptor check and the installer answers 0xC86A2001 for a handle that is not
// open, and 0xC86A2010 when the adapter has no hub flash-controller window.
#define HWA_KELTO_SWSEQ_POLLS 5000u           // polls of a read, write, read-id, status or disable cycle
#define HWA_KELTO_SWSEQ_ERASE_POLLS 15000000u // polls of an erase cycle

HWA_STATUS _HwaKeltoSwSequencingReadStatus(HWA_ADAPTER_HANDLE handle, u8* status);
HWA_STATUS _HwaKeltoSwSequencingWriteStatus(HWA_ADAPTER_HANDLE handle, u8 status);
// The 24-bit control value.
HWA_STATUS _HwaKeltoSwSequencingReadControl(HWA_ADAPTER_HANDLE handle, u32* control);
HWA_STATUS _HwaKeltoSwSequencingWriteControl(HWA_ADAPTER_HANDLE handle, u32 control);
HWA_STATUS _HwaKeltoSwSequencingWriteOpcodeTypes(HWA_ADAPTER_HANDLE handle, u16 types);
// menu[0]: entries 0-3, menu[1]: entries 4-7 (entry 0 in bits 7:0).
HWA_STATUS _HwaKeltoSwSequencingWriteOpcodeMenu(HWA_ADAPTER_HANDLE handle, const u32* menu);
// Waits (5000 polls of 1 us) for the cycle in progress to end, unless the error bit is set, then
// clears the done and error bits. 0xC86A0004 when the controller stays busy.
HWA_STATUS _HwaKeltoSwSequencingWaitReady(HWA_ADAPTER_HANDLE handle);
// Starts the programmed cycle and waits up to `polls` polls of 1 us for it: 0 done, 0xC86A2019 error,
// 0xC86A0004 neither.
HWA_STATUS _HwaKeltoSwSequencingRunCycle(HWA_ADAPTER_HANDLE handle, u32 polls);
// The read-id command at menu entry 5: first byte in bits 15:8. Two equal bytes n n give 0xEF00 | n,
// except for the answers the flash-exists check refuses (0x0000, 0x9090, 0x9292, 0xFFFF).
HWA_STATUS _HwaKeltoSwSequencingReadFlashId(HWA_ADAPTER_HANDLE handle, u16* id);
// Tries the read-id commands 0x90, 0xAB, 0x15 and 0x9F by the opcode menu; the first id the flash-exists
// check accepts is bound, the menu gets its erase opcodes and the prefix register its write enable.
// 0xC86A2010 when no command gives one.
HWA_STATUS _HwaKeltoSwSequencingIdentifyFlash(HWA_ADAPTER_HANDLE handle);
// Installs the software-sequenced operations when the controller's descriptor-valid bit is clear, then
// checks the descriptor signature 0x0FF0A55A at flash bytes 0-3 (0xC86A2010 when it is not there) and
// sizes the flash from the component section's density field.
HWA_STATUS _HwaKeltoCheckFlashDescriptor(HWA_ADAPTER_HANDLE handle);
// The flash reads and writes at every width, FlashWriteEnable, FlashWriteDisable, EraseFlashImage and
// EraseFlashRegion through software sequencing.
void _HwaKeltoSetSwSequencingFunctions(HWA_ADAPTER_HANDLE handle);

// Offsets past the bound part's end (or the 24-bit addresses of a cycle) are refused with 1 before any
// cycle: the part would wrap them onto its start, the flash descriptor.
HWA_STATUS _HwaKeltoSwSequencingReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaKeltoSwSequencingWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
// The same byte cycles at 16 and 32 bits (low byte at the offset): every width reaches the part, with
// the whole range inside it (1 otherwise, before any cycle).
HWA_STATUS _HwaKeltoSwSequencingReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaKeltoSwSequencingReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaKeltoSwSequencingWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaKeltoSwSequencingWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
// SST parts (maker 0xBF) run the status write; others have nothing to do.
HWA_STATUS _HwaKeltoSwSequencingFlashWriteEnable(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoSwSequencingFlashWriteDisable(HWA_ADAPTER_HANDLE handle);
// Runs only after a finished cycle (done or error bit set): the status byte & 0x32 as data, at menu
// entry 0 behind the second prefix opcode.
HWA_STATUS _HwaKeltoSwSequencingWriteFlashStatus(HWA_ADAPTER_HANDLE handle);
// Block erases over the bound part's size, stepped by what one large-sector command erases; 0xC86A2053
// when the bound part has no large sector.
HWA_STATUS _HwaKeltoSwSequencingEraseFlashImage(HWA_ADAPTER_HANDLE handle);
// Sector erases (small sectors, else large ones), one per erase unit holding a byte of the region; a
// region past the part's end is refused (1) and an empty one erases nothing.
HWA_STATUS _HwaKeltoSwSequencingEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length);
