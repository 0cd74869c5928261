// The 100-gigabit family's flash mapping and its register-level route to the flash, the controller's SPI
// flash controller. At open the flash is found on the memory BAR, measured by probing and mapped. The SPI
// controller serves the flash where the firmware's NVM commands do not (a blank flash, a debug firmware):
// reads, writes and sector erases, 4-KB sector rewrites, the whole image erased and written, the shadow-RAM
// checksum, the MAC addresses and an immediate field patched in the valid bank.
//
// A sector rewrite reads the sector, patches it, erases it and programs it back, so on its own a power cut
// between the erase and the last program takes what the sector held. The patches of the valid shadow-RAM
// bank (checksum, MAC address, immediate field) therefore go through the other bank: it is made a copy with
// the patch and the new checksum in it and marked valid before the valid bank's sectors are rewritten, and
// its mark is taken away after; at every flash cycle a bank that loads holds the old words or the new ones.
#pragma once
#include "device_i.h"
#include "hwastatus.h"

// ---- flash mapping at open -------------------------------------------------------------------------------
// The flash's physical address: BAR0 + 16 MB when the exposure register shows it on the BAR, else 0
// (protected flash).
HWA_STATUS _HwaLorvoStoreFlashAddress(HWA_ADAPTER_HANDLE handle);
// Sizes the flash by probing, sets the ids to 0xFAFA and maps the window: 0 when mapped (or mapped
// before), 0xC86A200D when the flash is not exposed, the mapping's status when it fails.
HWA_STATUS _HwaLorvoMapAndIdFlash(HWA_ADAPTER_HANDLE handle);
// The mapped window (required) and the physical address (may be NULL): 1 without the first output,
// 0xC86A200D without a window.
HWA_STATUS _HwaLorvoGetFlashAddress(HWA_ADAPTER_HANDLE handle, void** mapped, u64* physical);
// A binary search for the first unreadable 4-KB boundary, with dword probes through the firmware in normal
// mode and through the SPI controller otherwise, under write ownership. Always 0; *size is left as it was
// when ownership cannot be had, and is 0 when only the first 4 KB answer.
HWA_STATUS _HwaLorvoDiscoverFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);
// The usable flash size. With a debug firmware the size is discovered again once and the window mapped
// again for it; the status is that rediscovery's (0 when none ran).
HWA_STATUS _HwaLorvoSpiGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);

// ---- SPI transfers -----------------------------------------------------------------------------------
// Polls the controller's busy bit every `stepUs` (0: 10000) for up to `limitUs` (0: 500000); TRUE when it
// is still busy at the limit (or cannot be read), FALSE as soon as it reads idle.
BOOLEAN _HwaLorvoSpiWaitWhileBusy(HWA_ADAPTER_HANDLE handle, u32 limitUs, u32 stepUs);
// One read transfer of `count` bytes (4 to 64, whole dwords, inside one 64-byte line; else 1 with no
// register touched): 0xC86A2014 when the controller is busy before it starts, 0xC86A2052 when it stays busy
// or reports an error four times over.
HWA_STATUS _HwaLorvoSpiReadFlash(HWA_ADAPTER_HANDLE handle, u32 offset, u8* buffer, u8 count);
// Through the aligned dword that holds them; the word read refuses an odd offset and the dword read an
// unaligned one with 1.
HWA_STATUS _HwaLorvoSpiReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaLorvoSpiReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaLorvoSpiReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
// One program transfer under the read's rules (1 at once otherwise): 0xC86A2014 when the controller is
// busy before it starts; 0xC86A2051 at once on a size mismatch, or after four attempts that stay busy or
// end in an error. NOR flash: programming only clears bits, so the range must have been erased.
HWA_STATUS _HwaLorvoSpiWriteFlash(HWA_ADAPTER_HANDLE handle, u32 offset, const u8* data, u8 count);
HWA_STATUS _HwaLorvoSpiWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, const u8* data);
// Erases sector n (flash address n x 4096): 1 past the usable size, 0xC86A2025 when the controller stays
// busy or errs four times over.
HWA_STATUS _HwaLorvoSpiEraseFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector);
// The sector's 4096 bytes through HwaReadFlash8: 1 without a buffer or length, 0xC86A2052 for a buffer
// shorter than 4096; *length becomes 4096.
HWA_STATUS _HwaLorvoSpiReadFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector, u8* buffer, u32* length);
// Erases sector n and programs the buffer's 4096 bytes back in 64-byte pieces: 1 without a buffer or for
// one shorter than 4096.
HWA_STATUS _HwaLorvoSpiWriteFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector, const u8* buffer, u32 length);

// ---- whole image ---------------------------------------------------------------------------------------
// Every sector of the flash, under write ownership.
HWA_STATUS _HwaLorvoSpiEraseFlashImage(HWA_ADAPTER_HANDLE handle);
// The image from flash offset 0, 64 bytes at a time, blank pieces skipped, the pieces holding the banks'
// marks last. Flags: bit 0 the flash is not erased first (it must be blank already), bit 1 the adapter's
// MAC addresses are not carried into the image (they are when the flash holds an image). The caller's image
// is patched in place when addresses are carried. Over a flash with a valid bank the flash past the banks
// goes first and the banks in an order that keeps a bank that loads at every flash cycle. PHY debug mode is
// on for the write while the firmware runs.
#define HWA_LORVO_SPI_IMAGE_NO_ERASE 0x1u
#define HWA_LORVO_SPI_IMAGE_NO_MAC_CARRY 0x2u
HWA_STATUS _HwaLorvoSpiWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 size,
                                       HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaLorvoSpiWriteFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 size, u32 flags,
                                         HWA_PROGRESS_CALLBACK progress);

// ---- the valid bank ------------------------------------------------------------------------------------
// The flash offset of the valid shadow-RAM bank, its marks read through the SPI controller.
HWA_STATUS _HwaLorvoSpiGetShadowRamValidBankOffset(HWA_ADAPTER_HANDLE handle, u32* offset);
// The valid bank's checksum word value (0xBABA minus the sum of the other words, the VPD and PCIe ALT
// areas left out) over the shadow-RAM size the flash status reports: 0xC86A2038 when either area reaches the
// shadow RAM's end.
HWA_STATUS _HwaLorvoSpiCalculateChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum);
// Writes the checksum word of the valid bank (its first sector rewritten, through the other bank); nothing
// when it holds the right value already.
HWA_STATUS _HwaLorvoSpiUpdateChecksum(HWA_ADAPTER_HANDLE handle);
// Writes the six bytes of the address entry (type, index) in the valid bank, through the one or two
// sectors that hold them, with the bank's checksum in the same write.
HWA_STATUS _HwaLorvoSpiWriteMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 type, u8* address, u32 index);
// Sets the value of the first field whose key is `key` in the immediate-field module ({key, value} pairs
// behind the pointer at flash offset 0x9C) to `value`: 0xC86A0007 for a pointer that is not set and when no
// key matches (nothing written then). The bank's checksum follows a field inside the valid bank.
HWA_STATUS _HwaLorvoSpiWriteImmediateField(HWA_ADAPTER_HANDLE handle, u16 key, u16 value);

// Partial operation records for the family's fill: the SPI flash reads (flash access, no window, blank-flash
// or debug-firmware mode); the SPI size, erase and image writes (flash access, blank-flash or debug-firmware
// mode); the checksum update and MAC write on a blank flash (EEPROM access).
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoSpiFlashReadOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoSpiFlashOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoSpiBlankEepromOperations;
