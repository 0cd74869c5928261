// The throughput pair, the two-adapter sender/responder test and the peer test (being written: until
// then each answers "Not Implemented").
#include "tevodiag_throughput.h"

#include "hwastatus.h"

HWA_STATUS _TevoGenericTestThroughputSender(TEVO_ADAPTER_NODE*, HWA_LINK_SETTINGS*, TEVO_TXRX_PARAMETERS*,
                                            TEVO_STOP_FLAG) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _TevoGenericTestThroughputReceiver(TEVO_ADAPTER_NODE*, HWA_LINK_SETTINGS*, TEVO_TXRX_PARAMETERS*,
                                              TEVO_STOP_FLAG, TEVO_IEEE_STATISTICS*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _TevoGenericTestDualAdapterSenderResponder(TEVO_ADAPTER_NODE*, TEVO_ADAPTER_NODE*, TEVO_TXRX_PARAMETERS*,
                                                      HWA_LINK_SETTINGS*, u16, void*, TEVO_STOP_FLAG) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _TevoGenericTestPeerSenderResponder(TEVO_ADAPTER_NODE*, TEVO_ADAPTER_NODE*, TEVO_TXRX_PARAMETERS*,
                                               TEVO_STOP_FLAG) {
    return HWA_NOT_IMPLEMENTED;
}
BOOLEAN _TevoLinkBothAdaptersAtSpeed(TEVO_ADAPTER_NODE*, TEVO_ADAPTER_NODE*, HWA_LINK_SETTINGS*, TEVO_STOP_FLAG) {
    return FALSE;
}
