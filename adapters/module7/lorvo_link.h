// The 100-gigabit link operations: link reset, state, settings, capabilities, media type and link mode,
// link events, MAC loopback, forward error correction, link enable, the port module's I2C bus, the
// identification LED, the firmware version and status, the ALT RAM and a global reset.
//
// The family reaches no PHY register directly: every link question and change is a firmware command on
// the port of the shared code's first port record, sent while the operation holds the tools queue
// (lorvo_toolsq.h). The adapter's cached link settings (HWA_ADAPTER_STRUCTURE LinkSettings) keep the
// loopback mode and the FEC code the family last applied.
#pragma once
#include "device_i.h"

// Size of the ALT RAM the firmware serves, in dwords addressed 0 .. size - 1.
#define HWA_LORVO_ALT_RAM_SIZE 2048u
// The firmware-version text (GetFirmwareVersion), terminator included.
#define HWA_LORVO_FW_VERSION_TEXT_SIZE 64u
// The speed/duplex code that asks for every speed the PHY has.
#define HWA_LORVO_LINK_EVERY_SPEED 0x8000u
// The one I2C device of the port module the family reaches (its EEPROM).
#define HWA_LORVO_I2C_MODULE_ADDRESS 0xA0u
// GetLinkCapabilities on an FPGA platform: 100 Mb/s and 1000 Mb/s full duplex.
#define HWA_LORVO_FPGA_LINK_CAPABILITIES (HWA_LINK_100_FULL | HWA_LINK_1000_FULL)

// ---- operations of the table ---------------------------------------------------------------------------

// Applies `settings` (NULL: the cached ones) to the port: PHY types for the asked speeds within what the
// PHY offers, link enable, loopback, restart, then waits for the link. 0xC86A2001 for a bad handle,
// 0xC86A0A02 for a firmware failure, 0xC86A2008 when the reset worked but the link stayed down; `state`
// (may be NULL) gets the state read after the reset.
HWA_STATUS _HwaLorvoResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state);
// The link state record (size 36). Opened with init flags 0: from the MAC link register. Otherwise from the
// firmware under the tools queue (its acquire status with the record zeroed); a cached loopback mode of 1
// reports link up at 100 Gb/s with full flow control.
HWA_STATUS _HwaLorvoGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state);
// A copy of the cached settings; 1 for a NULL record.
HWA_STATUS _HwaLorvoGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
// The library speed bits of every PHY-type group the PHY offers (0x28 on an FPGA platform); 0xC86A0A02
// when the firmware does not answer.
HWA_STATUS _HwaLorvoGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities);
// HWA_MEDIA_* of the port (1 fiber, 0 copper, 7 backplane, 6 direct attach); 0xFFFF for anything else or
// no answer.
u32 _HwaLorvoGetMediaType(HWA_ADAPTER_HANDLE handle);
// The link-mode code of the port's PHY type, registered with its name; 0 "Unknown" when the type is none
// of the table's single types or the firmware does not answer.
u32 _HwaLorvoGetLinkMode(HWA_ADAPTER_HANDLE handle);
// Takes the pending AdminQ events (at most the receive ring's entries + 1); 1 when one was a link-status
// event. 0 at once on the CSR mailbox and for the first controller group.
BOOLEAN _HwaLorvoHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle);

// Library FEC codes (HWA_FEC_*). Capabilities: none, plus BASE-R and RS as the PHY's FEC options offer
// them. Mode: automatic, BASE-R, RS or none, as the PHY's configuration asks. Set: the requested code
// goes into the configuration (0x2, or 0x4 and 0x8 together: automatic) and into the cached settings.
// 0xC86A0A02 when the firmware does not answer.
HWA_STATUS _HwaLorvoGetFecCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities);
HWA_STATUS _HwaLorvoGetFecMode(HWA_ADAPTER_HANDLE handle, u32* mode);
HWA_STATUS _HwaLorvoSetFecMode(HWA_ADAPTER_HANDLE handle, u32 mode);

// One byte of the port module's EEPROM (device address 0xA0 only, else 1 with nothing sent); 0xC86A0A02
// when the firmware does not answer.
HWA_STATUS _HwaLorvoReadI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8* value);
HWA_STATUS _HwaLorvoWriteI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8 value);

// Lights the port's identification LED for `seconds`, then restores it (the further argument is not
// used; BlinkAdapterLeds and BlinkAdapterLedsEx both). 0xC86A2014 without a port record, 0xC86A0A03 when
// the firmware refuses either step.
HWA_STATUS _HwaLorvoBlinkAdapterLeds(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 unused);

// "FW:<major>.<minor> API:<major>.<minor> <suffix>" into `version` (HWA_LORVO_FW_VERSION_TEXT_SIZE
// characters), the suffix "DBG" when the firmware runs its debug build, else empty (the text then ends
// with the space). 0xC86A0A02 with an empty text when the firmware does not answer; the tools queue's
// acquire status when it cannot be taken. The update engine reads the text as well.
HWA_STATUS _HwaLorvoGetFirmwareVersion(HWA_ADAPTER_HANDLE handle, void* version);
// *(u32*)status: 0 when the control queues are up and the AdminQ runs, else 1. Always 0.
HWA_STATUS _HwaLorvoGetFirmwareStatus(HWA_ADAPTER_HANDLE handle, void* status);

// One dword of the ALT RAM. 0xC86A2040 (read) / 0xC86A2041 (write) when its size cannot be had, for an
// address at or beyond it (nothing sent) and when the firmware refuses the command.
HWA_STATUS _HwaLorvoReadAltRam32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value);
HWA_STATUS _HwaLorvoWriteAltRam32(HWA_ADAPTER_HANDLE handle, u32 address, u32 value);
// HWA_LORVO_ALT_RAM_SIZE.
HWA_STATUS _HwaLorvoGetAltRamSize(HWA_ADAPTER_HANDLE handle, u32* size);

// The family has no PHY registers of its own to reach: each prints why and answers 0xC86A0003.
HWA_STATUS _HwaLorvoReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaLorvoReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16* value);
HWA_STATUS _HwaLorvoWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaLorvoWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16 value);

// ---- used inside the family -----------------------------------------------------------------------------

// 1 when the shared code sees the link up (on an FPGA platform always 1), else 0 (also for a bad handle or
// a failing question).
BOOLEAN _HwaLorvoGetLinkStatus(HWA_ADAPTER_HANDLE handle);
// Link up, media present and speed from the MAC link register; 0 (1 for a NULL record, 0xC86A2001 for a
// bad handle, the read's status when the register cannot be read).
HWA_STATUS _HwaLorvoGetLinkStateFromRegister(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state);
// Loopback mode 0 (none) or 1 (MAC): 1 when the mode is in force afterwards (and cached), 0 for a bad
// handle, a firmware failure or any other mode. Mode 0 turns MAC loopback off only when the cached mode is
// 1; any other cached mode needs nothing sent.
BOOLEAN _HwaLorvoSetLoopbackMode(HWA_ADAPTER_HANDLE handle, u32 mode);
// MAC loopback on or off: 0, 1 for a bad handle, 0xC86A0A02 when the firmware refuses.
HWA_STATUS _HwaLorvoSetMacLoopback(HWA_ADAPTER_HANDLE handle, u8 enable);
// The PF number of the adapter (0 for a handle that is not open).
u32 _HwaLorvoGetPfId(HWA_ADAPTER_HANDLE handle);
// The port that PF serves: bits 0..2 of its port-number register (0 when it cannot be read).
u32 _HwaLorvoGetPfPortNumber(HWA_ADAPTER_HANDLE handle);

// Link enable (1) or disable (other values) in the PHY configuration. 0xC86A2001 for a bad handle,
// 0xC86A2002 when the PHY configuration cannot be read, 0xC86A0A02 when it cannot be set.
HWA_STATUS _HwaLorvoSetLinkStatus(HWA_ADAPTER_HANDLE handle, u32 enable);
// Starts a global reset and waits (bounded) until every unit reports itself up: 0, 0xC86A2005 when some
// unit stays down, or the status of a register access that fails.
HWA_STATUS _HwaLorvoGlobalReset(HWA_ADAPTER_HANDLE handle);

// The two FPGA platform device ids.
BOOLEAN _HwaLorvoIsFpgaDevice(u16 deviceId);

// Partial operation records for the family's fill: the firmware-version, firmware-status and LED
// operations (always), the ALT RAM (group 6), the link questions of the transmit/receive group and the
// link, FEC, PHY and I2C operations (always, last).
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoFirmwareLedOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoAltRamOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoLinkTxRxOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoLinkOperations;
