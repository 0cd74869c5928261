// The 100-gigabit flash mapping at open and the SPI flash controller: one transfer at a time, started from
// an idle controller and judged by its status register, retried a few times since the controller may
// report a transient error; on it the sector rewrites, the whole image and the valid bank's words.
#include "lorvo_spi.h"

#include <cstring>

#include "device_adapter_i.h"
#include "device_api.h"
#include "device_api2.h"
#include "device_api_nvm.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "lorvo_eeprom.h"
#include "lorvo_flash.h"
#include "lorvo_i.h"
#include "shared/lorvo_cmd.h"
#include "shared/lorvo_nvm.h"
#include "shared/lorvo_regs.h"

// The update engine's PHY debug mode and image checksum (lorvo_update.h).
HWA_STATUS _HwaLorvoSetPhyDebugMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN extended);
HWA_STATUS _HwaLorvoUpdateChecksumInBuffer(HWA_ADAPTER_HANDLE handle, u8* image, u32 size);

namespace {

constexpr HWA_DEBUG_MASK kFlashMask = HWA_DEBUG_FLASH;
constexpr HWA_DEBUG_MASK kMapMask = HWA_DEBUG_FLASH | HWA_DEBUG_INIT;
constexpr u32 kDefaultLimitUs = 500000;
constexpr u32 kDefaultStepUs = 10000;
constexpr u32 kIdleStepUs = 50;      // waiting for the controller before a read
constexpr u32 kTransferStepUs = 100; // waiting for a read to end, or for the controller before a write
constexpr u32 kAttempts = 4;

constexpr u32 kSectorBytes = LORVO_NVM_SECTOR_BYTES;
constexpr u32 kPieceBytes = LORVO_SPI_MAX_BYTES;
constexpr u16 kFlashIdSpi = 0xFAFAu;
// The size search: first step and the grain it stops at.
constexpr u32 kSearchStep = 0x800000u;
constexpr u32 kSearchGrain = 0x1000u;
// Image write: the flash's first bytes tell whether it holds an image; progress every this many bytes.
constexpr u32 kImageMarkBytes = 10;
constexpr u32 kProgressBytes = 10000;
constexpr u32 kMacBytes = 6;
// Where the flash keeps the immediate-field module's pointer (a word offset from the flash's start).
constexpr u32 kImmediatePointerAddress = LORVO_SR_IMMEDIATE_PTR * 2u;

bool TransferValid(u32 offset, u32 count) {
    if (count < LORVO_SPI_MIN_BYTES || count > LORVO_SPI_MAX_BYTES || count % 4u != 0) {
        return false;
    }
    const u64 first = offset;
    const u64 last = first + count - 1u;
    return first / LORVO_SPI_LINE_BYTES == last / LORVO_SPI_LINE_BYTES;
}

bool WriteRegisters(HWA_ADAPTER_HANDLE handle, u32 operation, u32 address, u32 length) {
    return HwaWriteMacRegister32(handle, LORVO_SPI_OPERATION, operation) == HWA_SUCCESS &&
           HwaWriteMacRegister32(handle, LORVO_SPI_ADDRESS, address) == HWA_SUCCESS &&
           HwaWriteMacRegister32(handle, LORVO_SPI_LENGTH, length) == HWA_SUCCESS;
}

// The status a transfer ended with; one that cannot be read cannot vouch for the transfer.
u32 TransferStatus(HWA_ADAPTER_HANDLE handle) {
    u32 status = 0;
    if (HwaReadMacRegister32(handle, LORVO_SPI_STATUS, &status) != HWA_SUCCESS) {
        return LORVO_SPI_STATUS_ERROR;
    }
    return status;
}

// One read transfer once the controller is idle: HWA_SUCCESS, or HWA_FLASH_READ_FAILED with its message.
HWA_STATUS ReadAttempt(HWA_ADAPTER_HANDLE handle, u32 offset, u8 count) {
    const u32 command = LORVO_SPI_COMMAND_READ | static_cast<u32>(count / 4u)
                                                     << LORVO_SPI_COMMAND_DWORDS_SHIFT;
    if (!WriteRegisters(handle, LORVO_SPI_OPERATION_READ, offset, count) ||
        HwaWriteMacRegister32(handle, LORVO_SPI_COMMAND, command) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Read flash dword failed (Offset: 0x%X).\n", offset);
        return HWA_FLASH_READ_FAILED;
    }
    if (_HwaLorvoSpiWaitWhileBusy(handle, kDefaultLimitUs, kTransferStepUs)) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Flash is busy. Read flash dword failed (Offset: 0x%X).\n",
                            offset);
        return HWA_FLASH_READ_FAILED;
    }
    const u32 status = TransferStatus(handle);
    if ((status & LORVO_SPI_STATUS_SIZE_MISMATCH) != 0) {
        HwaMaskedDebugPrint(kFlashMask,
                            "ERROR: Read flash dword failed, expected data size mismatch (Offset: 0x%X).\n",
                            offset);
        return HWA_FLASH_READ_FAILED;
    }
    if ((status & LORVO_SPI_STATUS_ERROR) != 0) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Read flash dword failed (Offset: 0x%X).\n", offset);
        return HWA_FLASH_READ_FAILED;
    }
    return HWA_SUCCESS;
}

// A byte, word or dword from the aligned dword that holds it, low byte first; a word or dword must be
// aligned to its size.
template <class T> HWA_STATUS ReadWithinDword(HWA_ADAPTER_HANDLE handle, u32 offset, T* value) {
    if (value == NULL || offset % sizeof(T) != 0) {
        return HWA_PARAMETER_INVALID;
    }
    u8 bytes[4] = {};
    const HWA_STATUS status = _HwaLorvoSpiReadFlash(handle, offset & ~3u, bytes, 4);
    if (status != HWA_SUCCESS) {
        return status;
    }
    T read = 0;
    for (u32 i = 0; i < sizeof(T); i++) {
        read = static_cast<T>(read | static_cast<T>(bytes[(offset & 3u) + i]) << (8 * i));
    }
    *value = read;
    return HWA_SUCCESS;
}

// The outcome of one write attempt: done, failed for good, or worth another attempt.
enum class Attempt { Done, Final, Retry };

Attempt WriteAttempt(HWA_ADAPTER_HANDLE handle, u32 offset, const u8* data, u8 count, unsigned long index) {
    bool sent = WriteRegisters(handle, LORVO_SPI_OPERATION_WRITE, offset, count);
    for (u32 i = 0; sent && i < count / 4u; i++) {
        sent =
            HwaWriteMacRegister32(handle, LORVO_SPI_WRITE_DATA, lorvo_buf_get32(data + 4 * i)) == HWA_SUCCESS;
    }
    sent = sent && HwaWriteMacRegister32(handle, LORVO_SPI_COMMAND, LORVO_SPI_COMMAND_WRITE) == HWA_SUCCESS;
    if (!sent) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Write flash failed - error on SPI. Index = %lu\n", index);
        return Attempt::Retry;
    }
    if (_HwaLorvoSpiWaitWhileBusy(handle, kDefaultLimitUs, kIdleStepUs)) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Write flash failed - flash is busy. Index = %lu\n", index);
        return Attempt::Final;
    }
    const u32 status = TransferStatus(handle);
    if ((status & LORVO_SPI_STATUS_SIZE_MISMATCH) != 0) {
        HwaMaskedDebugPrint(kFlashMask,
                            "ERROR: Write flash failed - expected data size mismatch. Index = %lu\n", index);
        return Attempt::Final;
    }
    if ((status & LORVO_SPI_STATUS_ERROR) != 0) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Write flash failed - error on SPI. Index = %lu\n", index);
        return Attempt::Retry;
    }
    return Attempt::Done;
}

Attempt EraseAttempt(HWA_ADAPTER_HANDLE handle, u32 sector, HWA_STATUS* result) {
    u32 size = 0;
    HWA_STATUS status = _HwaLorvoSpiGetFlashSize(handle, &size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Get flash size failed.\n");
        *result = status;
        return Attempt::Final;
    }
    const u64 address = static_cast<u64>(sector) * kSectorBytes;
    if (address >= size) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Offset out of flash size.\n");
        *result = HWA_PARAMETER_INVALID;
        return Attempt::Final;
    }
    const u32 at = static_cast<u32>(address);
    *result = HWA_FLASH_ERASE_FAILED;
    if (_HwaLorvoSpiWaitWhileBusy(handle, kDefaultLimitUs, kIdleStepUs)) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Flash is busy. Erase did not succeed.\n");
        return Attempt::Final;
    }
    if (!WriteRegisters(handle, LORVO_SPI_OPERATION_ERASE, at, LORVO_SPI_ERASE_LENGTH) ||
        HwaWriteMacRegister32(handle, LORVO_SPI_COMMAND, LORVO_SPI_COMMAND_WRITE) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask,
                            "ERROR: Erase flash sector failed, try one more time (Offset: 0x%X).\n", at);
        return Attempt::Retry;
    }
    if (_HwaLorvoSpiWaitWhileBusy(handle, kDefaultLimitUs, kIdleStepUs)) {
        HwaMaskedDebugPrint(kFlashMask,
                            "ERROR: Flash is busy. Erase failed in the middle of operation (Offset: 0x%X).\n",
                            at);
        return Attempt::Final;
    }
    // An erase the controller flagged in any way is not taken as done.
    if ((TransferStatus(handle) & (LORVO_SPI_STATUS_ERROR | LORVO_SPI_STATUS_SIZE_MISMATCH)) != 0) {
        HwaMaskedDebugPrint(kFlashMask,
                            "ERROR: Erase flash sector failed, try one more time (Offset: 0x%X).\n", at);
        return Attempt::Retry;
    }
    *result = HWA_SUCCESS;
    return Attempt::Done;
}

bool Blank(const u8* bytes, u32 count) {
    for (u32 i = 0; i < count; i++) {
        if (bytes[i] != 0xFFu) {
            return false;
        }
    }
    return true;
}

// Maps the flash window for the flash size at the stored physical address.
HWA_STATUS MapWindow(HWA_FLASH_INFO* flash) {
    if (flash->FlashSize == 0) {
        // Nothing answered the probes: there is nothing to map.
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    u32 granted = flash->FlashSize;
    HWA_STATUS status = HwaMmapAddress(&flash->MappedWindow, flash->WindowPhysicalAddress, &granted);
    if (status == HWA_SUCCESS && flash->MappedWindow != NULL && granted < flash->FlashSize) {
        // A window shorter than the flash would have reads run past its end.
        (void)HwaUnmapAddress(flash->MappedWindow, flash->WindowPhysicalAddress, granted);
        status = HWA_IO_FAILURE;
    }
    if (status != HWA_SUCCESS || flash->MappedWindow == NULL) {
        flash->MappedWindow = NULL;
        return status != HWA_SUCCESS ? status : HWA_IO_FAILURE;
    }
    return HWA_SUCCESS;
}

// Programs the mark bits of a bank's word 0 to those of `mark` (0: taken away); a program only clears bits,
// so a mark can go from erased to valid and from valid to taken away.
HWA_STATUS ProgramMark(HWA_ADAPTER_HANDLE handle, u32 bank, u8 mark) {
    u8 first[4];
    const HWA_STATUS status = _HwaLorvoSpiReadFlash(handle, bank, first, sizeof(first));
    if (status != HWA_SUCCESS) {
        return status;
    }
    first[0] = static_cast<u8>((first[0] & ~LORVO_NVM_BANK_VALID_MASK) | (mark & LORVO_NVM_BANK_VALID_MASK));
    return _HwaLorvoSpiWriteFlash(handle, bank, first, sizeof(first));
}

// The sectors a patch of the flash touches (up to three), read in full before any of them is erased, so
// that a read that fails changes nothing; only sectors the patch changed are rewritten.
//
// A sector is rewritten in place (erase, then program), so the power going in between would take what the
// sector held. A patch inside the valid shadow-RAM bank B is therefore made through the other bank C:
//   1. C becomes a copy of B with the patch in it, C's mark programmed last (B alone valid until then);
//   2. B's mark is taken away (C alone valid, holding the new words);
//   3. B's changed sectors are rewritten in place, B's first sector with its mark left erased;
//   4. B's mark is programmed (both banks valid, both new), then C's is taken away (B alone).
// At every flash cycle a bank that loads holds the old words or the new ones whole: while both are marked
// (between 1 and 2, and between the two steps of 4) the power-on takes bank 0, which is then whole. A
// program only clears bits, so the marks move 11 -> 01 -> 00 without an erase.
class SectorPatch {
  public:
    explicit SectorPatch(HWA_ADAPTER_HANDLE handle) : handle_(handle) {}

    // Reads the sectors holding [first, last] into the patch unless it has them; the failure of one ends it.
    HWA_STATUS Add(u32 first, u32 last, const char* failure) {
        if (last < first) {
            return HWA_PARAMETER_INVALID;
        }
        for (u32 sector = first / kSectorBytes; sector <= last / kSectorBytes; sector++) {
            if (Find(sector * kSectorBytes) != NULL) {
                continue;
            }
            if (count_ == kMaxSectors) {
                return HWA_PARAMETER_INVALID;
            }
            Entry& entry = entries_[count_];
            u32 length = kSectorBytes;
            const HWA_STATUS status = _HwaLorvoSpiReadFlashSector(handle_, sector, entry.Bytes, &length);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kFlashMask, "%s", failure);
                return status;
            }
            std::memcpy(entry.Original, entry.Bytes, kSectorBytes);
            entry.Address = sector * kSectorBytes;
            count_++;
        }
        return HWA_SUCCESS;
    }
    // The byte at flash address `at`, in a sector the patch holds.
    u8& At(u32 at) {
        Entry* entry = Find(at - at % kSectorBytes);
        return entry != NULL ? entry->Bytes[at % kSectorBytes] : scratch_;
    }
    // The patched sector at `address`, or NULL when the patch does not hold it.
    const u8* Sector(u32 address) const {
        const Entry* entry = Find(address);
        return entry != NULL ? entry->Bytes : NULL;
    }
    bool Changed() const {
        for (u32 i = 0; i < count_; i++) {
            if (entries_[i].Changed()) {
                return true;
            }
        }
        return false;
    }
    // Writes the changed sectors, through the other bank when they lie in the valid bank `bank` (whose first
    // sector the patch must then hold); `failure` is printed when it fails.
    HWA_STATUS Write(const u32* bank, const char* failure) {
        if (!Changed()) {
            return HWA_SUCCESS;
        }
        const HWA_STATUS status = bank != NULL ? WriteThroughCopy(*bank) : WriteInPlace(NULL);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "%s", failure);
        }
        return status;
    }

  private:
    static constexpr u32 kMaxSectors = 3;
    static constexpr u32 kBankSectors = LORVO_NVM_BANK_SIZE / kSectorBytes;
    struct Entry {
        u32 Address;
        u8 Bytes[kSectorBytes];
        u8 Original[kSectorBytes];
        bool Changed() const { return std::memcmp(Original, Bytes, kSectorBytes) != 0; }
    };

    Entry* Find(u32 address) {
        for (u32 i = 0; i < count_; i++) {
            if (entries_[i].Address == address) {
                return &entries_[i];
            }
        }
        return NULL;
    }
    const Entry* Find(u32 address) const { return const_cast<SectorPatch*>(this)->Find(address); }

    // The changed sectors erased and programmed; the one at `unmarked` (when given) with its bank's mark
    // left erased.
    HWA_STATUS WriteInPlace(const u32* unmarked) {
        for (u32 i = 0; i < count_; i++) {
            Entry& entry = entries_[i];
            if (!entry.Changed() && (unmarked == NULL || entry.Address != *unmarked)) {
                continue;
            }
            u8 bytes[kSectorBytes];
            std::memcpy(bytes, entry.Bytes, kSectorBytes);
            if (unmarked != NULL && entry.Address == *unmarked) {
                bytes[0] = static_cast<u8>(bytes[0] | LORVO_NVM_BANK_VALID_MASK);
            }
            const HWA_STATUS status =
                _HwaLorvoSpiWriteFlashSector(handle_, entry.Address / kSectorBytes, bytes, kSectorBytes);
            if (status != HWA_SUCCESS) {
                return status;
            }
        }
        return HWA_SUCCESS;
    }

    HWA_STATUS WriteThroughCopy(u32 bank) {
        const u32 copy = bank == LORVO_NVM_BANK0_OFFSET ? LORVO_NVM_BANK1_OFFSET : LORVO_NVM_BANK0_OFFSET;
        const Entry* first = Find(bank);
        if (first == NULL) {
            return HWA_PARAMETER_INVALID;
        }
        HWA_STATUS status = Stage(bank, copy);
        if (status != HWA_SUCCESS) {
            // B is untouched and alone valid; C holds no mark.
            return status;
        }
        status = SetMark(bank, 0);
        if (status != HWA_SUCCESS) {
            // Back to B alone, as it was.
            (void)SetMark(copy, 0);
            return status;
        }
        // From here C holds the new words whole: a failure leaves it the valid bank.
        status = WriteInPlace(&bank);
        if (status == HWA_SUCCESS) {
            status = SetMark(bank, first->Bytes[0]);
        }
        if (status == HWA_SUCCESS) {
            status = SetMark(copy, 0);
        }
        return status;
    }

    // Makes the bank at `copy` a copy of the bank at `bank` with the patch in it, the piece that holds the
    // copy's mark programmed last.
    HWA_STATUS Stage(u32 bank, u32 copy) {
        u8 markPiece[kPieceBytes];
        for (u32 s = 0; s < kBankSectors; s++) {
            u8 sector[kSectorBytes];
            const u8* patched = Sector(bank + s * kSectorBytes);
            if (patched != NULL) {
                std::memcpy(sector, patched, kSectorBytes);
            } else {
                for (u32 at = 0; at < kSectorBytes; at += kPieceBytes) {
                    const HWA_STATUS status = _HwaLorvoSpiReadFlash(handle_, bank + s * kSectorBytes + at,
                                                                    sector + at, kPieceBytes);
                    if (status != HWA_SUCCESS) {
                        return status;
                    }
                }
            }
            HWA_STATUS status =
                _HwaLorvoSpiEraseFlashSector(handle_, (copy + s * kSectorBytes) / kSectorBytes);
            for (u32 at = 0; at < kSectorBytes && status == HWA_SUCCESS; at += kPieceBytes) {
                if (s == 0 && at == 0) {
                    std::memcpy(markPiece, sector, kPieceBytes);
                } else if (!Blank(sector + at, kPieceBytes)) {
                    status = _HwaLorvoSpiWriteFlash(handle_, copy + s * kSectorBytes + at, sector + at,
                                                    kPieceBytes);
                }
            }
            if (status != HWA_SUCCESS) {
                return status;
            }
        }
        return _HwaLorvoSpiWriteFlash(handle_, copy, markPiece, kPieceBytes);
    }

    HWA_STATUS SetMark(u32 bank, u8 mark) { return ProgramMark(handle_, bank, mark); }

    HWA_ADAPTER_HANDLE handle_;
    Entry entries_[kMaxSectors] = {};
    u32 count_ = 0;
    u8 scratch_ = 0;
};

// `count` bytes of the flash at `at` (inside one 64-byte line), from the patch where it holds them.
HWA_STATUS ReadThrough(HWA_ADAPTER_HANDLE handle, const SectorPatch* patch, u32 at, u8* data, u8 count) {
    const u8* sector = patch != NULL ? patch->Sector(at - at % kSectorBytes) : NULL;
    if (sector != NULL) {
        std::memcpy(data, sector + at % kSectorBytes, count);
        return HWA_SUCCESS;
    }
    return _HwaLorvoSpiReadFlash(handle, at, data, count);
}

// The valid bank's checksum word value over the shadow-RAM size the flash status gives, with the patch (when
// given) applied.
HWA_STATUS BankChecksum(HWA_ADAPTER_HANDLE handle, const SectorPatch* patch, u16* checksum) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The size comes from the flash status: on a blank flash the shared code never learnt the shadow RAM's
    // geometry, and the EEPROM size reads 0.
    const u32 bytes = iface->ShadowRamSize;
    u32 bank = 0;
    HWA_STATUS status = _HwaLorvoSpiGetShadowRamValidBankOffset(handle, &bank);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to get Shadow RAM pointer\n");
        return status;
    }
    u8 word[4];
    status = ReadThrough(handle, patch, bank + (LORVO_SR_VPD_PTR * 2u & ~3u), word, sizeof(word));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to get VPD pointer\n");
        return status;
    }
    const u16 vpd = lorvo_buf_get16(word + (LORVO_SR_VPD_PTR * 2u & 3u));
    status =
        ReadThrough(handle, patch, bank + (LORVO_SR_PCIE_ALT_AUTO_LOAD_PTR * 2u & ~3u), word, sizeof(word));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to get PCIe ALT Auto-Load pointer\n");
        return status;
    }
    const u16 alt = lorvo_buf_get16(word + (LORVO_SR_PCIE_ALT_AUTO_LOAD_PTR * 2u & 3u));
    const u32 areaBytes = LORVO_SR_EXCLUDED_AREA_WORDS * 2u;
    if (vpd * 2u + areaBytes >= bytes || alt * 2u + areaBytes >= bytes) {
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    // A line of the bank at a time rather than a transfer per word: the same words, far fewer transfers.
    u16 sum = 0;
    for (u32 line = 0; line < bytes; line += kPieceBytes) {
        u8 data[kPieceBytes];
        status = ReadThrough(handle, patch, bank + line, data, kPieceBytes);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Failed to read flash at offset: %x\n", bank + line);
            return status;
        }
        for (u32 at = 0; at < kPieceBytes; at += 2) {
            if (lorvo_sr_word_counted((line + at) / 2u, vpd, alt)) {
                sum = static_cast<u16>(sum + lorvo_buf_get16(data + at));
            }
        }
    }
    *checksum = static_cast<u16>(LORVO_SR_SW_CHECKSUM_BASE - sum);
    return HWA_SUCCESS;
}

// Puts the checksum of the valid bank at `bank`, as the patch leaves it, into the patch (which then holds the
// bank's first sector, the mark's and the checksum's). Unless `makeGood`, a bank whose checksum did not
// verify keeps it wrong by as much: a change of a few words is no reason to vouch for all the others.
HWA_STATUS PatchChecksum(HWA_ADAPTER_HANDLE handle, SectorPatch* patch, u32 bank, const char* readFailure,
                         bool makeGood = false) {
    const u32 at = bank + LORVO_SR_SW_CHECKSUM_WORD * 2u;
    HWA_STATUS status = patch->Add(at, at + 1u, readFailure);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 offBy = 0;
    if (!makeGood) {
        u16 before = 0;
        status = BankChecksum(handle, NULL, &before);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed calculate checksum\n");
            return status;
        }
        const u16 stored = static_cast<u16>(patch->At(at) | patch->At(at + 1u) << 8);
        offBy = static_cast<u16>(stored - before);
    }
    u16 checksum = 0;
    status = BankChecksum(handle, patch, &checksum);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed calculate checksum\n");
        return status;
    }
    checksum = static_cast<u16>(checksum + offBy);
    patch->At(at) = static_cast<u8>(checksum);
    patch->At(at + 1u) = static_cast<u8>(checksum >> 8);
    return HWA_SUCCESS;
}

// Writes an image's pieces to the flash: 64 bytes from an image offset to a flash offset, padded with erased
// bytes past the image's end (never read beyond it), blank pieces skipped.
class ImageWriter {
  public:
    ImageWriter(HWA_ADAPTER_HANDLE handle, const u8* image, u32 size, HWA_PROGRESS_CALLBACK progress)
        : handle_(handle), image_(image), size_(size), progress_(progress) {}

    // The piece at image offset `from` to flash offset `to`; with `markErased` its first byte's mark bits
    // are left erased (the piece then begins a bank whose mark is programmed afterwards).
    HWA_STATUS Piece(u32 from, u32 to, bool markErased) {
        u8 piece[kPieceBytes];
        std::memset(piece, 0xFF, sizeof(piece));
        if (from < size_) {
            const u32 bytes = size_ - from < kPieceBytes ? size_ - from : kPieceBytes;
            std::memcpy(piece, image_ + from, bytes);
        }
        if (markErased) {
            piece[0] = static_cast<u8>(piece[0] | LORVO_NVM_BANK_VALID_MASK);
        }
        if (Blank(piece, kPieceBytes)) {
            return HWA_SUCCESS;
        }
        const HWA_STATUS status = _HwaLorvoSpiWriteFlash(handle_, to, piece, kPieceBytes);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: Flash write failed on offset 0x%X (Status: 0x%X).\n", to,
                                status);
        }
        return status;
    }

    // The whole image over a flash whose valid bank is at `oldBank`, the image's being at `newBank`. The
    // flash past the banks first (the old bank stays the one that loads), then the banks so that at every
    // flash cycle one bank that loads is whole, old or new (while both are marked the power-on takes bank 0):
    //   - the new bank's place free: the new bank there, its mark last; then the old place takes the image's
    //     other bank (its mark, if any, last);
    //   - the same place: the new bank first at the other place, marked; the old bank's mark taken away; the
    //     new bank at its place with its mark programmed after the rest; the other place takes the image's
    //     other bank.
    HWA_STATUS KeepingABank(u32 oldBank, u32 newBank) {
        u32 flashSize = 0;
        HWA_STATUS status = HwaGetFlashSize(handle_, &flashSize);
        if (status != HWA_SUCCESS) {
            return status;
        }
        const u32 banksEnd = LORVO_NVM_BANK1_OFFSET + LORVO_NVM_BANK_SIZE;
        const u32 other = newBank == LORVO_NVM_BANK0_OFFSET ? LORVO_NVM_BANK1_OFFSET : LORVO_NVM_BANK0_OFFSET;
        sectorsTotal_ = (flashSize > banksEnd ? flashSize : banksEnd) / kSectorBytes +
                        (newBank == oldBank ? LORVO_NVM_BANK_SIZE / kSectorBytes : 0u);
        if (flashSize > banksEnd) {
            status = Region(banksEnd, banksEnd, flashSize - banksEnd, Mark::None);
        }
        if (status != HWA_SUCCESS) {
            return status;
        }
        if (newBank != oldBank) {
            status = Region(newBank, newBank, LORVO_NVM_BANK_SIZE, Mark::Last);
            return status != HWA_SUCCESS ? status : Region(other, other, LORVO_NVM_BANK_SIZE, Mark::Last);
        }
        status = Region(newBank, other, LORVO_NVM_BANK_SIZE, Mark::Last);
        if (status == HWA_SUCCESS) {
            status = ProgramMark(handle_, oldBank, 0);
        }
        if (status == HWA_SUCCESS) {
            status = Region(newBank, newBank, LORVO_NVM_BANK_SIZE, Mark::AfterTheRest);
        }
        return status != HWA_SUCCESS ? status : Region(other, other, LORVO_NVM_BANK_SIZE, Mark::Last);
    }

  private:
    enum class Mark { None, Last, AfterTheRest };

    // Erases the sectors of [at, at + bytes) and writes the image's bytes from `from` into them; the first
    // piece (a bank's mark) as `mark` says.
    HWA_STATUS Region(u32 from, u32 at, u32 bytes, Mark mark) {
        for (u32 offset = 0; offset < bytes; offset += kSectorBytes) {
            HWA_STATUS status = _HwaLorvoSpiEraseFlashSector(handle_, (at + offset) / kSectorBytes);
            for (u32 piece = 0; piece < kSectorBytes && status == HWA_SUCCESS; piece += kPieceBytes) {
                if (mark != Mark::None && offset == 0 && piece == 0) {
                    continue;
                }
                status = Piece(from + offset + piece, at + offset + piece, false);
            }
            if (status != HWA_SUCCESS) {
                return status;
            }
            sectorsDone_++;
            if (progress_ != NULL && sectorsTotal_ != 0) {
                progress_(static_cast<u8>(static_cast<u64>(sectorsDone_) * 100u / (sectorsTotal_ + 1u)));
            }
        }
        if (mark == Mark::Last) {
            return Piece(from, at, false);
        }
        if (mark == Mark::AfterTheRest) {
            const HWA_STATUS status = Piece(from, at, true);
            return status != HWA_SUCCESS ? status
                                         : ProgramMark(handle_, at, from < size_ ? image_[from] : 0xFFu);
        }
        return HWA_SUCCESS;
    }

    HWA_ADAPTER_HANDLE handle_;
    const u8* image_;
    u32 size_;
    HWA_PROGRESS_CALLBACK progress_;
    u32 sectorsTotal_ = 0;
    u32 sectorsDone_ = 0;
};

// The image-write steps between the firmware-status check and the ownership's release.
HWA_STATUS WriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 size, u32 flags,
                      HWA_PROGRESS_CALLBACK progress) {
    // Over a flash with a bank that loads, an image without one would leave none: refused before anything
    // is erased (a blank flash takes any image).
    u32 flashBank = 0;
    u32 imageBank = 0;
    if (_HwaLorvoSpiGetShadowRamValidBankOffset(handle, &flashBank) == HWA_SUCCESS &&
        _HwaLorvoGetShadowRamValidBankOffsetFromImage(handle, image, size, &imageBank) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: The image holds no valid shadow RAM bank; the flash is kept\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    // A flash byte that cannot be read counts as written, so that the addresses are looked for (and the
    // write stops) rather than the flash erased with them.
    u8 mark = 0xFF;
    for (u32 i = 0; i < kImageMarkBytes; i++) {
        u8 byte = 0;
        (void)HwaReadFlash8(handle, i, &byte);
        mark = static_cast<u8>(mark & byte);
    }
    if (mark != 0xFFu && (flags & HWA_LORVO_SPI_IMAGE_NO_MAC_CARRY) == 0) {
        HwaMaskedDebugPrint(kFlashMask, "Valid image found in flash - preserve MAC addresses\n");
        u8* module = NULL;
        u32 moduleSize = 0;
        HWA_STATUS status =
            _HwaLorvoGetModuleFromComboImage(handle, LORVO_NVM_MODULE_SR, image, size, &module, &moduleSize);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: Problem getting SR module pointer\n");
            return status;
        }
        status = _HwaLorvoWriteMacAddressToImage(handle, reinterpret_cast<u16*>(module), moduleSize / 2u);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: Can not update image to write");
            return status;
        }
        status = _HwaLorvoUpdateChecksumInBuffer(handle, image, size);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: Can not update checksum in image");
            return status;
        }
    }
    // Over a flash whose valid bank holds the board's words the banks go last and in an order that keeps a
    // bank that loads at every flash cycle; otherwise (a blank flash, or an image without one valid bank)
    // the flash is erased and the image written from its start, the marks last.
    u32 oldBank = 0;
    u32 newBank = 0;
    if ((flags & HWA_LORVO_SPI_IMAGE_NO_ERASE) == 0 && mark != 0xFFu &&
        _HwaLorvoSpiGetShadowRamValidBankOffset(handle, &oldBank) == HWA_SUCCESS &&
        _HwaLorvoGetShadowRamValidBankOffsetFromImage(handle, image, size, &newBank) == HWA_SUCCESS) {
        ImageWriter writer(handle, image, size, progress);
        HwaMaskedDebugPrint(kFlashMask, "Flash write started.\n");
        const HWA_STATUS status = writer.KeepingABank(oldBank, newBank);
        if (status == HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Flash write done.\n");
            if (progress != NULL) {
                progress(100);
            }
        }
        return status;
    }
    if ((flags & HWA_LORVO_SPI_IMAGE_NO_ERASE) == 0) {
        const HWA_STATUS status = HwaEraseFlashImage(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: Flash erase failed\n");
            return status;
        }
    }
    HwaMaskedDebugPrint(kFlashMask, "Flash write started.\n");
    // The pieces holding the banks' valid marks go last: a write that stops part way (a power cut
    // included) leaves no bank marked valid over a half-written image.
    ImageWriter writer(handle, image, size, progress);
    const u32 marks[] = {LORVO_NVM_BANK0_OFFSET, LORVO_NVM_BANK1_OFFSET};
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 offset = 0; offset < size && status == HWA_SUCCESS; offset += kPieceBytes) {
        if (progress != NULL && offset % kProgressBytes == 0) {
            progress(static_cast<u8>(static_cast<u64>(offset) * 100u / size));
        }
        if (offset != marks[0] && offset != marks[1]) {
            status = writer.Piece(offset, offset, false);
        }
    }
    for (u32 i = sizeof(marks) / sizeof(marks[0]); i-- > 0 && status == HWA_SUCCESS;) {
        if (marks[i] < size) {
            status = writer.Piece(marks[i], marks[i], false);
        }
    }
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Flash write done.\n");
        if (progress != NULL) {
            progress(100);
        }
    }
    return status;
}

} // namespace

// ---- flash mapping at open ---------------------------------------------------------------------------

HWA_STATUS _HwaLorvoStoreFlashAddress(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 exposure = 0;
    const HWA_STATUS status = HwaReadMacRegister32(handle, LORVO_FLASH_EXPOSURE, &exposure);
    if (status == HWA_SUCCESS && (exposure & LORVO_FLASH_EXPOSURE_ON_BAR) != 0) {
        const u64 address = adapter->RegisterWindowPhysical + LORVO_FLASH_BAR_WINDOW_OFFSET;
        adapter->FlashInfo.WindowPhysicalAddress = address;
        HwaMaskedDebugPrint(kMapMask, "Flash Physical Address: %08X'%08X\n", static_cast<u32>(address >> 32),
                            static_cast<u32>(address));
    } else {
        adapter->FlashInfo.WindowPhysicalAddress = 0;
        HwaMaskedDebugPrint(kMapMask, "Flash Physical Address: 00000000'00000000 - we are in Protected Flash "
                                      "mode and Flash is not exposed via BAR0/1.\n");
    }
    return status;
}

HWA_STATUS _HwaLorvoMapAndIdFlash(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_FLASH_INFO* flash = &adapter->FlashInfo;
    if (flash->MappedWindow != NULL) {
        return HWA_SUCCESS;
    }
    (void)_HwaLorvoDiscoverFlashSize(handle, &flash->ChipSize);
    flash->FlashSize = flash->ChipSize;
    flash->FlashId = kFlashIdSpi;
    flash->BoundPart.Id = kFlashIdSpi;
    HwaMaskedDebugPrint(kMapMask, "Flash ID: 0x%04X Size: 0x%08X; read using SPI controller.\n",
                        flash->FlashId, flash->FlashSize);
    if (flash->WindowPhysicalAddress == 0) {
        HwaMaskedDebugPrint(kMapMask, "ERROR: Flash was not mapped, as it is not exposed on BAR0/1.\n");
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    const HWA_STATUS status = MapWindow(flash);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMapMask, "ERROR: Flash mapping failed.\n");
        return status;
    }
    HwaMaskedDebugPrint(kMapMask, "Flash was mapped.\n");
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoGetFlashAddress(HWA_ADAPTER_HANDLE handle, void** mapped, u64* physical) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (mapped == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_FLASH_INFO& flash = adapter->FlashInfo;
    if (flash.WindowPhysicalAddress == 0 || flash.MappedWindow == NULL) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    *mapped = flash.MappedWindow;
    HwaMaskedDebugPrint(kFlashMask, "Flash address (Virtual): 0x%X\n",
                        static_cast<u32>(reinterpret_cast<uintptr_t>(flash.MappedWindow)));
    if (physical != NULL) {
        *physical = flash.WindowPhysicalAddress;
        HwaMaskedDebugPrint(kFlashMask, "Flash address (Physical): 0x%X\n",
                            static_cast<u32>(flash.WindowPhysicalAddress));
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoDiscoverFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS(*probe)
    (HWA_ADAPTER_HANDLE, u32, u32*) = HwaGetNvmProgrammingMode(handle) == HWA_LORVO_NVM_MODE_NORMAL
                                          ? _HwaLorvoReadFlash32
                                          : _HwaLorvoSpiReadFlash32;
    {
        HwaLorvoFlashAccess access(handle, TRUE);
        if (access.Status() == HWA_SUCCESS) {
            // Halving steps: a probe that answers moves the next one up, one that fails moves it down.
            u32 found = 0;
            bool answered = true;
            for (u32 step = kSearchStep; step >= kSearchGrain; step /= 2) {
                found = answered ? found + step : found - step;
                u32 value = 0;
                answered = probe(handle, found, &value) == HWA_SUCCESS;
            }
            if (answered) {
                found += kSearchGrain;
            } else if (found == kSearchGrain) {
                found = 0;
            }
            *size = found;
        }
    }
    HwaMaskedDebugPrint(kFlashMask, "Estimated flash size: 0x%X\n", *size);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoSpiGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_FLASH_INFO* flash = &adapter->FlashInfo;
    HWA_STATUS status = HWA_SUCCESS;
    if (HwaGetNvmProgrammingMode(handle) == HWA_LORVO_NVM_MODE_DEBUG && iface->FlashSizeUpdated == 0) {
        // A debug firmware may serve a flash larger than it told at open: measure it once more.
        u32 discovered = flash->ChipSize;
        status = _HwaLorvoDiscoverFlashSize(handle, &discovered);
        if (status == HWA_SUCCESS) {
            flash->ChipSize = discovered;
            HwaMaskedDebugPrint(kFlashMask, "Flash size updated to: 0x%X (debug mode ON).\n", discovered);
            iface->FlashSizeUpdated = 1;
            _HwaUnmapFlashWindow(adapter);
            flash->FlashSize = discovered;
            if (flash->WindowPhysicalAddress != 0 && MapWindow(flash) == HWA_SUCCESS) {
                HwaMaskedDebugPrint(kFlashMask, "%s: Flash was re-mapped.\n", __func__);
            }
        }
    }
    *size = flash->FlashSize;
    HwaMaskedDebugPrint(kFlashMask, "Usable flash size: 0x%X\n", *size);
    return status;
}

// ---- SPI transfers -----------------------------------------------------------------------------------

BOOLEAN _HwaLorvoSpiWaitWhileBusy(HWA_ADAPTER_HANDLE handle, u32 limitUs, u32 stepUs) {
    if (limitUs == 0) {
        limitUs = kDefaultLimitUs;
    }
    if (stepUs == 0) {
        stepUs = kDefaultStepUs;
    }
    // Counted in 64 bits: a limit near the top of the 32-bit range is reached, not wrapped past.
    u64 elapsed = 0;
    for (;;) {
        u32 command = 0;
        // A register that cannot be read does not show the controller idle.
        if (HwaReadMacRegister32(handle, LORVO_SPI_COMMAND, &command) == HWA_SUCCESS &&
            (command & LORVO_SPI_COMMAND_BUSY) == 0) {
            return FALSE;
        }
        HwaDelayMicroseconds(stepUs);
        elapsed += stepUs;
        if (elapsed >= limitUs) {
            return TRUE;
        }
    }
}

HWA_STATUS _HwaLorvoSpiReadFlash(HWA_ADAPTER_HANDLE handle, u32 offset, u8* buffer, u8 count) {
    if (buffer == NULL || !TransferValid(offset, count)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_FLASH_READ_FAILED;
    for (u32 attempt = 1; attempt <= kAttempts; attempt++) {
        if (_HwaLorvoSpiWaitWhileBusy(handle, kDefaultLimitUs, kIdleStepUs)) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: Flash is busy. Read did not succeed.\n");
            return HWA_RESOURCE_UNAVAILABLE;
        }
        status = ReadAttempt(handle, offset, count);
        if (attempt == kAttempts) {
            HwaMaskedDebugPrint(kFlashMask, "Maximum read trials achieved\n");
        }
        if (status == HWA_SUCCESS) {
            break;
        }
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    for (u32 i = 0; i < count / 4u; i++) {
        u32 dword = 0;
        status = HwaReadMacRegister32(handle, LORVO_SPI_READ_DATA, &dword);
        if (status != HWA_SUCCESS) {
            return status;
        }
        lorvo_buf_put32(buffer + 4 * i, dword);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoSpiReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    return ReadWithinDword(handle, offset, value);
}

HWA_STATUS _HwaLorvoSpiReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    return ReadWithinDword(handle, offset, value);
}

HWA_STATUS _HwaLorvoSpiReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return ReadWithinDword(handle, offset, value);
}

HWA_STATUS _HwaLorvoSpiWriteFlash(HWA_ADAPTER_HANDLE handle, u32 offset, const u8* data, u8 count) {
    if (data == NULL || !TransferValid(offset, count)) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(kFlashMask, "Write flash: offset 0x%X, size %dB.\n", offset, static_cast<int>(count));
    for (u32 attempt = 1; attempt <= kAttempts; attempt++) {
        if (_HwaLorvoSpiWaitWhileBusy(handle, kDefaultLimitUs, kTransferStepUs)) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: Write flash not started - flash is busy.\n");
            return HWA_RESOURCE_UNAVAILABLE;
        }
        const Attempt outcome =
            WriteAttempt(handle, offset, data, count, static_cast<unsigned long>(attempt - 1));
        if (attempt == kAttempts) {
            HwaMaskedDebugPrint(kFlashMask, "Maximum write trials achieved\n");
        }
        if (outcome != Attempt::Retry) {
            return outcome == Attempt::Done ? HWA_SUCCESS : HWA_FLASH_WRITE_FAILED;
        }
    }
    return HWA_FLASH_WRITE_FAILED;
}

HWA_STATUS _HwaLorvoSpiWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, const u8* data) {
    return _HwaLorvoSpiWriteFlash(handle, offset, data, 4);
}

HWA_STATUS _HwaLorvoSpiEraseFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector) {
    HWA_STATUS status = HWA_FLASH_ERASE_FAILED;
    for (u32 attempt = 1; attempt <= kAttempts; attempt++) {
        const Attempt outcome = EraseAttempt(handle, sector, &status);
        if (attempt == kAttempts) {
            HwaMaskedDebugPrint(kFlashMask, "Maximum erase trials achieved\n");
        }
        if (outcome != Attempt::Retry) {
            return status;
        }
    }
    return status;
}

HWA_STATUS _HwaLorvoSpiReadFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector, u8* buffer, u32* length) {
    if (buffer == NULL || length == NULL) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Invalid argument\n");
        return HWA_PARAMETER_INVALID;
    }
    const u32 given = *length;
    *length = kSectorBytes;
    if (given < kSectorBytes) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: buf too small\n");
        return HWA_FLASH_READ_FAILED;
    }
    // A sector whose address does not fit the flash's 32-bit offsets would wrap round to another one.
    if (static_cast<u64>(sector) * kSectorBytes + kSectorBytes > 0x100000000ull) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Invalid argument\n");
        return HWA_PARAMETER_INVALID;
    }
    const u32 base = sector * kSectorBytes;
    for (u32 i = 0; i < kSectorBytes; i++) {
        const HWA_STATUS status = HwaReadFlash8(handle, base + i, &buffer[i]);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: flash read failed");
            return status;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoSpiWriteFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector, const u8* buffer, u32 length) {
    if (buffer == NULL || length < kSectorBytes) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: InvalidParameter\n");
        return HWA_PARAMETER_INVALID;
    }
    const u32 base = sector * kSectorBytes;
    HWA_STATUS status = _HwaLorvoSpiEraseFlashSector(handle, sector);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: failed to erase sector: 0x%X\n", base);
        return status;
    }
    for (u32 at = 0; at < kSectorBytes; at += kPieceBytes) {
        status = _HwaLorvoSpiWriteFlash(handle, base + at, buffer + at, kPieceBytes);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: failed to write sector: 0x%X, byte: 0x%X\n", base, at);
            return status;
        }
    }
    return HWA_SUCCESS;
}

// ---- whole image ---------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoSpiEraseFlashImage(HWA_ADAPTER_HANDLE handle) {
    HwaLorvoFlashAccess access(handle, TRUE);
    if (access.Status() != HWA_SUCCESS) {
        return access.Status();
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashSize(handle, &size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Get flash size failed.\n");
        return status;
    }
    HwaMaskedDebugPrint(kFlashMask, "Flash erase started.\n");
    // In order from sector 0: the banks' marks go first, so a flash erased part way holds no valid bank
    // over what is left of an image.
    for (u32 sector = 0; sector < size / kSectorBytes && status == HWA_SUCCESS; sector++) {
        status = _HwaLorvoSpiEraseFlashSector(handle, sector);
    }
    HwaMaskedDebugPrint(kFlashMask, "Flash erase done.\n");
    return status;
}

HWA_STATUS _HwaLorvoSpiWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 size,
                                       HWA_PROGRESS_CALLBACK progress) {
    return _HwaLorvoSpiWriteFlashImageEx(handle, image, size, 0, progress);
}

HWA_STATUS _HwaLorvoSpiWriteFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 size, u32 flags,
                                         HWA_PROGRESS_CALLBACK progress) {
    if (_HwaLorvoInterfaceOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL || size == 0) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    bool phyDebug = false;
    {
        HwaLorvoFlashAccess access(handle, TRUE);
        status = access.Status();
        u32 flashSize = 0;
        if (status == HWA_SUCCESS) {
            status = HwaGetFlashSize(handle, &flashSize);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kFlashMask, "ERROR: Get flash size failed.\n");
            } else if (size > flashSize) {
                // Checked before anything is erased: the pieces past the flash's end could not be written.
                HwaMaskedDebugPrint(kFlashMask, "ERROR: Image size 0x%X exceeds the flash size 0x%X.\n", size,
                                    flashSize);
                status = HWA_PARAMETER_INVALID;
            }
        }
        u32 firmware = 1;
        if (status == HWA_SUCCESS) {
            status = HwaGetFirmwareStatus(handle, &firmware);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kFlashMask, "ERROR: Cannot read FW status\n");
            }
        }
        if (status == HWA_SUCCESS && firmware == 0) {
            status = _HwaLorvoSetPhyDebugMode(handle, TRUE, TRUE);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kFlashMask, "ERROR: Cannot read FW status\n");
            } else {
                phyDebug = true;
            }
        }
        if (status == HWA_SUCCESS) {
            status = WriteImage(handle, image, size, flags, progress);
        }
        // The ownership goes back here, on every path, before PHY debug mode ends.
    }
    if (phyDebug) {
        (void)_HwaLorvoSetPhyDebugMode(handle, FALSE, FALSE);
    }
    return status;
}

// ---- the valid bank ------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoSpiGetShadowRamValidBankOffset(HWA_ADAPTER_HANDLE handle, u32* offset) {
    return _HwaLorvoValidBankOffsetThrough(handle, _HwaLorvoSpiReadFlash16, offset);
}

HWA_STATUS _HwaLorvoSpiCalculateChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum) {
    if (checksum == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return BankChecksum(handle, NULL, checksum);
}

HWA_STATUS _HwaLorvoSpiUpdateChecksum(HWA_ADAPTER_HANDLE handle) {
    u32 bank = 0;
    HWA_STATUS status = _HwaLorvoSpiGetShadowRamValidBankOffset(handle, &bank);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to get ShadowRam pointer\n");
        return status;
    }
    SectorPatch patch(handle);
    status = PatchChecksum(handle, &patch, bank, "ERROR: Failed to read flash sector\n", true);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return patch.Write(&bank, "ERROR: Failed to write new checksum\n");
}

HWA_STATUS _HwaLorvoSpiWriteMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 type, u8* address, u32 index) {
    HwaMaskedDebugPrint(kFlashMask, "Entering %s (MAC Address type: %d)\n", __func__, static_cast<int>(type));
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 word = 0;
    HWA_STATUS status = _HwaLorvoGetMacAddressOffset(handle, type, index, &word, NULL, NULL, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to get MAC address offset\n");
        return status;
    }
    u32 bank = 0;
    status = _HwaLorvoSpiGetShadowRamValidBankOffset(handle, &bank);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to get ShadowRam pointer\n");
        return status;
    }
    const u32 entry = bank + word * 2u;
    // Both sectors of an entry that straddles a boundary are read before either is erased, and the bank's
    // checksum goes with the address in the same write: a failure or a power cut never leaves half an
    // address or an address without its checksum.
    SectorPatch patch(handle);
    status = patch.Add(entry, entry + kMacBytes - 1u, "ERROR: Failed to read Flash sector\n");
    if (status != HWA_SUCCESS) {
        return status;
    }
    for (u32 i = 0; i < kMacBytes; i++) {
        patch.At(entry + i) = address[i];
    }
    status = PatchChecksum(handle, &patch, bank, "ERROR: Failed to read Flash sector\n");
    if (status != HWA_SUCCESS) {
        return status;
    }
    return patch.Write(&bank, "ERROR: Failed to replace Flash sector\n");
}

HWA_STATUS _HwaLorvoSpiWriteImmediateField(HWA_ADAPTER_HANDLE handle, u16 key, u16 value) {
    if (_HwaLorvoInterfaceOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u16 pointer = 0;
    HWA_STATUS status = HwaReadFlash16(handle, kImmediatePointerAddress, &pointer);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to get Immediate Fiels module offset\n");
        return status;
    }
    if (pointer == 0xFFFFu || pointer == LORVO_NVM_PTR_VALUE_MASK) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: Invalid Immediate Field module pointer\n");
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    const u32 module = static_cast<u32>(pointer) * 2u;
    u16 words = 0;
    status = HwaReadFlash16(handle, module, &words);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to get Immediate Fiels module size\n");
        return status;
    }
    // The data is {key, value} pairs: only key words are compared, and the value after the match is the
    // word replaced, so that neither a value equal to the key nor the key itself is overwritten.
    const u32 data = module + 2u;
    u8 sector[kSectorBytes];
    u32 loaded = ~0u;
    for (u32 i = 0; i + 1u < words; i += 2) {
        const u32 at = data + 2u * i;
        if (at / kSectorBytes != loaded) {
            u32 length = kSectorBytes;
            status = _HwaLorvoSpiReadFlashSector(handle, at / kSectorBytes, sector, &length);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to read Flash sector\n");
                return status;
            }
            loaded = at / kSectorBytes;
        }
        if (lorvo_buf_get16(sector + at % kSectorBytes) != key) {
            continue;
        }
        const u32 valueAt = at + 2u;
        SectorPatch patch(handle);
        status = patch.Add(valueAt, valueAt + 1u, "ERROR: Failed to read Flash sector\n");
        if (status != HWA_SUCCESS) {
            return status;
        }
        patch.At(valueAt) = static_cast<u8>(value);
        patch.At(valueAt + 1u) = static_cast<u8>(value >> 8);
        // A field inside the valid bank goes with the bank's checksum, through the other bank; one outside
        // it is rewritten in place.
        u32 bank = 0;
        if (_HwaLorvoSpiGetShadowRamValidBankOffset(handle, &bank) == HWA_SUCCESS && valueAt >= bank &&
            valueAt < bank + LORVO_NVM_BANK_SIZE) {
            status = PatchChecksum(handle, &patch, bank, "ERROR: Failed to read Flash sector\n");
            return status != HWA_SUCCESS ? status
                                         : patch.Write(&bank, "ERROR: Failed to replace Flash sector\n");
        }
        return patch.Write(NULL, "ERROR: Failed to replace Flash sector\n");
    }
    // Nothing to patch: refused, and nothing written.
    HwaMaskedDebugPrint(kFlashMask, "ERROR: Immediate field 0x%04X not found\n", key);
    return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
}

// ---- operation records -----------------------------------------------------------------------------------

HWA_PARTIAL_TABLE_BEGIN
const HWA_ADAPTER_FUNCTIONS _HwaLorvoSpiFlashReadOperations = {
    .ReadFlash32 = _HwaLorvoSpiReadFlash32,
    .ReadFlash16 = _HwaLorvoSpiReadFlash16,
    .ReadFlash8 = _HwaLorvoSpiReadFlash8,
};

const HWA_ADAPTER_FUNCTIONS _HwaLorvoSpiFlashOperations = {
    .GetFlashSize = _HwaLorvoSpiGetFlashSize,
    .EraseFlashImage = _HwaLorvoSpiEraseFlashImage,
    .WriteFlashImage = _HwaLorvoSpiWriteFlashImage,
    .WriteFlashImageEx = _HwaLorvoSpiWriteFlashImageEx,
};

const HWA_ADAPTER_FUNCTIONS _HwaLorvoSpiBlankEepromOperations = {
    .UpdateEepromChecksum = _HwaLorvoSpiUpdateChecksum,
    .WriteMacAddressByIndex = _HwaLorvoSpiWriteMacAddressByIndex,
};
HWA_PARTIAL_TABLE_END
