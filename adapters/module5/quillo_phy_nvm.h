// The memories beside the 40-gigabit board's external PHY: the SPI flash behind the Aquantia-type and
// Birrel PHYs (the PHY address bracket around the flash driver, the search over the port PHYs), the
// Cortina PHY's EEPROM (finding the I2C port that carries the PHY, the image write and read), the Birrel
// PHY's firmware version, and the PHY-ID NVM (a 256-byte EEPROM at I2C device 0xA8 on port 1 or 3 of the
// second generation).
#pragma once
#include "device_i.h"

// Operation-table slots of the PHY flash: each runs the flash driver with the PHY flash address selected
// and the caller's PHY address selected again afterwards.
HWA_STATUS _HwaQuilloDetectPhyFlash(HWA_ADAPTER_HANDLE handle, HWA_PHY_FLASH_INFO* info);
HWA_STATUS _HwaQuilloReadPhyFlashImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size,
                                       HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaQuilloWritePhyFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 size, u8 option,
                                        HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaQuilloErasePhyFlash(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloReadPhyFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaQuilloWritePhyFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);

// DetectPhyEeprom: chooses the bit-bang I2C port carrying the Cortina PHY (once; later calls keep it).
HWA_STATUS _HwaQuilloCortinaDetectI2CPhyEeprom(HWA_ADAPTER_HANDLE handle, HWA_PHY_EEPROM_INFO* info);
// WritePhyEepromImage: byte 0 (the PHY boots only from an EEPROM whose byte 0 is valid) is cleared first and
// written last, after the other bytes read back as written. A length of 0, and images (also reads) longer
// than the EEPROM's 16-bit addresses reach, are refused with 1.
HWA_STATUS _HwaQuilloCortinaWritePhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u8 ignored,
                                                HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaQuilloCortinaReadPhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 count,
                                               HWA_PROGRESS_CALLBACK progress);

// GetPhyFirmwareVersionEx (an HWA_PHY_FIRMWARE_VERSION, module 0 only) and GetPhyFirmwareVersionString.
HWA_STATUS _HwaQuilloBirrelGetPhyFirmwareVersionEx(HWA_ADAPTER_HANDLE handle, u32 module, void* version);
HWA_STATUS _HwaQuilloBirrelGetPhyFirmwareVersionString(HWA_ADAPTER_HANDLE handle, u32 module, char* buffer,
                                                       u64 size);

// The PHY-ID NVM: detection (1 on the first generation), the slots IsPhyIdNvmSupported, the bytes and the
// images. An image's length must be even, and a written one at most 256 (else 1); a read longer than the
// part wraps at 256. Before a detection has found the part, the bytes and images answer 0xC86A0007 and
// touch nothing. `progress` is the callback.
HWA_STATUS _HwaQuilloGetPhyIdNvmConfiguration(HWA_ADAPTER_HANDLE handle);
BOOLEAN _HwaQuilloIsPhyIdNvmSupported(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloWritePhyIdNvmByte(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
HWA_STATUS _HwaQuilloReadPhyIdNvmByte(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaQuilloWritePhyIdNvmImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u64 progress);
HWA_STATUS _HwaQuilloReadPhyIdNvmImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 length, u64 progress);
