// EEPROM access of the gigabit adapter module: the NVM kind and size found once per adapter and cached
// in its EEPROM description, word reads and writes, buffer reads and the checksum work, all on top of
// the shared code's NVM operations. On the platform-hub parts a word write lands in the shared code's
// shadow RAM, and the checksum update commits the whole image to the other flash bank.
#pragma once
#include "device_i.h"
#include "hwatypes.h"

// Operation-table slots.
HWA_STATUS _HwaKeltoGetEepromSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaKeltoManuallyDetectEeprom(HWA_ADAPTER_HANDLE handle);
BOOLEAN _HwaKeltoIsEepromPresent(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaKeltoReadEepromBuffer16(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u16* buffer);
HWA_STATUS _HwaKeltoWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaKeltoUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoVerifyEepromChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoCalculateEepromChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum);
// The size-word operations of the MAC types that keep no size word: they do nothing and return 0.
HWA_STATUS _HwaKeltoCalculateEepromSizeWordNone(HWA_ADAPTER_HANDLE handle, u16* sizeWord);
HWA_STATUS _HwaKeltoUpdateEepromSizeWordNone(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                             BOOLEAN* changed);
HWA_STATUS _HwaKeltoVerifyEepromSizeWordNone(HWA_ADAPTER_HANDLE handle);

// The adapter's private GetValue operation: stores 0.
HWA_STATUS _HwaKeltoGetPrivateValue(u32* value);

// The library NVM set-up (shared NVM parameters, CTRL_EXT bit 3 cleared from shared type 25 on).
void _HwaKeltoInitNvm(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaKeltoDetectAndIdEeprom(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN skipSettingsTest);
// Sets CTRL_EXT bit 13 (the controller reloads its NVM-backed registers) and waits 100 ms.
void _HwaKeltoReloadEeprom(HWA_ADAPTER_STRUCTURE* adapter);

// Internal steps of the detection.
// FALSE also when a word could not be read, which says nothing of the settings: then `*unreadable` (when
// given) is set and the settings are left as they were.
BOOLEAN _HwaKeltoAreStoredSettingsWorkable(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN* unreadable = NULL);
void _HwaKeltoLoadEepromSettings(HWA_ADAPTER_STRUCTURE* adapter);
BOOLEAN _HwaKeltoIsEepromChecksumValid(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaKeltoDetermineEepromType(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaKeltoSetEepromType(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN spi, u16 addressBits);
BOOLEAN _HwaKeltoDoesEepromAccessWork(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaKeltoUpdateEecdForEepromType(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaKeltoDetectSpiEepromSize(HWA_ADAPTER_STRUCTURE* adapter);

// NVM identity words (port number, MAC addresses, version strings, ZIzare id).
u32 _HwaKeltoGetPortNumber(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoReadMacAddressFromEeprom(HWA_ADAPTER_HANDLE handle, u32 index, u8* address);
HWA_STATUS _HwaKeltoReadMacAddressFromEepromG126(HWA_ADAPTER_HANDLE handle, u32 index, u8* address);
HWA_STATUS _HwaKeltoWriteMacAddressToEeprom(HWA_ADAPTER_HANDLE handle, u32 index, u8* address);
HWA_STATUS _HwaKeltoWriteMacAddressToEepromG126(HWA_ADAPTER_HANDLE handle, u32 index, u8* address);
HWA_STATUS _HwaKeltoGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text);
HWA_STATUS _HwaKeltoReadZIzareId(HWA_ADAPTER_HANDLE handle, u32* id);
HWA_STATUS _HwaKeltoWriteZIzareId(HWA_ADAPTER_HANDLE handle, u32 id);
HWA_STATUS _HwaKeltoGetOromVersionString(HWA_ADAPTER_HANDLE handle, char* text);

// Manageability checksums: update (TRUE) or compare (FALSE), on the device or on a caller's image.
HWA_STATUS _HwaKeltoUpdateManageabilityChecksums(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                 BOOLEAN update);
// Answers in the table slot that follows the update; the image arguments are not used.
u32 _HwaKeltoGetManageabilityChecksumKind(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords);

// ---- whole images and the size word --------------------------------------------------------------------
// Word 0 of each port's NVM section; how many a MAC type has is _HwaKeltoNvmSectionCount's answer.
inline constexpr u16 HWA_KELTO_PORT_SECTION_WORD[4] = {0x000, 0x080, 0x0C0, 0x100};
u32 _HwaKeltoNvmSectionCount(u32 macType);
// Whether NVM word `word` holds part of one of a MAC type's port addresses (words 0-2 of each of its
// sections) or, from type 65 on, the alternative-address pointer (word 0x37): words an alternative
// block or a checksum never overlays.
BOOLEAN _HwaKeltoIsAddressOrPointerWord(u32 macType, u32 word);
// Where a MAC type keeps the EEPROM size word (0x12, or 0x0F on the g111 and g112).
u32 _HwaKeltoSizeWordIndex(u32 macType);

HWA_STATUS _HwaKeltoWriteEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN overwriteMac,
                                     u16* current);
HWA_STATUS _HwaKeltoWriteEepromImageG126(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN overwriteMac,
                                         u16* current);
// `blocks` (vesk_protected_block records) is the caller's and stays so: the operation works on a copy.
HWA_STATUS _HwaKeltoWriteEepromImageKeepConfig(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN write,
                                               u16* current, u32 classMask, void* blocks, u16 blockCount);
HWA_STATUS _HwaKeltoWriteEepromImageToBuffer(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                             BOOLEAN overwriteMac, u16* buffer, s32 bufferWords);
HWA_STATUS _HwaKeltoEraseEeprom(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoCalculateEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* sizeWord);
HWA_STATUS _HwaKeltoUpdateEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN* changed);
HWA_STATUS _HwaKeltoVerifyEepromSizeWord(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoKeepMacAddressInImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);
HWA_STATUS _HwaKeltoComputeEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* sizeWord, u16* image, u32 words);
// Writes word 0x12 of a g109-class EEPROM, through the firmware when the word is locked.
HWA_STATUS _HwaKeltoWriteSizeWordByFirmwarePatch(HWA_ADAPTER_HANDLE handle, u16 value, u32 nvmSize);

// The firmware patch that rewrites a locked size word: the firmware's own code, which the library does
// not carry. It is configured here (HWA_KELTO_SIZE_WORD_PATCH_WORDS words; NULL removes it); without one,
// a locked size word cannot be written (0xC86A0003).
#define HWA_KELTO_SIZE_WORD_PATCH_WORDS 68u
HWA_STATUS _HwaKeltoSetSizeWordPatch(const u16* words, u32 count);
