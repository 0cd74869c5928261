// The host seam: every operating-system service and the kernel-driver connection that the library
// uses, one function per platform call with the same meaning. Results are shaped like the
// platform's: BOOL-like bool or a handle plus a per-thread last-error number, registry status codes,
// HRESULTs. The backend is chosen at link time (today: hwahost_sim).
//
// Library code includes this header and nothing else of the host.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "hwahost/errors.h"

namespace hwahost {

// ---- common ---------------------------------------------------------------------------------
using Handle = std::uint64_t;          // opaque, backend-owned
constexpr Handle kNull = 0;            // NULL-style failure (service manager, tokens, COM, lists)
constexpr Handle kInvalid = ~0ull;     // INVALID_HANDLE_VALUE-style failure (devices, lists)
using Win32Error = std::uint32_t;      // last-error / registry status / configuration-manager values
using HResult = std::int32_t;

Win32Error GetLastError();             // per thread; set by every call that can fail
void SetLastError(Win32Error);
bool CloseHandle(Handle h);            // devices, threads, tokens; closing kInvalid succeeds

// ---- (a) services and the driver connection --------------------------------------------------
namespace scm {
struct ServiceConfig {
    std::string name, displayName, imagePath;
    std::uint32_t serviceType, startType, errorControl;
};
Handle OpenManager();                                    // full access
Handle CreateService(Handle mgr, const ServiceConfig&);  // full access
Handle OpenService(Handle mgr, const char* name);        // full access
bool StartService(Handle svc);                           // no arguments
bool StopService(Handle svc);                            // control "stop"
bool DeleteService(Handle svc);
bool CloseServiceHandle(Handle h);
} // namespace scm

// ---- (b) device opens and driver-request dispatch ---------------------------------------------
namespace dev {
// Open for no access, shared read, existing only, read-only attribute. kInvalid on failure.
Handle OpenDevice(const char* path);
// Device I/O control. For the library's own driver 'in' is the request record, passed in place:
// the driver may read and write beyond inLen within the sender's buffer.
bool IoControl(Handle h, std::uint32_t code, void* in, std::uint32_t inLen, void* out, std::uint32_t outLen,
               std::uint32_t* returned);
} // namespace dev

// ---- (c) registry (local-machine hive) --------------------------------------------------------
namespace reg {
enum class Access : std::uint32_t { Read, All };
enum Type : std::uint32_t { None = 0, Sz = 1, Binary = 3, Dword = 4, MultiSz = 7, ResourceList = 8 };
Win32Error OpenKeyLocalMachine(const char* path, Access, Handle* key);
Win32Error QueryValueA(Handle key, const char* name, std::uint32_t* type, void* data, std::uint32_t* size);
Win32Error QueryValueW(Handle key, const char16_t* name, std::uint32_t* type, void* data,
                       std::uint32_t* byteSize);  // string values as UTF-16
Win32Error EnumValueA(Handle key, std::uint32_t index, char* name, std::uint32_t* nameLen, std::uint32_t* type,
                      void* data, std::uint32_t* size);  // 0 / 234 / 259
Win32Error CloseKey(Handle key);
} // namespace reg

// ---- (d) device enumeration -------------------------------------------------------------------
namespace setupdi {
struct Guid {
    std::uint32_t d1;
    std::uint16_t d2, d3;
    std::uint8_t d4[8];
};
enum : std::uint32_t { Present = 0x2, AllClasses = 0x4, DeviceInterface = 0x10 };
enum : std::uint32_t { FriendlyName = 0x0C, LocationInformation = 0x0D };
Handle GetClassDevs(const Guid* cls, const char* enumerator, std::uint32_t flags);  // kInvalid on failure
bool EnumDeviceInfo(Handle list, std::uint32_t index);                             // false + 259 at end
bool GetDeviceInstanceId(Handle list, std::uint32_t index, char* buf, std::uint32_t size,
                         std::uint32_t* required);
bool GetDeviceRegistryProperty(Handle list, std::uint32_t index, std::uint32_t property, std::uint32_t* type,
                               void* buf, std::uint32_t size, std::uint32_t* required);
Handle OpenDevRegKey(Handle list, std::uint32_t index, std::uint32_t scope, std::uint32_t keyType,
                     reg::Access);  // a reg:: handle, kInvalid on failure
std::uint32_t DevInst(Handle list, std::uint32_t index);
bool DestroyDeviceInfoList(Handle list);
} // namespace setupdi
namespace cfgmgr {
std::uint32_t OpenDevNodeSoftwareKey(std::uint32_t devInst, reg::Access, Handle* key);  // 0 = success
}

// ---- (e) management interface, one call per COM step -----------------------------------------
namespace wmi {
HResult CoInitializeApartment();
HResult CoInitializeSecurityDefault();
void CoUninitialize();
HResult CreateLocator(Handle* locator);
HResult ConnectServer(Handle locator, const char16_t* ns, Handle* services);
HResult SetProxyBlanket(Handle services);
HResult GetClassObject(Handle services, const char16_t* cls, Handle* classObj);
HResult GetMethodInParams(Handle classObj, const char16_t* method, Handle* inDef);
HResult SpawnInstance(Handle inDef, Handle* inParams);
HResult VariantUi4ToBstr(std::uint32_t value, std::u16string* bstr);
HResult PutParam(Handle inParams, const char16_t* name, const std::u16string& bstr, std::uint32_t cimType);
HResult ExecMethod(Handle services, const char16_t* objectPath, const char16_t* method, Handle inParams,
                   Handle* outParams);
void Release(Handle comObject);
} // namespace wmi

// ---- (f) firmware tables (the ACPI MCFG; other tables are read through the driver) ------------
std::uint32_t GetSystemFirmwareTable(std::uint32_t provider, std::uint32_t tableId, void* buf, std::uint32_t size);

// ---- (g) OS version, privileges, environment, debugger ----------------------------------------
namespace os {
struct VersionInfo {
    std::uint32_t major, minor, build, platformId;
    char csd[128];
};
bool GetVersion(VersionInfo*);
std::uint16_t ProcessorArchitecture();
std::uint32_t CurrentProcessId();
struct ProcInfo {
    std::uint64_t processorMask;
    std::uint32_t relationship;
};
bool GetLogicalProcessorInformation(ProcInfo* buf, std::uint32_t* count);  // 122 when buf is short
bool TotalPhysicalMemory(std::uint64_t* bytes);
// Returns the length copied (without the terminator), the size needed when 'size' is too small,
// or 0 with last error 203 when the variable is absent.
std::uint32_t GetEnvironmentVariable(const char* name, char* buf, std::uint32_t size);
void OutputDebugString(const char* text);  // debugger-output sink
void ClearConsole();
bool ExitWindows(std::uint32_t flags, std::uint32_t reason);
} // namespace os
namespace security {
bool CheckBuiltinAdministrators(bool* sidBuilt, bool* member);
Handle OpenThreadToken(bool forAdjust);  // kNull + 1008 when the thread has no token of its own
Handle OpenProcessToken(bool forAdjust);
bool BuiltinAdministratorsSid(std::string* sid);  // "S-1-5-32-544"; false = not built
struct Group {
    std::string sid;
    std::uint32_t attributes;  // enabled 0x4, deny-only 0x10
};
bool GetTokenGroups(Handle token, Group* buf, std::uint32_t* count);  // size query: buf == nullptr
bool EnablePrivilege(Handle token, const char* name);
} // namespace security

// ---- (h) files, system directory, version resource, own resources ------------------------------
namespace fs {
std::uint32_t GetSystemDirectoryA(char* buf, std::uint32_t size);
std::uint32_t GetSystemDirectoryW(char16_t* buf, std::uint32_t size);
std::FILE* OpenFileW(const char16_t* path, const char* mode);
std::uint32_t GetTempFileName(const char16_t* dir, const char16_t* prefix, std::uint32_t unique,
                              char16_t* out /*260*/);  // creates the empty file; 0 = failure
bool DeleteFile(const char16_t* path);
bool MoveFile(const char16_t* from, const char16_t* to);  // fails when 'to' exists
std::uint32_t GetFileAttributes(const char16_t* path);    // 0xFFFFFFFF when absent
std::uint32_t GetFileVersionInfoSize(const char* path);
bool GetFileVersionInfo(const char* path, std::uint32_t size, void* block);
struct FixedFileInfo {
    std::uint32_t fileVersionMS, fileVersionLS;
};
bool VerQueryRoot(const void* block, const FixedFileInfo** info);
} // namespace fs
namespace res {
Handle Find(const char16_t* type, std::uint32_t id);
bool Load(Handle r, const std::uint8_t** data, std::uint32_t* size);
void Free(Handle r);
} // namespace res

// ---- (i) time ---------------------------------------------------------------------------------
namespace clock {
bool QueryPerformanceCounter(std::int64_t* ticks);
bool QueryPerformanceFrequency(std::int64_t* hz);  // false or 0 = no counter
// The calendar clock (UTC) as 100-ns intervals since 1601-01-01.
void GetSystemTimeAsFileTime(std::uint64_t* fileTime);
} // namespace clock

// ---- (j) threads (atomics and the spinlock use std::atomic_ref, not the host) -----------------
namespace thread {
using Start = std::uint32_t (*)(void*);
Handle Create(Start, void* param, std::uint32_t* id);  // kNull on failure
std::uint32_t WaitForThread(Handle, std::uint32_t timeoutMs);  // 0 / 0x102 / 0xFFFFFFFF, virtual ms
bool Terminate(Handle, std::uint32_t exitCode);
bool GetExitCode(Handle, std::uint32_t* code);  // 259 while running
void Sleep(std::uint32_t ms);                   // virtual ms
} // namespace thread

} // namespace hwahost
