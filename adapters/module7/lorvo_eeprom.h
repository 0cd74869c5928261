// The 100-gigabit family's EEPROM operations, which work on the shadow RAM (NVM module 0) that the
// firmware serves and commits to the flash on request, and its MAC-address and Preserved Fields Area
// (PFA) operations. Offsets and counts are in 16-bit words unless a name says bytes.
#pragma once
#include "device_i.h"
#include "lorcore/lor_nvm.h"

// ---- library update and write-activate flags (shared with the flash update engine) -----------------------
#define HWA_LORVO_UPDATE_SKIP_MODULE7 0x0004u
#define HWA_LORVO_UPDATE_SKIP_IMAGE_CHECK 0x0020u
#define HWA_LORVO_UPDATE_PRESERVE_FULL 0x0080u
#define HWA_LORVO_UPDATE_ALLOW_WORKAROUND 0x0100u
#define HWA_LORVO_UPDATE_PRESERVE_NONE 0x0200u // wins over PRESERVE_FULL
#define HWA_LORVO_UPDATE_SKIP_MODULE13 0x0800u
#define HWA_LORVO_UPDATE_ACTIVATE_MODULE14 0x1000u
#define HWA_LORVO_UPDATE_ACTIVATE_MODULE7 0x2000u
#define HWA_LORVO_UPDATE_ACTIVATE_MODULE13 0x4000u
#define HWA_LORVO_UPDATE_SKIP_ACTIVATION 0x8000u

// The preservation value of the NVM command flag byte (none, all or selected) the library flags ask for.
u8 _HwaLorvoPreservationFromFlags(u32 flags);
// The write-activate command's flag byte: preservation value and activation bits.
u8 _HwaLorvoWriteActivateFlagByte(u32 flags);

// ---- shadow-RAM words the operations use ----------------------------------------------------------------
#define HWA_LORVO_SR_SERIAL_MAC_POINTER 0x07u
#define HWA_LORVO_SR_NVM_VERSION 0x18u
#define HWA_LORVO_SR_MAP_VERSION 0x29u
#define HWA_LORVO_SR_IMAGE_NVM_VERSION 0x2Au
#define HWA_LORVO_SR_ZIZARE_ID_LOW LOR_SR_ZIZARE_ID_LOW
#define HWA_LORVO_SR_ZIZARE_ID_HIGH LOR_SR_ZIZARE_ID_HIGH

// ---- MAC-address types (the library's numbering) and PFA records -----------------------------------------
#define HWA_LORVO_MAC_ADDRESS_LAN 0u
#define HWA_LORVO_MAC_ADDRESS_SAN 1u
#define HWA_LORVO_MAC_ADDRESS_PORT 3u
#define HWA_LORVO_MAC_ADDRESS_PF 4u
#define HWA_LORVO_MAC_ADDRESS_SERIAL 5u
#define HWA_LORVO_MAC_ADDRESS_MNG 7u
#define HWA_LORVO_MAC_ADDRESS_RDMA 8u
#define HWA_LORVO_MAC_ADDRESS_HLP 9u

#define HWA_LORVO_PFA_TLV_LAN_MAC 0x10Fu
#define HWA_LORVO_PFA_TLV_SAN_MAC 0x28u
#define HWA_LORVO_PFA_TLV_MNG_MAC 0x110u
#define HWA_LORVO_PFA_TLV_RDMA_MAC 0x39u
#define HWA_LORVO_PFA_TLV_HLP_MAC 0x11Eu

// ---- shadow-RAM operations (lorvo_eeprom.cpp) ------------------------------------------------------------
// The size in words read at open; 1 without an out argument. Also fills the adapter's EEPROM description.
HWA_STATUS _HwaLorvoGetShadowRamSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaLorvoReadShadowRam16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaLorvoReadShadowRamBuffer16(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u16* buffer);
// Lands in the shadow RAM; the flash follows at the next commit (UpdateEepromChecksum or WriteActivate).
HWA_STATUS _HwaLorvoWriteShadowRam16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
// The firmware recomputes the checksum word, then the shadow RAM is committed to the flash.
HWA_STATUS _HwaLorvoUpdateShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoVerifyShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoCalculateShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum);
HWA_STATUS _HwaLorvoWriteShadowRamImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN keepImage,
                                        u16* currentImage);
HWA_STATUS _HwaLorvoWriteSharedShadowRamImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                              BOOLEAN keepImage, BOOLEAN unused, u16* currentImage);
// Commits the shadow RAM to the flash; the caller holds the tools queue.
HWA_STATUS _HwaLorvoDumpShadowRam(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoWriteActivate(HWA_ADAPTER_HANDLE handle, u32 flags);
// A word of the image when one is given (0xC86A200A beyond it), else of the flash's valid bank in
// blank-flash mode, else of the shadow RAM.
HWA_STATUS _HwaLorvoReadImageOrNvmWord(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value, u16* image,
                                       u32 imageWords);
// "%.1x.%02x MAP%.1x.%02x" into a 64-byte text.
HWA_STATUS _HwaLorvoGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text);
HWA_STATUS _HwaLorvoGetNvmMapVersionString(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, char* text);
HWA_STATUS _HwaLorvoReadZIzareId(HWA_ADAPTER_HANDLE handle, u32* id);
HWA_STATUS _HwaLorvoWriteZIzareId(HWA_ADAPTER_HANDLE handle, u32 id);
HWA_STATUS _HwaLorvoReadPartNumberString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length);
BOOLEAN _HwaLorvoIsShadowRamPointerWord(HWA_ADAPTER_HANDLE handle, u32 offset);
HWA_STATUS _HwaLorvoSaveFactorySettings(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvoGetFwLog(HWA_ADAPTER_HANDLE handle, u16 bufferSize, void* buffer);

// ---- MAC-address and PFA operations (lorvo_eeprom.cpp) ---------------------------------------------------
// Word offset of the address entry (type, index) in the image or, without one, on the device; the third
// word's offset too when asked.
HWA_STATUS _HwaLorvoGetMacAddressOffset(HWA_ADAPTER_HANDLE handle, u32 type, u32 index, u32* offset,
                                        u32* thirdWordOffset, u16* image, u32 imageWords);
HWA_STATUS _HwaLorvoReadMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 type, u8* address, u32 index);
HWA_STATUS _HwaLorvoWriteMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 type, u8* address, u32 index);
HWA_STATUS _HwaLorvoReadMacAddressFromEeprom(HWA_ADAPTER_HANDLE handle, u32 type, u8* address);
HWA_STATUS _HwaLorvoWriteMacAddressToEeprom(HWA_ADAPTER_HANDLE handle, u32 type, u8* address);
HWA_STATUS _HwaLorvoWriteMacAddressToImageByIndex(HWA_ADAPTER_HANDLE handle, u32 type, u32 index, u16* image,
                                                  u32 imageWords);
// Copies the device's addresses into an image before it is written, so the update keeps them.
HWA_STATUS _HwaLorvoWriteMacAddressToImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords);
// Data offset (from PFA word 0) of the TLV of a type in a PFA buffer.
HWA_STATUS _HwaLorvoFindPfaSubmoduleOffsetInBuffer(HWA_ADAPTER_HANDLE handle, u16 type, u16* buffer,
                                                   u16 words, u32* offset);
// The TLV's data (when asked) and its length word.
HWA_STATUS _HwaLorvoFindPfaSubmoduleInBuffer(HWA_ADAPTER_HANDLE handle, u16 type, u16* buffer, u32 words,
                                             u16** data, u16* length);
// The PFA's length, and its words when a buffer is given (length words).
HWA_STATUS _HwaLorvoReadPfaArea(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u16* length,
                                u16* buffer);
// The PFA of the image (or of the device, read under flash ownership) read once: its length, and its
// words in a block of that length that the caller frees with HwaFreeMemory. HWA_NOT_ENOUGH_SPACE when no
// block can be had; on any failure nothing is handed out.
HWA_STATUS _HwaLorvoCopyPfaArea(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u16* length,
                                u16** copy);
// Shadow-RAM word offset of a TLV's data.
HWA_STATUS _HwaLorvoGetPfaSubmoduleOffset(HWA_ADAPTER_HANDLE handle, u32 type, u16* image, u32 imageWords,
                                          u32* offset);
HWA_STATUS _HwaLorvoGetPfaSubmoduleSize(HWA_ADAPTER_HANDLE handle, u32 type, u16* image, u32 imageWords,
                                        u32* size);
// The TLV count, and the types when a list is given.
HWA_STATUS _HwaLorvoGetPfaSubmoduleList(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u32* count,
                                        u32* types);
HWA_STATUS _HwaLorvoWriteImmediateField(HWA_ADAPTER_HANDLE handle, u16 id, u16 value, u16* image,
                                        u32 imageWords);
HWA_STATUS _HwaLorvoGetMacAddressPointerWord(HWA_ADAPTER_HANDLE handle, u32 type, u16* pointerWord);

// Partial operation records for the family's fill: the PFA operations (always), the shadow-RAM and MAC
// operations (EEPROM access), their normal-mode checksum update and MAC write (not in blank-flash mode),
// and the write-activate, firmware-log and factory-settings operations.
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoPfaOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoShadowRamOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoShadowRamNormalWrites;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoActivateOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoFactorySettingsOperations;
