// Module 5 glue: the PHY flash, the Cortina EEPROM, the Birrel version and the PHY-ID NVM (quillo_phy_nvm.h).
#include "quillo_phy_nvm.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "extphy/aquantia_flash.h"
#include "extphy/cortina_eeprom.h"
#include "extphy/phy_version.h"
#include "quillo_i.h"
#include "quillo_i2c.h"
#include "quillo_mactypes.h"
#include "quillo_phy_access.h"
#include "shared/quillo_regs.h"

namespace {

// ---- PHY flash ----

// Runs a flash driver with the PHY flash address selected, then selects the caller's PHY address again.
template <typename Driver>
HWA_STATUS AtFlashPhy(HWA_ADAPTER_HANDLE handle, const char* entering, Driver driver) {
    // Every PHY flash operation below except detection runs through here. The adapter is looked up
    // first because the flash PHY's address is kept in it, and a bad handle returns before any PHY
    // address is touched.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The current address is saved before the switch so that it can be put back after the driver,
    // whether the driver succeeded or not. Other register operations depend on that address, so a
    // driver must not leave by another way than its return value.
    const u32 previous = HwaGetPhyAddress(handle);
    // The single-byte operations pass NULL here and so leave no entry trace, while the image and
    // erase operations pass their own name.
    if (entering != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s.\n", entering);
    }
    (void)HwaSetPhyAddress(handle, adapter->ExternalPhyAddress);
    const HWA_STATUS status = driver();
    (void)HwaSetPhyAddress(handle, previous);
    return status;
}

// Only logs; callers still return the status they passed in. It also fires when the handle was
// rejected by AtFlashPhy, since that status comes back the same way.
void ReportFlashWrite(HWA_STATUS status) {
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE | HWA_DEBUG_PHY_READ, "Can't write PHY flash image.\n");
    }
}

// ---- Cortina EEPROM ----

constexpr u32 kCortinaRetries = 100;
// The wait between attempts: 100 attempts with 100 ms after each failure give a busy PHY about 10
// seconds, plus the time of the accesses themselves, before the operation reports a timeout.
constexpr u32 kCortinaRetryMs = 100;
constexpr u32 kCortinaSettleMs = 100;
// Clause-22 registers of the Cortina PHY around an EEPROM image write: the write enable, then the key
// that makes the PHY take the new image.
constexpr u32 kCortinaEepromEnable = HWA_CORTINA_IMAGE_WRITE_MODE;
constexpr u32 kCortinaEepromCommit = HWA_CORTINA_IMAGE_WRITTEN;
constexpr u16 kCortinaEepromCommitKey = HWA_CORTINA_IMAGE_WRITTEN_KEY;
constexpr u32 kProgressEvery = 0x100;

// Calls back once per 256 bytes with a whole percentage: at index 0x800 of 0x1000 it reports 2048
// * 100 / 4096 = 50. The division needs a nonzero length, which holds because callers reach it
// only from loops with index below length.
void Progress(HWA_PROGRESS_CALLBACK progress, u32 index, u32 length) {
    if (progress != NULL && (index % kProgressEvery) == 0) {
        progress((u64)index * 100u / length);
    }
}

// Expects the caller to hold the PHY flash ownership and to have checked that length is 1 or more,
// since image[0] is used regardless. The order is: enable writing, invalidate byte 0, write the
// rest, compare the rest, write and compare byte 0, then disable writing and hand over the key.
HWA_STATUS WriteCortinaImage(HWA_ADAPTER_HANDLE handle, const u8* image, u32 length,
                             HWA_PROGRESS_CALLBACK progress) {
    HWA_STATUS status = HWA_TIMEOUT_ERROR;
    // The first register write doubles as a readiness test. Whatever error an attempt gives is
    // replaced by HWA_TIMEOUT_ERROR, so a caller sees a timeout and not the last register status.
    for (u32 attempt = 0; attempt < kCortinaRetries; attempt++) {
        status = HwaWritePhyRegister16(handle, kCortinaEepromEnable, 1);
        if (status == HWA_SUCCESS) {
            break;
        }
        HwaDelayMilliseconds(kCortinaRetryMs);
        status = HWA_TIMEOUT_ERROR;
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Byte 0 stays invalid until everything else is in place.
    (void)_HwaCortinaWritePhyEeprom8Unlocked(handle, 0, 0);
    // Kept apart from status so that the closing register writes cannot hide an error from the
    // EEPROM bytes. Its first failure ends the write loop and keeps the compare loop and the byte
    // 0 step from running.
    HWA_STATUS bytes = HWA_SUCCESS;
    // Starts at 1 because byte 0 was just cleared and is written last. With a length of 1 both
    // loops are skipped and the image is byte 0 alone.
    for (u32 index = 1; index < length && bytes == HWA_SUCCESS; index++) {
        bytes = _HwaCortinaWritePhyEeprom8Unlocked(handle, index, image[index]);
        Progress(progress, index, length);
    }
    // The image counts only when the EEPROM holds what was written.
    for (u32 index = 1; index < length && bytes == HWA_SUCCESS; index++) {
        u8 back = 0;
        bytes = _HwaCortinaReadPhyEeprom8Unlocked(handle, index, &back);
        if (bytes == HWA_SUCCESS && back != image[index]) {
            HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "ERROR: PHY EEPROM byte %u reads 0x%X, 0x%X written.\n",
                                index, back, image[index]);
            bytes = HWA_IO_FAILURE;
        }
    }
    // Byte 0 makes the image valid, so it goes in only after bytes 1 to length - 1 have been read
    // back as written. An interruption before this point leaves the 0 written at the start, not a
    // valid mark on a partial image.
    if (bytes == HWA_SUCCESS) {
        bytes = _HwaCortinaWritePhyEeprom8Unlocked(handle, 0, image[0]);
        if (bytes != HWA_SUCCESS) {
            return bytes;
        }
        u8 back = 0;
        bytes = _HwaCortinaReadPhyEeprom8Unlocked(handle, 0, &back);
        if (bytes == HWA_SUCCESS && back != image[0]) {
            HwaMaskedDebugPrint(HWA_DEBUG_PHY_WRITE, "ERROR: PHY EEPROM byte %u reads 0x%X, 0x%X written.\n",
                                0u, back, image[0]);
            return HWA_IO_FAILURE;
        }
    }
    if (progress != NULL) {
        progress(100);
    }
    // Write mode is switched off before the key is written, and the key is skipped when switching
    // off failed.
    status = HwaWritePhyRegister16(handle, kCortinaEepromEnable, 0);
    if (status == HWA_SUCCESS) {
        status = HwaWritePhyRegister16(handle, kCortinaEepromCommit, kCortinaEepromCommitKey);
    }
    // An EEPROM byte error takes precedence; the status of the two register writes counts only
    // when the bytes went in correctly.
    return bytes != HWA_SUCCESS ? bytes : status;
}

// ---- Birrel version ----

constexpr u32 kBirrelVersionDevice = 30;
// The order matters: the version reader puts these into words[0] to words[2] and cuts each word
// differently. Its loop is fixed at three entries, so a change here needs a matching change there.
constexpr u32 kBirrelVersionRegisters[] = {0x0020, 0xC885, 0xC88F};
constexpr u32 kBirrelVersionFields = 5;

// ---- PHY-ID NVM ----

constexpr u8 kPhyIdNvmDevice = 0xA8;
// Detection tries these in order and keeps the first port that answers, so port 3 is probed only
// when port 1 does not respond.
constexpr u8 kPhyIdNvmPorts[] = {1, 3};
// Both the size limit for writes and byte offsets and the span of the 8-bit register address:
// offset 0xFF is the last that fits without wrapping.
constexpr u32 kPhyIdNvmBytes = 0x100;
constexpr u32 kPhyIdNvmWordMs = 10;

// The device address and port come from the detection; before it (or after it found nothing) they would
// name another device on the port, such as the pluggable module's EEPROM.
bool Configured(const HWA_ADAPTER_STRUCTURE* adapter) {
    // Two fields must agree: the detected flag and the device address. Clearing the flag alone is
    // therefore enough to shut off all PHY-ID NVM access, even though the address and port fields
    // keep their last values.
    return adapter->PhyIdNvmByte3 != 0 && adapter->PhyIdNvmByte1 == kPhyIdNvmDevice;
}

// Shared body of the image read and write. Arguments and detection are checked before ownership is
// taken, so the early returns have nothing to release; after that, errors leave the loops and fall
// through to the single release at the end. A length of 0 passes the checks and succeeds without a
// transfer.
HWA_STATUS PhyIdNvmImage(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u64 progressValue, bool write) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A word carries two bytes: an odd length would reach past the caller's buffer. A read longer than the
    // part wraps its register address and reads it again; a longer write would overwrite what it wrote.
    if (data == NULL || (length % 2u) != 0 || (write && length > kPhyIdNvmBytes)) {
        return HWA_PARAMETER_INVALID;
    }
    if (!Configured(adapter)) {
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    // The callback pointer travels through the public signature as a 64-bit integer; 0 becomes a
    // null pointer and means no progress reports.
    const auto progress = reinterpret_cast<HWA_PROGRESS_CALLBACK>(progressValue);
    HWA_STATUS status = HwaAcquirePhyFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ, "ERROR: Failed to acquire PHY NVM ownership\n");
        return status;
    }
    const u8 device = adapter->PhyIdNvmByte1;
    const u8 port = adapter->PhyIdNvmByte2;
    (void)_HwaQuilloI2cCommandMode(handle, port);
    // About a tenth of the length, with 1 as the floor so that lengths below 10 do not cause a
    // modulo by zero. Since pos is even, an odd step is hit every second time: 256 bytes give step
    // 25, so reports come at 0, 50, 100, 150, 200 and 250, or 0, 19, 39, 58, 78 and 97 percent.
    const u32 step = length / 10u != 0 ? length / 10u : 1u;
    for (u32 pos = 0; pos < length; pos += 2) {
        // Keeps the low 8 bits, so a read at pos 0x100 goes back to register 0. Writes cannot get
        // that far because their length is limited above.
        const u8 reg = (u8)(pos & 0xFFu);
        if (write) {
            // The lower offset goes in the low byte: data 0x34, 0x12 becomes the word 0x1234. The
            // read branch and the read-back comparison split and join words the same way, and all
            // three must stay in step.
            const u16 word = (u16)(data[pos + 1] << 8 | data[pos]);
            status = _HwaQuilloWriteI2CWordByMdioPort(handle, reg, device, port, word);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: Phy Id NVM byte write failed.\n");
                break;
            }
            // A pause after each word written; a full 256-byte image has 128 words and so spends
            // about 1.3 seconds here.
            HwaDelayMilliseconds(kPhyIdNvmWordMs);
        } else {
            u16 word = 0;
            status = _HwaQuilloReadI2CWordByMdioPort(handle, reg, device, port, &word);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: Phy Id NVM byte read failed.\n");
                break;
            }
            data[pos] = (u8)word;
            data[pos + 1] = (u8)(word >> 8);
        }
        if (progress != NULL && pos % step == 0) {
            progress((u64)pos * 100u / length);
        }
    }
    // What was written must read back: a part that took a word wrongly is a failed write, not a success.
    for (u32 pos = 0; write && status == HWA_SUCCESS && pos < length; pos += 2) {
        u16 word = 0;
        // Runs while ownership is still held, and only after all words were written. The cast
        // loses nothing, as a write never goes past offset 0xFF.
        status = _HwaQuilloReadI2CWordByMdioPort(handle, (u8)pos, device, port, &word);
        if (status == HWA_SUCCESS && word != (u16)(data[pos + 1] << 8 | data[pos])) {
            HwaMaskedDebugPrint(HWA_DEBUG_EEPROM,
                                "ERROR: Phy Id NVM word %u does not read back as written.\n", pos);
            status = HWA_IO_FAILURE;
        }
    }
    (void)HwaReleasePhyFlashOwnership(handle);
    return status;
}

} // namespace

HWA_STATUS _HwaQuilloReadPhyFlashImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size,
                                       HWA_PROGRESS_CALLBACK progress) {
    return AtFlashPhy(handle, "_HwaQuilloReadPhyFlashImage",
                      [&] { return _HwaAquantiaReadPhyFlashImage(handle, buffer, size, progress); });
}

HWA_STATUS _HwaQuilloWritePhyFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 size, u8 option,
                                        HWA_PROGRESS_CALLBACK progress) {
    const HWA_STATUS status = AtFlashPhy(handle, "_HwaQuilloWritePhyFlashImage", [&] {
        return _HwaAquantiaWritePhyFlashImage(handle, image, size, option, progress);
    });
    ReportFlashWrite(status);
    return status;
}

HWA_STATUS _HwaQuilloErasePhyFlash(HWA_ADAPTER_HANDLE handle) {
    return AtFlashPhy(handle, "_HwaQuilloErasePhyFlash", [&] { return _HwaAquantiaErasePhyFlash(handle); });
}

HWA_STATUS _HwaQuilloReadPhyFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    return AtFlashPhy(handle, NULL, [&] { return _HwaAquantiaReadPhyFlash8(handle, offset, value); });
}

HWA_STATUS _HwaQuilloWritePhyFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    const HWA_STATUS status =
        AtFlashPhy(handle, NULL, [&] { return _HwaAquantiaWritePhyFlash8(handle, offset, value); });
    ReportFlashWrite(status);
    return status;
}

// Tries the PHY address in use first, then each of the interface's PHY addresses. What it finds is
// kept in ExternalPhyAddress, which AtFlashPhy selects for later flash operations, so detection
// decides which PHY they reach.
HWA_STATUS _HwaQuilloDetectPhyFlash(HWA_ADAPTER_HANDLE handle, HWA_PHY_FLASH_INFO* info) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (adapter == NULL || iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (info == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 current = HwaGetPhyAddress(handle);
    HWA_STATUS status = _HwaAquantiaDetectPhyFlash(handle, info);
    if (status == HWA_FLASH_DOES_NOT_EXIST) {
        HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE,
                            "Can't detect PHY flash on current PHY port.\n");
    } else if (status != HWA_SUCCESS) {
        // Nothing has to be restored here, because the address has not been changed yet. An error
        // other than a missing flash also ends the detection without a search of the other ports.
        return status;
    } else {
        adapter->ExternalPhyAddress = current;
    }
    if (info->Detected == 1) {
        return status;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE, "Searching for flash on other PHY port.\n");
    for (u32 port = 0; port < HWA_QUILLO_PHY_PORTS; port++) {
        (void)HwaSetPhyAddress(handle, iface->PhyAddresses[port]);
        status = _HwaAquantiaDetectPhyFlash(handle, info);
        if (status == HWA_FLASH_DOES_NOT_EXIST) {
            HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE,
                                "Can't detect PHY flash on PHY port %d.\n", port);
            // A port without flash is an expected outcome and the search goes on, whereas any
            // other error below stops it and is returned to the caller.
            continue;
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE,
                                "Error occurer during searching for PHY flash on port %d.\n", port);
            break;
        }
        if (info->Detected == 1) {
            HwaMaskedDebugPrint(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE, "PHY flash fount on port %d.\n",
                                port);
            // Only the stored address changes. The selected PHY address goes back to the caller's
            // one after the loop, whether or not flash was found.
            adapter->ExternalPhyAddress = iface->PhyAddresses[port];
            break;
        }
    }
    // A search that found nothing is no success.
    if (status == HWA_SUCCESS && info->Detected != 1) {
        status = HWA_FLASH_DOES_NOT_EXIST;
    }
    (void)HwaSetPhyAddress(handle, current);
    return status;
}

HWA_STATUS _HwaQuilloCortinaDetectI2CPhyEeprom(HWA_ADAPTER_HANDLE handle, HWA_PHY_EEPROM_INFO* info) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaQuilloCortinaDetectI2CPhyEeprom");
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (info == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    bool taken = false;
    // The caller's info record carries the result between calls: with Detected already 1, neither
    // the ownership nor the hardware is touched, and the port found earlier stays in
    // BitBangI2cPort.
    if (info->Detected == 1) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "Cortina PHY already detected at port 0x%X. Skipping detection - using previous "
                            "values.\n",
                            iface->BitBangI2cPort);
    } else if ((status = HwaAcquirePhyInterfaceOwnership(handle)) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Can't acquire PHY interface during Cortina PHY discovery\n");
    } else {
        // Remembers that ownership was really obtained, so that the release below is skipped for
        // the already-detected case and for a failed acquire.
        taken = true;
        HwaDelayMilliseconds(kCortinaSettleMs);
        // Controller ports 2 and up search the I2C ports from the highest down, ports 0 and 1 from
        // 0 up, so each half starts at its own end.
        const bool high = iface->head.hw.port >= 2;
        bool failed = false;
        u32 last = 0;
        for (u32 i = 0; i < QUILLO_I2C_PORTS; i++) {
            const u32 port = high ? QUILLO_I2C_PORTS - 1u - i : i;
            // The select registers lie 4 bytes apart, one per port, so port 3 is read at the base
            // plus 12. Ports whose I2C PHY bit is clear are passed over without being probed.
            if ((_HwaReadMacReg(handle, QUILLO_PHY_ADDRESS_SELECT + 4u * port) &
                 QUILLO_PHY_ADDRESS_SELECT_I2C_PHY) == 0) {
                continue;
            }
            last = port;
            // Set before the probe and left in place after a success, so the port found remains
            // recorded in the interface. A failed probe does not end the search; the next port
            // overwrites both this field and the status.
            iface->BitBangI2cPort = (u8)port;
            status = _HwaCortinaDetectI2CPhyEeprom(handle, info);
            failed = status != HWA_SUCCESS;
            if (!failed) {
                HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Detected Cortina PHY at port 0x%X\n", port);
                break;
            }
        }
        if (failed) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Can't detected Cortina PHY at port 0x%X\n", last);
        }
    }
    if (taken) {
        (void)HwaReleasePhyInterfaceOwnership(handle);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Leaving: %s with status 0x%X\n",
                        "_HwaQuilloCortinaDetectI2CPhyEeprom", status);
    return status;
}

HWA_STATUS _HwaQuilloCortinaWritePhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u8 ignored,
                                                HWA_PROGRESS_CALLBACK progress) {
    (void)ignored;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaQuilloCortinaWritePhyEepromImage");
    // The PHY addresses its EEPROM with 16 bits: a longer image would wrap onto the bytes already written.
    if (image == NULL || length == 0 || length > HWA_CORTINA_EEPROM_SIZE) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HwaAcquirePhyFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = WriteCortinaImage(handle, image, length, progress);
    // The reload is attempted only after a complete, verified image. It still runs under the
    // ownership, which is released on success and failure alike.
    if (status == HWA_SUCCESS) {
        status = _HwaCortinaReloadPhyEeprom(handle);
    }
    (void)HwaReleasePhyFlashOwnership(handle);
    return status;
}

HWA_STATUS _HwaQuilloCortinaReadPhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 count,
                                               HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaQuilloCortinaReadPhyEepromImage");
    // The PHY addresses its EEPROM with 16 bits: bytes past it would be read again from the start.
    if ((buffer == NULL && count != 0) || count > HWA_CORTINA_EEPROM_SIZE) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HwaAcquirePhyFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // A probe for readiness: byte 0 is read until it succeeds, up to 100 times, and its value is
    // dropped. The loop below reads byte 0 again into the buffer, so a count of 0 still checks
    // that the EEPROM answers but never touches the buffer.
    u8 first = 0;
    status = HWA_TIMEOUT_ERROR;
    for (u32 attempt = 0; attempt < kCortinaRetries; attempt++) {
        if (_HwaCortinaReadPhyEeprom8Unlocked(handle, 0, &first) == HWA_SUCCESS) {
            status = HWA_SUCCESS;
            break;
        }
        HwaDelayMilliseconds(kCortinaRetryMs);
    }
    for (u32 index = 0; index < count && status == HWA_SUCCESS; index++) {
        status = _HwaCortinaReadPhyEeprom8Unlocked(handle, index, &buffer[index]);
        Progress(progress, index, count);
    }
    (void)HwaReleasePhyFlashOwnership(handle);
    return status;
}

HWA_STATUS _HwaQuilloBirrelGetPhyFirmwareVersionEx(HWA_ADAPTER_HANDLE handle, u32 module, void* version) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n",
                        "_HwaQuilloBirrelGetPhyFirmwareVersionEx");
    if (module != 0 || version == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // All three words are collected before the record is written, so a failed read returns its
    // status and leaves the caller's record unchanged.
    u16 words[3] = {0, 0, 0};
    for (u32 i = 0; i < 3; i++) {
        const HWA_STATUS status = _HwaQuilloReadPhyRegisterSafe16Ex(handle, kBirrelVersionDevice,
                                                                    kBirrelVersionRegisters[i], &words[i]);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    auto* record = static_cast<HWA_PHY_FIRMWARE_VERSION*>(version);
    // Splits the words into five numbers. For example 0x0203, 0xA075 and 0x1109 give 2, 3, 7, 5
    // and 9: both bytes of the first word, the two low nibbles of the second and the low byte of
    // the third.
    const u32 fields[kBirrelVersionFields] = {(u32)words[0] >> 8, words[0] & 0xFFu,
                                              (u32)(words[1] >> 4) & 0xFu, words[1] & 0xFu, words[2] & 0xFFu};
    for (u32 i = 0; i < kBirrelVersionFields; i++) {
        _HwaSetPhyFirmwareVersionField(record, i, fields[i]);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloBirrelGetPhyFirmwareVersionString(HWA_ADAPTER_HANDLE handle, u32 module, char* buffer,
                                                       u64 size) {
    // Hands the reader above to the shared formatter together with its field count, so the string
    // and the numeric form come from the same registers.
    return _HwaFormatPhyFirmwareVersion(handle, module, buffer, size, _HwaQuilloBirrelGetPhyFirmwareVersionEx,
                                        kBirrelVersionFields);
}

HWA_STATUS _HwaQuilloGetPhyIdNvmConfiguration(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Cleared before anything else so that a result from an earlier detection does not survive an
    // early return.
    adapter->PhyIdNvmByte3 = 0;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaQuilloGetPhyIdNvmConfiguration");
    if (!_HwaQuilloMacHas(adapter->MacType, HWA_QUILLO_CAP_SECOND_GENERATION)) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM,
                            "INFO: Skip getting PHY ID NVMR configuration for this device.\n");
        return HWA_PARAMETER_INVALID;
    }
    adapter->PhyIdNvmByte1 = kPhyIdNvmDevice;
    adapter->PhyIdNvmWord = kPhyIdNvmBytes;
    // Set ahead of the probe on purpose: _HwaQuilloReadPhyIdNvmByte refuses to run unless
    // Configured holds. The flag is provisional until a port answers and is taken back after the
    // loop if none does.
    adapter->PhyIdNvmByte3 = 1;
    for (u8 port : kPhyIdNvmPorts) {
        adapter->PhyIdNvmByte2 = port;
        u8 first = 0;
        if (_HwaQuilloReadPhyIdNvmByte(handle, 0, &first) == HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "INFO: PHY ID NVM detected on port %u.\n", port);
            return HWA_SUCCESS;
        }
    }
    adapter->PhyIdNvmByte3 = 0;
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "INFO: PHY ID NVM not detected.\n");
    // Finding no NVM is still a success; callers have to look at PhyIdNvmByte3 to learn the
    // outcome. Port 3 stays in PhyIdNvmByte2 then, but the cleared flag keeps it from being used.
    return HWA_SUCCESS;
}

BOOLEAN _HwaQuilloIsPhyIdNvmSupported(HWA_ADAPTER_HANDLE handle) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return FALSE;
    }
    // Each call runs the detection again, with its I2C reads, and does not rely on an earlier
    // answer. A failed detection has already cleared the flag, so the return below gives FALSE
    // without a separate branch.
    if (_HwaQuilloGetPhyIdNvmConfiguration(handle) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: Unable to get OCP Phy Id Configuration\n");
    }
    return adapter->PhyIdNvmByte3 != 0 ? TRUE : FALSE;
}

HWA_STATUS _HwaQuilloWritePhyIdNvmByte(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Checked before the offset is cut to 8 bits below; without it, offset 0x100 would write byte
    // 0.
    if (offset >= kPhyIdNvmBytes) {
        return HWA_PARAMETER_INVALID;
    }
    if (!Configured(adapter)) {
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    const HWA_STATUS status = _HwaQuilloWriteI2CByteByMdioPort(handle, (u8)offset, adapter->PhyIdNvmByte1,
                                                               adapter->PhyIdNvmByte2, value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: Phy Id NVM byte write failed.\n");
    }
    return status;
}

// Also serves as the detection's probe, so it must work with the fields as they are set during the
// port loop and report a port that does not answer as a failure.
HWA_STATUS _HwaQuilloReadPhyIdNvmByte(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL || offset >= kPhyIdNvmBytes) {
        return HWA_PARAMETER_INVALID;
    }
    if (!Configured(adapter)) {
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    const HWA_STATUS status = _HwaQuilloReadI2CByteByMdioPort(handle, (u8)offset, adapter->PhyIdNvmByte1,
                                                              adapter->PhyIdNvmByte2, value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: Phy Id NVM byte read failed.\n");
    }
    return status;
}

HWA_STATUS _HwaQuilloWritePhyIdNvmImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u64 progress) {
    return PhyIdNvmImage(handle, image, length, progress, true);
}

HWA_STATUS _HwaQuilloReadPhyIdNvmImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 length, u64 progress) {
    return PhyIdNvmImage(handle, buffer, length, progress, false);
}
