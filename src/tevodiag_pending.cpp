// Stand-ins for routines other parts of the diagnostics library bring; each goes when its owner's
// branch is merged.
#include "tevoapi.h"

// Brought by the test utilities (branch util): until then the link counts as up when the family's
// WaitForLink says so, or when forced.
BOOLEAN _TevoPollForLink(TEVO_ADAPTER_NODE* node, TEVO_STOP_FLAG stop, u32 timeoutMs, BOOLEAN force) {
    if (node != NULL && node->FunctionTable.WaitForLink != NULL) {
        return node->FunctionTable.WaitForLink(node, stop, timeoutMs, force, 0);
    }
    return force;
}
