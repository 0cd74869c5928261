// The bypass adapters' operations: the marking of a bypass adapter at opening, the bypass controller's
// event actions, watchdog timeout and enable, their read-back, and the clearing of the controller's
// event log (protocol in shared/tundro_bypass_sdp.h).
#pragma once
#include "device_i.h"
#include "hwadevice.h"

// Event types 0-5 and actions 0-4 at the library interface; a field value 0 reads back as action 0 for
// event type 0 and as action 4 for the others.
#define HWA_TUNDRO_BYPASS_EVENT_TYPES 6u
#define HWA_TUNDRO_BYPASS_ACTION_MAX 4u
#define HWA_TUNDRO_BYPASS_TIMEOUT_MAX 7u
// The event log in the controller's EEPROM: byte 1 read gives the start address (bits 7:0) and the
// newest entry's index (bits 27:20); 44 entries of 5 bytes, at most 43 handled.
#define HWA_TUNDRO_BYPASS_LOG_ENTRIES 44u
#define HWA_TUNDRO_BYPASS_LOG_WALK 43u
#define HWA_TUNDRO_BYPASS_LOG_ENTRY_BYTES 5u
#define HWA_TUNDRO_BYPASS_LOG_END 0x08000000u   // entry word bit 27
#define HWA_TUNDRO_BYPASS_LOG_VALID 0x04000000u // entry word bit 26

// Marks function 1 of the two bypass devices and names the controller's pins in the adapter object.
void _HwaTundroSetBypassSdpPins(HWA_ADAPTER_STRUCTURE* adapter);
// 0, or 1 for an argument out of range or a failed set.
HWA_STATUS _HwaTundroSetBypassEventAction(HWA_ADAPTER_HANDLE handle, u32 eventType, u32 action);
HWA_STATUS _HwaTundroSetBypassWatchdogTimeout(HWA_ADAPTER_HANDLE handle, u32 timeoutCode);
HWA_STATUS _HwaTundroSetBypassWatchdogEnable(HWA_ADAPTER_HANDLE handle, u8 enable);
// 0; 1 for an event type above 5; 0xC86A0006 when the controller cannot be read.
HWA_STATUS _HwaTundroGetBypassEventAction(HWA_ADAPTER_HANDLE handle, u32 eventType, u32* action);
HWA_STATUS _HwaTundroGetBypassWatchdogStatus(HWA_ADAPTER_HANDLE handle, u8* enabled, u32* timeoutCode);
// 0; 0xC86A0006 when a transfer fails; 0xC86A2029 when an entry cannot be read (nothing is cleared).
HWA_STATUS _HwaTundroClearBypassLog(HWA_ADAPTER_HANDLE handle);
