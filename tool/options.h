// Command-line options of the update tool, its settings and its banner.
#pragma once
#include "hwatypes.h"

// The tool's own texts: the banner, the usage and the log's header lines.
#define TOOL_EXE_NAME "Kestrup"
#define TOOL_SHORT_EXE_NAME "Kestbase"
#define TOOL_VERSION "1.0.0P"
#define TOOL_DESCRIPTION "A tool to perform an NVM update"
#define TOOL_NOTICE "Copyright (C) Orvane Corporation. All rights reserved."
#define TOOL_TITLE "Update"
#define TOOL_COMPANY "Orvane Corporation"

// The log file written with "-log" when no file name follows it.
#define TOOL_DEFAULT_LOG_FILE_NAME "update.log"

// The tool's settings. They are set only by the option parser and stay fixed once it has run.
struct TOOL_SETTINGS {
    BOOLEAN bSilentMode;       // "-silent" / "-nosilent"; silent mode also means automatic mode
    BOOLEAN bAutomaticMode;    // "-auto" / "-noauto": no question before updating
    BOOLEAN bGenerateLog;      // "-log" [file name] / "-nolog"
    BOOLEAN bUndoFlagSupplied; // "-undo", only when undo support is built in
    BOOLEAN bInstallDriver;    // "-driver" / "-nodriver"
    BOOLEAN bTestMode;         // "-test": scan and report only
};

extern TOOL_SETTINGS g_ToolSettings;

// Name of the log file: TOOL_DEFAULT_LOG_FILE_NAME or the argument that followed "-log".
extern const char* g_LogFileName;

// Puts the settings and the log file name back to their values at program start.
void ResetToolSettings(void);

// FALSE in this build: "-undo" is not an option and the undo paths are never taken.
BOOLEAN IsUndoSupported(void);

// Reads arguments 1 to argc-1 into the settings. FALSE at the first argument that is not an option;
// the settings then keep what the arguments before it set.
BOOLEAN ParseCommandLine(int argc, char** argv);

// Parses the options, prints the banner (unless silent) and, after a bad option, the usage on
// standard error. Returns the parse result.
BOOLEAN PrintBannerAndUsage(int argc, char** argv);
