// Module 7 glue: the transmit/receive preparation of the open, adapter start and stop, and the resets.
// Start gives an adapter opened for transmit/receive its rings, the PF's VSI as the port's default VSI, the
// queue contexts, the MAC's frame size and promiscuous mode; stop takes all of it back.
#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "lorvo_i.h"
#include "lorvo_pf_vsi.h"
#include "lorvo_rings.h"
#include "lorvo_toolsq.h"
#include "lorvo_update.h"
#include "shared/lorvo_bringup.h"
#include "shared/lorvo_common.h"
#include "shared/lorvo_regs.h"
#include "shared/lorvo_sched.h"

namespace {

// The start's and the resets' messages go out with the open's; the stop's under its own subjects.
constexpr HWA_DEBUG_MASK kStartMask = HWA_DEBUG_INIT;
constexpr HWA_DEBUG_MASK kStopMask = HWA_DEBUG_START_STOP_RESET | HWA_DEBUG_ERRORS;
// A count of 0xFFFFFFFF asks the ring allocation for its default.
constexpr u32 kDefaultCount = 0xFFFFFFFFu;

bool TransmitReceive(const HWA_ADAPTER_STRUCTURE* adapter) {
    return (adapter->InitFlags & HWA_INIT_FLAG_TXRX) != 0;
}

// The transmit path exists: opened for transmit/receive and prepared by the full initialisation (a blank
// flash keeps the flag but has no queues, rings or switch to start).
bool TransmitPathPrepared(const HWA_ADAPTER_STRUCTURE* adapter, const HWA_LORVO_ADAPTER_INTERFACE* iface) {
    return TransmitReceive(adapter) && iface->Hw.full_init;
}

// Queues of an allocation register: last - first + 1 (none when the last lies below the first).
u32 QueuesOf(u32 value, u32 mask) {
    const u32 first = value & mask;
    const u32 last = (value >> LORVO_PFLAN_QALLOC_LAST_SHIFT) & mask;
    return last >= first ? last - first + 1 : 0;
}

// Undoes a start that stopped half way, as the stop would: the promiscuous rules that were added (all or
// some of them), the rings that were allocated and the PF VSI if it was set up.
void UndoStart(HWA_ADAPTER_HANDLE handle) {
    (void)_HwaLorvoSetPromiscuousMode(handle, 0);
    (void)_HwaLorvoFreeTransmitResources(handle);
    (void)_HwaLorvoFreeReceiveResources(handle);
    (void)_HwaLorvoDeinitializeVsi(handle);
}

// A reset gives the firmware its default scheduler topology again and drops the nodes the library added:
// the host's trees and aggregators go before it (their nodes removed while the firmware still has them)
// and are built afresh from the default topology after it.
void DropScheduler(HWA_ADAPTER_HANDLE handle, lorvo_hw* hw) {
    HwaLorvoToolsQueueClaim claim(handle);
    lorvo_sched_free_agg_list(hw);
    lorvo_list_init_head(&hw->agg_list);
    lorvo_sched_cleanup_all(hw);
}

HWA_STATUS RebuildScheduler(HWA_ADAPTER_HANDLE handle, lorvo_hw* hw) {
    HwaLorvoToolsQueueClaim claim(handle);
    if (claim.Status() != HWA_SUCCESS) {
        return claim.Status();
    }
    const lorvo_status sc = lorvo_setup_sched(hw);
    if (sc != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(kStartMask, "ERROR: Scheduler set-up after the reset failed (SC %d)\n", sc);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS StartTxRx(HWA_ADAPTER_HANDLE handle, HWA_LORVO_ADAPTER_INTERFACE* iface) {
    HWA_STATUS status = HwaAllocateTransmitResources(handle, kDefaultCount, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kStartMask, "ERROR: Failed to allocate TX resources 0x%X\n", status);
        return status;
    }
    status = HwaAllocateReceiveResources(handle, kDefaultCount, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kStartMask, "ERROR: Failed to allocate RX resources 0x%X\n", status);
        return status;
    }
    status = _HwaLorvoSetDefaultVsiContext(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kStartMask, "ERROR: Could not set default Vsi context.\n");
        return status;
    }
    HwaMaskedDebugPrint(kStartMask,
                        "Setting up tx/rx resources and programming HW descriptor ring locations\n");
    // Every transmit queue, then every receive queue; a receive queue that has no ring yet gets one first.
    status = _HwaLorvoSetupTxRxResources(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kStartMask, "ERROR: Setup TX and RX resources failed: %s\n",
                            HwaGetStatusText(status));
        return status;
    }
    lorvo_status sc = LORVO_ERR_PARAM;
    {
        HwaLorvoToolsQueueClaim claim(handle);
        if (claim.Status() != HWA_SUCCESS) {
            return claim.Status();
        }
        sc = lorvo_aq_apply_mac_config(&iface->Hw, HWA_LORVO_MAX_PACKET_SIZE, NULL);
    }
    if (sc != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(kStartMask, "ERROR: Failed to set mac config (SC %d)\n", sc);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    status = HwaSetPromiscuousMode(handle, HWA_LORVO_PROMISCUOUS_ALL);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kStartMask, "ERROR: Setup promiscuous mode failed 0x%X\n", status);
        // The FPGA platforms run without it.
        if (!iface->FpgaPlatform) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaLorvoStartAdapter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->Started) {
        return HWA_SUCCESS;
    }
    if (TransmitPathPrepared(adapter, iface)) {
        // The firmware interface is held for the whole start, so that no step's commands find the tools
        // queue handed back to the hardware between two claims.
        HwaLorvoToolsQueueClaim claim(handle);
        if (claim.Status() != HWA_SUCCESS) {
            return claim.Status();
        }
        const HWA_STATUS status = StartTxRx(handle, iface);
        if (status != HWA_SUCCESS) {
            // Nothing of a failed start stays behind: the next start begins from the same place.
            UndoStart(handle);
            return status;
        }
    }
    iface->Started = 1;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoStopAdapter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (iface->Started && TransmitPathPrepared(adapter, iface)) {
        // A step the firmware refuses ends the stop with its failure and the adapter still started: what
        // the later steps take back (the VSI the rules name, above all) is still there, and the next stop
        // goes on from what the firmware kept (each step goes by what is still there).
        HwaLorvoToolsQueueClaim claim(handle);
        status = HwaSetPromiscuousMode(handle, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kStopMask, "ERROR: Disable promiscuous mode failed 0x%X\n", status);
            return status;
        }
        status = HwaFreeTransmitResources(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kStopMask, "Error during release of transmit resources: %s\n",
                                HwaGetStatusText(status));
            return status;
        }
        status = HwaFreeReceiveResources(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kStopMask, "Error during release of receive resources: %s\n",
                                HwaGetStatusText(status));
            return status;
        }
        status = _HwaLorvoDeinitializeVsi(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kStopMask, "Error during cleanup VSI state: %s\n", HwaGetStatusText(status));
            return status;
        }
    }
    iface->Started = 0;
    return status;
}

HWA_STATUS _HwaLorvoResetAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 type = HWA_LORVO_RESET_TYPE_PF;
    if (HwaGetNvmProgrammingMode(handle) == HWA_LORVO_NVM_MODE_BLANK) {
        type = HWA_LORVO_RESET_TYPE_GLOBAL;
    } else if (iface->Hw.mac_type_2_dev) {
        type = HWA_LORVO_RESET_TYPE_CORE;
    }
    return HwaResetAdapterEx(handle, type);
}

HWA_STATUS _HwaLorvoResetAdapterEx(HWA_ADAPTER_HANDLE handle, u32 resetType) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    lorvo_hw* hw = &iface->Hw;
    u32 kind = 0;
    switch (resetType) {
    case HWA_LORVO_RESET_TYPE_EMP:
        kind = LORVO_RESET_EMPR;
        break;
    case HWA_LORVO_RESET_TYPE_GLOBAL:
        kind = LORVO_RESET_GLOBR;
        break;
    case HWA_LORVO_RESET_TYPE_CORE:
        kind = LORVO_RESET_CORER;
        break;
    case HWA_LORVO_RESET_TYPE_PF:
        kind = LORVO_RESET_PFR;
        break;
    default:
        break;
    }
    if (kind == 0) {
        // No reset kind: refused before the adapter is stopped or its queues shut down, which a reset
        // that cannot run would leave down.
        HwaMaskedDebugPrint(kStartMask, "ERROR: Reset type %u is not supported.\n", resetType);
        return HWA_PARAMETER_INVALID;
    }
    if (resetType == HWA_LORVO_RESET_TYPE_PF && hw->mac_type_2_dev) {
        HwaMaskedDebugPrint(kStartMask, "PFR reset requested for Vesp in Switch Mode. No reset performed.\n");
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    if (adapter->InitFlags == 0) {
        return _HwaLorvoMapResetStatus(lorvo_trigger_reset(hw, kind));
    }

    (void)HwaStopAdapter(handle);
    const bool prepared = TransmitPathPrepared(adapter, iface);
    if (prepared) {
        DropScheduler(handle, hw);
    }
    // The queues that run on rings of ours go down around the reset and come back after it. On the register
    // mailbox the AdminQ's and the sideband queue's flags stand for no ring: starting rings there after the
    // reset would take the tools queue's registers for good, the commands going through the mailbox.
    const bool queues = !HwaIsDriverlessMode();
    const auto runsOnRing = [&](u32 queue) {
        const lorvo_ctl_q_info* cq = _HwaLorvoGetControlQInfo(handle, queue);
        return _HwaLorvoIsControlQRunning(handle, queue) && cq != NULL && cq->sq.count != 0;
    };
    const bool adminRunning = runsOnRing(HWA_LORVO_GLUE_QUEUE_ADMIN);
    const bool sidebandRunning = runsOnRing(HWA_LORVO_GLUE_QUEUE_SIDEBAND);
    HWA_STATUS status = HWA_SUCCESS;
    if (queues && adminRunning) {
        status = HwaShutdownControlQ(handle, HWA_LORVO_GLUE_QUEUE_ADMIN);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    if (queues && sidebandRunning) {
        status = HwaShutdownControlQ(handle, HWA_LORVO_GLUE_QUEUE_SIDEBAND);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    status = _HwaLorvoMapResetStatus(lorvo_trigger_reset(hw, kind));
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (queues && adminRunning) {
        lorvo_ctl_q_info* admin = _HwaLorvoGetControlQInfo(handle, HWA_LORVO_GLUE_QUEUE_ADMIN);
        status = HwaInitializeAdminQ(handle, admin->num_rq_entries);
        if (status != HWA_SUCCESS) {
            return status;
        }
        // On the tools registers the queue goes back to the hardware, as after the open, until the next
        // operation claims it (a caller's claim around the reset keeps it).
        if (iface->ToolsQueueRefCount == 0) {
            (void)_HwaLorvoReleaseToolsAq(handle);
        }
    }
    if (queues && sidebandRunning) {
        lorvo_ctl_q_info* sideband = _HwaLorvoGetControlQInfo(handle, HWA_LORVO_GLUE_QUEUE_SIDEBAND);
        status = HwaInitializeControlQ(handle, HWA_LORVO_GLUE_QUEUE_SIDEBAND, sideband->num_rq_entries);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    if (!prepared) {
        return HWA_SUCCESS;
    }
    status = RebuildScheduler(handle, hw);
    if (status != HWA_SUCCESS) {
        return status;
    }
    iface->CurrentTxQueue = 0;
    iface->CurrentRxQueue = 0;
    (void)_HwaResetTransmitBuffers(adapter);
    status = HwaStartAdapter(handle);
    (void)HwaSetCurrentTxQueue(handle, 0);
    (void)HwaSetCurrentRxQueue(handle, 0);
    return status;
}

HWA_STATUS _HwaLorvoInitializeAdapterTxRx(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)_HwaLorvoUpdateMaxPacketSize(handle);
    if (!TransmitReceive(adapter)) {
        return HWA_SUCCESS;
    }
    HWA_STATUS status = _HwaLorvoSetPxeMode(handle, FALSE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Cannot set PXE mode");
        return status;
    }
    const u32 txAlloc = _HwaReadMacReg(handle, LORVO_PFLAN_TX_QALLOC);
    const u32 rxAlloc = _HwaReadMacReg(handle, LORVO_PFLAN_RX_QALLOC);
    if ((txAlloc & LORVO_PFLAN_QALLOC_VALID) == 0 || (rxAlloc & LORVO_PFLAN_QALLOC_VALID) == 0) {
        adapter->InitFlags &= ~HWA_INIT_FLAG_TXRX;
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "ERROR: Queues were not allocated for this PF, disable Tx/Rx init\n");
        return HWA_CONFIGURATION_FAILED;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Read PFLAN_TX_QALLOC 0x%x\n", txAlloc);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Read PFLAN_RX_QALLOC 0x%x\n", rxAlloc);
    iface->TxQueueBase = txAlloc & LORVO_PFLAN_TX_QALLOC_MASK;
    iface->RxQueueBase = rxAlloc & LORVO_PFLAN_RX_QALLOC_MASK;
    u32 txQueues = 1;
    u32 rxQueues = 1;
    // With the queues in the function's capabilities the library uses one of each; otherwise all the PF
    // was given.
    if (iface->Hw.func_caps.common.num_txq == 0) {
        txQueues = QueuesOf(txAlloc, LORVO_PFLAN_TX_QALLOC_MASK);
        rxQueues = QueuesOf(rxAlloc, LORVO_PFLAN_RX_QALLOC_MASK);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Queue Counts: Tx = %d, Rx = %d\n", txQueues, rxQueues);
    status = _HwaLorvoCreateQueueControls(handle, txQueues, rxQueues);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: allocating memory for Tx/Rx control structures\n");
        return status;
    }
    (void)_HwaLorvoSetDefaultLinkSettings(handle, &adapter->LinkSettings);
    lorvo_status sc = LORVO_ERR_PARAM;
    {
        HwaLorvoToolsQueueClaim claim(handle);
        if (claim.Status() == HWA_SUCCESS) {
            sc = lorvo_aq_stop_lldp_agent(&iface->Hw, FALSE, NULL);
        }
    }
    if (sc != LORVO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: disable LLDP agent failed\n");
    }
    status = HwaStartAdapter(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "ERROR: Starting adapter failed\n");
    }
    return status;
}
