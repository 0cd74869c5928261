// The 10-gigabit adapter module's NVM identity: the MAC addresses the NVM holds (the port's LAN
// address, the SAN address, the alternate address and the port's slot of the SAN MAC block), the port
// number with the NVM's LAN-function swap, the NVM version as text and the ZIzare id.
//
// A stored address is three NVM words, word k holding bytes 2k (low byte) and 2k + 1. Words go through
// the device layer's word operations, so that every generation's NVM route and size check applies.
#pragma once
#include "device_i.h"

// Address types of the MAC-address operations.
#define HWA_TUNDRO_MAC_ADDRESS_LAN 0u       // this port's LAN address
#define HWA_TUNDRO_MAC_ADDRESS_SAN 1u       // the SAN address
#define HWA_TUNDRO_MAC_ADDRESS_ALTERNATE 5u // the alternate address
#define HWA_TUNDRO_MAC_ADDRESS_SAN_SLOT 6u  // this port's slot of the SAN MAC block

// The version text's buffer.
#define HWA_TUNDRO_NVM_VERSION_TEXT_SIZE 64u

// 1 when the NVM swaps the LAN functions (read failures count as not swapped).
u8 _HwaTundroIsLanFunctionSwapped(HWA_ADAPTER_HANDLE handle);
// The port the adapter is: its PCI function, exchanged when the NVM swaps the LAN functions (not on the
// t101_3 and t101_4 boards, whose port follows their own NVM flags).
u32 _HwaTundroGetPortNumber(HWA_ADAPTER_HANDLE handle);
// Where the alternate address lies, from the NVM (`image` NULL) or from an image of `imageWords` words:
// "The adapter does not support this feature" when the MAC type has none or P6 is blank or outside,
// "Configuration failed" for an image too short to hold P6.
HWA_STATUS _HwaTundroGetAlternateMacAddressOffset(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                  u16* offset);
HWA_STATUS _HwaTundroReadAlternateMacAddress(HWA_ADAPTER_HANDLE handle, u8* address);
// Into the NVM (`image` NULL) or into an image (words at or past `imageWords` are left out); the t105
// keeps the three words in the order O + 3, O, O + 1.
HWA_STATUS _HwaTundroWriteAlternateMacAddress(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                              const u8* address);
HWA_STATUS _HwaTundroReadMacAddressFromEeprom(HWA_ADAPTER_HANDLE handle, u32 type, u8* address);
HWA_STATUS _HwaTundroWriteMacAddressToEeprom(HWA_ADAPTER_HANDLE handle, u32 type, u8* address);
// The alternate address for address type 5; "The adapter does not support this feature" for any other.
HWA_STATUS _HwaTundroReadMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 type, u8* address, u32 index);
// "%04x.%04x" of words 0x29 and 0x2A before the t104; the version word 0x18 as "1.23.4" on the t104 and
// as "1.34" from the t105 (at most 64 bytes with the terminator).
HWA_STATUS _HwaTundroGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text);
// The ZIzare id of words 0x2D and 0x2E as the NVM version record reads it; always succeeds.
HWA_STATUS _HwaTundroReadZIzareId(HWA_ADAPTER_HANDLE handle, u32* id);
// The low half into word 0x2D, then the high half into word 0x2E; the first failure.
HWA_STATUS _HwaTundroWriteZIzareId(HWA_ADAPTER_HANDLE handle, u32 id);
