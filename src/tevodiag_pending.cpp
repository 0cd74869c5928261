// Stand-ins for routines other parts of the diagnostics library bring; each goes when its owner's
// branch is merged.
#include "tevoapi.h"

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
