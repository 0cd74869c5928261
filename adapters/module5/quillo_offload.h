// The 40-gigabit adapter's offloads and IEEE 1588 time synchronisation: the offload mode switch (MAC
// configuration, the offload enable bit, time sync, RSS), the system time, its adjustment and clock
// increment, and the transmit and receive time stamps. The transmit descriptors' offload fields belong to
// the data path (quillo_traffic.h).
//
// The capability word, the offload defaults, the default time-sync configuration and the default link
// settings the open runs are in quillo_i_open.cpp (quillo_i.h).
#pragma once
#include "device_i.h"

// ---- the operation table --------------------------------------------------------------------------------
// Switches the offloads that change between the adapter's mode and `mode` (the device layer stores `mode`
// only on 0). 0xC86A2026 when nothing this family acts on was switched on or off.
HWA_STATUS _HwaQuilloSetOffloadMode(HWA_ADAPTER_HANDLE handle, u32 mode);
// The unnamed capability query after GetIpSecSaCount: FALSE, `value` untouched.
HWA_STATUS _HwaQuilloCapabilityQuery(HWA_ADAPTER_HANDLE handle, u32* value);
HWA_STATUS _HwaQuilloGetTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, u64* time);
// 0xC86A2030 (and 0 in *timestamp) when no stamp is latched. Reading a stamp releases its latch.
HWA_STATUS _HwaQuilloGetTxTimestamp(HWA_ADAPTER_HANDLE handle, u64* timestamp);
HWA_STATUS _HwaQuilloGetRxTimestamp(HWA_ADAPTER_HANDLE handle, u64* timestamp);
HWA_STATUS _HwaQuilloClearTxTimestamp(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloClearRxTimestamp(HWA_ADAPTER_HANDLE handle);
// Steps of up to 0x7FFFFFFF through the adjust register; larger ones rewrite the system time. 0.
HWA_STATUS _HwaQuilloAdjustTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, s64 delta);
// Adds offset / interval to the clock increment, kept within the increments the configured clock period
// allows. 0 (an interval of 0 changes nothing).
HWA_STATUS _HwaQuilloAdjustTimesyncFrequency(HWA_ADAPTER_HANDLE handle, u64 interval, s64 meanOffset);
// The increment for a clock period within half of the configured one (same unit or coarser); 1 otherwise.
HWA_STATUS _HwaQuilloSetTimesyncIncrement(HWA_ADAPTER_HANDLE handle, HWA_TIME_VALUE clockPeriod);
// 0 filters of every type.
u32 _HwaQuilloGetMaxFilterCount(HWA_ADAPTER_HANDLE handle, u32 filterType);
// 0xC86A0003.
HWA_STATUS _HwaQuilloSetEtherTypeQueueFilter(HWA_ADAPTER_HANDLE handle, u8 queue, u8 filterIndex, u16 etherType,
                                             s32 enable);

// Time sync on or off (bit 31 of the control and receive control registers); off also empties both
// time-stamp latches. With `loadDefaults` the default configuration is stored first. 0.
HWA_STATUS _HwaQuilloEnableTimesync(HWA_ADAPTER_HANDLE handle, BOOLEAN loadDefaults, BOOLEAN on);
