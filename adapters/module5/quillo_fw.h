// The 40-gigabit adapter's firmware as the library sees it: its version text and running state, the
// recovery mode (quillo_i.h, the open reads it), the resets of every type and the wait for the end of an
// EMP reset, which the resets, the shared code's admin-queue recovery and the NVM update use after the
// firmware restarts.
#pragma once
#include "device_i.h"

// Reset types of ResetAdapterEx.
#define HWA_QUILLO_RESET_EMP 4u
#define HWA_QUILLO_RESET_GLOBAL 5u
#define HWA_QUILLO_RESET_CORE 6u
#define HWA_QUILLO_RESET_PF 7u
#define HWA_QUILLO_RESET_VF 8u

// The version text's buffer: at most this many characters, the terminator included.
#define HWA_QUILLO_FIRMWARE_VERSION_CHARS 64u

// "FW:<major>.<minor> API:<major>.<minor> <DBG or nothing>" under the Tools admin queue. The acquire's
// failure leaves the text untouched; a failed version command empties it and answers 0xC86A0A02.
HWA_STATUS _HwaQuilloGetFirmwareVersion(HWA_ADAPTER_HANDLE handle, void* version);
// *status (u32) 0 when the admin queue has been started and is running (driverless: when SR word 0
// reads), else 1. Always 0 for an open adapter.
HWA_STATUS _HwaQuilloGetFirmwareStatus(HWA_ADAPTER_HANDLE handle, void* status);

// Waits until the reset status clears (the reset delay first, then 100 ms steps, 600 reads) and the
// firmware modules report ready (10 ms steps, 200 reads). 0 or 0xC86A0004.
HWA_STATUS _HwaQuilloWaitForEmpResetDone(HWA_ADAPTER_HANDLE handle);
// One reset of the given type, nothing around it: EMP (its wait), global and core (2500 ms after the
// status clears; 0xC86A2005 when it never does), PF (the EMP wait when the firmware modules are not
// ready, then the receive-control registers cleared; 0xC86A2005), VF 0xC86A0003, any other type 1.
HWA_STATUS _HwaQuilloPerformReset(HWA_ADAPTER_HANDLE handle, u32 type);
// A global reset for a blank NVM whose admin queue never started (init flags not 0), else a PF reset;
// the VEB kept for virtual functions is forgotten whatever the result.
HWA_STATUS _HwaQuilloResetAdapter(HWA_ADAPTER_HANDLE handle);
// Init flags 0: the reset alone. Else the adapter stopped, the admin queue shut down, the reset, the
// admin queue started again when it had been, and the adapter started again with transmit/receive use.
// A failing step is returned and leaves the adapter stopped.
HWA_STATUS _HwaQuilloResetAdapterEx(HWA_ADAPTER_HANDLE handle, u32 type);
// Whether the registers answer: up to eleven reads of the reset status with growing pauses until one is
// not all ones. 0, the read's failure, or 0xC86A2054.
HWA_STATUS _HwaQuilloTestRegisterAccess(HWA_ADAPTER_HANDLE handle);
