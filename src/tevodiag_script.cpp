// The register-script interpreter: parsing script files into a node's script list and running the list
// against the node's adapter.
#include "tevodiag_script.h"

#include <cstdlib>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwbus_i.h"
#include "tevoapi.h"

namespace {

constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_DIAGNOSTICS;
constexpr HWA_DEBUG_MASK kError = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;

// Room for the longest accepted line, its "\r\n" and the terminator.
constexpr size_t kLineBufferSize = TEVO_SCRIPT_MAX_LINE + 3;
constexpr size_t kWordBufferSize = TEVO_SCRIPT_MAX_WORD + 1;

// ---- memory types
// ---------------------------------------------------------------------------------------------

struct ScriptMemoryType {
    u32 Code;
    const char* Word;        // in a script file
    const char* PrintedName; // in messages
    u32 Width;               // bits a read returns and a masked compare or write looks at
};

// One row per memory type; the msix type reaches nothing and so keeps the whole 32-bit value it works on.
constexpr ScriptMemoryType kMemoryTypes[] = {
    {TEVO_SCRIPT_MEM_CSR, "csr", "CSR", 32},      {TEVO_SCRIPT_MEM_PHY, "phy", "PHY", 16},
    {TEVO_SCRIPT_MEM_FIFO, "fifo", "FIFO", 32},   {TEVO_SCRIPT_MEM_EEPROM, "eeprom", "EEPROM", 16},
    {TEVO_SCRIPT_MEM_FLASH, "flash", "FLASH", 8}, {TEVO_SCRIPT_MEM_PCI, "pci", "PCI", 32},
    {TEVO_SCRIPT_MEM_MSIX, "msix", "MSIX", 32},
};
constexpr ScriptMemoryType kUnknownMemoryType = {0, "", "Unknown", 32};

const ScriptMemoryType& MemoryTypeOf(u32 code) {
    for (const ScriptMemoryType& type : kMemoryTypes) {
        if (type.Code == code) {
            return type;
        }
    }
    return kUnknownMemoryType;
}

const ScriptMemoryType* MemoryTypeNamed(const char* word) {
    for (const ScriptMemoryType& type : kMemoryTypes) {
        if (std::strcmp(type.Word, word) == 0) {
            return &type;
        }
    }
    return NULL;
}

struct ScriptOperation {
    u32 Code;
    const char* Word;
};

constexpr ScriptOperation kOperations[] = {
    {TEVO_SCRIPT_OP_READ, "read"},
    {TEVO_SCRIPT_OP_COMPARE, "compare"},
    {TEVO_SCRIPT_OP_WRITE, "write"},
};

u32 OperationNamed(const char* word) {
    for (const ScriptOperation& operation : kOperations) {
        if (std::strcmp(operation.Word, word) == 0) {
            return operation.Code;
        }
    }
    return 0;
}

// ---- reading a script line
// ---------------------------------------------------------------------------------

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexDigit(char c) {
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

// The fields of one script line: operation word, memory-type word, offset, value, one ignored word and
// the mask, in that order, each as whitespace-separated C-style scanning would take them. Count is the
// number of fields read before the first that is missing or does not fit its kind; -1 for a line of
// white space alone. Overlong is set when a word has more than TEVO_SCRIPT_MAX_WORD characters or a
// number does not fit 32 bits: such a field is never cut short and read on as the next one.
struct ScriptFields {
    char Operation[kWordBufferSize];
    char MemoryType[kWordBufferSize];
    u32 Offset;
    u32 Value;
    char Ignored[kWordBufferSize];
    u32 Mask;
    int Count;
    bool Overlong;
};

class FieldScanner {
  public:
    explicit FieldScanner(const char* text) : p_(text) {}

    // A word of non-space characters into 'word' (kWordBufferSize bytes); false at the end of the text
    // or for a word that does not fit.
    bool Word(char* word) {
        SkipSpace();
        if (*p_ == '\0') {
            return false;
        }
        size_t length = 0;
        while (*p_ != '\0' && !IsSpace(*p_)) {
            if (length == TEVO_SCRIPT_MAX_WORD) {
                overlong_ = true;
                return false;
            }
            word[length++] = *p_++;
        }
        word[length] = '\0';
        return true;
    }

    // A hexadecimal number with an optional sign and "0x"; the number ends at the first character that
    // is no hex digit, which the next field starts with. False when there is no digit or the number does
    // not fit 32 bits.
    bool Hex(u32* value) {
        SkipSpace();
        const char* p = p_;
        bool negative = false;
        if (*p == '+' || *p == '-') {
            negative = *p == '-';
            ++p;
        }
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) {
            p += 2;
        }
        if (HexDigit(*p) < 0) {
            return false;
        }
        u64 number = 0;
        for (; HexDigit(*p) >= 0; ++p) {
            number = (number << 4) | static_cast<u64>(HexDigit(*p));
            if (number > 0xFFFFFFFFull) {
                overlong_ = true;
                return false;
            }
        }
        p_ = p;
        // A sign works as in C scanning: the number is negated modulo 2^32.
        *value = negative ? static_cast<u32>(0u - static_cast<u32>(number)) : static_cast<u32>(number);
        return true;
    }

    bool AtEnd() {
        SkipSpace();
        return *p_ == '\0';
    }
    bool Overlong() const { return overlong_; }

  private:
    void SkipSpace() {
        while (IsSpace(*p_)) {
            ++p_;
        }
    }

    const char* p_;
    bool overlong_ = false;
};

ScriptFields ScanFields(const char* text) {
    ScriptFields fields = {};
    FieldScanner scan(text);
    if (scan.AtEnd()) {
        fields.Count = -1;
        return fields;
    }
    fields.Count = !scan.Word(fields.Operation)    ? 0
                   : !scan.Word(fields.MemoryType) ? 1
                   : !scan.Hex(&fields.Offset)     ? 2
                   : !scan.Hex(&fields.Value)      ? 3
                   : !scan.Word(fields.Ignored)    ? 4
                   : !scan.Hex(&fields.Mask)       ? 5
                                                   : 6;
    fields.Overlong = scan.Overlong();
    return fields;
}

// The line's text for messages: without its line end.
void StripLineEnd(char* text) {
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
        text[--length] = '\0';
    }
}

// Reads one line into 'buffer' (kLineBufferSize bytes, zeroed by the caller), with its line feed when it
// has one. False at the end of the file. 'tooLong' is set for a line of more than TEVO_SCRIPT_MAX_LINE
// characters before its line end; all of it is read, so that no piece of it is ever taken for a line of
// its own, and the buffer keeps its beginning.
bool ReadScriptLine(std::FILE* file, char* buffer, bool* tooLong) {
    constexpr size_t kKept = TEVO_SCRIPT_MAX_LINE + 1;
    size_t length = 0;
    int last = EOF;
    int c;
    bool readAny = false;
    while ((c = std::fgetc(file)) != EOF) {
        readAny = true;
        if (c == '\n') {
            buffer[length < kKept ? length : kKept] = '\n';
            break;
        }
        if (length < kKept) {
            buffer[length] = static_cast<char>(c);
        }
        ++length;
        last = c;
    }
    const size_t content = (length > 0 && last == '\r') ? length - 1 : length;
    *tooLong = content > TEVO_SCRIPT_MAX_LINE;
    return readAny;
}

// ---- accessing a location ---------------------------------------------------------------------------------

// Reads the location; 16- and 8-bit types are zero-extended. The access's status is not looked at: a
// failed 32-bit read leaves 'value' as it was, a failed narrow read gives 0.
void ReadLocation(TEVO_ADAPTER_NODE* node, u32 memoryType, u32 offset, u32* value) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    switch (memoryType) {
    case TEVO_SCRIPT_MEM_CSR:
        (void)HwaReadMacRegister32(handle, offset, value);
        break;
    case TEVO_SCRIPT_MEM_PHY: {
        u16 word = 0;
        (void)HwaReadPhyRegister16Ex(handle, offset >> 16, offset & 0xFFFFu, &word);
        *value = word;
        break;
    }
    case TEVO_SCRIPT_MEM_FIFO:
        (void)HwaReadFifo32(handle, offset, value);
        break;
    case TEVO_SCRIPT_MEM_EEPROM: {
        u16 word = 0;
        (void)HwaReadEeprom16(handle, offset, &word);
        *value = word;
        break;
    }
    case TEVO_SCRIPT_MEM_FLASH: {
        u8 byte = 0;
        (void)HwaReadFlash8(handle, offset, &byte);
        *value = byte;
        break;
    }
    case TEVO_SCRIPT_MEM_PCI: {
        HWA_DEVICE_LOCATION location = node->DeviceLocation;
        (void)HwaReadPciConfig32(&location, offset, value);
        break;
    }
    default: // msix and unknown types reach nothing
        break;
    }
}

// Writes the location: 16-bit types their low 16 bits, flash its low 8 bits.
void WriteLocation(TEVO_ADAPTER_NODE* node, u32 memoryType, u32 offset, u32 value) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    switch (memoryType) {
    case TEVO_SCRIPT_MEM_CSR:
        (void)HwaWriteMacRegister32(handle, offset, value);
        break;
    case TEVO_SCRIPT_MEM_PHY:
        (void)HwaWritePhyRegister16Ex(handle, offset >> 16, offset & 0xFFFFu, static_cast<u16>(value));
        break;
    case TEVO_SCRIPT_MEM_FIFO:
        (void)HwaWriteFifo32(handle, offset, value);
        break;
    case TEVO_SCRIPT_MEM_EEPROM:
        (void)HwaWriteEeprom16(handle, offset, static_cast<u16>(value));
        break;
    case TEVO_SCRIPT_MEM_FLASH:
        (void)HwaWriteFlash8(handle, offset, static_cast<u8>(value));
        break;
    case TEVO_SCRIPT_MEM_PCI: {
        HWA_DEVICE_LOCATION location = node->DeviceLocation;
        (void)HwaWritePciConfig32(&location, offset, value);
        break;
    }
    default:
        break;
    }
}

u32 WidthMask(u32 width) {
    return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
}

} // namespace

// ---- parsing
// -----------------------------------------------------------------------------------------------------

HWA_STATUS _TevoAddScriptLine(TEVO_ADAPTER_NODE* node, u32 operation, u32 memoryType, u32 offset, u32 value,
                              u32 mask, u32 line) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    TEVO_SCRIPT_LINE* element =
        static_cast<TEVO_SCRIPT_LINE*>(HwaAllocateMemory(sizeof(TEVO_SCRIPT_LINE), __FILE__, __LINE__));
    if (element == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    TEVO_SCRIPT_LINE** tail = &node->ScriptLines;
    while (*tail != NULL) {
        tail = &(*tail)->Next;
    }
    *tail = element;
    HwaMaskedDebugPrint(kProgress, "Adding Line %3d) %d, %d, 0x%x, 0x%x, Mask 0x%x\n", static_cast<int>(line),
                        static_cast<int>(operation), static_cast<int>(memoryType), offset, value, mask);
    element->Operation = operation;
    element->MemoryType = memoryType;
    element->Offset = offset;
    element->Value = value;
    element->Mask = mask;
    element->Line = line;
    element->Next = NULL;
    return 0;
}

HWA_STATUS _TevoParseRegisterScript(TEVO_ADAPTER_NODE* node, std::FILE* file, u32* failingLine) {
    if (node == NULL || file == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS result = 0;
    u32 lineNumber = 0;
    char text[kLineBufferSize];
    while (result == 0) {
        std::memset(text, 0, sizeof(text));
        ++lineNumber;
        bool tooLong = false;
        if (!ReadScriptLine(file, text, &tooLong)) {
            break;
        }
        const int lineForPrint = static_cast<int>(lineNumber);
        if (tooLong) {
            // Never cut into pieces that would be read as commands of their own.
            StripLineEnd(text);
            HwaMaskedDebugPrint(kError, "General syntax error at line %d: '%s'\n", lineForPrint, text);
            result = TEVO_STATUS_SCRIPT_SYNTAX_ERROR;
            break;
        }
        if (text[0] == '#' || text[0] == ' ' || text[0] == '\r' || text[0] == '\n') {
            continue;
        }

        result = TEVO_STATUS_SCRIPT_SYNTAX_ERROR;
        const ScriptFields fields = ScanFields(text);
        if (fields.Overlong) {
            StripLineEnd(text);
            HwaMaskedDebugPrint(kError, "General syntax error at line %d: '%s'\n", lineForPrint, text);
            break;
        }
        if (fields.Count == 0 || fields.Count == 1) {
            break;
        }
        if (fields.Count == 2) {
            if (std::strcmp(fields.Operation, "delay") != 0) {
                HwaMaskedDebugPrint(kError, "Unknown command '%s' at line %d\n", fields.Operation,
                                    lineForPrint);
                break;
            }
            // Decimal, as atoi reads it: the word has at most 8 characters, so it cannot overflow. A
            // negative number would wrap to a wait of more than an hour.
            const int microseconds = std::atoi(fields.MemoryType);
            if (microseconds < 0 || static_cast<u32>(microseconds) > TEVO_SCRIPT_MAX_DELAY_US) {
                StripLineEnd(text);
                HwaMaskedDebugPrint(kError, "General syntax error at line %d: '%s'\n", lineForPrint, text);
                break;
            }
            result = _TevoAddScriptLine(node, TEVO_SCRIPT_OP_DELAY, TEVO_SCRIPT_MEM_CSR, 0,
                                        static_cast<u32>(microseconds), TEVO_SCRIPT_NO_MASK, lineNumber);
            continue;
        }
        if (fields.Count != 4 && fields.Count != 6) {
            StripLineEnd(text);
            HwaMaskedDebugPrint(kError, "General syntax error at line %d: '%s'\n", lineForPrint, text);
            break;
        }
        const u32 operation = OperationNamed(fields.Operation);
        if (operation == 0) {
            HwaMaskedDebugPrint(kError, "Unknown command '%s' at line %d\n", fields.Operation, lineForPrint);
            break;
        }
        const ScriptMemoryType* memoryType = MemoryTypeNamed(fields.MemoryType);
        if (memoryType == NULL) {
            HwaMaskedDebugPrint(kError, "Unknown memory type '%s' at line %d\n", fields.MemoryType,
                                lineForPrint);
            break;
        }
        result = _TevoAddScriptLine(node, operation, memoryType->Code, fields.Offset, fields.Value,
                                    fields.Count == 6 ? fields.Mask : TEVO_SCRIPT_NO_MASK, lineNumber);
    }
    if (result != 0 && failingLine != NULL) {
        *failingLine = lineNumber;
    }
    return result;
}

// ---- running
// -------------------------------------------------------------------------------------------------------

BOOLEAN _TevoCompareMaskedBits(u32 valueRead, u32 expected, u32 mask, u32 width) {
    for (u32 bit = 0; bit < width && bit < 32; ++bit) {
        const u32 selector = 1u << bit;
        if ((mask & selector) != 0 && (expected & selector) != (valueRead & selector)) {
            HwaMaskedDebugPrint(kError, "Bit %d mismatch error\n", static_cast<int>(bit));
            return FALSE;
        }
    }
    return TRUE;
}

u32 _TevoCombineMaskedBits(u32 current, u32 newValue, u32 mask, u32 width) {
    return ((newValue & mask) | (current & ~mask)) & WidthMask(width);
}

HWA_STATUS _TevoExecuteRegisterScript(TEVO_ADAPTER_NODE* node, u32* failingOffset, u32* valueRead,
                                      u32* failingLine) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS result = 0;
    // The value the last read left; an msix line, which reads nothing, works on it.
    u32 value = 0;
    for (const TEVO_SCRIPT_LINE* line = node->ScriptLines; line != NULL && result == 0; line = line->Next) {
        const ScriptMemoryType& type = MemoryTypeOf(line->MemoryType);
        const int lineForPrint = static_cast<int>(line->Line);
        switch (line->Operation) {
        case TEVO_SCRIPT_OP_READ:
            ReadLocation(node, line->MemoryType, line->Offset, &value);
            HwaMaskedDebugPrint(kProgress, "Line %d: Read 0x%x from %s register 0x%x\n", lineForPrint, value,
                                type.PrintedName, line->Offset);
            break;
        case TEVO_SCRIPT_OP_COMPARE: {
            ReadLocation(node, line->MemoryType, line->Offset, &value);
            HwaMaskedDebugPrint(
                kProgress, "Line %d: Comparing value 0x%x against 0x%x from %s register 0x%x...\n",
                lineForPrint, value, line->Value & line->Mask, type.PrintedName, line->Offset);
            const bool passed =
                line->Mask == TEVO_SCRIPT_NO_MASK
                    ? value == line->Value
                    : _TevoCompareMaskedBits(value, line->Value, line->Mask, type.Width) != FALSE;
            if (passed) {
                HwaMaskedDebugPrint(kProgress, "PASS\n");
                break;
            }
            result = _TevoMakeStatus(TEVO_STATUS_REGISTER_TEST_FAILED);
            if (failingOffset != NULL) {
                *failingOffset = line->Offset;
            }
            if (valueRead != NULL) {
                *valueRead = value;
            }
            if (failingLine != NULL) {
                *failingLine = line->Line;
            }
            HwaMaskedDebugPrint(kError, "Line %d: Compare failed! Read 0x%x. Expected 0x%x\n", lineForPrint,
                                value, line->Value);
            break;
        }
        case TEVO_SCRIPT_OP_WRITE: {
            u32 written = line->Value;
            if (line->Mask != TEVO_SCRIPT_NO_MASK) {
                u32 current = 0;
                ReadLocation(node, line->MemoryType, line->Offset, &current);
                written = _TevoCombineMaskedBits(current, line->Value, line->Mask, type.Width);
            }
            written &= WidthMask(type.Width);
            WriteLocation(node, line->MemoryType, line->Offset, written);
            HwaMaskedDebugPrint(kProgress, "Line %d: Wrote %s offset 0x%x = 0x%x\n", lineForPrint,
                                type.PrintedName, line->Offset, written);
            break;
        }
        case TEVO_SCRIPT_OP_DELAY:
            HwaMaskedDebugPrint(kProgress, "Line %d: Delay %d microseconds\n", lineForPrint,
                                static_cast<int>(line->Value));
            HwaDelayMicroseconds(line->Value);
            break;
        default:
            HwaMaskedDebugPrint(kError, "Line %d: Unknown operation %d\n", lineForPrint,
                                static_cast<int>(line->Operation));
            break;
        }
    }
    return result;
}
