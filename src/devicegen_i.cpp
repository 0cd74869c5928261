// Operations shared by several families: paged PHY access, MSI and MSI-X, the register routes (the
// PCI-configuration window, the mapped window and the I/O BAR) and their route records, the register
// helpers (reads that give a value, read-modify-write, untraced key writes) and the configuration helpers
// of the shared hardware code, the EEPROM image copy and size probe, and flash and NVM-module
// verification.
#include "devicegen_i.h"

#include <cstdint>
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "pci_i.h"
#include "pciexp_i.h"
#include "winthread_i.h"

namespace {

// The extended configuration space, read whole for the capability walk.
constexpr u32 kConfigDwords = HWA_PCIEX_CONFIG_SPACE_SIZE / 4;

// The EEPROM words that hold the MAC address, kept by a copy that does not take everything.
constexpr u32 kMacAddressWords = 3;
// Progress of the flash verification is reported at every multiple of this many bytes.
constexpr u32 kVerifyProgressStep = 1000;

const char kFile[] = "devicegen_i.cpp";
const char kVerifyModule[] = "_HwaGenericVerifyNvmModule";

bool Valid(HWA_ADAPTER_HANDLE handle, u32 line) {
    return _HwaIsAdapterHandleValid(handle, kFile, line) != FALSE;
}

HWA_ADAPTER_STRUCTURE* Adapter(HWA_ADAPTER_HANDLE handle) {
    return _HwaHandleToAdapterStructure(handle);
}

u32 Dword(const u8* bytes, u32 offset) {
    u32 value = 0;
    std::memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

} // namespace

// ---- paged PHY access -----------------------------------------------------------------------------------

HWA_STATUS _HwaGenericReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16* value) {
    return HwaReadPhyRegister16(handle, (u16)((page << 5) | (offset & 0x1F)), value);
}

HWA_STATUS _HwaGenericWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16 value) {
    return HwaWritePhyRegister16(handle, (u16)((page << 5) | (offset & 0x1F)), value);
}

// ---- MSI and MSI-X ---------------------------------------------------------------------------------------

namespace {

// The adapter's extended configuration space, zero where it cannot be read; the offset of a standard
// capability, or 0 when it is absent.
u32 FindCapability(HWA_ADAPTER_STRUCTURE* adapter, u8 id, u8* space) {
    std::memset(space, 0, kConfigDwords * 4);
    (void)HwaReadPciExConfigDwords(&adapter->Location, reinterpret_cast<u32*>(space), kConfigDwords);
    u32 offset = 0;
    return HwaFindPciCapability(space, id, &offset) != NULL ? offset : 0;
}

} // namespace

HWA_STATUS _HwaGenericGetMsixInfo(HWA_ADAPTER_HANDLE handle, u32* vectorMask, u64* tableAddress,
                                  u32* tableOffset, u32* capabilityOffset, u8* present) {
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (vectorMask == NULL || tableAddress == NULL || tableOffset == NULL || capabilityOffset == NULL ||
        present == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *present = FALSE;
    *vectorMask = 0;
    u8 space[kConfigDwords * 4];
    const u32 capability = FindCapability(Adapter(handle), HWA_PCI_CAPABILITY_MSIX, space);
    *capabilityOffset = capability;
    if (capability == 0) {
        *tableAddress = 0;
        *tableOffset = 0;
        return HWA_SUCCESS;
    }
    // The table dword: the BAR indicator in bits 2..0, the offset above. BAR indicators 6 and 7 name no
    // BAR: the table has no address then.
    const u32 table = Dword(space, capability + HWA_PCI_MSIX_TABLE_OFFSET);
    const u32 bir = table & HWA_PCI_MSIX_BIR_MASK;
    u64 address = 0;
    if (bir < HWA_PCI_BASE_ADDRESS_COUNT) {
        const u32 bar = Dword(space, HWA_PCI_BASE_ADDRESS_0 + 4 * bir);
        if ((bar & HWA_PCI_BASE_ADDRESS_SPACE_IO) != 0) {
            address = bar & ~HWA_PCI_BASE_ADDRESS_IO_FLAGS;
        } else {
            address = bar & ~HWA_PCI_BASE_ADDRESS_FLAGS;
            if ((bar & HWA_PCI_BASE_ADDRESS_MEM_TYPE) == HWA_PCI_BASE_ADDRESS_MEM_TYPE_64 && bir + 1 < HWA_PCI_BASE_ADDRESS_COUNT) {
                address |= (u64)Dword(space, HWA_PCI_BASE_ADDRESS_0 + 4 * (bir + 1)) << 32;
            }
        }
    }
    *tableAddress = address;
    *tableOffset = table & ~HWA_PCI_MSIX_BIR_MASK;
    *present = TRUE;
    // Without the family's vector mask the mask is empty, not the "Not Implemented" the public query
    // answers as its value.
    *vectorMask = Adapter(handle)->Functions.GetMsixVectorMask != NULL ? HwaGetMsixVectorMask(handle) : 0;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaGenericGetMsiInfo(HWA_ADAPTER_HANDLE handle, u32* capabilityOffset, u8* present) {
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (capabilityOffset == NULL || present == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8 space[kConfigDwords * 4];
    *capabilityOffset = FindCapability(Adapter(handle), HWA_PCI_CAPABILITY_MSI, space);
    *present = *capabilityOffset != 0 ? TRUE : FALSE;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaGenericReadMsixTable32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value) {
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8* window = static_cast<u8*>(Adapter(handle)->MsixWindow);
    if (window == NULL) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    *value = HwaReadMemory32(window + 4 * (u64)dwordIndex);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaGenericWriteMsixTable32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value) {
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u8* window = static_cast<u8*>(Adapter(handle)->MsixWindow);
    if (window == NULL) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    (void)HwaWriteMemory32(window + 4 * (u64)dwordIndex, value);
    return HWA_SUCCESS;
}

// ---- register access through the PCI-configuration window ------------------------------------------------

namespace {

// One register access through the window; the caller holds the window lock. 'read' picks the
// direction: the data dword is read into *value or written from it.
HWA_STATUS WindowAccess(HWA_ADAPTER_STRUCTURE* adapter, u32 offset, u32* value, bool read) {
    const HWA_DEBUG_MASK mask = read ? HWA_DEBUG_REGISTER_READ : HWA_DEBUG_REGISTER_WRITE;
    if (adapter->PciIoAddressRegister == 0 || adapter->PciIoDataRegister == 0 ||
        adapter->PciIoEnableBit == 0) {
        HwaMaskedDebugPrint(mask, "Improper PCI I/O registers configuration\n");
        return HWA_PARAMETER_INVALID;
    }

    HWA_STATUS status = HwaWritePciExConfigDword(&adapter->Location, adapter->PciIoAddressRegister,
                                                 offset | adapter->PciIoEnableBit);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(mask, "Setting address for the CSR register #%08X failed (#%08X)\n", offset,
                            status);
        return status;
    }

    HWA_STATUS dataStatus = HWA_SUCCESS;
    if (read) {
        dataStatus = HwaReadPciExConfigDword(&adapter->Location, adapter->PciIoDataRegister, value);
        if (dataStatus != HWA_SUCCESS) {
            HwaMaskedDebugPrint(mask, "Reading the CSR register #%08X value failed (#%08X)\n", offset,
                                dataStatus);
        }
    } else {
        dataStatus = HwaWritePciExConfigDword(&adapter->Location, adapter->PciIoDataRegister, *value);
        if (dataStatus != HWA_SUCCESS) {
            HwaMaskedDebugPrint(mask, "Setting new value for the CSR register #%08X failed (#%08X)\n", offset,
                                dataStatus);
        }
    }

    // Close the window again so that a stray access of the data dword reaches no register; also after a
    // failed data access, which must not leave the window open. The first failure is the answer.
    status = HwaWritePciExConfigDword(&adapter->Location, adapter->PciIoAddressRegister,
                                      offset & ~adapter->PciIoEnableBit);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(mask,
                            read ? "Clearing PCI I/O enable flag failed (#%08X)\n"
                                 : "Clearing PCI I/O enable flag flaied (#%08X)\n",
                            status);
    }
    return dataStatus != HWA_SUCCESS ? dataStatus : status;
}

// The address, data and clearing accesses are one unit: the lock keeps two threads from
// interleaving them, and it is given back on every path.
HWA_STATUS LockedWindowAccess(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value, bool read) {
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = Adapter(handle);
    HwaAcquireSpinLock(&adapter->PciIoLock);
    const HWA_STATUS status = WindowAccess(adapter, offset, value, read);
    HwaReleaseSpinLock(&adapter->PciIoLock);
    return status;
}

} // namespace

HWA_STATUS _HwaReadMacRegister32ViaIo(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return LockedWindowAccess(handle, offset, value, true);
}

HWA_STATUS _HwaWriteMacRegister32ViaIo(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    return LockedWindowAccess(handle, offset, &value, false);
}

// ---- register access through the mapped window and the I/O BAR ------------------------------------------
//
// These sit on every register access of the families that install them: a handle scan, a few compares
// and the access itself; nothing is allocated or locked.

namespace {

// Whether `width` bytes at `offset` lie wholly inside a space of `spaceBytes`.
bool Inside(u32 spaceBytes, u64 offset, u32 width) {
    return width <= spaceBytes && offset <= spaceBytes - width;
}

// The checks of the memory route: the register's address or the refusal. `value` is the caller's
// output pointer for a read, any non-NULL pointer for a write.
HWA_STATUS MappedRegister(HWA_ADAPTER_HANDLE handle, u32 offset, u32 width, const void* value, u8** address) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return _HwaLocateRegister(adapter->RegisterWindow, adapter->RegisterSpaceBytes, offset, width, address);
}

// The checks of the port routes: the I/O base or the refusal.
HWA_STATUS PortRegister(HWA_ADAPTER_HANDLE handle, u32 offset, u32 width, const void* value, u64* ioBase) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (adapter->IoBase == 0) {
        return HWA_IO_FAILURE;
    }
    if (!Inside(adapter->RegisterSpaceBytes, offset, width)) {
        return HWA_INVALID_MAC_REGISTER;
    }
    *ioBase = adapter->IoBase;
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaLocateRegister(void* window, u32 spaceBytes, u64 offset, u32 width, u8** address) {
    if (window == NULL) {
        return HWA_IO_FAILURE;
    }
    if (!Inside(spaceBytes, offset, width)) {
        return HWA_INVALID_MAC_REGISTER;
    }
    if (address != NULL) {
        *address = static_cast<u8*>(window) + offset;
    }
    return HWA_SUCCESS;
}

namespace {

// One access of each route at one width, on the platform primitive of that width.
template <typename T, T (*Load)(void*)>
HWA_STATUS MappedRead(HWA_ADAPTER_HANDLE handle, u32 offset, T* value) {
    u8* address = NULL;
    const HWA_STATUS status = MappedRegister(handle, offset, sizeof(T), value, &address);
    if (status == HWA_SUCCESS) {
        *value = Load(address);
    }
    return status;
}

template <typename T, u8 (*Store)(void*, T)>
HWA_STATUS MappedWrite(HWA_ADAPTER_HANDLE handle, u32 offset, T value) {
    u8* address = NULL;
    const HWA_STATUS status = MappedRegister(handle, offset, sizeof(T), &value, &address);
    if (status == HWA_SUCCESS) {
        (void)Store(address, value);
    }
    return status;
}

template <typename T, T (*Load)(u64)>
HWA_STATUS DirectPortRead(HWA_ADAPTER_HANDLE handle, u32 offset, T* value) {
    u64 base = 0;
    const HWA_STATUS status = PortRegister(handle, offset, sizeof(T), value, &base);
    if (status == HWA_SUCCESS) {
        *value = Load(base + offset);
    }
    return status;
}

template <typename T, u8 (*Store)(u64, T)>
HWA_STATUS DirectPortWrite(HWA_ADAPTER_HANDLE handle, u32 offset, T value) {
    u64 base = 0;
    const HWA_STATUS status = PortRegister(handle, offset, sizeof(T), &value, &base);
    if (status == HWA_SUCCESS) {
        (void)Store(base + offset, value);
    }
    return status;
}

} // namespace

HWA_STATUS _HwaReadMacRegister32Mapped(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return MappedRead<u32, HwaReadMemory32>(handle, offset, value);
}
HWA_STATUS _HwaReadMacRegister32Reported(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value,
                                         const char* operation) {
    constexpr HWA_DEBUG_MASK mask =
        HWA_DEBUG_ERRORS | HWA_DEBUG_MEMORY | HWA_DEBUG_INIT | HWA_DEBUG_REGISTER_READ;
    // What a register reads when the device behind it does not answer.
    constexpr u32 kDeadRegister = 0xDEADBEEFu;
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = _HwaReadMacRegister32Mapped(handle, offset, value);
    if (status == HWA_INVALID_MAC_REGISTER) {
        HwaMaskedDebugPrintWithLocation(mask, operation, __LINE__,
                                        "Cannot access register 0x%08X - Offset is out of the range\n",
                                        offset);
        return status;
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (*value == kDeadRegister) {
        HwaMaskedDebugPrintWithLocation(
            mask, operation, __LINE__,
            "Cannot access register 0x%08X - (Register returned 0xDEADBEEF value)\n", offset);
        return HWA_INVALID_MAC_REGISTER;
    }
    return HWA_SUCCESS;
}
HWA_STATUS _HwaWriteMacRegister32Mapped(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    return MappedWrite<u32, HwaWriteMemory32>(handle, offset, value);
}
HWA_STATUS _HwaReadMacRegister16Mapped(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    return MappedRead<u16, HwaReadMemory16>(handle, offset, value);
}
HWA_STATUS _HwaWriteMacRegister16Mapped(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    return MappedWrite<u16, HwaWriteMemory16>(handle, offset, value);
}
HWA_STATUS _HwaReadMacRegister8Mapped(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    return MappedRead<u8, HwaReadMemory8>(handle, offset, value);
}
HWA_STATUS _HwaWriteMacRegister8Mapped(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    return MappedWrite<u8, HwaWriteMemory8>(handle, offset, value);
}

HWA_STATUS _HwaReadMacRegister32PortIo(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    u64 base = 0;
    const HWA_STATUS status = PortRegister(handle, offset, sizeof(*value), value, &base);
    if (status == HWA_SUCCESS) {
        (void)HwaWritePort32(base, offset);
        *value = HwaReadPort32(base + 4);
    }
    return status;
}

HWA_STATUS _HwaWriteMacRegister32PortIo(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    u64 base = 0;
    const HWA_STATUS status = PortRegister(handle, offset, sizeof(value), &value, &base);
    if (status == HWA_SUCCESS) {
        (void)HwaWritePort32(base, offset);
        (void)HwaWritePort32(base + 4, value);
    }
    return status;
}

HWA_STATUS _HwaReadMacRegister32DirectPort(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return DirectPortRead<u32, HwaReadPort32>(handle, offset, value);
}
HWA_STATUS _HwaWriteMacRegister32DirectPort(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    return DirectPortWrite<u32, HwaWritePort32>(handle, offset, value);
}
HWA_STATUS _HwaReadMacRegister16DirectPort(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    return DirectPortRead<u16, HwaReadPort16>(handle, offset, value);
}
HWA_STATUS _HwaWriteMacRegister16DirectPort(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    return DirectPortWrite<u16, HwaWritePort16>(handle, offset, value);
}
HWA_STATUS _HwaReadMacRegister8DirectPort(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    return DirectPortRead<u8, HwaReadPort8>(handle, offset, value);
}
HWA_STATUS _HwaWriteMacRegister8DirectPort(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    return DirectPortWrite<u8, HwaWritePort8>(handle, offset, value);
}

HWA_PARTIAL_TABLE_BEGIN
const HWA_ADAPTER_FUNCTIONS _HwaMappedRegisterRoute = {
    .ReadMacRegister32 = _HwaReadMacRegister32Mapped,
    .WriteMacRegister32 = _HwaWriteMacRegister32Mapped,
};
const HWA_ADAPTER_FUNCTIONS _HwaMappedRegisterRouteAllWidths = {
    .ReadMacRegister32 = _HwaReadMacRegister32Mapped,
    .ReadMacRegister16 = _HwaReadMacRegister16Mapped,
    .ReadMacRegister8 = _HwaReadMacRegister8Mapped,
    .WriteMacRegister32 = _HwaWriteMacRegister32Mapped,
    .WriteMacRegister16 = _HwaWriteMacRegister16Mapped,
    .WriteMacRegister8 = _HwaWriteMacRegister8Mapped,
};
const HWA_ADAPTER_FUNCTIONS _HwaPortRegisterRoute = {
    .ReadMacRegister32 = _HwaReadMacRegister32PortIo,
    .WriteMacRegister32 = _HwaWriteMacRegister32PortIo,
};
const HWA_ADAPTER_FUNCTIONS _HwaDirectPortRegisterRoute = {
    .ReadMacRegister32 = _HwaReadMacRegister32DirectPort,
    .ReadMacRegister16 = _HwaReadMacRegister16DirectPort,
    .ReadMacRegister8 = _HwaReadMacRegister8DirectPort,
    .WriteMacRegister32 = _HwaWriteMacRegister32DirectPort,
    .WriteMacRegister16 = _HwaWriteMacRegister16DirectPort,
    .WriteMacRegister8 = _HwaWriteMacRegister8DirectPort,
};
const HWA_ADAPTER_FUNCTIONS _HwaConfigWindowRegisterRoute = {
    .ReadMacRegister32 = _HwaReadMacRegister32ViaIo,
    .WriteMacRegister32 = _HwaWriteMacRegister32ViaIo,
};
HWA_PARTIAL_TABLE_END

// ---- EEPROM size probe -----------------------------------------------------------------------------------

namespace {

constexpr u32 kProbeFirstCandidate = 0x8000; // words
constexpr u32 kProbeSmallestCandidate = 64;  // the probe stops once the candidate is not above this
constexpr u32 kProbeSmallestStep = 31;       // reads go down to the 32-word step
constexpr u16 kProbePattern = 0xA5A5;

} // namespace

void _HwaGenericDetectEepromSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_EEPROM | HWA_DEBUG_INIT,
                        "Entering _HwaGenericDetectEepromSize\n");
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    u32& found = adapter->EepromInfo.SizeInWords;

    u32 candidate = kProbeFirstCandidate;
    for (;;) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Testing for a %d word EEPROM\n", static_cast<int>(candidate));
        found = candidate;
        u16 saved = 0;
        if (HwaReadEeprom16(handle, candidate - 1, &saved) != HWA_SUCCESS) {
            // Without the word in hand the pattern is not written, for it could not be taken back: the
            // candidate counts as one that did not take the pattern.
            found = 2 * candidate;
            candidate /= 2;
            if (candidate <= kProbeSmallestCandidate) {
                break;
            }
            continue;
        }
        (void)HwaWriteEeprom16(handle, candidate - 1, kProbePattern);

        for (u32 k = candidate; k > kProbeSmallestStep; k /= 2) {
            u16 word = 0;
            (void)HwaReadEeprom16(handle, k - 1, &word);
            if (word != kProbePattern) {
                found = 2 * k;
                HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Size is %d word\n", static_cast<int>(found));
                break;
            }
        }

        // The saved word goes back to the index the pattern was written to. Through the wrap that is the
        // last word of the size found only when the size is right; a part that did not take the pattern
        // or answered oddly would otherwise get the word somewhere else. The adapter's size is the
        // candidate for this write, so that the device call's bounds check allows the index.
        const u32 detected = found;
        found = candidate;
        (void)HwaWriteEeprom16(handle, candidate - 1, saved);
        found = detected;

        // The pattern missing at the candidate itself means the write did not take: try a smaller one.
        if (found <= candidate) {
            break;
        }
        candidate /= 2;
        if (candidate <= kProbeSmallestCandidate) {
            break;
        }
    }
    if (size != NULL) {
        *size = found;
    }
}

// ---- helpers of the shared hardware code ---------------------------------------------------------------------

HWA_STATUS _HwaSetDefaultTimesyncClock(HWA_ADAPTER_HANDLE handle, s32 clockUnit) {
    HWA_TIMESYNC_CONFIG config;
    std::memset(&config, 0, sizeof(config));
    config.Mode = 0;
    config.ClockPeriod.Value = 1;
    config.ClockPeriod.Unit = clockUnit;
    return HwaSetTimesyncConfiguration(handle, &config);
}

HWA_STATUS _HwaTakeLatchedTimestamp(HWA_ADAPTER_HANDLE handle, u32 control, u32 latched, u32 low, u32 high,
                                    u64* stamp) {
    if ((_HwaReadMacReg(handle, control) & latched) == 0) {
        if (stamp != NULL) {
            *stamp = 0;
        }
        return HWA_NO_TIMESTAMP;
    }
    const u32 lowWord = _HwaReadMacReg(handle, low);
    const u32 highWord = _HwaReadMacReg(handle, high);
    if (stamp != NULL) {
        *stamp = static_cast<u64>(highWord) << 32 | lowWord;
    }
    return HWA_SUCCESS;
}

void _HwaWriteHeldSystemTime(HWA_ADAPTER_HANDLE handle, u32 holdRegister, u32 hold, u32 low, u32 high,
                             u64 time) {
    const u32 value = _HwaReadMacReg(handle, holdRegister);
    (void)HwaWriteMacRegister32(handle, holdRegister, value | hold);
    (void)HwaWriteMacRegister32(handle, low, static_cast<u32>(time));
    (void)HwaWriteMacRegister32(handle, high, static_cast<u32>(time >> 32));
    (void)HwaWriteMacRegister32(handle, holdRegister, value);
}

void _HwaWriteTwoWordTimeAdjustment(HWA_ADAPTER_HANDLE handle, u32 low, u32 high, u32 sign, s64 delta) {
    const u64 magnitude = delta < 0 ? 0 - static_cast<u64>(delta) : static_cast<u64>(delta);
    (void)HwaWriteMacRegister32(handle, low, static_cast<u32>(magnitude));
    const u32 highWord = static_cast<u32>(magnitude >> 32);
    (void)HwaWriteMacRegister32(handle, high, delta < 0 ? highWord | sign : highWord & ~sign);
}

HWA_STATUS _HwaScaleTimeIncrement(HWA_ADAPTER_HANDLE handle, u32 incrementRegister, u32 valueMask, u32 periodOne,
                                  u64 scale, s64 delta) {
    if (scale == 0) {
        return HWA_PARAMETER_INVALID;
    }
    const u64 increment = _HwaReadMacReg(handle, incrementRegister) & valueMask;
    const u64 magnitude = delta < 0 ? 0 - static_cast<u64>(delta) : static_cast<u64>(delta);
    const unsigned __int128 change = static_cast<unsigned __int128>(magnitude) * increment / scale;
    u64 value = 0;
    if (delta > 0) {
        const unsigned __int128 sum = increment + change;
        value = sum > valueMask ? valueMask : static_cast<u64>(sum);
    } else {
        value = change >= increment ? 0 : static_cast<u64>(increment - change);
    }
    if (value < 1) {
        value = 1;
    }
    return HwaWriteMacRegister32(handle, incrementRegister, static_cast<u32>(value) | periodOne);
}

void _HwaStopLansealEngines(HWA_ADAPTER_HANDLE handle, u32 txControl, u32 txMode, u32 rxControl, u32 rxMode) {
    _HwaWriteMacReg(handle, txControl, _HwaReadMacReg(handle, txControl) & ~txMode);
    _HwaWriteMacReg(handle, rxControl, _HwaReadMacReg(handle, rxControl) & ~rxMode);
}

u32 _HwaReadMacReg(HWA_ADAPTER_HANDLE handle, u32 offset) {
    u32 value = 0;
    if (HwaReadMacRegister32(handle, offset, &value) != HWA_SUCCESS) {
        return 0;
    }
    return value;
}

HWA_STATUS _HwaCheckRegisterAnswer(u32 offset, u32 value, u32 bits) {
    const u32 allOnes = bits >= 32 ? HWA_PCI_NO_ANSWER_DWORD : (1u << bits) - 1;
    if (value != allOnes) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "Register 0x%x reads 0x%x: the adapter does not answer\n", offset,
                        value);
    return HWA_CANNOT_ACCESS_REGISTERS;
}

HWA_STATUS _HwaDeviceAnswers(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return adapter->DeviceAnswers != NULL ? adapter->DeviceAnswers(handle) : HWA_SUCCESS;
}

u64 _HwaReadMacReg64(HWA_ADAPTER_HANDLE handle, u32 offset) {
    const u64 low = _HwaReadMacReg(handle, offset);
    const u64 high = _HwaReadMacReg(handle, offset + 4);
    return (high << 32) | low;
}

void _HwaWriteMacReg(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    (void)HwaWriteMacRegister32(handle, offset, value);
}

HWA_STATUS _HwaModifyMacReg(HWA_ADAPTER_HANDLE handle, u32 offset, u32 clear, u32 set) {
    u32 value = 0;
    const HWA_STATUS status = HwaReadMacRegister32(handle, offset, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HwaWriteMacRegister32(handle, offset, (value & ~clear) | set);
}

u16 _HwaReadPhyReg(HWA_ADAPTER_HANDLE handle, u32 reg) {
    u16 value = 0;
    if (HwaReadPhyRegister16(handle, reg, &value) != HWA_SUCCESS) {
        return 0;
    }
    return value;
}

void _HwaWritePhyReg(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value) {
    (void)HwaWritePhyRegister16(handle, reg, value);
}

HWA_STATUS _HwaModifyPhyReg(HWA_ADAPTER_HANDLE handle, u32 reg, u16 clear, u16 set) {
    u16 value = 0;
    const HWA_STATUS status = HwaReadPhyRegister16(handle, reg, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HwaWritePhyRegister16(handle, reg, static_cast<u16>((value & ~clear) | set));
}

u16 _HwaReadPhyRegEx(HWA_ADAPTER_HANDLE handle, u32 page, u32 reg) {
    u16 value = 0;
    if (HwaReadPhyRegister16Ex(handle, page, reg, &value) != HWA_SUCCESS) {
        return 0;
    }
    return value;
}

void _HwaWritePhyRegEx(HWA_ADAPTER_HANDLE handle, u32 page, u32 reg, u16 value) {
    (void)HwaWritePhyRegister16Ex(handle, page, reg, value);
}

HWA_STATUS _HwaModifyPhyRegEx(HWA_ADAPTER_HANDLE handle, u32 page, u32 reg, u16 clear, u16 set) {
    u16 value = 0;
    const HWA_STATUS status = HwaReadPhyRegister16Ex(handle, page, reg, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HwaWritePhyRegister16Ex(handle, page, reg, static_cast<u16>((value & ~clear) | set));
}

u32 _HwaReadMacRegQuiet(HWA_ADAPTER_HANDLE handle, u32 offset) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    u32 value = 0;
    if (adapter != NULL && adapter->Functions.ReadMacRegister32 != NULL &&
        adapter->Functions.ReadMacRegister32(handle, offset, &value) != HWA_SUCCESS) {
        value = 0;
    }
    return value;
}

void _HwaWriteMacRegQuiet(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter != NULL && adapter->Functions.WriteMacRegister32 != NULL) {
        (void)adapter->Functions.WriteMacRegister32(handle, offset, value);
    }
}

u16 _HwaReadPciConfigWord(HWA_ADAPTER_HANDLE handle, u32 byteOffset) {
    // What an absent function reads, should the read fail.
    u8 bytes[2] = {0xFF, 0xFF};
    if (Valid(handle, __LINE__)) {
        (void)HwaReadPciExConfigBuffer(&Adapter(handle)->Location, byteOffset, sizeof(bytes), bytes);
    }
    return (u16)(bytes[0] | (bytes[1] << 8));
}

HWA_STATUS _HwaWritePciConfigWord(HWA_ADAPTER_HANDLE handle, u32 byteOffset, u16 value) {
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return HwaWritePciExConfig16(&Adapter(handle)->Location, byteOffset, value);
}

void _HwaToggleAdapterLed(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 intervalMs) {
    constexpr u64 kMsPerSecond = 1000;
    const u64 duration = static_cast<u64>(seconds) * kMsPerSecond;
    u32 step = 0;
    for (u64 elapsed = 0; elapsed < duration; elapsed += intervalMs, step++) {
        (void)HwaSetAdapterLed(handle, (step & 1u) != 0 ? TRUE : FALSE);
        HwaDelayMilliseconds(intervalMs);
    }
}

void _HwaToUpperCase(char* text) {
    if (text == NULL) {
        return;
    }
    for (; *text != '\0'; text++) {
        if (*text >= 'a' && *text <= 'z') {
            *text = (char)(*text - 'a' + 'A');
        }
    }
}

// ---- EEPROM image into a buffer ----------------------------------------------------------------------------------

HWA_STATUS _HwaGenericWriteEepromImageToBuffer(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                               BOOLEAN keepNothing, u16* destination, s32 destinationWords) {
    if (!Valid(handle, __LINE__)) {
        return HWA_PARAMETER_INVALID;
    }
    if (image == NULL || destination == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    const u32 room = destinationWords > 0 ? (u32)destinationWords : 0;
    const u32 count = words < room ? words : room;
    (void)HwaUpdateEepromSizeWord(handle, image, count, NULL);
    for (u32 word = keepNothing == TRUE ? 0 : kMacAddressWords; word < count; word++) {
        destination[word] = image[word];
    }
    return HWA_SUCCESS;
}

// ---- flash verification ------------------------------------------------------------------------------------------

HWA_STATUS _HwaGenericVerifyFlash(HWA_ADAPTER_HANDLE handle, u32 startOffset, u8* image, u32 length,
                                  u32* differenceOffset, HWA_PROGRESS_CALLBACK progress) {
    if (!Valid(handle, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 unusedDifference = 0;
    if (differenceOffset == NULL) {
        differenceOffset = &unusedDifference;
    }
    u32 window = 0;
    u32 chip = 0;
    (void)HwaGetFlashSize(handle, &window);
    (void)HwaGetFlashChipSize(handle, &chip);
    if (chip < length) {
        return HWA_FLASH_TOO_SMALL;
    }

    // The family may keep the start of its image out of the comparison.
    u32 familyStart = 0;
    HWA_ADAPTER_FUNCTIONS& ops = Adapter(handle)->Functions;
    if (ops.GetFlashVerifyStartOffset != NULL) {
        const HWA_STATUS status = ops.GetFlashVerifyStartOffset(handle, image, length, &familyStart);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    // An image that ends inside the part the family keeps out of the comparison has nothing of its own to
    // compare: it is no image of this adapter, and matching nothing is no match.
    if (familyStart >= length) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "_HwaGenericVerifyFlash: Error: image of %u bytes ends before byte %u, where the "
                            "verification starts\n",
                            length, familyStart);
        return HWA_FLASH_IMAGE_BAD;
    }
    // Positions first <= i < end are compared, whatever the start offsets: a start offset moves the
    // beginning of the comparison, never its end.
    const u64 first = (u64)familyStart + startOffset;
    const u32 end = length;
    if (first >= end) {
        if (progress != NULL) {
            progress(100);
        }
        return HWA_SUCCESS;
    }
    const u32 span = end - (u32)first;

    const HWA_STATUS ownership = HwaAcquireFlashOwnership(handle, FALSE);
    if (ownership != HWA_SUCCESS && ownership != HWA_NOT_IMPLEMENTED) {
        return ownership;
    }
    HWA_STATUS status = HWA_SUCCESS;
    u32 i = (u32)first;
    for (; i < end && i < window; i++) {
        if (progress != NULL && i % kVerifyProgressStep == 0) {
            progress((u64)(i - first) * 100 / span);
        }
        u8 value = 0;
        if (HwaReadFlash8(handle, i, &value) != HWA_SUCCESS) {
            *differenceOffset = i;
            status = HWA_FLASH_READ_FAILED;
            break;
        }
        if (value != image[i]) {
            *differenceOffset = i;
            status = HWA_FLASH_IMAGE_BAD;
            break;
        }
    }
    (void)HwaReleaseFlashOwnership(handle);

    // What lies beyond the flash window is read from the part itself, from where the first phase stopped.
    if (status == HWA_SUCCESS && i < end) {
        const u32 rest = end - i;
        u8* buffer = static_cast<u8*>(HwaAllocateMemory(rest, __FILE__, __LINE__));
        if (buffer == NULL) {
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
        const u8 startPercent = (u8)((u64)(i - first) * 100 / span);
        if (_HwaSerialFlashReadImage(handle, rest, buffer, i, progress, startPercent) != HWA_SUCCESS) {
            *differenceOffset = i;
            status = HWA_FLASH_READ_FAILED;
        } else {
            for (u32 k = 0; k < rest; k++) {
                if (image[i + k] != buffer[k]) {
                    *differenceOffset = i + k;
                    status = HWA_FLASH_IMAGE_BAD;
                    break;
                }
            }
        }
        HwaFreeMemory(buffer, __FILE__, __LINE__);
    }
    if (progress != NULL && status == HWA_SUCCESS) {
        progress(100);
    }
    return status;
}

namespace {

// Whether `size` bytes at `data` lie inside the `length` bytes at `image`; compared as addresses, so that
// no pointer outside the image is ever formed.
bool ModuleInsideImage(const u8* image, u32 length, const u8* data, u32 size) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(image);
    const uintptr_t at = reinterpret_cast<uintptr_t>(data);
    return at >= begin && at - begin <= length && size <= length - (at - begin);
}

} // namespace

HWA_STATUS _HwaGenericVerifyNvmModule(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 module,
                                      u32* differenceOffset, HWA_PROGRESS_CALLBACK progress) {
    if (handle == NULL || image == NULL || length == 0 || differenceOffset == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Error: Invalid parameter\n", kVerifyModule);
        return HWA_PARAMETER_INVALID;
    }
    if (!HwaIsFlashModuleSupported(handle, module)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Error: Module %d is not supported\n", kVerifyModule,
                            (int)module);
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    u32 flashSize = 0;
    HWA_STATUS status = HwaGetFlashModuleSize(handle, module, &flashSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Unable to get module size\n");
        return status;
    }
    u8* moduleData = NULL;
    u32 moduleSize = 0;
    status = HwaGetModuleFromComboImage(handle, module, image, length, &moduleData, &moduleSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            status == HWA_FLASH_REGION_EMPTY ? "%s: Error 0x%X - Empty module %d pointer\n"
                                                        : "%s: Error 0x%X - Problem getting module %d from combo image\n",
                            kVerifyModule, status, (int)module);
        return status;
    }
    if (moduleData == NULL && moduleSize != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Error 0x%X - Empty module %d pointer\n", kVerifyModule,
                            HWA_FLASH_REGION_EMPTY, (int)module);
        return HWA_FLASH_REGION_EMPTY;
    }
    // The module must lie inside the image: its place comes from the image's pointers, and on some families
    // its size from the flash, neither of which the image's length bounds.
    if (moduleSize != 0 && !ModuleInsideImage(image, length, moduleData, moduleSize)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Error 0x%X - Problem getting module %d from combo image\n",
                            kVerifyModule, HWA_FLASH_IMAGE_BAD, (int)module);
        return HWA_FLASH_IMAGE_BAD;
    }
    if (flashSize < moduleSize) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "%s: Error: Mismatch between sizes of module %d in flash (%d bytes) and file (%d "
                            "bytes)\n",
                            kVerifyModule, (int)module, (int)flashSize, (int)moduleSize);
        return HWA_EEPROM_SIZE_INCORRECT;
    }
    if (moduleSize == 0) {
        return HWA_SUCCESS;
    }
    u8* fromFlash = static_cast<u8*>(HwaAllocateMemory(moduleSize, __FILE__, __LINE__));
    if (fromFlash == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Error: Unable to allocate ModuleBufferFromFlash memory\n",
                            kVerifyModule);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    status = HwaReadFlashModule(handle, module, 0, fromFlash, moduleSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Error 0x%X - read module %d failed\n", kVerifyModule, status,
                            (int)module);
    } else {
        // Progress at every tenth of the module; a module of fewer than ten bytes reports every byte.
        const u32 step = moduleSize / 10 != 0 ? moduleSize / 10 : 1;
        for (u32 position = 0; position < moduleSize; position++) {
            if (progress != NULL && position % step == 0) {
                progress((u64)(position + 1) * 100 / moduleSize);
            }
            if (fromFlash[position] != moduleData[position]) {
                *differenceOffset = position;
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Error 0x%X - module %d verification failed on offset 0x%X\n",
                                    kVerifyModule, HWA_FLASH_IMAGE_BAD, (int)module, position);
                status = HWA_FLASH_IMAGE_BAD;
                break;
            }
        }
    }
    HwaFreeMemory(fromFlash, __FILE__, __LINE__);
    return status;
}

HWA_STATUS _HwaCopyAdapterLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    if (settings == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    std::memcpy(settings, &adapter->LinkSettings, sizeof(*settings));
    return HWA_SUCCESS;
}

void _HwaPrintLinkSettings(HWA_DEBUG_MASK mask, const char* heading, const HWA_LINK_SETTINGS* settings) {
    HwaMaskedDebugPrint(mask, "%s", heading);
    HwaMaskedDebugPrint(mask, " AutoNegEnabled               = %d\n", (int)(u8)settings->AutoNegEnabled);
    HwaMaskedDebugPrint(mask, " AutoNegAdvertisedFlowControl = 0x%X\n",
                        settings->AutoNegAdvertisedFlowControl);
    HwaMaskedDebugPrint(mask, " AutoNegAdvertisedSpeedDuplex = 0x%X\n",
                        settings->AutoNegAdvertisedSpeedDuplex);
    HwaMaskedDebugPrint(mask, " ForcedSpeedDuplex            = 0x%X\n", settings->ForcedSpeedDuplex);
    HwaMaskedDebugPrint(mask, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
}
