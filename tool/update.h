// The update tool.
#pragma once

// Exit codes of the tool. On Linux the shell sees them modulo 256 (3010 shows as 194).
#define UPDATE_EXIT_NOTHING_TO_UPDATE 0 // matching devices found, none needs updating
#define UPDATE_EXIT_RUN_FAILED 1        // unsupported system, no adapters, no match, an update failed
#define UPDATE_EXIT_FAILURE 255         // the run ended before the scan
#define UPDATE_EXIT_RESTART_NEEDED 3010 // devices needed updating and the run finished

// The tool's main: parses the options, runs the update and returns the exit code.
int UpdateMain(int argc, char** argv);
