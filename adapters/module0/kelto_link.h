// The gigabit adapter's link: the settings a caller asks for and their mapping onto the shared code's
// record, the link reset, the link state, capabilities and media, and the flow-control pause time.
//
// The settings travel in HWA_LINK_SETTINGS (a copy kept in the adapter object), the state in
// HWA_LINK_STATE; both use the library's speed/duplex codes (HWA_LINK_10_HALF ... HWA_LINK_2500_FULL),
// while the shared code's advertisement marks 2500 full duplex with bit 7 (the value 0x42F goes down as
// 0xAF and comes back as 0x42F).
#pragma once
#include "device_i.h"
#include "hwatypes.h"
#include "shared/vesk_hw.h"


// ---- operations (slots of the operation table) --------------------------------------------------------------
// ResetLink applies the settings given (or reuses the adapter's, without re-applying them), sets up the link
// or the loopback the settings name, and reports the link state; no link afterwards answers 0xC86A2008.
HWA_STATUS _HwaKeltoResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state);
HWA_STATUS _HwaKeltoGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state);
HWA_STATUS _HwaKeltoGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
HWA_STATUS _HwaKeltoGetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u32* pauseTime);
// Stored for the next link set-up; the hardware is not touched.
HWA_STATUS _HwaKeltoSetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u16 pauseTime);
HWA_STATUS _HwaKeltoGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities);
// The interrupt cause register's link-status-change bit; reading the register clears it.
BOOLEAN _HwaKeltoHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle);
u32 _HwaKeltoGetMediaType(HWA_ADAPTER_HANDLE handle); // HWA_MEDIA_*; 0xFFFF for an invalid handle
u32 _HwaKeltoGetSfpType(HWA_ADAPTER_HANDLE handle);   // 0 copper, 1 fibre or SerDes, 2 no module, 3 other

// ---- helpers of the initialisation and the resets ---------------------------------------------------------
void _HwaKeltoGetDefaultLinkSettings(HWA_ADAPTER_STRUCTURE* adapter, HWA_LINK_SETTINGS* settings);
void _HwaKeltoApplyLinkSettings(const HWA_LINK_SETTINGS* settings, vesk_hw* hw);
void _HwaKeltoApplyForcedSpeedDuplex(const HWA_LINK_SETTINGS* settings, vesk_hw* hw);
// The reverse mapping, from the shared code's record to the settings (loopback left alone: 0xFFFF).
void _HwaKeltoReadLinkSettingsFromHw(const vesk_hw* hw, HWA_LINK_SETTINGS* settings);
void _HwaKeltoReadForcedSpeedDuplex(const vesk_hw* hw, HWA_LINK_SETTINGS* settings);
// The loopback mode in force as the hardware shows it, else the one last set (the media hint is the
// caller's record's media type).
void _HwaKeltoGetLoopbackState(HWA_ADAPTER_STRUCTURE* adapter, u32* mode, u32 mediaHint);
