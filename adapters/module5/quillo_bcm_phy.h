// The Broadcom PHY board's PHY: the reset of its PMA/PMD and PCS, and the firmware upload to its embedded
// processor (a fixed set-up sequence with a boot stub, the image streamed through the processor's memory
// data window, a restart, and the PHY's own CRC verdict).
#pragma once
#include "device_i.h"

// One row of a fixed PHY register sequence.
struct QUILLO_BCM_REGISTER_WRITE {
    u32 Device;
    u32 Register;
    u32 Value;
};

// The two fixed sequences the upload writes around the image stream (exported for the table checks).
#define QUILLO_BCM_PRELOAD_ROWS 59u
#define QUILLO_BCM_POSTLOAD_ROWS 9u
extern const QUILLO_BCM_REGISTER_WRITE g_QuilloBcmPreloadSequence[QUILLO_BCM_PRELOAD_ROWS];
extern const QUILLO_BCM_REGISTER_WRITE g_QuilloBcmPostloadSequence[QUILLO_BCM_POSTLOAD_ROWS];

// ResetPhy: under PHY interface ownership, resets the PMA/PMD and the PCS and waits (2 s each) until both
// read back 0x2040. HWA_TIMEOUT_ERROR when one does not.
HWA_STATUS _HwaQuilloBcmResetPhy(HWA_ADAPTER_HANDLE handle);

// UploadPhyFirmwareModule: module 0 (the only one) under PHY interface ownership, which is always given
// back; another module answers HWA_PARAMETER_INVALID. `progress` is an HWA_PROGRESS_CALLBACK or 0.
//
// The image is not checked here beyond its size: it runs on the PHY's processor, and only the PHY checks
// it (its CRC). Callers must hand over vetted images from a trusted source.
HWA_STATUS _HwaQuilloBcmUploadFirmwareModule(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 size,
                                             u64 progress);
// The upload itself: HWA_PARAMETER_INVALID without an image, HWA_FLASH_IMAGE_BAD for a size that is not a
// multiple of 4 (before any register is written), HWA_TIMEOUT_ERROR when the processor does not come up,
// HWA_FIRMWARE_CHECKSUM_CALCULATION_FAILED when the PHY found the image's CRC bad. The progress callback
// sees the percentage at every 256 bytes of the image. The same trust rule as above holds.
HWA_STATUS _HwaQuilloBcmUploadFirmware(HWA_ADAPTER_HANDLE handle, const u8* image, u32 size,
                                       HWA_PROGRESS_CALLBACK progress);
// Writes `count` rows in order; the first failing write ends it with its status.
HWA_STATUS _HwaQuilloBcmWriteRegisterSequence(HWA_ADAPTER_HANDLE handle,
                                              const QUILLO_BCM_REGISTER_WRITE* rows, u32 count);
