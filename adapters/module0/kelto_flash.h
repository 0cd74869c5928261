// Flash mapping and identification of the gigabit adapter module: where an adapter's flash is, the
// mapping of its window (on the platform-hub parts the flash controller's register window, handed to
// the shared code), and the flash description (id, sizes) kept in the adapter object.
#pragma once
#include "device_i.h"
#include "hwadevice.h"
#include "hwatypes.h"

// Pseudo flash id of the platform-hub flash controller (no part is bound).
#define HWA_KELTO_HUB_FLASH_ID 0xA086u
// Pseudo flash id of a g111/g112 Ristan flash shared with the platform (protected, never erased), and the
// size taken for it.
#define HWA_KELTO_SHARED_FLASH_ID 0x6E2Bu
#define HWA_KELTO_SHARED_FLASH_BYTES 0x80000u
// Length of the mapped hub flash-controller window.
#define HWA_KELTO_HUB_FLASH_WINDOW_BYTES 0xA0u

// Records the flash's physical address in the flash description; 0xC86A200D when there is none.
HWA_STATUS _HwaKeltoLocateFlash(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device);
// Maps and identifies the flash once; later calls return at once.
HWA_STATUS HwaKeltoMapAndIdFlash(HWA_ADAPTER_STRUCTURE* adapter);
BOOLEAN _HwaKeltoIsRistanFlash(HWA_ADAPTER_STRUCTURE* adapter);
BOOLEAN _HwaKeltoIsEepromValid(HWA_ADAPTER_STRUCTURE* adapter);

// The bit-banged serial-flash register map with its access hooks, and the FLSW register offsets, in the
// adapter's flash description (set before the first identification).
void _HwaKeltoSetSerialFlashRegisters(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaKeltoSetFlswRegisters(HWA_ADAPTER_STRUCTURE* adapter);
// The pre-access hook requests the flash interface and waits for the grant; without it (0xC86A0004) the
// request is withdrawn and the access does not happen.
HWA_STATUS _HwaKeltoSerialFlashPreAccess(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoSerialFlashPostAccess(HWA_ADAPTER_HANDLE handle);
// 0 when the identification found a flash (of a size), else HWA_FLASH_DOES_NOT_EXIST: the controller
// answers an erase command whether or not a part sits behind it.
HWA_STATUS _HwaKeltoFlashFound(HWA_ADAPTER_HANDLE handle);
// The serial-interface flash reads and writes, made only inside the flash the identification found (1
// otherwise, with nothing sent to the part).
HWA_STATUS _HwaKeltoSerialFlashRead8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaKeltoSerialFlashRead16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaKeltoSerialFlashRead32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaKeltoSerialFlashWrite8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
HWA_STATUS _HwaKeltoSerialFlashWrite16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaKeltoSerialFlashWrite32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
// g129 class in normal programming mode: binds the protected-flash row (size from FLA when the row
// has none). Always 0.
HWA_STATUS _HwaKeltoBindProtectedFlash(HWA_ADAPTER_STRUCTURE* adapter);
// Programs the flash opcode register from the bound part (types 30, 31 and 60 and above). Always 0.
HWA_STATUS _HwaKeltoSetFlashOpcodesInRegisterSet(HWA_ADAPTER_STRUCTURE* adapter);
// ---- Ristan flash of types 30 and 31 (kelto_ristan.cpp) --------------------------------------------------
// A protected part with a valid NVM: size from EECD bits 14:11, id from FLOP's device erase opcode; binds it.
HWA_STATUS _HwaKeltoGetConfiguredRistanFlashIdAndSize(HWA_ADAPTER_STRUCTURE* adapter, u32* size, u16* id);
// A protected part with an NVM that is not valid: trial commits of a test image with three opcode sets.
// What the trial overwrites (NVM words 0-0x7FF, flash bytes 0x46 and 0x1046, FLOP, EECD bit 20 and bits
// 5:4) is saved
// first and put back on every way out; when it cannot be saved the trial does not run. No set works:
// id 0xFFFF, size 0.
HWA_STATUS _HwaKeltoGetRistanFlashIdAndSize(HWA_ADAPTER_STRUCTURE* adapter, u32* size, u16* id);
// One trial commit: 0 when a flash byte of the test image reads erased afterwards, else 0x086A200E.
HWA_STATUS _HwaKeltoFillAndCommitShadowRam(HWA_ADAPTER_STRUCTURE* adapter, u8 deviceErase, u8 sectorErase,
                                           u32 sectorSize, u8 notSst);
// A flash shared with the platform: the part from FLOP's sector erase opcode, bound with 512 KB.
HWA_STATUS _HwaKeltoGetSharedFlashIdFromRegisterSet(HWA_ADAPTER_STRUCTURE* adapter);
// EraseFlashImage of library MAC type 30.
HWA_STATUS _HwaKeltoRistanEraseFlashImage(HWA_ADAPTER_HANDLE handle);

// Operation-table slots.
HWA_STATUS _HwaKeltoGetFlashAddress(HWA_ADAPTER_HANDLE handle, void** window, u64* physicalAddress);
HWA_STATUS _HwaKeltoGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaKeltoGetFlashId(HWA_ADAPTER_HANDLE handle, u16* id);
HWA_STATUS _HwaKeltoGetFlashInfoStructure(HWA_ADAPTER_HANDLE handle, HWA_FLASH_INFO* info);
// The flash size the NVM configures (64 KB when the NVM is not valid); also used by the identification.
u32 _HwaKeltoGetEepromFlashSize(HWA_ADAPTER_HANDLE handle);
// g129 class: 0 normal, 1 blank NVM programming, 2 no flash, 4 firmware corrupted.
// NVM programming modes of the g129 class.
#define HWA_KELTO_NVM_MODE_NORMAL 0u            // flash locked: the firmware's region is protected
#define HWA_KELTO_NVM_MODE_FIRMWARE_VALID 1u    // flash open, firmware valid
#define HWA_KELTO_NVM_MODE_NO_FLASH 2u          // no flash detected
#define HWA_KELTO_NVM_MODE_FIRMWARE_CORRUPTED 4u // flash open, firmware not valid
u32 _HwaKeltoGetNvmProgrammingMode(HWA_ADAPTER_HANDLE handle);
// ---- flash access of the parts with flash behind a BAR (kelto_barflash.cpp) ----------------------------
// EECD's flash write field: 10b enables writes, 01b disables them. Both 0.
HWA_STATUS _HwaKeltoFlashWriteEnable(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoFlashWriteDisable(HWA_ADAPTER_HANDLE handle);
// Flash through the I/O window of the register space (address 0x80000 + offset at the port base, the
// data at port base + 4).
HWA_STATUS _HwaKeltoIoReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaKeltoIoReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaKeltoIoReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaKeltoIoWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS _HwaKeltoIoWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaKeltoIoWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
// Whole-flash erase through FLA bit 31 (library MAC types 60 and above); HWA_FLASH_DOES_NOT_EXIST, with
// nothing sent, when no flash was found.
HWA_STATUS _HwaKeltoFlaEraseFlashImage(HWA_ADAPTER_HANDLE handle);
// The parallel part's chip erase, on a board whose identification found a flash only.
HWA_STATUS _HwaKeltoParallelFlashEraseImage(HWA_ADAPTER_HANDLE handle);
// After FLA bit 31 started a whole-flash erase: waits up to 100,000 ms for the busy bit (30) to clear;
// 0xC86A2051 (with the message) when it stays set.
HWA_STATUS _HwaKeltoWaitFlaEraseDone(HWA_ADAPTER_HANDLE handle);
// Library MAC type 31: erase and image write that keep the first 8 KB of the flash (the NVM).
HWA_STATUS _HwaKeltoEraseFlashImagePreserveNvm(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoWriteFlashImagePreserveNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                               HWA_PROGRESS_CALLBACK progress);
// Words 0-62 of an image buffer (at least 128 bytes) summed; word 63 made 0xBABA minus the sum.
HWA_STATUS _HwaKeltoUpdateImageChecksum(u8* image);
// Where the generic verification starts comparing: 8 KB further on library MAC type 31.
HWA_STATUS _HwaKeltoGetFlashVerifyStartOffset(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32* offset);
