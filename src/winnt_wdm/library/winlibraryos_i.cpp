// Operating-system utilities of the library's Windows layer.
#include "winlibraryos_i.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "hwadebug.h"
#include "hwahost/host.h"
#include "hwastatus.h"

namespace {

// Platform ids of the version query.
constexpr u32 kPlatformWin9x = 1;
constexpr u32 kPlatformNt = 2;

// Processor architectures of the system information.
constexpr u16 kArchitectureIa64 = 6;
constexpr u16 kArchitectureAmd64 = 9;
// A 32-bit process running on 64-bit Windows is told this architecture, so HwaGetOsType must treat
// it like AMD64; without that case it would be classed as 32-bit Windows.
constexpr u16 kArchitectureIa32OnWin64 = 10;

// Relationship of a processor-information entry that describes one processor core.
constexpr u32 kRelationProcessorCore = 0;

// Token group attributes.
constexpr u32 kGroupEnabled = 0x4;
// Windows uses a group marked this way only to refuse access, never to grant it. An administrator
// running without elevation carries the group in this form.
constexpr u32 kGroupUseForDenyOnly = 0x10;

// Restart request of the system shutdown call.
constexpr u32 kExitWindowsReboot = 0x2;
// Reason: "other, planned".
constexpr u32 kShutdownReasonPlanned = 0x80000000u;

// Parent key of the settings that ReadSdkDword fetches, opened below the local-machine root.
const char* const kSdkKey = "Software\\Orvane\\SDK";
const char* const kServerLevelsKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Server\\ServerLevels";

// _HwaGetOsTypeName indexes this table directly with the HWA_OS_TYPE value, so the order of the
// entries must follow that enumeration. Names are padded with blanks to 15 characters.
const char* const kOsTypeNames[] = {
    nullptr,           "DOS            ", "EFI32          ", "EFI64          ", "LINUX32        ",
    "WIN3XX         ", "WIN9X          ", "OS2            ", "WINNT4         ", "WIN2K          ",
    "WINXP32        ", "WINXP64        ", "WINXP64E       ", "LINUX64        ", "FREEBSD32      ",
    "FREEBSD64e     ", "LINUX64E       ", "ESXI32         ", "ESXI64E        ", "NWS            ",
    "EFI64E         ", "LINUXPPC       ", "LINUXPPC64     ", "COUNT          ", "SOLARIS_X86    ",
    "SOLARIS_64E    ", "SOLARIS_SPARC32", "SOLARIS_SPARC64",
};

// The library-wide buffer that HwaGetEnvironmentVariable answers in.
char g_EnvironmentBuffer[HWA_ENVIRONMENT_BUFFER_SIZE];
// The saved position of HwaStringTokenize.
char* g_TokenizePosition = nullptr;

// Reads a 4-byte value under the library's registry key; 'fallback' when the key or the value is
// missing or is not 4 bytes long.
u32 ReadSdkDword(const char* name, u32 fallback) {
    hwahost::Handle key = hwahost::kNull;
    if (hwahost::reg::OpenKeyLocalMachine(kSdkKey, hwahost::reg::Access::Read, &key) !=
        hwahost::kErrorSuccess) {
        return fallback;
    }
    u32 value = 0;
    std::uint32_t type = 0;
    // Goes in as the room in 'value' and comes back as the stored length. The check after the
    // query compares it again, so a shorter value cannot pass as a partly filled number.
    std::uint32_t size = sizeof(value);
    const hwahost::Win32Error result = hwahost::reg::QueryValueA(key, name, &type, &value, &size);
    hwahost::reg::CloseKey(key);
    if (result != hwahost::kErrorSuccess || size != sizeof(value)) {
        return fallback;
    }
    return value;
}

// Opens the thread's token or, when the thread has none, the process token.
hwahost::Handle OpenCallerToken(bool forAdjust) {
    // A thread that impersonates another account has its own token, and that identity is the one
    // that counts for its access checks, so it is tried first. The caller must close the returned
    // handle; kNull means that neither token could be opened.
    hwahost::Handle token = hwahost::security::OpenThreadToken(forAdjust);
    if (token == hwahost::kNull) {
        token = hwahost::security::OpenProcessToken(forAdjust);
    }
    return token;
}

// Common answer of the base-driver entry points that return a status: it logs the caller's name
// and leaves that caller's arguments and output buffers untouched.
HWA_STATUS NotImplemented(const char* name) {
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "%s: Function not implemented\n", name);
    return HWA_NOT_IMPLEMENTED;
}

// Counterpart of NotImplemented for the yes/no entry points, which answer FALSE instead of a
// status.
BOOLEAN NotImplementedQuestion(const char* name) {
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "%s: Function not implemented\n", name);
    return FALSE;
}

} // namespace

// ---- system classification ------------------------------------------------------------------------

BOOLEAN HwaGetOsType(HWA_OS_TYPE* osType) {
    hwahost::os::VersionInfo version{};
    if (!hwahost::os::GetVersion(&version)) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "Cannot get OS Version. Error code: %d\n",
                            (int)hwahost::GetLastError());
        // This exit leaves *osType unwritten, so a caller cannot tell an unsupported system from a
        // failed query by the return value alone.
        return FALSE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_OS, "OsVersionInfo: %d, Minor: %d, Platform %d, WIN32_NT: %d\n",
                        (int)version.major, (int)version.minor, (int)version.platformId, (int)kPlatformNt);
    const u16 architecture = hwahost::os::ProcessorArchitecture();

    HWA_OS_TYPE type = HWA_OS_UNKNOWN;
    BOOLEAN supported = FALSE;
    if (version.platformId == kPlatformWin9x) {
        // The type is reported, but 'supported' stays FALSE, as it does for NT 4 and IA-64 below.
        type = HWA_OS_WIN9X;
    } else if (version.platformId == kPlatformNt) {
        // Version 5.1 and everything from 6.0 up share the XP names, and only the architecture
        // separates them. Version 10.0 on AMD64, for example, gives HWA_OS_WINXP64E and TRUE,
        // while 5.0 falls through to the Windows 2000 branch.
        if ((version.major == 5 && version.minor >= 1) || version.major >= 6) {
            if (architecture == kArchitectureIa64) {
                HwaMaskedDebugPrint(HWA_DEBUG_OS, "64 bit Windows Detected\n");
                type = HWA_OS_WINXP64;
            } else if (architecture == kArchitectureAmd64 || architecture == kArchitectureIa32OnWin64) {
                HwaMaskedDebugPrint(HWA_DEBUG_OS, "x86-64 processor on 64-bit Windows Detected\n");
                type = HWA_OS_WINXP64E;
                supported = TRUE;
            } else {
                HwaMaskedDebugPrint(HWA_DEBUG_OS, "32 bit Windows Detected\n");
                type = HWA_OS_WINXP32;
                supported = TRUE;
            }
        } else if (version.major == 5) {
            type = HWA_OS_WIN2K;
            supported = TRUE;
        } else if (version.major == 4) {
            type = HWA_OS_WINNT4;
        } else {
            type = HWA_OS_WIN2K;
            supported = TRUE;
        }
    }
    // The type is optional; a caller that passes NULL gets only the supported answer.
    if (osType != nullptr) {
        *osType = type;
    }
    return supported;
}

const char* _HwaGetOsTypeName(HWA_OS_TYPE osType) {
    // The bound comes from the table itself: with 28 entries, 27 is the last valid index and 28
    // already gives "Unknown". The returned strings are static and must not be freed.
    if (osType == HWA_OS_UNKNOWN || osType >= sizeof(kOsTypeNames) / sizeof(kOsTypeNames[0])) {
        return "Unknown";
    }
    return kOsTypeNames[osType];
}

// ---- rights --------------------------------------------------------------------------------------

HWA_STATUS _HwaCheckAdministratorGroup(void) {
    hwahost::os::VersionInfo version{};
    // Windows 9x has no security tokens, so every caller passes there. When the version query
    // fails, the check goes on to the token instead of granting anything.
    if (hwahost::os::GetVersion(&version) && version.platformId == kPlatformWin9x) {
        return 0;
    }

    const hwahost::Handle token = OpenCallerToken(false);
    if (token == hwahost::kNull) {
        return HWA_ACCESS_DENIED;
    }

    HWA_STATUS status = HWA_ACCESS_DENIED;
    std::uint32_t count = 0;
    // Sizing call: without an array it only delivers the number of groups. Its result is ignored
    // because a count left at 0 ends in the allocation-failed status below.
    hwahost::security::GetTokenGroups(token, nullptr, &count);
    hwahost::security::Group* groups = count ? new (std::nothrow) hwahost::security::Group[count] : nullptr;
    if (groups == nullptr || !hwahost::security::GetTokenGroups(token, groups, &count)) {
        status = HWA_RESOURCE_ALLOCATION_FAILED;
    } else {
        std::string administrators;
        // The group is matched by its SID because its display name differs between language
        // versions of Windows. If the SID cannot be obtained, the status stays HWA_ACCESS_DENIED.
        if (hwahost::security::BuiltinAdministratorsSid(&administrators)) {
            for (std::uint32_t i = 0; i < count; ++i) {
                // Membership counts only when the group is enabled and not deny-only. Attributes
                // 0x7 pass (0x4 set, 0x10 clear), while 0x10 alone fails both tests.
                if (groups[i].sid == administrators && (groups[i].attributes & kGroupEnabled) != 0 &&
                    (groups[i].attributes & kGroupUseForDenyOnly) == 0) {
                    status = 0;
                    break;
                }
            }
        }
    }
    // Success and failure both leave through here, so the array and the token are released once;
    // deleting a null array is harmless.
    delete[] groups;
    hwahost::CloseHandle(token);
    return status;
}

// ---- machine facts -------------------------------------------------------------------------------

u32 HwaCountBits(u32 value) {
    u32 count = 0;
    // Each step clears the lowest set bit, so the loop runs once per set bit: 1011 becomes 1010,
    // then 1000, then 0, giving 3.
    for (; value != 0; value &= value - 1) {
        ++count;
    }
    return count;
}

// Asks twice, first for the number of entries and then for the entries, and adds up the processors
// of each core. The failure paths return 1, so a caller cannot distinguish an error from a
// single-processor machine.
u32 HwaGetLogicalCpuCount(void) {
    std::uint32_t count = 0;
    // The sizing call is expected to fail with "insufficient buffer"; only a different error means
    // that the query itself does not work.
    if (!hwahost::os::GetLogicalProcessorInformation(nullptr, &count) &&
        hwahost::GetLastError() != hwahost::kErrorInsufficientBuffer) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS,
                            "HwaGetLogicalCpuCount: Error, unknown error when execute "
                            "GetLogicalProcessorInformation function: %lu\n",
                            (unsigned long)hwahost::GetLastError());
        return 1;
    }
    if (count == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS,
                            "HwaGetLogicalCpuCount: Error, buffer length returned by the function is 0!\n");
        return 1;
    }
    hwahost::os::ProcInfo* entries = new (std::nothrow) hwahost::os::ProcInfo[count];
    if (entries == nullptr) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "HwaGetLogicalCpuCount: Error, cannot allocate memory!\n");
        return 1;
    }
    if (!hwahost::os::GetLogicalProcessorInformation(entries, &count)) {
        HwaMaskedDebugPrint(HWA_DEBUG_OS,
                            "HwaGetLogicalCpuCount: Error, unknown error when execute "
                            "GetLogicalProcessorInformation function: %lu\n",
                            (unsigned long)hwahost::GetLastError());
        delete[] entries;
        return 1;
    }
    u32 processors = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries for caches, NUMA nodes and packages cover the same processors again, so counting
        // them would inflate the total.
        if (entries[i].relationship == kRelationProcessorCore) {
            // A core's mask has one bit per logical processor. Two hyper-threaded cores with masks
            // 0x3 and 0xC add 2 each, giving 4.
            processors += HwaCountBits((u32)(entries[i].processorMask & 0xFFFFFFFFu));
        }
    }
    delete[] entries;
    return processors;
}

u64 HwaGetTotalPhysicalMemory(void) {
    std::uint64_t bytes = 0;
    if (!hwahost::os::TotalPhysicalMemory(&bytes)) {
        // Zero stands for a failed query, so callers should test for it before calculating with
        // the result.
        return 0;
    }
    return bytes;
}

u64 _HwaGetOsRsdpAddress(void) {
    // No lookup takes place in this layer; the answer is a constant 0.
    return 0;
}

// ---- console and system services -------------------------------------------------------------------

HWA_STATUS _HwaOutputDebugString(const char* text) {
    // NULL is skipped silently and still reported as success.
    if (text != nullptr) {
        hwahost::os::OutputDebugString(text);
    }
    return 0;
}

void HwaClearScreen(void) {
    hwahost::os::ClearConsole();
}

BOOLEAN _HwaEnableShutdownPrivilege(void) {
    hwahost::os::VersionInfo version{};
    if (!hwahost::os::GetVersion(&version) || version.platformId != kPlatformNt) {
        // Only NT systems require the privilege, so elsewhere there is nothing to enable. A failed
        // version query takes this exit too.
        return TRUE;
    }
    // The token is opened for adjustment, since changing a privilege needs more access than
    // reading groups does.
    const hwahost::Handle token = OpenCallerToken(true);
    if (token == hwahost::kNull) {
        return FALSE;
    }
    const bool enabled = hwahost::security::EnablePrivilege(token, "SeShutdownPrivilege");
    hwahost::CloseHandle(token);
    return enabled ? TRUE : FALSE;
}

BOOLEAN HwaRebootSystem(void) {
    // Must come before the request, because Windows keeps this privilege disabled in a token until
    // it is enabled. The result is ignored: if enabling failed, the request below fails and
    // reports it.
    _HwaEnableShutdownPrivilege();
    // No force flag is passed, so running applications can still hold up the restart. TRUE means
    // that the request was accepted, not that the restart is complete.
    return hwahost::os::ExitWindows(kExitWindowsReboot, kShutdownReasonPlanned) ? TRUE : FALSE;
}

BOOLEAN HwaIsNanoServer(void) {
    hwahost::Handle key = hwahost::kNull;
    if (hwahost::reg::OpenKeyLocalMachine(kServerLevelsKey, hwahost::reg::Access::Read, &key) !=
        hwahost::kErrorSuccess) {
        return FALSE;
    }
    u8 value[4] = {0, 0, 0, 0};
    std::uint32_t type = 0;
    std::uint32_t size = sizeof(value);
    const hwahost::Win32Error result = hwahost::reg::QueryValueA(key, "NanoServer", &type, value, &size);
    hwahost::reg::CloseKey(key);
    // Only the first byte is compared, which for a little-endian DWORD of 1 is 1. A missing key, a
    // failed query or an empty value counts as "not Nano Server".
    return (result == hwahost::kErrorSuccess && size >= 1 && value[0] == 1) ? TRUE : FALSE;
}

// ---- registry settings -----------------------------------------------------------------------------

u32 _HwaReadMapToUserSetting(void) {
    // Defaults to 1, so the setting is on unless the registry holds a different 4-byte value.
    return ReadSdkDword("MapToUser", 1);
}

u32 _HwaReadDebugPrintSetting(void) {
    // Defaults to 0, so the registry has to switch this on explicitly.
    return ReadSdkDword("DebugPrint", 0);
}

// ---- environment, strings, files --------------------------------------------------------------------

char* HwaGetEnvironmentVariable(const char* name, char* buffer, u32 bufferSize) {
    if (name == nullptr) {
        return nullptr;
    }
    const std::uint32_t length =
        hwahost::os::GetEnvironmentVariable(name, g_EnvironmentBuffer, HWA_ENVIRONMENT_BUFFER_SIZE);
    // On success Windows returns the length without the terminator; when the buffer is too small
    // it returns the size needed. A length at or above the buffer size therefore means nothing
    // usable was stored. An empty variable is treated like a missing one.
    if (length == 0 || length >= HWA_ENVIRONMENT_BUFFER_SIZE) {
        return nullptr;
    }
    // The copy is all or nothing: 5 characters need a bufferSize of at least 6. A smaller buffer
    // stays untouched, yet the call still returns the text through the shared buffer.
    if (buffer != nullptr && length < bufferSize) {
        std::memcpy(buffer, g_EnvironmentBuffer, length + 1);
    }
    // The result points into the library-wide buffer, so the next successful call overwrites it,
    // from whichever thread it comes. Callers that keep the text need their own copy.
    return g_EnvironmentBuffer;
}

char* HwaStringCopySafe(char* destination, u64 destinationSize, const char* source, u64 count) {
    if (destination == nullptr || source == nullptr || destinationSize == 0 || count == 0) {
        return nullptr;
    }
    // One byte is reserved for the terminator. With a size of 8 and a count of 20 the limit is 7,
    // and longer text is cut without notice.
    const u64 limit = count < destinationSize - 1 ? count : destinationSize - 1;
    u64 i = 0;
    for (; i < limit && source[i] != '\0'; ++i) {
        destination[i] = source[i];
    }
    destination[i] = '\0';
    return destination;
}

int HwaPrintStringFormattedSafeV(char* buffer, u64 size, const char* format, va_list args) {
    if (buffer == nullptr || format == nullptr || size == 0) {
        return -1;
    }
    const int written = std::vsnprintf(buffer, (std::size_t)size, format, args);
    // vsnprintf returns the length the full text would need, so a result of 8 for a size of 8
    // means the last character was lost. The caller gets -1, although the buffer then holds the
    // shortened text.
    if (written < 0 || (u64)written >= size) {
        return -1;
    }
    return written;
}

int HwaPrintStringFormattedSafe(char* buffer, u64 size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = HwaPrintStringFormattedSafeV(buffer, size, format, args);
    va_end(args);
    return written;
}

int HwaScanStringFormattedSafe(const char* text, const char* format, ...) {
    if (text == nullptr || format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    // Returns the number of fields assigned, which can be lower than the format asks for; callers
    // should compare it with the count they expect.
    const int fields = std::vsscanf(text, format, args);
    va_end(args);
    return fields;
}

char* HwaStringConcatenateSafe(char* destination, u64 destinationSize, const char* source, u64 sourceSize) {
    if (destination == nullptr || source == nullptr || destinationSize == 0) {
        return nullptr;
    }
    u64 destinationLength = 0;
    // The scan stops at the stated size, so an unterminated destination is detected without
    // reading past its end.
    while (destinationLength < destinationSize && destination[destinationLength] != '\0') {
        ++destinationLength;
    }
    if (destinationLength == destinationSize) {
        return nullptr; // not terminated within its size
    }
    u64 sourceLength = 0;
    // The source may lack a terminator as long as sourceSize bounds it; at most that many
    // characters are taken.
    while (sourceLength < sourceSize && source[sourceLength] != '\0') {
        ++sourceLength;
    }
    // The appended text must fit whole; otherwise the destination stays as it was.
    if (destinationLength + sourceLength > destinationSize - 1) {
        // With a size of 8 and 3 characters already present, 4 more fit beside the terminator and
        // 5 are refused.
        return nullptr;
    }
    std::memcpy(destination + destinationLength, source, (std::size_t)sourceLength);
    destination[destinationLength + sourceLength] = '\0';
    return destination;
}

// Works like strtok: the first call passes the text, later calls pass NULL to continue. It writes
// terminators into the caller's text, which must be writable and outlive the tokens. The position
// is one global, so two texts cannot be split in alternation or from two threads.
char* HwaStringTokenize(char* text, const char* delimiters) {
    if (delimiters == nullptr) {
        return nullptr;
    }
    if (text != nullptr) {
        g_TokenizePosition = text;
    }
    char* position = g_TokenizePosition;
    if (position == nullptr) {
        return nullptr;
    }
    // Leading and repeated delimiters are skipped, so empty tokens never appear: ",,a,b" split at
    // commas gives "a" and then "b".
    position += std::strspn(position, delimiters);
    if (*position == '\0') {
        // Forgetting the position makes further calls with NULL return NULL until a new text is
        // passed.
        g_TokenizePosition = nullptr;
        return nullptr;
    }
    char* token = position;
    position += std::strcspn(position, delimiters);
    if (*position != '\0') {
        *position = '\0';
        // Resumes behind the terminator just written; stopping on it would look like the end of
        // the text.
        g_TokenizePosition = position + 1;
    } else {
        g_TokenizePosition = nullptr;
    }
    return token;
}

std::FILE* HwaOpenFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        return nullptr;
    }
    return std::fopen(path, mode);
}

int HwaFileScanFormatted(std::FILE* stream, const char* format, ...) {
    if (stream == nullptr || format == nullptr) {
        // A NULL argument gives 0 fields here, whereas HwaScanStringFormattedSafe answers -1.
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int fields = std::vfscanf(stream, format, args);
    va_end(args);
    return fields;
}

void HwaCloseFile(std::FILE* stream) {
    if (stream != nullptr) {
        std::fclose(stream);
    }
}

// ---- network base-driver interface -------------------------------------------------------------------

HWA_STATUS HwaGetBaseDriverVersion(void*, char*, u32) {
    // The version buffer is not written, so callers must check the status before reading it.
    return NotImplemented("HwaGetBaseDriverVersion");
}

HWA_STATUS HwaGetBaseDriverVersionById(u32, char*, u32) {
    return NotImplemented("HwaGetBaseDriverVersionById");
}

HWA_STATUS HwaGetBaseDriverVersionByLocation(const void*, char*, u32) {
    return NotImplemented("HwaGetBaseDriverVersionByLocation");
}

HWA_STATUS HwaGetBaseDriverCapabilities(void*, u32*) {
    return NotImplemented("HwaGetBaseDriverCapabilities");
}

BOOLEAN _HwaIsBaseDriverAvailable(void*) {
    return NotImplementedQuestion("_HwaIsBaseDriverAvailable");
}

HWA_STATUS _HwaConnectToBaseDriver(void*) {
    return NotImplemented("_HwaConnectToBaseDriver");
}

HWA_STATUS _HwaDisconnectFromBaseDriver(void*) {
    return NotImplemented("_HwaDisconnectFromBaseDriver");
}

HWA_STATUS _HwaStopBaseDriver(void*) {
    return NotImplemented("_HwaStopBaseDriver");
}

HWA_STATUS _HwaStartBaseDriver(void*) {
    return NotImplemented("_HwaStartBaseDriver");
}

BOOLEAN _HwaIsBaseDriverStopped(void*) {
    return NotImplementedQuestion("_HwaIsBaseDriverStopped");
}

HWA_STATUS _HwaBaseDriverReadEeprom16(void*, u32, u16*) {
    return NotImplemented("_HwaBaseDriverReadEeprom16");
}

HWA_STATUS _HwaBaseDriverWriteEeprom16(void*, u32, u32, u16*) {
    return NotImplemented("_HwaBaseDriverWriteEeprom16");
}

HWA_STATUS _HwaBaseDriverReadFlash(void*, u8, u32, void*, u32) {
    return NotImplemented("_HwaBaseDriverReadFlash");
}

HWA_STATUS _HwaBaseDriverReadFlashEx(void*, u32, u32, u32, void*, u32) {
    return NotImplemented("_HwaBaseDriverReadFlashEx");
}

HWA_STATUS _HwaBaseDriverWriteFlash(void*, u32, u32, u8, u32, const void*, u32) {
    return NotImplemented("_HwaBaseDriverWriteFlash");
}

HWA_STATUS _HwaBaseDriverEraseFlashModule(void*, u8, u32) {
    return NotImplemented("_HwaBaseDriverEraseFlashModule");
}

HWA_STATUS _HwaBaseDriverSendCommand(void*, u16, void*, u32) {
    return NotImplemented("_HwaBaseDriverSendCommand");
}

HWA_STATUS _HwaBaseDriverReceiveDescriptor(void*, u16, void*, u32) {
    return NotImplemented("_HwaBaseDriverReceiveDescriptor");
}

HWA_STATUS HwaInitializeKzDriverMode(void) {
    return NotImplemented("HwaInitializeKzDriverMode");
}

HWA_STATUS HwaInitializeDriverlessMode(void) {
    return NotImplemented("HwaInitializeDriverlessMode");
}

BOOLEAN _HwaIsBaseDriverInterfaceSupported(void) {
    // Answers without logging, unlike the entry points above, so it can be polled without filling
    // the debug output.
    return FALSE;
}

HWA_STATUS _HwaSetBaseDriverInterfaceMode(u32) {
    return HWA_NOT_IMPLEMENTED;
}

HWA_STATUS _HwaGetBaseDriverInterfaceVersion(u32* version) {
    if (version == nullptr) {
        // Status 1 marks the NULL pointer; otherwise the call succeeds with a fixed version number
        // and needs no earlier connect call.
        return 1;
    }
    *version = 11;
    return 0;
}
