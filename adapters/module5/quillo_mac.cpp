// The station address and the main VSI's filters (quillo_mac.h).
#include "quillo_mac.h"

#include <cstring>

#include "hwadebug.h"
#include "hwastatus.h"
#include "quillo_tools_aq.h"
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
    // On the Tools queue when the adapter is in Tools-queue mode, as the promiscuous modes are.
    return _HwaQuilloWithToolsAq(handle, [&](quillo_hw* hw) {
        return quillo_aq_add_macvlan(hw, head->access.MainVsiContext.seid, &element, 1, NULL) ==
                       QUILLO_STATUS_OK
                   ? HWA_SUCCESS
                   : HWA_ADMIN_QUEUE_COMMAND_FAILED;
    });
}

HWA_STATUS _HwaQuilloSetPromiscueousMode(HWA_ADAPTER_HANDLE handle, u32 flags) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u16 seid = (u16)head->access.MainVsiSeid;
    const u32 before = _HwaQuilloPromiscuousFlags(head);
    // Each command sets only its own mode, so all three are written whichever bits changed.
    struct Mode {
        u32 bit;
        const char* failed;
    };
    static constexpr Mode kModes[] = {
        {HWA_QUILLO_PROMISCUOUS_BROADCAST,
         "_HwaQuilloSetPromiscueousMode: Failed to set/remove broadcast filters"},
        {HWA_QUILLO_PROMISCUOUS_UNICAST,
         "_HwaQuilloSetPromiscueousMode: Failed to set/remove unicast filters"},
        {HWA_QUILLO_PROMISCUOUS_MULTICAST,
         "_HwaQuilloSetPromiscueousMode: Failed to set/remove multicast filters"},
    };
    // With the adapter in Tools-queue mode the commands go out on that queue, as every other firmware
    // command of the diagnostics does; a start already holds it.
    return _HwaQuilloWithToolsAq(handle, [&](quillo_hw* hw) {
        const auto write = [&](u32 bit, u32 wanted) {
            const BOOLEAN on = (BOOLEAN)((wanted & bit) != 0);
            const quillo_status_code sc =
                bit == HWA_QUILLO_PROMISCUOUS_BROADCAST ? quillo_aq_set_vsi_broadcast(hw, seid, on, NULL)
                : bit == HWA_QUILLO_PROMISCUOUS_UNICAST
                    ? quillo_aq_set_vsi_unicast_promiscuous(hw, seid, on, NULL, FALSE)
                    : quillo_aq_set_vsi_multicast_promiscuous(hw, seid, on, NULL);
            return sc == QUILLO_STATUS_OK;
        };
        for (size_t i = 0; i < sizeof(kModes) / sizeof(kModes[0]); i++) {
            if (!write(kModes[i].bit, flags)) {
                HwaMaskedDebugPrint(kFilterMask, "%s", kModes[i].failed);
                // The modes written before the refusal go back: the VSI runs with all three modes asked
                // for or with those it had, never with a mix the library does not know of.
                for (size_t j = 0; j < i; j++) {
                    (void)write(kModes[j].bit, before);
                }
                return HWA_ADMIN_QUEUE_COMMAND_FAILED;
            }
        }
        head->access.PromiscuousFlags = flags & HWA_QUILLO_PROMISCUOUS_ALL;
        head->access.PromiscuousKnown = 1;
        return HWA_SUCCESS;
    });
}

u32 _HwaQuilloPromiscuousFlags(const HWA_QUILLO_ADAPTER_HEAD* head) {
    return head->access.PromiscuousKnown ? head->access.PromiscuousFlags : HWA_QUILLO_PROMISCUOUS_BROADCAST;
}
