// How three of the 40-gigabit loopbacks are switched: the switch loopback through a VEB, the MAC loopback
// by programming the port's MAC registers (firmware without a loopback command), and the PHY and external
// loopbacks of the Birrel PHY (QUILLO_DEV_ID_BIRREL_PHY_A). The loopback mode selection calls them.
#pragma once
#include "device_i.h"

// `mode` is the loopback code asked for: the first generation's MAC loopback (1) runs without a VEB. 0, or
// 0xC86A0006 when the VSI context cannot be read or written; an enable refused so takes back the VEB it
// made.
HWA_STATUS _HwaQuilloSetLoopbackOnSwitch(HWA_ADAPTER_HANDLE handle, u32 mode, BOOLEAN enable);
// TRUE; the control word as it was before the enable is kept per adapter for the disable.
BOOLEAN _HwaQuilloSetLoopbackModeMac(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// The Birrel PHY's loopbacks as the PHY and the MAC report them.
BOOLEAN _HwaQuilloIsExternalLoopbackBrrlEnabled(HWA_ADAPTER_HANDLE handle);
BOOLEAN _HwaQuilloIsPhyLoopbackBrrlEnabled(HWA_ADAPTER_HANDLE handle);
// The enables wait up to 10 s (external) or 5 s (PHY) for the loopback to be recognised.
BOOLEAN _HwaQuilloEnableExternalLoopbackBrrl(HWA_ADAPTER_HANDLE handle);
BOOLEAN _HwaQuilloDisableExternalLoopbackBrrl(HWA_ADAPTER_HANDLE handle);
BOOLEAN _HwaQuilloEnablePhyLoopbackBrrl(HWA_ADAPTER_HANDLE handle);
BOOLEAN _HwaQuilloDisablePhyLoopbackBrrl(HWA_ADAPTER_HANDLE handle);
