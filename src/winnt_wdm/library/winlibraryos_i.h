// Operating-system utilities of the library's Windows layer: the classification of the running
// system, the administrator-group check, processor and memory queries, console and system services,
// the bounded string, copy, file and environment helpers, the debug-print registry settings and the
// network base-driver interface that this operating system does not provide.
#pragma once
#include <cstdarg>
#include <cstdio>

#include "hwadebug.h"
#include "hwatypes.h"

#if defined(__GNUC__)
#define HWA_SCANF_LIKE(fmt, args) __attribute__((format(scanf, fmt, args)))
#else
#define HWA_SCANF_LIKE(fmt, args)
#endif

// Operating-system type codes.
typedef u32 HWA_OS_TYPE;
#define HWA_OS_UNKNOWN 0u
#define HWA_OS_DOS 1u
#define HWA_OS_EFI32 2u
#define HWA_OS_EFI64 3u
#define HWA_OS_LINUX32 4u
#define HWA_OS_WIN3XX 5u
#define HWA_OS_WIN9X 6u
#define HWA_OS_OS2 7u
#define HWA_OS_WINNT4 8u
#define HWA_OS_WIN2K 9u
#define HWA_OS_WINXP32 10u
#define HWA_OS_WINXP64 11u
#define HWA_OS_WINXP64E 12u
#define HWA_OS_LINUX64 13u
#define HWA_OS_FREEBSD32 14u
#define HWA_OS_FREEBSD64E 15u
#define HWA_OS_LINUX64E 16u
#define HWA_OS_ESXI32 17u
#define HWA_OS_ESXI64E 18u
#define HWA_OS_NWS 19u
#define HWA_OS_EFI64E 20u
#define HWA_OS_LINUXPPC 21u
#define HWA_OS_LINUXPPC64 22u
#define HWA_OS_COUNT 23u
#define HWA_OS_SOLARIS_X86 24u
#define HWA_OS_SOLARIS_64E 25u
#define HWA_OS_SOLARIS_SPARC32 26u
#define HWA_OS_SOLARIS_SPARC64 27u

// Size of the library-wide environment buffer of HwaGetEnvironmentVariable.
#define HWA_ENVIRONMENT_BUFFER_SIZE 32767u

// ---- system classification, rights, machine facts ---------------------------------------------
// TRUE when the library supports the running system; the type goes to 'osType' when it is given.
BOOLEAN HwaGetOsType(HWA_OS_TYPE* osType);
// The 15-character, blank-padded name of a type, or "Unknown".
const char* _HwaGetOsTypeName(HWA_OS_TYPE osType);
HWA_STATUS _HwaCheckAdministratorGroup(void);
u32 HwaGetLogicalCpuCount(void);
u64 HwaGetTotalPhysicalMemory(void);
u64 _HwaGetOsRsdpAddress(void);
HWA_STATUS _HwaOutputDebugString(const char* text);
void HwaClearScreen(void);
BOOLEAN HwaRebootSystem(void);
BOOLEAN _HwaEnableShutdownPrivilege(void);
BOOLEAN HwaIsNanoServer(void);
u32 HwaCountBits(u32 value);

// ---- registry settings of the debug print ------------------------------------------------------
u32 _HwaReadMapToUserSetting(void);
u32 _HwaReadDebugPrintSetting(void);

// ---- environment, strings, files ---------------------------------------------------------------
char* HwaGetEnvironmentVariable(const char* name, char* buffer, u32 bufferSize);
char* HwaStringCopySafe(char* destination, u64 destinationSize, const char* source, u64 count);
int HwaPrintStringFormattedSafe(char* buffer, u64 size, const char* format, ...) HWA_PRINTF_LIKE(3, 4);
int HwaPrintStringFormattedSafeV(char* buffer, u64 size, const char* format, va_list args);
int HwaScanStringFormattedSafe(const char* text, const char* format, ...) HWA_SCANF_LIKE(2, 3);
char* HwaStringConcatenateSafe(char* destination, u64 destinationSize, const char* source, u64 sourceSize);
char* HwaStringTokenize(char* text, const char* delimiters);
std::FILE* HwaOpenFile(const char* path, const char* mode);
int HwaFileScanFormatted(std::FILE* stream, const char* format, ...) HWA_SCANF_LIKE(2, 3);
void HwaCloseFile(std::FILE* stream);

// ---- network base-driver interface (not provided by this operating system) ----------------------
// Each prints "<name>: Function not implemented" at mask 0x4000 and answers 0xC86A0003, or FALSE
// where it answers a question. 'adapter' is the caller's adapter handle.
HWA_STATUS HwaGetBaseDriverVersion(void* adapter, char* version, u32 versionSize);
HWA_STATUS HwaGetBaseDriverVersionById(u32 driverId, char* version, u32 versionSize);
HWA_STATUS HwaGetBaseDriverVersionByLocation(const void* location, char* version, u32 versionSize);
HWA_STATUS HwaGetBaseDriverCapabilities(void* adapter, u32* capabilities);
BOOLEAN _HwaIsBaseDriverAvailable(void* adapter);
HWA_STATUS _HwaConnectToBaseDriver(void* adapter);
HWA_STATUS _HwaDisconnectFromBaseDriver(void* adapter);
HWA_STATUS _HwaStopBaseDriver(void* adapter);
HWA_STATUS _HwaStartBaseDriver(void* adapter);
BOOLEAN _HwaIsBaseDriverStopped(void* adapter);
HWA_STATUS _HwaBaseDriverReadEeprom16(void* adapter, u32 word, u16* value);
HWA_STATUS _HwaBaseDriverWriteEeprom16(void* adapter, u32 requestCode, u32 word, u16* value);
HWA_STATUS _HwaBaseDriverReadFlash(void* adapter, u8 modulePointer, u32 offset, void* buffer, u32 length);
HWA_STATUS _HwaBaseDriverReadFlashEx(void* adapter, u32 requestCode, u32 requestCode2, u32 reserved,
                                     void* buffer, u32 length);
HWA_STATUS _HwaBaseDriverWriteFlash(void* adapter, u32 chunkCode, u32 preservationLevel, u8 modulePointer,
                                    u32 offset, const void* data, u32 length);
HWA_STATUS _HwaBaseDriverEraseFlashModule(void* adapter, u8 modulePointer, u32 pageCount);
HWA_STATUS _HwaBaseDriverSendCommand(void* adapter, u16 opcode, void* buffer, u32 length);
HWA_STATUS _HwaBaseDriverReceiveDescriptor(void* adapter, u16 opcode, void* buffer, u32 length);
HWA_STATUS HwaInitializeKzDriverMode(void);
HWA_STATUS HwaInitializeDriverlessMode(void);
// Three further entry points of the interface without callers in this system.
BOOLEAN _HwaIsBaseDriverInterfaceSupported(void);
HWA_STATUS _HwaSetBaseDriverInterfaceMode(u32 mode);
HWA_STATUS _HwaGetBaseDriverInterfaceVersion(u32* version);
