// The 64 KiB EEPROM behind the Yonn PHY's own I2C controller (the boards QUILLO_DEV_ID_YONN_PHY_A and _B),
// driven through the PHY's MMD 31 registers: opening and closing the access (the PHY flash ownership pair
// of these boards), detection, byte and image reads and writes, erase, the unlocked byte engine with its
// completion wait, and the controller's access parameters.
//
// While the access is open the firmware's link management is off, the NVM is held, 31.0xF418 bit 0 is set
// and the PHY has been taken through its 31.0xF404 sequence; the adapter's PHY-flash-ownership-held flag
// says so. Closing restores 31.0xF418 from the word saved (per adapter) when it was opened.
#pragma once
#include "device_i.h"

// AcquirePhyFlashOwnership / ReleasePhyFlashOwnership on the Yonn boards. Closing an access that is not
// open warns and answers 0.
HWA_STATUS _HwaQuilloYonnPrepareEepromAccess(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloYonnReleaseEepromAccess(HWA_ADAPTER_HANDLE handle);
// DetectPhyEeprom: present by the status register or by a byte 0 that can be read; then the adapter's PHY
// EEPROM description (and `info`, when given) says 0x10000 bytes, detected.
HWA_STATUS _HwaQuilloYonnDetectPhyEeprom(HWA_ADAPTER_HANDLE handle, HWA_PHY_EEPROM_INFO* info);
// ReadPhyEeprom8 / WritePhyEeprom8: 1 for an address of 0x10000 or more; the access is opened and closed
// around the byte unless a caller holds it open.
HWA_STATUS _HwaQuilloYonnReadPhyEeprom8(HWA_ADAPTER_HANDLE handle, u32 address, u8* value);
HWA_STATUS _HwaQuilloYonnWritePhyEeprom8(HWA_ADAPTER_HANDLE handle, u32 address, u8 value);
// ReadPhyEepromImage: `count` (at least 0x10000) bytes, byte i from address i modulo 0x10000.
// WritePhyEepromImage: `length` (at most 0x10000) bytes from address 0. Both stop at the first failed
// byte and close the access they opened.
HWA_STATUS _HwaQuilloYonnReadPhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 count,
                                            HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaQuilloYonnWritePhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u8 ignored,
                                             HWA_PROGRESS_CALLBACK progress);
// ErasePhyEeprom: every byte 0.
HWA_STATUS _HwaQuilloYonnErasePhyEeprom(HWA_ADAPTER_HANDLE handle);
// The byte engine with the access already open.
HWA_STATUS _HwaQuilloYonnReadPhyEepromByte(HWA_ADAPTER_HANDLE handle, u32 address, u8* value);
HWA_STATUS _HwaQuilloYonnWritePhyEepromByte(HWA_ADAPTER_HANDLE handle, u32 address, u8 value);
// The byte engine's completion (200 × 200 µs): 0 for status code 0 or 1, HWA_TIMEOUT_ERROR for any other
// code; the last data byte into `data` when given.
HWA_STATUS _HwaQuilloYonnWaitForEepromOperationCompletion(HWA_ADAPTER_HANDLE handle, u8* data);
// The I2C controller's access parameters (31.0xF860-0xF866).
HWA_STATUS _HwaQuilloYonnSetEepromAccessParameters(HWA_ADAPTER_HANDLE handle, u32 a, u32 b, u32 c);
