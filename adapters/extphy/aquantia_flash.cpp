// The SPI flash behind an external copper PHY's NVR interface: taking the interface, identifying the
// part, byte and image access, erase, the PHY's firmware version and its global reset.
#include "aquantia_flash.h"

#include "device_api.h"
#include "device_api2.h"
#include "device_priv_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

using namespace aquantia_nvr;

// NVR registers, MDIO device 0x1E, and the PHY's control register in device 1.
constexpr u32 kNvrDevice = 0x1E;
constexpr u32 kStandardControl = 0x0000;
constexpr u32 kFirmwareVersion = 0x0020;
constexpr u32 kNvrAddressHigh = 0x0102;
constexpr u32 kNvrAddressLow = 0x0103;
constexpr u32 kGlobalControl2 = 0xC001;
constexpr u32 kNvrGlobalResetControl = 0xC006;
constexpr u32 kNvrConfiguration1 = 0xC450;
constexpr u32 kNvrProvisioning2 = 0xC451;
constexpr u32 kProvisioning3 = 0xC452;
constexpr u32 kPmaDevice = 1;
constexpr u32 kPmaControl = 0x0000;
constexpr u16 kNvrConfigurationKeep = 0xF88C;

// NVR control: execute (reads 1 until the command is done), the host holds the interface, NVR busy.
constexpr u16 kNvrHeld = 0x2000;
// Command words: the opcode with the execute bit and, for a data phase that writes, bit 14.
constexpr u16 kReadJedecId = 0x809F;
constexpr u16 kReadStatus = 0x8005;
constexpr u16 kReadStatusDataFlash = 0x80D7;
constexpr u16 kWriteEnable = 0xC006;
constexpr u16 kWriteDisable = 0xC004;
constexpr u16 kChipErase = 0xC0C7;
constexpr u16 kDataFlashPageSize = 0xC03D;
// The data bytes that follow the DataFlash part's opcodes (low word first on the wire).
constexpr u16 kDataFlashEraseLow = 0x8094;
// The three erase bytes leave low byte first, low word first: 0x8094 gives 94, 80 and 0x009A gives
// 9A, so with the C7 opcode the part sees C7 94 80 9A.
constexpr u16 kDataFlashEraseHigh = 0x009A;
constexpr u16 kDataFlashPageSizeLow = 0x802A;
constexpr u16 kDataFlashPageSizeHigh = 0x00A6;

// Global control 2: the host works the flash (bits 0 and 6); bit 15 pulsed on release.
constexpr u16 kGlobalHostFlash = 0x0041;
// This bit lies outside kGlobalHostFlash, so it can be raised and lowered without touching the two
// host bits.
constexpr u16 kGlobalPulse = 0x8000;
constexpr u16 kGlobalHostWorkMask = 0x0040;
constexpr u16 kNvrGlobalReset = 0x4000;
// Written whole on acquisition. The PHY reset below uses the same two bits as a mask, so it clears
// both.
constexpr u16 kProvisioningHeld = 0x0003;
// Provisioning 3 during a PHY reset: bit 0 set, bit 1 clear.
constexpr u16 kProvisioningResetSet = 0x0001;
constexpr u16 kProvisioningResetClear = 0x0002;
constexpr u16 kProvisioning2All = 0x01FF;
constexpr u16 kReset = 0x8000;

// Flash status. The DataFlash part: ready in bit 7, 512-byte pages in bit 0. Others: busy in bit 0, the
// write-enable latch in bit 1. Both: erase failure in bit 5.
constexpr u16 kDataFlashReady = 0x0080;
// This is the same bit position as kWriteInProgress below, so a status word means nothing until
// the kind of part is known.
constexpr u16 kDataFlashBinaryPages = 0x0001;
constexpr u16 kWriteInProgress = 0x0001;
constexpr u16 kWriteEnableLatch = 0x0002;
constexpr u16 kEraseFailed = 0x0020;

// JEDEC manufacturers with a size rule.
constexpr u32 kManufacturerDataFlash = 0x1F;
constexpr u32 kManufacturerA = 0x20;
constexpr u32 kManufacturerB = 0xC2;
constexpr u32 kManufacturerC = 0xEF;

// The poll pairs bound the waits by their delays alone: 300 x 10 ms is 3 s for the interface, 500
// x 1 ms for identification, 150 x 100 ms is 15 s for an erase and 15 x 100 ms is 1.5 s for a PHY
// reset. The register accesses between the delays come on top.
constexpr u32 kNvrPolls = 300;
constexpr u32 kNvrPollMs = 10;
constexpr u32 kIdentifyPolls = 500;
constexpr u32 kIdentifyPollMs = 1;
constexpr u32 kErasePolls = 150;
constexpr u32 kErasePollMs = 100;
constexpr u32 kAcquireSettleMs = 100;
constexpr u32 kReleasePulseMs = 250;
constexpr u32 kReleaseSettleMs = 200;
constexpr u32 kResetPolls = 15;
constexpr u32 kResetPollMs = 100;
constexpr u32 kResetSettleMs = 500;

// The choice rests on the device id recorded in the adapter structure, not on a fresh query.
// Opcodes, status bits and the use of the write-enable latch follow from it, so while the record
// holds another id the part is handled as a non-DataFlash one.
bool IsDataFlash(HWA_ADAPTER_HANDLE handle) {
    return _HwaHandleToAdapterStructure(handle)->PhyFlashInfo.DeviceId == kDataFlashDeviceId;
}

// Reads the adapter's record of the ownership without touching the hardware.
bool OwnershipHeld(HWA_ADAPTER_HANDLE handle) {
    return _HwaHandleToAdapterStructure(handle)->PhyFlashInfo.OwnershipHeld != 0;
}

HWA_STATUS ReadNvr(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value) {
    return HwaReadPhyRegister16Ex(handle, kNvrDevice, reg, value);
}

HWA_STATUS WriteNvr(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value) {
    return HwaWritePhyRegister16Ex(handle, kNvrDevice, reg, value);
}

// The NVR registers through the device API, which arbitrates each access itself.
constexpr HWA_AQUANTIA_NVR_PORT kDeviceApiPort = {
    .Read = ReadNvr,
    .Write = WriteNvr,
    .Lock = NULL,
    .Unlock = NULL,
    .PauseBytes = 0,
    .PauseMs = 0,
};

// Polls NVR control until none of `bits` is set, 3000 times 10 microseconds apart: 0, the failed read's
// status, or a time-out.
HWA_STATUS WaitForCommand(HWA_ADAPTER_HANDLE handle, u16 bits = kNvrExecute,
                          const HWA_AQUANTIA_NVR_PORT* port = &kDeviceApiPort) {
    // The first check comes before any delay, so a command that is already done costs one read.
    // Waiters that will fetch data also pass the busy bit; the default waits for the execute bit
    // alone.
    for (u32 poll = 0; poll < kCommandPolls; poll++) {
        u16 control = 0;
        const HWA_STATUS status = port->Read(handle, kNvrControl, &control);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if ((control & bits) == 0) {
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(kCommandPollUs);
    }
    return HWA_TIMEOUT_ERROR;
}

// Sets bits of a register of the NVR device with a read-modify-write.
HWA_STATUS SetBits(HWA_ADAPTER_HANDLE handle, u32 reg, u16 bits, const char* readMessage,
                   const char* writeMessage) {
    u16 value = 0;
    // A failed read returns before the write; otherwise the register would be overwritten with the
    // zero that value starts from.
    HWA_STATUS status = ReadNvr(handle, reg, &value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "%s", readMessage);
        return status;
    }
    status = WriteNvr(handle, reg, (u16)(value | bits));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "%s", writeMessage);
    }
    return status;
}

// The flash part is given time to finish a program: 60 checks, 100 microseconds apart.
HWA_STATUS WaitWhileFlashBusy(HWA_ADAPTER_HANDLE handle) {
    // A failed status read counts as busy, so a lasting register error ends here as a time-out and
    // not under its own status. Each check also issues a status command, which leaves the NVR
    // configuration at one data byte and no address bytes: callers must set their own shape again
    // before the next data command.
    for (u32 poll = 0; poll < kBusyPolls; poll++) {
        if (!_HwaAquantiaIsPhyFlashBusy(handle)) {
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(kBusyPollUs);
    }
    return HWA_TIMEOUT_ERROR;
}

void Progress(HWA_PROGRESS_CALLBACK progress, u64 done, u64 total) {
    // A zero total would divide by zero and is passed over in silence. The 64-bit product cannot
    // wrap for a 32-bit length; 512 of 2048 bytes gives 25.
    if (progress != NULL && total != 0) {
        progress((u8)(done * 100 / total));
    }
}

// The JEDEC size rule: 0 when the part is not known.
u32 FlashSize(u32 manufacturer, u32 deviceId) {
    if (manufacturer == kManufacturerDataFlash) {
        // The density code is the low five bits of the device id's high byte, and each step
        // doubles the size: device id 0x2600 gives 0x26 & 0x1F = 6, which is 0x200000 bytes.
        switch ((deviceId >> 8) & 0x1F) {
        case 3:
            return 0x40000;
        case 4:
            return 0x80000;
        case 5:
            return 0x100000;
        case 6:
            return 0x200000;
        default:
            return 0;
        }
    }
    if (manufacturer == kManufacturerA || manufacturer == kManufacturerB || manufacturer == kManufacturerC) {
        // These makers put a capacity code in the last id byte, the power of two of the size: 0x15
        // is 2^21 = 0x200000 and 0x13 is 2^19 = 0x80000. 0xFF is also taken as 0x200000, and other
        // codes fall through to 0.
        const u32 capacity = deviceId & 0xFF;
        if (capacity == 0xFF || capacity == 0x15) {
            return 0x200000;
        }
        if (capacity == 0x13) {
            return 0x80000;
        }
    }
    return 0;
}

// Takes the PHY flash ownership unless the caller holds it; *taken tells whether it was taken here.
HWA_STATUS TakeUnlessHeld(HWA_ADAPTER_HANDLE handle, bool* taken, const char* message) {
    *taken = false;
    // An ownership taken further up the call chain stays with its owner: *taken remains false, so
    // the caller must not release it. It is also false after a failed acquisition, where there is
    // nothing for the caller to give back.
    if (OwnershipHeld(handle)) {
        return HWA_SUCCESS;
    }
    const HWA_STATUS status = HwaAcquirePhyFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "%s", message);
        return status;
    }
    *taken = true;
    return HWA_SUCCESS;
}

// Reads the first `length` bytes of the flash, four per fast-read command (each continues where the last
// ended), handing every byte to `take(offset, byte)`; the first failure, also one `take` returns, ends
// the run. The NVR interface is held by the caller; a port with a lock is held for the run and let go of
// for a while every so often. The callback gets the percentage every 256 bytes and 100 after a run that
// succeeded.
template <typename Take>
HWA_STATUS ReadFlashRun(HWA_ADAPTER_HANDLE handle, u32 length, HWA_PROGRESS_CALLBACK progress,
                        const HWA_AQUANTIA_NVR_PORT* port, Take take) {
    // Four data bytes, one dummy byte and three address bytes per command. The shape is set once
    // for the whole run, so nothing inside the loop may issue a status read or another command
    // that changes it. This setup goes through the device API whichever port was passed, and comes
    // before that port's lock is taken.
    HWA_STATUS status = _HwaAquantiaChangePhyNvrConfig(handle, 4, 1, 3);
    if (status == HWA_SUCCESS) {
        status = _HwaAquantiaSetPhyFlashOffset(handle, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Can't set required offset for write.\n");
        }
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Lock alone decides whether the port is locked, so a port that supplies Lock must supply
    // Unlock too.
    const bool locking = port->Lock != NULL;
    if (locking && !port->Lock(handle)) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't acquire PHY semaphore.\n");
        return HWA_RESOURCE_BUSY;
    }
    // Tells the exit path whether the lock is still ours; it turns false when the lock cannot be
    // taken again after a pause, so that a lock held by someone else is not released.
    bool held = locking;
    // The 64-bit counter cannot wrap when length is close to 4 GB. A length of 0 issues no command
    // and counts as success.
    for (u64 o = 0; o < length; o += 4) {
        status = port->Write(handle, kNvrControl, kFastRead);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Can't write command to NVR.");
            break;
        }
        // Both bits must clear before the data registers are read; until then they may not yet
        // hold this command's four bytes.
        status = WaitForCommand(handle, kNvrExecute | kNvrBusy, port);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "PHY flash read error.");
            break;
        }
        u16 low = 0;
        u16 high = 0;
        status = port->Read(handle, kNvrDataLow, &low);
        if (status == HWA_SUCCESS) {
            status = port->Read(handle, kNvrDataHigh, &high);
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Can't read data from PHY flash.");
            break;
        }
        // The word registers are split by shifts, so the order does not depend on the host: low
        // 0x2211 and high 0x4433 give 11 22 33 44.
        const u8 bytes[4] = {(u8)low, (u8)(low >> 8), (u8)high, (u8)(high >> 8)};
        // The last command may fetch more than was asked for. With a length of 6 the command at
        // offset 4 still reads four bytes, but just offsets 4 and 5 are handed on.
        for (u64 k = 0; k < 4 && o + k < length && status == HWA_SUCCESS; k++) {
            status = take(o + k, bytes[k]);
        }
        if (status != HWA_SUCCESS) {
            break;
        }
        // The firmware and the other port get the PHY for a while every so often.
        if (locking && port->PauseBytes != 0 && o % port->PauseBytes == 0) {
            // The pause falls between two complete commands, so none is in flight. Offset 0 also
            // matches the condition, so the first pause follows the first four bytes. The flash
            // offset is not set again afterwards: the run relies on the address still standing
            // where the last command left it.
            port->Unlock(handle);
            HwaDelayMilliseconds(port->PauseMs);
            if (!port->Lock(handle)) {
                HwaMaskedDebugPrint(kMaskPhyError, "Can't acquire PHY semaphore.\n");
                held = false;
                status = HWA_RESOURCE_BUSY;
                break;
            }
        }
        // The value reported is the start of the current group of four, so this call stays below
        // 100; the final 100 is sent after the loop.
        if ((o & 0xFF) == 0) {
            Progress(progress, o, length);
        }
    }
    // Reached by success and by errors alike, so a break in the loop must leave held telling the
    // truth.
    if (held) {
        port->Unlock(handle);
    }
    if (status == HWA_SUCCESS && progress != NULL) {
        progress(100);
    }
    return status;
}

// Reads the written image back: the flash must hold every byte of it. A program that did not take (a
// part that lost its power, bits that a program cannot set in an unerased flash) is a failed write, never
// a success.
HWA_STATUS VerifyImage(HWA_ADAPTER_HANDLE handle, const u8* image, u32 length) {
    // The comparison starts at flash offset 0 because the image writer places the image there. No
    // progress callback is passed, since the writer reports the 100 itself, and the first
    // differing byte ends the run.
    return ReadFlashRun(handle, length, NULL, &kDeviceApiPort, [&](u64 o, u8 byte) {
        if (byte == image[o]) {
            return HWA_SUCCESS;
        }
        HwaMaskedDebugPrint(kMaskPhyError, "PHY flash verification failed at offset 0x%X.\n", (unsigned)o);
        return HWA_FLASH_WRITE_FAILED;
    });
}

} // namespace

// ---- the steps --------------------------------------------------------------------------------------------

HWA_STATUS _HwaAquantiaChangePhyNvrConfig(HWA_ADAPTER_HANDLE handle, u32 dataBytes, u32 dummyBytes,
                                          u32 addressBytes) {
    // The shape set here stays in force for the commands that follow until it is changed again.
    // Since the status read sets its own, a caller must call this after any write enable or busy
    // check and before its data command.
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaChangePhyNvrConfig");
    u16 value = 0;
    HWA_STATUS status = ReadNvr(handle, kNvrConfiguration1, &value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't read PHY NVR configuration register 1.\n");
        return status;
    }
    // The kept mask 0xF88C is the complement of the three fields: data bytes in bits 8-10, dummy
    // bytes in bits 4-6, address bytes in bits 0-1. With (4, 1, 3) an old value of 0x8123 becomes
    // 0x8000 | 0x0400 | 0x0010 | 0x0003 = 0x8413. Counts beyond a field are cut, so 8 data bytes
    // would become 0.
    value = (u16)((value & kNvrConfigurationKeep) | ((dataBytes & 7) << 8) | ((dummyBytes & 7) << 4) |
                  (addressBytes & 3));
    status = WriteNvr(handle, kNvrConfiguration1, value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't write PHY NVR configuration register 1.\n");
    }
    return status;
}

HWA_STATUS _HwaAquantiaSetPhyFlashOffset(HWA_ADAPTER_HANDLE handle, u32 offset) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaSetPhyFlashOffset");
    // The offset is split over two registers: 0x012345 is written as 0x0001 and then 0x2345. If
    // the second write fails, the new high word stands beside the old low word, so the offset must
    // not be used after an error.
    HWA_STATUS status = WriteNvr(handle, kNvrAddressHigh, (u16)(offset >> 16));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't set required offset - high word.\n");
        return status;
    }
    status = WriteNvr(handle, kNvrAddressLow, (u16)(offset & 0xFFFF));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't set required offset - low word.\n");
    }
    return status;
}

HWA_STATUS _HwaAquantiaGetPhyFlashControl(HWA_ADAPTER_HANDLE handle, u16* flashStatus) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaGetPhyFlashControl");
    if (flashStatus == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The status command carries no address and returns one byte. This replaces whatever shape the
    // caller had set.
    HWA_STATUS status = _HwaAquantiaChangePhyNvrConfig(handle, 1, 0, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't change NVR configuration.\n");
        return status;
    }
    // The two kinds of part answer different status opcodes, 0xD7 for DataFlash and 0x05 for the
    // others, and lay out their status bits differently.
    status = WriteNvr(handle, kNvrControl, IsDataFlash(handle) ? kReadStatusDataFlash : kReadStatus);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't write command to external PHY.\n");
        return status;
    }
    // A command that never completes ends the wait after the same time the page writes allow.
    status = WaitForCommand(handle);
    if (status != HWA_SUCCESS) {
        if (status != HWA_TIMEOUT_ERROR) {
            HwaMaskedDebugPrint(kMaskPhy, "Can't read data from PHY.\n");
        }
        return status;
    }
    // The whole 16-bit register is handed over although one byte was requested; the status bits
    // tested in this file lie in the low byte.
    status = ReadNvr(handle, kNvrDataLow, flashStatus);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't read flash status register from external PHY.\n");
    }
    return status;
}

BOOLEAN _HwaAquantiaIsPhyFlashBusy(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaIsPhyFlashBusy");
    u16 flashStatus = 0;
    // When the state cannot be read the part is reported busy, so a caller goes on waiting and
    // does not start a command on a part in an unknown state.
    if (_HwaAquantiaGetPhyFlashControl(handle, &flashStatus) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't read PHY flash control register.\n");
        return TRUE;
    }
    // The two bits have opposite meanings. A DataFlash status of 0x80 means ready, while on the
    // other parts 0x03 means a program or erase is still running.
    if (IsDataFlash(handle)) {
        return (flashStatus & kDataFlashReady) == 0 ? TRUE : FALSE;
    }
    return (flashStatus & kWriteInProgress) != 0 ? TRUE : FALSE;
}

BOOLEAN _HwaAquantiaIsPhyNvrBusy(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaIsPhyNvrBusy");
    u16 control = 0;
    // This asks about the NVR interface, not about the flash behind it, which can still be
    // programming when the interface is idle. A failed read counts as busy here too.
    if (ReadNvr(handle, kNvrControl, &control) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't read PHY global control 2 register.\n");
        return TRUE;
    }
    return (control & kNvrBusy) != 0 ? TRUE : FALSE;
}

HWA_STATUS _HwaAquantiaWaitForNvr(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaWaitForNvr");
    // Waits up to 3 s of delays. A register that keeps failing looks busy on each poll and
    // therefore also ends as a time-out.
    for (u32 poll = 0; poll < kNvrPolls; poll++) {
        if (!_HwaAquantiaIsPhyNvrBusy(handle)) {
            return HWA_SUCCESS;
        }
        HwaDelayMilliseconds(kNvrPollMs);
    }
    HwaMaskedDebugPrint(kMaskPhyError, "Timeout, PHY NVR is busy.\n");
    return HWA_TIMEOUT_ERROR;
}

HWA_STATUS _HwaAquantiaEnablePhyFlashWrite(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaEnablePhyFlashWrite");
    // Write enable and write disable are bare opcodes, with no address, dummy or data bytes.
    HWA_STATUS status = _HwaAquantiaChangePhyNvrConfig(handle, 0, 0, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't change NVR configuration.\n");
        return status;
    }
    status = WriteNvr(handle, kNvrControl, enable ? kWriteEnable : kWriteDisable);
    if (status == HWA_SUCCESS) {
        status = WaitForCommand(handle);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't write command.\n");
        return status;
    }
    u16 flashStatus = 0;
    // The part can take the opcode without changing state, for example when it is protected or
    // does not answer, so the latch is read back. On success this leaves the configuration in the
    // status read's shape: one data byte and no address bytes.
    status = _HwaAquantiaGetPhyFlashControl(handle, &flashStatus);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't read PHY flash control word.\n");
        return status;
    }
    // Both sides are reduced to true or false, so any nonzero enable counts as on. Enabling with a
    // status of 0x00 compares false with true and fails; disabling with the same status succeeds.
    if (((flashStatus & kWriteEnableLatch) != 0) != (enable != FALSE)) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't change flash write state.\n");
        return HWA_CONFIGURATION_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaAquantiaSetPhyFlashPageSize(HWA_ADAPTER_HANDLE handle) {
    // The page-size sequence is the opcode 3D followed by the three data bytes 2A 80 A6.
    HWA_STATUS status = _HwaAquantiaChangePhyNvrConfig(handle, 3, 0, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't change NVR configuration.\n");
        return status;
    }
    // The data registers are loaded before the control register because writing the command word
    // starts the transfer.
    status = WriteNvr(handle, kNvrDataLow, kDataFlashPageSizeLow);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't write data low word.\n");
        return status;
    }
    status = WriteNvr(handle, kNvrDataHigh, kDataFlashPageSizeHigh);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't write data low word.\n");
        return status;
    }
    status = WriteNvr(handle, kNvrControl, kDataFlashPageSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't write command.\n");
    }
    return status;
}

// The order is: claim the interface, hand the flash to the host, pass the PHY through a reset and
// then open the provisioning. An error returns at once and leaves the earlier writes in place;
// nothing is rolled back here.
HWA_STATUS _HwaAquantiaAcquirePhyFlash(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaAcquirePhyFlash");
    // The whole register is written, with no read first, so its other bits become zero.
    HWA_STATUS status = WriteNvr(handle, kProvisioning3, kProvisioningHeld);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't write PHY provisioning 3 register.\n");
        return status;
    }
    status = SetBits(handle, kNvrControl, kNvrHeld, "Can't read PHY NVR control register.\n",
                     "Can't write PHY NVR control register.\n");
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = SetBits(handle, kGlobalControl2, kGlobalHostFlash, "Can't read PHY global control 2 register.\n",
                     "Can't write PHY global control 2 register.\n");
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 value = 0;
    status = ReadNvr(handle, kNvrGlobalResetControl, &value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't read PHY NVR global reset control register.\n");
        return status;
    }
    // The reset control bit is set only when the register reads zero; a register that already
    // holds something is left as it is.
    if (value == 0) {
        status = WriteNvr(handle, kNvrGlobalResetControl, kNvrGlobalReset);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhy, "Can't write PHY NVR global reset control register.\n");
            return status;
        }
    }
    // The reset bit is raised after the host bits and the reset control are in place, so those
    // settings are there when the reset takes effect.
    status = SetBits(handle, kStandardControl, kReset, "Can't read PHY standard control register.\n",
                     "Can't write PHY NVR standard control register.\n");
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = ReadNvr(handle, kStandardControl, &value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't read PHY NVR standard control register.\n");
        return status;
    }
    // The bit is read back first: if the PHY has already cleared it no write is needed, and if it
    // still stands it is cleared here so that the PHY does not stay in reset.
    if ((value & kReset) != 0) {
        status = WriteNvr(handle, kStandardControl, (u16)(value & ~kReset));
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhy, "Can't write PHY NVR standard control register.\n");
            return status;
        }
    }
    // The PHY gets 100 ms to settle before the reset control is touched again.
    HwaDelayMilliseconds(kAcquireSettleMs);
    status = ReadNvr(handle, kNvrGlobalResetControl, &value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't read PHY NVR global reset control register.\n");
        return status;
    }
    // Bit 14 is taken back whether it was set above or was there before the call; the other bits
    // keep their values.
    if ((value & kNvrGlobalReset) != 0) {
        status = WriteNvr(handle, kNvrGlobalResetControl, (u16)(value & ~kNvrGlobalReset));
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhy, "Can't write PHY NVR global reset control register.\n");
            return status;
        }
    }
    // The last step sets the low nine bits and clears the rest of the register.
    status = WriteNvr(handle, kNvrProvisioning2, kProvisioning2All);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't write PHY NVR provisioning 2 register.\n");
    }
    return status;
}

// ---- the slots --------------------------------------------------------------------------------------------

HWA_STATUS _HwaAquantiaPreparePhyFlash(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaPreparePhyFlash");
    // The interface must be idle before the host claims it, since the acquisition rewrites the
    // control register that a running command uses.
    HWA_STATUS status = _HwaAquantiaWaitForNvr(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Waiting for NVR interface timeout.\n");
        return status;
    }
    status = _HwaAquantiaAcquirePhyFlash(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't acquire PHY flash.\n");
        return status;
    }
    // The page-size check below concerns DataFlash parts; the others are ready at this point.
    if (!IsDataFlash(handle)) {
        return HWA_SUCCESS;
    }
    u16 flashStatus = 0;
    status = _HwaAquantiaGetPhyFlashControl(handle, &flashStatus);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The byte offsets used in this file are linear. With 528-byte pages a DataFlash address has
    // gaps between the pages, so the part can be used only when this bit says 512.
    if ((flashStatus & kDataFlashBinaryPages) != 0) {
        return HWA_SUCCESS;
    }
    // The part still has 528-byte pages: it is switched, and the switch takes effect at the next power-on.
    HwaMaskedDebugPrint(kMaskPhyError, "PHY flash page size is not supported.\n");
    (void)_HwaAquantiaSetPhyFlashPageSize(handle);
    HwaMaskedDebugPrint(kMaskPhy, "PHY flash page size is changed.\n");
    HwaMaskedDebugPrint(kMaskPhyError, "PowerOn reset is required.\n");
    // The call fails although the switch was sent: until the next power-on the part still works
    // with the old page size, and image offsets would land in the wrong place.
    return HWA_FLASH_WRITE_FAILED;
}

HWA_STATUS _HwaAquantiaReleasePhyFlash(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaReleasePhyFlash");
    u16 value = 0;
    HWA_STATUS status = ReadNvr(handle, kGlobalControl2, &value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't read PHY global control 2 register.\n");
        return status;
    }
    // Bit 15 is first written low and then high, so the PHY sees a rising edge even if the bit was
    // already set. From a register value of 0x0041 the writes in this method are 0x0041, 0x8041,
    // 0x0040 and finally 0x0000.
    const u16 hostWork = (u16)((value & 0x7FFF) | kGlobalHostFlash);
    status = WriteNvr(handle, kGlobalControl2, hostWork);
    if (status == HWA_SUCCESS) {
        status = WriteNvr(handle, kGlobalControl2, (u16)(hostWork | kGlobalPulse));
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't write PHY global control 2 register.\n");
        return status;
    }
    // Bit 15 stays high for 250 ms.
    HwaDelayMilliseconds(kReleasePulseMs);
    // The mask 0x7FFE ends the pulse and drops host bit 0 in the same write; bit 6 stays set until
    // the last step.
    const u16 settled = (u16)((hostWork | kGlobalPulse) & 0x7FFE);
    status = WriteNvr(handle, kGlobalControl2, settled);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't write PHY global control 2 register.\n");
        return status;
    }
    // The host no longer holds the interface: the hold bit the acquisition set goes with it.
    status = ReadNvr(handle, kNvrControl, &value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't read PHY NVR control register.\n");
        return status;
    }
    // The execute bit is masked out as well as the hold bit: writing back a value with execute set
    // would start a command again.
    status = WriteNvr(handle, kNvrControl, (u16)(value & ~(kNvrHeld | kNvrExecute)));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't write PHY NVR control register.\n");
        return status;
    }
    // Undoes the provisioning value that the acquisition wrote.
    status = WriteNvr(handle, kProvisioning3, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't write PHY NVR provisioning 3 register.\n");
        return status;
    }
    // Bit 6 is dropped 200 ms after the rest, as the final step. An error before this point
    // returns with the remaining steps not done.
    HwaDelayMilliseconds(kReleaseSettleMs);
    status = WriteNvr(handle, kGlobalControl2, (u16)(settled & ~kGlobalHostWorkMask));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't write PHY global control 2 register.\n");
    }
    return status;
}

HWA_STATUS _HwaAquantiaDetectPhyFlash(HWA_ADAPTER_HANDLE handle, HWA_PHY_FLASH_INFO* info) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaDetectPhyFlash");
    if (info == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 phyId = 0;
    (void)HwaGetPhyId(handle, &phyId);
    // A failure here does not return at once: the steps below are skipped through status, and the
    // ownership is released at the end on that path too.
    HWA_STATUS status = HwaAcquirePhyFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Waiting for NVR interface timeout.");
    }
    if (status == HWA_SUCCESS) {
        // Four data bytes and no address are requested. The id uses the first three bytes: the
        // manufacturer and two device bytes.
        status = _HwaAquantiaChangePhyNvrConfig(handle, 4, 0, 0);
        if (status == HWA_SUCCESS) {
            status = WriteNvr(handle, kNvrControl, kReadJedecId);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kMaskPhy, "Can't write PHY NVR control register.\n");
            }
        }
        // The loop ends through a break or through a failed read turning status; the poll count is
        // checked in the middle so that the register is read once more after the last delay.
        for (u32 poll = 0; status == HWA_SUCCESS; poll++) {
            u16 control = 0;
            status = ReadNvr(handle, kNvrControl, &control);
            if (status != HWA_SUCCESS || (control & (kNvrExecute | kNvrBusy)) == 0) {
                break;
            }
            // After 500 delays of 1 ms the silence is taken as an absent flash, not as a time-out,
            // so callers get the same status as for an unknown part.
            if (poll == kIdentifyPolls) {
                HwaMaskedDebugPrint(kMaskPhy, "NVR command timed out.\n");
                status = HWA_FLASH_DOES_NOT_EXIST;
                break;
            }
            HwaDelayMilliseconds(kIdentifyPollMs);
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhy, "Can't execute NVR command.\n");
        }
    }
    u16 low = 0;
    u16 high = 0;
    if (status == HWA_SUCCESS) {
        status = ReadNvr(handle, kNvrDataLow, &low);
        if (status == HWA_SUCCESS) {
            status = ReadNvr(handle, kNvrDataHigh, &high);
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhy, "Can't read PHY NVR data low register.\n");
        }
    }
    if (status == HWA_SUCCESS) {
        // The id bytes EF 40 15 arrive as low 0x40EF and high 0x0015. That gives manufacturer 0xEF
        // and device id 0x4015, whose capacity byte 0x15 means 0x200000 bytes.
        info->ManufacturerId = low & 0xFF;
        info->DeviceId = (u32)(low & 0xFF00) | (high & 0xFF);
        info->Size = FlashSize(info->ManufacturerId, info->DeviceId);
        // An unknown part fails, but its ids and a size of 0 remain in info. Detected is set
        // solely on the success branch; the other paths leave it as the caller passed it.
        if (info->Size == 0) {
            HwaMaskedDebugPrint(kMaskPhy, "PHY flash is not available.\n");
            status = HWA_FLASH_DOES_NOT_EXIST;
        } else {
            info->Detected = 1;
        }
    }
    (void)HwaReleasePhyFlashOwnership(handle);
    // The result is that of the identification; the outcome of the release does not change it.
    return status;
}

namespace {

// One byte with the interface held: a fast read of one data byte after one dummy byte.
HWA_STATUS ReadByteHeld(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    // Sets its own shape and offset, so it can follow any other command. The configuration is left
    // in this shape afterwards.
    HWA_STATUS status = _HwaAquantiaChangePhyNvrConfig(handle, 1, 1, 3);
    if (status == HWA_SUCCESS) {
        status = _HwaAquantiaSetPhyFlashOffset(handle, offset);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Can't set required offset for read.\n");
        }
    }
    if (status == HWA_SUCCESS) {
        status = WriteNvr(handle, kNvrControl, kFastRead);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Command write to NVR failed.\n");
        }
    }
    if (status == HWA_SUCCESS) {
        // The busy bit is awaited along with execute because the data register is read next.
        status = WaitForCommand(handle, kNvrExecute | kNvrBusy);
    }
    u16 low = 0;
    if (status == HWA_SUCCESS) {
        status = ReadNvr(handle, kNvrDataLow, &low);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Can't read data from NVR interface.\n");
        }
    }
    // The caller's byte is written on success alone, so after an error it keeps its old content.
    if (status == HWA_SUCCESS) {
        *value = (u8)(low & 0xFF);
    }
    return status;
}

} // namespace

HWA_STATUS _HwaAquantiaReadPhyFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaReadPhyFlash8");
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    bool taken = false;
    // A caller that already owns the interface can read many bytes without a full acquisition and
    // release, with their long settling delays, around each one.
    HWA_STATUS status = TakeUnlessHeld(handle, &taken, "Waiting for NVR interface timeout.\n");
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = ReadByteHeld(handle, offset, value);
    if (taken) {
        const HWA_STATUS released = HwaReleasePhyFlashOwnership(handle);
        // The first error wins: a failed release is reported only when the read itself succeeded.
        if (status == HWA_SUCCESS) {
            status = released;
        }
    }
    return status;
}

// After the ownership is taken, each step runs only while status is success, and there is no early
// return, so a failure at any point still reaches the write disable and the release at the end.
HWA_STATUS _HwaAquantiaWritePhyFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaWritePhyFlash8");
    bool taken = false;
    HWA_STATUS status = TakeUnlessHeld(handle, &taken, "ERROR: Failed to acquire PHY NVM ownership\n");
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = _HwaAquantiaChangePhyNvrConfig(handle, 1, 0, 3);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't change NVR configuration.\n");
    }
    u32 size = 0;
    if (status == HWA_SUCCESS) {
        status = HwaGetPhyFlashSize(handle, &size);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhy, "Can't get flash size.\n");
        }
    }
    // The last valid offset is size - 1: with a size of 0x80000, 0x7FFFF passes and 0x80000 is
    // refused before anything is programmed.
    if (status == HWA_SUCCESS && offset >= size) {
        HwaMaskedDebugPrint(kMaskPhyError, "Specified offset is not in range of flash.\n");
        status = HWA_PARAMETER_INVALID;
    }
    if (status == HWA_SUCCESS) {
        status = _HwaAquantiaEnablePhyFlashWrite(handle, TRUE);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Can't enable write in PHY flash.\n");
        }
    }
    // The write enable left the configuration with no data bytes: the byte's shape is set again.
    if (status == HWA_SUCCESS) {
        status = _HwaAquantiaChangePhyNvrConfig(handle, 1, 0, 3);
    }
    if (status == HWA_SUCCESS) {
        status = _HwaAquantiaSetPhyFlashOffset(handle, offset);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Can't set required offset for write.\n");
        }
    }
    if (status == HWA_SUCCESS) {
        // One data byte is configured, so the value goes into the low word register and the high
        // word is not needed.
        status = WriteNvr(handle, kNvrDataLow, value);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Can't set data to write - low word.\n");
        }
    }
    // A byte goes in with the page-program opcode: the fast-read opcode with a write data phase would
    // reach a flash that ignores the data, and the byte would be lost.
    if (status == HWA_SUCCESS) {
        status = WriteNvr(handle, kNvrControl, kProgramDword);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Command write to NVR failed.\n");
        }
    }
    if (status == HWA_SUCCESS) {
        // This wait covers the transfer of the command to the part, not the programming that
        // follows it.
        status = WaitForCommand(handle);
        if (status != HWA_SUCCESS && status != HWA_TIMEOUT_ERROR) {
            HwaMaskedDebugPrint(kMaskPhy, "Can't read PHY NVR control register.\n");
        }
    }
    // The part programs the byte after the command; the next access waits for it to finish.
    if (status == HWA_SUCCESS) {
        status = WaitWhileFlashBusy(handle);
    }
    // A program only clears bits, and a part without power takes nothing: the byte is read back, and one
    // that does not hold the value is a failed write.
    if (status == HWA_SUCCESS) {
        u8 back = 0;
        status = ReadByteHeld(handle, offset, &back);
        // Without an erase, writing 0x3C over 0xF0 leaves 0x3C & 0xF0 = 0x30, which differs from
        // the value and is reported as a failed write.
        if (status == HWA_SUCCESS && back != value) {
            HwaMaskedDebugPrint(kMaskPhyError, "PHY flash verification failed at offset 0x%X.\n", offset);
            status = HWA_FLASH_WRITE_FAILED;
        }
    }
    // The latch is dropped even after an earlier error, so that the part is not left open to
    // writes. A DataFlash part has no such latch.
    if (!IsDataFlash(handle)) {
        const HWA_STATUS disabled = _HwaAquantiaEnablePhyFlashWrite(handle, FALSE);
        if (status == HWA_SUCCESS) {
            status = disabled;
        }
    }
    // Released last, because the write disable above still needs the interface.
    if (taken) {
        const HWA_STATUS released = HwaReleasePhyFlashOwnership(handle);
        if (status == HWA_SUCCESS) {
            status = released;
        }
    }
    return status;
}

HWA_STATUS _HwaReadPhyFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaReadPhyFlash16");
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The word is stored big-endian, the high byte at the lower offset: bytes 12 34 give 0x1234.
    // The result is assigned only after both reads succeed.
    u8 high = 0;
    u8 low = 0;
    HWA_STATUS status = HwaReadPhyFlash8(handle, offset, &high);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't read data from PHY flash - high byte.\n");
        return status;
    }
    status = HwaReadPhyFlash8(handle, offset + 1, &low);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't read data from PHY flash - low byte.\n");
        return status;
    }
    *value = (u16)(high << 8 | low);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaWritePhyFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaWritePhyFlash16");
    // The high byte goes first, in the order the 16-bit read expects. The two writes are
    // independent, so if the second fails the first byte is already in the flash.
    HWA_STATUS status = HwaWritePhyFlash8(handle, offset, (u8)(value >> 8));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't write data to PHY flash - high byte.\n");
        return status;
    }
    status = HwaWritePhyFlash8(handle, offset + 1, (u8)value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't write data to PHY flash - low byte.\n");
    }
    return status;
}

HWA_STATUS _HwaReadPhyFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaReadPhyFlash32");
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Built from two big-endian words, so the bytes 12 34 56 78 from offset upwards give
    // 0x12345678. As with the 16-bit read, *value is untouched on failure.
    u16 high = 0;
    u16 low = 0;
    HWA_STATUS status = HwaReadPhyFlash16(handle, offset, &high);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't read data from PHY flash - high word.\n");
        return status;
    }
    status = HwaReadPhyFlash16(handle, offset + 2, &low);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't read data from PHY flash - low word.\n");
        return status;
    }
    *value = (u32)high << 16 | low;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaWritePhyFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaWritePhyFlash32");
    // The upper half goes to the lower offset, matching the 32-bit read. A failure in the second
    // half leaves the first half written.
    HWA_STATUS status = HwaWritePhyFlash16(handle, offset, (u16)(value >> 16));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't write data to PHY flash - high word.\n");
        return status;
    }
    status = HwaWritePhyFlash16(handle, offset + 2, (u16)value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't write data to PHY flash - low word.\n");
    }
    return status;
}

// The caller must own the interface, have enabled writing where the part needs it, and have set
// the four-byte shape and the page's flash offset; none of that is done here.
HWA_STATUS _HwaAquantiaWritePhyFlashPage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 pageOffset) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaWritePhyFlashPage");
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const bool dataFlash = IsDataFlash(handle);
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 p = 0; p < kPageBytes; p += 4) {
        // The command word comes with the data because it depends on the position in the page and
        // on the kind of part.
        const PageDword dword = PageDwordAt(image, length, pageOffset, p, dataFlash);
        // Both data words must be in place before the command word is written, since that write
        // starts the transfer.
        status = WriteNvr(handle, kNvrDataLow, dword.low);
        if (status == HWA_SUCCESS) {
            status = WriteNvr(handle, kNvrDataHigh, dword.high);
        }
        if (status == HWA_SUCCESS) {
            status = WriteNvr(handle, kNvrControl, dword.command);
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Can't write command to NVR.");
            break;
        }
        // The data registers are reused for the next four bytes, so the current command has to
        // finish first.
        status = WaitForCommand(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "NVR command error.");
            break;
        }
    }
    // Whatever happened, the part is given time to finish the page.
    const HWA_STATUS settled = WaitWhileFlashBusy(handle);
    // A part that is still busy outranks a command error. The wait issued status commands, so the
    // NVR configuration no longer has the page's shape and must be set again before the next page.
    return settled != HWA_SUCCESS ? settled : status;
}

// The interface must already be owned. For parts with a write-enable latch this turns the latch on
// but does not turn it off; that is left to the caller.
HWA_STATUS _HwaAquantiaErasePhyFlashWithoutPreparing(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n",
                        "_HwaAquantiaErasePhyFlashWithoutPreparing");
    HWA_STATUS status = HWA_SUCCESS;
    if (IsDataFlash(handle)) {
        // Both kinds of part use the same command word with opcode C7; the configuration makes the
        // difference. Here three data bytes follow the opcode, while the other parts take it
        // alone.
        status = _HwaAquantiaChangePhyNvrConfig(handle, 3, 0, 0);
        if (status != HWA_SUCCESS) {
            return status;
        }
        status = WriteNvr(handle, kNvrDataLow, kDataFlashEraseLow);
        if (status == HWA_SUCCESS) {
            status = WriteNvr(handle, kNvrDataHigh, kDataFlashEraseHigh);
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Can't write data low word.\n");
            return status;
        }
    } else {
        // The enable ends with a status read that leaves one data byte configured, so the shape is
        // set back to a bare opcode before the erase.
        status = _HwaAquantiaEnablePhyFlashWrite(handle, TRUE);
        if (status == HWA_SUCCESS) {
            status = _HwaAquantiaChangePhyNvrConfig(handle, 0, 0, 0);
        }
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    status = WriteNvr(handle, kNvrControl, kChipErase);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't write command.\n");
        return status;
    }
    // Completion here means that the opcode has gone out; the erase itself goes on inside the part
    // and is watched through its status below.
    status = WaitForCommand(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    bool busy = true;
    // Polls for up to 150 x 100 ms = 15 s of delays. Status reads that fail count as busy and use
    // up the same allowance.
    for (u32 poll = 0; poll < kErasePolls; poll++) {
        if (!_HwaAquantiaIsPhyFlashBusy(handle)) {
            busy = false;
            break;
        }
        HwaDelayMilliseconds(kErasePollMs);
    }
    if (busy) {
        return HWA_TIMEOUT_ERROR;
    }
    u16 flashStatus = 0;
    status = _HwaAquantiaGetPhyFlashControl(handle, &flashStatus);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't read PHY flash control register.\n");
        return status;
    }
    // The failure bit is looked at only after the part is ready, when the erase has its final
    // result. Both kinds of part report it in bit 5.
    if ((flashStatus & kEraseFailed) != 0) {
        HwaMaskedDebugPrint(kMaskPhyError, "Erase error.\n");
        return HWA_FLASH_ERASE_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaAquantiaErasePhyFlash(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaErasePhyFlash");
    // On failure the erase is skipped, but the steps below still run, including the release.
    HWA_STATUS status = HwaAcquirePhyFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Waiting for NVR interface timeout.");
    } else {
        status = _HwaAquantiaErasePhyFlashWithoutPreparing(handle);
    }
    // The latch is dropped and the interface given back whatever happened; a DataFlash part has no latch.
    if (!IsDataFlash(handle)) {
        (void)_HwaAquantiaEnablePhyFlashWrite(handle, FALSE);
    }
    const HWA_STATUS released = HwaReleasePhyFlashOwnership(handle);
    // An erase error takes precedence; a failed release shows only when the erase went well.
    return status != HWA_SUCCESS ? status : released;
}

HWA_STATUS _HwaAquantiaWritePhyFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u8 eraseFirst,
                                          HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaWritePhyFlashImage");
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // An image longer than the part would wrap around onto its first pages: refused before the erase.
    u32 size = 0;
    // The size and length checks come before the ownership is taken, so these early returns have
    // nothing to release.
    HWA_STATUS status = HwaGetPhyFlashSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // An image exactly as long as the part is accepted.
    if (length > size) {
        HwaMaskedDebugPrint(kMaskPhyError, "Flash size is too small to fit image.\n");
        return HWA_PARAMETER_INVALID;
    }
    status = HwaAcquirePhyFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Waiting for NVR interface timeout.\n");
        return status;
    }
    const bool dataFlash = IsDataFlash(handle);
    // Only the value 1 asks for an erase; any other value, nonzero ones included, programs over
    // the present content, and the verification below then decides whether the bits took.
    if (eraseFirst == 1) {
        status = _HwaAquantiaErasePhyFlashWithoutPreparing(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Can't erase PHY flash.\n");
        }
    }
    // Rounds up without adding to length first, which could overflow: two full pages and one byte
    // make 3. An empty image makes 0 pages and passes the verification trivially.
    const u32 pages = length / kPageBytes + (length % kPageBytes != 0 ? 1 : 0);
    for (u32 page = 0; status == HWA_SUCCESS && page < pages; page++) {
        const u32 offset = page * kPageBytes;
        if (!dataFlash) {
            // SPI flashes with a write-enable latch clear it after each program, so it has to be
            // set again for each page.
            status = _HwaAquantiaEnablePhyFlashWrite(handle, TRUE);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kMaskPhyError, "Can't enable write in PHY flash.\n");
                break;
            }
        }
        // The write enable above and the busy wait that ended the previous page both leave the
        // status read's shape, so the page's four data bytes and three address bytes are set each
        // time.
        status = _HwaAquantiaChangePhyNvrConfig(handle, 4, 0, 3);
        if (status != HWA_SUCCESS) {
            break;
        }
        status = _HwaAquantiaSetPhyFlashOffset(handle, offset);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Can't set required offset for write.\n");
            break;
        }
        status = _HwaPrivWriteAquantiaPhyFlashPage(handle, image, length, offset);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskPhyError, "Can't set write PHY flash page 0x%X.\n", page);
            break;
        }
        // The start of the page is reported, not its end, so the figure stays below 100 until the
        // image has been verified.
        Progress(progress, offset, length);
    }
    if (status == HWA_SUCCESS) {
        // Runs after the last page while the interface is still owned, as the read run requires. A
        // mismatch turns the whole write into a failure.
        status = VerifyImage(handle, image, length);
    }
    if (status == HWA_SUCCESS && progress != NULL) {
        progress(100);
    }
    // Done on success and failure alike, and before the release, since it needs the interface.
    if (!dataFlash) {
        (void)_HwaAquantiaEnablePhyFlashWrite(handle, FALSE);
    }
    const HWA_STATUS released = HwaReleasePhyFlashOwnership(handle);
    return status != HWA_SUCCESS ? status : released;
}

HWA_STATUS _HwaAquantiaReadPhyFlashImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 length,
                                         HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaAquantiaReadPhyFlashImage");
    // The default port has no lock and no pauses, so the run goes through without breaks.
    return _HwaAquantiaReadPhyFlashImageThrough(handle, buffer, length, progress, &kDeviceApiPort);
}

HWA_STATUS _HwaAquantiaReadPhyFlashImageThrough(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 length,
                                                HWA_PROGRESS_CALLBACK progress,
                                                const HWA_AQUANTIA_NVR_PORT* port) {
    // A null buffer is accepted for a length of 0, because then no byte is stored.
    if ((buffer == NULL && length != 0) || port == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Ownership of the flash interface is separate from the port's lock: it is held for the entire
    // run, also during the pauses in which the lock is let go.
    HWA_STATUS status = HwaAcquirePhyFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhyError, "Waiting for NVR interface timeout.\n");
        (void)HwaReleasePhyFlashOwnership(handle);
        return status;
    }
    status = ReadFlashRun(handle, length, progress, port, [&](u64 o, u8 byte) {
        // Bytes are stored as they arrive, so after a failed run the buffer holds the part read up
        // to the error.
        buffer[o] = byte;
        return HWA_SUCCESS;
    });
    const HWA_STATUS released = HwaReleasePhyFlashOwnership(handle);
    return status != HWA_SUCCESS ? status : released;
}

HWA_STATUS _HwaAquantiaGetExternalPhyFirmwareVersion(HWA_ADAPTER_HANDLE handle, u16* version) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n",
                        "_HwaAquantiaGetExternalPhyFirmwareVersion");
    if (version == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The raw register value is handed over undecoded. It is a plain register read, so the flash
    // interface is not taken for it.
    const HWA_STATUS status = ReadNvr(handle, kFirmwareVersion, version);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "Can't read PHY global control 2 register.\n");
    }
    return status;
}

HWA_STATUS _HwaResetExternalPhy(HWA_ADAPTER_HANDLE handle) {
    // Logs which direction of access failed and hands the status through, so each step below can
    // return in one line.
    auto fail = [](HWA_STATUS status, bool read) {
        HwaMaskedDebugPrint(kMaskPhyError,
                            read ? "Can't read control register.\n" : "Can't write control register.\n");
        return status;
    };
    u16 value = 0;
    HWA_STATUS status = ReadNvr(handle, kProvisioning3, &value);
    if (status != HWA_SUCCESS) {
        return fail(status, true);
    }
    // A value of 0x0002 becomes (0x0002 | 0x0001) & ~0x0002 = 0x0001; the bits above these two
    // keep their values. This has to stand before the bit 15 write that follows.
    status =
        WriteNvr(handle, kProvisioning3, (u16)((value | kProvisioningResetSet) & ~kProvisioningResetClear));
    if (status != HWA_SUCCESS) {
        return fail(status, false);
    }
    status = ReadNvr(handle, kGlobalControl2, &value);
    if (status != HWA_SUCCESS) {
        return fail(status, true);
    }
    status = WriteNvr(handle, kGlobalControl2, (u16)(value | kGlobalPulse));
    if (status != HWA_SUCCESS) {
        return fail(status, false);
    }
    // The PHY gets 250 ms with these settings before the provisioning bits are taken back.
    HwaDelayMilliseconds(kReleasePulseMs);
    status = ReadNvr(handle, kProvisioning3, &value);
    if (status != HWA_SUCCESS) {
        return fail(status, true);
    }
    // The register is read afresh after the delay, and both low bits are cleared, including the
    // one set above.
    status = WriteNvr(handle, kProvisioning3, (u16)(value & ~kProvisioningHeld));
    if (status != HWA_SUCCESS) {
        return fail(status, false);
    }
    status = ReadNvr(handle, kStandardControl, &value);
    if (status != HWA_SUCCESS) {
        return fail(status, true);
    }
    // The reset bit is added to the current value, so the other control bits are preserved.
    status = WriteNvr(handle, kStandardControl, (u16)(value | kReset));
    if (status != HWA_SUCCESS) {
        return fail(status, false);
    }
    // Completion is watched in MDIO device 1, not in the device where the reset was requested: its
    // own reset bit reads 1 until the reset is over. A failed read ends the wait at once and is
    // not retried.
    for (u32 poll = 0; poll < kResetPolls; poll++) {
        status = HwaReadPhyRegister16Ex(handle, kPmaDevice, kPmaControl, &value);
        if (status != HWA_SUCCESS) {
            return fail(status, true);
        }
        if ((value & kReset) == 0) {
            // The PHY is given another 500 ms after the bit clears before it is reported ready.
            HwaDelayMilliseconds(kResetSettleMs);
            // The time shown is computed from the delays, not measured: a bit found clear on the
            // fourth check (poll 3) gives 500 + 3 x 100 = 800 ms.
            HwaMaskedDebugPrint(kMaskPhyError,
                                "GlobalControlRegister check: PHY reset is done after %d ms.\n",
                                (int)(kResetSettleMs + kResetPollMs * poll));
            return HWA_SUCCESS;
        }
        HwaDelayMilliseconds(kResetPollMs);
    }
    // Reached when the bit is still set after 15 checks, about 1.5 s of delays.
    return HWA_TIMEOUT_ERROR;
}
