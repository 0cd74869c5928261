// The per-frame choices of the transmit engines: the IPsec security association of the next frame, the
// VLAN id it carries, and the check of a received frame against the VLAN id that was sent.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "tevoapi.h"
#include "tevodiag_frame.h"
#include "tevodiag_prim.h"
#include "tevopacket.h"

namespace {

// VLAN ids the walk hands out: 0 to 4094 (4095 is reserved).
constexpr u32 kVlanLastId = 4094;
// Probes of the filter walk before it gives up: more than there are ids.
constexpr u32 kVlanFilterProbes = 4096;
// The stripped-tag notice goes to the test trace and the packet dump.
constexpr HWA_DEBUG_MASK kVlanTagNotice = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_PACKET_DUMP;

// The id after `id`, back to the first after the last: 0, or 1 on a node that cannot carry id 0.
u32 VlanNextId(const TEVO_ADAPTER_NODE* node, u32 id) {
    const u32 first = node->VlanIdZeroUntagged ? 1 : 0;
    return id >= kVlanLastId ? first : id + 1;
}

} // namespace

HWA_STATUS _TevoLsetIpSec(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params, u32 counter) {
    if (node == NULL || params == NULL) {
        return HWA_SUCCESS;
    }
    HWA_ADAPTER_HANDLE handle = node->AdapterHandle;
    if ((HwaGetOffloadMode(handle) & HWA_OFFLOAD_IPSEC) == 0) {
        return HWA_SUCCESS;
    }
    const u32 used = HwaGetIpSecUsedSaCount(handle);
    if (used != 0) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "UsedSaCount in _TevoLsetIpSec = %d\n", static_cast<int>(used));
        const u8 index = static_cast<u8>(counter % used);
        HWA_IPSEC_SA association;
        std::memset(&association, 0, sizeof(association));
        // The notice's second number is the adapter's answer, so that a refused association shows.
        const HWA_STATUS status = HwaSetCurrentIpSecSa(handle, index, &association);
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_TRACE, "Set Current IpSec Sa to %d in _TevoLsetIpSec = %d\n",
                            static_cast<int>(index), static_cast<int>(status));
    }
    if ((params->EnableOffloads & HWA_OFFLOAD_IPSEC) != 0) {
        // The builder completes the frame as AH or ESP from the current association.
        params->PacketFormat = TevoMakePacketFormat(TEVO_HEADER_AH, TevoPayloadPattern(params->PacketFormat));
    }
    return HWA_SUCCESS;
}

HWA_STATUS _TevoGetNextVlanTag(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                               HWA_TRANSMIT_OPTIONS* options, u32* vlanId) {
    if (node == NULL || params == NULL || options == NULL || vlanId == NULL) {
        return HWA_SUCCESS;
    }
    u32 id = *vlanId;
    if (params->VlanFilteringEnabled == 1) {
        bool found = false;
        for (u32 probe = 0; probe < kVlanFilterProbes && !found; probe++) {
            id = VlanNextId(node, id);
            found = HwaIsVlanFilterEnabled(node->AdapterHandle, id) != FALSE;
        }
        if (!found) {
            id = 0;
        }
    } else if (params->VlanStrippingEnabled == 1) {
        id = VlanNextId(node, id);
    } else {
        return HWA_SUCCESS;
    }
    *vlanId = id;
    *options = (id << HWA_TX_OPTION_VLAN_SHIFT) | ((*options | HWA_TX_OPTION_INSERT_VLAN) & 0xFFFFu);
    return HWA_SUCCESS;
}

HWA_STATUS _TevoCheckReceivedVlanTag(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* params,
                                     HWA_TRANSMIT_OPTIONS optionsSent, u32 receiveStatusWord, u32 vlanIdSent,
                                     HWA_STATUS receiveStatus) {
    if (node == NULL || params == NULL) {
        return receiveStatus;
    }
    bool enabled = true;
    if (params->VlanFilteringEnabled == 1) {
        enabled = HwaIsVlanFilterEnabled(node->AdapterHandle, vlanIdSent) != FALSE;
        if (receiveStatus != HWA_SUCCESS) {
            if (receiveStatus == TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED && !enabled) {
                return HWA_SUCCESS; // the filter dropped a frame with an id it does not pass, as it must
            }
        } else if (!enabled) {
            HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS, "Received VLAN packet with disabled VLAN ID\n");
            return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VLAN_VALIDATION);
        }
    }
    if (params->VlanStrippingEnabled != 1 || !enabled) {
        return receiveStatus;
    }
    const u32 sent = optionsSent >> HWA_TX_OPTION_VLAN_SHIFT;
    const u32 stripped = receiveStatusWord >> HWA_RX_STATUS_VLAN_SHIFT;
    if (sent != stripped) {
        HwaMaskedDebugPrint(TEVO_DEBUG_TEST_ERRORS,
                            "Error in expected VLAN tag in received packet.  Expected = 0x%04X, Received = 0x%04X\n",
                            sent, stripped);
        return _TevoMakeStatus(TEVO_STATUS_PACKET_FAILED_VLAN_VALIDATION);
    }
    HwaMaskedDebugPrint(kVlanTagNotice, "Received packet and stripped VLAN tag: 0x%04X\n", stripped);
    return receiveStatus;
}
