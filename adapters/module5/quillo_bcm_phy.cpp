// The Broadcom PHY's reset and firmware upload (quillo_bcm_phy.h).
#include "quillo_bcm_phy.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_phy_access.h"

namespace {

// Resets the Broadcom PHY and loads its firmware over clause-45 register writes. An upload runs in
// a fixed order: the preload rows place a boot stub in PHY memory and open a data stream, the
// image follows word by word, and the postload rows close the stream and restart the processor.
// The result is then judged by the control register becoming ready and by the PHY's CRC status.
// The reset and the module upload hold the PHY interface for their whole run, while the bare
// upload and the row writer take no ownership themselves.
constexpr HWA_DEBUG_MASK kPhyMessages = HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE;

// Clause-45 devices and registers of the PHY.
constexpr u32 kPma = 1;
constexpr u32 kPcs = 3;
constexpr u32 kVendor = 30;
constexpr u32 kControl = 0x0000; // 1.0x0000 / 3.0x0000
constexpr u16 kControlReset = 0x8000;
constexpr u16 kControlReady = 0x2040;  // what both read once the reset is over
constexpr u32 kResetPrepare = 0x4191;  // 30.0x4191 = 1 before a reset
constexpr u32 kMemoryCommand = 0xA817; // 9 write a word, 0x38 open the stream, 0 close
constexpr u32 kMemoryAddressLow = 0xA819;
constexpr u32 kMemoryAddressHigh = 0xA81A;
constexpr u32 kMemoryDataLow = 0xA81B;
constexpr u32 kMemoryDataHigh = 0xA81C;
constexpr u16 kMemoryWrite = 0x0009;
constexpr u16 kMemoryStream = 0x0038;
constexpr u32 kFirmwareStatus = 0x400D; // bits 15:14 01b: the image passed the PHY's CRC
constexpr u16 kFirmwareStatusMask = 0xC000;
constexpr u16 kFirmwareStatusGood = 0x4000;

// The waits for 0x2040: 2000 reads, 1 ms apart.
constexpr u32 kReadyPolls = 2000;
constexpr u32 kReadyPollMs = 1;
// Progress is told at every this many image bytes.
constexpr u32 kProgressStep = 256;

void Entering(const char* name) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", name);
}

// Waits until the control register of `device` reads 0x2040.
HWA_STATUS WaitReady(HWA_ADAPTER_HANDLE handle, u32 device) {
    // A failed read ends the wait at once with its own status; only a register that keeps
    // answering something else runs into the timeout, after at least 2000 x 1 ms of delay.
    for (u32 i = 0; i < kReadyPolls; i++) {
        u16 value = 0;
        const HWA_STATUS status = HwaReadPhyRegister16Ex(handle, device, kControl, &value);
        if (status != HWA_SUCCESS) {
            return status;
        }
        // The whole value is compared, not just the reset bit: 0xA040, with 0x8000 still set,
        // keeps the wait going, and so does 0x0000.
        if (value == kControlReady) {
            return HWA_SUCCESS;
        }
        HwaDelayMilliseconds(kReadyPollMs);
    }
    return HWA_TIMEOUT_ERROR;
}

// Ownership of the PHY interface for one operation; given back only when this operation took it.
struct Ownership {
    // True only between a Take that newly acquired the interface and its GiveBack. There is no
    // destructor, so every path after a successful Take has to call GiveBack itself.
    bool taken = false;
    HWA_STATUS Take(HWA_ADAPTER_HANDLE handle) {
        const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
        // Sampled before the acquire, because afterwards an ownership the caller already had could
        // not be told from a new one. Without it, GiveBack would release the interface under an
        // outer operation that still needs it.
        const bool heldBefore = adapter != NULL && adapter->PhyInterfaceOwnershipHeld == 1;
        const HWA_STATUS status = HwaAcquirePhyInterfaceOwnership(handle);
        taken = status == HWA_SUCCESS && !heldBefore;
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kPhyMessages, "Can't disable link management.\n");
        }
        return status;
    }
    void GiveBack(HWA_ADAPTER_HANDLE handle) {
        if (taken) {
            (void)HwaReleasePhyInterfaceOwnership(handle);
            // Cleared so that a second GiveBack does nothing.
            taken = false;
        }
    }
};

} // namespace

// The boot stub the processor starts from, written before the image, and the restart after it.
#define QUILLO_BCM_MEMORY_WORD(address, data)                                                                \
    {kPma, kMemoryAddressLow, (address)&0xFFFFu}, {kPma, kMemoryAddressHigh, (address) >> 16},               \
        {kPma, kMemoryDataLow, (data)&0xFFFFu}, {kPma, kMemoryDataHigh, (data) >> 16}, {                     \
        kPma, kMemoryCommand, kMemoryWrite                                                                   \
    }

// The rows run strictly in order. Each memory word expands to five: address low, address high,
// data low, data high, then the write command that uses them. For 0xFFFF0010 and 0xE8A00002 those
// are 0x0010, 0xFFFF, 0x0002, 0xE8A0 and 9. The last three rows set the address to 0 and open the
// stream, so the image loop afterwards sends data halves without any address.
const QUILLO_BCM_REGISTER_WRITE g_QuilloBcmPreloadSequence[QUILLO_BCM_PRELOAD_ROWS] = {
    {kVendor, 0x418C, 0x0000},
    {kVendor, 0x4188, 0x48F0},
    {kVendor, 0x4186, 0x8000},
    {kVendor, 0x4181, 0x017C},
    {kVendor, 0x4181, 0x0040},
    QUILLO_BCM_MEMORY_WORD(0xC3000000u, 0x00000010u),
    QUILLO_BCM_MEMORY_WORD(0xFFFF0000u, 0xE59F1018u),
    QUILLO_BCM_MEMORY_WORD(0xFFFF0004u, 0xEE091F11u),
    QUILLO_BCM_MEMORY_WORD(0xFFFF0008u, 0xE3A00000u),
    QUILLO_BCM_MEMORY_WORD(0xFFFF000Cu, 0xE3A01806u),
    QUILLO_BCM_MEMORY_WORD(0xFFFF0010u, 0xE8A00002u),
    QUILLO_BCM_MEMORY_WORD(0xFFFF0014u, 0xE1500001u),
    QUILLO_BCM_MEMORY_WORD(0xFFFF0018u, 0x3AFFFFFCu),
    QUILLO_BCM_MEMORY_WORD(0xFFFF001Cu, 0xEAFFFFFEu),
    QUILLO_BCM_MEMORY_WORD(0xFFFF0020u, 0x00040021u),
    {kVendor, 0x4181, 0x0000},
    {kPma, kMemoryAddressHigh, 0x0000},
    {kPma, kMemoryAddressLow, 0x0000},
    {kPma, kMemoryCommand, kMemoryStream},
};

// clang-format off
const QUILLO_BCM_REGISTER_WRITE g_QuilloBcmPostloadSequence[QUILLO_BCM_POSTLOAD_ROWS] = {
    {kPma, kMemoryCommand, 0x0000},                   // the stream closed
    QUILLO_BCM_MEMORY_WORD(0xC3000000u, 0x00000000u), // boot from RAM
    {kVendor, 0x8004, 0x5555},
    {kPma, 0xA003, 0x0000},
    {kPma, kControl, kControlReset},                  // the restart
};
// clang-format on

#undef QUILLO_BCM_MEMORY_WORD

HWA_STATUS _HwaQuilloBcmWriteRegisterSequence(HWA_ADAPTER_HANDLE handle,
                                              const QUILLO_BCM_REGISTER_WRITE* rows, u32 count) {
    // An empty sequence is valid even with NULL rows and returns success without a register
    // access.
    if (rows == NULL && count != 0) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 i = 0; i < count; i++) {
        const HWA_STATUS status =
            _HwaQuilloWritePhyRegister16Ex(handle, rows[i].Device, rows[i].Register, (u16)rows[i].Value);
        // Stops at the first failed write; the rows before it have already taken effect and are
        // not undone.
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloBcmResetPhy(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloBcmResetPhy");
    Ownership ownership;
    HWA_STATUS status = ownership.Take(handle);
    if (status == HWA_SUCCESS) {
        status = HwaWritePhyRegister16Ex(handle, kVendor, kResetPrepare, 1);
        if (status == HWA_SUCCESS) {
            HwaDelayMilliseconds(1);
            status = HwaWritePhyRegister16Ex(handle, kPma, kControl, kControlReset);
        }
        if (status == HWA_SUCCESS) {
            // Both devices are put into reset before either is waited for, so the two waits below
            // cover one common reset.
            status = HwaWritePhyRegister16Ex(handle, kPcs, kControl, kControlReset);
        }
        if (status == HWA_SUCCESS) {
            status = WaitReady(handle, kPma);
        }
        if (status == HWA_SUCCESS) {
            status = WaitReady(handle, kPcs);
        }
    }
    // Reached on every path, including a failed Take, where `taken` is false and nothing is
    // released.
    ownership.GiveBack(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPhyMessages, "Can't Reset PHY.\n");
    }
    return status;
}

HWA_STATUS _HwaQuilloBcmUploadFirmware(HWA_ADAPTER_HANDLE handle, const u8* image, u32 size,
                                       HWA_PROGRESS_CALLBACK progress) {
    Entering("_HwaQuilloBcmUploadFirmware");
    if (image == NULL || size == 0) {
        return HWA_PARAMETER_INVALID;
    }
    // The loop below reads four bytes at a time, so a size that is not a multiple of 4 would run
    // past the end of the image. It is refused before the PHY is touched.
    if (size % 4 != 0) {
        return HWA_FLASH_IMAGE_BAD;
    }
    const char* failed = "Could not upload PHY firmaware image.\n";
    HWA_STATUS status =
        _HwaQuilloBcmWriteRegisterSequence(handle, g_QuilloBcmPreloadSequence, QUILLO_BCM_PRELOAD_ROWS);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPhyMessages, "%s", failed);
        return status;
    }
    // The stream: each word as its high half, then its low half, which completes it.
    for (u32 offset = 0; offset < size; offset += 4) {
        // The image is little-endian whatever the host's order: bytes 11 22 33 44 (hex) make
        // 0x44332211, sent as 0x4433 and then 0x2211.
        const u32 word = (u32)image[offset] | (u32)image[offset + 1] << 8 | (u32)image[offset + 2] << 16 |
                         (u32)image[offset + 3] << 24;
        status = _HwaQuilloWritePhyRegister16Ex(handle, kPma, kMemoryDataHigh, (u16)(word >> 16));
        if (status == HWA_SUCCESS) {
            status = _HwaQuilloWritePhyRegister16Ex(handle, kPma, kMemoryDataLow, (u16)(word & 0xFFFFu));
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kPhyMessages, "%s", failed);
            return status;
        }
        if (progress != NULL && offset % kProgressStep == 0) {
            // The product is 64-bit because a 32-bit one would overflow for large offsets. For a
            // 1024-byte image the calls report 0, 25, 50 and 75; 100 is not reported, since the
            // offset stays below the size.
            progress((u64)offset * 100u / size);
        }
    }
    status =
        _HwaQuilloBcmWriteRegisterSequence(handle, g_QuilloBcmPostloadSequence, QUILLO_BCM_POSTLOAD_ROWS);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPhyMessages, "%s", failed);
        return status;
    }
    // Only the PMA control register is polled, because the last postload row writes the reset bit
    // to that device alone.
    status = WaitReady(handle, kPma);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPhyMessages, "PHY processor not running after firmware upload\n");
        return status;
    }
    u16 firmware = 0;
    status = HwaReadPhyRegister16Ex(handle, kVendor, kFirmwareStatus, &firmware);
    // Bits 15:14 must be exactly 01b: 0x4123 passes, 0xC123 does not. A failed read of the status
    // returns the same checksum error as a bad CRC.
    if (status != HWA_SUCCESS || (firmware & kFirmwareStatusMask) != kFirmwareStatusGood) {
        HwaMaskedDebugPrint(kPhyMessages, "PHY firmware uploaded with CRC error\n");
        return HWA_FIRMWARE_CHECKSUM_CALCULATION_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloBcmUploadFirmwareModule(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 size,
                                             u64 progress) {
    Entering("_HwaQuilloBcmUploadFirmwareModule");
    Ownership ownership;
    HWA_STATUS status = ownership.Take(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Module 0 is the only one accepted. The check sits after the Take, so a failed acquire is
    // reported first, and a wrong module still passes through the GiveBack below.
    if (module != 0) {
        status = HWA_PARAMETER_INVALID;
    } else {
        // The operation table carries the callback as a 64-bit value.
        status = _HwaQuilloBcmUploadFirmware(handle, image, size,
                                             reinterpret_cast<HWA_PROGRESS_CALLBACK>(progress));
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPhyMessages, "Can't upload PHY FW module.\n");
    }
    ownership.GiveBack(handle);
    return status;
}
