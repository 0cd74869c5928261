// Stand-ins for routines other parts of the diagnostics library bring; each goes when its owner's
// branch is merged.
#include "tevoapi.h"
#include "tevodiag_lockstep.h"

// Brought by the lock-step engine (branch lockstep).
HWA_STATUS _TevoGenericTestTransmitAndReceiveLockStep(TEVO_ADAPTER_NODE* /*node*/, TEVO_TXRX_PARAMETERS* /*params*/,
                                                      u8* /*destination*/, u16 /*dataLength*/, void* /*data*/,
                                                      TEVO_STOP_FLAG /*stop*/) {
    return 0xC86A0003u;
}
