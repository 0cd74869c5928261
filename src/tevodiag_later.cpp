// Diagnostics engines that are not written yet: each answers "Not Implemented" and touches nothing.
#include "tevodiag_later.h"

#include "hwastatus.h"

HWA_STATUS IeeeRunTest(TEVO_ADAPTER_NODE* /*node*/, u32 /*mode*/, TEVO_STOP_FLAG /*stop*/) {
    return HWA_NOT_IMPLEMENTED;
}

HWA_STATUS IeeeRunTestWithoutTraffic(TEVO_ADAPTER_NODE* /*node*/, u32 /*mode*/, u32 /*firstPatternWord*/,
                                     u32 /*secondPatternWord*/, TEVO_STOP_FLAG /*stop*/) {
    return HWA_NOT_IMPLEMENTED;
}

HWA_STATUS IeeeGetSerdesLaneFlags(TEVO_ADAPTER_NODE* /*node*/, u8* /*flags*/) {
    return HWA_NOT_IMPLEMENTED;
}

HWA_STATUS IeeeSetSerdesLaneFlags(TEVO_ADAPTER_NODE* /*node*/, u32 /*flags*/) {
    return HWA_NOT_IMPLEMENTED;
}
