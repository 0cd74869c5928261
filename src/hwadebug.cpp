// Masked debug print, the debug mask stack and the debug log files.
#include "hwadebug.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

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

// ---- formatting ----------------------------------------------------------------------------------------
//
// The messages are the platform's printf formats. The C library here agrees with the platform's on every
// conversion but one: "%p", which the platform prints as the pointer's 16 hexadecimal digits in upper
// case, zero-filled, with no prefix of its own (the messages that want one write "0x%p"). A format
// without "%p" goes to the C library as it is; one with it is taken apart conversion by conversion.

// One conversion of a format: its text and what it takes from the arguments.
struct Conversion {
    const char* end = nullptr; // just after the conversion character
    char spec[40] = {};        // "%", flags, width and precision (stars resolved), length, conversion
    char type = 0;             // the conversion character; 0 for an unfinished one at the format's end
    char length[3] = {};       // "", "hh", "h", "l", "ll", "j", "z", "t", "L"
    bool leftAlign = false;
    int width = -1;
};

// Whether `format` has a "%p" conversion (of any flags, width or length).
bool HasPointerConversion(const char* format) {
    for (const char* p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p, '%')) {
        ++p;
        if (*p == '%') {
            ++p;
            continue;
        }
        p += std::strspn(p, "-+ #0'123456789.*hljztL");
        if (*p == 'p') {
            return true;
        }
    }
    return false;
}

// Reads the conversion that starts at `at` (a '%'); star widths and precisions take their int arguments.
void ReadConversion(const char* at, va_list* args, Conversion* c) {
    std::size_t n = 0;
    auto add = [&](char ch) {
        if (n + 1 < sizeof(c->spec)) {
            c->spec[n++] = ch;
        }
    };
    auto addNumber = [&](int value) {
        char digits[16];
        const int count = std::snprintf(digits, sizeof(digits), "%d", value);
        for (int i = 0; i < count; i++) {
            add(digits[i]);
        }
    };
    const char* p = at;
    add(*p++);
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) {
        c->leftAlign = c->leftAlign || *p == '-';
        add(*p++);
    }
    if (*p == '*') {
        c->width = va_arg(*args, int);
        if (c->width < 0) {
            c->leftAlign = true;
        }
        addNumber(c->width);
        ++p;
    } else if (*p >= '0' && *p <= '9') {
        c->width = 0;
        while (*p >= '0' && *p <= '9') {
            c->width = c->width * 10 + (*p - '0');
            add(*p++);
        }
    }
    if (*p == '.') {
        add(*p++);
        if (*p == '*') {
            addNumber(va_arg(*args, int));
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') {
                add(*p++);
            }
        }
    }
    std::size_t l = 0;
    while (*p != '\0' && std::strchr("hljztL", *p) != nullptr && l + 1 < sizeof(c->length)) {
        c->length[l++] = *p;
        add(*p++);
    }
    c->type = *p;
    if (*p != '\0') {
        add(*p++);
    }
    c->spec[n] = '\0';
    c->end = p;
}

// Output into a buffer of `size` bytes that counts every character, as vsnprintf does.
class Formatted {
  public:
    Formatted(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}

    void Put(char ch) {
        if (total_ + 1 < size_) {
            buffer_[total_] = ch;
        }
        total_++;
    }
    template <typename T> void Print(const char* spec, T value) {
        const int n = total_ < size_ ? std::snprintf(buffer_ + total_, size_ - total_, spec, value)
                                     : std::snprintf(nullptr, 0, spec, value);
        if (n > 0) {
            total_ += static_cast<std::size_t>(n);
        }
    }
    void Text(const char* text, int width, bool leftAlign) {
        const int n = total_ < size_ ? std::snprintf(buffer_ + total_, size_ - total_,
                                                     leftAlign ? "%-*s" : "%*s", width < 0 ? 0 : width, text)
                                     : std::snprintf(nullptr, 0, leftAlign ? "%-*s" : "%*s",
                                                     width < 0 ? 0 : width, text);
        if (n > 0) {
            total_ += static_cast<std::size_t>(n);
        }
    }
    std::size_t Total() const { return total_; }
    int Finish() {
        if (size_ != 0) {
            buffer_[total_ < size_ ? total_ : size_ - 1] = '\0';
        }
        return static_cast<int>(total_);
    }

  private:
    char* buffer_;
    std::size_t size_;
    std::size_t total_ = 0;
};

bool Length(const Conversion& c, const char* length) {
    return std::strcmp(c.length, length) == 0;
}

void PrintSigned(Formatted& out, const Conversion& c, va_list* args) {
    if (Length(c, "ll")) {
        out.Print(c.spec, va_arg(*args, long long));
    } else if (Length(c, "l")) {
        out.Print(c.spec, va_arg(*args, long));
    } else if (Length(c, "j")) {
        out.Print(c.spec, va_arg(*args, std::intmax_t));
    } else if (Length(c, "z") || Length(c, "t")) {
        out.Print(c.spec, va_arg(*args, std::ptrdiff_t));
    } else {
        out.Print(c.spec, va_arg(*args, int)); // hh and h arrive promoted
    }
}

void PrintUnsigned(Formatted& out, const Conversion& c, va_list* args) {
    if (Length(c, "ll")) {
        out.Print(c.spec, va_arg(*args, unsigned long long));
    } else if (Length(c, "l")) {
        out.Print(c.spec, va_arg(*args, unsigned long));
    } else if (Length(c, "j")) {
        out.Print(c.spec, va_arg(*args, std::uintmax_t));
    } else if (Length(c, "z") || Length(c, "t")) {
        out.Print(c.spec, va_arg(*args, std::size_t));
    } else {
        out.Print(c.spec, va_arg(*args, unsigned int));
    }
}

void StoreCount(const Conversion& c, va_list* args, std::size_t count) {
    if (Length(c, "hh")) {
        *va_arg(*args, signed char*) = static_cast<signed char>(count);
    } else if (Length(c, "h")) {
        *va_arg(*args, short*) = static_cast<short>(count);
    } else if (Length(c, "l")) {
        *va_arg(*args, long*) = static_cast<long>(count);
    } else if (Length(c, "ll")) {
        *va_arg(*args, long long*) = static_cast<long long>(count);
    } else if (Length(c, "j")) {
        *va_arg(*args, std::intmax_t*) = static_cast<std::intmax_t>(count);
    } else if (Length(c, "z") || Length(c, "t")) {
        *va_arg(*args, std::ptrdiff_t*) = static_cast<std::ptrdiff_t>(count);
    } else {
        *va_arg(*args, int*) = static_cast<int>(count);
    }
}

// vsnprintf with the platform's "%p".
int FormatDebugMessage(char* buffer, std::size_t size, const char* format, va_list args) {
    if (!HasPointerConversion(format)) {
        return std::vsnprintf(buffer, size, format, args);
    }
    va_list rest;
    va_copy(rest, args);
    Formatted out(buffer, size);
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out.Put(*p++);
            continue;
        }
        if (p[1] == '%') {
            out.Put('%');
            p += 2;
            continue;
        }
        Conversion c;
        ReadConversion(p, &rest, &c);
        p = c.end;
        switch (c.type) {
        case 'd':
        case 'i':
            PrintSigned(out, c, &rest);
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            PrintUnsigned(out, c, &rest);
            break;
        case 'c':
            if (Length(c, "l")) {
                out.Print(c.spec, va_arg(rest, std::wint_t));
            } else {
                out.Print(c.spec, va_arg(rest, int));
            }
            break;
        case 's':
            if (Length(c, "l")) {
                out.Print(c.spec, va_arg(rest, const wchar_t*));
            } else {
                out.Print(c.spec, va_arg(rest, const char*));
            }
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (Length(c, "L")) {
                out.Print(c.spec, va_arg(rest, long double));
            } else {
                out.Print(c.spec, va_arg(rest, double));
            }
            break;
        case 'p': {
            char digits[2 * sizeof(void*) + 1];
            std::snprintf(
                digits, sizeof(digits), "%0*llX", static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(va_arg(rest, void*))));
            out.Text(digits, c.width, c.leftAlign);
            break;
        }
        case 'n':
            StoreCount(c, &rest, out.Total());
            break;
        default:
            // Not a conversion: its text as written.
            for (const char* t = c.spec; *t != '\0'; t++) {
                out.Put(*t);
            }
            break;
        }
    }
    va_end(rest);
    return out.Finish();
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
    (void)FormatDebugMessage(line + prefix, HWA_DEBUG_MESSAGE_SIZE, format, args);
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
    (void)FormatDebugMessage(message, sizeof(message), format, args);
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
    (void)FormatDebugMessage(message, sizeof(message), format, args);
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
