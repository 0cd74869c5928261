// The public device API, first half.
//
// Almost every entry is the same four steps: check the handle against the handle table, check the
// required arguments, pick the operation from the adapter's operation table and call it. HWA_CALL_OP
// spells those steps once; entries that do more are written out. The handle check never dereferences
// the handle; only after it succeeds is the handle turned into the adapter object.
#include "device_api.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "hwadebug.h"
#include "hwamodule.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "hwbus_i.h"
#include "windevice_i.h"
#include "winhwbus_i.h"

namespace {

// The one flash part whose erase is limited to its first 128 KB and that the module and shared-image
// writers cannot handle.
constexpr u16 kSmallWindowFlashId = 0x120;
// The limit is an exclusive end: erasing 0x1000 bytes at 0x1F000 ends exactly at 0x20000 and is
// allowed, one byte more is refused. HwaEraseFlashRegion applies it, and only to the part with the
// id above.
constexpr u64 kSmallWindowFlashLimit = 0x20000;

// Flash module numbers run from 0 to 34; 36 is the one number above that a family may know.
constexpr u32 kLastFlashModule = 34;
constexpr u32 kExtraFlashModule = 36;

const char kFile[] = "device_api.cpp";

// Performs no check of its own. Call it after HWA_VALID has accepted the handle, since the callers
// use the result as an adapter object straight away.
HWA_ADAPTER_STRUCTURE* Adapter(HWA_ADAPTER_HANDLE handle) {
    return _HwaHandleToAdapterStructure(handle);
}

// The table is a member of the adapter object, so the pointer is good only as long as that object.
// A slot may be NULL, when the family does not offer the operation, and must be tested before it
// is called.
HWA_ADAPTER_FUNCTIONS* Ops(HWA_ADAPTER_HANDLE handle) {
    return &_HwaHandleToAdapterStructure(handle)->Functions;
}

// Status texts go into "%s"; a code without a registered text prints as an empty text.
const char* Text(HWA_STATUS status) {
    const char* text = HwaGetStatusText(status);
    return text != NULL ? text : "";
}

// Pointers print as the platform prints them: 16 upper-case hexadecimal digits, no prefix.
unsigned long long PointerText(const void* pointer) {
    // The step through uintptr_t turns the pointer into a number, which is then widened to the
    // 64-bit argument that a %016llX format takes on both 32-bit and 64-bit builds.
    return (unsigned long long)(std::uintptr_t)pointer;
}

// 34 and 36 pass, 35 and 37 do not. This rules out bad numbers before a family sees them; whether
// the family knows a number that passes is a separate question for HwaIsFlashModuleSupported.
bool IsFlashModuleNumberValid(u32 module) {
    return module <= kLastFlashModule || module == kExtraFlashModule;
}

// Calls the adapter-start, transmit-unit or receive-unit callback after a successful operation.
void CallStartEventCallback(HWA_ADAPTER_STRUCTURE* adapter, u32 event) {
    // The event indexes the array without a range check, so callers pass one of the HWA_EVENT_*
    // constants. The callback runs on the caller's thread, before the public entry returns, and a
    // slow callback therefore delays that entry.
    const HWA_EVENT_CALLBACK& entry = adapter->EventCallbacks[event];
    if (entry.Callback == NULL) {
        return;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_START_STOP_RESET,
                        "Calling user-registered start event callback.\n");
    entry.Callback(entry.Context);
}

// The adapter record and the device record carry the same five ids.
template <typename Record> void CopyPciIds(const Record& from, HWA_DEVICE_IDS* ids) {
    ids->VendorId = from.VendorId;
    ids->DeviceId = from.DeviceId;
    ids->SubsystemVendorId = from.SubsystemVendorId;
    ids->SubsystemId = from.SubsystemId;
    ids->RevisionId = from.RevisionId;
}

} // namespace

// __LINE__ is expanded where the macro is used, so the handle check receives the line of the entry
// that was called with the handle, also when the check comes in through HWA_CALL_OP.
#define HWA_VALID(handle) _HwaIsAdapterHandleValid((handle), kFile, __LINE__)

// The standard entry: handle, required arguments, operation present, call.
#define HWA_CALL_OP(slot, required, ...)                                                                     \
    do {                                                                                                     \
        if (!HWA_VALID(handle)) {                                                                            \
            return HWA_ADAPTER_HANDLE_INVALID;                                                               \
        }                                                                                                    \
        if (!(required)) {                                                                                   \
            return HWA_PARAMETER_INVALID;                                                                    \
        }                                                                                                    \
        HWA_ADAPTER_FUNCTIONS* ops_ = Ops(handle);                                                           \
        if (ops_->slot == NULL) {                                                                            \
            return HWA_NOT_IMPLEMENTED;                                                                      \
        }                                                                                                    \
        return ops_->slot(handle __VA_OPT__(, ) __VA_ARGS__);                                                \
    } while (0)

// The operation's answer, or 0xC86A0003 when the family left it empty (handle already checked).
#define HWA_OP_OR_NOT_IMPLEMENTED(slot, ...)                                                                 \
    (Ops(handle)->slot != NULL ? Ops(handle)->slot(handle __VA_OPT__(, ) __VA_ARGS__) : HWA_NOT_IMPLEMENTED)

// ---- adapter start, stop and reset ----------------------------------------------------------------

HWA_STATUS HwaStartAdapter(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(StartAdapter);
    // A failed start leaves here, and so does a family without the operation, so the callback runs
    // only for an adapter that really reported a successful start.
    if (status != HWA_SUCCESS) {
        return status;
    }
    CallStartEventCallback(Adapter(handle), HWA_EVENT_ADAPTER_START);
    return HWA_SUCCESS;
}

// HWA_CALL_OP returns from the function on each of its paths, which is why no return statement
// follows it here or in the entries like this one. The `true` stands for having no arguments to
// check.
HWA_STATUS HwaStopAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(StopAdapter, true);
}

namespace {

// HwaResetAdapter and HwaResetAdapterEx: the operation, the reset callback on success, then the
// adapter's reset delay whatever the operation answered.
HWA_STATUS ResetAdapter(const char* name, HWA_ADAPTER_HANDLE handle, u32 line, bool extended, u32 resetType) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_START_STOP_RESET, "Entering %s\n", name);
    // This is the answer for a bad handle. That case skips the whole block but still reaches the
    // closing trace line, so each \"Entering\" line in the log has its \"completed\" line,
    // whatever the outcome.
    HWA_STATUS status = HWA_ADAPTER_HANDLE_INVALID;
    // The line comes from the public entry, not from here, so that a rejected handle is reported
    // at HwaResetAdapter or HwaResetAdapterEx and the two can be told apart.
    if (_HwaIsAdapterHandleValid(handle, kFile, line)) {
        HWA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
        if (extended) {
            status = HWA_OP_OR_NOT_IMPLEMENTED(ResetAdapterEx, resetType);
        } else {
            status = HWA_OP_OR_NOT_IMPLEMENTED(ResetAdapter);
        }
        if (status == HWA_SUCCESS) {
            // This line is printed before the test for a callback, so it appears in the log after
            // a successful reset even when nothing is registered. CallStartEventCallback tests
            // first and prints second.
            HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_START_STOP_RESET,
                                "Calling user-registered reset event callback.\n");
            const HWA_EVENT_CALLBACK& entry = adapter->EventCallbacks[HWA_EVENT_RESET];
            if (entry.Callback != NULL) {
                entry.Callback(entry.Context);
            }
        }
        // The delay is read after the callback has run, so a callback that changes ResetDelay
        // affects this very reset. A value of 0 skips the wait.
        if (adapter->ResetDelay != 0) {
            HwaDelayMilliseconds(adapter->ResetDelay);
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_START_STOP_RESET, "%s completed\n", name);
    return status;
}

} // namespace

HWA_STATUS HwaResetAdapter(HWA_ADAPTER_HANDLE handle) {
    return ResetAdapter("HwaResetAdapter", handle, __LINE__, false, 0);
}

HWA_STATUS HwaResetAdapterEx(HWA_ADAPTER_HANDLE handle, u32 resetType) {
    return ResetAdapter("HwaResetAdapterEx", handle, __LINE__, true, resetType);
}

HWA_STATUS HwaResetPhy(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_START_STOP_RESET, "Entering HwaResetPhy\n");
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ResetPhy);
    // Unlike the adapter reset, a failed PHY reset neither waits nor prints the completion line,
    // and no event callback is involved. An \"Entering\" line without its \"completed\" line thus
    // means that the reset failed.
    if (status == HWA_SUCCESS) {
        const u32 delay = Adapter(handle)->ResetDelay;
        if (delay != 0) {
            HwaDelayMilliseconds(delay);
        }
        HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_START_STOP_RESET, "HwaResetPhy completed\n");
    }
    return status;
}

HWA_STATUS HwaSetCsrAccessMethod(HWA_ADAPTER_HANDLE handle, u32 registerMethod, u32 flashMethod) {
    HWA_CALL_OP(SetCsrAccessMethod, true, registerMethod, flashMethod);
}

HWA_STATUS HwaSetAdapterLed(HWA_ADAPTER_HANDLE handle, BOOLEAN on) {
    HWA_CALL_OP(SetAdapterLed, true, on);
}

// ---- admin and control queues -----------------------------------------------------------------------

HWA_STATUS HwaInitializeAdminQ(HWA_ADAPTER_HANDLE handle, u32 entries) {
    // The arguments are checked before the slot is looked at, so zero entries answer
    // HWA_PARAMETER_INVALID even on a family without an admin queue. HWA_NOT_IMPLEMENTED comes
    // back only for a call that was otherwise well formed.
    HWA_CALL_OP(InitializeAdminQ, entries != 0, entries);
}

HWA_STATUS HwaShutdownAdminQ(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(ShutdownAdminQ, true);
}

HWA_STATUS HwaSendAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize, void* buffer,
                            u16 bufferSize, BOOLEAN noWait) {
    // Only the descriptor is required. The buffer and its size go on to the family as given,
    // whereas the receive entry and the control queue entries below also insist that the two
    // agree.
    HWA_CALL_OP(SendAdminQCmd, descriptor != NULL && descriptorSize != 0, descriptor, descriptorSize, buffer,
                bufferSize, noWait);
}

HWA_STATUS HwaCleanAdminQ(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(CleanAdminQ, true);
}

HWA_STATUS HwaReceiveAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize, void* buffer,
                               u32 bufferSize, u16* pending) {
    // Comparing the two tests makes buffer and size go together: NULL with 0 passes, a pointer
    // with 64 passes, but NULL with 64 or a pointer with 0 is refused. The pending pointer is
    // handed on without a check.
    HWA_CALL_OP(ReceiveAdminQCmd,
                descriptor != NULL && descriptorSize != 0 && (buffer == NULL) == (bufferSize == 0),
                descriptor, descriptorSize, buffer, bufferSize, pending);
}

HWA_STATUS HwaInitializeControlQ(HWA_ADAPTER_HANDLE handle, u32 queue, u32 entries) {
    HWA_CALL_OP(InitializeControlQ, entries != 0, queue, entries);
}

HWA_STATUS HwaShutdownControlQ(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_CALL_OP(ShutdownControlQ, true, queue);
}

HWA_STATUS HwaSendControlQCmd(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor, u32 descriptorSize,
                              void* buffer, u16 bufferSize, BOOLEAN noWait) {
    // The buffer rule is that of HwaReceiveAdminQCmd: a command without data passes NULL and 0,
    // one with data passes both.
    HWA_CALL_OP(SendControlQCmd,
                descriptor != NULL && descriptorSize != 0 && (buffer == NULL) == (bufferSize == 0), queue,
                descriptor, descriptorSize, buffer, bufferSize, noWait);
}

HWA_STATUS HwaCleanControlQ(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_CALL_OP(CleanControlQ, true, queue);
}

HWA_STATUS HwaReceiveControlQCmd(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor, u32 descriptorSize,
                                 void* buffer, u32 bufferSize, u16* pending) {
    HWA_CALL_OP(ReceiveControlQCmd,
                descriptor != NULL && descriptorSize != 0 && (buffer == NULL) == (bufferSize == 0), queue,
                descriptor, descriptorSize, buffer, bufferSize, pending);
}

// The answer has no room for a status, so a bad handle, an empty slot and an unsupported queue all
// read as FALSE. The bad handle at least leaves an error line, which is the way to tell it from
// the other two.
BOOLEAN HwaIsControlQSupported(HWA_ADAPTER_HANDLE handle, u32 queue) {
    if (!HWA_VALID(handle)) {
        HwaMaskedDebugPrintWithLocation(HWA_DEBUG_ERRORS, "HwaIsControlQSupported", __LINE__,
                                        "Adapter handle is invalid: %016llX\n", PointerText(handle));
        return FALSE;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    return ops->IsControlQSupported != NULL ? ops->IsControlQSupported(handle, queue) : FALSE;
}

// ---- registers ---------------------------------------------------------------------------------------

void* HwaGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress) {
    if (!HWA_VALID(handle)) {
        return NULL;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    // NULL stands for both a bad handle and a family without the operation. In neither case is
    // physicalAddress written, so the caller must look at the returned pointer before using it.
    return ops->GetRegisterSetAddress != NULL ? ops->GetRegisterSetAddress(handle, physicalAddress) : NULL;
}

// The register readers answer HWA_PARAMETER_INVALID for a bad handle as well as for a missing
// output, while the writers below answer HWA_ADAPTER_HANDLE_INVALID. Callers that compare codes
// depend on the difference. The trace line is limited to success because otherwise the output may
// hold nothing that was read.
HWA_STATUS HwaReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    if (!HWA_VALID(handle) || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReadMacRegister32, offset, value);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_REGISTER_READ, "Read  MAC Register offset 0x%08x = 0x%08x\n", offset,
                            *value);
    }
    return status;
}

HWA_STATUS HwaReadMacRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    if (!HWA_VALID(handle) || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReadMacRegister16, offset, value);
    if (status == HWA_SUCCESS) {
        // The cast makes the variadic argument an unsigned 32-bit number as %x expects; passed as
        // it is, a u16 would be promoted to a signed int.
        HwaMaskedDebugPrint(HWA_DEBUG_REGISTER_READ, "Read MAC Register (16-bit) offset 0x%08x = 0x%04x\n",
                            offset, (u32)*value);
    }
    return status;
}

HWA_STATUS HwaReadMacRegister8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    if (!HWA_VALID(handle) || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReadMacRegister8, offset, value);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_REGISTER_READ, "Read MAC Register (8-bit) offset 0x%08x = 0x%02x\n",
                            offset, (u32)*value);
    }
    return status;
}

// A refused write leaves no trace line, so a log that shows a register write shows one the family
// reported as done. The caller learns of a failure from the status alone.
HWA_STATUS HwaWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(WriteMacRegister32, offset, value);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_REGISTER_WRITE, "Write MAC Register offset 0x%08x = 0x%08x\n", offset,
                            value);
    }
    return status;
}

HWA_STATUS HwaWriteMacRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(WriteMacRegister16, offset, value);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_REGISTER_WRITE, "Write MAC Register (16-bit) offset 0x%08x = 0x%04x\n",
                            offset, (u32)value);
    }
    return status;
}

HWA_STATUS HwaWriteMacRegister8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(WriteMacRegister8, offset, value);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_REGISTER_WRITE, "Write MAC Register (8-bit) offset 0x%08x = 0x%02x\n",
                            offset, (u32)value);
    }
    return status;
}

u64 HwaGetIoBaseAddress(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return 0;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    // 0 means that there is no I/O base to use, be it for a bad handle or for a family that does
    // not offer one.
    return ops->GetIoBaseAddress != NULL ? ops->GetIoBaseAddress(handle) : 0;
}

// The indirect pair prints no trace line of its own, and here both the reader and the writer
// answer HWA_PARAMETER_INVALID for a bad handle.
HWA_STATUS HwaReadIndirectRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    if (!HWA_VALID(handle) || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(ReadIndirectRegister32, offset, value);
}

HWA_STATUS HwaWriteIndirectRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    if (!HWA_VALID(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(WriteIndirectRegister32, offset, value);
}

// ---- PHY, I2C and analog registers ---------------------------------------------------------------------

u32 HwaGetPhyAddress(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return 0xFFFFFFFFu;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    // The answer for no address has all bits set because 0 is a valid address on an MDIO bus.
    // Callers must test for 0xFFFFFFFF, not for zero.
    return ops->GetPhyAddress != NULL ? ops->GetPhyAddress(handle) : 0xFFFFFFFFu;
}

// The PHY register readers print their line after the operation, also when the family left it empty;
// the value is printed only from a successful read, so the output must be given.
HWA_STATUS HwaReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReadPhyRegister16, offset, value);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "Read PHY Register offset 0x%08x = 0x%04x\n", offset,
                            (u32)*value);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "FAILED to read PHY Register offset 0x%08x\n", offset);
    }
    return status;
}

HWA_STATUS HwaReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16* value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReadPhyRegister16Ex, page, offset, value);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "Read PHY Register page 0x%04x, offset 0x%08x = 0x%04x\n",
                            page, offset, (u32)*value);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "FAILED to read PHY Register page 0x%04x, offset 0x%08x\n",
                            page, offset);
    }
    return status;
}

HWA_STATUS HwaReadQzrRegister(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReadQzrRegister, offset, value);
    if (status == HWA_SUCCESS) {
        // The format sets a minimum of four digits, not a maximum: this register is 32 bits wide,
        // and 0x12345 prints with its five digits.
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "Read qzr Register offset 0x%08x = 0x%04x\n", offset, *value);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "FAILED to read qzr Register offset 0x%08x\n", offset);
    }
    return status;
}

// Unlike the MAC register writers, the PHY writers also print a line when the operation fails, and
// a family without the operation is logged the same way. Only a bad handle returns without a trace
// line.
HWA_STATUS HwaWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(WritePhyRegister16, offset, value);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "Write PHY Register offset 0x%08x = 0x%04x\n", offset,
                            (u32)value);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "FAILED to Write PHY Register offset 0x%08x\n", offset);
    }
    return status;
}

HWA_STATUS HwaWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16 value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(WritePhyRegister16Ex, page, offset, value);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "Write PHY Register page 0x%04x, offset 0x%08x = 0x%04x\n",
                            page, offset, (u32)value);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "FAILED to Write PHY Register page 0x%04x, offset 0x%08x\n",
                            page, offset);
    }
    return status;
}

HWA_STATUS HwaWriteQzrRegister(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value, u8 lineOverride) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // lineOverride goes through to the family but is not part of either trace line, so two writes
    // that differ only in it look the same in the log.
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(WriteQzrRegister, offset, value, lineOverride);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "Write qzr Register offset 0x%08x = 0x%04x\n", offset,
                            value);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "FAILED to Write qzr Register offset 0x%08x\n", offset);
    }
    return status;
}

// The answer is a small code, not a status: 1 for a bad handle and 3 when the family has no
// filter. Whatever a family answers is returned unchanged, and the value pointer is handed on
// without a check.
u8 HwaFilterPhyRegisterValue(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    if (!HWA_VALID(handle)) {
        return 1;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    return ops->FilterPhyRegisterValue != NULL ? ops->FilterPhyRegisterValue(handle, offset, value) : 3;
}

HWA_STATUS HwaReadI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8* value) {
    HWA_CALL_OP(ReadI2CEeprom8, value != NULL, byteAddress, value);
}

HWA_STATUS HwaWriteI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 value) {
    HWA_CALL_OP(WriteI2CEeprom8, true, byteAddress, value);
}

// Byte address comes first and device address second. Both are u8, so swapping them compiles
// without complaint and addresses something else on the bus. The combined entries put the device
// address last instead, after the value.
HWA_STATUS HwaReadI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8* value) {
    HWA_CALL_OP(ReadI2CByte, value != NULL, byteAddress, deviceAddress, value);
}

HWA_STATUS HwaReadI2CByteByMdioPort(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8 port,
                                    u8* value) {
    HWA_CALL_OP(ReadI2CByteByMdioPort, value != NULL, byteAddress, deviceAddress, port, value);
}

HWA_STATUS HwaReadI2CCombined(HWA_ADAPTER_HANDLE handle, u16 offset, u16* value, u8 deviceAddress) {
    HWA_CALL_OP(ReadI2CCombined, value != NULL, offset, value, deviceAddress);
}

HWA_STATUS HwaWriteI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8 value) {
    HWA_CALL_OP(WriteI2CByte, true, byteAddress, deviceAddress, value);
}

HWA_STATUS HwaWriteI2CCombined(HWA_ADAPTER_HANDLE handle, u16 offset, u16 value, u8 deviceAddress) {
    HWA_CALL_OP(WriteI2CCombined, true, offset, value, deviceAddress);
}

HWA_STATUS HwaReadAnalogRegister8(HWA_ADAPTER_HANDLE handle, u32 channel, u32 offset, u8* value) {
    HWA_CALL_OP(ReadAnalogRegister8, value != NULL, channel, offset, value);
}

HWA_STATUS HwaWriteAnalogRegister8(HWA_ADAPTER_HANDLE handle, u32 channel, u32 offset, u8 value) {
    HWA_CALL_OP(WriteAnalogRegister8, true, channel, offset, value);
}

// ---- PHY flash and PHY EEPROM ----------------------------------------------------------------------------

HWA_STATUS HwaAcquirePhyFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
    // The record is a flag, not a counter. After two acquires a single release gives the flash
    // back, so code that nests acquire and release must not count on the inner release keeping the
    // outer ownership.
    if (adapter->PhyFlashInfo.OwnershipHeld) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Warning! Trying to reacquire PHY FLASH ownership!\n");
        return HWA_SUCCESS;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(AcquirePhyFlashOwnership);
    // The flag follows the family's grant. After a refusal it stays 0, so the next call asks the
    // device again instead of taking ownership for granted.
    if (status == HWA_SUCCESS) {
        adapter->PhyFlashInfo.OwnershipHeld = 1;
    }
    return status;
}

HWA_STATUS HwaReleasePhyFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
    // Releasing what is not held counts as success and does not reach the family, so clean-up code
    // may call this without knowing how far the earlier steps got.
    if (!adapter->PhyFlashInfo.OwnershipHeld) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "Warning! Trying to release FLASH ownership that was not acquired!\n");
        return HWA_SUCCESS;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReleasePhyFlashOwnership);
    // When the release fails the flag stays set. A later release then tries again, where a cleared
    // flag would make it return success without asking the device.
    if (status == HWA_SUCCESS) {
        adapter->PhyFlashInfo.OwnershipHeld = 0;
    }
    return status;
}

namespace {

// A PHY-side part is detected once; the adapter keeps the record and later calls copy it.
template <typename Info>
HWA_STATUS DetectPhyPart(HWA_ADAPTER_HANDLE handle, Info* info, Info HWA_ADAPTER_STRUCTURE::*kept,
                         HWA_STATUS (*HWA_ADAPTER_FUNCTIONS::*detect)(HWA_ADAPTER_HANDLE, Info*)) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (info == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A reference into the adapter object, picked by the member pointer: the operation below fills
    // the kept record directly, and the caller's structure is written only by the copy at the end.
    Info& record = Adapter(handle)->*kept;
    HWA_STATUS status = HWA_SUCCESS;
    // Detected is tested here but not set here. It is up to the family's operation to set it in
    // the record; as long as it does not, each further call runs the detection again.
    if (!record.Detected) {
        const auto op = Ops(handle)->*detect;
        status = op != NULL ? op(handle, &record) : HWA_NOT_IMPLEMENTED;
    }
    // The copy is made after a failed detection too, so the caller's structure then holds whatever
    // the record contains. The status, not the structure, says whether the part was found.
    std::memcpy(info, &record, sizeof(*info));
    return status;
}

// The size of a PHY-side part, from its (possibly first) detection.
template <typename Info>
HWA_STATUS GetPhyPartSize(HWA_ADAPTER_HANDLE handle, u32* size,
                          HWA_STATUS (*detect)(HWA_ADAPTER_HANDLE, Info*)) {
    if (!HWA_VALID(handle) || size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    Info info;
    // The size is stored whatever the status is. Clearing the structure first means that a
    // detection which returns before copying its record yields a size of 0 and not leftover stack
    // contents.
    std::memset(&info, 0, sizeof(info));
    const HWA_STATUS status = detect(handle, &info);
    *size = info.Size;
    return status;
}

} // namespace

HWA_STATUS HwaDetectPhyFlash(HWA_ADAPTER_HANDLE handle, HWA_PHY_FLASH_INFO* info) {
    // The two member pointers choose which record of the adapter is kept and which slot fills it.
    // They must belong to the same part; the shared Info type makes the compiler refuse a flash
    // record paired with the EEPROM slot.
    return DetectPhyPart(handle, info, &HWA_ADAPTER_STRUCTURE::PhyFlashInfo,
                         &HWA_ADAPTER_FUNCTIONS::DetectPhyFlash);
}

HWA_STATUS HwaDetectPhyEeprom(HWA_ADAPTER_HANDLE handle, HWA_PHY_EEPROM_INFO* info) {
    return DetectPhyPart(handle, info, &HWA_ADAPTER_STRUCTURE::PhyEepromInfo,
                         &HWA_ADAPTER_FUNCTIONS::DetectPhyEeprom);
}

HWA_STATUS HwaGetPhyFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    // Passing the public detect entry lets the size query share its kept record: the first query
    // may talk to the part, and later ones read the record once it is marked as detected.
    return GetPhyPartSize(handle, size, HwaDetectPhyFlash);
}

HWA_STATUS HwaGetPhyEepromSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    return GetPhyPartSize(handle, size, HwaDetectPhyEeprom);
}

namespace {

const char kFlashRangeMessage[] = "Specified offset is not in range of FLASH.\n";
const char kEepromRangeMessage[] = "Specified offset is not in range of EEPROM.\n";

// Byte readers and writers alike refuse an offset at or beyond the detected size: the last byte of a
// part of 'size' bytes is at size - 1, and a read at 'size' would reach past the part. A failed size
// query is the entry's answer.
HWA_STATUS CheckPhyOffset(HWA_ADAPTER_HANDLE handle, bool flash, u32 offset) {
    u32 size = 0;
    const HWA_STATUS status = flash ? HwaGetPhyFlashSize(handle, &size) : HwaGetPhyEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // With a size of 0x10000, offset 0xFFFF passes and 0x10000 is refused. A part whose detected
    // size is 0 refuses each offset.
    if (offset >= size) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_PHY_WRITE | HWA_DEBUG_PHY_READ, "%s",
                            flash ? kFlashRangeMessage : kEepromRangeMessage);
        return HWA_PARAMETER_INVALID;
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS HwaWritePhyFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    if (!HWA_VALID(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    // The range check may be what triggers the first detection, so an early byte access can take
    // longer and can fail with a detection status before its own operation is reached.
    const HWA_STATUS status = CheckPhyOffset(handle, true, offset);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(WritePhyFlash8, offset, value);
}

HWA_STATUS HwaWritePhyFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    if (!HWA_VALID(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    // The offset goes to the family as given. The comparison with the detected size belongs to the
    // byte entries, and the same holds for the 32-bit writer and the wider readers below.
    return HWA_OP_OR_NOT_IMPLEMENTED(WritePhyFlash16, offset, value);
}

HWA_STATUS HwaWritePhyFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    if (!HWA_VALID(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(WritePhyFlash32, offset, value);
}

HWA_STATUS HwaErasePhyFlash(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(ErasePhyFlash);
}

HWA_STATUS HwaReadPhyFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    if (!HWA_VALID(handle) || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = CheckPhyOffset(handle, true, offset);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(ReadPhyFlash8, offset, value);
}

HWA_STATUS HwaReadPhyFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    if (!HWA_VALID(handle) || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(ReadPhyFlash16, offset, value);
}

HWA_STATUS HwaReadPhyFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    if (!HWA_VALID(handle) || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(ReadPhyFlash32, offset, value);
}

HWA_STATUS HwaWritePhyFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u8 option,
                                 HWA_PROGRESS_CALLBACK progress) {
    if (!HWA_VALID(handle) || image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    const HWA_STATUS status = HwaGetPhyFlashSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // An image may be shorter than the part or exactly as long. For a part of 0x40000 bytes,
    // lengths up to and including 0x40000 go on to the family.
    if (size < length) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash size is too small to fit image.\n");
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(WritePhyFlashImage, image, length, option, progress);
}

HWA_STATUS HwaReadPhyFlashImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 length,
                                HWA_PROGRESS_CALLBACK progress) {
    if (!HWA_VALID(handle) || buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    const HWA_STATUS status = HwaGetPhyFlashSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The comparison runs the other way round from the writer's: the buffer must hold the whole
    // part. With 0x40000 bytes of flash, a length of 0x30000 is accepted for writing an image but
    // refused for reading one.
    if (length < size) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Buffer is too small to fit image.\n");
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(ReadPhyFlashImage, buffer, length, progress);
}

HWA_STATUS HwaWritePhyEeprom8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    if (!HWA_VALID(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = CheckPhyOffset(handle, false, offset);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(WritePhyEeprom8, offset, value);
}

HWA_STATUS HwaErasePhyEeprom(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(ErasePhyEeprom);
}

HWA_STATUS HwaReadPhyEeprom8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    if (!HWA_VALID(handle) || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = CheckPhyOffset(handle, false, offset);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(ReadPhyEeprom8, offset, value);
}

HWA_STATUS HwaWritePhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u8 option,
                                  HWA_PROGRESS_CALLBACK progress) {
    if (!HWA_VALID(handle) || image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    const HWA_STATUS status = HwaGetPhyEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The same rule as for the flash image, except that this refusal leaves no trace line; only
    // the status reports it.
    if (size < length) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(WritePhyEepromImage, image, length, option, progress);
}

HWA_STATUS HwaReadPhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 length,
                                 HWA_PROGRESS_CALLBACK progress) {
    if (!HWA_VALID(handle) || buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    const HWA_STATUS status = HwaGetPhyEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (length < size) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Buffer is too small to fit image.\n");
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(ReadPhyEepromImage, buffer, length, progress);
}

u32 HwaGetExternalPhyKind(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return 0;
    }
    // Answered from the adapter object without asking the device. 0 is also the answer for a bad
    // handle.
    return Adapter(handle)->ExternalPhyKind;
}

// ---- transmit and receive (without the current queue) -----------------------------------------------------

HWA_STATUS HwaAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option) {
    HWA_CALL_OP(AllocateTransmitResources, true, count, option);
}

HWA_STATUS HwaAllocateReceiveResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option) {
    HWA_CALL_OP(AllocateReceiveResources, true, count, option);
}

HWA_STATUS HwaFreeTransmitResources(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(FreeTransmitResources, true);
}

HWA_STATUS HwaFreeReceiveResources(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(FreeReceiveResources, true);
}

HWA_STATUS HwaAllocateTxBlastResources(HWA_ADAPTER_HANDLE handle, u32 queue, void* parameters) {
    if (!HWA_VALID(handle) || parameters == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(AllocateTxBlastResources, queue, parameters);
}

HWA_STATUS HwaSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(SetTransmitUnit, enable);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The enable argument plays no part here: the callback runs after the unit was switched off
    // successfully as well as after it was switched on. It receives only its context, so it cannot
    // tell the two apart from its arguments.
    CallStartEventCallback(Adapter(handle), HWA_EVENT_TRANSMIT_UNIT);
    return HWA_SUCCESS;
}

HWA_STATUS HwaSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(SetReceiveUnit, enable);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The receive side behaves like the transmit side but has its own event slot, so a program can
    // register different callbacks for the two units.
    CallStartEventCallback(Adapter(handle), HWA_EVENT_RECEIVE_UNIT);
    return HWA_SUCCESS;
}

HWA_STATUS HwaSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_CALL_OP(SetInterrupts, true, enable);
}

HWA_STATUS HwaGetTransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count) {
    // A bad handle is a failure like everywhere else: answering 0 would hand the caller a count that
    // nobody wrote.
    HWA_CALL_OP(GetTransmitDescriptorCountOnQueue, count != NULL, queue, count);
}

HWA_STATUS HwaGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources) {
    HWA_CALL_OP(GetRxQueueResources, resources != NULL, resources);
}

HWA_STATUS HwaGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources) {
    HWA_CALL_OP(GetTxQueueResources, resources != NULL, resources);
}

namespace {

// A queue's resources; a family without per-queue answers still describes queue 0 through the
// single-queue entry.
HWA_STATUS GetQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources,
                                    HWA_STATUS (*HWA_ADAPTER_FUNCTIONS::*slot)(HWA_ADAPTER_HANDLE, u32,
                                                                               void*),
                                    HWA_STATUS (*singleQueue)(HWA_ADAPTER_HANDLE, void*)) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (resources == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const auto op = Ops(handle)->*slot;
    const HWA_STATUS status = op != NULL ? op(handle, queue, resources) : HWA_NOT_IMPLEMENTED;
    // The fallback covers two cases, an empty slot and an operation that itself answers
    // HWA_NOT_IMPLEMENTED. It is limited to queue 0, because the single-queue entry has no queue
    // argument: a request for queue 1 on such a family returns HWA_NOT_IMPLEMENTED and not the
    // wrong queue's data.
    if (status == HWA_NOT_IMPLEMENTED && queue == 0) {
        return singleQueue(handle, resources);
    }
    return status;
}

} // namespace

HWA_STATUS HwaGetRxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources) {
    // The single-queue entry passed last must be the receive one, matching the slot. Both
    // directions share one function type, so the compiler would not notice a mix-up between the
    // two.
    return GetQueueResourcesOnQueue(
        handle, queue, resources, &HWA_ADAPTER_FUNCTIONS::GetRxQueueResourcesOnQueue, HwaGetRxQueueResources);
}

HWA_STATUS HwaGetTxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources) {
    return GetQueueResourcesOnQueue(
        handle, queue, resources, &HWA_ADAPTER_FUNCTIONS::GetTxQueueResourcesOnQueue, HwaGetTxQueueResources);
}

HWA_STATUS HwaSetInterruptThrottling(HWA_ADAPTER_HANDLE handle, u32 vector, u32 interval) {
    HWA_CALL_OP(SetInterruptThrottling, true, vector, interval);
}

// Not a secret: it only spreads flows over queues, and publishing it is what lets a test check a
// device's hash of a known flow.
const u8 HwaDefaultRssKey[HWA_RSS_KEY_BYTES] = {
    0x6D, 0x5A, 0x56, 0xDA, 0x25, 0x5B, 0x0E, 0xC2, 0x41, 0x67, 0x25, 0x3D, 0x43, 0xA3,
    0x8F, 0xB0, 0xD0, 0xCA, 0x2B, 0xCB, 0xAE, 0x7B, 0x30, 0xB4, 0x77, 0xCB, 0x2D, 0xA3,
    0x80, 0x30, 0xF2, 0x0C, 0x6A, 0x42, 0xB7, 0x3B, 0xBE, 0xAC, 0x01, 0xFA,
};

HWA_STATUS HwaGetRssHwSpecs(HWA_ADAPTER_HANDLE handle, u32* queueCount, u32* tableSize) {
    HWA_CALL_OP(GetRssHwSpecs, true, queueCount, tableSize);
}

HWA_STATUS HwaSetupRss(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_CALL_OP(SetupRss, true, enable);
}

u32 HwaGetRssRedirectionTableEntry(HWA_ADAPTER_HANDLE handle, u32 index) {
    if (!HWA_VALID(handle)) {
        return 0;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    // 0 is the answer when nothing could be read, yet it is also an ordinary entry that names
    // queue 0. A caller that needs to tell them apart has to check the handle and the family's
    // abilities by other means.
    return ops->GetRssRedirectionTableEntry != NULL ? ops->GetRssRedirectionTableEntry(handle, index) : 0;
}

HWA_STATUS HwaSetFifoTestMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_CALL_OP(SetFifoTestMode, true, enable);
}

// ---- link -------------------------------------------------------------------------------------------------

HWA_STATUS HwaResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_LINK, "Entering HwaResetLink\n");
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Neither settings nor state is checked for NULL here; both reach the family's operation as
    // the caller gave them.
    HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ResetLink, settings, state);
    // A link set up on a device that stopped answering is no link: the families that end their set-up
    // without a status to read back are asked whether the device is still there.
    if (status == HWA_SUCCESS) {
        status = _HwaDeviceAnswers(handle);
    }
    // The wait follows a failed link reset as well as a good one, as in ResetAdapter and unlike
    // HwaResetPhy. It comes after the question to the device, so it does not give a slow device
    // extra time to answer.
    const u32 delay = Adapter(handle)->ResetDelay;
    if (delay != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Delaying %d milliseconds requested by HwaSetResetDelay\n",
                            (int)delay);
        HwaDelayMilliseconds(delay);
    }
    return status;
}

HWA_STATUS HwaGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state) {
    HWA_CALL_OP(GetLinkState, state != NULL, state);
}

HWA_STATUS HwaGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    HWA_CALL_OP(GetLinkSettings, settings != NULL, settings);
}

HWA_STATUS HwaGetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u32* pauseTime) {
    HWA_CALL_OP(GetFlowControlPauseTime, pauseTime != NULL, pauseTime);
}

HWA_STATUS HwaSetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u16 pauseTime) {
    // The value to set is 16 bits wide while the reader above returns 32 bits, so passing a read
    // value back narrows it to its low half.
    HWA_CALL_OP(SetFlowControlPauseTime, true, pauseTime);
}

BOOLEAN HwaHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return FALSE;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    return ops->HasLinkStatusChanged != NULL ? ops->HasLinkStatusChanged(handle) : FALSE;
}

u32 HwaGetPortNumber(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return 0;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    // Without a family answer the port is taken to be the PCI function number of the adapter's
    // location: on a two-port board the device at function 1 reports port 1. A bad handle answers
    // 0, which is also the number of a real port.
    if (ops->GetPortNumber != NULL) {
        return ops->GetPortNumber(handle);
    }
    return HWA_LOCATION_FUNCTION(Adapter(handle)->Location.Location);
}

u32 HwaGetMediaType(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return 0xFFFF;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    // 0xFFFF marks an unknown media type, for a bad handle and for a family without the operation
    // alike.
    return ops->GetMediaType != NULL ? ops->GetMediaType(handle) : 0xFFFF;
}

u32 HwaGetSfpType(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return 2;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    // A bad handle and an empty slot share the answer 2, so a caller cannot separate them by the
    // value.
    return ops->GetSfpType != NULL ? ops->GetSfpType(handle) : 2;
}

HWA_STATUS HwaGetPhysicalLayer(HWA_ADAPTER_HANDLE handle, u64* physicalLayer) {
    if (!HWA_VALID(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(GetPhysicalLayer, physicalLayer);
}

// ---- identity ---------------------------------------------------------------------------------------------

HWA_STATUS HwaReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress) {
    HWA_CALL_OP(ReadAdapterMacAddress, macAddress != NULL, macAddress);
}

HWA_STATUS HwaGetAdapterPciIds(HWA_ADAPTER_HANDLE handle, HWA_DEVICE_IDS* ids) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (ids == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The ids come from the adapter object, without a read of the PCI configuration space, so this
    // works even when the device no longer answers.
    CopyPciIds(*Adapter(handle), ids);
    return HWA_SUCCESS;
}

HWA_STATUS HwaGetAdapterLocation(HWA_ADAPTER_HANDLE handle, HWA_DEVICE_LOCATION* location) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The caller gets a copy; changing it does not move the adapter's own record.
    std::memcpy(location, &Adapter(handle)->Location, sizeof(*location));
    return HWA_SUCCESS;
}

HWA_STATUS HwaGetPciDeviceIds(HWA_DEVICE* device, HWA_DEVICE_IDS* ids) {
    // This entry works on a device record and needs no adapter handle, so the pointer itself is
    // what gets checked. The same template fills the ids for both kinds of record.
    if (device == NULL || ids == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    CopyPciIds(*device, ids);
    return HWA_SUCCESS;
}

HWA_STATUS HwaOverridePciDeviceIds(PCI_DEVICE* header, HWA_DEVICE_IDS* ids) {
    if (header == NULL || ids == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A field with all bits set means \"leave this one alone\". The revision is 8 bits wide, so
    // its mark is 0xFF and not 0xFFFF. Ids of vendor 0xFFFF, device 0x1234, revision 0xFF and both
    // subsystem ids 0xFFFF replace just the device id.
    if (ids->VendorId != 0xFFFF) {
        header->VendorId = ids->VendorId;
    }
    if (ids->DeviceId != 0xFFFF) {
        header->DeviceId = ids->DeviceId;
    }
    if (ids->RevisionId != 0xFF) {
        header->RevisionId = ids->RevisionId;
    }
    if (ids->SubsystemVendorId != 0xFFFF) {
        header->SubsystemVendorId = ids->SubsystemVendorId;
    }
    if (ids->SubsystemId != 0xFFFF) {
        header->SubsystemId = ids->SubsystemId;
    }
    return HWA_SUCCESS;
}

u64 HwaGetMacType(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return 0;
    }
    return Adapter(handle)->MacType;
}

u32 HwaGetModuleNumber(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return 0xFFFFFFFFu;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    // The number for \"unknown\" is 0xFFFFFFFF, the same one HwaGetModuleNumberFromLocation uses,
    // so both answers can be tested alike.
    return ops->GetModuleNumber != NULL ? ops->GetModuleNumber(handle) : 0xFFFFFFFFu;
}

BOOLEAN HwaIsPciDeviceInIdList(PCI_DEVICE* header) {
    if (header == NULL) {
        return FALSE;
    }
    static const u16 kIds[] = HWA_ID_LIST_DEVICE_IDS;
    // Only the device id is compared. The vendor id in the header plays no part, so a caller that
    // scans a bus with devices of several vendors must check it separately.
    for (u16 id : kIds) {
        if (header->DeviceId == id) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN HwaIsPciDeviceFlagSet(void* /*device*/) {
    return FALSE;
}

BOOLEAN _HwaIsSbOcfabAccessEnabled(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return FALSE;
    }
    return Adapter(handle)->SidebandAccess;
}

u32 HwaGetIpSecUsedSaCount(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return 0;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    // 0 can mean that no entries are in use, that the family has no such operation, or that the
    // handle is bad.
    return ops->GetIpSecUsedSaCount != NULL ? ops->GetIpSecUsedSaCount(handle) : 0;
}

HWA_STATUS HwaGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length) {
    HWA_CALL_OP(GetAdapterStatistics, buffer != NULL, buffer, length);
}

HWA_STATUS HwaClearAdapterStatistics(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(ClearAdapterStatistics, true);
}

HWA_STATUS HwaUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    HWA_CALL_OP(UpdateTotalPacketCounts, true, transmit, receive);
}

// ---- EEPROM -----------------------------------------------------------------------------------------------

HWA_STATUS HwaGetEepromSize(HWA_ADAPTER_HANDLE handle, u32* sizeInWords) {
    // The size counts 16-bit words, not bytes: 0x4000 words are 32 KB. The word offsets of the
    // entries below use the same unit.
    HWA_CALL_OP(GetEepromSize, sizeInWords != NULL, sizeInWords);
}

BOOLEAN HwaIsEepromPresent(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return FALSE;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    return ops->IsEepromPresent != NULL ? ops->IsEepromPresent(handle) : FALSE;
}

HWA_STATUS HwaReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16* value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReadEeprom16, word, value);
    if (status == HWA_SUCCESS) {
        // The trace prints the value, so it is limited to success, when the family has filled it.
        // The failure line shows the word in decimal while this one shows it in hexadecimal: word
        // 0x10 appears as 16 there, which matters when searching a log.
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Read 0x%04x from word 0x%04x\n", (u32)*value, word);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Read from word %d failed code %08x %s\n", (int)word, status,
                            Text(status));
    }
    return status;
}

HWA_STATUS HwaReadEepromBuffer16(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u16* buffer) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The count is in words, so the buffer needs room for twice as many bytes. A count of 0 is
    // refused instead of being treated as an empty read that succeeds.
    if (buffer == NULL || count == 0) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReadEepromBuffer16, offset, count, buffer);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Read %04d words from offset 0x%04x\n", (int)count, offset);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Read from offset 0x%04x failed code %08x %s", offset, status,
                            Text(status));
    }
    return status;
}

HWA_STATUS HwaWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16 value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // This entry does nothing about the checksum itself. Code that changes words covered by it has
    // HwaUpdateEepromChecksum as a separate step, best taken once after the last write of a
    // series.
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(WriteEeprom16, word, value);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Wrote 0x%04x to word %d\n", (u32)value, (int)word);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Write to word %d failed code %08x %s\n", (int)word, status,
                            Text(status));
    }
    return status;
}

HWA_STATUS HwaWriteEepromBuffer16(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u16* buffer) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The same conditions as for the buffer read: a real buffer and at least one word, with the
    // offset counted in words too.
    if (buffer == NULL || count == 0) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(WriteEepromBuffer16, offset, count, buffer);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Writen buffer of %04d words from offset 0x%04x\n", (int)count,
                            offset);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Write buffer from offset 0x%04x failed code %08x %s", offset,
                            status, Text(status));
    }
    return status;
}

HWA_STATUS HwaUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(UpdateEepromChecksum, true);
}

HWA_STATUS HwaVerifyEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(VerifyEepromChecksum, true);
}

HWA_STATUS HwaCalculateEepromChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum) {
    HWA_CALL_OP(CalculateEepromChecksum, checksum != NULL, checksum);
}

HWA_STATUS HwaCalculateEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* sizeWord) {
    HWA_CALL_OP(CalculateEepromSizeWord, sizeWord != NULL, sizeWord);
}

HWA_STATUS HwaUpdateEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN* changed) {
    // Neither the image nor the changed pointer is required here, so both may reach the family as
    // NULL.
    HWA_CALL_OP(UpdateEepromSizeWord, true, image, words, changed);
}

HWA_STATUS HwaVerifyEepromSizeWord(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(VerifyEepromSizeWord, true);
}

HWA_STATUS HwaWriteEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN takeAddresses,
                               u16* currentImage) {
    // The new image is required, whereas currentImage may be NULL as far as this entry is
    // concerned and is passed on as it is.
    HWA_CALL_OP(WriteEepromImage, image != NULL, image, words, takeAddresses, currentImage);
}

HWA_STATUS HwaWriteEepromImageKeepConfig(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN writeImage,
                                         u16* currentImage, u32 categoryMask, void* blocks, u16 blockCount) {
    HWA_CALL_OP(WriteEepromImageKeepConfig, image != NULL, image, words, writeImage, currentImage,
                categoryMask, blocks, blockCount);
}

HWA_STATUS HwaWriteSharedEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN takeAddresses,
                                     BOOLEAN takeWords, u16* currentImage) {
    HWA_CALL_OP(WriteSharedEepromImage, image != NULL, image, words, takeAddresses, takeWords, currentImage);
}

HWA_STATUS HwaManuallyDetectEeprom(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(ManuallyDetectEeprom, true);
}

HWA_STATUS HwaReadPartNumber(HWA_ADAPTER_HANDLE handle, u32* partNumber) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (partNumber == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReadPartNumber, partNumber);
    // Anything but HWA_NOT_IMPLEMENTED is final, including a family's failure. Falling back to the
    // words after a real read error could return a number the family has just refused to give.
    if (status != HWA_NOT_IMPLEMENTED) {
        return status;
    }
    // Without a family answer the part number is EEPROM words 8 (high half) and 9 (low half).
    // Either word failing fails the call and leaves the caller's value alone: half a part number is no
    // part number.
    u16 high = 0;
    u16 low = 0;
    // Reading through the public entry brings its slot test and trace lines along. Words 0x1234
    // and 0x5678 combine to the part number 0x12345678; the u32 cast on the high word keeps the
    // shift by 16 out of signed arithmetic.
    HWA_STATUS wordStatus = HwaReadEeprom16(handle, 8, &high);
    if (wordStatus != HWA_SUCCESS) {
        return wordStatus;
    }
    wordStatus = HwaReadEeprom16(handle, 9, &low);
    if (wordStatus != HWA_SUCCESS) {
        return wordStatus;
    }
    *partNumber = ((u32)high << 16) | low;
    return HWA_SUCCESS;
}

HWA_STATUS HwaReadPartNumberString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length) {
    HWA_CALL_OP(ReadPartNumberString, buffer != NULL, buffer, length);
}

HWA_STATUS HwaReadZIzareId(HWA_ADAPTER_HANDLE handle, u32* id) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReadZIzareId, id);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Read ZIzareId: 0x%08x\n", *id);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Read ZIzareId failed code %08x %s\n", status, Text(status));
    }
    return status;
}

HWA_STATUS HwaWriteZIzareId(HWA_ADAPTER_HANDLE handle, u32 id) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The id is passed by value, so there is no output to check, and both outcomes leave a trace
    // line. The failure text goes through Text because a code without a registered text would
    // otherwise hand NULL to %s.
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(WriteZIzareId, id);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Wrote ZIzareId 0x%08X\n", id);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Write ZIzareId failed code %08X %s\n", status, Text(status));
    }
    return status;
}

// ---- flash ------------------------------------------------------------------------------------------------

HWA_STATUS HwaGetFlashAddress(HWA_ADAPTER_HANDLE handle, void** window, u64* physicalAddress) {
    HWA_CALL_OP(GetFlashAddress, true, window, physicalAddress);
}

namespace {

// One field of the flash description: the family's answer, or else the field the adapter keeps.
template <typename Field>
HWA_STATUS GetFlashField(HWA_ADAPTER_HANDLE handle, Field* value,
                         HWA_STATUS (*HWA_ADAPTER_FUNCTIONS::*slot)(HWA_ADAPTER_HANDLE, Field*),
                         Field HWA_FLASH_INFO::*kept) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const auto op = Ops(handle)->*slot;
    const HWA_STATUS status = op != NULL ? op(handle, value) : HWA_NOT_IMPLEMENTED;
    // A family that answers at all has the last word, even with an error. The kept description is
    // a substitute for a missing answer, not for a failed one.
    if (status != HWA_NOT_IMPLEMENTED) {
        return status;
    }
    const HWA_FLASH_INFO& flash = Adapter(handle)->FlashInfo;
    *value = flash.*kept;
    // The field has been stored by now, so a caller can receive the kept value together with a
    // status saying that no flash exists. Such a value must not be used without looking at the
    // status.
    return _HwaGetFlashExistsStatus(flash.FlashId);
}

} // namespace

HWA_STATUS HwaGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    // The template ties the types together: the output pointer, the slot and the kept field must
    // agree on the field type, here u32, and for the flash id below u16.
    return GetFlashField(handle, size, &HWA_ADAPTER_FUNCTIONS::GetFlashSize, &HWA_FLASH_INFO::FlashSize);
}

HWA_STATUS HwaGetFlashId(HWA_ADAPTER_HANDLE handle, u16* id) {
    return GetFlashField(handle, id, &HWA_ADAPTER_FUNCTIONS::GetFlashId, &HWA_FLASH_INFO::FlashId);
}

HWA_STATUS HwaGetFlashInfoStructure(HWA_ADAPTER_HANDLE handle, HWA_FLASH_INFO* info) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (info == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(GetFlashInfoStructure, info);
    if (status != HWA_NOT_IMPLEMENTED) {
        return status;
    }
    const HWA_FLASH_INFO& flash = Adapter(handle)->FlashInfo;
    // In contrast to GetFlashField, nothing is copied when the kept id says there is no flash, so
    // the caller's structure stays as it was.
    if (_HwaIsNoFlashId(flash.FlashId)) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    std::memcpy(info, &flash, sizeof(*info));
    return HWA_SUCCESS;
}

HWA_STATUS HwaGetFlashChipSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    // A bad handle fails the call; the caller's value stays untouched.
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // No family operation is asked here: the chip size comes straight from the kept description,
    // where it is a field separate from the FlashSize that HwaGetFlashSize reports. The value is
    // stored before the status tells whether a flash exists.
    const HWA_FLASH_INFO& flash = Adapter(handle)->FlashInfo;
    *size = flash.ChipSize;
    return _HwaGetFlashExistsStatus(flash.FlashId);
}

u32 HwaGetNvmProgrammingMode(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return 1;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    // The two substitutes differ: 1 for a bad handle, 3 for a family without the operation.
    return ops->GetNvmProgrammingMode != NULL ? ops->GetNvmProgrammingMode(handle) : 3;
}

HWA_STATUS HwaUpdateImageChecksum(HWA_ADAPTER_HANDLE handle, u8* image) {
    // The operation takes only the image, but it is found through the adapter, so the handle is
    // checked like everywhere else before the object is touched.
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    // Written out because HWA_OP_OR_NOT_IMPLEMENTED passes the handle as the first argument, and
    // this operation does not take one.
    return ops->UpdateImageChecksum != NULL ? ops->UpdateImageChecksum(image) : HWA_NOT_IMPLEMENTED;
}

BOOLEAN HwaIsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module) {
    // The number is tested before the family is asked, so a family's operation is not called with
    // 35 or with a number above 36. A refused number is simply reported as not supported.
    if (!HWA_VALID(handle) || !IsFlashModuleNumberValid(module)) {
        return FALSE;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    return ops->IsFlashModuleSupported != NULL ? ops->IsFlashModuleSupported(handle, module) : FALSE;
}

BOOLEAN HwaIsFlashModuleSigned(HWA_ADAPTER_HANDLE handle, u32 module) {
    if (!HWA_VALID(handle) || !IsFlashModuleNumberValid(module)) {
        return FALSE;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    return ops->IsFlashModuleSigned != NULL ? ops->IsFlashModuleSigned(handle, module) : FALSE;
}

HWA_STATUS HwaGetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size) {
    // A bad module number answers HWA_PARAMETER_INVALID even on a family without the operation,
    // since the macro tests the arguments first. The output pointer is passed on unchecked.
    HWA_CALL_OP(GetFlashModuleSize, IsFlashModuleNumberValid(module), module, size);
}

HWA_STATUS HwaGetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                           u32* size) {
    HWA_CALL_OP(GetFlashModuleSizeFromBuffer, IsFlashModuleNumberValid(module), module, image, length, size);
}

HWA_STATUS HwaGetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* pointerWord) {
    HWA_CALL_OP(GetFlashModulePointerOffset, IsFlashModuleNumberValid(module), module, pointerWord);
}

HWA_STATUS HwaGetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* offset) {
    HWA_CALL_OP(GetFlashModuleOffset, IsFlashModuleNumberValid(module), module, offset);
}

HWA_STATUS HwaUpdateFlashModuleChecksum(HWA_ADAPTER_HANDLE handle, u32 module) {
    HWA_CALL_OP(UpdateFlashModuleChecksum, IsFlashModuleNumberValid(module), module);
}

HWA_STATUS HwaGetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                      u8** moduleData, u32* moduleSize) {
    HWA_CALL_OP(GetModuleFromComboImage, image != NULL, module, image, length, moduleData, moduleSize);
}

HWA_STATUS HwaGetBaseDriverFlashOffset(HWA_ADAPTER_HANDLE handle, u32* offset) {
    HWA_CALL_OP(GetBaseDriverFlashOffset, true, offset);
}

HWA_STATUS HwaFindPfaSubmoduleOffsetInBuffer(HWA_ADAPTER_HANDLE handle, u16 type, u16* buffer, u16 words,
                                             u32* offset) {
    // The length is a u16 here, so a buffer can be searched up to 65535 words, while the entries
    // below take a 32-bit count.
    HWA_CALL_OP(FindPfaSubmoduleOffsetInBuffer, buffer != NULL && words != 0 && offset != NULL, type, buffer,
                words, offset);
}

HWA_STATUS HwaGetPfaSubmoduleOffset(HWA_ADAPTER_HANDLE handle, u32 type, u16* image, u32 words, u32* offset) {
    // Only the output is required. The image and its word count go on as given, so a NULL image is
    // not refused at this level.
    HWA_CALL_OP(GetPfaSubmoduleOffset, offset != NULL, type, image, words, offset);
}

HWA_STATUS HwaGetPfaSubmoduleSize(HWA_ADAPTER_HANDLE handle, u32 type, u16* image, u32 words, u32* size) {
    HWA_CALL_OP(GetPfaSubmoduleSize, size != NULL, type, image, words, size);
}

HWA_STATUS HwaGetPfaSubmoduleList(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, u32* count, u32* types) {
    // The types array is the required output; the count pointer is not checked. How many entries
    // the array must hold is not tested here either.
    HWA_CALL_OP(GetPfaSubmoduleList, types != NULL, image, words, count, types);
}

HWA_STATUS HwaReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    HWA_CALL_OP(ReadFlash8, value != NULL, offset, value);
}

namespace {

// Reads 'count' bytes upwards from 'offset' with HwaReadFlash8 and assembles them little-endian; the
// value is stored only when every byte was read. The status is that of the last byte read.
HWA_STATUS ReadFlashBytewise(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u32* value) {
    u32 assembled = 0;
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 i = 0; i < count; i++) {
        u8 byte = 0;
        status = HwaReadFlash8(handle, offset + i, &byte);
        // The first failing byte ends the loop, and the caller's value stays untouched even if
        // earlier bytes were read.
        if (status != HWA_SUCCESS) {
            return status;
        }
        // Bytes 78 56 34 12 at rising offsets become 0x12345678: byte i lands at bit 8 * i. The
        // count must not exceed 4, because a shift of 32 or more on a u32 is undefined.
        assembled |= (u32)byte << (8 * i);
    }
    *value = assembled;
    return status;
}

} // namespace

HWA_STATUS HwaReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReadFlash32, offset, value);
    // Only a refused index leads to the byte-wise attempt. Success and other failures, a missing
    // operation among them, are returned as they are. If the range really ends beyond the flash,
    // the byte reads fail in turn and their status is the answer.
    if (status != HWA_FLASH_INDEX_BAD) {
        return status;
    }
    return ReadFlashBytewise(handle, offset, 4, value);
}

HWA_STATUS HwaReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReadFlash16, offset, value);
    if (status != HWA_FLASH_INDEX_BAD) {
        return status;
    }
    // The helper stores a full u32, so it needs a variable of that size; handing it the caller's
    // u16 would write two bytes too many.
    u32 assembled = 0;
    const HWA_STATUS byteStatus = ReadFlashBytewise(handle, offset, 2, &assembled);
    if (byteStatus == HWA_SUCCESS) {
        *value = (u16)assembled;
    }
    return byteStatus;
}

HWA_STATUS HwaReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                             HWA_PROGRESS_CALLBACK progress) {
    HWA_CALL_OP(ReadFlashImage, true, buffer, length, progress);
}

HWA_STATUS HwaReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer, u32 length) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The module is tested before the buffer, so an unsupported module with a NULL buffer answers
    // HWA_WRONG_MODULE_FOR_DEVICE. A family must fill IsFlashModuleSupported as well as
    // ReadFlashModule, since an empty first slot makes each module count as unsupported.
    if (!HwaIsFlashModuleSupported(handle, module)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: FLASH Module %d is not supported by this device.\n",
                            (int)module);
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    if (buffer == NULL || length == 0) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(ReadFlashModule, module, offset, buffer, length);
}

HWA_STATUS HwaflashWriteEnable(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(FlashWriteEnable, true);
}

HWA_STATUS HwaflashWriteDisable(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(FlashWriteDisable, true);
}

namespace {

// A flash write the family answered with success, checked against a device that stopped answering: a
// write into a flash window is a posted bus cycle that nothing acknowledges, so only the device itself
// tells whether it went anywhere.
template <typename Write> HWA_STATUS WrittenToADeviceThatAnswers(HWA_ADAPTER_HANDLE handle, Write write) {
    const HWA_STATUS status = write();
    // A failed write keeps its own status, and the device is asked only after a success. This also
    // means that a bad handle, which the write reports first, does not reach _HwaDeviceAnswers.
    return status == HWA_SUCCESS ? _HwaDeviceAnswers(handle) : status;
}

} // namespace

HWA_STATUS HwaWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    // The lambda is needed because HWA_CALL_OP returns from the function it stands in. Inside the
    // lambda that return hands the status to the helper; written directly in this entry, it would
    // leave before the device was asked.
    return WrittenToADeviceThatAnswers(
        handle, [&]() -> HWA_STATUS { HWA_CALL_OP(WriteFlash32, true, offset, value); });
}

HWA_STATUS HwaWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    return WrittenToADeviceThatAnswers(
        handle, [&]() -> HWA_STATUS { HWA_CALL_OP(WriteFlash16, true, offset, value); });
}

HWA_STATUS HwaWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    return WrittenToADeviceThatAnswers(
        handle, [&]() -> HWA_STATUS { HWA_CALL_OP(WriteFlash8, true, offset, value); });
}

namespace {

// The handle check and the flash description the erase and image writers decide on.
HWA_STATUS GetCheckedFlashInfo(HWA_ADAPTER_HANDLE handle, HWA_FLASH_INFO* info) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The structure is cleared once the handle is accepted and stays unset for a bad one. The
    // callers therefore return on any status but success before they read the flash id.
    std::memset(info, 0, sizeof(*info));
    return HwaGetFlashInfoStructure(handle, info);
}

} // namespace

HWA_STATUS HwaEraseFlashImage(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(EraseFlashImage, true);
}

HWA_STATUS HwaEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length) {
    HWA_FLASH_INFO info;
    // Asking for the description first means that an adapter without a flash is turned away here
    // with that status, before the range or the family's operation comes into play.
    const HWA_STATUS status = GetCheckedFlashInfo(handle, &info);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The sum is formed in 64 bits so that it cannot wrap. In 32 bits, offset 0xFFFFF000 plus
    // length 0x2000 would come out as 0x1000 and slip under the limit.
    if (info.FlashId == kSmallWindowFlashId && (u64)offset + length > kSmallWindowFlashLimit) {
        return HWA_FLASH_INDEX_BAD;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(EraseFlashRegion, offset, length);
}

HWA_STATUS HwaUpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length) {
    HWA_FLASH_INFO info;
    const HWA_STATUS status = GetCheckedFlashInfo(handle, &info);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The part is refused before the arguments are looked at, so on it even a call without an
    // image answers HWA_FLASH_CHIP_NOT_SUPPORTED.
    if (info.FlashId == kSmallWindowFlashId) {
        return HWA_FLASH_CHIP_NOT_SUPPORTED;
    }
    // An unsupported module is reported as HWA_PARAMETER_INVALID here, whereas HwaReadFlashModule
    // gives it a status of its own. The reader's separate code cannot be expected from this entry.
    if (image == NULL || length == 0 || !HwaIsFlashModuleSupported(handle, module)) {
        return HWA_PARAMETER_INVALID;
    }
    return HWA_OP_OR_NOT_IMPLEMENTED(UpdateFlashModule, module, 0, image, length);
}

HWA_STATUS HwaWriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                      HWA_PROGRESS_CALLBACK progress) {
    HWA_FLASH_INFO info;
    HWA_STATUS status = GetCheckedFlashInfo(handle, &info);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (info.FlashId == kSmallWindowFlashId) {
        return HWA_FLASH_CHIP_NOT_SUPPORTED;
    }
    // Without an image nothing can be written, and saying it was would be a failure reported as
    // success.
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    status = HWA_OP_OR_NOT_IMPLEMENTED(WriteSharedFlashImageEx, image, length, flags, progress);
    // The closing 100 is reported from here in addition to whatever the family reported, so a
    // callback may see it twice. After a failure it is not sent, which keeps a progress display
    // from showing a finished write. A NULL callback is allowed at this point.
    if (status == HWA_SUCCESS && progress != NULL) {
        progress(100);
    }
    return status;
}

HWA_STATUS HwaWriteSharedFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                    HWA_PROGRESS_CALLBACK progress) {
    // The plain entry is the extended one with no flags set, so its checks and its final progress
    // report apply here too.
    return HwaWriteSharedFlashImageEx(handle, image, length, 0, progress);
}

HWA_STATUS HwaWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                              HWA_PROGRESS_CALLBACK progress) {
    HWA_CALL_OP(WriteFlashImage, image != NULL, image, length, progress);
}

HWA_STATUS HwaWriteFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                HWA_PROGRESS_CALLBACK progress) {
    HWA_CALL_OP(WriteFlashImageEx, image != NULL, image, length, flags, progress);
}

HWA_STATUS HwaWriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                               HWA_PROGRESS_CALLBACK progress) {
    // Length comes before offset, the reverse of HwaEraseFlashRegion. Both are u32, so a call with
    // the two swapped compiles and would write to the wrong place.
    HWA_CALL_OP(WriteFlashRegion, data != NULL, data, length, offset, progress);
}

HWA_STATUS HwaWriteFlashRegionEx(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset, u32 flags,
                                 HWA_PROGRESS_CALLBACK progress) {
    HWA_CALL_OP(WriteFlashRegionEx, data != NULL, data, length, offset, flags, progress);
}

HWA_STATUS HwaWriteActivate(HWA_ADAPTER_HANDLE handle, u32 flags) {
    HWA_CALL_OP(WriteActivate, true, flags);
}

HWA_STATUS HwaGetFwLog(HWA_ADAPTER_HANDLE handle, u16 bufferSize, void* buffer) {
    HWA_CALL_OP(GetFwLog, true, bufferSize, buffer);
}

HWA_STATUS HwaOemPostUpdate(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(OemPostUpdate, true);
}

HWA_STATUS HwaAcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering HwaAcquireFlashOwnership\n");
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A reference, so that the flags set below are kept in the adapter object and are seen by the
    // next acquire or release.
    HWA_FLASH_INFO& flash = Adapter(handle)->FlashInfo;
    const bool forWrite = write != FALSE;
    // Asking again for what is held changes nothing; asking for the other kind gives the held one back
    // first.
    const bool sameHeld = forWrite ? flash.WriteOwnershipHeld != 0 : flash.ReadOwnershipHeld != 0;
    // Reading and writing have separate flags but a single release. Asking to write while reading
    // is held is therefore a change of kind and not a repeat.
    const bool otherHeld = forWrite ? flash.ReadOwnershipHeld != 0 : flash.WriteOwnershipHeld != 0;
    if (sameHeld) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Warning! Trying to reacquire FLASH ownership!\n");
        return HWA_SUCCESS;
    }
    if (otherHeld) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Warning! Trying to reacquire FLASH ownership!\n");
        // The public release is used because it clears the held flags along with the family's own
        // release. The trace text is the same as for a repeated request, so the release's
        // \"Entering\" line is what tells the two cases apart in the log.
        HwaReleaseFlashOwnership(handle);
    }
    HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(AcquireFlashOwnership, write);
    // A family whose flash needs no grant takes nothing from the device; ownership of a device that is
    // gone is no ownership, so the device is asked whether it still answers. What a family did take is
    // given back.
    if (status == HWA_SUCCESS && (status = _HwaDeviceAnswers(handle)) != HWA_SUCCESS) {
        // The operation is called directly. HwaReleaseFlashOwnership goes by the held flags, and
        // the flag for this grant has not been set yet, so it could take the grant for something
        // that was not acquired and skip the family.
        HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
        if (ops->ReleaseFlashOwnership != NULL) {
            (void)ops->ReleaseFlashOwnership(handle);
        }
        // The caller learns why the device did not answer. The result of giving the grant back is
        // dropped on purpose, as the cast to void shows, and no flag is set for this request.
        return status;
    }
    // The flag is set as the last step, once both the family and the device have agreed, so a held
    // flag stands for a grant that was confirmed.
    if (status == HWA_SUCCESS) {
        if (forWrite) {
            flash.WriteOwnershipHeld = 1;
        } else {
            flash.ReadOwnershipHeld = 1;
        }
    }
    return status;
}

HWA_STATUS HwaReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering HwaReleaseFlashOwnership\n");
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_FLASH_INFO& flash = Adapter(handle)->FlashInfo;
    // Either flag is enough to go on: the caller does not say which kind of ownership it gives
    // back.
    if (!flash.ReadOwnershipHeld && !flash.WriteOwnershipHeld) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "Warning! Trying to release FLASH ownership that was not acquired!\n");
        return HWA_SUCCESS;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(ReleaseFlashOwnership);
    // Both flags go together because the family's release takes no kind. After a failure both stay
    // as they were, so the release can be tried again.
    if (status == HWA_SUCCESS) {
        flash.ReadOwnershipHeld = 0;
        flash.WriteOwnershipHeld = 0;
    }
    return status;
}

HWA_STATUS HwaLoadFirmware(HWA_ADAPTER_HANDLE handle, u8* image, u32 length) {
    if (!HWA_VALID(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HWA_OP_OR_NOT_IMPLEMENTED(LoadFirmware, image, length);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Firmware loaded successfully.");
    } else {
        // The status prints as a signed decimal here, unlike the hexadecimal codes of the EEPROM
        // lines: 0xC86A0003 shows up as -932577277. A load the family does not offer is logged
        // this way too.
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FUNCTION_ENTRY,
                            "Firmware load failed with status code %d: %s", (int)status, Text(status));
    }
    return status;
}

// ---- entries filled by single families or by none ---------------------------------------------------------

HWA_STATUS HwaFamilyOperation11(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(FamilyOperation11, true);
}

HWA_STATUS HwaReserved1(HWA_ADAPTER_HANDLE handle, void* pointer) {
    HWA_CALL_OP(Reserved1, pointer != NULL, pointer);
}

BOOLEAN HwaReserved6(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        return FALSE;
    }
    HWA_ADAPTER_FUNCTIONS* ops = Ops(handle);
    return ops->Reserved6 != NULL ? ops->Reserved6(handle) : FALSE;
}

HWA_STATUS HwaReserved7(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(Reserved7, true);
}

HWA_STATUS HwaReserved8(HWA_ADAPTER_HANDLE handle) {
    HWA_CALL_OP(Reserved8, true);
}

// ---- the operating-system layer and the bus ---------------------------------------------------------------

HWA_STATUS HwaClearAdapterInUse(HWA_ADAPTER_HANDLE handle) {
    if (!HWA_VALID(handle)) {
        HwaDebugPrint("Invalid Adapter Handle - Couldnt mark adapter\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
    // The operating-system layer answers with a truth value, nonzero for success, and not with a
    // status; a zero is turned into HWA_ADAPTER_IN_USE. The location passed is the adapter's own
    // record.
    return _HwaSetAdapterInUseOs(adapter, &adapter->Location, FALSE) != 0 ? HWA_SUCCESS : HWA_ADAPTER_IN_USE;
}

u32 HwaGetModuleNumberFromLocation(HWA_DEVICE_LOCATION* location) {
    if (location == NULL) {
        return 0xFFFFFFFFu;
    }
    u32 module = 0xFFFFFFFFu;
    // The lookup works from a PCI location alone, so it can be used before an adapter is open. The
    // sentinel is returned explicitly when it fails, whatever the lookup may have left in the
    // variable.
    if (!_HwaFindModuleForDevice(location, &module)) {
        return 0xFFFFFFFFu;
    }
    return module;
}

HWA_STATUS _HwaUpdatePciCommandRegister(HWA_DEVICE_LOCATION* location, BOOLEAN enableIo) {
    if (location == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 dword = 0;
    const HWA_STATUS status = HwaReadPciConfig32(location, HWA_PCI_DWORD(HWA_PCI_COMMAND), &dword);
    if (status != HWA_SUCCESS) {
        // Nothing trustworthy was read, so nothing is written back.
        return status;
    }
    // The command register is the low half of its dword.
    const u32 command = (dword >> HWA_PCI_BYTE_SHIFT(HWA_PCI_COMMAND)) & 0xFFFFu;
    // Bits are only added. With enableIo FALSE an I/O bit that is already set stays set: a command
    // of 0x0001 becomes 0x0007, with memory access and bus mastering switched on next to it.
    const u32 updated =
        command | HWA_PCI_COMMAND_MEMORY | HWA_PCI_COMMAND_MASTER | (enableIo ? HWA_PCI_COMMAND_IO : 0);
    // When the needed bits are already there, the device is left alone and no configuration write
    // takes place.
    if (updated == command) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_PCI | HWA_DEBUG_INIT, "Updating PCI command register to %04X.\n", updated);
    // The status half of the dword is written as zeros: its error bits are cleared by writing ones,
    // and writing back what was read would throw pending errors away.
    return HwaWritePciConfig32(location, HWA_PCI_DWORD(HWA_PCI_COMMAND), updated);
}

BOOLEAN HwaIsPciDeviceSupported(PCI_DEVICE* header) {
    if (header == NULL) {
        return FALSE;
    }
    auto* location =
        static_cast<HWA_DEVICE_LOCATION*>(HwaAllocateMemory(sizeof(HWA_DEVICE_LOCATION), kFile, __LINE__));
    if (location == NULL) {
        return FALSE;
    }
    // The structure is cleared because the memory may hold old contents, and the lookup is given a
    // defined starting state.
    std::memset(location, 0, sizeof(*location));
    BOOLEAN supported = FALSE;
    // A header for which no device is found leaves the answer at FALSE. There is no early return
    // from here on, so the location is freed on both paths.
    if (HwaFindDeviceLocationByPciDevice(header, location) == HWA_SUCCESS) {
        supported = HwaIsDeviceSupported(location);
    }
    HwaFreeMemory(location, kFile, __LINE__);
    return supported;
}

// ---- interrupts, DMA memory and device resources ---------------------------------------------------------

namespace {

// The source line of the previous DMA allocation request; its message is printed only when the line
// changes, so that a caller allocating a ring buffer by buffer logs once.
std::atomic<int> g_lastDmaAllocationLine{0};

} // namespace

HWA_STATUS HwaInitializeInterrupts(HWA_ADAPTER_HANDLE handle) {
    // The interrupt entries go straight to the operating-system layer and not through the family's
    // operation table, so no family slot decides whether they are available. A bad handle answers
    // HWA_PARAMETER_INVALID.
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_PARAMETER_INVALID;
    }
    return _HwaInitializeInterruptsOs(_HwaHandleToAdapterStructure(handle));
}

HWA_STATUS HwaUninitializeInterrupts(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_PARAMETER_INVALID;
    }
    return _HwaUninitializeInterruptsOs(_HwaHandleToAdapterStructure(handle));
}

BOOLEAN HwaHasInterruptOccurred(HWA_ADAPTER_HANDLE handle) {
    // FALSE covers a bad handle as well as the case that no interrupt has occurred.
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return FALSE;
    }
    return _HwaHasInterruptOccurredOs(_HwaHandleToAdapterStructure(handle));
}

HWA_STATUS HwaGetIoBaseAddressFromDevice(HWA_ADAPTER_HANDLE /*handle*/, HWA_DEVICE* device, u64* ioBase) {
    // The handle is not used, as its commented-out name shows, so this works without an open
    // adapter. The address is cut to 16 bits, the width of an I/O port number on the PC: 0x1E020
    // would become 0xE020. Success says only that ioBase was written.
    if (ioBase == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *ioBase = HwaGetDeviceResourceAddress(device, 0, HWA_RESOURCE_IO) & 0xFFFFu;
    return HWA_SUCCESS;
}

void* HwaAllocateDeviceDmaMemory(HWA_ADAPTER_HANDLE handle, u32 size, u32 alignment, u64* physicalAddress,
                                 const char* file, int line) {
    // Only NULL is caught here, without the table check of the other entries, so the caller must
    // pass a handle that is still open.
    if (handle == NULL) {
        return NULL;
    }
    if (g_lastDmaAllocationLine.exchange(line) != line) {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Device DMA memory allocation called from file %s line %d\n",
                            file, line);
    }
    // A caller without interest in the physical address may pass NULL. The local variable then
    // gives the layer below a place to write and the trace line a value to print.
    u64 localPhysical = 0;
    if (physicalAddress == NULL) {
        physicalAddress = &localPhysical;
    }
    void* virtualAddress =
        _HwaAllocateDeviceDmaMemoryOs(_HwaHandleToAdapterStructure(handle), size, alignment, physicalAddress);
    if (virtualAddress != NULL) {
        // The 64-bit physical address is printed as two halves of eight digits: 0x123456789
        // appears as 0x00000001'23456789. It is read only after a successful allocation.
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY,
                            "Physical: 0x%08x'%08x, Virtual: 0x%016llX, bytes: %d, Alignment: %d\n",
                            (u32)(*physicalAddress >> 32), (u32)*physicalAddress, PointerText(virtualAddress),
                            (int)size, (int)alignment);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "Allocation failed\n");
    }
    return virtualAddress;
}

void HwaFreeDeviceDmaMemory(HWA_ADAPTER_HANDLE handle, void* virtualAddress, const char* file, int line) {
    // A NULL address is ignored, as with free, so clean-up code need not remember which
    // allocations succeeded.
    if (handle == NULL || virtualAddress == NULL) {
        return;
    }
    // The line is printed before the memory goes back, so the log still names the address and the
    // caller if the release itself goes wrong.
    HwaMaskedDebugPrint(HWA_DEBUG_MEMORY, "File %s, Line %d, Freeing virtual address %016llX\n", file, line,
                        PointerText(virtualAddress));
    _HwaFreeDeviceDmaMemoryOs(_HwaHandleToAdapterStructure(handle), virtualAddress);
}
