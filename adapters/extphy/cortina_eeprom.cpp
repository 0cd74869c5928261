// The EEPROM behind an external PHY's registers, over I2C or MDIO, and the PHY's firmware version.
#include "cortina_eeprom.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

constexpr HWA_DEBUG_MASK kMaskPhy = HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE;
constexpr HWA_DEBUG_MASK kMaskPhyError = HWA_DEBUG_FLASH | HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE;

// What register 0 has to read back as before either detection accepts a device as this PHY.
constexpr u16 kPhyId = 0x03E5;
constexpr u8 kDefaultI2cAddress = 0xBE;
// The I2C scan steps through the even values from 0 to this one, 128 candidates in all.
constexpr u32 kLastI2cAddress = 0xFE;
// MDIO port addresses are five bits wide, so 0 to 31 covers the whole bus.
constexpr u32 kMdioAddresses = 32;
constexpr u32 kEepromSize = HWA_CORTINA_EEPROM_SIZE;

// The PHY's registers: identification, reload, image-write markers, version, the EEPROM interface.
constexpr u32 kIdRegister = 0x0000;
constexpr u32 kReload = 0x000D;
constexpr u32 kImageWriteMode = HWA_CORTINA_IMAGE_WRITE_MODE;
constexpr u32 kImageWritten = HWA_CORTINA_IMAGE_WRITTEN;
constexpr u32 kVersion = 0x0024;
constexpr u32 kEepromCommand = 0x5005;
constexpr u32 kEepromStatus = 0x5006;
constexpr u32 kEepromAddress = 0x5007;
constexpr u32 kEepromReadData = 0x5008;
constexpr u32 kEepromWriteData = 0x5009;
constexpr u16 kReloadKey = 0xDEAD;
constexpr u16 kImageWrittenKey = HWA_CORTINA_IMAGE_WRITTEN_KEY;
constexpr u16 kReadByte = 1;
constexpr u16 kWriteByte = 2;
constexpr u16 kDone = 0x0001;
constexpr u32 kMdioDevice = 0;

// With 1 ms between polls, one EEPROM command gets about half a second before it counts as timed
// out.
constexpr u32 kDonePolls = 500;
constexpr u32 kDonePollMs = 1;
constexpr u32 kPauseBytes = 512;
constexpr u32 kPauseMs = 5;
constexpr u32 kProgressBytes = 256;
constexpr u32 kReloadSettleBeforeMs = 100;
constexpr u32 kReloadSettleAfterMs = 500;

// Returns a reference into the adapter structure, so callers see whatever the last detection
// stored there. The register accessors below take the PHY's address from it, which is why a
// detection into this record has to come before them.
HWA_PHY_EEPROM_INFO& Stored(HWA_ADAPTER_HANDLE handle) {
    return _HwaHandleToAdapterStructure(handle)->PhyEepromInfo;
}

// Called only once the identification has matched, so a detection that finds nothing leaves the
// caller's record unchanged. The address is an I2C address or an MDIO address, depending on which
// detection ran; the accessors of the same bus must be the ones that use it.
void Found(HWA_PHY_EEPROM_INFO* info, u32 address) {
    info->Info = address;
    info->Size = kEepromSize;
    info->Detected = 1;
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Detected Cortina PHY at address 0x%04X\n", address);
}

// A failed transfer counts as "not this PHY" rather than as an error, which lets the scan walk
// across addresses where nothing answers. The id is compared only after a successful read.
bool IsCortinaOverI2c(HWA_ADAPTER_HANDLE handle, u8 address) {
    u16 id = 0;
    return HwaReadI2CCombined(handle, kIdRegister, &id, address) == HWA_SUCCESS && id == kPhyId;
}

// Polls the EEPROM interface's done bit: 0, a register access's failure, or `timeout`.
HWA_STATUS WaitForDone(HWA_ADAPTER_HANDLE handle, HWA_STATUS timeout) {
    // The status is checked before the first delay, so a command that is already done costs no
    // waiting.
    for (u32 poll = 0; poll < kDonePolls; poll++) {
        u16 status = 0;
        const HWA_STATUS read = HwaReadPhyRegister16(handle, kEepromStatus, &status);
        if (read != HWA_SUCCESS) {
            // A failed register access ends the wait at once and is not retried; only a done bit
            // that stays clear uses up the polls.
            return read;
        }
        if ((status & kDone) != 0) {
            return HWA_SUCCESS;
        }
        HwaDelayMilliseconds(kDonePollMs);
    }
    // The caller picks this status, so a read that times out can be told from a write that does.
    return timeout;
}

// Every 512 bytes the PHY flash ownership is given back for a while, so that the PHY's firmware or the
// other port can reach the interface.
HWA_STATUS Pause(HWA_ADAPTER_HANDLE handle) {
    (void)HwaReleasePhyFlashOwnership(handle);
    // The delay has to fall between the release and the new acquisition: waiting with the
    // ownership held would give nobody else a turn.
    HwaDelayMilliseconds(kPauseMs);
    // When this fails the caller no longer holds the interface, so each loop that pauses stops on
    // a nonzero status instead of going on to the next byte.
    return HwaAcquirePhyFlashOwnership(handle);
}

// Reads one EEPROM byte back: 0, the read's failure, or 0xC86A200C when it differs from `expected`.
HWA_STATUS VerifyByte(HWA_ADAPTER_HANDLE handle, u32 offset, u8 expected) {
    u8 byte = 0;
    // The unlocked read is used because the caller already holds the flash ownership; that is a
    // precondition of this function and of the image check built on it.
    const HWA_STATUS status = _HwaCortinaReadPhyEeprom8Unlocked(handle, offset, &byte);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (byte != expected) {
        HwaMaskedDebugPrint(kMaskPhyError, "PHY EEPROM verification failed at offset 0x%X.\n", offset);
        return HWA_EEPROM_WRITE_FAILURE;
    }
    return HWA_SUCCESS;
}

// Reads bytes [from, to) of the EEPROM back and compares them with the image, giving the ownership back
// every 512 bytes as the writes do: 0, a read's failure, or 0xC86A200C at the first byte that differs.
HWA_STATUS VerifyImage(HWA_ADAPTER_HANDLE handle, const u8* image, u32 from, u32 to) {
    // The same index addresses the image and the EEPROM, and `to` is exclusive. An empty range,
    // such as [1, 1) for a one-byte image, succeeds without any access.
    for (u32 i = from; i < to; i++) {
        HWA_STATUS status = VerifyByte(handle, i, image[i]);
        if (status != HWA_SUCCESS) {
            return status;
        }
        // For the range [1, 1200) the pauses come after bytes 512 and 1024. Excluding 0 lets the
        // final check of byte 0 alone run without giving the ownership away.
        if (i % kPauseBytes == 0 && i != 0) {
            status = Pause(handle);
            if (status != HWA_SUCCESS) {
                return status;
            }
        }
    }
    return HWA_SUCCESS;
}

} // namespace

// ---- detection and register access
// -------------------------------------------------------------------------

HWA_STATUS _HwaCortinaDetectI2CPhyEeprom(HWA_ADAPTER_HANDLE handle, HWA_PHY_EEPROM_INFO* info) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaCortinaDetectI2CPhyEeprom");
    if (info == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 phyId = 0;
    (void)HwaGetPhyId(handle, &phyId);
    // The usual address is tried first, so the full scan is only paid for when the PHY does not
    // answer there.
    if (IsCortinaOverI2c(handle, kDefaultI2cAddress)) {
        Found(info, kDefaultI2cAddress);
        return HWA_SUCCESS;
    }
    // The counter is wider than the address on purpose: after 0xFE it reaches 0x100 and ends the
    // loop, where an 8-bit counter would wrap to 0 and never finish.
    for (u32 address = 0; address <= kLastI2cAddress; address += 2) {
        if (IsCortinaOverI2c(handle, (u8)address)) {
            Found(info, address);
            return HWA_SUCCESS;
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Unable to detect Cortina PHY!\n");
    return HWA_HARDWARE_FAILURE;
}

HWA_STATUS _HwaCortinaDetectMdioPhyEeprom(HWA_ADAPTER_HANDLE handle, HWA_PHY_EEPROM_INFO* info) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaCortinaDetectMdioPhyEeprom");
    if (info == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 phyId = 0;
    (void)HwaGetPhyId(handle, &phyId);
    u16 id = 0;
    // The address currently in use is tried before any other, so a PHY that is already selected is
    // found without changing the MDIO address.
    if (HwaReadPhyRegister16Ex(handle, kMdioDevice, kIdRegister, &id) == HWA_SUCCESS && id == kPhyId) {
        Found(info, HwaGetPhyAddress(handle));
        return HWA_SUCCESS;
    }
    // The scan leaves the MDIO address at the last one it set.
    for (u32 address = 0; address < kMdioAddresses; address++) {
        // An address that cannot be set is skipped; reading anyway would query whichever address
        // was selected before and record the wrong one.
        if (HwaSetPhyAddress(handle, address) != HWA_SUCCESS) {
            continue;
        }
        if (HwaReadPhyRegister16Ex(handle, kMdioDevice, kIdRegister, &id) == HWA_SUCCESS && id == kPhyId) {
            Found(info, address);
            return HWA_SUCCESS;
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Unable to detect Cortina PHY!\n");
    return HWA_PARAMETER_INVALID;
}

u32 _HwaCortinaGetPhyAddress(HWA_ADAPTER_HANDLE handle) {
    HWA_PHY_EEPROM_INFO info;
    std::memset(&info, 0, sizeof(info));
    (void)HwaDetectPhyEeprom(handle, &info);
    return Stored(handle).Info;
}

// Goes to the I2C address stored by detection. The register number is cut to 16 bits and the
// address to 8, the widths the combined transfer is given here.
HWA_STATUS _HwaCortinaReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value) {
    return HwaReadI2CCombined(handle, (u16)reg, value, (u8)Stored(handle).Info);
}

HWA_STATUS _HwaCortinaWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value) {
    return HwaWriteI2CCombined(handle, (u16)reg, value, (u8)Stored(handle).Info);
}

// The I2C path selects a register by its number alone, so the page is ignored: the same `reg` with
// two different pages reaches the same register.
HWA_STATUS _HwaCortinaReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 reg, u16* value) {
    (void)page;
    return _HwaCortinaReadPhyRegister16(handle, reg, value);
}

HWA_STATUS _HwaCortinaWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 reg, u16 value) {
    (void)page;
    return _HwaCortinaWritePhyRegister16(handle, reg, value);
}

HWA_STATUS _HwaCortinaReadMdioPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value) {
    // The address is set again before each access, because a detection scan or another user of the
    // bus may have left a different one selected. If it cannot be set, the register is not
    // touched.
    const HWA_STATUS status = HwaSetPhyAddress(handle, Stored(handle).Info);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HwaReadPhyRegister16Ex(handle, kMdioDevice, reg, value);
}

HWA_STATUS _HwaCortinaWriteMdioPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value) {
    // As for the read: without this the value could be written to another device on the bus.
    const HWA_STATUS status = HwaSetPhyAddress(handle, Stored(handle).Info);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HwaWritePhyRegister16Ex(handle, kMdioDevice, reg, value);
}

// ---- the EEPROM
// ---------------------------------------------------------------------------------------------

HWA_STATUS _HwaCortinaReadPhyEeprom8Unlocked(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaCortinaReadPhyEeprom8Unlocked");
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The address must be in place before the command starts the read, and the data register is
    // meaningful only after the done bit is seen. The offset is cut to 16 bits, so the caller has
    // to keep it in range: 0x10005 would reach byte 5. `*value` is set only when every step
    // succeeded.
    HWA_STATUS status = HwaWritePhyRegister16(handle, kEepromAddress, (u16)offset);
    if (status == HWA_SUCCESS) {
        status = HwaWritePhyRegister16(handle, kEepromCommand, kReadByte);
    }
    if (status == HWA_SUCCESS) {
        status = WaitForDone(handle, HWA_EEPROM_READ_FAILED);
    }
    u16 data = 0;
    if (status == HWA_SUCCESS) {
        status = HwaReadPhyRegister16(handle, kEepromReadData, &data);
    }
    if (status == HWA_SUCCESS) {
        *value = (u8)(data & 0xFF);
    }
    return status;
}

HWA_STATUS _HwaCortinaWritePhyEeprom8Unlocked(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaCortinaWritePhyEeprom8Unlocked");
    // Address and data are both loaded before the command, since the command is what starts the
    // write. Success here means the interface reported done; it does not show that the byte holds
    // the value, which is what the read-back in the callers is for.
    HWA_STATUS status = HwaWritePhyRegister16(handle, kEepromAddress, (u16)offset);
    if (status == HWA_SUCCESS) {
        status = HwaWritePhyRegister16(handle, kEepromWriteData, value);
    }
    if (status == HWA_SUCCESS) {
        status = HwaWritePhyRegister16(handle, kEepromCommand, kWriteByte);
    }
    if (status == HWA_SUCCESS) {
        status = WaitForDone(handle, HWA_EEPROM_WRITE_FAILURE);
    }
    return status;
}

// Takes the flash ownership for this single byte. Code that already holds it, such as the image
// loops, uses the unlocked form instead. The release follows a failed read as well as a good one.
HWA_STATUS _HwaCortinaReadPhyEeprom8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    HWA_STATUS status = HwaAcquirePhyFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = _HwaCortinaReadPhyEeprom8Unlocked(handle, offset, value);
    (void)HwaReleasePhyFlashOwnership(handle);
    return status;
}

HWA_STATUS _HwaCortinaWritePhyEeprom8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    HWA_STATUS status = HwaAcquirePhyFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The write and its read-back happen under one acquisition, so nobody else gets the interface
    // between them.
    status = _HwaCortinaWritePhyEeprom8Unlocked(handle, offset, value);
    // A byte that reports done but does not hold the value (the part lost its power) is a failed write.
    if (status == HWA_SUCCESS) {
        status = VerifyByte(handle, offset, value);
    }
    (void)HwaReleasePhyFlashOwnership(handle);
    return status;
}

HWA_STATUS _HwaCortinaReadPhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 count,
                                         HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaCortinaReadPhyEepromImage");
    // The PHY addresses its EEPROM with 16 bits.
    if ((buffer == NULL && count != 0) || count > kEepromSize) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HwaAcquirePhyFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // With a count of 0 the loop does not run, so the division by `count` is never reached and a
    // NULL buffer is never used.
    for (u32 i = 0; i < count; i++) {
        status = _HwaCortinaReadPhyEeprom8Unlocked(handle, i, &buffer[i]);
        if (status != HWA_SUCCESS) {
            break;
        }
        // Progress is reported after every 256th byte, starting with byte 0. A count of 1024 gives
        // 0, 25, 50 and 75; the value stays below 100 because `i` is always less than `count`.
        if (i % kProgressBytes == 0 && progress != NULL) {
            progress((u8)((u64)i * 100 / count));
        }
        if (i % kPauseBytes == 0) {
            status = Pause(handle);
            if (status != HWA_SUCCESS) {
                break;
            }
        }
    }
    (void)HwaReleasePhyFlashOwnership(handle);
    return status;
}

// The order of steps protects the boot image: mark the write mode, clear byte 0, write the rest,
// check the rest, write and check byte 0, clear the mode, and only then reload the PHY. Moving
// byte 0 forward would let a partly written image look valid.
HWA_STATUS _HwaCortinaWritePhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u8 ignored,
                                          HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaCortinaWritePhyEepromImage");
    (void)ignored;
    // An empty image has no byte 0 to finish with: the EEPROM is left as it is.
    if (image == NULL || length == 0 || length > kEepromSize) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HwaAcquirePhyFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = HwaWritePhyRegister16(handle, kImageWriteMode, 1);
    // Nothing in the EEPROM has changed yet at this point, so the old image is still intact.
    if (status != HWA_SUCCESS) {
        (void)HwaReleasePhyFlashOwnership(handle);
        return status;
    }
    // Byte 0 is cleared first and written last: a write that stops part-way leaves no valid image that
    // the PHY would boot from.
    (void)_HwaCortinaWritePhyEeprom8Unlocked(handle, 0, 0);
    // Starts at 1 because byte 0 is held back. A one-byte image skips this loop and the first
    // check and goes straight to byte 0.
    for (u32 i = 1; i < length; i++) {
        status = _HwaCortinaWritePhyEeprom8Unlocked(handle, i, image[i]);
        if (status != HWA_SUCCESS) {
            break;
        }
        // For a length of 1000 the callback gets 25, 51 and 76. The check that follows reports
        // nothing, and 100 is kept for an image that was written and verified in full.
        if (i % kProgressBytes == 0 && progress != NULL) {
            progress((u8)((u64)i * 100 / length));
        }
        if (i % kPauseBytes == 0) {
            status = Pause(handle);
            if (status != HWA_SUCCESS) {
                break;
            }
        }
    }
    // Byte 0 makes the image one the PHY boots from: it goes in only when the rest reads back as written,
    // and is read back itself. A byte that did not take is a failed write, never a success.
    if (status == HWA_SUCCESS) {
        // A failure here skips the write of byte 0, so the EEPROM keeps the cleared first byte
        // rather than a bootable but damaged image.
        status = VerifyImage(handle, image, 1, length);
    }
    if (status == HWA_SUCCESS) {
        status = _HwaCortinaWritePhyEeprom8Unlocked(handle, 0, image[0]);
    }
    if (status == HWA_SUCCESS) {
        status = VerifyImage(handle, image, 0, 1);
    }
    if (status == HWA_SUCCESS && progress != NULL) {
        progress(100);
    }
    // The PHY leaves its image-write mode whatever happened.
    HWA_STATUS marker = HwaWritePhyRegister16(handle, kImageWriteMode, 0);
    // The written key follows only when the mode was cleared, so a PHY still in image-write mode
    // is not marked as finished.
    if (marker == HWA_SUCCESS) {
        marker = HwaWritePhyRegister16(handle, kImageWritten, kImageWrittenKey);
    }
    if (marker != HWA_SUCCESS) {
        (void)HwaReleasePhyFlashOwnership(handle);
        // An earlier image failure takes precedence over the marker's, so the caller sees the
        // first cause. Either way the reload is skipped.
        return status != HWA_SUCCESS ? status : marker;
    }
    (void)HwaReleasePhyFlashOwnership(handle);
    // The PHY is not told to reload an image that failed to write or verify; it goes on with what
    // it has already loaded.
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Runs after the ownership has been given back, and its status becomes the result: a good
    // image whose reload could not be started is still reported as a failure.
    return _HwaCortinaReloadPhyEeprom(handle);
}

// Only byte 0 is cleared, which is enough to leave no image the PHY would boot from; the other
// bytes keep their old contents. Going through the locked write means the zero is also read back.
HWA_STATUS _HwaCortinaErasePhyEeprom(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaCortinaErasePhyEeprom");
    return _HwaCortinaWritePhyEeprom8(handle, 0, 0);
}

// Blocks the caller for about 600 ms when it succeeds: 100 ms before the key is written and 500 ms
// after it. The second wait is skipped when the write fails, as no reload was started.
HWA_STATUS _HwaCortinaReloadPhyEeprom(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaCortinaReloadPhyEeprom");
    HwaDelayMilliseconds(kReloadSettleBeforeMs);
    const HWA_STATUS status = HwaWritePhyRegister16(handle, kReload, kReloadKey);
    if (status == HWA_SUCCESS) {
        HwaDelayMilliseconds(kReloadSettleAfterMs);
    }
    return status;
}

// ---- firmware versions
// -----------------------------------------------------------------------------------------

HWA_STATUS _HwaCortinaGetPhyFirmwareVersion(HWA_ADAPTER_HANDLE handle, u16* version) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaCortinaGetPhyFirmwareVersion");
    if (version == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    // Detection runs on each call and writes straight into the adapter's stored record, so the
    // address the register accessors use is refreshed before the version is read. An adapter with
    // no detection slot gets the invalid-parameter status and no register is read.
    HWA_STATUS status = adapter->Functions.DetectPhyEeprom != NULL
                            ? adapter->Functions.DetectPhyEeprom(handle, &adapter->PhyEepromInfo)
                            : HWA_PARAMETER_INVALID;
    if (status == HWA_SUCCESS) {
        status = HwaReadPhyRegister16Ex(handle, kMdioDevice, kVersion, version);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskPhy, "ERROR: Can't read PHY global control 2 register.\n");
    }
    return status;
}

HWA_STATUS _HwaCortinaGetPhyFirmwareVersionEx(HWA_ADAPTER_HANDLE handle, u32 selector, void* record) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaCortinaGetPhyFirmwareVersionEx");
    if (selector != 0 || record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 version = 0;
    const HWA_STATUS status = _HwaCortinaGetPhyFirmwareVersion(handle, &version);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HWA_PHY_FIRMWARE_VERSION* fields = static_cast<HWA_PHY_FIRMWARE_VERSION*>(record);
    // The 16-bit word splits into two 4-bit fields and one byte: 0x1A2B gives 1, 0xA and 0x2B.
    _HwaSetPhyFirmwareVersionField(fields, 0, version >> 12);
    _HwaSetPhyFirmwareVersionField(fields, 1, (version >> 8) & 0xF);
    _HwaSetPhyFirmwareVersionField(fields, 2, version & 0xFF);
    // This PHY has only three fields. The valid flag is cleared on the other two because the
    // record belongs to the caller and may still carry flags from earlier use.
    fields->Field[3] &= ~HWA_PHY_FIRMWARE_VERSION_VALID;
    fields->Field[4] &= ~HWA_PHY_FIRMWARE_VERSION_VALID;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaCortinaGetPhyFirmwareVersionString(HWA_ADAPTER_HANDLE handle, u32 selector, char* buffer,
                                                  u64 size) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaCortinaGetPhyFirmwareVersionString");
    // The count of 3 matches the fields the record function marks as filled, so the two have to
    // change together.
    return _HwaFormatPhyFirmwareVersion(handle, selector, buffer, size, _HwaCortinaGetPhyFirmwareVersionEx,
                                        3);
}
