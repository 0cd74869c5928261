// The update tool's output channels and its log file.
#include "output.h"

#include <cstdarg>
#include <cstdio>

#include "options.h"

static FILE* g_LogStream = NULL;

BOOLEAN OpenLogFile(void) {
    if (!g_ToolSettings.bGenerateLog) {
        return TRUE;
    }
    g_LogStream = fopen(g_LogFileName, "w");
    if (g_LogStream == NULL) {
        ErrorPrint("Could not open log file %s\n", g_LogFileName);
        return FALSE;
    }
    return TRUE;
}

void CloseLogFile(void) {
    if (g_LogStream != NULL) {
        fclose(g_LogStream);
        g_LogStream = NULL;
    }
}

// Every channel writes the same text to each of its destinations. Each destination is flushed at
// once, so that the console stays in order with prompts and errors and the log shows how far an
// interrupted update got.
static void WriteTo(FILE* stream, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    vfprintf(stream, format, copy);
    va_end(copy);
    fflush(stream);
}

static void WriteToLog(const char* format, va_list args) {
    if (g_ToolSettings.bGenerateLog && g_LogStream != NULL) {
        WriteTo(g_LogStream, format, args);
    }
}

void LogPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteToLog(format, args);
    va_end(args);
}

void ConsolePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (!g_ToolSettings.bSilentMode) {
        WriteTo(stdout, format, args);
    }
    WriteToLog(format, args);
    va_end(args);
}

void ErrorPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteTo(stderr, format, args);
    WriteToLog(format, args);
    va_end(args);
}
