// Flash access through the firmware host interface (t105, t106_x, t106_a in normal programming mode):
// reads, writes and erases of flash bytes split into firmware commands, the flash part's identification,
// the authentication (and, for the firmware, the application) of a module written into the free
// provisioning area, the firmware's update behaviour, which modules are signed, and the image write and
// verify of the other programming modes, which first fix up the image's shadow-RAM checksum.
//
// Every command runs under flash ownership (read or write) unless the caller already holds it, and the
// transport takes the management semaphore itself.
#pragma once
#include "device_i.h"

// Reply timeouts (polls of 1 ms) of the flash commands.
#define HWA_TUNDRO_HI_FLASH_TIMEOUT_MS 500u
#define HWA_TUNDRO_HI_ERASE_TIMEOUT_MS 1000u
#define HWA_TUNDRO_HI_AUTHENTICATE_TIMEOUT_MS 5000u
// The most flash bytes one read or write command carries.
#define HWA_TUNDRO_HI_FLASH_CHUNK_BYTES 1024u
// The update behaviour that allows a module with a lower security revision.
#define HWA_TUNDRO_UPDATE_BEHAVIOR_ALLOW_LOWER_REVISION 3u

HWA_STATUS _HwaTundroHostIfReadFlashData(HWA_ADAPTER_HANDLE handle, u32 offset, u32 bytes, void* buffer,
                                         HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaTundroHostIfWriteFlashData(HWA_ADAPTER_HANDLE handle, u32 offset, u32 bytes, const void* data,
                                          HWA_PROGRESS_CALLBACK progress);
// Each reads 4 bytes at the offset (the narrower ones keep the first bytes, low byte first).
HWA_STATUS _HwaTundroHostIfReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaTundroHostIfReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaTundroHostIfReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaTundroHostIfWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS _HwaTundroHostIfWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaTundroHostIfWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
// *bytes is the buffer's size; when it is too small (or no buffer) it receives the flash size.
HWA_STATUS _HwaTundroHostIfReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* bytes,
                                          HWA_PROGRESS_CALLBACK progress);
// Erases the 4-KB sectors the region touches (a zero-length region erases nothing).
HWA_STATUS _HwaTundroHostIfEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 bytes);
HWA_STATUS _HwaTundroHostIfWriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 bytes, u32 offset,
                                            HWA_PROGRESS_CALLBACK progress);
// Binds the flash part the firmware reports (the protected part when it reports no id); always 0.
HWA_STATUS _HwaTundroHostIfIdentifyFlash(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaTundroHostIfAuthenticateModule(HWA_ADAPTER_HANDLE handle, u32 module);
// The firmware's update behaviour; 1 when it cannot be read.
u8 _HwaTundroHostIfReadUpdateBehavior(HWA_ADAPTER_HANDLE handle);
// The code command 0x34 names a module by.
u8 _HwaTundroGetFirmwareModuleCode(u32 module);
BOOLEAN _HwaTundroIsFlashModuleSigned(HWA_ADAPTER_HANDLE handle, u32 module);
// Puts the device's addresses and the checksum into the image's valid shadow-RAM bank.
HWA_STATUS _HwaTundroPrepareImageChecksum(HWA_ADAPTER_HANDLE handle, u8* image, u32 bytes);
HWA_STATUS _HwaTundroWriteFlashImageWithChecksum(HWA_ADAPTER_HANDLE handle, u8* image, u32 bytes,
                                                 HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaTundroVerifyFlashWithChecksum(HWA_ADAPTER_HANDLE handle, u32 start, u8* image, u32 bytes,
                                             u32* failedOffset, HWA_PROGRESS_CALLBACK progress);
