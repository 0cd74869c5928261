// The 40-gigabit adapter's VLAN filtering on the main VSI (a port VLAN the VSI tags and strips, or a block
// of 127 VLANs for the adapter's own address) and the port VLAN tag; the 102 statistics counters read
// from the port's and the main VSI's statistics registers, relative to baselines taken at the last clear.
#pragma once
#include "device_i.h"

// Entries of the statistics block; the block callers get is this many 64-bit counters.
#define HWA_QUILLO_STATISTICS_ENTRIES 102u
#define HWA_QUILLO_STATISTICS_BYTES (HWA_QUILLO_STATISTICS_ENTRIES * 8u)
// VLANs of one enable without a single VLAN (ids first .. first + 126), and the ids the flag answers for.
#define HWA_QUILLO_VLAN_BLOCK 127u
#define HWA_QUILLO_VLAN_FILTER_IDS 128u

// The counters and the baselines of the same shape.
struct HWA_QUILLO_STATISTICS {
    u64 Entries[HWA_QUILLO_STATISTICS_ENTRIES];
};
static_assert(sizeof(HWA_QUILLO_STATISTICS) == HWA_QUILLO_STATISTICS_BYTES, "816 bytes of statistics");

// The entry of the CRC (or alignment) errors, which GetHwStatFailures reports.
#define HWA_QUILLO_STAT_CRC_ERRORS 13u

// ---- VLAN filtering ---------------------------------------------------------------------------------------
// Enable: the main VSI tags one port VLAN `vlanId` (single) or accepts the block vlanId .. vlanId + 126, and
// filters for the adapter's address with those VLANs are added; filters of an earlier enable are removed
// first. Disable removes them (and with `single` takes the port VLAN away). 0xC86A0A02 for a firmware
// failure, after which the filters, the VSI, its stored properties and the flag are as they were (the
// steps done are undone); a failed MAC address read is returned as it is.
HWA_STATUS _HwaQuilloSetupVlanFilteringEx(HWA_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN single,
                                          u16 vlanId);
// The main VSI's port VLAN tag; the installed filters stay. A refused change leaves the stored properties.
HWA_STATUS _HwaQuilloChangeVlanTag(HWA_ADAPTER_HANDLE handle, u16 tag);
// VLANs 1 .. 127.
HWA_STATUS _HwaQuilloEnableVlanFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// The filtering flag for ids below 128, FALSE above.
BOOLEAN _HwaQuilloIsVlanFilterEnabled(HWA_ADAPTER_HANDLE handle, u32 vlanId);

// ---- statistics -------------------------------------------------------------------------------------------
// All counters refreshed and copied (816 bytes). 0xC86A0002 for a shorter length (whatever the buffer),
// 1 for no buffer.
HWA_STATUS _HwaQuilloGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length);
// Takes the current readings as the baselines and zeroes the counters. 0.
HWA_STATUS _HwaQuilloClearAdapterStatistics(HWA_ADAPTER_HANDLE handle);
// Refreshes the transmit and/or receive packet and byte counters. 0.
HWA_STATUS _HwaQuilloUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
// CRC errors since the last clear.
u32 _HwaQuilloGetHwStatFailures(HWA_ADAPTER_HANDLE handle);
// One counter: the low register, with `high` (not 0) the register holding its upper bits, into *entry as
// the reading less `baseline`. A reading below the baseline (the counter wrapped since the clear) counts on
// across the wrap of its width (48 bits with a high register, else 32).
void _HwaQuilloReadStatisticCounter(HWA_ADAPTER_HANDLE handle, u32 low, u32 high, u64* entry, u64 baseline);
