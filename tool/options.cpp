// Command-line options of the update tool, its settings and its banner.
#include "options.h"

#include <cstring>

#include "output.h"

// Undo support is a build-time choice; this build has none.
#define TOOL_UNDO_SUPPORTED FALSE

TOOL_SETTINGS g_ToolSettings;
const char* g_LogFileName = TOOL_DEFAULT_LOG_FILE_NAME;

void ResetToolSettings(void) {
    g_ToolSettings.bSilentMode = FALSE;
    g_ToolSettings.bAutomaticMode = FALSE;
    g_ToolSettings.bGenerateLog = FALSE;
    g_ToolSettings.bUndoFlagSupplied = FALSE;
    g_ToolSettings.bInstallDriver = TRUE;
    g_ToolSettings.bTestMode = FALSE;
    g_LogFileName = TOOL_DEFAULT_LOG_FILE_NAME;
}

BOOLEAN IsUndoSupported(void) {
    return TOOL_UNDO_SUPPORTED;
}

namespace {

// The options that only switch one setting on or off.
struct SWITCH_OPTION {
    const char* Text;
    BOOLEAN TOOL_SETTINGS::*Setting;
    BOOLEAN Value;
};

// clang-format off
const SWITCH_OPTION kSwitchOptions[] = {
    {"-test",     &TOOL_SETTINGS::bTestMode,      TRUE},
    {"-auto",     &TOOL_SETTINGS::bAutomaticMode, TRUE},
    {"-noauto",   &TOOL_SETTINGS::bAutomaticMode, FALSE},
    {"-nolog",    &TOOL_SETTINGS::bGenerateLog,   FALSE},
    {"-silent",   &TOOL_SETTINGS::bSilentMode,    TRUE},
    {"-nosilent", &TOOL_SETTINGS::bSilentMode,    FALSE},
    {"-driver",   &TOOL_SETTINGS::bInstallDriver, TRUE},
    {"-nodriver", &TOOL_SETTINGS::bInstallDriver, FALSE},
};
// clang-format on

const SWITCH_OPTION* FindSwitchOption(const char* argument) {
    for (const SWITCH_OPTION& option : kSwitchOptions) {
        if (strcmp(argument, option.Text) == 0) {
            return &option;
        }
    }
    return NULL;
}

} // namespace

BOOLEAN ParseCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* argument = argv[i];
        if (argument == NULL) {
            return FALSE;
        }

        if (const SWITCH_OPTION* option = FindSwitchOption(argument)) {
            g_ToolSettings.*option->Setting = option->Value;
        } else if (strcmp(argument, "-log") == 0) {
            g_ToolSettings.bGenerateLog = TRUE;
            // A following argument that is not an option names the log file.
            if (i + 1 < argc && argv[i + 1] != NULL && argv[i + 1][0] != '-') {
                g_LogFileName = argv[++i];
            }
        } else if (strcmp(argument, "-undo") == 0 && IsUndoSupported()) {
            g_ToolSettings.bUndoFlagSupplied = TRUE;
        } else {
            return FALSE;
        }
    }

    // Nobody is there to answer a question in silent mode.
    if (g_ToolSettings.bSilentMode) {
        g_ToolSettings.bAutomaticMode = TRUE;
    }
    return TRUE;
}

BOOLEAN PrintBannerAndUsage(int argc, char** argv) {
    const BOOLEAN parsed = ParseCommandLine(argc, argv);

    // ConsolePrint is silenced in silent mode, and the log is not open yet: the banner reaches
    // standard output only.
    if (!parsed || !g_ToolSettings.bSilentMode) {
        ConsolePrint("\n");
        ConsolePrint("%s version %s\n", TOOL_EXE_NAME, TOOL_VERSION);
        ConsolePrint("%s\n", TOOL_DESCRIPTION);
        ConsolePrint("%s\n\n", TOOL_NOTICE);
    }

    if (!parsed) {
        // Each line offers the option that would change the setting as the arguments before the bad
        // one left it.
        const TOOL_SETTINGS* s = &g_ToolSettings;
        ErrorPrint("Usage: %s [options]\n", TOOL_EXE_NAME);
        ErrorPrint("\t-%sauto - %swait for user input\n", s->bAutomaticMode ? "no" : "",
                   s->bAutomaticMode ? "" : "don't ");
        ErrorPrint("\t-%slog %s- %sgenerate log info\n", s->bGenerateLog ? "no" : "",
                   s->bGenerateLog ? "" : "[filename] ", s->bGenerateLog ? "don't " : "");
        ErrorPrint("\t-%ssilent - %suser interface\n", s->bSilentMode ? "no" : "",
                   s->bSilentMode ? "display the " : "don't display any ");
        ErrorPrint("\t-%sdriver - %sauto-install driver\n", s->bInstallDriver ? "no" : "",
                   s->bInstallDriver ? "don't " : "");
        if (IsUndoSupported()) {
            ErrorPrint("\t-undo - undo changes previously made\n");
        }
    }

    return parsed;
}
