// The SPI flash behind the global register window: the SPI master's command protocol, the ownership
// semaphore, identification (DataFlash included), single and bulk reads, single writes and the status
// register. Every transaction ends with an end-of-transaction step, also after an error, so the part's
// chip select is never left asserted.
#include <cstring>

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwapcicfg.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "shared/zandor_regs.h"
#include "zandor_i.h"
#include "zandor_nvm.h"

namespace {

// Drives an SPI flash through a header register (opcode and address), a transmit and a receive
// data register, and a control register whose command bits start one step.
// _HwaZandorSetSpiControlRegister runs a step and waits for it; reads, programs, status polls and
// identification are sequences of such steps. The read, write and identification paths take
// ownership, enable the SPI master, run their steps, disable it and release what they took
// themselves. Identification fills the adapter's FlashInfo, which later supplies opcodes, page
// size and the range limit, so it has to come before reads and writes.
constexpr u8 kOpReadJedecId = 0x9F;
constexpr u8 kOpReadStatus = 0x05;
constexpr u8 kOpDataFlashStatus = 0xD7;
constexpr u8 kOpWriteEnable = 0x06;
constexpr u8 kOpWriteDisable = 0x04;
constexpr u8 kOpEnableStatusWrite = 0x50;
constexpr u8 kOpWriteStatus = 0x01;
constexpr u32 kDataFlashPageSizeCommand = 0x3D2A80A6u;
constexpr u8 kDataFlashManufacturer = 0x1F;
// In 528-byte mode a flash offset is not the part's address and has to be split into page and
// byte. In 512-byte mode the two are the same.
constexpr u32 kDataFlashPage = 528;
constexpr u32 kDataFlashBinaryPage = 512;
constexpr u32 kFamilyFlashSize = 0x100000;

// Step commands (SPI_CONTROL bits 18:11).
constexpr u32 kHeader1 = 1u << ZANDOR_SPI_HEADER_LEN_SHIFT;
// Short headers sit in the low bytes of the header register. Steps that set neither length use the
// whole word, with the opcode in bits 31:24 and a 24-bit address below it.
constexpr u32 kHeader2 = 2u << ZANDOR_SPI_HEADER_LEN_SHIFT;
constexpr u32 kSendHeader = ZANDOR_SPI_SEND_HEADER;
constexpr u32 kData = ZANDOR_SPI_DATA_PHASE;
constexpr u32 kEnd = ZANDOR_SPI_END;

// 100 polls 10 microseconds apart: a step gets about one millisecond before it counts as timed
// out.
constexpr u32 kSpiPolls = 100;
constexpr u32 kSpiPollUs = 10;
// Ten tries 800 ms apart: a semaphore that stays taken blocks the caller for about eight seconds
// before the timeout.
constexpr u32 kOwnershipTries = 10;
constexpr u32 kOwnershipHoldMs = 100;
constexpr u32 kOwnershipRetryMs = 800;

// Takes ownership unless it is already held for this kind of access. *acquired tells the caller
// whether it must release: it stays false when ownership was held on entry, so a nested read does
// not release what an outer operation still needs. On failure it returns false with the reason in
// *status.
bool Acquire(HWA_ADAPTER_HANDLE handle, bool write, bool* acquired, HWA_STATUS* status, const char* name) {
    const HWA_FLASH_INFO& flash = _HwaAdapterOf(handle)->FlashInfo;
    *acquired = false;
    if (write ? flash.WriteOwnershipHeld != 0 : flash.ReadOwnershipHeld != 0) {
        return true;
    }
    *status = HwaAcquireFlashOwnership(handle, write ? TRUE : FALSE);
    if (*status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Error: Failed to obtain flash ownership.\n", name);
        return false;
    }
    *acquired = true;
    return true;
}

} // namespace

// Takes 1 to 4 bytes, which become codes 1, 2, 3 and 0. A count of 0 would give the same code as
// 4, and 5 the same as 1, so callers split longer transfers first.
u32 _HwaZandorSpiDataLength(u32 bytes) {
    return (bytes & 3u) << ZANDOR_SPI_DATA_LEN_SHIFT; // 4 bytes is code 0
}

// Callers OR a new command into the result. Masking first keeps the bits of an earlier command
// from starting again with it.
u32 _HwaZandorSpiControlBits(HWA_ADAPTER_HANDLE handle, u32 keep) {
    return _HwaReadMacReg(handle, ZANDOR_SPI_CONTROL) & keep;
}

// The manufacturer is the high byte of FlashId, so this answers correctly only once identification
// has filled that in.
BOOLEAN _HwaZandorIsDataFlash(const HWA_FLASH_INFO* flash) {
    return (flash->FlashId >> 8) == kDataFlashManufacturer ? TRUE : FALSE;
}

// Runs one step: writes the command, polls until the busy bit clears, then writes the register
// back without its command bits. That last write also happens after a timeout, so the command is
// not left standing. A failed register access returns at once without it. Received data is read by
// the caller after this returns.
HWA_STATUS _HwaZandorSetSpiControlRegister(HWA_ADAPTER_HANDLE handle, u32 value) {
    HWA_STATUS status = HwaWriteMacRegister32(handle, ZANDOR_SPI_CONTROL, value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The first poll waits a little, so that it does not read the register before the new command
    // shows as busy.
    HwaDelayMicroseconds(2);
    u32 current = 0;
    bool busy = true;
    for (u32 i = 0; i < kSpiPolls; i++) {
        status = HwaReadMacRegister32(handle, ZANDOR_SPI_CONTROL, &current);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if ((current & ZANDOR_SPI_BUSY) == 0) {
            busy = false;
            break;
        }
        HwaDelayMicroseconds(kSpiPollUs);
    }
    // The polls left the status of their last register read here; from now on it tells only
    // whether the step finished.
    status = HWA_SUCCESS;
    if (busy) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Busy bit still set!\n", "_HwaZandorSetSpiControlRegister");
        status = HWA_TIMEOUT_ERROR;
    }
    (void)HwaWriteMacRegister32(handle, ZANDOR_SPI_CONTROL, current & ~ZANDOR_SPI_COMMAND_MASK);
    return status;
}

// Keeps the clock field alone and sets the enable bit, so anything else left in the register from
// earlier use is dropped.
HWA_STATUS _HwaZandorEnableSpi(HWA_ADAPTER_HANDLE handle) {
    u32 value = 0;
    const HWA_STATUS status = HwaReadMacRegister32(handle, ZANDOR_SPI_CONTROL, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HwaWriteMacRegister32(handle, ZANDOR_SPI_CONTROL,
                                 (value & ZANDOR_SPI_CLOCK_MASK) | ZANDOR_SPI_ENABLE);
}

HWA_STATUS _HwaZandorDisableSpi(HWA_ADAPTER_HANDLE handle) {
    u32 value = 0;
    const HWA_STATUS status = HwaReadMacRegister32(handle, ZANDOR_SPI_CONTROL, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Clears only the enable bit; the clock setting stays for the next _HwaZandorEnableSpi.
    return HwaWriteMacRegister32(handle, ZANDOR_SPI_CONTROL, value & ~ZANDOR_SPI_ENABLE);
}

// Sends the one-byte write enable opcode as a transaction of its own, because an SPI flash sets
// its write latch when chip select is released. It returns HWA_SUCCESS whatever the register steps
// answer; a single write finds a lost enable when it reads the bytes back.
HWA_STATUS _HwaZandorFlashWriteEnable(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    (void)HwaWriteMacRegister32(handle, ZANDOR_SPI_HEADER, kOpWriteEnable);
    (void)_HwaZandorSetSpiControlRegister(handle, _HwaZandorSpiControlBits(handle, ZANDOR_SPI_KEEP_MASK) |
                                                      kHeader1 | kEnd | kSendHeader);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorFlashWriteDisable(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    (void)HwaWriteMacRegister32(handle, ZANDOR_SPI_HEADER, kOpWriteDisable);
    (void)_HwaZandorSetSpiControlRegister(handle, _HwaZandorSpiControlBits(handle, ZANDOR_SPI_KEEP_MASK) |
                                                      kHeader1 | kEnd | kSendHeader);
    return HWA_SUCCESS;
}

// Waits for the part to finish a program or erase and returns 0 when it is ready, 1 when it is
// still busy or no longer answers. The status opcode is sent once; the part then repeats its
// status byte for as long as it stays selected, so each further poll is a data step alone. The
// caller must have ownership and the SPI master enabled.
u32 _HwaZandorIsFlashBusy(HWA_ADAPTER_HANDLE handle) {
    const HWA_FLASH_INFO& flash = _HwaAdapterOf(handle)->FlashInfo;
    const bool dataFlash = _HwaZandorIsDataFlash(&flash);
    (void)HwaWriteMacRegister32(handle, ZANDOR_SPI_HEADER, dataFlash ? kOpDataFlashStatus : kOpReadStatus);
    u32 control = _HwaZandorSpiControlBits(handle, ZANDOR_SPI_KEEP_MASK) | kHeader1 | kSendHeader;
    u32 status = 0;
    bool ready = false;
    bool gone = false;
    u32 reads = 0;
    while (reads < HWA_ZANDOR_FLASH_BUSY_READS) {
        (void)_HwaZandorSetSpiControlRegister(handle, control | _HwaZandorSpiDataLength(1) | kData);
        // Drops the header command after the first pass. Otherwise the opcode would be sent again
        // in the middle of the running transaction.
        control &= ZANDOR_SPI_KEEP_MASK;
        (void)HwaReadMacRegister32(handle, ZANDOR_SPI_RX_DATA, &status);
        reads++;
        // One status byte never fills the whole word: all ones is a function gone from the bus, which a
        // DataFlash would take for ready and an SPI NOR part for busy until the reads run out.
        if (status == HWA_PCI_NO_ANSWER_DWORD && _HwaDeviceAnswers(handle) != HWA_SUCCESS) {
            gone = true;
            break;
        }
        // The two kinds of part have opposite senses: a DataFlash sets bit 7 when ready, other
        // parts clear bit 0. A status of 0x80 is ready for both, 0x03 is busy for both.
        ready = dataFlash ? (status & 0x80) != 0 : (status & 0x01) == 0;
        if (ready) {
            break;
        }
        HwaDelayMilliseconds(HWA_ZANDOR_FLASH_BUSY_POLL_MS);
    }
    (void)_HwaZandorSetSpiControlRegister(handle, control | kEnd);
    // The end step above has already run, so both failure returns leave the transaction closed.
    if (gone) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Flash 0x%04x no longer answers (Timeout=%d)\n",
                            "_HwaZandorIsFlashBusy", flash.FlashId, reads);
        return 1;
    }
    if (!ready) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "%s: Flash 0x%04x is still busy! (StatusReg=0x%02x, Timeout=%d)\n",
                            "_HwaZandorIsFlashBusy", flash.FlashId, status & 0xFF, reads);
        return 1;
    }
    return 0;
}

// ---- ownership
// -------------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorAcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write) {
    (void)write;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    // The interface holds the saved hold masks, so without it ownership could not be given back
    // properly and is not taken.
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorGetInterface(_HwaAdapterOf(handle));
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The semaphore register; a function that is gone reads it as held for ever: it is told at once.
    const auto readSemaphore = [handle](u32* semaphore) {
        HWA_STATUS status = HwaReadMacRegister32(handle, ZANDOR_FLASH_SEMAPHORE, semaphore);
        // All ones alone does not prove that the function is gone, so the device is asked. If it
        // still answers, the value is treated as an ordinary held semaphore, since bit 0 is set.
        if (status == HWA_SUCCESS && *semaphore == HWA_PCI_NO_ANSWER_DWORD) {
            status = _HwaDeviceAnswers(handle);
        }
        return status;
    };
    for (u32 attempt = 0; attempt < kOwnershipTries; attempt++) {
        u32 semaphore = 0;
        HWA_STATUS status = readSemaphore(&semaphore);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if ((semaphore & 1u) == 0) {
            (void)HwaWriteMacRegister32(handle, ZANDOR_FLASH_SEMAPHORE, 1);
            // The semaphore is ours only when it reads as taken now: a claim the device turned down (the
            // firmware got there first) is tried again like a held one.
            status = readSemaphore(&semaphore);
            if (status != HWA_SUCCESS) {
                return status;
            }
            if ((semaphore & 1u) == 0) {
                HwaDelayMilliseconds(kOwnershipRetryMs);
                continue;
            }
            // The hold masks are saved before they are overwritten, because
            // _HwaZandorReleaseFlashOwnership puts back exactly this word. There is one slot for
            // it, so an acquire must be matched by a release before the next one.
            u32 low = 0;
            u32 high = 0;
            (void)HwaReadMacRegister32(handle, ZANDOR_FLASH_HOLD_MASK_LOW, &low);
            (void)HwaReadMacRegister32(handle, ZANDOR_FLASH_HOLD_MASK_HIGH, &high);
            iface->FlashOwnershipWord = low | (static_cast<u64>(high) << 32);
            (void)HwaWriteMacRegister32(handle, ZANDOR_FLASH_HOLD_MASK_LOW, 0xFFFFFFFFu);
            (void)HwaWriteMacRegister32(handle, ZANDOR_FLASH_HOLD_MASK_HIGH, 0xFFFFFFFFu);
            // Ownership is reported only after this pause, which gives work already under way when
            // the masks were set time to finish.
            HwaDelayMilliseconds(kOwnershipHoldMs);
            return HWA_SUCCESS;
        }
        HwaDelayMilliseconds(kOwnershipRetryMs);
    }
    return HWA_TIMEOUT_ERROR;
}

// Undoes a successful acquire, in reverse: the saved hold masks go back first, and the semaphore
// is cleared last, while the masks are still ours to write. Calling it without an acquire would
// write a stale FlashOwnershipWord into the masks.
HWA_STATUS _HwaZandorReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorGetInterface(_HwaAdapterOf(handle));
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)HwaWriteMacRegister32(handle, ZANDOR_FLASH_HOLD_MASK_LOW,
                                static_cast<u32>(iface->FlashOwnershipWord));
    (void)HwaWriteMacRegister32(handle, ZANDOR_FLASH_HOLD_MASK_HIGH,
                                static_cast<u32>(iface->FlashOwnershipWord >> 32));
    // Only bit 0 is cleared; the other bits are written back as read.
    u32 semaphore = 0;
    (void)HwaReadMacRegister32(handle, ZANDOR_FLASH_SEMAPHORE, &semaphore);
    (void)HwaWriteMacRegister32(handle, ZANDOR_FLASH_SEMAPHORE, semaphore & ~1u);
    return HWA_SUCCESS;
}

// ---- identification
// -------------------------------------------------------------------------------------------

namespace {

// Works out the part's size in bytes from its ID, in one of two encodings, and caps it at
// 0xFFFFFFFF so that it fits 32 bits.
u32 PartSize(u32 jedec, u16 id) {
    u64 size = 0;
    if ((jedec >> 24) == kDataFlashManufacturer) {
        // The low five bits of the ID are a density code, with code 2 standing for 128 KB and each
        // step doubling it. ID 0x1F24 has code 4 and gives 0x20000 << 2 = 512 KB; code 1 gives 64
        // KB.
        const u32 density = id & 0x1Fu;
        size = density >= 2 ? (0x20000ull << (density - 2)) : (0x20000ull >> (2 - density));
    } else {
        // The third ID byte is the power of two: 0x14 is 20, which gives 1 MB. The remainder by 32
        // is taken before the shift and keeps the shift count below the width of the type.
        size = 1ull << ((jedec >> 8) & 0xFFu) % 32;
    }
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(size);
}

// Reads the part's ID and fills FlashInfo from it. The caller must hold ownership and have enabled
// the SPI master. It returns HWA_SUCCESS even if no ID was read or the part is not in the table;
// callers find that out from FlashId or from the name lookup.
HWA_STATUS Identify(HWA_ADAPTER_HANDLE handle, HWA_FLASH_INFO& flash) {
    (void)HwaWriteMacRegister32(handle, ZANDOR_SPI_HEADER, kOpReadJedecId);
    (void)_HwaZandorSetSpiControlRegister(handle, _HwaZandorSpiControlBits(handle, ZANDOR_SPI_ENABLE) |
                                                      kHeader1 | kEnd | kData | kSendHeader);
    u32 jedec = 0;
    (void)HwaReadMacRegister32(handle, ZANDOR_SPI_RX_DATA, &jedec);
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Detected Jedec ID is 0x%08x\n", jedec);
    // FlashId is left untouched here, so it stays unknown and the next request identifies again.
    if (jedec == 0 || jedec == 0xFFFFFFFFu) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: FAILED to read Flash Jedec ID.\n",
                            "_HwaZandorGetFlashInformation");
        return HWA_SUCCESS;
    }
    // The first byte received is the highest. For 0xEF4014xx this keeps 0xEF40, manufacturer and
    // type, while the capacity byte 0x14 is used by PartSize alone.
    flash.FlashId = static_cast<u16>(jedec >> 16);
    flash.BoundPart.Id = flash.FlashId;
    const u32 partSize = PartSize(jedec, flash.FlashId);
    // ChipSize is the whole part, FlashSize the range offered to reads and writes. A 16 MB part
    // gets ChipSize 0x1000000 and FlashSize 0x100000.
    flash.ChipSize = partSize;
    flash.BoundPart.Size = partSize;
    // The family addresses its NVM's 1 MB; a smaller part ends where it ends (its address lines wrap
    // above), and reporting more would let reads and writes reach past it.
    flash.FlashSize = partSize < kFamilyFlashSize ? partSize : kFamilyFlashSize;

    HWA_FLASH_PART* part = NULL;
    // The ID and sizes are already stored at this point, so a part missing from the table still
    // has them, but no part data is set from the table.
    if (!_HwaFindFlashPart(&flash.FlashId, &part)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: FAILED to get flash chip information.\n",
                            "_HwaZandorGetFlashInformation");
        return HWA_SUCCESS;
    }
    (void)_HwaSetFlashPartInfo(handle, part, partSize);

    if (_HwaZandorIsDataFlash(&flash)) {
        (void)HwaWriteMacRegister32(handle, ZANDOR_SPI_HEADER, kOpDataFlashStatus);
        (void)_HwaZandorSetSpiControlRegister(handle, _HwaZandorSpiControlBits(handle, ZANDOR_SPI_KEEP_MASK) |
                                                          _HwaZandorSpiDataLength(1) | kHeader1 | kEnd |
                                                          kData | kSendHeader);
        u32 status = 0;
        (void)HwaReadMacRegister32(handle, ZANDOR_SPI_RX_DATA, &status);
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash Status Register=0x%08x\n", status);
        // Bit 0 of the DataFlash status tells the page size in force: set means 512 bytes, clear
        // 528.
        flash.BoundPart.SmallSector = (status & 0x1) != 0 ? kDataFlashBinaryPage : kDataFlashPage;
        // The new page size takes effect after a power cycle, so SmallSector stays at 528 and the
        // address conversion in _HwaZandorReadFlash remains right until then.
        if (flash.BoundPart.SmallSector == kDataFlashPage) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Detected unsupported page size\n",
                                "_HwaZandorGetFlashInformation");
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: *** Changing page size. Sending command 0x%08x\n",
                                "_HwaZandorGetFlashInformation", kDataFlashPageSizeCommand);
            (void)HwaWriteMacRegister32(handle, ZANDOR_SPI_HEADER, kDataFlashPageSizeCommand);
            (void)_HwaZandorSetSpiControlRegister(
                handle, _HwaZandorSpiControlBits(handle, ZANDOR_SPI_KEEP_MASK) | kEnd | kSendHeader);
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "POWER CYCLE IS REQUIRED FOR FURTHER OPERATION.\n");
        }
        if ((status & 0x2) != 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Sector protection is enabled on this FLASH!\n");
        }
    }
    const u32 manufacturer = flash.FlashId >> 8;
    if (manufacturer == 0x20 || manufacturer == 0xEF) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Setting SmallSectorSize to 256.\n",
                            "_HwaZandorGetFlashInformation");
        // Set after the table's data has been applied, so this value stands for these two
        // manufacturers.
        flash.BoundPart.SmallSector = 256;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT,
                        "Flash ID: %04X, Size: 0x%08X (%d KB), Page size: %d.\n", flash.FlashId, partSize,
                        partSize / 1024, flash.BoundPart.SmallSector);
    return HWA_SUCCESS;
}

// 0 and 0xFFFF are what a bus without an answering part reads as, so both count as not identified.
bool FlashIdKnown(u16 id) {
    return id != 0 && id != 0xFFFF;
}

} // namespace

HWA_STATUS _HwaZandorGetFlashInformation(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    // A known ID ends the call before the BAR4 check and before any flash access, so repeated
    // calls cost nothing and cannot fail on ownership.
    if (FlashIdKnown(flash.FlashId)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash ID 0x%04X\n", flash.FlashId);
        return HWA_SUCCESS;
    }
    if (iface->Bar4Enabled == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: PEP does not have access to BAR4!\n", __func__);
        return HWA_RESOURCE_UNAVAILABLE;
    }
    HWA_STATUS status = HwaAcquireFlashOwnership(handle, FALSE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Error: Failed to obtain flash ownership.\n", __func__);
        return status;
    }
    (void)_HwaZandorEnableSpi(handle);
    // Identify's status is held while the SPI master is disabled and ownership released, so both
    // happen on failure too.
    status = Identify(handle, flash);
    (void)_HwaZandorDisableSpi(handle);
    (void)HwaReleaseFlashOwnership(handle);
    return status;
}

HWA_STATUS _HwaZandorGetFlashId(HWA_ADAPTER_HANDLE handle, u16* id) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Identifies the part on first use. That can succeed without finding an ID; *id is then still
    // the unknown value, and the returned status is that of the name lookup.
    if (!FlashIdKnown(adapter->FlashInfo.FlashId)) {
        const HWA_STATUS status = _HwaZandorGetFlashInformation(handle);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    *id = adapter->FlashInfo.FlashId;
    return HwaGetFlashPartNameById(*id, NULL);
}

// Gives the stored size and does not identify the part itself. *size is written before the lookup,
// so it is filled in even when the returned status says that the ID has no known name.
HWA_STATUS _HwaZandorGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *size = adapter->FlashInfo.FlashSize;
    return HwaGetFlashPartNameById(adapter->FlashInfo.FlashId, NULL);
}

HWA_STATUS _HwaZandorGetFlashInfoStructure(HWA_ADAPTER_HANDLE handle, HWA_FLASH_INFO* info) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (info == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The caller gets a snapshot; later changes to the adapter's FlashInfo do not reach it. As
    // with the size, the copy is made even if the lookup then fails.
    std::memcpy(info, &adapter->FlashInfo, sizeof(*info));
    return HwaGetFlashPartNameById(adapter->FlashInfo.FlashId, NULL);
}

// ---- single reads and writes
// ---------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorReadFlash(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value, u32 width) {
    // Reads 1, 2 or 4 bytes for width 0, 1 or 2 in one transaction and returns them with the byte
    // at the lowest offset lowest. After the argument checks and the ownership step, *value is
    // written even if the transfer fails, so the status decides whether it means anything.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || _HwaZandorGetInterface(adapter) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (width > 2 || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    static constexpr u32 kBytes[3] = {1, 2, 4};
    const u32 bytes = kBytes[width];
    // As for the writes: the part takes the low address bits only, and a read past its end would answer
    // bytes from its start.
    if (static_cast<u64>(offset) + bytes > adapter->FlashInfo.FlashSize) {
        return HWA_PARAMETER_INVALID;
    }
    bool acquired = false;
    HWA_STATUS status = HWA_SUCCESS;
    if (!Acquire(handle, false, &acquired, &status, "_HwaZandorReadFlash")) {
        return status;
    }
    (void)_HwaZandorEnableSpi(handle);
    const HWA_FLASH_INFO& flash = adapter->FlashInfo;
    u32 address = offset;
    if (flash.BoundPart.SmallSector == kDataFlashPage) {
        // A 528-byte page needs ten address bits for its byte, so the page number moves above
        // them. Offset 1000 is page 1, byte 472, and becomes 0x400 | 0x1D8 = 0x5D8.
        address = ((address / kDataFlashPage) << 10) | (address % kDataFlashPage);
    }
    (void)HwaWriteMacRegister32(handle, ZANDOR_SPI_HEADER,
                                (static_cast<u32>(flash.BoundPart.ReadOpcode) << 24) | (address & 0xFFFFFFu));
    const u32 enable = _HwaZandorSpiControlBits(handle, ZANDOR_SPI_ENABLE);
    status = _HwaZandorSetSpiControlRegister(handle, enable | _HwaZandorSpiDataLength(bytes) | kEnd | kData |
                                                         kSendHeader);
    u32 data = 0;
    const HWA_STATUS readStatus = HwaReadMacRegister32(handle, ZANDOR_SPI_RX_DATA, &data);
    // The first error wins: the status of the data read counts only if the step itself succeeded.
    if (status == HWA_SUCCESS) {
        status = readStatus;
    }
    (void)_HwaZandorSetSpiControlRegister(handle, enable | kEnd);
    (void)_HwaZandorDisableSpi(handle);
    if (acquired) {
        (void)HwaReleaseFlashOwnership(handle);
    }
    // The first byte received sits highest: put the byte at the offset lowest.
    u32 result = 0;
    // Flash bytes 11 22 33 44 arrive as 0x11223344 and become 0x44332211. A two-byte read arrives
    // in the low half: 0x1122 becomes 0x2211.
    for (u32 i = 0; i < bytes; i++) {
        result |= ((data >> (8 * (bytes - 1 - i))) & 0xFFu) << (8 * i);
    }
    *value = result;
    return status;
}

HWA_STATUS _HwaZandorReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return _HwaZandorReadFlash(handle, offset, value, 2);
}

HWA_STATUS _HwaZandorReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Starts at 0, so a call refused before any transfer gives the caller 0 and not an undefined
    // value.
    u32 word = 0;
    const HWA_STATUS status = _HwaZandorReadFlash(handle, offset, &word, 1);
    *value = static_cast<u16>(word);
    return status;
}

HWA_STATUS _HwaZandorReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 byte = 0;
    const HWA_STATUS status = _HwaZandorReadFlash(handle, offset, &byte, 0);
    *value = static_cast<u8>(byte);
    return status;
}

namespace {

// A DataFlash programs whole pages through its buffer, so a few bytes go in as their pages: read, the
// bytes put in, written back (each page erased and programmed, and read back, by the page writer).
HWA_STATUS WriteDataFlashBytes(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value, u32 bytes) {
    // Expects the range already checked against the flash size and at most four bytes, since the
    // buffer holds two pages.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    const u32 page = adapter->FlashInfo.BoundPart.SmallSector;
    if (page != kDataFlashBinaryPage) {
        // Byte addresses of 528-byte pages are not linear: no single write is offered on them.
        return HWA_FLASH_CHIP_NOT_SUPPORTED;
    }
    u8 pages[2 * kDataFlashBinaryPage];
    // Four bytes at 0x3FE start in page 1 and end in page 2: first is 0x200, count is 2, and the
    // bytes land at index 0x1FE to 0x201 of the buffer.
    const u32 first = offset - offset % page;
    const u32 count = (offset + bytes - 1) / page - offset / page + 1;
    u32 length = count * page;
    HWA_STATUS status = _HwaZandorReadFlashData(handle, first, pages, &length, NULL);
    if (status != HWA_SUCCESS) {
        return status;
    }
    for (u32 i = 0; i < bytes; i++) {
        // Lowest byte of the value to the lowest offset, the order in which _HwaZandorReadFlash
        // returns it.
        pages[offset - first + i] = static_cast<u8>(value >> (8 * i));
    }
    return _HwaZandorWriteFlashAtmel(handle, pages, count * page, first, NULL);
}

} // namespace

// Writes 1, 2 or 4 bytes for width 0, 1 or 2. On parts other than DataFlash it does not erase: the
// target must already have a 1 wherever the value does. The steps are a check of what is there,
// the program between write enable and write disable, and a read-back.
HWA_STATUS _HwaZandorWriteFlash(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value, u32 width) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || _HwaZandorGetInterface(adapter) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (width > 2) {
        return HWA_PARAMETER_INVALID;
    }
    static constexpr u32 kBytes[3] = {1, 2, 4};
    const u32 bytes = kBytes[width];
    // The part takes the low address bits only: a write past its end would land at its start, in the
    // base module.
    if (static_cast<u64>(offset) + bytes > adapter->FlashInfo.FlashSize) {
        return HWA_PARAMETER_INVALID;
    }
    if (_HwaZandorIsDataFlash(&adapter->FlashInfo)) {
        return WriteDataFlashBytes(handle, offset, value, bytes);
    }
    // A program only clears bits: bytes that lack a bit the value sets cannot take it, and programming
    // them would change them and still fail. They are refused before anything is sent.
    const u32 mask = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    u32 held = 0;
    // This read runs before write ownership is taken and handles its own ownership, so a failure
    // here leaves nothing to undo.
    HWA_STATUS heldStatus = _HwaZandorReadFlash(handle, offset, &held, width);
    if (heldStatus != HWA_SUCCESS) {
        return heldStatus;
    }
    // A byte holding 0xF0 can take 0x30, because 0xF0 & 0x30 is 0x30. It cannot take 0x0F: the
    // result is 0, not 0x0F.
    if ((held & value & mask) != (value & mask)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: flash at 0x%x holds 0x%x, which cannot take 0x%x\n",
                            "_HwaZandorWriteFlash", offset, held, value & mask);
        return HWA_FLASH_WRITE_FAILED;
    }
    // The lowest byte of the value goes out first, to the offset itself.
    u32 data = 0;
    // Mirrors the swap in the read: 0x11223344 becomes 0x44332211, so that 0x44, the highest byte,
    // is sent first.
    for (u32 i = 0; i < bytes; i++) {
        data |= ((value >> (8 * i)) & 0xFFu) << (8 * (bytes - 1 - i));
    }
    bool acquired = false;
    HWA_STATUS status = HWA_SUCCESS;
    if (!Acquire(handle, true, &acquired, &status, "_HwaZandorWriteFlash")) {
        return status;
    }
    (void)_HwaZandorEnableSpi(handle);
    (void)_HwaZandorFlashWriteEnable(handle);
    const HWA_FLASH_INFO& flash = adapter->FlashInfo;
    (void)HwaWriteMacRegister32(handle, ZANDOR_SPI_HEADER,
                                (static_cast<u32>(flash.BoundPart.ProgramOpcode) << 24) |
                                    (offset & 0xFFFFFFu));
    (void)HwaWriteMacRegister32(handle, ZANDOR_SPI_TX_DATA, data);
    (void)_HwaZandorSetSpiControlRegister(handle, _HwaZandorSpiControlBits(handle, ZANDOR_SPI_KEEP_MASK) |
                                                      _HwaZandorSpiDataLength(bytes) | kEnd | kData |
                                                      kSendHeader);
    // The end step above starts the programming inside the part, which then takes its own time.
    // Sending write disable before it is ready would come too early, so the wait is here.
    if (_HwaZandorIsFlashBusy(handle) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Flash programming FAILED!\n", "_HwaZandorWriteFlash");
        status = HWA_TIMEOUT_ERROR;
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Flash Write DONE.\n", "_HwaZandorWriteFlash");
        status = HWA_SUCCESS;
    }
    (void)_HwaZandorFlashWriteDisable(handle);
    (void)_HwaZandorDisableSpi(handle);
    // A program only clears bits, and a part may take the command without acting on it: the bytes are
    // read back, and a value the flash does not hold is a failed write.
    if (status == HWA_SUCCESS) {
        // The read-back is skipped after a timeout, which is reported as it is. It runs before
        // ownership is released, so nobody else can take the flash between program and check.
        u8 expected[4] = {};
        for (u32 i = 0; i < bytes; i++) {
            expected[i] = static_cast<u8>(value >> (8 * i));
        }
        status = _HwaZandorVerifyFlashHeld(handle, offset, expected, bytes, "_HwaZandorWriteFlash");
    }
    if (acquired) {
        (void)HwaReleaseFlashOwnership(handle);
    }
    return status;
}

HWA_STATUS _HwaZandorWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    return _HwaZandorWriteFlash(handle, offset, value, 2);
}
HWA_STATUS _HwaZandorWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    return _HwaZandorWriteFlash(handle, offset, value, 1);
}
HWA_STATUS _HwaZandorWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    return _HwaZandorWriteFlash(handle, offset, value, 0);
}

// ---- bulk reads
// -------------------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorReadFlashHeld(HWA_ADAPTER_HANDLE handle, u32 offset, u8* buffer, u32 length,
                                   HWA_PROGRESS_CALLBACK progress, u32 flashSize) {
    // Reads any length in one transaction, in steps of up to four bytes. The caller must hold
    // ownership and have checked the range. Bytes stored before an error stay in the buffer, and
    // the transaction is still ended and the SPI master disabled.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    (void)_HwaZandorEnableSpi(handle);
    (void)HwaWriteMacRegister32(handle, ZANDOR_SPI_HEADER,
                                (static_cast<u32>(adapter->FlashInfo.BoundPart.ReadOpcode) << 24) |
                                    (offset & 0xFFFFFFu));
    // The first step sends opcode and address along with its data phase; the part then counts its
    // address up by itself.
    u32 control = _HwaZandorSpiControlBits(handle, ZANDOR_SPI_ENABLE) | kSendHeader;
    for (u32 i = 0; i < length;) {
        // The last step takes what is left: a length of 10 is read as 4, 4 and 2.
        const u32 k = length - i < 4 ? length - i : 4;
        HWA_STATUS step =
            _HwaZandorSetSpiControlRegister(handle, control | kData | _HwaZandorSpiDataLength(k));
        u32 data = 0;
        if (step == HWA_SUCCESS) {
            step = HwaReadMacRegister32(handle, ZANDOR_SPI_RX_DATA, &data);
        }
        if (step != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Read flash failed.\n", step);
            status = step;
            break;
        }
        for (u32 j = 0; j < k; j++) {
            // The first byte received is the highest of the k bytes: for k = 2, 0x1122 stores 0x11
            // and then 0x22.
            buffer[i + j] = static_cast<u8>(data >> (8 * (k - 1 - j)));
        }
        i += k;
        // Removes the send-header command, so later steps continue the same read and do not start
        // with a new address.
        control &= ZANDOR_SPI_KEEP_MASK;
        // i grows by 4, so the callback comes after every 100 bytes. The percentage is taken of
        // flashSize, not of length, and the product is 64-bit because i * 100 overflows 32 bits
        // above about 42 MB.
        if (progress != NULL && (i % 100) == 0 && flashSize != 0) {
            progress((static_cast<u64>(i) * 100 / flashSize) & 0xFF);
        }
    }
    (void)_HwaZandorSetSpiControlRegister(handle, control | kEnd);
    (void)_HwaZandorDisableSpi(handle);
    return status;
}

HWA_STATUS _HwaZandorReadFlashData(HWA_ADAPTER_HANDLE handle, u32 offset, u8* buffer, u32* length,
                                   HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    // Checks the range, takes ownership if the caller has none, and leaves the transfer to
    // _HwaZandorReadFlashHeld.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || _HwaZandorGetInterface(adapter) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    (void)HwaGetFlashSize(handle, &size);
    // A missing buffer or a range past the end gets the flash size in *length with
    // HWA_NOT_ENOUGH_SPACE. size starts at 0, so if the size call leaves it alone, a non-empty
    // read is refused.
    if (buffer == NULL || static_cast<u64>(offset) + *length > size) {
        *length = size;
        return HWA_NOT_ENOUGH_SPACE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Using FM way, Spi Speed: 0x%03x\n", 0);
    bool acquired = false;
    HWA_STATUS status = HWA_SUCCESS;
    if (!Acquire(handle, false, &acquired, &status, __func__)) {
        return status;
    }
    const u64 start = HwaGetTimeStamp();
    status = _HwaZandorReadFlashHeld(handle, offset, buffer, *length, progress, size);
    // Releases before the timing message, and after a failed read as well.
    if (acquired) {
        (void)HwaReleaseFlashOwnership(handle);
    }
    const u64 perMs = HwaGetTimeStampsPerMillisecond();
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: ReadFlash TimeElapsed: %d ms.\n", __func__,
                        perMs != 0 ? static_cast<int>((HwaGetTimeStamp() - start) / perMs) : 0);
    return status;
}

HWA_STATUS _HwaZandorReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                    HWA_PROGRESS_CALLBACK progress) {
    // Reads from offset 0. Calling it with a NULL buffer is the way to ask for the size: *length
    // receives it, along with HWA_NOT_ENOUGH_SPACE.
    if (length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    (void)HwaGetFlashSize(handle, &size);
    if (buffer != NULL && *length >= size) {
        return _HwaZandorReadFlashData(handle, 0, static_cast<u8*>(buffer), length, progress);
    }
    *length = size;
    return HWA_NOT_ENOUGH_SPACE;
}

// ---- status register
// -------------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorWriteStatusRegister(HWA_ADAPTER_HANDLE handle, BOOLEAN unprotect) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT, "Entering %s - writing status register \n",
                        __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_SUCCESS;
    }
    // Strategy 1 marks parts that want opcode 0x50 before a status write; the others get the
    // ordinary write enable, 0x06.
    const bool ewsr = adapter->FlashInfo.BoundPart.Strategy == 1;
    u32 keep = 0;
    HWA_STATUS status = HWA_SUCCESS;
    if (ewsr) {
        status = HwaReadMacRegister32(handle, ZANDOR_SPI_CONTROL, &keep);
        keep &= ZANDOR_SPI_KEEP_MASK;
        // Each step runs only if the one before succeeded, so the status register is not written
        // after a failed enable, and the first error is the one returned.
        if (status == HWA_SUCCESS) {
            status = HwaWriteMacRegister32(handle, ZANDOR_SPI_HEADER, kOpEnableStatusWrite);
        }
        if (status == HWA_SUCCESS) {
            status = _HwaZandorSetSpiControlRegister(handle, keep | kHeader1 | kEnd | kSendHeader);
        }
    } else {
        status = _HwaZandorFlashWriteEnable(handle);
    }
    if (status == HWA_SUCCESS) {
        HwaDelayMicroseconds(5);
        // A two-byte header is the low two bytes of the register: opcode, then the new status.
        const u32 value = unprotect == 1 ? 0x02u : 0xBEu;
        status =
            HwaWriteMacRegister32(handle, ZANDOR_SPI_HEADER, (static_cast<u32>(kOpWriteStatus) << 8) | value);
    }
    if (status == HWA_SUCCESS) {
        // The step ends once the command is sent. No status poll follows here, so a caller that
        // goes on to use the flash has to wait for the part itself.
        status = _HwaZandorSetSpiControlRegister(handle, (ewsr ? keep : 0u) | kHeader2 | kEnd | kSendHeader);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
                            "Error: Setting Flash Status Register failed! Error code: 0x%08x\n", status);
    }
    return status;
}
