// OTP, AltRAM, NVM verification, firmware-state and PHY-id NVM entry points. Every refusal is decided
// before the family is called, in the order of the rules, so the first failing rule gives the answer.
#include "device_api_nvm.h"

#include <cstring>

#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwastatus.h"

namespace {


// The end of the OTP that a whole write leaves alone.
constexpr u32 kOtpWriteReserve = 8;
// OTP addresses count bytes, so a word access must start on a multiple of this.
constexpr u32 kOtpWordBytes = 4;
// The 12 bytes of the OTP description a caller receives.
constexpr u32 kOtpInfoBytes = 12;
// The copy in HwaGetOtpInfoStructure uses kOtpInfoBytes as its length. If a field is added to
// HWA_OTP_INFO, the build stops here instead of handing callers a cut-off record.
static_assert(sizeof(HWA_OTP_INFO) == kOtpInfoBytes, "the OTP description is copied whole");

// Handed to the handle check together with the line number of the entry that asked.
const char kFile[] = "device_api_nvm.cpp";

// Has to pass before Ops or LockBlocks is used, because both reach through the handle into the
// adapter structure. Callers pass their own __LINE__, so the check receives the place in the entry
// and not a line in this helper.
bool Valid(HWA_ADAPTER_HANDLE handle, u32 line) {
    return _HwaIsAdapterHandleValid(handle, kFile, line) != FALSE;
}

// Points into the adapter structure itself, so the caller owns nothing and must not free it. A
// slot may be NULL, which is why calls go through HWA_OP_OR_NOT_IMPLEMENTED or test the slot
// first.
HWA_ADAPTER_FUNCTIONS* Ops(HWA_ADAPTER_HANDLE handle) {
    return &_HwaHandleToAdapterStructure(handle)->Functions;
}

// Replaces a missing text with an empty string, so the result can be given to a %s format without
// a further test.
const char* Text(HWA_STATUS status) {
    const char* text = HwaGetStatusText(status);
    return text != NULL ? text : "";
}

// The OTP entries' answer: printed with its text when it is not 0.
HWA_STATUS OtpResult(HWA_STATUS status) {
    // Entries here call one another, so one failure can be printed at several levels. Without a
    // GetOtpSize operation, for example, HwaReadOtp prints HWA_NOT_IMPLEMENTED twice: once inside
    // HwaGetOtpSize and once for itself.
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%08x - %s", status, Text(status));
    }
    // The status comes back unchanged, so an entry can wrap any return value in this call without
    // altering its answer.
    return status;
}

// The name must be a string literal, since it is joined to its neighbours at compile time.
#define HWA_OTP_ENTRY(name) HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Enter " name " function")
// Expects a variable called handle in the calling function, already checked by Valid. The
// arguments are evaluated only when the slot is filled. __VA_OPT__ drops the comma after handle
// when there are no further arguments, as with DetectOtp.
#define HWA_OP_OR_NOT_IMPLEMENTED(slot, ...)                                                                 \
    (Ops(handle)->slot != NULL ? Ops(handle)->slot(handle __VA_OPT__(, ) __VA_ARGS__) : HWA_NOT_IMPLEMENTED)

// OTP availability: 0 and TRUE only when the query worked and says so. A query that worked but found no
// OTP answers 0xC86A0005.
HWA_STATUS RequireOtp(HWA_ADAPTER_HANDLE handle) {
    // Starts at FALSE so that an operation that succeeds without writing its output counts as no
    // OTP.
    BOOLEAN available = FALSE;
    // Goes through the public entry, so a missing IsOtpAvailable operation arrives here as
    // HWA_NOT_IMPLEMENTED and is passed on as a failed query.
    const HWA_STATUS status = HwaIsOtpAvailable(handle, &available);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return available ? HWA_SUCCESS : HWA_FEATURE_NOT_ENABLED_IN_HW;
}

// Lock blocks of the OTP; 0 when the description has no lock-block size.
u32 LockBlocks(HWA_ADAPTER_HANDLE handle) {
    const HWA_OTP_INFO& info = _HwaHandleToAdapterStructure(handle)->OtpInfo;
    // With 2048 words and 32 words per lock block this gives 64. The test for zero prevents a
    // division by zero, and the resulting 0 means that CheckWholeOtp accepts any lock-bit length.
    return info.WordsPerLockBlock != 0 ? info.WordCount / info.WordsPerLockBlock : 0;
}

} // namespace

// ---- OTP ----------------------------------------------------------------------------------------------

HWA_STATUS HwaDetectOtp(HWA_ADAPTER_HANDLE handle) {
    HWA_OTP_ENTRY("HwaDetectOtp");
    if (!Valid(handle, __LINE__)) {
        return OtpResult(HWA_PARAMETER_INVALID);
    }
    return OtpResult(HWA_OP_OR_NOT_IMPLEMENTED(DetectOtp));
}

// RequireOtp builds on this entry, so the entries that need an OTP print this entry line too.
HWA_STATUS HwaIsOtpAvailable(HWA_ADAPTER_HANDLE handle, BOOLEAN* available) {
    HWA_OTP_ENTRY("HwaIsOtpAvailable");
    if (!Valid(handle, __LINE__) || available == NULL) {
        return OtpResult(HWA_PARAMETER_INVALID);
    }
    return OtpResult(HWA_OP_OR_NOT_IMPLEMENTED(IsOtpAvailable, available));
}

// CheckOtpWord, HwaGetOtpLockBit and CheckWholeOtp take their bounds from this entry. An adapter
// without the operation therefore fails all of them with HWA_NOT_IMPLEMENTED before any OTP
// access.
HWA_STATUS HwaGetOtpSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_OTP_ENTRY("HwaGetOtpSize");
    if (!Valid(handle, __LINE__) || size == NULL) {
        return OtpResult(HWA_PARAMETER_INVALID);
    }
    return OtpResult(HWA_OP_OR_NOT_IMPLEMENTED(GetOtpSize, size));
}

HWA_STATUS HwaGetOtpInfoStructure(HWA_ADAPTER_HANDLE handle, HWA_OTP_INFO* info) {
    HWA_OTP_ENTRY("HwaGetOtpInfoStructure");
    if (!Valid(handle, __LINE__) || info == NULL) {
        return OtpResult(HWA_PARAMETER_INVALID);
    }
    // Without an OTP there is no description to hand out, and answering 0 would pass the caller's
    // untouched record off as one: the answer is the one the other OTP entries give.
    const HWA_STATUS status = RequireOtp(handle);
    // The record is copied out of the adapter structure, so the caller's copy does not follow
    // later changes. On any other status the caller's record stays untouched.
    if (status == HWA_SUCCESS) {
        std::memcpy(info, &_HwaHandleToAdapterStructure(handle)->OtpInfo, kOtpInfoBytes);
    }
    return OtpResult(status);
}

namespace {

// The checks the word accesses share: a dword address inside an available OTP.
HWA_STATUS CheckOtpWord(HWA_ADAPTER_HANDLE handle, u32 address) {
    // Alignment comes first because it needs no query: a misaligned address is refused with
    // HWA_PARAMETER_INVALID even where there is no OTP.
    if (address % kOtpWordBytes != 0) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = RequireOtp(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u32 size = 0;
    status = HwaGetOtpSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // With a size of 2048, address 2044 passes and 2048 is refused; 2046 was already refused
    // above, as 2046 % 4 is 2. A size of 0 refuses every address.
    return address < size ? HWA_SUCCESS : HWA_PARAMETER_INVALID;
}

} // namespace

HWA_STATUS HwaReadOtp32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value) {
    HWA_OTP_ENTRY("HwaReadOtp32");
    if (!Valid(handle, __LINE__) || value == NULL) {
        return OtpResult(HWA_PARAMETER_INVALID);
    }
    // The family's read is reached only for an aligned address inside an available OTP, so *value
    // is not written on any refusal up to here.
    const HWA_STATUS status = CheckOtpWord(handle, address);
    if (status != HWA_SUCCESS) {
        return OtpResult(status);
    }
    return OtpResult(HWA_OP_OR_NOT_IMPLEMENTED(ReadOtp32, address, value));
}

HWA_STATUS HwaWriteOtp32(HWA_ADAPTER_HANDLE handle, u32 address, u32 value) {
    HWA_OTP_ENTRY("HwaWriteOtp32");
    if (!Valid(handle, __LINE__)) {
        return OtpResult(HWA_PARAMETER_INVALID);
    }
    // HwaReadOtp32 below runs the same check again. Making it here first means a bad address is
    // refused before the read entry is called.
    HWA_STATUS status = CheckOtpWord(handle, address);
    if (status != HWA_SUCCESS) {
        return OtpResult(status);
    }
    // The stored word is needed for both decisions that follow, so an OTP word that cannot be read
    // is not written either.
    u32 current = 0;
    status = HwaReadOtp32(handle, address, &current);
    if (status != HWA_SUCCESS) {
        return OtpResult(status);
    }
    // OTP bits only go from 0 to 1.
    if (value == current) {
        return HWA_SUCCESS;
    }
    // Finds bits that are set in the OTP but clear in the request. Stored 0x0F with request 0x0E
    // leaves 0x01, so the write is refused. Stored 0x05 with request 0x07 leaves 0, so the write
    // goes on.
    if ((current & ~value) != 0) {
        return OtpResult(HWA_OTP_CANNOT_BE_UPDATED);
    }
    // The family receives the full requested word, including the bits that are already set, not
    // just the new ones.
    return OtpResult(HWA_OP_OR_NOT_IMPLEMENTED(WriteOtp32, address, value));
}

HWA_STATUS HwaGetOtpLockBit(HWA_ADAPTER_HANDLE handle, u32 position, u8* locked) {
    HWA_OTP_ENTRY("HwaGetOtpLockBit");
    if (!Valid(handle, __LINE__) || locked == NULL) {
        return OtpResult(HWA_PARAMETER_INVALID);
    }
    u32 size = 0;
    const HWA_STATUS status = HwaGetOtpSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return OtpResult(status);
    }
    // The position is a byte position, so it is compared with the OTP size in bytes and not with
    // the number of lock blocks. It needs no alignment.
    if (position >= size) {
        return OtpResult(HWA_PARAMETER_INVALID);
    }
    return OtpResult(HWA_OP_OR_NOT_IMPLEMENTED(GetOtpLockBit, position, locked));
}

HWA_STATUS HwaSetOtpLockBit(HWA_ADAPTER_HANDLE handle, u32 position, u8 state) {
    HWA_OTP_ENTRY("HwaSetOtpLockBit");
    if (!Valid(handle, __LINE__)) {
        return OtpResult(HWA_PARAMETER_INVALID);
    }
    u8 current = 0;
    // Reading the state first also brings in the position check, which is why this function has
    // none of its own.
    const HWA_STATUS status = HwaGetOtpLockBit(handle, position, &current);
    if (status != HWA_SUCCESS) {
        return OtpResult(status);
    }
    // Must come before the two tests below: a repeated lock request is answered here without
    // reaching the family, so locking twice is harmless to the caller.
    if (state == current) {
        return HWA_SUCCESS;
    }
    if (current == 1 && state == 0) {
        return OtpResult(HWA_OTP_CANNOT_BE_UPDATED);
    }
    if (current == 0 && state == 1) {
        return OtpResult(HWA_OP_OR_NOT_IMPLEMENTED(SetOtpLockBit, position, state));
    }
    // Reached when the request or the stored state is neither 0 nor 1. A request of 2 on an
    // unlocked block matches none of the tests above and ends here with nothing written.
    return HWA_SUCCESS;
}

namespace {

// The argument rules the whole reads and writes share: 1 for a missing data buffer or length, or for a
// lock-bit buffer without its length (or the other way round); the size query's failure; 0xC86A0002
// for too little lock-bit room.
HWA_STATUS CheckWholeOtp(HWA_ADAPTER_HANDLE handle, u8* data, u32* dataLength, u8* lockBits, u32* lockBitLength,
                         u32* size) {
    // The last comparison is true when exactly one of the two lock-bit pointers is NULL. Both NULL
    // means the caller does not want lock bits handled, and that is accepted.
    if (data == NULL || dataLength == NULL || (lockBits == NULL) != (lockBitLength == NULL)) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HwaGetOtpSize(handle, size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The pairing test above makes this one pointer enough to know that both are present. With 64
    // lock blocks a length of 63 is refused and 64 passes. *dataLength is left to the callers,
    // because a read needs a minimum and a write has a maximum.
    if (lockBitLength != NULL && *lockBitLength < LockBlocks(handle)) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS HwaReadOtp(HWA_ADAPTER_HANDLE handle, u8* data, u32* dataLength, u8* lockBits, u32* lockBitLength) {
    HWA_OTP_ENTRY("HwaReadOtp");
    if (!Valid(handle, __LINE__)) {
        return OtpResult(HWA_PARAMETER_INVALID);
    }
    u32 size = 0;
    const HWA_STATUS status = CheckWholeOtp(handle, data, dataLength, lockBits, lockBitLength, &size);
    if (status != HWA_SUCCESS) {
        return OtpResult(status);
    }
    // The buffer must hold the whole OTP, as there are no partial reads here. For a size of 2048,
    // a length of 2047 is refused and a larger buffer is accepted.
    if (*dataLength < size) {
        return OtpResult(HWA_NOT_ENOUGH_SPACE);
    }
    return OtpResult(HWA_OP_OR_NOT_IMPLEMENTED(ReadOtp, data, dataLength, lockBits, lockBitLength));
}

HWA_STATUS HwaWriteOtp(HWA_ADAPTER_HANDLE handle, u8* data, u32* dataLength, u8* lockBits, u32* lockBitLength) {
    HWA_OTP_ENTRY("HwaWriteOtp");
    if (!Valid(handle, __LINE__)) {
        return OtpResult(HWA_PARAMETER_INVALID);
    }
    u32 size = 0;
    HWA_STATUS status = CheckWholeOtp(handle, data, dataLength, lockBits, lockBitLength, &size);
    if (status != HWA_SUCCESS) {
        return OtpResult(status);
    }
    // The comparison keeps the unsigned subtraction from wrapping. A size of 2048 gives 2040,
    // while a size of 4 gives 0 instead of a huge limit that would let every length through.
    const u32 writable = size > kOtpWriteReserve ? size - kOtpWriteReserve : 0;
    // This is an upper limit only, so shorter data, down to a length of 0, is passed to the
    // family.
    if (*dataLength > writable) {
        return OtpResult(HWA_NOT_ENOUGH_SPACE);
    }
    // The status is kept back instead of going straight through OtpResult, because the step below
    // may replace it and only the final one should be printed.
    status = HWA_OP_OR_NOT_IMPLEMENTED(WriteOtp, data, dataLength, lockBits, lockBitLength);
    // WriteOtpFallback runs as a second step after WriteOtp has succeeded, not in its place. A
    // missing or failing WriteOtp skips it. When it runs, its status becomes the answer of the
    // whole write, and it receives the data but not the lock bits.
    if (status == HWA_SUCCESS && Ops(handle)->WriteOtpFallback != NULL) {
        status = Ops(handle)->WriteOtpFallback(handle, data, dataLength);
    }
    return OtpResult(status);
}

HWA_STATUS HwaGetOtpProtectionStatus(HWA_ADAPTER_HANDLE handle, u32* protection) {
    HWA_OTP_ENTRY("HwaGetOtpProtectionStatus");
    if (!Valid(handle, __LINE__) || protection == NULL) {
        return OtpResult(HWA_PARAMETER_INVALID);
    }
    // A failed availability query keeps its own status here, so the caller can tell it from an
    // adapter that simply has no OTP.
    const HWA_STATUS status = RequireOtp(handle);
    if (status != HWA_SUCCESS) {
        return OtpResult(status);
    }
    return OtpResult(HWA_OP_OR_NOT_IMPLEMENTED(GetOtpProtectionStatus, protection));
}

HWA_STATUS HwaGetAvailableOtpSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_OTP_ENTRY("HwaGetAvailableOtpSize");
    if (!Valid(handle, __LINE__) || size == NULL) {
        return OtpResult(HWA_PARAMETER_INVALID);
    }
    // Every availability failure is turned into the same answer. If the query itself is not
    // implemented, the caller still sees HWA_FEATURE_NOT_ENABLED_IN_HW, unlike in
    // HwaGetOtpProtectionStatus.
    if (RequireOtp(handle) != HWA_SUCCESS) {
        return OtpResult(HWA_FEATURE_NOT_ENABLED_IN_HW);
    }
    return OtpResult(HWA_OP_OR_NOT_IMPLEMENTED(GetAvailableOtpSize, size));
}

// ---- AltRAM -------------------------------------------------------------------------------------------------

HWA_STATUS HwaGetAltRamSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    // The AltRAM entries do not use OtpResult, so their refusals are returned without a printed
    // line.
    if (!Valid(handle, __LINE__) || size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(GetAltRamSize, size);
}

namespace {

// The AltRAM size, asked before the handle is looked at; 0 when the query fails.
u32 AltRamSize(HWA_ADAPTER_HANDLE handle) {
    u32 size = 0;
    // HwaGetAltRamSize checks the handle itself, which is what allows the callers to ask for the
    // size before their own check. A size of 0 then makes every address fall outside, so an
    // adapter without the size operation answers HWA_PARAMETER_INVALID to reads and writes.
    if (HwaGetAltRamSize(handle, &size) != HWA_SUCCESS) {
        return 0;
    }
    return size;
}

// A range that starts inside the AltRAM and does not run past its end.
bool InsideAltRam(u32 size, u32 address, u32 length) {
    // The order matters: the first test guarantees that size - address cannot wrap. With size
    // 0x1000 and address 0xFFC, length 4 passes and 5 is refused. Adding address and length
    // instead could overflow and let a length such as 0xFFFFFFFF through. A length of 0 passes
    // only when the address is inside.
    return address < size && length <= size - address;
}

} // namespace

HWA_STATUS HwaReadAltRam32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value) {
    HwaMaskedDebugPrint(HWA_DEBUG_REGISTER_READ, "Enter HwaReadAltRam32 function, Address: %x", address);
    const u32 size = AltRamSize(handle);
    if (!Valid(handle, __LINE__) || value == NULL || address >= size) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(ReadAltRam32, address, value);
}

HWA_STATUS HwaWriteAltRam32(HWA_ADAPTER_HANDLE handle, u32 address, u32 value) {
    HwaMaskedDebugPrint(HWA_DEBUG_REGISTER_WRITE, "Enter HwaWriteAltRam32 function, Address: %x, Value: %x", address,
                        value);
    const u32 size = AltRamSize(handle);
    if (!Valid(handle, __LINE__) || address >= size) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(WriteAltRam32, address, value);
}

HWA_STATUS HwaReadAltRam(HWA_ADAPTER_HANDLE handle, u32 address, u32 length, u8* buffer) {
    HwaMaskedDebugPrint(HWA_DEBUG_REGISTER_READ, "Enter HwaReadAltRam function, Address: %x, BufferSize: %x", address,
                        length);
    const u32 size = AltRamSize(handle);
    // Address and length are judged together, so a range that runs over the end is refused as a
    // whole and never shortened.
    if (!Valid(handle, __LINE__) || buffer == NULL || !InsideAltRam(size, address, length)) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(ReadAltRam, address, length, buffer);
}

HWA_STATUS HwaWriteAltRam(HWA_ADAPTER_HANDLE handle, u32 address, u32 length, u8* buffer) {
    HwaMaskedDebugPrint(HWA_DEBUG_REGISTER_WRITE, "Enter HwaWriteAltRam function, Address: %x, BufferSize: %x",
                        address, length);
    const u32 size = AltRamSize(handle);
    if (!Valid(handle, __LINE__) || buffer == NULL || !InsideAltRam(size, address, length)) {
        return HWA_PARAMETER_INVALID;
    }
    // The buffer stays the caller's, and the range has been proved to lie inside the reported
    // AltRAM size by this point.
    return HWA_OP_OR_NOT_IMPLEMENTED(WriteAltRam, address, length, buffer);
}

// ---- NVM verification ---------------------------------------------------------------------------------------

HWA_STATUS HwaVerifyFlash(HWA_ADAPTER_HANDLE handle, u32 startOffset, u8* image, u32 length,
                          u32* differenceOffset, HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Enter HwaVerifyFlash function");
    // The verification entries answer a bad handle with HWA_ADAPTER_HANDLE_INVALID, where the OTP
    // and AltRAM entries use HWA_PARAMETER_INVALID. Callers that compare codes must keep the two
    // apart.
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(VerifyFlash, startOffset, image, length, differenceOffset, progress);
}

u32 HwaGetEepromFlashSize(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Enter HwaGetEepromFlashSize function");
    if (!Valid(handle, __LINE__)) {
        return 0;
    }
    // The return type is a plain number, so a caller has to rule out both 0 and
    // HWA_NOT_IMPLEMENTED before using it as a size.
    return HWA_OP_OR_NOT_IMPLEMENTED(GetEepromFlashSize);
}

HWA_STATUS HwaVerifyNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, s32* result, u32* differenceOffset,
                        HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Enter HwaVerifyNvm function");
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM | HWA_DEBUG_FLASH, "%s error: invalid input parameter.", "HwaVerifyNvm");
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(VerifyNvm, image, length, result, differenceOffset, progress);
    // HWA_NOT_IMPLEMENTED leads to the flash comparison whether the slot is empty or the family's
    // own function returned it. Any other status, success or failure, is final.
    if (status != HWA_NOT_IMPLEMENTED) {
        return status;
    }
    status = HwaVerifyFlash(handle, 0, image, length, differenceOffset, progress);
    // Any real failure of the flash step is recorded as a mismatch, but a missing VerifyFlash is
    // not, since nothing was compared then. On success *result is not written on this path, so the
    // return status is what tells the outcome. A NULL result is allowed here.
    if (status != HWA_SUCCESS && status != HWA_NOT_IMPLEMENTED && result != NULL) {
        *result = HWA_VERIFY_NVM_FLASH_MISMATCH;
    }
    return status;
}

HWA_STATUS HwaVerifyNvmModule(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 module,
                              u32* differenceOffset, HWA_PROGRESS_CALLBACK progress) {
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(VerifyNvmModule, image, length, module, differenceOffset,
                                                        progress);
    // As in HwaVerifyNvm, a family function can itself return HWA_NOT_IMPLEMENTED to hand the
    // module over to the generic verification.
    if (status != HWA_NOT_IMPLEMENTED) {
        return status;
    }
    return _HwaGenericVerifyNvmModule(handle, image, length, module, differenceOffset, progress);
}

// ---- firmware state -----------------------------------------------------------------------------------------------

namespace {

// The read has already run when this is called, because its status is the first argument. The
// success text is printed as plain data, but the failure text is used as the format itself, so it
// must contain one %d and one %s in that order.
HWA_STATUS ReportFirmwareRead(HWA_STATUS status, const char* success, const char* failure) {
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "%s", success);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY, failure, (int)status, Text(status));
    }
    return status;
}

} // namespace

HWA_STATUS HwaGetFirmwareVersion(HWA_ADAPTER_HANDLE handle, void* version) {
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The handle is judged before the pointer, so a call with both wrong answers
    // HWA_ADAPTER_HANDLE_INVALID.
    if (version == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The buffer is untyped and its size is not passed along, so the caller must supply the record
    // that the adapter's operation fills.
    return ReportFirmwareRead(HWA_OP_OR_NOT_IMPLEMENTED(GetFirmwareVersion, version),
                              "Firmware version read successfully",
                              "Firmware version read failed with status code %d: %s");
}

HWA_STATUS HwaGetFirmwareStatus(HWA_ADAPTER_HANDLE handle, void* firmwareStatus) {
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (firmwareStatus == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ReportFirmwareRead(HWA_OP_OR_NOT_IMPLEMENTED(GetFirmwareStatus, firmwareStatus),
                              "Firmware status read successfully.",
                              "Firmware status read failed with status code %d: %s");
}

// Besides serving callers, this is the gate for the PHY-id NVM: HwaIsPhyIdNvmSupported reads the
// mode through it.
HWA_STATUS HwaGetFirmwareRecoveryMode(HWA_ADAPTER_HANDLE handle, u32* mode) {
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (mode == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ReportFirmwareRead(HWA_OP_OR_NOT_IMPLEMENTED(GetFirmwareRecoveryMode, mode),
                              "Firmware recovery mode read successfully.",
                              "Firmware recovery mode read failed with status code %d: %s");
}

// ---- PHY-id NVM ------------------------------------------------------------------------------------------------------

BOOLEAN HwaIsPhyIdNvmSupported(HWA_ADAPTER_HANDLE handle) {
    if (!Valid(handle, __LINE__)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Invalid adapter handle passed to HwaIsPhyIdNvmSupported function.");
        return FALSE;
    }
    u32 mode = 0;
    // An adapter without the GetFirmwareRecoveryMode operation fails here as well, so it counts as
    // having no PHY-id NVM support even if its IsPhyIdNvmSupported slot is filled.
    if (HwaGetFirmwareRecoveryMode(handle, &mode) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Can't get reocovery mode type.");
        return FALSE;
    }
    // The family is asked only in mode 0; any other value rules the PHY-id NVM out without a
    // further call.
    if (mode != 0) {
        return FALSE;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    return ops->IsPhyIdNvmSupported != NULL ? ops->IsPhyIdNvmSupported(handle) : FALSE;
}

// Forms the whole body of an entry: every path returns, so nothing placed after it would run. It
// relies on a parameter named handle. The support check comes last because it reads the recovery
// mode through the adapter, and it is repeated on each call, so writing many single bytes repeats
// that query for every byte.
#define HWA_PHY_ID_NVM_CALL(slot, required, ...)                                                                \
    do {                                                                                                         \
        if (!Valid(handle, __LINE__)) {                                                                          \
            return HWA_ADAPTER_HANDLE_INVALID;                                                                        \
        }                                                                                                        \
        if (!(required)) {                                                                                       \
            return HWA_PARAMETER_INVALID;                                                                        \
        }                                                                                                        \
        if (!HwaIsPhyIdNvmSupported(handle)) {                                                                   \
            return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;                                                                   \
        }                                                                                                        \
        return HWA_OP_OR_NOT_IMPLEMENTED(slot, __VA_ARGS__);                                                     \
    } while (0)

HWA_STATUS HwaWritePhyIdNvmByte(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    // There is no pointer to check, so the required condition is simply true.
    HWA_PHY_ID_NVM_CALL(WritePhyIdNvmByte, true, offset, value);
}

HWA_STATUS HwaReadPhyIdNvmByte(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    // A NULL value is refused before the recovery mode is read, so the caller gets
    // HWA_PARAMETER_INVALID even while the firmware is in recovery mode.
    HWA_PHY_ID_NVM_CALL(ReadPhyIdNvmByte, value != NULL, offset, value);
}

HWA_STATUS HwaWritePhyIdNvmImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u64 value) {
    // Only the image pointer is checked at this level; length and value reach the family's
    // operation as given.
    HWA_PHY_ID_NVM_CALL(WritePhyIdNvmImage, image != NULL, image, length, value);
}

HWA_STATUS HwaReadPhyIdNvmImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 length, u64 value) {
    // On every refusal the family is not called, so the buffer keeps its earlier content.
    HWA_PHY_ID_NVM_CALL(ReadPhyIdNvmImage, buffer != NULL, buffer, length, value);
}
