// The 10-gigabit family's FCoE transmit CRC test: FCoE frames go out without their FC CRC and must come
// back with the CRC the adapter's FCoE offload appended.
//
// Diagnostics-layer code (tundro_d.h binds it to TestFcoeTxCrcOffload from the t102 on).
#pragma once
#include "hwatypes.h"
#include "tevoapi.h"
#include "tevodiag.h"

// Frames per FCoE header type (23, then 11); a frame of this many bytes or more is not sent.
#define TEVO_TUNDRO_FCOE_CRC_FRAMES 1000u
#define TEVO_TUNDRO_FCOE_CRC_SKIP_BYTES 16381u

// The FCoE transmit CRC test with the FCoE offload on (the parameters' EnableOffloads gain it), advanced
// descriptors and the node's loopback. 0 when every frame came back carrying the FC CRC; 0x486B701A at
// the first frame missing or carrying another CRC; 0xC86A0002 without buffers; 1 for a NULL node or
// record. The offload mode is 0 afterwards.
HWA_STATUS _TevoTundroTestFcoeTxCrcOffload(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                           HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop);
