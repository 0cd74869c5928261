// The 40-gigabit adapter's station address and what its main VSI accepts: the address comes from the
// firmware (MAC address read) under the Tools admin queue, never from the NVM; the filters are the
// firmware's MAC/VLAN and promiscuous settings of the main VSI recorded when the adapter was started.
#pragma once
#include "quillo_access.h"

// Promiscuous request flags of SetPromiscuousMode; other bits are ignored, a clear bit switches off.
#define HWA_QUILLO_PROMISCUOUS_UNICAST 0x1u
#define HWA_QUILLO_PROMISCUOUS_MULTICAST 0x2u
#define HWA_QUILLO_PROMISCUOUS_BROADCAST 0x4u
#define HWA_QUILLO_PROMISCUOUS_ALL                                                                           \
    (HWA_QUILLO_PROMISCUOUS_UNICAST | HWA_QUILLO_PROMISCUOUS_MULTICAST | HWA_QUILLO_PROMISCUOUS_BROADCAST)

// The LAN address in wire order. 0xC86A2014 when another agent holds the Tools queue (nothing sent);
// 0xC86A2019 when the command fails or the firmware does not mark the LAN address valid (the output is
// then left as it was).
HWA_STATUS _HwaQuilloReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* address);
// Adds one perfect filter for the address to the main VSI; the index is not used. 0xC86A0A02 on failure.
HWA_STATUS _HwaQuilloSetAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u32 index, u8* address);
// Broadcast, unicast and multicast promiscuous of the main VSI, in that order, each written on or off
// under the Tools queue; the first failure stops with its message and 0xC86A0A02, after the modes written
// before it were put back as they were.
HWA_STATUS _HwaQuilloSetPromiscueousMode(HWA_ADAPTER_HANDLE handle, u32 flags);
// The promiscuous flags the main VSI runs with as far as the library knows: the last ones it took whole,
// else the firmware's power-on state (broadcasts only). What a failed start puts back.
u32 _HwaQuilloPromiscuousFlags(const HWA_QUILLO_ADAPTER_HEAD* head);
