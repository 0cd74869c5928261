// Module 5 glue: VLAN filtering on the main VSI, the port VLAN tag, and the statistics counters.
#include "quillo_vlan_stats.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "quillo_i.h"
#include "quillo_tools_aq.h"
#include "shared/quillo_aq_switch.h"
#include "shared/quillo_regs.h"

namespace {

constexpr u32 kVsiErrorMask = HWA_DEBUG_ERRORS | HWA_DEBUG_START_STOP_RESET;
constexpr u32 kVlanTaggingMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;
constexpr u32 kVsiConfigurationMask = HWA_DEBUG_ERRORS;

// The VSI properties VLAN filtering writes: the sections an update carries, the VLAN mode flags, the port
// VLAN and the two bits of byte 6 that let the block of VLANs through untagged by the port.
constexpr u16 kSectionsWithoutVlan = 0x0005;
constexpr u16 kSectionsWithVlan = 0x0007;
constexpr u32 kVlanModeByte = 12;
constexpr u8 kVlanModeAll = 0x03;
constexpr u8 kVlanModePortVlan = 0x1F;
constexpr u32 kPortVlanByte = 8;
constexpr u32 kVlanBlockByte = 6;
constexpr u8 kVlanBlockBits = 0x06;
// The highest VLAN id a filter can carry.
constexpr u32 kLastVlanId = 0xFFF;

void Put16(u8* p, u16 value) {
    p[0] = static_cast<u8>(value);
    p[1] = static_cast<u8>(value >> 8);
}

// ---- statistics registers ----

enum Scope : u8 { kPort, kVsi };
enum Width : u8 { k32, k48 };
// A run of counters: `count` entries from `entry`, their registers `step` apart from `reg`.
struct CounterRun {
    u8 entry;
    u8 count;
    u32 reg;
    u32 step;
    Width width;
    Scope scope;
};

// The transmit counters, in the order they are read.
constexpr CounterRun kTransmit[] = {
    {74, 5, 0x3006A0, 0x20, k48, kPort}, {80, 1, 0x300740, 0, k48, kPort}, {6, 1, 0x300680, 0, k48, kPort},
    {7, 3, 0x3009C0, 0x20, k48, kPort},  {10, 1, 0x348000, 0, k32, kPort}, {96, 1, 0x328000, 0, k48, kVsi},
    {97, 3, 0x33C000, 0xC00, k48, kVsi}, {101, 1, 0x344000, 0, k32, kVsi},
};
// The receive counters.
constexpr CounterRun kReceive[] = {
    {63, 5, 0x300480, 0x20, k48, kPort}, {69, 1, 0x300520, 0, k48, kPort}, {0, 1, 0x300000, 0, k48, kPort},
    {1, 3, 0x3005A0, 0x20, k48, kPort},  {4, 1, 0x300600, 0, k32, kPort},  {90, 1, 0x358000, 0, k48, kVsi},
    {91, 3, 0x36C000, 0xC00, k48, kVsi}, {94, 1, 0x310000, 0, k32, kVsi},  {95, 1, 0x36E400, 0, k32, kVsi},
};
// The CRC error counter's register (entry HWA_QUILLO_STAT_CRC_ERRORS).
constexpr u32 kCrcErrors = 0x300080;
// The error and size counters only a full statistics read refreshes.
constexpr CounterRun kGeneral[] = {
    {37, 1, 0x300980, 0, k32, kPort}, {38, 1, 0x3009A0, 0, k32, kPort}, {13, 1, kCrcErrors, 0, k32, kPort},
    {14, 1, 0x3000E0, 0, k32, kPort}, {15, 1, 0x3000C0, 0, k32, kPort}, {81, 1, 0x300060, 0, k32, kPort},
    {16, 1, 0x300020, 0, k32, kPort}, {17, 1, 0x300040, 0, k32, kPort}, {18, 1, 0x3000A0, 0, k32, kPort},
    {70, 1, 0x300100, 0, k32, kPort}, {71, 1, 0x300560, 0, k32, kPort}, {72, 1, 0x300120, 0, k32, kPort},
    {73, 1, 0x300580, 0, k32, kPort}, {19, 1, 0x300140, 0, k32, kPort}, {20, 1, 0x300160, 0, k32, kPort},
};
// Eight counters each, read one of every run at a time.
constexpr CounterRun kGeneralByEight[] = {
    {55, 8, 0x300380, 0x20, k32, kPort}, {39, 8, 0x300780, 0x20, k32, kPort},
    {47, 8, 0x300880, 0x20, k32, kPort}, {21, 8, 0x300180, 0x20, k32, kPort},
    {29, 8, 0x300280, 0x20, k32, kPort},
};
constexpr u32 kByEight = 8;
// The upper half of a 48-bit counter.
constexpr u32 kHighHalf = 4;
// Port and VSI counters are 8 bytes apart.
constexpr u32 kCounterStride = 8;

struct StatisticsPlace {
    HWA_QUILLO_ADAPTER_INTERFACE* iface;
    u32 port;
    u32 vsi;
};

StatisticsPlace PlaceOf(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_ADAPTER_INTERFACE* iface) {
    return {iface, _HwaQuilloGetPortNumber(handle), iface->head.access.MainVsiContext.vsi_number};
}

void ReadCounter(HWA_ADAPTER_HANDLE handle, const StatisticsPlace& place, const CounterRun& run, u32 i) {
    // The VSI number is the firmware's answer: one beyond the switch's VSIs names no counter of the VSI (its
    // register would be some other one), so the entry is left as it is.
    if (run.scope == kVsi && place.vsi >= QUILLO_VSI_COUNT) {
        return;
    }
    const u32 low = run.reg + run.step * i + kCounterStride * (run.scope == kPort ? place.port : place.vsi);
    const u32 entry = run.entry + i;
    _HwaQuilloReadStatisticCounter(handle, low, run.width == k48 ? low + kHighHalf : 0,
                                   &place.iface->Statistics.Entries[entry],
                                   place.iface->StatisticsBaseline.Entries[entry]);
}

template <size_t N>
void ReadRuns(HWA_ADAPTER_HANDLE handle, const StatisticsPlace& place, const CounterRun (&runs)[N]) {
    for (const CounterRun& run : runs) {
        for (u32 i = 0; i < run.count; i++) {
            ReadCounter(handle, place, run, i);
        }
    }
}

void Refresh(HWA_ADAPTER_HANDLE handle, const StatisticsPlace& place, BOOLEAN transmit, BOOLEAN receive) {
    if (transmit) {
        ReadRuns(handle, place, kTransmit);
    }
    if (receive) {
        ReadRuns(handle, place, kReceive);
    }
}

} // namespace

// ---- VLAN filtering
// -----------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloSetupVlanFilteringEx(HWA_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN single,
                                          u16 vlanId) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_HwaQuilloSetupVlanFilteringEx");
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u16 count = single ? 1 : HWA_QUILLO_VLAN_BLOCK;
    if (enable && static_cast<u32>(vlanId) + count - 1 > kLastVlanId) {
        return HWA_PARAMETER_INVALID;
    }
    // The second tag of a 32-byte descriptor is where a receive sees the VLAN.
    (void)HwaSetRxDescriptorType(handle, HWA_QUILLO_RX_DESCRIPTOR_32);
    u8 mac[6] = {};
    const HWA_STATUS read = HwaReadAdapterMacAddress(handle, mac);
    if (read != HWA_SUCCESS) {
        return read;
    }
    quillo_vsi_context& stored = iface->head.access.MainVsiContext;
    const u16 seid = static_cast<u16>(iface->head.access.MainVsiSeid);
    // A call either does all of its work or leaves the firmware's filters and VSI, the stored VSI
    // properties and the flag as it found them, so that the next call starts from what is really
    // installed: a step the firmware refuses undoes the steps before it.
    return _HwaQuilloWithToolsAq(handle, [&](quillo_hw* hw) {
        quillo_macvlan_element elements[HWA_QUILLO_VLAN_FILTER_IDS];
        const auto filters = [&](bool add, u16 first, u16 n) {
            std::memset(elements, 0, sizeof(elements));
            for (u16 i = 0; i < n; i++) {
                std::memcpy(elements[i].mac_addr, mac, sizeof(mac));
                elements[i].vlan_tag = static_cast<u16>(first + i);
                elements[i].flags = QUILLO_MACVLAN_PERFECT_MATCH;
            }
            return (add ? quillo_aq_add_macvlan(hw, seid, elements, n, NULL)
                        : quillo_aq_remove_macvlan(hw, seid, elements, n, NULL)) == QUILLO_STATUS_OK;
        };
        // The filters of the last enable go, whatever ids this call names: those are the ones installed.
        const bool installed = iface->VlanFilteringEnabled != 0;
        const u16 installedFirst = iface->VlanFilterFirst;
        const u16 installedCount = iface->VlanFilterCount;
        // Puts the filters removed by this call back; the flag says whether they are there again.
        const auto reinstall = [&] {
            if (installed) {
                iface->VlanFilteringEnabled = filters(true, installedFirst, installedCount) ? 1 : 0;
            }
        };
        if (installed) {
            if (!filters(false, installedFirst, installedCount)) {
                HwaMaskedDebugPrint(kVlanTaggingMask, "Unable to disable VLAN tagging\n");
                return HWA_ADMIN_QUEUE_COMMAND_FAILED;
            }
            iface->VlanFilteringEnabled = 0;
            if (!enable && single) {
                quillo_vsi_context fresh = stored;
                fresh.seid = seid;
                if (quillo_aq_get_vsi_params(hw, &fresh) != QUILLO_STATUS_OK) {
                    reinstall();
                    return HWA_ADMIN_QUEUE_COMMAND_FAILED;
                }
                Put16(fresh.info + QUILLO_VSI_PROP_VALID_SECTIONS_BYTE, kSectionsWithoutVlan);
                fresh.info[kVlanModeByte] = kVlanModeAll;
                const quillo_status_code sc = quillo_aq_update_vsi_params(hw, &fresh, NULL);
                if (sc != QUILLO_STATUS_OK) {
                    HwaMaskedDebugPrint(kVsiErrorMask, "%s: Error - failed to setup VSI loopback (SC %d)\n",
                                        "_HwaQuilloSetupVlanFilteringEx", sc);
                    reinstall();
                    return HWA_ADMIN_QUEUE_COMMAND_FAILED;
                }
                stored = fresh;
            }
        }
        if (!enable) {
            return HWA_SUCCESS;
        }
        quillo_vsi_context next = stored;
        next.seid = seid;
        Put16(next.info + QUILLO_VSI_PROP_VALID_SECTIONS_BYTE, kSectionsWithVlan);
        if (single) {
            next.info[kVlanModeByte] = kVlanModePortVlan;
            Put16(next.info + kPortVlanByte, vlanId);
            next.info[kVlanBlockByte] = static_cast<u8>(next.info[kVlanBlockByte] & ~kVlanBlockBits);
        } else {
            next.info[kVlanModeByte] = kVlanModeAll;
            next.info[kVlanBlockByte] = static_cast<u8>(next.info[kVlanBlockByte] | kVlanBlockBits);
        }
        const quillo_status_code sc = quillo_aq_update_vsi_params(hw, &next, NULL);
        if (sc != QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(kVsiErrorMask, "%s: Error - failed to setup VSI loopback (SC %d)\n",
                                "_HwaQuilloSetupVlanFilteringEx", sc);
            reinstall();
            return HWA_ADMIN_QUEUE_COMMAND_FAILED;
        }
        if (!filters(true, vlanId, count)) {
            HwaMaskedDebugPrint(kVlanTaggingMask, "Unable to enable VLAN tagging\n");
            // The VSI goes back to the properties it had, in the sections the update above changed: a VSI
            // left tagging a port VLAN without its filter would take that VLAN's frames from the wire.
            quillo_vsi_context before = stored;
            before.seid = seid;
            Put16(before.info + QUILLO_VSI_PROP_VALID_SECTIONS_BYTE, kSectionsWithVlan);
            (void)quillo_aq_update_vsi_params(hw, &before, NULL);
            reinstall();
            return HWA_ADMIN_QUEUE_COMMAND_FAILED;
        }
        stored = next;
        iface->VlanFilteringEnabled = 1;
        iface->VlanFilterFirst = vlanId;
        iface->VlanFilterCount = count;
        return HWA_SUCCESS;
    });
}

HWA_STATUS _HwaQuilloChangeVlanTag(HWA_ADAPTER_HANDLE handle, u16 tag) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The stored properties take the new tag only once the firmware has it: a refused change would
    // otherwise reach the device with the next update that writes them.
    quillo_vsi_context vsi = head->access.MainVsiContext;
    vsi.seid = static_cast<u16>(head->access.MainVsiSeid);
    return _HwaQuilloWithToolsAq(handle, [&](quillo_hw* hw) {
        quillo_status_code sc = quillo_aq_get_vsi_params(hw, &vsi);
        if (sc != QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(kVsiConfigurationMask,
                                "%s: Error - failed to read VSI configuration (SC %d)\n",
                                "_HwaQuilloChangeVlanTag", sc);
            return HWA_ADMIN_QUEUE_COMMAND_FAILED;
        }
        Put16(vsi.info + QUILLO_VSI_PROP_VALID_SECTIONS_BYTE, kSectionsWithoutVlan);
        Put16(vsi.info + kPortVlanByte, tag);
        sc = quillo_aq_update_vsi_params(hw, &vsi, NULL);
        if (sc != QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(kVsiConfigurationMask,
                                "%s: Error - failed to setup VSI configuration (SC %d)\n",
                                "_HwaQuilloChangeVlanTag", sc);
            return HWA_ADMIN_QUEUE_COMMAND_FAILED;
        }
        head->access.MainVsiContext = vsi;
        return HWA_SUCCESS;
    });
}

HWA_STATUS _HwaQuilloEnableVlanFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    return _HwaQuilloSetupVlanFilteringEx(handle, enable, FALSE, 1);
}

BOOLEAN _HwaQuilloIsVlanFilterEnabled(HWA_ADAPTER_HANDLE handle, u32 vlanId) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL || vlanId >= HWA_QUILLO_VLAN_FILTER_IDS) {
        return FALSE;
    }
    return iface->VlanFilteringEnabled ? TRUE : FALSE;
}

// ---- statistics
// ---------------------------------------------------------------------------------------------

void _HwaQuilloReadStatisticCounter(HWA_ADAPTER_HANDLE handle, u32 low, u32 high, u64* entry, u64 baseline) {
    if (entry == NULL) {
        return;
    }
    const u64 lowWord = _HwaReadMacReg(handle, low);
    u64 value = lowWord;
    u64 span = 0xFFFFFFFFull;
    if (high != 0) {
        value = static_cast<u64>(_HwaReadMacReg(handle, high)) << 32 | lowWord;
        span = 0xFFFFFFFFFFFFull;
    }
    // A counter that wrapped since the clear counts on from its width's end.
    *entry = value >= baseline ? value - baseline : (value - baseline) & span;
}

HWA_STATUS _HwaQuilloUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    Refresh(handle, PlaceOf(handle, iface), transmit, receive);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (length < HWA_QUILLO_STATISTICS_BYTES) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const StatisticsPlace place = PlaceOf(handle, iface);
    Refresh(handle, place, TRUE, TRUE);
    ReadRuns(handle, place, kGeneral);
    for (u32 i = 0; i < kByEight; i++) {
        for (const CounterRun& run : kGeneralByEight) {
            ReadCounter(handle, place, run, i);
        }
    }
    std::memcpy(buffer, &iface->Statistics, HWA_QUILLO_STATISTICS_BYTES);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloClearAdapterStatistics(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    std::memset(&iface->Statistics, 0, sizeof(iface->Statistics));
    std::memset(&iface->StatisticsBaseline, 0, sizeof(iface->StatisticsBaseline));
    // With no baselines every entry reads its register's value: those become the baselines.
    HWA_QUILLO_STATISTICS readings;
    (void)_HwaQuilloGetAdapterStatistics(handle, &readings, sizeof(readings));
    iface->StatisticsBaseline = readings;
    std::memset(&iface->Statistics, 0, sizeof(iface->Statistics));
    return HWA_SUCCESS;
}

u32 _HwaQuilloGetHwStatFailures(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return 0;
    }
    // The entry keeps the count since the clear, as every other entry does.
    u64* entry = &iface->Statistics.Entries[HWA_QUILLO_STAT_CRC_ERRORS];
    _HwaQuilloReadStatisticCounter(handle, kCrcErrors + kCounterStride * _HwaQuilloGetPortNumber(handle), 0,
                                   entry, iface->StatisticsBaseline.Entries[HWA_QUILLO_STAT_CRC_ERRORS]);
    return static_cast<u32>(*entry);
}
