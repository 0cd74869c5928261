// Stand-ins for routines other parts of the diagnostics library bring; each goes when its owner's
// branch is merged.
#include "hwastatus.h"
#include "module0/kelto_d_services.h"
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

// The gigabit node services bring the real ones (helper ksvc).
HWA_STATUS _TevoKeltoInitializeFamilyContext(TEVO_ADAPTER_NODE*) { return 0; }
HWA_STATUS _TevoKeltoGetTransmittedByteCount(TEVO_ADAPTER_NODE*, u64*) { return HWA_NOT_IMPLEMENTED; }
HWA_STATUS _TevoKeltoGetReceivedByteCount(TEVO_ADAPTER_NODE*, u64*) { return HWA_NOT_IMPLEMENTED; }
HWA_STATUS _TevoKeltoCountTransmittedPacket(TEVO_ADAPTER_NODE*, TEVO_TXRX_PARAMETERS*) { return HWA_NOT_IMPLEMENTED; }
HWA_STATUS _TevoKeltoGetLinkState(TEVO_ADAPTER_NODE*, HWA_LINK_SETTINGS*) { return HWA_NOT_IMPLEMENTED; }
HWA_STATUS _TevoKeltoGetIeeeStatistics(TEVO_ADAPTER_NODE*, TEVO_IEEE_STATISTICS*) { return HWA_NOT_IMPLEMENTED; }
HWA_STATUS _TevoKeltoGetStatisticsSummary(TEVO_ADAPTER_NODE*, void*) { return HWA_NOT_IMPLEMENTED; }
HWA_STATUS _TevoKeltoReceiveExpectedPacket(TEVO_ADAPTER_NODE*, TEVO_TXRX_PARAMETERS*, TEVO_STOP_FLAG, BOOLEAN*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _TevoKeltoVerifySctpCrcOffload(TEVO_ADAPTER_NODE*, u32*, u32, u8*, BOOLEAN) { return HWA_NOT_IMPLEMENTED; }
HWA_STATUS _TevoKeltoSetupFiveTupleFilter(TEVO_ADAPTER_NODE*, void*) { return HWA_NOT_IMPLEMENTED; }
HWA_STATUS _TevoKeltoTestIovMailbox(TEVO_ADAPTER_NODE*) { return HWA_NOT_IMPLEMENTED; }
