// The 10-gigabit adapter module's link operations: link reset from the library's link settings (kept
// in the adapter's cached copy), the link state, settings and capabilities, the link-change test, the
// pause time of the current transmit queue, the media, the pluggable-module class and physical layers,
// and the line loopback of the first two generations.
#pragma once
#include "device_i.h"

// The media code of a QSFP+ cage (beside the device layer's copper, fibre and SerDes codes).
#define HWA_TUNDRO_MEDIA_QSFP 2u
// Pause-time registers: one per two transmit queues, the even queue in bits 15:0.
#define HWA_TUNDRO_PAUSE_TIME_BASE 0x03200u
// Line loopback of the MAC (t101, t102) and of the `tn` PHY (PHY XS control bit 14).
#define HWA_TUNDRO_MAC_LINE_LOOPBACK_REG 0x042B8u
#define HWA_TUNDRO_MAC_LINE_LOOPBACK 0x00000800u
#define HWA_TUNDRO_TN_LINE_LOOPBACK 0x4000u
// The link-change cause in the interrupt cause register.
#define HWA_TUNDRO_LINK_STATUS_CHANGE 0x00100000u

HWA_STATUS HwaTundroResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state);
HWA_STATUS HwaTundroGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state);
HWA_STATUS _HwaTundroGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
HWA_STATUS _HwaTundroGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities);
BOOLEAN _HwaTundroHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroGetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u32* pauseTime);
HWA_STATUS _HwaTundroSetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u16 pauseTime);
u32 _HwaTundroGetMediaType(HWA_ADAPTER_HANDLE handle);
u32 _HwaTundroGetSfpType(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroGetPhysicalLayer(HWA_ADAPTER_HANDLE handle, u64* physicalLayer);
HWA_STATUS _HwaTundroYonnSetLineLoopback(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
