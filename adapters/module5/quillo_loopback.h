// The 40-gigabit loopback mode: reading which loopback the port is in and switching it (the link reset,
// the link state, the release and the diagnostics use it), and the MAC's line loopback.
#pragma once
#include "device_i.h"

// The current loopback (HWA_LOOPBACK_*): the firmware's report, then the MAC loopback bits.
HWA_STATUS _HwaQuilloGetLoopbackMode(HWA_ADAPTER_HANDLE handle, u32* mode);
// TRUE when the port is in `mode` afterwards. A change between two loopbacks passes through none; a mode the
// port cannot run (3, 5, above 7, or a PHY, external or PCS loopback its PHY has not) is refused before
// the running loopback is touched.
BOOLEAN _HwaQuilloSetLoopbackMode(HWA_ADAPTER_HANDLE handle, u32 mode);
// YonnSetLineLoopback on boards without the Yonn PHY: the MAC's line loopback bits; always 0.
HWA_STATUS _HwaQuilloSetLineLoopback(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
