// Register access (register set and the global window), link, loopback, offloads, RSS, the VLAN
// filter table, statistics and the PCIe endpoint number from VPD.
#include <cstring>
#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwbus_i.h"
#include "pciexp_i.h"
#include "shared/zandor_api.h"
#include "shared/zandor_osdep.h"
#include "shared/zandor_regs.h"
#include "zandor_i.h"

namespace {

// Library speed/duplex codes the PCIe link maps to.
constexpr u32 kSpeed1G = 32;
constexpr u32 kSpeed2500 = 1024;
constexpr u32 kSpeed5G = 2048;
constexpr u32 kSpeed10G = 128;
// These two codes stand for the fastest links in the table of CapabilityFor: 4096 for 5000 x8 and
// 8000 x4, and 8192 for 8000 x8.
constexpr u32 kSpeedNext1 = 4096;
constexpr u32 kSpeedNext2 = 8192;

constexpr u32 kCopperLinkMode = 2;
constexpr u32 kVpdCapabilityId = 3;
// 1024 dwords are 4096 bytes, the whole extended configuration space of a PCIe function.
constexpr u32 kExtendedConfigDwords = 1024;
// The VPD address field is 15 bits wide and bit 15 of the same register half is the completion
// flag, so 0x7FFF is the last address that can be asked for.
constexpr u32 kVpdAddressLimit = 0x8000;
// The status reads are 1 ms apart, so one VPD dword waits about 10 ms at most before it counts as
// failed.
constexpr u32 kVpdPollReads = 10;
// VPD is a chain of tagged resources. The first three tags are followed by a two-byte length, low
// byte first; the end tag has no length and closes the chain.
constexpr u8 kVpdTagIdString = 0x82;
constexpr u8 kVpdTagReadOnly = 0x90;
constexpr u8 kVpdTagReadWrite = 0x91;
constexpr u8 kVpdTagEnd = 0x78;

constexpr u32 kRssDecoderFirst = 0x38;
constexpr u32 kRssDecoderCount = 8;
constexpr u32 kRssDecoderValue = 0x7000000;

// Plain offload bits the family switches without hardware set-up.
constexpr u32 kPlainOffloads = 0x1 | 0x4 | 0x8 | 0x10 | 0x40 | 0x80 | 0x2000;

// Register access to one of the two windows, each access checked against its window's size (stored at
// open for the register set) by the device layer's window check; offsets are computed wide, so that an
// index whose byte offset does not fit 32 bits is out of the window, not a register near its start.
HWA_STATUS Locate(HWA_ADAPTER_HANDLE handle, u32 index, bool write, u8** address) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const char* name = write ? "_HwaZandorWriteMacRegister32" : "_HwaZandorReadMacRegister32";
    void* base = NULL;
    u32 limit = 0;
    u64 offset = 0;
    // A flag bit inside the index selects the window. It has to be cleared before the offset is
    // computed, or it would be taken as part of the register's position.
    if ((index & ZANDOR_GLOBAL_WINDOW_FLAG) != 0) {
        // This tests the flag kept in the family record, so a function without BAR4 is refused
        // before its second window pointer is used.
        if (iface->Bar4Enabled == 0) {
            HwaMaskedDebugPrint(write ? HWA_DEBUG_REGISTER_WRITE : HWA_DEBUG_REGISTER_READ,
                                "%s: ERROR: BAR4 is not enabled for this PEP.\n", name);
            return HWA_FEATURE_NOT_ENABLED_IN_HW;
        }
        index &= ~ZANDOR_GLOBAL_WINDOW_FLAG;
        base = adapter->SecondRegisterWindow;
        limit = ZANDOR_GLOBAL_WINDOW_BYTES;
        HwaMaskedDebugPrint(write ? HWA_DEBUG_REGISTER_WRITE : HWA_DEBUG_REGISTER_READ,
                            write ? "Writing BAR4 register: BASE: 0x%016llx, OFFSET: 0x%016llx\n"
                                  : "Reading BAR4 register: BASE: 0x%016llx, OFFSET: 0x%016llx\n",
                            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(base)),
                            static_cast<unsigned long long>(index));
        // The index normally counts 32-bit registers, so index 0x10 is byte 0x40. With the switch
        // manager emulated it is already a byte offset and goes unscaled.
        offset = iface->Hw.emulate_switch_manager != 0 ? index : 4ull * index;
    } else {
        base = adapter->RegisterWindow;
        limit = adapter->RegisterSpaceBytes;
        offset = 4ull * index;
    }
    // Each access is 4 bytes wide. The address is meant for use only on success; an out-of-band
    // offset is logged here with its low 32 bits, and whatever status the check gave goes back to
    // the caller unchanged.
    const HWA_STATUS status = _HwaLocateRegister(base, limit, offset, 4, address);
    if (status == HWA_INVALID_MAC_REGISTER) {
        HwaMaskedDebugPrint(write ? HWA_DEBUG_REGISTER_WRITE : HWA_DEBUG_REGISTER_READ,
                            "%s: ERROR: register offset out of band: 0x%08x.\n", name,
                            static_cast<u32>(offset));
    }
    return status;
}

// Maps a PCIe link to one speed code: the row comes from the transfer rate, the column from the
// lane count. A 5000 x4 link is row 1, column 2, giving kSpeed10G (128). A rate or width not
// listed, zero included, gives 0, which _HwaZandorGetLinkCapabilities turns into an error.
u32 CapabilityFor(u32 speed, u32 width) {
    static constexpr u32 kTable[3][4] = {
        {kSpeed1G, kSpeed2500, kSpeed5G, kSpeed10G},
        {kSpeed2500, kSpeed5G, kSpeed10G, kSpeedNext1},
        {kSpeed5G, kSpeed10G, kSpeedNext1, kSpeedNext2},
    };
    int row = -1;
    int column = -1;
    switch (speed) {
    case 2500:
        row = 0;
        break;
    case 5000:
        row = 1;
        break;
    case 8000:
        row = 2;
        break;
    default:
        break;
    }
    switch (width) {
    case 1:
        column = 0;
        break;
    case 2:
        column = 1;
        break;
    case 4:
        column = 2;
        break;
    case 8:
        column = 3;
        break;
    default:
        break;
    }
    return row < 0 || column < 0 ? 0 : kTable[row][column];
}

// Common body of the operations this family does not carry out. It logs the caller's name, so
// callers pass __func__, and gives the status most of them return as it is.
HWA_STATUS EmptyOperation(const char* name) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering =EMPTY= %s\n", name);
    return HWA_NOT_IMPLEMENTED;
}

// Reads `count` bytes, not just one, after checking that the range ends inside the VPD address
// space: address 0x7FFF with count 2 ends at 0x8001 and is refused. _HwaZandorReadVpd masks
// addresses to 15 bits without this check, so a range that is too long would wrap to the start
// there.
HWA_STATUS ReadVpdByte(HWA_DEVICE_LOCATION* location, u32 capability, u32 address, u32 count, u8* buffer) {
    if (address + count > kVpdAddressLimit) {
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    return _HwaZandorReadVpd(location, capability, address, count, buffer);
}

bool IsDigit(u8 c) {
    return c >= '0' && c <= '9';
}

void PrintSettings(const HWA_LINK_SETTINGS* s) {
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, "New specified settings:\n");
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, " AutoNegEnabled               = %d\n", s->AutoNegEnabled);
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, " AutoNegAdvertisedFlowControl = 0x%X\n",
                        s->AutoNegAdvertisedFlowControl);
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, " AutoNegAdvertisedSpeedDuplex = 0x%X\n",
                        s->AutoNegAdvertisedSpeedDuplex);
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, " ForcedSpeedDuplex            = 0x%X\n", s->ForcedSpeedDuplex);
    HwaMaskedDebugPrint(HWA_DEBUG_LINK, " LoopbackMode                 = 0x%X\n", s->LoopbackMode);
}

} // namespace

// ---- registers
// ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 index, u32* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8* address = NULL;
    // `value` is written only when the register was located. Callers in this file that ignore the
    // status set their variable to 0 first, so a refused read looks to them like a register with
    // no bits set.
    const HWA_STATUS status = Locate(handle, index, false, &address);
    if (status != HWA_SUCCESS) {
        return status;
    }
    *value = HwaReadMemory32(address);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 index, u32 value) {
    u8* address = NULL;
    const HWA_STATUS status = Locate(handle, index, true, &address);
    if (status != HWA_SUCCESS) {
        return status;
    }
    (void)HwaWriteMemory32(address, value);
    return HWA_SUCCESS;
}

// Asks the device through ZANDOR_CTRL instead of using the record's Bar4Enabled field, which is
// the one Locate goes by. When the register cannot be located the value stays 0 and the answer is
// FALSE.
BOOLEAN _HwaZandorIsBar4Enabled(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    u32 value = 0;
    (void)_HwaZandorReadMacRegister32(handle, ZANDOR_CTRL, &value);
    if ((value & ZANDOR_CTRL_BAR4_ALLOWED) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
                            "BAR4 access ENABLED, this PEP has access to all Oskel registers.\n");
        return TRUE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT, "BAR4 is NOT enabled for this PEP.\n");
    return FALSE;
}

// ---- empty operations
// -------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorResetPhy(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return EmptyOperation(__func__);
}

HWA_STATUS _HwaZandorGetPhyId(HWA_ADAPTER_HANDLE handle, u32* phyId) {
    (void)handle;
    (void)phyId;
    return EmptyOperation(__func__);
}

HWA_STATUS _HwaZandorSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    (void)handle;
    (void)enable;
    return EmptyOperation(__func__);
}

HWA_STATUS _HwaZandorSetupChecksumOffloadInDesc(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return EmptyOperation(__func__);
}

// Logs itself as empty like the operations above but returns success, so a caller that sets a
// filter mode carries on although no register has been written.
HWA_STATUS _HwaZandorSetPromiscuousMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    (void)handle;
    (void)mode;
    (void)EmptyOperation(__func__);
    return HWA_SUCCESS;
}

// ---- link and loopback
// -------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities) {
    // Works from the bus speed and width held in the hardware record and does not refresh them;
    // _HwaZandorGetLinkState does that before it calls here.
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (capabilities == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *capabilities = CapabilityFor(iface->Hw.bus.speed, iface->Hw.bus.width);
    // The output is written in both cases: an unknown link leaves 0 there together with the error.
    return *capabilities != 0 ? HWA_SUCCESS : HWA_PCI_CAPABILITY_NOT_FOUND;
}

// Derives the mode from one bit of ZANDOR_CTRL_EXT, and a register that cannot be located reads as
// no loopback. `mode` is written unchecked and must not be NULL.
HWA_STATUS _HwaZandorGetLoopbackMode(HWA_ADAPTER_HANDLE handle, u32* mode) {
    u32 value = 0;
    (void)_HwaZandorReadMacRegister32(handle, ZANDOR_CTRL_EXT, &value);
    if ((value & ZANDOR_CTRL_EXT_SWITCH_LOOPBACK) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK | HWA_DEBUG_MEDIA | HWA_DEBUG_PACKET_DUMP,
                            "Current loopback mode: Switch\n");
        *mode = HWA_ZANDOR_LOOPBACK_SWITCH;
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK | HWA_DEBUG_MEDIA | HWA_DEBUG_PACKET_DUMP,
                            "Current loopback mode: NONE\n");
        *mode = HWA_ZANDOR_LOOPBACK_NONE;
    }
    return HWA_SUCCESS;
}

// Returns 1 after it has written the register, and HWA_SUCCESS when nothing needed writing or the
// mode is neither Switch nor NONE. The 1 therefore marks a change here; _HwaZandorResetLink
// discards it.
HWA_STATUS _HwaZandorSetLoopbackMode(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    u32 current = 0;
    (void)_HwaZandorGetLoopbackMode(handle, &current);
    if (current == settings->LoopbackMode) {
        return HWA_SUCCESS;
    }
    // The register is read again so that the write below changes the loopback bit alone and puts
    // the other control bits back as they were.
    u32 value = 0;
    (void)_HwaZandorReadMacRegister32(handle, ZANDOR_CTRL_EXT, &value);
    if (settings->LoopbackMode == HWA_ZANDOR_LOOPBACK_SWITCH) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting loopback mode to: Switch\n");
        (void)_HwaZandorWriteMacRegister32(handle, ZANDOR_CTRL_EXT, value | ZANDOR_CTRL_EXT_SWITCH_LOOPBACK);
        return 1;
    }
    if (settings->LoopbackMode == HWA_ZANDOR_LOOPBACK_NONE) {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Setting loopback mode to: NONE\n");
        if ((value & ZANDOR_CTRL_EXT_SWITCH_LOOPBACK) != 0) {
            (void)_HwaZandorWriteMacRegister32(handle, ZANDOR_CTRL_EXT,
                                               value & ~ZANDOR_CTRL_EXT_SWITCH_LOOPBACK);
            return 1;
        }
    }
    return HWA_SUCCESS;
}

// AutoNegEnabled is an input: the caller sets it before the call, and it decides which speed field
// receives the link's capability. The other field gets the library default. If the capability
// cannot be found, the chosen field is 0.
void _HwaZandorGetDefaultLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    settings->Size = HWA_LINK_SETTINGS_SIZE;
    settings->AutoNegAdvertisedFlowControl = 0;
    settings->LoopbackMode = HWA_ZANDOR_LOOPBACK_NONE;
    u32 capability = 0;
    (void)_HwaZandorGetLinkCapabilities(handle, &capability);
    if (settings->AutoNegEnabled != 0) {
        settings->ForcedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
        settings->AutoNegAdvertisedSpeedDuplex = capability;
    } else {
        settings->ForcedSpeedDuplex = capability;
        settings->AutoNegAdvertisedSpeedDuplex = HWA_LINK_DEFAULT_SPEED_DUPLEX;
    }
}

// Chooses the settings to apply, checks their speed against the capabilities, then stores them in
// the adapter's cache and applies the loopback mode. NULL settings mean the ones already in force.
// The return value is 1 when the settings are refused, and `state`, if given, is filled in that
// case too.
HWA_STATUS _HwaZandorResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings,
                               HWA_LINK_STATE* state) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_LINK, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Starts as refused; only the branches below that accept the settings turn it into success.
    HWA_STATUS result = 1;
    HWA_LINK_SETTINGS* cache = &adapter->LinkSettings;
    HWA_LINK_SETTINGS* temporary = NULL;
    HWA_LINK_SETTINGS* use = settings;
    if (settings != NULL) {
        // The cache takes the new settings only once they are found good (below): refused settings
        // leave the ones in force.
        if (settings != cache) {
            PrintSettings(settings);
        }
    } else {
        temporary =
            static_cast<HWA_LINK_SETTINGS*>(HwaAllocateMemory(sizeof(HWA_LINK_SETTINGS), __FILE__, __LINE__));
        if (temporary == NULL) {
            if (state != NULL) {
                (void)HwaGetLinkState(handle, state);
            }
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
        std::memset(temporary, 0, sizeof(*temporary));
        temporary->Size = HWA_LINK_SETTINGS_SIZE;
        (void)HwaGetLinkSettings(handle, temporary);
        use = temporary;
    }

    // A loopback request is accepted without looking at the speed fields, since the check against
    // the link's capability applies to normal operation only.
    if (use->LoopbackMode != HWA_ZANDOR_LOOPBACK_NONE) {
        result = HWA_SUCCESS;
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_LINK, "HWA_LOOPBACK_MODE_NONE is set\n");
        u32 capability = 0;
        (void)HwaGetLinkCapabilities(handle, &capability);
        // Only the exact value 1 selects auto-negotiation; any other value is checked as a forced
        // speed.
        if (use->AutoNegEnabled == 1) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Autoneg link reset\n");
            // The advertised bits must be a subset of the capability. With capability 128,
            // advertising 2176 (128 + 2048) leaves 2048 over and is refused, while 128 alone or 0
            // passes.
            if ((use->AutoNegAdvertisedSpeedDuplex & ~capability) == 0) {
                result = HWA_SUCCESS;
            } else {
                HwaMaskedDebugPrint(HWA_DEBUG_LINK,
                                    "Unsupported autoneg speed settings 0x%X, adapter capabilities 0x%X\n",
                                    use->AutoNegAdvertisedSpeedDuplex, capability);
            }
        } else if ((use->ForcedSpeedDuplex & ~capability) == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Forced link reset\n");
            result = HWA_SUCCESS;
        } else {
            HwaMaskedDebugPrint(HWA_DEBUG_LINK, "Forcing an unsupported speed (0x%X)\n",
                                use->ForcedSpeedDuplex);
        }
    }
    if (result == HWA_SUCCESS) {
        // When the caller passed the cache itself, source and destination are the same memory,
        // which memcpy does not allow.
        if (use != cache) {
            std::memcpy(cache, use, sizeof(*cache));
        }
        (void)_HwaZandorSetLoopbackMode(handle, use);
    }
    // The state is read after the loopback change so that it reports the mode now in force.
    if (state != NULL) {
        (void)HwaGetLinkState(handle, state);
    }
    if (temporary != NULL) {
        HwaFreeMemory(temporary, __FILE__, __LINE__);
    }
    return result;
}

HWA_STATUS _HwaZandorGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (state == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Size is set before the device is asked, so it is valid in the failure case as well.
    state->Size = sizeof(HWA_LINK_STATE);
    // The link is the function's PCIe link as the device reports it now, not as the open found it: a
    // function that no longer answers has none.
    const HWA_STATUS answer = _HwaDeviceAnswers(handle);
    // All the fields are filled with link-down values before the error goes back, so a caller that
    // looks only at the record sees no link and no leftovers from an earlier call.
    if (answer != HWA_SUCCESS) {
        state->LinkEstablished = 0;
        state->MediaPresent = 0;
        state->LinkSpeedDuplex = 0;
        state->LinkFlowControl = 0;
        state->MediaType = 0;
        state->LoopbackMode = HWA_ZANDOR_LOOPBACK_NONE;
        return answer;
    }
    (void)zandor_get_bus_info(&iface->Hw);
    // The bus fields were refreshed on the line above. The capability lookup below reads the same
    // fields, so the refresh has to come before both.
    const u32 up = iface->Hw.bus.width != 0 && iface->Hw.bus.speed != 0 ? 1 : 0;
    state->LinkEstablished = up;
    state->MediaPresent = up;
    u32 capability = 0;
    // A speed and width that the table lacks give capability 0 here, while the link still counts
    // as established.
    if (_HwaZandorGetLinkCapabilities(handle, &capability) != HWA_SUCCESS) {
        capability = 0;
    }
    state->LinkSpeedDuplex = capability;
    state->LinkFlowControl = 0;
    state->MediaType = 0;
    u32 loopback = 0;
    (void)_HwaZandorGetLoopbackMode(handle, &loopback);
    state->LoopbackMode = loopback;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings) {
    return _HwaCopyAdapterLinkSettings(handle, settings);
}

// No change is tracked for this family. A caller that must notice one has to compare results of
// _HwaZandorGetLinkState.
BOOLEAN _HwaZandorHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return FALSE;
}

u32 _HwaZandorGetLinkMode(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HwaRegisterLinkMode(kCopperLinkMode, "Copper");
}

// Copper is the single mode, so setting it succeeds without doing anything. The value to compare
// with comes from the same HwaRegisterLinkMode call as in the two functions around this one, which
// keeps the three in agreement.
HWA_STATUS _HwaZandorSetLinkMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    (void)handle;
    if (mode == HwaRegisterLinkMode(kCopperLinkMode, "Copper")) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_LINK | HWA_DEBUG_MEDIA, "%s: ERROR: unsupported link mode: %d\n", __func__,
                        mode);
    return HWA_PARAMETER_INVALID;
}

HWA_STATUS _HwaZandorGetSupportedLinkMode(HWA_ADAPTER_HANDLE handle, u32* modes, u32* count) {
    (void)handle;
    if (modes == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // One entry is written, so `modes` needs room for one. `count` is output only and is not read
    // as the array's capacity.
    modes[0] = HwaRegisterLinkMode(kCopperLinkMode, "Copper");
    *count = 1;
    return HWA_SUCCESS;
}

u32 _HwaZandorGetMediaType(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return 0;
}

// ---- statistics
// ----------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A missing buffer and a short one give the same status. A longer buffer is accepted, and the
    // bytes past the record are left untouched.
    if (buffer == NULL || length < sizeof(zandor_hw_stats)) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    // The counters are brought up to date through the operation table first, if that entry is
    // filled. Its result is ignored, so the copy below is made either way from the counts the
    // record holds.
    if (adapter->Functions.UpdateTotalPacketCounts != NULL) {
        (void)adapter->Functions.UpdateTotalPacketCounts(handle, TRUE, TRUE);
    }
    std::memcpy(buffer, &iface->HwStats, sizeof(iface->HwStats));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorClearAdapterStatistics(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A function that no longer answers reads all ones: they would become the counters' new bases, and
    // the counts kept so far would be lost for nothing.
    const HWA_STATUS answer = _HwaDeviceAnswers(handle);
    if (answer != HWA_SUCCESS) {
        return answer;
    }
    zandor_rebind_hw_stats(&iface->Hw, &iface->HwStats);
    std::memset(&iface->HwStats, 0, sizeof(iface->HwStats));
    return HWA_SUCCESS;
}

u32 _HwaZandorGetMsixVectorMask(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return 0xFFFFFFFFu;
}

// ---- offloads, RSS, VLAN filter
// ------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorUpdateOffloadCapabilities(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The set is fixed and not read from the device. 0x010020DD is the plain offloads (0x20DD)
    // plus RSS (0x1000000), the same bits that _HwaZandorSetOffloadMode handles. RSC (0x20000) is
    // not among them, so after this call _HwaZandorIsRscOffloadCapable answers FALSE.
    adapter->OffloadCapabilities = HWA_ZANDOR_OFFLOAD_CAPABILITIES;
    return HWA_SUCCESS;
}

// The return value is the TRUE or FALSE answer itself, not a status code, and `capable` is an
// optional second place for it. An invalid handle answers FALSE.
HWA_STATUS _HwaZandorIsRscOffloadCapable(HWA_ADAPTER_HANDLE handle, u32* capable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    const BOOLEAN result =
        adapter != NULL && (adapter->OffloadCapabilities & HWA_ZANDOR_OFFLOAD_RSC) != 0 ? TRUE : FALSE;
    if (capable != NULL) {
        *capable = result;
    }
    return result;
}

// Switching off clears ZANDOR_MRQC and leaves the key and the redirection table in place.
// Switching on writes the decoders, the key, the enable value and the table anew, and returns
// success without looking at the single writes.
HWA_STATUS _HwaZandorConfigureRss(HWA_ADAPTER_HANDLE handle, BOOLEAN on) {
    if (!on) {
        return _HwaZandorWriteMacRegister32(handle, ZANDOR_MRQC, 0);
    }
    // Registers 0x38 to 0x3F all receive the same value.
    for (u32 i = 0; i < kRssDecoderCount; i++) {
        (void)_HwaZandorWriteMacRegister32(handle, kRssDecoderFirst + i, kRssDecoderValue);
    }
    for (u32 i = 0; i < ZANDOR_RSSRK_WORDS; i++) {
        // Four key bytes make one register, lowest byte first: 01 02 03 04 becomes 0x04030201. The
        // default key must hold 4 * ZANDOR_RSSRK_WORDS bytes.
        const u8* key = &HwaDefaultRssKey[4 * i];
        const u32 word = key[0] | (static_cast<u32>(key[1]) << 8) | (static_cast<u32>(key[2]) << 16) |
                         (static_cast<u32>(key[3]) << 24);
        (void)_HwaZandorWriteMacRegister32(handle, ZANDOR_RSSRK(i), word);
    }
    (void)_HwaZandorWriteMacRegister32(handle, ZANDOR_MRQC, ZANDOR_MRQC_ENABLE);
    for (u32 w = 0; w < ZANDOR_RETA_WORDS; w++) {
        // Each word holds four one-byte entries, and entry n names queue n: word 1 is 0x07060504.
        // This holds up to 64 words; beyond that an entry would pass 255 and spill into its
        // neighbour.
        const u32 e = 4 * w;
        (void)_HwaZandorWriteMacRegister32(handle, ZANDOR_RETA(w),
                                           e | ((e + 1) << 8) | ((e + 2) << 16) | ((e + 3) << 24));
    }
    return HWA_SUCCESS;
}

// Compares the wanted mode with the current one and acts on the differences only. RSS is the one
// offload that touches registers; the plain ones are just accepted. The new mode is not stored
// here.
HWA_STATUS _HwaZandorSetOffloadMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    const u32 current = HwaGetOffloadMode(handle);
    // This stays the answer when no handled bit changes, so asking for the mode already in force
    // also returns HWA_FEATURE_NOT_SUPPORTED.
    HWA_STATUS result = HWA_FEATURE_NOT_SUPPORTED;
    const u32 enable = mode & ~current;
    // The signed comparison skips the block when nothing is to be enabled and also when bit 31 is
    // among the new bits. Going from 0x1 to 0x1000001 leaves 0x1000000, which sets up RSS.
    if (static_cast<s32>(enable) > 0) {
        if ((enable & kPlainOffloads) != 0) {
            result = HWA_SUCCESS;
        }
        if ((enable & HWA_ZANDOR_OFFLOAD_RSS) != 0) {
            result = _HwaZandorConfigureRss(handle, TRUE);
        }
    }
    // The bits to drop are handled after the new ones and share `result`, so when a call does
    // both, the status of the disabling step is the one returned.
    const u32 disable = current & ~mode;
    if (static_cast<s32>(disable) > 0) {
        if ((disable & kPlainOffloads) != 0) {
            result = HWA_SUCCESS;
        }
        if ((disable & HWA_ZANDOR_OFFLOAD_RSS) != 0) {
            result = _HwaZandorConfigureRss(handle, FALSE);
        }
    }
    return result;
}

HWA_STATUS _HwaZandorSetTransmitOffloadContext(HWA_ADAPTER_HANDLE handle, HWA_TX_OFFLOAD_CONTEXT* context) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (context == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The flags word, the payload length after the segment size and the changed flag do not count as
    // a change.
    HWA_TX_OFFLOAD_CONTEXT before = adapter->TxOffloadContext;
    // Both sides are copied because the fields that do not count are zeroed for the comparison;
    // the caller's record and the stored one must keep theirs.
    HWA_TX_OFFLOAD_CONTEXT after = *context;
    for (HWA_TX_OFFLOAD_CONTEXT* c : {&before, &after}) {
        c->HeaderFlags = 0;
        c->PayloadLength = 0;
        c->ContextChanged = 0;
    }
    const bool changed = std::memcmp(&before, &after, sizeof(before)) != 0;
    // The whole context is stored, the ignored fields included, and then the caller's
    // ContextChanged is replaced by the computed one. Sending the same context with just another
    // PayloadLength stores the new length and leaves the flag 0.
    adapter->TxOffloadContext = *context;
    adapter->TxOffloadContext.ContextChanged = changed ? 1 : 0;
    return HWA_SUCCESS;
}

// Translates the context stored by _HwaZandorSetTransmitOffloadContext into bytes 12 to 15 of a
// transmit descriptor. The bytes are written directly, so `descriptor` must point to a host copy
// of 16 bytes and not into the ring. Existing bits of byte 15 are kept.
HWA_STATUS _HwaZandorPrepareTransmitOffload(HWA_ADAPTER_HANDLE handle, u8* descriptor) {
    if (descriptor == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 mode = HwaGetOffloadMode(handle);
    const HWA_TX_OFFLOAD_CONTEXT& context = adapter->TxOffloadContext;
    const u32 flags = context.HeaderFlags;
    // Segmentation is tried first and is final: once its mode bit and flag 0x10 are both present,
    // a context outside the limits fails with the descriptor unchanged and does not fall back to
    // the checksum case below.
    if ((mode & (HWA_ZANDOR_OFFLOAD_TSO | HWA_ZANDOR_OFFLOAD_RSC)) != 0 && (flags & 0x10) != 0) {
        const u32 headers =
            static_cast<u32>(context.MacHeaderLength) + context.IpHeaderLength + context.L4HeaderLength;
        // Headers of 14 + 20 + 20 = 54 bytes with an Mss of 1460 (0x5B4) give byte 12 = 0xB4, byte
        // 13 = 0x05 and byte 14 = 54. The limit of 168 also keeps the header length within its
        // single byte. An Mss of 64 or less is refused.
        if (headers <= 168 && context.Mss > 64) {
            descriptor[15] |= 0x0C;
            descriptor[12] = static_cast<u8>(context.Mss);
            descriptor[13] = static_cast<u8>(context.Mss >> 8);
            descriptor[14] = static_cast<u8>(headers);
            return HWA_SUCCESS;
        }
        return HWA_PARAMETER_INVALID;
    }
    // Each enabled mode bit needs its matching packet flag: 0x4 with 0x10, 0x8 with 0x20, and 0x1
    // with either bit of 0x3. One match is enough to set bit 0x04, which the segmentation case
    // sets as part of 0x0C.
    if (((mode & 0x4) != 0 && (flags & 0x10) != 0) || ((mode & 0x8) != 0 && (flags & 0x20) != 0) ||
        ((mode & 0x1) != 0 && (flags & 0x3) != 0)) {
        descriptor[15] |= 0x04;
        return HWA_SUCCESS;
    }
    // Nothing was written to the descriptor. That is fine when RSS is on, as it needs nothing
    // there; otherwise the call asked for an offload that does not apply.
    return (mode & HWA_ZANDOR_OFFLOAD_RSS) != 0 ? HWA_SUCCESS : HWA_PARAMETER_INVALID;
}

// Without TSO support no segment size is set and the status returned is FALSE, that is 0.
HWA_STATUS _HwaZandorInitTsoMss(HWA_ADAPTER_HANDLE handle) {
    if (HwaIsOffloadSupported(handle, HWA_ZANDOR_OFFLOAD_TSO)) {
        return _HwaSetDefaultTsoMss(handle);
    }
    return FALSE;
}

HWA_STATUS _HwaZandorGetRssHwSpecs(HWA_ADAPTER_HANDLE handle, u32* queueCount, u32* tableSize) {
    (void)handle;
    if (queueCount == NULL || tableSize == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *queueCount = 128;
    *tableSize = 128;
    return HWA_SUCCESS;
}

// Index 6 is word 1, byte 2, which holds 6 after _HwaZandorConfigureRss. The word number is masked
// to 32 words, so an index from 128 up wraps round: 130 reads entry 2.
u32 _HwaZandorGetRssRedirectionTableEntry(HWA_ADAPTER_HANDLE handle, u32 index) {
    const u32 word = _HwaReadMacReg(handle, ZANDOR_RETA((index >> 2) & 0x1F));
    return (word >> (8 * (index & 3))) & 0xFF;
}

// One bit stands for one VLAN, 32 to a word: VLAN 100 is word 3, bit 4.
BOOLEAN _HwaZandorIsVlanFilterEnabled(HWA_ADAPTER_HANDLE handle, u32 vlanId) {
    // Past VLAN 4095 the words are other VSIs' tables and other registers: such an id passes no filter.
    const u32 word =
        vlanId / 32 < ZANDOR_VLAN_TABLE_WORDS ? _HwaReadMacReg(handle, ZANDOR_VLAN_TABLE(vlanId / 32)) : 0u;
    const BOOLEAN enabled = (word & (1u << (vlanId & 31))) != 0 ? TRUE : FALSE;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Checking if Vlan: %d is enabled: %s\n", vlanId,
                        enabled ? "TRUE" : "FALSE");
    return enabled;
}

// Filtering can only be switched on here; any other value of `enable` is refused. Every table word
// is set to ones first, then word 1 (VLANs 32 to 63) and the last word are cleared, so
// _HwaZandorIsVlanFilterEnabled answers FALSE for the ids in those two words.
HWA_STATUS _HwaZandorEnableVlanFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (enable != 1) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 i = 0; i < ZANDOR_VLAN_TABLE_WORDS; i++) {
        (void)_HwaZandorWriteMacRegister32(handle, ZANDOR_VLAN_TABLE(i), 0xFFFFFFFFu);
    }
    (void)_HwaZandorWriteMacRegister32(handle, ZANDOR_VLAN_TABLE(1), 0);
    (void)_HwaZandorWriteMacRegister32(handle, ZANDOR_VLAN_TABLE(ZANDOR_VLAN_TABLE_WORDS - 1), 0);
    return HWA_SUCCESS;
}

// ---- PEP number
// ------------------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorGetCachedPepNumber(HWA_ADAPTER_HANDLE handle, u8* pepNumber) {
    HWA_ZANDOR_ADAPTER_INTERFACE* iface = _HwaZandorInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (pepNumber == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // 0xFF marks a number that has not been read. This call does not go to the VPD to get it;
    // _HwaZandorGetPepNumber does.
    if (iface->PepNumber == HWA_ZANDOR_PEP_UNKNOWN) {
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    *pepNumber = iface->PepNumber;
    return HWA_SUCCESS;
}

// Reads VPD bytes through the capability's address and data registers, one aligned dword at a
// time. `capability` is the byte offset of the capability in configuration space, while the access
// functions take dword numbers, hence the divisions by 4. `buffer` needs room for `count` bytes
// and may be partly filled on failure.
HWA_STATUS _HwaZandorReadVpd(HWA_DEVICE_LOCATION* location, u32 capability, u32 address, u32 count,
                             u8* buffer) {
    const u32 end = address + count;
    u32 copied = 0;
    // The device hands out whole dwords, so the walk starts at the aligned address below. Address
    // 6 with count 3 reads the dwords at 4 and 8 and keeps bytes 6, 7 and 8.
    for (u32 aligned = address & 0xFFFCu; aligned < end; aligned += 4) {
        u32 control = 0;
        HWA_STATUS status = HwaReadPciConfig32(location, capability / 4, &control);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to read PCI config space\n");
            return status;
        }
        // The low half, with the capability id and the link to the next capability, is written
        // back as read. The upper half takes the address with bit 31 clear, which is what asks the
        // device for a read.
        control = (control & 0xFFFFu) | ((aligned & 0x7FFFu) << 16);
        status = HwaWritePciConfig32(location, capability / 4, control);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to write PCI config space\n");
            return status;
        }
        bool complete = false;
        for (u32 reads = kVpdPollReads; reads > 0; reads--) {
            status = HwaReadPciConfig32(location, capability / 4, &control);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to read PCI config space\n");
                return status;
            }
            // The device sets bit 31 once the data register holds the requested dword; data taken
            // earlier could belong to a previous address.
            if ((control & 0x80000000u) != 0) {
                complete = true;
                break;
            }
            HwaDelayMilliseconds(1);
        }
        if (!complete) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to read PCI config space\n");
            return HWA_PCI_CAPABILITY_NOT_FOUND;
        }
        u32 data = 0;
        status = HwaReadPciConfig32(location, (capability + 4) / 4, &data);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to read PCI config space\n");
            return status;
        }
        // The lowest data byte belongs to the lowest address. Bytes outside the requested range
        // are dropped, which matters for the first and the last dword.
        for (u32 b = 0; b < 4; b++) {
            const u32 at = aligned + b;
            if (at >= address && at < end) {
                buffer[copied++] = static_cast<u8>(data >> (8 * b));
            }
        }
    }
    return HWA_SUCCESS;
}

// Walks the VPD resources from address 0 and looks through the read-only and read-write sections
// for the keyword "VP", whose value is the number. `pepNumber` is written on success only, and
// every failure comes back as HWA_NOT_SUPPORTED_IN_CURRENT_MODE.
HWA_STATUS _HwaZandorFindPepInVpd(HWA_DEVICE_LOCATION* location, u32 capability, u8* pepNumber) {
    u32 address = 0;
    u8 bytes[3] = {};
    // Reads at the current address into `bytes` without moving on, so the code after each call
    // advances `address` itself. `count` must not exceed the 3 bytes there.
    auto read = [&](u32 count) {
        if (ReadVpdByte(location, capability, address, count, bytes) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to read PCI VPD capability data\n");
            return false;
        }
        return true;
    };
    // Every step moves forward; VPD addresses end at 0x7FFF, so a walk that runs past it is a corrupted
    // structure.
    while (address < kVpdAddressLimit) {
        if (!read(1)) {
            return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
        }
        const u8 tag = bytes[0];
        address++;
        if (tag == kVpdTagIdString) {
            if (!read(1)) {
                return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
            }
            address += bytes[0] + 2u;
            continue;
        }
        if (tag == kVpdTagReadOnly || tag == kVpdTagReadWrite) {
            if (!read(2)) {
                return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
            }
            // The section length is stored low byte first: 0x20 0x01 is 288. It is signed because
            // an entry reaching past the section's end takes it below zero, which ends the inner
            // loop.
            s32 left = bytes[0] | (bytes[1] << 8);
            address += 2;
            while (left > 0) {
                if (!read(2)) {
                    return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
                }
                // An entry is a two-byte keyword, a length byte and the data. `address` and `left`
                // must move by the same amounts, or the end of the section would be missed.
                const bool isPep = bytes[0] == 'V' && bytes[1] == 'P';
                address += 2;
                left -= 2;
                if (isPep) {
                    // These three bytes are the length, which must be 2, and the two characters of
                    // the value. A one-digit number has a zero as its second character.
                    if (!read(3)) {
                        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
                    }
                    // The number is one or two decimal digits; anything else would name another
                    // endpoint's records.
                    const bool digits = IsDigit(bytes[1]) && (bytes[2] == 0 || IsDigit(bytes[2]));
                    if (bytes[0] != 2 || !digits) {
                        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                                            "PCI VPD capability structure element is corrupted\n");
                        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
                    }
                    // '1' '2' gives 12, and '7' followed by 0 gives 7. The result lies between 0
                    // and 99, so it cannot be mistaken for the 0xFF that marks an unread number.
                    const u8 d1 = static_cast<u8>(bytes[1] - '0');
                    *pepNumber =
                        bytes[2] != 0 ? static_cast<u8>(d1 * 10 + static_cast<u8>(bytes[2] - '0')) : d1;
                    return HWA_SUCCESS;
                }
                if (!read(1)) {
                    return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
                }
                // Skips the length byte and the data of an entry with another keyword: length 5
                // moves on by 6.
                address += bytes[0] + 1u;
                left -= bytes[0] + 1;
            }
            continue;
        }
        if (tag == kVpdTagEnd) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Structure element containing PEP number not found\n");
            return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
        }
        // Any other tag ends the walk as corrupted, since its length is not known here and the
        // next tag could not be found.
        break;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "PCI VPD capability corrupted\n");
    return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
}

// Reads the number afresh from the device: configuration space into a temporary buffer, the VPD
// capability found in it, then the search through the VPD. The result goes to the caller only; the
// number kept in the family record is not updated here.
HWA_STATUS _HwaZandorGetPepNumber(HWA_ADAPTER_HANDLE handle, u8* pepNumber) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (pepNumber == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    auto* config = static_cast<u32*>(HwaAllocateMemory(kExtendedConfigDwords * 4, __FILE__, __LINE__));
    if (config == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(config, 0, kExtendedConfigDwords * 4);
    HWA_STATUS status = HwaReadPciExConfigDwords(&adapter->Location, config, kExtendedConfigDwords);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to read PEP number from PCI config space\n");
    } else {
        u32 capability = 0;
        // `capability` receives the offset that the VPD functions use for their address and data
        // registers.
        if (HwaFindPciCapability(config, kVpdCapabilityId, &capability) == NULL) {
            HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                                "Failed to read PEP number from PCI config space - VPD not present\n");
            status = HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
        } else {
            status = _HwaZandorFindPepInVpd(&adapter->Location, capability, pepNumber);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to read PEP number from VPD PCI capability\n");
            }
        }
    }
    // All paths after the allocation meet here, so the buffer is released on success and on
    // failure alike. An early return added above would have to free it itself.
    HwaFreeMemory(config, __FILE__, __LINE__);
    return status;
}
