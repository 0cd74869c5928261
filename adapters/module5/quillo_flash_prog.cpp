// The first-generation flash programmed through the controller's registers (quillo_flash_prog.h).
#include "quillo_flash_prog.h"

#include <cstring>

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_blank_flash.h"
#include "quillo_flash.h"
#include "quillo_flash_layout.h"
#include "quillo_mac_addr.h"
#include "quillo_pelm_flash.h"
#include "shared/quillo_regs.h"

namespace {

constexpr char kBusyBeforeErase[] = "Flash is busy (or you are in the normal programming mode)and is not "
                                    "clearing. Erase did not succeed.\n";
// A sector erase is polled 200 times 10 ms apart; the whole flash every 10 ms for up to 400 s.
constexpr u32 kErasePollMs = 10;
constexpr u32 kSectorErasePolls = 200;
constexpr u32 kChipEraseLimitMs = 400000;
constexpr u32 kImageEraseAttempts = 10;
constexpr u32 kAfterEraseUs = 100;
// Bytes that tell an erased flash from one holding an image.
constexpr u32 kImageProbeBytes = 10;
// The widest flash byte offset the EMP's writer takes.
constexpr u32 kEmpAddressSpan = QUILLO_EMP_FLASH_ADDRESS_MASK + 1;

u32 MacOf(HWA_ADAPTER_HANDLE handle) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL ? (u32)adapter->MacType : 0;
}

void UnprotectOnFirstGeneration(HWA_ADAPTER_HANDLE handle) {
    if (MacOf(handle) == HWA_QUILLO_MAC_G1) {
        _HwaQuilloUnprotectFlash(handle);
    }
}

// Polls FL_BUSY every 10 ms until it clears or `limitMs` passed.
BOOLEAN EraseEnded(HWA_ADAPTER_HANDLE handle, u32 limitMs) {
    for (u32 waited = 0; waited < limitMs; waited += kErasePollMs) {
        HwaDelayMilliseconds(kErasePollMs);
        if ((_HwaReadMacReg(handle, QUILLO_FLASH_ACCESS) & QUILLO_FLASH_ACCESS_BUSY) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

HWA_STATUS ProgramSlotBytes(HWA_ADAPTER_HANDLE handle, u32 offset, const u8* bytes, u32 length) {
    for (u32 i = 0; i < length; i++) {
        if (bytes[i] == 0xFF) {
            continue; // the erase left it so
        }
        const HWA_STATUS status = HwaWriteFlash8(handle, offset + i, bytes[i]);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Flash write failed at offset 0x%X\n", offset + i);
            return status;
        }
    }
    return HWA_SUCCESS;
}

// Whether `sector` lies on the flash part (and in the register's 11-bit field: a larger number would spill
// into the erase bits above it, the whole-flash erase among them).
BOOLEAN SectorOnPart(HWA_ADAPTER_HANDLE handle, u32 sector) {
    return sector <= QUILLO_FLASH_ACCESS_SECTOR_MAX &&
           sector < _HwaQuilloFlashBytes(handle) / HWA_QUILLO_FLASH_SECTOR_BYTES;
}

// The register erases act only while the host may drive the flash: otherwise the firmware owns it and
// ignores the command, and an erase would answer success with nothing erased.
BOOLEAN RegisterEraseAllowed(HWA_ADAPTER_HANDLE handle) {
    if (_HwaQuilloHostMayDriveFlash(handle)) {
        return TRUE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, kBusyBeforeErase);
    return FALSE;
}

// A sector erase through the controller; `unprotect` first clears the first generation's protection.
HWA_STATUS EraseSector(HWA_ADAPTER_HANDLE handle, u32 sector, BOOLEAN unprotect) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!SectorOnPart(handle, sector)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Offset out of flash size.\n");
        return HWA_PARAMETER_INVALID;
    }
    if (!RegisterEraseAllowed(handle)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (_HwaQuilloIsFlashBusy(handle, 0, 0)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, kBusyBeforeErase);
        return HWA_FLASH_WRITE_FAILED;
    }
    if (unprotect) {
        UnprotectOnFirstGeneration(handle);
    }
    _HwaWriteMacReg(handle, QUILLO_FLASH_ACCESS,
                    sector << QUILLO_FLASH_ACCESS_SECTOR_SHIFT | QUILLO_FLASH_ACCESS_SECTOR_ERASE);
    return EraseEnded(handle, kSectorErasePolls * kErasePollMs) ? HWA_SUCCESS : HWA_FLASH_WRITE_FAILED;
}

// The whole-image writes clear the protection once before they start and nothing between sets it again:
// their sector erases skip the bit-banged serial status read each one would otherwise repeat.
HWA_STATUS EraseSectorOfUnprotectedFlash(HWA_ADAPTER_HANDLE handle, u32 sector) {
    return EraseSector(handle, sector, FALSE);
}

} // namespace

// ---- sectors
// ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloEraseFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector) {
    return EraseSector(handle, sector, TRUE);
}

HWA_STATUS _HwaQuilloReadFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector, u8* buffer, u32* size) {
    if (buffer == NULL || size == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "_HwaQuilloReadFlashSector error: Invalid argument\n");
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (*size < HWA_QUILLO_FLASH_SECTOR_BYTES) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "_HwaQuilloReadFlashSector error: buffer too small\n");
        status = HWA_FLASH_READ_FAILED;
    } else if (!SectorOnPart(handle, sector)) {
        // Past the part (or a number whose byte offset would wrap round to the flash's start).
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "_HwaQuilloReadFlashSector error: Invalid argument\n");
        status = HWA_PARAMETER_INVALID;
    } else {
        const u32 base = sector * HWA_QUILLO_FLASH_SECTOR_BYTES;
        for (u32 i = 0; i < HWA_QUILLO_FLASH_SECTOR_BYTES && status == HWA_SUCCESS; i++) {
            status = HwaReadFlash8(handle, base + i, &buffer[i]);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "_HwaQuilloReadFlashSector error: flash read failed");
            }
        }
    }
    *size = HWA_QUILLO_FLASH_SECTOR_BYTES;
    return status;
}

HWA_STATUS _HwaQuilloWriteFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector, const u8* buffer, u32 size) {
    if (buffer == NULL || size < HWA_QUILLO_FLASH_SECTOR_BYTES) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "_HwaQuilloWriteFlashSector: InvalidParameter\n");
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = _HwaQuilloEraseFlashSector(handle, sector);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "_HwaQuilloWriteFlashSector: error erasing sector: 0x%X\n",
                            sector);
        return status;
    }
    const u32 base = sector * HWA_QUILLO_FLASH_SECTOR_BYTES;
    for (u32 i = 0; i < HWA_QUILLO_FLASH_SECTOR_BYTES; i++) {
        if (buffer[i] == 0xFF) {
            continue; // the erase left it so
        }
        status = HwaWriteFlash8(handle, base + i, buffer[i]);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                "_HwaQuilloWriteFlashSector: error writing sector: 0x%X, byte: 0x%X\n",
                                sector, i);
            return status;
        }
    }
    return HWA_SUCCESS;
}

// ---- the whole flash and regions
// ----------------------------------------------------------------------------

HWA_STATUS _HwaQuilloEraseFlashImage(HWA_ADAPTER_HANDLE handle) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!RegisterEraseAllowed(handle)) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (_HwaQuilloIsFlashBusy(handle, 0, 0)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, kBusyBeforeErase);
        return HWA_FLASH_WRITE_FAILED;
    }
    UnprotectOnFirstGeneration(handle);
    (void)_HwaModifyMacReg(handle, QUILLO_FLASH_ACCESS, 0, QUILLO_FLASH_ACCESS_CHIP_ERASE);
    if (!EraseEnded(handle, kChipEraseLimitMs)) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_FLASH,
            "FL_BUSY bit indicates Flash is busy and is not clearing. Erase did not succeed.\n");
        return HWA_FLASH_WRITE_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 size) {
    // The whole region on the flash, counted wide: a region past the end or wrapping round to its start
    // erases nothing.
    if (size == 0 || (u64)offset + size > _HwaQuilloFlashBytes(handle)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Offset out of flash size.\n");
        return HWA_PARAMETER_INVALID;
    }
    UnprotectOnFirstGeneration(handle);
    return _HwaGenericEraseFlashRegion(handle, offset, size);
}

HWA_STATUS _HwaQuilloWriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                      HWA_PROGRESS_CALLBACK progress) {
    UnprotectOnFirstGeneration(handle);
    return _HwaQuilloWriteFlashRegionEx(handle, data, length, offset, 0, progress);
}

HWA_STATUS _HwaQuilloWriteFlashRegionEx(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                        u32 flags, HWA_PROGRESS_CALLBACK progress) {
    UnprotectOnFirstGeneration(handle);
    return _HwaGenericWriteFlashRegionEx(handle, data, length, offset, flags, progress);
}

// ---- whole images
// -------------------------------------------------------------------------------------------

BOOLEAN _HwaQuilloFlashHoldsImage(HWA_ADAPTER_HANDLE handle) {
    for (u32 i = 0; i < kImageProbeBytes; i++) {
        u8 byte = 0xFF;
        if (HwaReadFlash8(handle, i, &byte) == HWA_SUCCESS && byte != 0xFF) {
            return TRUE;
        }
    }
    return FALSE;
}

HWA_STATUS _HwaQuilloCheckWholeImage(HWA_ADAPTER_HANDLE handle, const u8* image, u32 length, u32 unit) {
    u32 flashSize = 0;
    if (image == NULL || HwaGetFlashSize(handle, &flashSize) != HWA_SUCCESS ||
        length < HWA_QUILLO_IMAGE_MIN_BYTES || length > flashSize || length > kEmpAddressSpan ||
        length % unit != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Image size 0x%X does not fit the flash (0x%X).\n",
                            length, flashSize);
        return HWA_PARAMETER_INVALID;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloKeepMacAddressesInImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                             const char* locateError) {
    u8* sr = NULL;
    u32 srBytes = 0;
    HWA_STATUS status = HwaGetModuleFromComboImage(handle, 0, image, length, &sr, &srBytes);
    if (status != HWA_SUCCESS || sr == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s", locateError);
        return status != HWA_SUCCESS ? status : HWA_FLASH_IMAGE_BAD;
    }
    status = _HwaQuilloWriteMacAddressToImage(handle, reinterpret_cast<u16*>(sr), srBytes / 2);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Can not update image to write");
    }
    return status;
}

// ---- writes that a power cut cannot leave half done
// ------------------------------------------------------------

namespace {

// The bytes of a bank written last: its word 0 with the valid mark (a whole dword for the SPI controller).
constexpr u32 kBankHeldBack = 4;
// The bytes of the flash's start written last over a blank flash: they tell an image from an erased flash.
constexpr u32 kFirstBytesHeldBack = 16;

HWA_STATUS ProgramEmpBytes(HWA_ADAPTER_HANDLE handle, u32 offset, const u8* bytes, u32 length) {
    HWA_STATUS status = HWA_SUCCESS;
    (void)HwaflashWriteEnable(handle);
    for (u32 i = 0; i < length && status == HWA_SUCCESS; i++) {
        if (bytes[i] == 0xFF) {
            continue;
        }
        status = _HwaQuilloEmpWriteFlash8(handle, offset + i, bytes[i]);
        if (status == HWA_RESOURCE_UNAVAILABLE) {
            status = HWA_FLASH_WRITE_FAILED; // the writer never got ready
        }
    }
    (void)HwaflashWriteDisable(handle);
    return status;
}

const HWA_QUILLO_FLASH_WRITER kRegisterSectorWriter = {_HwaQuilloEraseFlashSector, ProgramSlotBytes};
const HWA_QUILLO_FLASH_WRITER kRegisterImageWriter = {EraseSectorOfUnprotectedFlash, ProgramEmpBytes};

// Whether the flash holds `bytes` at `offset`: read back a dword at a time where the offset allows (a
// whole bank is read back after each program), a word at a time otherwise; a miss names its word.
BOOLEAN FlashHolds(HWA_ADAPTER_HANDLE handle, u32 offset, const u8* bytes, u32 length) {
    auto holds = [bytes, length](u32 i, u16 word) {
        return (u8)word == bytes[i] && (i + 1 >= length || (u8)(word >> 8) == bytes[i + 1]);
    };
    for (u32 i = 0; i < length;) {
        u16 words[2] = {0, 0};
        u32 read = 2;
        HWA_STATUS status = HWA_SUCCESS;
        if ((offset + i) % 4 == 0 && length - i >= 4) {
            u32 dword = 0;
            status = HwaReadFlash32(handle, offset + i, &dword);
            words[0] = (u16)dword;
            words[1] = (u16)(dword >> 16);
            read = 4;
        } else {
            status = HwaReadFlash16(handle, offset + i, &words[0]);
        }
        for (u32 w = 0; w * 2 < read; w++) {
            if (status != HWA_SUCCESS || !holds(i + 2 * w, words[w])) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Flash does not hold what was written at 0x%X\n",
                                    offset + i + 2 * w);
                return FALSE;
            }
        }
        i += read;
    }
    return TRUE;
}

// Programs and reads back, `length` bytes of erased flash at `offset`.
HWA_STATUS ProgramChecked(HWA_ADAPTER_HANDLE handle, const HWA_QUILLO_FLASH_WRITER* writer, u32 offset,
                          const u8* bytes, u32 length) {
    if (length == 0) {
        return HWA_SUCCESS;
    }
    const HWA_STATUS status = writer->Program(handle, offset, bytes, length);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return FlashHolds(handle, offset, bytes, length) ? HWA_SUCCESS : HWA_FLASH_WRITE_FAILED;
}

u16 FirstWord(HWA_ADAPTER_HANDLE handle, u32 bank) {
    u16 word = 0xFFFF;
    return HwaReadFlash16(handle, bank, &word) == HWA_SUCCESS ? word : 0xFFFF;
}

BOOLEAN MarkedValid(u16 firstWord) {
    return (firstWord & QUILLO_NVM_BANK_VALID_MASK) == QUILLO_NVM_BANK_VALID;
}

void Report(HWA_PROGRESS_CALLBACK progress, u32 done, u32 total) {
    if (progress != NULL) {
        progress((u64)done * 100 / total);
    }
}

} // namespace

const HWA_QUILLO_FLASH_WRITER* _HwaQuilloSectorWriter(HWA_ADAPTER_HANDLE handle) {
    return MacOf(handle) == HWA_QUILLO_MAC_G2 ? _HwaPelmFlashWriter() : &kRegisterSectorWriter;
}

HWA_STATUS _HwaQuilloRewriteFlash(HWA_ADAPTER_HANDLE handle, const HWA_QUILLO_FLASH_WRITER* writer,
                                  u32 offset, const u8* bytes, u32 length, u32 heldBack) {
    // The whole range on the part before anything is erased: a rewrite never stops half way at the end.
    if (writer == NULL || bytes == NULL || offset % HWA_QUILLO_FLASH_SECTOR_BYTES != 0 ||
        length % HWA_QUILLO_FLASH_SECTOR_BYTES != 0 || heldBack > length ||
        (u64)offset + length > _HwaQuilloFlashBytes(handle)) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 at = 0; at < length; at += HWA_QUILLO_FLASH_SECTOR_BYTES) {
        const HWA_STATUS status = writer->EraseSector(handle, (offset + at) / HWA_QUILLO_FLASH_SECTOR_BYTES);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: failed to erase sector: 0x%X\n", offset + at);
            return status;
        }
    }
    const HWA_STATUS status =
        ProgramChecked(handle, writer, offset + heldBack, bytes + heldBack, length - heldBack);
    return status == HWA_SUCCESS ? ProgramChecked(handle, writer, offset, bytes, heldBack) : status;
}

HWA_STATUS _HwaQuilloCommitBank(HWA_ADAPTER_HANDLE handle, const HWA_QUILLO_FLASH_WRITER* writer,
                                const u8* bank, u32 target, u32 old) {
    if (bank == NULL || target == old) {
        return HWA_PARAMETER_INVALID;
    }
    if (!MarkedValid((u16)(bank[0] | bank[1] << 8))) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: The new Shadow RAM bank is not marked valid\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    // The new bank whole, its mark last; then the old mark taken away (a program: the mark's bits only
    // clear).
    HWA_STATUS status =
        _HwaQuilloRewriteFlash(handle, writer, target, bank, QUILLO_NVM_BANK_BYTES, kBankHeldBack);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to write the Shadow RAM bank at 0x%X\n", target);
        return status;
    }
    status = _HwaQuilloClearBankMark(handle, writer, old);
    if (status == HWA_SUCCESS && !MarkedValid(FirstWord(handle, target))) {
        status = HWA_FLASH_WRITE_FAILED;
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to switch the Shadow RAM bank\n");
    }
    return status;
}

HWA_STATUS _HwaQuilloClearBankMark(HWA_ADAPTER_HANDLE handle, const HWA_QUILLO_FLASH_WRITER* writer,
                                   u32 bank) {
    if (writer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A program over the bank's first bytes: the mark's bits only clear, every other bit stays.
    u8 first[kBankHeldBack];
    for (u32 i = 0; i < kBankHeldBack; i += 2) {
        const u16 word = i == 0 ? FirstWord(handle, bank) : 0xFFFF;
        first[i] = (u8)word;
        first[i + 1] = (u8)(word >> 8);
    }
    first[0] &= (u8)~QUILLO_NVM_BANK_VALID;
    HWA_STATUS status = writer->Program(handle, bank, first, kBankHeldBack);
    if (status == HWA_SUCCESS && MarkedValid(FirstWord(handle, bank))) {
        status = HWA_FLASH_WRITE_FAILED;
    }
    return status;
}

BOOLEAN _HwaQuilloFlashLoadedBank(HWA_ADAPTER_HANDLE handle, u32* bank) {
    const u32 banks[] = {QUILLO_NVM_BANK0_OFFSET, QUILLO_NVM_BANK1_OFFSET};
    for (u32 candidate : banks) {
        if (MarkedValid(FirstWord(handle, candidate))) {
            *bank = candidate;
            return TRUE;
        }
    }
    return FALSE;
}

HWA_STATUS _HwaQuilloWriteImageOverBank(HWA_ADAPTER_HANDLE handle, const HWA_QUILLO_FLASH_WRITER* writer,
                                        const u8* image, u32 length, u32 old, BOOLEAN erasePastEnd,
                                        HWA_PROGRESS_CALLBACK progress) {
    u32 source = 0;
    HWA_STATUS status = _HwaQuilloGetImageBankOffset(image, length, &source);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: The image has no valid Shadow RAM bank\n");
        return status;
    }
    u32 flashSize = 0;
    status = HwaGetFlashSize(handle, &flashSize);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 spare = old == QUILLO_NVM_BANK0_OFFSET ? QUILLO_NVM_BANK1_OFFSET : QUILLO_NVM_BANK0_OFFSET;
    const u32 banksEnd = 2 * QUILLO_NVM_BANK_BYTES;
    // Past the banks: whole sectors straight from the image, its last part sector through a copy.
    const u32 whole = length / HWA_QUILLO_FLASH_SECTOR_BYTES * HWA_QUILLO_FLASH_SECTOR_BYTES;
    for (u32 at = banksEnd; at < whole && status == HWA_SUCCESS; at += HWA_QUILLO_FLASH_SECTOR_BYTES) {
        Report(progress, at - banksEnd, length);
        status = _HwaQuilloRewriteFlash(handle, writer, at, image + at, HWA_QUILLO_FLASH_SECTOR_BYTES, 0);
    }
    if (status == HWA_SUCCESS && whole < length) {
        u8 tail[HWA_QUILLO_FLASH_SECTOR_BYTES];
        std::memset(tail, 0xFF, sizeof tail);
        std::memcpy(tail, image + whole, length - whole);
        status = _HwaQuilloRewriteFlash(handle, writer, whole, tail, sizeof tail, 0);
    }
    const u32 end = (length + HWA_QUILLO_FLASH_SECTOR_BYTES - 1) / HWA_QUILLO_FLASH_SECTOR_BYTES;
    for (u32 sector = end;
         erasePastEnd && sector < flashSize / HWA_QUILLO_FLASH_SECTOR_BYTES && status == HWA_SUCCESS;
         sector++) {
        status = writer->EraseSector(handle, sector);
    }
    Report(progress, length - banksEnd, length);
    // The new shadow RAM into the bank the flash does not load; the old one stays valid until it is.
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloCommitBank(handle, writer, image + source, spare, old);
    }
    Report(progress, length - QUILLO_NVM_BANK_BYTES, length);
    // The old bank's place as the image has it; when that is the image's valid bank, the spare copy then
    // makes way for the image's other bank.
    if (status == HWA_SUCCESS) {
        status =
            _HwaQuilloRewriteFlash(handle, writer, old, image + old, QUILLO_NVM_BANK_BYTES, kBankHeldBack);
    }
    if (status == HWA_SUCCESS && source == old) {
        status = _HwaQuilloRewriteFlash(handle, writer, spare, image + spare, QUILLO_NVM_BANK_BYTES,
                                        kBankHeldBack);
    }
    if (status == HWA_SUCCESS) {
        Report(progress, length, length);
    }
    return status;
}

HWA_STATUS _HwaQuilloWriteImageInPlace(HWA_ADAPTER_HANDLE handle, const HWA_QUILLO_FLASH_WRITER* writer,
                                       const u8* image, u32 length, HWA_PROGRESS_CALLBACK progress) {
    // The flash's first bytes and bank 1's mark wait until the rest is in.
    struct Piece {
        u32 from;
        u32 to;
    };
    const u32 bank1 = QUILLO_NVM_BANK1_OFFSET;
    const Piece pieces[] = {{kFirstBytesHeldBack, bank1},
                            {bank1 + kBankHeldBack, length},
                            {bank1, bank1 + kBankHeldBack},
                            {0, kFirstBytesHeldBack}};
    u32 done = 0;
    for (const Piece& piece : pieces) {
        for (u32 at = piece.from; at < piece.to; at += HWA_QUILLO_FLASH_SECTOR_BYTES) {
            Report(progress, done, length);
            const u32 bytes =
                piece.to - at < HWA_QUILLO_FLASH_SECTOR_BYTES ? piece.to - at : HWA_QUILLO_FLASH_SECTOR_BYTES;
            const HWA_STATUS status = writer->Program(handle, at, image + at, bytes);
            if (status != HWA_SUCCESS) {
                return status;
            }
            done += bytes;
        }
    }
    Report(progress, length, length);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloSealImageBank(u8* image, u32 length) {
    u32 bank = 0;
    const HWA_STATUS status = _HwaQuilloGetImageBankOffset(image, length, &bank);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u16 checksum = _HwaQuilloBankChecksum(image + bank, bank);
    image[bank + HWA_QUILLO_BANK_CHECKSUM_BYTE] = (u8)checksum;
    image[bank + HWA_QUILLO_BANK_CHECKSUM_BYTE + 1] = (u8)(checksum >> 8);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                     HWA_PROGRESS_CALLBACK progress) {
    return _HwaQuilloWriteFlashImageEx(handle, image, length, 0, progress);
}

HWA_STATUS _HwaQuilloWriteFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                       HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloWriteFlashImageEx");
    HWA_STATUS status = _HwaQuilloCheckWholeImage(handle, image, length, 1);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const BOOLEAN heldImage = _HwaQuilloFlashHoldsImage(handle);
    const BOOLEAN preserve = heldImage && (flags & HWA_QUILLO_IMAGE_NO_PRESERVE) == 0;
    if (preserve) {
        status = _HwaQuilloKeepMacAddressesInImage(handle, image, length,
                                                   "ERROR: Problem geting SR module pointer\n");
        // The SR written with the device's addresses needs its checksum: without it the image is not good.
        if (status == HWA_SUCCESS) {
            status = _HwaQuilloSealImageBank(image, length);
        }
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    UnprotectOnFirstGeneration(handle);
    u32 loaded = 0;
    if (_HwaQuilloFlashLoadedBank(handle, &loaded)) {
        // A flash with a shadow RAM the controller loads is never erased whole: the new one goes in beside
        // it.
        return _HwaQuilloWriteImageOverBank(handle, &kRegisterImageWriter, image, length, loaded,
                                            (flags & HWA_QUILLO_IMAGE_NO_ERASE) == 0, progress);
    }
    if ((flags & HWA_QUILLO_IMAGE_NO_ERASE) == 0) {
        for (u32 attempt = 0; attempt < kImageEraseAttempts; attempt++) {
            status = HwaEraseFlashImage(handle);
            if (status == HWA_SUCCESS) {
                break;
            }
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Flash erase failed\n");
            return status;
        }
        HwaDelayMicroseconds(kAfterEraseUs);
    }
    u8 first = 0;
    (void)HwaReadFlash8(handle, 0, &first);
    return _HwaQuilloWriteImageInPlace(handle, &kRegisterImageWriter, image, length, progress);
}
