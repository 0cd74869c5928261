// The EEPROM of an external PHY that makes it reachable through a few of its registers (the PHY answers
// on an I2C address or an MDIO address), and the PHY's firmware version.
//
// Slots a family installs for such a board (the 40-gigabit family installs the byte, erase, address and
// version functions in its own table and calls detection, reload and the unlocked byte accesses from its
// own code): DetectPhyEeprom _HwaCortinaDetectI2CPhyEeprom or _HwaCortinaDetectMdioPhyEeprom,
// GetPhyAddress _HwaCortinaGetPhyAddress, ReadPhyRegister16/WritePhyRegister16 the I2C or MDIO register
// access, ReadPhyRegister16Ex/WritePhyRegister16Ex the I2C forms, ReadPhyEeprom8/WritePhyEeprom8,
// ReadPhyEepromImage/WritePhyEepromImage, ErasePhyEeprom, GetExternalPhyFirmwareVersion,
// GetPhyFirmwareVersionEx and GetPhyFirmwareVersionString.
//
// Detection stores the PHY's address in the adapter's PHY EEPROM record (with the size 0xFFFF and the
// detected flag); every register access uses the stored address. The image operations give the PHY
// flash ownership back for 5 ms every 512 bytes.
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "phy_version.h"

// The EEPROM's size in bytes (the PHY addresses it with 16 bits), and the PHY registers around an image
// write: the write mode (1 while the image is written) and the register that takes the key marking the
// image written.
#define HWA_CORTINA_EEPROM_SIZE 0xFFFFu
#define HWA_CORTINA_IMAGE_WRITE_MODE 0x0011u
#define HWA_CORTINA_IMAGE_WRITTEN 0x0014u
#define HWA_CORTINA_IMAGE_WRITTEN_KEY 0xD232u

// 0 when found; 0xC86A2019 when no I2C address answers, 1 when no MDIO address does.
HWA_STATUS _HwaCortinaDetectI2CPhyEeprom(HWA_ADAPTER_HANDLE handle, HWA_PHY_EEPROM_INFO* info);
HWA_STATUS _HwaCortinaDetectMdioPhyEeprom(HWA_ADAPTER_HANDLE handle, HWA_PHY_EEPROM_INFO* info);
// The PHY's address, from the (first) detection.
u32 _HwaCortinaGetPhyAddress(HWA_ADAPTER_HANDLE handle);
// Register access at the stored address: over I2C (the Ex forms ignore their page), or MDIO device 0.
HWA_STATUS _HwaCortinaReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value);
HWA_STATUS _HwaCortinaWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value);
HWA_STATUS _HwaCortinaReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 reg, u16* value);
HWA_STATUS _HwaCortinaWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 reg, u16 value);
HWA_STATUS _HwaCortinaReadMdioPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value);
HWA_STATUS _HwaCortinaWriteMdioPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value);
// One EEPROM byte with the PHY flash ownership held by the caller: 0xC86A2029 (read) or 0xC86A200C
// (write) when the PHY does not finish within half a second.
HWA_STATUS _HwaCortinaReadPhyEeprom8Unlocked(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaCortinaWritePhyEeprom8Unlocked(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
// The same, taking and giving back the ownership; the written byte is read back (0xC86A200C when it does
// not hold the value).
HWA_STATUS _HwaCortinaReadPhyEeprom8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaCortinaWritePhyEeprom8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
// The first `count` bytes (at most 0xFFFF, else 1); the callback gets the percentage every 256 bytes.
HWA_STATUS _HwaCortinaReadPhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 count,
                                         HWA_PROGRESS_CALLBACK progress);
// Writes byte 0 last (the PHY boots from the EEPROM only when byte 0 is valid), only after the other bytes
// read back as written, and reloads the PHY; 0xC86A200C when a byte does not read back. The PHY leaves
// its image-write mode also after a failure.
HWA_STATUS _HwaCortinaWritePhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u8 ignored,
                                          HWA_PROGRESS_CALLBACK progress);
// Clears byte 0, which leaves the EEPROM without a valid image.
HWA_STATUS _HwaCortinaErasePhyEeprom(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaCortinaReloadPhyEeprom(HWA_ADAPTER_HANDLE handle);
// The version word (major 15:12, minor 11:8, build 7:0); the record (selector 0 only, else 1); the text
// "major.minor.build" in hex (0 without writing when the version cannot be read).
HWA_STATUS _HwaCortinaGetPhyFirmwareVersion(HWA_ADAPTER_HANDLE handle, u16* version);
HWA_STATUS _HwaCortinaGetPhyFirmwareVersionEx(HWA_ADAPTER_HANDLE handle, u32 selector, void* record);
HWA_STATUS _HwaCortinaGetPhyFirmwareVersionString(HWA_ADAPTER_HANDLE handle, u32 selector, char* buffer,
                                                  u64 size);
