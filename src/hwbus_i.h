// PCI configuration access through configuration mechanism #1: port 0xCF8 takes the configuration
// address, ports 0xCFC..0xCFF carry the data. Each port access is one kernel-driver request. On top
// of the port route sit the typed accessors that the device layer, the family modules and the
// diagnostics use. The capability walk over a header image and the brute-force bus scan are in
// pci_i.h; the 4096-byte extended space is in pciexp_i.h.
#pragma once
#include "hwadevice.h"
#include "hwatypes.h"
#include "pci_i.h"
#include "winhwbus_i.h"

// Configuration address written to port 0xCF8: 0x80000000 | Bus << 16 | Device << 11 |
// Function << 8 | (dword index * 4). The segment is not used (mechanism #1 reaches segment 0 only)
// and the index is not masked: the public entries bound it below 64.
u32 _HwaMakePciConfigAddress(const HWA_DEVICE_LOCATION* location, u32 dwordIndex);

// Byte-enable masks: bit k selects configuration byte k of the dword (bits 8k+7..8k). Values passed
// with a mask are positioned as in the dword (byte 2 is bits 23..16 of the value).
#define HWA_PCI_BYTES_ALL 0xFu
#define HWA_PCI_BYTES_LOW_HALF 0x3u
#define HWA_PCI_BYTES_HIGH_HALF 0xCu

// The dword mask of a byte-enable set (byte k selected: bits 8k+7..8k set).
u32 _HwaPciByteEnableMask(u32 byteEnables);
// A masked dword read through one route (the port route or the extended route): 1 for a NULL
// argument or an index at or above 'dwordLimit'; otherwise the route's status, with the bytes
// outside the mask cleared in *value (0 where the route gave nothing).
HWA_STATUS _HwaReadConfigBytesThrough(HWA_STATUS (*readDword)(HWA_DEVICE_LOCATION*, u32, u32*),
                                      u32 dwordLimit, HWA_DEVICE_LOCATION* location, u32 dwordIndex,
                                      u32 byteEnables, u32* value);

// ---- public accessors: each copies the location and returns 1 for a bad argument ---------------
// Clears 'count' dwords of the buffer, reads dwords 0..count-1 (count 1..64) and applies the
// device-id override of the location (the first dword becomes the override id and the library's
// vendor id).
HWA_STATUS HwaReadPciConfigSpace(HWA_DEVICE_LOCATION* location, u32* buffer, u32 count);
// One configuration dword (index below 64).
HWA_STATUS HwaReadPciConfig32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value);
// The dword with the bytes outside the mask cleared (not shifted).
HWA_STATUS HwaReadPciConfigBytes32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 byteEnables,
                                   u32* value);
// The 16-bit value at an even byte offset below 256: the lower half of dword offset/4 when the
// offset is a multiple of four, else its upper half. An odd offset is refused (1): it would name
// bytes of two halves.
HWA_STATUS HwaReadPciConfig16(HWA_DEVICE_LOCATION* location, u32 offset, u16* value);
HWA_STATUS HwaWritePciConfig32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value);
// Writes only the selected bytes of the dword.
HWA_STATUS HwaWritePciConfigBytes32(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 byteEnables,
                                    u32 value);
// Writes the value into the lower half of dword offset/4 (offset a multiple of four) or into its
// upper half; only those two bytes are written. Odd offsets are refused (1).
HWA_STATUS HwaWritePciConfig16(HWA_DEVICE_LOCATION* location, u32 offset, u16 value);

// ---- the port route itself ----------------------------------------------------------------------
// Without a driver connection no port can be reached: reads answer 0xFFFFFFFF and every access
// reports 0xC86A2015 ("Connection to driver failed"), so that an absent driver never passes for a
// present function with zeroed registers. Otherwise 0.
HWA_STATUS _HwaReadPciConfigDwordIo(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32* value);
HWA_STATUS _HwaWritePciConfigDwordIo(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 value);
// Masked write: mask 15 one dword write; mask 3 a 16-bit write to 0xCFC; mask 12 a 16-bit write of
// the upper half to 0xCFE; otherwise one 8-bit write per selected byte k (in the order 0..3) to
// 0xCFC + k, each after its own address write.
HWA_STATUS _HwaWritePciConfigBytesIo(HWA_DEVICE_LOCATION* location, u32 dwordIndex, u32 byteEnables,
                                     u32 value);
// The reader behind HwaReadPciConfigSpace (no argument checks of its own): clears the buffer,
// reads the dwords, stops at the first failure, and applies the device-id override on success.
HWA_STATUS _HwaReadPciConfigDwords(HWA_DEVICE_LOCATION* location, u32* buffer, u32 count);

// Applies the device-id override of the location to the first configuration dword: when the
// override table has a row, the dword becomes 0x6E2B in its lower half and the id in its upper half.
void _HwaApplyDeviceIdOverride(HWA_DEVICE_LOCATION* location, u32* firstDword);
