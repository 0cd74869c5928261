// Masked debug print, the debug mask stack and the debug log files.
//
// A message is formatted and emitted only when its mask shares a bit with the DBG mask or the SDK
// mask. Lines go to the debugger output, or to the debug file once one is open, and are also copied
// to the SDK log "KZSDK.LOG" while that is switched on. Every line starts with "%08x:%05d: " (mask and
// milliseconds since the first time-stamped line, wrapping after 65535) or, without a performance
// counter, "%08x: ".
#pragma once
#include <cstdarg>

#include "hwatypes.h"

#if defined(__GNUC__)
#define HWA_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define HWA_PRINTF_LIKE(fmt, args)
#endif

// Depth of the mask stack: entry 0 is the base, at most 255 masks are pushed on it.
#define HWA_DEBUG_MASK_STACK_SIZE 256u
// Room for one line, and the most a message may take of it (with its terminator).
#define HWA_DEBUG_LINE_SIZE 550u
#define HWA_DEBUG_MESSAGE_SIZE 500u

// The subject bits of the messages.
#define HWA_DEBUG_TEST_DETAILS 0x1u
#define HWA_DEBUG_REGISTER_READ 0x2u
#define HWA_DEBUG_REGISTER_WRITE 0x4u
#define HWA_DEBUG_QUEUES 0x8u
#define HWA_DEBUG_SECURITY_OFFLOAD 0x10u
#define HWA_DEBUG_PACKET_DUMP 0x20u
#define HWA_DEBUG_SHARED_CODE 0x40u
#define HWA_DEBUG_PHY_READ 0x80u
#define HWA_DEBUG_PHY_WRITE 0x100u
#define HWA_DEBUG_INIT 0x200u
#define HWA_DEBUG_RELEASE 0x400u
#define HWA_DEBUG_START_STOP_RESET 0x800u
#define HWA_DEBUG_LINK 0x1000u
#define HWA_DEBUG_MEDIA 0x2000u
#define HWA_DEBUG_OS 0x4000u
#define HWA_DEBUG_IEEE 0x8000u
#define HWA_DEBUG_FUNCTION_ENTRY 0x10000u
#define HWA_DEBUG_KZ_DRIVER 0x20000u // not a subject: switches the kernel driver's own output on
#define HWA_DEBUG_EEPROM 0x40000u
#define HWA_DEBUG_FLASH 0x80000u
#define HWA_DEBUG_DIAGNOSTICS 0x100000u
#define HWA_DEBUG_MEMORY 0x200000u
#define HWA_DEBUG_PCI 0x400000u
#define HWA_DEBUG_ERRORS 0x800000u
#define HWA_DEBUG_TIME_SYNC 0x1000000u
#define HWA_DEBUG_RDMA 0x2000000u
#define HWA_DEBUG_RDMA_HMC 0x4000000u
#define HWA_DEBUG_ALL 0xFFFFFFFFu

// ---- printing (each returns 0) --------------------------------------------------------------------
HWA_STATUS HwaMaskedDebugPrint(HWA_DEBUG_MASK mask, const char* format, ...) HWA_PRINTF_LIKE(2, 3);
HWA_STATUS HwaMaskedDebugPrintWithLocation(HWA_DEBUG_MASK mask, const char* path, int line,
                                           const char* format, ...) HWA_PRINTF_LIKE(4, 5);
// Without prefix, only when bit 0x1 of the DBG mask is set; never copied to the SDK log.
HWA_STATUS HwaDebugPrint(const char* format, ...) HWA_PRINTF_LIKE(1, 2);

// ---- masks and the mask stack ---------------------------------------------------------------------
// Sets the base mask and empties the stack.
void _HwaSetDebugMask(HWA_DEBUG_MASK mask);
// Sets the SDK mask and switches copying to the SDK log on.
void _HwaSetSdkDebugMask(HWA_DEBUG_MASK mask);
HWA_DEBUG_MASK HwaGetDebugMask(void);
HWA_DEBUG_MASK _HwaGetSdkDebugMask(void);
// 0xC86A8010 ("Debug Stack Space Is Full") once 255 masks are pushed; nothing changes then.
HWA_STATUS HwaPushDebugMask(HWA_DEBUG_MASK mask);
// Pushes 'mask' (ORed with the current mask when 'merge' is 1) only when the current entry holds
// every required bit; '*depth' receives the depth after the push attempt. 1 for a null 'depth'.
HWA_STATUS HwaPushDebugMaskIfEnabled(HWA_DEBUG_MASK required, HWA_DEBUG_MASK mask, u32* depth, BOOLEAN merge);
// Returns the DBG mask as it was before the call; pops one entry when the depth is above 0.
HWA_DEBUG_MASK HwaPopDebugMask(void);
// Pops only when 'depth' is not above the current depth and its entry holds every required bit;
// otherwise 0.
HWA_DEBUG_MASK HwaPopDebugMaskIfEnabled(HWA_DEBUG_MASK required, u32 depth);

// ---- settings from the environment ------------------------------------------------------------------
// "KZ_DEBUG_LOG": exactly "0x" or "0X" and eight hexadecimal digits, non-zero. TRUE with the mask in
// '*mask' (when given); any other text is reported on the debugger output and gives FALSE.
BOOLEAN _HwaGetDebugMaskFromEnvironment(HWA_DEBUG_MASK* mask);
// "KZ_DEBUG_SYSLOG" reads "TRUE" or "true".
BOOLEAN _HwaIsDebugSyslogRequested(void);

// ---- log files -------------------------------------------------------------------------------------------
HWA_STATUS HwaOpenDebugLogFile(const char* path);
HWA_STATUS HwaCloseDebugLogFile(void);
BOOLEAN _HwaIsDebugFileOpen(void);
HWA_STATUS _HwaOpenSdkLog(void);
HWA_STATUS _HwaCloseSdkLog(void);
HWA_STATUS _HwaPrintEnvironmentInfo(void);

// The lock that serialises printing (set up once, with the first mask). Internal: exposed so that
// callers can check that it is never re-initialised under a thread that holds it.
struct HWA_SPIN_LOCK;
HWA_SPIN_LOCK* _HwaGetDebugPrintLock(void);

// ---- small helpers ---------------------------------------------------------------------------------------
// The value's low 'bitCount' bits in reverse order (bit i goes to bit bitCount-1-i).
u32 HwaReverseBits(u32 value, u32 bitCount);
// The four-digit year of the library's build date.
const char* HwaGetBuildYear(void);
