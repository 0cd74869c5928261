// The station address and the main VSI's filters (quillo_mac.h).
#include "quillo_mac.h"

#include <cstring>

#include "hwadebug.h"
#include "hwastatus.h"
#include "shared/quillo_aq_cmd.h"
#include "shared/quillo_aq_switch.h"

namespace {

// The MAC address read answers the LAN address in bytes 0-5 of 24, valid when its flags carry 0x0010.
constexpr u32 kAddressReplyBytes = 24;
constexpr u16 kLanAddressValid = 0x0010;
constexpr u32 kAddressBytes = 6;

// The filter SetAdapterMacAddress adds: the address alone, whatever the VLAN.
constexpr u16 kStationFilterFlags = QUILLO_MACVLAN_PERFECT_MATCH | QUILLO_MACVLAN_IGNORE_VLAN;

// The promiscuous messages go out with these categories.
constexpr HWA_DEBUG_MASK kFilterMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;

} // namespace

HWA_STATUS _HwaQuilloReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* address) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u8 reply[kAddressReplyBytes] = {};
    u16 flags = 0;
    const quillo_status_code result = quillo_aq_mac_address_read(&head->hw, &flags, reply, NULL);
    (void)_HwaQuilloReleaseToolsAq(handle);
    // Without a valid LAN address the firmware has none to give: the caller's bytes are not an address.
    if (result != QUILLO_STATUS_OK || (flags & kLanAddressValid) == 0) {
        return HWA_HARDWARE_FAILURE;
    }
    std::memcpy(address, reply, kAddressBytes);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloSetAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u32 index, u8* address) {
    (void)index; // every call adds one more filter
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    quillo_macvlan_element element;
    std::memset(&element, 0, sizeof(element));
    std::memcpy(element.mac_addr, address, kAddressBytes);
    element.flags = kStationFilterFlags;
    if (quillo_aq_add_macvlan(&head->hw, head->access.MainVsiContext.seid, &element, 1, NULL) !=
        QUILLO_STATUS_OK) {
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloSetPromiscueousMode(HWA_ADAPTER_HANDLE handle, u32 flags) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    quillo_hw* hw = &head->hw;
    const u16 seid = (u16)head->access.MainVsiSeid;
    // Each command sets only its own mode, so all three are written whichever bits changed.
    if (quillo_aq_set_vsi_broadcast(hw, seid, (BOOLEAN)(flags & HWA_QUILLO_PROMISCUOUS_BROADCAST), NULL) !=
        QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(kFilterMask,
                            "_HwaQuilloSetPromiscueousMode: Failed to set/remove broadcast filters");
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    if (quillo_aq_set_vsi_unicast_promiscuous(hw, seid, (BOOLEAN)(flags & HWA_QUILLO_PROMISCUOUS_UNICAST),
                                              NULL, FALSE) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(kFilterMask,
                            "_HwaQuilloSetPromiscueousMode: Failed to set/remove unicast filters");
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    if (quillo_aq_set_vsi_multicast_promiscuous(hw, seid, (BOOLEAN)(flags & HWA_QUILLO_PROMISCUOUS_MULTICAST),
                                                NULL) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(kFilterMask,
                            "_HwaQuilloSetPromiscueousMode: Failed to set/remove multicast filters");
        return HWA_ADMIN_QUEUE_COMMAND_FAILED;
    }
    head->access.PromiscuousFlags = flags & HWA_QUILLO_PROMISCUOUS_ALL;
    head->access.PromiscuousKnown = 1;
    return HWA_SUCCESS;
}

u32 _HwaQuilloPromiscuousFlags(const HWA_QUILLO_ADAPTER_HEAD* head) {
    return head->access.PromiscuousKnown ? head->access.PromiscuousFlags : HWA_QUILLO_PROMISCUOUS_BROADCAST;
}
