// The MAC addresses a 40-gigabit NVM keeps: LAN (PF), SAN and manageability addresses, one address per
// port, the PCIe serial-number address and, on the first generation, four lists of 40Gb addresses. Where
// each lives follows from the NVM's own pointer and version words, of the device or of an image. A flat
// NVM keeps the port and serial addresses as firmware NVM configuration elements instead of SR words; an
// image that carries immediate fields holds them there as well.
//
// "image" is an array of 16-bit words in SR order with its length in words; NULL (length 0) is the device.
// Every word taken from or put into an image is bounded by that length first: images are outside input.
#pragma once
#include "quillo_access.h"

// Address kinds (the kind argument of every operation here).
#define HWA_QUILLO_MAC_KIND_LAN 0u // same places as kind 4
#define HWA_QUILLO_MAC_KIND_SAN 1u
#define HWA_QUILLO_MAC_KIND_BMC 2u // manageability
#define HWA_QUILLO_MAC_KIND_PORT 3u
#define HWA_QUILLO_MAC_KIND_LAN_PF 4u // LAN address; written as index 0 by WriteMacAddressToEeprom
#define HWA_QUILLO_MAC_KIND_SERIAL 5u // PCIe serial-number address
#define HWA_QUILLO_MAC_KIND_LAST 5u
#define HWA_QUILLO_MAC_INDICES 16u // kinds 0, 1, 2, 4
#define HWA_QUILLO_MAC_PORTS 4u    // kind 3
#define HWA_QUILLO_MAC_WORDS 3u    // an address in the SR: byte 2i in bits 7:0 and 2i + 1 in 15:8 of word i
#define HWA_QUILLO_MAC_BYTES 6u

// Field bases of the NVM configuration element / immediate-field ids of the port and serial addresses.
#define HWA_QUILLO_MAC_FIELD_BASE_PORT 0x3Cu
#define HWA_QUILLO_MAC_FIELD_BASE_SERIAL 0x46u

// The four 40Gb address lists of the first generation: pointer pairs at these offsets from word 7's section.
#define HWA_QUILLO_40GB_MAC_FIELD_COUNT 4u
extern const u32 _HwaQuilloMac40GbFields[HWA_QUILLO_40GB_MAC_FIELD_COUNT]; // 0x2F, 0x31, 0x33, 0x35

// ---- the MAC-address operations of the table ----------------------------------------------------------
// Kind and the index the kind implies (this PF's number, the port number, or 0) passed to the by-index
// operation through the device layer.
HWA_STATUS _HwaQuilloReadMacAddressFromEeprom(HWA_ADAPTER_HANDLE handle, u32 kind, u8* address);
HWA_STATUS _HwaQuilloWriteMacAddressToEeprom(HWA_ADAPTER_HANDLE handle, u32 kind, u8* address);
// Port and serial addresses of a flat NVM (no transition running, no transition firmware) from the NVM
// configuration elements; everything else from the SR under read ownership ("Failed to read Shadow RAM").
HWA_STATUS _HwaQuilloReadMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 kind, u8* address, u32 index);
// Normal-mode write: the same split; SR words one by one ("Failed to write Port MAC Address").
HWA_STATUS _HwaQuilloWriteMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 kind, u8* address, u32 index);

// ---- places ---------------------------------------------------------------------------------------------
// The first word of the address and, for a port address, the place of its word 2 (`second` may be NULL).
// 1 for a kind above 5 or an index out of range; 0xC86A200B for LAN/BMC places under a first-generation map
// version below 0x2011 (0x1016 excepted); word reads' failures (0xC86A200A beyond an image).
HWA_STATUS _HwaQuilloGetMacAddressOffset(HWA_ADAPTER_HANDLE handle, u32 kind, u32 index, u32* first,
                                         u32* second, const u16* image, u32 imageWords);
// 0x3C for kind 3, 0x46 for kind 5; 1 for every other kind.
HWA_STATUS _HwaQuilloGetMacAddressFieldBase(HWA_ADAPTER_HANDLE handle, u32 kind, u16* base);
// The NVM configuration element id of word i (0 to 2) of the address `index` of a kind with a field base.
u16 _HwaQuilloMacAddressElementId(u16 base, u32 index, u32 word);
// Words i = 0, 1, 2 as the elements ((index × 10 + 2 − i) mod 256) << 8 | base under the Tools queue and
// flash ownership. 0xC86A0A06 (critical) / 0xC86A0A02 for a failed command.
HWA_STATUS _HwaQuilloReadMacAddressFromNvmConfig(HWA_ADAPTER_HANDLE handle, u32 kind, u8* address, u32 index);
HWA_STATUS _HwaQuilloWriteMacAddressToNvmConfig(HWA_ADAPTER_HANDLE handle, u32 kind, const u8* address,
                                                u32 index);
// The PF-to-port entry of PF `pf` (word(start + 2pf + 1) << 16 | word(start + 2pf)). 0xC86A200B under a
// first-generation map version below 0x2011.
HWA_STATUS _HwaQuilloReadPfPortNum(HWA_ADAPTER_HANDLE handle, u32 pf, u32* entry, const u16* image,
                                   u32 imageWords);
// Bits 15:5 of the word before port address 0's first word.
HWA_STATUS _HwaQuilloGetPortMacTableHeader(HWA_ADAPTER_HANDLE handle, u32* header);

// ---- writes into the device or an image -------------------------------------------------------------------
// The port address into its SR places (and, with an image, its immediate fields; a missing field is no
// failure). 0xC86A2038 for a place at or beyond the image's end.
HWA_STATUS _HwaQuilloWritePortMacAddress(HWA_ADAPTER_HANDLE handle, const u8* address, u32 port, u16* image,
                                         u32 imageWords);
// One immediate field (first-generation NVMs and second-generation ones below word 0x2B = 0x4000 have
// none: 0 and nothing written). 0xC86A0007 without the module or the id; 0xC86A2038 when the value's word
// lies at or beyond the image's end.
HWA_STATUS _HwaQuilloWriteImmediateField(HWA_ADAPTER_HANDLE handle, u16 id, u16 value, u16* image,
                                         u32 imageWords);
// The SR word (of the device, or of `image`) that holds the value of immediate field `id`: the word after
// the id in the module's (id, value) pairs. 0xC86A0007 without the module or the id.
HWA_STATUS _HwaQuilloFindImmediateField(HWA_ADAPTER_HANDLE handle, u16 id, u32* place, const u16* image,
                                        u32 imageWords);
#define HWA_QUILLO_IMMEDIATE_FIELD_STRIDE 0x10u // the ids of an address's words: base + this × i
// The three words of a port or serial address as the immediate fields base + 0x10 × i (the index does not
// enter the ids); 1 for a kind without a field base.
HWA_STATUS _HwaQuilloWriteMacAddressToImmediateField(HWA_ADAPTER_HANDLE handle, u32 kind, const u8* address,
                                                     u32 index, u16* image, u32 imageWords);
// The device's address of kind/index read straight into its place in the image (kind 3: 1).
HWA_STATUS _HwaQuilloWriteMacAddressToImageByIndex(HWA_ADAPTER_HANDLE handle, u32 kind, u32 index, u16* image,
                                                   u32 imageWords);
// Every address of the device into the image before it is written: serial, LAN/BMC/SAN by index, the port
// addresses re-paired through the PF-to-port tables of device and image, and on the first generation the
// 40Gb lists. A failure leaves the image partly updated.
HWA_STATUS _HwaQuilloWriteMacAddressToImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords);
// One 40Gb list (`field` one of _HwaQuilloMac40GbFields) copied from the device into the image: 2 × the
// smaller entry count words. 0xC86A200B for a list place of 0 or a list that does not fit the image; with
// `out` and room for them, the copied words also go there.
HWA_STATUS _HwaQuilloCopy40GbMacField(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u32 field,
                                      u16* out, u32 capacity);
// The four lists, when device and image both have a first-generation map version of at least 0x2048
// (otherwise a message and 0).
HWA_STATUS _HwaQuilloPreserve40GbMacAddresses(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords);

// ---- transition firmware -------------------------------------------------------------------------------
// Whether transition firmware answers the NVM progress command (0x0706), asked under the Tools queue.
BOOLEAN _HwaQuilloIsTransitionFwAvailable(HWA_ADAPTER_HANDLE handle);
