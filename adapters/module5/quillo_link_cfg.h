// The 40-gigabit link settings: resetting the link with the caller's (or the cached) settings, the cached
// settings, draining the firmware's link events and the speeds the port can run. The firmware owns the link:
// the glue reads the PHY's capability record, edits it and hands it back as a PHY configuration.
//
// Also the translations the link, link-mode and loopback operations share: library speed bits to the
// firmware's link-speed bits, library FEC codes to the configuration's FEC request bits, and the per-port
// register offset.
#pragma once
#include "device_i.h"
#include "shared/quillo_aq_phy.h"

// ---- operations of the table
// ------------------------------------------------------------------------------- Applies `settings` (stored
// as the cached settings first) or, with NULL, the cached ones; fills `state` (may be NULL) through
// HwaGetLinkState on every path. With the NPAR capability nothing is changed (0).
HWA_STATUS _HwaQuilloResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state);
// A copy of the cached settings; 1 for a NULL record.
HWA_STATUS _HwaQuilloGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
// Takes every pending event off the admin receive queue (at most the ring's entries + 1); TRUE when one of
// them was a link-status event. FALSE at once on the emulation platform.
BOOLEAN _HwaQuilloHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle);
// The library speed bits the PHY offers (0x28 on the emulation platform); 0xC86A0A02 when the firmware
// does not answer, the Tools queue's status when it cannot be taken.
HWA_STATUS _HwaQuilloGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities);

// ---- translations shared with the link-state, link-mode and loopback operations
// ------------------------------- The firmware link-speed byte for a set of library speed bits (ResetLink's
// translation, top-speed bit 0x8000 included); bits without a firmware speed are dropped; 1000 Mb/s is left
// out on direct attach.
u8 _HwaQuilloFirmwareLinkSpeeds(HWA_ADAPTER_HANDLE handle, u32 speeds);
// The configuration's FEC byte for a library FEC code set: the record's byte with the request bits cleared,
// then RS (0x10) for 0x2 or for 0x4 and 0x8 together, else KR (0x04) for 0x4, else 0x08 for 0x8.
u8 _HwaQuilloFecConfigByte(u8 recordFec, u32 fecModes);
// 4 x port, or 0 with a blank NVM or a debug firmware (whose registers are the port's own).
u32 _HwaQuilloPortRegisterOffset(HWA_ADAPTER_HANDLE handle);
// The shared code's record of an open adapter; NULL otherwise.
quillo_hw* _HwaQuilloLinkHw(HWA_ADAPTER_HANDLE handle);
// The two Yonn PHY boards: their PHY's top speed is 25 Gb/s, its registers hold loopbacks and the
// autonegotiation mode.
BOOLEAN _HwaQuilloIsYonnBoard(u16 deviceId);
// First-generation PF with a firmware of 6.0 or later: the link configuration takes no autonegotiation bit.
BOOLEAN _HwaQuilloIsLinkFirmware60(HWA_ADAPTER_HANDLE handle);
