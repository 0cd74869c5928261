// The 40-gigabit loopback mode: reading which loopback the port is in and switching it. The link reset and
// the link state use it; only the firmware's MAC loopback and the MAC register reading exist in this build
// (the switch, Birrel and Yonn PHY loopbacks come with their groups).
#pragma once
#include "device_i.h"

// The current loopback (HWA_LOOPBACK_*): the firmware's report, then the MAC loopback bits.
HWA_STATUS _HwaQuilloGetLoopbackMode(HWA_ADAPTER_HANDLE handle, u32* mode);
// TRUE when the port is in `mode` afterwards.
BOOLEAN _HwaQuilloSetLoopbackMode(HWA_ADAPTER_HANDLE handle, u32 mode);
