// Masked debug print, the debug mask stack and the debug log files.
#include "hwadebug.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "hwahost/host.h"
#include "hwaioctllib.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "winhwalibrary.h"
#include "winlibraryos_i.h"
#include "winthread_i.h"

namespace {

// Process-wide print state. The masks, the stack and the file flags are changed by the tool's own
// thread between operations; the masks are read by every thread that prints.
HWA_DEBUG_MASK g_DbgMask = 0;
HWA_DEBUG_MASK g_SdkMask = 0;
HWA_DEBUG_MASK g_MaskStack[HWA_DEBUG_MASK_STACK_SIZE] = {};
u32 g_MaskDepth = 0;

std::FILE* g_DebugFile = nullptr;
BOOLEAN g_DebugFileFlag = FALSE; // lines go to the debug file instead of the debugger output
std::FILE* g_SdkLog = nullptr;
BOOLEAN g_SdkLogFlag = FALSE; // lines are also copied to the SDK log

// Counter value of the first time-stamped line. Kept with its own flag: a counter that starts at 0
// (as a freshly started virtual clock does) would otherwise move the start to the second line.
u64 g_FirstPrintStamp = 0;
bool g_FirstPrintStampTaken = false;
HWA_SPIN_LOCK g_PrintLock = {};

constexpr const char kOpeningLine[] = "-------------Opening debuglog file-------------\n";
constexpr const char kClosingLine[] = "-------------Closing debuglog file-------------\n";
constexpr const char kSdkLogName[] = "KZSDK.LOG";

HWA_DEBUG_MASK LoadMask(HWA_DEBUG_MASK& mask) {
    return std::atomic_ref<HWA_DEBUG_MASK>(mask).load(std::memory_order_relaxed);
}
void StoreMask(HWA_DEBUG_MASK& mask, HWA_DEBUG_MASK value) {
    std::atomic_ref<HWA_DEBUG_MASK>(mask).store(value, std::memory_order_relaxed);
}

// The print lock is set up the first time a mask is set and never again: initialising it anew on
// every mask change would free it under a thread that holds it.
void InitializePrintLockOnce() {
    if (std::atomic_ref<u8>(g_PrintLock.Initialized).load(std::memory_order_acquire) != 1) {
        HwaInitializeSpinLock(&g_PrintLock);
    }
}

// The masks' bit 0x20000 switches the kernel driver's own debug output on.
void SwitchDriverOutputFor(HWA_DEBUG_MASK mask) {
    if (mask & HWA_DEBUG_KZ_DRIVER) {
        _HwaSetKzDriverDebugPrint(1);
    }
}

// Sends a finished line to its destination; the caller holds the print lock.
void EmitLine(const char* line, bool copyToSdkLog) {
    if (g_DebugFileFlag && g_DebugFile != nullptr) {
        std::fputs(line, g_DebugFile);
    } else {
        hwahost::os::OutputDebugString(line);
    }
    if (copyToSdkLog && g_SdkLogFlag && g_SdkLog != nullptr) {
        std::fputs(line, g_SdkLog);
    }
}

bool MaskSelected(HWA_DEBUG_MASK mask) {
    return (mask & LoadMask(g_DbgMask)) != 0 || (mask & LoadMask(g_SdkMask)) != 0;
}

HWA_STATUS PrintMaskedV(HWA_DEBUG_MASK mask, const char* format, va_list args) {
    const u64 ticksPerMs = HwaGetTimeStampsPerMillisecond();
    HwaAcquireSpinLock(&g_PrintLock);

    char line[HWA_DEBUG_LINE_SIZE];
    int prefix;
    if (ticksPerMs != 0) {
        const u64 now = HwaGetTimeStamp();
        if (!g_FirstPrintStampTaken) {
            g_FirstPrintStamp = now;
            g_FirstPrintStampTaken = true;
        }
        const u16 ms = static_cast<u16>((now - g_FirstPrintStamp) / ticksPerMs);
        prefix = std::snprintf(line, sizeof(line), "%08x:%05d: ", mask, ms);
    } else {
        prefix = std::snprintf(line, sizeof(line), "%08x: ", mask);
    }
    std::vsnprintf(line + prefix, HWA_DEBUG_MESSAGE_SIZE, format, args);
    EmitLine(line, true);

    HwaReleaseSpinLock(&g_PrintLock);
    return 0;
}

// A status text for a line of the environment dump; codes without a row print as the C runtime
// prints a null text.
const char* TextOf(HWA_STATUS status) {
    const char* text = HwaGetStatusText(status);
    return text != nullptr ? text : "(null)";
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// ---- printing ------------------------------------------------------------------------------------------

HWA_STATUS HwaMaskedDebugPrint(HWA_DEBUG_MASK mask, const char* format, ...) {
    // Called from register accessors and polling loops: with no matching mask this test is all it costs.
    if (!MaskSelected(mask)) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    const HWA_STATUS status = PrintMaskedV(mask, format, args);
    va_end(args);
    return status;
}

HWA_STATUS HwaMaskedDebugPrintWithLocation(HWA_DEBUG_MASK mask, const char* path, int line,
                                           const char* format, ...) {
    if (!MaskSelected(mask)) {
        return 0;
    }
    char message[HWA_DEBUG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    return HwaMaskedDebugPrint(mask, "%s:%d: %s", path != nullptr ? path : "", line, message);
}

HWA_STATUS HwaDebugPrint(const char* format, ...) {
    if ((LoadMask(g_DbgMask) & HWA_DEBUG_TEST_DETAILS) == 0) {
        return 0;
    }
    char message[HWA_DEBUG_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);

    HwaAcquireSpinLock(&g_PrintLock);
    EmitLine(message, false);
    HwaReleaseSpinLock(&g_PrintLock);
    return 0;
}

// ---- masks and the mask stack ----------------------------------------------------------------------------

void _HwaSetDebugMask(HWA_DEBUG_MASK mask) {
    StoreMask(g_DbgMask, mask);
    // The new mask becomes the stack's base, so that a later push and pop come back to it.
    g_MaskDepth = 0;
    g_MaskStack[0] = mask;
    SwitchDriverOutputFor(mask);
    InitializePrintLockOnce();
}

void _HwaSetSdkDebugMask(HWA_DEBUG_MASK mask) {
    StoreMask(g_SdkMask, mask);
    SwitchDriverOutputFor(mask);
    g_SdkLogFlag = TRUE;
    InitializePrintLockOnce();
}

HWA_DEBUG_MASK HwaGetDebugMask(void) {
    return LoadMask(g_DbgMask);
}

HWA_DEBUG_MASK _HwaGetSdkDebugMask(void) {
    return LoadMask(g_SdkMask);
}

HWA_STATUS HwaPushDebugMask(HWA_DEBUG_MASK mask) {
    if (g_MaskDepth >= HWA_DEBUG_MASK_STACK_SIZE - 1) {
        return HWA_DEBUG_STACK_FULL;
    }
    g_MaskDepth++;
    g_MaskStack[g_MaskDepth] = mask;
    StoreMask(g_DbgMask, mask);
    InitializePrintLockOnce();
    return 0;
}

HWA_STATUS HwaPushDebugMaskIfEnabled(HWA_DEBUG_MASK required, HWA_DEBUG_MASK mask, u32* depth,
                                     BOOLEAN merge) {
    if (depth == nullptr) {
        return HWA_PARAMETER_INVALID;
    }
    if ((g_MaskStack[g_MaskDepth] & required) != required) {
        return 0;
    }
    if (merge == 1) {
        mask |= LoadMask(g_DbgMask);
    }
    const HWA_STATUS status = HwaPushDebugMask(mask);
    *depth = g_MaskDepth;
    return status;
}

HWA_DEBUG_MASK HwaPopDebugMask(void) {
    const HWA_DEBUG_MASK previous = LoadMask(g_DbgMask);
    if (g_MaskDepth > 0) {
        g_MaskDepth--;
        StoreMask(g_DbgMask, g_MaskStack[g_MaskDepth]);
    }
    return previous;
}

HWA_DEBUG_MASK HwaPopDebugMaskIfEnabled(HWA_DEBUG_MASK required, u32 depth) {
    if (depth > g_MaskDepth || (g_MaskStack[depth] & required) != required) {
        return 0;
    }
    return HwaPopDebugMask();
}

// ---- settings from the environment ------------------------------------------------------------------------

BOOLEAN _HwaGetDebugMaskFromEnvironment(HWA_DEBUG_MASK* mask) {
    char text[100];
    const u32 length = hwahost::os::GetEnvironmentVariable("KZ_DEBUG_LOG", text, sizeof(text));
    if (length == 0) {
        return FALSE; // not set
    }

    HWA_DEBUG_MASK value = 0;
    bool wellFormed = false;
    // A longer value does not fit the buffer: the call then answers the size it needs.
    if (length == 10 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        wellFormed = true;
        for (int i = 0; i < 8; i++) {
            const int digit = HexDigitValue(text[2 + i]);
            if (digit < 0) {
                // Anything else adds nothing, and the text is not in the required form.
                wellFormed = false;
                continue;
            }
            value |= static_cast<HWA_DEBUG_MASK>(digit) << (4 * (7 - i));
        }
    }
    if (!wellFormed || value == 0) {
        hwahost::os::OutputDebugString(
            "Env. variable debug mask incorrect, '0xXXXXXXXX' hexadecimal format should be used!\n");
        return FALSE;
    }
    if (mask != nullptr) {
        *mask = value;
    }
    return TRUE;
}

BOOLEAN _HwaIsDebugSyslogRequested(void) {
    char text[100];
    const u32 length = hwahost::os::GetEnvironmentVariable("KZ_DEBUG_SYSLOG", text, sizeof(text));
    if (length == 0 || length >= sizeof(text)) {
        return FALSE;
    }
    return (std::strcmp(text, "TRUE") == 0 || std::strcmp(text, "true") == 0) ? TRUE : FALSE;
}

// ---- log files --------------------------------------------------------------------------------------------

HWA_STATUS HwaOpenDebugLogFile(const char* path) {
    if (path == nullptr || g_DebugFile != nullptr) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (g_SdkLogFlag) {
        _HwaCloseSdkLog();
        StoreMask(g_SdkMask, 0);
        g_SdkLogFlag = FALSE;
    }
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    g_DebugFile = file;
    g_DebugFileFlag = TRUE;
    std::fputs(kOpeningLine, g_DebugFile);
    _HwaPrintEnvironmentInfo();
    return 0;
}

HWA_STATUS HwaCloseDebugLogFile(void) {
    if (g_DebugFile != nullptr) {
        std::fputs(kClosingLine, g_DebugFile);
        std::fclose(g_DebugFile);
        g_DebugFile = nullptr;
    }
    g_DebugFileFlag = FALSE;
    return 0;
}

BOOLEAN _HwaIsDebugFileOpen(void) {
    return g_DebugFile != nullptr ? TRUE : FALSE;
}

HWA_STATUS _HwaOpenSdkLog(void) {
    if (g_SdkLog != nullptr) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    std::FILE* file = std::fopen(kSdkLogName, "a");
    if (file == nullptr) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    g_SdkLog = file;
    std::fputs(kOpeningLine, g_SdkLog);
    _HwaPrintEnvironmentInfo();
    return 0;
}

HWA_STATUS _HwaCloseSdkLog(void) {
    if (g_SdkLog != nullptr) {
        std::fputs(kClosingLine, g_SdkLog);
        std::fclose(g_SdkLog);
        g_SdkLog = nullptr;
    }
    return 0;
}

HWA_STATUS _HwaPrintEnvironmentInfo(void) {
    const HWA_DEBUG_MASK all = HWA_DEBUG_ALL;
    HwaMaskedDebugPrint(all, "=========== ENVIRONMENTAL INFO ===========\n");
    HwaMaskedDebugPrint(all, "     SDK mask            : 0x%08X                  \n", LoadMask(g_SdkMask));
    HwaMaskedDebugPrint(all, "     DBG mask            : 0x%08X                  \n", LoadMask(g_DbgMask));

    HWA_OS_TYPE osType = HWA_OS_UNKNOWN;
    const BOOLEAN osCorrect = HwaGetOsType(&osType);
    HwaMaskedDebugPrint(all, "     OS Type             : %s (%s)                 \n",
                        _HwaGetOsTypeName(osType), osCorrect ? "CORRECT" : "INCORRECT");

    const BOOLEAN loaded = _HwaIsKzDriverLoaded();
    HwaMaskedDebugPrint(all, "     KZ Driver           : %s, %s, %s              \n",
                        HwaIsKzDriverInstalled() ? "INSTALLED" : "NOT INSTALLED",
                        loaded ? "LOADED" : "NOT LOADED",
                        _HwaIsKzDriverConnected() ? "CONNECTED" : "NOT CONNECTED");

    if (loaded) {
        char version[64] = {};
        const HWA_STATUS status = _HwaGetKzDriverVersionString(version);
        HwaMaskedDebugPrint(all, "     KZ driver version : %s (%s)                   \n",
                            status == 0 ? version : TextOf(status),
                            _HwaIsKzDriverVersionCorrect() ? "CORRECT" : "INCORRECT");
    }

    struct BaseDriverLine {
        u32 Id;
        const char* Format;
    };
    static const BaseDriverLine kCurrent[] = {
        {2, "     QUILLO  Version       : %s                      \n"},
        {1, "     TUNDRO Version       : %s                      \n"},
        {0, "     ZELMO   Version       : %s                      \n"},
        {3, "     LORVO   Version       : %s                      \n"},
    };
    static const BaseDriverLine kLegacy[] = {
        {7, "     QUILLO  Legacy Version: %s                      \n"},
        {6, "     TUNDRO Legacy Version: %s                      \n"},
        {5, "     ZELMO   Legacy Version: %s                      \n"},
        {8, "     LORVO   Legacy Version: %s                      \n"},
    };

    for (const BaseDriverLine& entry : kCurrent) {
        char version[64] = {};
        const HWA_STATUS status = HwaGetBaseDriverVersionById(entry.Id, version, sizeof(version));
        HwaMaskedDebugPrint(all, entry.Format, status == 0 ? version : TextOf(status));
    }

    if (_HwaGetDebugMaskFromEnvironment(nullptr)) {
        char versions[4][64] = {};
        HWA_STATUS results[4];
        bool anyAnswered = false;
        for (int i = 0; i < 4; i++) {
            results[i] = HwaGetBaseDriverVersionById(kLegacy[i].Id, versions[i], sizeof(versions[i]));
            anyAnswered = anyAnswered || results[i] == 0;
        }
        if (anyAnswered) {
            for (int i = 0; i < 4; i++) {
                HwaMaskedDebugPrint(all, kLegacy[i].Format,
                                    results[i] == 0 ? versions[i] : TextOf(results[i]));
            }
        } else {
            HwaMaskedDebugPrint(all, "     Legacy drivers not available\n");
        }
    }

    HwaMaskedDebugPrint(all, "==========================================\n");
    return 0;
}

HWA_SPIN_LOCK* _HwaGetDebugPrintLock(void) {
    return &g_PrintLock;
}

// ---- small helpers ----------------------------------------------------------------------------------------

u32 HwaReverseBits(u32 value, u32 bitCount) {
    u32 result = 0;
    for (u32 bit = 0; bit < bitCount && bit < 32; bit++) {
        const u32 target = bitCount - 1 - bit;
        if (((value >> bit) & 1u) != 0 && target < 32) {
            result |= 1u << target;
        }
    }
    return result;
}

const char* HwaGetBuildYear(void) {
    // The build date reads like "Jul  3 2019": the year stands at characters 7 to 10.
    static char year[5];
    std::memcpy(year, &__DATE__[7], 4);
    year[4] = '\0';
    return year;
}
