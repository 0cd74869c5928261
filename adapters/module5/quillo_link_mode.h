// The 40-gigabit link modes (the PHY type the port runs, as codes of the library's link-mode registry) and
// forward error correction, both read from and written into the firmware's PHY capabilities and
// configuration.
#pragma once
#include "device_i.h"

// At most this many codes come back from GetSupportedLinkMode.
#define HWA_QUILLO_SUPPORTED_LINK_MODES 22u

// Library FEC codes (HWA_LINK_SETTINGS/HWA_LINK_STATE FecMode): none, automatic, KR (BASE-R) and RS (Reed-Solomon).
#define HWA_QUILLO_FEC_NONE HWA_FEC_NONE
#define HWA_QUILLO_FEC_AUTO HWA_FEC_AUTO
#define HWA_QUILLO_FEC_KR HWA_FEC_BASE_R
#define HWA_QUILLO_FEC_RS HWA_FEC_RS

// The current link mode; 0 "Unknown" when the Tools queue or the firmware does not answer.
u32 _HwaQuilloGetLinkMode(HWA_ADAPTER_HANDLE handle);
// Asks the PHY for the types of a mode (an unknown code asks for none); 0xC86A0007 in Flex10 mode,
// 0xC86A0A02 for a firmware failure.
HWA_STATUS _HwaQuilloSetLinkMode(HWA_ADAPTER_HANDLE handle, u32 mode);
// The codes the PHY offers, each once, in the table's order (room for HWA_QUILLO_SUPPORTED_LINK_MODES);
// nothing written on failure.
HWA_STATUS _HwaQuilloGetSupportedLinkMode(HWA_ADAPTER_HANDLE handle, u32* modes, u32* count);
// The FEC codes the PHY can run (always HWA_QUILLO_FEC_NONE).
HWA_STATUS _HwaQuilloGetFecCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities);
// The FEC code the configuration requests.
HWA_STATUS _HwaQuilloGetFecMode(HWA_ADAPTER_HANDLE handle, u32* mode);
// Requests the FEC of a code set; the cached link settings take the set only once the firmware took it.
HWA_STATUS _HwaQuilloSetFecMode(HWA_ADAPTER_HANDLE handle, u32 modes);
