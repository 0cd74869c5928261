// The update recipe compiled into the tool, the record the scan keeps per adapter, and matching.
#pragma once
#include "device_i.h"
#include "hwadevice.h"
#include "hwatypes.h"
#include "tevoapi.h"

// One row of a recipe table; a table ends with a row of type NVM_ROW_END.
struct NvmTableRow {
    u32 Type;   // NVM_ROW_*
    u32 Offset; // EEPROM row: NVM word offset; PCI row: PCI_FIELD_* selector
    u16 Value;  // the value to compare with or to write
    u16 Mask;   // EEPROM row: the bits that take part; PCI row: not used
};

#define NVM_ROW_END 0u
#define NVM_ROW_EEPROM 1u
#define NVM_ROW_PCI 2u

// Selectors of a PCI row.
#define PCI_FIELD_VENDOR_ID 0u
#define PCI_FIELD_DEVICE_ID 1u
#define PCI_FIELD_SUBSYSTEM_VENDOR_ID 2u
#define PCI_FIELD_SUBSYSTEM_ID 3u
#define PCI_FIELD_REVISION 4u
#define PCI_FIELD_BUS 5u
#define PCI_FIELD_DEVICE 6u
#define PCI_FIELD_FUNCTION 7u

// The NVM words the scan reads from every adapter, and the smallest NVM that holds them all.
#define KEY_OFFSET_COUNT 2
#define MINIMUM_NVM_SIZE_WORDS 103u
extern const u32 InterestingEepromOffsets[KEY_OFFSET_COUNT];

// The recipe. The lists of tables end with a null pointer.
extern const NvmTableRow* const MatchTables[];            // which devices qualify
extern const NvmTableRow* const NvmNeedsUpdatingTables[]; // NVM contents that need the update
extern const NvmTableRow NvmUpdateTable[];                // what the update writes

// What the scan found out about one adapter's NVM.
enum DeviceNvmState : u32 {
    NVM_STATE_NEEDS_UPDATE = 0,
    NVM_STATE_ALREADY_UPDATED = 1,
    NVM_STATE_NEEDS_UNDO = 2,
    NVM_STATE_ALREADY_UNDONE = 3,
    NVM_STATE_SHARED = 4,
    NVM_STATE_TOO_SMALL = 5,
    NVM_STATE_NOT_UPDATED = 6,
    // The NVM size or a key word could not be read: nothing is known about the device. Shown as '!'
    // with the sentence of a device that will not be updated; the run does not end as a success.
    NVM_STATE_READ_FAILED = 7,
};

#pragma pack(push, 1)
// The tool's record of one scanned adapter.
struct DeviceRecord {
    u32 Index;                      // position in the diagnostics adapter list, from 0
    char Branding[64];              // product text, NUL-terminated
    char MacText[16];               // twelve upper-case hexadecimal digits, NUL-terminated
    DeviceNvmState State;           // what the scan found; NVM_STATE_NOT_UPDATED at first
    u32 NvmSize;                    // EEPROM or shadow-RAM size in 16-bit words
    u16 KeyWords[KEY_OFFSET_COUNT]; // values at InterestingEepromOffsets, 0xFFFF where not read
    HWA_DEVICE_IDS Ids;             // PCI ids as the device API returns them
    u32 Location;                   // packed: bus 0-7, device 8-12, function 13-15
};
#pragma pack(pop)
static_assert(sizeof(DeviceRecord) == 109, "the device record is packed");

// Reads one word of the NVM of the adapter being matched; 0 on success.
typedef HWA_STATUS (*KEY_WORD_READER)(void* Context, u32 Offset, u16* Value);

// The key word that the scan read for Offset, or 0xFFFF when Offset is not a key offset.
u16 GetKeyOffsetValue(const DeviceRecord* Record, u32 Offset);

// Whether every row of Table holds for the record. EEPROM rows see only the key words read during
// the scan; AdapterHandle is not used.
BOOLEAN MatchTable(const DeviceRecord* Record, HWA_ADAPTER_HANDLE AdapterHandle, const NvmTableRow* Table);

// Whether any table of the null-terminated List matches.
BOOLEAN MatchAnyTable(const DeviceRecord* Record, HWA_ADAPTER_HANDLE AdapterHandle,
                      const NvmTableRow* const* List);

// Matches a record whose ids, location, branding, MAC text and NVM size have been loaded: logs the
// adapter, reads the key words through ReadWord (those that lie inside the NVM), matches the record
// against the recipe and sets its state. TRUE when the device matches the [match] list. A record that
// comes in as NVM_STATE_READ_FAILED (its NVM size could not be read), or whose key word cannot be
// read, ends as NVM_STATE_READ_FAILED whatever the recipe says.
// The scan's LoadAndMatchDevice opens the adapter, loads the record (load_adapter_data), calls this
// with a reader over the adapter's EEPROM words and releases the adapter again.
BOOLEAN MatchLoadedDevice(DeviceRecord* Record, KEY_WORD_READER ReadWord, void* ReadContext);

// Fills the record from the open adapter behind the node: location, branding, MAC text, PCI ids and NVM
// size (the state becomes "will not be updated"). A field whose call failed keeps its cleared value; an
// NVM size that cannot be read makes the state NVM_STATE_READ_FAILED. Returns TRUE.
BOOLEAN load_adapter_data(DeviceRecord* Record, HWA_ADAPTER_HANDLE AdapterHandle, TEVO_ADAPTER_NODE* Node);

// Scans the adapter at a position of the tool's adapter list: opens it, loads and matches its record
// and releases it again. TRUE when it matches the [match] list; the record is filled whatever the
// outcome.
BOOLEAN LoadAndMatchDevice(u32 Position, DeviceRecord* Record);

// The letter of the report table for a state.
char GetDeviceStateLetter(u32 State);

// Writes the state's sentence to the log.
void PrintDeviceState(const DeviceRecord* Record);

// Writes one table to the log.
void PrintTable(const char* Name, int Number, const NvmTableRow* Table);

// Writes the tool's identity, its settings and the whole recipe to the log.
void DumpInternalTables(void);
