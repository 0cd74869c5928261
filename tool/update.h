// The update tool: start-up, the scan of the adapters, the report, the question to the user, the NVM
// patch and the exit code.
#pragma once
#include "tables.h"
#include "tevoapi.h"

// Exit codes of the tool. On Linux the shell sees them modulo 256 (3010 shows as 194).
#define UPDATE_EXIT_NOTHING_TO_UPDATE 0 // matching devices found, none needs updating
#define UPDATE_EXIT_RUN_FAILED 1        // unsupported system, no adapters, no match, an update failed
#define UPDATE_EXIT_FAILURE 255         // the run ended before the scan, or its log was lost
#define UPDATE_EXIT_RESTART_NEEDED 3010 // devices needed updating and the run finished

// Results of a run, before they become the exit code.
#define UPDATE_RUN_NOTHING_TO_UPDATE 0
#define UPDATE_RUN_FINISHED 1
#define UPDATE_RUN_NO_MATCH 2
#define UPDATE_RUN_FAILED 255

// At most this many adapters of the list are scanned.
#define UPDATE_MAX_DEVICES 32

// The init flags the tool opens its adapters with: EEPROM and flash access, no transmit or receive,
// no exclusive use.
#define UPDATE_ADAPTER_INIT_FLAGS 0x60000000u

// The run's state: the diagnostics adapter list (from the scan to the end of the run) and the records
// of the adapters that matched the recipe, in list order.
extern TEVO_ADAPTER_LIST g_AdapterList;
extern DeviceRecord g_KeptRecords[UPDATE_MAX_DEVICES];
extern u32 g_MatchedCount;
extern u32 g_NeedsCount;
extern u32 g_UpdatedCount;

// The tool's main: parses the options, runs the update and returns the exit code.
int UpdateMain(int argc, char** argv);

// The run after library start; returns its exit code.
int RunUpdate(int argc, char** argv);

// Builds the adapter list and scans, matches and keeps its adapters. FALSE when no list was made.
BOOLEAN EnumerateDevices(void);

// The log's header and the console's report table.
void PrintReportHeader(void);
void PrintDeviceTable(void);

// Opens the record's adapter again, writes the recipe's words that differ and updates the checksum.
// When a word or the checksum cannot be written, the words already changed are put back (and the
// checksum made to match should the NVM not verify then); the result is FALSE.
BOOLEAN ApplyEepromPatch(DeviceRecord* record);
