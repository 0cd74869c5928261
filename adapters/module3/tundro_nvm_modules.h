// The 10-gigabit adapter module's checksums of the firmware (manageability) module's sub-modules, in
// the device's NVM or in an image in memory: where the sub-modules are for each generation, and the
// t104's sub-module whose pointer can lie beyond the shadow RAM (in flash) and whose words are in the
// chosen shadow-RAM bank of a combination image.
//
// The firmware module's pointer (NVM word 0x0F) counts 4 KB units (0x800 words) when bit 15 is set and
// words when it is clear; 0 and 0xFFFF mean no module. Offsets are held in 32 bits: a module at or
// beyond word 0x10000 of an image keeps its place.
#pragma once
#include "device_i.h"

// update TRUE stores each sub-module's CRC-8, FALSE compares them; the first failure ends the run. 0
// without a firmware module. In an image the CRCs stored before a failure stay; in the device's NVM they go
// back to what they were, so that a failed update leaves the NVM as it found it.
HWA_STATUS _HwaTundroUpdateManageabilityChecksums(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                  BOOLEAN update);
// The NVM words an update of the sub-module CRCs changed on the device, with what they held: one word a
// sub-module at most.
struct TundroCrcJournal {
    static constexpr u32 kWords = 9;
    u32 place[kWords];
    u16 held[kWords];
    u32 count = 0;
};
// Every checksum of the device's NVM brought up to date: the sub-module CRCs, then the NVM checksum (which
// from the t104 on commits the shadow RAM). The first failure is the answer, and the CRC words already
// stored go back, so that a failed update leaves the NVM as it found it.
HWA_STATUS _HwaTundroUpdateAllChecksums(HWA_ADAPTER_HANDLE handle);
// Always 2.
u32 _HwaTundroGetManageabilityChecksumCount(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords);
// The CRC-8 of the sub-module that the word at `pointerWord` points to, and that pointer (0 or 0xFFFF:
// no sub-module, no CRC). The pointer word is read from the image when one is given, else from the NVM
// below its size and from flash beyond it. The sub-module's words are read from `bank` (a shadow-RAM
// bank of a combination image, as many words as the NVM) when given, else from the image, else from
// the NVM. 1 for bad arguments; HWA_MNG_CRC_CALCULATION_FAILED when a word of it cannot be read.
HWA_STATUS _HwaTundroCalculateFirmwareSubmoduleCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                    u16* bank, u32 pointerWord, u8* crc, u16* pointer);
// Stores (update TRUE) or compares the CRC-8 in the high byte of the sub-module's first word.
HWA_STATUS _HwaTundroCheckFirmwareSubmoduleCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                u16* bank, u32 pointerWord, BOOLEAN update);
