// The gigabit DMA coalescing test (g129, g131) and the thermal alarm walk (g127, g128) of a diagnostics
// node.
//
// Diagnostics-layer code kept beside the gigabit module (compiled into the diagnostics library).
#pragma once
#include "hwatypes.h"
#include "kelto_d_port.h"
#include "tevoapi.h"
#include "tevodiag.h"

// The fill rows of TestDmac on the g129 and g131 and TestOverheatingAlarms on the g127 and g128.
extern const TEVO_FILL _TevoKeltoThermalFill;

// Slot TestDmac: switches DMA coalescing on (0x2508 bit 31, left on), sends 100 frames over a MAC
// loopback paced by the coalescing timer and passes when the counter 0x3F1C reads non-zero afterwards.
// The transmit test's own failure; 0xC86B8024 when the counter stays 0.
HWA_STATUS _TevoKeltoTestDmac(TEVO_ADAPTER_NODE* node);

// Slot TestOverheatingAlarms: the junction temperature must not be above 90 (0xC86B8019); then three
// alarm thresholds (110, 115, 120, hysteresis 10) are programmed and a forced temperature walks up
// through them and down again, each alarm setting one degree above its threshold and clearing 11
// degrees below it (0xC86B8021 at the first degree where one misbehaves, or when the semaphore cannot
// be taken). The temperature override is switched off at the end whenever the semaphore can be taken.
HWA_STATUS _TevoKeltoTestOverheatingAlarms(TEVO_ADAPTER_NODE* node);
