// The update tool's main: start-up, the scan, the report, the question, the update and the exit code.
#include "update.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "device_api.h"
#include "driverfile.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "options.h"
#include "output.h"
#include "tables.h"
#include "winhwalibrary.h"
#include "winlibraryos_i.h"

TEVO_ADAPTER_LIST g_AdapterList = NULL;
DeviceRecord g_KeptRecords[UPDATE_MAX_DEVICES];
u32 g_MatchedCount = 0;
u32 g_NeedsCount = 0;
u32 g_UpdatedCount = 0;

namespace {

bool NeedsPatch(const DeviceRecord& record) {
    return record.State == NVM_STATE_NEEDS_UPDATE || record.State == NVM_STATE_NEEDS_UNDO;
}

// Asks whether to update. Only 'y', 'Y', 'n' and 'N' answer; everything else, line ends included, is
// skipped. The end of standard input answers no, so that a run without a console cannot wait forever.
bool AskToUpdate() {
    ConsolePrint("Do you want to update the devices (y/n)? ");
    for (;;) {
        const int c = std::getchar();
        if (c == EOF) {
            return false;
        }
        if (c == 'y' || c == 'Y') {
            return true;
        }
        if (c == 'n' || c == 'N') {
            return false;
        }
    }
}

// The spinner shown while words are written: one character per new second of the calendar clock,
// followed by a backspace, on standard output only. The clock is the host's, like every other
// time the library takes, so that a machine with a fixed calendar turns it the same way every run.
class Spinner {
  public:
    void Turn() {
        if (g_ToolSettings.bSilentMode) {
            return;
        }
        const u64 now = _HwaGetCalendarTime();
        if (shown_ && now == last_) {
            return;
        }
        static const char kFrames[4] = {'\\', '|', '/', '-'};
        std::putchar(kFrames[now % 4]);
        std::putchar('\b');
        std::fflush(stdout);
        last_ = now;
        shown_ = true;
    }

  private:
    u64 last_ = 0;
    bool shown_ = false;
};

// The run's result as the process exit code.
int ExitCodeOf(int runResult) {
    if (g_ToolSettings.bTestMode) {
        return runResult == UPDATE_RUN_NOTHING_TO_UPDATE ? 1 : 0;
    }
    if (runResult == UPDATE_RUN_NOTHING_TO_UPDATE) {
        return UPDATE_EXIT_NOTHING_TO_UPDATE;
    }
    return runResult == UPDATE_RUN_FINISHED ? UPDATE_EXIT_RESTART_NEEDED : UPDATE_EXIT_RUN_FAILED;
}

// Patches every kept device that needs it, in list order; FALSE at the first that fails (later ones
// are not attempted).
bool PatchDevices() {
    ConsolePrint("WARNING: DO NOT POWER OFF SYSTEM OR INTERRUPT THIS UPDATE.\n");
    for (u32 i = 0; i < g_MatchedCount; i++) {
        DeviceRecord* record = &g_KeptRecords[i];
        if (!NeedsPatch(*record)) {
            continue;
        }
        const bool revert = record->State == NVM_STATE_NEEDS_UNDO;
        ConsolePrint("%s NVM, device %d of %d... ", revert ? "Reverting" : "Updating",
                     (int)(g_UpdatedCount + 1), (int)g_NeedsCount);
        if (!ApplyEepromPatch(record)) {
            ErrorPrint("Adapter NVM %s failed\n", revert ? "reversion" : "update");
            return false;
        }
        ConsolePrint("Done.\n");
        g_UpdatedCount++;
    }
    return true;
}

// Names each kept device whose NVM could not be read (on standard error and in the log) and returns
// how many there are. Such a device may need the update as much as any other, so the run cannot end
// as a success.
u32 ReportUnreadDevices() {
    u32 count = 0;
    for (u32 i = 0; i < g_MatchedCount; i++) {
        if (g_KeptRecords[i].State == NVM_STATE_READ_FAILED) {
            ErrorPrint("Could not read the NVM of device %d.\n", (int)(i + 1));
            count++;
        }
    }
    return count;
}

} // namespace

void PrintReportHeader(void) {
    LogPrint("Execution report for Orvane(R) \"%s\" tool.\n", TOOL_EXE_NAME);
    // The host's calendar (a simulated machine's is fixed), in local time as ctime gives it. ctime
    // brings its own line end, so a blank line follows; a time it cannot show prints as nothing.
    const std::time_t now = static_cast<std::time_t>(_HwaGetCalendarTime());
    const char* text = std::ctime(&now);
    LogPrint("Generated on %s\n", text != NULL ? text : "");
    LogPrint("=== Begin enumeration of discovered devices ===\n");
}

void PrintDeviceTable(void) {
    ConsolePrint("\n");
    ConsolePrint(" #  Ven  Dev  SVen SDev Rev ST Device\n");
    ConsolePrint("-------------------------------------\n");
    for (u32 i = 0; i < g_MatchedCount; i++) {
        const DeviceRecord* record = &g_KeptRecords[i];
        const char letter[2] = {GetDeviceStateLetter(record->State), '\0'};
        ConsolePrint("%2d. %04X %04X %04X %04X %2d %3s %s\n", (int)(i + 1), (unsigned)record->Ids.VendorId,
                     (unsigned)record->Ids.DeviceId, (unsigned)record->Ids.SubsystemVendorId,
                     (unsigned)record->Ids.SubsystemId, (int)record->Ids.RevisionId, letter,
                     record->Branding);
        PrintDeviceState(record);
    }
    ConsolePrint("-------------------------------------\n");
    ConsolePrint("\n");
    ConsolePrint("U = needs updating\n");
    ConsolePrint("S = shared NVM; no update needed\n");
    ConsolePrint("* = update already performed\n");
    ConsolePrint("- = no update possible\n");
    ConsolePrint("\n");
}

BOOLEAN EnumerateDevices(void) {
    if (TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &g_AdapterList) != 0) {
        return FALSE;
    }
    u32 count = TevoGetNumberOfAdapters(g_AdapterList);
    if (count > UPDATE_MAX_DEVICES) {
        count = UPDATE_MAX_DEVICES;
    }
    LogPrint("%ld Orvane(R) device(s) were discovered.\n", (long)count);

    for (u32 position = 0; position < count; position++) {
        DeviceRecord record;
        std::memset(&record, 0, sizeof(record));
        if (!LoadAndMatchDevice(position, &record)) {
            continue;
        }
        if (NeedsPatch(record)) {
            g_NeedsCount++;
        }
        g_KeptRecords[g_MatchedCount++] = record;
    }

    LogPrint("There are %d device(s) that match the required inputs.\n", (int)g_MatchedCount);
    LogPrint("Of these, %d need(s) updating.\n", (int)g_NeedsCount);
    return TRUE;
}

namespace {
// One word the patch changed, with what it held before.
struct ChangedWord {
    u32 Offset;
    u16 Previous;
};
} // namespace

// Puts the words a failed patch changed back, last first, so that the NVM holds what it held before
// and its old checksum verifies again. Should a word not go back, or the checksum word itself have
// been touched by a failed update, the checksum is made to match what the NVM now holds: a device
// whose NVM does not verify may not come up at all.
static void UndoChangedWords(HWA_ADAPTER_HANDLE handle, const ChangedWord* changed, u32 count) {
    for (u32 i = count; i-- > 0;) {
        if (HwaWriteEeprom16(handle, changed[i].Offset, changed[i].Previous) == 0) {
            LogPrint("Restored %04Xh to NVM offset %04Xh\n", (unsigned)changed[i].Previous,
                     (unsigned)changed[i].Offset);
        } else {
            ErrorPrint("Could not restore NVM offset %04Xh.\n", (unsigned)changed[i].Offset);
        }
    }
    if (count > 0 && HwaVerifyEepromChecksum(handle) != 0 && HwaUpdateEepromChecksum(handle) != 0) {
        ErrorPrint("The NVM checksum could not be restored.\n");
    }
}

BOOLEAN ApplyEepromPatch(DeviceRecord* record) {
    TEVO_ADAPTER_NODE* node = TevoGetNthAdapter(g_AdapterList, (s32)record->Index);
    const HWA_STATUS openStatus = TevoInitializeAdapter(UPDATE_ADAPTER_INIT_FLAGS, node);
    LogPrint("=== EEPROM write operations performed ===\n");

    BOOLEAN result = FALSE;
    if (openStatus != 0) {
        ErrorPrint("Cannot initialize device.\n");
    } else {
        const HWA_ADAPTER_HANDLE handle = TevoGetAdapterHandle(node);
        const NvmTableRow* rows =
            record->State == NVM_STATE_NEEDS_UNDO ? NvmNeedsUpdatingTables[0] : NvmUpdateTable;
        u32 rowCount = 0;
        while (rows[rowCount].Type == NVM_ROW_EEPROM) {
            rowCount++;
        }
        std::vector<ChangedWord> changed;
        changed.reserve(rowCount);
        Spinner spinner;
        bool written = true;
        // Only the words of the chosen table and the checksum are written; the NVM is not read again.
        for (u32 r = 0; r < rowCount; r++) {
            const NvmTableRow* row = &rows[r];
            const u16 current = GetKeyOffsetValue(record, row->Offset);
            const u16 updated = (u16)((current & ~row->Mask) | (row->Value & row->Mask));
            if (updated != current) {
                // A word whose write failed is not logged as written.
                if (HwaWriteEeprom16(handle, row->Offset, updated) != 0) {
                    ErrorPrint("Error while updating the EEPROM/NVM.\n");
                    written = false;
                    break;
                }
                changed.push_back(ChangedWord{row->Offset, current});
                LogPrint("Wrote %04Xh to NVM offset %04Xh\n", (unsigned)updated, (unsigned)row->Offset);
            } else {
                LogPrint("Unchanged %04Xh NOT written to NVM offset %04Xh \n", (unsigned)updated,
                         (unsigned)row->Offset);
            }
            spinner.Turn();
        }
        if (written) {
            if (HwaUpdateEepromChecksum(handle) != 0) {
                ErrorPrint("Error while updating the EEPROM/NVM checksum.\n");
                written = false;
            } else {
                LogPrint("Checksum updated.\n\n");
                result = TRUE;
            }
        }
        // A patch that did not finish leaves the device as it was rather than half-written without a
        // checksum that covers it.
        if (!written) {
            UndoChangedWords(handle, changed.data(), (u32)changed.size());
        }
    }

    (void)TevoReleaseAdapter(node);
    return result;
}

int RunUpdate(int /*argc*/, char** /*argv*/) {
    int runResult = UPDATE_RUN_FAILED;
    g_MatchedCount = 0;
    g_NeedsCount = 0;
    g_UpdatedCount = 0;

    if (!HwaGetOsType(NULL)) {
        ErrorPrint("This OS is not supported by this tool.\n");
    } else {
        PrintReportHeader();
        ConsolePrint("Scanning...\n");
        if (!EnumerateDevices()) {
            ErrorPrint("No Orvane(R) devices found.\n");
        } else if (g_MatchedCount == 0) {
            ErrorPrint("No matching network controller located - update not applied.\n");
            runResult = UPDATE_RUN_NO_MATCH;
        } else {
            PrintDeviceTable();
            const u32 unread = ReportUnreadDevices();
            if (g_NeedsCount == 0) {
                if (unread == 0) {
                    ConsolePrint("No devices need updating.\n");
                    runResult = UPDATE_RUN_NOTHING_TO_UPDATE;
                }
            } else if (!g_ToolSettings.bTestMode) {
                const bool yes = g_ToolSettings.bAutomaticMode || AskToUpdate();
                runResult = UPDATE_RUN_FINISHED;
                if (yes && !PatchDevices()) {
                    runResult = UPDATE_RUN_FAILED;
                } else {
                    ConsolePrint("%ld matching devices found.\n", (long)g_MatchedCount);
                    ConsolePrint("%ld devices updated.\n", (long)g_UpdatedCount);
                    if (g_UpdatedCount > 0) {
                        ConsolePrint("\nYou must restart the computer now.\n");
                    }
                    // The others are done, but a device that could not be read still may need it.
                    if (unread > 0) {
                        runResult = UPDATE_RUN_FAILED;
                    }
                }
            }
        }
    }

    if (g_AdapterList != NULL) {
        (void)TevoFreeAdapterList(&g_AdapterList);
    }
    return ExitCodeOf(runResult);
}

// Everything between the options and closing the log, in start-up order. Returns the exit code.
static int RunToolSteps(int argc, char** argv) {
    // Whatever ends the run before the scan is a failure.
    int exitCode = UPDATE_EXIT_FAILURE;

    // Options and banner; after an unrecognised option the usage has been printed.
    if (!PrintBannerAndUsage(argc, argv)) {
        return exitCode;
    }

    // The log opens before anything else happens, so that it records the whole run.
    if (!OpenLogFile()) {
        return exitCode;
    }

    // The settings and the recipe go into the log before any hardware is touched.
    DumpInternalTables();

    // Driver file: unless "-nodriver", the embedded driver goes into the system drivers folder.
    if (g_ToolSettings.bInstallDriver) {
        ConsolePrint("Loading driver...\n");
        if (!InstallDriver()) {
            ErrorPrint("\nCouldn't install driver\n");
            return exitCode;
        }
    }

    // Library start, run, library stop. Two start results end the run without a library stop; any
    // other result, success or not (no administrator rights included), lets the run go on.
    HWA_LIBRARY_CONFIGURATION configuration = {1, {0, 0}};
    const HWA_STATUS startStatus = HwaInitializeLibrary(&configuration);
    if (startStatus == HWA_DRIVER_CONNECTION_FAILED) {
        ErrorPrint("\nUnable to locate the driver component.  Run in Admin mode.\n");
    } else if (startStatus == HWA_INCORRECT_OS) {
        ErrorPrint("\nThis program was built for a different version of Windows\n");
    } else {
        exitCode = RunUpdate(argc, argv);
        HwaExitLibrary();
    }

    // Driver file restore: the written file goes, an earlier one comes back.
    if (g_ToolSettings.bInstallDriver) {
        _RestoreDriverFile();
    }

    return exitCode;
}

int UpdateMain(int argc, char** argv) {
    ResetToolSettings();
    _ResetDriverFileState();
    const int exitCode = RunToolSteps(argc, argv);
    CloseLogFile();
    // The log asked for is the run's record: a run that lost it does not end as a success, whatever
    // else it did.
    return LogWriteFailed() ? UPDATE_EXIT_FAILURE : exitCode;
}
