// The 10-gigabit adapter module's whole-image NVM writes: a new image goes into the EEPROM or shadow RAM
// (or into a caller's buffer) with the words that belong to this adapter carried over from the device:
// its MAC addresses, the device-specific words and pointers, the size field of word 0, and in the
// keep-configuration variant whole configuration blocks.
#pragma once
#include "device_i.h"
#include "shared/tundro_type.h"

// The general writer: the buffer write, or word by word where that fails or the NVM takes no buffer
// writes (the t106 types in normal programming mode); then the manageability and NVM checksums. A write
// that fails (a word refused word by word too, a checksum that cannot follow) ends with the first failure
// and puts back the words it changed: the NVM is left as it was.
HWA_STATUS _HwaTundroWriteSharedEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                            BOOLEAN takeAddressesFromImage, BOOLEAN takeWordsFromImage,
                                            u16* previous);
HWA_STATUS _HwaTundroWriteEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                      BOOLEAN takeAddressesFromImage, u16* previous);
// Both take an image as it came: they refuse (0xC86A200B, nothing written) one shorter than the checksummed
// header, with a section its checksum counts past the words written, or whose checksum does not hold.
// The same writer for an image the library put together itself (the device's words with pointers it
// changed, blocks merged into a checked image): its layout is checked, not the checksum it carries.
HWA_STATUS _HwaTundroWriteAssembledEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                               BOOLEAN takeAddressesFromImage, BOOLEAN takeWordsFromImage,
                                               u16* previous);
// The device's own words put back as they were (addresses from the image, the device's kept words
// carried), with the checksum word they carry and committed without a new checksum: for an NVM whose
// checksum did not hold, which must not verify after.
HWA_STATUS _HwaTundroRestoreUnsealedEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);
// The shadow RAM put into the NVM as it stands, its checksum word untouched (from the t104 on; nothing to do
// where words are written into the NVM itself): for words that must outlive a power-on under a checksum that
// did not hold, and must not be sealed.
HWA_STATUS _HwaTundroCommitShadowRam(HWA_ADAPTER_HANDLE handle);
// The image check of the writers above on its own, for a whole-flash write to make before its first erase.
HWA_STATUS _HwaTundroCheckEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);
// Moves the configuration blocks of `categoryMask` from the current content (`currentImage`, or the NVM
// when it is NULL) into `newImage`, then writes it when `writeImage` is 1. `blocks` (NULL: found here)
// is an array of `blockCount` tundro_protected_block records; a caller's array stays the caller's.
HWA_STATUS HwaTundroWriteEepromImageKeepConfig(HWA_ADAPTER_HANDLE handle, u16* newImage, u32 words,
                                               BOOLEAN writeImage, u16* currentImage, u32 categoryMask,
                                               void* blocks, u16 blockCount);
// Prepares an image in memory: the device's addresses (unless taken from the image) and the size word.
HWA_STATUS _HwaTundroWriteEepromImageToBuffer(HWA_ADAPTER_HANDLE handle, u16* source, u32 sourceWords,
                                              BOOLEAN takeAddressesFromImage, u16* destination,
                                              s32 destinationWords);

void _HwaTundroPreserveAddressesInImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);
void _HwaTundroPreserveNvmWordsInImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);
// Drops the blocks the new image has no place for; 0xC86A2037 for a block whose length differs there.
HWA_STATUS _HwaTundroMergeProtectedBlocks(HWA_ADAPTER_HANDLE handle, tundro_protected_block* blocks,
                                          u16* blockCount, u16* newImage, u32 words);
