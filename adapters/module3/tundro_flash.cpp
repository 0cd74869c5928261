// Flash mapping, identification and register-level flash access of the 10-gigabit adapter module.
#include "tundro_flash.h"

#include <cstdio>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_priv_i.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwastrings.h"
#include "shared/tundro_api.h"
#include "shared/tundro_regs.h"
#include "tundro_eeprom.h"
#include "tundro_flash_hostif.h"
#include "tundro_i.h"
#include "tundro_t105_flash.h"

namespace {

constexpr u32 k64KB = 0x10000u;
constexpr u32 k128KB = 0x20000u;
constexpr u32 k256KB = 0x40000u;
// The hardware grant of the SPI lines: polls of 100 us.
constexpr u32 kGrantPolls = 10000u;
// 10000 polls of 100 us bound the wait for the grant at about one second.
constexpr u32 kGrantPollUs = 100u;
// An erase: busy polls of 1 ms.
constexpr u32 kErasePolls = 100000u;
// 100000 polls of 1 ms let one erase command take about 100 seconds before it counts as failed;
// whole-device erases share this limit with single sectors.
constexpr u32 kErasePollMs = 1u;
// Flash ownership: tries 800 ms apart.
constexpr u32 kOwnershipTries = 10u;
// Ten tries 800 ms apart give up after about 8 seconds, plus whatever time the semaphore calls
// take themselves.
constexpr u32 kOwnershipRetryMs = 800u;
// A long erase gives the flash up this long after every fourth sector.
constexpr u32 kEraseSectorsPerHold = 4u;
constexpr u32 kEraseYieldMs = 5u;
// The word of the firmware module that holds its version, and the version text's room.
constexpr u32 kFirmwareVersionOffset = 656u;
constexpr u32 kFirmwareVersionText = 64u;
// Flash verification skips the two 4-KB shadow-RAM banks.
constexpr u32 kVerifySkipBytes = 8192u;
// The firmware module among the NVM modules.
constexpr u32 kFirmwareModule = 20u;
// The external PHY needs this long to load its firmware again.
constexpr u32 kPhyReloadMs = 1000u;
// The t101 keeps its flash size in bits 10:8 of the word 7 after the PCIe general section (word 6).
constexpr u32 kPcieGeneralPointerWord = 6u;
constexpr u32 kFlashSizeWordInSection = 7u;
constexpr u32 kFlashSizeWordShift = 8u;
// Bit 13 of the same word. When it is clear, _HwaTundroGetEepromFlashSize takes 128 KB off the
// size, except on the t101 and the fourth generation.
constexpr u16 kFlashWholeWordBit = 0x2000u;

tundro_hw* HwOf(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    return iface != NULL ? &iface->hw : NULL;
}

u32 Mac(const HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaTundroGetLibraryMacType(adapter);
}

bool IsT101(const HWA_ADAPTER_STRUCTURE* adapter) {
    return Mac(adapter) == HWA_TUNDRO_MAC_T101;
}

bool IsT106A(const HWA_ADAPTER_STRUCTURE* adapter) {
    return Mac(adapter) == HWA_TUNDRO_MAC_T106_A;
}

// True for the t105 and the t106 types alike; code that must tell them apart compares the MAC type
// as well.
bool FourthGeneration(const HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T105_CLASS) != FALSE;
}

// The generation-dependent registers; the first generations' places when the record has no row yet.
u32 FlashAccessRegister(HWA_ADAPTER_STRUCTURE* adapter) {
    // The register's place comes from the generation's row in the hardware record. Before that row
    // is set, the fixed constant stands in, so these four helpers can be called early in the
    // set-up.
    const tundro_hw* hw = HwOf(adapter);
    return hw != NULL && hw->mvals != NULL ? hw->mvals->flash_access : TUNDRO_FLA;
}
u32 NvmControlRegister(HWA_ADAPTER_STRUCTURE* adapter) {
    const tundro_hw* hw = HwOf(adapter);
    return hw != NULL && hw->mvals != NULL ? hw->mvals->nvm_ctrl : TUNDRO_EEC;
}
u32 FirmwareStatusRegister(HWA_ADAPTER_STRUCTURE* adapter) {
    const tundro_hw* hw = HwOf(adapter);
    return hw != NULL && hw->mvals != NULL ? hw->mvals->fw_status : TUNDRO_FWSM;
}
u32 PhyFirmwareControlRegister(HWA_ADAPTER_STRUCTURE* adapter) {
    const tundro_hw* hw = HwOf(adapter);
    return hw != NULL && hw->mvals != NULL ? hw->mvals->phy_fw_ctrl : TUNDRO_PHY_FW_CTRL;
}

// The flash write-enable field of the EEPROM/flash control register.
HWA_STATUS SetFlashWriteField(HWA_ADAPTER_HANDLE handle, u32 field) {
    // The third argument of _HwaModifyMacReg names the bits to clear and the fourth the bits to
    // set, so the old field is wiped before the new value goes in and the other control bits stay.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)_HwaModifyMacReg(adapter, NvmControlRegister(adapter), TUNDRO_NVM_CTRL_FWE_MASK, field);
    return HWA_SUCCESS;
}

u16 ReadWord(HWA_ADAPTER_STRUCTURE* adapter, u32 word) {
    // The read's status is dropped. Starting at 0 means that a read which fails without storing
    // anything gives size code 0, and so the smallest size, 64 KB.
    u16 value = 0;
    (void)HwaReadEeprom16(adapter, word, &value);
    return value;
}

void PrintFlashAddress(u64 address) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "Flash Address: %08X'%08X\n",
                        static_cast<unsigned>(address >> 32), static_cast<unsigned>(address & 0xFFFFFFFFu));
}

// The size a flash-size code gives (64 KB << code).
u32 SizeOfCode(u32 code) {
    // Callers shift the code field down to bit 0 first, and the mask drops whatever lies above it.
    // Code 3 gives 0x10000 << 3 = 0x80000, 512 KB.
    return k64KB << (code & TUNDRO_FLASH_SIZE_CODE_MASK);
}

// The t101's flash size from its NVM: the word 7 after the PCIe general section, when the NVM is valid.
u32 T101NvmFlashSize(HWA_ADAPTER_STRUCTURE* adapter) {
    // A word from an NVM with a bad checksum could claim a size the part does not have, so the
    // smallest size is used instead.
    if (_HwaTundroIsEepromChecksumValid(adapter) == 0) {
        return k64KB;
    }
    const u16 pointer = ReadWord(adapter, kPcieGeneralPointerWord);
    // The pointer is a word address: a pointer of 0x20 reads word 0x27. A value of 0x0300 there
    // shifts down to code 3, 512 KB.
    return SizeOfCode(ReadWord(adapter, pointer + kFlashSizeWordInSection) >> kFlashSizeWordShift);
}

// The NVM's part of the flash as the flash presence register says it (t102 on). FALSE when a
// fourth-generation code leaves nothing for the NVM (the size is no larger than what it keeps back).
bool NvmFlashSizeFromRegister(HWA_ADAPTER_STRUCTURE* adapter, u32* size) {
    // The whole-flash bit decides whether 256 KB are held back. With the bit clear, code 3 gives
    // 512 KB - 256 KB = 256 KB, while code 2 gives exactly 256 KB, nothing remains, and the
    // function returns false with `size` left unwritten. The caller must not use `size` in that
    // case.
    if (FourthGeneration(adapter)) {
        const u32 value = _HwaReadMacReg(adapter, TUNDRO_FLASH_PRESENCE_T105);
        u32 bytes = SizeOfCode(value >> TUNDRO_FLASH_SIZE_CODE_SHIFT_T105);
        if ((value & TUNDRO_FLASH_WHOLE_T105) == 0) {
            if (bytes <= k256KB) {
                return false;
            }
            bytes -= k256KB;
        }
        *size = bytes;
        return true;
    }
    // The t102 form holds back 128 KB and has no failing case: a size of 128 KB or less is
    // reported unreduced, because the subtraction needs something to be left over.
    const u32 value = _HwaReadMacReg(adapter, TUNDRO_FLASH_PRESENCE_T102);
    u32 bytes = SizeOfCode(value >> TUNDRO_FLASH_SIZE_CODE_SHIFT_T102);
    if ((value & TUNDRO_FLASH_WHOLE_T102) == 0 && bytes > k128KB) {
        bytes -= k128KB;
    }
    *size = bytes;
    return true;
}

// The NVM programming mode without a handle check.
u32 ProgrammingMode(HWA_ADAPTER_STRUCTURE* adapter) {
    // The tests run in a fixed order and the first that matches decides: presence, then the
    // direct-access bit, then the firmware's valid bit. The valid bit therefore counts just when
    // the direct-access bit is clear; with that bit set the mode is normal whatever the firmware
    // status says.
    if ((_HwaReadMacReg(adapter, NvmControlRegister(adapter)) & TUNDRO_EEC_PRES) == 0) {
        return HWA_TUNDRO_NVM_MODE_NO_NVM;
    }
    if ((_HwaReadMacReg(adapter, FlashAccessRegister(adapter)) & TUNDRO_FLA_DIRECT_ACCESS) != 0) {
        return HWA_TUNDRO_NVM_MODE_NORMAL;
    }
    return (_HwaReadMacReg(adapter, FirmwareStatusRegister(adapter)) & TUNDRO_FW_STATUS_VALID) != 0
               ? HWA_TUNDRO_NVM_MODE_FIRMWARE_VALID
               : HWA_TUNDRO_NVM_MODE_FIRMWARE_CORRUPTED;
}

// `length` must be the length the window was mapped with. Clearing the pointer makes a second call
// harmless and also tells _HwaTundroMapAndIdFlash that nothing is mapped, since it takes a
// non-null window as finished work.
void UnmapWindow(HWA_FLASH_INFO& flash, u32 length) {
    if (flash.MappedWindow != NULL) {
        (void)HwaUnmapAddress(flash.MappedWindow, flash.WindowPhysicalAddress, length);
        flash.MappedWindow = NULL;
    }
}

// Chip deselected, data towards the part low, clock low: the lines at rest.
void IdleSerialLines(HWA_ADAPTER_HANDLE handle) {
    // Deselecting comes first: a part that is not selected ignores its clock and data lines, so
    // the two later changes cannot be taken for the start of a command.
    _HwaSerialFlashSetChipSelect(handle, 1);
    _HwaSerialFlashWriteDataBit(handle, 0);
    _HwaSerialFlashLowerClock(handle);
}

} // namespace

// Describes the SPI lines to the serial flash code. Clock, chip select and both data lines sit in
// one register, hence the same address for control and data. The two hooks bracket an access: the
// first takes ownership and the line grant, the second gives both back.
void _HwaTundroPrepareFlashAccess(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    const u32 lines = FlashAccessRegister(adapter);
    flash.ControlRegister = lines;
    flash.DataRegister = lines;
    flash.ClockBit = TUNDRO_FLA_CLOCK;
    flash.ChipSelectBit = TUNDRO_FLA_CHIP_SELECT;
    flash.DataOutBit = TUNDRO_FLA_DATA_OUT;
    flash.DataInBit = TUNDRO_FLA_DATA_IN;
    flash.DataInShift = TUNDRO_FLA_DATA_IN_SHIFT;
    flash.PreAccessHook = _HwaTundroFlashPreAccess;
    flash.PostAccessHook = _HwaTundroFlashPostAccess;
}

// Two locks are taken in order: the flash ownership, then the hardware grant of the SPI lines. On
// success both stay held until _HwaTundroFlashPostAccess, so every successful call needs that
// counterpart; a failing call leaves neither held.
HWA_STATUS _HwaTundroFlashPreAccess(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS owned = HwaAcquireFlashOwnership(handle, FALSE);
    // An adapter without an ownership operation answers HWA_NOT_IMPLEMENTED. That is no obstacle,
    // because the grant below still arbitrates the lines.
    if (owned != HWA_SUCCESS && owned != HWA_NOT_IMPLEMENTED) {
        return owned;
    }
    const u32 lines = FlashAccessRegister(adapter);
    (void)_HwaModifyMacReg(adapter, lines, 0, TUNDRO_FLA_REQUEST);
    bool granted = false;
    for (u32 poll = 0; poll < kGrantPolls && !granted; poll++) {
        const u32 value = _HwaReadMacReg(adapter, lines);
        HwaDelayMicroseconds(kGrantPollUs);
        granted = (value & TUNDRO_FLA_GRANT) != 0;
    }
    // Without the grant the lines are someone else's: driving them would garble both accesses. The
    // request is taken back and the access does not happen.
    if (!granted) {
        (void)_HwaModifyMacReg(adapter, lines, TUNDRO_FLA_REQUEST, 0);
        // Ownership is given back just when it was really taken; after HWA_NOT_IMPLEMENTED there
        // is nothing to release.
        if (owned == HWA_SUCCESS) {
            (void)HwaReleaseFlashOwnership(handle);
        }
        return HWA_TIMEOUT_ERROR;
    }
    IdleSerialLines(handle);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroFlashPostAccess(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The locks go back in the reverse order of taking: first the line request, then the
    // ownership. The returned status is that of the ownership release.
    const u32 lines = FlashAccessRegister(adapter);
    (void)_HwaModifyMacReg(adapter, lines, TUNDRO_FLA_REQUEST, 0);
    return HwaReleaseFlashOwnership(handle);
}

// Works in two passes. A small window is mapped first to identify the part and then dropped; after
// that the usable size is worked out from the chip and the NVM setting, and the window is mapped
// again at that size. Repeated calls return early once this is done, which is why the query
// functions below can call it each time.
HWA_STATUS _HwaTundroMapAndIdFlash(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    if ((adapter->InitFlags & HWA_INIT_FLAG_FLASH) == 0) {
        flash.ChipSize = 0;
        flash.FlashSize = 0;
        flash.FlashId = HWA_FLASH_ID_NONE;
        flash.BoundPart.Id = HWA_FLASH_ID_NONE;
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    if (flash.MappedWindow != NULL) {
        return HWA_SUCCESS;
    }
    // Earlier generations do not read the mode registers and count as normal. On the fourth
    // generation the window is usually unmapped again at the end, so a null window does not mean
    // unidentified there; a non-zero FlashSize is the sign that the work is done. Without an NVM
    // that shortcut is not taken and identification runs again.
    const bool fourth = FourthGeneration(adapter);
    const u32 mode = fourth ? ProgrammingMode(adapter) : HWA_TUNDRO_NVM_MODE_NORMAL;
    if (fourth && mode != HWA_TUNDRO_NVM_MODE_NO_NVM && flash.FlashSize != 0) {
        return HWA_SUCCESS;
    }
    PrintFlashAddress(flash.WindowPhysicalAddress);
    if (flash.WindowPhysicalAddress == 0) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }

    // `length` goes in as the wanted size and comes back as the mapped one. A failed mapping is
    // not fatal here: identification goes on with length 0, since it can reach the part through
    // the firmware or the SPI lines.
    u32 length = HWA_TUNDRO_FLASH_ID_WINDOW_BYTES;
    if (HwaMmapAddress(&flash.MappedWindow, flash.WindowPhysicalAddress, &length) != HWA_SUCCESS) {
        flash.MappedWindow = NULL;
        length = 0;
    }
    flash.FlashSize = length;

    // Where the firmware owns the flash, and on the t106_a in any mode, the part is identified by
    // host-interface commands; otherwise its id is read over the SPI lines. The erase opcodes set
    // afterwards come from the bound part, so they have to follow this step.
    if ((fourth && mode == HWA_TUNDRO_NVM_MODE_NORMAL) || IsT106A(adapter)) {
        (void)_HwaTundroHostIfIdentifyFlash(adapter);
    } else {
        (void)_HwaIdentifySerialFlash(adapter);
    }
    const u16 id = flash.FlashId;
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "Flash ID: %04X Size: %08X\n", id, flash.ChipSize);
    (void)_HwaTundroSetFlashOpcodes(adapter);
    UnmapWindow(flash, length);

    // How much of the flash the NVM may use: from NVM words on the t101, from the flash presence
    // register on later types.
    u32 nvmSize = 0;
    if (IsT101(adapter)) {
        nvmSize = T101NvmFlashSize(adapter);
    } else if (!NvmFlashSizeFromRegister(adapter, &nvmSize)) {
        // A fourth-generation size code that leaves no NVM part: nothing to map or reach.
        flash.FlashSize = 0;
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    // The smaller of the two sizes wins. For example, a fourth-generation code 4 with the whole
    // bit clear gives 1 MB - 256 KB = 768 KB, so a 4-MB chip is mapped for 768 KB; a chip smaller
    // than the NVM setting is mapped at its own size.
    u32 usable = flash.ChipSize;
    if (usable > nvmSize) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT,
                            "Physical flash size is larger than EEPROM setting - setting flash size to %d\n",
                            static_cast<int>(nvmSize));
        usable = nvmSize;
    }
    length = usable;
    // A chip size of 0 skips the mapping. Neither that nor a failed mapping changes the returned
    // status: the function still reports success, with FlashSize 0 and a null window, so callers
    // have to look at those fields.
    if (length == 0 ||
        HwaMmapAddress(&flash.MappedWindow, flash.WindowPhysicalAddress, &length) != HWA_SUCCESS) {
        flash.MappedWindow = NULL;
        length = 0;
    }
    flash.FlashId = id;
    flash.FlashSize = length;

    // With corrupted firmware the window stays mapped and the operation table is not filled here,
    // because the direct path through the window is what remains usable.
    if (fourth && mode != HWA_TUNDRO_NVM_MODE_FIRMWARE_CORRUPTED) {
        _HwaTundroFillFlashFunctions(adapter);
        // These controllers reach their flash through the firmware.
        UnmapWindow(flash, flash.FlashSize);
        // Firmware access is not bound to the mapped window, so the size becomes the whole chip.
        // The non-zero value also marks the flash as identified for the next call.
        flash.FlashSize = flash.ChipSize;
    }
    return HWA_SUCCESS;
}

// Puts the bound part's erase opcodes into the FLOP register, the chip-erase opcode above the
// sector-erase opcode in the low byte. t104-class adapters use the small-sector opcode, earlier
// ones the large. The register is written just when its value differs.
u32 _HwaTundroSetFlashOpcodes(HWA_ADAPTER_STRUCTURE* adapter) {
    const HWA_FLASH_PART& part = adapter->FlashInfo.BoundPart;
    const u8 erase = _HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T104_CLASS) ? part.SmallEraseOpcode
                                                                              : part.LargeEraseOpcode;
    const u32 value = static_cast<u32>(part.ChipEraseOpcode) << TUNDRO_FLOP_CHIP_ERASE_SHIFT | erase;
    if (_HwaReadMacReg(adapter, TUNDRO_FLOP) != value) {
        _HwaWriteMacReg(adapter, TUNDRO_FLOP, value);
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Wrote %X to FLOP register\n", value);
    }
    return 0;
}

// The status of the mapping is dropped and the resulting fields are judged instead. A
// fourth-generation adapter that reaches its flash through the firmware has no window left, so it
// answers HWA_FLASH_DOES_NOT_EXIST here although its flash works.
HWA_STATUS _HwaTundroGetFlashAddress(HWA_ADAPTER_HANDLE handle, void** window, u64* physicalAddress) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (window == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)_HwaTundroMapAndIdFlash(adapter);
    const HWA_FLASH_INFO& flash = adapter->FlashInfo;
    if (flash.FlashId == 0 || flash.WindowPhysicalAddress == 0 || flash.MappedWindow == NULL) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    *window = flash.MappedWindow;
    if (physicalAddress != NULL) {
        *physicalAddress = flash.WindowPhysicalAddress;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // The flag is set only after both the mapping and the name lookup succeed, so an unknown part
    // is tried again on each call. The function returns success either way; a size of 0 is how a
    // caller sees that there is no flash.
    if (iface != NULL && iface->flash_identified == 0) {
        const char* name = NULL;
        if (_HwaTundroMapAndIdFlash(adapter) == HWA_SUCCESS &&
            HwaGetFlashPartNameById(adapter->FlashInfo.FlashId, &name) == HWA_SUCCESS) {
            iface->flash_identified = 1;
        }
    }
    *size = adapter->FlashInfo.FlashSize;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetFlashId(HWA_ADAPTER_HANDLE handle, u16* id) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)_HwaTundroMapAndIdFlash(adapter);
    *id = adapter->FlashInfo.FlashId;
    // The id is stored before the lookup, so the caller gets it even for a part without a known
    // name; just the lookup's status matters here.
    return HwaGetFlashPartNameById(*id, NULL);
}

HWA_STATUS _HwaTundroGetFlashInfoStructure(HWA_ADAPTER_HANDLE handle, HWA_FLASH_INFO* info) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (info == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)_HwaTundroMapAndIdFlash(adapter);
    // A flat copy: the window pointer and the hooks in `info` are the adapter's own. The caller
    // must not unmap that window, and the copy goes stale when the adapter maps or unmaps it.
    std::memcpy(static_cast<void*>(info), &adapter->FlashInfo, sizeof(*info));
    return HwaGetFlashPartNameById(adapter->FlashInfo.FlashId, NULL);
}

// Gives the size the NVM words claim, without looking at the chip. A bad handle gives 0.
u32 _HwaTundroGetEepromFlashSize(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return 0;
    }
    if (!_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T104_CLASS)) {
        if (_HwaTundroIsEepromChecksumValid(adapter) == 0) {
            return k64KB;
        }
        // A word of 0x0300 means code 3 with bit 13 clear: 512 KB on a t101, but 512 KB - 128 KB =
        // 384 KB on a t102. With 0x2300 the bit is set and both report 512 KB.
        const u16 word = ReadWord(adapter, ReadWord(adapter, kPcieGeneralPointerWord) + kFlashSizeWordInSection);
        u32 size = SizeOfCode(word >> kFlashSizeWordShift);
        if (!IsT101(adapter) && (word & kFlashWholeWordBit) == 0 && size > k128KB) {
            size -= k128KB;
        }
        return size;
    }
    // t104-class adapters keep the size code in bits 10:8 of word 0. The whole-flash bit lies
    // elsewhere: in the presence register for the fourth generation, in the PCIe general section's
    // word for the others.
    u32 size = SizeOfCode(ReadWord(adapter, 0) >> kFlashSizeWordShift);
    if (FourthGeneration(adapter)) {
        if ((_HwaReadMacReg(adapter, TUNDRO_FLASH_PRESENCE_T105) & TUNDRO_FLASH_WHOLE_T105) == 0 &&
            size > k256KB) {
            size -= k256KB;
        }
        return size;
    }
    const u16 word = ReadWord(adapter, ReadWord(adapter, kPcieGeneralPointerWord) + kFlashSizeWordInSection);
    if ((word & kFlashWholeWordBit) == 0 && size > k128KB) {
        size -= k128KB;
    }
    return size;
}

HWA_STATUS _HwaTundroFlashWriteEnable(HWA_ADAPTER_HANDLE handle) {
    return SetFlashWriteField(handle, TUNDRO_NVM_CTRL_FWE_ENABLE);
}

HWA_STATUS _HwaTundroFlashWriteDisable(HWA_ADAPTER_HANDLE handle) {
    return SetFlashWriteField(handle, TUNDRO_NVM_CTRL_FWE_DISABLE);
}

// Issues one erase, of a sector or the whole device, and waits for it. It takes no ownership
// itself: _HwaTundroEraseFlashImage and _HwaTundroEraseFlashRegion hold it around the call.
HWA_STATUS _HwaTundroFlaErase(HWA_ADAPTER_STRUCTURE* adapter, u32 sector) {
    const u32 lines = FlashAccessRegister(adapter);
    u32 command = _HwaReadMacReg(adapter, lines);
    if (sector == TUNDRO_FLA_WHOLE_DEVICE) {
        command |= TUNDRO_FLA_ERASE_DEVICE;
    } else {
        // A larger number would spill out of the sector field into neighbouring command bits. The
        // whole-device value is tested before this check, and nothing has been written yet when
        // the check refuses.
        if (sector >= TUNDRO_FLA_SECTORS) {
            return HWA_PARAMETER_INVALID;
        }
        command = (command & ~TUNDRO_FLA_SECTOR_MASK) | (sector << TUNDRO_FLA_SECTOR_SHIFT) |
                  TUNDRO_FLA_ERASE_SECTOR;
    }
    // The write-enable field is zeroed before the command goes out, and the saved register value
    // is put back at the end, after a timeout too, so the caller's setting survives the erase.
    const u32 control = NvmControlRegister(adapter);
    const u32 saved = _HwaReadMacReg(adapter, control);
    _HwaWriteMacReg(adapter, control, saved & ~TUNDRO_NVM_CTRL_FWE_MASK);
    _HwaWriteMacReg(adapter, lines, command);

    HWA_STATUS status = HWA_FLASH_WRITE_FAILED;
    for (u32 poll = 0; poll < kErasePolls; poll++) {
        if ((_HwaReadMacReg(adapter, lines) & TUNDRO_FLA_BUSY) == 0) {
            status = HWA_SUCCESS;
            break;
        }
        HwaDelayMilliseconds(kErasePollMs);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "FLA bit indicates flash is busy and is not clearing. Erase did not succeed.\n");
    }
    _HwaWriteMacReg(adapter, control, saved);
    return status;
}

HWA_STATUS _HwaTundroEraseFlashImage(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Unlike the pre-access hook, an erase does not go on when ownership is not implemented: any
    // status but success ends it.
    const HWA_STATUS owned = HwaAcquireFlashOwnership(handle, TRUE);
    if (owned != HWA_SUCCESS) {
        return owned;
    }
    const HWA_STATUS status = _HwaTundroFlaErase(adapter, TUNDRO_FLA_WHOLE_DEVICE);
    (void)HwaReleaseFlashOwnership(handle);
    return status;
}

// Erases whole sectors from `offset` on. The sum in the bounds check is 64 bits wide so that an
// offset near 4 GB cannot wrap round to a small end address. A chip size of 0, a part not yet
// identified, switches the bounds check off and leaves the sector limit of _HwaTundroFlaErase.
HWA_STATUS _HwaTundroEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A region past the part names sectors the erase command's field cannot reach or the part does not
    // have: it is refused before any sector goes.
    if (offset % HWA_TUNDRO_FLASH_SECTOR_BYTES != 0 ||
        (adapter->FlashInfo.ChipSize != 0 && u64(offset) + length > adapter->FlashInfo.ChipSize)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HwaAcquireFlashOwnership(handle, TRUE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS, "Unable to acquire access!\n");
        return status;
    }
    const u32 first = offset / HWA_TUNDRO_FLASH_SECTOR_BYTES;
    // A partial last sector counts as a full one: a length of one sector plus one byte erases two,
    // and whatever lay behind the region in the second is lost. Length 0 erases nothing and
    // returns success.
    const u32 count = length / HWA_TUNDRO_FLASH_SECTOR_BYTES + (length % HWA_TUNDRO_FLASH_SECTOR_BYTES != 0 ? 1 : 0);
    bool owned = true;
    for (u32 sector = first; sector < first + count; sector++) {
        status = _HwaTundroFlaErase(adapter, sector);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Unable to erase sector %x!\n", sector);
            break;
        }
        // The hold is counted by sector number, not by sectors erased: six sectors from sector 3
        // on yield after 4 and after 8. Sector 0 is excluded because 0 % 4 is 0 as well.
        if (sector != 0 && sector % kEraseSectorsPerHold == 0) {
            (void)HwaReleaseFlashOwnership(handle);
            HwaDelayMilliseconds(kEraseYieldMs);
            status = HwaAcquireFlashOwnership(handle, TRUE);
            if (status != HWA_SUCCESS) {
                // Ownership is already gone at this point, so the release after the loop must be
                // skipped. The sectors erased so far stay erased.
                owned = false;
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Lost flash access!\n");
                break;
            }
        }
    }
    if (owned) {
        (void)HwaReleaseFlashOwnership(handle);
    }
    return status;
}

HWA_STATUS _HwaTundroAcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write) {
    (void)write;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    tundro_hw* hw = HwOf(adapter);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 lines = FlashAccessRegister(adapter);
    // The busy bit is tested first, so the semaphore is not taken while an erase is still running.
    // The same semaphore serves reads and writes, hence the unused `write`.
    for (u32 attempt = 0; attempt < kOwnershipTries; attempt++) {
        if ((_HwaReadMacReg(adapter, lines) & TUNDRO_FLA_BUSY) == 0 &&
            tundro_acquire_swfw_semaphore(hw, TUNDRO_SWFW_EEPROM) == 0) {
            return HWA_SUCCESS;
        }
        HwaDelayMilliseconds(kOwnershipRetryMs);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Unable to acquire SW semaphore\n");
    return HWA_TIMEOUT_ERROR;
}

HWA_STATUS _HwaTundroReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    tundro_release_swfw_semaphore(hw, TUNDRO_SWFW_EEPROM);
    return HWA_SUCCESS;
}

// This pair takes no lock and reports success even for a bad handle. What the pre-access hook
// still does to arbitrate is the request for the SPI lines.
HWA_STATUS _HwaTundroT102AcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write) {
    (void)handle;
    (void)write;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroT102ReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_SUCCESS;
}

u32 _HwaTundroGetNvmProgrammingMode(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        // A bad handle gives the same answer as an adapter without an NVM; callers cannot tell the
        // two apart.
        return HWA_TUNDRO_NVM_MODE_NO_NVM;
    }
    return ProgrammingMode(adapter);
}

// Finds the firmware module in the flash and formats one version word from it as text. `version`
// must have room for 64 characters, because that fixed limit is what the formatting uses.
HWA_STATUS _HwaT105GetFirmwareVersion(HWA_ADAPTER_HANDLE handle, void* version) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (version == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (ProgrammingMode(adapter) == HWA_TUNDRO_NVM_MODE_NO_NVM) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_EEPROM | HWA_DEBUG_ERRORS, "Flash not present");
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    u32 offset = 0;
    HWA_STATUS status = _HwaT105GetFlashModuleOffset(handle, kFirmwareModule, &offset);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_EEPROM | HWA_DEBUG_ERRORS, "Error reading EEPROM");
        return status;
    }
    u16 word = 0;
    status = HwaReadFlash16(handle, offset + kFirmwareVersionOffset, &word);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_EEPROM | HWA_DEBUG_ERRORS, "Error reading FLASH");
        return status;
    }
    // The high byte is the major number and the low byte the minor, both printed in decimal:
    // 0x0A15 becomes "REV:10.21".
    std::snprintf(static_cast<char*>(version), kFirmwareVersionText, "REV:%d.%d", word >> 8, word & 0xFF);
    return HWA_SUCCESS;
}

// `mode` is 0 for normal running or the corrupted-firmware code in recovery; the status is success
// in both cases, so callers must test `mode`. The recovery bit is separate from the valid bit that
// the programming mode uses.
HWA_STATUS _HwaTundroGetFirmwareRecoveryMode(HWA_ADAPTER_HANDLE handle, u32* mode) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (mode == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *mode = 0;
    if ((_HwaReadMacReg(adapter, FirmwareStatusRegister(adapter)) & TUNDRO_FW_STATUS_RECOVERY) != 0) {
        *mode = HWA_TUNDRO_NVM_MODE_FIRMWARE_CORRUPTED;
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "WARNING: Firmware is in recovery mode NVM");
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroGetFlashVerifyStartOffset(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32* offset) {
    (void)handle;
    (void)image;
    (void)length;
    if (offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *offset += kVerifySkipBytes;
    return HWA_SUCCESS;
}

// Pulses the reload bit in the MAC, then clears bit 0 of one vendor register of the PHY and sets
// bit 0 of another, and waits a second for the load. Register failures are dropped, so success
// means that the sequence was issued, not that the PHY came back.
HWA_STATUS _HwaTundroReloadExternalPhyFirmware(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 reg = PhyFirmwareControlRegister(adapter);
    (void)_HwaModifyMacReg(adapter, reg, 0, TUNDRO_PHY_FW_CTRL_RELOAD);
    (void)_HwaModifyMacReg(adapter, reg, TUNDRO_PHY_FW_CTRL_RELOAD, 0);
    u16 value = 0;
    (void)HwaReadPhyRegister16Ex(handle, TUNDRO_MDIO_MMD_VENDOR, TUNDRO_PHY_FW_RELOAD_CLEAR_REG, &value);
    (void)HwaWritePhyRegister16Ex(handle, TUNDRO_MDIO_MMD_VENDOR, TUNDRO_PHY_FW_RELOAD_CLEAR_REG,
                                  static_cast<u16>(value & ~1u));
    // Reset so that a second read which stores nothing cannot carry the first register's bits into
    // the other one.
    value = 0;
    (void)HwaReadPhyRegister16Ex(handle, TUNDRO_MDIO_MMD_VENDOR, TUNDRO_PHY_FW_RELOAD_SET_REG, &value);
    (void)HwaWritePhyRegister16Ex(handle, TUNDRO_MDIO_MMD_VENDOR, TUNDRO_PHY_FW_RELOAD_SET_REG,
                                  static_cast<u16>(value | 1u));
    HwaDelayMilliseconds(kPhyReloadMs);
    return HWA_SUCCESS;
}

namespace {

// The records below name just the operations they supply; the language makes the members left out
// null. Designated initialisers must follow the structure's declaration order in C++, so a new
// entry has to go in its proper place.
HWA_PARTIAL_TABLE_BEGIN

// The t105 family reaches its flash through the firmware: bytes, regions and images by host-interface
// commands, the modules by the fourth generation's tables, whole images through the free provisioning
// area. Write enable has nothing to do there.
constexpr HWA_ADAPTER_FUNCTIONS kFirmwareFlash = {
    .IsFlashModuleSupported = _HwaT105IsFlashModuleSupported,
    .IsFlashModuleSigned = _HwaTundroIsFlashModuleSigned,
    .GetFlashModuleSize = _HwaT105GetFlashModuleSize,
    .GetFlashModuleSizeFromBuffer = _HwaT105GetFlashModuleSizeFromBuffer,
    .GetModuleFromComboImage = _HwaT105GetModuleFromComboImage,
    .GetFlashModulePointerOffset = _HwaT105GetFlashModulePointerOffset,
    .GetFlashModuleOffset = _HwaT105GetFlashModuleOffset,
    .ReadFlash32 = _HwaTundroHostIfReadFlash32,
    .ReadFlash16 = _HwaTundroHostIfReadFlash16,
    .ReadFlash8 = _HwaTundroHostIfReadFlash8,
    .ReadFlashImage = _HwaTundroHostIfReadFlashImage,
    .ReadFlashModule = _HwaT105ReadFlashModule,
    .FlashWriteEnable = _HwaFlswFlashWriteEnable,
    .FlashWriteDisable = _HwaFlswFlashWriteDisable,
    .WriteFlash32 = _HwaTundroHostIfWriteFlash32,
    .WriteFlash16 = _HwaTundroHostIfWriteFlash16,
    .WriteFlash8 = _HwaTundroHostIfWriteFlash8,
    .EraseFlashRegion = _HwaTundroHostIfEraseFlashRegion,
    .UpdateFlashModule = _HwaT105UpdateFlashModule,
    .WriteFlashImage = _HwaT105WriteFlashImage,
    .WriteFlashRegion = _HwaTundroHostIfWriteFlashRegion,
    .WriteSharedFlashImageEx = _HwaT105WriteSharedFlashImageEx,
    .VerifyFlash = _HwaGenericVerifyFlash,
    .ValidateImageForUpdate = _HwaT105ValidateImageForUpdate,
};
// The t106 types support modules of their own.
constexpr HWA_ADAPTER_FUNCTIONS kFirmwareFlashT106 = {
    .IsFlashModuleSupported = _HwaT106IsFlashModuleSupported,
};
// Outside the normal programming mode (not t106_a) the byte accessors go to the flash directly: the
// window in the mode of a corrupted firmware, the SPI lines otherwise; whole images are written and
// verified with their shadow-RAM checksum fixed up, and the part is erased over its lines.
constexpr HWA_ADAPTER_FUNCTIONS kWindowBytes = {
    .ReadFlash8 = _HwaMemReadFlash8,
    .WriteFlash8 = _HwaMemWriteFlash8,
};
constexpr HWA_ADAPTER_FUNCTIONS kSerialBytes = {
    .ReadFlash8 = _HwaSerialFlashRead8,
    .WriteFlash8 = _HwaSerialFlashWrite8,
};
// WriteFlashImage and VerifyFlash are also named in kFirmwareFlash, so this record has to be
// applied after it to take effect.
constexpr HWA_ADAPTER_FUNCTIONS kDirectImage = {
    .EraseFlashImage = _HwaSerialFlashEraseFlashImage,
    .WriteFlashImage = _HwaTundroWriteFlashImageWithChecksum,
    .VerifyFlash = _HwaTundroVerifyFlashWithChecksum,
};

HWA_PARTIAL_TABLE_END

} // namespace

// Builds the flash operations in layers, where a later record replaces the entries it shares with
// an earlier one, so the order of the calls matters. A t106 type other than t106_a without an NVM
// gets the firmware set, the t106 module check, the serial byte accessors and the direct image
// operations, in that order. Earlier generations keep their table.
void _HwaTundroFillFlashFunctions(HWA_ADAPTER_STRUCTURE* adapter) {
    if (!FourthGeneration(adapter)) {
        return;
    }
    _HwaApplyOperationRecord(&adapter->Functions, &kFirmwareFlash);
    if (Mac(adapter) != HWA_TUNDRO_MAC_T105) {
        _HwaApplyOperationRecord(&adapter->Functions, &kFirmwareFlashT106);
    }
    const u32 mode = ProgrammingMode(adapter);
    // The t106_a stays with the firmware set in every mode. For the others the mode is read afresh
    // from the registers; valid firmware outside the normal mode takes the serial accessors, just
    // as a missing NVM does.
    if (mode != HWA_TUNDRO_NVM_MODE_NORMAL && !IsT106A(adapter)) {
        _HwaApplyOperationRecord(&adapter->Functions,
                                 mode == HWA_TUNDRO_NVM_MODE_FIRMWARE_CORRUPTED ? &kWindowBytes : &kSerialBytes);
        _HwaApplyOperationRecord(&adapter->Functions, &kDirectImage);
    }
}
