// A new NVM image checked against what the flash holds before a structured update writes anything, the
// adaptive-NVM probe, and the EMP image's pre-update that lets the running firmware take an image with
// adaptive NVM. The image is outside input: every field read from it lies inside the module located in it,
// and that module inside the image.
#pragma once
#include "quillo_access.h"

// ---- QUILLO_MODULE_HEADER: the 660-byte header of a signed module ----------------------------------------
// It lies at the end of the module (module size − 0x294), except in module 20 (the EMP image) and its FPA,
// which carry it at byte 0. Values are little-endian.
enum QUILLO_MODULE_HEADER : u32 {
    QUILLO_MODULE_HEADER_BYTES = 0x294u,
    QUILLO_MODULE_HEADER_SIZE = 0x18u,         // 32 bits: module size
    QUILLO_MODULE_HEADER_SECURITY_REV = 0x28u, // 32 bits
    QUILLO_MODULE_HEADER_MODULE_ID = 0x3Cu,    // 32 bits ("LAD ModuleID")
    QUILLO_MODULE_HEADER_KEY = 0x80u,          // the key block ("RSA Private Key")
    QUILLO_MODULE_HEADER_KEY_BYTES = 260u,
    QUILLO_MODULE_HEADER_DEVICE_ID = 0x284u, // 16 bits: PCI device id
};
// The EMP pre-update looks at the module id without its top two bits.
#define QUILLO_MODULE_ID_VALUE_MASK 0x3FFFFFFFu
#define QUILLO_EMP_PRE_UPDATE_MODULE_ID 1u

// ---- check bits of the validation (the structured update asks for all: 0xFFFFFFFF) ----------------------
#define QUILLO_VALIDATE_SECURITY_REV 0x01u // the image's security revision not lower than the flash's
#define QUILLO_VALIDATE_FPA_SIZES 0x02u    // the FPA size words of modules 29, 30 and 33 equal
#define QUILLO_VALIDATE_MODULE_ID 0x04u
#define QUILLO_VALIDATE_MODULE_SIZE 0x08u
#define QUILLO_VALIDATE_DEVICE_ID 0x10u
#define QUILLO_VALIDATE_KEY 0x20u
#define QUILLO_VALIDATE_ALL 0x3Fu
// Checks of module 20 that run whatever the caller asks for: firmware for another device or another module
// never reaches the flash.
#define QUILLO_VALIDATE_EMP_ALWAYS (QUILLO_VALIDATE_MODULE_ID | QUILLO_VALIDATE_DEVICE_ID)

// ---- image flags the update's steps read here -----------------------------------------------------------
// The caller's explicit request to write an image without the full validation (a structured update's flag,
// also what a layout transition must be given to skip it); the EMP image's identity is checked still.
#define HWA_QUILLO_IMAGE_FLAG_SKIP_VALIDATION 0x00000020u
// The caller's explicit permission for the EMP pre-update to write the image's FPA as module 20.
#define HWA_QUILLO_IMAGE_FLAG_EMP_PRE_UPDATE 0x00000100u

// The family's ValidateImageForUpdate: the requested checks module by module (modules 0 to 26 that the
// device has and that are signed), the first failure ends it. 0xC86A2010 for a mismatch or a malformed image,
// 0xC86A205A for a lower security revision the firmware enforces; read failures keep their status. Checks
// not requested are logged as skipped, and module 20's module id and device id are compared always.
HWA_STATUS _HwaQuilloValidateImageForUpdate(HWA_ADAPTER_HANDLE handle, u32 checks, u8* image, u32 length);
// Whether the image and the device have adaptive NVM (map version above 0x2023 and none of the three
// pointers "no module").
HWA_STATUS _HwaQuilloIsAdaptiveNvmEnabled(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                          BOOLEAN* imageHasAnvm, BOOLEAN* deviceHasAnvm);
// The EMP image's first update of its own: the image's FPA of module 20 (module 29) is written as module 20
// when its device id is the first-generation emulation platform's, its module id 1 and its firmware version
// the one running. 0 without touching the flash when it does not apply. When it applies it needs
// HWA_QUILLO_IMAGE_FLAG_EMP_PRE_UPDATE in `flags` (else 0xC86A0007, nothing written), and the FPA's device
// id and module id must equal the device's module 20 (else 0xC86A2010, nothing written).
HWA_STATUS _HwaQuilloPreUpdateEmpImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags);
// Whether an EMP image (its header at byte 0, `bytes` long) is one for the device's module 20: the same
// device id and module id (the module id without its top two bits, which transition firmware sets
// otherwise). 0xC86A2010 for another or a header that does not fit; a failed read of the flash's is
// returned. Whatever writes firmware taken from an image as module 20 checks it first.
HWA_STATUS _HwaQuilloCheckEmpImageIdentity(HWA_ADAPTER_HANDLE handle, const u8* emp, u32 bytes);
// The device-id half of that check: firmware that runs as module 20 for a while under another module id
// (transition firmware) must still be firmware for this device.
HWA_STATUS _HwaQuilloCheckEmpImageDevice(HWA_ADAPTER_HANDLE handle, const u8* emp, u32 bytes);
