// Flash-part identification and the flash-part tables.
#include "hwaflash.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "winlibraryos_i.h"

namespace {

const char kFile[] = "hwaflash.cpp";

// Serial flash commands used for identification.
constexpr u8 kReadJedecId = 0x9F;
constexpr u8 kReadManufacturerDeviceId = 0x90;
constexpr u8 kReleasePowerDownReadId = 0xAB;
constexpr u8 kReadLegacyId = 0x15;

// JEDEC manufacturer code of the controller maker's own parallel parts.
constexpr u16 kMakerManufacturerCode = 0x6E;

// The smallest serial part a capacity byte is trusted for (64 KB, capacity 0x10): a smaller answer is a
// line stuck or a part that does not follow the capacity convention.
constexpr u32 kSmallestSerialPart = 0x10000;

// Longest line of "fparts.txt" that is scanned; a longer line is refused.
constexpr u32 kTableLineSize = 512;

} // namespace

// The compiled-in part table, searched in row order. Rows 24 and 29 are family rows that JEDEC
// identification refines by the capacity byte. The row array is never written: lookups hand out
// pointers to it and binding copies the row.
static HWA_FLASH_PART g_FlashPartTable[HWA_FLASH_PART_TABLE_ROWS] = {
    // id, size, small sector, large sector, name, strategy, chip erase, small erase, large erase,
    // read, program, write enable, unprotect
    {0xFDFD, 0x0, 0x1000, 0x10000, "Generic JEDEC Flash", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},   // 0
    {0x1F65, 0x10000, 0x0, 0x8000, "Atmel 25F512", 0, 0x62, 0x00, 0x52, 0x03, 0x02, 0x0006, 0},          // 1
    {0x1F60, 0x20000, 0x0, 0x8000, "Atmel 25F1024", 0, 0x62, 0x00, 0x52, 0x03, 0x02, 0x0006, 0},         // 2
    {0x1F63, 0x40000, 0x0, 0x10000, "Atmel 25F2048", 0, 0x62, 0x00, 0x52, 0x03, 0x02, 0x0006, 0},        // 3
    {0x1F64, 0x80000, 0x0, 0x10000, "Atmel 25F4096", 0, 0x62, 0x00, 0x52, 0x03, 0x02, 0x0006, 0},        // 4
    {0x1F66, 0x0, 0x1000, 0x0, "Atmel 25FS Family", 0, 0xC7, 0xD7, 0x00, 0x03, 0x02, 0x0006, 0},         // 5
    {0x1F43, 0x40000, 0x1000, 0x10000, "Atmel 25DF021", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 1},     // 6
    {0x1F44, 0x80000, 0x1000, 0x10000, "Atmel 25DF041A", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 1},    // 7
    {0x1F45, 0x100000, 0x1000, 0x10000, "Atmel 26DF081", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 1},    // 8
    {0x1F46, 0x200000, 0x1000, 0x10000, "Atmel 26DF161", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 1},    // 9
    {0x1F47, 0x400000, 0x1000, 0x10000, "Atmel 26DF321", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 1},    // 10
    {0x1F27, 0x10000, 0x0, 0x8000, "Atmel 45DB321", 0, 0xC7, 0x50, 0x81, 0x03, 0x82, 0x0006, 0},         // 11
    {0x1F85, 0x100000, 0x1000, 0x10000, "Adesto 25SF081", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 1},   // 12
    {0x1F87, 0x400000, 0x1000, 0x10000, "Adesto 25SF321", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 1},   // 13
    {0x9D7B, 0x10000, 0x1000, 0x8000, "PMC 25LV512", 0, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x0006, 0},        // 14
    {0x9D7C, 0x20000, 0x1000, 0x8000, "PMC 25LV010", 0, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x0006, 0},        // 15
    {0x9D7D, 0x40000, 0x1000, 0x10000, "PMC 25LV020", 0, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x0006, 0},       // 16
    {0x9D7E, 0x80000, 0x1000, 0x10000, "PMC 25LV040", 0, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x0006, 0},       // 17
    {0x9D13, 0x100000, 0x1000, 0x10000, "PMC 25LV080", 0, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x0006, 0},      // 18
    {0x9D14, 0x200000, 0x1000, 0x10000, "PMC 25LV016", 0, 0x00, 0xD7, 0xD8, 0x0B, 0x02, 0x0006, 0},      // 19
    {0xC220, 0x0, 0x100, 0x10000, "MX 25L Family", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},          // 20
    {0xC224, 0x200000, 0x100, 0x10000, "MX 25L1633E", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},       // 21
    {0xC228, 0x400000, 0x100, 0x10000, "MX 25R3235F", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},       // 22
    {0xC223, 0x0, 0x1000, 0x10000, "MX 25V Family", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},         // 23
    {0x2020, 0x0, 0x0, 0x0, "Numonyx M25P Family", 0, 0xC7, 0x00, 0x00, 0x0B, 0x02, 0x0006, 0},          // 24
    {0x20FC, 0x10000, 0x0, 0x8000, "Numonyx M25P05", 0, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x0006, 0},        // 25
    {0x20FD, 0x20000, 0x0, 0x8000, "Numonyx M25P10", 0, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x0006, 0},        // 26
    {0x20FE, 0x0, 0x0, 0x10000, "Numonyx M25P", 0, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x0006, 0},             // 27
    {0x2040, 0x0, 0x100, 0x10000, "Numonyx M45PE Family", 0, 0x00, 0xDB, 0xD8, 0x0B, 0x02, 0x0006, 0},   // 28
    {0x2080, 0x0, 0x100, 0x10000, "Numonyx M25PE Family", 0, 0x00, 0xDB, 0xD8, 0x0B, 0x02, 0x0006, 0},   // 29
    {0x20FB, 0x200000, 0x1000, 0x10000, "Numonyx M25PE16", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 30
    {0x2071, 0x0, 0x1000, 0x10000, "Numonyx M25PX Family", 0, 0xC7, 0x20, 0xD8, 0x0B, 0x02, 0x0006, 0},  // 31
    {0x20BA, 0x400000, 0x1000, 0x10000, "Numonyx N25Q032", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},  // 32
    {0x20BB, 0x800000, 0x1000, 0x10000, "Numonyx N25Q064A", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1}, // 33
    {0xEF10, 0x20000, 0x0, 0x10000, "Winbond W25P10", 0, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x0006, 0},       // 34
    {0xEF11, 0x40000, 0x0, 0x10000, "Winbond W25P20", 0, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x0006, 0},       // 35
    {0xEF12, 0x80000, 0x0, 0x10000, "Winbond W25P40", 0, 0xC7, 0x00, 0xD8, 0x0B, 0x02, 0x0006, 0},       // 36
    {0xEF40, 0x0, 0x1000, 0x10000, "Winbond W25Q Family", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 0},   // 37
    {0xEF30, 0x0, 0x1000, 0x10000, "Winbond W25X Family", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 0},   // 38
    {0xEF70, 0x0, 0x1000, 0x10000, "Winbond W25Q128", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 0},       // 39
    {0x0102, 0x400000, 0x1000, 0x10000, "Spansion S25FL032P", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006,
     0}, // 40
    {0x0120, 0x1000000, 0x100, 0x10000, "Spansion S25FL128S", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006,
     0}, // 41
    {0x0140, 0x800000, 0x1000, 0x10000, "Spansion S25FL208K", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006,
     0},                                                                                              // 42
    {0xBF41, 0x200000, 0x1000, 0x1000A, "SST 25VF016B", 1, 0xC7, 0x20, 0xD8, 0x0B, 0xAD, 0x5006, 1},  // 43
    {0xBF4A, 0x400000, 0x1000, 0x1000A, "SST 25VF032B", 1, 0xC7, 0x20, 0xD8, 0x0B, 0xAD, 0x5006, 1},  // 44
    {0xBF8D, 0x80000, 0x1000, 0x1000A, "SST 25VF040B", 1, 0xC7, 0x20, 0xD8, 0x0B, 0xAD, 0x5006, 1},   // 45
    {0xBF8E, 0x100000, 0x1000, 0x1000A, "SST 25VF080B", 1, 0xC7, 0x20, 0xD8, 0x0B, 0xAD, 0x5006, 1},  // 46
    {0xBF80, 0x100000, 0x1000, 0x8000, "SST 25VF080", 1, 0x60, 0x20, 0x52, 0x00, 0xAF, 0x5006, 1},    // 47
    {0xBF44, 0x80000, 0x1000, 0x8000, "SST 25VF040", 1, 0x60, 0x20, 0x52, 0x0B, 0xAF, 0x5006, 1},     // 48
    {0xBF43, 0x40000, 0x1000, 0x8000, "SST 25VF020", 1, 0x60, 0x20, 0x52, 0x0B, 0xAF, 0x5006, 1},     // 49
    {0xBF49, 0x20000, 0x1000, 0x8000, "SST 25VF010", 1, 0x60, 0x20, 0x52, 0x0B, 0xAF, 0x5006, 1},     // 50
    {0x1F86, 0x0, 0x0, 0x10000, "Protected Atmel Flash", 2, 0x62, 0x00, 0x52, 0x03, 0x02, 0x0006, 0}, // 51
    {0xBF86, 0x0, 0x1000, 0x8000, "Protected SST Flash", 2, 0x60, 0x20, 0x52, 0x03, 0x02, 0x5006, 1}, // 52
    {0xC286, 0x0, 0x1000, 0x10000, "Protected MX Flash", 2, 0x60, 0x20, 0x52, 0x03, 0x02, 0x5006, 0}, // 53
    {0x9D86, 0x0, 0x1000, 0x8000, "Protected PMC Flash", 2, 0xC7, 0xD7, 0xD8, 0x03, 0x02, 0x0006, 0}, // 54
    {0x2086, 0x0, 0x100, 0x10000, "Protected Numonyx Flash", 2, 0x00, 0xDB, 0xD8, 0x03, 0x02, 0x0006,
     0},                                                                                              // 55
    {0xBF00, 0x0, 0x1000, 0x8000, "Protected SST Flash", 2, 0x60, 0x20, 0x52, 0x03, 0x02, 0x5006, 1}, // 56
    {0x9D00, 0x0, 0x1000, 0x8000, "Protected PMC Flash", 2, 0xC7, 0xD7, 0xD8, 0x03, 0x02, 0x0006, 0}, // 57
    {0x2000, 0x0, 0x100, 0x10000, "Protected Numonyx Flash", 2, 0x00, 0xDB, 0xD8, 0x03, 0x02, 0x0006,
     0},                                                                                             // 58
    {0x1C30, 0x0, 0x1000, 0x10000, "EON EN25Q  Family", 2, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1}, // 59
    {0x1C70, 0x200000, 0x1000, 0x10000, "EON EN25QH16 Flash", 2, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006,
     1},                                                                                                 // 60
    {0xF832, 0x200000, 0x1000, 0x10000, "Fidelix FM25S16A", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1}, // 61
    {0x3730, 0x80000, 0x1000, 0x10000, "Amic A25L040M", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 1},     // 62
    {0x8C30, 0x80000, 0x1000, 0x10000, "ESMT F25L04PA", 0, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006, 0},     // 63
    {0xFAFA, 0x0, 0x1000, 0x0, "Protected Flash", 2, 0xC7, 0x20, 0x00, 0x03, 0x02, 0x0000, 0},           // 64
    {0xFEFE, 0x0, 0x1000, 0x0, "40G Protected Flash", 2, 0xC7, 0x20, 0x00, 0x03, 0x02, 0x0000, 0},       // 65
    {0xC840, 0x1000000, 0x1000, 0x10000, "GigaDevice GD25Q127C", 2, 0xC7, 0x20, 0xD8, 0x03, 0x02, 0x0006,
     1}, // 66
};

// ---- external table state ----------------------------------------------------------------------------
// Process-wide and unguarded: loading the table while another thread identifies a part is outside
// the contract.

static HWA_EXTERNAL_FLASH_PART* g_ExternalFlashTable = NULL;
static u32 g_ExternalFlashTableCount = 0;
// The answer of the last external match.
static HWA_FLASH_PART g_ExternalFlashMatch;

// Names of external parts that a lookup has handed out. A bound part keeps its name pointer for as
// long as its adapter is open, which may outlast the table it came from, so each distinct name is
// kept here once for the rest of the process.
struct HWA_EXTERNAL_FLASH_NAME {
    HWA_EXTERNAL_FLASH_NAME* Next;
    char Name[HWA_EXTERNAL_FLASH_NAME_SIZE];
};
static HWA_EXTERNAL_FLASH_NAME* g_ExternalFlashNames = NULL;

namespace {

const char* KeepExternalName(const char* name) {
    for (HWA_EXTERNAL_FLASH_NAME* kept = g_ExternalFlashNames; kept != NULL; kept = kept->Next) {
        if (std::strncmp(kept->Name, name, HWA_EXTERNAL_FLASH_NAME_SIZE) == 0) {
            return kept->Name;
        }
    }
    HWA_EXTERNAL_FLASH_NAME* kept = static_cast<HWA_EXTERNAL_FLASH_NAME*>(
        HwaAllocateMemory(sizeof(HWA_EXTERNAL_FLASH_NAME), kFile, __LINE__));
    if (kept == NULL) {
        return name; // valid while the table is loaded
    }
    const std::size_t length = strnlen(name, HWA_EXTERNAL_FLASH_NAME_SIZE - 1);
    std::memcpy(kept->Name, name, length);
    kept->Name[length] = '\0';
    kept->Next = g_ExternalFlashNames;
    g_ExternalFlashNames = kept;
    return kept->Name;
}

HWA_FLASH_INFO* FlashInfoOf(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return NULL;
    }
    return &_HwaHandleToAdapterStructure(handle)->FlashInfo;
}

HWA_STATUS CallHook(HWA_FLASH_ACCESS_HOOK hook, HWA_ADAPTER_HANDLE handle) {
    return hook != NULL ? hook(handle) : HWA_SUCCESS;
}

// Read-modify-write of the bits 'mask' of a register: value 1 sets them, 0 clears them, anything else
// writes the register back unchanged. A register that could not be read is not written.
void ChangeRegisterBits(HWA_ADAPTER_HANDLE handle, u32 offset, u32 mask, u32 value) {
    u32 reg = 0;
    if (HwaReadMacRegister32(handle, offset, &reg) != HWA_SUCCESS) {
        return;
    }
    if (value == 1) {
        reg |= mask;
    } else if (value == 0) {
        reg &= ~mask;
    }
    (void)HwaWriteMacRegister32(handle, offset, reg);
}

void SelectPart(HWA_ADAPTER_HANDLE handle) {
    _HwaSerialFlashSetChipSelect(handle, 0);
}

void DeselectPart(HWA_ADAPTER_HANDLE handle) {
    _HwaSerialFlashSetChipSelect(handle, 1);
}

// One answer byte, most significant bit first. The first bit of the first byte after a command is
// already on the line when the command's last bit has been clocked out; every other bit takes a clock.
u8 ReadAnswerByte(HWA_ADAPTER_HANDLE handle, BOOLEAN firstAfterCommand) {
    u8 value = 0;
    for (u32 i = 0; i < 8; i++) {
        const u32 bit = (i == 0 && firstAfterCommand) ? _HwaSerialFlashReadDataBit(handle)
                                                      : _HwaSerialFlashClockInBit(handle);
        value = (u8)((value << 1) | (bit != 0 ? 1 : 0));
    }
    return value;
}

// One legacy read-id command: select, opcode, three zero address bytes when asked, the id word, deselect.
u16 SendLegacyReadId(HWA_ADAPTER_HANDLE handle, u8 opcode, BOOLEAN withAddress) {
    u16 id = 0xFFFF;
    SelectPart(handle);
    _HwaSerialFlashSendOpcode(handle, opcode);
    if (withAddress) {
        for (u32 i = 0; i < 3; i++) {
            (void)_HwaSerialFlashSendByte(handle, 0x00);
        }
    }
    (void)_HwaSerialFlashReadIdWord(handle, &id);
    DeselectPart(handle);
    return id;
}

// The size of a part whose row leaves it open, from the JEDEC capacity byte.
u32 SizeFromCapacity(u8 manufacturer, u8 capacity) {
    if (manufacturer == 0x1F) {
        return (u32)capacity * 0x20000u;
    }
    // A capacity byte of 32 or more names no size a 32-bit count can hold (a floating data line
    // answers 0xFF): the size is then unknown.
    return capacity < 32 ? (u32)1 << capacity : 0;
}

// ---- the external table file ---------------------------------------------------------------------------

BOOLEAN IsScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(char c, u32 base) {
    int digit = -1;
    if (c >= '0' && c <= '9') {
        digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
    }
    return digit >= 0 && (u32)digit < base ? digit : -1;
}

// An unsigned number in the given base at *pos after optional white space (hexadecimal may carry a
// "0x" prefix). FALSE, with *pos unchanged, when there is no digit or the value does not fit 32 bits.
BOOLEAN ScanNumber(const char* line, u32 length, u32* pos, u32 base, u32* value) {
    u32 p = *pos;
    while (p < length && IsScanSpace(line[p])) {
        p++;
    }
    if (base == 16 && p + 2 < length && line[p] == '0' && (line[p + 1] == 'x' || line[p + 1] == 'X') &&
        DigitValue(line[p + 2], 16) >= 0) {
        p += 2;
    }
    u64 accumulated = 0;
    u32 digits = 0;
    for (; p < length; p++) {
        const int digit = DigitValue(line[p], base);
        if (digit < 0) {
            break;
        }
        accumulated = accumulated * base + (u64)digit;
        if (accumulated > 0xFFFFFFFFull) {
            return FALSE;
        }
        digits++;
    }
    if (digits == 0) {
        return FALSE;
    }
    *value = (u32)accumulated;
    *pos = p;
    return TRUE;
}

// Scans one line with a scan format of the kind the table loader builds: white space skips any white
// space, other characters must match, "%x" and "%u" read 32-bit numbers into 'numbers', and one
// "%<width>[...]" reads a scan set into 'name' (never more than nameSize - 1 characters). Returns how
// many conversions were stored before the first mismatch, like the C scanner; a number too large for
// 32 bits ends the scan there. *end receives the position after the last character the scan took.
u32 ScanTableLine(const char* format, const char* line, u32 length, u32* numbers, u32 numberCapacity,
                  char* name, u32 nameSize, u32* end) {
    *end = 0;
    u32 fields = 0;
    u32 numberCount = 0;
    u32 pos = 0;
    for (const char* f = format; *f != '\0'; f++) {
        if (IsScanSpace(*f)) {
            while (pos < length && IsScanSpace(line[pos])) {
                pos++;
            }
            continue;
        }
        if (*f != '%') {
            if (pos >= length || line[pos] != *f) {
                return fields;
            }
            pos++;
            continue;
        }
        f++;
        u32 width = 0;
        while (*f >= '0' && *f <= '9') {
            if (width < 0x10000) {
                width = width * 10 + (u32)(*f - '0');
            }
            f++;
        }
        if (*f == 'x' || *f == 'u') {
            u32 value = 0;
            if (numberCount >= numberCapacity ||
                !ScanNumber(line, length, &pos, *f == 'x' ? 16 : 10, &value)) {
                return fields;
            }
            numbers[numberCount++] = value;
            fields++;
            continue;
        }
        if (*f != '[' || nameSize == 0) {
            return fields;
        }
        f++;
        BOOLEAN negated = FALSE;
        if (*f == '^') {
            negated = TRUE;
            f++;
        }
        const char* set = f;
        while (*f != '\0' && *f != ']') {
            f++;
        }
        if (*f == '\0') {
            return fields;
        }
        const u32 setLength = (u32)(f - set);
        u32 limit = nameSize - 1;
        if (width != 0 && width < limit) {
            limit = width;
        }
        u32 taken = 0;
        while (pos < length && taken < limit) {
            const BOOLEAN inSet = std::memchr(set, (unsigned char)line[pos], setLength) != NULL;
            if (inSet == negated) {
                break;
            }
            name[taken++] = line[pos++];
        }
        if (taken == 0) {
            return fields;
        }
        name[taken] = '\0';
        fields++;
    }
    *end = pos;
    return fields;
}

// Reads one line without its end into 'buffer' (terminated), keeping at most size - 1 characters;
// the rest of a longer line is read and dropped, and *cut says so. A carriage return before the line
// end is dropped too. FALSE at the end of the file when nothing was read.
BOOLEAN ReadTableLine(std::FILE* file, char* buffer, u32 size, u32* length, BOOLEAN* cut) {
    u32 kept = 0;
    BOOLEAN readAny = FALSE;
    *cut = FALSE;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        readAny = TRUE;
        if (c == '\n') {
            break;
        }
        if (kept < size - 1) {
            buffer[kept++] = (char)c;
        } else {
            *cut = TRUE;
        }
    }
    if (!*cut && kept > 0 && buffer[kept - 1] == '\r') {
        kept--;
    }
    buffer[kept] = '\0';
    *length = kept;
    return readAny;
}

} // namespace

// ---- bit-banged serial flash primitives -----------------------------------------------------------------

void _HwaSerialFlashRaiseClock(HWA_ADAPTER_HANDLE handle) {
    const HWA_FLASH_INFO* info = FlashInfoOf(handle);
    if (info == NULL) {
        return;
    }
    ChangeRegisterBits(handle, info->ControlRegister, info->ClockBit, 1);
    HwaDelayMicroseconds(1);
}

void _HwaSerialFlashLowerClock(HWA_ADAPTER_HANDLE handle) {
    const HWA_FLASH_INFO* info = FlashInfoOf(handle);
    if (info == NULL) {
        return;
    }
    ChangeRegisterBits(handle, info->ControlRegister, info->ClockBit, 0);
    HwaDelayMicroseconds(1);
}

u32 _HwaSerialFlashReadDataBit(HWA_ADAPTER_HANDLE handle) {
    const HWA_FLASH_INFO* info = FlashInfoOf(handle);
    if (info == NULL) {
        return 0;
    }
    u32 reg = 0;
    (void)HwaReadMacRegister32(handle, info->DataRegister, &reg);
    return info->DataInShift < 32 ? (reg & info->DataInBit) >> info->DataInShift : 0;
}

void _HwaSerialFlashWriteDataBit(HWA_ADAPTER_HANDLE handle, u32 value) {
    const HWA_FLASH_INFO* info = FlashInfoOf(handle);
    if (info == NULL) {
        return;
    }
    ChangeRegisterBits(handle, info->DataRegister, info->DataOutBit, value);
}

void _HwaSerialFlashSetChipSelect(HWA_ADAPTER_HANDLE handle, u32 value) {
    const HWA_FLASH_INFO* info = FlashInfoOf(handle);
    if (info == NULL) {
        return;
    }
    ChangeRegisterBits(handle, info->ControlRegister, info->ChipSelectBit, value);
}

u32 _HwaSerialFlashClockInBit(HWA_ADAPTER_HANDLE handle) {
    _HwaSerialFlashRaiseClock(handle);
    _HwaSerialFlashLowerClock(handle);
    return _HwaSerialFlashReadDataBit(handle);
}

void _HwaSerialFlashClockOutBit(HWA_ADAPTER_HANDLE handle, u32 bit) {
    _HwaSerialFlashWriteDataBit(handle, bit);
    _HwaSerialFlashRaiseClock(handle);
    _HwaSerialFlashLowerClock(handle);
}

void _HwaSerialFlashSendOpcode(HWA_ADAPTER_HANDLE handle, u8 opcode) {
    for (int i = 7; i >= 0; i--) {
        _HwaSerialFlashClockOutBit(handle, (u32)(opcode >> i) & 1u);
    }
}

HWA_STATUS _HwaSerialFlashSendByte(HWA_ADAPTER_HANDLE handle, u8 value) {
    if (handle == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    _HwaSerialFlashSendOpcode(handle, value);
    return HWA_SUCCESS;
}

// ---- lookup and binding -------------------------------------------------------------------------------

BOOLEAN _HwaFindFlashPart(u16* id, HWA_FLASH_PART** part) {
    if (id == NULL) {
        if (part != NULL) {
            *part = &g_FlashPartTable[0];
        }
        return FALSE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Trying to find FlashID: 0x%04x\n", (unsigned)*id);
    for (u32 row = 0; row < HWA_FLASH_PART_TABLE_ROWS; row++) {
        if (g_FlashPartTable[row].Id == *id) {
            if (part != NULL) {
                *part = &g_FlashPartTable[row];
            }
            return TRUE;
        }
    }
    for (u32 row = 0; g_ExternalFlashTable != NULL && row < g_ExternalFlashTableCount; row++) {
        const HWA_EXTERNAL_FLASH_PART& external = g_ExternalFlashTable[row];
        if (external.Id != *id) {
            continue;
        }
        g_ExternalFlashMatch.Id = external.Id;
        g_ExternalFlashMatch.Size = external.Size;
        g_ExternalFlashMatch.SmallSector = external.SmallSector;
        g_ExternalFlashMatch.LargeSector = external.LargeSector;
        g_ExternalFlashMatch.Name = KeepExternalName(external.Name);
        g_ExternalFlashMatch.Strategy = external.Strategy;
        g_ExternalFlashMatch.ChipEraseOpcode = external.Opcodes[0];
        g_ExternalFlashMatch.SmallEraseOpcode = external.Opcodes[1];
        g_ExternalFlashMatch.LargeEraseOpcode = external.Opcodes[2];
        g_ExternalFlashMatch.ReadOpcode = external.Opcodes[3];
        g_ExternalFlashMatch.ProgramOpcode = external.Opcodes[4];
        g_ExternalFlashMatch.WriteEnable = external.WriteEnable;
        g_ExternalFlashMatch.Unprotect = external.Unprotect;
        if (part != NULL) {
            *part = &g_ExternalFlashMatch;
        }
        return TRUE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash ID not found, assuming generic flash\n");
    *id = HWA_FLASH_ID_GENERIC;
    if (part != NULL) {
        *part = &g_FlashPartTable[0];
    }
    return FALSE;
}

const HWA_FLASH_PART* _HwaGetFlashPartTableRow(u32 row) {
    return row < HWA_FLASH_PART_TABLE_ROWS ? &g_FlashPartTable[row] : NULL;
}

HWA_STATUS _HwaSetFlashPartInfo(HWA_ADAPTER_HANDLE handle, HWA_FLASH_PART* part, u32 chipSize) {
    if (handle == NULL || part == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_FLASH_INFO* info = FlashInfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_FLASH_PART row = *part;
    info->FlashId = row.Id;
    info->ChipSize = chipSize;
    info->PartBound = 1;
    info->BoundPart = row;
    info->BoundPart.Size = chipSize;
    if (row.Unprotect == 1) {
        _HwaUnprotectSerialFlash(handle);
    }
    return HWA_SUCCESS;
}

void _HwaUnprotectSerialFlash(HWA_ADAPTER_HANDLE handle) {
    const HWA_FLASH_INFO* info = FlashInfoOf(handle);
    if (info == NULL || info->BoundPart.Unprotect != 1) {
        return;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (adapter->Functions.WriteStatusRegister != NULL) {
        (void)adapter->Functions.WriteStatusRegister(handle, TRUE);
    }
    HwaDelayMilliseconds(10);
}

// ---- serial identification -------------------------------------------------------------------------------

HWA_STATUS _HwaSerialFlashReadIdWord(HWA_ADAPTER_HANDLE handle, u16* id) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u8 high = ReadAnswerByte(handle, TRUE);
    const u8 low = ReadAnswerByte(handle, FALSE);
    *id = (u16)((high << 8) | low);
    return HWA_SUCCESS;
}

BOOLEAN _HwaSerialFlashReadJedecId(HWA_ADAPTER_HANDLE handle, u32* size, u16* id, HWA_FLASH_PART** part) {
    if (size == NULL || id == NULL || part == NULL) {
        return FALSE;
    }
    const HWA_FLASH_INFO* info = FlashInfoOf(handle);
    if (info == NULL) {
        return FALSE;
    }
    // No answer without the flash interface: *part stays as the caller left it.
    if (CallHook(info->PreAccessHook, handle) != HWA_SUCCESS) {
        return FALSE;
    }
    SelectPart(handle);
    _HwaSerialFlashSendOpcode(handle, kReadJedecId);
    const u8 manufacturer = ReadAnswerByte(handle, TRUE);
    const u8 deviceType = ReadAnswerByte(handle, FALSE);
    const u8 capacity = ReadAnswerByte(handle, FALSE);
    DeselectPart(handle);
    (void)CallHook(info->PostAccessHook, handle);

    u16 lookupId = (u16)((manufacturer << 8) | deviceType);
    HWA_FLASH_PART* row = NULL;
    BOOLEAN found = _HwaFindFlashPart(&lookupId, &row);
    // Family rows: the capacity byte names the member.
    if (found && lookupId == 0x2020) {
        if (capacity == 0x10) {
            lookupId = 0x20FC;
        } else if (capacity == 0x11) {
            lookupId = 0x20FD;
        } else if (capacity >= 0x12 && capacity <= 0x17) {
            lookupId = 0x20FE;
        }
        found = _HwaFindFlashPart(&lookupId, &row);
    }
    if (found && lookupId == 0x2080) {
        if (capacity == 0x15) {
            lookupId = 0x20FB;
        }
        found = _HwaFindFlashPart(&lookupId, &row);
    }
    // The table keys a row by manufacturer and type only, and one key covers parts of several sizes: the
    // part's own capacity byte, where it names a size, is what the part holds. Manufacturer 0x1F's third
    // byte is not a power-of-two capacity; its fixed rows stand.
    const u32 answered = manufacturer == 0x1F ? 0 : SizeFromCapacity(manufacturer, capacity);
    if (row->Size != 0 && answered >= kSmallestSerialPart) {
        *size = answered;
    } else {
        *size = row->Size != 0 ? row->Size : SizeFromCapacity(manufacturer, capacity);
    }
    *id = lookupId;
    *part = row;
    return found;
}

BOOLEAN _HwaSerialFlashReadLegacyId(HWA_ADAPTER_HANDLE handle, u32* size, u16* id, HWA_FLASH_PART** part) {
    if (size == NULL || id == NULL || part == NULL) {
        return FALSE;
    }
    const HWA_FLASH_INFO* info = FlashInfoOf(handle);
    if (info == NULL) {
        return FALSE;
    }
    static const struct {
        u8 Opcode;
        BOOLEAN WithAddress;
    } kCommands[] = {
        {kReadManufacturerDeviceId, TRUE}, {kReleasePowerDownReadId, TRUE}, {kReadLegacyId, FALSE}};

    // The hooks bracket the whole sequence once, whichever command answers: a post-access hook
    // gives back the arbitration the pre-access hook took, so it must run exactly once.
    if (CallHook(info->PreAccessHook, handle) != HWA_SUCCESS) {
        return FALSE;
    }
    u16 lookupId = HWA_FLASH_ID_GENERIC;
    HWA_FLASH_PART* row = NULL;
    BOOLEAN found = FALSE;
    for (const auto& command : kCommands) {
        lookupId = SendLegacyReadId(handle, command.Opcode, command.WithAddress);
        found = _HwaFindFlashPart(&lookupId, &row);
        if (found) {
            break;
        }
    }
    (void)CallHook(info->PostAccessHook, handle);
    *id = lookupId;
    *size = row->Size;
    *part = row;
    return found;
}

HWA_STATUS _HwaIdentifySerialFlash(HWA_ADAPTER_HANDLE handle) {
    HWA_FLASH_INFO* info = FlashInfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 size = 0;
    u16 jedecId = HWA_FLASH_ID_GENERIC;
    HWA_FLASH_PART* part = NULL;
    if (_HwaSerialFlashReadJedecId(handle, &size, &jedecId, &part)) {
        return _HwaSetFlashPartInfo(handle, part, size);
    }
    // The read always finds a row, the generic one at least: none means the flash interface was not
    // given, and nothing was sent to the part.
    if (part == NULL && info->PreAccessHook != NULL) {
        return HWA_TIMEOUT_ERROR;
    }
    u16 legacyId = HWA_FLASH_ID_GENERIC;
    if (_HwaSerialFlashReadLegacyId(handle, &size, &legacyId, &part)) {
        return _HwaSetFlashPartInfo(handle, part, size);
    }
    // Nothing bound; a part bound earlier stays bound.
    info->FlashId = jedecId;
    info->BoundPart.Id = jedecId;
    return HWA_FLASH_DOES_NOT_EXIST;
}

// ---- parallel identification -----------------------------------------------------------------------------

u32 _HwaGetParallelFlashSize(u16 id) {
    switch (id) {
    case 0x1FDC:
    case 0x31B9:
        return 0x8000;
    case 0x1F03:
    case 0x1F3D:
    case 0x2002:
    case 0x2027:
    case 0x31B8:
    case 0xBF3D:
    case 0xBFB4:
    case 0xBFD4:
        return 0x10000;
    case 0x1F05:
    case 0x1F17:
    case 0x1F35:
    case 0x31B4:
    case 0xBFD5:
    case (kMakerManufacturerCode << 8) | 0xB4:
        return 0x20000;
    case 0x012A:
    case 0x1F07:
    case 0x1FBA:
    case 0x31BD:
    case 0xBFD6:
    case (kMakerManufacturerCode << 8) | 0xBD:
        return 0x40000;
    case 0x1F13:
    case 0xBFD7:
        return 0x80000;
    case 0xEF70:
        return 0xFA0000;
    default:
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash ID 0x%04x not recognized\n", (unsigned)id);
        return 0;
    }
}

HWA_STATUS _HwaGetFlashIdAndSize(HWA_ADAPTER_HANDLE handle, u32* size, u16* id) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
                        "Entering _HwaGetFlashIdAndSize - Issuing Parallel Flash ID Command\n");
    if (size == NULL || id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaflashWriteEnable(handle);
    (void)HwaWriteFlash8(handle, 0x5555, 0xAA);
    (void)HwaWriteFlash8(handle, 0x2AAA, 0x55);
    (void)HwaWriteFlash8(handle, 0x5555, 0x90);
    HwaDelayMicroseconds(10);
    // A byte that cannot be read counts as a floating bus.
    u8 manufacturer = 0xFF;
    u8 device = 0xFF;
    (void)HwaReadFlash8(handle, 0, &manufacturer);
    (void)HwaReadFlash8(handle, 1, &device);
    *id = (u16)((manufacturer << 8) | device);
    (void)HwaWriteFlash8(handle, 0x5555, 0xAA);
    (void)HwaWriteFlash8(handle, 0x2AAA, 0x55);
    (void)HwaWriteFlash8(handle, 0x5555, 0xF0);
    HwaDelayMicroseconds(10);
    (void)HwaflashWriteDisable(handle);
    *size = _HwaGetParallelFlashSize(*id);
    return HWA_SUCCESS;
}

// ---- the external part table ------------------------------------------------------------------------------

// Whether the compiled-in table has a row for the id (such a row always wins a lookup).
static BOOLEAN IsCompiledInFlashId(u32 id) {
    for (const HWA_FLASH_PART& part : g_FlashPartTable) {
        if (part.Id == id) {
            return TRUE;
        }
    }
    return FALSE;
}

// Whether a row's sector sizes are ones an erase can use. Not so: a sector larger than the part (when
// the part size is given), a small sector larger than the large one, or an erase opcode without its
// sector size (an erase loop would make no progress). *bad receives the offending size.
static BOOLEAN AreSectorSizesUsable(u32 size, u32 smallSector, u32 largeSector, u32 smallErase,
                                    u32 largeErase, u32* bad) {
    if ((size != 0 && smallSector > size) ||
        (smallSector != 0 && largeSector != 0 && smallSector > largeSector) ||
        (smallErase != 0 && smallSector == 0)) {
        *bad = smallSector;
        return FALSE;
    }
    if ((size != 0 && largeSector > size) || (largeErase != 0 && largeSector == 0)) {
        *bad = largeSector;
        return FALSE;
    }
    return TRUE;
}

HWA_STATUS _HwaLoadExternalFlashTable(HWA_EXTERNAL_FLASH_PART* rows, u32* count) {
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 capacity = rows != NULL ? *count : 0;
    *count = 0;

    char format[96];
    if (HwaPrintStringFormattedSafe(format, sizeof(format), "%s%d%s", "%x, %u, %u, %u, %",
                                    (int)(HWA_EXTERNAL_FLASH_NAME_SIZE - 1),
                                    "[^,], %u, %x, %x, %x, %x, %x, %x, %u") < 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH,
                            "Error: Incorrect status of the HwaPrintStringFormatted function\n,");
        return HWA_FLASH_TABLE_FILE_INCORRECT;
    }
    std::FILE* file = std::fopen(HWA_FLASH_EXTERNAL_TABLE_FILE, "r");
    if (file == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH, "The file can not be open\n");
        return HWA_FILE_CANNOT_BE_OPENED;
    }

    HWA_STATUS status = HWA_SUCCESS;
    u32 good = 0;
    u32 lineNumber = 0;
    char line[kTableLineSize];
    u32 length = 0;
    BOOLEAN cut = FALSE;
    // The ids of the good lines so far: a later row with one of them could never be found.
    std::vector<bool> seen(0x10000, false);
    while (ReadTableLine(file, line, sizeof(line), &length, &cut)) {
        lineNumber++;
        if (length > 0 && line[0] == ';') {
            continue;
        }
        u32 start = 0;
        while (start < length && (line[start] == ' ' || line[start] == '\t')) {
            start++;
        }
        if (start == length) {
            continue;
        }
        // id, size, small sector, large sector, strategy, five opcodes, write enable, unprotect
        u32 numbers[HWA_EXTERNAL_FLASH_FIELDS - 1] = {};
        char name[HWA_EXTERNAL_FLASH_NAME_SIZE] = {};
        u32 end = 0;
        u32 fields = ScanTableLine(format, line + start, length - start, numbers,
                                   HWA_EXTERNAL_FLASH_FIELDS - 1, name, sizeof(name), &end);
        // Ids are 16 bits wide: a larger number is no id, and is refused like any unreadable field.
        if (fields >= 1 && numbers[0] > 0xFFFF) {
            fields = 0;
        }
        if (fields < HWA_EXTERNAL_FLASH_FIELDS) {
            HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH,
                                "Error: In line %d of the txt file has been incorrectly read.\nThere are %d "
                                "parameters have been read and should be read %d\n",
                                (int)lineNumber, (int)fields, (int)HWA_EXTERNAL_FLASH_FIELDS);
            status = HWA_FLASH_TABLE_FILE_INCORRECT;
            break;
        }
        // Nothing but white space may follow the last field.
        end += start;
        while (end < length && IsScanSpace(line[end])) {
            end++;
        }
        if (end < length || cut) {
            HwaMaskedDebugPrint(
                HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH,
                "Error: In line %d in txt file the External Flash Table:Unexpected text after "
                "the last field.\nAborting table load\n",
                (int)lineNumber);
            status = HWA_FLASH_TABLE_FILE_INCORRECT;
            break;
        }
        const u32 id = numbers[0];
        const u32 strategy = numbers[4];
        const u32 unprotect = numbers[11];
        if (strategy > 2) {
            HwaMaskedDebugPrint(
                HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH,
                "Error: In line %d in the file the External Flash Table: Strategy.\n%X Aborting "
                "table load\n",
                (int)lineNumber, (unsigned)strategy);
            status = HWA_PARAMETER_INVALID;
            break;
        }
        if (unprotect > 1) {
            HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH,
                                "Error: In line %d in txt file the External Flash Table:Unprotect is out of "
                                "bounds.\n%X Aborting table load\n",
                                (int)lineNumber, (unsigned)unprotect);
            status = HWA_PARAMETER_INVALID;
            break;
        }
        // Opcodes are bytes and the write enable 16 bits: a wider value is refused, not cut.
        u32 wideOpcode = 0;
        for (u32 i = 5; i < 10; i++) {
            if (numbers[i] > 0xFF) {
                wideOpcode = numbers[i];
                break;
            }
        }
        if (wideOpcode != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH,
                                "Error: In line %d in txt file the External Flash Table:Opcode is out of "
                                "bounds.\n%X Aborting table load\n",
                                (int)lineNumber, (unsigned)wideOpcode);
            status = HWA_PARAMETER_INVALID;
            break;
        }
        if (numbers[10] > 0xFFFF) {
            HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH,
                                "Error: In line %d in txt file the External Flash Table:Write enable is out "
                                "of bounds.\n%X Aborting table load\n",
                                (int)lineNumber, (unsigned)numbers[10]);
            status = HWA_PARAMETER_INVALID;
            break;
        }
        u32 badSector = 0;
        if (!AreSectorSizesUsable(numbers[1], numbers[2], numbers[3], numbers[6], numbers[7], &badSector)) {
            HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH,
                                "Error: In line %d in txt file the External Flash Table:Sector size is out "
                                "of bounds.\n%X Aborting table load\n",
                                (int)lineNumber, (unsigned)badSector);
            status = HWA_PARAMETER_INVALID;
            break;
        }
        if (IsCompiledInFlashId(id) || seen[id]) {
            HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH,
                                "Error: In line %d in txt file the External Flash Table:Flash ID is already "
                                "in the table.\n%X Aborting table load\n",
                                (int)lineNumber, (unsigned)id);
            status = HWA_PARAMETER_INVALID;
            break;
        }
        seen[id] = true;
        if (rows != NULL) {
            if (good >= capacity) {
                HwaMaskedDebugPrint(
                    HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH,
                    "Error: In line %d in txt file the External Flash Table:The second function "
                    "call has a larger number of good lines\n",
                    (int)lineNumber);
                status = HWA_FLASH_TABLE_FILE_INCORRECT;
                break;
            }
            HWA_EXTERNAL_FLASH_PART& row = rows[good];
            row.Id = (u16)id;
            row.Size = numbers[1];
            row.SmallSector = numbers[2];
            row.LargeSector = numbers[3];
            std::memcpy(row.Name, name, sizeof(row.Name));
            row.Name[sizeof(row.Name) - 1] = '\0';
            row.Strategy = strategy;
            for (u32 i = 0; i < 5; i++) {
                row.Opcodes[i] = (u8)numbers[5 + i];
            }
            row.WriteEnable = (u16)numbers[10];
            row.Unprotect = (u8)unprotect;
        }
        good++;
    }
    std::fclose(file);
    *count = good;
    return status;
}

HWA_STATUS HwaEnableExternalFlashTable(void) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering HwaEnableExternalFlashTable\n");
    u32 count = 0;
    HWA_STATUS status = _HwaLoadExternalFlashTable(NULL, &count);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Exiting HwaEnableExternalFlashTable\n");
        return status;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "External Tables size is %d\n", (int)count);
    // At least one row, so that a file without good lines still yields a table of its own.
    const u64 bytes = (u64)(count != 0 ? count : 1) * sizeof(HWA_EXTERNAL_FLASH_PART);
    HWA_EXTERNAL_FLASH_PART* rows =
        bytes <= 0xFFFFFFFFull
            ? static_cast<HWA_EXTERNAL_FLASH_PART*>(HwaAllocateMemory((u32)bytes, kFile, __LINE__))
            : NULL;
    if (rows == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Exiting HwaEnableExternalFlashTable\n");
        return HWA_NOT_ENOUGH_SPACE;
    }
    // A table loaded earlier is replaced; names handed out from it are kept apart and stay valid.
    if (g_ExternalFlashTable != NULL) {
        HwaFreeMemory(g_ExternalFlashTable, kFile, __LINE__);
    }
    g_ExternalFlashTable = rows;
    g_ExternalFlashTableCount = 0;
    u32 filled = count;
    status = _HwaLoadExternalFlashTable(rows, &filled);
    g_ExternalFlashTableCount = filled;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Exiting HwaEnableExternalFlashTable\n");
    return status;
}

void HwaDisableExternalFlashTable(void) {
    g_ExternalFlashTableCount = 0;
    if (g_ExternalFlashTable != NULL) {
        HwaFreeMemory(g_ExternalFlashTable, kFile, __LINE__);
    }
    g_ExternalFlashTable = NULL;
}
