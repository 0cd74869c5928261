// The 100-gigabit family's NVM map and the operations built directly on it: the valid shadow-RAM bank
// and the module copies, in the flash and in an image buffer; flash ownership (the firmware's NVM
// resource, held across calls); flash reads by byte, word, dword, module and whole image through the NVM
// read command; and the adapter's MAC address.
#pragma once
#include "device_i.h"
#include "hwastatus.h"
#include "lorvo_i.h"
#include "shared/lorvo_nvm.h"

// ---- the NVM map -----------------------------------------------------------------------------------------
// Flash offsets count in bytes from the start of the flash part (of the image, for an image buffer);
// shadow-RAM words count inside one bank. Multi-byte values are little-endian.

// Two shadow-RAM banks of 64 KB at the start of the flash; exactly one is marked valid.
#define LORVO_NVM_BANK_SIZE 0x10000u
#define LORVO_NVM_BANK0_OFFSET 0x000000u
#define LORVO_NVM_BANK1_OFFSET 0x010000u
#define LORVO_NVM_BANK_VALID_MASK 0xC0u // bits 7:6 of a bank's word 0
#define LORVO_NVM_BANK_VALID 0x40u

// Shadow-RAM words of the map (the checksum's words are in shared/lorvo_nvm.h).
#define LORVO_SR_NVM_CTRL_WORD 0x00u // second-copy selection bits of the modules below
#define LORVO_SR_PFA_PTR 0x40u
#define LORVO_SR_MOD14_PTR 0x42u
#define LORVO_SR_MOD14_SIZE 0x43u
#define LORVO_SR_OROM_PTR 0x44u
#define LORVO_SR_OROM_SIZE 0x45u
#define LORVO_SR_MOD13_PTR 0x46u
#define LORVO_SR_MOD13_SIZE 0x47u
#define LORVO_SR_IMMEDIATE_PTR 0x4Eu // read from bank 0 whichever bank is valid

// Control-word bits that select the second copy of a module.
#define LORVO_NVM_CTRL_OROM_BANK 0x08u
#define LORVO_NVM_CTRL_MOD13_BANK 0x10u
#define LORVO_NVM_CTRL_MOD14_BANK 0x20u

// A module pointer with bit 15 set counts 4-KB units (bits 14:0), else 16-bit words; size words count
// 4-KB units per copy.
#define LORVO_NVM_PTR_4K_UNITS 0x8000u
#define LORVO_NVM_PTR_VALUE_MASK 0x7FFFu
#define LORVO_NVM_PTR_ERASED 0xFFFFu // a module pointer word of an erased shadow RAM
#define LORVO_NVM_SECTOR_BYTES 4096u

// The library's NVM module numbers.
#define LORVO_NVM_MODULE_SR 0u
#define LORVO_NVM_MODULE_OROM 7u
#define LORVO_NVM_MODULE_13 13u
#define LORVO_NVM_MODULE_14 14u

// The header of a signed module (7 and 14): at the start of module 14 and in the last 660 bytes of
// module 7; field offsets from the header base.
#define LORVO_SIGNED_HDR_BYTES 660u
#define LORVO_SIGNED_HDR_MODULE_SIZE 24u
#define LORVO_SIGNED_HDR_SECURITY_REV 40u
#define LORVO_SIGNED_HDR_LAD_MODULE_ID 60u
#define LORVO_SIGNED_HDR_RSA_KEY 128u
#define LORVO_SIGNED_HDR_RSA_KEY_BYTES 260u
#define LORVO_SIGNED_HDR_DEVICE_ID 644u

// Images: at least this long for both bank marks to be read; type 1 (16 zero bytes then 5A A5 F0 0F)
// is compared with the flash from 4096 bytes in; module 14 of an image carries a shadow-RAM image from
// byte 0x2C0 on.
#define LORVO_IMAGE_MIN_BYTES (LORVO_NVM_BANK1_OFFSET + 2u)
#define LORVO_IMAGE_TYPE_HEADERED 1u
#define LORVO_IMAGE_HEADER_BYTES 4096u
#define LORVO_IMAGE_MOD14_SR_OFFSET 0x2C0u

// ---- claims around one operation ------------------------------------------------------------------------
// The tools-queue claim and, unless the adapter holds it already, flash ownership (write or read), given
// back in reverse order when the object goes. Status() is 0, the tools queue's failure, or the ownership
// failure ("ERROR: Failed to acquire flash ownership\n").
class HwaLorvoFlashAccess {
  public:
    HwaLorvoFlashAccess(HWA_ADAPTER_HANDLE handle, BOOLEAN write);
    ~HwaLorvoFlashAccess();
    HwaLorvoFlashAccess(const HwaLorvoFlashAccess&) = delete;
    HwaLorvoFlashAccess& operator=(const HwaLorvoFlashAccess&) = delete;
    HWA_STATUS Status() const { return status_; }
    // Whether the failure, if any, was the ownership's (the tools queue was had).
    bool OwnershipFailed() const { return toolsQueue_ && status_ != HWA_SUCCESS; }
    // Gives the ownership back now, if this claim took it: whether the firmware took it back.
    HWA_STATUS Release();

  private:
    HWA_ADAPTER_HANDLE handle_;
    HWA_STATUS status_ = HWA_SUCCESS;
    bool toolsQueue_ = false;
    bool flash_ = false;
};

// ---- adapter MAC address ---------------------------------------------------------------------------------
// Through the shadow RAM's PFA (type 0 for this PF): with EEPROM access.
HWA_STATUS _HwaLorvoReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress);
HWA_STATUS _HwaLorvoSetAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u32 index, u8* address);
// Through the MAC-address commands 0x0107 / 0x0108: 0xC86A2019 when the command fails. The index is not
// used.
HWA_STATUS _HwaLorvoReadAdapterMacAddressAq(HWA_ADAPTER_HANDLE handle, u8* macAddress);
HWA_STATUS _HwaLorvoSetAdapterMacAddressAq(HWA_ADAPTER_HANDLE handle, u32 index, u8* address);

// ---- layout ----------------------------------------------------------------------------------------------
// The flash offset of the valid shadow-RAM bank (0 or 0x10000): 0xC86A200F when neither or both banks
// are marked valid; 1 for a missing output.
HWA_STATUS _HwaLorvoGetShadowRamValidBankOffset(HWA_ADAPTER_HANDLE handle, u32* offset);
// The same through another word read of the flash (the SPI controller's, say).
typedef HWA_STATUS (*HwaLorvoFlashRead16)(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaLorvoValidBankOffsetThrough(HWA_ADAPTER_HANDLE handle, HwaLorvoFlashRead16 read16, u32* offset);
// The same in an image laid out like the flash: 1 for a missing image or output or a zero length,
// 0xC86A2010 for an image too short to hold both bank marks.
HWA_STATUS _HwaLorvoGetShadowRamValidBankOffsetFromImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                                         u32* offset);

BOOLEAN _HwaLorvoIsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module);
BOOLEAN _HwaLorvoIsFlashModuleSigned(HWA_ADAPTER_HANDLE handle, u32 module);
// 4096 for an image of type 1, else 0.
HWA_STATUS _HwaLorvoGetFlashVerifyStartOffset(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32* offset);
// The shadow-RAM word holding the module's pointer: 1 for module 0 and unsupported modules.
HWA_STATUS _HwaLorvoGetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* pointerWord);
// The flash offset of the module's selected copy (module 0: the valid bank).
HWA_STATUS _HwaLorvoGetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* offset);
// The size in bytes of one copy of the module.
HWA_STATUS _HwaLorvoGetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size);
// The same taken from an image's valid bank.
HWA_STATUS _HwaLorvoGetFlashModuleOffsetFromImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                                  u32 module, u32* offset);
HWA_STATUS _HwaLorvoGetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                                 u32* size);
// Points into the caller's image at the module (no copy): 1 for an unsupported module, 0xC86A2010 when
// its size or offset cannot be found or the module does not lie wholly inside the image.
HWA_STATUS _HwaLorvoGetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                            u8** moduleData, u32* moduleSize);

// ---- flash ownership -------------------------------------------------------------------------------------
// The firmware's NVM resource, held across calls: a second acquire skips, one release frees it, and
// blank-flash mode needs none. The release answers a failed release command.
HWA_STATUS _HwaLorvoAcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write);
HWA_STATUS _HwaLorvoReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle);
// Takes the ownership for one operation unless it is held (`taken` says whether it was taken here, to be
// given back); an owed release is taken over, so that the operation gives it back.
HWA_STATUS _HwaLorvoTakeFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write, BOOLEAN* taken);
// Gives back an ownership an operation took for itself; a release the firmware refuses is owed
// (HWA_LORVO_OWNERSHIP_RELEASE_OWED), sent again by the next operation that takes the ownership.
HWA_STATUS _HwaLorvoGiveBackFlashOwnership(HWA_ADAPTER_HANDLE handle);

// ---- flash reads through the NVM read command
// -------------------------------------------------------------- 0xC86A2052 when the read fails.
HWA_STATUS _HwaLorvoReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaLorvoReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaLorvoReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
// `length` bytes from `offset` inside the module, in pieces that stop at 4-KB boundaries; the buffer is
// filled with 0xFF first. 1 for an unsupported module or a request past the module's end.
HWA_STATUS _HwaLorvoReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer,
                                    u32 length);
// The whole flash dword by dword: 0xC86A0002 with the flash size in *length when the buffer is missing
// or shorter than the flash.
HWA_STATUS _HwaLorvoReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                   HWA_PROGRESS_CALLBACK progress);

// Partial operation records for the family's fill: with flash access; the firmware flash reads (flash
// access, no window, normal mode); the module lookups and reads (normal or debug-firmware mode); the MAC
// address through commands (firmware access, flash not blank) and through the PFA (EEPROM access).
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoFlashOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoFlashReadOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoFlashModuleOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoMacAddressAqOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoMacAddressOperations;
