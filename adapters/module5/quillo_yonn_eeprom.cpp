// The EEPROM behind the Yonn PHY (quillo_yonn_eeprom.h).
#include "quillo_yonn_eeprom.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_i.h"
#include "shared/quillo_regs.h"

namespace {

constexpr HWA_DEBUG_MASK kMessages = HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE;

// The PHY is given this long after the access control changes, and this long in its first reset state.
constexpr u32 kAccessSettleMs = 200;
// The reset steps of an opening: the hold value is written, stays for this time, and then the run
// value follows.
constexpr u32 kResetHoldMs = 50;
// The byte engine: a first pause, then up to 200 polls 200 µs apart.
constexpr u32 kEngineStartUs = 100;
// The pause lies between polls and not before the first, so an operation that stays busy is given
// up after 100 + 199 × 200 µs, about 40 ms, plus the time of the register reads themselves.
constexpr u32 kEnginePolls = 200;
constexpr u32 kEnginePollUs = 200;
constexpr u32 kProgressStep = 200;

void Entering(const char* name) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", name);
}
void Exiting(const char* name) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Exiting: %s\n", name);
}

// Read and Write fix the MMD to the PHY's vendor device, so the rest of this code passes a bare
// register number and cannot reach a PCS or PMA register by mistake.
HWA_STATUS Read(HWA_ADAPTER_HANDLE handle, u16 reg, u16* value) {
    return HwaReadPhyRegister16Ex(handle, QUILLO_YONN_VENDOR_DEVICE, reg, value);
}
HWA_STATUS Write(HWA_ADAPTER_HANDLE handle, u16 reg, u16 value) {
    return HwaWritePhyRegister16Ex(handle, QUILLO_YONN_VENDOR_DEVICE, reg, value);
}

// The flag belongs to the adapter and is not a count: opening sets it, and closing clears it once
// everything has been given back. Since nested openings are not counted, OpenUnlessOpen must tell
// its caller whether the close is that caller's job.
bool AccessOpen(const HWA_ADAPTER_STRUCTURE* adapter) {
    return adapter->PhyFlashInfo.OwnershipHeld == 1;
}

// Opens the access unless a caller holds it open; `opened` says whether this call must close it. A second
// opening would save the control word with the host's bit already set, and closing would then keep the
// EEPROM from the PHY.
HWA_STATUS OpenUnlessOpen(HWA_ADAPTER_HANDLE handle, bool* opened) {
    *opened = false;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (AccessOpen(adapter)) {
        return HWA_SUCCESS;
    }
    // `opened` becomes true only for a full opening. A failed one has already rolled itself back,
    // so a close after it would have nothing to give back.
    const HWA_STATUS status = _HwaQuilloYonnPrepareEepromAccess(handle);
    *opened = status == HWA_SUCCESS;
    return status;
}

// Closes what OpenUnlessOpen opened; the work's own failure stays the result.
HWA_STATUS CloseIfOpened(HWA_ADAPTER_HANDLE handle, bool opened, HWA_STATUS status) {
    if (!opened) {
        return status;
    }
    // The close runs even after failed work, or the firmware would stay cut off from the link.
    // Work that ended in HWA_IO_FAILURE followed by a good close gives HWA_IO_FAILURE; good work
    // followed by a failed close gives the close's status.
    const HWA_STATUS closed = _HwaQuilloYonnReleaseEepromAccess(handle);
    return status != HWA_SUCCESS ? status : closed;
}

// The percentage is of bytes done before this one, so 100 is not reported: for 65536 bytes the
// last call comes at index 65400 and says 6540000 / 65536 = 99. The 64-bit product keeps large
// counts from overflowing. `total` is not 0 here because the callers' loops do not run for an
// empty range.
void Tell(HWA_PROGRESS_CALLBACK progress, u32 index, u32 total) {
    if (progress != NULL && index % kProgressStep == 0) {
        progress((u64)index * 100 / total);
    }
}

// Gives back what a failed opening took: the control word and the reset as they were, the PHY interface
// and, unless the caller held it before, the NVM.
void RollBackOpening(HWA_ADAPTER_HANDLE handle, u16 saved, bool controlChanged, bool resetChanged,
                     bool nvmHeldBefore) {
    // The registers go back first, while the PHY interface is still owned, and the ownerships
    // follow in the reverse order of their taking. `saved` counts only when controlChanged is set;
    // the caller whose read of the control word failed passes 0 with both flags false.
    if (controlChanged) {
        (void)Write(handle, QUILLO_YONN_EEPROM_ACCESS, saved);
    }
    if (resetChanged) {
        (void)Write(handle, QUILLO_YONN_RESET_CONTROL, QUILLO_YONN_RESET_RELEASE);
    }
    (void)HwaReleasePhyInterfaceOwnership(handle);
    if (!nvmHeldBefore) {
        (void)HwaReleaseFlashOwnership(handle);
    }
}

} // namespace

// Takes the NVM, then the PHY interface, then switches the EEPROM to the host and steps the PHY
// through its reset states. Each failure undoes what came before it, so the caller gets either the
// whole access or none. It does not check for an access that is already open; OpenUnlessOpen does
// that for the functions below.
HWA_STATUS _HwaQuilloYonnPrepareEepromAccess(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloYonnPrepareEepromAccess");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (adapter == NULL || iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Noted before the acquisition, because afterwards the flag could no longer tell a caller's
    // earlier hold from the one taken here, and a rollback must not give away the caller's.
    const bool nvmHeldBefore = adapter->FlashInfo.WriteOwnershipHeld != 0;
    HWA_STATUS status = HwaAcquireFlashOwnership(handle, TRUE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages,
                            "ERROR: Failed to get NVM ownership (to arbitrate PHY flash access).\n");
        return status;
    }
    status = HwaAcquirePhyInterfaceOwnership(handle);
    if (status != HWA_SUCCESS) {
        if (!nvmHeldBefore) {
            (void)HwaReleaseFlashOwnership(handle);
        }
        HwaMaskedDebugPrint(kMessages, "ERROR: Failed to turn off FW link management.\n");
        return status;
    }
    u16 saved = 0;
    status = Read(handle, QUILLO_YONN_EEPROM_ACCESS, &saved);
    if (status != HWA_SUCCESS) {
        RollBackOpening(handle, 0, false, false, nvmHeldBefore);
        return status;
    }
    // Only the host bit is added, so the word's other bits stay as they were read; `saved` keeps
    // the word without this change for the close or the rollback.
    status = Write(handle, QUILLO_YONN_EEPROM_ACCESS, (u16)(saved | QUILLO_YONN_EEPROM_ACCESS_HOST));
    if (status == HWA_SUCCESS) {
        HwaDelayMilliseconds(kAccessSettleMs);
        // The hold value must not be written before the new access setting has had its settling
        // time, and the run value must follow the hold, since the pause between the two is the
        // reset's length.
        status = Write(handle, QUILLO_YONN_RESET_CONTROL, QUILLO_YONN_RESET_EEPROM_HOLD);
        if (status == HWA_SUCCESS) {
            HwaDelayMilliseconds(kResetHoldMs);
            status = Write(handle, QUILLO_YONN_RESET_CONTROL, QUILLO_YONN_RESET_EEPROM_RUN);
        }
    }
    if (status != HWA_SUCCESS) {
        // Kept, the ownerships would have no holder: the held flag is not set, so no release would come,
        // and the firmware would not manage the link again.
        RollBackOpening(handle, saved, true, true, nvmHeldBefore);
        return status;
    }
    // The saved word and the held flag are set only now, when nothing can fail any more: a close
    // trusts both, and would otherwise write back a word from an opening that never finished.
    iface->YonnEepromAccessSaved = saved;
    adapter->PhyFlashInfo.OwnershipHeld = 1;
    Exiting("_HwaQuilloYonnPrepareEepromAccess");
    return HWA_SUCCESS;
}

// Undoes the opening: the control word first, then the reset, then the two ownerships with the NVM
// last. The register writes must come before the PHY interface is released, because after that the
// firmware manages the PHY again. The held flag is cleared only at the end, so each earlier
// failure returns with the access still marked open.
HWA_STATUS _HwaQuilloYonnReleaseEepromAccess(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloYonnReleaseEepromAccess");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (adapter == NULL || iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!AccessOpen(adapter)) {
        HwaMaskedDebugPrint(kMessages, "Warning. Resources for YONN EEPROM access are already released.\n");
        return HWA_SUCCESS;
    }
    // What cannot be given back keeps the access marked open, so that a later close retries.
    HWA_STATUS status = Write(handle, QUILLO_YONN_EEPROM_ACCESS, iface->YonnEepromAccessSaved);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HwaDelayMilliseconds(kAccessSettleMs);
    status = Write(handle, QUILLO_YONN_RESET_CONTROL, QUILLO_YONN_RESET_RELEASE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = HwaReleasePhyInterfaceOwnership(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "ERROR: Failed to turn on FW link management.\n");
        return status;
    }
    status = HwaReleaseFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages,
                            "ERROR: Failed to release NVM ownership (to arbitrate PHY flash access).\n");
        return status;
    }
    adapter->PhyFlashInfo.OwnershipHeld = 0;
    Exiting("_HwaQuilloYonnReleaseEepromAccess");
    return HWA_SUCCESS;
}

// On a failure the adapter's EEPROM description is left as it was, so an earlier detection is not
// withdrawn by a later failed one.
HWA_STATUS _HwaQuilloYonnDetectPhyEeprom(HWA_ADAPTER_HANDLE handle, HWA_PHY_EEPROM_INFO* info) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u16 eepromStatus = 0;
    HWA_STATUS status = Read(handle, QUILLO_YONN_EEPROM_STATUS, &eepromStatus);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't read EEPROM status.\n");
        return status;
    }
    // A clear status bit does not yet mean that there is no EEPROM: a byte read decides. Its value
    // does not matter, only whether the engine ends with a good code. This path opens the access,
    // with all its delays, if nobody holds it.
    if ((eepromStatus & QUILLO_YONN_EEPROM_STATUS_PRESENT) == 0) {
        u8 first = 0;
        status = _HwaQuilloYonnReadPhyEeprom8(handle, 0, &first);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    HwaMaskedDebugPrint(kMessages, "YONN EEPROM detected..\n");
    adapter->PhyEepromInfo.Size = QUILLO_YONN_EEPROM_BYTES;
    adapter->PhyEepromInfo.Detected = 1;
    // A caller may pass the adapter's own description as `info`; it is already up to date then and
    // needs no copy onto itself.
    if (info != NULL && info != &adapter->PhyEepromInfo) {
        *info = adapter->PhyEepromInfo;
    }
    return HWA_SUCCESS;
}

// A single byte costs a whole opening and closing when nobody holds the access: 200 + 50 ms to
// open and 200 ms to close. Whoever reads many bytes should open the access once around them, as
// the image functions do.
HWA_STATUS _HwaQuilloYonnReadPhyEeprom8(HWA_ADAPTER_HANDLE handle, u32 address, u8* value) {
    if (address >= QUILLO_YONN_EEPROM_BYTES || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    bool opened = false;
    HWA_STATUS status = OpenUnlessOpen(handle, &opened);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't prepare EEPROM access.\n");
        return status;
    }
    status = _HwaQuilloYonnReadPhyEepromByte(handle, address, value);
    return CloseIfOpened(handle, opened, status);
}

// The address is checked here because the byte engine underneath takes only 16 bits of it: 0x10000
// would otherwise land on byte 0 and overwrite it.
HWA_STATUS _HwaQuilloYonnWritePhyEeprom8(HWA_ADAPTER_HANDLE handle, u32 address, u8 value) {
    if (address >= QUILLO_YONN_EEPROM_BYTES) {
        return HWA_PARAMETER_INVALID;
    }
    bool opened = false;
    HWA_STATUS status = OpenUnlessOpen(handle, &opened);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't disable link manageability.\n");
        return status;
    }
    status = _HwaQuilloYonnWritePhyEepromByte(handle, address, value);
    return CloseIfOpened(handle, opened, status);
}

HWA_STATUS _HwaQuilloYonnReadPhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 count,
                                            HWA_PROGRESS_CALLBACK progress) {
    Entering("_HwaQuilloYonnReadPhyEepromImage");
    // The buffer must hold the whole EEPROM.
    if (buffer == NULL || count < QUILLO_YONN_EEPROM_BYTES) {
        return HWA_PARAMETER_INVALID;
    }
    bool opened = false;
    HWA_STATUS status = OpenUnlessOpen(handle, &opened);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't disable link manageability.\n");
        return status;
    }
    // When a caller already held the access open, an earlier operation may still be running in the
    // engine. It is given its time before the first address is written; its data byte is of no
    // interest, hence NULL.
    status = _HwaQuilloYonnWaitForEepromOperationCompletion(handle, NULL);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Timeout in waiting for YONNs I2C interface.\n");
        return CloseIfOpened(handle, opened, status);
    }
    for (u32 i = 0; i < count; i++) {
        // A count above 64 KiB starts over at address 0, so buffer[65536] gets byte 0 again and no
        // address runs past the part.
        status = _HwaQuilloYonnReadPhyEepromByte(handle, i % QUILLO_YONN_EEPROM_BYTES, &buffer[i]);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't read byte from YONNs EEPROM.\n");
            break;
        }
        Tell(progress, i, count);
    }
    return CloseIfOpened(handle, opened, status);
}

HWA_STATUS _HwaQuilloYonnWritePhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u8 ignored,
                                             HWA_PROGRESS_CALLBACK progress) {
    (void)ignored;
    Entering("_HwaQuilloYonnWritePhyEepromImage");
    if (image == NULL || length > QUILLO_YONN_EEPROM_BYTES) {
        return HWA_PARAMETER_INVALID;
    }
    // The access stays open over the whole image, which saves the 450 ms of settling that each
    // byte would otherwise cost. A length of 0 still opens and closes it but writes nothing.
    bool opened = false;
    HWA_STATUS status = OpenUnlessOpen(handle, &opened);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't disable link manageability.\n");
        return status;
    }
    for (u32 i = 0; i < length; i++) {
        status = _HwaQuilloYonnWritePhyEepromByte(handle, i, image[i]);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't write byte to YONNs EEPROM.\n");
            // Bytes already written stay in the EEPROM, so a failure leaves the new image up to
            // this address and the old content after it.
            break;
        }
        Tell(progress, i, length);
    }
    return CloseIfOpened(handle, opened, status);
}

// Erasing is 65536 ordinary byte writes of 0, each checked by its read-back. The engine's first
// pause alone adds up to 65536 × 100 µs, about 6.5 s, and no progress is told meanwhile.
HWA_STATUS _HwaQuilloYonnErasePhyEeprom(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloYonnErasePhyEeprom");
    bool opened = false;
    HWA_STATUS status = OpenUnlessOpen(handle, &opened);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't disable link manageability.\n");
        return status;
    }
    for (u32 address = 0; address < QUILLO_YONN_EEPROM_BYTES; address++) {
        status = _HwaQuilloYonnWritePhyEepromByte(handle, address, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't erase byte in YONNs EEPROM.\n");
            break;
        }
    }
    return CloseIfOpened(handle, opened, status);
}

// Loads the address, then the data, and writes the command register last, because that write
// starts the engine with whatever the other two hold. The access must be open and the address
// below 0x10000. A failed step skips the rest through `status`, so the closing message is printed
// on each path.
HWA_STATUS _HwaQuilloYonnWritePhyEepromByte(HWA_ADAPTER_HANDLE handle, u32 address, u8 value) {
    Entering("_HwaQuilloYonnWritePhyEepromByte");
    HWA_STATUS status = Write(handle, QUILLO_YONN_EEPROM_ADDRESS, (u16)address);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't write address to I2C interface.\n");
    }
    u16 reg = 0;
    if (status == HWA_SUCCESS) {
        status = Read(handle, QUILLO_YONN_EEPROM_WRITE_DATA, &reg);
        if (status == HWA_SUCCESS) {
            // Only the data field is replaced; the register's other bits are written back as they
            // were read.
            status = Write(handle, QUILLO_YONN_EEPROM_WRITE_DATA,
                           (u16)((reg & ~QUILLO_YONN_EEPROM_RESULT_DATA_MASK) | value));
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't write data to I2C interface.\n");
        }
    }
    if (status == HWA_SUCCESS) {
        status = Read(handle, QUILLO_YONN_EEPROM_COMMAND, &reg);
        if (status == HWA_SUCCESS) {
            // With the read bit cleared the command is a write. The register is read first so that
            // its remaining bits survive.
            status = Write(handle, QUILLO_YONN_EEPROM_COMMAND, (u16)(reg & ~QUILLO_YONN_EEPROM_COMMAND_READ));
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't execute I2C command.\n");
        }
    }
    if (status == HWA_SUCCESS) {
        u8 written = 0;
        status = _HwaQuilloYonnWaitForEepromOperationCompletion(handle, &written);
        // The engine reads the byte back after writing it: a different byte is a write the part did not
        // take, which must not be reported as done.
        if (status == HWA_SUCCESS && written != value) {
            HwaMaskedDebugPrint(
                kMessages,
                "Write should be successful at address 0x%04X but values wanted (0x%X) and written "
                "(0x%X) differs.\n",
                address, (u32)value, (u32)written);
            status = HWA_IO_FAILURE;
        }
    }
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Successful write to address 0x%04X.\n", address);
    } else {
        HwaMaskedDebugPrint(kMessages, "Write fgailed at address 0x%04X.\n", address);
    }
    return status;
}

// The same engine as for a write, without the data step: address, then the command with its read
// bit set, then the completion, which delivers the byte. The caller must have the access open and
// may use `*value` only on success, since a timed-out wait can store a byte too.
HWA_STATUS _HwaQuilloYonnReadPhyEepromByte(HWA_ADAPTER_HANDLE handle, u32 address, u8* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = Write(handle, QUILLO_YONN_EEPROM_ADDRESS, (u16)address);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't write address to I2C interface.\n");
    }
    if (status == HWA_SUCCESS) {
        u16 reg = 0;
        status = Read(handle, QUILLO_YONN_EEPROM_COMMAND, &reg);
        if (status == HWA_SUCCESS) {
            status = Write(handle, QUILLO_YONN_EEPROM_COMMAND, (u16)(reg | QUILLO_YONN_EEPROM_COMMAND_READ));
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't execute I2C command.\n");
        }
    }
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloYonnWaitForEepromOperationCompletion(handle, value);
    }
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Successful read reom address 0x%04X.\n", address);
    } else {
        HwaMaskedDebugPrint(kMessages, "Read fgailed at address 0x%04X.\n", address);
    }
    return status;
}

// Ends at the first code other than busy. A failing register read ends it at once with that read's
// status and leaves `data` untouched; a good code, a bad code and running out of polls all store
// the data field of the last result read.
HWA_STATUS _HwaQuilloYonnWaitForEepromOperationCompletion(HWA_ADAPTER_HANDLE handle, u8* data) {
    Entering("_HwaQuilloYonnWaitForEepromOperationCompletion");
    HwaDelayMicroseconds(kEngineStartUs);
    u16 result = 0;
    // Starting from busy means that the loop is left with a good code only if a poll really saw
    // one.
    u32 code = QUILLO_YONN_EEPROM_RESULT_BUSY;
    for (u32 i = 0; i < kEnginePolls; i++) {
        if (i != 0) {
            HwaDelayMicroseconds(kEnginePollUs);
        }
        const HWA_STATUS status = Read(handle, QUILLO_YONN_EEPROM_RESULT, &result);
        if (status != HWA_SUCCESS) {
            return status;
        }
        // The shift binds tighter than the mask, so the mask applies to the code after it has been
        // moved down to bit 0.
        code = result >> QUILLO_YONN_EEPROM_RESULT_CODE_SHIFT & QUILLO_YONN_EEPROM_RESULT_CODE_MASK;
        if (code != QUILLO_YONN_EEPROM_RESULT_BUSY) {
            HwaMaskedDebugPrint(kMessages, "Operation completed with status code %d.\n", (int)code);
            break;
        }
    }
    if (data != NULL) {
        *data = (u8)(result & QUILLO_YONN_EEPROM_RESULT_DATA_MASK);
    }
    return code == 0 || code == 1 ? HWA_SUCCESS : HWA_TIMEOUT_ERROR;
}

// Splits the parameters into bytes, one register each, and stops at the first failed write, which
// leaves the registers before it changed. It does not open the access itself.
HWA_STATUS _HwaQuilloYonnSetEepromAccessParameters(HWA_ADAPTER_HANDLE handle, u32 a, u32 b, u32 c) {
    Entering("_HwaQuilloYonnSetEepromAccessParameters");
    struct Step {
        u16 reg;
        u32 value;
        bool write;
    };
    // The array order is the write order: C, B, A, with the high byte before the low one. For b =
    // 0x12345 the B registers get 1 (wide), 0x23 and 0x45; for b = 0x2345 the wide step is skipped
    // and only 0x23 and 0x45 are written.
    const Step steps[] = {
        {QUILLO_YONN_EEPROM_PARAMETER_C_HIGH, c >> 8 & 0xFF, true},
        {QUILLO_YONN_EEPROM_PARAMETER_C_LOW, c & 0xFF, true},
        {QUILLO_YONN_EEPROM_PARAMETER_B_WIDE, 1, b > 0xFFFF},
        {QUILLO_YONN_EEPROM_PARAMETER_B_HIGH, b >> 8 & 0xFF, true},
        {QUILLO_YONN_EEPROM_PARAMETER_B_LOW, b & 0xFF, true},
        {QUILLO_YONN_EEPROM_PARAMETER_A_HIGH, a >> 8 & 0xFF, true},
        {QUILLO_YONN_EEPROM_PARAMETER_A_LOW, a & 0xFF, true},
    };
    for (const Step& step : steps) {
        if (!step.write) {
            continue;
        }
        const HWA_STATUS status = Write(handle, step.reg, (u16)step.value);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}
