// The 10-gigabit adapter module's loopback modes: applying and undoing the MAC, PHY, transceiver and
// external (cable) loops of every 10-gigabit controller. The loopback switch of adapter control
// (tundro_control.cpp) reaches the two dispatchers through the family record's `path_ops`.
#pragma once
#include "device_i.h"

struct HWA_TUNDRO_PATH_OPERATIONS;

// How long the t106_a's transceiver loopback waits for the internal PHY's PMD restart (side-band
// 0x5054 bit 31) to clear: polls this far apart, before it gives up with 0xC86A0004.
#define HWA_TUNDRO_PMD_RESTART_POLLS 1000u
#define HWA_TUNDRO_PMD_RESTART_POLL_US 10u
// The t105's external loopback waits for the link: polls this far apart.
#define HWA_TUNDRO_EXTERNAL_LINK_POLLS 200u
#define HWA_TUNDRO_EXTERNAL_LINK_POLL_US 100u

// Undoes mode 0 none, 1 MAC, 2 PHY, 3 transceiver or 4 external; any other mode answers 0xC86A0003.
// `loopback_mode` is 0 afterwards in every case.
HWA_STATUS _HwaTundroRevertLoopbackMode(HWA_ADAPTER_HANDLE handle, u32 mode);
// Applies one of the modes above (0 does nothing); any other mode answers 0xC86A0003.
HWA_STATUS _HwaTundroApplyLoopbackMode(HWA_ADAPTER_HANDLE handle, u32 mode);

HWA_STATUS _HwaTundroApplyMacLoopback(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroRevertMacLoopback(HWA_ADAPTER_HANDLE handle);
// PHY types 2, 3, 7, 8 and 28 only (else 0xC86A0003).
HWA_STATUS _HwaTundroApplyPhyLoopback(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroRevertPhyLoopback(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroApplyTransceiverLoopback(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroRevertTransceiverLoopback(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroApplyExternalLoopback(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroRevertExternalLoopback(HWA_ADAPTER_HANDLE handle);

// The t101's analog part of MAC loopback; clearing does nothing unless it is set.
HWA_STATUS _HwaTundroSetT101MacLoopbackAnalog(HWA_ADAPTER_HANDLE handle);
void _HwaTundroClearT101MacLoopbackAnalog(HWA_ADAPTER_HANDLE handle);

// Installs the revert and apply steps and the t101 analog clearing into the family record's path
// operations.
void _HwaTundroInstallLoopbackOperations(HWA_TUNDRO_PATH_OPERATIONS* ops);
