// The gigabit family's register tests: the write/read pattern walk over the MAC registers of the older
// controllers, the check of the register values a device reset leaves on the g124 class and later, the
// PHY register test both run on copper ports, and the circuit-breaker test of the platform-hub parts and
// the g124 (the manageability filter tables programmed, then which traffic passes).
//
// Diagnostics-layer code, compiled into the diagnostics library with the rest of the gigabit binding.
#pragma once
#include "hwatypes.h"
#include "kelto_d_port.h"
#include "tevodiag.h"

// The library's emulated g124 device: its circuit breaker is always there, and its filters need time.
#define TEVO_KELTO_DEVICE_ID_EMULATED_G124 0xB1A8u
// Devices whose reset values include the wake-up, PCI Express and PCS registers (g129 class).
#define TEVO_KELTO_DEVICE_ID_RESET_PCS 0xB1F3u
#define TEVO_KELTO_DEVICE_ID_RESET_PCS_NO_FLASH 0xB1E6u

// Slot TestAdapterRegisters below the g124 class: stops the adapter, walks the MAC register pattern table
// of the controller, resets the adapter, and on copper ports (MAC types above 5) runs the PHY register
// test. On the g119 and g120 the walk is replaced by a CTRL read: CTRL reading 0 or 0xFFFFFFFF three
// times fails the test. *failingOffset receives the first failing register (0xFFFFFFFF when none).
// 0, 0xC86B8001 ("Register test failed"), or the PHY test's status; 1 for a NULL node or out pointer.
HWA_STATUS _TevoKeltoTestMacRegisters(TEVO_ADAPTER_NODE* node, u32* failingOffset, TEVO_STOP_FLAG stop);

// Slot TestAdapterRegisters from the g124 class on: resets the register set with CTRL bit 26 and checks
// the 19 registers of the controller's reset-value table; on success resets the adapter and on copper
// runs the PHY register test. *failingOffset receives the first failing register (0xFFFFFFFF when
// none). 0, 0xC86B8001 or the PHY test's status; 1 for a NULL node or out pointer.
HWA_STATUS _TevoKeltoTestRegistersAfterReset(TEVO_ADAPTER_NODE* node, u32* failingOffset, TEVO_STOP_FLAG stop);

// Resets the PHY (soft reset on the qep, qep_2, qep_3 and qox, else a full adapter reset) and checks its
// autonegotiation advertisement register: bits 8:5 set after the reset, then a write read back. Three
// attempts. 0, 0xC86B8011 ("PHY register test failed"), 0xC86B8013 ("PHY write failed"), 0xC86B8012 ("PHY
// was not detected") when the PHY does not answer; 1 for a NULL node.
HWA_STATUS _TevoKeltoTestPhyRegisters(TEVO_ADAPTER_NODE* node);

// Slot TestCircuitBreaker (platform hubs and the g124): programs the circuit breaker to drop, then to
// pass, a UDP test frame by its IPv4 addresses and checks the three passes with the statistics and the
// receive head. 0, 0xC86B701D ("Circuit Breaker Test Failed."), 0xC86B8014 ("This test or feature is not
// supported") for other controllers or a circuit breaker that is off; 1 for a NULL node.
HWA_STATUS _TevoKeltoTestCircuitBreaker(TEVO_ADAPTER_NODE* node);

// The circuit-breaker register sets: twenty registers e0 to e19 (register numbers of the hub's indirect
// window, MAC register offsets on the g124); arrays inside the set are 'stride' bytes apart.
#define TEVO_KELTO_CB_SET_SIZE 20u
#define TEVO_KELTO_CB_STRIDE_HUB 8u
#define TEVO_KELTO_CB_STRIDE_G124 4u
extern const u32 _TevoKeltoCircuitBreakerSetHub[TEVO_KELTO_CB_SET_SIZE];
extern const u32 _TevoKeltoCircuitBreakerSetG124[TEVO_KELTO_CB_SET_SIZE];

// Whether the adapter's circuit breaker is there and switched on: the hubs' control register takes its
// enable bits; a g124 has the feature bit (or is the emulated device); others have none.
BOOLEAN _TevoKeltoIsCircuitBreakerEnabled(HWA_ADAPTER_HANDLE handle);
// Programs the test's filters: the first pass drops the test frames, the second lets them through.
void _TevoKeltoProgramCircuitBreaker(HWA_ADAPTER_HANDLE handle, const u32* set, u32 stride, BOOLEAN firstPass);
// Writes 0 to the registers _TevoKeltoProgramCircuitBreaker writes.
void _TevoKeltoClearCircuitBreaker(HWA_ADAPTER_HANDLE handle, const u32* set, u32 stride);

// The g124's circuit-breaker register test (no slot binds it): 0x55555555 and 0xAAAAAAAA through the
// filter tables, each read back against the bits the registers keep. 0, or 0xC86B8001 on the first
// mismatch and when the circuit breaker is not there; 1 for a NULL node.
HWA_STATUS _TevoG124TestCircuitBreakerRegisters(TEVO_ADAPTER_NODE* node);

// The fill rows of the register tests: the pattern walk (the reset-value test from the g124 on) and the
// circuit-breaker test on the hubs and from the g124 on.
extern const TEVO_FILL _TevoKeltoRegisterFill;
