// PHY ownership, thermal state, firmware status and side-band access of the 10-gigabit ports, and the
// family's page writer and image reader for the external copper PHY's flash.
#include "tundro_extphy.h"

#include <cstdio>
#include <cstring>

#include "extphy/aquantia_flash.h"
#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_common.h"
#include "shared/tundro_phy.h"
#include "shared/tundro_regs.h"
#include "shared/tundro_t104.h"
#include "tundro_i.h"

namespace {

using namespace aquantia_nvr;

constexpr u32 kInterfaceTries = 10;
constexpr u32 kInterfaceWaitMs = 10;

// Pacing for the image read, handed to the common reader through kSemaphorePort. The pauses
// dominate long reads: an image of 512 KB takes about 512 pauses of 50 ms, which is over 25
// seconds of waiting alone.
constexpr u32 kReadPauseBytes = 1024;
constexpr u32 kReadPauseMs = 50;

// The room a caller must provide for the version text. The formatting is bounded by this constant,
// not by the real size of the buffer, which is never passed in.
constexpr u32 kFirmwareTextBytes = 64;
constexpr u32 kFlashUnitBytes = 4096;

HWA_TUNDRO_ADAPTER_INTERFACE* InterfaceOf(HWA_ADAPTER_HANDLE handle) {
    return _HwaTundroGetInterface(_HwaHandleToAdapterStructure(handle));
}

// NULL when the adapter has no interface of this family, so exported functions that use the shared
// code's state test the result before touching the hardware.
tundro_hw* HwOf(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = InterfaceOf(handle);
    return iface != NULL ? &iface->hw : NULL;
}

// The mask the PHY's NVR and management interface are taken with.
u32 PhyMask(const tundro_hw* hw) {
    // Acquire and release both build their mask here, so the port's bit and the token are
    // requested and given back together.
    return hw->phy.phy_semaphore_mask | TUNDRO_SWFW_PHY_TOKEN;
}

// Polls the NVR control register under the semaphore until none of `bits` is set.
HWA_STATUS WaitForNvr(tundro_hw* hw, u16 bits) {
    // The register is read before the first delay, so a command that has already finished costs no
    // wait. The bound is kCommandPolls reads with kCommandPollUs between them.
    for (u32 poll = 0; poll < kCommandPolls; poll++) {
        u16 control = 0;
        if (tundro_read_phy_reg_mdi(hw, kNvrControl, TUNDRO_MDIO_NVR_DEV_TYPE, &control) != TUNDRO_SUCCESS) {
            // A register that cannot be read ends the wait at once and is kept apart from a
            // timeout, since more polling would not tell anything about the command.
            return HWA_INVALID_PHY_REGISTER;
        }
        if ((control & bits) == 0) {
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(kCommandPollUs);
    }
    return HWA_TIMEOUT_ERROR;
}

// Folds each shared-code error into one library status. The caller holds the PHY semaphore around
// the whole register sequence, because the NVR registers are shared with the firmware and the
// other port.
HWA_STATUS WriteNvr(tundro_hw* hw, u32 reg, u16 value) {
    return tundro_write_phy_reg_mdi(hw, reg, TUNDRO_MDIO_NVR_DEV_TYPE, value) == TUNDRO_SUCCESS
               ? HWA_SUCCESS
               : HWA_INVALID_PHY_REGISTER;
}

HWA_STATUS ReadNvr(tundro_hw* hw, u32 reg, u16* value) {
    return tundro_read_phy_reg_mdi(hw, reg, TUNDRO_MDIO_NVR_DEV_TYPE, value) == TUNDRO_SUCCESS
               ? HWA_SUCCESS
               : HWA_INVALID_PHY_REGISTER;
}

// One request without a retry loop of its own, unlike _HwaTundroAcquirePhyInterfaceOwnership; the
// caller decides what a refusal means.
bool TakeSemaphore(tundro_hw* hw) {
    return tundro_acquire_swfw_semaphore(hw, PhyMask(hw)) == TUNDRO_SUCCESS;
}

void GiveSemaphore(tundro_hw* hw) {
    tundro_release_swfw_semaphore(hw, PhyMask(hw));
}

// The NVR registers straight through the MDIO interface, while the image reader holds the PHY semaphore.
HWA_STATUS PortRead(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value) {
    // HwOf is not tested in these four callbacks: _HwaTundroReadAquantiaPhyFlashImage refuses an
    // adapter without the interface before it hands out the port.
    return ReadNvr(HwOf(handle), reg, value);
}
HWA_STATUS PortWrite(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value) {
    return WriteNvr(HwOf(handle), reg, value);
}
BOOLEAN PortLock(HWA_ADAPTER_HANDLE handle) {
    return TakeSemaphore(HwOf(handle)) ? TRUE : FALSE;
}
void PortUnlock(HWA_ADAPTER_HANDLE handle) {
    GiveSemaphore(HwOf(handle));
}
// Designated initializers must follow the order in which the structure declares its fields, so a
// reordering there has to be repeated here.
constexpr HWA_AQUANTIA_NVR_PORT kSemaphorePort = {
    .Read = PortRead,
    .Write = PortWrite,
    .Lock = PortLock,
    .Unlock = PortUnlock,
    .PauseBytes = kReadPauseBytes,
    .PauseMs = kReadPauseMs,
};

} // namespace

// ---- ownership --------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroAcquirePhyFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaTundroAcquirePhyFlashOwnership");
    // TRUE asks for ownership for writing. A success has to be paired with
    // _HwaTundroReleasePhyFlashOwnership, while a refusal is passed back unchanged and leaves
    // nothing to release.
    const HWA_STATUS status = HwaAcquireFlashOwnership(handle, TRUE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy,
                            "ERROR: Failed to get NVM ownership (to arbitrate PHY flash access).\n");
    }
    return status;
}

HWA_STATUS _HwaTundroReleasePhyFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaTundroReleasePhyFlashOwnership");
    const HWA_STATUS status = HwaReleaseFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy,
                            "ERROR: Failed to release NVM ownership (to arbitrate PHY flash access).\n");
    }
    return status;
}

HWA_STATUS _HwaTundroAcquirePhyInterfaceOwnership(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaTundroAcquirePhyInterfaceOwnership");
    tundro_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 mask = PhyMask(hw);
    // Bits already shown as set are reported as success without a new request, and no count is
    // kept. After two acquires in a row, the first release therefore gives the semaphore back and
    // the second finds nothing to do.
    if ((tundro_read_swfw_sync_bits(hw) & mask) != 0) {
        return HWA_SUCCESS;
    }
    // The delay follows each refusal, the tenth included, so the timeout is returned after about
    // 100 ms plus the time the requests themselves take.
    for (u32 attempt = 0; attempt < kInterfaceTries; attempt++) {
        if (tundro_acquire_swfw_semaphore(hw, mask) == TUNDRO_SUCCESS) {
            return HWA_SUCCESS;
        }
        HwaDelayMilliseconds(kInterfaceWaitMs);
    }
    HwaMaskedDebugPrint(kMaskPhy, "Error: Unable to acquire SW semaphore\n");
    return HWA_TIMEOUT_ERROR;
}

HWA_STATUS _HwaTundroReleasePhyInterfaceOwnership(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaTundroReleasePhyInterfaceOwnership");
    tundro_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 mask = PhyMask(hw);
    // Releasing what is not held is a harmless no-op that still returns success, so cleanup paths
    // can call this without knowing whether the acquire went through.
    if ((tundro_read_swfw_sync_bits(hw) & mask) != 0) {
        tundro_release_swfw_semaphore(hw, mask);
    }
    return HWA_SUCCESS;
}

// ---- versions and state -----------------------------------------------------------------------------------

HWA_STATUS _HwaTundroGetExternalPhyFirmwareVersion(HWA_ADAPTER_HANDLE handle, u16* version) {
    tundro_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (version == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Filtering by type first lets a PHY without such a version report a status of its own,
    // distinct from a failed read.
    if (hw->phy.type != tundro_phy_tn && hw->phy.type != tundro_phy_copper_int) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    const s32 status = tundro_get_phy_firmware_version(hw, version);
    if (status == TUNDRO_SUCCESS) {
        return HWA_SUCCESS;
    }
    // "Not implemented" keeps its meaning for the caller; the other shared-code errors become a
    // hardware failure.
    return status == TUNDRO_NOT_IMPLEMENTED ? HWA_NOT_IMPLEMENTED : HWA_HARDWARE_FAILURE;
}

HWA_STATUS _HwaTundroGetFirmwareVersion(HWA_ADAPTER_HANDLE handle, void* version) {
    if (version == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The lookup takes two steps: a pointer word in the EEPROM locates the firmware module in the
    // flash, and the module's own length word locates the date and revision behind its contents.
    u16 pointer = 0;
    HWA_STATUS status = HwaReadEeprom16(handle, TUNDRO_NVM_FW_PTR, &pointer);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM | HWA_DEBUG_ERRORS, "Error reading eeprom");
        return status;
    }
    // The pointer counts 4096-byte units: a masked value of 0x12 puts the module at byte 0x12000.
    const u32 base = (u32)(pointer & TUNDRO_NVM_FW_PTR_MASK) * kFlashUnitBytes;
    // The text is cut from single bytes: words[1] = 0x0C1F, words[2] = 0x0014 and words[3] =
    // 0x0203 print as "DATE:12-31-20 REV:2.3". The high byte of words[2] is not printed.
    u16 words[4] = {0, 0, 0, 0}; // length, date, date and revision
    for (u32 i = 0; i < 4; i++) {
        // The length must be read first because the other three offsets depend on it. It counts
        // 16-bit words, hence the factor 2: with base 0x12000 and length 0x100, the reads go to
        // 0x12008, then 0x1220A, 0x1220C and 0x1220E.
        const u32 offset = i == 0 ? base + 8 : base + 2 * (u32)words[0] + 8 + 2 * i;
        status = HwaReadFlash16(handle, offset, &words[i]);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS, "Error reading flash");
            return status;
        }
    }
    (void)std::snprintf(static_cast<char*>(version), kFirmwareTextBytes, "DATE:%d-%d-%d REV:%d.%d",
                        words[1] >> 8, words[1] & 0xFF, words[2] & 0xFF, words[3] >> 8, words[3] & 0xFF);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetFirmwareStatus(HWA_ADAPTER_HANDLE handle, void* corrupted) {
    tundro_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (corrupted == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 value = 0;
    // The output is filled in whatever this read returns, and the read's status is handed back at
    // the end. A caller has to check that status before relying on the flag.
    const HWA_STATUS status = HwaReadMacRegister32(handle, hw->mvals->fw_status, &value);
    u32 result = 0;
    if ((value & TUNDRO_FW_STATUS_VALID) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Firmware is valid.\n");
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Firmware is corrupted!.\n");
        result = 1;
    }
    // Copied as bytes because the output is untyped: it needs room for four bytes but no
    // particular alignment.
    std::memcpy(corrupted, &result, sizeof(result));
    return status;
}

BOOLEAN _HwaTundroIsPhyResetBlocked(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    tundro_hw* hw = HwOf(handle);
    // Without the family option the register is not read at all and a veto has no effect. The
    // interface test comes first, so the adapter is not dereferenced when there is no interface.
    if (hw == NULL || (adapter->InitFlags & HWA_INIT_FLAG_FAMILY_OPTION_10) == 0) {
        return FALSE;
    }
    return (tundro_read_reg(hw, TUNDRO_MMNGC) & TUNDRO_MMNGC_MNG_VETO) != 0 ? TRUE : FALSE;
}

HWA_STATUS _HwaTundroCheckOverheating(HWA_ADAPTER_HANDLE handle, u8* overheated) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaTundroCheckOverheating");
    tundro_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (overheated == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *overheated = 0;
    // This PHY type is asked through its operation hook: any answer but success counts as
    // overheated, and a missing hook leaves the result at 0.
    if (hw->phy.type == tundro_phy_t106_fw) {
        if (hw->phy.ops.check_overtemp != NULL && hw->phy.ops.check_overtemp(hw) != TUNDRO_SUCCESS) {
            *overheated = 1;
        }
        return HWA_SUCCESS;
    }
    // Both the sense bit in the firmware status and the over-temperature bit in the device status
    // must be set. The second register is read only when the first shows its bit.
    if ((tundro_read_reg(hw, hw->mvals->fw_status) & TUNDRO_FW_STATUS_OVERTEMP_SENSE) != 0 &&
        (tundro_read_reg(hw, TUNDRO_STATUS) & TUNDRO_STATUS_OVERTEMP) != 0) {
        *overheated = 1;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaT106TCheckOverheating(HWA_ADAPTER_HANDLE handle, u8* overheated) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaT106TCheckOverheating");
    if (overheated == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *overheated = 0;
    u16 alarms = 0;
    const HWA_STATUS status =
        HwaReadPhyRegister16Ex(handle, TUNDRO_MDIO_NVR_DEV_TYPE, TUNDRO_MDIO_T106T_ALARMS, &alarms);
    // When the alarm register cannot be read the output stays 0, so only the returned status tells
    // "not overheated" from "not known".
    if (status == HWA_SUCCESS && (alarms & TUNDRO_MDIO_T106T_OVERTEMP) != 0) {
        *overheated = 1;
    }
    return status;
}

HWA_STATUS _HwaTundroReadThermalData(HWA_ADAPTER_HANDLE handle, void* data) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaTundroReadThermalData");
    tundro_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The sensor call has to come before the copy, since it leaves its readings in
    // hw->mac.thermal. It runs even when the buffer is NULL.
    if (tundro_get_thermal_sensor_data(hw) != TUNDRO_SUCCESS || data == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    std::memcpy(data, hw->mac.thermal, sizeof(hw->mac.thermal));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroReadSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 reg, u32 target, u32* value) {
    tundro_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Both limits are inclusive: target 7 and register 0xFFFF pass, target 8 is refused before any
    // access is made.
    if (target > TUNDRO_OCFAB_TARGET_MAX || reg > TUNDRO_OCFAB_REGISTER_MAX || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (tundro_read_ocfab_sb_reg(hw, reg, target, value) != TUNDRO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "Error reading from SB Ocfab");
        return HWA_OCFAB_ACCESS_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroWriteSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 reg, u32 target, u32 value) {
    tundro_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (target > TUNDRO_OCFAB_TARGET_MAX || reg > TUNDRO_OCFAB_REGISTER_MAX) {
        return HWA_PARAMETER_INVALID;
    }
    return tundro_write_ocfab_sb_reg(hw, reg, target, value) == TUNDRO_SUCCESS ? HWA_SUCCESS
                                                                               : HWA_OCFAB_ACCESS_FAILED;
}

// ---- the external copper PHY's flash ----------------------------------------------------------------------

HWA_STATUS _HwaTundroWriteAquantiaPhyFlashPage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                               u32 pageOffset) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaTundroWriteAquantiaPhyFlashPage");
    tundro_hw* hw = HwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The flash part's id selects how PageDwordAt forms the command, so PhyFlashInfo must be
    // filled in before the first page is written.
    const bool dataFlash = _HwaHandleToAdapterStructure(handle)->PhyFlashInfo.DeviceId == kDataFlashDeviceId;
    HWA_STATUS status = HWA_SUCCESS;
    if (!TakeSemaphore(hw)) {
        HwaMaskedDebugPrint(kMaskPhyError, "Can't acquire PHY semaphore.\n");
        status = HWA_RESOURCE_BUSY;
    } else {
        // One semaphore hold covers the whole page: 256 bytes make 64 commands of four bytes, with
        // k running from 0 to 252.
        for (u32 k = 0; k < kPageBytes; k += 4) {
            // Bytes beyond the image are written as erased flash.
            const PageDword dword = PageDwordAt(image, length, pageOffset, k, dataFlash);
            // Both data halves go in before the control register, because the command written
            // there works on what the data registers hold at that moment.
            status = WriteNvr(hw, kNvrDataLow, dword.low);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kMaskPhyError, "Can't DataLow command to NVR.");
                // Failures leave the loop rather than the function, so the semaphore is given back
                // on each path that took it.
                break;
            }
            status = WriteNvr(hw, kNvrDataHigh, dword.high);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kMaskPhyError, "Can't DataHi command to NVR.");
                break;
            }
            status = WriteNvr(hw, kNvrControl, dword.command);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kMaskPhyError, "Can't write command to NVR.");
                break;
            }
            // The execute bit has to clear before the next round, which would otherwise overwrite
            // the data registers under a running command.
            status = WaitForNvr(hw, kNvrExecute);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kMaskPhyError, "NVR command error.");
                break;
            }
        }
        // Given back before the busy polling below, whose reads need the semaphore themselves.
        GiveSemaphore(hw);
    }
    // The first failure stands: a page refused the semaphore cannot have its busy reads through either,
    // and "timed out" would hide why nothing was written.
    for (u32 busy = 0; _HwaAquantiaIsPhyFlashBusy(handle); busy++) {
        // Counts the poll just made: the loop gives up on the kBusyPolls-th busy answer, without a
        // further delay after it.
        if (busy + 1 == kBusyPolls) {
            return status != HWA_SUCCESS ? status : HWA_TIMEOUT_ERROR;
        }
        HwaDelayMicroseconds(kBusyPollUs);
    }
    return status;
}

HWA_STATUS _HwaTundroReadAquantiaPhyFlashImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 length,
                                               HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaTundroReadAquantiaPhyFlashImage");
    if (HwOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaAquantiaReadPhyFlashImageThrough(handle, buffer, length, progress, &kSemaphorePort);
}
