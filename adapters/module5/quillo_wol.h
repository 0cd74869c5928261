// The 40-gigabit adapter's wake-up filters and status, FCoE receive filtering, the stored transmit
// offload context, the part-number string, and the fixed answers of the DCE arbiter, the MSI-X vector
// mask and the thermal check.
#pragma once
#include "device_i.h"

// The wake-up filter words the family writes for the library's requests.
#define HWA_QUILLO_WAKE_FILTER_REQUEST_ALL 0xF00FFu
// Bits of the library's wake-up status GetWakeUpStatus ORs in: a link change, and the magic packet.
#define HWA_QUILLO_WAKE_REPORT_LINK 0x1u
#define HWA_QUILLO_WAKE_REPORT_MAGIC 0x2u

// Filter request 1 writes 1, 2 writes 2, 0xF00FF writes 11, anything else 1. 0.
HWA_STATUS _HwaQuilloSetWakeUpFilters(HWA_ADAPTER_HANDLE handle, u32 filters);
// Writes all ones to the PF's wake-up status; the write's status.
HWA_STATUS _HwaQuilloClearWakeUpStatus(HWA_ADAPTER_HANDLE handle);
// ORs the woken-by bits into *status (untouched when the hardware reports no wake-up). 1 for NULL.
HWA_STATUS _HwaQuilloGetWakeUpStatus(HWA_ADAPTER_HANDLE handle, u32* status);
// Enable: the status of the last register read; disable: 0xC86A0003 once the receive control is put back.
HWA_STATUS _HwaQuilloEnableRxFcoeFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// Stores the context; its changed flag is set when it differs from the stored one outside the flags, the
// field at bytes 24-25 and the flag itself. 0; 1 for NULL.
HWA_STATUS _HwaQuilloSetTransmitOffloadContext(HWA_ADAPTER_HANDLE handle, HWA_TX_OFFLOAD_CONTEXT* context);
// The NVM's part-number (PBA) string under flash ownership. 0xC86A2029 when it cannot be read.
HWA_STATUS _HwaQuilloReadPartNumberString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length);
// 0xC86A0003.
HWA_STATUS _HwaQuilloSetDceArbiterMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable, u32* trafficClasses);
// 0xFFFFFFFF.
u32 _HwaQuilloGetMsixVectorMask(HWA_ADAPTER_HANDLE handle);
// 0xC86A2014: the family has no thermal report.
HWA_STATUS _HwaQuilloCheckOverheating(HWA_ADAPTER_HANDLE handle, u8* overheated);
