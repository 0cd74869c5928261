// Receive-side scaling on the 40-gigabit adapter's main VSI (the diagnostics' RSS offload test uses it):
// the hardware's limits, the default key and lookup table (through the registers, or through the
// firmware on the chips that take them there), switching RSS on and off, reading one redirection entry;
// and the removal of the port address's MAC/VLAN filter from the main VSI when the adapter starts.
// Capability and switch-configuration discovery are in quillo_access.h.
#pragma once
#include "device_i.h"

// Queues the default lookup table spreads over.
#define HWA_QUILLO_RSS_QUEUES 8u

// The queue count (8) and the table size of the device capabilities; 0xC86A0003 without RSS.
HWA_STATUS _HwaQuilloGetRssHwSpecs(HWA_ADAPTER_HANDLE handle, u32* queueCount, u32* tableSize);
// Enable: the table size bit, the default key and table, the hash switches, receive queue 0 given back
// and the main VSI mapped onto 8 queues (0xC86A0A02 when its context cannot be read). Disable: the hash
// switches off. 0xC86A0003 without RSS.
HWA_STATUS _HwaQuilloSetupRss(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// Entry `index` of the redirection table (the index taken modulo the 512 entries the registers hold).
u32 _HwaQuilloGetRssRedirectionTableEntry(HWA_ADAPTER_HANDLE handle, u32 index);

// The default key and a table that cycles through queues 0..7, written to the registers. 0.
HWA_STATUS _HwaQuilloSetDefaultRssRegisters(HWA_ADAPTER_HANDLE handle);
// The same through the firmware, for the main VSI: 0, 0xC86A0A02 for a refused key or table, 0xC86A0002
// when the table cannot be allocated.
HWA_STATUS _HwaQuilloSetDefaultRssByAq(HWA_ADAPTER_HANDLE handle);

// Removes the port address's perfect filter from the main VSI; failures are only printed.
void _HwaQuilloRemoveMacSaDaFilter(HWA_ADAPTER_HANDLE handle);
