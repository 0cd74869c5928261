// Stand-ins for routines other parts of the diagnostics library bring; each goes when its owner's
// branch is merged.
#include "tevoapi.h"
#include "tevodiag_frame.h"

// Brought by the test entry points (branch entry).
HWA_STATUS TevoGetTransmittedByteCount(TEVO_ADAPTER_NODE* node, u64* byteCount) {
    if (node == NULL) {
        return 1;
    }
    return node->FunctionTable.GetTransmittedByteCount != NULL
               ? node->FunctionTable.GetTransmittedByteCount(node, byteCount)
               : 0xC86A0003u;
}

// Brought by the test entry points (branch entry).
HWA_STATUS TevoGetReceivedByteCount(TEVO_ADAPTER_NODE* node, u64* byteCount) {
    if (node == NULL) {
        return 1;
    }
    return node->FunctionTable.GetReceivedByteCount != NULL ? node->FunctionTable.GetReceivedByteCount(node, byteCount)
                                                            : 0xC86A0003u;
}

// Brought by the test utilities (branch util); until then one look at the link without waiting.
BOOLEAN _TevoPollForLink(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop, u32 timeoutMs, BOOLEAN force) {
    if (node->FunctionTable.WaitForLink != NULL) {
        return node->FunctionTable.WaitForLink(node, stop, timeoutMs, force, 0);
    }
    return force == TRUE || _TevoCheckForValidLinkState(node);
}
