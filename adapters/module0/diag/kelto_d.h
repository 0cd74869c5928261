// The gigabit family's diagnostics binding: what a diagnostics adapter node of a module-0 adapter can
// do, and the list of tests it offers.
//
// Diagnostics-layer code: compiled into the diagnostics library (it stores the engines and calls the
// diagnostics API), not into the adapter modules. The diagnostics API opens a node, clears its function
// table and offers it to each family's binding in module order; the gigabit module's stub calls
// _TevoKeltoInitializeFunctionTable (tevofamily.cpp, _TevoFamilyFills[0]). Then the API runs the node's
// InitializeFamilyContext and ConfigureForFlags slots. That is all that runs when the update tool
// opens its board (init flags 0x60000000): no test handler runs there.
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// Fills the node's function table with the gigabit handlers and the generic engines, chosen by the
// adapter's library MAC type, media, PHY type and offload capabilities. Slots that no handler claims
// stay empty (the API answers "Not Implemented" for them). 0; 1 for a NULL node.
HWA_STATUS _TevoKeltoInitializeFunctionTable(TEVO_ADAPTER_NODE* node);

// Slot ConfigureForFlags: sets the node's default loopback kind (1 MAC, 2 PHY, 3 transceiver) from the
// init flags. Without transmit/receive use it is PHY loopback; the Hubrix parts (53 to 58) always take
// MAC loopback, the library's own test devices PHY loopback. 0; 1 for a NULL node.
HWA_STATUS _TevoKeltoConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 initFlags);

// Slot GetSupportedTests: the node's test ids in their fixed order. *count is the array's capacity on
// entry; ids are written while they fit and every id that applies is counted. On return *count is the
// number of ids that apply. 0 when they all fitted, else 0xC86A0002 ("Not enough space"); 1 for a NULL
// node or count. A NULL array is taken as capacity 0.
HWA_STATUS _TevoKeltoGetSupportedTests(TEVO_ADAPTER_NODE* node, u32* testIds, u32* count);
