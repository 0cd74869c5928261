// IEEE 1588 time synchronisation of the 10-gigabit adapters (the t102 on): switching time stamping on
// and off, the system time (read, set, step, rate), and the transmit and receive stamp latches, for the
// diagnostics' time-sync tests.
//
// The clock's set-up lives in the adapter object's time-sync configuration (HwaSetTimesyncConfiguration):
// its mode chooses the time-sync messages stamped on receive, its clock period the increment. The
// offload-mode operation's time-sync bit runs _HwaTundroConfigureTimesync; the defaults are laid down at
// adapter opening with the other offload defaults.
#pragma once
#include "device_i.h"

// The defaults: mode 0, a clock period of 1 at unit exponent 2 on the t105 and t106 types, 0 before.
HWA_STATUS _HwaTundroSetDefaultTimesyncConfiguration(HWA_ADAPTER_HANDLE handle);
// Time stamping on (the clock's increment from the configuration, the time-sync EtherType filter, stale
// stamps released) or off; with `resetDefaults` 1 the defaults are laid down first. "The adapter does
// not support this feature" on the t101.
HWA_STATUS _HwaTundroConfigureTimesync(HWA_ADAPTER_HANDLE handle, u8 resetDefaults, u8 enable);
// The increment for a clock period, measured against 16 at unit exponent 2: reference / period per
// tick, or 1 per tick with the configured period replaced by the reference when the period is 0 or
// above it.
HWA_STATUS _HwaTundroSetTimesyncIncrement(HWA_ADAPTER_HANDLE handle, const HWA_TIME_VALUE* period);
// The increment scaled by |delta| / scale up or down, kept within 1 .. 0xFFFFFF; 1 for a scale of 0.
HWA_STATUS _HwaTundroAdjustTimesyncFrequency(HWA_ADAPTER_HANDLE handle, u64 scale, s64 delta);
HWA_STATUS _HwaTundroGetTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, u64* time);
// The time is held while both halves are written.
HWA_STATUS _HwaTundroSetTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, u64 time);
// A step through the adjustment registers; from the t105 on steps of 0x8000000 or more set the time.
HWA_STATUS _HwaTundroAdjustTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, s64 delta);
// The latched stamps: read low then high word (which releases the latch). "No timestamp found" when
// none is latched (the get stores 0 then).
HWA_STATUS _HwaTundroGetTxTimestamp(HWA_ADAPTER_HANDLE handle, u64* stamp);
HWA_STATUS _HwaTundroClearTxTimestamp(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroGetRxTimestamp(HWA_ADAPTER_HANDLE handle, u64* stamp);
HWA_STATUS _HwaTundroClearRxTimestamp(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroGetRxTimestampSequenceId(HWA_ADAPTER_HANDLE handle, u16* id);
// Both stamps latched and non-zero, the receive side checked first; "The register test for some value
// failed." with the reason printed otherwise. Releases the stamps it reads.
HWA_STATUS _HwaTundroCheckTimesyncTimestamps(HWA_ADAPTER_HANDLE handle);
