// The 10-gigabit adapter module's control of the adapter as a whole.
#include "tundro_control.h"

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_regs.h"
#include "tundro_i.h"

namespace {

HWA_TUNDRO_ADAPTER_INTERFACE* InterfaceOf(HWA_ADAPTER_HANDLE handle) {
    return _HwaTundroGetInterface(_HwaHandleToAdapterStructure(handle));
}

} // namespace

HWA_STATUS HwaTundroStartAdapter(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!iface->hw.adapter_stopped) {
        return HWA_SUCCESS; // already started
    }
    const s32 started = tundro_start_hw(&iface->hw);
    if ((adapter->InitFlags & HWA_INIT_FLAG_TXRX) != 0) {
        // The transmit and receive rings are not set up by this module yet.
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "HwaTundroStartAdapter failed to allocate TX resources\n");
        return HWA_NOT_IMPLEMENTED;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Skipping TX/RX register setup.\n");
    // A failed hardware start is the caller's to know.
    if (started != TUNDRO_SUCCESS && started != TUNDRO_NOT_IMPLEMENTED) {
        return HWA_ADAPTER_RESET_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroStopAdapter(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = InterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)tundro_stop_adapter(&iface->hw);
    return HWA_SUCCESS;
}

s32 _HwaTundroIdentifyPhy(HWA_ADAPTER_HANDLE handle) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = InterfaceOf(handle);
    if (iface == NULL) {
        return TUNDRO_ERR_PHY;
    }
    if (iface->hw.phy.ops.init != NULL) {
        (void)iface->hw.phy.ops.init(&iface->hw);
    }
    return tundro_identify_phy(&iface->hw);
}

HWA_STATUS _HwaTundroResetPhy(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = InterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Calling into shared code to reset the PHY\n");
    u32 depth = 0;
    (void)HwaPushDebugMaskIfEnabled(HWA_DEBUG_START_STOP_RESET, HWA_DEBUG_SHARED_CODE, &depth, TRUE);
    iface->hw.phy.reset_if_overtemp = true;
    const s32 status = tundro_reset_phy(&iface->hw);
    iface->hw.phy.reset_if_overtemp = false;
    (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_START_STOP_RESET, depth);
    if (status == TUNDRO_SUCCESS) {
        return HWA_SUCCESS;
    }
    return status == TUNDRO_NOT_IMPLEMENTED ? HWA_NOT_IMPLEMENTED : HWA_ADAPTER_RESET_FAILED;
}

HWA_STATUS _HwaTundroSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (enable) {
        (void)HwaWriteMacRegister32(handle, HWA_TUNDRO_INTERRUPT_MASK_SET, 0xFFFFFFFF);
        return HWA_SUCCESS;
    }
    (void)HwaWriteMacRegister32(handle, HWA_TUNDRO_INTERRUPT_AUTO_CLEAR, 0);
    HwaDelayMicroseconds(1);
    (void)HwaWriteMacRegister32(handle, HWA_TUNDRO_INTERRUPT_MASK_CLEAR, 0xFFFFFFFF);
    HwaDelayMicroseconds(1);
    (void)_HwaReadMacReg(handle, HWA_TUNDRO_INTERRUPT_CAUSE);
    HwaDelayMicroseconds(1);
    (void)HwaWriteMacRegister32(handle, HWA_TUNDRO_INTERRUPT_MISC_CLEAR, HWA_TUNDRO_INTERRUPT_MISC_ALL);
    HwaDelayMicroseconds(1);
    return HWA_SUCCESS;
}

u32 _HwaTundroGetModuleNumber(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_TUNDRO_MODULE;
}

HWA_STATUS _HwaTundroSetDriverLoaded(HWA_ADAPTER_HANDLE handle, BOOLEAN on) {
    u32 value = _HwaReadMacReg(handle, TUNDRO_CTRL_EXT);
    value = on ? (value | TUNDRO_CTRL_EXT_DRV_LOAD) : (value & ~TUNDRO_CTRL_EXT_DRV_LOAD);
    return HwaWriteMacRegister32(handle, TUNDRO_CTRL_EXT, value);
}

HWA_STATUS _HwaTundroResetTransmitBookkeeping(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL || iface->tx_queues == NULL) {
        return HWA_SUCCESS;
    }
    const u32 count = HwaGetTransmitQueueCount(handle);
    (void)_HwaResetTransmitBuffers(adapter);
    for (u32 q = 0; q < count && q < iface->tx_queue_count; q++) {
        HWA_TUNDRO_TX_QUEUE* queue = &iface->tx_queues[q];
        for (u32 d = 0; queue->buffer_index != NULL && d < queue->descriptor_count; d++) {
            queue->buffer_index[d] = 0xFFFFFFFFu;
        }
    }
    return HWA_SUCCESS;
}
