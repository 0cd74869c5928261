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
