// Erasing and programming the SPI flash behind the global register window. DataFlash parts (manufacturer
// 0x1F) are erased in 4 KB blocks and programmed a page at a time through the part's page buffer; other
// SPI parts are chip- or sector-erased and programmed in pages with a write enable before each page and
// sector, since such parts drop the write enable after every program or erase. A page or sector is one
// SPI transaction: releasing chip select starts the part's internal cycle, which the busy poll waits for.
// After a failure the operation still ends the transaction, disables writing and the SPI master and gives
// the flash back. A part may take a command and not act on it (a power cut, a worn sector): what an erase
// or a program left is read back before the flash is given back, and a byte that is not what it should
// be fails the operation.
#include <cstring>

#include "device_api.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/zandor_regs.h"
#include "zandor_i.h"
#include "zandor_nvm.h"

namespace {

constexpr u32 kEraseUnit = 0x1000;
constexpr u32 kErrorMask = HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS;

constexpr u32 kEnd = ZANDOR_SPI_END;
constexpr u32 kSendHeader = ZANDOR_SPI_SEND_HEADER;
constexpr u32 kData = ZANDOR_SPI_DATA_PHASE;
constexpr u32 kHeader1 = 1u << ZANDOR_SPI_HEADER_LEN_SHIFT;
// An erase or a region write the part did not take (the read-back found other bytes, or the part stayed
// busy) is made this many times in all: the region is then neither old nor new, and a second go usually
// puts it right.
constexpr u32 kRegionWriteAttempts = 2;

bool WorthAnotherGo(HWA_STATUS status) {
    return status == HWA_FLASH_WRITE_FAILED || status == HWA_FLASH_BUSY || status == HWA_TIMEOUT_ERROR;
}

int ElapsedMs(u64 start) {
    const u64 perMs = HwaGetTimeStampsPerMillisecond();
    return perMs != 0 ? static_cast<int>((HwaGetTimeStamp() - start) / perMs) : 0;
}

// Whole-part erase and programming always take the flash for writing, whatever is held already.
bool AcquireForWriting(HWA_ADAPTER_HANDLE handle, const char* name, HWA_STATUS* status) {
    *status = HwaAcquireFlashOwnership(handle, TRUE);
    if (*status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Error: Failed to obtain flash ownership.\n", name);
        return false;
    }
    return true;
}

// What an erase or a program covered: `expected` NULL means erased.
struct Covered {
    u32 offset;
    u32 length;
    const u8* expected;
};

// Ends the write session: write disable, SPI master off; after a session that succeeded, what it covered
// is read back under the same ownership; then the flash is given back.
HWA_STATUS Finish(HWA_ADAPTER_HANDLE handle, bool release, HWA_STATUS status, const Covered& covered,
                  const char* name) {
    (void)_HwaZandorFlashWriteDisable(handle);
    (void)_HwaZandorDisableSpi(handle);
    if (status == HWA_SUCCESS) {
        status = _HwaZandorVerifyFlashHeld(handle, covered.offset, covered.expected, covered.length, name);
    }
    if (release) {
        (void)HwaReleaseFlashOwnership(handle);
    }
    return status;
}

// The bytes a whole-part erase is checked over: those the family addresses, or the part's own where the
// part is smaller (a smaller part repeats itself above its size).
u32 AddressedBytes(HWA_ADAPTER_HANDLE handle, const HWA_FLASH_INFO& flash) {
    u32 size = 0;
    (void)HwaGetFlashSize(handle, &size);
    return flash.ChipSize != 0 && flash.ChipSize < size ? flash.ChipSize : size;
}

void Progress(HWA_PROGRESS_CALLBACK progress, u32 done, u32 size) {
    if (progress != NULL && done % 100 == 0 && size != 0) {
        // Page padding runs past the data; the percentage stops at 100.
        const u32 counted = done < size ? done : size;
        progress((static_cast<u64>(counted) * 100 / size) & 0xFF);
    }
}

// The fit check both programming variants make: 0 when the data fits the flash.
HWA_STATUS CheckFit(const u8* data, u32 size, u32 offset, u32 flashSize) {
    if (data == NULL || size == 0 || static_cast<u64>(offset) + size > flashSize) {
        HwaMaskedDebugPrint(kErrorMask, "Flash image doesn't fit flash device\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    return HWA_SUCCESS;
}

} // namespace

// ---- erase
// -------------------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorEraseFlashAtmel(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_FLASH_INFO& flash = adapter->FlashInfo;
    const u32 page = flash.BoundPart.SmallSector;
    const u32 blocks = page != 0 ? flash.ChipSize / (8 * page) : 0;
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "PageSize: %d, Number of blocks: %d\n", page, blocks);
    HWA_STATUS status = HWA_SUCCESS;
    if (!AcquireForWriting(handle, __func__, &status)) {
        return status;
    }
    (void)_HwaZandorEnableSpi(handle);
    (void)_HwaZandorFlashWriteEnable(handle);
    for (u32 block = 0; block < blocks; block++) {
        _HwaWriteMacReg(handle, ZANDOR_SPI_HEADER,
                        (static_cast<u32>(flash.BoundPart.SmallEraseOpcode) << 24) | (block << 12));
        (void)_HwaZandorSetSpiControlRegister(handle, _HwaZandorSpiControlBits(handle, ZANDOR_SPI_ENABLE) |
                                                          kEnd | kSendHeader);
        if (_HwaZandorIsFlashBusy(handle) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: ERASE FAILED (block %d)!\n", __func__, block);
            status = HWA_FLASH_WRITE_FAILED;
            break;
        }
    }
    return Finish(handle, true, status, Covered{0, AddressedBytes(handle, flash), NULL}, __func__);
}

HWA_STATUS _HwaZandorEraseFlash(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (!AcquireForWriting(handle, __func__, &status)) {
        return status;
    }
    (void)_HwaZandorEnableSpi(handle);
    (void)_HwaZandorFlashWriteEnable(handle);
    _HwaWriteMacReg(handle, ZANDOR_SPI_HEADER, adapter->FlashInfo.BoundPart.ChipEraseOpcode);
    (void)_HwaZandorSetSpiControlRegister(handle, _HwaZandorSpiControlBits(handle, ZANDOR_SPI_KEEP_MASK) |
                                                      kHeader1 | kEnd | kSendHeader);
    if (_HwaZandorIsFlashBusy(handle) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: ERASE FAILED!\n", __func__);
        status = HWA_FLASH_WRITE_FAILED;
    }
    return Finish(handle, true, status, Covered{0, AddressedBytes(handle, adapter->FlashInfo), NULL},
                  __func__);
}

HWA_STATUS _HwaZandorEraseFlashImage(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u64 start = HwaGetTimeStamp();
    const HWA_STATUS status = _HwaZandorIsDataFlash(&adapter->FlashInfo) ? _HwaZandorEraseFlashAtmel(handle)
                                                                         : _HwaZandorEraseFlash(handle);
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Flash Erase finished with status 0x%08x. TimeElapsed: %d ms.\n",
                        __func__, status, ElapsedMs(start));
    return status;
}

namespace {

// The erase's messages name the operation the caller called.
constexpr const char* kEraseRegionName = "_HwaZandorEraseFlashRegion";

// One erase of the sectors from `start` to `end`, read back before the flash is given back.
HWA_STATUS EraseSectors(HWA_ADAPTER_HANDLE handle, const HWA_FLASH_INFO& flash, u64 start, u64 end) {
    bool acquired = false;
    HWA_STATUS status = HWA_SUCCESS;
    if (flash.WriteOwnershipHeld == 0) {
        status = HwaAcquireFlashOwnership(handle, TRUE);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Error: Failed to obtain flash ownership.\n",
                                kEraseRegionName);
            return status;
        }
        acquired = true;
    }
    (void)_HwaZandorEnableSpi(handle);
    (void)_HwaZandorFlashWriteEnable(handle);
    const u64 started = HwaGetTimeStamp();
    const bool dataFlash = _HwaZandorIsDataFlash(&flash);
    for (u64 address = start; address < end; address += kEraseUnit) {
        if (!dataFlash) {
            (void)_HwaZandorFlashWriteEnable(handle);
        }
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Erasing Sector %d...\n", kEraseRegionName,
                            static_cast<int>(address));
        _HwaWriteMacReg(handle, ZANDOR_SPI_HEADER,
                        (static_cast<u32>(flash.BoundPart.SmallEraseOpcode) << 24) |
                            (static_cast<u32>(address) & 0xFFFFFFu));
        (void)_HwaZandorSetSpiControlRegister(handle, _HwaZandorSpiControlBits(handle, ZANDOR_SPI_KEEP_MASK) |
                                                          kEnd | kSendHeader);
        if (_HwaZandorIsFlashBusy(handle) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Sector Erase FAILED! (sector %d)\n", kEraseRegionName,
                                static_cast<int>(address));
            status = HWA_TIMEOUT_ERROR;
            break;
        }
    }
    status = Finish(handle, acquired, status,
                    Covered{static_cast<u32>(start), static_cast<u32>(end - start), NULL}, kEraseRegionName);
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Flash Sector Erase DONE. TimeElapsed: %d ms.\n",
                            kEraseRegionName, ElapsedMs(started));
    }
    return status;
}

} // namespace

HWA_STATUS _HwaZandorEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 size) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The sectors that hold any byte of the region; in 64 bits so that a huge size cannot wrap round and
    // pass the size check.
    const u64 start = offset & ~static_cast<u64>(kEraseUnit - 1);
    const u64 end = (static_cast<u64>(offset) + size + kEraseUnit - 1) & ~static_cast<u64>(kEraseUnit - 1);
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Calculated Start: 0x%08x, End 0x%08x\n", __func__,
                        static_cast<u32>(start), static_cast<u32>(end));
    u32 flashSize = 0;
    (void)HwaGetFlashSize(handle, &flashSize);
    if (end > flashSize) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "Region offset: %08x + Region Size: %08x exceeded FlashSize: %08x\n", offset,
                            size, flashSize);
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 attempt = 1; attempt <= kRegionWriteAttempts; attempt++) {
        status = EraseSectors(handle, adapter->FlashInfo, start, end);
        if (!WorthAnotherGo(status)) {
            break;
        }
    }
    return status;
}

// ---- programming
// -------------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorWriteFlashAtmel(HWA_ADAPTER_HANDLE handle, const u8* data, u32 size, u32 offset,
                                     HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 flashSize = 0;
    HWA_STATUS status = HwaGetFlashSize(handle, &flashSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "%s: Flash size cannot be defined\n", __func__);
        return status;
    }
    const HWA_FLASH_INFO& flash = adapter->FlashInfo;
    const u32 page = flash.BoundPart.SmallSector;
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Using FlashSize: %d KB, PageSize: %d\n", flashSize / 1024, page);
    status = CheckFit(data, size, offset, flashSize);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (page == 0) {
        HwaMaskedDebugPrint(kErrorMask, "%s: the flash part has no page size\n", __func__);
        return HWA_FLASH_CHIP_NOT_SUPPORTED;
    }
    const u32 pages = size / page + (size % page != 0 ? 1 : 0);
    HwaMaskedDebugPrint(
        HWA_DEBUG_FLASH,
        "Programming FLASH using page-by-page programming (Offset=%d, ImageSize=%d, Pages: %d, "
        "ImageSize/PageSize: %d. Speed: 0x%02x)\n",
        offset, size, pages, size / page, 0);
    if (!AcquireForWriting(handle, __func__, &status)) {
        return status;
    }
    (void)_HwaZandorEnableSpi(handle);
    (void)_HwaZandorFlashWriteEnable(handle);
    u32 consumed = 0;
    for (u32 i = 0; i < pages; i++) {
        const u32 address = offset + consumed;
        _HwaWriteMacReg(handle, ZANDOR_SPI_HEADER,
                        (static_cast<u32>(flash.BoundPart.ProgramOpcode) << 24) | (address & 0xFFFFFFu));
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "==== Page %4d start (Address=0x%08x)\n", i, address);
        u32 control = _HwaZandorSpiControlBits(handle, ZANDOR_SPI_ENABLE) | kSendHeader;
        for (u32 k = 0; k < page; k += 4) {
            const u32 n = page - k < 4 ? page - k : 4;
            u32 group = 0;
            for (u32 b = 0; b < n; b++) {
                u8 byte = 0xFF;
                if (consumed < size) {
                    byte = data[consumed];
                } else {
                    HwaMaskedDebugPrint(
                        HWA_DEBUG_FLASH,
                        "Filling rest of the page: %d of %d (compoundNum=%d, TxData=0x%08x)\n", k + b, page,
                        k / 4, group);
                }
                group = (group << 8) | byte;
                consumed++;
            }
            _HwaWriteMacReg(handle, ZANDOR_SPI_TX_DATA, group);
            (void)_HwaZandorSetSpiControlRegister(handle, control | kData | _HwaZandorSpiDataLength(n));
            control &= ZANDOR_SPI_KEEP_MASK;
            Progress(progress, consumed, size);
        }
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "++++ Page %4d DONE  (Index  =0x%08x), releasing chip select\n",
                            i, consumed);
        (void)_HwaZandorSetSpiControlRegister(handle,
                                              _HwaZandorSpiControlBits(handle, ZANDOR_SPI_KEEP_MASK) | kEnd);
        if (_HwaZandorIsFlashBusy(handle) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Flash programming FAILED!\n", __func__);
            status = HWA_FLASH_BUSY;
            break;
        }
    }
    return Finish(handle, true, status, Covered{offset, size, data}, __func__);
}

HWA_STATUS _HwaZandorWriteWholeFlash(HWA_ADAPTER_HANDLE handle, const u8* data, u32 size, u32 offset,
                                     HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 flashSize = 0;
    HWA_STATUS status = HwaGetFlashSize(handle, &flashSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "Flash size cannot be defined\n");
        return status;
    }
    const HWA_FLASH_INFO& flash = adapter->FlashInfo;
    const u32 page = flash.BoundPart.SmallSector;
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "FlashSize: %d KB, PageSize: %d\n", flashSize / 1024, page);
    status = CheckFit(data, size, offset, flashSize);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Without a bound part there is no page size to program by.
    if (page == 0) {
        HwaMaskedDebugPrint(kErrorMask, "%s: the flash part has no page size\n", __func__);
        return HWA_FLASH_CHIP_NOT_SUPPORTED;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Programming FLASH using FM way\n", __func__);
    if (!AcquireForWriting(handle, __func__, &status)) {
        return status;
    }
    (void)_HwaZandorEnableSpi(handle);
    (void)_HwaZandorFlashWriteEnable(handle);
    u32 control = 0;
    for (u32 i = 0; i < size;) {
        const u32 address = offset + i;
        if (i == 0 || address % page == 0) {
            if (i > 0) {
                (void)_HwaZandorSetSpiControlRegister(
                    handle, _HwaZandorSpiControlBits(handle, ZANDOR_SPI_KEEP_MASK) | kEnd);
                if (_HwaZandorIsFlashBusy(handle) != 0) {
                    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Flash programming FAILED!\n", __func__);
                    status = HWA_FLASH_BUSY;
                    break;
                }
                (void)_HwaZandorFlashWriteEnable(handle);
            }
            _HwaWriteMacReg(handle, ZANDOR_SPI_HEADER,
                            (static_cast<u32>(flash.BoundPart.ProgramOpcode) << 24) | (address & 0xFFFFFFu));
            control = _HwaZandorSpiControlBits(handle, ZANDOR_SPI_KEEP_MASK) | kSendHeader;
        }
        // A group never crosses a page boundary, also when the offset is not a multiple of four.
        u32 n = size - i < 4 ? size - i : 4;
        const u32 toBoundary = page - address % page;
        n = n < toBoundary ? n : toBoundary;
        u32 group = 0;
        for (u32 b = 0; b < n; b++) {
            group = (group << 8) | data[i + b];
        }
        _HwaWriteMacReg(handle, ZANDOR_SPI_TX_DATA, group);
        (void)_HwaZandorSetSpiControlRegister(handle, control | kData | _HwaZandorSpiDataLength(n));
        control &= ZANDOR_SPI_KEEP_MASK;
        i += n;
        Progress(progress, i, size);
    }
    _HwaWriteMacReg(handle, ZANDOR_SPI_TX_DATA, 0);
    (void)_HwaZandorSetSpiControlRegister(handle,
                                          _HwaZandorSpiControlBits(handle, ZANDOR_SPI_KEEP_MASK) | kEnd);
    if (status == HWA_SUCCESS && _HwaZandorIsFlashBusy(handle) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Flash programming FAILED!\n", __func__);
        status = HWA_FLASH_BUSY;
    }
    return Finish(handle, true, status, Covered{offset, size, data}, __func__);
}

namespace {

// One erase (unless the flags leave it out) and program of a region write; `merged` (when not NULL) holds
// the whole sectors the region lies in.
HWA_STATUS EraseAndProgram(HWA_ADAPTER_HANDLE handle, HWA_ADAPTER_STRUCTURE* adapter, const u8* data,
                           u32 size, u32 offset, u32 flags, u32 flashSize, const u8* merged, u32 mergedOffset,
                           u32 mergedSize, HWA_PROGRESS_CALLBACK progress) {
    HWA_STATUS status = HWA_SUCCESS;
    if ((flags & HWA_ZANDOR_WRITE_NO_ERASE) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Erasing flash...\n");
        status = mergedOffset != 0 || mergedSize != flashSize
                     ? HwaEraseFlashRegion(handle, mergedOffset, mergedSize)
                     : HwaEraseFlashImage(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kErrorMask, "Flash could not be erased\n");
            return status;
        }
    }
    // Of the kept bytes only those that are not erased need programming; a DataFlash programs whole pages.
    u32 from = offset - mergedOffset;
    u32 to = from + size;
    if (merged != NULL) {
        u32 first = 0;
        while (first < from && merged[first] == 0xFF) {
            first++;
        }
        from = first < from ? first : from;
        u32 last = mergedSize;
        while (last > to && merged[last - 1] == 0xFF) {
            last--;
        }
        to = last;
        const u32 page = adapter->FlashInfo.BoundPart.SmallSector;
        if (_HwaZandorIsDataFlash(&adapter->FlashInfo) && page != 0) {
            from -= from % page;
            to = to % page != 0 && to - to % page + page <= mergedSize ? to - to % page + page : to;
        }
    }
    return _HwaZandorIsDataFlash(&adapter->FlashInfo)
               ? _HwaZandorWriteFlashAtmel(handle, data + from, to - from, mergedOffset + from, progress)
               : _HwaZandorWriteWholeFlash(handle, data + from, to - from, mergedOffset + from, progress);
}

} // namespace

HWA_STATUS _HwaZandorWriteFlashRegionEx(HWA_ADAPTER_HANDLE handle, u8* data, u32 size, u32 offset, u32 flags,
                                        HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u64 start = HwaGetTimeStamp();
    u32 flashSize = 0;
    HWA_STATUS status = HwaGetFlashSize(handle, &flashSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "%s: Flash size cannot be defined\n", __func__);
        return status;
    }
    // The erase takes whole sectors: a region that starts or ends inside one has the sector's other bytes
    // read first and written back with it, so that writing a region costs the bytes around it nothing.
    u8* merged = NULL;
    u32 mergedOffset = offset;
    u32 mergedSize = size;
    if ((flags & HWA_ZANDOR_WRITE_NO_ERASE) == 0) {
        status = CheckFit(data, size, offset, flashSize);
        if (status != HWA_SUCCESS) {
            return status;
        }
        mergedOffset = offset & ~(kEraseUnit - 1);
        const u32 end =
            static_cast<u32>((static_cast<u64>(offset) + size + kEraseUnit - 1) & ~u64{kEraseUnit - 1});
        mergedSize = end - mergedOffset;
        if (mergedOffset != offset || mergedSize != size) {
            merged = static_cast<u8*>(HwaAllocateMemory(mergedSize, __FILE__, __LINE__));
            if (merged == NULL) {
                return HWA_RESOURCE_ALLOCATION_FAILED;
            }
            u32 length = mergedSize;
            status = _HwaZandorReadFlashData(handle, mergedOffset, merged, &length, NULL);
            if (status != HWA_SUCCESS) {
                HwaFreeMemory(merged, __FILE__, __LINE__);
                return status;
            }
            std::memcpy(merged + (offset - mergedOffset), data, size);
            data = merged;
        }
    }
    for (u32 attempt = 1;; attempt++) {
        status = EraseAndProgram(handle, adapter, data, size, offset, flags, flashSize, merged, mergedOffset,
                                 mergedSize, progress);
        // An erase or a program the part did not take leaves the region neither old nor new: with the
        // erase part of the write, the whole region is written once more from the start.
        if ((flags & HWA_ZANDOR_WRITE_NO_ERASE) != 0 || attempt == kRegionWriteAttempts ||
            !WorthAnotherGo(status)) {
            break;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: the region did not take its bytes; writing it again\n",
                            __func__);
    }
    if (merged != NULL) {
        HwaFreeMemory(merged, __FILE__, __LINE__);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Flash Programming DONE. TimeElapsed: %d ms.\n", __func__,
                        ElapsedMs(start));
    return status;
}

HWA_STATUS _HwaZandorWriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 size, u32 offset,
                                      HWA_PROGRESS_CALLBACK progress) {
    const HWA_STATUS status = _HwaZandorWriteFlashRegionEx(handle, data, size, offset, 0, progress);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "%s: Flash size cannot be defined\n", "_HwaZandorWriteFlashRegion");
    }
    return status;
}

// ---- reading back
// ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorVerifyFlashHeld(HWA_ADAPTER_HANDLE handle, u32 offset, const u8* expected, u32 length,
                                     const char* name) {
    u8 chunk[1024];
    for (u32 done = 0; done < length;) {
        const u32 n = length - done < sizeof(chunk) ? length - done : static_cast<u32>(sizeof(chunk));
        const HWA_STATUS status = _HwaZandorReadFlashHeld(handle, offset + done, chunk, n, NULL, 0);
        if (status != HWA_SUCCESS) {
            return status;
        }
        for (u32 i = 0; i < n; i++) {
            const u8 want = expected != NULL ? expected[done + i] : 0xFF;
            if (chunk[i] != want) {
                HwaMaskedDebugPrint(
                    HWA_DEBUG_FLASH,
                    "%s: Flash verification FAILED at 0x%08x (expected 0x%02x, read 0x%02x)\n", name,
                    offset + done + i, want, chunk[i]);
                return HWA_FLASH_WRITE_FAILED;
            }
        }
        done += n;
    }
    return HWA_SUCCESS;
}
