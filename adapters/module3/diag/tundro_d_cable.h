// The 10-gigabit family's cable-quality handlers (the GetCableQuality slot; the family has no TestTdr):
// the family copper PHY's own TDR engine, the TDR of external copper PHYs through the generic engine,
// and the grading of serial links (backplane, direct attach, optical) by their signal quality.
//
// Diagnostics-layer code, compiled into the diagnostics library; the binding (tundro_d.cpp) stores them.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "tevodiag_cable.h"

// Physical layers the serial-link grading looks at: the copper and backplane group and the optical one.
#define TEVO_TUNDRO_LAYER_SFP_PLUS_CU 0x8ull
#define TEVO_TUNDRO_LAYER_10GBASE_LR 0x10ull
#define TEVO_TUNDRO_LAYER_10GBASE_LRM 0x20ull
#define TEVO_TUNDRO_LAYER_10GBASE_SR 0x40ull
#define TEVO_TUNDRO_LAYER_10GBASE_KR 0x800ull
#define TEVO_TUNDRO_LAYER_SFP_PLUS_ACTIVE_DA 0x2000ull
#define TEVO_TUNDRO_LAYERS_COPPER_BACKPLANE                                                                  \
    (TEVO_TUNDRO_LAYER_10GBASE_KR | TEVO_TUNDRO_LAYER_SFP_PLUS_CU | TEVO_TUNDRO_LAYER_SFP_PLUS_ACTIVE_DA)
#define TEVO_TUNDRO_LAYERS_OPTICAL                                                                           \
    (TEVO_TUNDRO_LAYER_10GBASE_LR | TEVO_TUNDRO_LAYER_10GBASE_LRM | TEVO_TUNDRO_LAYER_10GBASE_SR)

// The family PHY's TDR engine: MMD 30 register 0 bit 12 starts it and stays set while it runs; pair
// lengths (tenths of a metre) in registers 18 to 21, the pair status word in register 17.
#define TEVO_TUNDRO_TDR_DEVICE 30u
#define TEVO_TUNDRO_TDR_CONTROL 0u
#define TEVO_TUNDRO_TDR_START 0x1000u
#define TEVO_TUNDRO_TDR_STATUS 17u
#define TEVO_TUNDRO_TDR_LENGTH_A 18u
#define TEVO_TUNDRO_TDR_FAULT_BITS 0x2222u
#define TEVO_TUNDRO_TDR_POLLS 130u
#define TEVO_TUNDRO_TDR_RUNS 5u

// One TDR run of the family PHY: 1 when it completed, with the lengths and *good (no fault bit set).
u8 _TevoTundroPerformTdr(TEVO_ADAPTER_NODE* node, u32 lengths[TEVO_CABLE_PAIRS], u8* good);
// GetCableQuality handlers (node, u32* value, TEVO_CABLE_QUALITY_RESULT* record): 0, or 0xC86B6010 when
// the TDR never completes (the PHY is then left as it is) or its pair status cannot be read after it
// found a fault (a test error, value 0); a TDR that completed leaves the PHY reset. The serial-link
// handler returns the status of the signal-quality measurement when that fails.
HWA_STATUS _TevoTundroGetCableQuality(TEVO_ADAPTER_NODE* node, void* value, void* record);
HWA_STATUS _TevoTundroGetCableQualityAq(TEVO_ADAPTER_NODE* node, void* value, void* record);
HWA_STATUS _TevoTundroGetCableQualitySerialLink(TEVO_ADAPTER_NODE* node, void* value, void* record);

// The grade (0 to 5) of a serial link's signal quality (dB) by its physical layer's group; `ungraded`
// (the caller's value, kept) for a layer of neither group.
u32 _TevoTundroGradeSignalQuality(u64 layer, double quality, u32 ungraded);
