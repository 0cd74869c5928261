// A blank NVM programmed by the host: no firmware keeps the shadow RAM (SR), which exists only as the valid
// basic bank in the flash. The library finds that bank and the sections its pointer words locate, computes
// and writes the SR checksum into it, and patches MAC addresses and immediate fields. Every change is made
// to a copy of the valid bank that goes into the other bank and is marked valid before the old one stops
// being so: a power cut never leaves the flash without a bank that verifies.
#pragma once
#include "quillo_access.h"

// Section ids of the auto-generated pointer list (the SR words that locate them in the table).
#define HWA_QUILLO_SECTION_VPD 9u
#define HWA_QUILLO_SECTION_PCIE_ALT 18u
#define HWA_QUILLO_SECTION_COUNT 34u

// The flash offset of the one valid basic bank (0 or 0x10000); 0xC86A200F when both or neither are valid.
HWA_STATUS _HwaQuilloBlankFlashGetShadowRamPointer(HWA_ADAPTER_HANDLE handle, u32* bank);
// The SR word that points at section `section` (1 for an unknown id).
HWA_STATUS _HwaQuilloBlankFlashGetSectionPointerWord(HWA_ADAPTER_HANDLE handle, u32 section, u8* word);
// The flash offset of section `section`: page × 4096 for a pointer with bit 15 and a page, else inside the
// bank.
HWA_STATUS _HwaQuilloBlankFlashGetSectionPointer(HWA_ADAPTER_HANDLE handle, u32 section, u32* offset);
// The 4 KB page of a pointer value with bit 15, else 0 (the section lies in the SR).
HWA_STATUS _HwaQuilloBlankFlashIsSectionInShadowRam(HWA_ADAPTER_HANDLE handle, u16 value, u32* page);
// 0xBABA minus the sum of the valid bank's 64 KB words, without the checksum word and the 1024-byte VPD and
// PCIe ALT auto-load areas where they lie inside the bank.
HWA_STATUS _HwaQuilloBlankFlashCalculateChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum);
// The same checksum of the 64 KB `bank` as it lies in memory, the bank at flash offset `bankOffset`.
u16 _HwaQuilloBankChecksum(const u8* bank, u32 bankOffset);
// Where a bank keeps its checksum.
#define HWA_QUILLO_BANK_CHECKSUM_BYTE 0x7Eu
// UpdateEepromChecksum with a blank NVM: the valid bank, its checksum made good, committed into the other
// bank (nothing written when the checksum is right already).
HWA_STATUS _HwaQuilloBlankFlashUpdateChecksum(HWA_ADAPTER_HANDLE handle);
// WriteMacAddressByIndex with a blank NVM: the address's bytes patched into a copy of the valid bank (and,
// for kinds 3 and 5, its immediate fields), committed with its checksum into the other bank. 0xC86A200F for
// a place outside the bank.
HWA_STATUS _HwaQuilloBlankFlashWriteMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 kind, u8* address,
                                                      u32 index);
// One immediate field in the flash (second generation, word 0x2B at least 0x4000; else 0xC86A0007), committed
// as the address writes are.
HWA_STATUS _HwaQuilloBlankFlashWriteImmediateField(HWA_ADAPTER_HANDLE handle, u16 id, u16 value);
// One 40Gb list copied from the valid bank into `image` (`imageWords` long; every place checked against
// it); with `out` and room for them, the copied words also go there.
HWA_STATUS _HwaQuilloBlankFlashCopy40GbMacField(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                u32 field, u16* out, u32 capacity);
