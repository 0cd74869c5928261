// The adapter's own settings carried across NVM layout changes. A flat NVM keeps them in the image's PFA, a
// list of typed sections; a structured NVM keeps them in SR sections reached through pointer words. These
// routines move the device's MAC addresses, feature configuration, PF allocation, OEM technology word and
// the PXE and boot-agent words into a new image of the other layout before it is written.
//
// Images are arrays of 16-bit words in SR order with their length in words; every place taken from an
// image (the PFA, its sections, the immediate pairs, the PF-allocation section) is bounded by it before
// use. A failure leaves the image partly changed; the device's SR is only written after every step
// succeeded.
#pragma once
#include "quillo_access.h"

// Flags of the transitions.
#define HWA_QUILLO_PRESERVE_SKIP_MAC 0x2u      // to flat: no MAC addresses; to structured: nothing at all
#define HWA_QUILLO_PRESERVE_SKIP_FEATURES 0x8u // to flat: no feature configuration
#define HWA_QUILLO_PRESERVE_PXE 0x40u          // keep-config: the PXE version and boot-agent words

// PFA section types.
#define HWA_QUILLO_PFA_FEATURE_CONFIG 0u
#define HWA_QUILLO_PFA_IMMEDIATE_FIELDS 1u
#define HWA_QUILLO_PFA_LAN_MAC_TABLE 15u
#define HWA_QUILLO_PFA_BMC_MAC_TABLE 16u
#define HWA_QUILLO_PFA_SAN_MAC_TABLE 17u
#define HWA_QUILLO_PFA_END 0xFFFFu

// Immediate-field ids of the PXE version (SR word 0x32) and the boot-agent capabilities (SR word 0x33).
#define HWA_QUILLO_IMMEDIATE_PXE_VERSION 0x4846u
#define HWA_QUILLO_IMMEDIATE_BOOT_AGENT 0x5246u
// The immediate field that carries the OEM technology word (MFP configuration).
#define HWA_QUILLO_IMMEDIATE_MFP 0x2C00u

// Where the transition to flat writes the new PFA into the device's SR.
#define HWA_QUILLO_PFA_SR_WORD 0x6800u

// The PFA of an image: start = image[0x40], its length L = image[start]; the sections may reach word L,
// so the PFA must end (start + L) inside the image. 0xC86A200B otherwise.
HWA_STATUS _HwaQuilloLocatePfa(const u16* image, u32 imageWords, u16** pfa, u32* length);
// The first section of `type` in the PFA (L its length word): `section` points at its type word, `length`
// gets its data length n. 1 for type 0xFFFF, for the 0xFFFF end or running past L; 0xC86A200B for a
// section of length 0, of length L or more, one that would end past word L, or a type word at word L.
HWA_STATUS _HwaQuilloFindPfaSection(HWA_ADAPTER_HANDLE handle, u16 type, u16* pfa, u32 pfaLength,
                                    u16** section, u16* length);
// The device's port (kind 3) or serial (kind 5) address into the PFA's immediate fields, word by word.
// 1 for a kind without a place, no section or no matching pair; 0xC86A200B for a pair list longer than
// its section.
HWA_STATUS _HwaQuilloWriteMacAddressToPfa(HWA_ADAPTER_HANDLE handle, u32 kind, u32 index, u16* pfa,
                                          u32 pfaLength);
// The device's whole LAN (4), BMC (2) or SAN (1) table into its PFA section; 0xC86A200B when the device
// table's length word differs from the section's length (the PFA then stays as it was).
HWA_STATUS _HwaQuilloCopyMacTableToPfa(HWA_ADAPTER_HANDLE handle, u32 kind, u16* pfa, u32 pfaLength);
// One immediate field of the PFA's section 1 set to `value`; 1 when no pair holds the id.
HWA_STATUS _HwaQuilloSetPfaImmediateField(HWA_ADAPTER_HANDLE handle, u16* pfa, u32 pfaLength, u16 id,
                                          u16 value);
// The device's feature records over the PFA records of the same feature (section 0).
HWA_STATUS _HwaQuilloCopyFeatureConfigFromDeviceToPfaBuffer(HWA_ADAPTER_HANDLE handle, u16* pfa,
                                                            u32 pfaLength);
// The device's OEM technology word into the PFA's MFP immediate field (0x2C00).
HWA_STATUS _HwaQuilloCopyMfpConfigFromDeviceToPfaBuffer(HWA_ADAPTER_HANDLE handle, u16* pfa, u32 pfaLength);

// Before a transition to flat: the device's serial, port, LAN, BMC and SAN addresses and its feature
// configuration into the image's PFA, then that PFA into the device's SR at word 0x6800 and the checksum.
HWA_STATUS _HwaQuilloPreserveFieldsInTransitionToFlat(HWA_ADAPTER_HANDLE handle, u32 flags, u16* image,
                                                      u32 imageWords);
// Before a transition to structured: the device's MAC addresses into the image (flags bit 1: nothing).
HWA_STATUS _HwaQuilloPreserveFieldsInTransitionToStructured(HWA_ADAPTER_HANDLE handle, u32 flags, u16* image,
                                                            u32 imageWords);
// With flags bit 6: the PXE version and boot-agent words of the current image (NULL: the device) into the
// new image's PFA immediate fields; without it a message and 0.
HWA_STATUS _HwaQuilloKeepConfigInTransitionToFlat(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                  const u16* current, u32 currentWords, u32 flags);
// For a structured image write: the device's OEM technology word and PF allocation into the image. A PF
// allocation of another size stays as the image has it (message, 0). 0xC86A0005 in blank NVM mode;
// 0xC86A200B for places outside the image.
HWA_STATUS _HwaQuilloPreservePfAllocation(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords);
// For a structured image write (and private operation 27): the device's feature settings over the image's
// records of the same feature. 0xC86A0005 when the device has no list (the caller takes it as success).
HWA_STATUS _HwaQuilloPreserveFeatureConfiguration(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords);
