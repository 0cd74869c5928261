// The 10-gigabit family's hardware checks: the packet-buffer (FIFO) tests (pattern, memory shorts, ECC),
// the fan and thermal tests, the shadow-RAM commit test, the DMA-coalescing test, the time-sync test with
// the family's loopback choice and the NVM autoload check.
//
// Diagnostics-layer code (tundro_d.h binds these handlers). Progress is printed at TEVO_DEBUG_TEST_TRACE,
// failures at TEVO_DEBUG_TEST_ERRORS.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// The memory-shorts test writes 1 << 4j (j = 0 .. 7) into each packet-buffer dword and reads it back.
#define TEVO_TUNDRO_SHORTS_VALUES 8u
// The ECC test checks every eighth dword and waits this long after each switch of the ECC controls.
#define TEVO_TUNDRO_ECC_DWORD_STRIDE 8u
#define TEVO_TUNDRO_ECC_SETTLE_US 2u
// The DMA-coalescing test: frames sent and the pacing per unit of DMACR's watchdog field.
#define TEVO_TUNDRO_DMAC_PACKETS 100u
#define TEVO_TUNDRO_DMAC_PACING_US_PER_UNIT 64u
// The firmware resets the reset counter shows after the power-on autoload.
#define TEVO_TUNDRO_AUTOLOAD_FW_RESETS 1u

// Slot TestFifo: the generic FIFO pattern test, then the memory-shorts test, then the ECC test; the
// first failure. 1 without a 10-gigabit adapter.
HWA_STATUS _TevoTundroTestFifo(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
// Slot TestFifoMemoryShorts (value not used): each packet-buffer dword written with 0x1, 0x10, ...
// 0x10000000 and read back. 0 or 0xC86B8009 at the first difference.
HWA_STATUS _TevoTundroTestFifoMemoryShorts(TEVO_ADAPTER_NODE* node, u32* value);
// Slot TestFifoEcc (value not used): after an adapter reset, every eighth packet-buffer dword holds 1 and
// must read 0 while both ECC controls are set and 1 again once they are clear. The t101 passes at once.
// 0 or 0xC86B8009; the ECC controls are left clear also after a failure.
HWA_STATUS _TevoTundroTestFifoEcc(TEVO_ADAPTER_NODE* node, u32* value);
// Slot TestFanFailure: the fan board's SDP1 (switched to an input first): 0 or 0xC86B8018; 0xC86A0003
// on any other board.
HWA_STATUS _TevoTundroTestFanFailure(TEVO_ADAPTER_NODE* node);
// Slot TestThermalSensor: the fan test on the fan board, the PHY's over-temperature alarm on the sensor
// board, the adapter's overheating check on PHY types 3 and 28. 0, 0xC86B8018, 0xC86B8019, or 0xC86A0003
// where there is nothing to check (or the check fails).
HWA_STATUS _TevoTundroTestThermalSensor(TEVO_ADAPTER_NODE* node);
// Slot TestShadowRam: the flash ready (t104: the previous commit done; from the t105: valid firmware),
// then two commits of the shadow RAM, each of which must switch the valid bank (EEC bit 25). 0 or
// 0xC86B8015.
HWA_STATUS _TevoTundroTestShadowRam(TEVO_ADAPTER_NODE* node);
// Slot TestDmac: DMA coalescing switched on (DMACR bit 31, left on), then 100 frames over a MAC loopback
// paced by DMACR's watchdog field (64 us a unit). The transmit test's result.
HWA_STATUS _TevoTundroTestDmac(TEVO_ADAPTER_NODE* node);
// Slot TestTimeSync: the generic time-sync test with the caller's link settings, or the family defaults
// with a transceiver loopback (test 7 listed, PHY type 4 or 5) or a PHY loopback (test 6 listed, PHY type
// not 8); with neither, 0xC86B7021 "Test mode not supported" without touching the adapter (the frames
// would leave on the wire and not come back). 0xC86B8017 when there are no defaults; else the generic test's
// result.
HWA_STATUS _TevoTundroTestTimeSync(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                   HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
// Slot TestNvmAutoload (t106_x): the firmware status shows a finished autoload and the firmware reset
// counter reads 1. 0 or 0xC86B8001; 0xC86B8014 on any other controller.
HWA_STATUS _TevoTundroTestNvmAutoload(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop);
