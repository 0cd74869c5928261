// The Ristan flash of the g111/g112 class: the NVM is a shadow RAM that the hardware itself commits to a
// serial flash, with the erase opcodes it finds in FLOP. When the part cannot be identified over the serial
// interface, its opcodes are found here: from FLOP when the NVM is valid, by trial commits of a test image
// otherwise, or (a flash shared with the platform) from what FLOP already holds. The g111's whole-flash
// erase lives here too.
//
// A trial commit overwrites the NVM (all but the station address, which the test image carries over) and
// two flash bytes. Everything it overwrites is saved first and put back on every way out, so that detection
// leaves the board as it found it.
#include <cstring>

#include "device_api.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_flash.h"
#include "kelto_i.h"
#include "shared/vesk_g109.h"
#include "shared/vesk_regs.h"

namespace {

const char kRistanFile[] = "kelto_ristan.cpp";

constexpr u32 kTrialFlashSize = 0x100000;  // what a part found by trial is taken to hold
constexpr u32 kShadowWords = 2048;         // NVM words 0-0x7FF
constexpr u32 kStationAddressWords = 3;    // NVM words 0-2
constexpr u32 kBufferBytes = kShadowWords * 2;
constexpr u32 kMarkOffsets[] = {0x46, 0x1046}; // bytes a commit rewrites (0xFF in the test image)
constexpr u32 kMarkPauseMs = 100;
constexpr u32 kCommitPauseMs = 200;
constexpr u32 kCommitPolls = 2000; // a commit's end: up to 2000 polls 1 ms apart
constexpr u32 kEraseWaitMs = 3000;
constexpr u32 kConfiguredSizeBase = 128;
constexpr u16 kNoFlashId = 0xFFFF;
constexpr u8 kErased = 0xFF;

// PCI device id in the test image: a g111 copper port.
constexpr u16 kDev = 0xC912;

// The test image: 80 words from word 0; the rest of the shadow RAM is 0xFFFF.
constexpr u16 kTestImage[] = {
    0x8888, 0x8888, 0x8887, 0x0B30, 0xFFFF, 0x00AB, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x226B, 0x0000, 0x6E2B, kDev,
    0x6E2B, 0x9D5E, 0x0001, 0x2000, 0x7E14, 0x0000, 0x0000, 0x0008, 0x0000, 0x0700, 0x6CC9, 0x3150, 0x070E, 0x040B,
    0x0984, 0x0000, 0xC100, 0x0706, 0x1000, 0x0000, 0x0F04, 0xFFFF, 0x4D01, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x0100, 0x4000, 0x0001, 0x4007, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x8000, 0x8000, kDev,   kDev,   kDev,   0x0000,
    0x0000, 0x0000, 0x00F0, 0x0EC0, 0x6000, 0x0000, 0xE000, 0x0000, 0x0701, 0x000C};
static_assert(sizeof(kTestImage) / sizeof(kTestImage[0]) == 80, "the test image is 80 words");

// The opcode sets of the trial, in the order they are tried.
struct TrialSet {
    u8 DeviceErase;
    u8 SectorErase;
    u32 SectorSize;
    u8 NotSst;
    u16 PartId;
};
constexpr TrialSet kTrialSets[] = {
    {0x60, 0x20, 0x1000, 0, 0xBF86}, // SST
    {0xC7, 0xD7, 0x1000, 1, 0x9D86}, // PMC
    {0x00, 0xDB, 0x100, 1, 0x2086},  // Numonyx
};

// Part ids by FLOP's device erase opcode (a valid NVM) and by its sector erase opcode (shared flash).
struct OpcodeId {
    u8 Opcode;
    u16 Id;
};
constexpr OpcodeId kIdsByDeviceErase[] = {{0x62, 0x1F86}, {0x60, 0xBF86}, {0xC7, 0x9D86}, {0x00, 0x2086}};
constexpr OpcodeId kIdsBySectorErase[] = {{0x20, 0xBF00}, {0xD7, 0x9D00}, {0xDB, 0x2000}};
// Parts that the controller erases whole through FLA.
constexpr u16 kFlaErasedIds[] = {0x9D86, 0xBF86, 0x1F86};

// Looks the id up (an unknown id becomes the generic part's) and binds the part with `size`.
HWA_STATUS BindPart(HWA_ADAPTER_STRUCTURE* adapter, u16* id, u32 size) {
    HWA_FLASH_PART* part = NULL;
    (void)_HwaFindFlashPart(id, &part);
    return _HwaSetFlashPartInfo(adapter, part, size);
}

// Writes 0x00 at a flash byte. The byte write of the serial route is a bare page program, so the flash
// interface is taken and the part write-enabled around it; without that the mark would not land, and a
// part whose byte already reads 0xFF would pass the first opcode set whatever its opcodes are.
void WriteMark(HWA_ADAPTER_STRUCTURE* adapter, u32 offset) {
    const HWA_FLASH_INFO& flash = adapter->FlashInfo;
    if (flash.PreAccessHook != NULL && flash.PreAccessHook(adapter) != HWA_SUCCESS) {
        return;
    }
    _HwaSerialFlashWriteEnable(adapter);
    (void)HwaWriteFlash8(adapter, offset, 0x00);
    if (flash.PostAccessHook != NULL) {
        (void)flash.PostAccessHook(adapter);
    }
}

// Waits, up to 2000 polls 1 ms apart, for the shadow RAM commit that EECD bit 19 started to end. The
// controller programs the flash for as long as the part takes; until then the flash does not show the
// commit's result and the shadow RAM is not to be changed. True when it ended.
bool WaitCommitDone(HWA_ADAPTER_STRUCTURE* adapter) {
    for (u32 poll = 0; poll < kCommitPolls; poll++) {
        if ((_HwaReadMacReg(adapter, VESK_EEC) & VESK_EEC_FLASH_COMMIT_G111) == 0) {
            return true;
        }
        HwaDelayMilliseconds(1);
    }
    return (_HwaReadMacReg(adapter, VESK_EEC) & VESK_EEC_FLASH_COMMIT_G111) == 0;
}

// What the trial overwrites, as it was before: the NVM words, the two flash bytes, FLOP and EECD (bit 20
// and the flash write field).
struct SavedState {
    u16* Words;
    u8 Marks[2];
    u32 Flop;
    u32 Eecd;
};

// Reads everything the trial will overwrite. Fails (nothing changed yet) when any of it cannot be read.
HWA_STATUS SaveState(HWA_ADAPTER_STRUCTURE* adapter, SavedState* saved) {
    for (u32 word = 0; word < kShadowWords; word++) {
        const HWA_STATUS status = HwaReadEeprom16(adapter, word, &saved->Words[word]);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    for (u32 i = 0; i < 2; i++) {
        const HWA_STATUS status = HwaReadFlash8(adapter, kMarkOffsets[i], &saved->Marks[i]);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    saved->Flop = _HwaReadMacReg(adapter, VESK_FLOP);
    saved->Eecd = _HwaReadMacReg(adapter, VESK_EEC);
    return HWA_SUCCESS;
}

// Puts the saved NVM words back and commits them with opcodes that work on the part: the set found (FLOP as
// the trial left it) or, when none was found, the FLOP the board had. The words go back through the EEWR
// writer itself, since an ordinary NVM write forces bits into some words and they must return as they
// were. Returns whether the two flash bytes read as before.
bool RestoreState(HWA_ADAPTER_STRUCTURE* adapter, const SavedState& saved, bool found) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    // A trial commit still running would take no new words and no new commit.
    (void)WaitCommitDone(adapter);
    if (iface != NULL) {
        (void)vesk_write_nvm_eewr_g109(&iface->Hw, 0, static_cast<u16>(kShadowWords), saved.Words);
    }
    if (!found) {
        _HwaWriteMacReg(adapter, VESK_FLOP, saved.Flop);
    }
    _HwaWriteMacReg(adapter, VESK_EEC, _HwaReadMacReg(adapter, VESK_EEC) | VESK_EEC_FLASH_COMMIT_G111);
    HwaDelayMilliseconds(1);
    (void)WaitCommitDone(adapter);
    // EECD bit 20 and the flash write field as they were.
    const u32 kept = VESK_EEC_BIT20_G111 | VESK_EEC_FLASH_WRITE_MASK;
    const u32 eecd = _HwaReadMacReg(adapter, VESK_EEC);
    _HwaWriteMacReg(adapter, VESK_EEC, (eecd & ~kept) | (saved.Eecd & kept));

    bool restored = true;
    for (u32 i = 0; i < 2; i++) {
        u8 now = static_cast<u8>(~saved.Marks[i]);
        (void)HwaReadFlash8(adapter, kMarkOffsets[i], &now);
        if (now != saved.Marks[i]) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS,
                                "Ristan flash detection could not restore flash byte 0x%04X: reads 0x%02X, was "
                                "0x%02X\n",
                                kMarkOffsets[i], now, saved.Marks[i]);
            restored = false;
        }
    }
    return restored;
}

} // namespace

HWA_STATUS _HwaKeltoGetConfiguredRistanFlashIdAndSize(HWA_ADAPTER_STRUCTURE* adapter, u32* size, u16* id) {
    HwaMaskedDebugPrint(
        HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
        "Entering _HwaKeltoGetConfiguredRistanFlashIdAndSize - reading and setting flash ID and "
        "size from the NVM\n");
    const u32 eecd = _HwaReadMacReg(adapter, VESK_EEC);
    *size = kConfiguredSizeBase << ((eecd & VESK_EEC_SIZE_MASK) >> VESK_EEC_SIZE_SHIFT);
    const u8 deviceErase = static_cast<u8>(_HwaReadMacReg(adapter, VESK_FLOP) & VESK_FLOP_DEVICE_ERASE_MASK);
    *id = 0;
    for (const OpcodeId& row : kIdsByDeviceErase) {
        if (row.Opcode == deviceErase) {
            *id = row.Id;
        }
    }
    return BindPart(adapter, id, *size);
}

HWA_STATUS _HwaKeltoFillAndCommitShadowRam(HWA_ADAPTER_STRUCTURE* adapter, u8 deviceErase, u8 sectorErase,
                                           u32 sectorSize, u8 notSst) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
                        "Entering _HwaKeltoFillAndCommitShadowRam - Filling and committing shadow RAM with test "
                        "image\n");
    const u32 small4K = sectorSize == 0x1000 ? 1u : 0u;
    const u32 flop = static_cast<u32>(notSst) << VESK_FLOP_NOT_SST_SHIFT | small4K << VESK_FLOP_SMALL_SECTOR_4K_SHIFT |
                     static_cast<u32>(sectorErase) << VESK_FLOP_SECTOR_ERASE_SHIFT | deviceErase;
    _HwaWriteMacReg(adapter, VESK_FLOP, flop);
    (void)HwaWriteEeprom16(adapter, VESK_NVM_FLASH_OPCODE_WORD_G111, static_cast<u16>(sectorErase << 8));
    (void)HwaWriteEeprom16(adapter, VESK_NVM_FLASH_SECTOR_WORD_G111,
                           static_cast<u16>(VESK_NVM_FLASH_SECTOR_WORD_BASE_G111 |
                                            small4K << VESK_NVM_FLASH_SECTOR_4K_SHIFT_G111));
    (void)HwaWriteEeprom16(adapter, VESK_NVM_FLASH_ERASE_WORD_G111,
                           static_cast<u16>(deviceErase << 8 | notSst << VESK_NVM_FLASH_NOT_SST_SHIFT_G111));
    _HwaWriteMacReg(adapter, VESK_EEC, _HwaReadMacReg(adapter, VESK_EEC) | VESK_EEC_FLASH_COMMIT_G111);
    HwaDelayMilliseconds(kCommitPauseMs);
    // A part slower than the pause is still being programmed: its marks would read as a failed set (and the
    // next set's words would land in a shadow RAM the commit still owns). A commit that does not end
    // counts as a failed set.
    if (!WaitCommitDone(adapter)) {
        return HWA_FLASH_ID_UNKNOWN;
    }
    for (u32 offset : kMarkOffsets) {
        u8 value = 0;
        (void)HwaReadFlash8(adapter, offset, &value);
        if (value == kErased) {
            return HWA_SUCCESS;
        }
    }
    return HWA_FLASH_ID_UNKNOWN;
}

HWA_STATUS _HwaKeltoGetRistanFlashIdAndSize(HWA_ADAPTER_STRUCTURE* adapter, u32* size, u16* id) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
                        "Entering _HwaKeltoGetRistanFlashIdAndSize - using protected flash trial and error "
                        "mechanism to detect the flash\n");
    *size = kTrialFlashSize;
    u16* buffer = static_cast<u16*>(HwaAllocateMemory(kBufferBytes, kRistanFile, __LINE__));
    if (buffer == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    SavedState saved;
    std::memset(&saved, 0, sizeof saved);
    saved.Words = static_cast<u16*>(HwaAllocateMemory(kBufferBytes, kRistanFile, __LINE__));
    if (saved.Words == NULL) {
        HwaFreeMemory(buffer, kRistanFile, __LINE__);
        return HWA_RESOURCE_UNAVAILABLE;
    }
    std::memset(buffer, 0xFF, kBufferBytes);
    std::memcpy(buffer, kTestImage, sizeof kTestImage);

    // Nothing is overwritten that could not be put back.
    HWA_STATUS status = SaveState(adapter, &saved);
    // A trial commit puts the test image into the flash, and power lost before the restore leaves it
    // there for the next power-on to load: it carries the board's own station address, never a made-up
    // one, so that a cut cannot give the board another address.
    if (status == HWA_SUCCESS) {
        std::memcpy(buffer, saved.Words, kStationAddressWords * sizeof(u16));
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS,
                            "Ristan flash detection not run: the NVM words and flash bytes it overwrites could "
                            "not be saved (0x%08X)\n",
                            status);
        *id = kNoFlashId;
        *size = 0;
        HwaFreeMemory(saved.Words, kRistanFile, __LINE__);
        HwaFreeMemory(buffer, kRistanFile, __LINE__);
        return status;
    }

    _HwaWriteMacReg(adapter, VESK_EEC, _HwaReadMacReg(adapter, VESK_EEC) & ~VESK_EEC_BIT20_G111);
    (void)HwaflashWriteEnable(adapter);
    WriteMark(adapter, kMarkOffsets[0]);
    HwaDelayMilliseconds(kMarkPauseMs);
    WriteMark(adapter, kMarkOffsets[1]);
    (void)HwaflashWriteDisable(adapter);
    HwaDelayMilliseconds(kMarkPauseMs);

    // A test image that did not reach the shadow RAM whole would make the trial meaningless.
    for (u32 word = 0; word < kShadowWords && status == HWA_SUCCESS; word++) {
        status = HwaWriteEeprom16(adapter, word, buffer[word]);
    }
    bool found = false;
    if (status == HWA_SUCCESS) {
        for (const TrialSet& set : kTrialSets) {
            *id = set.PartId;
            status = _HwaKeltoFillAndCommitShadowRam(adapter, set.DeviceErase, set.SectorErase, set.SectorSize,
                                                     set.NotSst);
            if (status == HWA_SUCCESS) {
                found = true;
                break;
            }
        }
    }

    const bool restored = RestoreState(adapter, saved, found);
    if (!found) {
        *id = kNoFlashId;
        *size = 0;
    } else {
        status = BindPart(adapter, id, *size);
        if (status == HWA_SUCCESS && !restored) {
            status = HWA_FLASH_WRITE_FAILED;
        }
    }
    HwaFreeMemory(saved.Words, kRistanFile, __LINE__);
    HwaFreeMemory(buffer, kRistanFile, __LINE__);
    return status;
}

HWA_STATUS _HwaKeltoGetSharedFlashIdFromRegisterSet(HWA_ADAPTER_STRUCTURE* adapter) {
    const u8 sectorErase = static_cast<u8>(
        (_HwaReadMacReg(adapter, VESK_FLOP) & VESK_FLOP_SECTOR_ERASE_MASK) >> VESK_FLOP_SECTOR_ERASE_SHIFT);
    for (const OpcodeId& row : kIdsBySectorErase) {
        if (row.Opcode == sectorErase) {
            u16 id = row.Id;
            return BindPart(adapter, &id, HWA_KELTO_SHARED_FLASH_BYTES);
        }
    }
    return HWA_FLASH_ID_UNKNOWN;
}

HWA_STATUS _HwaKeltoRistanEraseFlashImage(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, kRistanFile, __LINE__)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    (void)HwaKeltoMapAndIdFlash(adapter);
    const u32 eecd = _HwaReadMacReg(adapter, VESK_EEC);
    const u16 id = adapter->FlashInfo.FlashId;
    if (id == HWA_KELTO_SHARED_FLASH_ID || (eecd & VESK_EEC_PROTECTED_FLASH_G111) == 0) {
        return HWA_FLASH_WRITE_FAILED;
    }
    for (u16 flaErased : kFlaErasedIds) {
        if (id == flaErased) {
            _HwaWriteMacReg(adapter, VESK_EEC, eecd & ~VESK_EEC_FLASH_WRITE_MASK);
            _HwaWriteMacReg(adapter, VESK_FLA, _HwaReadMacReg(adapter, VESK_FLA) | VESK_FLA_ERASE);
            HwaDelayMilliseconds(kEraseWaitMs);
            // The part may still be erasing after the fixed wait: success only once the busy bit says
            // it is done, so that nothing is written into a flash that is still being erased.
            const HWA_STATUS status = _HwaKeltoWaitFlaEraseDone(handle);
            (void)HwaflashWriteDisable(handle);
            return status;
        }
    }
    return _HwaSerialFlashEraseFlashImage(handle);
}
