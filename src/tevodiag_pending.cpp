// Stand-ins for routines other parts of the diagnostics library bring; each goes when its owner's
// branch is merged.
#include "hwastatus.h"
#include "tevoapi.h"

// The test dispatcher brings the real one (helper dispatch).
BOOLEAN TevoIsTestSupported(TEVO_ADAPTER_NODE* node, u32 testId) {
    u32 ids[67] = {};
    u32 count = 67;
    if (node == NULL || node->FunctionTable.GetSupportedTests == NULL) {
        return FALSE;
    }
    (void)node->FunctionTable.GetSupportedTests(node, ids, &count);
    for (u32 i = 0; i < count && i < 67; i++) {
        if (ids[i] == testId) {
            return TRUE;
        }
    }
    return FALSE;
}
