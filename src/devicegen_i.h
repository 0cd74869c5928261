// Operations that several controller families share and install in their adapters' operation tables,
// the small routines the families' shared hardware code calls back into, the transmit-buffer pool
// that all transmit queues of one adapter draw from, descriptor copies, and the offload defaults the
// families install at initialisation.
//
// Register access through the PCI-configuration window: one register access is an address write to
// the window's address dword (the register offset with the enable bit set), a data access at the
// window's data dword, and an address write with the enable bit cleared, all under the window's spin
// lock. The family fills the window description (HWA_ADAPTER_STRUCTURE PciIo* fields) before it
// installs these; a zero in any of the three fields means the window is not configured.
//
// Unless said otherwise an operation answers 0xC86A2001 for a handle that is not in the handle table
// and 1 for a missing required pointer.
#pragma once
#include "device_i.h"
#include "hwastatus.h"
#include "hwatypes.h"

// ---- link ------------------------------------------------------------------------------------------

// The settings a link reset or a family's defaults are about to apply, under `heading`: the
// autonegotiation enable (its low byte), the advertised flow control and speeds, the forced speed and
// the loopback mode, one line each, with `mask`.
void _HwaPrintLinkSettings(HWA_DEBUG_MASK mask, const char* heading, const HWA_LINK_SETTINGS* settings);
// GetLinkSettings of the families that keep no settings of their own beside the adapter's: a copy of
// what the last link reset applied (or the family's defaults), HWA_PARAMETER_INVALID without `settings`.
HWA_STATUS _HwaCopyAdapterLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);

// ---- PHY, MSI and MSI-X, register and configuration helpers ----------------------------------------

// Paged PHY access as one plain access: register (page << 5) | (offset & 0x1F), cut to 16 bits.
HWA_STATUS _HwaGenericReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16* value);
HWA_STATUS _HwaGenericWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16 value);

// MSI-X from the adapter's configuration space: without the capability present is FALSE and the table
// address and offset are 0. Otherwise the table address is the base address of the BAR the capability
// names (its flag bits masked; a 64-bit memory BAR takes the next BAR as its upper half), the table
// offset the capability's offset field, and the vector mask the family's (0 when it has none). 0.
HWA_STATUS _HwaGenericGetMsixInfo(HWA_ADAPTER_HANDLE handle, u32* vectorMask, u64* tableAddress,
                                  u32* tableOffset, u32* capabilityOffset, u8* present);
// MSI: whether the capability is there and where. 0.
HWA_STATUS _HwaGenericGetMsiInfo(HWA_ADAPTER_HANDLE handle, u32* capabilityOffset, u8* present);
// One dword of the mapped MSI-X table; 0xC86A0005 when the family has not mapped it.
HWA_STATUS _HwaGenericReadMsixTable32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value);
HWA_STATUS _HwaGenericWriteMsixTable32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value);

// 0xC86A2001 for a handle that is not in the handle table, 1 for a missing value pointer or a window
// that is not configured; otherwise the first failing configuration access's status, or 0.
HWA_STATUS _HwaReadMacRegister32ViaIo(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaWriteMacRegister32ViaIo(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);

// EEPROM size probe for parts whose size the hardware does not report. It relies on an EEPROM smaller
// than the addressed range repeating itself: 0xA5A5 is written to the last word of a candidate size
// (starting at 0x8000 words) and read back at the last word of ever smaller sizes; the first size
// where it is missing gives twice that size. While a pass finds the pattern missing at the candidate
// itself (the write did not take), the next pass tries half the candidate, down to 128 words. The
// word the pattern overwrote is written back. The adapter's EEPROM size follows each candidate, so
// that the device calls' bounds checks allow the probe addresses, and ends at the size found, which
// is also stored in *size (when given). Read and write failures are not looked at: nothing else may
// use the EEPROM while this runs. The probe is destructive while it runs: a probe interrupted between
// the pattern write and the restore (power loss, a killed process) leaves 0xA5A5 in the EEPROM's last
// word, which the NVM checksum then no longer covers.
void _HwaGenericDetectEepromSize(HWA_ADAPTER_HANDLE handle, u32* size);

// ---- image-or-device EEPROM words and the manageability checksums ----
// Without an image (NULL) the word accessors reach the adapter's EEPROM through the device API; with
// one they address the image of 'imageWords' words. The checks take update TRUE to store the value
// computed and FALSE to compare against the stored one.

// CRC-8 with polynomial 0x07, initial value 0, most significant bit first, no final XOR.
u8 _HwaCrc8Update(u8 crc, u8 value);
HWA_STATUS _HwaReadEepromImageWord(HWA_ADAPTER_HANDLE handle, u32 index, u16* image, u32 imageWords, u16* value);
HWA_STATUS _HwaWriteEepromImageWord(HWA_ADAPTER_HANDLE handle, u32 index, u16* image, u32 imageWords, u16 value);
HWA_STATUS _HwaCalculateAsf1Crc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u32 firstByte, u8* crc);
HWA_STATUS _HwaCheckAsf1Crc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u16 crcWord, u32 firstByte,
                             BOOLEAN update);
HWA_STATUS _HwaCalculateAsf2Checksum(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u16 pointer,
                                     u16* checksum);
HWA_STATUS _HwaCheckAsf2Checksum(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, BOOLEAN update);
HWA_STATUS _HwaCalculateManageabilityModuleCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                u32 pointerWord, u8* crc, u16* pointer);
HWA_STATUS _HwaCheckManageabilityModuleCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u32 pointerWord,
                                            BOOLEAN update);
HWA_STATUS _HwaCalculateManageabilitySectionCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                 u32 pointerWord, u8* crc, u16* pointer);
HWA_STATUS _HwaCheckManageabilitySectionCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                             u32 pointerWord, BOOLEAN update);
HWA_STATUS _HwaCalculateFirmwareModuleCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u32 firstWord,
                                           u8* crc, u16* end);
HWA_STATUS _HwaCheckFirmwareModuleCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u32 firstWord,
                                       BOOLEAN update);

// _HwaReadMacReg and _HwaReadMacReg64 are declared with the other register helpers in device_i.h.
// A silent device (its BARs gone, or off the bus) reads all ones. `value` is what a register that cannot
// read all ones on a live device read, `bits` wide (8, 16 or 32): HWA_CANNOT_ACCESS_REGISTERS, with a line
// at HWA_DEBUG_ERRORS, when it is all ones; else HWA_SUCCESS.
HWA_STATUS _HwaCheckRegisterAnswer(u32 offset, u32 value, u32 bits);
// The family's check that the device still answers (its DeviceAnswers): 0 while it does, or when the family
// has no check; HWA_CANNOT_ACCESS_REGISTERS once it stopped decoding; 0xC86A2001 for a bad handle. What a
// silent device reads is all ones, which the callers must not take for a register, a flash or a state.
HWA_STATUS _HwaDeviceAnswers(HWA_ADAPTER_HANDLE handle);
// The liveness check of a family that names one 32-bit register (by the number its register operations
// take) that never reads all ones on a live device: what a family installs as its DeviceAnswers.
template <u32 Register> HWA_STATUS _HwaDeviceAnswersAt(HWA_ADAPTER_HANDLE handle) {
    return _HwaCheckRegisterAnswer(Register, _HwaReadMacReg(handle, Register), 32);
}
// A flash erase that found nothing to do may have found a silent device, whose flash reads as blank:
// success stands only when the device still answers.
template <HWA_STATUS (*Erase)(HWA_ADAPTER_HANDLE), HWA_STATUS (*Answers)(HWA_ADAPTER_HANDLE)>
HWA_STATUS _HwaEraseFlashAnswered(HWA_ADAPTER_HANDLE handle) {
    const HWA_STATUS status = Erase(handle);
    return status != HWA_SUCCESS ? status : Answers(handle);
}
// A little-endian word of the extended configuration space; 0xFFFF when it cannot be read.
u16 _HwaReadPciConfigWord(HWA_ADAPTER_HANDLE handle, u32 byteOffset);
HWA_STATUS _HwaWritePciConfigWord(HWA_ADAPTER_HANDLE handle, u32 byteOffset, u16 value);
// Turns a to z into capitals in place; NULL is ignored.
void _HwaToUpperCase(char* text);
// Blinks the adapter's LED by switching it (HwaSetAdapterLed) for `seconds`: off on even steps, on on odd
// ones, `intervalMs` each. The time is counted in 64 bits, so that a long blink ends.
void _HwaToggleAdapterLed(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 intervalMs);

// ---- IEEE 1588 register steps the families share (their registers and bits as arguments) ----------------
// The adapter's time-sync defaults: a cleared configuration with mode 0 and a clock period of 1 at
// `clockUnit`, stored with HwaSetTimesyncConfiguration.
HWA_STATUS _HwaSetDefaultTimesyncClock(HWA_ADAPTER_HANDLE handle, s32 clockUnit);
// A latched time stamp: its low word, then its high word, whose read releases the latch. Without one
// (`latched` clear in register `control`) "No timestamp found", and 0 in *stamp; `stamp` may be NULL.
HWA_STATUS _HwaTakeLatchedTimestamp(HWA_ADAPTER_HANDLE handle, u32 control, u32 latched, u32 low, u32 high,
                                    u64* stamp);
// Writes the system time's low then high word while `hold` is set in register `holdRegister`, whose
// value is put back afterwards.
void _HwaWriteHeldSystemTime(HWA_ADAPTER_HANDLE handle, u32 holdRegister, u32 hold, u32 low, u32 high,
                             u64 time);
// A signed step of the time through two words: the magnitude's low half, then its high half with `sign`
// set for a negative step (and cleared otherwise).
void _HwaWriteTwoWordTimeAdjustment(HWA_ADAPTER_HANDLE handle, u32 low, u32 high, u32 sign, s64 delta);
// Corrects the clock rate held in an increment register: the value in `valueMask` moves by
// |delta| x value / scale, up for a positive delta and down otherwise, and is written back with
// `periodOne` in its period field. The product is taken in 128 bits, so that no correction wraps or turns
// round; the result saturates at 1 (the clock never stops) and at `valueMask` (it never spills into the
// period). A scale of 0 writes nothing and gives 1; otherwise the status of the write.
HWA_STATUS _HwaScaleTimeIncrement(HWA_ADAPTER_HANDLE handle, u32 incrementRegister, u32 valueMask, u32 periodOne,
                                  u64 scale, s64 delta);

// ---- Lanseal --------------------------------------------------------------------------------------------
// Turns both Lanseal engines off: clears the enable-mode bits `txMode` of register `txControl` and
// `rxMode` of register `rxControl`, each read, modified and written; the rest of both registers stays.
void _HwaStopLansealEngines(HWA_ADAPTER_HANDLE handle, u32 txControl, u32 txMode, u32 rxControl, u32 rxMode);

// ---- EEPROM, OTP and verification --------------------------------------------------------------------

// Updates the source image's EEPROM size word, then copies the smaller of the two counts from the
// source into the destination: from word 0 when keepNothing is TRUE, else from word 3 so that the
// destination keeps its MAC address. 1 for a missing handle, 0xC86A200B for a missing image.
HWA_STATUS _HwaGenericWriteEepromImageToBuffer(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                               BOOLEAN keepNothing, u16* destination, s32 destinationWords);

// Writes an image into the adapter's EEPROM through the family's word operations: from word `first` up to
// the smaller of `words` and the part's size, only the words that differ from `previous` where it is given,
// then the manageability checksums and the image checksum. A word or checksum that fails puts back every
// word the part held before and answers its status, so that the EEPROM never keeps part of the new image
// under the old checksum.
HWA_STATUS _HwaGenericWriteEepromImageWords(HWA_ADAPTER_HANDLE handle, const u16* image, u32 words, u32 first,
                                            const u16* previous);

// OTP through the adapter's word and lock-bit operations (HwaReadOtp32, HwaWriteOtp32,
// HwaGetOtpLockBit, HwaSetOtpLockBit). Only 4-byte OTP words are supported (0xC86A0005 otherwise).
HWA_STATUS _HwaGetOtpSize(HWA_ADAPTER_HANDLE handle, u32* size);
// The data length and lock-bit length are in/out: the room given, then what was done. Data goes no
// further than the room given; lock bits cover every lock block.
HWA_STATUS _HwaReadOtp(HWA_ADAPTER_HANDLE handle, u8* data, u32* dataLength, u8* lockBits, u32* lockBitLength);
HWA_STATUS _HwaWriteOtp(HWA_ADAPTER_HANDLE handle, u8* data, u32* dataLength, u8* lockBits, u32* lockBitLength);
// The first run of all-zero OTP words in unlocked lock blocks, searched below the last 16 bytes.
HWA_STATUS _HwaGetAvailableOtpSize(HWA_ADAPTER_HANDLE handle, u32* size);

// Compares image bytes from the family's verify start plus the caller's start offset up to the end of
// the image with the flash: through the flash window first, then, for what lies beyond the window,
// through a serial read. 0xC86A2010 with the offset of the first difference, 0xC86A2052 with the offset
// of a failed read.
HWA_STATUS _HwaGenericVerifyFlash(HWA_ADAPTER_HANDLE handle, u32 startOffset, u8* image, u32 length,
                                  u32* differenceOffset, HWA_PROGRESS_CALLBACK progress);
// Compares one NVM module of a combined image with the module in flash.
HWA_STATUS _HwaGenericVerifyNvmModule(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 module,
                                      u32* differenceOffset, HWA_PROGRESS_CALLBACK progress);

// ---- transmit-buffer pool (the adapter is passed as its object) ----------------------------------------

#define HWA_TX_BUFFER_NONE 0xFFFFFFFFu
// The fewest buffers a partly failed allocation keeps.
#define HWA_TX_BUFFER_MINIMUM 8u

// The bytes of one queue buffer (a receive buffer or a pooled transmit buffer): the family's largest,
// or less when the platform's largest contiguous DMA allocation is smaller, so that every buffer is one
// allocation.
u32 _HwaQueueBufferSize(u32 familyMaximum);

// Allocates count zero-filled DMA buffers. A pool that still holds buffers is freed first (its
// auxiliary array stays). When a buffer cannot be had, 0xC86A202E keeps at least 8 obtained ones;
// with fewer the pool is freed and the answer is 0xC86A2013. 1 for a missing adapter or a count of 0.
HWA_STATUS _HwaAllocateTransmitBuffers(HWA_ADAPTER_STRUCTURE* adapter, u32 count, u32 bufferSize, u32 alignment);
// Frees the buffers, the entries and the auxiliary array. 1 for a missing adapter, else 0.
HWA_STATUS _HwaFreeTransmitBuffers(HWA_ADAPTER_STRUCTURE* adapter);
// Marks every buffer free; 0xC86A2003 for an empty pool.
HWA_STATUS _HwaResetTransmitBuffers(HWA_ADAPTER_STRUCTURE* adapter);
u32 _HwaGetFreeTransmitBufferCount(HWA_ADAPTER_STRUCTURE* adapter);
// Takes the first free buffer from the search start for the queue; HWA_TX_BUFFER_NONE when none is free.
u32 _HwaGetNextAvailableTransmitBuffer(HWA_ADAPTER_STRUCTURE* adapter, u32 queue);
// One more use of a buffer the queue owns; 1 for an empty pool, an index beyond it or another owner.
HWA_STATUS _HwaHoldTransmitBuffer(HWA_ADAPTER_STRUCTURE* adapter, u32 index, u32 queue);
// One use less (the buffer is free at none); *index becomes HWA_TX_BUFFER_NONE. 1 as for the hold,
// and for a buffer without uses.
HWA_STATUS _HwaReleaseTransmitBuffer(HWA_ADAPTER_STRUCTURE* adapter, u32* index, u32 queue);
// The smaller of the queue's free descriptors and the pool's free buffers.
HWA_STATUS _HwaGenericGetTransmitResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);

// ---- descriptors: 16 bytes for length codes 0 to 3, 32 above -------------------------------------------

// The address to work on: the DMA descriptor itself only with direct access in user-mode mapping,
// otherwise the local buffer after a copy of the descriptor into it.
void* _HwaFetchDescriptor(void* descriptor, void* local, u32 lengthCode, BOOLEAN direct);
// Copies the local copy back (nothing when the descriptor was edited in place); the copy's result.
void* _HwaStoreDescriptor(void* descriptor, void* local, u32 lengthCode, BOOLEAN direct);
void* _HwaGetDescriptorAddress(void* descriptor, u32 lengthCode);
// Prints a descriptor held in this process's memory (a fetched copy), mask HWA_DEBUG_PACKET_DUMP.
void _HwaPrintDescriptor(void* descriptor, u32 lengthCode);

// ---- offload defaults and accessors -------------------------------------------------------------------

// The key and salt of the default IP-security test association: a library setting, test-only, never
// printed. The default key is one fixed word repeated four times.
struct HWA_IPSEC_TEST_KEY {
    u32 Key[4];
    u32 Salt;
};
// A NULL key puts the default back. 0.
HWA_STATUS HwaSetIpSecTestKey(const HWA_IPSEC_TEST_KEY* key);
// 1 for a NULL output.
HWA_STATUS HwaGetIpSecTestKey(HWA_IPSEC_TEST_KEY* key);

// One test association (the test key) in a table of the adapter's SA count, stored with
// HwaSetIpSecConfiguration. 0 without change when the table cannot be had or the adapter has no
// associations.
HWA_STATUS _HwaSetDefaultIpSecConfiguration(HWA_ADAPTER_HANDLE handle);
// The families' default five-tuple list: one entry per five-tuple filter (HwaGetMaxFilterCount type 1),
// entry 0 (addresses 20 and 21, ports 20 and 21, queue 1) marked for removal, clear-first set; stored with
// HwaSetFiveTupleFilters. Always 0; nothing is stored without filters or memory.
HWA_STATUS _HwaSetDefaultFiveTupleFilters(HWA_ADAPTER_HANDLE handle);
// HwaSetTsoMss with 560.
HWA_STATUS _HwaSetDefaultTsoMss(HWA_ADAPTER_HANDLE handle);
#define HWA_DEFAULT_TSO_MSS 560u

// Copies the adapter's 36-byte transmit offload context.
HWA_STATUS HwaGetTransmitOffloadContext(HWA_ADAPTER_HANDLE handle, HWA_TX_OFFLOAD_CONTEXT* context);
// The current association index; the association is copied out when the adapter holds it. 0 for a
// handle that is not open.
u8 HwaGetCurrentIpSecSa(HWA_ADAPTER_HANDLE handle, HWA_IPSEC_SA* association);
// Makes an association of the adapter's table current and copies it out; 1 for a missing output or an
// index outside the table.
HWA_STATUS HwaSetCurrentIpSecSa(HWA_ADAPTER_HANDLE handle, u8 index, HWA_IPSEC_SA* association);
// The base address with the index added to its third byte (modulo 256); 1 for an index above 254 or
// a missing address.
HWA_STATUS HwaDeriveMacAddress(const u8* base, u32 index, u8* derived);

// ---- part-number record ------------------------------------------------------------------------------

// The raw part-number write of the families' shared code: the two words at `firstWord` and `firstWord + 1`
// and, when the first is `guard`, the block the second points at (`block[0]` its length in words). Into
// `image` of `imageWords` words when one is given, else through `write(offset, count, data)`, the family's
// NVM write. Every refusal comes before the first word is written, and the block goes before the words that
// point at it, so a refused or failed call leaves the part number the NVM or the image had. `invalid` for a
// too-short image, a missing block or a block past the image; `ok` on success; else `write`'s failure.
template <class Write>
s32 _HwaWritePartNumberRecord(u16* image, u32 imageWords, u16* words, u16* block, u16 guard, u16 firstWord,
                              s32 ok, s32 invalid, Write write) {
    if (image != NULL && imageWords < static_cast<u32>(firstWord) + 2) {
        return invalid;
    }
    const bool withBlock = words[0] == guard;
    const u16 pointer = words[1];
    u16 length = 0;
    if (withBlock) {
        if (block == NULL) {
            return invalid;
        }
        length = block[0];
        if (image != NULL && static_cast<u32>(pointer) + length >= imageWords) {
            return invalid;
        }
    }
    if (image != NULL) {
        for (u32 i = 0; i < length; i++) {
            image[pointer + i] = block[i];
        }
        image[firstWord] = words[0];
        image[firstWord + 1] = words[1];
        return ok;
    }
    if (withBlock) {
        const s32 status = write(pointer, length, block);
        if (status != ok) {
            return status;
        }
    }
    return write(firstWord, static_cast<u16>(2), words);
}
