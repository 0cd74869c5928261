// The update tool's output channels and its log file.
#pragma once
#include "hwatypes.h"

#if defined(__GNUC__)
#define TOOL_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TOOL_PRINTF_LIKE(fmt, args)
#endif

// Opens g_LogFileName afresh (truncating it) when logging was asked for. FALSE, with
// "Could not open log file %s\n" on standard error, when it cannot be opened; TRUE otherwise, also
// when logging is off.
BOOLEAN OpenLogFile(void);

// Closes the log file when one is open.
void CloseLogFile(void);

// Whether text meant for the log since it was opened was lost (a write, a flush or the close failed);
// the first loss is said on standard error as "Could not write log file %s\n".
BOOLEAN LogWriteFailed(void);

// The log file only (when logging is on and the log is open).
void LogPrint(const char* format, ...) TOOL_PRINTF_LIKE(1, 2);

// Standard output unless silent, and the log.
void ConsolePrint(const char* format, ...) TOOL_PRINTF_LIKE(1, 2);

// Standard error always, and the log.
void ErrorPrint(const char* format, ...) TOOL_PRINTF_LIKE(1, 2);
