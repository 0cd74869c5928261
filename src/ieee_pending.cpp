// The 40-gigabit and platform-port set-ups come next; until then each answers "Not
// Implemented" and touches nothing, so the frame ends such a run with that status.
#include "hwastatus.h"
#include "ieee.h"

HWA_STATUS _IeeeQuilloSetupTest(TEVO_ADAPTER_NODE*, u32, IEEE_TEST_RECORD*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _IeeeQuilloStopTest(TEVO_ADAPTER_NODE*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _IeeeCrandlePavikSetupTest(TEVO_ADAPTER_NODE*, u32, IEEE_TEST_RECORD*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _IeeeCrandlePavikStopTest(TEVO_ADAPTER_NODE*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _IeeePelmarkPavikxSetupTest(TEVO_ADAPTER_NODE*, u32, IEEE_TEST_RECORD*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _IeeeInPhiSetupTest(TEVO_ADAPTER_NODE*, u32, IEEE_TEST_RECORD*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _IeeeFindInphiPhy(TEVO_ADAPTER_NODE*, IEEE_TEST_RECORD*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _IeeeSetFirmwarePhyControl(TEVO_ADAPTER_NODE*, u32) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _IeeeExternalPhyDebugModeOff(TEVO_ADAPTER_NODE*) {
    return HWA_NOT_IMPLEMENTED;
}
