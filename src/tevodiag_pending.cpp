// Stand-ins for routines other parts of the diagnostics library bring; each goes when its owner's
// branch is merged.
#include "tevoapi.h"

// ---- the plain loops and their threads (the loops helper brings them) --------------------------------
#include "hwastatus.h"
#include "tevodiag_loops.h"

// loops brings the real one.
HWA_STATUS _TevoTransmitAndReceive(TEVO_ADAPTER_NODE*, TEVO_TXRX_PARAMETERS*, u8*, u16, void*, TEVO_STOP_FLAG) {
    return HWA_NOT_IMPLEMENTED;
}
// loops brings the real one.
u32 _TevoRingTransmitThread(void* record) {
    static_cast<TEVO_SENDER_THREAD_RECORD*>(record)->Result = HWA_NOT_IMPLEMENTED;
    return 0;
}
// loops brings the real one.
u32 _TevoReceiveThread(void* record) {
    static_cast<TEVO_RECEIVER_THREAD_RECORD*>(record)->Result = HWA_NOT_IMPLEMENTED;
    return 0;
}
