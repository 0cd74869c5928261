// Module 5 glue: adapter start and stop. Start prepares an adapter opened for transmit/receive use: the
// queues' resources, the LAN host memory cache for the queue contexts, optionally the main VSI's loopback
// through the switch, the rings, the MAC configuration, the receive queues' interrupt list and link events.
// Stop takes back what the firmware and the hardware see; the rings and buffers stay until release. A start
// that fails part-way gives back what its earlier steps took, so that a failure leaves the adapter as the
// open left it.
#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "quillo_access.h"
#include "quillo_i.h"
#include "quillo_mac.h"
#include "quillo_mactypes.h"
#include "quillo_rss.h"
#include "quillo_tools_aq.h"
#include "quillo_txrx.h"
#include "shared/quillo_aq_phy.h"
#include "shared/quillo_aq_switch.h"
#include "shared/quillo_common.h"
#include "shared/quillo_lan_hmc.h"
#include "shared/quillo_regs.h"

namespace {

constexpr u32 kErrorMask = HWA_DEBUG_START_STOP_RESET | HWA_DEBUG_ERRORS;
// The link events asked for.
constexpr u16 kLinkEventMask = 0x80;

bool HasFlag(u32 flags, u32 flag) {
    return (flags & flag) != 0;
}

u16 Get16(const u8* p) {
    return static_cast<u16>(p[0] | p[1] << 8);
}
void Put16(u8* p, u16 value) {
    p[0] = static_cast<u8>(value);
    p[1] = static_cast<u8>(value >> 8);
}

// What a start has taken or set so far. A failed start gives it back, latest first.
struct StartTaken {
    bool transmit = false;     // transmit rings and buffers
    bool receive = false;      // receive rings and buffers
    bool cache = false;        // the LAN host memory cache
    bool loopback = false;     // the main VSI's loopback, with its properties from before in `vsi`
    bool queues = false;       // rings programmed, queues enabled, the interrupt list written
    bool promiscuous = false;  // the main VSI takes every frame
    u32 promiscuousBefore = 0; // the flags it ran with before, which a failed start puts back
    quillo_vsi_context vsi{};
};

// Lets the main VSI's frames come back to it through the switch, and sets the port's default behaviour.
// The shared-code status of the failed command, or 0.
quillo_status_code SetupVsiLoopback(HWA_QUILLO_ADAPTER_HEAD* head, StartTaken* taken) {
    quillo_hw* hw = &head->hw;
    quillo_vsi_context vsi = head->access.MainVsiContext;
    vsi.seid = static_cast<u16>(head->access.MainVsiSeid);
    quillo_status_code sc = quillo_aq_get_vsi_params(hw, &vsi);
    if (sc == QUILLO_STATUS_OK) {
        const quillo_vsi_context before = vsi;
        Put16(vsi.info + QUILLO_VSI_PROP_VALID_SECTIONS_BYTE, QUILLO_VSI_PROP_LOOPBACK_SECTIONS);
        vsi.info[QUILLO_VSI_PROP_LOOPBACK_BYTE] |= QUILLO_VSI_PROP_LOOPBACK_BIT;
        u8* flags = vsi.info + QUILLO_VSI_PROP_SWITCH_FLAGS_BYTE;
        Put16(flags, static_cast<u16>(Get16(flags) | QUILLO_VSI_SWITCH_FLAG_LOOPBACK));
        sc = quillo_aq_update_vsi_params(hw, &vsi, NULL);
        if (sc == QUILLO_STATUS_OK) {
            taken->loopback = true;
            taken->vsi = before;
        }
    }
    if (sc != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(kErrorMask, "%s: Error - failed to setup VSI loopback (SC %d)\n",
                            "_HwaQuilloStartAdapter", sc);
        return sc;
    }
    head->access.MainVsiContext = vsi;
    sc = quillo_aq_set_port_parameters(hw, vsi.seid, TRUE, TRUE, FALSE, NULL);
    if (sc != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(kErrorMask, "%s: Error - failed to setup default port behavior (SC %d)\n",
                            "_HwaQuilloStartAdapter", sc);
    }
    return sc;
}

// Every receive queue's interrupt cause on the PF's first vector, each naming the next queue and the last
// ending the list; then the vector itself.
void ProgramRxInterruptList(HWA_ADAPTER_HANDLE handle, const HWA_QUILLO_ADAPTER_INTERFACE* iface) {
    const u32 vector = iface->InterruptVectorBase;
    for (u32 i = 0; i < iface->RxQueueCount; i++) {
        const u32 next = i + 1 < iface->RxQueueCount ? i + 1 : QUILLO_LNKLST_EOL;
        _HwaWriteMacReg(handle, QUILLO_QINT_RQCTL + 4 * i,
                        vector | QUILLO_QINT_RQCTL_ITR_NONE | next << QUILLO_QINT_RQCTL_NEXTQ_SHIFT |
                            QUILLO_QINT_RQCTL_CAUSE_ENA);
    }
    // The per-vector arrays count from vector 1.
    _HwaWriteMacReg(handle, QUILLO_PFINT_DYN_CTLN + 4 * vector - 4, QUILLO_DYN_CTLN_START);
    _HwaWriteMacReg(handle, QUILLO_PFINT_LNKLSTN + 4 * vector - 4, 0);
}

// Gives back what a failed start took, latest first: promiscuous mode off, the queues and their interrupts
// quiesced, the main VSI's properties as they were, the rings and buffers freed (while the cache still
// holds their contexts), and the cache shut down. Each step is tried whatever the one before answered.
void GiveBack(HWA_ADAPTER_HANDLE handle, HWA_QUILLO_ADAPTER_INTERFACE* iface, const StartTaken& taken) {
    quillo_hw* hw = &iface->head.hw;
    if (taken.promiscuous) {
        (void)HwaSetPromiscuousMode(handle, taken.promiscuousBefore);
    }
    if (taken.queues) {
        quillo_clear_hw(hw);
    }
    if (taken.loopback) {
        // The switch section goes back whole, the loopback bits with it.
        quillo_vsi_context vsi = taken.vsi;
        Put16(vsi.info + QUILLO_VSI_PROP_VALID_SECTIONS_BYTE, QUILLO_VSI_PROP_LOOPBACK_SECTIONS);
        if (quillo_aq_update_vsi_params(hw, &vsi, NULL) == QUILLO_STATUS_OK) {
            iface->head.access.MainVsiContext = vsi;
        }
    }
    if (taken.receive) {
        (void)_HwaQuilloFreeReceiveResources(handle);
    }
    if (taken.transmit) {
        (void)_HwaQuilloFreeTransmitResources(handle);
    }
    if (taken.cache && hw->hmc.hmc_obj != NULL) {
        (void)quillo_shutdown_lan_hmc(hw);
    }
}

// The transmit/receive part of start, with the Tools admin queue held; `taken` records what it took.
HWA_STATUS StartTxRx(HWA_ADAPTER_HANDLE handle, HWA_ADAPTER_STRUCTURE* adapter,
                     HWA_QUILLO_ADAPTER_INTERFACE* iface, StartTaken& taken) {
    const char* const name = "_HwaQuilloStartAdapter";
    quillo_hw* hw = &iface->head.hw;
    const bool loopback = HasFlag(adapter->InitFlags, HWA_INIT_FLAG_RESET_LINK);

    (void)quillo_clear_pxe_mode(hw);
    // An allocation that fails part-way keeps what it got until the give-back.
    taken.transmit = true;
    HWA_STATUS status = _HwaQuilloAllocateTransmitResources(handle, 0xFFFFFFFFu, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "%s: Error - failed to allocate TX resources 0x%X\n", name, status);
        return status;
    }
    taken.receive = true;
    status = _HwaQuilloAllocateReceiveResources(handle, 0xFFFFFFFFu, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "%s: Error - failed to allocate RX resources 0x%X\n", name, status);
        return status;
    }
    taken.cache = true;
    quillo_status_code sc = quillo_init_lan_hmc(hw, iface->TxQueueCount, iface->RxQueueCount, 0, 0);
    if (sc != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(kErrorMask, "%s: Error - failed to initialize LAN HMC 0x%X (SC %d)\n", name,
                            HWA_ADMIN_QUEUE_COMMAND_FAILED, sc);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    sc = quillo_configure_lan_hmc(hw, QUILLO_HMC_MODEL_DIRECT_PREFERRED);
    if (sc != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(kErrorMask, "%s: Error - failed to configure LAN HMC 0x%X (SC %d)\n", name,
                            HWA_ADMIN_QUEUE_COMMAND_FAILED, sc);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    // A firmware step that fails leaves the adapter not started; the caller hears of it (the next start
    // tries again) instead of a success.
    // An adapter opened through the Tools queue learns its main VSI only here: the loopback and the
    // promiscuous mode need it before the first start's own switch read, and so do the switch loopback
    // and the VSI's filters, which the port's users set after any start. Only a start that sets up the
    // VSI itself fails without it.
    if (iface->head.access.MainVsiSeid == 0) {
        status = _HwaQuilloGetSwitchConfiguration(handle);
        if (status != HWA_SUCCESS && loopback) {
            HwaMaskedDebugPrint(kErrorMask, "%s: Error - failed to read the switch configuration 0x%X\n",
                                name, status);
            return status;
        }
        status = HWA_SUCCESS;
    }
    if (loopback && SetupVsiLoopback(&iface->head, &taken) != QUILLO_STATUS_OK) {
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                        "%s: Setting up tx/rx resources and programming HW descriptor ring locations\n",
                        name);
    taken.queues = true;
    status = _HwaQuilloConfigureQueues(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "%s: Setup TX and RX resources failed 0x%X\n", name, status);
        return status;
    }
    sc = quillo_aq_set_mac_config(hw, HWA_QUILLO_MAX_FRAME_BYTES, TRUE, 0, FALSE, NULL);
    if (sc != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(kErrorMask, "Error - failed to set mac config (SC %d)\n", sc);
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    // A failed promiscuous mode stops the start only while the admin queue runs; otherwise it is the status
    // a later failure reports.
    HWA_STATUS held = HWA_SUCCESS;
    if (loopback) {
        taken.promiscuous = true;
        taken.promiscuousBefore = _HwaQuilloPromiscuousFlags(&iface->head);
        held = HwaSetPromiscuousMode(handle, HWA_QUILLO_PROMISCUOUS_ALL);
        if (held != HWA_SUCCESS && iface->head.access.AdminQueueRunning) {
            HwaMaskedDebugPrint(kErrorMask, "%s: Error - setup promiscuous mode failed 0x%X\n", name, held);
            return held;
        }
    }
    ProgramRxInterruptList(handle, iface);
    if (!hw->emulation_platform) {
        sc = quillo_aq_set_link_event_mask(hw, kLinkEventMask, NULL);
        if (sc != QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(kErrorMask, "%s: Error - could not enable Link Events (SC %d)\n", name, sc);
            return held != HWA_SUCCESS ? held : HWA_ADMIN_QUEUE_COMMAND_FAILED;
        }
        // The second generation keeps the port address's filter.
        if (!_HwaQuilloMacHas(static_cast<u32>(adapter->MacType), HWA_QUILLO_CAP_SECOND_GENERATION)) {
            _HwaQuilloRemoveMacSaDaFilter(handle);
        }
    }
    // Several steps above may fail without stopping the start (the switch read, the queues' programming,
    // the filter's removal); a device that left the bus meanwhile has started nothing, and the start that
    // reported success would leave its rings to a stop that never comes.
    status = _HwaDeviceAnswers(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "%s: Error - the device stopped answering 0x%X\n", name, status);
        return status;
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaQuilloStartAdapter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloStartAdapter");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!iface->head.hw.adapter_stopped) {
        return HWA_SUCCESS;
    }
    if (HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX)) {
        HWA_STATUS status = HWA_SUCCESS;
        const HWA_STATUS held = _HwaQuilloWithToolsAq(handle, [&](quillo_hw*) {
            StartTaken taken;
            status = StartTxRx(handle, adapter, iface, taken);
            if (status != HWA_SUCCESS) {
                GiveBack(handle, iface, taken);
            }
            return HWA_SUCCESS;
        });
        if (held != HWA_SUCCESS) {
            return held;
        }
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    iface->head.hw.adapter_stopped = 0;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloStopAdapter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloStopAdapter");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (HasFlag(adapter->InitFlags, HWA_INIT_FLAG_TXRX)) {
        // The queues and the cache are taken back even when the Tools queue cannot be held: only the
        // firmware's promiscuous mode needs it.
        const bool held = _HwaQuilloAcquireToolsAq(handle, TRUE) == HWA_SUCCESS;
        quillo_hw* hw = &iface->head.hw;
        // Nothing was set on a main VSI the adapter has not found yet.
        if (HasFlag(adapter->InitFlags, HWA_INIT_FLAG_RESET_LINK) && iface->head.access.MainVsiSeid != 0) {
            const HWA_STATUS promiscuous = HwaSetPromiscuousMode(handle, 0);
            if (promiscuous != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kErrorMask, "%s: Error - disable promiscuous mode failed 0x%X\n",
                                    "_HwaQuilloStopAdapter", promiscuous);
                status = promiscuous;
            }
        }
        quillo_clear_hw(hw);
        if (hw->hmc.signature == QUILLO_HMC_INFO_SIGNATURE && hw->hmc.hmc_obj != NULL) {
            const quillo_status_code sc = quillo_shutdown_lan_hmc(hw);
            if (sc != QUILLO_STATUS_OK) {
                HwaMaskedDebugPrint(kErrorMask, "%s: Error - failed to shutdown HMC 0x%X (SC %d)\n",
                                    "_HwaQuilloStopAdapter", HWA_HARDWARE_FAILURE, sc);
                status = HWA_HARDWARE_FAILURE;
            }
        }
        if (held) {
            (void)_HwaQuilloReleaseToolsAq(handle);
        }
    }
    iface->head.hw.adapter_stopped = 1;
    return status;
}
