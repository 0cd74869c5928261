// The 40-gigabit NVM as the family's flash code sees it: the two basic banks that each can hold the shadow
// RAM (SR), the SR words that describe the rest of the flash (control word, pointer words, size words), and
// the map from the library's flash-module numbers to each module's pointer word, size and FPA (the flash
// area the firmware erases as a whole). The operations here answer layout questions for the device (its SR
// and flash) and for a new image (a byte copy of a whole flash from offset 0).
//
// Every word taken from an image is bounded by the image's length before it is read: an image is outside
// input, and a module located in it lies wholly inside it or is refused with 0xC86A2010.
#pragma once
#include "quillo_access.h"

// ---- QUILLO_SHADOW_RAM_LAYOUT: flash byte offsets and SR word numbers ----------------------------------
enum QUILLO_SHADOW_RAM_LAYOUT : u32 {
    QUILLO_NVM_BANK0_OFFSET = 0x00000u, // first copy of the SR
    QUILLO_NVM_BANK1_OFFSET = 0x10000u, // second copy
    QUILLO_NVM_BANK_BYTES = 0x10000u,
    // A bank is valid when its first word has bits 7:6 = 01.
    QUILLO_NVM_BANK_VALID_MASK = 0xC0u,
    QUILLO_NVM_BANK_VALID = 0x40u,
    // The shortest image whose two bank words can be read.
    QUILLO_NVM_IMAGE_MIN_BYTES = QUILLO_NVM_BANK1_OFFSET + 2u,

    QUILLO_SR_CONTROL_WORD = 0x00u,
    QUILLO_SR_CONTROL_SECOND_COPY = 0x20u, // bit 5: the active copy of the NVM bank (module 14) is the second
    QUILLO_SR_CONTROL_FLAT = 0x1000u,      // bit 12: flat NVM; clear: structured
    QUILLO_SR_MODULE7_STRUCTURED_PTR = 0x05u,
    QUILLO_SR_IMAGE_FLAGS = 0x10u, // of an image: bit 15 asks for a bank switch first
    QUILLO_SR_IMAGE_BANK_SWITCH = 0x8000u,
    // Adaptive-NVM pointers: present above map version 0x2023 unless one reads "no module".
    QUILLO_SR_ANVM_PTR_A = 0x4Du,
    QUILLO_SR_ANVM_PTR_B = 0x49u,
    QUILLO_SR_ANVM_PTR_C = 0x4Eu,
    QUILLO_SR_ANVM_MIN_MAP_VERSION = 0x2024u,
    QUILLO_SR_IMMEDIATE_FIELD_PTR = 0x4Eu,

    // Pointer words: bit 15 set locates a module at (value & 0x7FFF) × 4096, clear a word offset (× 2).
    QUILLO_MODULE_POINTER_4K = 0x8000u,
    QUILLO_MODULE_POINTER_VALUE = 0x7FFFu,
    QUILLO_MODULE_POINTER_UNIT = 0x1000u, // also the unit of the size words
    QUILLO_MODULE_POINTER_NONE = 0xFFFFu, // 0xFFFF and 0x7FFF: no module
    QUILLO_MODULE_POINTER_NONE_4K = 0x7FFFu,
};

// ---- QUILLO_NVM_MODULE_POINTER_MAP ------------------------------------------------------------------
// Library flash-module numbers of the family.
enum QUILLO_NVM_MODULE : u32 {
    QUILLO_MODULE_SHADOW_RAM = 0,
    QUILLO_MODULE_FLAT_IMAGE = 7, // the module that is its own FPA in the flat view
    QUILLO_MODULE_OPTION_ROM = 8,
    QUILLO_MODULE_PHY = 9,
    QUILLO_MODULE_NEW_MAP_ONLY = 11,
    QUILLO_MODULE_METADATA = 12,
    QUILLO_MODULE_NVM_BANK = 14,
    QUILLO_MODULE_EMP_IMAGE = 20,
    QUILLO_MODULE_FPA_FIRST = 29, // 29 to 33: the FPAs themselves
    QUILLO_MODULE_FPA_EMP = 29,
    QUILLO_MODULE_FPA_SMALL = 30,
    QUILLO_MODULE_FPA_ANVM = 31,
    QUILLO_MODULE_FPA_NVM_BANK = 32,
    QUILLO_MODULE_FPA_PHY = 33,
    QUILLO_MODULE_FPA_LAST = 33,
    QUILLO_MODULE_RO_UPDATE = 36,
    QUILLO_MODULE_LAST_VALIDATED = 26, // the image validation walks modules 0 to this one
};

// What picks the second column of a row over the first.
enum QUILLO_MODULE_CHOICE : u8 {
    QUILLO_CHOICE_FIXED,           // the first column always
    QUILLO_CHOICE_FLAT_VIEW,       // the second column in the flat view
    QUILLO_CHOICE_SECOND_GEN,      // the second column on the second-generation controller (MAC type 0x50003)
    QUILLO_CHOICE_BCM_PHY,         // the second column on the Broadcom-PHY board
    QUILLO_CHOICE_NEW_MAP,         // the second column under the new map
    QUILLO_CHOICE_SIZE_WORD,       // size: the SR word in the first column × 4096
    QUILLO_CHOICE_SIZE_FLAT_IMAGE, // size of module 7: SR word 0x45 × 4096 when flat and no transition runs,
                                   // the second column when structured with a transition, else as module 8
    QUILLO_CHOICE_SIZE_NVM_BANK,   // size of module 14: the second column when structured with a transition,
                                   // else the SR word in the first column × 4096
};
// Which controllers carry a module signed (with a QUILLO_MODULE_HEADER).
enum QUILLO_MODULE_SIGNED : u8 {
    QUILLO_SIGNED_NEVER,
    QUILLO_SIGNED_ALWAYS,
    QUILLO_SIGNED_FIRST_GEN,
    QUILLO_SIGNED_SECOND_GEN,
};
#define QUILLO_NO_POINTER_WORD 0xFFu
#define QUILLO_NO_FPA 0xFFu

struct QUILLO_NVM_MODULE_POINTER_MAP {
    u8 Module;
    u8 PointerWord[2]; // QUILLO_NO_POINTER_WORD: none
    u8 PointerChoice;  // QUILLO_MODULE_CHOICE
    u32 Size[2];       // bytes, or the SR size word (QUILLO_CHOICE_SIZE_*)
    u8 SizeChoice;
    u8 Fpa[2]; // QUILLO_NO_FPA: none
    u8 FpaChoice;
    u8 Signed;        // QUILLO_MODULE_SIGNED
    const char* Name; // in messages, or NULL
};
// One row per module the family knows, in module order; every other module number has no pointer, size or
// FPA.
extern const QUILLO_NVM_MODULE_POINTER_MAP _HwaQuilloModuleMap[];
extern const u32 _HwaQuilloModuleMapRows;
// The row of a module, or NULL.
const QUILLO_NVM_MODULE_POINTER_MAP* _HwaQuilloFindModuleRow(u32 module);

// ---- the layout operations of the table -------------------------------------------------------------
// Which modules the device has, by the flat or structured view (a control word that cannot be read counts
// as structured).
BOOLEAN _HwaQuilloIsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module);
// FALSE for a module the device does not have; else whether the module carries a header on this MAC type.
BOOLEAN _HwaQuilloIsFlashModuleSigned(HWA_ADAPTER_HANDLE handle, u32 module);
// The SR pointer word of a module: 1 for an unsupported module, NULL or a module without a pointer.
HWA_STATUS _HwaQuilloGetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* pointerWord);
// The module's size in bytes on the device (no supported check): 1 for a module without a size.
HWA_STATUS _HwaQuilloGetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size);
// The size as an image gives it: module 14 and the FPAs 29 to 33 from the size words of the image's valid
// bank (the image may be a shadow RAM alone; 1 when the word lies beyond the image, 0xC86A2010 without a
// valid bank), every other module the device's size.
HWA_STATUS _HwaQuilloGetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image,
                                                  u32 length, u32* size);
// The module's flash offset on the device: module 0 the valid basic bank, others their pointer word.
// 0xC86A2010 when neither bank is valid, 0xC86A200F for a pointer word that names no module.
HWA_STATUS _HwaQuilloGetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* offset);
// The module inside an image: a pointer into `image` and its size, the whole module inside the image.
// 1 unsupported module or a module that starts at or past the image's end, 0xC86A0007 module 36,
// 0xC86A2010 a short image, invalid banks or a module that runs past the image's end, 0xC86A200F a pointer
// word that names no module.
HWA_STATUS _HwaQuilloGetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                             u8** moduleData, u32* moduleSize);

// ---- an image's shadow RAM -------------------------------------------------------------------------------
// The byte offset of the image's valid basic bank (bank 0 when both are valid), the whole bank inside the
// image; 0xC86A2010 otherwise.
HWA_STATUS _HwaQuilloGetImageBankOffset(const u8* image, u32 length, u32* bank);
// SR word `word` of the image's valid bank: 0xC86A2010 without a valid bank or beyond the image. The image
// may be a shadow RAM alone, shorter than a bank.
HWA_STATUS _HwaQuilloReadImageSrWord(const u8* image, u32 length, u32 word, u16* value);
// A pointer word's flash byte offset: bit 15 set (value & 0x7FFF) × 4096, clear a word offset (value × 2).
u32 _HwaQuilloModulePointerToOffset(u16 pointer);
// The pointer values that name no module (0xFFFF and 0x7FFF).
BOOLEAN _HwaQuilloIsNoModulePointer(u16 pointer);

// ---- supporting operations -------------------------------------------------------------------------------
// Control-word bit 12 of the device's SR (image NULL) or of the image's valid bank (an image may be a
// shadow RAM alone); always FALSE on the first-generation controller.
HWA_STATUS _HwaQuilloIsFlatNvm(HWA_ADAPTER_HANDLE handle, BOOLEAN* flat, const u8* image, u32 length);
// The FPA module number of a module: 1 unsupported or NULL; a module without an FPA leaves `fpa` as set.
HWA_STATUS _HwaQuilloGetFlashModuleFpa(HWA_ADAPTER_HANDLE handle, u32 module, u32* fpa);
// Whether an SR word holds a module pointer for the MAC type and the firmware version (major << 16 | minor).
BOOLEAN _HwaQuilloIsFlashModulePointer(HWA_ADAPTER_HANDLE handle, u32 firmwareVersion, u32 word);
// The modules the device shows in the flat view: (flat and no transition) or (structured and a transition to
// flat runs). A failed flat-NVM read is returned.
HWA_STATUS _HwaQuilloIsFlatView(HWA_ADAPTER_HANDLE handle, BOOLEAN* flatView);
// New module map: MAC type 0x50001, or 0x50003 with revision 0 and map version 0x1035 on, or revision 1 and
// 0x1025 on. A failed map-version read is returned (and reads as no new map).
HWA_STATUS _HwaQuilloIsNewModuleMap(HWA_ADAPTER_HANDLE handle, BOOLEAN* newMap);
// The running firmware version held in the flash (major << 16 | minor): on a flat NVM the firmware's own,
// else the 32-bit value at byte 0x3C8 of module 20 with its halves swapped.
HWA_STATUS _HwaQuilloGetLoopbackFirmwareVersion(HWA_ADAPTER_HANDLE handle, u32* version);
// The version at byte 0x3C8 of module 20 (or of its FPA) as the library writes versions.
#define QUILLO_EMP_FIRMWARE_VERSION_OFFSET 0x3C8u
u32 _HwaQuilloSwapVersionHalves(u32 stored);
