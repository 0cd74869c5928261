// The update tool's output channels and its log file.
#include "output.h"

#include <cstdarg>
#include <cstdio>

#include "options.h"

static FILE* g_LogStream = NULL;
static bool g_LogWriteFailed = false;

// A log that cannot be written (a full disk, a device that refuses data) is said once, on standard
// error only. The run goes on, as an update must not stop half-way for it, but cannot end as a success.
static void NoteLogWriteFailure(void) {
    if (!g_LogWriteFailed) {
        g_LogWriteFailed = true;
        fprintf(stderr, "Could not write log file %s\n", g_LogFileName);
        fflush(stderr);
    }
}

BOOLEAN OpenLogFile(void) {
    g_LogWriteFailed = false;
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
        const bool failed = ferror(g_LogStream) != 0;
        if (fclose(g_LogStream) != 0 || failed) {
            NoteLogWriteFailure();
        }
        g_LogStream = NULL;
    }
}

BOOLEAN LogWriteFailed(void) {
    return g_LogWriteFailed ? TRUE : FALSE;
}

// Every channel writes the same text to each of its destinations. Each destination is flushed at
// once, so that the console stays in order with prompts and errors and the log shows how far an
// interrupted update got. FALSE when the text did not reach the stream's file.
static bool WriteTo(FILE* stream, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int written = vfprintf(stream, format, copy);
    va_end(copy);
    return fflush(stream) == 0 && written >= 0;
}

static void WriteToLog(const char* format, va_list args) {
    if (g_ToolSettings.bGenerateLog && g_LogStream != NULL) {
        if (!WriteTo(g_LogStream, format, args)) {
            NoteLogWriteFailure();
        }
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
