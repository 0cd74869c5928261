// Masked debug print, the debug mask stack and the debug log files.
#pragma once
#include <cstdarg>

#include "hwatypes.h"

#if defined(__GNUC__)
#define HWA_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define HWA_PRINTF_LIKE(fmt, args)
#endif

HWA_STATUS HwaMaskedDebugPrint(HWA_DEBUG_MASK mask, const char* format, ...) HWA_PRINTF_LIKE(2, 3);
HWA_STATUS HwaMaskedDebugPrintWithLocation(HWA_DEBUG_MASK mask, const char* path, int line, const char* format,
                                           ...) HWA_PRINTF_LIKE(4, 5);
HWA_STATUS HwaDebugPrint(const char* format, ...) HWA_PRINTF_LIKE(1, 2);

void _HwaSetDebugMask(HWA_DEBUG_MASK mask);
void _HwaSetSdkDebugMask(HWA_DEBUG_MASK mask);
HWA_DEBUG_MASK HwaGetDebugMask(void);
HWA_STATUS HwaPushDebugMask(HWA_DEBUG_MASK mask);
HWA_STATUS HwaPushDebugMaskIfEnabled(HWA_DEBUG_MASK required, HWA_DEBUG_MASK mask, u32* depth, BOOLEAN merge);
HWA_DEBUG_MASK HwaPopDebugMask(void);
HWA_DEBUG_MASK HwaPopDebugMaskIfEnabled(HWA_DEBUG_MASK required, u32 depth);
BOOLEAN _HwaGetDebugMaskFromEnvironment(HWA_DEBUG_MASK* mask);
BOOLEAN _HwaIsDebugSyslogRequested(void);
HWA_STATUS HwaOpenDebugLogFile(const char* path);
HWA_STATUS HwaCloseDebugLogFile(void);
BOOLEAN _HwaIsDebugFileOpen(void);
HWA_STATUS _HwaOpenSdkLog(void);
HWA_STATUS _HwaCloseSdkLog(void);
HWA_STATUS _HwaPrintEnvironmentInfo(void);
