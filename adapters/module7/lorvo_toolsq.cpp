// The family's raw register access and the tools queue's ownership.
#include "lorvo_toolsq.h"

#include <initializer_list>

#include "device_api.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "lorvo_i.h"
#include "shared/lorvo_common.h"
#include "shared/lorvo_regs.h"

namespace {

constexpr HWA_DEBUG_MASK kOwnershipTraceMask = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT;

bool OwnerWordFree(u32 word) {
    const u32 upper = word >> 16;
    return upper == 0x0000u || upper == 0xFFFFu;
}

bool ToolsQueueInUse(u32 length) {
    return (length & LORVO_TOOLS_ATQLEN_IN_USE) != 0;
}

u64 ToolsQueueBase(lorvo_hw* hw) {
    return (static_cast<u64>(lorvo_rd32(hw, LORVO_TOOLS_ATQBAH)) << 32) | lorvo_rd32(hw, LORVO_TOOLS_ATQBAL);
}

HWA_STATUS AcquireCsr(HWA_LORVO_ADAPTER_INTERFACE* iface) {
    if (iface->ToolsQueueRefCount > 0) {
        return HWA_SUCCESS; // a nested grant: the owner word is ours already
    }
    lorvo_hw* hw = &iface->Hw;
    if ((lorvo_rd32(hw, LORVO_CSR_ENABLE) & LORVO_CSR_ENABLE_ON) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "CSR mechanism is not enabled \n");
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if ((lorvo_rd32(hw, LORVO_CSR_CTRL) & LORVO_CSR_CTRL_BUSY) != 0) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (!OwnerWordFree(lorvo_rd32(hw, LORVO_CSR_CMD))) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "CSR mechanism is busy\n");
        return HWA_RESOURCE_UNAVAILABLE;
    }
    lorvo_wr32(hw, LORVO_CSR_CMD, HWA_LORVO_CSR_OWNER_MARKER);
    return HWA_SUCCESS;
}

HWA_STATUS ReleaseCsr(HWA_LORVO_ADAPTER_INTERFACE* iface) {
    lorvo_hw* hw = &iface->Hw;
    if (iface->ToolsQueueRefCount == 1) {
        if ((lorvo_rd32(hw, LORVO_CSR_ENABLE) & LORVO_CSR_ENABLE_ON) == 0) {
            HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "CSR mechanism is not enabled \n");
            return HWA_RESOURCE_UNAVAILABLE;
        }
        if ((lorvo_rd32(hw, LORVO_CSR_CTRL) & LORVO_CSR_CTRL_BUSY) != 0) {
            return HWA_RESOURCE_UNAVAILABLE;
        }
        lorvo_wr32(hw, LORVO_CSR_CMD, HWA_LORVO_CSR_OWNER_FREE);
    }
    if (iface->ToolsQueueRefCount >= 1) {
        iface->ToolsQueueRefCount--;
    }
    return HWA_SUCCESS;
}

// The ring-based tools queue: ours while its send ring's base registers hold our ring; free while none of
// its length register's in-use bits is set. Taking it programs both rings afresh and names our PF.
HWA_STATUS AcquireToolsQueue(HWA_ADAPTER_HANDLE handle, HWA_LORVO_ADAPTER_INTERFACE* iface) {
    lorvo_hw* hw = &iface->Hw;
    lorvo_ctl_q_info* cq = &hw->cq[0];
    if (!iface->ControlQRunning[0]) {
        const HWA_STATUS status = HwaInitializeAdminQ(handle, cq->num_sq_entries);
        if (status != HWA_SUCCESS) {
            return status == HWA_TOOLS_ADMIN_QUEUE_INIT_FAILED ? HWA_RESOURCE_UNAVAILABLE : status;
        }
    }
    const u32 length = lorvo_rd32(hw, LORVO_TOOLS_ATQLEN);
    if (ToolsQueueInUse(length)) {
        if (ToolsQueueBase(hw) != cq->sq.desc_buf.pa) {
            return HWA_RESOURCE_UNAVAILABLE; // another program's queue
        }
        if ((length & LORVO_CQ_LEN_ENABLE) != 0) {
            return HWA_SUCCESS; // ours, and running
        }
    }
    cq->sq.next_to_use = 0;
    cq->sq.next_to_clean = 0;
    (void)lorvo_cfg_send_regs(hw, cq);
    cq->rq.next_to_use = 0;
    cq->rq.next_to_clean = 0;
    (void)lorvo_cfg_receive_regs(hw, cq);
    if (lorvo_aq_pf_context(hw, hw->pf_id, NULL) != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE,
                            "ERROR: Failed to set PF context for TOOLS AQ for lorvo device\n");
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS ReleaseToolsQueue(HWA_LORVO_ADAPTER_INTERFACE* iface) {
    if (!iface->ControlQRunning[0]) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    lorvo_hw* hw = &iface->Hw;
    lorvo_ctl_q_info* cq = &hw->cq[0];
    const u32 length = lorvo_rd32(hw, cq->sq.regs.len);
    if (ToolsQueueBase(hw) != cq->sq.desc_buf.pa || !ToolsQueueInUse(length)) {
        return HWA_RESOURCE_UNAVAILABLE; // not ours any more: leave the registers to their owner
    }
    iface->ToolsQueueRefCount--;
    if (iface->ToolsQueueRefCount <= 0) {
        iface->ToolsQueueRefCount = 0;
        // Receive ring first, then the send ring: the queue is free for other programs.
        for (lorvo_ctl_q_ring* ring : {&cq->rq, &cq->sq}) {
            lorvo_wr32(hw, ring->regs.len, 0);
            lorvo_wr32(hw, ring->regs.tail, 0);
            lorvo_wr32(hw, ring->regs.head, 0);
        }
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaLorvoReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    // The device layer's accessor refuses an access not wholly inside the 8-MB mapping, so a dword access
    // in the mapping's last three bytes never reaches past it.
    return _HwaReadMacRegister32Reported(handle, offset, value, __func__);
}

HWA_STATUS _HwaLorvoWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    return _HwaWriteMacRegister32Mapped(handle, offset, value);
}

HWA_STATUS _HwaLorvoAcquireToolsAq(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(kOwnershipTraceMask, "Entering %s\n", __func__);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // (A driverless library whose adapter has a base driver would need no claim either; the operating-system
    // layer gives every adapter the index "none", so that case does not arise.)
    HWA_STATUS status = HWA_SUCCESS;
    if (_HwaLorvoGetNvmProgrammingMode(handle) == HWA_LORVO_NVM_MODE_BLANK) {
        HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY,
                            "Blank flash mode detected - ToolsAq ownership is not required\n");
        return HWA_SUCCESS;
    }
    if (iface->CsrMode) {
        status = AcquireCsr(iface);
    } else if (iface->Hw.tools_queue) {
        status = AcquireToolsQueue(handle, iface);
    }
    if (status == HWA_SUCCESS && iface->Hw.tools_queue) {
        iface->ToolsQueueRefCount++;
    }
    HwaMaskedDebugPrint(kOwnershipTraceMask, "Exiting %s with status 0x%X\n", __func__, status);
    return status;
}

HWA_STATUS _HwaLorvoReleaseToolsAq(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(kOwnershipTraceMask, "Entering %s\n", __func__);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (_HwaLorvoGetNvmProgrammingMode(handle) == HWA_LORVO_NVM_MODE_BLANK) {
        HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY,
                            "Blank flash mode detected - ToolsAq ownership is not required\n");
        return HWA_SUCCESS;
    }
    if (!iface->Hw.tools_queue) {
        return HWA_SUCCESS;
    }
    return iface->CsrMode ? ReleaseCsr(iface) : ReleaseToolsQueue(iface);
}
