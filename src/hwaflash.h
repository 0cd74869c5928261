// Flash-part identification and the flash-part tables.
//
// An adapter's flash is described by the HWA_FLASH_INFO record inside its adapter object. The family
// fills the register map and the access hooks, then asks this layer to identify the part behind a
// bit-banged serial (SPI) flash interface (JEDEC read-id, else the legacy read-id commands) or a
// parallel part (autoselect). The matching row of the 67-row compiled-in part table is bound into the
// record and tells every later flash operation the part's size, erase units, opcodes and write strategy.
// An optional external table read from "fparts.txt" adds parts; it never replaces a compiled-in id.
#pragma once
#include "device_i.h"
#include "hwatypes.h"

#define HWA_FLASH_PART_TABLE_ROWS 67u
// The id of the generic part (row 0), also what a failed lookup leaves in the caller's id.
#define HWA_FLASH_ID_GENERIC 0xFDFDu
#define HWA_FLASH_EXTERNAL_TABLE_FILE "fparts.txt"
// The name field of an external row: at most 49 characters and the terminator.
#define HWA_EXTERNAL_FLASH_NAME_SIZE 50u
// Fields of one line of the external table.
#define HWA_EXTERNAL_FLASH_FIELDS 13u

// One row of the external part table, as read from one line of "fparts.txt".
struct HWA_EXTERNAL_FLASH_PART {
    u16 Id;
    u32 Size;
    u32 SmallSector;
    u32 LargeSector;
    char Name[HWA_EXTERNAL_FLASH_NAME_SIZE];
    u32 Strategy;  // 0 to 2
    u8 Opcodes[5]; // chip erase, small-sector erase, large-sector erase, read, program
    u16 WriteEnable;
    u8 Unprotect; // 0 or 1
};

// ---- lookup and binding ---------------------------------------------------------------------------

// Looks *id up in the compiled-in table, then in the external table when one is loaded; a
// compiled-in row always wins. On a miss *id becomes 0xFDFD, *part the generic row 0 and the answer
// is FALSE. An external match is answered with one process-wide record that the next external match
// overwrites; its name stays valid for the life of the process.
BOOLEAN _HwaFindFlashPart(u16* id, HWA_FLASH_PART** part);
// Row 'row' of the compiled-in table; NULL past its end.
const HWA_FLASH_PART* _HwaGetFlashPartTableRow(u32 row);
// Binds a part: flash id, chip size, part-bound flag and a copy of the row whose size is chipSize;
// lifts the block protection when the row asks for it. 1 for a NULL handle or part, 0xC86A2001 for
// a handle that is not in the handle table, else 0.
HWA_STATUS _HwaSetFlashPartInfo(HWA_ADAPTER_HANDLE handle, HWA_FLASH_PART* part, u32 chipSize);
// When the bound part's unprotect flag is 1: the adapter's WriteStatusRegister operation with TRUE
// (when the family filled it), then a 10 ms pause.
void _HwaUnprotectSerialFlash(HWA_ADAPTER_HANDLE handle);

// ---- serial (SPI) identification --------------------------------------------------------------------

// JEDEC identification, else the legacy commands; binds the matching row. 0, 0xC86A2001 for a bad
// handle, or 0xC86A200D ("Flash does not exist") with flash id 0xFDFD when no row matches.
HWA_STATUS _HwaIdentifySerialFlash(HWA_ADAPTER_HANDLE handle);
// Read-id 0x9F: TRUE when the table knows the part. *size is the row's size, or for a row without
// one the size the capacity byte gives.
BOOLEAN _HwaSerialFlashReadJedecId(HWA_ADAPTER_HANDLE handle, u32* size, u16* id, HWA_FLASH_PART** part);
// The legacy read-id commands 0x90, 0xAB and 0x15 in turn, until one answers a table id.
BOOLEAN _HwaSerialFlashReadLegacyId(HWA_ADAPTER_HANDLE handle, u32* size, u16* id, HWA_FLASH_PART** part);
// The two identifier bytes clocked in after a command, the first in the high byte. 0xC86A2001 for a
// bad handle, 1 for a NULL output, else 0.
HWA_STATUS _HwaSerialFlashReadIdWord(HWA_ADAPTER_HANDLE handle, u16* id);

// ---- parallel identification ------------------------------------------------------------------------

// Autoselect identification through the adapter's flash byte operations. 1 for a NULL output, else 0
// (also when the id is unknown and the size therefore 0).
HWA_STATUS _HwaGetFlashIdAndSize(HWA_ADAPTER_HANDLE handle, u32* size, u16* id);
// The size of a parallel part by its autoselect id; 0 for an unknown id.
u32 _HwaGetParallelFlashSize(u16 id);

// ---- the external part table ------------------------------------------------------------------------

// Loads "fparts.txt" from the current directory as the external table (replacing an earlier one).
HWA_STATUS HwaEnableExternalFlashTable(void);
// Drops the external table. Parts bound from it keep their names.
void HwaDisableExternalFlashTable(void);
// One parsing pass over "fparts.txt". Without a row array it counts the good lines; with one, *count
// is the array's capacity on entry. *count receives the number of good lines (rows stored).
HWA_STATUS _HwaLoadExternalFlashTable(HWA_EXTERNAL_FLASH_PART* rows, u32* count);

// ---- bit-banged serial flash primitives ---------------------------------------------------------------
// Each register change is a read-modify-write of a 32-bit register named by HWA_FLASH_INFO.

void _HwaSerialFlashRaiseClock(HWA_ADAPTER_HANDLE handle);
void _HwaSerialFlashLowerClock(HWA_ADAPTER_HANDLE handle);
// (data register AND data-in bit) shifted right by the data-in shift.
u32 _HwaSerialFlashReadDataBit(HWA_ADAPTER_HANDLE handle);
// 1 sets the data-out bit, 0 clears it, other values rewrite the register unchanged.
void _HwaSerialFlashWriteDataBit(HWA_ADAPTER_HANDLE handle, u32 value);
// 1 deselects the part (chip-select bit set), 0 selects it, other values rewrite unchanged.
void _HwaSerialFlashSetChipSelect(HWA_ADAPTER_HANDLE handle, u32 value);
// Raise, lower, then sample the data-in bit.
u32 _HwaSerialFlashClockInBit(HWA_ADAPTER_HANDLE handle);
// Put the bit on data-out, raise, lower.
void _HwaSerialFlashClockOutBit(HWA_ADAPTER_HANDLE handle, u32 bit);
// Eight clock-out bits, most significant first.
void _HwaSerialFlashSendOpcode(HWA_ADAPTER_HANDLE handle, u8 opcode);
// The same; 0xC86A2001 for a NULL handle, else 0.
HWA_STATUS _HwaSerialFlashSendByte(HWA_ADAPTER_HANDLE handle, u8 value);

// Reads 'length' bytes from 'offset' with one read command (0x03) between the access hooks. After every
// 50th byte the progress callback (when given) hears start + i * (100 - start) / length. 0xC86A2001 for
// a handle that is not open, 1 for a NULL buffer, else 0.
HWA_STATUS _HwaSerialFlashReadImage(HWA_ADAPTER_HANDLE handle, u32 length, u8* buffer, u32 offset,
                                    HWA_PROGRESS_CALLBACK progress, u8 startPercent);
// The same from offset 0 without progress.
HWA_STATUS _HwaSerialFlashReadData(HWA_ADAPTER_HANDLE handle, u32 length, u8* buffer);

// ---- bit-banged serial flash commands ------------------------------------------------------------------

// Status-register bit 0: write (program or erase) in progress.
#define HWA_SERIAL_FLASH_STATUS_BUSY 0x01u

// Select, 0x05, one byte, deselect.
u8 _HwaSerialFlashReadStatusRegister(HWA_ADAPTER_HANDLE handle);
// Select, 0x06, deselect, twice.
void _HwaSerialFlashWriteEnable(HWA_ADAPTER_HANDLE handle);
// Select, 0x04, deselect.
void _HwaSerialFlashWriteDisable(HWA_ADAPTER_HANDLE handle);
// One read command per byte between the access hooks; wider reads are little-endian.
HWA_STATUS _HwaSerialFlashRead8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaSerialFlashRead16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaSerialFlashRead32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
// One page-program command per byte, without write enable, hooks or busy poll; the caller makes the
// part writable and waits for it.
HWA_STATUS _HwaSerialFlashWrite8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
HWA_STATUS _HwaSerialFlashWrite16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaSerialFlashWrite32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
// Writes the status register: 0x02 (block protection off) when unprotect is 1, else 0xBE. SST parts
// get the enable-write-status-register command 0x50 first, every other part a write enable.
HWA_STATUS _HwaSerialFlashWriteStatusRegister(HWA_ADAPTER_HANDLE handle, BOOLEAN unprotect);
// Chip erase (the part's chip-erase opcode, else sector erases over the chip size), then up to 60 s of
// busy polling. 0xC86A0004 when the part is still busy after the poll, 0x086A200E without a bound part.
HWA_STATUS _HwaSerialFlashEraseFlashImage(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaGenericEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length);
// Erases every sector (small ones when the part has them) that holds a byte of [offset, offset + length).
// 0xC86A0004 for a length of 0, a bad handle or a sector that stays busy.
HWA_STATUS _HwaSerialFlashEraseRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length);
// The bytes one sector command erases for a row's sector size: the largest power of two it holds.
u32 _HwaSerialFlashEraseUnit(u32 sectorSize);
// The sector erase a region erase of `part` uses: its small sectors when it has them and an opcode for
// them, else its large ones. FALSE when it has neither; else *small says which, and *unit is the bytes one
// command erases.
BOOLEAN _HwaSerialFlashRegionErase(const HWA_FLASH_PART* part, BOOLEAN* small, u32* unit);
// The EraseFlashRegion operation of adapters whose flash cannot erase a region: 0xC86A0004.
HWA_STATUS _HwaEraseFlashRegionNotSupported(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length);
// Erases from offset 0 over 'length' bytes: large sectors unless the length fits one small sector
// (or the part has no large-sector erase). Without a bound part the adapter's EraseFlashImage runs.
HWA_STATUS _HwaSerialFlashEraseForLength(HWA_ADAPTER_HANDLE handle, u32 length);
// Sector erases with 'opcode' from offset 0 in steps of 'sectorSize' below 'length'.
HWA_STATUS _HwaSerialFlashEraseSectors(HWA_ADAPTER_HANDLE handle, u32 length, u8 opcode, u32 sectorSize);

// ---- serial flash image writers -------------------------------------------------------------------------

// Writes an image at a flash offset: through the mapped window (or the adapter's byte slots) as far as
// the window reaches, the rest by the bound part's bit-banged strategy; a failed window route is
// redone whole by that strategy. 0x086A200E without a bound part or for a part with no such strategy.
HWA_STATUS _HwaSerialFlashWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 offset,
                                     HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaSerialFlashUsingMappedBarWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 offset,
                                                   HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaSerialFlashUsingBarsWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 offset,
                                              HWA_PROGRESS_CALLBACK progress);
// Page program (0x02), never crossing a 256-byte page of the part.
HWA_STATUS _HwaAtmelSerialFlashWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 offset,
                                          HWA_PROGRESS_CALLBACK progress);
// SST auto-address-increment word program; an odd last byte is paired with 0xFF (leaves the flash as
// erased).
HWA_STATUS _HwaSstSerialFlashWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 offset,
                                        HWA_PROGRESS_CALLBACK progress);
// Sends 0x02, the address and the first byte to a part the caller has selected; leaves it selected.
HWA_STATUS _HwaSerialFlashStartPageProgram(HWA_ADAPTER_HANDLE handle, u32 address, u8 value);
HWA_STATUS _HwaSstSerialFlashStartAai(HWA_ADAPTER_HANDLE handle, u32 address, u16 value);
HWA_STATUS _HwaSstSerialFlashAaiWord(HWA_ADAPTER_HANDLE handle, u16 value);

// ---- parallel flash ------------------------------------------------------------------------------------

// Whether a parallel part id belongs to the controller maker's program-setup/verify command set, the
// page-write set or the JEDEC byte-program set.
BOOLEAN _HwaIsOrvaneParallelFlash(u16 id);
BOOLEAN _HwaIsAtmelPageParallelFlash(u16 id);
BOOLEAN _HwaIsJedecByteParallelFlash(u16 id);
HWA_STATUS _HwaJedecParallelFlashWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                            HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaOrvaneParallelFlashWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                             HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaAtmelParallelFlashWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                            HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaParallelFlashPollToggleBit(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaParallelFlashEraseImage(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaOrvaneParallelFlashEraseChip(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaJedecParallelFlashEraseChip(HWA_ADAPTER_HANDLE handle);
BOOLEAN _HwaIsFlashNotBlank(HWA_ADAPTER_HANDLE handle);

// ---- generic image, region and shared-image writers ------------------------------------------------------

// Flag bits of the image, region and shared-image writers.
#define HWA_FLASH_WRITE_NO_ERASE 0x1u
#define HWA_FLASH_WRITE_MAC_ADDRESS 0x2u
#define HWA_FLASH_WRITE_SKIP_MODULE_7 0x4u

HWA_STATUS _HwaGenericWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                      HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaGenericWriteFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                        HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaGenericWriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                       HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaGenericWriteFlashRegionEx(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset, u32 flags,
                                         HWA_PROGRESS_CALLBACK progress);
HWA_STATUS HwaGenericWriteSharedFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                           HWA_PROGRESS_CALLBACK progress);
// Writes a combined image module by module. Works on a copy: the caller's image is left as given.
// Lengths and flags are those of the WriteSharedFlashImageEx operation it is installed in.
HWA_STATUS HwaGenericWriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                             HWA_PROGRESS_CALLBACK progress);
// Verifies modules 1 to 26 (not 21); *failingModule receives the module that failed.
HWA_STATUS HwaGenericVerifyNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, s32* failingModule,
                               u32* mismatch, HWA_PROGRESS_CALLBACK progress);

// ---- mapped flash window, ownership wrappers, base-driver route -------------------------------------------

HWA_STATUS _HwaMemReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaMemReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaMemReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
// The first byte of [from, to) that _HwaMemReadFlash8 would give as anything but 0xFF, in *at (to when every
// byte reads erased) and *value. A device that stopped answering reads all ones, which that read gives as
// 0xFF too, so an erased byte needs no check of the device of its own: the device is asked once per run of
// erased bytes (and says so when it stopped answering) and before a byte that is not erased is taken.
// HWA_PARAMETER_INVALID when the window is not mapped or the range lies beyond it.
HWA_STATUS _HwaMemFindFlashByteNotErased(HWA_ADAPTER_HANDLE handle, u32 from, u32 to, u32* at, u8* value);
HWA_STATUS _HwaMemWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS _HwaMemWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaMemWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
HWA_STATUS HwaMemReadFlash32WithSemaphore(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS HwaMemReadFlash16WithSemaphore(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS HwaMemReadFlash8WithSemaphore(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS HwaMemWriteFlash32WithSemaphore(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS HwaMemWriteFlash16WithSemaphore(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS HwaMemWriteFlash8WithSemaphore(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
HWA_STATUS HwaMemReadFlashImageWithSemaphore(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                             HWA_PROGRESS_CALLBACK progress);
HWA_STATUS HwaMemReadFlashData(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length, u8* buffer,
                               HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaVerifyFlashWithSemaphore(HWA_ADAPTER_HANDLE handle, u32 startOffset, u8* image, u32 length,
                                        u32* failingOffset, HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaBaseDriverReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaBaseDriverReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaBaseDriverReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaBaseDriverWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
HWA_STATUS _HwaBaseDriverWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaBaseDriverWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS _HwaBaseDriverReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaBaseDriverWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS _HwaTundroBaseDriverReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                              HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaTundroBaseDriverReadFlashData(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length, u32* buffer,
                                             HWA_PROGRESS_CALLBACK progress);
HWA_STATUS HwaGetFlashImageType(HWA_ADAPTER_HANDLE handle, void* image, u32 length, u32* type);

// ---- software-sequencing command engine -------------------------------------------------------------------

// Control register fields.
#define HWA_FLSW_ADDRESS_MASK 0x00FFFFFFu
#define HWA_FLSW_OPCODE_MASK 0x0F000000u
#define HWA_FLSW_OPCODE_READ 0x00000000u
#define HWA_FLSW_OPCODE_WRITE 0x01000000u
#define HWA_FLSW_OPCODE_ERASE_SECTOR 0x02000000u
#define HWA_FLSW_OPCODE_ERASE_DEVICE 0x03000000u
#define HWA_FLSW_ACCEPTED 0x10000000u
#define HWA_FLSW_STATE_MASK 0x60000000u
#define HWA_FLSW_STATE_READY 0x40000000u
#define HWA_FLSW_FLAG 0x80000000u
#define HWA_FLSW_MAX_BYTE_COUNT 4095u
#define HWA_FLSW_SECTOR_BYTES 0x1000u

HWA_STATUS _HwaFlswWaitForReady(HWA_ADAPTER_HANDLE handle, BOOLEAN* flag);
HWA_STATUS _HwaFlswIssueCommand(HWA_ADAPTER_HANDLE handle, u32 opcode, u32 address);
HWA_STATUS _HwaFlswSetByteCount(HWA_ADAPTER_HANDLE handle, u32 count);
HWA_STATUS _HwaFlswReadFlash(HWA_ADAPTER_HANDLE handle, u32 offset, u32 width, u32* value);
HWA_STATUS _HwaFlswWriteFlash(HWA_ADAPTER_HANDLE handle, u32 offset, u32 width, u32 value);
HWA_STATUS _HwaFlswReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaFlswReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaFlswReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaFlswWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
HWA_STATUS _HwaFlswWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaFlswWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS _HwaFlswFlashWriteEnable(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaFlswFlashWriteDisable(HWA_ADAPTER_HANDLE handle);
// Erases every 4 KB sector from the sector holding offset up to align_up(offset + size, 4 KB).
HWA_STATUS HwaFlswEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 size);
HWA_STATUS _HwaFlswReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                  HWA_PROGRESS_CALLBACK progress);
// Bulk transfers stop at the first failing step and return its status.
HWA_STATUS _HwaFlswReadFlashData(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length, u32* buffer,
                                 HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaFlswWriteFlashData(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length, u8* data,
                                  HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaFlswWriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                    HWA_PROGRESS_CALLBACK progress);
