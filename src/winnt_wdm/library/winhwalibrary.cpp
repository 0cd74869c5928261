// Library start and stop, and the kernel driver's service and connection.
#include "winhwalibrary.h"

#include <cstdio>
#include <cstring>

#include "hwadebug.h"
#include "hwahost/host.h"
#include "hwaioctllib.h"
#include "hwaupcalls.h"
#include "pciexp_i.h"
#include "winhwbus_i.h"
#include "hwaprim.h"
#include "winlibraryos_i.h"
#include "winthread_i.h"
#include "hwastatus.h"

namespace {

// Service parameters: kernel driver, started on demand, normal error control.
constexpr std::uint32_t kServiceKernelDriver = 1;
constexpr std::uint32_t kServiceDemandStart = 3;
constexpr std::uint32_t kServiceErrorNormal = 1;

// Room for the system directory, and for the driver path in the service step and in the queries.
constexpr u32 kSystemDirectorySize = 260;
// Fits the longest path the service step can build: a directory of 259 characters, the 20
// characters of "\Drivers\kzpw64e.sys" and the terminator make exactly 280. A longer driver file
// name needs a larger value here.
constexpr u32 kServicePathSize = 280;
constexpr u32 kQueryPathSize = 260;
// Room for "%d.%d.%d.%d" of four 16-bit numbers.
constexpr u32 kVersionTextSize = 32;

// Whether the system reports translated resources (set at library start).
BOOLEAN g_TranslatedResources = FALSE;

// The driver file of the running system: "<system directory>\Drivers\<file>". With 'announce' the
// choice is printed as the service step does. The type is taken only when the system is supported.
void FormatKzDriverPath(char* path, u32 size, const char* systemDirectory, BOOLEAN announce) {
    // Stays HWA_OS_UNKNOWN when HwaGetOsType returns false, whatever was written to 'detected', so
    // an unsupported system falls through to the default file name below.
    HWA_OS_TYPE type = HWA_OS_UNKNOWN;
    HWA_OS_TYPE detected = HWA_OS_UNKNOWN;
    if (HwaGetOsType(&detected)) {
        type = detected;
    }
    // The Win32 file is the default: any type other than the three cases below, the unknown one
    // included, ends up with kzpw32.sys.
    const char* pattern = "%s\\Drivers\\kzpw32.sys";
    const char* line = "Loading Win32 driver\n";
    switch (type) {
    case HWA_OS_WINNT4:
        pattern = "%s\\Drivers\\kzpnt4.sys";
        line = "Loading NT4 driver\n";
        break;
    case HWA_OS_WINXP64:
        pattern = "%s\\Drivers\\kzpw64.sys";
        line = "Loading Win64 driver\n";
        break;
    case HWA_OS_WINXP64E:
        pattern = "%s\\Drivers\\kzpw64e.sys";
        line = "Loading Win64e driver\n";
        break;
    default:
        break;
    }
    if (announce) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "%s", line);
    }
    HwaPrintStringFormattedSafe(path, size, pattern, systemDirectory);
}

// The driver path for the queries; FALSE (with "Incorrect OS") when the system is not supported.
BOOLEAN GetQueryDriverPath(char* path) {
    // A null argument asks only whether the system is supported. The test has to come before the
    // path is built, because FormatKzDriverPath reports no failure and would hand back the Win32
    // path on an unsupported system.
    if (!HwaGetOsType(nullptr)) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "Incorrect OS\n");
        return FALSE;
    }
    char systemDirectory[kSystemDirectorySize] = {0};
    hwahost::fs::GetSystemDirectoryA(systemDirectory, kSystemDirectorySize);
    FormatKzDriverPath(path, kQueryPathSize, systemDirectory, FALSE);
    return TRUE;
}

// Both registration attempts in InstallAndStartService use the one record built here, so a service
// created the second time has the same name, path and start settings as the first.
hwahost::scm::ServiceConfig KzServiceConfig(const char* driverPath) {
    hwahost::scm::ServiceConfig config;
    config.name = HWA_KZ_SERVICE_NAME;
    config.displayName = HWA_KZ_SERVICE_DISPLAY_NAME;
    config.imagePath = driverPath;
    config.serviceType = kServiceKernelDriver;
    config.startType = kServiceDemandStart;
    config.errorControl = kServiceErrorNormal;
    return config;
}

// The bus layer's answer on whether the system reports translated resources (it walks the
// registry's resource map).
BOOLEAN SystemUsesTranslatedResources() {
    return _HwaSystemUsesTranslatedResources();
}

// Starting counts as done when the service starts or already runs.
bool StartKzService(hwahost::Handle service) {
    // The last error is read only after a failed start and with no call in between that could
    // replace it. A service left running by an earlier session therefore counts as started.
    return hwahost::scm::StartService(service) ||
           hwahost::GetLastError() == hwahost::kErrorServiceAlreadyRunning;
}

// Shared body of the unimplemented entry points at the end: it logs the caller's name, changes no
// state and returns a fixed status.
HWA_STATUS NotImplemented(const char* name) {
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "%s: Function not implemented\n", name);
    return HWA_NOT_IMPLEMENTED;
}

} // namespace

// ---- library start and stop -------------------------------------------------------------------------

HWA_STATUS HwaInitializeLibrary(const void* /*configuration: not read by this build*/) {
    return _HwaInitializeLibraryOs();
}

HWA_STATUS HwaExitLibrary(void) {
    // The stop's result is passed on, so that a tool learns when the driver could not be let go.
    return _HwaExitLibraryOs();
}

// Prepares the library's own state first, then the debug masks, so that the messages of the later
// steps can already be printed. The driver connection comes last and its status becomes the result
// of the whole start.
HWA_STATUS _HwaInitializeLibraryOs(void) {
    // The steps from here to the resource query come before the operating-system check, so they
    // have run even when the start ends with HWA_INCORRECT_OS.
    _HwaClearTimerCallbackSlots();
    _HwaClearAdapterHandleTable();
    _HwaClearConfigSpaceStore();
    _HwaClearDeviceIdOverrides();

    _HwaSetKzDriverProcessId(hwahost::os::CurrentProcessId());
    _HwaSetMapToUserValue(_HwaReadMapToUserSetting());
    _HwaSetUserModeMappingMode(HwaIsUserModeMapping());

    HWA_DEBUG_MASK mask = 0;
    if (_HwaGetDebugMaskFromEnvironment(&mask)) {
        _HwaSetDebugMask(mask);
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "Debug print enabled by system variable\n");
    }
    // The registry value overrides the environment.
    const u32 registryMask = _HwaReadDebugPrintSetting();
    // Zero stands for no registry setting, so it cannot switch output off: with an environment
    // mask of 0x10, a registry value of 0 leaves 0x10 in force, while 0x4 is set in its place.
    if (registryMask != 0) {
        _HwaSetDebugMask(registryMask);
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "Debug print enabled by registry parameter\n");
    }

    // The answer is kept for _HwaUsesTranslatedResources, so the resource map is walked once per
    // library start and not at each question.
    g_TranslatedResources = SystemUsesTranslatedResources();
    if (g_TranslatedResources) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "System uses translated resources\n");
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "System can use raw resources\n");
    }

    // Stops before any service is touched. Without this test the service step would go on with the
    // Win32 driver file on a system that is not supported.
    if (!HwaGetOsType(nullptr)) {
        return HWA_INCORRECT_OS;
    }
    return _HwaOpenKzDriver();
}

// Connects in a fixed order: check rights, get the service running, open the device, store the
// handle, then switch on driver output. The last step needs the stored connection, so it cannot
// move up.
HWA_STATUS _HwaOpenKzDriver(void) {
    // Creating and starting a kernel driver service needs administrator rights, so a caller
    // without them gets a clear HWA_ACCESS_DENIED here instead of a failed open later.
    if (!_HwaIsUserAdministrator()) {
        return HWA_ACCESS_DENIED;
    }
    // A service that failed to start shows as a failed open below.
    InstallAndStartService();

    // The open decides the outcome, not the service step's result: if the driver's device is
    // already present, the connection succeeds even when InstallAndStartService returned FALSE.
    const hwahost::Handle handle = hwahost::dev::OpenDevice(HWA_KZ_DEVICE_PATH);
    // Translates the host layer's invalid value into the library's own marker. It is stored on
    // failure too, so no handle from an earlier connection stays behind.
    _HwaSetKzDriverHandle(handle == hwahost::kInvalid ? HWA_INVALID_DRIVER_HANDLE : handle);
    if (handle == hwahost::kInvalid) {
        return HWA_DRIVER_CONNECTION_FAILED;
    }
    // A mask set before the connection existed could not reach the driver; switch its own output on
    // now that it can hear us.
    if (((HwaGetDebugMask() | _HwaGetSdkDebugMask()) & HWA_DEBUG_KZ_DRIVER) != 0) {
        _HwaSetKzDriverDebugPrint(1);
    }
    return 0;
}

// Fails closed: the flags start as false and all three must be true, so a check that could not be
// carried out is treated as "not an administrator".
BOOLEAN _HwaIsUserAdministrator(void) {
    bool sidBuilt = false;
    bool member = false;
    const bool checked = hwahost::security::CheckBuiltinAdministrators(&sidBuilt, &member);
    return (checked && sidBuilt && member) ? TRUE : FALSE;
}

// The reverse of _HwaOpenKzDriver, and order matters. The close request needs the live handle, the
// handle must be closed before the service stops because Windows does not unload a driver with
// open handles, and the stored value is reset last because CloseHandle reads it.
HWA_STATUS _HwaExitLibraryOs(void) {
    HWA_STATUS status = 0;
    // Results 0 and 1 are both accepted; from 2 upwards the status becomes
    // HWA_DRIVER_HANDLE_INVALID, but the steps below still run.
    if (_HwaCloseKzDriverConnection() > 1) {
        status = HWA_DRIVER_HANDLE_INVALID;
    }
    // The handle is let go and the service removed even when the driver refused the close, so that
    // the driver does not stay loaded behind the tool's back; the failure is still reported.
    if (!hwahost::CloseHandle(_HwaGetKzDriverHandle())) {
        status = HWA_DRIVER_HANDLE_INVALID;
    }
    // Returns nothing, so a service that could not be stopped or deleted does not show in the
    // status.
    _HwaStopAndDeleteService();
    _HwaSetKzDriverHandle(HWA_INVALID_DRIVER_HANDLE);
    return status;
}

// FALSE until HwaInitializeLibrary has run, because the flag is set only there.
BOOLEAN _HwaUsesTranslatedResources(void) {
    return g_TranslatedResources;
}

// ---- the kernel driver's service ----------------------------------------------------------------------

BOOLEAN InstallAndStartService(void) {
    // Returns TRUE only when the service is running at the end. There are at most two start
    // attempts: one with the new or already registered service, and one after deleting and
    // registering it again.
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "InstallAndStartService - Starting the service.\n");
    char systemDirectory[kSystemDirectorySize] = {0};
    hwahost::fs::GetSystemDirectoryA(systemDirectory, kSystemDirectorySize);
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "System folder is %s\n", systemDirectory);

    char driverPath[kServicePathSize] = {0};
    FormatKzDriverPath(driverPath, kServicePathSize, systemDirectory, TRUE);
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "%s\n", driverPath);

    // Checked before the service manager is opened, so nothing is registered for an unusable file.
    // A missing file, unreadable version data and a different major or minor number all take this
    // exit.
    if (!_HwaCheckKzDriverFileVersion(driverPath)) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "Driver not found !!!\n");
        return FALSE;
    }

    const hwahost::Handle manager = hwahost::scm::OpenManager();
    const hwahost::scm::ServiceConfig config = KzServiceConfig(driverPath);
    // Creation fails when the name is already registered, for example by a session that did not
    // clean up; the entry is then opened instead. Such an entry keeps its own stored image path,
    // which may differ from 'driverPath'; only the second attempt below registers the new one.
    hwahost::Handle service = hwahost::scm::CreateService(manager, config);
    if (service == hwahost::kNull) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "ServiceHandle is NULL - create failed %d\n",
                            (int)hwahost::GetLastError());
        service = hwahost::scm::OpenService(manager, HWA_KZ_SERVICE_NAME);
        if (service == hwahost::kNull) {
            HwaMaskedDebugPrint(HWA_DEBUG_OS, "ServiceHandle is still NULL - failing to start driver\n");
            hwahost::scm::CloseServiceHandle(manager);
            return FALSE;
        }
    }

    BOOLEAN running = FALSE;
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "Starting service\n");
    if (StartKzService(service)) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "Service is running!\n");
        running = TRUE;
    } else {
        // One more try with a freshly registered service.
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "Service failed to start: %d\n", (int)hwahost::GetLastError());
        // DeleteService only marks the entry, and Windows removes it once the service has stopped
        // and its open handles are closed. The handle must therefore be closed before
        // CreateService can use the same name again.
        hwahost::scm::StopService(service);
        hwahost::scm::DeleteService(service);
        hwahost::scm::CloseServiceHandle(service);
        service = hwahost::scm::CreateService(manager, config);
        if (service == hwahost::kNull) {
            HwaMaskedDebugPrint(HWA_DEBUG_OS, "Couldnt create the service the 2nd time either\n");
            HwaMaskedDebugPrint(HWA_DEBUG_OS, "ServiceHandle is NULL - create failed %d\n",
                                (int)hwahost::GetLastError());
        } else if (StartKzService(service)) {
            HwaMaskedDebugPrint(HWA_DEBUG_OS, "Service is re-running!\n");
            running = TRUE;
        }
    }

    // Null here only when the second creation failed. Closing the handle does not stop the
    // service; _HwaStopAndDeleteService later finds it again by name.
    if (service != hwahost::kNull) {
        hwahost::scm::CloseServiceHandle(service);
    }
    hwahost::scm::CloseServiceHandle(manager);
    return running;
}

// Accepts the file when major and minor equal the expected numbers. Build and revision may differ;
// they are read only for the mismatch message.
BOOLEAN _HwaCheckKzDriverFileVersion(const char* path) {
    if (path == nullptr) {
        return FALSE;
    }
    // Zero means that the file is missing or carries no version resource; both count as a wrong
    // version.
    const std::uint32_t size = hwahost::fs::GetFileVersionInfoSize(path);
    if (size == 0) {
        return FALSE;
    }
    void* block = HwaAllocateMemory(size, __FILE__, __LINE__);
    if (block == nullptr) {
        return FALSE;
    }
    BOOLEAN correct = FALSE;
    const hwahost::fs::FixedFileInfo* info = nullptr;
    // 'info' points into 'block', so the numbers must be read before the block is freed below.
    if (hwahost::fs::GetFileVersionInfo(path, size, block) && hwahost::fs::VerQueryRoot(block, &info) &&
        info != nullptr) {
        // Each 32-bit half packs two numbers, the first in the upper 16 bits: a fileVersionMS of
        // 0x00050003 gives major 5 and minor 3.
        const int major = (int)(info->fileVersionMS >> 16);
        const int minor = (int)(info->fileVersionMS & 0xFFFF);
        const int build = (int)(info->fileVersionLS >> 16);
        const int revision = (int)(info->fileVersionLS & 0xFFFF);
        if (major == HWA_KZ_DRIVER_MAJOR && minor == HWA_KZ_DRIVER_MINOR) {
            correct = TRUE;
        } else {
            // Goes to standard output rather than the debug print, so the user sees it whatever
            // the debug mask is; the flush makes it appear at once.
            std::printf(
                "\nDriver Mismatch Error - please reinstall the driver.\nDriver version is v%d.%d.%d.%d - "
                "expected v%d.%d.%d.%d\n",
                major, minor, build, revision, HWA_KZ_DRIVER_MAJOR, HWA_KZ_DRIVER_MINOR, HWA_KZ_DRIVER_BUILD,
                HWA_KZ_DRIVER_PRIVATE);
            std::fflush(stdout);
        }
    }
    HwaFreeMemory(block, __FILE__, __LINE__);
    return correct;
}

// Works by service name and keeps no handle from the start, so it also removes a service that was
// registered or running before this library started.
void _HwaStopAndDeleteService(void) {
    const hwahost::Handle manager = hwahost::scm::OpenManager();
    if (manager == hwahost::kNull) {
        return;
    }
    const hwahost::Handle service = hwahost::scm::OpenService(manager, HWA_KZ_SERVICE_NAME);
    if (service != hwahost::kNull) {
        hwahost::scm::StopService(service);
        hwahost::scm::DeleteService(service);
        hwahost::scm::CloseServiceHandle(service);
    }
    hwahost::scm::CloseServiceHandle(manager);
}

// ---- questions about the driver ---------------------------------------------------------------------------

BOOLEAN HwaIsKzDriverInstalled(void) {
    char driverPath[kQueryPathSize] = {0};
    if (!GetQueryDriverPath(driverPath)) {
        return FALSE;
    }
    if (hwahost::fs::GetFileVersionInfoSize(driverPath) != 0) {
        return TRUE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "%s: KZ driver not found\n", "HwaIsKzDriverInstalled");
    return FALSE;
}

// The caller's buffer must hold 32 bytes, since no size is passed in. It is written only on
// success; a null pointer gives 1, and an unsupported system or unreadable file gives
// HWA_INITIALIZATION_FAILED.
HWA_STATUS _HwaGetKzDriverVersionString(char* version) {
    if (version == nullptr) {
        return 1;
    }
    char driverPath[kQueryPathSize] = {0};
    if (!GetQueryDriverPath(driverPath)) {
        return HWA_INITIALIZATION_FAILED;
    }
    const std::uint32_t size = hwahost::fs::GetFileVersionInfoSize(driverPath);
    if (size == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "KZ driver not found\n");
        return HWA_INITIALIZATION_FAILED;
    }
    void* block = HwaAllocateMemory(size, __FILE__, __LINE__);
    if (block == nullptr) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "Cannot allocate memory\n");
        return HWA_NOT_ENOUGH_SPACE;
    }
    HWA_STATUS status = 0;
    const hwahost::fs::FixedFileInfo* info = nullptr;
    if (hwahost::fs::GetFileVersionInfo(driverPath, size, block) && hwahost::fs::VerQueryRoot(block, &info) &&
        info != nullptr) {
        // Four numbers of at most 65535 take 20 digits, 3 dots and a terminator, 24 bytes in all,
        // so the 32 bytes are enough.
        HwaPrintStringFormattedSafe(version, kVersionTextSize, "%d.%d.%d.%d",
                                    (int)(info->fileVersionMS >> 16), (int)(info->fileVersionMS & 0xFFFF),
                                    (int)(info->fileVersionLS >> 16), (int)(info->fileVersionLS & 0xFFFF));
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "Cannot get KZ driver info\n");
        status = HWA_INITIALIZATION_FAILED;
    }
    HwaFreeMemory(block, __FILE__, __LINE__);
    return status;
}

// Judges the driver file on disk, not the driver answering on the open connection; a version that
// cannot be read counts as not correct.
BOOLEAN _HwaIsKzDriverVersionCorrect(void) {
    if (!_HwaIsKzDriverLoaded()) {
        return FALSE;
    }
    char found[kVersionTextSize] = {0};
    const HWA_STATUS status = _HwaGetKzDriverVersionString(found);
    if (status != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "_HwaIsKzDriverVersionCorrect: Cannot read driver version: 0x%x\n",
                            status);
        return FALSE;
    }
    char required[kVersionTextSize] = {0};
    // Holds only major and minor, so build and revision take no part in the decision.
    HwaPrintStringFormattedSafe(required, sizeof(required), "%d.%d", HWA_KZ_DRIVER_MAJOR,
                                HWA_KZ_DRIVER_MINOR);
    if (std::strncmp(found, required, std::strlen(required)) == 0) {
        return TRUE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_OS,
                        "_HwaIsKzDriverVersionCorrect: Version not correct - Required %s, Found %s\n",
                        required, found);
    return FALSE;
}

BOOLEAN _HwaIsKzDriverLoaded(void) {
    return TRUE;
}

// Acts whatever the debug masks say, unlike the switch-on in _HwaOpenKzDriver, which depends on
// HWA_DEBUG_KZ_DRIVER.
HWA_STATUS _HwaEnableKzDriverDebugPrint(void) {
    if (!_HwaIsKzDriverConnected()) {
        return HWA_KZ_DRIVER_NOT_CONNECTED;
    }
    _HwaSetKzDriverDebugPrint(1);
    return 0;
}

// Leaves the library's debug masks alone, so the next library start switches driver output on
// again if the masks then ask for it.
HWA_STATUS _HwaDisableKzDriverDebugPrint(void) {
    if (!_HwaIsKzDriverConnected()) {
        return HWA_KZ_DRIVER_NOT_CONNECTED;
    }
    _HwaSetKzDriverDebugPrint(0);
    return 0;
}

// ---- driver-management entry points this operating system leaves unimplemented ----------------------------

HWA_STATUS _HwaLoadKzDriver(void) {
    // On this system the driver is loaded by InstallAndStartService during library start, not
    // through this entry point.
    return NotImplemented("_HwaLoadKzDriver");
}

HWA_STATUS _HwaUnloadKzDriver(void) {
    return NotImplemented("_HwaUnloadKzDriver");
}

HWA_STATUS _HwaReloadKzDriver(void) {
    return NotImplemented("_HwaReloadKzDriver");
}

HWA_STATUS _HwaConnectToKzDriver(void) {
    // The connection is made by _HwaOpenKzDriver instead, as the last step of
    // HwaInitializeLibrary.
    return NotImplemented("_HwaConnectToKzDriver");
}

HWA_STATUS _HwaDisconnectFromKzDriver(void) {
    // The connection is let go by _HwaExitLibraryOs; calling this entry point leaves the handle
    // open.
    return NotImplemented("_HwaDisconnectFromKzDriver");
}

HWA_STATUS _HwaPrintKzDriverLogs(void) {
    return NotImplemented("_HwaPrintKzDriverLogs");
}

HWA_STATUS _HwaIncrementKzDriverReferenceCounter(void) {
    return NotImplemented("_HwaIncrementKzDriverReferenceCounter");
}

HWA_STATUS _HwaDecrementKzDriverReferenceCounter(void) {
    return NotImplemented("_HwaDecrementKzDriverReferenceCounter");
}
