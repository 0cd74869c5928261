// The update tool's main: start-up, the run and the exit code.
#include "update.h"

#include "driverfile.h"
#include "options.h"
#include "output.h"
#include "tables.h"
#include "winhwalibrary.h"
#include "winlibraryos_i.h"

// The two library-start results that end the run before it begins.
#define UPDATE_START_DRIVER_NOT_FOUND 0xC86A2015u
#define UPDATE_START_INCORRECT_OS 0xC86A800Fu

// The run after library start. For now it ends after its operating-system check; the scan, the
// report, the prompt and the update follow it here.
static int RunUpdate(int /*argc*/, char** /*argv*/) {
    int runResult = UPDATE_EXIT_FAILURE;
    if (!HwaGetOsType(NULL)) {
        ErrorPrint("This OS is not supported by this tool.\n");
    }
    // The run's result becomes the exit code.
    if (g_ToolSettings.bTestMode) {
        return runResult == 0 ? 1 : 0;
    }
    if (runResult == 0) {
        return UPDATE_EXIT_NOTHING_TO_UPDATE;
    }
    return runResult == 1 ? UPDATE_EXIT_RESTART_NEEDED : UPDATE_EXIT_RUN_FAILED;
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
    if (startStatus == UPDATE_START_DRIVER_NOT_FOUND) {
        ErrorPrint("\nUnable to locate the driver component.  Run in Admin mode.\n");
    } else if (startStatus == UPDATE_START_INCORRECT_OS) {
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
    return exitCode;
}
