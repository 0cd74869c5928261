// The 40-gigabit family's filter tests and services (quillo_d_filter.h).
#include "quillo_d_filter.h"

#include <cstring>
#include <initializer_list>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevodiag_feature.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevodiag_vlanfilter.h"
#include "tevodiag_wake.h"
#include "tevopacket.h"
#include "../quillo_access.h"
#include "../quillo_i.h"
#include "../quillo_loopback.h"
#include "../quillo_mac.h"
#include "../quillo_tools_aq.h"
#include "../quillo_vlan_stats.h"
#include "../shared/quillo_aq_switch.h"
#include "quillo_d.h"

namespace {

constexpr HWA_DEBUG_MASK kProgress = HWA_DEBUG_DIAGNOSTICS;
constexpr HWA_DEBUG_MASK kFailure = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;
constexpr HWA_DEBUG_MASK kPoolFailure = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;

// Pool addresses are derived by index up to this count (the derived byte must not wrap).
constexpr u32 kMostPoolAddresses = 255;

HWA_STATUS HwConfigurationFailure() {
    return _TevoMakeStatus(TEVO_STATUS_HW_CONFIGURATION_FAILURE);
}

// ---- wake-up ---------------------------------------------------------------------------------------------

// The magic packet: TCP in IPv4 behind an IEEE 1588 header and Ethernet II, the payload six 0xFF bytes
// and the node's address repeated.
u16 BuildMagicPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* frame) {
    _TevoFeatureSetPacketFormat(params, TEVO_WAKE_UP_FORMAT_MAGIC);
    (void)_TevoClearHeaderStack(node);
    for (const TEVO_HEADER_TYPE type :
         {TEVO_HEADER_TCP, TEVO_HEADER_IPV4, TEVO_HEADER_PTP, TEVO_HEADER_ETHERNET}) {
        (void)_TevoAddHeader(node, type);
    }
    return _TevoBuildPacketFromHeaders(node, params, NULL, 0, frame);
}

// Sends the magic packet with the filters armed, takes it back and reads the status. 0 when the
// magic-packet bit came up.
HWA_STATUS WakeOnMagicPacket(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                             TEVO_FEATURE_BUFFERS* buffers, TEVO_STOP_FLAG stop) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HwaDelayMilliseconds(TEVO_QUILLO_WAKE_SETTLE_MS);
    const u16 length = BuildMagicPacket(node, params, buffers->TxBuffer);
    // A filter or status that cannot be set leaves nothing to judge the status bit by.
    if (HwaSetWakeUpFilters(handle, TEVO_WAKE_UP_FILTERS) != HWA_SUCCESS ||
        HwaClearWakeUpStatus(handle) != HWA_SUCCESS) {
        return HwConfigurationFailure();
    }
    HwaDelayMilliseconds(TEVO_QUILLO_WAKE_FILTER_MS);

    const HWA_STATUS status =
        _TevoWakeUpFrameExchange(node, params, buffers, length, stop, kFailure, kProgress);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u32 wakeUpStatus = 0;
    if (HwaGetWakeUpStatus(handle, &wakeUpStatus) != HWA_SUCCESS ||
        (wakeUpStatus & TEVO_WAKE_UP_STATUS_MAGIC) == 0) {
        HwaMaskedDebugPrint(kFailure, "TevoTestWakeUpFilters: Error, filter check fail for MAG / MC / BC.\n");
        return _TevoMakeStatus(TEVO_STATUS_WAKE_UP_PACKET_NOT_DETECTED);
    }
    HwaMaskedDebugPrint(kProgress, "TevoTestWakeUpFilters: Filter check for MAG / MC / BC passed!\n");
    return HWA_SUCCESS;
}

// ---- port VLAN
// ---------------------------------------------------------------------------------------------

// The tag control word of a received tagged frame, its header turned into host order first.
u16 ReceivedTagControl(u8* frame) {
    _TevoSwapVlanHeaderByteOrder(frame);
    u16 tagControl = 0;
    std::memcpy(&tagControl, frame + TEVO_QUILLO_VLAN_TAG_CONTROL_OFFSET, sizeof tagControl);
    return tagControl;
}

HWA_STATUS ReceiveOne(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* buffer,
                      TEVO_STOP_FLAG stop) {
    u32 size = 0;
    _TevoFeaturePrepareReceive(buffer, &size);
    return _TevoPollForAndReceivePacket(node, params, HwaGetCurrentRxQueue(node->AdapterHandle), buffer,
                                        &size, stop, NULL);
}

HWA_STATUS SendOne(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u8* frame, u16 length) {
    return _TevoSendOnePacket(node, params, HwaGetCurrentTxQueue(node->AdapterHandle), frame, length, NULL);
}

// One VLAN id: the frame tagged by the port and filtered back, then, for every 50th id, refused once
// the port tags the next id. The filter of the id stays for the caller to take away.
HWA_STATUS PortVlanFrame(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, TEVO_FEATURE_BUFFERS* buffers,
                         u16 vlanId, TEVO_STOP_FLAG stop) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    const u16 length = _TevoBuildPacket(node, params, node->MacAddress, 0, NULL, buffers->TxBuffer);
    if (_HwaQuilloSetupVlanFilteringEx(handle, TRUE, TRUE, vlanId) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "Error, can't configure VLAN filtering.\n");
        return HwConfigurationFailure();
    }
    // A frame that could not be sent shows as not received.
    (void)SendOne(node, params, buffers->TxBuffer, length);
    HWA_STATUS status = ReceiveOne(node, params, buffers->RxBuffer, stop);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "Error in VLAN Filtering.  Packet not received.\n");
        return status;
    }
    if (ReceivedTagControl(buffers->RxBuffer) != vlanId) {
        HwaMaskedDebugPrint(kFailure, "Error in VLAN Filtering. VLAN tag is incorrect.\n");
        return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VLAN_VALIDATION);
    }
    if (vlanId % TEVO_QUILLO_PORT_VLAN_NEGATIVE_EVERY != 0) {
        return HWA_SUCCESS;
    }
    // The port now tags another id, for which no filter is in place: the frame must not come back.
    const u16 nextId = static_cast<u16>(_TevoQuilloPortVlanId(vlanId));
    if (_HwaQuilloChangeVlanTag(handle, nextId) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFailure, "Error, can't change VLAN tag for negative test case.\n");
        return HwConfigurationFailure();
    }
    (void)SendOne(node, params, buffers->TxBuffer, length);
    status = ReceiveOne(node, params, buffers->RxBuffer, stop);
    if (status != TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED) {
        HwaMaskedDebugPrint(kFailure,
                            "Error in VLAN Filtering. Received packet that shouldn't be received.\n");
        return _TevoMakeStatus(TEVO_STATUS_UNEXPECTED_PACKET_RECEIVED);
    }
    return HWA_SUCCESS;
}

// ---- firmware filters
// ----------------------------------------------------------------------------------------

// Runs `work(hw, mainVsiSeid)` with the Tools queue held; 0xC86B7024 when the adapter is not of this
// family, the queue cannot be had or the work failed.
template <class Work> HWA_STATUS OnMainVsi(TEVO_ADAPTER_NODE* node, Work work) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _TevoQuilloInterfaceOf(node);
    if (iface == NULL) {
        return HwConfigurationFailure();
    }
    // An adapter opened through the Tools queue learns its main VSI at its first start; a filter set up
    // before that start finds the VSI here, as the start would.
    if (iface->head.access.MainVsiSeid == 0 &&
        _HwaQuilloGetSwitchConfiguration(node->AdapterHandle) != HWA_SUCCESS) {
        return HwConfigurationFailure();
    }
    const u16 seid = static_cast<u16>(iface->head.access.MainVsiSeid);
    const HWA_STATUS status = _HwaQuilloWithToolsAq(node->AdapterHandle, [&](quillo_hw* hw) {
        return work(hw, seid) == QUILLO_STATUS_OK ? HWA_SUCCESS : HwConfigurationFailure();
    });
    return status == HWA_SUCCESS ? HWA_SUCCESS : HwConfigurationFailure();
}

// The one cloud filter of the tunnel tests.
void CloudFilterElement(quillo_cloud_filter_element* element) {
    std::memset(element, 0, sizeof *element);
    std::memset(element->inner_mac, 0xFF, sizeof element->inner_mac);
    element->flags = TEVO_QUILLO_CLOUD_FILTER_FLAGS;
    element->queue_number = TEVO_QUILLO_CLOUD_FILTER_QUEUE;
}

HWA_STATUS ChangeCloudFilter(TEVO_ADAPTER_NODE* node, bool add) {
    if (node == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    quillo_cloud_filter_element element;
    CloudFilterElement(&element);
    const HWA_STATUS status = OnMainVsi(node, [&](quillo_hw* hw, u16 seid) {
        return add ? quillo_aq_add_cloud_filters(hw, seid, &element, 1)
                   : quillo_aq_remove_cloud_filters(hw, seid, &element, 1);
    });
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_INIT,
            "_TevoQuilloConfigureFiltersForTunneledPackets: Cloud filter enablement failed\n");
    }
    return status;
}

// Pool i's filter element: the adapter's address derived for i, VLAN 1; steered to queue i on an add.
bool PoolElement(const u8* mac, u32 pool, bool add, quillo_macvlan_element* element) {
    std::memset(element, 0, sizeof *element);
    if (HwaDeriveMacAddress(mac, pool, element->mac_addr) != HWA_SUCCESS) {
        return false;
    }
    element->vlan_tag = TEVO_QUILLO_VQPOOL_VLAN;
    element->flags = add ? TEVO_QUILLO_VQPOOL_ADD_FLAGS : TEVO_QUILLO_VQPOOL_REMOVE_FLAGS;
    element->queue_number = add ? static_cast<u16>(pool) : 0;
    return true;
}

template <class T> void Report(void* out, T value) {
    if (out != NULL) {
        *static_cast<T*>(out) = value;
    }
}

HWA_STATUS SetUpPools(TEVO_ADAPTER_NODE* node, const u8* mac, void* count, void* pools, void* queuesPerPool,
                      void* flag) {
    Report<u32>(count, TEVO_QUILLO_VQPOOL_POOLS);
    Report<u32>(pools, TEVO_QUILLO_VQPOOL_POOLS);
    Report<u32>(queuesPerPool, TEVO_QUILLO_VQPOOL_QUEUES_PER_POOL);
    Report<u8>(flag, TEVO_QUILLO_VQPOOL_FLAG);
    quillo_macvlan_element elements[TEVO_QUILLO_VQPOOL_POOLS];
    for (u32 i = 0; i < TEVO_QUILLO_VQPOOL_POOLS; i++) {
        (void)PoolElement(mac, i, true, &elements[i]);
    }
    if (OnMainVsi(node, [&](quillo_hw* hw, u16 seid) {
            return quillo_aq_add_macvlan(hw, seid, elements, TEVO_QUILLO_VQPOOL_POOLS, NULL);
        }) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPoolFailure, "Unable to create MAC/VLAN filters\n");
        return HwConfigurationFailure();
    }
    for (u32 queue = 0; queue < TEVO_QUILLO_VQPOOL_POOLS; queue++) {
        if (HwaSetCurrentRxQueue(node->AdapterHandle, queue) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kPoolFailure, "Unable to enable RX queue for Vqpool\n");
            return HwConfigurationFailure();
        }
    }
    return HWA_SUCCESS;
}

// Every step runs whatever the one before found, so a failed remove still leaves queue 0 selected and
// the receive resources freed.
HWA_STATUS TearDownPools(TEVO_ADAPTER_NODE* node, const u8* mac, u32 addresses) {
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    HWA_STATUS result = HWA_SUCCESS;
    // No addresses: nothing to remove, which the firmware's command cannot say.
    if (addresses != 0) {
        quillo_macvlan_element* elements = NULL;
        bool built = addresses <= kMostPoolAddresses;
        if (built) {
            elements = static_cast<quillo_macvlan_element*>(
                HwaAllocateMemory(addresses * sizeof(quillo_macvlan_element), __FILE__, __LINE__));
            built = elements != NULL;
        }
        for (u32 i = 0; built && i < addresses; i++) {
            built = PoolElement(mac, i, false, &elements[i]);
        }
        if (!built || OnMainVsi(node, [&](quillo_hw* hw, u16 seid) {
                          return quillo_aq_remove_macvlan(hw, seid, elements, static_cast<u16>(addresses),
                                                          NULL);
                      }) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kPoolFailure, "Unable to remove MAC/VLAN filters\n");
            result = HwConfigurationFailure();
        }
        if (elements != NULL) {
            HwaFreeMemory(elements, __FILE__, __LINE__);
        }
    }
    if (HwaFreeReceiveResources(handle) != HWA_SUCCESS || HwaSetCurrentTxQueue(handle, 0) != HWA_SUCCESS ||
        HwaSetCurrentRxQueue(handle, 0) != HWA_SUCCESS) {
        result = HwConfigurationFailure();
    }
    return result;
}

} // namespace

u16 _TevoQuilloPortVlanId(u32 frame) {
    const u16 id = static_cast<u16>((frame + 1) & TEVO_QUILLO_VLAN_ID_MASK);
    return id == 0 ? 1 : id;
}

HWA_STATUS _TevoQuilloTestWakeUpFilters(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                        HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(kProgress, "Running Quillo Wake Up Filters Test\n");
    HWA_LINK_SETTINGS defaults{};
    if (linkSettings == NULL) {
        (void)_TevoQuilloGetLinkState(node, &defaults);
        defaults.LoopbackMode = node->DefaultLoopbackMode;
        linkSettings = &defaults;
    }
    (void)_TevoStartAdapterForTest(node, params, linkSettings, TRUE);
    (void)_TevoSetupLoopbackMode(node, linkSettings);

    HWA_STATUS status = HWA_SUCCESS;
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    if (!_TevoFeatureAllocateBuffers(&buffers)) {
        status = HWA_RESOURCE_ALLOCATION_FAILED;
    } else if (!_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus)) {
        status = HWA_ADAPTER_NO_LINK;
    } else {
        status = WakeOnMagicPacket(node, params, &buffers, stop);
    }
    // The link goes back to the family's defaults without loopback, whoever supplied the settings: a
    // record of zeros would leave the port with nothing advertised.
    (void)_TevoFeatureRestoreLink(node);
    _TevoFeatureFreeBuffers(&buffers);
    (void)HwaStopAdapter(node->AdapterHandle);
    return status;
}

HWA_STATUS _TevoQuilloTestPortVlan(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u64 reserved,
                                   TEVO_STOP_FLAG stop) {
    (void)reserved;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_TevoQuilloTestPortVlan");
    if (node == NULL || params == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    params->PacketFormat = TevoMakePacketFormat(TEVO_HEADER_ETHERNET, TEVO_PAYLOAD_RANDOM);
    params->PacketsToSend = TEVO_QUILLO_PORT_VLAN_FRAMES;
    params->VlanFilteringEnabled = TRUE;
    params->VlanStrippingEnabled = FALSE;

    (void)_TevoStartAdapterForTest(node, params, NULL, TRUE);
    (void)HwaSetPromiscuousMode(handle, TEVO_QUILLO_PROMISCUOUS_OFF);
    (void)HwaSetTxDescriptorType(handle, TEVO_DESCRIPTOR_LEGACY);
    (void)HwaSetRxDescriptorType(handle, TEVO_DESCRIPTOR_LEGACY);
    HwaMaskedDebugPrint(kProgress, "Running VLAN test with disabled VIDs\n");
    (void)_HwaQuilloSetLoopbackMode(handle, HWA_LOOPBACK_SWITCH);
    (void)_TevoPollForLink(node, stop, 0, params->IgnoreLinkStatus);
    (void)_TevoFeatureRefreshMacAddress(node);

    HWA_STATUS status = HWA_SUCCESS;
    TEVO_FEATURE_BUFFERS buffers = {NULL, NULL};
    if (!_TevoFeatureAllocateBuffers(&buffers)) {
        status = _TevoMakeStatus(TEVO_STATUS_NO_TRANSMIT_RESOURCE);
    }
    u16 vlanId = 1;
    for (u32 i = 0; status == HWA_SUCCESS && i < params->PacketsToSend; i++) {
        node->TestState = TEVO_TEST_PHASE_TRANSMITTING_AND_RECEIVING;
        vlanId = _TevoQuilloPortVlanId(i);
        status = PortVlanFrame(node, params, &buffers, vlanId, stop);
        if (status != HWA_SUCCESS) {
            break;
        }
        if (_HwaQuilloSetupVlanFilteringEx(handle, FALSE, TRUE, vlanId) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFailure, "Error, can't release VLAN configuration.\n");
            status = HwConfigurationFailure();
        }
    }
    if (status != HWA_SUCCESS) {
        (void)_HwaQuilloSetupVlanFilteringEx(handle, FALSE, TRUE, vlanId);
    }
    (void)HwaSetTransmitUnit(handle, FALSE);
    (void)HwaSetReceiveUnit(handle, FALSE);
    (void)_HwaQuilloSetLoopbackMode(handle, HWA_LOOPBACK_NONE);
    (void)HwaSetPromiscuousMode(handle, TEVO_QUILLO_PROMISCUOUS_ALL);
    (void)HwaStopAdapter(handle);
    _TevoFeatureFreeBuffers(&buffers);
    node->TestState = TEVO_TEST_PHASE_IDLE;
    return status;
}

HWA_STATUS _TevoQuilloTestVlan(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_LINK_SETTINGS* linkSettings, TEVO_STOP_FLAG stop) {
    HWA_QUILLO_ADAPTER_HEAD* head = node != NULL ? _HwaQuilloHeadOf(node->AdapterHandle) : NULL;
    const u32 before = head != NULL ? _HwaQuilloPromiscuousFlags(head) : 0;
    const HWA_STATUS status = _TevoGenericTestVlan(node, params, linkSettings, stop);
    // The test owns the port while it runs; what it changed of the promiscuous mode (its own phase, the
    // start and stop of its resets) goes back to what the port had.
    if (head != NULL && head->access.MainVsiSeid != 0 && _HwaQuilloPromiscuousFlags(head) != before) {
        (void)HwaSetPromiscuousMode(node->AdapterHandle, before);
    }
    return status;
}

HWA_STATUS _TevoQuilloConfigureFiltersForTunneledPackets(TEVO_ADAPTER_NODE* node, u32 kind,
                                                         TEVO_TXRX_PARAMETERS* params) {
    (void)kind;
    (void)params;
    return ChangeCloudFilter(node, true);
}

HWA_STATUS _TevoQuilloRemoveFiltersForTunneledPackets(TEVO_ADAPTER_NODE* node, u32 kind,
                                                      TEVO_TXRX_PARAMETERS* params) {
    (void)kind;
    (void)params;
    return ChangeCloudFilter(node, false);
}

HWA_STATUS _TevoQuilloSetupVqpoolForTest(TEVO_ADAPTER_NODE* node, void* count, void* pools,
                                         void* queuesPerPool, void* flag, u32 setUp) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", "_TevoQuilloSetupVqpoolForTest");
    if (node == NULL || (setUp == 1 && count == NULL)) {
        return HWA_PARAMETER_INVALID;
    }
    u8 mac[6] = {};
    if (HwaReadAdapterMacAddress(node->AdapterHandle, mac) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPoolFailure, "Unable to get MAC address\n");
        return HwConfigurationFailure();
    }
    if (setUp == 1) {
        return SetUpPools(node, mac, count, pools, queuesPerPool, flag);
    }
    return TearDownPools(node, mac, count != NULL ? *static_cast<u32*>(count) : 0);
}
