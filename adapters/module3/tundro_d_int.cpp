// The 10-gigabit family's MSI interrupt test (tundro_d_int.h).
#include "tundro_d_int.h"

#include <cstring>

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_regs.h"
#include "tevodiag_frame.h"
#include "tevodiag_msi.h"
#include "tundro_d.h"
#include "tundro_i.h"
#include "tundro_mactypes.h"

HWA_STATUS _TevoTundroMaskAllInterrupts(HWA_ADAPTER_HANDLE handle) {
    (void)HwaWriteMacRegister32(handle, TUNDRO_EIMC, 0xFFFFFFFFu);
    HwaDelayMilliseconds(TEVO_TUNDRO_MASK_ALL_WAIT_MS);
    u32 cause = 0;
    return HwaReadMacRegister32(handle, TUNDRO_EICR, &cause);
}

void _TevoTundroEnableMsiCauses(TEVO_ADAPTER_NODE* node, u8* causeList) {
    if (causeList == NULL) {
        return;
    }
    std::memset(causeList, 0, TEVO_MSI_CAUSE_BITS);
    for (u32 cause = 0; cause < TEVO_TUNDRO_MSI_LOW_CAUSES; cause++) {
        causeList[cause] = 1;
    }
    causeList[TEVO_TUNDRO_MSI_CAUSE_30] = 1;
    if (_TevoTundroMacTypeOf(node) == HWA_MAKE_MAC_TYPE(HWA_TUNDRO_MODULE, HWA_TUNDRO_MAC_T101)) {
        causeList[TEVO_TUNDRO_MSI_CAUSE_31] = 1;
    }
}

HWA_STATUS _TevoTundroTestAdapterInterrupt(TEVO_ADAPTER_NODE* node) {
    if (_TevoTundroInterfaceOf(node) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    (void)_TevoTundroMaskAllInterrupts(h);
    HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Resetting Adapter to put into known state.\n");
    (void)HwaResetAdapter(h);
    TevoAllocateMsiTestResources(node);
    // The MSI test must not switch the function to MSI-X.
    node->MsixCapabilityOffset = 0;
    HWA_STATUS result = HWA_SUCCESS;
    if (node->MsiTargetPage == NULL) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "MSI test is unsupported.\n");
    } else {
        u8 causes[TEVO_MSI_CAUSE_BITS];
        _TevoTundroEnableMsiCauses(node, causes);
        u32 gpie = 0;
        (void)HwaReadMacRegister32(h, TUNDRO_GPIE, &gpie);
        (void)HwaWriteMacRegister32(h, TUNDRO_GPIE, gpie | TEVO_TUNDRO_GPIE_MSI_TEST);
        result = _TevoGenericTestMsiInterrupt(node, TUNDRO_EICR, TUNDRO_EICS, TUNDRO_EIMC, TUNDRO_EIMS, causes);
        (void)HwaReadMacRegister32(h, TUNDRO_GPIE, &gpie);
        (void)HwaWriteMacRegister32(h, TUNDRO_GPIE, gpie & ~TEVO_TUNDRO_GPIE_MSI_TEST);
    }
    TevoFreeMsiTestResources(node);
    (void)HwaStopAdapter(h);
    return result;
}
