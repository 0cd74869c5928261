// Library start and stop, and the kernel driver's service and connection.
//
// HwaInitializeLibrary resets the library's process-wide tables, chooses the debug output, checks the
// operating system and the caller's rights, brings up the kernel service "HWA" and opens "\\.\HWA".
// HwaExitLibrary closes the connection and removes the service again.
#pragma once
#include "hwatypes.h"

// Configuration record a tool passes to library start (3 bytes; this build does not read it).
#pragma pack(push, 1)
struct HWA_LIBRARY_CONFIGURATION {
    u8 Version;
    u8 Reserved[2];
};
#pragma pack(pop)

// Name of the kernel service and of its device.
#define HWA_KZ_SERVICE_NAME "HWA"
#define HWA_KZ_SERVICE_DISPLAY_NAME "Hwa Service "
#define HWA_KZ_DEVICE_PATH "\\\\.\\HWA"
// Version of the driver file this library speaks to (major.minor are checked).
#define HWA_KZ_DRIVER_MAJOR 1
#define HWA_KZ_DRIVER_MINOR 3
#define HWA_KZ_DRIVER_BUILD 2
#define HWA_KZ_DRIVER_PRIVATE 18

// ---- library start and stop ---------------------------------------------------------------------
HWA_STATUS HwaInitializeLibrary(const void* configuration);
HWA_STATUS HwaExitLibrary(void);
HWA_STATUS _HwaInitializeLibraryOs(void);
HWA_STATUS _HwaExitLibraryOs(void);
HWA_STATUS _HwaOpenKzDriver(void);
BOOLEAN _HwaIsUserAdministrator(void);

// Whether the system reports translated resources, as library start recorded it.
BOOLEAN _HwaUsesTranslatedResources(void);

// ---- the kernel driver's service ----------------------------------------------------------------
BOOLEAN InstallAndStartService(void);
BOOLEAN _HwaCheckKzDriverFileVersion(const char* path);
void _HwaStopAndDeleteService(void);

// ---- questions about the driver -----------------------------------------------------------------
BOOLEAN HwaIsKzDriverInstalled(void);
// Writes "%d.%d.%d.%d" into 'version' (at least 32 bytes).
HWA_STATUS _HwaGetKzDriverVersionString(char* version);
BOOLEAN _HwaIsKzDriverVersionCorrect(void);
BOOLEAN _HwaIsKzDriverLoaded(void);
HWA_STATUS _HwaEnableKzDriverDebugPrint(void);
HWA_STATUS _HwaDisableKzDriverDebugPrint(void);

// ---- driver-management entry points this operating system leaves unimplemented -----------------
HWA_STATUS _HwaLoadKzDriver(void);
HWA_STATUS _HwaUnloadKzDriver(void);
HWA_STATUS _HwaReloadKzDriver(void);
HWA_STATUS _HwaConnectToKzDriver(void);
HWA_STATUS _HwaDisconnectFromKzDriver(void);
HWA_STATUS _HwaPrintKzDriverLogs(void);
HWA_STATUS _HwaIncrementKzDriverReferenceCounter(void);
HWA_STATUS _HwaDecrementKzDriverReferenceCounter(void);
