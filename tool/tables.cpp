// The update recipe compiled into the tool, the record the scan keeps per adapter, and matching.
#include "tables.h"

#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "hwastrings.h"
#include "options.h"
#include "output.h"
#include "update.h"

// The board this tool is built for, and the two NVM words its update changes.
#define TARGET_VENDOR_ID 0x6E2B
#define TARGET_DEVICE_ID 0xC93E
#define TARGET_SUBSYSTEM_VENDOR_ID 0x4D6B
#define TARGET_SUBSYSTEM_ID 0xE6F1

static constexpr u32 kKeyOffsets[KEY_OFFSET_COUNT] = {0x0005, 0x0066};
// The values come from a constexpr array so that the size check below can be made at compile time:
// the highest offset is 0x0066, or 102, which makes 103 words the smallest NVM. Position matters
// here, because KeyWords[i] of a record holds the word at entry i.
const u32 InterestingEepromOffsets[KEY_OFFSET_COUNT] = {kKeyOffsets[0], kKeyOffsets[1]};

// Every key word has to lie inside the NVM.
static_assert(MINIMUM_NVM_SIZE_WORDS ==
                  (kKeyOffsets[0] > kKeyOffsets[1] ? kKeyOffsets[0] : kKeyOffsets[1]) + 1,
              "the minimum NVM size is one more than the highest key offset");

// These four rows must all hold for a board to qualify. The closing row is what stops the loops
// that walk a table, as no row count is passed along.
static const NvmTableRow TargetBoardMatch[] = {
    {NVM_ROW_PCI, PCI_FIELD_VENDOR_ID, TARGET_VENDOR_ID, 0xFFFF},
    {NVM_ROW_PCI, PCI_FIELD_DEVICE_ID, TARGET_DEVICE_ID, 0xFFFF},
    {NVM_ROW_PCI, PCI_FIELD_SUBSYSTEM_VENDOR_ID, TARGET_SUBSYSTEM_VENDOR_ID, 0xFFFF},
    {NVM_ROW_PCI, PCI_FIELD_SUBSYSTEM_ID, TARGET_SUBSYSTEM_ID, 0xFFFF},
    {NVM_ROW_END, 0, 0, 0},
};

// Both words must still hold these values. A mixed NVM, say 0x0064 at 0x0005 but 0xD104 at 0x0066,
// fits neither this table nor the update table and is therefore left alone.
static const NvmTableRow TargetBoardNeedsUpdating[] = {
    {NVM_ROW_EEPROM, 0x0005, 0x0044, 0xFFFF},
    {NVM_ROW_EEPROM, 0x0066, 0xD104, 0xFFFF},
    {NVM_ROW_END, 0, 0, 0},
};

// Against the table above, the update sets one more bit in each word: 0x0044 becomes 0x0064 and
// 0xD104 becomes 0xD304. Each offset used here must also be a key offset, because ApplyEepromPatch
// takes the current value from the scanned key words and would otherwise work from 0xFFFF. It also
// stops counting at the first row that is not an EEPROM row.
const NvmTableRow NvmUpdateTable[] = {
    {NVM_ROW_EEPROM, 0x0005, 0x0064, 0xFFFF},
    {NVM_ROW_EEPROM, 0x0066, 0xD304, 0xFFFF},
    {NVM_ROW_END, 0, 0, 0},
};

const NvmTableRow* const MatchTables[] = {TargetBoardMatch, NULL};
// The first entry has a second role: ApplyEepromPatch writes its values back when a device needs
// undoing, so the order of this list matters.
const NvmTableRow* const NvmNeedsUpdatingTables[] = {TargetBoardNeedsUpdating, NULL};

// A result of 0xFFFF is ambiguous: the word may really hold it, may not have been read, or Offset
// may not be a key offset. MatchTable therefore checks the NVM size itself.
u16 GetKeyOffsetValue(const DeviceRecord* Record, u32 Offset) {
    for (int i = 0; i < KEY_OFFSET_COUNT; i++) {
        if (InterestingEepromOffsets[i] == Offset) {
            return Record->KeyWords[i];
        }
    }
    return 0xFFFF;
}

// The PCI field a PCI row selects; FALSE for an unknown selector.
static BOOLEAN GetPciField(const DeviceRecord* Record, u32 Selector, u32* Field) {
    switch (Selector) {
    case PCI_FIELD_VENDOR_ID:
        *Field = Record->Ids.VendorId;
        return TRUE;
    case PCI_FIELD_DEVICE_ID:
        *Field = Record->Ids.DeviceId;
        return TRUE;
    case PCI_FIELD_SUBSYSTEM_VENDOR_ID:
        *Field = Record->Ids.SubsystemVendorId;
        return TRUE;
    case PCI_FIELD_SUBSYSTEM_ID:
        *Field = Record->Ids.SubsystemId;
        return TRUE;
    case PCI_FIELD_REVISION:
        *Field = Record->Ids.RevisionId;
        return TRUE;
    // Bus, device and function are unpacked from the single location value. With the layout given
    // for DeviceRecord, 0x2103 is bus 3, device 1, function 1.
    case PCI_FIELD_BUS:
        *Field = HWA_LOCATION_BUS(Record->Location);
        return TRUE;
    case PCI_FIELD_DEVICE:
        *Field = HWA_LOCATION_DEVICE(Record->Location);
        return TRUE;
    case PCI_FIELD_FUNCTION:
        *Field = HWA_LOCATION_FUNCTION(Record->Location);
        return TRUE;
    // Field stays unwritten here, so a caller has to test the result first; MatchTable counts this
    // as a mismatch.
    default:
        return FALSE;
    }
}

// The rows are joined by "and", and the walk stops at the first that fails. A table holding just
// its end row matches every record, and a row of a type other than EEPROM or PCI is passed over
// without effect. For EEPROM rows both sides are masked: with mask 0x00FF, a row value of 0x0044
// would accept the word 0x1244.
BOOLEAN MatchTable(const DeviceRecord* Record, HWA_ADAPTER_HANDLE AdapterHandle, const NvmTableRow* Table) {
    (void)AdapterHandle;
    BOOLEAN matches = TRUE;
    for (const NvmTableRow* row = Table; matches && row->Type != NVM_ROW_END; row++) {
        if (row->Type == NVM_ROW_EEPROM) {
            // A word past the end of the NVM is stored as 0xFFFF, so without this test a row
            // expecting 0xFFFF would match a word that does not exist.
            if (row->Offset >= Record->NvmSize) {
                matches = FALSE;
            } else if ((GetKeyOffsetValue(Record, row->Offset) & row->Mask) != (row->Value & row->Mask)) {
                matches = FALSE;
            }
        } else if (row->Type == NVM_ROW_PCI) {
            // PCI rows compare the whole value; their mask takes no part.
            u32 field = 0;
            if (!GetPciField(Record, row->Offset, &field) || field != row->Value) {
                matches = FALSE;
            }
        }
    }
    return matches;
}

// The tables are joined by "or", while the rows inside each are joined by "and". An empty list
// thus gives FALSE, although an empty table gives TRUE.
BOOLEAN MatchAnyTable(const DeviceRecord* Record, HWA_ADAPTER_HANDLE AdapterHandle,
                      const NvmTableRow* const* List) {
    for (const NvmTableRow* const* table = List; *table != NULL; table++) {
        if (MatchTable(Record, AdapterHandle, *table)) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN MatchLoadedDevice(DeviceRecord* Record, KEY_WORD_READER ReadWord, void* ReadContext) {
    const int n = (int)Record->Index + 1;

    // Nothing is to be done to a device until the recipe says otherwise; a device whose NVM could not
    // be read is not judged by the recipe at all.
    bool readFailed = Record->State == NVM_STATE_READ_FAILED;
    // Remembered separately because readFailed can still turn true in the loop below. An
    // unreadable size arrives as 0, and without this flag it would be logged as an NVM that is too
    // small.
    const bool sizeKnown = !readFailed;
    Record->State = NVM_STATE_NOT_UPDATED;

    LogPrint("%d. Adapter #/Bus/Device/Function: (%d, %d/%d/%d)\n", n, n,
             (int)HWA_LOCATION_BUS(Record->Location), (int)HWA_LOCATION_DEVICE(Record->Location),
             (int)HWA_LOCATION_FUNCTION(Record->Location));
    LogPrint("%d. ID: %04X/%04X/%04X/%04X\n", n, Record->Ids.VendorId, Record->Ids.DeviceId,
             Record->Ids.SubsystemVendorId, Record->Ids.SubsystemId);
    LogPrint("%d. Branding: %s\n", n, Record->Branding);
    LogPrint("%d. MAC Address: %s\n", n, Record->MacText);
    LogPrint("%d. EEPROM size: %ld words\n\n", n, (long)Record->NvmSize);

    if (sizeKnown && Record->NvmSize < MINIMUM_NVM_SIZE_WORDS) {
        Record->State = NVM_STATE_TOO_SMALL;
        LogPrint("The eeprom on this device is too small.  Size: %ld Required: %ld\n", (long)Record->NvmSize,
                 (long)MINIMUM_NVM_SIZE_WORDS);
    }

    LogPrint("This device's pre-update EEPROM values at key offsets:\n");
    int printed = 0;
    for (int i = 0; i < KEY_OFFSET_COUNT; i++) {
        const u32 offset = InterestingEepromOffsets[i];
        // With a size of 0 every offset is skipped and ReadWord is not called. With 0x50 words,
        // offset 0x0005 is read and 0x0066 is recorded as 0xFFFF.
        if (offset >= Record->NvmSize) {
            Record->KeyWords[i] = 0xFFFF;
            continue;
        }
        // A word that could not be read counts as not read, so that whatever a failed read left
        // behind can never make the device look as if it needed the update.
        u16 value = 0xFFFF;
        if (ReadWord == NULL || ReadWord(ReadContext, offset, &value) != 0) {
            value = 0xFFFF;
            readFailed = true;
        }
        Record->KeyWords[i] = value;
        LogPrint("   %04Xh: %04Xh", (unsigned)offset, (unsigned)value);
        printed++;
        // Eight values fill a row. The line break after the loop is needed only for a row that is
        // partly filled.
        if (printed % 8 == 0) {
            LogPrint("\n");
        }
    }
    // Ends the row also when the last key offsets lie past a small NVM and were not printed.
    if (printed % 8 != 0) {
        LogPrint("\n");
    }

    // This is worked out even after a failed read, since the match table looks at PCI ids alone.
    // The result makes EnumerateDevices keep the record, which in turn lets ReportUnreadDevices
    // name the device.
    const BOOLEAN matches = MatchAnyTable(Record, NULL, MatchTables);
    LogPrint("This device %s the [match] section.\n", matches ? "matches" : "doesn't match");

    // A failed read outranks the other outcomes, including an NVM that was found too small above.
    if (readFailed) {
        Record->State = NVM_STATE_READ_FAILED;
    } else if (matches && Record->State != NVM_STATE_TOO_SMALL) {
        // Undo swaps the meaning of the two contents. Words 0x0044 and 0xD104 mean "needs update"
        // normally but "already undone" with undo; 0x0064 and 0xD304 mean "already updated" or
        // "needs undo".
        const BOOLEAN undo = g_ToolSettings.bUndoFlagSupplied;
        if (MatchAnyTable(Record, NULL, NvmNeedsUpdatingTables)) {
            Record->State = undo ? NVM_STATE_ALREADY_UNDONE : NVM_STATE_NEEDS_UPDATE;
        }
        // The target test comes second: an NVM that already holds the target counts as updated.
        if (MatchTable(Record, NULL, NvmUpdateTable)) {
            Record->State = undo ? NVM_STATE_NEEDS_UNDO : NVM_STATE_ALREADY_UPDATED;
        }
    }
    // TRUE says only that the board qualifies. Whether anything is to be written is told by the
    // state.
    return matches;
}

// Reads the key words through the device API.
static HWA_STATUS ReadAdapterWord(void* Context, u32 Offset, u16* Value) {
    // Context is the adapter handle that LoadAndMatchDevice handed to MatchLoadedDevice.
    return HwaReadEeprom16(static_cast<HWA_ADAPTER_HANDLE>(Context), Offset, Value);
}

// The caller must pass a cleared record, as EnumerateDevices does, because the fields of failed
// calls are not reset here. Only the NVM size decides the state; a missing name, address or id
// does not stop the scan.
BOOLEAN load_adapter_data(DeviceRecord* Record, HWA_ADAPTER_HANDLE AdapterHandle, TEVO_ADAPTER_NODE* Node) {
    Record->State = NVM_STATE_NOT_UPDATED;

    HWA_DEVICE_LOCATION* location = TevoGetDeviceLocation(Node);
    if (location != NULL) {
        u32 capacity = sizeof(Record->Branding);
        (void)HwaGetBrandingStringByLocation(location, Record->Branding, &capacity);
        Record->Location = location->Location;
    }

    // Starting from zeros gives the text "000000000000" when the call fails without writing an
    // address.
    u8 mac[6] = {0};
    (void)HwaReadAdapterMacAddress(AdapterHandle, mac);
    // The limit of 13 is twelve digits and the terminating NUL, which fits the 16 bytes of
    // MacText.
    snprintf(Record->MacText, 13, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);

    // The record is packed: its fields are written through locals.
    HWA_DEVICE_IDS ids;
    // Copying the old ids in first means that a call which writes nothing leaves the record's ids
    // unchanged.
    memcpy(&ids, &Record->Ids, sizeof(ids));
    (void)HwaGetAdapterPciIds(AdapterHandle, &ids);
    memcpy(&Record->Ids, &ids, sizeof(ids));

    Record->NvmSize = 0;
    u32 size = 0;
    if (HwaGetEepromSize(AdapterHandle, &size) == 0) {
        Record->NvmSize = size;
    } else {
        // MatchLoadedDevice looks for this state on entry, so it has to be set before that call
        // and not be overwritten in between.
        Record->State = NVM_STATE_READ_FAILED;
    }
    return TRUE;
}

BOOLEAN LoadAndMatchDevice(u32 Position, DeviceRecord* Record) {
    Record->Index = Position;
    Record->State = NVM_STATE_NOT_UPDATED;

    // The position is also kept as Index, by which ApplyEepromPatch finds the same adapter again;
    // the adapter list must therefore stay unchanged between scan and update.
    TEVO_ADAPTER_NODE* node = TevoGetNthAdapter(g_AdapterList, (s32)Position);
    if (node == NULL) {
        ErrorPrint("GetNthAdapter failed\n");
        return FALSE;
    }

    BOOLEAN matches = FALSE;
    // The node is released below whether or not this succeeds. After a failure the result stays
    // FALSE, and the scan does not keep the adapter.
    if (TevoInitializeAdapter(UPDATE_ADAPTER_INIT_FLAGS, node) != 0) {
        ErrorPrint("InitializeAdapter failed\n");
    } else {
        const HWA_ADAPTER_HANDLE handle = TevoGetAdapterHandle(node);
        (void)load_adapter_data(Record, handle, node);
        matches = MatchLoadedDevice(Record, ReadAdapterWord, handle);
    }
    (void)TevoReleaseAdapter(node);
    return matches;
}

char GetDeviceStateLetter(u32 State) {
    switch (State) {
    case NVM_STATE_NEEDS_UPDATE:
        return 'U';
    case NVM_STATE_ALREADY_UPDATED:
    case NVM_STATE_ALREADY_UNDONE:
        return '*';
    case NVM_STATE_NEEDS_UNDO:
        return 'u';
    case NVM_STATE_SHARED:
        return 'S';
    case NVM_STATE_TOO_SMALL:
        return 'x';
    case NVM_STATE_NOT_UPDATED:
        return '-';
    // Covers NVM_STATE_READ_FAILED and any number outside the enumeration, as State is a plain
    // u32.
    default:
        return '!';
    }
}

// PrintDeviceTable calls this after each row, so the log carries a sentence under every device
// while the console shows the bare table.
void PrintDeviceState(const DeviceRecord* Record) {
    switch (Record->State) {
    case NVM_STATE_NEEDS_UPDATE:
        LogPrint("This device's NVM needs updating.\n\n");
        break;
    case NVM_STATE_ALREADY_UPDATED:
        LogPrint("This device's NVM has already been updated.\n\n");
        break;
    case NVM_STATE_NEEDS_UNDO:
        LogPrint("This device's NVM needs undoing.\n\n");
        break;
    case NVM_STATE_ALREADY_UNDONE:
        LogPrint("This device's NVM has already been undone.\n\n");
        break;
    case NVM_STATE_SHARED:
        LogPrint("This device's NVM doesn't need updating because it is shared.\n\n");
        break;
    case NVM_STATE_TOO_SMALL:
        LogPrint("This device's NVM is too small: it won't be updated.\n\n");
        break;
    // Takes in both NVM_STATE_NOT_UPDATED and NVM_STATE_READ_FAILED.
    default:
        LogPrint("This device's NVM will not be updated.\n\n");
        break;
    }
}

void PrintTable(const char* Name, int Number, const NvmTableRow* Table) {
    LogPrint("=== \"%s\" table #%d ===\n", Name, Number);
    for (const NvmTableRow* row = Table; row->Type != NVM_ROW_END; row++) {
        if (row->Type == NVM_ROW_EEPROM) {
            LogPrint("type=EEPROM ");
        } else if (row->Type == NVM_ROW_PCI) {
            LogPrint("type=PCI    ");
        }
        // For a PCI row this is the field selector, so a device id row shows offset=0001.
        LogPrint("offset=%04X ", (unsigned)row->Offset);
        LogPrint("value=%04X ", (unsigned)row->Value);
        LogPrint("mask=%04X\n", (unsigned)row->Mask);
    }
}

// Everything goes through LogPrint, so a run without logging shows nothing of this.
void DumpInternalTables(void) {
    LogPrint("VERSION: %s\n", TOOL_VERSION);
    LogPrint("DESCRIPTION: %s\n", TOOL_DESCRIPTION);
    LogPrint("COPYRIGHT: %s\n", TOOL_NOTICE);
    LogPrint("TITLE: %s\n", TOOL_TITLE);
    LogPrint("COMPANY: %s\n", TOOL_COMPANY);
    LogPrint("EXE: %s\n", TOOL_EXE_NAME);
    LogPrint("SHORT EXE: %s\n", TOOL_SHORT_EXE_NAME);

    LogPrint("bSilentMode is %d\n", g_ToolSettings.bSilentMode ? 1 : 0);
    LogPrint("bAutomaticMode is %d\n", g_ToolSettings.bAutomaticMode ? 1 : 0);
    LogPrint("bGenerateLog is %d\n", g_ToolSettings.bGenerateLog ? 1 : 0);
    LogPrint("bUndoFlagSupplied is %d\n", g_ToolSettings.bUndoFlagSupplied ? 1 : 0);
    LogPrint("bInstallDriver is %d\n", g_ToolSettings.bInstallDriver ? 1 : 0);

    LogPrint("This is a dump of the internal tables.\n");
    LogPrint("=== \"Interesting eeprom offsets\" table===\n");
    for (int i = 0; i < KEY_OFFSET_COUNT; i++) {
        LogPrint("%04X ", (unsigned)InterestingEepromOffsets[i]);
    }
    LogPrint("\n\n");

    int number = 1;
    for (const NvmTableRow* const* table = MatchTables; *table != NULL; table++) {
        PrintTable("Match", number++, *table);
    }
    LogPrint("\n");

    // Numbering starts again at 1 for each list.
    number = 1;
    for (const NvmTableRow* const* table = NvmNeedsUpdatingTables; *table != NULL; table++) {
        PrintTable("NVM needs updating", number++, *table);
    }
    LogPrint("\n");

    PrintTable("NVM Update", 1, NvmUpdateTable);
    LogPrint("\n");
}
